// The built program asked to stop, cut off from its console, and moved out
// from under itself: whatever it did before it ended is in its lists and
// record, and its reports land in the directory it started in.
// These runs start the program through fork and stop it with signals and a
// pipe it cannot write to.
// On Windows every test here skips: the runs are stopped by TERM, INT and HUP and by a pipe of a set size; headless there is no console for Ctrl+C
#ifndef _WIN32
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/catalogue.h"
#include "support/file_tree.h"
#include "support/child_process.h"
#include "support/collection_scene.h"
#include "support/console_text.h"
#include "support/hostile_tree.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

constexpr uint32_t IMAGE_SIZE = 0x4000;

// The scene, its runs as watched children.
struct Scene : CollectionScene {
    Scene() : CollectionScene({.dumpDir = false}) {}
    Child start(const std::vector<std::string>& args, bool outToPipe = false) {
        return startChild(binary, args, coll, home, root.path(), {.outToPipe = outToPipe});
    }
    Outcome run(const std::vector<std::string>& args) {
        Child c = start(args);
        return finishChild(c);
    }
};

// The catalogue entry an image's bytes are, or -1.
int entryOf(const std::vector<uint8_t>& bytes) {
    const uint32_t crc = crcOf(bytes);
    for (int i = 0; i < CATALOGUE_SIZE; ++i)
        if (catalogueCrcValue(i) == crc) return i;
    return -1;
}


// Every file below root by its bytes (report files left out), with the
// number of times each occurs. The bytes are held as text: std::string
// compares them as std::vector does.
using Contents = std::map<std::string, int>;

Contents contents(const std::string& root) {
    Contents seen;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const std::string rel = fs::relative(e.path(), root).string();
        if (rel.find('/') == std::string::npos && rel.find(".txt") != std::string::npos) continue;
        const std::vector<uint8_t> bytes = readFile(e.path().string());
        ++seen[std::string(bytes.begin(), bytes.end())];
    }
    return seen;
}

// The entries named by a Have or Miss list, which must be whole: its header
// count equals its lines, every line is a catalogue name, in table order.
std::vector<int> listedEntries(const std::string& text, const std::string& header) {
    std::vector<int> entries;
    if (text.compare(0, header.size(), header) != 0) {
        ADD_FAILURE() << "header of the list: " << text.substr(0, 80);
        return entries;
    }
    size_t at = header.size();
    int next = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "list line without its end";
            break;
        }
        const std::string line = text.substr(at, end - at);
        while (next < CATALOGUE_SIZE && line != catalogueName(next)) ++next;
        if (next == CATALOGUE_SIZE) {
            ADD_FAILURE() << "not a catalogue name in table order: " << line;
            break;
        }
        entries.push_back(next++);
        at = end + 1;
    }
    return entries;
}

// After a run in the collection: the Have list, Miss list and record file
// are whole, agree, and name every image that sits in MSX2Ren or RIZ2Ivive.
// Returns the number of entries held.
int expectListsCoverMovedImages(const Scene& s) {
    std::set<int> moved;
    for (const char* dir : {"/MSX2Ren", "/RIZ2Ivive"}) {
        if (!fs::is_directory(s.coll + dir)) continue;
        for (const auto& e : fs::directory_iterator(s.coll + dir)) {
            const int entry = entryOf(readFile(e.path().string()));
            EXPECT_NE(entry, -1) << e.path() << " is no known image";
            moved.insert(entry);
        }
    }
    if (!exists(s.coll + "/MSX2Have.txt")) {
        // Nothing found yet, so nothing to write.
        EXPECT_TRUE(moved.empty()) << "images moved, no Have list";
        EXPECT_EQ(readText(s.coll + "/MSX2Miss.txt").substr(0, missingSummary(166).size() + 1), " " + missingSummary(166));
        EXPECT_FALSE(exists(s.prog + "/VornMSX2.db"));
        return 0;
    }
    const std::string haveText = readText(s.coll + "/MSX2Have.txt");
    const size_t firstEnd = haveText.find('\n');
    const int held = std::atoi(haveText.c_str() + std::strlen(" You have "));
    const std::vector<int> have = listedEntries(haveText, " " + haveSummary(held));
    EXPECT_EQ(static_cast<int>(have.size()), held) << haveText.substr(0, firstEnd);
    for (int e : moved)
        EXPECT_TRUE(std::find(have.begin(), have.end(), e) != have.end()) << catalogueName(e) << " moved, not in the Have list";

    const std::vector<int> miss = listedEntries(readText(s.coll + "/MSX2Miss.txt"), " " + missingSummary(166 - held));
    std::vector<int> all = have;
    all.insert(all.end(), miss.begin(), miss.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all.size(), 166u);
    EXPECT_TRUE(std::adjacent_find(all.begin(), all.end()) == all.end()) << "an entry both had and missed";

    std::vector<uint8_t> record = {'V', 'O', 'R', 'N', 0, 0, 0, 0x1E};
    for (int e : have)
        for (int shift : {24, 16, 8, 0}) record.push_back(static_cast<uint8_t>(catalogueCrcValue(e) >> shift));
    EXPECT_EQ(readFile(s.prog + "/VornMSX2.db"), record);
    return held;
}

// Known images left in the start directory itself.
int knownImagesLeft(const Scene& s) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(s.coll))
        if (e.is_regular_file() && entryOf(readFile(e.path().string())) != -1) ++n;
    return n;
}

// 1,000 files: every entry several times over, and one file in ten unknown.
Contents thousandFiles(Scene& s) {
    for (int i = 0; i < 1000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%04d.rom", i);
        if (i % 10 == 9)
            writeFile(s.coll + "/" + name, plainImage(IMAGE_SIZE, i + 1));
        else
            s.image(name, i % CATALOGUE_SIZE, i + 1);
    }
    return contents(s.coll);
}

// TERM, INT and HUP land at random moments of rename runs over 1,000 files,
// each run going on where the last one stopped. Every run ends soon by itself,
// says that it stopped early when it did, and leaves lists and a record that
// name every image moved so far (earlier runs' moves through the record it
// read); no file is lost or doubled.
TEST(Stops, StopRequestsAtRandomMomentsLeaveListsNamingEveryMovedImage) {
    Scene s;
    const auto originals = thousandFiles(s);
    const std::string pristine = s.root.path() + "/pristine";
    fs::copy(s.coll, pristine, fs::copy_options::recursive);

    // How long a whole run takes here.
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(exitedCleanly(s.run({"rename"})));
    uint64_t window = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
    const auto reset = [&] {
        fs::remove_all(s.coll);
        fs::copy(pristine, s.coll, fs::copy_options::recursive);
        fs::remove(s.prog + "/VornMSX2.db");
    };
    reset();

    std::mt19937 rng(2026);
    int stopped = 0;
    for (int round = 0; round < 24; ++round) {
        constexpr int SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};
        const int sig = SIGNALS[round % 3];
        SCOPED_TRACE("round " + std::to_string(round) + ", signal " + strsignal(sig));
        Child c = s.start({"rename"});
        // The banner is written once the program has taken its signals over.
        for (int i = 0; i < 4000 && readText(c.errPath).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(250));
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % window));
        signalChild(c, sig);
        const auto signalled = std::chrono::steady_clock::now();
        const Outcome o = finishChild(c);
        ASSERT_TRUE(exitedCleanly(o)) << "status " << o.status;
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(20)) << "the run did not end soon";
        EXPECT_EQ(contents(s.coll), originals);
        const int held = expectListsCoverMovedImages(s);
        if (held > 0) {
            for (const std::string& b : hostile::checkListsWhole(s.coll, s.prog)) ADD_FAILURE() << b;
            for (const std::string& b : hostile::checkMovedAreListed({s.coll}, s.prog)) ADD_FAILURE() << b;
        }
        const size_t stop = o.out.find("Stopped early: the rest of the walk was skipped\n");
        if (stop != std::string::npos) {
            ++stopped;
            const std::string tail = "Stopped early: the rest of the walk was skipped\n" + missingSummary(166 - held);
            EXPECT_EQ(o.out.substr(stop, tail.size()), tail);
        } else {
            EXPECT_EQ(knownImagesLeft(s), 0) << "a run that did not stop left known images behind";
        }
        if (held > 0) {
            EXPECT_NE(o.out.find(haveSummary(held)), std::string::npos);
        }
        if (HasFailure()) return;
        if (knownImagesLeft(s) == 0) {
            // All done: the whole walk got through, so aim earlier.
            window = window * 3 / 4 + 1;
            reset();
        }
    }
    EXPECT_GE(stopped, 6) << "the stops did land inside runs";

    // A run left alone finishes the work; the record kept what the stopped
    // runs moved, so nothing is counted as missing.
    ASSERT_TRUE(exitedCleanly(s.run({"rename"})));
    EXPECT_EQ(contents(s.coll), originals);
    EXPECT_EQ(knownImagesLeft(s), 0);
    EXPECT_EQ(expectListsCoverMovedImages(s), 166);
}

// In-place runs that park an image: "0.rom" holds the image of `a`, whose
// name is taken by the image of `b`; then the other entries once each and
// 200 files that are no image, enough console text to fill a small pipe
// long before the walk ends.
struct Parking {
    int a = -1, b = -1;
    Parking() {
        // Two entries whose names sort after "0" and before "f".
        for (int i = 0; i < CATALOGUE_SIZE && b == -1; ++i) {
            const char c = catalogueName(i)[0];
            if (c < 'A' || c > 'E') continue;
            (a == -1 ? a : b) = i;
        }
    }
    void fill(Scene& s) const {
        s.image("0.rom", a, 1);
        s.image(std::string(catalogueName(a)) + ".rom", b, 2);
        int n = 0;
        for (int i = 0; i < CATALOGUE_SIZE; ++i) {
            if (i == a || i == b) continue;
            char name[32];
            std::snprintf(name, sizeof name, "f%03d.rom", n++);
            s.image(name, i, 10 + i);
        }
        for (int i = 0; i < 200; ++i) writeText(s.coll + "/g" + std::to_string(i) + ".rom", std::string(IMAGE_SIZE, 'x'));
    }
};

const std::vector<std::string> IN_PLACE = {"rename", "inplace", "changes"};

// Starts a run whose console is a pipe of one page, and waits until the
// run is blocked writing to it, halfway through its walk. False (the run
// ended) when the test has failed by then.
bool startHeldRun(Scene& s, Child& c, const std::vector<std::string>& words = IN_PLACE) {
    c = s.start(words, true);
    EXPECT_GT(::fcntl(c.outPipe, F_SETPIPE_SZ, 4096), 0);
    const int capacity = ::fcntl(c.outPipe, F_GETPIPE_SZ);
    int queued = 0;
    for (int i = 0; i < 8000 && queued < capacity; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        ::ioctl(c.outPipe, FIONREAD, &queued);
    }
    EXPECT_EQ(queued, capacity) << "the run never filled its console";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!::testing::Test::HasFailure()) return true;
    killChild(c);
    finishChild(c);
    return false;
}

// While the run is held, its start directory is renamed and a new one made
// under the old name, holding a marked file of its own. The run's change
// log and lists land in the real start directory, its marker pass gives the
// parked image its name there, and the new directory is left as it was.
// The console reads as for a run nobody disturbed.
TEST(Stops, StartDirectoryRenamedMidRunKeepsReportsAndMarkerPassInPlace) {
    const Parking p;
    ASSERT_NE(p.b, -1);
    Scene quiet;
    p.fill(quiet);
    const Outcome undisturbed = quiet.run(IN_PLACE);
    ASSERT_TRUE(exitedCleanly(undisturbed));
    const auto expectedTree = testing_support::treeOf(quiet.coll);

    Scene s;
    p.fill(s);
    Child c;
    if (!startHeldRun(s, c)) return;
    const std::string real = s.root.path() + "/real";
    fs::rename(s.coll, real);
    makeDirs(s.coll);
    const auto decoy = forgedImage(IMAGE_SIZE, catalogueCrcValue(p.b), 3);
    writeFile(s.coll + "/{Vorn}decoy.rom", decoy);
    const Outcome o = finishChild(c);
    ASSERT_TRUE(exitedCleanly(o));

    std::string expectedOut = undisturbed.out;
    expectedOut.replace(expectedOut.find(quiet.prog), quiet.prog.size(), s.prog);
    EXPECT_EQ(o.out, expectedOut);
    EXPECT_EQ(testing_support::treeOf(s.coll), std::vector<std::string>{"{Vorn}decoy.rom"});
    EXPECT_EQ(readFile(s.coll + "/{Vorn}decoy.rom"), decoy);
    EXPECT_EQ(testing_support::treeOf(real), expectedTree);
    for (const char* report : {"MSX2Have.txt", "MSX2Miss.txt", "MSX2Log.txt"})
        EXPECT_EQ(readText(real + "/" + report), readText(quiet.coll + "/" + report)) << report;
    EXPECT_EQ(readFile(real + "/" + catalogueName(p.a) + ".rom"), forgedImage(IMAGE_SIZE, catalogueCrcValue(p.a), 1));
}

// A recursive scan is held inside a subdirectory while its start directory
// is renamed and a new one made under the old name, with files of the same
// names. The walk climbs back into the real start directory, and its
// listing lands there.
TEST(Stops, StartDirectoryRenamedWhileTheWalkIsBelowIt) {
    const auto fill = [](Scene& s) {
        makeDirs(s.coll + "/a");
        for (int i = 0; i < 600; ++i) writeText(s.coll + "/a/g" + std::to_string(i) + ".rom", std::string(IMAGE_SIZE, 'x'));
        for (int i = 0; i < 5; ++i) s.image("z" + std::to_string(i) + ".rom", i, 1);
    };
    Scene quiet;
    fill(quiet);
    const Outcome undisturbed = quiet.run({"scand"});
    ASSERT_TRUE(exitedCleanly(undisturbed));

    Scene s;
    fill(s);
    Child c;
    if (!startHeldRun(s, c, {"scand"})) return;
    const std::string real = s.root.path() + "/real";
    fs::rename(s.coll, real);
    makeDirs(s.coll);
    for (int i = 0; i < 5; ++i) s.image("z" + std::to_string(i) + ".rom", 20 + i, 2);
    const auto impostor = testing_support::treeOf(s.coll);
    const Outcome o = finishChild(c);
    ASSERT_TRUE(exitedCleanly(o));

    std::string expectedOut = undisturbed.out;
    expectedOut.replace(expectedOut.find(quiet.prog), quiet.prog.size(), s.prog);
    EXPECT_EQ(o.out, expectedOut);
    EXPECT_EQ(readText(real + "/MSX2Scan.txt"), readText(quiet.coll + "/MSX2Scan.txt"));
    EXPECT_EQ(testing_support::treeOf(s.coll), impostor);
}

// A stop request reaches an in-place run that has parked an image. The
// marker pass is left out with the rest of the walk: the parked image keeps
// its marked name, the lists count it, and the next run gives it its name.
TEST(Stops, StoppedInPlaceRunLeavesParkedImagesCountedForTheNextRun) {
    const Parking p;
    ASSERT_NE(p.b, -1);
    Scene s;
    p.fill(s);
    const auto originals = contents(s.coll);
    Child c;
    if (!startHeldRun(s, c)) return;
    signalChild(c, SIGTERM);
    const Outcome o = finishChild(c);
    ASSERT_TRUE(exitedCleanly(o));

    const std::string parked = std::string("{Vorn}") + catalogueName(p.a) + ".rom";
    EXPECT_EQ(readFile(s.coll + "/" + parked), forgedImage(IMAGE_SIZE, catalogueCrcValue(p.a), 1));
    EXPECT_EQ(contents(s.coll), originals);
    const std::string have = readText(s.coll + "/MSX2Have.txt");
    const int held = std::atoi(have.c_str() + std::strlen(" You have "));
    const std::vector<int> entries = listedEntries(have, " " + haveSummary(held));
    EXPECT_LT(held, 166);
    for (int e : {p.a, p.b})
        EXPECT_TRUE(std::find(entries.begin(), entries.end(), e) != entries.end()) << catalogueName(e);
    const std::string tail = "Stopped early: the rest of the walk was skipped\n"
                             "Files parked as {Vorn}* keep that name until the next run\n" +
                             missingSummary(166 - held) + haveSummary(held);
    ASSERT_GE(o.out.size(), tail.size());
    EXPECT_EQ(o.out.substr(o.out.size() - tail.size()), tail);

    const Outcome next = s.run(IN_PLACE);
    ASSERT_TRUE(exitedCleanly(next));
    EXPECT_FALSE(exists(s.coll + "/" + parked));
    EXPECT_EQ(readFile(s.coll + "/" + catalogueName(p.a) + ".rom"), forgedImage(IMAGE_SIZE, catalogueCrcValue(p.a), 1));
    EXPECT_EQ(contents(s.coll), originals);
    EXPECT_EQ(readText(s.coll + "/MSX2Have.txt").substr(0, haveSummary(166).size() + 1), " " + haveSummary(166));
}

}  // namespace
#endif
