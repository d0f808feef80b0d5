// The built program on RAR 5 archives made here (stored members of forged
// catalogue images), in the scan and renaming modes, with whole-console and
// whole-tree comparisons; in a build without libarchive, each is named as a
// RAR 5 archive and left alone.
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <zlib.h>

#include "catalogue/catalogue.h"
#include "support/collection_scene.h"
#include "support/rar5_writer.h"
#include "support/console_text.h"
#include "support/test_support.h"
#include "support/zip_fixtures.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

using rar5_writer::Member;

// Writes RAR 5 archives byte by byte with the support writer, runs the built program on them and
// compares console, reports and file tree with what the same program gives on an empty directory
// or on plain files. The fixture makes a standard collection of six archives, and a test may
// replace it. Expected consoles come from a baseline run with the archive messages inserted after
// the walk's first line, so the banner and the totals need not be spelled out. Messages have to be
// listed in walk order, which is the alphabetical order of the archive names.
std::vector<uint8_t> rar5Stored(const std::vector<Member>& members, const rar5_writer::Options& o = {}) {
    return rar5_writer::archive(members, o);
}

class Rar5Runs : public ::testing::Test {
protected:
    // The scene has to stay the first member: the paths below are initialised from it, and members
    // are built in the order of their declaration.
    CollectionScene scene{{.progName = "bin", .collName = "col", .dumpDir = false}};
    std::string col = scene.coll, home = scene.home, bin = scene.prog;
    std::string empty = scene.at("empty");

    // The same argument has to give the same bytes on every call. Tests build an image again to
    // write it as a plain file or to take its checksum, and compare that with what the archive
    // held.
    std::vector<uint8_t> known(int i) { return zip_fixtures::textureImageWithCrc(32768, catalogueCrcValue(i), 60 + i); }
    std::vector<uint8_t> unknown(int seed) { return zip_fixtures::textureImage(24576, 80 + seed); }

    // Kept in sorted order, because tests compare this list directly with the directory listing,
    // where a different order would count as a difference.
    const std::vector<std::string> archives = {"alpha.rar", "bravo.rar", "charlie.rar",
                                               "delta.rar", "echo.rar",  "fox.rar"};

    // One image beside a text; a distribution; two images; a damaged image
    // (stored, so only the CRC of its header shows the damage); a member of
    // unknown size; no image.
    void SetUp() override {
        makeDirs(empty);
        const std::vector<uint8_t> text(700, 't');
        writeFile(col + "/alpha.rar", rar5Stored({{"readme.txt", text}, {"game.rom", known(0)}}));
        writeFile(col + "/bravo.rar", rar5Stored({{"emu.exe", std::vector<uint8_t>(3000, 'e')}, {"game.rom", known(1)}}));
        writeFile(col + "/charlie.rar", rar5Stored({{"one.rom", known(2)}, {"two.rom", unknown(1)}}));
        Member damaged{"game.rom", known(3)};
        damaged.damaged = true;
        writeFile(col + "/delta.rar", rar5Stored({damaged}));
        Member unsized{"game.rom", known(4)};
        unsized.sizeUnknown = true;
        writeFile(col + "/echo.rar", rar5Stored({unsized}));
        writeFile(col + "/fox.rar", rar5Stored({{"readme.txt", text}}));
    }
    ProcessResult run(const std::string& dir, const std::vector<std::string>& args) { return scene.runAfresh(dir, args); }
    // The console of a run in an empty directory with `messages` put after
    // the walk's first line.
    std::string emptyRunWith(const std::vector<std::string>& args, const std::string& messages) {
        std::string out = run(empty, args).out;
        const std::string scanning = "Scanning .\\*.rom.mx2\n";
        const size_t at = out.find(scanning);
        // Returning a text that no run prints makes the caller's comparison fail and shows the
        // real output, where inserting at npos would throw.
        if (at == std::string::npos) return "no walk in: " + out;
        out.insert(at + scanning.size(), messages);
        return out;
    }
};

#ifdef VORN_HAVE_LIBARCHIVE

// Scan and rename are run on the same collection. Scan has to leave the tree as it was, so rename
// starts from the same six archives, and the failure log then holds the records of both runs.
TEST_F(Rar5Runs, ScanListsEveryImageAndRenameTakesTheWholeArchiveUnderItsOwnExtension) {
    const ProcessResult s = run(col, {"scan"});
    // The two failures differ in reach: the damaged data in delta.rar is reported for its member,
    // while the unknown size in echo.rar stops the reading of the archive itself.
    const std::string failures = "Cannot decode game.rom in delta.rar: The member's data does not match its CRC-32\n"
                                 "Cannot read echo.rar: Files with unknown unpacked size are not supported\n";
    // Listing lines carry the archive's stem and not the member's name, so charlie appears twice,
    // once with a catalogue checksum and once with that of an unknown image.
    const std::string listed = listingLine(catalogueCrcValue(0), "alpha") + listingLine(catalogueCrcValue(1), "bravo") +
                               listingLine(catalogueCrcValue(2), "charlie") + listingLine(crcOf(unknown(1)), "charlie");
    // All listing lines can stand before the failures because alpha, bravo and charlie come before
    // delta and echo in the walk. fox.rar holds no image and adds no line to a scan.
    EXPECT_EQ(s.out, run(empty, {"scan"}).out + listed + failures);
    EXPECT_EQ(readText(col + "/MSX2Scan.txt"), listed);
    EXPECT_EQ(readText(col + "/Vorn_7Z.txt"), failures);
    EXPECT_EQ(nonReports(col), archives);
    const std::vector<uint8_t> alpha = readFile(col + "/alpha.rar");

    const ProcessResult r = run(col, {"rename"});
    // Rename judges an archive as a whole. bravo is refused for its .exe although its image is
    // known, and charlie for holding two images although just one of them is in the catalogue.
    const std::string messages = "Please don't rename emulator distros ... skipping bravo.rar\n"
                                 "Multiple ROMS found in charlie.rar ... skipping\n" +
                                 failures + "NO MSX2 ROMS found in fox.rar\n";
    // The same run over the one image as a plain file gives the same lines
    // about it (its directory made; nothing names the file moved).
    const std::string plain = scene.at("plain");
    makeDirs(plain);
    writeFile(plain + "/p.rom", known(0));
    std::string expected = run(plain, {"rename"}).out;
    const std::string scanning = "Scanning .\\*.rom.mx2\n";
    size_t to = expected.find(scanning);
    ASSERT_NE(to, std::string::npos);
    to += scanning.size();
    // "Creating " is 9 characters long. If the walk's line is followed by the creation of a
    // directory, the messages belong after that line, so the insertion point moves to the start of
    // the next one.
    if (expected.compare(to, 9, "Creating ") == 0) to = expected.find('\n', to) + 1;
    expected.insert(to, messages);
    const std::string canonical = std::string(catalogueName(0)) + ".rar";
    EXPECT_EQ(r.out, expected);

    std::vector<std::string> tree = {"MSX2Ren/" + canonical, "bravo.rar", "charlie.rar", "delta.rar", "echo.rar",
                                     "fox.rar"};
    std::sort(tree.begin(), tree.end());
    EXPECT_EQ(nonReports(col), tree);
    EXPECT_EQ(readFile(col + "/MSX2Ren/" + canonical), alpha);
    // The log is appended to, not rewritten: one copy of the failures comes from the scan and one
    // from the rename.
    EXPECT_EQ(readText(col + "/Vorn_7Z.txt"), failures + failures);
    EXPECT_FALSE(exists(col + "/Vorn_RAR.txt"));
}

// What cannot be trusted is never identified: encrypted members (whose
// bytes here form a catalogue image), members without a hash, hashes that
// do not match, members of archives whose header walk stops early; a
// volume set is named once; the members before a failure still count.
TEST_F(Rar5Runs, EncryptedUnverifiedAndSplitMembersAreNeverIdentified) {
    // The fixture's archives are cleared out first, because the whole console and the whole tree
    // are compared below and their lines would be mixed in.
    for (const std::string& a : archives) fs::remove(col + "/" + a);
    // Makes a member and lets the caller's function set its flags before it is copied into an
    // archive. `plain` below is the function that changes nothing.
    auto member = [](const char* name, std::vector<uint8_t> bytes, auto&& set) {
        Member m(name, std::move(bytes));
        set(m);
        return m;
    };
    const auto plain = [](Member&) {};
    writeFile(col + "/enc.rar", rar5Stored({member("game.rom", known(0), [](Member& m) { m.encrypted = true; })}));
    writeFile(col + "/encnocrc.rar", rar5Stored({member("game.rom", known(0), [](Member& m) {
                                                    m.encrypted = true;
                                                    m.crc = false;
                                                })}));
    writeFile(col + "/hdr.rar", rar5Stored({member("game.rom", known(0), plain)}, {.headersEncrypted = true}));
    writeFile(col + "/nohash.rar", rar5Stored({member("game.rom", known(1), [](Member& m) { m.crc = false; })}));
    const auto blake2Only = [](Member& m) {
        m.crc = false;
        m.blake2 = true;
    };
    writeFile(col + "/blake.rar", rar5Stored({member("game.rom", known(2), blake2Only)}));
    writeFile(col + "/blakebad.rar", rar5Stored({member("game.rom", known(3), [&](Member& m) {
                                                    blake2Only(m);
                                                    m.damaged = true;
                                                })}));
    // No end header: each member is still checked.
    writeFile(col + "/noend.rar", rar5Stored({member("a.rom", known(4), plain),
                                              member("b.rom", known(5), [](Member& m) { m.damaged = true; })},
                                             {.endHeader = false}));
    // Cut inside the second member: the first still counts.
    std::vector<uint8_t> cut = rar5Stored({member("a.rom", known(6), plain), member("b.rom", known(7), plain)});
    // The 20000 bytes cut off are the 8 of the end header and 19992 of b.rom's 32768 stored bytes.
    // That leaves 32768 - 19992 = 12776, the figure in the expected message, so a change of image
    // size or cut has to change both messages.
    cut.resize(cut.size() - 20000);
    writeFile(col + "/cut.rar", cut);
    // A set of two volumes, one member split across them.
    const std::vector<uint8_t> whole = known(8);
    // The 32768 bytes are divided at 10000. Both parts are given the whole image as `hashed`,
    // since neither piece alone is the member, and the first part carries no CRC.
    Member head("v.rom", std::vector<uint8_t>(whole.begin(), whole.begin() + 10000));
    head.splitAfter = true;
    head.crc = false;
    head.hashed = whole;
    Member tail("v.rom", std::vector<uint8_t>(whole.begin() + 10000, whole.end()));
    tail.splitBefore = true;
    tail.hashed = whole;
    // Volumes count from 0, and the first is marked as not the last. The expected text names
    // set.part1.rar alone, so set.part2.rar must pass without a line of its own.
    writeFile(col + "/set.part1.rar", rar5Stored({head}, {.volume = 0, .lastVolume = false}));
    writeFile(col + "/set.part2.rar", rar5Stored({tail}, {.volume = 1}));

    // Console and MSX2Scan.txt in walk order; failures also in Vorn_7Z.txt.
    struct Line {
        std::string text;
        bool failure;
    };
#ifdef VORN_HAVE_LIBB2
    // Entry 0 has to be the line for blake.rar and entry 1 the one for blakebad.rar in both
    // builds, because the rename part below picks them by index.
    const std::vector<Line> blake = {
        {listingLine(catalogueCrcValue(2), "blake"), false},
        {"Cannot decode game.rom in blakebad.rar: The member's data does not match its BLAKE2sp hash\n", true}};
#else
    // Without BLAKE2sp the intact and the damaged member cannot be told apart, so both get the
    // same message and neither is listed.
    const std::vector<Line> blake = {
        {"Cannot decode game.rom in blake.rar: The member's data cannot be verified: this build has no BLAKE2sp\n", true},
        {"Cannot decode game.rom in blakebad.rar: The member's data cannot be verified: this build has no BLAKE2sp\n",
         true}};
#endif
    std::vector<Line> lines = blake;
    // cut.rar gives three lines: its first member is listed, the second fails to decode, and then
    // the walk to the next header finds the file too short.
    const std::vector<Line> rest = {
        {listingLine(catalogueCrcValue(6), "cut"), false},
        {"Cannot decode b.rom in cut.rar: I/O error when unstoring file\n", true},
        {"Cannot read cut.rar: Truncated input file (needed 32768 bytes, only 12776 available)\n", true},
        {"Cannot decode game.rom in enc.rar: The member is encrypted\n", true},
        {"Cannot decode game.rom in encnocrc.rar: The member is encrypted\n", true},
        {"Cannot read hdr.rar: Encryption is not supported\n", true},
        {listingLine(catalogueCrcValue(4), "noend"), false},
        {"Cannot decode b.rom in noend.rar: The member's data does not match its CRC-32\n", true},
        {"Cannot decode game.rom in nohash.rar: The member's data cannot be verified\n", true},
        {"Cannot read set.part1.rar: Multi-volume archives are not read\n", true}};
    lines.insert(lines.end(), rest.begin(), rest.end());
    std::string console, listed, failures;
    // One list in walk order feeds three expectations: every line goes to the console, and the
    // flag sends it to the failure log or to the scan list as well.
    for (const Line& l : lines) {
        console += l.text;
        (l.failure ? failures : listed) += l.text;
    }
    const std::vector<std::string> tree = nonReports(col);
    EXPECT_EQ(run(col, {"scan"}).out, emptyRunWith({"scan"}, console));
    EXPECT_EQ(readText(col + "/MSX2Scan.txt"), listed);
    EXPECT_EQ(readText(col + "/Vorn_7Z.txt"), failures);

    // Rename moves only the intact BLAKE2sp one: the others hold an image
    // that cannot be trusted, or two images (cut and noend).
    fs::remove(col + "/Vorn_7Z.txt");
    // Rename says less than scan. cut.rar gives its read error without the line for b.rom, and
    // noend.rar is refused for its two images with no word about the damaged one.
    const std::string renameLines = blake[1].text +
                                    "Cannot read cut.rar: Truncated input file (needed 32768 bytes, only 12776 available)\n"
                                    "Cannot decode game.rom in enc.rar: The member is encrypted\n"
                                    "Cannot decode game.rom in encnocrc.rar: The member is encrypted\n"
                                    "Cannot read hdr.rar: Encryption is not supported\n"
                                    "Multiple ROMS found in noend.rar ... skipping\n"
                                    "Cannot decode game.rom in nohash.rar: The member's data cannot be verified\n"
                                    "Cannot read set.part1.rar: Multi-volume archives are not read\n";
    const ProcessResult r = run(col, {"rename"});
    std::vector<std::string> after = tree;
#ifdef VORN_HAVE_LIBB2
    // With BLAKE2sp one archive is renamed, so the baseline is a run over that image as a plain
    // file. An empty directory would lack the lines that a renamed image brings.
    const std::string plainDir = scene.at("plain");
    makeDirs(plainDir);
    writeFile(plainDir + "/p.rom", known(2));
    std::string expected = run(plainDir, {"rename"}).out;
    const std::string scanning = "Scanning .\\*.rom.mx2\n";
    size_t to = expected.find(scanning);
    ASSERT_NE(to, std::string::npos);
    to += scanning.size();
    if (expected.compare(to, 9, "Creating ") == 0) to = expected.find('\n', to) + 1;
    expected.insert(to, renameLines);
    EXPECT_EQ(r.out, expected);
    // The moved archive leaves its old place in the list and is added at the end under its new
    // path, so the list has to be sorted again before the comparison.
    after.erase(std::find(after.begin(), after.end(), "blake.rar"));
    after.push_back("MSX2Ren/" + std::string(catalogueName(2)) + ".rar");
    std::sort(after.begin(), after.end());
#else
    // Nothing is renamed in this build, so the empty run is the right baseline and blake.rar adds
    // a failure line ahead of the others.
    EXPECT_EQ(r.out, emptyRunWith({"rename"}, blake[0].text + renameLines));
#endif
    EXPECT_EQ(nonReports(col), after);
}

#else

// The damaged archive, the one of unknown size and the one without an image get the same line as
// the rest, so the format is named before any member is looked at. Neither failure log may appear.
TEST_F(Rar5Runs, WithoutLibarchiveEachIsNamedAsARar5ArchiveAndLeftAlone) {
    std::string lines;
    for (const std::string& a : archives) lines += a + " is a RAR 5 archive, which this build cannot read\n";
    for (const char* mode : {"scan", "rename"}) {
        SCOPED_TRACE(mode);
        const ProcessResult r = run(col, {mode});
        EXPECT_EQ(r.out, emptyRunWith({mode}, lines));
        EXPECT_EQ(nonReports(col), archives);
    }
    EXPECT_FALSE(exists(col + "/Vorn_7Z.txt"));
    EXPECT_FALSE(exists(col + "/Vorn_RAR.txt"));
}

#endif

}  // namespace
