// RAR archives through the built program: scan, list and rename mode texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <string>

#include "catalogue/catalogue.h"
#include "support/collection_scene.h"
#include "support/console_text.h"
#include "support/rar_stream_writer.h"
#include "support/test_support.h"

using namespace rar_writer;
using namespace testing_support;

namespace {

// Builds RAR archives byte by byte in a scratch collection, runs the program over them in scan,
// list or rename mode, and compares the whole console text and the files left behind. Archives are
// reported in name order, so the leading letters of the file names set the order in which expected
// lines are joined. plainImage gives images the catalogue does not know, forgedImage images that
// carry a catalogue CRC. Adding an archive to a scene means adding its output, or knowing that it
// prints nothing.
const std::string SCANNING = "Scanning .\\*.rom.mx2\n";

// The header claims a RAR 3 member of 16384 bytes with the given CRC, while the data is 100 filler
// bytes, not a real packed stream. A test that uses one therefore relies on the program going by
// the header: refusing the format, or accepting a known CRC without unpacking.
ArchiveMember rar3Member(const std::string& name, uint32_t crc) {
    ArchiveMember m = storedMember(name, std::vector<uint8_t>(100, 0x55));
    m.unpackVersion = 29;
    m.method = 0x33;
    m.unpackedSize = 16384;
    m.fileCrc = crc;
    return m;
}

// What renaming and list runs print after the walk (with nothing held there
// is no Have summary and no record file).
std::string summaries(int held) { return missingSummary(166 - held) + (held > 0 ? haveSummary(held) : ""); }

struct Dirs : CollectionScene {
    Dirs() : CollectionScene({.dumpDir = false}) {}
    std::string preamble() const { return noConfigLine() + NO_RECORD + STATS; }
};

}  // namespace

TEST(RarMembers, ScanListsEveryImageMemberUnderTheArchiveName) {
    Dirs d;
    const auto known = forgedImage(32768, catalogueCrcValue(0));
    writeFile(d.collPath("a_one.rar"), buildArchive({storedMember("Game.ROM", known)}, false));

    const auto x = plainImage(16384, 3), y = plainImage(20000, 4);
    // Both images are listed under the archive's name; the text member between them is passed
    // over, and the folder in front of y.mx2 is no obstacle.
    writeFile(d.collPath("b_two.rar"), buildArchive({packedMember("x.rom", packLiterals(x, 1)),
                                                  storedMember("readme.txt", {'h', 'i'}),
                                                  packedMember("dir\\y.mx2", packLiterals(y, 2))},
                                                 false));
    writeFile(d.collPath("c_rar3.rar"), buildArchive({rar3Member("old.rom", 0x12345678)}, false));
    // The content decides, not the extension: this opens with a zip signature and is reported as
    // not a RAR file.
    writeText(d.collPath("d_zip.rar"), "PK\x03\x04 a zip file under the wrong name");

    std::vector<uint8_t> cut = plainImage(16000, 5);
    // 16000 bytes are stored where the header says 16384. The program reports the archive but
    // still lists the member, with a CRC over 16384 bytes whose last 384 are zero, as built below.
    ArchiveMember shortMember = storedMember("s.rom", cut);
    shortMember.unpackedSize = 16384;
    writeFile(d.collPath("e_short.rar"), buildArchive({shortMember}, false));
    cut.resize(16384, 0);  // the part never produced reads as zeros

    const auto f = plainImage(16384, 6);
    writeFile(d.collPath("f_emu.rar"), buildArchive({storedMember("emu.exe", {'M', 'Z'}), storedMember("f.rom", f)}, false));

    // Sizes above the image limit: never allocated. An absurd one is refused
    // outright; a plausible one is decoded, counted and rejected by its size.
    const auto dupImage = plainImage(16384, 8);
    // The names differ only in case, yet both members are handled: the image is listed, and the
    // second, claiming 0x7FFFFFFF bytes over 100 of data, adds an unpacking error and a size line.
    // The same claim in an archive of its own, g_huge, gives a single line saying that it could
    // not be read.
    ArchiveMember dup = storedMember("A.ROM", std::vector<uint8_t>(100, 'A'));
    dup.unpackedSize = 0x7FFFFFFF;
    writeFile(d.collPath("g_dup.rar"), buildArchive({storedMember("a.rom", dupImage), dup}, false));
    ArchiveMember huge = storedMember("big.rom", std::vector<uint8_t>(100, 'A'));
    huge.unpackedSize = 0x7FFFFFFF;
    writeFile(d.collPath("g_huge.rar"), buildArchive({huge}, false));
    StreamWriter lw;
    lw.beginMember(false);
    lw.tables(lzTables(5));
    lw.literals("AB");
    // Copies of 255 bytes from a distance of 2 repeat AB cheaply. 2 + 8224 x 255 = 2097122, and 30
    // single x bring the member to exactly 0x200000 = 2097152 bytes, over the image limit of
    // 1049600.
    lw.match(255, 2);
    while (lw.memberSize() + 255 <= 0x200000) lw.repeatLast();
    while (lw.memberSize() < 0x200000) lw.literal('x');
    const PackedMember large = lw.endMember();
    writeFile(d.collPath("g_large.rar"), buildArchive({packedMember("large.rom", large)}, false));
    // Half of the packed data of large.rom is gone, so this gives an unpacking error as well as
    // the size line that the whole member gives alone.
    ArchiveMember lost = packedMember("lost.rom", large);
    lost.data.resize(lost.data.size() / 2);
    writeFile(d.collPath("g_lost.rar"), buildArchive({lost}, false));
    ArchiveMember big3 = rar3Member("r.rom", 0x1234);
    // Also too large, but the format is refused first, so no size line is expected.
    big3.unpackedSize = 0x200000;
    writeFile(d.collPath("g_rar3big.rar"), buildArchive({big3}, false));
    writeFile(d.collPath("h_text.rar"), buildArchive({storedMember("readme.txt", {'A', 'B'})}, false));
    writeFile(d.collPath("i_notmsx.rar"), buildArchive({storedMember("n.rom", std::vector<uint8_t>(16384, 0))}, false));

    // A stored CRC of 0 and a length of 0 each make scan pass over the member without a line.
    // Rename differs: the last test gives it a member with a CRC of 0, and that one is unpacked.
    ArchiveMember noCrc = storedMember("z.rom", plainImage(16384, 7));
    noCrc.fileCrc = 0;
    writeFile(d.collPath("j_zero.rar"), buildArchive({noCrc, storedMember("e.rom", {})}, false));

    StreamWriter w;
    w.beginMember(false);
    w.tables(lzTables(3));
    w.literals("a text member before the image, in one solid stream");
    const PackedMember first = w.endMember();
    // The second member sends no tables of its own and relies on those of notes.txt, so the
    // program must decode the text member, which it does not list, in order to reach k.rom.
    w.beginMember(true);
    w.literals("AB");
    w.match(254, 2);
    for (int i = 1; i < 64; i++) w.repeatLast();
    w.oldDistance(1, 126);  // 2 + 64 x 254 + 126 = 16384
    const PackedMember second = w.endMember();
    writeFile(d.collPath("k_solid.rar"),
              buildArchive({packedMember("notes.txt", first), packedMember("k.rom", second, true)}, true));

    const ProcessResult r = d.run({"scan"});
    EXPECT_EQ(0, r.status);
    // The expected listing is kept in pieces because the console mixes it with messages, while
    // MSX2Scan.txt must hold the listing lines alone.
    const std::string lines = listingLine("c99e5601", "a_one") + listingLine(crcText(x), "b_two") + listingLine(crcText(y), "b_two");
    const std::string later = listingLine(crcText(cut), "e_short") + listingLine(crcText(f), "f_emu");
    const std::string last = listingLine(crcText(second.expected), "k_solid");
    EXPECT_EQ(d.preamble() + SCANNING + lines +
                  "Error reading c_rar3.rar ... skipping\nCannot process RAR3 format for old.rom\n"
                  "d_zip.rar is not a RAR file\n"
                  "unrar: error unpacking e_short.rar\n" +
                  later + listingLine(crcText(dupImage), "g_dup") +
                  "unrar: error unpacking g_dup.rar\nUnrecognized image size in g_dup.rar\n"
                  "Error reading g_huge.rar ... skipping\n"
                  "Unrecognized image size in g_large.rar\n"
                  "unrar: error unpacking g_lost.rar\nUnrecognized image size in g_lost.rar\n"
                  "Error reading g_rar3big.rar ... skipping\nCannot process RAR3 format for r.rom\n"
                  "NOT in MSX2 Format --> i_notmsx.rar\n" +
                  last,
              r.out);
    EXPECT_EQ("", r.err.substr(r.err.find('\n', r.err.find('\n') + 1) + 1));  // nothing beyond the banner
    EXPECT_EQ(lines + later + listingLine(crcText(dupImage), "g_dup") + last, readText(d.collPath("MSX2Scan.txt")));
    // Only unpacking errors go into Vorn_RAR.txt; refused formats, wrong sizes and files that are
    // not RAR stay out of it. The quiet run below appends the same three lines again.
    const std::string records =
        "unrar: error unpacking e_short.rar\nunrar: error unpacking g_dup.rar\nunrar: error unpacking g_lost.rar\n";
    EXPECT_EQ(records, readText(d.collPath("Vorn_RAR.txt")));

    // The error log grows across runs, one line per record.
    d.run({"scan", "quiet"});
    EXPECT_EQ(records + records, readText(d.collPath("Vorn_RAR.txt")));
}

TEST(RarMembers, ListCountsKnownCrcsWithoutExtracting) {
    Dirs d;
    // Known CRCs: the members are never unpacked, even in RAR 3 format.
    writeFile(d.collPath("a_known3.rar"), buildArchive({rar3Member("k.rom", catalogueCrcValue(5))}, false));
    writeFile(d.collPath("b_unknown3.rar"), buildArchive({rar3Member("u.rom", 0x0BADF00D)}, false));
    writeFile(d.collPath("c_multi.rar"), buildArchive({storedMember("one.rom", plainImage(16384, 1)),
                                                    storedMember("two.rom", plainImage(16384, 2))},
                                                   false));
    // Unlike rename, list does not refuse an archive with an emulator program in it, so this image
    // counts. With a_known3 that makes two held and 166 - 2 = 164 missing; c_multi and e_none
    // print nothing.
    writeFile(d.collPath("d_emu.rar"), buildArchive({storedMember("emu.EXE", {'M', 'Z'}),
                                                  storedMember("g.rom", forgedImage(16384, catalogueCrcValue(6)))},
                                                 false));
    writeFile(d.collPath("e_none.rar"), buildArchive({storedMember("readme.txt", {'A', 'B'})}, false));
    const ProcessResult r = d.run({"list"});
    EXPECT_EQ(d.preamble() + SCANNING + "Error reading b_unknown3.rar ... skipping\nCannot process RAR3 format for u.rom\n" +
                  summaries(2),
              r.out);
}

TEST(RarMembers, RenameRefusesOrReportsWithoutTouchingTheArchives) {
    Dirs d;
    // Names and bytes are kept together so that each archive can be compared afterwards under its
    // first name. t_both breaks two rules and gets two lines, the emulator one first; x_exeonly, a
    // program and nothing else, gets none.
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
        {"r_multi.rar", buildArchive({storedMember("one.rom", plainImage(16384, 1)),
                                      storedMember("two.mx2", plainImage(16384, 2))},
                                     false)},
        {"s_emu.rar", buildArchive({storedMember("emu.exe", {'M', 'Z'}), storedMember("g.rom", plainImage(16384, 3))},
                                   false)},
        {"t_both.rar", buildArchive({storedMember("emu.exe", {'M', 'Z'}), storedMember("a.rom", plainImage(16384, 4)),
                                     storedMember("b.rom", plainImage(16384, 5))},
                                    false)},
        {"u_none.rar", buildArchive({storedMember("readme.txt", {'A', 'B'})}, false)},
        {"v_rar3.rar", buildArchive({rar3Member("old.rom", 0x0BADF00D)}, false)},
        {"w_notrar.rar", {'R', 'E', '~', '^'}},
        {"x_exeonly.rar", buildArchive({storedMember("emu.exe", {'M', 'Z'})}, false)},
    };
    for (const auto& [name, bytes] : files) writeFile(d.collPath(name), bytes);

    const std::string messages =
        "Multiple ROMS found in r_multi.rar ... skipping\n"
        "Please don't rename emulator distros ... skipping s_emu.rar\n"
        "Please don't rename emulator distros ... skipping t_both.rar\n"
        "Multiple ROMS found in t_both.rar ... skipping\n"
        "NO MSX2 ROMS found in u_none.rar\n"
        "Error reading v_rar3.rar ... skipping\nCannot process RAR3 format for old.rom\n"
        "w_notrar.rar is not a RAR file\n";
    const ProcessResult r = d.run({"rename"});
    EXPECT_EQ(d.preamble() + SCANNING + messages + summaries(0), r.out);
    for (const auto& [name, bytes] : files) EXPECT_EQ(bytes, readFile(d.collPath(name))) << name;

    // Quiet with the message log: the missing-image line is not produced at all.
    d.run({"rename", "quiet", "logmsgs"});
    std::string withoutNo = messages;
    withoutNo.erase(withoutNo.find("NO MSX2"), std::string("NO MSX2 ROMS found in u_none.rar\n").size());
    EXPECT_EQ(missingConfig(d.progPath("VornInfo.cfg")) +
                  NO_RECORD + STATS + SCANNING + withoutNo + summaries(0),
              readText(d.collPath("MSX2Msgs.txt")));
}

TEST(RarMembers, ScanOfTheRealCorpusUnpacksEveryMemberWhole) {
    const std::string shared = sharedDir();
    if (shared.empty()) GTEST_SKIP() << "shared corpus not present";
    const std::string corpus = shared + "/corpus/rar";
    Dirs d;
    writeText(d.progPath("VornInfo.cfg"), "[MSX2]\nEXT=.bin.AY.M\n");
    std::vector<std::string> archives;
    for (const auto& e : std::filesystem::directory_iterator(corpus)) {
        if (e.path().extension() != ".rar") continue;
        archives.push_back(e.path().filename().string());
        std::filesystem::copy_file(e.path(), d.collPath(archives.back()));
    }
    // directory_iterator gives no fixed order, while the program reports archives by name.
    std::sort(archives.begin(), archives.end());

    // What the manifest says each matching member gives: none of them is an
    // MSX2 image, and a size outside 16 KiB .. 1 MiB + 1 KiB is refused first.
    std::map<std::string, std::string> perArchive;
    for (const std::vector<std::string>& f : manifestRows(corpus + "/MANIFEST.tsv")) {
        ASSERT_GE(f.size(), 11u);
        const std::string& name = f[2];
        // rfind gives npos when a name has no dot; min turns that into the name's length, so
        // substr returns an empty extension instead of throwing.
        const std::string ext = name.substr(std::min(name.size(), name.rfind('.')));
        const uint32_t size = static_cast<uint32_t>(std::stoul(f[7]));
        // Members of length 0 or CRC 0 give no line, as in j_zero above, and the extensions are
        // compared with case.
        if (size == 0 || f[8] == "00000000" || (ext != ".bin" && ext != ".AY" && ext != ".M")) continue;
        perArchive[f[0]] += size < 16384 || size > 1049600 ? "Unrecognized image size in " + f[0] + "\n"
                                                           : "NOT in MSX2 Format --> " + f[0] + "\n";
    }
    std::string expected;
    // An archive without a matching member adds an empty string. The check below keeps the test
    // from passing on no expected lines at all.
    for (const std::string& a : archives) expected += perArchive[a];
    ASSERT_FALSE(expected.empty());

    const ProcessResult r = d.run({"scan"});
    EXPECT_EQ(NO_RECORD + STATS + "Scanning .\\*.bin.AY.M\n" + expected, r.out);
    EXPECT_FALSE(exists(d.collPath("Vorn_RAR.txt")));  // every member came out at its listed size
}

TEST(RarMembers, RenameGivesTheArchiveTheCatalogueName) {
    Dirs d;
    const std::string ark = catalogueName(12), vk = catalogueName(7), contra = catalogueName(21);
    std::map<std::string, std::vector<uint8_t>> files;
    // The stored CRC is not in the catalogue (0): the member is unpacked and
    // identified by its computed CRC.
    ArchiveMember unpacked = packedMember("Game.ROM", packLiterals(forgedImage(16384, catalogueCrcValue(21)), 4));
    unpacked.fileCrc = 0;
    files["c_contra.rar"] = buildArchive({storedMember("readme.txt", {'h', 'i'}), unpacked}, false);
    // This image and both in m_multi have catalogue CRCs, but a refused archive does not count as
    // held in rename mode, so the summary says three: entries 21, 12 and 7.
    files["e_emu.rar"] = buildArchive({storedMember("emu.exe", {'M', 'Z'}),
                                       storedMember("g.rom", forgedImage(16384, catalogueCrcValue(30)))},
                                      false);
    files["k_known.rar"] = buildArchive({storedMember("x.mx2", forgedImage(32768, catalogueCrcValue(12)))}, false);
    files["m_multi.rar"] = buildArchive({storedMember("a.rom", forgedImage(16384, catalogueCrcValue(40))),
                                         storedMember("b.rom", forgedImage(16384, catalogueCrcValue(41)))},
                                        false);
    files["u_unknown.rar"] = buildArchive({storedMember("u.rom", plainImage(16384, 9))}, false);
    // A known stored CRC is trusted: a RAR 3 member is never unpacked.
    files["v_known3.rar"] = buildArchive({rar3Member("v.rom", catalogueCrcValue(7))}, false);
    for (const auto& [name, bytes] : files) writeFile(d.collPath(name), bytes);

    const ProcessResult r = d.run({"rename"});
    EXPECT_EQ(d.preamble() + SCANNING + "Please don't rename emulator distros ... skipping e_emu.rar\n" +
                  "Multiple ROMS found in m_multi.rar ... skipping\n" +
                  summaries(3),
              r.out);
    const std::vector<std::string> tree = {"MSX2Have.txt", "MSX2Miss.txt", "MSX2Ren/" + vk + ".rar",
                                           "MSX2Ren/" + ark + ".rar", "MSX2Ren/" + contra + ".rar",
                                           "e_emu.rar", "m_multi.rar", "u_unknown.rar"};
    std::vector<std::string> sorted = tree;
    std::sort(sorted.begin(), sorted.end());
    // The whole tree is compared, which shows the three old names gone, the two record files
    // written and nothing else created, such as an error log.
    EXPECT_EQ(sorted, listTree(d.coll));
    // The archive is moved as it is, not repacked: the bytes match even where the stored CRC was
    // 0.
    EXPECT_EQ(files["c_contra.rar"], readFile(d.collPath("MSX2Ren/" + contra + ".rar")));
    EXPECT_EQ(files["k_known.rar"], readFile(d.collPath("MSX2Ren/" + ark + ".rar")));
    EXPECT_EQ(files["v_known3.rar"], readFile(d.collPath("MSX2Ren/" + vk + ".rar")));
    for (const char* left : {"e_emu.rar", "m_multi.rar", "u_unknown.rar"}) EXPECT_EQ(files[left], readFile(d.collPath(left)));
}
