// The built program over hostile trees: names holding backslashes, dots and
// control characters, links in and out of the tree, FIFOs and sockets, deep
// nesting, files named like the program's temporary files, collisions; runs
// of every mode, twice, killed at random moments, across two file systems,
// two at once, and stopped by signals. The promises checked after each run
// are in support/hostile_tree.cpp (checkRun): nothing outside the tree is
// read, changed or created, no file is overwritten or lost, every run ends,
// and the lists and the record are whole.
//
// VORN_HOSTILE_SECONDS bounds the random part (default 20 s here; CI runs
// longer); a failing seed goes into the regression table below.
#include <gtest/gtest.h>

#include <signal.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "catalogue/catalogue.h"
#include "support/file_tree.h"
#include "support/child_process.h"
#include "support/console_text.h"
#include "support/hostile_tree.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

using Words = std::vector<std::string>;

// Whether a mode moves files to a place outside the scene: the dump word,
// whose directory on Windows is always h:\temp\ (the rename tests run it there).
bool leavesTheScene(const Words& w) { return ON_WINDOWS && w[0] == "moveit"; }

// The modes of `all` this platform runs in a scene.
std::vector<Words> inScene(const std::vector<Words>& all) {
    std::vector<Words> out;
    for (const Words& w : all)
        if (!leavesTheScene(w)) out.push_back(w);
    return out;
}

// Every mode, with the words that change how files are handled.
const std::vector<Words>& allModes() {
    static const std::vector<Words> modes = inScene({
        {"scan"}, {"scand"},  {"scannewd"}, {"list"},   {"listd"}, {"list", "nodb"},  {"rename"},
        {"rename", "dirs"},   {"inplace"},  {"move"},   {"moveit"}, {"rename", "changes", "logmsgs"},
    });
    return modes;
}

// Why a test that mounts a file system cannot run here.
std::string noMounts(const std::string& what) {
    return ON_WINDOWS ? "Windows: no file system can be mounted here" : what + " needs root";
}

// Why a test that needs symbolic links cannot run here (empty when it can).
std::string noLinks() {
    return hostile::platformFeatures() & hostile::LINKS ? ""
                                                        : "Windows: symbolic links need a right that users do not have by default";
}

std::string joined(const Words& w) {
    std::string s;
    for (const std::string& x : w) s += (s.empty() ? "" : " ") + x;
    return s;
}

std::string report(const hostile::Plan& plan, const Words& words, const std::string& when,
                   const std::vector<std::string>& bad, const hostile::RunResult& r) {
    std::string s = "seed " + std::to_string(plan.seed) + ", features " + hostile::featureNames(plan.features) +
                    ", \"" + joined(words) + "\" " + when + ":\n";
    for (const std::string& b : bad) s += "  - " + b + "\n";
    const std::string tail = r.out.size() > 1500 ? "..." + r.out.substr(r.out.size() - 1500) : r.out;
    return s + "  console:\n" + tail + (r.err.empty() ? "" : "\n  stderr tail: " + r.err.substr(r.err.size() > 400 ? r.err.size() - 400 : 0));
}

hostile::RunSpec spec(const hostile::Scene& s, const Words& words) {
    hostile::RunSpec r;
    r.args = words;
    r.cwd = s.coll;
    r.home = s.home;
    return r;
}

// Each mode over a fresh tree of the seed, twice in a row; true when every
// promise held.
bool everyModeTwice(uint32_t seed, unsigned features) {
    bool ok = true;
    for (const Words& words : allModes()) {
        hostile::Scene s;
        const hostile::Plan plan = hostile::buildTree(s, seed, features);
        const hostile::Snapshot origin = s.snap();
        for (int round = 1; round <= 2; ++round) {
            const hostile::Snapshot before = s.snap();
            const hostile::RunResult r = hostile::runBounded(s.binary, spec(s, words));
            const hostile::Snapshot after = s.snap();
            const auto bad = hostile::checkRun(s, plan, before, after, r, {.words = words, .origin = &origin});
            if (!bad.empty()) {
                ADD_FAILURE() << report(plan, words, round == 1 ? "first run" : "second run", bad, r);
                ok = false;
                break;
            }
        }
    }
    return ok;
}

struct Seeded {
    uint32_t seed;
    unsigned features;
};

// Seeds that once broke a promise, with their trees; they always run.
const Seeded REGRESSIONS[] = {
    {1, hostile::ALL_FEATURES},
    {2, hostile::BACKSLASH_FILES | hostile::BACKSLASH_DIRS},
    {3, hostile::FIFOS | hostile::SOCKETS | hostile::HOME_FIFOS},
    {4, hostile::CONTROL_NAMES | hostile::LONG_NAMES | hostile::DOTS},
    {5, hostile::LINKS | hostile::SIDE_TEMPS | hostile::COLLISIONS},
    {6, hostile::DEEP | hostile::MULTIPART},
    {7, hostile::DOTS | hostile::LONG_NAMES | hostile::SOCKETS | hostile::COLLISIONS},
    {8, hostile::OWN_PLACE_LINKS | hostile::CLASS_ESCAPES | hostile::COLLISIONS | hostile::MULTIPART},
};

TEST(HostileTree, RegressionSeedsKeepEveryPromise) {
    for (const Seeded& c : REGRESSIONS) {
        const unsigned f = c.features & hostile::platformFeatures();
        if (f == 0 && c.features != 0) continue;  // none of its features is this platform's
        SCOPED_TRACE("seed " + std::to_string(c.seed) + " " + hostile::featureNames(f));
        everyModeTwice(c.seed, f);
    }
}

// Each kind of hostile entry on its own, so that a broken promise names its cause.
TEST(HostileTree, EachFeatureAloneKeepsEveryPromise) {
    for (unsigned bit = 1; bit & hostile::ALL_FEATURES; bit <<= 1) {
        if (!(bit & hostile::platformFeatures())) continue;
        SCOPED_TRACE(hostile::featureNames(bit));
        everyModeTwice(100 + bit, bit);
    }
}

TEST(HostileTree, RandomSeedsForTheTimeBudget) {
    const double budget = hostile::budgetSeconds(20);
    std::random_device device;
    std::mt19937 pickSeeds(device());
    const auto t0 = std::chrono::steady_clock::now();
    int seeds = 0;
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() < budget) {
        const uint32_t seed = pickSeeds() % 1000000 + 1000;
        std::mt19937 pickFeatures(seed);
        unsigned features = 0;
        for (unsigned bit = 1; bit & hostile::ALL_FEATURES; bit <<= 1)
            if (pickFeatures() % 3 != 0) features |= bit;
        features &= hostile::platformFeatures();
        ++seeds;
        if (!everyModeTwice(seed, features)) {
            ADD_FAILURE() << "keep it: add {" << seed << ", " << features << "} to REGRESSIONS";
            break;
        }
    }
    EXPECT_GT(seeds, 0);
    std::printf("hostile trees: %d seeds in %.0f s\n", seeds, budget);
    std::printf("features of this platform: %s\n", hostile::featureNames(hostile::platformFeatures()).c_str());
}

// Kills at random moments of runs over a tree of the seed, and runs again on
// what is left, until one run ends by itself; after every kill and after the
// last run, every promise holds.
struct KillLoop {
    int kills = 0;
    bool ok = true;
};

KillLoop killRuns(hostile::Scene& s, const hostile::Plan& plan, const Words& words, int wantKills, double windowSeconds,
                  std::mt19937& rng, bool crossFileSystems) {
    KillLoop loop;
    const hostile::Snapshot origin = s.snap();
    for (int attempt = 0; attempt < wantKills * 4 && loop.kills < wantKills; ++attempt) {
        const hostile::Snapshot before = s.snap();
        hostile::RunSpec sp = spec(s, words);
        sp.signalAfterMicros = static_cast<long>(rng() % static_cast<uint32_t>(windowSeconds * 1e6 + 1));
        sp.signal = hostile::KILL_SIGNAL;
        const hostile::RunResult r = hostile::runBounded(s.binary, sp);
        const bool killed = r.endedBy(hostile::KILL_SIGNAL);
        if (killed) ++loop.kills;
        const hostile::Snapshot after = s.snap();
        const auto bad = hostile::checkRun(s, plan, before, after, r,
                                           {.words = words, .killed = killed, .crossFileSystems = crossFileSystems, .kills = static_cast<unsigned>(loop.kills), .origin = &origin});
        if (!bad.empty()) {
            ADD_FAILURE() << report(plan, words, killed ? "killed after " + std::to_string(sp.signalAfterMicros) + " us" : "run", bad, r);
            loop.ok = false;
            return loop;
        }
    }
    const hostile::Snapshot before = s.snap();
    const hostile::RunResult r = hostile::runBounded(s.binary, spec(s, words));
    const auto bad = hostile::checkRun(s, plan, before, s.snap(), r,
                                       {.words = words, .crossFileSystems = crossFileSystems,
                                        .kills = static_cast<unsigned>(loop.kills), .origin = &origin});
    if (!bad.empty()) {
        ADD_FAILURE() << report(plan, words, "run after the kills", bad, r);
        loop.ok = false;
    }
    return loop;
}

// The time a whole run takes over a twin of the tree.
double timeOneRun(uint32_t seed, unsigned features, const Words& words) {
    hostile::Scene twin;
    hostile::buildTree(twin, seed, features);
    return hostile::runBounded(twin.binary, spec(twin, words)).seconds;
}

TEST(HostileTree, KilledAtRandomMomentsNothingOutsideChangesNothingIsLost) {
    const std::vector<Words> modes = inScene({{"rename"}, {"inplace"}, {"move"}, {"moveit"}, {"rename", "dirs"}, {"listd"}});
    std::mt19937 rng(20261222);
    int kills = 0;
    for (uint32_t seed : {11u, 12u}) {
        const unsigned features = hostile::platformFeatures();
        for (const Words& words : modes) {
            hostile::Scene s;
            const hostile::Plan plan = hostile::buildTree(s, seed, features);
            const double window = timeOneRun(seed, features, words);
            const KillLoop loop = killRuns(s, plan, words, 8, window, rng, false);
            kills += loop.kills;
            if (!loop.ok) return;
        }
    }
    EXPECT_GE(kills, 20) << "too few kills landed inside runs";
}

// MSX2Ren, and for the dump word the dump directory, on a tmpfs: a move
// there copies. Images of 1 MiB, so that kills land inside copies.
TEST(HostileTree, KillsDuringMovesAcrossFileSystemsLeaveNoCutImage) {
    if (!hostile::canMount()) GTEST_SKIP() << noMounts("mounting a tmpfs");
    {
        hostile::Scene probe;
        if (!probe.mountTmpfs(probe.coll + "/MSX2Ren")) GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    std::mt19937 rng(4242);
    int kills = 0;
    for (const Words& words : std::vector<Words>{{"rename"}, {"moveit"}}) {
        for (int round = 0; round < 3; ++round) {
            hostile::Scene s;
            const bool dump = words[0] == "moveit";
            ASSERT_TRUE(s.mountTmpfs(dump ? s.dump : s.coll + "/MSX2Ren"));
            const hostile::Plan plan = hostile::buildTree(s, 300 + static_cast<uint32_t>(round), hostile::COLLISIONS);
            for (int i = 0; i < 24; ++i)
                writeFile(s.coll + "/big" + std::to_string(i) + ".rom",
                          forgedImage(0x100000, catalogueCrcValue(i * 5 % 150), 5000u + static_cast<uint32_t>(i)));
            // The time of a whole run, measured on a copy of the same kind.
            hostile::Scene twin;
            ASSERT_TRUE(twin.mountTmpfs(dump ? twin.dump : twin.coll + "/MSX2Ren"));
            fs::copy(s.coll, twin.coll, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
            const double window = hostile::runBounded(twin.binary, spec(twin, words)).seconds;
            const KillLoop loop = killRuns(s, plan, words, 10, window, rng, true);
            kills += loop.kills;
            if (!loop.ok) return;
        }
    }
    EXPECT_GE(kills, 10) << "too few kills landed inside runs";
}

// A record file that is a link to a file elsewhere: the new record is
// written where the link points, and the link stays.
TEST(HostileTree, RecordFileBehindALinkIsUpdatedWhereItLies) {
    if (!noLinks().empty()) GTEST_SKIP() << noLinks();
    hostile::Scene s;
    makeDirs(s.root + "/records");
    const std::string real = s.root + "/records/VornMSX2.db";
    writeFile(real, {'V', 'O', 'R', 'N', 0, 0, 0, 0x1E});
    std::error_code made;
    fs::create_symlink(real, s.prog + "/VornMSX2.db", made);
    ASSERT_FALSE(made) << made.message();
    for (int e : {3, 9, 40}) writeFile(s.coll + "/i" + std::to_string(e) + ".rom", forgedImage(0x4000, catalogueCrcValue(e), 1));
    const hostile::RunResult r = hostile::runBounded(s.binary, spec(s, {"rename"}));
    EXPECT_TRUE(r.exitedCleanly()) << r.describe();
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink(s.prog + "/VornMSX2.db", ec).string(), real) << "the link was replaced";
    EXPECT_EQ(hostile::recordEntries(real), (std::set<int>{3, 9, 40}));
    EXPECT_EQ(hostile::haveListEntries(s.coll + "/MSX2Have.txt"), (std::set<int>{3, 9, 40}));
}

// The program's home on a file system made read-only after a first run:
// the record can be neither rewritten nor removed, and the Have list, which
// names the image the second run moved, wins over it in the third.
TEST(HostileTree, ReadOnlyHomeNeverLetsTheRecordGoBackwards) {
    if (!hostile::canMount()) GTEST_SKIP() << noMounts("a read-only bind mount");
    hostile::Scene s;
    const hostile::Plan plan = hostile::buildTree(s, 61, 0);
    const std::string home = s.prog + "/records";
    makeDirs(home);
    hostile::RunSpec sp = spec(s, {"rename"});
    sp.programHome = home;
    const auto runChecked = [&](const std::string& when) {
        const hostile::Snapshot before = s.snap();
        const hostile::RunResult r = hostile::runBounded(s.binary, sp);
        for (const std::string& b : hostile::checkRun(s, plan, before, s.snap(), r, {.words = sp.args}))
            ADD_FAILURE() << when << ": " << b;
        return r.out;
    };
    runChecked("first run");
    const std::vector<uint8_t> record = readFile(home + "/VornMSX2.db");
    ASSERT_FALSE(record.empty());
    if (!s.mountReadOnly(home)) GTEST_SKIP() << "cannot mount read-only here";

    const auto tail = [&](const std::string& out) { return out.substr(out.find("You are missing")); };
    const auto summary = [](int have) {
        return "You are missing " + std::to_string(166 - have) + " of 166 known MSX2 ROMS (0.999.3 BETA)\n\nYou have " +
               std::to_string(have) + " of 166 known MSX2 ROMS (0.999.3 BETA)\n\n";
    };
    const std::string stays = "Cannot write " + home + "/VornMSX2.db\nCannot remove " + home +
                              "/VornMSX2.db either: " + s.coll + "/MSX2Have.txt marks it as older\n";
    const std::set<int> held = hostile::recordEntries(home + "/VornMSX2.db");
    const int added = *held.rbegin() + 1;
    writeFile(s.coll + "/added.rom", forgedImage(0x4000, catalogueCrcValue(added), 99));
    const std::string second = runChecked("second run");
    EXPECT_NE(second.find("Found VornMSX2.db, Ignoring MSX2Have\n"), std::string::npos) << second;
    EXPECT_EQ(tail(second), summary(static_cast<int>(held.size()) + 1) + stays);
    EXPECT_EQ(readFile(home + "/VornMSX2.db"), record);

    const std::string third = runChecked("third run");
    EXPECT_NE(third.find("Found VornMSX2.db older than MSX2Have, Ignoring VornMSX2.db\n"), std::string::npos) << third;
    EXPECT_EQ(tail(third), summary(static_cast<int>(held.size()) + 1) + stays);
    std::set<int> all = held;
    all.insert(added);
    EXPECT_EQ(hostile::haveListEntries(s.coll + "/MSX2Have.txt"), all);
}

// The collection on a small file system filled to the last byte: every
// report appended to is said once, in the run that cannot write it.
TEST(HostileTree, FullDiskSaysEachReportItCannotWrite) {
    if (!hostile::canMount()) GTEST_SKIP() << noMounts("mounting a tmpfs");
    hostile::Scene s;
    if (!s.mountTmpfs(s.coll, "1m")) GTEST_SKIP() << "cannot mount a tmpfs here";
    hostile::Plan plan;
    plan.sentinels = hostile::sentinelEntries();
    const std::string name = catalogueName(3);
    writeFile(s.coll + "/a.rom", forgedImage(0x4000, catalogueCrcValue(3), 1));
    writeFile(s.coll + "/b.rom", forgedImage(0x4000, catalogueCrcValue(3), 2));
    writeText(s.coll + "/bad.zip", "PK\x03\x04 not much of an archive");
    writeText(s.coll + "/junk.7z", "7z but not really");
    {
        std::FILE* f = std::fopen((s.coll + "/filler.bin").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::vector<char> block(4096, 'f');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
        }
        std::fclose(f);
    }
    const auto cannot = [&](const char* report) { return "Cannot write " + s.coll + "/" + report + "\n"; };
    const std::string head = missingConfig(s.prog + "/VornInfo.cfg");
    const std::string stats = STATS + "Scanning .\\*.rom.mx2\n";
    const std::string zip = "Error in zipfile bad.zip\nThe zipfile seems to be corrupt, please check it\n";
    const std::string scanned = "\"" + std::string(testing_support::crcTextOf(3)) + " a\",\n\"" + testing_support::crcTextOf(3) + " b\",\n";
#ifdef VORN_HAVE_LIBARCHIVE
    const std::string sevenZip = "Cannot read junk.7z: Unrecognized archive format\n" + cannot("Vorn_7Z.txt");
#else
    const std::string sevenZip;  // a build without libarchive passes over a .7z without a word
#endif
    const std::string archives = zip + cannot("Vorn_ZIP.txt") + "bad.zip is not a ZIP file\n" + sevenZip;
    const hostile::Snapshot origin = s.snap();
    const auto runChecked = [&](const Words& words) {
        const hostile::Snapshot before = s.snap();
        const hostile::RunResult r = hostile::runBounded(s.binary, spec(s, words));
        for (const std::string& b : hostile::checkRun(s, plan, before, s.snap(), r, {.words = words, .origin = &origin}))
            ADD_FAILURE() << joined(words) << ": " << b;
        return r.out;
    };
    // The scan listing and the message log stay open to the end of the run.
    EXPECT_EQ(runChecked({"scan", "logmsgs"}), head + "Unable to open VornMSX2.db\n" + stats + scanned + archives +
                                                   cannot("MSX2Scan.txt") + cannot("MSX2Msgs.txt"));
    const auto change = [&](const char* from) { return "New: \"" + name + "\"  Old: \"" + from + "\"\n"; };
    const std::string have = "You have 1 of 166 known MSX2 ROMS (0.999.3 BETA)\n\n";
    EXPECT_EQ(runChecked({"rename", "changes", "logmsgs"}),
              head + "Unable to open VornMSX2.db\n" + stats + change("a") + cannot("MSX2Log.txt") + change("b") +
                  "File MSX2Ren\\" + name + ".rom already exists (Original: b.rom)\n" + archives +
                  "You are missing 165 of 166 known MSX2 ROMS (0.999.3 BETA)\n\n" + cannot("MSX2Miss.txt") + have +
                  "Multiple copies of the following were found (this session):\n" + name + " [2 copies]\n" +
                  cannot("MSX2Have.txt") + cannot("RIZ2IviveG.txt") + cannot("RIZ2IviveL.txt") +
                  "1 duplicates in total were found (previous + this session)\n" + cannot("MSX2Msgs.txt"));
    // The record, elsewhere, was written: it is newer than the Have list that could not be.
    EXPECT_EQ(hostile::recordEntries(s.prog + "/VornMSX2.db"), std::set<int>{3});
    for (const char* report : {"MSX2Scan.txt", "MSX2Msgs.txt", "Vorn_ZIP.txt", "Vorn_7Z.txt", "MSX2Log.txt", "RIZ2IviveL.txt"})
        EXPECT_EQ(readText(s.coll + "/" + report), "") << report;
}

// Content of every regular file below root, counted.
const std::set<std::string> REPORTS = {"MSX2Have.txt", "MSX2Miss.txt", "RIZ2IviveG.txt", "RIZ2IviveL.txt",
                                       "MSX2Scan.txt", "MSX2Log.txt",  "MSX2Msgs.txt"};

using Contents = std::map<std::tuple<uint32_t, uint64_t, uint64_t>, int>;
Contents contents(const std::string& root, const std::set<std::string>& skipTop) {
    Contents out;
    for (const auto& [rel, n] : hostile::snapshot(root))
        if (n.type == 'f' && !skipTop.count(rel)) ++out[{n.crc, n.size, n.print}];
    return out;
}

// Each content that was there is there as often as before (files of the
// program's own, such as a lock, may come besides).
void expectSameContents(const Contents& was, const std::string& root) {
    Contents now = contents(root, REPORTS);
    int lost = 0, doubled = 0;
    for (const auto& [id, count] : was) {
        const int c = now.count(id) ? now.at(id) : 0;
        lost += c < count;
        doubled += c > count;
    }
    EXPECT_EQ(lost, 0) << "images lost or changed";
    EXPECT_EQ(doubled, 0) << "images doubled";
}


// A collection of n images: entry i % entries, each a content of its own.
void fillCollection(const std::string& coll, int n, int firstEntry, int entries, uint32_t seedBase) {
    for (int i = 0; i < n; ++i)
        writeFile(coll + "/f" + std::to_string(i) + (i % 2 ? ".rom" : ".mx2"),
                  forgedImage(0x4000, catalogueCrcValue(firstEntry + i % entries), seedBase + static_cast<uint32_t>(i)));
}

// The Have and the Miss list together name each catalogue entry once.
void expectListsPartitionTheCatalogue(const std::string& coll, const std::string& what) {
    std::set<int> have = hostile::haveListEntries(coll + "/MSX2Have.txt");
    const std::string miss = readText(coll + "/MSX2Miss.txt");
    std::set<int> missing;
    size_t at = miss.find("\n\n");
    for (size_t p = at == std::string::npos ? miss.size() : at + 2; p < miss.size();) {
        const size_t nl = miss.find('\n', p);
        const std::string name = miss.substr(p, nl - p);
        for (int i = 0; i < CATALOGUE_SIZE; ++i)
            if (name == catalogueName(i)) {
                missing.insert(i);
                break;
            }
        p = nl == std::string::npos ? miss.size() : nl + 1;
    }
    for (int i = 0; i < CATALOGUE_SIZE; ++i)
        EXPECT_EQ(have.count(i) + missing.count(i), 1u) << what << ": " << catalogueName(i) << " is in "
                                                        << have.count(i) + missing.count(i) << " of the two lists";
}

TEST(Concurrency, TwoRunsOnOneCollectionLeaveWholeListsAndLoseNothing) {
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        hostile::Scene s;
        fillCollection(s.coll, 300, 0, 140, 100u * static_cast<uint32_t>(round));
        const auto was = contents(s.coll, REPORTS);
        const Words words = round % 3 == 2 ? Words{"inplace"} : Words{"rename"};
        const auto rs = hostile::runTogether({{s.binary, spec(s, words)}, {s.binary, spec(s, words)}});
        for (const auto& r : rs) EXPECT_TRUE(r.exitedCleanly()) << r.describe();
        expectSameContents(was, s.coll);
        for (const std::string& b : hostile::checkListsWhole(s.coll, s.prog)) ADD_FAILURE() << b;
        for (const std::string& b : hostile::checkMovedAreListed({s.coll}, s.prog)) ADD_FAILURE() << b;
        expectListsPartitionTheCatalogue(s.coll, "after two runs together");
        if (HasFailure()) {
            for (const auto& r : rs) ADD_FAILURE() << "console of one run:\n" << r.out.substr(0, 2000);
            return;
        }
    }
}

// Also when the home does not exist yet: two first runs of a fresh install.
TEST(Concurrency, TwoCollectionsSharingOneProgramHomeKeepTheRecordWhole) {
    for (const bool fresh : {false, true})
        for (int round = 0; round < 12 && !(fresh && ON_WINDOWS); ++round) {  // Windows: the home is the .exe's folder
            SCOPED_TRACE(std::string(fresh ? "fresh home, " : "") + "round " + std::to_string(round));
            hostile::Scene s;
            const std::string other = s.root + "/coll2";
            makeDirs(other);
            fillCollection(s.coll, 120, 0, 60, 7u * static_cast<uint32_t>(round));
            fillCollection(other, 120, 60, 60, 9000u + 7u * static_cast<uint32_t>(round));
            const std::string home = fresh ? s.prog + "/new/VornMSX2" : s.prog;
            hostile::RunSpec first = spec(s, {"rename"}), second = first;
            first.programHome = second.programHome = fresh ? home : "";
            second.cwd = other;
            const auto rs = hostile::runTogether({{s.binary, first}, {s.binary, second}});
            for (const auto& r : rs) EXPECT_TRUE(r.exitedCleanly()) << r.describe();
            for (const std::string& c : {s.coll, other})
                for (const std::string& b : hostile::checkListsWhole(c, home)) ADD_FAILURE() << b;
            // The record names what either run moved: a run that went ahead
            // without the other's record would drop the other's entries.
            for (const std::string& b : hostile::checkMovedAreListed({s.coll, other}, home)) ADD_FAILURE() << b;
            if (HasFailure()) return;
        }
}

// The start directory of an in-place run is renamed at a random moment and
// a new directory made under its old name, holding a parked-looking file of
// its own: the run goes on in its real start directory and never touches
// the newcomer.
// How long a run of `words` over the 600 images these tests fill in takes
// undisturbed: the span the disturbances are spread over.
double undisturbedSeconds(const Words& words) {
    hostile::Scene timing;
    fillCollection(timing.coll, 600, 0, 150, 3);
    return hostile::runBounded(timing.binary, spec(timing, words)).seconds;
}

TEST(HostileTree, StartDirectoryRenamedMidRunKeepsTheRunInItsOwnDirectory) {
    if (ON_WINDOWS) GTEST_SKIP() << "Windows: a run holds its start directory without delete sharing, so it cannot be renamed";
    const double full = undisturbedSeconds({"inplace"});
    std::mt19937 rng(777);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        hostile::Scene s;
        fillCollection(s.coll, 600, 0, 150, 50u * static_cast<uint32_t>(round));
        // Names the run will park under: files holding other entries' canonical names.
        for (int e = 0; e < 20; ++e)
            writeFile(s.coll + "/" + catalogueName(e) + ".rom", forgedImage(0x4000, catalogueCrcValue(e + 20), 900u + static_cast<uint32_t>(e)));
        const std::string moved = s.root + "/coll-renamed";
        const auto was = contents(s.coll, REPORTS);
        hostile::RunSpec sp = spec(s, {"inplace"});
        // The names at the top of the collection, read while the run changes them.
        const auto namesNow = [&] {
            std::set<std::string> names;
            std::error_code ec;
            for (fs::directory_iterator it(s.coll, ec), end; !ec && it != end; it.increment(ec))
                names.insert(it->path().filename().string());
            return names;
        };
        const auto before = namesNow();
        const uint32_t pause = rng() % static_cast<uint32_t>(full * 1e6 / 2 + 1);
        std::thread swap([&, pause] {
            // Not before the run is in its start directory: until it has
            // changed something there, the child may not have entered it yet.
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (namesNow() == before && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::this_thread::sleep_for(std::chrono::microseconds(pause));
            fs::rename(s.coll, moved);
            makeDirs(s.coll);
            writeText(s.coll + "/x{Vorn}" + catalogueName(0) + ".rom", "the newcomer's own file\n");
        });
        const hostile::RunResult r = hostile::runBounded(s.binary, sp);
        swap.join();
        EXPECT_TRUE(r.exitedCleanly()) << r.describe();
        EXPECT_EQ(testing_support::treeOf(s.coll), (std::vector<std::string>{"x{Vorn}" + std::string(catalogueName(0)) + ".rom"}))
            << "the run wrote into the new directory under the old name";
        expectSameContents(was, moved);
        for (const std::string& b : hostile::checkListsWhole(moved, s.prog)) ADD_FAILURE() << b;
        if (HasFailure()) return;
    }
}

// "MSX2Ren" and "RIZ2Ivive" give way to links out of the tree at a random
// moment of a rename with many duplicates: every later move still goes into
// the directories the run took hold of (or, for a "RIZ2Ivive" not yet made,
// is refused), nothing arrives outside, nothing is lost.
TEST(HostileTree, OwnDirectoriesSwappedForLinksMidRunTakeNoMoveOutside) {
    if (!noLinks().empty()) GTEST_SKIP() << noLinks();
    const double full = undisturbedSeconds({"rename"});
    std::mt19937 rng(2020);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        hostile::Scene s;
        fillCollection(s.coll, 600, 0, 150, 70u * static_cast<uint32_t>(round));
        const std::string away = s.outside + "/away";
        makeDirs(away);
        const auto was = contents(s.coll, REPORTS);
        const uint32_t pause = rng() % static_cast<uint32_t>(full * 1e6 / 2 + 1);
        std::thread swap([&, pause] {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!fs::exists(s.coll + "/MSX2Ren") && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::this_thread::sleep_for(std::chrono::microseconds(pause));
            for (const char* d : {"MSX2Ren", "RIZ2Ivive"}) {
                std::error_code ec;
                fs::rename(s.coll + "/" + d, s.coll + "/" + d + ".real", ec);
                // A directory the run makes just now keeps the name: no swap then.
                fs::create_symlink(away, s.coll + "/" + d, ec);
            }
        });
        const hostile::RunResult r = hostile::runBounded(s.binary, spec(s, {"rename"}));
        swap.join();
        EXPECT_TRUE(r.exitedCleanly()) << r.describe();
        EXPECT_EQ(testing_support::treeOf(away), std::vector<std::string>{}) << "a move followed a link out of the tree";
        expectSameContents(was, s.coll);
        if (HasFailure()) return;
    }
}

// 1,000 images of 150 entries, for the signal tests.
struct SignalScene {
    hostile::Scene s;
    explicit SignalScene(uint32_t seed, int images = 1000) { fillCollection(s.coll, images, 0, 150, seed); }
};

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n') + 1); }

// Known images left in the start directory itself.
int knownImagesLeft(const std::string& coll) {
    std::set<uint32_t> known;
    for (int i = 0; i < CATALOGUE_SIZE; ++i) known.insert(catalogueCrcValue(i));
    int n = 0;
    for (const auto& e : fs::directory_iterator(pathOf(coll)))
        if (e.is_regular_file() && known.count(crcOf(readFile(textOf(e.path()))))) ++n;
    return n;
}

// The piped run did all the work of the reference run: no file lost or
// doubled (`was`: the collection before), every known image moved, the same
// tree, lists and record, the lists whole and naming every image moved.
void expectSameWorkAs(const SignalScene& piped, const Contents& was, const SignalScene& reference) {
    expectSameContents(was, piped.s.coll);
    EXPECT_EQ(knownImagesLeft(piped.s.coll), 0);
    EXPECT_EQ(testing_support::treeOf(piped.s.coll), testing_support::treeOf(reference.s.coll));
    EXPECT_EQ(readText(piped.s.coll + "/MSX2Have.txt"), readText(reference.s.coll + "/MSX2Have.txt"));
    EXPECT_EQ(readText(piped.s.coll + "/MSX2Miss.txt"), readText(reference.s.coll + "/MSX2Miss.txt"));
    EXPECT_EQ(readFile(piped.s.prog + "/VornMSX2.db"), readFile(reference.s.prog + "/VornMSX2.db"));
    for (const std::string& b : hostile::checkListsWhole(piped.s.coll, piped.s.prog)) ADD_FAILURE() << b;
    for (const std::string& b : hostile::checkMovedAreListed({piped.s.coll}, piped.s.prog)) ADD_FAILURE() << b;
}

// `rename | head -1`: the console goes away after the first line, or (POSIX)
// is closed before the run starts; either way the run does all its work as
// if it were still there, and ends cleanly.
TEST(Signals, ClosedConsoleDoesNotCutARenameShort) {
    SignalScene reference(77), piped(77);
    hostile::RunSpec ref = spec(reference.s, {"rename"});
    if (ON_WINDOWS) ref.timeoutSeconds = 180;  // 1,000 moves take wine longer, the more so on a loaded machine
    const hostile::RunResult whole = hostile::runBounded(reference.s.binary, ref);
    ASSERT_TRUE(whole.exitedCleanly()) << whole.describe();
    EXPECT_TRUE(testing_support::treeOf(reference.s.coll) != testing_support::treeOf(piped.s.coll)) << "the run moved nothing";
    const auto was = contents(piped.s.coll, REPORTS);
    hostile::RunSpec sp = spec(piped.s, {"rename"});
    sp.timeoutSeconds = ref.timeoutSeconds;
    sp.headOne = true;
    const hostile::RunResult r = hostile::runBounded(piped.s.binary, sp);
    EXPECT_TRUE(r.exitedCleanly()) << r.describe();
    // The line the reader took: the reference run's, in this scene.
    std::string line = firstLine(whole.out);
    ASSERT_NE(line.find(reference.s.base), std::string::npos) << line;
    line.replace(line.find(reference.s.base), reference.s.base.size(), piped.s.base);
    EXPECT_EQ(firstLine(r.out), line);
    if (!ON_WINDOWS) {
        EXPECT_EQ(firstLine(r.out), missingConfig(piped.s.prog + "/VornInfo.cfg"));
    }
    expectSameWorkAs(piped, was, reference);
#ifndef _WIN32
    SignalScene closed(77);
    const auto closedWas = contents(closed.s.coll, REPORTS);
    Child c = startChild(closed.s.binary, {"rename"}, closed.s.coll, closed.s.home, closed.s.base, {.outToPipe = true});
    ::close(c.outPipe);
    c.outPipe = -1;
    const Outcome o = finishChild(c);
    EXPECT_TRUE(exitedCleanly(o)) << "status " << o.status;
    expectSameWorkAs(closed, closedWas, reference);
#endif
}

// The signals that ask a run to stop early (Windows has none of them).
#ifdef _WIN32
const std::vector<int> STOP_SIGNALS = {SIGTERM};
std::string signalName(int sig) { return "signal " + std::to_string(sig); }
#else
const std::vector<int> STOP_SIGNALS = {SIGTERM, SIGINT, SIGHUP};
std::string signalName(int sig) { return strsignal(sig); }
#endif

// TERM, INT or HUP at a random moment of a rename over 1,000 files: the run
// ends soon, and its lists and record name every image it moved.
#ifdef _WIN32
// A rename run on a host terminal, which gives it a console under wine
// (script(1)), with Ctrl+C typed there after `seconds` (none when negative):
// what the terminal showed, with "status=N" once the run has ended.
std::string renameOnATerminal(const hostile::Scene& s, double seconds) {
    char typed[64] = "true";
    if (seconds >= 0) std::snprintf(typed, sizeof typed, "sleep %.3f; printf '\\003'", seconds);
    std::string term;
    // The trap keeps the terminal's shell (dash dies of the Ctrl+C itself)
    // alive to say the status; the run gets SIGINT as it would anyway.
    hostShell(s.coll,
              std::string("(") + typed +
                  ") | timeout 120 script -qec 'trap : INT; wine ../prog/VornMSX2.exe rename; echo status=$?' /dev/null",
              &term);
    return term;
}

// Ctrl+C at a random moment of a rename over 200 files (moves are slow under
// wine): the console control
// handler asks the run to stop; it ends soon, by itself, and its lists and
// record name every image it moved.
void ctrlCAtRandomMoments() {
    double full;
    {
        SignalScene timing(5, 200);
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_NE(terminalText(renameOnATerminal(timing.s, -1)).find("status=0"), std::string::npos);
        full = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    std::mt19937 rng(1313);
    int landed = 0, stopped = 0;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("Ctrl+C, round " + std::to_string(round));
        // From a fifth of the run on: before that, wine is still starting it.
        double after = full * (0.2 + 0.7 * static_cast<double>(rng() % 1000) / 1000.0);
        // A run faster than the timing run may end before the Ctrl+C: the
        // round is made again on a fresh scene, the Ctrl+C sooner.
        for (int again = 0; again < 3; ++again, after /= 2) {
            SignalScene sc(1000u * static_cast<uint32_t>(round) + static_cast<uint32_t>(again), 200);
            const auto was = contents(sc.s.coll, REPORTS);
            const std::string term = terminalText(renameOnATerminal(sc.s, after));
            ASSERT_NE(term.find("status=0"), std::string::npos) << "after " << after << " s: " << term;
            const bool reached = term.find("Stoppedearly:therestofthewalkwasskipped") != std::string::npos;
            stopped += reached;
            if (fs::exists(sc.s.coll + "/MSX2Ren") && !fs::is_empty(sc.s.coll + "/MSX2Ren")) {
                ++landed;
                expectSameContents(was, sc.s.coll);
                for (const std::string& b : hostile::checkListsWhole(sc.s.coll, sc.s.prog)) ADD_FAILURE() << b;
                for (const std::string& b : hostile::checkMovedAreListed({sc.s.coll}, sc.s.prog))
                    ADD_FAILURE() << b << " (Ctrl+C after " << after << " s)";
                if (testing::Test::HasFailure()) return;
            }
            if (reached) break;
        }
    }
    EXPECT_GE(stopped, 2) << "too few Ctrl+C reached a run";
    EXPECT_GE(landed, 2) << "too few Ctrl+C landed after the first move";
}
#endif

TEST(Signals, TermIntHupAtRandomMomentsLeaveListsNamingEveryMovedImage) {
#ifdef _WIN32
    if (!hostProgramExists("/usr/bin/script"))
        GTEST_SKIP() << "Windows: no TERM, INT or HUP, and no host terminal to type Ctrl+C on (wine and script(1))";
    ctrlCAtRandomMoments();
    return;
#endif
    double full;
    {
        SignalScene timing(5);
        full = hostile::runBounded(timing.s.binary, spec(timing.s, {"rename"})).seconds;
    }
    std::mt19937 rng(1313);
    int landed = 0;
    for (int round = 0; round < 12; ++round) {
        const int sig = STOP_SIGNALS[static_cast<size_t>(round) % STOP_SIGNALS.size()];
        SCOPED_TRACE(signalName(sig) + ", round " + std::to_string(round));
        SignalScene sc(1000u * static_cast<uint32_t>(round));
        const auto was = contents(sc.s.coll, REPORTS);
        hostile::RunSpec sp = spec(sc.s, {"rename"});
        sp.signal = sig;
        sp.signalAfterMicros = static_cast<long>(rng() % static_cast<uint32_t>(full * 1e6 + 1));
        sp.timeoutSeconds = 20;
        const hostile::RunResult r = hostile::runBounded(sc.s.binary, sp);
        ASSERT_FALSE(r.timedOut) << r.describe();
        if (!fs::exists(sc.s.coll + "/MSX2Ren") || fs::is_empty(sc.s.coll + "/MSX2Ren")) continue;
        ++landed;
        expectSameContents(was, sc.s.coll);
        for (const std::string& b : hostile::checkListsWhole(sc.s.coll, sc.s.prog)) ADD_FAILURE() << b;
        for (const std::string& b : hostile::checkMovedAreListed({sc.s.coll}, sc.s.prog))
            ADD_FAILURE() << b << " (signal after " << sp.signalAfterMicros << " us, run " << r.describe() << ")";
        if (HasFailure()) return;
    }
    EXPECT_GE(landed, 4) << "too few signals landed after the first move";
}


}  // namespace
