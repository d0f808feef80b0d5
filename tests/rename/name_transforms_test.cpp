/*
 * Checks how a catalogue name becomes a file name under the length limits and the separator rule,
 * and checks two smaller steps alone: joining bracket groups and lowering an extension. The table
 * goes through transformName with a new run for each row, so options do not leak between rows.
 * Names are edited in place in a buffer of the caller, whereas an extension is written to a
 * separate buffer of a given size.
 */
#include "rename/name_transforms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "run/run.h"

namespace {

enum Opt { NONE = 0, F63 = 1, XBOX = 2, SEP_ = 4, NOSEP = 8 };

// A worked cut under F63: the "Another Extremely Long" row has 76 characters once its blanks are
// gone, so it keeps the first 21 and the last 36 with ".." between them, 59 in all. In the UTF-8
// row byte 21 is the first of a three-byte character, so that character is dropped and 20 letters
// remain in front.
struct Case {
    int opts;
    const char* given;
    const char* expected;
};

// The worked examples, then the edge cases around the limits.
const Case CASES[] = {
    {F63, "Arsene Lupin 3rd - Babiron no Ougon Densetsu (1988) (Toho) (J)",
     "ArseneLupin3rd-BabironnoOugonDensetsu(1988)(Toho)(J)"},
    {F63, "Some Very Long Title With Many Words In It (1988) (Maker) (J) [a1][b2][t3]",
     "SomeVeryLongTitleWithManyWordsInIt(1988)(Maker)(J)[a1b2t3]"},
    {F63, "Another Extremely Long Adventure Title For Testing Purposes (1987) (Publisher) (J) [a1]",
     "AnotherExtremelyLongA..tingPurposes(1987)(Publisher)(J)[a1]"},
    {F63, "A Ressha de Ikou - Take the A Train (1989) (Pony Canyon) (J)",
     "A Ressha de Ikou - Take the A Train (1989) (Pony Canyon) (J)"},
    {XBOX, "Cockpit, The (1987) (Taito) (J)", "Cockpit The (1987) (Taito) (J)"},
    {XBOX, "Return of Ishtar, The (1988) (Namcot) (J)", "ReturnofIshtarThe(1988)(Namcot)(J)"},
    {XBOX, "Kanji ROM - JIS 1st+2nd Class (For MSX-Write II) (Ascii) (J)", "KanjiROM-JIS1st2ndClass(FII)(Ascii)(J)"},
    {XBOX, "Akumajyo Drakyula - Vampire Killer (1986) (Konami) (J) [a3]", "AkumajyoDrakyula-VampireKonami)(J)[a3]"},
    {XBOX, "Game Title (1985) (Maker) (J) [a1][h1][t2]", "GameTitle(1985)(Maker)(J)[a1][h1][t2]"},
    {XBOX, "Title Of Game (1985) (Maker) (J) [a1][h1][t2]", "TitleOfGame(1985)(Maker)(J)[a1h1t2]"},
    {XBOX, "Super Long Title Example (1988) (Maker) (J) [a1][h1]", "SuperLongTitleExample(198ker)(J)[a1h1]"},
    {SEP_, "1942 (1986) (Ascii) (J)", "1942_(1986)_(Ascii)_(J)"},
    {NOSEP, "1942 (1986) (Ascii) (J)", "1942(1986)(Ascii)(J)"},
    {XBOX | SEP_, "Cockpit, The (1987) (Taito) (J)", "Cockpit_The_(1987)_(Taito)_(J)"},
    // No option: untouched, blanks and brackets included.
    {NONE, "Title Of Game (1985) (Maker) (J) [a1][h1][t2]", "Title Of Game (1985) (Maker) (J) [a1][h1][t2]"},
    // Exactly 60 characters stays; 61 is squeezed (blanks go first).
    {F63, "Game Name Number One Two Three (1988) (Maker Softs) (J) [a1]",
     "Game Name Number One Two Three (1988) (Maker Softs) (J) [a1]"},
    {F63, "Game Name Number One Two Three (1988) (Maker Softss) (J) [a1]",
     "GameNameNumberOneTwoThree(1988)(MakerSoftss)(J)[a1]"},
    // 60 without blanks: groups joined although 60 would not have been cut.
    {F63, "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZ [a1][b2]",
     "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZ[a1b2]"},
    // Short names under forceXbox: only "+,;=" go, also side by side.
    {XBOX, "a+,b;c=d (J)", "abcd (J)"},
    // A cut never splits a UTF-8 character: one that would split is left out.
    {F63, "aaaaaaaaaaaaaaaaaaaa\xE6\x97\xA5" "bbbbbbbbbb\xE6\x9C\xAC" "cccccccccccccccccccccccccccccccccc",
     "aaaaaaaaaaaaaaaaaaaa..cccccccccccccccccccccccccccccccccc"},
    {XBOX, "aaaaaaaaaaaaaaaaaaaaaaaa\xE6\x97\xA5" "bbbbbbbbbb\xE6\x9C\xAC" "cccccccccccc",
     "aaaaaaaaaaaaaaaaaaaaaaaacccccccccccc"},
    // force63 squeezes before the separator rule can count.
    {F63 | SEP_, "Arsene Lupin 3rd - Babiron no Ougon Densetsu (1988) (Toho) (J)",
     "ArseneLupin3rd-BabironnoOugonDensetsu(1988)(Toho)(J)"},
};

// Under XBOX the limit is 38 after the blanks are gone. "Game Title" comes to 37 and keeps its
// three groups; "Title Of Game" comes to 39, so its groups are joined, which leaves 35. What is
// still too long is cut to the first 25 and the last 13 characters, without dots.
TEST(NameTransforms, WorkedExamplesAndLimits) {
    for (const Case& c : CASES) {
        auto run = std::make_unique<::Run>();
        run->opt.force63 = (c.opts & F63) != 0;
        run->opt.forceXbox = (c.opts & XBOX) != 0;
        if (c.opts & SEP_) {
            run->opt.separatorOn = 1;
            run->opt.separatorChar = '_';
        }
        if (c.opts & NOSEP) {
            run->opt.separatorOn = 1;
            run->opt.removeSpaces = 1;
        }
        char name[NAME_BUFFER_SIZE];
        std::strcpy(name, c.given);
        // This compares pointers: the function edits the given buffer and returns it. The text is
        // compared on the next line.
        EXPECT_EQ(transformName(*run, name), name);
        EXPECT_EQ(std::string(name), c.expected) << "given \"" << c.given << "\" options " << c.opts;
    }
}

// Each "][" is taken out, including one that only forms through an earlier removal: "]]][[["
// shrinks to "]][[", then to "][" and then to nothing.
TEST(NameTransforms, JoinBracketGroups) {
    const char* cases[][2] = {
        {"[a1][!]", "[a1!]"}, {"[a1][b2][t3]", "[a1b2t3]"}, {"x][[y", "x[y"}, {"]]][[[", ""}, {"no groups", "no groups"}};
    for (auto& c : cases) {
        char name[64];
        std::strcpy(name, c[0]);
        EXPECT_EQ(std::string(joinBracketGroups(name)), c[1]);
    }
}

TEST(NameTransforms, LowerExtension) {
    char out[20];  // 19 characters and the terminator
    lowerExtension(".Rom", out, sizeof out);
    EXPECT_EQ(std::string(out), ".rom");
    lowerExtension(".MX2", out, sizeof out);
    EXPECT_EQ(std::string(out), ".mx2");
    lowerExtension(".1.078Z", out, sizeof out);
    EXPECT_EQ(std::string(out), ".1.078z");
    // The buffer still holds ".1.078z" here, so an empty result shows that the terminator is
    // written even when there is nothing to copy.
    lowerExtension("", out, sizeof out);
    EXPECT_EQ(std::string(out), "");
    // The input has 27 characters and the buffer takes 19: the dot and the letters a to r.
    lowerExtension(".ABCDEFGHIJKLMNOPQRSTUVWXYZ", out, sizeof out);
    EXPECT_EQ(std::string(out), ".abcdefghijklmnopqr");
}

}  // namespace
