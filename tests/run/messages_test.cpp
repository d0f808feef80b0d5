/*
 * Exercises message logging and report files against real temporary directories, checking both the
 * console text and what is left on disk. Each test builds a Run whose start, program and fallback
 * paths lead to three separate directories, then changes options or paths to create the condition
 * it needs. Those changes come before the first write under test. Logged text is read back after
 * closeRunFiles, while a replaced file shows its new content only once commitReplacedFile has
 * succeeded.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "platform/platform.h"
#include "run/messages.h"
#include "run/run.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

// Members are destroyed in reverse order, so the Run goes before the directories its paths lead
// to.
struct Places {
    TempDir start, program, fallback;
    std::unique_ptr<::Run> run = std::make_unique<::Run>();
    Places() {
        std::snprintf(run->startDir, sizeof run->startDir, "%s", start.path().c_str());
        // The program and fallback paths carry their own trailing separator, while the start path
        // above has none. Tests that redirect one of them keep to the same form.
        std::snprintf(run->programDir, sizeof run->programDir, "%s/", program.path().c_str());
        run->fallbackDir = fallback.path() + "/";
    }
};

}  // namespace

TEST(Messages, QuietAndLogmsgsDecideWhereTextGoes) {
    const struct {
        int quiet, logmsgs;
        const char* console;
        const char* file;  // nullptr: no message file
    } cases[] = {
        {0, 0, "one 1\ntwo\n", nullptr},
        {1, 0, "", nullptr},
        {0, 1, "one 1\ntwo\n", "one 1\ntwo\n"},
        {1, 1, "", "one 1\ntwo\n"},
    };
    // Quiet empties the console and nothing else: with both options set, the console stays blank
    // and the file still gets both lines.
    for (const auto& c : cases) {
        Places p;
        p.run->opt.quiet = c.quiet;
        p.run->opt.logMessages = c.logmsgs;
        CapturedConsole console(*p.run);
        logMessage(*p.run, "one %d\n", 1);
        logMessage(*p.run, "two\n");
        // Closing comes before the file is read, so text still held in a buffer cannot be missed.
        closeRunFiles(*p.run);
        EXPECT_EQ(console.out(), c.console);
        const std::string msgs = p.start / "MSX2Msgs.txt";
        if (c.file)
            EXPECT_EQ(readText(msgs), c.file);
        else
            EXPECT_FALSE(exists(msgs));
    }
}

TEST(Messages, MessageLogGrowsAcrossRuns) {
    Places p;
    // The earlier line would vanish if the log were opened by truncating it.
    writeText(p.start / "MSX2Msgs.txt", "earlier\n");
    p.run->opt.logMessages = 1;
    p.run->opt.quiet = 1;
    logMessage(*p.run, "later\n");
    closeRunFiles(*p.run);
    EXPECT_EQ(readText(p.start / "MSX2Msgs.txt"), "earlier\nlater\n");
}

TEST(Messages, LongMessageIsCutAt511Characters) {
    Places p;
    CapturedConsole console(*p.run);
    // With its newline the message is 2001 characters long. The cut drops that newline too, so the
    // expected text is 511 x's and nothing after them.
    const std::string big(2000, 'x');
    logMessage(*p.run, "%s\n", big.c_str());
    EXPECT_EQ(console.out(), std::string(511, 'x'));
}

// Characters, not bytes, and never inside one: bytes on POSIX, where a name
// is bytes; UTF-8 characters on Windows, shown in the ANSI code page.
TEST(Messages, LongMessageOfWideCharactersIsCutBetweenThem) {
    Places p;
    CapturedConsole console(*p.run);
    // The single leading byte puts the four-byte characters out of step with the limit. On POSIX
    // 510 bytes remain after it, which is 127 whole characters and 2 bytes of the next. On Windows
    // 510 whole characters remain, each shown as an escape.
    std::string big = "a";
    for (int i = 0; i < 600; ++i) big += "\xF0\x9F\x8E\xAE";  // U+1F3AE
    logMessage(*p.run, "%s\n", big.c_str());
    std::string want = "a";
    if (ON_WINDOWS)
        for (int i = 0; i < 510; ++i) want += "\\u{1F3AE}";
    else
        want += big.substr(1, 510);
    EXPECT_EQ(console.out(), want);
}

// Each file is found in its own home only: the record and the
// classification file in the program's, the reports in the start directory.
TEST(Messages, EveryReportFileOpensInItsHome) {
    for (const ReportFile* file : REPORT_FILES) {
        SCOPED_TRACE(file->name);
        Places p;
        const bool inProgram = file->home == ReportHome::Program;
        const std::string home = (inProgram ? p.program : p.start) / file->fileName;
        const std::string other = (inProgram ? p.start : p.program) / file->fileName;
        // A file of the right name in the wrong directory must not be picked up, so the first open
        // has to return null.
        writeText(other, "elsewhere\n");
        EXPECT_EQ(openReportFile(*p.run, *file), nullptr);
        writeText(home, "here\n");
        const OwnedFile f = openReportFile(*p.run, *file);
        ASSERT_NE(f, nullptr);
        // Sixteen bytes are ample for "here" with its newline, which fgets keeps. The text also
        // tells which of the two files was opened.
        char line[16] = "";
        ASSERT_NE(std::fgets(line, sizeof line, f.get()), nullptr);
        EXPECT_STREQ(line, "here\n");
    }
}

TEST(Messages, AppendedAndReplacedFilesLandInTheirHomes) {
    Places p;
    AppendedFile scan;
    ASSERT_TRUE(openAppendedFile(*p.run, SCAN_LISTING, scan));
    appendText(*p.run, scan, "line\n");
    EXPECT_TRUE(closeAppendedFile(*p.run, scan));
    for (const ReportFile* file : {&HAVE_LIST, &RECORD_FILE}) {
        ReplacedFile rf;
        // The test never closes this stream itself; it belongs to rf, and the commit finishes it.
        std::FILE* f = openReplacedFile(*p.run, *file, rf);
        ASSERT_NE(f, nullptr) << file->name;
        // Each file receives its own name field as content, so a mix-up between the two would
        // show. For HAVE_LIST that field is "MSX2Have", without the extension its file name has.
        std::fputs(file->name, f);
        EXPECT_TRUE(commitReplacedFile(*p.run, rf));
    }
    // The listing is compared whole, so a leftover temporary file would fail the test as surely as
    // a misplaced report.
    EXPECT_EQ(listTree(p.start.path()), (std::vector<std::string>{"MSX2Have.txt", "MSX2Scan.txt"}));
    EXPECT_EQ(readText(p.start / "MSX2Scan.txt"), "line\n");
    EXPECT_EQ(readText(p.start / "MSX2Have.txt"), "MSX2Have");
    EXPECT_EQ(listTree(p.program.path()), std::vector<std::string>{"VornMSX2.db"});
    EXPECT_EQ(readText(p.program / "VornMSX2.db"), "VornMSX2.db");
}

TEST(Messages, StartDirectoryEndingInSeparatorGetsNoSecond) {
    Places p;
    std::snprintf(p.run->startDir, sizeof p.run->startDir, "%s/", p.start.path().c_str());
    CapturedConsole console(*p.run);
    appendToReport(*p.run, HAVE_LIST, "x\n");
    // appendToReport needs no closing call: the text is readable as soon as it returns.
    EXPECT_EQ(readText(p.start / "MSX2Have.txt"), "x\n");
    EXPECT_EQ(reportPath(*p.run, HAVE_LIST), p.start.path() + "/MSX2Have.txt");
    // An empty console shows that the start directory was used, since going to the fallback place
    // prints a notice.
    EXPECT_EQ(console.out(), "");
}

TEST(Messages, UnwritableStartDirectoryFallsBack) {
    Places p;
    // A start directory that does not exist refuses every file, for root too.
    std::snprintf(p.run->startDir, sizeof p.run->startDir, "%s/gone", p.start.path().c_str());
    CapturedConsole console(*p.run);
    AppendedFile scan;
    // The open still succeeds, because the fallback directory takes the file.
    ASSERT_TRUE(openAppendedFile(*p.run, SCAN_LISTING, scan));
    EXPECT_TRUE(closeAppendedFile(*p.run, scan));
    EXPECT_TRUE(exists(p.fallback / "MSX2Scan.txt"));
    EXPECT_EQ(console.out(), "Using default log: " + p.fallback.path() + "/MSX2Scan.txt\n");

    // The record file has no fallback.
    std::snprintf(p.run->programDir, sizeof p.run->programDir, "%s/gone/", p.program.path().c_str());
    ReplacedFile record;
    EXPECT_EQ(openReplacedFile(*p.run, RECORD_FILE, record), nullptr);
    EXPECT_FALSE(exists(p.fallback / "VornMSX2.db"));
    // The captured text accumulates, so the earlier notice is expected again in front of the new
    // line.
    EXPECT_EQ(console.out(), "Using default log: " + p.fallback.path() + "/MSX2Scan.txt\nCannot write " +
                                 p.program.path() + "/gone/VornMSX2.db\n");
}

TEST(Messages, MessageLogFallbackNoticeOpensNothingTwice) {
    Places p;
    std::snprintf(p.run->startDir, sizeof p.run->startDir, "%s/gone", p.start.path().c_str());
    p.run->opt.logMessages = 1;
    CapturedConsole console(*p.run);
    logMessage(*p.run, "hello\n");
    logMessage(*p.run, "again\n");
    closeRunFiles(*p.run);
    // The notice comes once, ahead of the message that caused the file to be opened. The second
    // message reuses the open log and adds no notice.
    EXPECT_EQ(console.out(), "Using default log: " + p.fallback.path() + "/MSX2Msgs.txt\nhello\nagain\n");
    // The notice goes to the console only and is not written into the log it announces.
    EXPECT_EQ(readText(p.fallback / "MSX2Msgs.txt"), "hello\nagain\n");
}

TEST(Messages, NowhereToWriteIsSaidOnce) {
    Places p;
    std::snprintf(p.run->startDir, sizeof p.run->startDir, "%s/gone", p.start.path().c_str());
    // Both places are now missing directories, so neither can take the report.
    p.run->fallbackDir = p.fallback.path() + "/gone/";
    CapturedConsole console(*p.run);
    appendToReport(*p.run, SCAN_LISTING, "one\n");
    appendToReport(*p.run, SCAN_LISTING, "two\n");
    // The expected path is joined with a backslash and passed through nativePath, so the
    // comparison uses the platform's own form.
    const std::string report = platform::nativePath((p.start.path() + "/gone\\MSX2Scan.txt").c_str());
    // Two failed appends give one line, and it names the report's own home rather than the
    // fallback path.
    EXPECT_EQ(console.out(), "Cannot write " + report + "\n");
    EXPECT_EQ(openReportFile(*p.run, SCAN_LISTING), nullptr);
}

TEST(Messages, OverlongPathIsNotOpened) {
    Places p;
    const std::string name(520, 'n');
    // The name field points into the string above, which must therefore outlive this object.
    const ReportFile longName{name.c_str(), name.c_str(), ReportHome::Start, true, false, false};
    CapturedConsole console(*p.run);
    AppendedFile af;
    EXPECT_FALSE(openAppendedFile(*p.run, longName, af));
    // Both directories must stay empty, which also rules out a file created under a shortened
    // name.
    EXPECT_EQ(listTree(p.start.path()), std::vector<std::string>{});
    EXPECT_EQ(listTree(p.fallback.path()), std::vector<std::string>{});
}

TEST(Messages, ReplacedFileLeavesOldOrNew) {
    Places p;
    const std::string have = p.start / "MSX2Have.txt";
    writeText(have, "old\n");
    {
        ReplacedFile rf;
        std::FILE* f = openReplacedFile(*p.run, HAVE_LIST, rf);
        ASSERT_NE(f, nullptr);
        std::fputs("new, not committed\n", f);
        // While the stream is open, the old content is still found under the real name; the new
        // text is kept apart until the commit.
        EXPECT_EQ(readText(have), "old\n");
    }
    // Leaving the block destroys rf without a commit, which discards the new text and leaves no
    // extra file behind.
    EXPECT_EQ(readText(have), "old\n");
    EXPECT_EQ(listTree(p.start.path()), std::vector<std::string>{"MSX2Have.txt"});

    ReplacedFile rf;
    std::FILE* f = openReplacedFile(*p.run, HAVE_LIST, rf);
    ASSERT_NE(f, nullptr);
    std::fputs("new\n", f);
    EXPECT_TRUE(commitReplacedFile(*p.run, rf));
    EXPECT_EQ(readText(have), "new\n");
    EXPECT_EQ(listTree(p.start.path()), std::vector<std::string>{"MSX2Have.txt"});
}

// What holds a list's name and may not be replaced stays; the list goes to
// the fallback place. A read-only file is refused a replacing move on
// Windows only; a link is never written through.
TEST(Messages, AReplacedFileWhoseNameCannotBeReplacedGoesToTheFallbackPlace) {
    enum Holder { Directory, ReadOnlyFile, Link };
    for (Holder holder : {Directory, ReadOnlyFile, Link}) {
        SCOPED_TRACE(holder);
        Places p;
        const std::string have = p.start / "MSX2Have.txt";
        // The link's target lies outside the start directory and has its own text, so a write
        // through the link would be noticed.
        const std::string target = p.program / "elsewhere.txt";
        switch (holder) {
        case Directory:
            makeDirs(have);
            break;
        case ReadOnlyFile:
            if (!ON_WINDOWS) continue;  // replaced like any other file here
            writeText(have, "old\n");
            ASSERT_EQ(::chmod(have.c_str(), 0444), 0);
            break;
        case Link: {
            writeText(target, "not ours\n");
            std::error_code ec;
            // The overload with an error code does not throw, so a system that refuses links skips
            // this case instead of failing.
            std::filesystem::create_symlink(target, have, ec);
            if (ec) continue;  // no links here
            break;
        }
        }
        CapturedConsole console(*p.run);
        ReplacedFile rf;
        std::FILE* f = openReplacedFile(*p.run, HAVE_LIST, rf);
        // The caller gets a usable stream even though the name is blocked; the fallback place is
        // announced on the console, not through the return value.
        ASSERT_NE(f, nullptr);
        std::fputs("new\n", f);
        EXPECT_TRUE(commitReplacedFile(*p.run, rf));
        const std::string fallback = p.fallback.path() + "/MSX2Have.txt";
        EXPECT_EQ(console.out(), "Using default log: " + fallback + "\n");
        EXPECT_EQ(readText(fallback), "new\n");
        // The old file must be untouched. Its write permission is then restored, because Windows
        // will not delete a read-only file.
        if (holder == ReadOnlyFile) {
            EXPECT_EQ(readText(have), "old\n");
            ::chmod(have.c_str(), 0644);
        }
        if (holder == Link) {
            // is_symlink looks at the link itself, so this fails if the link was replaced by an
            // ordinary file, even one with the right content.
            EXPECT_TRUE(std::filesystem::is_symlink(have));
            EXPECT_EQ(readText(target), "not ours\n");
        }
        if (holder == Directory) {
            EXPECT_TRUE(std::filesystem::is_directory(have));
        }
    }
}
