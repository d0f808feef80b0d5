/*
 * Runs the program end to end in its scan modes over small made-up collections and compares the
 * console text whole, and in several tests the listing, message or joined files too. The first
 * five tests share one rich collection, whose expected output is put together from a preamble and
 * three slices, so that a recursive run can slot its directory blocks between them. The remaining
 * tests build a bare scene, write their own files and sometimes a config file, then run a plain
 * scan. Text is matched exactly, so the walk order and each file name matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <filesystem>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "support/collection_scene.h"
#include "support/console_text.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

// No record file beside the binary: every run of a mode says so before the statistics.
const std::string RECORD_STATS = NO_RECORD + STATS;

// The strings hold the checksums of images that are not forged to a catalogue value, taken while
// the constructor builds them, so the tests can form the listing lines. Each Collection fills its
// own scene, so a test starts with no listing from another.
struct Collection : CollectionScene {
    std::string unknown, max, sig, deep;

    // Files are written in the order the walk reports them, which ignores case: Unknown.ROM comes
    // after small.rom, though a plain byte compare would put the capital first.
    Collection() : CollectionScene({.dumpDir = false}) {
        writeFile(collPath("1942.rom"), forgedImage(32768, catalogueCrcValue(0)));
        // Neither .bin nor .txt is in the .rom.mx2 list the run prints, so this file and
        // readme.txt must leave no trace in the output.
        writeText(collPath("game.bin"), "AB not looked at");
        // 1049600 bytes is 1 MiB plus 1024, the largest size the test expects to be accepted;
        // over.rom is one byte longer and is refused for its size.
        auto maxImage = plainImage(1049600, 7);
        max = crcText(maxImage);
        writeFile(collPath("max.mx2"), maxImage);
        // The size passes, so it is the all-zero content that must bring the format message and
        // not the size one.
        writeFile(collPath("notmsx.rom"), std::vector<uint8_t>(20000, 0));
        writeFile(collPath("over.rom"), plainImage(1049601, 8));
        writeText(collPath("readme.txt"), "AB");
        // The first two bytes are overwritten, so only the four bytes at offset 64 can still mark
        // this as an image. It is accepted at 262144 bytes.
        auto sigImage = plainImage(262144, 9);
        sigImage[0] = 'X';
        sigImage[1] = 'Y';
        sigImage[64] = 0x44, sigImage[65] = 0xEE, sigImage[66] = 0x44, sigImage[67] = 0x44;
        sig = crcText(sigImage);
        writeFile(collPath("sig.rom"), sigImage);
        // resize adds four zero bytes and keeps the marker at offset 64, yet sig2.rom must be
        // refused: the marker counts at 262144 bytes and not at 262148. The checksum in sig was
        // taken before this step.
        sigImage.resize(262148);
        writeFile(collPath("sig2.rom"), sigImage);
        // One byte below 16384, the size at which Unknown.ROM is accepted.
        writeFile(collPath("small.rom"), plainImage(16383, 10));
        auto unknownImage = plainImage(16384, 11);
        unknown = crcText(unknownImage);
        writeFile(collPath("Unknown.ROM"), unknownImage);
        writeText(collPath("_noscan.Vorn"), "");  // no effect in the start directory

        makeDirs(collPath("Games/Puzzle"));
        writeFile(collPath("Games/x.rom"), forgedImage(65536, catalogueCrcValue(12), 12));
        auto deepImage = plainImage(16384, 13);
        deep = crcText(deepImage);
        writeFile(collPath("Games/Puzzle/p.mx2"), deepImage);
        // The hidden directory holds a valid image, so entering it would add a scanning line and a
        // listing line that no test expects.
        makeDirs(collPath(".secret"));
        makeHidden(collPath(".secret"));
        writeFile(collPath(".secret/s.rom"), plainImage(16384, 14));
        makeDirs(collPath("Skip"));
        // Here the marker sits in a subdirectory, where it does count: k.rom beside it must never
        // be listed.
        writeText(collPath("Skip/_noscan.VornMSX2"), "");
        writeFile(collPath("Skip/k.rom"), plainImage(16384, 15));
    }

        // What every run of a mode prints before it starts its work.
    std::string preamble() const {
        return noConfigLine() + RECORD_STATS;
    }

    // The output is cut where subdirectories fall in the order: Games comes after 1942 and before
    // max, Skip after sig2 and before small. A file added to the collection has to go into the
    // right slice.
    std::string first(bool known) const { return known ? listingLine("c99e5601", "1942") : ""; }
    std::string middle(bool unknowns) const {
        std::string s;
        if (unknowns) s += listingLine(max, "max");
        s += "NOT in MSX2 Format --> notmsx.rom\n";
        s += "Unrecognized image size in over.rom\n";
        if (unknowns) s += listingLine(sig, "sig");
        s += "NOT in MSX2 Format --> sig2.rom\n";
        return s;
    }
    std::string rest(bool unknowns) const {
        std::string s = "Unrecognized image size in small.rom\n";
        if (unknowns) s += listingLine(unknown, "Unknown");
        return s;
    }
};

}  // namespace

TEST(Scan, ListsEveryImageOfTheStartDirectory) {
    Collection c;
    ProcessResult r = c.run({"scan"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.preamble() + "Scanning .\\*.rom.mx2\n" + c.first(true) + c.middle(true) + c.rest(true));
    const std::string expectedListing = listingLine("c99e5601", "1942") + listingLine(c.max, "max") + listingLine(c.sig, "sig") +
                                        listingLine(c.unknown, "Unknown");
    // The listing file takes only the checksum lines; the messages about refused files stay on the
    // console.
    EXPECT_EQ(readText(c.collPath("MSX2Scan.txt")), expectedListing);

    // A second run appends.
    c.run({"scan"});
    EXPECT_EQ(readText(c.collPath("MSX2Scan.txt")), expectedListing + expectedListing);
}

TEST(Scan, RecursiveScanEntersVisibleUnmarkedDirectories) {
    Collection c;
    ProcessResult r = c.run({"scand"});
    // Puzzle is entered before x.rom is listed, as p sorts before x, and its heading shows the
    // directory's own name without Games in front. 00d36af6 is catalogue entry 12, forged into
    // x.rom.
    const std::string games = "Scanning .\\Games\\*.rom.mx2\nScanning .\\Puzzle\\*.rom.mx2\n" + listingLine(c.deep, "p") +
                              listingLine("00d36af6", "x");
    const std::string skip = "Scanning .\\Skip\\*.rom.mx2\nSkipping .\\Skip (noscan file found)\n";
    EXPECT_EQ(r.out, c.preamble() + "Scanning .\\*.rom.mx2\n" + c.first(true) + games + c.middle(true) + skip + c.rest(true));
}

TEST(Scan, ScanNewListsOnlyUnknownImagesUnlessDeep) {
    Collection c;
    ProcessResult r = c.run({"scannewd"});
    const std::string skip = "Scanning .\\Skip\\*.rom.mx2\nSkipping .\\Skip (noscan file found)\n";
    // x.rom is a catalogue image, so of the two files below Games only p is listed.
    EXPECT_EQ(r.out, c.preamble() + "Scanning .\\*.rom.mx2\n" + c.first(false) +
                         "Scanning .\\Games\\*.rom.mx2\nScanning .\\Puzzle\\*.rom.mx2\n" + listingLine(c.deep, "p") +
                         c.middle(true) + skip + c.rest(true));

    ProcessResult plain = c.run({"scannew"});
    EXPECT_EQ(plain.out, c.preamble() + "Scanning .\\*.rom.mx2\n" + c.first(false) + c.middle(true) + c.rest(true));

    // With the extra word the known 1942 image is back, and the output equals that of a plain
    // scan.
    ProcessResult deep = c.run({"scannew", "deep"});
    EXPECT_EQ(deep.out, c.preamble() + "Scanning .\\*.rom.mx2\n" + c.first(true) + c.middle(true) + c.rest(true));
}

TEST(Scan, QuietKeepsTheConsoleButNotTheListing) {
    Collection c;
    ProcessResult r = c.run({"scan", "quiet"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readText(c.collPath("MSX2Scan.txt")), listingLine("c99e5601", "1942") + listingLine(c.max, "max") +
                                                    listingLine(c.sig, "sig") + listingLine(c.unknown, "Unknown"));
}

TEST(Scan, LogmsgsCopiesEveryMessage) {
    Collection c;
    // The short form q silences the console as quiet does, while the message file still gets the
    // full text, preamble included.
    ProcessResult r = c.run({"scan", "q", "logmsgs"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readText(c.collPath("MSX2Msgs.txt")),
              c.preamble() + "Scanning .\\*.rom.mx2\n" + c.first(true) + c.middle(true) + c.rest(true));
}

TEST(Scan, MultipartSetIsJoined) {
    const CollectionScene s({.dumpDir = false});
    // Only .1 and .078 are scanned, so game.2 to game.4 can be reached only as further parts of
    // game.1.
    writeText(s.progPath("VornInfo.cfg"), "[MSX2]\nEXT=.1.078\n");
    const auto p1 = plainImage(16384, 1);
    auto p2 = plainImage(16896, 2);  // a 512-byte header, then 16 KiB
    const auto p3 = plainImage(8292, 3);
    writeFile(s.collPath("game.1"), p1);
    writeFile(s.collPath("game.2"), p2);
    writeFile(s.collPath("game.3"), p3);
    writeFile(s.collPath("game.4"), plainImage(300, 4));  // too small to add anything
    writeFile(s.collPath("other.rom"), plainImage(16384, 5));  // not in the list

    std::vector<uint8_t> joined = p1;
    joined.insert(joined.end(), p2.begin() + 512, p2.end());
    // Of the 8292 bytes in game.3 the first 8192 are used and the last 100 dropped. The joined
    // image is 16384 + 16384 + 8192 = 40960 bytes.
    joined.insert(joined.end(), p3.begin(), p3.begin() + 8192);

    ProcessResult r = s.run({"scan"});
    // A length is printed for each part after the first, even for game.4, which adds nothing.
    EXPECT_EQ(r.out, RECORD_STATS + "Scanning .\\*.1.078\n" + "Scanning Multipart file game.2\n" +
                         "len: 16896\nlen: 8292\nlen: 300\n" + listingLine(crcText(joined), "game"));
    EXPECT_EQ(readFile(s.collPath("game.smd")), joined);
    // The header is left out of the joined copy only; the part on disk keeps its 16896 bytes.
    EXPECT_EQ(readFile(s.collPath("game.2")), p2);
}

// The joined image is made new: a file or a link already under its name is
// never written over, and the run says so.
TEST(Scan, MultipartJoinNeverOverwritesItsOutputName) {
    const CollectionScene s({.dumpDir = false});
    TempDir outside;
    writeText(s.progPath("VornInfo.cfg"), "[MSX2]\nEXT=.rom.1.2\n");
    const auto p1 = plainImage(16384, 1), p2 = plainImage(16384, 2);
    std::vector<uint8_t> joined = p1;
    joined.insert(joined.end(), p2.begin(), p2.end());
    // The join is still listed by its checksum though it could not be written. As .2 is in the
    // extension list this time, game.2 is also listed on its own.
    const std::string expected = RECORD_STATS + "Scanning .\\*.rom.1.2\n" + "Scanning Multipart file game.2\n" +
                                 "len: 16384\nCannot write game.smd: the name is taken\n" +
                                 listingLine(crcText(joined), "game") + listingLine(crcText(p2), "game");
    for (const bool link : {false, true}) {
        if (link && ON_WINDOWS) continue;  // symbolic links need a right users lack by default
        SCOPED_TRACE(link ? "link" : "file");
        // Each pass needs an empty collection, or game.smd from the file pass would already hold
        // the name when the link is made. The config lies in the program directory and survives.
        std::filesystem::remove_all(s.coll);
        makeDirs(s.coll);
        writeFile(s.collPath("game.1"), p1);
        writeFile(s.collPath("game.2"), p2);
        writeText(outside / "precious.smd", "the user's own\n");
        if (link)
            std::filesystem::create_symlink(outside / "precious.smd", s.collPath("game.smd"));
        else
            writeText(s.collPath("game.smd"), "the user's own\n");
        ProcessResult r = s.run({"scan"});
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(readText(outside / "precious.smd"), "the user's own\n");
        // In the link pass this name leads to precious.smd, which was checked just above.
        if (!link) {
            EXPECT_EQ(readText(s.collPath("game.smd")), "the user's own\n");
        }
    }
}

TEST(Scan, LetteredMultipartSetNeedsItsPrefix) {
    const CollectionScene s({.dumpDir = false});
    writeText(s.progPath("VornInfo.cfg"), "[MSX2]\nEXT=.078\n");
    // The second part is 1024 bytes longer than the first and is joined whole, giving 33792 bytes.
    const auto a = plainImage(16384, 1), b = plainImage(17408, 2);
    writeFile(s.collPath("SF10xxA.078"), a);
    writeFile(s.collPath("SF10xxB.078"), b);
    // The XY pair has the same bytes as the SF pair, so the name alone decides whether they are
    // joined.
    writeFile(s.collPath("XY10xxA.078"), a);
    writeFile(s.collPath("XY10xxB.078"), b);
    std::vector<uint8_t> joined = a;
    joined.insert(joined.end(), b.begin(), b.end());

    ProcessResult r = s.run({"scan"});
    // Every .078 file is a candidate; only the SF set is joined.
    EXPECT_EQ(r.out, RECORD_STATS + "Scanning .\\*.078\n" + "Scanning Multipart file SF10xxB.078\nlen: 17408\n" +
                         listingLine(crcText(joined), "SF10xxA") + listingLine(crcText(b), "SF10xxB") +
                         listingLine(crcText(a), "XY10xxA") + listingLine(crcText(b), "XY10xxB"));
    // The output name drops the part letter, while the listing line keeps the name of the first
    // part, SF10xxA.
    EXPECT_EQ(readFile(s.collPath("SF10xx.smd")), joined);
}

TEST(Scan, FileThatVanishedIsReportedAndTheWalkGoesOn) {
    if (ON_WINDOWS) GTEST_SKIP() << "Windows: symbolic links need a right that users do not have by default";
    const CollectionScene s({.dumpDir = false});
    // A link whose file is gone: listed, but it cannot be opened.
    std::filesystem::create_symlink(s.collPath("gone.rom"), s.collPath("a.rom"));
    // This image follows the broken link in the order, so its line proves the walk went on. The
    // listing shows the file's own name b, not a catalogue name.
    writeFile(s.collPath("b.rom"), forgedImage(16384, catalogueCrcValue(0)));
    ProcessResult r = s.run({"scan"});
    EXPECT_EQ(r.out, missingConfig(s.progPath("VornInfo.cfg")) + RECORD_STATS +
                         "Scanning .\\*.rom.mx2\nCannot open a.rom\n" + listingLine("c99e5601", "b"));
}

TEST(Scan, FileThatCannotBeReadIsReported) {
#ifndef _WIN32
    // Root could read the file despite its cleared mode bits, and the expected message would not
    // appear.
    if (::geteuid() == 0) GTEST_SKIP() << "running as root: file rights do not refuse root";
#endif
    const CollectionScene s({.dumpDir = false});
    writeFile(s.collPath("locked.rom"), plainImage(16384));
    // Windows: another program holds the file open without sharing it.
    ExclusiveOpen lock(s.collPath("locked.rom"));
    // Without the exclusive hold the file would be readable on Windows, so the test must stop here
    // rather than fail later for a misleading reason.
    if (ON_WINDOWS) {
        ASSERT_TRUE(lock.held());
    }
#ifndef _WIN32
    ::chmod((s.collPath("locked.rom")).c_str(), 0);
#endif
    ProcessResult r = s.run({"scan"});
    EXPECT_EQ(r.out, missingConfig(s.progPath("VornInfo.cfg")) + RECORD_STATS +
                         "Scanning .\\*.rom.mx2\nCannot open locked.rom\n");
}
