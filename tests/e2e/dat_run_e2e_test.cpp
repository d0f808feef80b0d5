// Runs with "--dat=FILE", through the binary: the same machine as the
// built-in table, the real lists, hashes that refuse a forged image, bad
// DATs that stop the run before it writes anything, and records kept apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/builtin_dat.h"
#include "catalogue/catalogue.h"
#include "dat/dat_load.h"
#include "dat/logiqx_writer.h"
#include "platform/disk.h"
#include "run/digest.h"
#include "support/catalogue_scratch.h"
#include "support/test_support.h"
#include "support/zip_fixtures.h"

#ifdef VORN_HAVE_DAT

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t IMAGE_SIZE = 0x4000;
const std::string BANNER =
    "VornMSX2: MSX2 collection keeper by the VornMSX2 team V 0.999.3 BETA\n"
    "Every cartridge under its own name, every copy accounted for.\n";

std::string xmlEscaped(const std::string& s) {
    std::string out;
    for (const char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

// A Logiqx DAT of the given entries: (CRC text, name), one ROM each.
std::string logiqx(const std::string& header, const std::vector<std::pair<std::string, std::string>>& entries,
                   const std::string& romExtra = "") {
    std::string t = "<?xml version=\"1.0\"?>\n<datafile>\n<header><name>" + header + "</name></header>\n";
    for (const auto& [crc, name] : entries)
        t += "<game name=\"" + xmlEscaped(name) + "\"><rom name=\"x.rom\" size=\"16384\" crc=\"" + crc + "\"" +
             romExtra + "/></game>\n";
    return t + "</datafile>\n";
}

// The built-in table as ../shared/catalogue.tsv gives it.
std::vector<std::pair<std::string, std::string>> sharedTable() {
    std::vector<std::pair<std::string, std::string>> rows;
    const std::string shared = sharedDir();
    if (shared.empty()) return rows;
    std::ifstream in(shared + PATH_SEPARATOR + "catalogue.tsv");
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos) rows.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    return rows;
}

void putCollection(const ScratchInstall& s) {
    fs::remove_all(s.coll);
    fs::create_directories(s.coll + "/sub");
    writeFile(s.inColl("a.rom"), forgedImage(IMAGE_SIZE, catalogueCrcValue(0), 1));
    writeFile(s.inColl("b.rom"), forgedImage(IMAGE_SIZE, catalogueCrcValue(5), 2));
    writeFile(s.inColl("sub/c.mx2"), forgedImage(IMAGE_SIZE, catalogueCrcValue(5), 3));
    writeFile(s.inColl("sub/d.rom"), forgedImage(0x8000, catalogueCrcValue(30), 4));
    writeFile(s.inColl("e.gz"), zip_fixtures::gzipFile(forgedImage(IMAGE_SIZE, catalogueCrcValue(40), 5)));
    writeFile(s.inColl("unknown.rom"), plainImage(IMAGE_SIZE, 6));
    for (const auto& e : fs::directory_iterator(s.prog))
        if (e.path().extension() == ".db") fs::remove(e.path());
}

// Every file of the collection with its bytes.
std::map<std::string, std::string> collectionFiles(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files[fs::relative(e.path(), root).generic_string()] = readText(e.path().string());
    return files;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

std::vector<std::string> dbFiles(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".db") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// A DAT of the built-in table is the same machine: the same console, lists,
// renames, scan listings and audits, the record's file name aside.
TEST(DatRun, ADatOfTheBuiltInTableGivesTheSameRuns) {
    const auto table = sharedTable();
    if (table.size() != CATALOGUE_SIZE) GTEST_SKIP() << "../shared/catalogue.tsv is not here";
    ScratchInstall s;
    TempDir datDir;
    const std::string dat = datDir.path() + "/table.dat";
    writeText(dat, logiqx("Table", table));
    const std::vector<std::vector<std::string>> modes = {
        {"list"}, {"listd"}, {"scand"}, {"scannewd", "deep"}, {"rename"}, {"move"}, {"rename", "dirs"},
        {"rename", "inplace", "changes"}, {"rename", "force63"}, {"rename", "forcexbox"}, {"audit1"}, {"audit2"},
        {"audit3"}, {"audit4"}, {"audit5"}, {"messcrcss"}, {"messcrcfile"}};
    for (const auto& mode : modes) {
        putCollection(s);
        const ProcessResult plain = s.run(mode);
        const auto plainFiles = collectionFiles(s.coll);
        const auto plainDb = dbFiles(s.prog);
        putCollection(s);
        std::vector<std::string> args = mode;
        args.push_back("--dat=" + dat);
        const ProcessResult withDat = s.run(args);
        EXPECT_EQ(replaced(withDat.out, "VornMSX2-Table.db", "VornMSX2.db"), plain.out) << mode[0];
        EXPECT_EQ(withDat.err, plain.err) << mode[0];
        EXPECT_EQ(collectionFiles(s.coll), plainFiles) << mode[0];
        if (!plainDb.empty()) {
            EXPECT_EQ(dbFiles(s.prog), std::vector<std::string>{"VornMSX2-Table.db"}) << mode[0];
        }
    }
}

// The real lists load through the binary with their counts.
TEST(DatRun, TheRealListsLoadWithTheirCounts) {
    const std::string shared = sharedDir();
    const std::string dir = shared + PATH_SEPARATOR + "corpus" + PATH_SEPARATOR + "dat" + PATH_SEPARATOR;
    if (shared.empty() || !fs::exists(dir + "msx2_cart.xml")) GTEST_SKIP() << "the shared corpus (corpus/dat) is not here";
    struct Case {
        const char* file;
        std::string first;  // the lines before the classification file's
        int taken;
        std::string record;
    } cases[] = {
        {"Microsoft - MSX2.dat", "1 of 195 DAT entries are not single images and were not taken\n", 194,
         "VornMSX2-Microsoft - MSX2.db"},
        {"msx2_cart.xml", "22 of 301 DAT entries are not single images and were not taken\n", 279,
         "VornMSX2-msx2_cart.db"},
    };
    for (const Case& c : cases) {
        ScratchInstall s;
        const ProcessResult r = s.run({"list", std::string("--dat=") + dir + c.file});
        const std::string n = std::to_string(c.taken);
        EXPECT_EQ(r.out, c.first + s.noConfigLine() + "Unable to open " + c.record + "\n\nStats: " + n +
                             " entries, 0 redumps, 0 hacks/trainers, 0 bad/overdumps\nScanning .\\*.rom.mx2\n"
                             "You are missing " + n + " of " + n + " known MSX2 ROMS (0.999.3 BETA)\n\n")
            << c.file;
    }
}

// An image with an entry's CRC but not its SHA-1 is left alone with its
// line; the one whose SHA-1 matches is renamed.
TEST(DatRun, AForgedImageIsLeftAlone) {
    ScratchInstall s;
    TempDir datDir;
    const std::vector<uint8_t> real = forgedImage(IMAGE_SIZE, 0x12345678u, 1);
    const std::vector<uint8_t> forged = forgedImage(IMAGE_SIZE, 0x12345678u, 2);
    ASSERT_NE(real, forged);
    const std::string sha1 = digestHex(sha1Of(real.data(), real.size()).data(), 20);
    const std::string dat = datDir.path() + "/one.dat";
    writeText(dat, logiqx("One", {{"12345678", "Game (1990) (Maker) (J)"}}, " sha1=\"" + sha1 + "\""));
    writeFile(s.inColl("forged.rom"), forged);
    writeFile(s.inColl("e.gz"), zip_fixtures::gzipFile(forged));
    writeFile(s.inColl("f.zip"), zip_fixtures::build({.members = {{.name = "game.rom", .data = forged}}}));
    const ProcessResult r = s.run({"rename", "--dat=" + dat});
    EXPECT_NE(r.out.find("forged.rom has the CRC of Game (1990) (Maker) (J) but not its SHA-1; left as unknown\n"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("e.gz has the CRC of Game (1990) (Maker) (J) but not its SHA-1; left as unknown\n"),
              std::string::npos) << r.out;
    EXPECT_EQ(readFile(s.inColl("forged.rom")), forged);
    EXPECT_NE(r.out.find("f.zip has the CRC of Game (1990) (Maker) (J) but not its SHA-1; left as unknown\n"),
              std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(s.inColl("e.gz")));
    EXPECT_TRUE(fs::exists(s.inColl("f.zip")));
    EXPECT_FALSE(fs::exists(s.inColl("MSX2Ren")));

    // The archive's member is decoded and hashed, not taken by its stored
    // CRC: alone in the run, so that no image read before it is at hand.
    ScratchInstall one;
    const std::vector<uint8_t> realZip = zip_fixtures::build({.members = {{.name = "game.rom", .data = real}}});
    writeFile(one.inColl("real.zip"), realZip);
    one.run({"rename", "--dat=" + dat});
    EXPECT_EQ(readFile(one.inColl("MSX2Ren/Game (1990) (Maker) (J).zip")), realZip);

    writeFile(s.inColl("real.rom"), real);
    const std::vector<uint8_t> realGz = zip_fixtures::gzipFile(real);
    writeFile(s.inColl("real.gz"), realGz);
    s.run({"rename", "--dat=" + dat});
    EXPECT_EQ(readFile(s.inColl("MSX2Ren/Game (1990) (Maker) (J).rom")), real);
    EXPECT_EQ(readFile(s.inColl("MSX2Ren/Game (1990) (Maker) (J).gz")), realGz);
    EXPECT_EQ(readFile(s.inColl("forged.rom")), forged);
}

// A DAT that gives no catalogue is one line, and the run writes nothing.
TEST(DatRun, ABadDatStopsTheRunBeforeItWritesAnything) {
    TempDir datDir;
    const std::string d = datDir.path() + "/";
    writeText(d + "text.dat", "just some words\n");
    writeText(d + "broken.xml", "<?xml version=\"1.0\"?>\n<datafile>\n<game name=\"a\">\n</datafile>\n");
    writeText(d + "empty.xml", logiqx("E", {}));
    struct Case {
        std::string file;
        std::string line;
    } cases[] = {
        {d + "missing.dat", "Cannot open DAT file " + d + "missing.dat\n"},
        {d + "text.dat", d + "text.dat is not a DAT file (Logiqx XML, clrmamepro text or software list)\n"},
        {d + "broken.xml", "DAT file " + d + "broken.xml: malformed XML at line 4, column 3: mismatched tag\n"},
        {d + "empty.xml", "DAT file " + d + "empty.xml has no entry that is a single image\n"},
    };
    for (const Case& c : cases) {
        for (const char* mode : {"rename", "list", "scand"}) {
            ScratchInstall s;
            writeFile(s.inColl("a.rom"), forgedImage(IMAGE_SIZE, catalogueCrcValue(0), 1));
            const ProcessResult r = s.run({mode, "--dat=" + c.file, "logmsgs", "changes"});
            EXPECT_EQ(r.out, c.line) << c.file;
            EXPECT_EQ(r.err, BANNER) << c.file;
            EXPECT_EQ(listTree(s.coll), std::vector<std::string>{"a.rom"}) << c.file << " " << mode;
            EXPECT_TRUE(fs::is_empty(s.prog) || dbFiles(s.prog).empty()) << c.file;
            EXPECT_TRUE(dbFiles(s.prog).empty()) << c.file;
        }
    }
}

// The same collection under two catalogues in turn keeps two records, and
// a Have list of one never marks entries of the other.
TEST(DatRun, TwoCataloguesKeepTwoRecordsThatNeverMix) {
    ScratchInstall s;
    TempDir datDir;
    const std::string dat = datDir.path() + "/other.dat";
    // Entry 0's CRC under another name, and entry 5's under its own name.
    writeText(dat, logiqx("Other", {{std::string(RomCatalogue[5], 8), catalogueName(5)},
                                    {std::string(RomCatalogue[0], 8), "Other name (1990)"},
                                    {"0badf00d", "Never here"}}));
    writeFile(s.inColl("a.rom"), forgedImage(IMAGE_SIZE, catalogueCrcValue(0), 1));
    s.run({"list"});
    const auto builtIn = readFile(s.inProg("VornMSX2.db"));
    EXPECT_EQ(builtIn, recordFileBytes({catalogueCrcValue(0)}));
    fs::remove(s.inColl("a.rom"));
    writeFile(s.inColl("b.rom"), forgedImage(IMAGE_SIZE, catalogueCrcValue(5), 2));
    // The Have list names entry 0 by its built-in name: not a name of this DAT.
    const ProcessResult r = s.run({"list", "--dat=" + dat});
    EXPECT_EQ(readFile(s.inProg("VornMSX2.db")), builtIn);
    EXPECT_EQ(readFile(s.inProg("VornMSX2-Other.db")), recordFileBytes({catalogueCrcValue(5)}));
    EXPECT_EQ(readText(s.inColl("MSX2Have.txt")),
              " You have 1 of 3 known MSX2 ROMS (0.999.3 BETA)\n\n" + std::string(catalogueName(5)) + "\n");
    // Back to the built-in table: its own record, untouched by the DAT run.
    const ProcessResult back = s.run({"list"});
    EXPECT_NE(back.out.find("You have 2 of 166 known"), std::string::npos) << back.out;
    EXPECT_EQ(readFile(s.inProg("VornMSX2.db")), recordFileBytes({catalogueCrcValue(0), catalogueCrcValue(5)}));
    EXPECT_EQ(readFile(s.inProg("VornMSX2-Other.db")), recordFileBytes({catalogueCrcValue(5)}));
}

// A Have list names a DAT's entries as they are, first bytes above 127
// included, and reads them back when the record is gone.
TEST(DatRun, AHaveListOfNamesBeyondAsciiReadsBack) {
    ScratchInstall s;
    TempDir datDir;
    const std::string dat = datDir.path() + "/names.dat";
    const std::string name = "\xC3\x89xodo (1990) (\xE6\x97\xA5\xE6\x9C\xAC)";
    writeText(dat, logiqx("Names", {{"12345678", name}, {"0badf00d", "Never here"}}));
    writeFile(s.inColl("a.rom"), forgedImage(IMAGE_SIZE, 0x12345678u, 1));
    s.run({"list", "--dat=" + dat});
    EXPECT_EQ(readText(s.inColl("MSX2Have.txt")), " You have 1 of 2 known MSX2 ROMS (0.999.3 BETA)\n\n" + name + "\n");
    fs::remove(s.inProg("VornMSX2-Names.db"));
    fs::remove(s.inColl("a.rom"));
    const ProcessResult r = s.run({"list", "--dat=" + dat});
    EXPECT_NE(r.out.find("You have 1 of 2 known MSX2 ROMS"), std::string::npos) << r.out;
    EXPECT_EQ(readText(s.inColl("MSX2Miss.txt")), " You are missing 1 of 2 known MSX2 ROMS (0.999.3 BETA)\n\nNever here\n");
}

// "--write-dat=FILE" writes the run's catalogue as a Logiqx DAT, in place of
// what stood there only once it is whole.
TEST(DatRun, WriteDatWritesTheCatalogueWhole) {
    ScratchInstall s;
    TempDir out;
    const std::string builtIn = out.path() + "/builtin.dat", again = out.path() + "/again.dat";
    writeText(builtIn, "an old file\n");
    const ProcessResult r = s.run({"--write-dat=" + builtIn});
    EXPECT_EQ(r.out, "Catalogue of 166 entries written to " + builtIn + "\n");
    EXPECT_EQ(readText(builtIn), logiqxText(builtInDat(), builtInDatDescription()));
    // Read back as the catalogue of a run, and written again from it.
    const ProcessResult back = s.run({"--dat=" + builtIn, "--write-dat=" + again});
    EXPECT_EQ(back.out, "Catalogue of 166 entries written to " + again + "\n");
    const DatLoad load = loadDat(platform::realDisk(), builtIn.c_str());
    ASSERT_TRUE(load.ok) << load.error;
    EXPECT_EQ(readText(again), logiqxText(load.catalogue));
    EXPECT_TRUE(listTree(s.coll).empty());

    const std::string nowhere = out.path() + "/missing/x.dat";
    EXPECT_EQ(s.run({"--write-dat=" + nowhere}).out, "Cannot write " + nowhere + "\n");
    EXPECT_EQ(listTree(out.path()), (std::vector<std::string>{"again.dat", "builtin.dat"}));
}

#else

using namespace testing_support;

// A build without expat says so of either option, and the run goes no further.
TEST(DatRun, WithoutExpatNoDatIsReadOrWritten) {
    ScratchInstall s;
    TempDir datDir;
    const std::string dat = datDir.path() + "/x.dat";
    writeText(dat, "<?xml version=\"1.0\"?>\n<datafile>\n</datafile>\n");
    writeFile(s.inColl("a.rom"), forgedImage(0x4000, catalogueCrcValue(0), 1));
    EXPECT_EQ(s.run({"rename", "--dat=" + dat}).out, "This build of VornMSX2 reads no DAT files\n");
    EXPECT_EQ(s.run({"--write-dat=" + datDir.path() + "/y.dat"}).out, "This build of VornMSX2 writes no DAT files\n");
    EXPECT_EQ(listTree(datDir.path()), std::vector<std::string>{"x.dat"});
    EXPECT_EQ(listTree(s.coll), std::vector<std::string>{"a.rom"});
}

#endif
