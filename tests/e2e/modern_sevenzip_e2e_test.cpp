// The built program on 7z archives made by 7zz and on the RAR 5 archives of
// the modern corpus, in every mode, with whole-console and whole-tree
// comparisons; and, in a build without libarchive, what it does instead.
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "platform/platform.h"
#include "support/collection_scene.h"
#include "support/console_text.h"
#include "support/test_support.h"
#include "support/zip_fixtures.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Drives the built program over 7z archives, and over the RAR 5 and 7z archives of a shared corpus
// where that is present, and compares whole consoles, reports and trees. Archives are made in a
// stage directory and copied into a collection, so the originals stay at hand for comparing bytes.
// Expected consoles are taken from the program itself: the same images are laid out as plain
// files, the mode is run on them, and the archive messages are inserted after the walk's first
// line. A derived fixture adds what needs the 7zz tool, and a build without libarchive compiles a
// single test in place of the others.
class ArchiveScene : public ::testing::Test {
protected:
    // Declared first because the paths below are initialised from it in declaration order.
    CollectionScene scene{{.progName = "bin", .collName = "col", .dumpDir = false}};
    std::string stage = scene.at("stage");
    std::string col = scene.coll, home = scene.home, bin = scene.prog;

    void SetUp() override {
        makeDirs(stage);
    }
    // No record file carries over from one run to the next.
    ProcessResult run(const std::string& dir, const std::vector<std::string>& args) { return scene.runAfresh(dir, args); }
    // copy_file throws if the target exists, so a directory cannot be given the same archive
    // twice. Copying leaves the stage files in place, and tests read those later as the unmoved
    // originals.
    void collect(const std::string& dir, const std::vector<std::string>& names) {
        makeDirs(dir);
        for (const std::string& n : names) fs::copy_file(stage + "/" + n, dir + "/" + n);
    }
    // The console of a run of the mode on plain files holding the given
    // images, with `messages` put after the walk's first line (and after the
    // creation of a class directory, which the first image brings).
    std::string plainRunWith(const std::string& tag, const std::vector<std::string>& args,
                             const std::vector<std::vector<uint8_t>>& images, const std::string& messages,
                             std::string* plainDir = nullptr) {
        const std::string plain = scene.at(("plain-" + tag));
        makeDirs(plain);
        // The files are named p0.rom, p1.rom and so on, so the walk meets the images in the order
        // given. That holds for up to ten images, as p10 would sort before p2; the longest list
        // here has seven.
        for (size_t i = 0; i < images.size(); ++i) writeFile(plain + "/p" + std::to_string(i) + ".rom", images[i]);
        std::string out = run(plain, args).out;
        const std::string scanning = "Scanning .\\*.rom.mx2\n";
        const size_t at = out.find(scanning);
        if (at == std::string::npos) return "no walk in: " + out;
        size_t to = at + scanning.size();
        // "Creating " has 9 characters. When such a line follows, the insertion point moves past
        // its line end, so the messages come after the directory has been announced.
        if (out.compare(to, 9, "Creating ") == 0) to = out.find('\n', to) + 1;
        out.insert(to, messages);
        // The caller may ask for the directory, to compare the reports written there with those of
        // the archive run.
        if (plainDir) *plainDir = plain;
        return out;
    }
};

#ifdef VORN_HAVE_LIBARCHIVE

// Lists the .txt files of a directory except the one named `own`. The archive runs write a failure
// log that plain files do not bring, so it has to be left out before the two lists can be equal.
std::vector<std::string> reports(const std::string& dir, const char* own) {
    std::vector<std::string> out;
    for (const std::string& f : listTree(dir))
        if (f.size() >= 4 && f.compare(f.size() - 4, 4, ".txt") == 0 && f != own) out.push_back(f);
    return out;
}

// Adds forged images and the 7zz calls to the scene. buildCollection is called by the tests that
// want the full set of eleven archives; the others make their own.
class SevenZipRuns : public ArchiveScene {
protected:
    // Both functions have to return the same bytes for the same argument, because the tests call
    // them again to work out checksums and to write the plain copies.
    std::vector<uint8_t> known(int i) { return zip_fixtures::textureImageWithCrc(32768, catalogueCrcValue(i), 20 + i); }
    std::vector<uint8_t> unknown(int seed) { return zip_fixtures::textureImage(24576, 40 + seed); }

    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so no test of this fixture starts
        // without the tool.
        if (!hostProgramExists("/usr/bin/7zz")) GTEST_SKIP() << "7zz is not installed";
        ArchiveScene::SetUp();
    }
    // The `a` command adds to an archive that already exists. Two calls with the same archive name
    // therefore give one archive whose members were packed with different methods or passwords,
    // which some tests rely on.
    void make(const std::string& command) {
        ASSERT_EQ(hostShell(stage, "7zz a -bd -bso0 -bsp0 " + command), 0) << command;
    }
    void put(const std::string& name, const std::vector<uint8_t>& bytes) {
        fs::remove_all(stage + "/in");
        makeDirs(stage + "/in");
        writeFile(stage + "/in/" + name, bytes);
    }

    const std::vector<std::string> archives = {"alpha.7z", "bravo.7z", "charlie.7z", "delta.7z", "echo.7z", "fox.7z",
                                               "golf.7z",  "hotel.7z", "india.7z",   "juliet.7z", "kilo.7z"};

    // One image member each in alpha (LZMA2, beside a text), bravo (solid,
    // after two other members of its block) and charlie (BCJ2); a
    // distribution; two images; a member over the image limit; an encrypted
    // member; encrypted headers; a cut archive; no image; an unknown image.
    void buildCollection() {
        // game.rom is overwritten again and again for different archives, so each `make` has to
        // run before the next image is written. Moving a write up would put the wrong image into
        // an archive without any error.
        writeFile(stage + "/game.rom", known(0));
        writeFile(stage + "/readme.txt", std::vector<uint8_t>(500, 'r'));
        make("-m0=LZMA2 alpha.7z game.rom readme.txt");
        writeFile(stage + "/manual.doc", std::vector<uint8_t>(3000, 'm'));
        writeFile(stage + "/notes.doc", std::vector<uint8_t>(2000, 'n'));
        writeFile(stage + "/zz.mx2", known(1));
        // With one solid block, and without sorting by file type, zz.mx2 lies behind the two
        // documents. Its bytes are reached after the 3000 and 2000 before it have been decoded.
        make("-ms=on -mqs=off bravo.7z manual.doc notes.doc zz.mx2");
        writeFile(stage + "/game.rom", known(2));
        make("-mf=BCJ2 charlie.7z game.rom");
        writeFile(stage + "/game.rom", known(3));
        writeFile(stage + "/emu.exe", std::vector<uint8_t>(4000, 'e'));
        make("delta.7z emu.exe game.rom");
        writeFile(stage + "/one.rom", known(4));
        writeFile(stage + "/two.rom", unknown(5));
        make("echo.7z one.rom two.rom");
        writeFile(stage + "/big.rom", zip_fixtures::textureImage(1100000, 9));
        make("fox.7z big.rom");
        writeFile(stage + "/game.rom", known(6));
        // -mhe=off leaves the member names readable, so golf's failure can name game.rom. With
        // -mhe=on in the next call the names are encrypted too, and hotel can be reported as an
        // archive only.
        make("-pSecret -mhe=off golf.7z game.rom");
        make("-pSecret -mhe=on hotel.7z game.rom");
        const std::vector<uint8_t> alpha = readFile(stage + "/alpha.7z");
        // A 7z file keeps its member list at the end and a pointer to it at the start, so the
        // first 300 bytes still look like 7z but lead to a list that is gone.
        writeFile(stage + "/india.7z", std::vector<uint8_t>(alpha.begin(), alpha.begin() + 300));
        make("juliet.7z readme.txt");
        writeFile(stage + "/x.rom", unknown(7));
        make("kilo.7z x.rom");
        collect(col, archives);
    }

    // The three archives follow one another in the walk, so their lines can be used as one block.
    // The texts for fox stand before it, and those for juliet and kilo after it.
    const std::string FAILURES = "Cannot decode game.rom in golf.7z: The member is encrypted\n"
                                 "Cannot read hotel.7z: The archive header is encrypted, but currently not supported\n"
                                 "Cannot read india.7z: Damaged archive\n";
};

// Three listing modes run over the same untouched collection. They differ in which images they
// list, while the failures are the same in each.
TEST_F(SevenZipRuns, ScanModesListEveryImageMemberAndLogWhatCannotBeDecoded) {
    buildCollection();
    const std::string empty = scene.at("empty");
    makeDirs(empty);
    // The size refusal is a console line and stays out of the failure log, which is why it is kept
    // apart from FAILURES.
    const std::string fox = "Unrecognized image size in fox.7z\n";
    const std::string all = listingLine(catalogueCrcValue(0), "alpha") + listingLine(catalogueCrcValue(1), "bravo") +
                            listingLine(catalogueCrcValue(2), "charlie") + listingLine(catalogueCrcValue(3), "delta") +
                            listingLine(catalogueCrcValue(4), "echo") + listingLine(crcOf(unknown(5)), "echo");
    const std::string kilo = listingLine(crcOf(unknown(7)), "kilo");
    // Plain scannew lists just the images that are not in the catalogue: of echo's two members the
    // second, and later the one in kilo. With deep it lists the same as scan.
    const std::string fresh = listingLine(crcOf(unknown(5)), "echo");

    struct Case {
        std::vector<std::string> args;
        std::string before, after;  // listing lines before and after the failures
    };
    const Case cases[] = {
        {{"scan"}, all, kilo},
        {{"scannew"}, fresh, kilo},
        {{"scannew", "deep"}, all, kilo},
    };
    std::string log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        // The scan list is removed so that it holds the lines of this run alone. The failure log
        // is left to grow: it has three copies of the failures after the loop and a fourth after
        // the quiet run.
        fs::remove(col + "/MSX2Scan.txt");
        // The baseline uses the same arguments as the real run, so whatever the mode itself prints
        // is in both consoles.
        const ProcessResult base = run(empty, c.args);
        const ProcessResult r = run(col, c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, base.out + c.before + fox + FAILURES + c.after);
        EXPECT_EQ(readText(col + "/MSX2Scan.txt"), c.before + c.after);
        log += FAILURES;
        EXPECT_EQ(readText(col + "/Vorn_7Z.txt"), log);
        EXPECT_EQ(nonReports(col), archives);
    }

    // Quiet: nothing on the console, and the log still grows.
    const ProcessResult q = run(col, {"scan", "quiet"});
    EXPECT_EQ(q.out, "");
    EXPECT_EQ(readText(col + "/Vorn_7Z.txt"), log + FAILURES);
}

// A member this build cannot decode is named with its method, and the
// members after it are still examined; a trailing encrypted member gives
// its own line only; an empty member before the image is passed over alike
// in scan and rename; a volume set is named once, and a set of one part is
// read as the archive it is.
TEST_F(SevenZipRuns, FailedMembersAreNamedAndTheRestStillExamined) {
    // a.rom goes in with a method this build cannot decode, and game.rom is added by a second call
    // with LZMA2. The readable image thus comes after the unreadable member.
    writeFile(stage + "/a.rom", unknown(10));
    make("-m0=Deflate64 mike.7z a.rom");
    // The same image goes into both mike and lima on purpose: the list count further down has to
    // take it once.
    writeFile(stage + "/game.rom", known(9));
    make("-m0=LZMA2 mike.7z game.rom");
    writeFile(stage + "/x.rom", unknown(11));
    make("-mf=ARM64 -m0=Deflate lima.7z x.rom");
    make("-m0=LZMA2 lima.7z game.rom");
    writeFile(stage + "/game.rom", known(10));
    make("oscar.7z game.rom");
    make("-pSecret -mhe=off oscar.7z x.rom");
    // An empty member is placed before the image. It must neither count as a second ROM nor hide
    // game.rom.
    writeFile(stage + "/a.rom", {});
    writeFile(stage + "/game.rom", known(11));
    make("papa.7z a.rom game.rom");
    writeFile(stage + "/big.bin", zip_fixtures::textureImage(60000, 12));
    writeFile(stage + "/game.rom", known(12));
    // Stored without compression, the two files take 60000 + 32768 = 92768 bytes, which volumes of
    // 20480 bytes cannot hold in fewer than five parts. The first three are collected, enough to
    // be seen as a set.
    make("-v20k -m0=Copy quebec.7z big.bin game.rom");
    writeFile(stage + "/game.rom", known(13));
    // An image of 32768 bytes fits into one volume of a megabyte, so the tool writes a .001 and
    // nothing more. The checks that follow make sure both sets came out as the test needs them.
    make("-v1m romeo.7z game.rom");
    ASSERT_TRUE(exists(stage + "/quebec.7z.003"));
    ASSERT_FALSE(exists(stage + "/romeo.7z.002"));
    collect(col, {"lima.7z", "mike.7z", "oscar.7z", "papa.7z", "quebec.7z.001", "quebec.7z.002", "quebec.7z.003",
                  "romeo.7z.001"});
    const std::string empty = scene.at("empty");
    makeDirs(empty);

    const std::string failures = "Cannot decode x.rom in lima.7z: this build cannot decode ARM64 (method 0a)\n"
                                 "Cannot decode a.rom in mike.7z: this build cannot decode Deflate64 (method 040109)\n"
                                 "Cannot decode x.rom in oscar.7z: The member is encrypted\n"
                                 "Cannot read quebec.7z.001: Multi-volume archives are not read\n";
    // In lima the listing line comes before the failure although x.rom was packed first: the
    // members are met as game.rom, then x.rom. In mike a.rom comes first, so there the failure
    // leads.
    const std::string scanned = listingLine(catalogueCrcValue(9), "lima") +
                                "Cannot decode x.rom in lima.7z: this build cannot decode ARM64 (method 0a)\n"
                                "Cannot decode a.rom in mike.7z: this build cannot decode Deflate64 (method 040109)\n" +
                                listingLine(catalogueCrcValue(9), "mike") + listingLine(catalogueCrcValue(10), "oscar") +
                                "Cannot decode x.rom in oscar.7z: The member is encrypted\n" +
                                listingLine(catalogueCrcValue(11), "papa") +
                                "Cannot read quebec.7z.001: Multi-volume archives are not read\n" +
                                listingLine(catalogueCrcValue(13), "romeo.7z");
    const ProcessResult s = run(col, {"scan"});
    EXPECT_EQ(s.out, run(empty, {"scan"}).out + scanned);
    EXPECT_EQ(readText(col + "/Vorn_7Z.txt"), failures);

    // List counts the images after the failures (known(9) twice).
    const ProcessResult l = run(col, {"list"});
    // Four different catalogue images can be read: 9, 10, 11 and 13. Number 9 is found twice but
    // counts once, and 12 lies in the unread volume set, so 166 - 4 = 162 are missing.
    EXPECT_NE(l.out.find("You are missing 162 of 166 known"), std::string::npos) << l.out;

    // Rename takes papa.7z by its image, as scan found it, and romeo.7z.001
    // as the whole archive it is.
    for (const std::string& f : listTree(col))
        if (f.size() > 4 && f.compare(f.size() - 4, 4, ".txt") == 0) fs::remove(col + "/" + f);
    const ProcessResult r = run(col, {"rename"});
    // lima, mike and oscar are refused for having two image members even though one of each pair
    // cannot be decoded. Just the images of papa and romeo are left for the plain baseline.
    EXPECT_EQ(r.out, plainRunWith("volumes", {"rename"}, {known(11), known(13)},
                                  "Multiple ROMS found in lima.7z ... skipping\n"
                                  "Multiple ROMS found in mike.7z ... skipping\n"
                                  "Multiple ROMS found in oscar.7z ... skipping\n"
                                  "Cannot read quebec.7z.001: Multi-volume archives are not read\n"));
    // romeo.7z.001 ends up with the plain .7z extension: the part number is dropped because the
    // file is a complete archive.
    std::vector<std::string> tree = {"MSX2Ren/" + std::string(catalogueName(11)) + ".7z",
                                     "MSX2Ren/" + std::string(catalogueName(13)) + ".7z",
                                     "lima.7z", "mike.7z", "oscar.7z", "quebec.7z.001", "quebec.7z.002", "quebec.7z.003"};
    std::sort(tree.begin(), tree.end());
    EXPECT_EQ(nonReports(col), tree);
    // The reports were deleted before this run, so the log holds its records alone. The
    // undecodable members are missing from it because an archive with two image members is refused
    // before their data is decoded.
    EXPECT_EQ(readText(col + "/Vorn_7Z.txt"), "Cannot read quebec.7z.001: Multi-volume archives are not read\n");
}

// First parts of 7z sets that are links or special files are not opened;
// a second part that is a directory or a dangling link still makes a set;
// the part names match in any case; names are written escaped.
TEST_F(SevenZipRuns, VolumePartsThatAreLinksOrSpecialFilesStayWhereTheyAre) {
    if (ON_WINDOWS) GTEST_SKIP() << "links and FIFOs";
    writeFile(stage + "/game.rom", known(14));
    make("-v1m one.7z game.rom");
    // With a volume size of one megabyte this part is a complete archive, so the copies below
    // could be identified and renamed if the rules about links and sets let them through.
    const std::vector<uint8_t> part = readFile(stage + "/one.7z.001");
    writeFile(stage + "/outside.7z.001", part);
    // The target lies outside the collection and holds a known image, so following the link would
    // show up as a renamed file or an extra console line.
    fs::create_symlink(stage + "/outside.7z.001", col + "/link.7z.001");
    // Opening a FIFO for reading normally waits for a writer. None exists here, so a program that
    // opened it that way would hang instead of printing "Cannot open".
    ASSERT_EQ(hostShell(col, "mkfifo fifo.7z.001"), 0);
    writeFile(col + "/dirset.7z.001", part);
    makeDirs(col + "/dirset.7z.002");
    writeFile(col + "/dang.7z.001", part);
    fs::create_symlink(col + "/nothing", col + "/dang.7z.002");
    // The file name holds a real line end. The expected message shows it as a backslash and an n,
    // which keeps the record on one line.
    writeFile(col + "/line\nend.7z.001", part);
    writeFile(col + "/line\nend.7z.002", {1, 2, 3});
    // The one file that may be renamed: a regular file with no second part, whose suffix is in
    // capitals. That is why the plain baseline holds a single image.
    writeFile(col + "/UPPER.7Z.001", part);
    const std::string messages = "Cannot read dang.7z.001: Multi-volume archives are not read\n"
                                 "Cannot read dirset.7z.001: Multi-volume archives are not read\n"
                                 "Cannot open fifo.7z.001\n"
                                 "Cannot read line\\nend.7z.001: Multi-volume archives are not read\n"
                                 "Cannot open link.7z.001\n";
    const ProcessResult r = run(col, {"rename"});
    EXPECT_EQ(r.out, plainRunWith("parts", {"rename"}, {known(14)}, messages));
    // (The tree shows the link by where it leads.)
    EXPECT_EQ(nonReports(col), (std::vector<std::string>{"../stage/outside.7z.001",
                                                        "MSX2Ren/" + std::string(catalogueName(14)) + ".7z",
                                                        "dang.7z.001", "dang.7z.002", "dirset.7z.001", "fifo.7z.001",
                                                        "line\nend.7z.001", "line\nend.7z.002"}));
    // The renamed file has the bytes of the original part, so the archive was moved and not
    // repacked.
    EXPECT_EQ(readFile(col + "/MSX2Ren/" + std::string(catalogueName(14)) + ".7z"), part);
    EXPECT_EQ(readFile(stage + "/outside.7z.001"), part);
    EXPECT_TRUE(fs::is_symlink(col + "/link.7z.001"));
}

// Reading images out of archives must give the same totals and the same have and miss lists as the
// seven images laid out as plain files.
TEST_F(SevenZipRuns, ListCountsWhatTheSameImagesCountAsPlainFiles) {
    buildCollection();
    std::string plain;
    // The images are given in walk order, echo's two members included. fox's oversized image and
    // golf's encrypted number 6 are left out, since the program cannot count what it refuses.
    const std::string expected =
        plainRunWith("list", {"list"}, {known(0), known(1), known(2), known(3), known(4), unknown(5), unknown(7)},
                     "Unrecognized image size in fox.7z\n" + FAILURES, &plain);
    const ProcessResult r = run(col, {"list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
    expectSameLists(col, plain);
    EXPECT_EQ(nonReports(col), archives);
    EXPECT_EQ(readText(col + "/Vorn_7Z.txt"), FAILURES);
}

TEST_F(SevenZipRuns, RenameModesTakeTheWholeArchiveAndLeaveRefusedOnesAlone) {
    buildCollection();
    // kilo has no line here although it stays where it is: its image is readable but unknown. The
    // three archives that are moved bring no message either.
    const std::string messages = "Please don't rename emulator distros ... skipping delta.7z\n"
                                 "Multiple ROMS found in echo.7z ... skipping\n"
                                 "Unrecognized image size in fox.7z\n" +
                                 FAILURES + "NO MSX2 ROMS found in juliet.7z\n";
    const std::vector<std::string> leftAlone = {"delta.7z", "echo.7z",  "fox.7z",    "golf.7z",
                                                "hotel.7z", "india.7z", "juliet.7z", "kilo.7z"};
    const std::string ren = "MSX2Ren/";
    // Builds the expected path from a directory prefix and a catalogue entry. The prefix brings
    // its own slash, so an empty one gives a name in the collection itself.
    auto named = [](const std::string& dir, int i) { return dir + catalogueName(i) + ".7z"; };

    struct Case {
        std::vector<std::string> args;
        std::string config;
        std::vector<std::string> moved;  // alpha, bravo and charlie in turn
    };
    // rename gives catalogue names under MSX2Ren, move keeps the old names there, and inplace
    // renames without moving. With dirs, the class from the configuration adds one more level, as
    // in MSX2Ren/Sorted.
    const Case cases[] = {
        {{"rename"}, "", {named(ren, 0), named(ren, 1), named(ren, 2)}},
        {{"move"}, "", {ren + "alpha.7z", ren + "bravo.7z", ren + "charlie.7z"}},
        {{"inplace"}, "", {named("", 0), named("", 1), named("", 2)}},
        {{"rename", "dirs"}, "[MSX2]\n*:Sorted\n", {named(ren + "Sorted/", 0), named(ren + "Sorted/", 1),
                                                      named(ren + "Sorted/", 2)}},
    };
    for (const Case& c : cases) {
        const std::string tag = c.args[0] + (c.args.size() > 1 ? "-" + c.args[1] : "");
        SCOPED_TRACE(tag);
        // The program's directory is shared by the cases, so a configuration left by one would
        // change the next. It has to be settled before the plain baseline run, which reads it as
        // well.
        if (c.config.empty()) {
            fs::remove(bin + "/VornInfo.cfg");
        } else {
            writeText(bin + "/VornInfo.cfg", c.config);
        }
        // Each case gets a new collection directory, because the modes move files. For the same
        // reason the log below holds a single copy of the failures.
        const std::string dir = scene.at(("col-" + tag));
        collect(dir, archives);
        std::string plain;
        const std::string expected = plainRunWith(tag, c.args, {known(0), known(1), known(2)}, messages, &plain);
        const ProcessResult r = run(dir, c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, expected);

        expectMovedAndLeftAlone(dir, stage, leftAlone, c.moved, {"alpha.7z", "bravo.7z", "charlie.7z"});
        // Apart from the failure log, an archive run has to leave the same set of report files as
        // the run on plain images.
        EXPECT_EQ(reports(dir, "Vorn_7Z.txt"), reports(plain, "Vorn_7Z.txt"));
        EXPECT_EQ(readText(dir + "/Vorn_7Z.txt"), FAILURES);
    }
}

TEST_F(SevenZipRuns, TheDumpWordMovesEveryArchiveWithAnImage) {
    // The dump directory lies outside the scene and may not be usable on a host. The names of the
    // files expected there are passed in, and a non-empty reason skips the test.
    const SharedPlace dump(SharedPlace::DUMP, home, {"alpha.7z", "delta.7z"});
    if (!dump.why().empty()) GTEST_SKIP() << dump.why();
    writeFile(stage + "/game.rom", known(0));
    make("-m0=LZMA2 alpha.7z game.rom");
    writeFile(stage + "/game.rom", known(3));
    writeFile(stage + "/emu.exe", std::vector<uint8_t>(4000, 'e'));
    // delta holds an .exe and would be refused by rename as a distribution. This mode has no such
    // rule, so it is moved like alpha.
    make("delta.7z emu.exe game.rom");
    writeFile(stage + "/game.rom", known(6));
    make("-pSecret -mhe=off golf.7z game.rom");
    collect(col, {"alpha.7z", "delta.7z", "golf.7z"});
    const std::string& temp = dump.path();
    const std::string empty = scene.at("empty");
    makeDirs(empty);
    const ProcessResult base = run(empty, {"moveit"});
    const ProcessResult r = run(col, {"moveit"});
    // For each archive the line about the move comes before the listing line of its image. `temp`
    // already ends in a separator, as the file name is joined to it directly.
    EXPECT_EQ(r.out, base.out + "Moving [alpha.7z] to [" + temp + "alpha.7z]\n" + listingLine(catalogueCrcValue(0), "alpha") +
                         "Moving [delta.7z] to [" + temp + "delta.7z]\n" + listingLine(catalogueCrcValue(3), "delta") +
                         "Cannot decode game.rom in golf.7z: The member is encrypted\n");
    EXPECT_EQ(listTree(temp), (std::vector<std::string>{"alpha.7z", "delta.7z"}));
    EXPECT_EQ(readFile(temp + "alpha.7z"), readFile(stage + "/alpha.7z"));
    EXPECT_EQ(readFile(temp + "delta.7z"), readFile(stage + "/delta.7z"));
    // The image in the encrypted archive cannot be read, so that archive is the one left behind.
    EXPECT_EQ(nonReports(col), (std::vector<std::string>{"golf.7z"}));
}

// Mixes archives whose name, content or member path misleads. One of them, climb.7z, holds a
// readable catalogue image and is therefore the sole one to be renamed.
TEST_F(SevenZipRuns, HostileNamesAndLookalikesStayWhereTheyAre) {
    // A ".7z" that is a ZIP archive, one that is empty, a directory named
    // like an archive, and a member whose path climbs out of the archive.
    writeFile(stage + "/game.rom", known(0));
    ASSERT_TRUE(zip_fixtures::haveTool("zip")) << "zip is needed";
    ASSERT_TRUE(zip_fixtures::shell(stage, "zip -q zipped.7z game.rom"));
    writeFile(stage + "/empty.7z", {});
    makeDirs(stage + "/deep/in");
    writeFile(stage + "/deep/in/evil.rom", known(1));
    ASSERT_EQ(hostShell(stage + "/deep/in", "7zz a -bd -bso0 -bsp0 ../../climb.7z ../in/evil.rom"), 0);
    // An encrypted member whose name holds a line end: its record stays one
    // line. (The host names the file, and removes it: Windows can do neither.)
    writeFile(stage + "/nl.rom", known(2));
    // The quotes hold a real line end, which a POSIX shell accepts inside a file name. The odd
    // file is removed afterwards, so that the archive alone is left in the stage.
    ASSERT_EQ(hostShell(stage, "mv nl.rom 'line\nend.rom' && 7zz a -bd -bso0 -bsp0 -pX -mhe=off nl.7z 'line\nend.rom' && "
                               "rm 'line\nend.rom'"),
              0);
    // A member over the image limit with damaged data: refused on its size,
    // so it is never decoded and its damage never seen.
    writeFile(stage + "/big.rom", zip_fixtures::textureImage(1100000, 9));
    make("-m0=Copy bigbad.7z big.rom");
    std::vector<uint8_t> bigbad = readFile(stage + "/bigbad.7z");
    // The first 32 bytes of a 7z file are its signature header and the packed data follows. With
    // the Copy method this changes byte 5000 of big.rom itself and leaves the member list intact,
    // so the size can still be read.
    bigbad[32 + 5000] ^= 0x55;
    writeFile(stage + "/bigbad.7z", bigbad);
    collect(col, {"zipped.7z", "empty.7z", "climb.7z", "nl.7z", "bigbad.7z"});
    makeDirs(col + "/dir.7z");
    // The size refusal of bigbad.7z is added for the console alone and is not in this text, which
    // is also what the log must hold. A damage message for it would fail both comparisons.
    const std::string failures = "Cannot read empty.7z: Unrecognized archive format\n"
                                 "Cannot decode line\\nend.rom in nl.7z: The member is encrypted\n"
                                 "Cannot read zipped.7z: Unrecognized archive format\n";
    const std::string expected =
        plainRunWith("hostile", {"rename"}, {known(1)}, "Unrecognized image size in bigbad.7z\n" + failures);
    const ProcessResult r = run(col, {"rename"});
    EXPECT_EQ(r.out, expected);
    // climb.7z holds a known image: the archive itself is renamed, nothing
    // is ever written from a member's path.
    EXPECT_EQ(nonReports(col), (std::vector<std::string>{"MSX2Ren/" + std::string(catalogueName(1)) + ".7z", "bigbad.7z",
                                                        "empty.7z", "nl.7z", "zipped.7z"}));
    // An empty directory does not show in the tree listing above, so it is checked separately.
    EXPECT_TRUE(fs::is_directory(col + "/dir.7z"));
    EXPECT_FALSE(exists(scene.at("in/evil.rom")));
    EXPECT_EQ(readText(col + "/Vorn_7Z.txt"), failures);
}

TEST_F(ArchiveScene, Rar5ArchivesOfTheCorpusGoThroughTheMemberRules) {
    const std::string shared = sharedDir();
    const std::string corpus = shared + "/corpus/modern";
    if (shared.empty() || !exists(corpus + "/MANIFEST.tsv")) GTEST_SKIP() << "modern corpus not present";
    for (const char* a : {"Rar5.rar", "Rar5.solid.rar", "Rar5.encrypted_filesOnly.rar", "Rar5.encrypted_filesAndHeader.rar"})
        fs::copy_file(corpus + "/" + a, col + "/" + a);
    // The members are no images: their decoded bytes fail the signature.
    writeText(bin + "/VornInfo.cfg", "[MSX2]\nEXT=.jpg\n");
    const std::string empty = scene.at("empty");
    makeDirs(empty);
    // In the file with encrypted headers nothing can be listed, so the archive is named once. In
    // the other the names are readable and the failure names the member that has the configured
    // extension.
    const std::string failures =
        "Cannot read Rar5.encrypted_filesAndHeader.rar: Encryption is not supported\n"
        "Cannot decode jpg/test.jpg in Rar5.encrypted_filesOnly.rar: The member is encrypted\n";
    const std::string headers = "Cannot read Rar5.encrypted_filesAndHeader.rar: Encryption is not supported\n";
    const std::string decoded = failures + "NOT in MSX2 Format --> Rar5.rar\nNOT in MSX2 Format --> Rar5.solid.rar\n";
    // Every archive holds exe/test.exe: rename refuses them as distributions
    // without decoding anything.
    const std::string refused = headers + "Please don't rename emulator distros ... skipping Rar5.encrypted_filesOnly.rar\n"
                                          "Please don't rename emulator distros ... skipping Rar5.rar\n"
                                          "Please don't rename emulator distros ... skipping Rar5.solid.rar\n";
    struct Case {
        const char* mode;
        std::string messages, logged;
    };
    // Scan and list decode the members and log both failures. Rename refuses an archive as a
    // distribution first, so the encrypted member is never tried and just the header failure is
    // logged.
    const Case cases[] = {{"scan", decoded, failures}, {"list", decoded, failures}, {"rename", refused, headers}};
    std::string log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const ProcessResult base = run(empty, {c.mode});
        const ProcessResult r = run(col, {c.mode});
        std::string expected = base.out;
        // The walk's line shows the extension set in the configuration above, so the text to look
        // for differs from that of the other tests.
        const std::string scanning = "Scanning .\\*.jpg\n";
        ASSERT_NE(expected.find(scanning), std::string::npos);
        expected.insert(expected.find(scanning) + scanning.size(), c.messages);
        EXPECT_EQ(r.out, expected);
        // The log is kept across the three modes, so its expected text grows by each mode's share:
        // two records, two more, then one.
        log += c.logged;
        EXPECT_EQ(readText(col + "/Vorn_7Z.txt"), log);
        EXPECT_EQ(nonReports(col), (std::vector<std::string>{"Rar5.encrypted_filesAndHeader.rar",
                                                            "Rar5.encrypted_filesOnly.rar", "Rar5.rar", "Rar5.solid.rar"}));
    }
    EXPECT_FALSE(exists(col + "/Vorn_RAR.txt"));
}

// The corpus archives whose members fail: each member gets its own line,
// naming the method this build lacks, and none hides those after it.
TEST_F(ArchiveScene, SevenZipArchivesOfTheCorpusNameEachMemberThatFails) {
    const std::string shared = sharedDir();
    const std::string corpus = shared + "/corpus/modern";
    if (shared.empty() || !exists(corpus + "/MANIFEST.tsv")) GTEST_SKIP() << "modern corpus not present";
    const std::vector<std::string> names = {"7Zip.ARM64.7z", "7Zip.encryptedFiles.7z", "7Zip.Filters.7z",
                                            "7Zip.LZMA.Aes.7z", "7Zip.ZSTD.7z"};
    for (const std::string& a : names) fs::copy_file(corpus + "/" + a, col + "/" + a);
    // All three extensions are configured so that each of the three members counts as a candidate
    // and has to be reported by name.
    writeText(bin + "/VornInfo.cfg", "[MSX2]\nEXT=.jpg.txt.exe\n");
    const std::string empty = scene.at("empty");
    makeDirs(empty);
    std::string lines;
    // A name the system's code page cannot spell is shown as the program shows it.
    const std::string members[] = {"jpg/test.jpg", platform::shownText("тест.txt"), "exe/test.exe"};
    // Adds one line per member in archive order. The four archives handled this way give 12 lines,
    // and the one that cannot be read at all adds a thirteenth.
    auto each = [&](const std::string& archive, const std::string& reason) {
        for (const std::string& m : members) lines += "Cannot decode " + m + " in " + archive + ": " + reason + "\n";
    };
    // The calls have to follow the walk, which ignores case here: encryptedFiles comes before
    // Filters, although a capital F sorts first by byte value.
    each("7Zip.ARM64.7z", "this build cannot decode ARM64 (method 0a)");
    each("7Zip.encryptedFiles.7z", "The member is encrypted");
    // This archive fails while its structure is read, so no member is known and it gets a single
    // line.
    lines += "Cannot read 7Zip.Filters.7z: Damaged 7-Zip archive\n";
    each("7Zip.LZMA.Aes.7z", "The member is encrypted");
    each("7Zip.ZSTD.7z", "this build cannot decode ZSTD (method 04f71101)");
    std::string expected = run(empty, {"scan"}).out;
    const std::string scanning = "Scanning .\\*.jpg.txt.exe\n";
    ASSERT_NE(expected.find(scanning), std::string::npos);
    expected.insert(expected.find(scanning) + scanning.size(), lines);
    EXPECT_EQ(run(col, {"scan"}).out, expected);
    // Every line inserted into the console is a failure, so the log must equal the same text, with
    // nothing listed and nothing left out.
    EXPECT_EQ(readText(col + "/Vorn_7Z.txt"), lines);
}

#else

TEST_F(ArchiveScene, WithoutLibarchiveA7zIsIgnoredAndARar5ArchiveIsNamed) {
    // Only the opening bytes matter. The rest is filler with no valid headers, so the file has to
    // be recognised as RAR 5 without reading further.
    std::vector<uint8_t> rar5 = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
    rar5.resize(4000, 0x33);
    writeFile(col + "/new.rar", rar5);
    // The content is a plain catalogue image under a .7z name. If the program opened the file as
    // an image it could identify and rename it, so its staying in place shows that the name alone
    // rules it out.
    writeFile(col + "/game.7z", zip_fixtures::textureImageWithCrc(32768, catalogueCrcValue(0), 3));
    const std::string empty = scene.at("empty");
    makeDirs(empty);
    const ProcessResult base = run(empty, {"rename"});
    const ProcessResult r = run(col, {"rename"});
    std::string expected = base.out;
    const std::string scanning = "Scanning .\\*.rom.mx2\n";
    ASSERT_NE(expected.find(scanning), std::string::npos);
    expected.insert(expected.find(scanning) + scanning.size(),
                    "new.rar is a RAR 5 archive, which this build cannot read\n");
    // The console has a line for new.rar and none for game.7z: the one is reported, the other
    // passed over in silence.
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(nonReports(col), (std::vector<std::string>{"game.7z", "new.rar"}));
}

#endif

}  // namespace
