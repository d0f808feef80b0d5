// Each way a DAT can fail to load gives one whole line, and no catalogue.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "dat/dat_load.h"
#include "platform/disk.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

// Drives the loader into failures and compares the complete error text, final newline included.
// Cases that need a real file go through loadFile; the rest hand their text to loadDatText with a
// made-up name, which the error line must quote. The expected lines are spelled out, so changing a
// message, or a limit quoted in one, means changing it here too.
DatLoad loadFile(const std::string& path) { return loadDat(platform::realDisk(), path.c_str()); }

}  // namespace

TEST(DatErrors, FilesThatCannotBeRead) {
    TempDir dir;
    makeDirs(dir / "folder.dat");
    for (const std::string& path : {dir / "missing.dat", dir / "folder.dat"}) {
        const DatLoad load = loadFile(path);
        EXPECT_FALSE(load.ok);
        EXPECT_EQ(load.error, "Cannot open DAT file " + path + "\n");
        EXPECT_EQ(load.catalogue.size(), 0);
    }
}

TEST(DatErrors, NotADat) {
    // A const char* ends at its first NUL, so the PNG case passes on just its eight signature
    // bytes. The HTML and mame cases are well-formed XML and fail on their root element, although
    // the second holds a machine with one ROM.
    const char* const CASES[] = {
        "",
        "  \n\t ",
        "Just some notes about my collection.\n",
        "\x89PNG\r\n\x1a\n\0\0\0\rIHDR",
        "<?xml version=\"1.0\"?>\n<html><body>game ( )</body></html>\n",
        "<mame build=\"0.1\"><machine name=\"a\"><rom name=\"a\" size=\"16384\" crc=\"1\"/></machine></mame>",
        "(game ( name x ) )",
    };
    for (const char* text : CASES) {
        const DatLoad load = loadDatText(text, "notes.dat");
        EXPECT_FALSE(load.ok) << text;
        EXPECT_EQ(load.error, "notes.dat is not a DAT file (Logiqx XML, clrmamepro text or software list)\n") << text;
    }
}

// Malformed input says where, in lines and columns counted from 1; a
// column counts characters, not bytes.
TEST(DatErrors, MalformedSaysLineAndColumn) {
    // The undefined entity is reported at column 11, where its tag opens, not at the entity. In
    // the last case the quote is character 13, the two kana are 14 and 15, and x at 18 is read as
    // a key, so the ")" at 20 stands where its value should be; counting bytes would give 24.
    const struct {
        const char* text;
        const char* line;
    } CASES[] = {
        {"<datafile>\n  <game name=\"a\">\n</datafile>\n",
         "DAT file x.dat: malformed XML at line 3, column 3: mismatched tag\n"},
        {"<datafile>\n  <game name=\"a>\n", "DAT file x.dat: malformed XML at line 2, column 3: unclosed token\n"},
        {"<softwarelist>\n<software name=\"a\" name=\"b\"/>\n</softwarelist>",
         "DAT file x.dat: malformed XML at line 2, column 20: duplicate attribute\n"},
        {"<datafile><game name=\"&bogus;\"/></datafile>",
         "DAT file x.dat: malformed XML at line 1, column 11: undefined entity\n"},
        {"clrmamepro ( name \"x\" )\ngame ( name \"Unended )\n",
         "DAT file x.dat: malformed text at line 2, column 13: a quoted text does not end on its line\n"},
        {"game (\n  name \"A\"\n  rom ( name a.rom size 16384 crc 1\n",
         "DAT file x.dat: malformed text at line 4, column 1: the file ends inside a block\n"},
        {"game ( name A )\n)\n", "DAT file x.dat: malformed text at line 2, column 1: \")\" without \"(\"\n"},
        {"game ( name )\n", "DAT file x.dat: malformed text at line 1, column 13: a value expected\n"},
        {"game ( name A ) game name", "DAT file x.dat: malformed text at line 1, column 22: \"(\" expected\n"},
        {"game ( \"A\" )", "DAT file x.dat: malformed text at line 1, column 8: a key expected\n"},
        {"game ( name \"\xE3\x82\xA2\xE3\x82\xA4\" x )",
         "DAT file x.dat: malformed text at line 1, column 20: a value expected\n"},
    };
    for (const auto& c : CASES) {
        const DatLoad load = loadDatText(c.text, "x.dat");
        EXPECT_FALSE(load.ok) << c.text;
        EXPECT_EQ(load.error, c.line) << c.text;
    }
}

TEST(DatErrors, NoUsableEntry) {
    // These are recognised and well formed, but nothing in them can be taken: no entry at all, a
    // ROM of 8192 bytes where 16384 is the least, a software without a ROM, two ROMs in one game.
    const char* const CASES[] = {
        "<datafile><header><name>Empty</name></header></datafile>",
        "<datafile><game name=\"Tiny\"><rom name=\"t\" size=\"8192\" crc=\"12345678\"/></game></datafile>",
        "<softwarelist name=\"x\"><software name=\"s\"><description>S</description></software></softwarelist>",
        "clrmamepro ( name \"Nothing\" )\n",
        "game ( name \"Two\" rom ( name a size 16384 crc 1 ) rom ( name b size 16384 crc 2 ) )\n",
    };
    for (const char* text : CASES) {
        const DatLoad load = loadDatText(text, "empty.dat");
        EXPECT_FALSE(load.ok) << text;
        EXPECT_EQ(load.error, "DAT file empty.dat has no entry that is a single image\n") << text;
    }
}

// A file past 512 MiB is refused once that much has been read; a sparse
// file keeps the test small on disk.
TEST(DatErrors, LargerThanTheLimit) {
    TempDir dir;
    const std::string path = dir / "huge.dat";
    writeText(path, "clrmamepro ( name \"Huge\" description ");
    // resize_file fills the added length with zero bytes. One byte over the limit is enough, and
    // the size line must win over any complaint about the unfinished header block.
    std::filesystem::resize_file(pathOf(path), DAT_MAX_BYTES + 1);
    const DatLoad load = loadFile(path);
    EXPECT_FALSE(load.ok);
    EXPECT_EQ(load.error, "DAT file " + path + " is larger than 512 MiB\n");
}

// Input that would make the loader hold more than its bounds: elements
// nested deeper than any DAT, entities that multiply, more entries than the
// largest DAT.
TEST(DatErrors, BeyondTheBounds) {
    std::string deep = "<datafile>";
    // The root takes columns 1 to 10 and the k-th <a> starts at column 3k + 8, so column 200 is
    // the 64th <a>: the 65th open element, root included, is the one refused.
    for (int i = 0; i < 100; ++i) deep += "<a>";
    EXPECT_EQ(loadDatText(deep, "deep.xml").error,
              "DAT file deep.xml: malformed XML at line 1, column 200: elements nested too deep\n");
    // Entities that would expand a few hundred bytes into gigabytes.
    std::string lol = "<?xml version=\"1.0\"?>\n<!DOCTYPE datafile [\n<!ENTITY a \"aaaaaaaaaaaaaaaa\">\n";
    // Entity a is 16 bytes and each later one is 16 of the one before, so h would be 16 to the 8th
    // power, 4 GiB.
    for (char c = 'b'; c <= 'h'; ++c) {
        lol += std::string("<!ENTITY ") + c + " \"";
        for (int i = 0; i < 16; ++i) lol += std::string("&") + static_cast<char>(c - 1) + ";";
        lol += "\">\n";
    }
    lol += "]>\n<datafile><game name=\"&h;\"><rom name=\"a\" size=\"16384\" crc=\"1\"/></game></datafile>\n";
    EXPECT_EQ(loadDatText(lol, "lol.xml").error,
              "DAT file lol.xml: malformed XML at line 12, column 11: limit on input amplification factor (from DTD "
              "and entities) breached\n");
    std::string many;
    many.reserve(9 * (DAT_MAX_ENTRIES + 1));
    for (int i = 0; i <= DAT_MAX_ENTRIES; ++i) many += "game ( )\n";
    EXPECT_EQ(loadDatText(many, "many.dat").error, "DAT file many.dat holds more than 1,000,000 entries\n");
    // Each entry is 9 characters, so this cuts off exactly the last one. The limit itself is
    // allowed, and the text then fails only because its empty games hold no image; entries that
    // are not taken count towards the bound.
    many.resize(9 * DAT_MAX_ENTRIES);
    EXPECT_EQ(loadDatText(many, "many.dat").error, "DAT file many.dat has no entry that is a single image\n");
}

// A name with a control character is shown escaped in the line.
TEST(DatErrors, LinesShowNamesPrintably) {
    const DatLoad load = loadDatText("hello", "bad\tname.dat");
    EXPECT_EQ(load.error, "bad\\tname.dat is not a DAT file (Logiqx XML, clrmamepro text or software list)\n");
}
