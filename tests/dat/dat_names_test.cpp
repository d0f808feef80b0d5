// Canonical names from DAT names: made safe as file names, cut when too
// long, and made distinct.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dat/dat_load.h"
#include "dat/dat_names.h"

namespace {

std::vector<std::string> namesOf(const std::string& dat) {
    const DatLoad load = loadDatText(dat, "n.dat");
    EXPECT_TRUE(load.ok) << load.error;
    std::vector<std::string> names;
    for (int i = 0; i < load.catalogue.size(); ++i) names.emplace_back(load.catalogue.name(i));
    return names;
}

std::string game(const std::string& name, int crc) {
    return "game ( name \"" + name + "\" rom ( name r.rom size 16384 crc " + std::to_string(crc) + " ) )\n";
}

}  // namespace

TEST(DatNames, SafeFileNames) {
    const struct {
        std::string given, safe;
    } CASES[] = {
        {"1942 (1986) (Ascii) (J)", "1942 (1986) (Ascii) (J)"},
        {"Zanac-EX: Special <Edition> \"Gold\" 1/2 A\\B C|D Why? *Star*", "Zanac-EX_ Special _Edition_ _Gold_ 1_2 A_B C_D Why_ _Star_"},
        {"Tab\there\x01\x1f\x7f", "Tab_here___"},
        {"  \t Padded (J) \r\n", "Padded (J)"},
        {"Ends in dots...", "Ends in dots___"},
        {"Dot then blank. .", "Dot then blank___"},
        {"CON", "CON_"},
        {"aux.rom", "aux_.rom"},
        {"Com7", "Com7_"},
        {"LPT0", "LPT0"},
        {"Console (J)", "Console (J)"},
        {"NUL (1986)", "NUL (1986)"},
        {"Game {Vorn} copy", "Game _Vorn} copy"},
        {"Caf\xC3\xA9 \xE3\x82\xA2", "Caf\xC3\xA9 \xE3\x82\xA2"},
        {" \t ", ""},
    };
    for (const auto& c : CASES) EXPECT_EQ(safeFileName(c.given), c.safe) << c.given;
}

// Beginning, "..", the last 36 bytes: DAT_NAME_MAX bytes, or fewer where a
// UTF-8 character would be split.
TEST(DatNames, LongNamesAreCutAsTheCdFormCuts) {
    const std::string tail = " (1988) (Some Maker) (Japan) [a1][!]";
    ASSERT_EQ(tail.size(), DAT_NAME_TAIL);
    const std::string title(150, 'T');
    const std::string cut = cutName(title + tail);
    EXPECT_EQ(cut, std::string(DAT_NAME_MAX - 2 - DAT_NAME_TAIL, 'T') + ".." + tail);
    EXPECT_EQ(cut.size(), DAT_NAME_MAX);
    const std::string exact(DAT_NAME_MAX, 'x');
    EXPECT_EQ(cutName(exact), exact);

    // Three-byte characters: the head stops before a character that would
    // not fit whole, and the tail starts at a character's first byte.
    std::string kana;
    for (int i = 0; i < 60; ++i) kana += "\xE3\x82\xA2";
    const std::string cutKana = cutName(kana);
    EXPECT_EQ(cutKana, kana.substr(0, 81) + ".." + kana.substr(kana.size() - 36));
    EXPECT_EQ(cutKana.size(), 119u);

    // Bytes that are not UTF-8 move a cut by 3 bytes at the most.
    const std::string junk = "Title (Japan)" + std::string(150, '\x80');
    EXPECT_EQ(cutName(junk), junk.substr(0, 79) + ".." + std::string(33, '\x80'));
}

// The first entry keeps its name; later ones get " (2)", " (3)", ... before
// the cut, so the suffix survives it. Names differing only in ASCII case
// are one name (one Windows directory could not hold both).
TEST(DatNames, TwoEntriesWithOneNameGetDistinctNames) {
    const std::string longName(130, 'L');
    const std::string dat = game("Same", 1) + game("Same", 2) + game("SAME", 3) + game("Same (2)", 4) +
                            game("Sa:me", 5) + game("Sa?me", 6) + game(longName + "A", 7) + game(longName + "A", 8) +
                            game(longName + "B", 9) + game("", 10) + "game ( name \"\" rom ( size 16384 crc 11 ) )\n";
    const std::string cutL = std::string(82, 'L') + ".." + std::string(36 - 1, 'L');
    const std::vector<std::string> want = {
        "Same", "Same (2)", "SAME (3)", "Same (2) (2)", "Sa_me", "Sa_me (2)",
        cutL + "A",
        std::string(82, 'L') + ".." + std::string(36 - 5, 'L') + "A (2)",
        cutL + "B",
        "r", "00000011",
    };
    EXPECT_EQ(namesOf(dat), want);
}

// The built-in names are safe already: none changes.
TEST(DatNames, PlainNamesStayAsTheyAre) {
    EXPECT_EQ(namesOf(game("Arsene Lupin 3rd - Babiron no Ougon Densetsu (1988) (Toho) (J)", 1) +
                      game("Kanji ROM - JIS 1st+2nd Class (For MSX-Write II) (Ascii) (J)", 2)),
              (std::vector<std::string>{"Arsene Lupin 3rd - Babiron no Ougon Densetsu (1988) (Toho) (J)",
                                        "Kanji ROM - JIS 1st+2nd Class (For MSX-Write II) (Ascii) (J)"}));
}
