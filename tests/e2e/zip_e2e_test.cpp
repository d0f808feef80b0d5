// The built program in scan and list mode on a directory of archives made by
// independent tools, and damaged copies of them.
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "support/collection_scene.h"
#include "support/console_text.h"
#include "support/test_support.h"
#include "support/zip_fixtures.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const std::string DAMAGED = "The zipfile seems to be corrupt, please check it\n";
const std::string UNSUPPORTED = "The format of this zipfile is not supported, please recompress it\n";
// india.zip gives its directory offset as 0xFFFFFFFF. The 32-bit fseek of
// Windows takes that as -1 and fails; elsewhere the seek succeeds and the
// read comes up short.
const std::string INDIA_LOG_LINE = std::string("Error in zipfile india.zip: ") +
                                   (ON_WINDOWS ? "Seeking to central directory" : "Reading central directory") + "\n";

class ArchiveRuns : public ::testing::Test {
protected:
    CollectionScene scene{{.progName = "bin", .collName = "col", .dumpDir = false}};
    std::string stage = scene.at("stage");
    std::string col = scene.coll, home = scene.home, bin = scene.prog;

    std::vector<uint8_t> known(int i) { return zip_fixtures::textureImageWithCrc(32768, catalogueCrcValue(i), 20 + i); }
    std::vector<uint8_t> unknown(int seed) { return zip_fixtures::textureImage(24576, 40 + seed); }

    void SetUp() override {
        for (const char* tool : {"zip", "7z", "python3", "gzip"})
            if (!zip_fixtures::haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
        makeDirs(stage);
    }

    void make(const std::string& command) { ASSERT_TRUE(zip_fixtures::shell(stage, command)) << command; }
    void collect(const std::string& dir, const std::vector<std::string>& names) {
        makeDirs(dir);
        for (const std::string& n : names) fs::copy_file(stage + "/" + n, dir + "/" + n);
    }

    // No record file carries over from one run to the next.
    ProcessResult run(const std::string& dir, const std::vector<std::string>& args) { return scene.runAfresh(dir, args); }

    // The collection: every archive kind the reader meets in the wild.
    void buildCollection() {
        writeFile(stage + "/game.rom", known(0));
        writeFile(stage + "/readme.txt", std::vector<uint8_t>(500, 'r'));
        make("zip -q -9 alpha.zip game.rom readme.txt");
        writeFile(stage + "/x.mx2", unknown(1));
        make("7z a -tzip -mm=Deflate bravo.zip x.mx2");
        writeFile(stage + "/y.rom", unknown(2));
        make("7z a -tzip -mm=Deflate64 charlie.zip y.rom");
        writeFile(stage + "/one.rom", known(1));
        writeFile(stage + "/two.rom", unknown(3));
        make("python3 -c \"import zipfile\nwith zipfile.ZipFile('delta.zip', 'w') as z: z.write('one.rom'); z.write('two.rom')\"");
        writeFile(stage + "/echo.rom", known(2));
        make("gzip -9 echo.rom");
        // Cut inside the end record.
        std::vector<uint8_t> alpha = readFile(stage + "/alpha.zip");
        writeFile(stage + "/foxtrot.zip", std::vector<uint8_t>(alpha.begin(), alpha.end() - 10));
        // The deflated data of game.rom zeroed: a stored block of bad length.
        std::vector<uint8_t> golf = alpha;
        const size_t data = 30 + (golf[26] | (golf[27] << 8)) + (golf[28] | (golf[29] << 8));
        for (size_t i = data; i < data + 200; ++i) golf[i] = 0;
        writeFile(stage + "/golf.zip", golf);
        writeFile(stage + "/game.rom", known(4));
        make("zip -q -fz- - game.rom | cat > hotel.zip");
        writeFile(stage + "/game.rom", known(6));
        make("zip -q -fz india.zip game.rom");
        writeFile(stage + "/juliet.gz", std::vector<uint8_t>(100, 'j'));
        writeFile(stage + "/game.rom", known(5));
        writeFile(stage + "/emu.exe", std::vector<uint8_t>(4000, 'e'));
        make("zip -q kilo.zip emu.exe game.rom");
        make("zip -q lima.zip readme.txt");
        collect(col, {"alpha.zip", "bravo.zip", "charlie.zip", "delta.zip", "echo.rom.gz", "foxtrot.zip", "golf.zip", "hotel.zip",
                      "india.zip", "juliet.gz", "kilo.zip"});
    }

    // Runs the mode on plain files of the images the archives hold, and
    // gives the console text with `messages` put after the walk's first line.
    std::string plainRunWith(const std::string& mode, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& images,
                             const std::string& messages, std::string* plainDir = nullptr) {
        const std::string plain = scene.at(("plain-" + mode));
        makeDirs(plain);
        for (const auto& [name, bytes] : images) writeFile(plain + "/" + name, bytes);
        std::string out = run(plain, {mode}).out;
        const std::string scanning = "Scanning .\\*.rom.mx2\n";
        const size_t at = out.find(scanning);
        if (at == std::string::npos) return "no walk in: " + out;
        out.insert(at + scanning.size(), messages);
        if (plainDir) *plainDir = plain;
        return out;
    }
};

TEST_F(ArchiveRuns, ScanListsEveryImageMemberAndLogsEveryDamagedArchive) {
    buildCollection();
    const std::string empty = scene.at("empty");
    makeDirs(empty);
    const ProcessResult base = run(empty, {"scan"});

    const ProcessResult r = run(col, {"scan"});
    EXPECT_EQ(r.status, 0);
    const std::string listing = listingLine(catalogueCrcValue(0), "alpha") + listingLine(crcOf(unknown(1)), "bravo");
    const std::string listing2 = listingLine(catalogueCrcValue(1), "delta") + listingLine(crcOf(unknown(3)), "delta") +
                                 listingLine(catalogueCrcValue(2), "echo.rom");
    const std::string listing3 = listingLine(catalogueCrcValue(4), "hotel");
    const std::string listing4 = listingLine(catalogueCrcValue(5), "kilo");
    EXPECT_EQ(r.out, base.out + listing +
                         "Error in zipfile charlie.zip\n" + UNSUPPORTED + "Error reading charlie.zip ... skipping\n" +
                         listing2 +
                         "Error in zipfile foxtrot.zip\n" + DAMAGED + "foxtrot.zip is not a ZIP file\n" +
                         "Error in zipfile golf.zip\n" + DAMAGED + "Error reading golf.zip ... skipping\n" +
                         listing3 +
                         "Error in zipfile india.zip\n" + DAMAGED + "india.zip is not a ZIP file\n" +
                         "juliet.gz is not a GZ file\n" + listing4);
    EXPECT_EQ(readText(col + "/MSX2Scan.txt"), listing + listing2 + listing3 + listing4);
    const std::string log = "Error in zipfile charlie.zip: Compression method unsupported\n"
                            "Error in zipfile foxtrot.zip: Reading ECD\n"
                            "Error in zipfile golf.zip: Inflating compressed data\n"
                            + INDIA_LOG_LINE;
    EXPECT_EQ(readText(col + "/Vorn_ZIP.txt"), log);

    // Quiet: the advice stays off the console, the error log still grows.
    const ProcessResult q = run(col, {"scan", "quiet"});
    EXPECT_EQ(q.out, "");
    EXPECT_EQ(readText(col + "/Vorn_ZIP.txt"), log + log);
}

TEST_F(ArchiveRuns, ListCountsWhatTheSameImagesCountAsPlainFiles) {
    buildCollection();
    // Plain files of every image list mode identifies: golf.zip's damaged
    // member counts as well, on its stored CRC.
    std::string plain;
    const std::string expected = plainRunWith(
        "list",
        {{"a.rom", known(0)}, {"b.rom", unknown(1)}, {"d1.rom", known(1)}, {"d2.rom", unknown(3)},
         {"e.rom", known(2)}, {"g.rom", known(0)}, {"h.rom", known(4)}, {"k.rom", known(5)}},
        "Error in zipfile charlie.zip\n" + UNSUPPORTED + "Error reading charlie.zip ... skipping\n" +
            "Error in zipfile foxtrot.zip\n" + DAMAGED + "foxtrot.zip is not a ZIP file\n" +
            "Error in zipfile india.zip\n" + DAMAGED + "india.zip is not a ZIP file\n" + "juliet.gz is not a GZ file\n",
        &plain);
    const ProcessResult r = run(col, {"list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
    expectSameLists(col, plain);
    EXPECT_EQ(readText(col + "/Vorn_ZIP.txt"), "Error in zipfile charlie.zip: Compression method unsupported\n"
                                               "Error in zipfile foxtrot.zip: Reading ECD\n"
                                               + INDIA_LOG_LINE);
    // Nothing moves in list mode.
    EXPECT_EQ(nonReports(col), (std::vector<std::string>{"alpha.zip", "bravo.zip", "charlie.zip", "delta.zip", "echo.rom.gz", "foxtrot.zip",
                                                  "golf.zip", "hotel.zip", "india.zip", "juliet.gz", "kilo.zip"}));
}

std::vector<std::string> reports(const std::string& dir) {
    std::vector<std::string> out;
    for (const std::string& f : listTree(dir))
        if (f.size() >= 4 && f.compare(f.size() - 4, 4, ".txt") == 0 && f != "Vorn_ZIP.txt") out.push_back(f);
    return out;
}

TEST_F(ArchiveRuns, RenameAndMoveTakeTheWholeArchiveAndLeaveRefusedOnesAlone) {
    buildCollection();
    const std::vector<std::string> files = {"alpha.zip", "bravo.zip", "charlie.zip", "delta.zip", "echo.rom.gz", "foxtrot.zip",
                                            "hotel.zip", "india.zip", "juliet.gz", "kilo.zip", "lima.zip"};
    const std::string messages = "Error in zipfile charlie.zip\n" + UNSUPPORTED + "Error reading charlie.zip ... skipping\n" +
                                 "Multiple ROMS found in delta.zip ... skipping\n" +
                                 "Error in zipfile foxtrot.zip\n" + DAMAGED + "foxtrot.zip is not a ZIP file\n" +
                                 "Error in zipfile india.zip\n" + DAMAGED + "india.zip is not a ZIP file\n" +
                                 "juliet.gz is not a GZ file\n" +
                                 "Please don't rename emulator distros ... skipping kilo.zip\n" +
                                 "NO MSX2 ROMS found in lima.zip\n";
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> images = {
        {"a.rom", known(0)}, {"e.rom", known(2)}, {"h.rom", known(4)}};
    const std::vector<std::string> leftAlone = {"bravo.zip", "charlie.zip", "delta.zip", "foxtrot.zip",
                                                "india.zip", "juliet.gz",   "kilo.zip",  "lima.zip"};
    const std::string ren = "MSX2Ren/";

    struct Case {
        const char* mode;
        std::vector<std::string> moved;  // alpha.zip, echo.rom.gz, hotel.zip in turn
    };
    const Case cases[] = {
        {"rename", {ren + catalogueName(0) + ".zip", ren + catalogueName(2) + ".gz", ren + catalogueName(4) + ".zip"}},
        {"move", {ren + "alpha.zip", ren + "echo.rom.gz", ren + "hotel.zip"}},
        {"inplace", {std::string(catalogueName(0)) + ".zip", std::string(catalogueName(2)) + ".gz", std::string(catalogueName(4)) + ".zip"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string dir = scene.at((std::string("col-") + c.mode));
        collect(dir, files);
        std::string plain;
        const std::string expected = plainRunWith(c.mode, images, messages, &plain);
        const ProcessResult r = run(dir, {c.mode});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, expected);

        expectMovedAndLeftAlone(dir, stage, leftAlone, c.moved, {"alpha.zip", "echo.rom.gz", "hotel.zip"});
        EXPECT_EQ(reports(dir), reports(plain));
        EXPECT_EQ(readText(dir + "/Vorn_ZIP.txt"), "Error in zipfile charlie.zip: Compression method unsupported\n"
                                                   "Error in zipfile foxtrot.zip: Reading ECD\n"
                                                   + INDIA_LOG_LINE);
    }
}

TEST_F(ArchiveRuns, ErrorsBelowTheStartDirectoryAreLoggedInIt) {
    makeDirs(col + "/Sub");
    writeFile(col + "/Sub/broken.zip", std::vector<uint8_t>(3000, 'b'));
    const std::string empty = scene.at("empty");
    makeDirs(empty);
    const ProcessResult base = run(empty, {"scand"});
    const ProcessResult r = run(col, {"scand"});
    EXPECT_EQ(r.out, base.out + "Scanning .\\Sub\\*.rom.mx2\nError in zipfile broken.zip\n" + DAMAGED + "broken.zip is not a ZIP file\n");
    EXPECT_EQ(readText(col + "/Vorn_ZIP.txt"), "Error in zipfile broken.zip: Reading ECD\n");
    EXPECT_FALSE(exists(col + "/Sub/Vorn_ZIP.txt"));
}

}  // namespace
