/*
 * Runs the program with chosen command words and compares exit status, standard output and
 * standard error with exact texts. The tests build a CollectionScene, pass words and sometimes
 * input to its run, and check the ProcessResult that comes back. The expected texts are put
 * together from shared constants, so a changed message is edited in one place, while each test
 * fixes which stream carries it. Listing the scene's directories afterwards shows that a run left
 * no files behind.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/collection_scene.h"
#include "support/console_text.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

// Kept apart from the usage text because its stream varies: standard output for the usage screen
// and the version word, standard error for a mode conflict or a scan.
const std::string BANNER =
    "VornMSX2: MSX2 collection keeper by the VornMSX2 team V 0.999.3 BETA\n"
    "Every cartridge under its own name, every copy accounted for.\n";

// Compared byte for byte, tabs and trailing spaces included. The help test searches this text for
// the ENTER line, so that line must stay the same in both places.
const std::string USAGE_BODY =
    "Usage: VornMSX2\t[rename|move|scan[d]|scannew[d]|list[d]|audit[1|2|3|4|5]\n"
    "\t\t[changes[-]][changesnew[-]][quiet][dirs|inplace][deep][sepX]\n\n"
    "rename     = Rename files\n"
    "move       = Move files\n"
    "scan       = Generate listing of all files [w/dirs]\n"
    "scannew    = Generate listing of unknown files [w/dirs]\n"
    "list       = Lists files you have/need without renaming [w/dirs]\n"
    "audit      = Various reports (audit1 audit2 etc)\n"
    "inplace    = Renames files in same dir, not making 'Ren' dir\n"
    "changes    = Log rename/move operations (- reverses)\n"
    "changesnew = Log rename/move operations that change a filename\n"
    "dirs       = Rename/move to dirs using Vorninfo.cfg info\n"
    "quiet      = Suppress most non-error messages\n"
    "sepX       = Replaces space in filenames with char X ('nosep' removes spaces)\n"
    "deep       = Adds more detail to SCAN + SCAN known files\n"
    "force63    = Force all filenames into Joliet CD format\n"
    "forcexbox  = Force all filenames into XBOX FATX format\n"
    "logmsgs    = Log all msgs to file\n"
    "oldformat  = Use old file format (VornWindows compatibility)\n"
    "Hit ENTER to continue \n"
    "Several output files are created (depending on selected options:)\n"
    "\n"
    "VornMSX2.db  = database of scanned ROMs\n"
    "MSX2Miss     = ROMs missing (if in rename/move/list mode)\n"
    "MSX2Have     = ROMS present (if in rename/move/list mode)\n"
    "MSX2Scan     = log of 'scan' and 'scannew'\n"
    "MSX2Log      = log of 'changes' and 'changesnew'\n"
    "MSX2Msgs     = log of all program msgs\n"
    "Vorn_ZIP     = log of ZIP errors\n"
    "Vorn_RAR     = log of RAR errors\n"
    "\n";

const std::string CONFLICT =
    "Cannot use more than one of 'scan', 'list' or 'rename'\n"
    "and cannot mix 'sep' and 'nosep' or 'dirs' and 'inplace'\n";

}  // namespace

TEST(Driver, NoWordsShowsUsageAndStatistics) {
    const CollectionScene p({.dumpDir = false});
    // End of input counts as ENTER.
    for (const char* input : {"\n", ""}) {
        ProcessResult r = p.run({}, input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, BANNER + STATS);
        EXPECT_EQ(r.err, USAGE_BODY);
    }
    // Neither run may leave a report file in the collection.
    EXPECT_TRUE(listTree(p.coll).empty());
}

TEST(Driver, UnknownWordShowsUsage) {
    const CollectionScene p({.dumpDir = false});
    ProcessResult r = p.run({"rename", "renamed"}, "a long answer that is more than fifteen characters\n");
    EXPECT_EQ(r.status, 0);
    // The complaint comes before the banner, and the valid "rename" ahead of the bad word does not
    // start a run. "renamed" is refused although "scand" and "listd" are words: the d ending
    // belongs to the scan and list modes only.
    EXPECT_EQ(r.out, "\n\nOption 'renamed' is unknown\n\n" + BANNER + STATS);
    EXPECT_EQ(r.err, USAGE_BODY);
    EXPECT_TRUE(listTree(p.coll).empty());
}

TEST(Driver, QuietAloneNamesNoMode) {
    const CollectionScene p({.dumpDir = false});
    ProcessResult r = p.run({"q"});
    EXPECT_EQ(r.out, BANNER);  // the statistics line passes through the quiet message log
    // Quiet does not hold back the usage text on standard error.
    EXPECT_EQ(r.err, USAGE_BODY);
}

TEST(Driver, ConflictingModes) {
    const CollectionScene p({.dumpDir = false});
    // The first list spells out its type because the loop takes its element type from it; bare
    // inner braces give none. "move" with "inplace" gets the same refusal, though the message does
    // not name that pair.
    for (const std::vector<std::string>& words : {std::vector<std::string>{"scan", "list"}, {"dirs", "inplace"},
                                                 {"move", "inplace"}, {"sep_", "nosep"}}) {
        ProcessResult r = p.run(words);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "") << words[0];
        EXPECT_EQ(r.err, BANNER + USAGE_BODY + CONFLICT) << words[0];
    }
    ProcessResult r = p.run({"version", "scan"});
    EXPECT_EQ(r.out, BANNER);
    // The banner is already on standard output here, so standard error starts with the usage text.
    EXPECT_EQ(r.err, USAGE_BODY + CONFLICT);
    EXPECT_TRUE(listTree(p.coll).empty());
}

TEST(Driver, VersionWordPrintsOnlyTheBanner) {
    const CollectionScene p({.dumpDir = false});
    ProcessResult r = p.run({"version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(listTree(p.coll).empty());
    // The program directory still holds just the binary, so no record file was written.
    EXPECT_EQ(listTree(p.prog), std::vector<std::string>{BINARY_NAME});
}

// "VornMSX2 --help | less" shows the whole screen: all of it on standard
// output, without the wait for ENTER.
TEST(Driver, HelpWordsShowTheUsageScreenOnStandardOutputWithoutWaiting) {
    const CollectionScene p({.dumpDir = false});
    std::string noWait = USAGE_BODY;
    // 23 is the length of the searched line, with its trailing space and newline. An empty line
    // takes its place. If the text were not found, replace would throw std::out_of_range.
    noWait.replace(noWait.find("Hit ENTER to continue \n"), 23, "\n");
    // Help wins over a mode before it and over an unknown word after it: "bogus" brings no
    // complaint.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--help"}, {"-h"}, {"--HELP"}, {"rename", "--help"}, {"-h", "bogus"}}) {
        ProcessResult r = p.run(words, "unread answer\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, BANNER + noWait + STATS) << words[0];
        EXPECT_EQ(r.err, "") << words[0];
    }
    // quiet keeps only the statistics line away, as without a mode.
    ProcessResult r = p.run({"q", "--help"});
    EXPECT_EQ(r.out, BANNER + noWait);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(listTree(p.coll).empty());
}

// "--version" prints one line, the version last; with another mode it is
// the version word's conflict.
TEST(Driver, DashDashVersionPrintsOneLine) {
    const CollectionScene p({.dumpDir = false});
    for (const char* word : {"--version", "--VERSION"}) {
        ProcessResult r = p.run({word});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "VornMSX2 0.999.3 BETA\n");
        EXPECT_EQ(r.err, "");
    }
    // A second mode turns off the one-line form, so the banner appears as it does for "version
    // scan".
    ProcessResult r = p.run({"--version", "scan"});
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.err, USAGE_BODY + CONFLICT);
    EXPECT_TRUE(listTree(p.coll).empty());
    EXPECT_EQ(listTree(p.prog), std::vector<std::string>{BINARY_NAME});
}

TEST(Driver, ScanOfAnEmptyDirectory) {
    const CollectionScene p({.dumpDir = false});
    ProcessResult r = p.run({"scan"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, BANNER);
    // The order matters: configuration and record file are tried first, then come the statistics,
    // then the walk.
    EXPECT_EQ(r.out, missingConfig(p.progPath("VornInfo.cfg")) +
                         "Unable to open VornMSX2.db\n" + STATS + "Scanning .\\*.rom.mx2\n");
    // With no image found, not even an empty listing file is left.
    EXPECT_TRUE(listTree(p.coll).empty());
}
