// The records through the built program: what a run reads at its start
// and writes at its end, over runs.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "support/catalogue_scratch.h"
#include "support/console_text.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

// End to end through the binary. The walk finds no image here: these runs
// check what is read at the start and written at the end.
class RecordsBinary : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so no record or list carries over from
    // one test to the next. The runs inside one test share this install, and that is how a later
    // run meets what an earlier one wrote.
    ScratchInstall s;
    // Expected output from the first line up to the scan of the start directory. It begins with
    // the line for an absent classification file, so a test that writes VornInfo.cfg has to spell
    // out its own beginning.
    std::string head(const std::string& recordLine) const {
        return s.noConfigLine() + recordLine + STATS + "Scanning .\\*.rom.mx2\n";
    }
};

// The holdings are seeded through the Have list alone, using entries 0 and 165, the first and last
// of the 166. The first run has to turn them into a record file, and the second has to get them
// back from it.
TEST_F(RecordsBinary, ASecondRunReadsBackWhatTheFirstRecorded) {
    writeText(s.inColl("MSX2Have.txt"), " You have 2 of 166 known MSX2 ROMS (0.999.3 BETA)\n\n" + nameLines({0, 165}));
    const std::string tail = "You are missing 164 of 166 known " + NEW_FIELDS + "\n\nYou have 2 of 166 known " +
                             NEW_FIELDS + "\n\n";
    // Both list files open with the same sentence the console prints, after one leading space,
    // followed by a blank line and the names. Two entries held leave 166 - 2 = 164 for the Miss
    // list.
    const std::string have = " You have 2 of 166 known " + NEW_FIELDS + "\n\n" + nameLines({0, 165});
    const std::string miss = " You are missing 164 of 166 known " + NEW_FIELDS + "\n\n" + nameLines(entriesExcept({0, 165}));
    const auto db = recordFileBytes({catalogueCrcValue(0), catalogueCrcValue(165)});

    ProcessResult r = s.run({"list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, head("Unable to open VornMSX2.db\n") + tail);
    EXPECT_EQ(readFile(s.inProg("VornMSX2.db")), db);
    EXPECT_EQ(readText(s.inColl("MSX2Have.txt")), have);
    EXPECT_EQ(readText(s.inColl("MSX2Miss.txt")), miss);

    // The record file, not the Have list, is what the second run reads.
    writeText(s.inColl("MSX2Have.txt"), " nothing\n\n");
    r = s.run({"listd"});
    // The tail is the same as in the first run. Entries that are read back but not met in the walk
    // stay at one copy, so no duplicates line is printed.
    EXPECT_EQ(r.out, head("Found VornMSX2.db, Ignoring MSX2Have\n") + tail);
    EXPECT_EQ(readFile(s.inProg("VornMSX2.db")), db);
    // The list was overwritten with a text naming no entry, so the two names can only have come
    // back from the record file.
    EXPECT_EQ(readText(s.inColl("MSX2Have.txt")), have);
    EXPECT_EQ(readText(s.inColl("MSX2Miss.txt")), miss);
    // Neither run had an entry with more than one copy, so no RIZ2Ivive list may appear. The exact
    // tree would also show a record file written here instead of beside the program.
    EXPECT_EQ(listTree(s.coll), (std::vector<std::string>{"MSX2Have.txt", "MSX2Miss.txt"}));
}

// The record holds entries 1 and 2, the Have list entry 7. The sets don't overlap, so the count
// tells the source: 1 means the Have list, 2 the record, 3 a mix of both.
TEST_F(RecordsBinary, NodbReadsTheHaveListAndLeavesTheRecordFile) {
    const auto db = recordFileBytes({catalogueCrcValue(1), catalogueCrcValue(2)});
    writeFile(s.inProg("VornMSX2.db"), db);
    writeText(s.inColl("MSX2Have.txt"), " old\n\n" + nameLines({7}));
    ProcessResult r = s.run({"list", "nodb"});
    EXPECT_EQ(r.out, head("NODB specified, ignoring VornMSX2.db\n") + "You are missing 165 of 166 known " + NEW_FIELDS +
                         "\n\nYou have 1 of 166 known " + NEW_FIELDS +
                         "\n\nNODB specified, VornMSX2.db was not updated\n");
    EXPECT_EQ(readFile(s.inProg("VornMSX2.db")), db);
    EXPECT_EQ(readText(s.inColl("MSX2Have.txt")), " You have 1 of 166 known " + NEW_FIELDS + "\n\n" + nameLines({7}));
}

TEST_F(RecordsBinary, OldFormatFromTheCommandLineOrTheClassificationFile) {
    // Written once for both cases. Neither run finds an image, so entry 4 is still the one entry
    // held when the second case starts.
    writeFile(s.inProg("VornMSX2.db"), recordFileBytes({catalogueCrcValue(4)}));
    // Entries 5 and 8 are kept out of the Miss list; entry 4 is held, and
    // entry 6 matches a pattern that still counts it as missing.
    const std::string section = "[MSX2]\n" + std::string(catalogueName(4)) + ":Held;;N\n" + catalogueName(5) +
                                ":Kept;;N\n" + catalogueName(6) + ":Counted\n" + catalogueName(8) + ":Kept;rom;n\n";
    // Entries 5 and 8 come off the total, 166 - 2 = 164, and held entry 4 leaves 163 missing.
    // Entry 4 is marked N as well, but being held it is not among the excluded.
    const std::string missSummary = "You are missing 163 of 164 known " + OLD_FIELDS + " (2 excluded)\n\n";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string config, configLines;
    };
    // The switch in the classification file is announced on a line of its own before the record
    // line, while the command line word prints nothing extra. All that follows must be the same
    // for both.
    const Case cases[] = {
        {"command line", {"list", "oldformat"}, section, ""},
        {"classification file", {"list"}, "oldformat=y\n" + section, "Old Format Enabled\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeText(s.inProg("VornInfo.cfg"), c.config);
        ProcessResult r = s.run(c.args);
        EXPECT_EQ(r.out, c.configLines + "Found VornMSX2.db, Ignoring MSX2Have\n" + STATS + "Scanning .\\*.rom.mx2\n" +
                             missSummary + "You have 1 of 166 known " + OLD_FIELDS + "\n\n");
        // Entry 4 is absent because it is held, 5 and 8 because they are excluded; entry 6 stays
        // in. The exclusions touch the Miss list alone: the Have list still counts out of 166.
        EXPECT_EQ(readText(s.inColl("MSX2Miss.txt")), " " + missSummary + nameLines(entriesExcept({4, 5, 8})));
        EXPECT_EQ(readText(s.inColl("MSX2Have.txt")), " You have 1 of 166 known " + OLD_FIELDS + "\n\n" + nameLines({4}));
    }
}

// List runs over forged images: the walk counts the copies, the end of the
// run records them, and the next run adds to what the first recorded.
TEST_F(RecordsBinary, ListCountsCopiesWithinARunAndOverRuns) {
    // Copies are told by CRC alone: c.rom, d.mx2 and e.rom differ in name, extension or size, yet
    // all three count for entry 3. The image in sub is reached by the recursive run only.
    writeFile(s.inColl("a.rom"), forgedImage(16384, catalogueCrcValue(0), 1));
    writeFile(s.inColl("c.rom"), forgedImage(16384, catalogueCrcValue(3), 2));
    writeFile(s.inColl("d.mx2"), forgedImage(16384, catalogueCrcValue(3), 3));
    writeFile(s.inColl("e.rom"), forgedImage(32768, catalogueCrcValue(3), 4));
    writeFile(s.inColl("f.rom"), forgedImage(16384, catalogueCrcValue(165), 5));
    writeFile(s.inColl("unknown.rom"), plainImage(16384, 6));
    makeDirs(s.inColl("sub"));
    writeFile(s.inColl("sub/b.rom"), forgedImage(16384, catalogueCrcValue(7), 7));
    const std::string n0 = catalogueName(0), n3 = catalogueName(3), n7 = catalogueName(7), n165 = catalogueName(165);
    const std::string heading = "Multiple copies of the following were found (this session):\n";

    // First run, not recursive: three copies of entry 3, none recorded before.
    ProcessResult r = s.run({"list"});
    // Entries 0, 3 and 165 are held. The last line counts entries with more than one copy, not the
    // surplus files, so three copies of entry 3 make 1 duplicate.
    EXPECT_EQ(r.out, head("Unable to open VornMSX2.db\n") + "You are missing 163 of 166 known " + NEW_FIELDS +
                         "\n\nYou have 3 of 166 known " + NEW_FIELDS + "\n\n" + heading + n3 +
                         " [3 copies]\n1 duplicates in total were found (previous + this session)\n");
    // The record keeps each entry once, however many copies were found. The next run therefore
    // starts entry 3 at one copy, not three.
    EXPECT_EQ(readFile(s.inProg("VornMSX2.db")),
              recordFileBytes({catalogueCrcValue(0), catalogueCrcValue(3), catalogueCrcValue(165)}));
    EXPECT_EQ(readText(s.inColl("MSX2Have.txt")), " You have 3 of 166 known " + NEW_FIELDS + "\n\n" + nameLines({0, 3, 165}));
    EXPECT_EQ(readText(s.inColl("MSX2Miss.txt")),
              " You are missing 163 of 166 known " + NEW_FIELDS + "\n\n" + nameLines(entriesExcept({0, 3, 165})));
    EXPECT_EQ(readText(s.inColl("RIZ2IviveG.txt")), n3 + " [3 copies]\n");
    EXPECT_EQ(readText(s.inColl("RIZ2IviveL.txt")), n3 + " [3 copies]\n");

    // Second run, recursive: every entry found again is a duplicate over runs.
    r = s.run({"listd"});
    // Each recorded entry brings one copy and the walk adds its own: entry 0 has 1+1, entry 3 has
    // 1+3, entry 165 has 1+1, which makes 3 duplicates. Entry 7 is new with a single copy and only
    // raises the held count to 4.
    EXPECT_EQ(r.out, head("Found VornMSX2.db, Ignoring MSX2Have\n") + "Scanning .\\sub\\*.rom.mx2\n" +
                         "You are missing 162 of 166 known " + NEW_FIELDS +
                         "\n\nYou have 4 of 166 known " + NEW_FIELDS + "\n\n" + heading + n3 +
                         " [3 copies]\n3 duplicates in total were found (previous + this session)\n");
    EXPECT_EQ(readFile(s.inProg("VornMSX2.db")), recordFileBytes({catalogueCrcValue(0), catalogueCrcValue(3),
                                                                  catalogueCrcValue(7), catalogueCrcValue(165)}));
    EXPECT_EQ(readText(s.inColl("MSX2Have.txt")),
              " You have 4 of 166 known " + NEW_FIELDS + "\n\n" + nameLines({0, 3, 7, 165}));
    // The G list is written anew with totals over runs, so the first run's "[3 copies]" line is
    // gone. The L list is appended to and holds the count of each run, hence the same line twice.
    EXPECT_EQ(readText(s.inColl("RIZ2IviveG.txt")), n0 + " [2 copies]\n" + n3 + " [4 copies]\n" + n165 + " [2 copies]\n");
    EXPECT_EQ(readText(s.inColl("RIZ2IviveL.txt")), n3 + " [3 copies]\n" + n3 + " [3 copies]\n");

    // Third run without the record file: the Have list stands in for it.
    r = s.run({"list", "nodb"});
    // The Have list left by the second run names entries 0, 3, 7 and 165 once each. This run is
    // not recursive and doesn't meet sub/b.rom, so entry 7 stays held through the list and the
    // totals equal those of the second run.
    EXPECT_EQ(r.out, head("NODB specified, ignoring VornMSX2.db\n") + "You are missing 162 of 166 known " + NEW_FIELDS +
                         "\n\nYou have 4 of 166 known " + NEW_FIELDS +
                         "\n\nNODB specified, VornMSX2.db was not updated\n" + heading + n3 +
                         " [3 copies]\n3 duplicates in total were found (previous + this session)\n");
    EXPECT_EQ(readText(s.inColl("RIZ2IviveG.txt")), n0 + " [2 copies]\n" + n3 + " [4 copies]\n" + n165 + " [2 copies]\n");

    // List mode moves nothing.
    EXPECT_EQ(listTree(s.coll),
              (std::vector<std::string>{"MSX2Have.txt", "MSX2Miss.txt", "RIZ2IviveG.txt", "RIZ2IviveL.txt", "a.rom",
                                        "c.rom", "d.mx2", "e.rom", "f.rom", "sub/b.rom", "unknown.rom"}));
}

}  // namespace
