/*
 * Checks how logChange writes one New/Old line for an image, both to the console and to
 * MSX2Log.txt in the run's start directory. The table rows go through logOnce, which builds a
 * scratch directory and a run for each row, so no option or open file carries over from one to the
 * next. The later tests build their run by hand, because they need several calls on one run, the
 * message log, or a start directory that does not exist. Each run gets its options and start
 * directory before the call, and its console is captured first.
 */
#include "rename/change_log.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "run/run.h"
#include "support/test_support.h"

namespace {

using namespace testing_support;

const char* ARKANOID = "Arkanoid 2 (1987) (Taito) (J)";

struct Logged {
    std::string console;
    std::string file;  // "<none>" when MSX2Log.txt was not created
};

// Powers of two, so a row can combine them: CHANGES | SEP_ is 9, and logOnce takes the sum apart
// again bit by bit.
enum Opt { CHANGES = 1, NEW_ONLY = 2, REVERSED = 4, SEP_ = 8, NOSEP = 16, QUIET = 32 };

Logged logOnce(int opts, const char* fileName, const char* catalogueName) {
    TempDir dir;
    auto run = std::make_unique<::Run>();
    std::snprintf(run->startDir, sizeof run->startDir, "%s", dir.path().c_str());
    run->opt.changesLog = (opts & CHANGES) != 0;
    // The sense is turned round here: without NEW_ONLY the run also logs names that do not change,
    // which is why the first canonical row expects a line with equal texts.
    run->opt.logUnchanged = (opts & NEW_ONLY) ? 0 : 1;
    run->opt.changesReversed = (opts & REVERSED) != 0;
    if (opts & SEP_) {
        run->opt.separatorOn = 1;
        run->opt.separatorChar = '_';
    }
    if (opts & NOSEP) {
        run->opt.separatorOn = 1;
        run->opt.removeSpaces = 1;
    }
    run->opt.quiet = (opts & QUIET) != 0;
    CapturedConsole console(*run);
    logChange(*run, fileName, catalogueName);
    Logged got;
    got.console = console.out();
    // Read while the run is still alive, so a row passes only if its line has reached the file by
    // the time logChange returns.
    got.file = exists(dir / "MSX2Log.txt") ? readText(dir / "MSX2Log.txt") : "<none>";
    return got;
}

struct Case {
    int opts;
    const char* fileName;
    const char* catalogueName;
    const char* line;  // nullptr: nothing logged, no file
};

// The separator rule touches the New text alone. With SEP_ the blanks of the catalogue name become
// underscores, while an Old text such as "Arkanoid 2 (1987) (Taito) (J)" keeps its blanks. The
// comparison under NEW_ONLY minds letter case, so "(j)" against "(J)" counts as a change.
const Case CASES[] = {
    {0, "game.rom", ARKANOID, nullptr},
    {CHANGES, "game.rom", ARKANOID, "New: \"Arkanoid 2 (1987) (Taito) (J)\"  Old: \"game\"\n"},
    {CHANGES | REVERSED, "game.rom", ARKANOID, "Old: \"game\"  New: \"Arkanoid 2 (1987) (Taito) (J)\"\n"},
    {CHANGES | SEP_, "game.rom", ARKANOID, "New: \"Arkanoid_2_(1987)_(Taito)_(J)\"  Old: \"game\"\n"},
    {CHANGES | NOSEP, "game.rom", ARKANOID, "New: \"Arkanoid2(1987)(Taito)(J)\"  Old: \"game\"\n"},
    // Already canonical: equal texts, or no line under changesnew whatever the extension.
    {CHANGES, "Arkanoid 2 (1987) (Taito) (J).ROM", ARKANOID,
     "New: \"Arkanoid 2 (1987) (Taito) (J)\"  Old: \"Arkanoid 2 (1987) (Taito) (J)\"\n"},
    {CHANGES | NEW_ONLY, "Arkanoid 2 (1987) (Taito) (J).ROM", ARKANOID, nullptr},
    {CHANGES | NEW_ONLY | REVERSED, "Arkanoid 2 (1987) (Taito) (J).zip", ARKANOID, nullptr},
    {CHANGES | NEW_ONLY, "Arkanoid 2 (1987) (Taito) (j).rom", ARKANOID,
     "New: \"Arkanoid 2 (1987) (Taito) (J)\"  Old: \"Arkanoid 2 (1987) (Taito) (j)\"\n"},
    // changesnew compares after the separator rule.
    {CHANGES | NEW_ONLY | SEP_, "Arkanoid 2 (1987) (Taito) (J).rom", ARKANOID,
     "New: \"Arkanoid_2_(1987)_(Taito)_(J)\"  Old: \"Arkanoid 2 (1987) (Taito) (J)\"\n"},
    {CHANGES | NEW_ONLY | SEP_, "Arkanoid_2_(1987)_(Taito)_(J).rom", ARKANOID, nullptr},
    {CHANGES | NEW_ONLY | REVERSED, "game.mx2", ARKANOID, "Old: \"game\"  New: \"Arkanoid 2 (1987) (Taito) (J)\"\n"},
    // Old text: archive names lose their ending; only the last dot counts; a leading dot does not.
    {CHANGES, "game.ZIP", ARKANOID, "New: \"Arkanoid 2 (1987) (Taito) (J)\"  Old: \"game\"\n"},
    {CHANGES, "a.b.rom", ARKANOID, "New: \"Arkanoid 2 (1987) (Taito) (J)\"  Old: \"a.b\"\n"},
    {CHANGES, ".rom", ARKANOID, "New: \"Arkanoid 2 (1987) (Taito) (J)\"  Old: \".rom\"\n"},
    {CHANGES, "noext", ARKANOID, "New: \"Arkanoid 2 (1987) (Taito) (J)\"  Old: \"noext\"\n"},
    {CHANGES, "{Vorn}Arkanoid 2 (1987) (Taito) (J).rom", ARKANOID,
     "New: \"Arkanoid 2 (1987) (Taito) (J)\"  Old: \"{Vorn}Arkanoid 2 (1987) (Taito) (J)\"\n"},
};

TEST(ChangeLog, LinesOnConsoleAndInFile) {
    for (const Case& c : CASES) {
        const Logged got = logOnce(c.opts, c.fileName, c.catalogueName);
        // Options show up as their sum in a failure message: 11 is CHANGES, NEW_ONLY and SEP_.
        const std::string where = std::string("file ") + c.fileName + " options " + std::to_string(c.opts);
        EXPECT_EQ(got.console, c.line ? c.line : "") << where;
        // A null line means two things at once: a silent console and no log file, since a call
        // that logs nothing must not create one.
        EXPECT_EQ(got.file, c.line ? c.line : "<none>") << where;
    }
}

// With quiet on, the line is kept from the console and from the message log alike, although
// logMessages is set; only MSX2Log.txt receives it.
TEST(ChangeLog, QuietWritesTheFileOnlyNotTheMessageLog) {
    TempDir dir;
    auto run = std::make_unique<::Run>();
    std::snprintf(run->startDir, sizeof run->startDir, "%s", dir.path().c_str());
    run->opt.changesLog = 1;
    run->opt.quiet = 1;
    run->opt.logMessages = 1;
    CapturedConsole console(*run);
    logChange(*run, "game.rom", ARKANOID);
    closeRunFiles(*run);
    EXPECT_EQ(console.out(), "");
    EXPECT_EQ(readText(dir / "MSX2Log.txt"), "New: \"Arkanoid 2 (1987) (Taito) (J)\"  Old: \"game\"\n");
    EXPECT_FALSE(exists(dir / "MSX2Msgs.txt"));
}

TEST(ChangeLog, AppendsAcrossCallsAndReachesTheMessageLog) {
    TempDir dir;
    // Text from before the run has to stay at the head of the file; opening the log for
    // overwriting would lose it.
    writeText(dir / "MSX2Log.txt", "earlier\n");
    auto run = std::make_unique<::Run>();
    std::snprintf(run->startDir, sizeof run->startDir, "%s", dir.path().c_str());
    run->opt.changesLog = 1;
    run->opt.logMessages = 1;
    CapturedConsole console(*run);
    logChange(*run, "one.rom", "1942 (1986) (Ascii) (J)");
    logChange(*run, "two.mx2", ARKANOID);
    // Closed before reading back, so the comparison does not depend on when buffered text is
    // written out.
    closeRunFiles(*run);
    const std::string lines =
        "New: \"1942 (1986) (Ascii) (J)\"  Old: \"one\"\n"
        "New: \"Arkanoid 2 (1987) (Taito) (J)\"  Old: \"two\"\n";
    EXPECT_EQ(readText(dir / "MSX2Log.txt"), "earlier\n" + lines);
    EXPECT_EQ(console.out(), lines);
    EXPECT_EQ(readText(dir / "MSX2Msgs.txt"), lines);
}

// The file that can be made nowhere is said once; every line still reaches the console.
TEST(ChangeLog, UnopenableFileIsSaidOnceAndTheLinesStillReachTheConsole) {
    TempDir dir;
    auto run = std::make_unique<::Run>();
    // A directory that does not exist makes the open fail, and with no fallbackDir set there is no
    // second place to try.
    std::snprintf(run->startDir, sizeof run->startDir, "%s", (dir / "missing").c_str());
    run->opt.changesLog = 1;
    CapturedConsole console(*run);
    logChange(*run, "game.rom", ARKANOID);
    logChange(*run, "other.rom", ARKANOID);
    // nativePath gives the expected path the form of the platform the test runs on, because the
    // backslash is not a separator everywhere.
    EXPECT_EQ(console.out(), "Cannot write " + platform::nativePath((dir / "missing\\MSX2Log.txt").c_str()) + "\n"
                             "New: \"Arkanoid 2 (1987) (Taito) (J)\"  Old: \"game\"\n"
                             "New: \"Arkanoid 2 (1987) (Taito) (J)\"  Old: \"other\"\n");
    EXPECT_EQ(listTree(dir.path()), std::vector<std::string>{});
}

TEST(ChangeLog, FallbackPlaceIsAnnouncedBeforeTheLine) {
    TempDir dir, home;
    auto run = std::make_unique<::Run>();
    std::snprintf(run->startDir, sizeof run->startDir, "%s", (dir / "missing").c_str());
    // The directory carries its closing slash, because the file name is put straight behind it.
    run->fallbackDir = home.path() + "/";
    run->opt.changesLog = 1;
    CapturedConsole console(*run);
    logChange(*run, "game.rom", ARKANOID);
    const std::string line = "New: \"Arkanoid 2 (1987) (Taito) (J)\"  Old: \"game\"\n";
    EXPECT_EQ(console.out(), "Using default log: " + home.path() + "/MSX2Log.txt\n" + line);
    EXPECT_EQ(readText(home / "MSX2Log.txt"), line);
}

}  // namespace
