/*
 * Checks how a collection of held catalogue entries is written to disk at the end of a run and
 * loaded again at the start of the next. The tests set the two per-entry counters of a Run, call
 * the list writers, and compare console text and file contents exactly. Files in temporary program
 * and start directories are the sole link between runs, so a second Run built over the same
 * directories plays the next session. Loading prefers the binary record in the program directory
 * and falls back to the text Have list in the start directory. The later tests make opening,
 * writing or replacing a file fail, and check which old files survive and what is reported.
 */
#include "records/records.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "run/messages.h"
#include "run/run.h"
#include "catalogue/catalogue.h"
#include "classify/class_config.h"
#include "support/catalogue_scratch.h"
#include "support/console_text.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

std::vector<int> allEntries() {
    std::vector<int> v;
    for (int i = 0; i < CATALOGUE_SIZE; ++i) v.push_back(i);
    return v;
}

// Reduces the counters to the set of entries held at all. An entry counted twice looks the same as
// one counted once, so comparisons through this set say nothing about duplicates.
std::set<int> markedEntries(const Run& run) {
    std::set<int> s;
    for (int i = 0; i < CATALOGUE_SIZE; ++i)
        if (run.haveCount[i] != 0) s.insert(i);
    return s;
}

// Members are initialised in declaration order: the directories must exist before their canonical
// paths are taken, and both paths before the Run is built from them. Destruction goes the other
// way, so the Run is gone before its directories are.
class Records : public ::testing::Test {
protected:
    TempDir progDir, startDir, homeDir;
    std::string prog = canonicalPath(progDir.path());
    std::string start = canonicalPath(startDir.path());
    std::unique_ptr<::Run> run = scratchRun(prog, start);

    std::string db() const { return prog + "/VornMSX2.db"; }
    std::string inStart(const std::string& name) const { return start + "/" + name; }
    // Assigns both counters rather than adding to them, so a later call with zeros takes an entry
    // out again. The first count covers all runs, the second this run alone; 1 and 0 therefore
    // mean held from before and not found now.
    void hold(int entry, int have, int thisRun) {
        run->haveCount[entry] = static_cast<int8_t>(have);
        run->runCount[entry] = static_cast<int8_t>(thisRun);
    }
};

TEST_F(Records, HaveListAndRecordFileAreWrittenInTableOrderAndReadBack) {
    hold(165, 1, 1);
    hold(0, 1, 1);
    hold(12, 1, 0);
    {
        CapturedConsole con(*run);
        // One call produces the Have list, the binary record and, where counts call for them, the
        // duplicate lists. Entries were marked as 165, 0, 12, yet the files must come out as 0,
        // 12, 165.
        writeHaveList(*run);
        EXPECT_EQ(con.out(), "You have 3 of 166 known " + NEW_FIELDS + "\n\n");
    }
    EXPECT_EQ(readText(inStart("MSX2Have.txt")),
              " You have 3 of 166 known " + NEW_FIELDS + "\n\n" + nameLines({0, 12, 165}));
    // The bytes are spelled out here instead of coming from recordFileBytes, so the layout is
    // pinned independently of that helper: an 8-byte header, then 4 bytes for each held entry, 8 +
    // 3 * 4 = 20 in all.
    const std::vector<uint8_t> expected = {'V',  'O',  'R',  'N',  0x00, 0x00, 0x00, 0x1E, 0xc9, 0x9e, 0x56, 0x01,
                                           0x00, 0xd3, 0x6a, 0xf6, 0xd0, 0xec, 0xec, 0xc6};
    EXPECT_EQ(readFile(db()), expected);
    // Every count is 1 at most, so neither duplicate list may be created.
    EXPECT_FALSE(exists(inStart("RIZ2IviveG.txt")));
    EXPECT_FALSE(exists(inStart("RIZ2IviveL.txt")));
    EXPECT_EQ(temporaryFilesIn(prog), std::vector<std::string>{});
    EXPECT_EQ(temporaryFilesIn(start), std::vector<std::string>{});

    // The next run reads the record file and ignores the Have list.
    writeText(inStart("MSX2Have.txt"), " header\n\n" + nameLines({1, 2}));
    auto next = scratchRun(prog, start);
    CapturedConsole con(*next);
    loadCollection(*next);
    EXPECT_EQ(con.out(), "Found VornMSX2.db, Ignoring MSX2Have\n");
    EXPECT_EQ(markedEntries(*next), (std::set<int>{0, 12, 165}));
    // Loaded entries raise the overall count but not the count of this run; otherwise a file found
    // once now would be listed as a duplicate of this session.
    for (int i = 0; i < CATALOGUE_SIZE; ++i) EXPECT_EQ(next->runCount[i], 0);
}

TEST_F(Records, SummariesFollowTheFormatSwitch) {
    // The N in the third field of the Konami row is what takes that class out of the missing
    // entries. The Demo row has no such field, so its entries stay missing.
    writeText(prog + "/VornInfo.cfg", "[MSX2]\n(Konami):Konami;;N\n(Demo):Demos\n");
    readClassConfig(*run);
    ASSERT_TRUE(run->configLoaded);
    hold(7, 1, 1);  // a Konami entry held: neither missing nor excluded
    hold(0, 1, 1);
    std::vector<int> missing;
    int excluded = 0;
    for (int i = 0; i < CATALOGUE_SIZE; ++i) {
        // Both held entries are left out of both tallies. Entry 7 would otherwise count as
        // excluded because of its name, but exclusion applies to entries that are not held.
        if (i == 0 || i == 7) continue;
        if (std::strstr(catalogueName(i), "(Konami)"))
            ++excluded;
        else
            missing.push_back(i);
    }
    // Guards the test data: without excluded entries the reduced total would equal 166 and the
    // exclusion would go unchecked.
    ASSERT_GT(excluded, 1);
    // Excluded entries leave the total as well as the missing count, while the two held ones stay
    // in the total. If 10 were excluded, the summary would read 154 missing of 156. The Have
    // summary keeps the full 166.
    const std::string total = std::to_string(166 - excluded);
    const std::string missCount = std::to_string(missing.size());

    struct Case {
        int oldFormat;
        std::string missSummary, haveSummary;
    };
    const Case cases[] = {
        {0, "You are missing " + missCount + " of " + total + " known " + NEW_FIELDS + "\n\n",
         "You have 2 of 166 known " + NEW_FIELDS + "\n\n"},
        {1,
         "You are missing " + missCount + " of " + total + " known " + OLD_FIELDS + " (" + std::to_string(excluded) +
             " excluded)\n\n",
         "You have 2 of 166 known " + OLD_FIELDS + "\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oldFormat);
        // The switch changes the field wording and adds the excluded count to the Miss summary.
        // The name lines below the summary are the same in both formats, and so is the choice of
        // entries.
        run->opt.oldFormat = c.oldFormat;
        CapturedConsole con(*run);
        writeMissList(*run);
        writeHaveList(*run);
        EXPECT_EQ(con.out(), c.missSummary + c.haveSummary);
        EXPECT_EQ(readText(inStart("MSX2Miss.txt")), " " + c.missSummary + nameLines(missing));
        EXPECT_EQ(readText(inStart("MSX2Have.txt")), " " + c.haveSummary + nameLines({0, 7}));
    }
}

// With no entry held, writeHaveList prints nothing and touches none of its files, so a run that
// found and loaded nothing cannot wipe out an earlier Have list, duplicate list or record.
TEST_F(Records, MissListWithNothingHeldListsEveryEntryAndNoHaveListIsWritten) {
    writeText(inStart("MSX2Have.txt"), "old have\n");
    writeText(inStart("RIZ2IviveG.txt"), "old dupes\n");
    writeFile(db(), recordFileBytes({catalogueCrcValue(3)}));
    CapturedConsole con(*run);
    writeMissList(*run);
    writeHaveList(*run);
    EXPECT_EQ(con.out(), "You are missing 166 of 166 known " + NEW_FIELDS + "\n\n");
    EXPECT_EQ(readText(inStart("MSX2Miss.txt")),
              " You are missing 166 of 166 known " + NEW_FIELDS + "\n\n" + nameLines(allEntries()));
    EXPECT_EQ(readText(inStart("MSX2Have.txt")), "old have\n");
    EXPECT_EQ(readText(inStart("RIZ2IviveG.txt")), "old dupes\n");
    EXPECT_EQ(readFile(db()), recordFileBytes({catalogueCrcValue(3)}));
}

TEST_F(Records, RecordFileForms) {
    const uint32_t unknown = 0xdeadbeef;
    // The test needs a value that matches no entry; this stops it at once if the catalogue ever
    // gains this one.
    ASSERT_EQ(findByCrcValue(*run, unknown), -1);
    // Builds a well-formed record, then lays head over its first bytes and appends tail. A
    // 4-character head replaces the magic alone, 7 characters also change offsets 4 to 6, and 8
    // reach the byte at offset 7. The head must not be longer than the file it is copied over.
    auto bytes = [](std::string head, std::vector<uint32_t> crcs, std::string tail = "") {
        std::vector<uint8_t> b = recordFileBytes(crcs);
        std::copy(head.begin(), head.end(), b.begin());
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        int result;
        std::set<int> marked;
    };
    // A result of 1 means the header was accepted, even if no entry follows; 0 means it was
    // refused and nothing was marked. After a good header, a trailing part of fewer than 4 bytes
    // is dropped, unknown values are passed over, and neither order nor repetition matters. The
    // string holding zero bytes is given its length, since it would otherwise end at the first of
    // them.
    const Case cases[] = {
        {"header only", bytes("VORN", {}), 1, {}},
        {"any bytes at offsets 4 to 6", bytes("VORN\xff\x12\x34", {catalogueCrcValue(5)}), 1, {5}},
        {"wrong magic", bytes("VORM", {catalogueCrcValue(5)}), 0, {}},
        {"offset 7 not 0x1E", bytes(std::string("VORN\0\0\0\x1F", 8), {catalogueCrcValue(5)}), 0, {}},
        {"shorter than its magic", {'V', 'O', 'R'}, 0, {}},
        {"header cut short", {'V', 'O', 'R', 'N', 0, 0}, 0, {}},
        {"a last value cut short", bytes("VORN", {catalogueCrcValue(3)}, "\xd0\xec\xec"), 1, {3}},
        {"out of order and unknown values",
         bytes("VORN", {catalogueCrcValue(100), unknown, catalogueCrcValue(2), catalogueCrcValue(150),
                        catalogueCrcValue(50), catalogueCrcValue(50)}),
         1,
         {2, 50, 100, 150}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Marks stay in a Run once set, so each case needs a new one; the record file itself is
        // simply overwritten.
        auto r = scratchRun(prog, start);
        writeFile(db(), c.file);
        CapturedConsole con(*r);
        EXPECT_EQ(readRecordFile(*r), c.result);
        // The reader reports a refused file through its result alone. The messages about the
        // record come from loadCollection.
        EXPECT_EQ(con.out(), "");
        EXPECT_EQ(markedEntries(*r), c.marked);
    }
}

TEST_F(Records, HaveListIsReadWhenTheRecordFileIsNotUsable) {
    // The reader moves forward through the table and does not go back. After 5 and 20, entry 10 is
    // behind the position and is lost, while 30 is still ahead and is found after the unknown
    // line. The names with a blank or a stray byte in front are not marked, and 50 fails to match
    // once its last character is gone. That leaves 5, 20, 30 and 45; the 9 in the summary line has
    // no effect.
    const std::string have = " You have 9 of 166 known " + NEW_FIELDS + "\n\n" + nameLines({5, 20}) +
                             nameLines({10}) +                              // stands before 20: lost
                             "Not A Catalogue Name\n" + nameLines({30}) +   // unknown line, position stays
                             " " + nameLines({40}) +                        // blank-led: skipped
                             "\x7f" + nameLines({41}) + "\xc3" + nameLines({42}) + "ab\n" + "a\r\n" +
                             catalogueName(45) + "\r\n" +                  // CR LF ends a line too
                             catalogueName(50);                             // no line end: loses a character
    writeText(inStart("MSX2Have.txt"), have);
    {
        CapturedConsole con(*run);
        loadCollection(*run);
        EXPECT_EQ(con.out(), "Unable to open VornMSX2.db\n");
        EXPECT_EQ(markedEntries(*run), (std::set<int>{5, 20, 30, 45}));
    }
    // A record file of the wrong form is not reported; nodb ignores a good one.
    writeFile(db(), {'X', 'O', 'R', 'N', 0, 0, 0, 0x1E});
    // A new Run, so the marks must come from reading the Have list again after the record was
    // refused, not from the load above.
    auto bad = scratchRun(prog, start);
    {
        CapturedConsole con(*bad);
        loadCollection(*bad);
        EXPECT_EQ(con.out(), "");
        EXPECT_EQ(markedEntries(*bad), (std::set<int>{5, 20, 30, 45}));
    }
    // Entry 1 is not in the Have list, so its absence from the marks shows that the valid record
    // was not read.
    writeFile(db(), recordFileBytes({catalogueCrcValue(1)}));
    auto nodb = scratchRun(prog, start);
    nodb->opt.noDb = 1;
    CapturedConsole con(*nodb);
    loadCollection(*nodb);
    EXPECT_EQ(con.out(), "NODB specified, ignoring VornMSX2.db\n");
    EXPECT_EQ(markedEntries(*nodb), (std::set<int>{5, 20, 30, 45}));
}

TEST_F(Records, MissingRecordFileIsNotReportedInMessExport) {
    // In this mode loading prints nothing, whether the record is missing or found. The choice of
    // source is unchanged: entry 4 comes from the Have list, then entry 6 from the record once
    // there is one.
    run->opt.messExport = 1;
    writeText(inStart("MSX2Have.txt"), nameLines({4}));
    CapturedConsole con(*run);
    loadCollection(*run);
    EXPECT_EQ(con.out(), "");
    EXPECT_EQ(markedEntries(*run), (std::set<int>{4}));
    writeFile(db(), recordFileBytes({catalogueCrcValue(6)}));
    auto found = scratchRun(prog, start);
    found->opt.messExport = 1;
    CapturedConsole con2(*found);
    loadCollection(*found);
    EXPECT_EQ(con2.out(), "");
    EXPECT_EQ(markedEntries(*found), (std::set<int>{6}));
}

TEST_F(Records, NodbWritesTheHaveListAndLeavesTheRecordFile) {
    run->opt.noDb = 1;
    // The record names entry 9 while entry 2 is held, so any update of the file would show in the
    // byte comparison below.
    writeFile(db(), recordFileBytes({catalogueCrcValue(9)}));
    hold(2, 1, 1);
    CapturedConsole con(*run);
    writeHaveList(*run);
    EXPECT_EQ(con.out(), "You have 1 of 166 known " + NEW_FIELDS + "\n\nNODB specified, VornMSX2.db was not updated\n");
    EXPECT_EQ(readText(inStart("MSX2Have.txt")), " You have 1 of 166 known " + NEW_FIELDS + "\n\n" + nameLines({2}));
    EXPECT_EQ(readFile(db()), recordFileBytes({catalogueCrcValue(9)}));
    EXPECT_EQ(temporaryFilesIn(prog), std::vector<std::string>{});
}

TEST_F(Records, DuplicateLists) {
    struct Holding {
        int entry, have, thisRun;
    };
    struct Case {
        const char* what;
        std::vector<Holding> held;
        std::string console, dupesAll, dupesRun;
    };
    const std::string n0 = catalogueName(0), n3 = catalogueName(3), n9 = catalogueName(9);
    const std::string heading = "Multiple copies of the following were found (this session):\n";
    // The list of all runs takes entries whose overall count is above 1 and is replaced; the list
    // of this run takes those whose run count is above 1 and is appended to. Entry 0 with counts 2
    // and 1 is therefore in the first list alone. The closing total counts entries, not spare
    // copies: counts of 2, 3 and 2 give 3, not 4. The heading appears only if this run has
    // duplicates.
    const Case cases[] = {
        {"recorded before and found again, found three times, found twice",
         {{0, 2, 1}, {3, 3, 3}, {7, 1, 1}, {9, 2, 2}},
         "You have 4 of 166 known " + NEW_FIELDS + "\n\n" + heading + n3 + " [3 copies]\n" + n9 +
             " [2 copies]\n3 duplicates in total were found (previous + this session)\n",
         n0 + " [2 copies]\n" + n3 + " [3 copies]\n" + n9 + " [2 copies]\n",
         "from before\n" + n3 + " [3 copies]\n" + n9 + " [2 copies]\n"},
        {"one entry above 1, none twice in this run",
         {{0, 2, 1}, {7, 1, 0}},
         "You have 2 of 166 known " + NEW_FIELDS + "\n\n1 duplicates in total were found (previous + this session)\n",
         n0 + " [2 copies]\n", "from before\n"},
        {"no duplicates: the old list of all runs stays", {{7, 1, 1}}, "You have 1 of 166 known " + NEW_FIELDS + "\n\n",
         "stale\n", "from before\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = scratchRun(prog, start);
        for (const Holding& h : c.held) {
            r->haveCount[h.entry] = static_cast<int8_t>(h.have);
            r->runCount[h.entry] = static_cast<int8_t>(h.thisRun);
        }
        writeText(inStart("RIZ2IviveG.txt"), "stale\n");
        writeText(inStart("RIZ2IviveL.txt"), "from before\n");
        CapturedConsole con(*r);
        writeHaveList(*r);
        EXPECT_EQ(con.out(), c.console);
        EXPECT_EQ(readText(inStart("RIZ2IviveG.txt")), c.dupesAll);
        EXPECT_EQ(readText(inStart("RIZ2IviveL.txt")), c.dupesRun);
        // The record holds each entry once, whatever its count, so the number of copies does not
        // survive into the next run. The holdings above are in ascending order, which makes these
        // values match the table order of the file.
        std::vector<uint32_t> crcs;
        for (const Holding& h : c.held) crcs.push_back(catalogueCrcValue(h.entry));
        EXPECT_EQ(readFile(db()), recordFileBytes(crcs));
    }
}

TEST_F(Records, ListsThatCannotBeOpenedInTheStartDirectory) {
    // A start directory that does not exist refuses every report file.
    std::snprintf(run->startDir, sizeof run->startDir, "%s/gone", start.c_str());
    writeFile(db(), recordFileBytes({catalogueCrcValue(9)}));
    hold(2, 1, 1);
    {
        // No fallback place either: each list that cannot be made is named,
        // every summary and duplicate line is still printed, and the record,
        // whose folder takes it, is written.
        hold(7, 2, 2);
        run->fallbackDir = "";
        CapturedConsole con(*run);
        writeMissList(*run);
        writeHaveList(*run);
        const std::string gone = start + "/gone" + PATH_SEPARATOR;
        // A file that cannot be opened is reported before its summary, because opening comes
        // first. The list of this run is opened after the heading has been printed, so its message
        // falls between the heading and the first name.
        EXPECT_EQ(con.out(), "Cannot write " + gone + "MSX2Miss.txt\nYou are missing 164 of 166 known " + NEW_FIELDS +
                                 "\n\nCannot write " + gone + "MSX2Have.txt\nYou have 2 of 166 known " + NEW_FIELDS +
                                 "\n\nCannot write " + gone + "RIZ2IviveG.txt\n"
                                 "Multiple copies of the following were found (this session):\n"
                                 "Cannot write " + gone + "RIZ2IviveL.txt\n" + catalogueName(7) +
                                 " [2 copies]\n1 duplicates in total were found (previous + this session)\n");
        EXPECT_EQ(readFile(db()), recordFileBytes({catalogueCrcValue(2), catalogueCrcValue(7)}));
        // Takes entry 7 out again, leaving entry 2 with a single copy, so the second half expects
        // no duplicate lists and 165 missing entries.
        hold(7, 0, 0);
    }
    const std::string home = canonicalPath(homeDir.path());
    // The fallback directory is given with its separator at the end, and the file name follows it
    // directly.
    run->fallbackDir = home + "/";
    CapturedConsole con(*run);
    writeMissList(*run);
    writeHaveList(*run);
    EXPECT_EQ(con.out(), "Using default log: " + home + "/MSX2Miss.txt\nYou are missing 165 of 166 known " + NEW_FIELDS +
                             "\n\nUsing default log: " + home + "/MSX2Have.txt\nYou have 1 of 166 known " + NEW_FIELDS +
                             "\n\n");
    EXPECT_EQ(readText(home + "/MSX2Have.txt"), " You have 1 of 166 known " + NEW_FIELDS + "\n\n" + nameLines({2}));
    EXPECT_EQ(readText(home + "/MSX2Miss.txt"),
              " You are missing 165 of 166 known " + NEW_FIELDS + "\n\n" + nameLines(entriesExcept({2})));
    // The record does not move to the fallback with the lists: it is rewritten in the program
    // directory, replacing the one with entries 2 and 7.
    EXPECT_EQ(readFile(db()), recordFileBytes({catalogueCrcValue(2)}));
}

TEST_F(Records, ARecordFileThatCannotBeWrittenHasNoFallback) {
    // Unlike the start directory, the program directory carries its own separator at the end.
    std::snprintf(run->programDir, sizeof run->programDir, "%s/gone/", prog.c_str());
    const std::string home = canonicalPath(homeDir.path());
    run->fallbackDir = home + "/";
    hold(2, 1, 1);
    CapturedConsole con(*run);
    writeHaveList(*run);
    EXPECT_EQ(con.out(), "You have 1 of 166 known " + NEW_FIELDS + "\n\nCannot write " + prog + "/gone/VornMSX2.db\n");
    EXPECT_EQ(readText(inStart("MSX2Have.txt")), " You have 1 of 166 known " + NEW_FIELDS + "\n\n" + nameLines({2}));
    // Both trees stay empty: the missing program directory is not created, and the record is not
    // diverted to the fallback that the lists may use.
    EXPECT_EQ(listTree(prog), std::vector<std::string>{});
    EXPECT_EQ(listTree(home), std::vector<std::string>{});
}

// A record that cannot follow the new Have list is removed, so that the next
// run reads the Have list rather than the stale record.
TEST_F(Records, AStaleRecordGoesOnceTheNewHaveListIsInPlace) {
    // The record lies behind a link, under a name so long that no temporary
    // name can be made beside it; its directory lets it be removed.
    TempDir storeDir;
    // The name has 240 + 3 = 243 characters, which fits the usual limit of 255 but leaves just 12
    // for anything added to it.
    const std::string target = canonicalPath(storeDir.path()) + "/" + std::string(240, 'r') + ".db";
    writeFile(target, recordFileBytes({catalogueCrcValue(9)}));
    std::error_code ec;
    // The error code form does not throw, so a system that refuses links leads to a skip rather
    // than a failure.
    std::filesystem::create_symlink(target, db(), ec);
    if (ec) GTEST_SKIP() << "symbolic links cannot be made here";
    hold(2, 1, 1);
    {
        CapturedConsole con(*run);
        writeHaveList(*run);
        // The message names the path the program was given, not the file behind the link.
        EXPECT_EQ(con.out(), "You have 1 of 166 known " + NEW_FIELDS + "\n\nCannot write " + db() + "\n");
    }
    // Removal acts on the file behind the link and leaves the link dangling. Opening the record
    // then fails in the next run, which turns to the Have list and marks entry 2 instead of the
    // old 9.
    EXPECT_FALSE(exists(target));
    EXPECT_TRUE(std::filesystem::is_symlink(db()));
    EXPECT_EQ(listTree(storeDir.path()), std::vector<std::string>{});

    auto next = scratchRun(prog, start);
    CapturedConsole con(*next);
    loadCollection(*next);
    EXPECT_EQ(con.out(), "Unable to open VornMSX2.db\n");
    EXPECT_EQ(markedEntries(*next), (std::set<int>{2}));
}

#ifndef _WIN32
// Runs the end-of-run writers in a child whose files may not grow beyond
// `limit` bytes. With the signal left alone the child dies at the first
// write past the limit; with it ignored the writes fail and it goes on.
// Its console goes through a pipe, which the limit does not cut.
int writeListsUnderSizeLimit(Run& run, rlim_t limit, bool ignoreSignal, std::string& console) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Must come before the writers run: the default action of this signal ends the process,
        // while ignoring it makes the write return an error that the writers can handle.
        if (ignoreSignal) std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        run.out = ::fdopen(fds[1], "w");
        writeMissList(run);
        writeHaveList(run);
        // _exit does not flush stdio buffers, so the console text would be lost without this.
        // _exit is used so that the child does not run the exit handlers or flush the buffers it
        // inherited from the test process.
        std::fflush(run.out);
        _exit(0);
    }
    ::close(fds[1]);
    console.clear();
    char buf[4096];
    // Reading ends when no write end of the pipe is open, which is why the parent closes its own
    // copy first. Draining the pipe before waiting also keeps a child with much output from
    // blocking on a full pipe while the parent waits for it.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) console.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

#endif

TEST_F(Records, AWriteFailurePartWayLeavesThePreviousFilesWhole) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows: no fork and no file size limit to stop a write part way";
#else
    const std::vector<uint8_t> oldDb = recordFileBytes({catalogueCrcValue(1), catalogueCrcValue(2)});
    const std::string oldHave = " You have 2 of 166 known " + NEW_FIELDS + "\n\n" + nameLines({1, 2});
    const std::string oldMiss = " You are missing 164 of 166 known " + NEW_FIELDS + "\n\n" + nameLines(entriesExcept({1, 2}));
    const std::string oldDupes = "old dupes\n";
    // Every file to be written is longer than the limit.
    std::vector<int> held, notHeld;
    // Every even entry is held, 83 of 166, with two copies overall but one in this run. The list
    // of all duplicates is therefore due, and the list of this run is not.
    for (int i = 0; i < CATALOGUE_SIZE; ++i) {
        if (i % 2 == 0) {
            hold(i, 2, 1);
            held.push_back(i);
        } else {
            notHeld.push_back(i);
        }
    }

    for (bool ignoreSignal : {false, true}) {
        SCOPED_TRACE(ignoreSignal ? "writes fail" : "killed mid-write");
        // Both passes start from the same old files, so the comparisons at the end of the loop
        // apply to either way of failing.
        writeFile(db(), oldDb);
        writeText(inStart("MSX2Have.txt"), oldHave);
        writeText(inStart("MSX2Miss.txt"), oldMiss);
        writeText(inStart("RIZ2IviveG.txt"), oldDupes);
        std::string console;
        // The record is the shortest file at stake: 8 + 83 * 4 = 340 bytes, still above the limit
        // of 300, so its write fails as well.
        const int status = writeListsUnderSizeLimit(*run, 300, ignoreSignal, console);
        if (ignoreSignal) {
            ASSERT_TRUE(WIFEXITED(status));
            // Every file that could not be written is named; the old record
            // stays with the old Have list.
            EXPECT_EQ(console, "You are missing 83 of 166 known " + NEW_FIELDS + "\n\nCannot write " +
                                   inStart("MSX2Miss.txt") + "\nYou have 83 of 166 known " + NEW_FIELDS +
                                   "\n\nCannot write " + inStart("MSX2Have.txt") + "\nCannot write " + db() +
                                   "\nCannot write " + inStart("RIZ2IviveG.txt") +
                                   "\n83 duplicates in total were found (previous + this session)\n");
            // Nothing half-written is left beside the files.
            EXPECT_EQ(listTree(start), (std::vector<std::string>{"MSX2Have.txt", "MSX2Miss.txt", "RIZ2IviveG.txt"}));
            EXPECT_EQ(temporaryFilesIn(prog), std::vector<std::string>{});
        } else {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
            // It died writing the new Miss list, under a name of its own.
            const std::vector<std::string> left = temporaryFilesIn(start);
            // The Miss list is written first, so the child dies before it reaches the Have list or
            // the record, and one temporary file is all it can leave.
            ASSERT_EQ(left.size(), 1u);
            EXPECT_TRUE(isTemporaryOf(left[0], "MSX2Miss.txt")) << left[0];
            // The next pass compares the whole content of the start directory, so the leftover has
            // to go first.
            std::remove(inStart(left[0]).c_str());  // a kill leaves it; nothing else does
        }
        EXPECT_EQ(readFile(db()), oldDb);
        EXPECT_EQ(readText(inStart("MSX2Have.txt")), oldHave);
        EXPECT_EQ(readText(inStart("MSX2Miss.txt")), oldMiss);
        EXPECT_EQ(readText(inStart("RIZ2IviveG.txt")), oldDupes);
    }

    // A later run that can write replaces them whole, over any leftovers.
    CapturedConsole con(*run);
    // This runs in the test process, which has no size limit, and with the counters set at the
    // top, since the children changed nothing here.
    writeMissList(*run);
    writeHaveList(*run);
    EXPECT_EQ(readText(inStart("MSX2Have.txt")), " You have 83 of 166 known " + NEW_FIELDS + "\n\n" + nameLines(held));
    EXPECT_EQ(readText(inStart("MSX2Miss.txt")), " You are missing 83 of 166 known " + NEW_FIELDS + "\n\n" + nameLines(notHeld));
    std::vector<uint32_t> crcs;
    std::string dupes;
    // The entries were collected in ascending order, so the values and lines built here follow the
    // table order the writers use.
    for (int i : held) {
        crcs.push_back(catalogueCrcValue(i));
        dupes += std::string(catalogueName(i)) + " [2 copies]\n";
    }
    EXPECT_EQ(readFile(db()), recordFileBytes(crcs));
    EXPECT_EQ(readText(inStart("RIZ2IviveG.txt")), dupes);
    EXPECT_EQ(temporaryFilesIn(start), std::vector<std::string>{});
    EXPECT_EQ(temporaryFilesIn(prog), std::vector<std::string>{});
#endif
}

}  // namespace
