// Names holding control bytes, through the built program: every console
// message and report line that shows such a name shows it escaped, so no
// name can split a line, forge one, or drive the terminal.
// On Windows every test here skips: file names cannot hold control bytes
#ifndef _WIN32
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "support/collection_scene.h"
#include "support/rar_stream_writer.h"
#include "support/console_text.h"
#include "support/test_support.h"

using namespace testing_support;

TEST(ControlNames, ScanShowsEveryNameEscaped) {
    const CollectionScene d({.dumpDir = false});
    const auto broken = plainImage(0x4000, 1);
    writeFile(d.collPath("new\nline.rom"), broken);
    // A name that would write a second listing line claiming a catalogue entry.
    const auto forger = plainImage(0x4000, 2);
    // Printed raw, this name would close its own listing line after x and start a second one,
    // "c956e1df A Ressha", in the exact form of a real entry.
    writeFile(d.collPath("x\",\n\"c956e1df A Ressha.rom"), forger);
    // The size is that of a ROM image but the content is not, so the scan reaches its format
    // message with this name.
    writeText(d.collPath("tab\there.rom"), std::string(0x4000, 'x'));
    // The text opens with the ZIP local header signature but has no end record, so opening the
    // archive fails and both the console messages and the ZIP log must show the name.
    writeText(d.collPath("del\x7f.zip"), "PK\x03\x04 not much of an archive");
    std::vector<uint8_t> cut = plainImage(16000, 3);
    rar_writer::ArchiveMember shortMember = rar_writer::storedMember("s.rom", cut);
    // The header promises 16384 bytes while only 16000 are stored, which makes unpacking fail.
    shortMember.unpackedSize = 0x4000;
    writeFile(d.collPath("cut\x1b.rar"), rar_writer::buildArchive({shortMember}, false));
    // The scan still lists the image after the error, with the missing 384 bytes as zeros. Padding
    // comes after the archive is built, so it only affects the CRC expected below.
    cut.resize(0x4000, 0);
    const auto known = forgedImage(0x4000, catalogueCrcValue(3), 4);
    // ESC ]0; up to BEL is the terminal sequence that sets the window title; here a directory name
    // carries it into the "Scanning" line.
    makeDirs(d.collPath("sub\x1b]0;t\x07"));
    writeFile(d.collPath("sub\x1b]0;t\x07/k.rom"), known);

    const ProcessResult r = d.run({"scand"});
    EXPECT_EQ(r.status, 0);
    // A newline becomes \n and other control bytes \x with two hex digits, while quotes stay as
    // they are.
    const std::string lines[] = {
        "\"" + crcText(cut) + " cut\\x1b\",\n",
        "\"" + crcText(broken) + " new\\nline\",\n",
        "\"" + crcText(known) + " k\",\n",
        "\"" + crcText(forger) + " x\",\\n\"c956e1df A Ressha\",\n",
    };
    // Entries are met in name order, cut, del, new, sub, tab, x, with the directory scanned at its
    // own place among the files.
    EXPECT_EQ(r.out, d.header() + "unrar: error unpacking cut\\x1b.rar\n" + lines[0] +
                         "Error in zipfile del\\x7f.zip\nThe zipfile seems to be corrupt, please check it\n"
                         "del\\x7f.zip is not a ZIP file\n" +
                         lines[1] + "Scanning .\\sub\\x1b]0;t\\x07\\*.rom.mx2\n" + lines[2] +
                         "NOT in MSX2 Format --> tab\\there.rom\n" + lines[3]);
    EXPECT_EQ(readText(d.collPath("MSX2Scan.txt")), lines[0] + lines[1] + lines[2] + lines[3]);
    EXPECT_EQ(readText(d.collPath("Vorn_ZIP.txt")), "Error in zipfile del\\x7f.zip: Reading ECD\n");
    EXPECT_EQ(readText(d.collPath("Vorn_RAR.txt")), "unrar: error unpacking cut\\x1b.rar\n");
}

TEST(ControlNames, RenameShowsEveryNameEscaped) {
    const CollectionScene d({.dumpDir = false});
    // ESC [2J would clear the screen. Both images are forged to the CRC of entry 0 but built
    // differently, so the second becomes a duplicate.
    writeFile(d.collPath("\x1b[2Jk.rom"), forgedImage(0x4000, catalogueCrcValue(0), 1));
    writeFile(d.collPath("dup\x01.rom"), forgedImage(0x4000, catalogueCrcValue(0), 2));
    const std::string name = catalogueName(0);

    const ProcessResult r = d.run({"rename", "changes"});
    EXPECT_EQ(r.status, 0);
    const std::string log = "New: \"" + name + "\"  Old: \"\\x1b[2Jk\"\n" + "New: \"" + name + "\"  Old: \"dup\\x01\"\n";
    EXPECT_EQ(r.out, d.header() + "New: \"" + name + "\"  Old: \"\\x1b[2Jk\"\n" + "New: \"" + name +
                         "\"  Old: \"dup\\x01\"\n" + "File MSX2Ren\\" + name +
                         ".rom already exists (Original: dup\\x01.rom)\n"
                         "You are missing 165 of 166 known MSX2 ROMS (0.999.3 BETA)\n\n"
                         "You have 1 of 166 known MSX2 ROMS (0.999.3 BETA)\n\n"
                         "Multiple copies of the following were found (this session):\n" +
                         name + " [2 copies]\n" + "1 duplicates in total were found (previous + this session)\n");
    EXPECT_EQ(readText(d.collPath("MSX2Log.txt")), log);
    // Both files end up under the catalogue name, the first in MSX2Ren and the duplicate in
    // RIZ2Ivive, so no control byte survives in the tree.
    EXPECT_EQ(listTree(d.coll),
              (std::vector<std::string>{"MSX2Have.txt", "MSX2Log.txt", "MSX2Miss.txt", "MSX2Ren/" + name + ".rom",
                                        "RIZ2Ivive/" + name + ".rom", "RIZ2IviveG.txt", "RIZ2IviveL.txt"}));
}
#endif
