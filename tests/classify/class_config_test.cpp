/*
 * Checks how VornInfo.cfg is read into a run and how catalogue entries are then matched against
 * its patterns. Most tests pass a configuration text to load(), which writes it to a temporary
 * folder, reads it with readClassConfig and keeps the console output beside the run. They then
 * look at the pattern records, the extension list, the options or the messages. The matching tests
 * go on to matchClassPattern, which gives the index of a record or -1. Section tag and options
 * have to be in place before the read, as they affect its result.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "run/run.h"
#include "catalogue/catalogue.h"
#include "classify/class_config.h"
#include "support/console_text.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

struct Config {
    TempDir program;
    std::unique_ptr<::Run> run = std::make_unique<::Run>();
    std::string console;

    // A null text writes no file at all, which is how the missing-file case is made; an empty
    // string would still create one.
    explicit Config(const std::string* text, const char* section = "[MSX2]") {
        std::snprintf(run->programDir, sizeof run->programDir, "%s/", program.path().c_str());
        std::strcpy(run->opt.sectionTag, section);
        initCatalogue(*run);
        if (text) writeText(program / "VornInfo.cfg", *text);
        CapturedConsole c(*run);
        readClassConfig(*run);
        // Copied out here because the capture ends with the constructor, while the tests look at
        // the messages later.
        console = c.out();
    }
    const ClassPattern& rec(int i) const { return run->patterns[i]; }
};

Config load(const std::string& text, const char* section = "[MSX2]") { return Config(&text, section); }

// Gives the index that matchClassPattern expects, or -1 when no catalogue name is exactly equal.
int entryNamed(const char* name) {
    for (int i = 0; i < CATALOGUE_SIZE; ++i)
        if (std::strcmp(catalogueName(i), name) == 0) return i;
    return -1;
}

}  // namespace

TEST(ClassConfig, MissingFileKeepsDefaults) {
    Config c(nullptr);
    EXPECT_EQ(c.console, missingConfig(c.program.path() + "/VornInfo.cfg"));
    EXPECT_EQ(c.run->configLoaded, 0);
    EXPECT_STREQ(c.run->extensionList, ".rom.mx2");
    EXPECT_EQ(matchClassPattern(*c.run, 0), -1);
    // Every later call tries again and says so again.
    CapturedConsole again(*c.run);
    readClassConfig(*c.run);
    EXPECT_EQ(again.out(), c.console);
}

TEST(ClassConfig, PatternLinesAndTheirFields) {
    Config c = load(
        "# a comment: not a pattern\n"
        "Konami: ignored, outside the section\n"
        "[MSX2]\n"
        "*ABC:Letters\n"
        "Konami*(Demo):Konami\\Demos;rom;N\n"
        "Taito:Taito;mx2;x\n"
        "Long:L;toolong\n"
        "Small:S;ab;n\n"
        "Plain:\n"
        "Trail :Blank\n"
        "x\n"
        "Nothing here\n"
        "Colon:a:b\n"
        "[Other]\n"
        "Hal:Hal\n");
    // The quoted line keeps its own line end, so the closing quote falls on the next line. The
    // one-character line "x" and the lines outside the section give no message.
    EXPECT_EQ(c.console,
              "Extensions in .cfg file must be < 6 chars\n"
              "Cannot interpret \"Nothing here\n\"\n");
    EXPECT_EQ(c.run->configLoaded, 1);
    // The first colon ends the pattern, so "Colon:a:b" has the directory "a:b", and a backslash is
    // added to each directory. An extension that is too long is dropped but its record stays. "N"
    // or "n" as the third field clears countAsMissing; "x" leaves it at 1.
    const struct {
        const char *pattern, *directory, *extension;
        int countAsMissing;
    } expected[] = {
        {"*ABC", "Letters\\", "", 1},      {"Konami*(Demo)", "Konami\\Demos\\", "rom", 0},
        {"Taito", "Taito\\", "mx2", 1},    {"Long", "L\\", "", 1},
        {"Small", "S\\", "ab", 0},         {"Plain", "\\", "", 1},
        {"Trail ", "Blank\\", "", 1},      {"Colon", "a:b\\", "", 1},
        {"", "", "", 1},
    };
    // Eight records and the empty one after them, which shows that neither the skipped lines nor
    // "Hal" took a place.
    for (int i = 0; i < 9; ++i) {
        EXPECT_STREQ(c.rec(i).pattern, expected[i].pattern) << i;
        EXPECT_STREQ(c.rec(i).directory, expected[i].directory) << i;
        EXPECT_STREQ(c.rec(i).extension, expected[i].extension) << i;
        EXPECT_EQ(c.rec(i).countAsMissing, expected[i].countAsMissing) << i;
    }
}

TEST(ClassConfig, WindowsLineEndsReadAsUnixOnes) {
    const std::string text =
        "oldformat=y\n[MSX2]\nEXT=.rom.mx1\nKonami*(Demo):Konami\\Demos;rom;N\nx\nNothing here\n"
        "Small:S;ab;n\n[Other]\nHal:Hal\n";
    std::string crlf;
    for (char ch : text) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    Config unix = load(text);
    Config windows = load(crlf);
    EXPECT_EQ(windows.console, unix.console);
    // Compared with a literal as well, so that both readings going wrong in the same way would
    // still fail.
    EXPECT_EQ(windows.console, "Old Format Enabled\nCannot interpret \"Nothing here\n\"\n");
    EXPECT_STREQ(windows.run->extensionList, ".rom.mx1");
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(windows.rec(i).pattern, unix.rec(i).pattern) << i;
        EXPECT_STREQ(windows.rec(i).directory, unix.rec(i).directory) << i;
        EXPECT_STREQ(windows.rec(i).extension, unix.rec(i).extension) << i;
        EXPECT_EQ(windows.rec(i).countAsMissing, unix.rec(i).countAsMissing) << i;
    }
    EXPECT_STREQ(windows.rec(1).pattern, "Small");
}

TEST(ClassConfig, ExtensionLines) {
    // A missing leading dot is added, even to an empty list. A later EXT line replaces an earlier
    // one, a tab ends the value but a blank does not, and the line counts only inside the section.
    const struct {
        const char* text;
        const char* list;
    } cases[] = {
        {"[MSX2]\nEXT=rom\n", ".rom"},
        {"[MSX2]\nEXT=.rom.mx2\n", ".rom.mx2"},
        {"[MSX2]\nEXT=\n", "."},
        {"[MSX2]\nEXT=rom\nEXT=.mx1\ttab\n", ".mx1"},
        {"[MSX2]\nEXT=.a b\n", ".a b"},
        {"EXT=.zzz\n[MSX2]\n", ".rom.mx2"},
    };
    // The temporary Config lives until the comparison is done, so its list can still be read here.
    for (const auto& c : cases) EXPECT_STREQ(load(c.text).run->extensionList, c.list) << c.text;
    Config lower = load("[MSX2]\next=.abc\n");
    EXPECT_STREQ(lower.run->extensionList, ".rom.mx2");
    EXPECT_EQ(lower.console, "Cannot interpret \"ext=.abc\n\"\n");
}

TEST(ClassConfig, OldFormatLines) {
    Config on = load("oldformat=y\n[MSX2]\noldformat=Y\n");
    EXPECT_EQ(on.run->opt.oldFormat, 1);
    // Inside the section the line is also not interpretable.
    EXPECT_EQ(on.console, "Old Format Enabled\nCannot interpret \"oldformat=Y\n\"\n");
    Config off = load("OLDFORMAT=n\n");
    EXPECT_EQ(off.run->opt.oldFormat, 0);
    EXPECT_EQ(off.console, "");
}

TEST(ClassConfig, OldFormatFromTheCommandLineCanBeCleared) {
    TempDir program;
    // Built by hand because Config reads the file in its constructor, leaving no moment to set
    // oldFormat before it.
    auto run = std::make_unique<::Run>();
    std::snprintf(run->programDir, sizeof run->programDir, "%s/", program.path().c_str());
    std::strcpy(run->opt.sectionTag, "[MSX2]");
    run->opt.oldFormat = 1;
    writeText(program / "VornInfo.cfg", "oldformat=N\n");
    CapturedConsole console(*run);
    readClassConfig(*run);
    EXPECT_EQ(console.out(), "New Format Enabled\n");
    EXPECT_EQ(run->opt.oldFormat, 0);
}

TEST(ClassConfig, SectionTagSelectsLines) {
    // The section may come twice; its patterns are joined in file order without a gap, so "Hal"
    // directly follows "Konami".
    const std::string text = "[MSX2]\nKonami:K\n[Other]\nTaito:T\n[MSX2]\nHal:H\n";
    Config c = load(text);
    EXPECT_STREQ(c.rec(0).pattern, "Konami");
    EXPECT_STREQ(c.rec(1).pattern, "Hal");
    EXPECT_STREQ(c.rec(2).pattern, "");
    Config other = load(text, "[Other]");
    EXPECT_STREQ(other.rec(0).pattern, "Taito");
    EXPECT_STREQ(other.rec(1).pattern, "");
}

TEST(ClassConfig, LongAndShortLines) {
    // Of the 260 letters the first 254 are reported and dropped; the other 6 and ":dir" are then
    // read as a valid pattern line.
    const std::string longLine = "[MSX2]\n" + std::string(260, 'k') + ":dir\nok:d\n";
    Config c = load(longLine);
    // 254 characters are one piece; the rest is read as a further line.
    EXPECT_EQ(c.console, "Line [" + std::string(254, 'k') + "] too long in .cfg file\n");
    EXPECT_STREQ(c.rec(0).pattern, "kkkkkk");
    EXPECT_STREQ(c.rec(0).directory, "dir\\");
    EXPECT_STREQ(c.rec(1).pattern, "ok");

    const std::string edge = "[MSX2]\n" + std::string(249, 'a') + ":b\n" + std::string(250, 'a') + ":b\n";
    Config e = load(edge);  // 253 with its line end: too long; 252 is fine
    EXPECT_EQ(e.console, "Line [" + std::string(250, 'a') + ":b\n] too long in .cfg file\n");
    EXPECT_EQ(std::strlen(e.rec(0).pattern), 249u);
    EXPECT_STREQ(e.rec(1).pattern, "");
}

TEST(ClassConfig, RecordLimit) {
    std::string text = "[MSX2]\n";
    // Six lines more than fit, p999 to p1004, yet the message is given once; the last record kept
    // is p998 at index 998.
    for (int i = 0; i < 1005; ++i) text += "p" + std::to_string(i) + ":d\n";
    Config c = load(text);
    EXPECT_EQ(c.console, "Only 999 patterns allowed!\n");
    EXPECT_STREQ(c.rec(998).pattern, "p998");
}

TEST(ClassConfig, MatchingRules) {
    // "*abc" matches names by their first letter in either case, and parts joined by "*" must all
    // occur in the name. The first matching record wins: "Arsene Lupin" also fits record 2 but
    // gets 0.
    Config c = load(
        "[MSX2]\n"
        "*abc:Letters\n"
        "Konami*(Demo):Demos\n"
        "(Toho)*Arsene:Both\n"
        "Tetris :Blank\n"
        "*:Star\n");
    const struct {
        const char* name;
        int record;
    } cases[] = {
        {"Akumajyo Drakyula - Vampire Killer (1986) (Konami) (J)", 0},
        {"Cockpit, The (1987) (Taito) (J)", 0},
        {"Metal Gear 2 - Solid Snake (Demo) (1990) (Konami) (J)", 1},
        {"Arsene Lupin 3rd - Babiron no Ougon Densetsu (1988) (Toho) (J)", 0},
        {"Tetris (1988) (Bps) (J)", 3},
        {"Zukkoke Yajikita Onmitsudoutyuu (1987) (Hal) (J)", 4},
    };
    for (const auto& m : cases) {
        const int e = entryNamed(m.name);
        // Stops before a name that was not found could pass -1 on as an entry index.
        ASSERT_NE(e, -1) << m.name;
        EXPECT_EQ(matchClassPattern(*c.run, e), m.record) << m.name;
    }
}

TEST(ClassConfig, SubstringRuleIsCaseSensitiveAndUnordered) {
    // "konami" does not find "(Konami)", unlike the letter list, which ignores case. "(J)*Metal"
    // matches although "(J)" stands after "Metal" in the name.
    Config c = load("[MSX2]\nkonami:Lower\n(J)*Metal:Reversed\n");
    EXPECT_EQ(matchClassPattern(*c.run, entryNamed("Akumajyo Drakyula - Vampire Killer (1986) (Konami) (J)")), -1);
    EXPECT_EQ(matchClassPattern(*c.run, entryNamed("Metal Gear 2 - Solid Snake (Demo) (1990) (Konami) (J)")), 1);
}

TEST(ClassConfig, EmptyPatternEndsTheTable) {
    // The line ":nothing" stores an empty pattern in record 0. Matching stops at the first empty
    // pattern, so the "*" in record 1 is never reached.
    Config c = load("[MSX2]\n:nothing\n*:Star\n");
    EXPECT_STREQ(c.rec(1).pattern, "*");
    for (int i = 0; i < CATALOGUE_SIZE; ++i) EXPECT_EQ(matchClassPattern(*c.run, i), -1);
}

TEST(ClassConfig, ReadOnlyOnce) {
    Config c = load("[MSX2]\nKonami:K\n");
    writeText(c.program / "VornInfo.cfg", "[MSX2]\nTaito:T\n");
    // Once a file has been loaded a further call leaves the table alone, whereas a missing file is
    // looked for again.
    readClassConfig(*c.run);
    EXPECT_STREQ(c.rec(0).pattern, "Konami");
}
