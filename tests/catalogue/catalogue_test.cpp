/*
 * Checks the table RomCatalogue, whose entries are eight hex digits of CRC, a space and a name,
 * and the functions that search it and print its statistics. The first two tests read the table
 * without a Run. The lookups take one that initCatalogue has prepared, and their results are
 * indices into the table, or -1 when nothing matches.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "run/run.h"
#include "catalogue/catalogue.h"
#include "support/console_text.h"
#include "support/test_support.h"

using testing_support::CapturedConsole;

// Adding or removing an entry shifts those after it, which would also break the tests below that
// expect 0, 12, 13, 75 or 165.
TEST(Catalogue, TellingRowsStandAtTheirIndices) {
    const struct {
        int index;
        const char* text;
    } rows[] = {
        {0, "c99e5601 1942 (1986) (Ascii) (J)"},
        {4, "0aedea40 Akumajyo Drakyula - Vampire Killer (1986) (Konami) (J) [a1]"},
        {7, "5953d084 Akumajyo Drakyula - Vampire Killer (1986) (Konami) (J)"},
        {12, "00d36af6 Arkanoid 2 (1987) (Taito) (J)"},
        {13, "bfe150c4 Arsene Lupin 3rd - Babiron no Ougon Densetsu (1988) (Toho) (J)"},
        {75, "17e58926 Kanji ROM - JIS 1st+2nd Class (For MSX-Write II) (Ascii) (J)"},
        {94, "dcee5080 Metal Gear 2 - Solid Snake (Demo) (1990) (Konami) (J)"},
        {98, "ebccb796 Mon Mon Monstar (1989) (Hot-B) (J)"},
        {99, "a13615d2 MSX Basic-Kun Plus (1988) (Ascii) (J)"},
        {145, "aa598dfd Tetris (1988) (Bps) (J)"},
        {146, "5f354e65 Cockpit, The (1987) (Taito) (J)"},
        {147, "8ee8212c Return of Ishtar, The (1988) (Namcot) (J)"},
        {165, "d0ececc6 Zukkoke Yajikita Onmitsudoutyuu (1987) (Hal) (J)"},
    };
    for (const auto& r : rows) EXPECT_STREQ(RomCatalogue[r.index], r.text) << "index " << r.index;
}

TEST(Catalogue, InvariantsHold) {
    std::set<std::string> crcs, names;
    int longNames = 0, withoutYear = 0;
    for (int i = 0; i < CATALOGUE_SIZE; ++i) {
        const std::string entry = RomCatalogue[i];
        // Stops the test before entry[8] and substr(9) are used on a short entry, and leaves room
        // for at least one character of name.
        ASSERT_GE(entry.size(), 10u);
        // Lower case matters, because the text lookup does not find upper-case digits.
        for (int k = 0; k < 8; ++k) EXPECT_TRUE(std::strchr("0123456789abcdef", entry[k])) << entry;
        EXPECT_EQ(entry[8], ' ');
        EXPECT_TRUE(crcs.insert(entry.substr(0, 8)).second) << "CRC twice: " << entry;
        EXPECT_TRUE(names.insert(entry.substr(9)).second) << "name twice: " << entry;
        const std::string name = catalogueName(i);
        // Entry 13 is the one name above 60 characters; its text after the CRC and the space is 62
        // long.
        EXPECT_LE(name.size(), 62u);
        if (name.size() > 60) {
            ++longNames;
            EXPECT_EQ(i, 13);
        }
        bool year = false;
        // In "(1986)" the closing bracket stands 5 places after the opening one. The search goes
        // on from p + 1, so a "(19" that is no year does not hide a later one.
        for (size_t p = name.find("(19"); p != std::string::npos; p = name.find("(19", p + 1))
            if (p + 5 < name.size() && name[p + 5] == ')') year = true;
        for (const char* y : {"(2000)", "(2001)", "(2002)", "(2003)"})
            if (name.find(y) != std::string::npos) year = true;
        if (!year) {
            ++withoutYear;
            EXPECT_EQ(i, 75);
        }
    }
    // The checks inside the loop would also pass if no entry were an exception; the totals demand
    // exactly one of each.
    EXPECT_EQ(longNames, 1);
    EXPECT_EQ(withoutYear, 1);
}

TEST(Catalogue, LookupsFindTheFirstMatchOrNone) {
    // Qualified because inside a TEST body the plain name Run finds a member of testing::Test.
    auto run = std::make_unique<::Run>();
    initCatalogue(*run);
    EXPECT_EQ(findByCrcText(*run, "00d36af6"), 12);
    // The text must have all eight digits: without its leading zeros the CRC is not found, while
    // as a number it is the same value.
    EXPECT_EQ(findByCrcText(*run, "d36af6"), -1);
    EXPECT_EQ(findByCrcText(*run, "00D36AF6"), -1);
    EXPECT_EQ(findByCrcValue(*run, 0x00d36af6u), 12);
    EXPECT_EQ(findByCrcText(*run, "c99e5601"), 0);
    EXPECT_EQ(findByCrcText(*run, "d0ececc6"), 165);
    EXPECT_EQ(findByCrcValue(*run, 0xd0ececc6u), 165);
    EXPECT_EQ(findByCrcText(*run, "12345678"), -1);
    EXPECT_EQ(findByCrcValue(*run, 0x12345678u), -1);
    EXPECT_EQ(findByCrcValue(*run, 0u), -1);
}

// The lookup by index gives what a scan of the table in order gives, for
// every entry's CRC text (equal ones included) and texts between them.
TEST(Catalogue, LookupByTextIsTheFirstMatchOfTheTable) {
    auto run = std::make_unique<::Run>();
    initCatalogue(*run);
    // The plain scan that serves as the reference: it compares the first 8 characters and returns
    // the lowest matching index.
    const auto firstOf = [](const std::string& text) {
        for (int i = 0; i < CATALOGUE_SIZE; ++i)
            if (std::strncmp(RomCatalogue[i], text.c_str(), 8) == 0) return i;
        return -1;
    };
    for (int i = 0; i < CATALOGUE_SIZE; ++i) {
        std::string text(RomCatalogue[i], 8);
        EXPECT_EQ(findByCrcText(*run, text.c_str()), firstOf(text)) << text;
        // Moves the last digit on by one, so c99e5601 becomes c99e5602; 9 becomes a colon, which
        // is no hex digit but sorts between 9 and a. Should the new text belong to another entry,
        // firstOf expects that one.
        text[7] = text[7] == 'f' ? '0' : static_cast<char>(text[7] + 1);
        EXPECT_EQ(findByCrcText(*run, text.c_str()), firstOf(text)) << text;
    }
}

// initCatalogue may be called again on the same Run: it zeroes the counts and leaves the CRCs
// readable as numbers.
TEST(Catalogue, InitClearsTheCounters) {
    auto run = std::make_unique<::Run>();
    initCatalogue(*run);
    run->haveCount[3] = 5;
    run->runCount[3] = 2;
    initCatalogue(*run);
    EXPECT_EQ(run->haveCount[3], 0);
    EXPECT_EQ(run->runCount[3], 0);
    EXPECT_EQ(run->catalogue->crc(0), 0xc99e5601u);
}

// The inner block ends the first capture before a second one starts on the same Run. With
// messExport set, nothing is printed.
TEST(Catalogue, StatisticsLine) {
    auto run = std::make_unique<::Run>();
    {
        CapturedConsole console(*run);
        printCatalogueStats(*run);
        EXPECT_EQ(console.out(), testing_support::STATS);
    }
    run->opt.messExport = 1;
    CapturedConsole console(*run);
    printCatalogueStats(*run);
    EXPECT_EQ(console.out(), "");
}
