/*
 * Builds ZIP files in a scratch directory, feeds them to readArchiveFile and compares the console
 * text, the files the run writes and where the archive ends up. The fixture's members can carry a
 * CRC, size or name length that disagrees with their data, which is how damaged and misleading
 * directories are made. What a member leads to depends on the mode flags in run->opt, so these are
 * set before the archive is read. Tables of cases capture the console anew for each case, so that
 * one case's text does not count for the next.
 */
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "run/run.h"
#include "catalogue/catalogue.h"
#include "scan/identify.h"
#include "scan/archive_members.h"
#include "scan/member_run.h"
#include "support/test_support.h"
#include "support/zip_fixtures.h"

using namespace testing_support;
using namespace member_run;
using zip_fixtures::Archive;
using zip_fixtures::Member;

namespace {

// The second console line of a damage report. The line before it names the archive, and the member
// rules may add their own line after it.
const std::string DAMAGED_ADVICE = "The zipfile seems to be corrupt, please check it\n";

class ZipMembers : public MemberRun {};

// Five members give three lines: a.rom and the stored b.MX2 are listed, and c.rom is refused for
// its missing signature. The text file is passed over, and zero.rom leaves no line at all because
// its stored CRC is 0, although its data is the same as b.MX2's.
TEST_F(ZipMembers, ScanModeUnpacksEveryImageMemberAndListsItUnderTheArchiveName) {
    run->opt.scanMode = 1;
    const std::vector<uint8_t> notMsx = std::vector<uint8_t>(20000, 'x');
    zip("Pack.ZIP", {{.name = "a.rom", .data = known},
                     {.name = "dir/b.MX2", .data = unknown, .method = 0},
                     {.name = "c.rom", .data = notMsx},
                     {.name = "readme.txt", .data = std::vector<uint8_t>(40, 't')},
                     {.name = "zero.rom", .data = unknown, .crc = 0}});
    readArchiveFile(*run, "Pack.ZIP");
    const std::string lines = listing(knownCrc, "Pack") + listing(crcOf(unknown), "Pack");
    EXPECT_EQ(console->out(), lines + "NOT in MSX2 Format --> Pack.ZIP\n");
    // Closing the run's files first makes sure that what was written is on disk when it is read
    // back. The scan file holds the two listings but not the refusal, which went to the console
    // only.
    closeRunFiles(*run);
    EXPECT_EQ(readText(dir / "MSX2Scan.txt"), lines);
}

TEST_F(ZipMembers, ScanModeComputesTheCrcInsteadOfTrustingTheStoredOne) {
    // The fixture has set trustArchiveCrc, so it is scan mode that makes the run compute the CRC
    // here.
    run->opt.scanMode = 1;
    // The directory claims a catalogue CRC for data that has another.
    zip("liar.zip", {{.name = "a.rom", .data = unknown, .crc = knownCrc}});
    readArchiveFile(*run, "liar.zip");
    EXPECT_EQ(console->out(), listing(crcOf(unknown), "liar"));
}

TEST_F(ZipMembers, AMemberLargerThanAnyImageIsNeitherReservedNorUnpacked) {
    run->opt.scanMode = 1;
    // The announced size is just under 2 GiB, far above the largest image of 0x100400 bytes. The
    // member is refused on that number, and the walk goes on to ok.rom and then to the next
    // archive.
    zip("huge.zip", {{.name = "big.rom", .data = unknown, .uncompressedSize = 0x7FFFFFF0u},
                     {.name = "ok.rom", .data = unknown}});
    zip("next.zip", {{.name = "n.rom", .data = known}});
    readArchiveFile(*run, "huge.zip");
    readArchiveFile(*run, "next.zip");
    EXPECT_EQ(console->out(),
              "Unrecognized image size in huge.zip\n" + listing(crcOf(unknown), "huge") + listing(knownCrc, "next"));
    // An unchanged capacity shows that no storage was reserved for the huge size, and the empty
    // ZIP log shows that the refusal is a size rule and not a reader fault.
    EXPECT_EQ(run->image.capacity, WALK_BUFFER_SIZE);
    EXPECT_EQ(zipLog(), "");
}

TEST_F(ZipMembers, AMemberYieldingMoreThanItAnnouncesNeverOverrunsTheBuffer) {
    run->opt.scanMode = 1;
    // The buffer from SetUp could hold all 300,000 bytes, so it is released to make the next
    // reservation follow the announced 16,384.
    releaseImageBuffer(*run);  // storage for the announced size only
    zip("over.zip", {{.name = "o.rom", .data = zip_fixtures::textureImage(300000, 4), .uncompressedSize = 16384}});
    readArchiveFile(*run, "over.zip");
    EXPECT_EQ(console->out(), "Error in zipfile over.zip\n" + DAMAGED_ADVICE + "Error reading over.zip ... skipping\n");
    // The buffer still has the announced size: inflating stopped with an error instead of growing
    // it or writing past it.
    EXPECT_EQ(run->image.capacity, 16384u);
    EXPECT_EQ(zipLog(), "Error in zipfile over.zip: Inflating compressed data\n");
}

TEST_F(ZipMembers, ListModeTakesAKnownStoredCrcWithoutUnpacking) {
    listMode();
    // Both members have broken data (one byte of deflate stream); the known
    // one is identified on its directory entry, whose size is too small, the
    // unknown one has to be unpacked and fails.
    zip("known.zip", {{.name = "k.rom", .data = known, .compressedSize = 1, .uncompressedSize = 100}});
    zip("unknown.zip", {{.name = "u.rom", .data = unknown, .compressedSize = 1}});
    readArchiveFile(*run, "known.zip");
    readArchiveFile(*run, "unknown.zip");
    // The known member is taken with the size its directory gives, 100, which is below the least
    // image size of 16,384. The ZIP log has no line for it, so its broken stream was not inflated.
    EXPECT_EQ(console->out(), "Unrecognized image size in known.zip\n"
                              "Error in zipfile unknown.zip\n" +
                                  DAMAGED_ADVICE + "Error reading unknown.zip ... skipping\n");
    EXPECT_EQ(zipLog(), "Error in zipfile unknown.zip: Inflating compressed data\n");
}

// Runs twelve archives in rename, list and scan mode, 36 runs in all. Program and image counts
// matter in rename mode only: the distro and the archive with two images are refused there, give
// nothing in list mode and have their images listed in scan mode. A program with a CRC of 0 is
// left out of the count, so that archive is renamed as if it held just its image.
TEST_F(ZipMembers, RefusalsAndMissingImagesByMode) {
    const std::vector<uint8_t> exe(3000, 'M');
    const std::string k = listing(knownCrc, "x");
    const std::string u = listing(crcOf(unknown), "x");
    const std::string damaged = "Error in zipfile x.zip\n" + DAMAGED_ADVICE + "Error reading x.zip ... skipping\n";
    // Catalogue entry 3 is also the one behind knownCrc, so the two indexes have to change
    // together.
    const std::string renamed = std::string("MSX2Ren/") + catalogueName(3) + ".zip";
    // A fault in the directory itself ends with the advice, while a member whose data fails adds
    // the "Error reading" line, as in the string above.
    const std::string broken = "Error in zipfile x.zip\n" + DAMAGED_ADVICE;
    struct Case {
        const char* label;
        std::vector<Member> members;
        std::string rename, list, scan;
        bool moved;  // by rename mode
    };
    const Case cases[] = {
        {"distro", {{.name = "a.rom", .data = known}, {.name = "EMU.Exe", .data = exe}},
         "Please don't rename emulator distros ... skipping x.zip\n", "", k, false},
        {"two images", {{.name = "a.rom", .data = known}, {.name = "b.rom", .data = unknown}},
         "Multiple ROMS found in x.zip ... skipping\n", "", k + u, false},
        {"distro with two images", {{.name = "a.rom", .data = known}, {.name = "b.mx2", .data = known}, {.name = "e.exe", .data = exe}},
         "Please don't rename emulator distros ... skipping x.zip\nMultiple ROMS found in x.zip ... skipping\n", "", k + k, false},
        {"program only", {{.name = "e.exe", .data = exe}}, "", "", "", false},
        {"program without a CRC", {{.name = "a.rom", .data = known}, {.name = "e.exe", .data = {}, .method = 0}}, "", "", k, true},
        {"no image", {{.name = "readme.txt", .data = exe}}, "NO MSX2 ROMS found in x.zip\n", "", "", false},
        // Left out of the count, yet chosen by the second listing, unpacked
        // and identified on its computed CRC.
        {"images without CRC", {{.name = "a.rom", .data = known, .crc = 0}, {.name = "b.rom", .data = unknown, .crc = 0}}, "", "", "",
         true},
        {"damaged", {{.name = "a.rom", .data = unknown, .compressedSize = 1}}, damaged, damaged, damaged, false},
        // A directory entry running past the directory ends each listing
        // with its report: the second listing meets it again, unless it
        // has found its image before it.
        {"a broken entry after a text", {{.name = "a.txt", .data = exe}, {.name = "a.rom", .data = known, .nameLength = 0xFFF0}},
         broken + broken + "NO MSX2 ROMS found in x.zip\n", broken, broken, false},
        {"a broken entry after the image", {{.name = "a.rom", .data = known}, {.name = "b.rom", .data = unknown, .nameLength = 0xFFF0}},
         broken, broken, k + broken, true},
        // An empty member is read whole (nothing of nothing) and then turned
        // down on its size; its CRC of 0 keeps it out of the count.
        {"empty stored image", {{.name = "a.rom", .data = {}, .method = 0}}, "Unrecognized image size in x.zip\n", "", "", false},
        {"empty deflated image", {{.name = "a.rom", .data = {}}}, "Unrecognized image size in x.zip\n", "", "", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        for (const char mode : {'r', 'l', 's'}) {
            SCOPED_TRACE(std::string(c.label) + " " + mode);
            // A run of its own in a directory of its own.
            const std::string where = dir / (std::to_string(n++) + mode);
            makeDirs(where);
            ASSERT_EQ(chdir(where.c_str()), 0);
            auto own = std::make_unique<::Run>();
            std::snprintf(own->startDir, sizeof own->startDir, "%s", where.c_str());
            initCatalogue(*own);
            // This Run does not pass through the fixture's SetUp, so the catalogue, the trust flag
            // and the image buffer are set up again by hand.
            own->trustArchiveCrc = 1;
            ASSERT_TRUE(reserveImageBuffer(*own, WALK_BUFFER_SIZE));
            if (mode == 'r') own->opt.renameMode = 1;
            // List mode runs with the rename flag set too, just as listMode() does it.
            if (mode == 'l') own->opt.listMode = own->opt.renameMode = 1;
            if (mode == 's') own->opt.scanMode = 1;
            writeFile(where + "/x.zip", zip_fixtures::build({.members = c.members}));
            CapturedConsole fresh(*own);
            readArchiveFile(*own, "x.zip");
            EXPECT_EQ(fresh.out(), mode == 'r' ? c.rename : mode == 'l' ? c.list : c.scan);
            closeRunFiles(*own);
            std::vector<std::string> tree;
            // The run's own lists and logs end in .txt and are left out, so that what remains is
            // the archive under its old or new name.
            for (const std::string& f : listTree(where))
                if (f.find(".txt") == std::string::npos) tree.push_back(f);
            // Just one file may remain. List mode must leave the archive in place even though its
            // rename flag is set.
            EXPECT_EQ(tree, std::vector<std::string>{mode == 'r' && c.moved ? renamed : "x.zip"});
        }
    }
}

TEST_F(ZipMembers, DumpModeIgnoresPrograms) {
    run->opt.dumpMode = 1;
    run->opt.scanMode = 1;
    run->opt.moveMode = 1;
    makeDirs(dir / "dump");
    // The closing slash is needed because the file name is appended directly, as the expected
    // "Moving" line shows.
    run->dumpDir = dir / "dump/";
    // The program holds the same known image as a.rom, so unpacking it would show up as a second
    // listing.
    zip("d.zip", {{.name = "a.rom", .data = known}, {.name = "e.exe", .data = known}});
    readArchiveFile(*run, "d.zip");
    EXPECT_EQ(console->out(), "Moving [d.zip] to [" + run->dumpDir + "d.zip]\n" + listing(knownCrc, "d"));
    EXPECT_TRUE(exists(dir / "dump/d.zip"));
}

TEST_F(ZipMembers, ZipErrorsGoToTheConsoleUnlessQuietAndAlwaysToTheLog) {
    writeFile(dir / "bad.zip", std::vector<uint8_t>(5000, 'z'));
    writeFile(dir / "empty.zip", {});
    run->opt.scanMode = 1;
    readArchiveFile(*run, "bad.zip");
    EXPECT_EQ(console->out(), "Error in zipfile bad.zip\n" + DAMAGED_ADVICE + "bad.zip is not a ZIP file\n");

    // These flags are set after bad.zip has been read, so the message log holds the line for
    // empty.zip alone. The ZIP log has both archives, since neither flag governs it.
    run->opt.quiet = 1;
    run->opt.logMessages = 1;
    CapturedConsole quiet(*run);
    readArchiveFile(*run, "empty.zip");
    EXPECT_EQ(quiet.out(), "");
    closeRunFiles(*run);
    EXPECT_EQ(readText(dir / "MSX2Msgs.txt"), "empty.zip is not a ZIP file\n");
    EXPECT_EQ(zipLog(), "Error in zipfile bad.zip: Reading ECD\nError in zipfile empty.zip: Empty file\n");
}

// Each kind of fault the ZIP reader names comes with its advice on the
// console and its reason in Vorn_ZIP.txt, before the rules' own line.
TEST_F(ZipMembers, EachFaultKindHasItsAdviceAndReason) {
    // At 2,000 bytes this is too small for an image, yet the cases expect "Error reading" and not
    // a size refusal: the failed unpacking is reported before the size is judged. In stored.zip
    // the announced 1,999 is one byte less than the data.
    const std::vector<uint8_t> small = zip_fixtures::textureImage(2000, 4);
    struct Case {
        const char* file;
        std::vector<Member> members;  // none: no file at all
        const char* advice;
        const char* reason;
        const char* ruleLine;
    };
    const Case cases[] = {
        {"gone.zip", {}, "Your filesystem seems to be corrupt, please check it", "Opening for reading",
         "gone.zip is not a ZIP file\n"},
        {"method.zip", {{.name = "a.rom", .data = small, .method = 12}},
         "The format of this zipfile is not supported, please recompress it", "Compression method unsupported",
         "Error reading method.zip ... skipping\n"},
        {"stored.zip", {{.name = "a.rom", .data = small, .method = 0, .uncompressedSize = 1999}},
         "The zipfile seems to be corrupt, please check it", "Wrong uncompressed size in store compression",
         "Error reading stored.zip ... skipping\n"},
    };
    run->opt.scanMode = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (!c.members.empty()) zip(c.file, c.members);
        // The ZIP log gathers lines from one archive to the next, so it is removed before each
        // case to leave only that case's reason.
        std::remove((dir / "Vorn_ZIP.txt").c_str());
        CapturedConsole fresh(*run);
        readArchiveFile(*run, c.file);
        EXPECT_EQ(fresh.out(), std::string("Error in zipfile ") + c.file + "\n" + c.advice + "\n" + c.ruleLine);
        closeRunFiles(*run);
        EXPECT_EQ(zipLog(), std::string("Error in zipfile ") + c.file + ": " + c.reason + "\n");
    }
}

// Damaged copies in scan and list mode: only the messages of the member
// rules ever appear, and the image buffer never grows past its walk size.
TEST_F(ZipMembers, DamagedArchivesGiveOnlyTheirMessages) {
    const std::vector<uint8_t> good = zip_fixtures::build(
        {.members = {{.name = "a.rom", .data = known}, {.name = "b.rom", .data = unknown, .method = 0}, {.name = "c.exe", .data = unknown}}});
    const std::vector<std::string> allowed = {"Error in zipfile x.zip",
                                              "The zipfile seems to be corrupt, please check it",
                                              "The format of this zipfile is not supported, please recompress it",
                                              "Your filesystem seems to be corrupt, please check it",
                                              "Error reading x.zip ... skipping",
                                              "x.zip is not a ZIP file",
                                              "NOT in MSX2 Format --> x.zip",
                                              "Unrecognized image size in x.zip"};
    // A fixed seed and unsigned arithmetic, which wraps, give the same damage in every execution,
    // so a failing round number can be reproduced.
    uint32_t s = 99;
    for (int round = 0; round < 240; ++round) {
        std::vector<uint8_t> bad = good;
        // Every third round cuts the file short. Round 0 cuts it to 0 bytes, an empty file.
        if (round % 3 == 0) {
            bad.resize((round * 7919u) % good.size());
        } else {
            for (int k = 0; k < 3; ++k) {
                s = s * 1103515245u + 12345u;
                // The first byte changed may lie anywhere. The other two lie within the last 160
                // bytes, where a ZIP keeps its directory and end record, so that the fields
                // steering the reader are hit often. The stored 20,000-byte member keeps the file
                // long enough for this subtraction.
                const size_t at = (k == 0) ? (s >> 8) % bad.size() : bad.size() - 1 - (s >> 8) % 160;
                bad[at] = static_cast<uint8_t>(s >> 24);
            }
        }
        writeFile(dir / "x.zip", bad);
        // Without the reset, a scan round would inherit the list and rename flags of the round
        // before. The trust flag is not part of opt and stays set.
        run->opt = RunOptions{};
        // Odd rounds list and even rounds scan. As every third round is a cut, both modes meet
        // both kinds of damage.
        if (round % 2) listMode(); else run->opt.scanMode = 1;
        CapturedConsole fresh(*run);
        readArchiveFile(*run, "x.zip");
        const std::string out = fresh.out();
        size_t from = 0;
        while (from < out.size()) {
            const size_t end = out.find('\n', from);
            ASSERT_NE(end, std::string::npos) << out;
            const std::string l = out.substr(from, end - from);
            // A listing is a quote, eight characters of CRC and the four characters of the ending,
            // 13 in all. The CRC is not compared, because damaged data may have any. The size test
            // comes first, since substr(9) throws on a line shorter than nine.
            const bool listed = l.size() == 13 && l[0] == '"' && l.substr(9) == " x\",";
            ASSERT_TRUE(listed || std::find(allowed.begin(), allowed.end(), l) != allowed.end()) << round << ": " << l;
            from = end + 1;
        }
        ASSERT_EQ(run->image.capacity, WALK_BUFFER_SIZE);
    }
}


}  // namespace
