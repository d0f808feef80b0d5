// The built program against real directory trees that fail under it: places
// it cannot write, files and directories that change during the walk, move
// targets taken by others, writes that fail part-way and runs killed at any
// moment. Whatever happens, no file is lost or changed.
// Some runs start the program as another user, under a file size limit, or
// stop it with signals: those are POSIX only and skip on Windows, each with
// its reason; the same faults made by a FaultDisk in the test's own process
// run on Windows too (disk_faults_e2e_test.cpp, crash_e2e_test.cpp).
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/catalogue.h"
#include "platform/host.h"
#include "support/file_tree.h"
#include "support/child_process.h"
#include "support/collection_scene.h"
#include "support/console_text.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using Tree = std::vector<std::string>;

constexpr uint32_t IMAGE_SIZE = CollectionScene::IMAGE_SIZE;
constexpr uint32_t LARGEST_IMAGE = 0x100400;

#ifdef _WIN32
void openToAll(const std::string&) {}

// Creates path with text unless it exists.
void createNew(const std::string& path, const std::string& text) {
    const HANDLE h = CreateFileW(pathOf(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD n = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    CloseHandle(h);
}
#else
// Opens every directory and file below root to everyone, so that a child run
// as nobody meets only the refusals a test sets up.
void openToAll(const std::string& root) {
    ::chmod(root.c_str(), 0777);
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_symlink()) continue;
        struct stat st;
        if (::stat(e.path().c_str(), &st) != 0) continue;
        ::chmod(e.path().c_str(), e.is_directory() ? 0777 : ((st.st_mode & 0111) | 0666));
    }
}

// Creates path with text unless it exists.
void createNew(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return;
    if (::write(fd, text.data(), text.size()) < 0) ADD_FAILURE() << "cannot write " << path;
    ::close(fd);
}
#endif

// 64-bit FNV-1a: tells apart images whose CRCs were forced to the same value.
uint64_t fingerprint(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

struct FileId {
    size_t size;
    uint32_t crc;
    uint64_t print;
    bool operator<(const FileId& o) const {
        return std::tie(size, crc, print) < std::tie(o.size, o.crc, o.print);
    }
};

FileId idOf(const std::vector<uint8_t>& bytes) { return {bytes.size(), crcOf(bytes), fingerprint(bytes)}; }

// The report files the program writes into the start directory, and what a
// write of one of them leaves behind when it is cut short.
bool isReportFile(const std::string& rel) {
    if (rel.find('/') != std::string::npos) return false;
    const auto ends = [&](const std::string& s) { return rel.size() >= s.size() && rel.compare(rel.size() - s.size(), s.size(), s) == 0; };
    const size_t txt = rel.find(".txt.");
    return ends(".txt") || (txt != std::string::npos && isTemporaryOf(rel, rel.substr(0, txt + 4)));
}

// Every file below root that is not a report file, by its content.
std::map<FileId, std::vector<std::string>> collectionFiles(const std::string& root) {
    std::map<FileId, std::vector<std::string>> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const std::string rel = fs::relative(e.path(), root).string();
        if (isReportFile(rel)) continue;
        files[idOf(readFile(e.path().string()))].push_back(rel);
    }
    return files;
}

// Fails unless every original file is there exactly once, under one of the
// names it may have, and nothing else is.
void expectEachFileOnce(const std::string& root, const std::map<FileId, std::string>& originals) {
    const auto now = collectionFiles(root);
    for (const auto& [id, name] : originals) {
        const auto it = now.find(id);
        if (it == now.end()) {
            ADD_FAILURE() << name << " is lost";
            continue;
        }
        EXPECT_EQ(it->second.size(), 1u) << name << " exists " << it->second.size() << " times";
    }
    for (const auto& [id, names] : now)
        if (!originals.count(id)) ADD_FAILURE() << "unexpected file " << names.front();
}

// A program directory, a collection and a home, all under one scratch root.
struct Scene : CollectionScene {
    Outcome run(const std::vector<std::string>& args, const ChildSetup& setup = {}) {
        Child c = startChild(binary, args, coll, home, root.path(), setup);
        return finishChild(c);
    }
};

std::string listing(int entry, const std::string& name) {
    return "\"" + testing_support::crcTextOf(entry) + " " + name + "\",\n";
}

#ifndef _WIN32
// Locks a directory for the life of the guard; `locked` tells whether that
// could be done here.
struct LockedDirectory {
    std::string dir;
    bool locked;
    explicit LockedDirectory(std::string d) : dir(std::move(d)), locked(testing_support::lockDirectory(dir)) {}
    ~LockedDirectory() {
        if (locked) testing_support::unlockDirectory(dir);
    }
};

TEST(Faults, StartDirectoryNotWritableSendsReportsToTheFallbackPlace) {
    Scene s;
    const auto a = s.image("a.rom", 0);
    const auto b = s.image("sub/b.mx2", 7);
    const Tree before = testing_support::treeOf(s.coll);
    LockedDirectory lock(s.coll);
    if (!lock.locked) GTEST_SKIP() << "cannot make a directory refuse new files here";

    // List mode: the lists go home, the record file to the program directory.
    Outcome r = s.run({"listd"});
    EXPECT_TRUE(exitedCleanly(r));
    EXPECT_EQ(r.out, s.header() + "Scanning .\\sub\\*.rom.mx2\n" + "Using default log: " + s.home + "/MSX2Miss.txt\n" + missingSummary(164) +
                         "Using default log: " + s.home + "/MSX2Have.txt\n" + haveSummary(2));
    EXPECT_EQ(readText(s.home + "/MSX2Have.txt"),
              " " + haveSummary(2) + catalogueName(0) + "\n" + catalogueName(7) + "\n");
    EXPECT_TRUE(exists(s.prog + "/VornMSX2.db"));

    // Scan mode: the listing goes home as well.
    r = s.run({"scand"});
    EXPECT_TRUE(exitedCleanly(r));
    EXPECT_EQ(r.out, s.header("Found VornMSX2.db, Ignoring MSX2Have\n") + "Using default log: " + s.home +
                         "/MSX2Scan.txt\n" + listing(0, "a") + "Scanning .\\sub\\*.rom.mx2\n" + listing(7, "b"));
    EXPECT_EQ(readText(s.home + "/MSX2Scan.txt"), listing(0, "a") + listing(7, "b"));

    // Nothing else changed.
    EXPECT_EQ(testing_support::treeOf(s.coll), before);
    EXPECT_EQ(readFile(s.coll + "/a.rom"), a);
    EXPECT_EQ(readFile(s.coll + "/sub/b.mx2"), b);
}

// The record that cannot be rewritten is said, and never outlives the newer
// Have list: the next run reads the Have list.
TEST(Faults, ProgramDirectoryNotWritableSaysSoAndTheNextRunReadsTheHaveList) {
    Scene s;
    // An earlier run's record file, holding entry 30.
    std::vector<uint8_t> oldRecord = {'V', 'O', 'R', 'N', 0, 0, 0, 0x1E};
    for (int shift : {24, 16, 8, 0}) oldRecord.push_back(static_cast<uint8_t>(catalogueCrcValue(30) >> shift));
    writeFile(s.prog + "/VornMSX2.db", oldRecord);
    const auto a = s.image("a.rom", 0);
    const auto b = s.image("b.rom", 7);
    LockedDirectory lock(s.prog);
    if (!lock.locked) GTEST_SKIP() << "cannot make a directory refuse new files here";

    // The home named outright (a program directory that holds a record is
    // the home in any case, in portable use).
    ::setenv("VORNMSX2_HOME", s.prog.c_str(), 1);
    Outcome r = s.run({"rename"});
    EXPECT_TRUE(exitedCleanly(r));
    const std::string ren0 = std::string("MSX2Ren/") + catalogueName(0) + ".rom";
    const std::string ren7 = std::string("MSX2Ren/") + catalogueName(7) + ".rom";
    const std::string cannot = "Cannot write " + s.prog + "/VornMSX2.db\n";
    EXPECT_EQ(r.out, s.header("Found VornMSX2.db, Ignoring MSX2Have\n") + missingSummary(163) + haveSummary(3) + cannot);
    EXPECT_EQ(testing_support::treeOf(s.coll), (Tree{"MSX2Have.txt", "MSX2Miss.txt", "MSX2Ren/", ren0, ren7}));
    EXPECT_EQ(readFile(s.coll + "/" + ren0), a);
    EXPECT_EQ(readFile(s.coll + "/" + ren7), b);
    EXPECT_EQ(readText(s.coll + "/MSX2Have.txt"),
              " " + haveSummary(3) + catalogueName(0) + "\n" + catalogueName(7) + "\n" + catalogueName(30) + "\n");
    // The directory keeps its entries, so the stale record is cut to nothing
    // in place: no longer a record that the next run could take.
    EXPECT_EQ(readFile(s.prog + "/VornMSX2.db"), std::vector<uint8_t>{});
    EXPECT_EQ(testing_support::treeOf(s.prog), (Tree{"VornMSX2", "VornMSX2.db"}));

    // The next run reads the Have list and adds to it.
    const auto c = s.image("c.rom", 12);
    r = s.run({"rename"});
    ::unsetenv("VORNMSX2_HOME");
    EXPECT_TRUE(exitedCleanly(r));
    EXPECT_EQ(r.out, s.header("") + missingSummary(162) + haveSummary(4) + cannot);
    EXPECT_EQ(readText(s.coll + "/MSX2Have.txt"), " " + haveSummary(4) + catalogueName(0) + "\n" + catalogueName(7) + "\n" +
                                                       catalogueName(12) + "\n" + catalogueName(30) + "\n");
}

// The walk is held inside "Sub" by a FIFO that it opens as an image; the
// whole directory is removed meanwhile. The walk reads what the FIFO gives,
// fails on the next listed file, climbs back out and goes on with "Z".
TEST(Faults, DirectoryRemovedWhileTheWalkIsInsideIt) {
    Scene s;
    // Large images keep the walk in Sub long enough to be stopped there.
    constexpr int PARTS = 48;
    std::vector<std::string> names, lines;
    makeDirs(s.coll + "/Sub");
    for (int i = 0; i < PARTS; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "a%02d.rom", i);
        const auto bytes = plainImage(LARGEST_IMAGE, i + 100);
        writeFile(s.coll + "/Sub/" + name, bytes);
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08x", crcOf(bytes));
        names.push_back(name);
        lines.push_back("\"" + std::string(crc) + " " + std::string(name).substr(0, 3) + "\",\n");
    }
    s.image("Z/z.rom", 21);

    // Stop the program once it reads an image of Sub (so it has listed Sub),
    // remove Sub, and let it go on. On a loaded machine the walk may pass
    // Sub between two looks: then the run is made again on a fresh tree.
    const std::string prefix = s.coll + "/Sub/a";
    const std::string keep = s.root.path() + "/Sub.keep";
    fs::copy(s.coll + "/Sub", keep);
    bool inside = false;
    Outcome r;
    for (int attempt = 0; attempt < 5 && !inside; ++attempt) {
        std::error_code gone;
        fs::remove(s.coll + "/MSX2Scan.txt", gone);
        if (!fs::exists(s.coll + "/Sub")) fs::copy(keep, s.coll + "/Sub");
        Child c = startChild(s.binary, {"scand"}, s.coll, s.home, s.root.path());
        const std::string fds = "/proc/" + std::to_string(c.pid) + "/fd";
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!inside && std::chrono::steady_clock::now() < until) {
            std::error_code ec;
            fs::directory_iterator it(fds, ec);
            if (ec) break;  // the run is over
            for (fs::directory_iterator end; !ec && it != end && !inside; it.increment(ec)) {
                std::error_code lc;
                inside = fs::read_symlink(it->path(), lc).string().rfind(prefix, 0) == 0;
            }
            if (inside) signalChild(c, SIGSTOP);
        }
        if (inside) {
            fs::remove_all(s.coll + "/Sub");
            signalChild(c, SIGCONT);
        }
        r = finishChild(c);
    }
    ASSERT_TRUE(inside) << "the walk was never seen reading in Sub";
    EXPECT_TRUE(exitedCleanly(r));
    // The images read before the removal are listed, the rest cannot be
    // opened, and the walk comes back to the start directory for Z. With
    // threads reading ahead, the open seen may be one of theirs, made
    // before the walk had any image of Sub in hand: then none is listed.
    bool matched = false;
    for (int k = platform::realHost().readThreadsSetting() == 1 ? 1 : 0; k <= PARTS && !matched; ++k) {
        std::string out = s.header() + "Scanning .\\Sub\\*.rom.mx2\n", listed;
        for (int i = 0; i < PARTS; ++i) {
            if (i < k) listed += lines[i];
            out += i < k ? lines[i] : "Cannot open " + names[i] + "\n";
        }
        out += "Scanning .\\Z\\*.rom.mx2\n" + listing(21, "z");
        if (r.out == out) {
            matched = true;
            EXPECT_EQ(readText(s.coll + "/MSX2Scan.txt"), listed + listing(21, "z"));
        }
    }
    EXPECT_TRUE(matched) << r.out;
}

#else
TEST(Faults, StartDirectoryNotWritableSendsReportsToTheFallbackPlace) {
    GTEST_SKIP() << "Windows: no right a test can take away makes a directory refuse new files under wine (no ACLs, and root passes the host modes)";
}
TEST(Faults, ProgramDirectoryNotWritableSaysSoAndTheNextRunReadsTheHaveList) {
    GTEST_SKIP() << "Windows: no right a test can take away makes a directory refuse new files under wine (no ACLs, and root passes the host modes)";
}
TEST(Faults, DirectoryRemovedWhileTheWalkIsInsideIt) {
    GTEST_SKIP() << "Windows: a run holds the directory it is in without delete sharing, so it cannot be removed";
}
#endif

// A file that cannot be opened is named and the walk goes on. POSIX: file
// rights against a run as another user, for a file and a directory; Windows:
// a file another program holds open without sharing (no right a test can
// take away refuses a directory under wine).
TEST(Faults, UnreadableFileAndUnenterableDirectoryAreSkipped) {
#ifndef _WIN32
    if (::geteuid() == 0 && ::access("/", X_OK) != 0) GTEST_SKIP() << "cannot run as another user here";
#endif
    Scene s;
    const auto a = s.image("a.rom", 0);
    s.image("locked.rom", 8);
    s.image("Locked/inside.rom", 12);
    s.image("Open/c.rom", 21);
#ifdef _WIN32
    const ExclusiveOpen held(s.coll + "/locked.rom");
    ASSERT_TRUE(held.held());
    const std::string locked = "Scanning .\\Locked\\*.rom.mx2\n" + listing(12, "inside");
#else
    openToAll(s.root.path());
    ::chmod((s.coll + "/locked.rom").c_str(), 0);
    ::chmod((s.coll + "/Locked").c_str(), 0);
    const std::string locked = "Scanning .\\Locked\\*.rom.mx2\n";
#endif
    const Outcome r = s.run({"scand"}, {.unprivileged = true});
#ifndef _WIN32
    ::chmod((s.coll + "/Locked").c_str(), 0777);
#endif
    EXPECT_TRUE(exitedCleanly(r));
    // "Locked" comes before "locked.rom" in the walk's order.
    EXPECT_EQ(r.out, s.header() + listing(0, "a") + locked + "Cannot open locked.rom\n" + "Scanning .\\Open\\*.rom.mx2\n" +
                         listing(21, "c"));
    EXPECT_EQ(readFile(s.coll + "/a.rom"), a);
}

// Recursive scan and list runs while another thread deletes, locks and
// replaces parts of the tree. Each run must end by itself with status 0, and
// the images nobody touches are all found.
TEST(Faults, TreeChangingDuringTheWalk) {
    Scene s;
    // "keep" is never touched; the "vol<n>" trees come and go.
    for (int i = 0; i < 20; ++i) s.image("keep/k" + std::to_string(i) + ".rom", i, 100 + i);
    const auto populate = [&](int round) {
        for (int d = 0; d < 6; ++d)
            for (int i = 0; i < 25; ++i)
                s.image("vol" + std::to_string(d) + "/sub/f" + std::to_string(i) + ".rom", 40 + (i % 60),
                        1000 * round + 25 * d + i);
    };
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        populate(round);
        openToAll(s.root.path());
        std::atomic<bool> stop{false};
        std::thread mutator([&] {
            // Refusals by rights (2, 3) bind only a run as another user: not on Windows.
            static constexpr int KINDS[] = {0, 1, 4, 2, 3};
            const uint32_t kinds = ON_WINDOWS ? 3 : 5;
            std::mt19937 r(static_cast<uint32_t>(round));
            while (!stop.load()) {
                const std::string d = s.coll + "/vol" + std::to_string(r() % 6);
                std::error_code ec;
                switch (KINDS[r() % kinds]) {
                case 0: fs::remove_all(d, ec); break;  // a directory disappears, maybe while the walk is in it
                case 1: fs::remove(d + "/sub/f" + std::to_string(r() % 25) + ".rom", ec); break;
                case 2: fs::permissions(d + "/sub", fs::perms::none, ec); break;  // cannot be entered any more
                case 3: fs::permissions(d + "/sub/f" + std::to_string(r() % 25) + ".rom", fs::perms::none, ec); break;
                case 4:  // a path component becomes a file
                    fs::remove_all(d + "/sub", ec);
                    std::ofstream(d + "/sub") << "now a file";
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(r() % 400));
            }
        });
        const bool scan = round % 2 == 0;
        const Outcome r = s.run({scan ? "scand" : "listd"}, {.unprivileged = true});
        stop = true;
        mutator.join();
        ASSERT_TRUE(exitedCleanly(r)) << r.err;
        if (scan) {
            for (int i = 0; i < 20; ++i)
                EXPECT_NE(r.out.find(listing(i, "k" + std::to_string(i))), std::string::npos) << "k" << i;
        } else {
            const std::string have = readText(s.coll + "/MSX2Have.txt");
            for (int i = 0; i < 20; ++i)
                EXPECT_NE(have.find(std::string("\n") + catalogueName(i) + "\n"), std::string::npos) << catalogueName(i);
        }
        std::error_code ec;
        for (int d = 0; d < 6; ++d) {
            const std::string dir = s.coll + "/vol" + std::to_string(d);
            fs::permissions(dir, fs::perms::all, ec);
            fs::permissions(dir + "/sub", fs::perms::all, ec);
            fs::remove_all(dir, ec);
        }
    }
}

TEST(Faults, TargetDirectoryThatIsAFileLeavesEveryImageInPlace) {
    Scene s;
    const auto a = s.image("a.rom", 0);
    const auto b = s.image("b.rom", 7);
    writeText(s.coll + "/MSX2Ren", "a file, not a directory\n");
    const Outcome r = s.run({"rename"});
    EXPECT_TRUE(exitedCleanly(r));
    EXPECT_EQ(testing_support::treeOf(s.coll), (Tree{"MSX2Have.txt", "MSX2Miss.txt", "MSX2Ren", "a.rom", "b.rom"}));
    EXPECT_EQ(readText(s.coll + "/MSX2Ren"), "a file, not a directory\n");
    EXPECT_EQ(readFile(s.coll + "/a.rom"), a);
    EXPECT_EQ(readFile(s.coll + "/b.rom"), b);
    // "MSX2Ren" exists, so the directory counts as there; each move then
    // fails for a missing path, which leaves the file where it is, counted.
    EXPECT_EQ(r.out, s.header() + missingSummary(164) + haveSummary(2));
}

// Another process creates the targets while a rename run moves 150 images
// there: no file is ever replaced, each ends up exactly once.
TEST(Faults, MoveTargetsCreatedByAnotherProcessAreNeverReplaced) {
    Scene s;
    std::map<FileId, std::string> originals;
    for (int i = 0; i < 150; ++i) {
        const std::string name = "g" + std::to_string(i) + ".rom";
        originals[idOf(s.image(name, i % 75, i + 1))] = name;
    }
    makeDirs(s.coll + "/MSX2Ren");
    // Creates each target name with its own content, as fast as it can.
    std::thread racer([&] {
        for (int round = 0; round < 3; ++round)
            for (int e = 0; e < 75; ++e)
                createNew(s.coll + "/MSX2Ren/" + catalogueName(e) + ".rom", "racer " + std::to_string(e));
    });
    const Outcome r = s.run({"rename"});
    racer.join();
    EXPECT_TRUE(exitedCleanly(r));
    // Every racer file that exists holds its own text; every image is there once.
    std::map<FileId, std::string> expected = originals;
    for (int e = 0; e < 75; ++e) {
        const std::string path = s.coll + "/MSX2Ren/" + catalogueName(e) + ".rom";
        if (!exists(path)) continue;
        const std::vector<uint8_t> bytes = readFile(path);
        if (bytes.size() != IMAGE_SIZE) {
            EXPECT_EQ(readText(path), "racer " + std::to_string(e));
            expected[idOf(bytes)] = path;
        }
    }
    expectEachFileOnce(s.coll, expected);
}

#ifndef _WIN32
// The lists and the record file are rewritten under a file-size limit that
// cuts them short, whether the write kills the program or only fails: each
// file the run did not finish stays as it was, and the images are all there.
TEST(Faults, ListWriteFailingPartWayLeavesThePreviousFilesWhole) {
    Scene s;
    std::map<FileId, std::string> originals;
    int seed = 1;
    const auto add = [&](int entry) {
        const std::string name = "f" + std::to_string(seed) + ".rom";
        originals[idOf(s.image(name, entry, seed++))] = name;
    };
    for (int i = 0; i < 120; ++i) add(i);
    ASSERT_TRUE(exitedCleanly(s.run({"rename"})));
    const std::string oldHave = readText(s.coll + "/MSX2Have.txt");
    const std::string oldMiss = readText(s.coll + "/MSX2Miss.txt");
    const std::vector<uint8_t> oldRecord = readFile(s.prog + "/VornMSX2.db");
    ASSERT_EQ(oldRecord.size(), 8u + 4 * 120);

    struct Case {
        rlim_t limit;  // 300 cuts every file; 3000 lets the Miss list through and cuts the Have list
        bool ignoreSignal;
    };
    std::string newMiss;
    for (const Case c : {Case{300, false}, Case{300, true}, Case{3000, false}, Case{3000, true}}) {
        SCOPED_TRACE("limit " + std::to_string(c.limit) + (c.ignoreSignal ? ", writes fail" : ", killed mid-write"));
        // Newcomers, so that every list would change.
        for (int i = 0; i < 3; ++i) add(120 + seed % 40);
        const std::vector<std::string> leftInColl = temporaryFilesIn(s.coll), leftInProg = temporaryFilesIn(s.prog);
        const Outcome r = s.run({"rename"}, {.fileSizeLimit = c.limit, .ignoreFileSizeSignal = c.ignoreSignal});
        if (c.ignoreSignal) {
            EXPECT_TRUE(exitedCleanly(r));
        } else {
            ASSERT_TRUE(WIFSIGNALED(r.status));
            EXPECT_EQ(WTERMSIG(r.status), SIGXFSZ);
        }
        EXPECT_EQ(readText(s.coll + "/MSX2Have.txt"), oldHave);
        if (c.limit == 3000 && c.ignoreSignal) {
            // The record file is small enough to be written whole, so it may
            // replace the old one: then it holds the old entries and more.
            const std::vector<uint8_t> record = readFile(s.prog + "/VornMSX2.db");
            EXPECT_EQ(record.size() % 4, 0u);
            EXPECT_TRUE(std::equal(oldRecord.begin(), oldRecord.begin() + 8, record.begin()));
            for (size_t at = 8; at < oldRecord.size(); at += 4) {
                bool found = false;
                for (size_t k = 8; k + 4 <= record.size() && !found; k += 4)
                    found = std::equal(oldRecord.begin() + static_cast<long>(at), oldRecord.begin() + static_cast<long>(at) + 4,
                                       record.begin() + static_cast<long>(k));
                EXPECT_TRUE(found) << "record entry at " << at << " dropped";
            }
        } else {
            EXPECT_EQ(readFile(s.prog + "/VornMSX2.db"), oldRecord);
        }
        if (c.limit == 300)
            EXPECT_EQ(readText(s.coll + "/MSX2Miss.txt"), oldMiss);
        else
            newMiss = readText(s.coll + "/MSX2Miss.txt");
        if (c.ignoreSignal) {
            // Nothing half-written is left beside the files; a killed run's
            // leftovers are not the program's to remove.
            EXPECT_EQ(temporaryFilesIn(s.coll), leftInColl);
            EXPECT_EQ(temporaryFilesIn(s.prog), leftInProg);
        }
        expectEachFileOnce(s.coll, originals);
    }
    // The Miss list that got through was whole: a run without a limit writes
    // the same one over the same collection.
    ASSERT_TRUE(exitedCleanly(s.run({"rename"})));
    EXPECT_EQ(readText(s.coll + "/MSX2Miss.txt"), newMiss);
    EXPECT_NE(newMiss, oldMiss);
    expectEachFileOnce(s.coll, originals);
}

#else
TEST(Faults, ListWriteFailingPartWayLeavesThePreviousFilesWhole) {
    GTEST_SKIP() << "Windows: no file size limit to cut a write short";
}
#endif

// A rename run over a few hundred files, killed at random moments and run
// again, until one completes: after every kill each file exists exactly
// once, under its old or its new name, with its bytes unchanged.
TEST(Faults, KilledAtRandomMomentsDuringARenameRunNothingIsLostOrDoubled) {
    const std::vector<std::vector<std::string>> modes = {{"rename"}, {"rename", "inplace"}};
    for (const auto& words : modes) {
        SCOPED_TRACE(words.back());
        Scene s;
        std::map<FileId, std::string> originals;
        for (int i = 0; i < 300; ++i) {
            // Known images, copies of them, and unknown ones.
            const std::string name = "f" + std::to_string(i) + (i % 2 ? ".rom" : ".mx2");
            if (i % 10 == 9) {
                writeFile(s.coll + "/" + name, plainImage(IMAGE_SIZE, i + 1));
                originals[idOf(readFile(s.coll + "/" + name))] = name;
            } else {
                originals[idOf(s.image(name, i % 120, i + 1))] = name;
            }
        }
        // How long a whole run takes here, on a copy.
        Scene timing;
        fs::remove_all(timing.coll);
        fs::copy(s.coll, timing.coll, fs::copy_options::recursive);
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(exitedCleanly(timing.run(words)));
        const auto full = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);

        // The collection as it was, for a fresh start once a run got through.
        Scene pristine;
        fs::remove_all(pristine.coll);
        fs::copy(s.coll, pristine.coll, fs::copy_options::recursive);

        std::mt19937 rng(static_cast<uint32_t>(words.size()) * 7919u);
        int kills = 0;
        // Kills are timed within the measured run; a run that got through
        // anyway narrows the window, so that a loaded machine still sees kills land.
        uint64_t window = static_cast<uint64_t>(full.count()) * 9 / 10 + 1;
        // A start under wine takes a good part of a second: fewer kills there.
        const int enough = ON_WINDOWS ? 20 : 40;
        for (int attempt = 0; attempt < 200 && kills < enough; ++attempt) {
            Child c = startChild(s.binary, words, s.coll, s.home, s.root.path());
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % window));
            killChild(c);
            const Outcome o = finishChild(c);
            expectEachFileOnce(s.coll, originals);
            if (HasFailure()) return;
            if (wasKilled(o)) {
                ++kills;
            } else {
                window = window * 3 / 4 + 1;
                fs::remove_all(s.coll);
                fs::copy(pristine.coll, s.coll, fs::copy_options::recursive);
                fs::remove(s.prog + "/VornMSX2.db");
            }
        }
        EXPECT_GE(kills, 10);  // the kills did land inside runs
        // A run left alone finishes the work.
        ASSERT_TRUE(exitedCleanly(s.run(words)));
        expectEachFileOnce(s.coll, originals);
        for (const auto& e : fs::directory_iterator(s.coll)) {
            const std::string name = e.path().filename().string();
            if (e.is_regular_file() && !isReportFile(name)) {
                EXPECT_EQ(name.find("{Vorn}"), std::string::npos) << name << " is still parked";
            }
        }
    }
}


#ifndef _WIN32
// MSX2Ren on another file system (a link to a directory of /dev/shm): every
// move is a copy. Killed at any moment, every file under a canonical name is
// whole, and every image exists at least once.
TEST(Faults, KilledDuringMovesAcrossFileSystemsNoCanonicalNameHoldsACutImage) {
    Scene s;
    struct stat here, shm;
    if (::stat("/dev/shm", &shm) != 0 || ::stat(s.coll.c_str(), &here) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system (/dev/shm) to move across";
    char tmpl[] = "/dev/shm/vorn-ren-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string ren = tmpl;
    struct Cleanup {
        std::string dir;
        ~Cleanup() { fs::remove_all(dir); }
    } cleanup{ren};
    ASSERT_EQ(::chmod(ren.c_str(), 0777), 0);

    // Large images, so that kills land inside copies.
    constexpr int IMAGES = 24;
    std::map<FileId, int> entryOf;
    std::map<FileId, std::string> originals;
    std::vector<std::vector<uint8_t>> images;
    for (int i = 0; i < IMAGES; ++i) {
        images.push_back(forgedImage(LARGEST_IMAGE, catalogueCrcValue(i), i + 1));
        entryOf[idOf(images.back())] = i;
        originals[idOf(images.back())] = "f" + std::to_string(i) + ".rom";
    }
    // The whole collection again, MSX2Ren emptied.
    const auto reset = [&] {
        for (const auto& e : fs::directory_iterator(ren)) fs::remove(e.path());
        for (const auto& e : fs::directory_iterator(s.coll))
            if (e.path().filename() != "MSX2Ren") fs::remove_all(e.path());
        for (int i = 0; i < IMAGES; ++i) writeFile(s.coll + "/f" + std::to_string(i) + ".rom", images[i]);
        fs::remove(s.prog + "/VornMSX2.db");
    };
    fs::create_directory_symlink(ren, s.coll + "/MSX2Ren");
    reset();
    // How long a whole run takes here.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(exitedCleanly(s.run({"rename"})));
    uint64_t window = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
    reset();

    std::mt19937 rng(4242);
    int kills = 0;
    for (int attempt = 0; attempt < 100 && kills < 25; ++attempt) {
        Child c = startChild(s.binary, {"rename"}, s.coll, s.home, s.root.path());
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % (window + 1)));
        killChild(c);
        const Outcome o = finishChild(c);
        // Nothing in MSX2Ren but whole images under their entries' names.
        for (const auto& e : fs::directory_iterator(ren)) {
            const std::string name = e.path().filename().string();
            const auto it = entryOf.find(idOf(readFile(e.path().string())));
            ASSERT_NE(it, entryOf.end()) << name << " is not one of the images (cut?)";
            EXPECT_EQ(name, std::string(catalogueName(it->second)) + ".rom");
        }
        // Every image is still somewhere; a kill may leave one extra whole copy.
        std::map<FileId, int> seen;
        for (const auto& [id, names] : collectionFiles(s.coll)) seen[id] += static_cast<int>(names.size());
        for (const auto& e : fs::directory_iterator(ren)) ++seen[idOf(readFile(e.path().string()))];
        for (const auto& [id, name] : originals) {
            EXPECT_GE(seen[id], 1) << name << " is lost";
            EXPECT_LE(seen[id], 2) << name << " is there " << seen[id] << " times";
        }
        if (HasFailure()) return;
        if (wasKilled(o)) {
            ++kills;
        } else {
            window = window * 3 / 4 + 1;
            reset();
        }
    }
    EXPECT_GE(kills, 5);  // the kills did land inside runs
}

#else
TEST(Faults, KilledDuringMovesAcrossFileSystemsNoCanonicalNameHoldsACutImage) {
    GTEST_SKIP() << "Windows: no second volume is known here to move across";
}
#endif

}  // namespace
