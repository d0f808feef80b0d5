// Faults of the disk met by whole runs, made by a FaultDisk that refuses
// chosen calls or changes the tree just before one: no fork, no other user,
// no file size limit, so they run alike on every system.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/catalogue.h"
#include "support/file_tree.h"
#include "support/collection_scene.h"
#include "support/fault_disk.h"
#include "support/in_process.h"
#include "support/rar5_writer.h"
#include "support/rar_stream_writer.h"
#include "support/console_text.h"
#include "support/test_support.h"
#include "support/zip_fixtures.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using Tree = std::vector<std::string>;
using platform::DiskOp;

struct Scene : CollectionScene {
    FaultDisk disk{platform::realDisk()};
    int threads = 1;  // reading ahead of the walk
    explicit Scene(int t = 1) : threads(t) { disk.home = prog + PATH_SEPARATOR; }
    std::string run(const std::vector<std::string>& words) {
        return runInProcess(coll, home + PATH_SEPARATOR, disk, disk.host(), words, threads);
    }
    // The paths the program names a file of its fallback place and of its
    // start directory by (the system gives the start directory's path).
    std::string atHome(const std::string& name) const { return home + PATH_SEPARATOR + name; }
    std::string atStart(const std::string& name) const {
        return fs::path(coll).make_preferred().string() + PATH_SEPARATOR + name;
    }
};

std::string listing(int entry, const std::string& name) {
    return "\"" + testing_support::crcTextOf(entry) + " " + name + "\",\n";
}
std::string renamed(int entry) { return std::string("MSX2Ren/") + catalogueName(entry) + ".rom"; }

bool endsWith(const char* s, const char* tail) {
    const size_t n = std::strlen(s), m = std::strlen(tail);
    return n >= m && std::strcmp(s + n - m, tail) == 0;
}

TEST(DiskFaults, StartDirectoryRefusingFilesSendsReportsToTheFallbackPlace) {
    Scene s;
    const auto a = s.image("a.rom", 0);
    const auto b = s.image("sub/b.mx2", 7);
    const Tree before = testing_support::treeOf(s.coll);
    // Nothing opens for writing in the start directory; the images still read.
    s.disk.refuse = [&](DiskOp op, const char* path) {
        const bool opens = op == DiskOp::OpenFile || op == DiskOp::BeginReplacement;
        return opens && !std::strstr(path, ".db") && std::string(path).rfind(s.home, 0) != 0;
    };

    EXPECT_EQ(s.run({"listd"}), s.header() + "Scanning .\\sub\\*.rom.mx2\n" + "Using default log: " +
                                    s.atHome("MSX2Miss.txt") + "\n" + missingSummary(164) + "Using default log: " +
                                    s.atHome("MSX2Have.txt") + "\n" + haveSummary(2));
    EXPECT_EQ(readText(s.atHome("MSX2Have.txt")), " " + haveSummary(2) + catalogueName(0) + "\n" + catalogueName(7) + "\n");
    EXPECT_TRUE(exists(s.prog + "/VornMSX2.db"));

    EXPECT_EQ(s.run({"scand"}), s.header("Found VornMSX2.db, Ignoring MSX2Have\n") + "Using default log: " +
                                    s.atHome("MSX2Scan.txt") + "\n" + listing(0, "a") +
                                    "Scanning .\\sub\\*.rom.mx2\n" + listing(7, "b"));
    EXPECT_EQ(readText(s.atHome("MSX2Scan.txt")), listing(0, "a") + listing(7, "b"));
    EXPECT_EQ(testing_support::treeOf(s.coll), before);
    EXPECT_EQ(readFile(s.coll + "/a.rom"), a);
    EXPECT_EQ(readFile(s.coll + "/sub/b.mx2"), b);
}

// Threads reading ahead meet the same faults first; what the run says is the same.
constexpr int THREAD_COUNTS[] = {1, 8};

// Why no read can be made to fail at an offset here. (A byte range locked by
// another handle fails ReadFile on Windows, but not under wine.)
const char* const NO_FAILING_READS = ON_WINDOWS ? "Windows: mingw's C library has no fopencookie to cut a stream, and wine "
                                                  "lets reads through a byte range another handle has locked"
                                                : "this C library cannot make a failing stream";

TEST(DiskFaults, UnreadableFileAndUnenterableDirectoryAreSkipped) {
    for (const int threads : THREAD_COUNTS) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Scene s(threads);
        s.image("a.rom", 0);
        s.image("locked.rom", 8);
        s.image("Locked/inside.rom", 12);
        s.image("Open/c.rom", 21);
        s.disk.refuse = [](DiskOp op, const char* path) {
            return (op == DiskOp::OpenEntry && std::strcmp(path, "locked.rom") == 0) ||
                   (op == DiskOp::EnterDirectory && std::strcmp(path, "Locked") == 0);
        };
        // "Locked" comes before "locked.rom" in the walk's order.
        EXPECT_EQ(s.run({"scand"}), s.header() + listing(0, "a") + "Scanning .\\Locked\\*.rom.mx2\n" +
                                        "Cannot open locked.rom\n" + "Scanning .\\Open\\*.rom.mx2\n" + listing(21, "c"));
    }
}

// A hook for FaultDisk::refuse that changes the tree at the walk's first
// look at a.rom (its read, or its check of the read made ahead): where
// `ahead`, once the other threads have read `reads` files as they were.
std::function<bool(DiskOp, const char*)> changeAtFirstLookAtA(bool ahead, int reads,
                                                                   std::function<void()> change) {
    using namespace std::chrono_literals;
    struct Seen {
        std::thread::id walk = std::this_thread::get_id();
        std::atomic<int> readsAhead{0};
        bool changed = false;
    };
    auto seen = std::make_shared<Seen>();
    return [seen, ahead, reads, change](DiskOp op, const char* path) {
        const bool read = op == DiskOp::OpenEntry;
        if (std::this_thread::get_id() != seen->walk) {
            seen->readsAhead += read;
            return false;
        }
        if (seen->changed || std::strcmp(path, "a.rom") != 0 || !(read || op == DiskOp::EntryIdentity))
            return false;
        seen->changed = true;
        for (int i = 0; ahead && i < 2000 && seen->readsAhead < reads; ++i) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(ahead ? 50ms : 0ms);
        change();
        return false;
    };
}

// While the threads read ahead, later files of the directory are replaced,
// rewritten in place (same size), removed and renamed: each is handled as it
// is when the walk comes to it, as a run without threads handles the same
// change made at the same point, and nothing is taken for what it was.
TEST(DiskFaults, FilesChangedWhileReadAheadAreHandledAsTheyAreThen) {
    using namespace std::chrono_literals;
    for (const int threads : THREAD_COUNTS) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Scene s(threads);
        const auto a = s.image("a.rom", 0);
        s.image("b.rom", 7);
        s.image("c.rom", 12);
        s.image("d.rom", 21);
        s.image("e.rom", 30);
        const auto f = s.image("f.rom", 40);
        const auto b2 = forgedImage(CollectionScene::IMAGE_SIZE, catalogueCrcValue(50), 2);
        const auto c2 = forgedImage(CollectionScene::IMAGE_SIZE, catalogueCrcValue(60), 3);
        const auto at = [&](const char* name) { return s.coll + "/" + name; };
        // Once the threads have read the rest as it was.
        s.disk.refuse = changeAtFirstLookAtA(threads > 1, 5, [&] {
            writeFile(at("b.new"), b2);
            fs::rename(at("b.new"), at("b.rom"));
            const auto stamp = fs::last_write_time(at("c.rom"));
            std::FILE* c = std::fopen(at("c.rom").c_str(), "r+b");
            std::fwrite(c2.data(), 1, c2.size(), c);
            std::fclose(c);
            fs::last_write_time(at("c.rom"), stamp + 5s);
            fs::remove(at("d.rom"));
            fs::rename(at("e.rom"), at("z.rom"));
        });
        EXPECT_EQ(s.run({"rename"}),
                  s.header() + "Cannot open d.rom\n" + "Cannot open e.rom\n" + missingSummary(162) + haveSummary(4));
        Tree want{"MSX2Have.txt", "MSX2Miss.txt", "MSX2Ren/", renamed(0), renamed(40), renamed(50), renamed(60), "z.rom"};
        std::sort(want.begin(), want.end());
        EXPECT_EQ(testing_support::treeOf(s.coll), want);
        EXPECT_EQ(readFile(at(renamed(0).c_str())), a);
        EXPECT_EQ(readFile(at(renamed(50).c_str())), b2);
        EXPECT_EQ(readFile(at(renamed(60).c_str())), c2);
        EXPECT_EQ(readFile(at(renamed(40).c_str())), f);
    }
}

// While the threads read ahead into later directories, those directories
// are renamed away, put back by others of the same names, emptied, and a
// file in one is rewritten in place (same size): the walk takes each as it
// finds it then, as a run without threads does.
TEST(DiskFaults, DirectoriesChangedWhileReadAheadAreHandledAsTheyAreThen) {
    using namespace std::chrono_literals;
    for (const int threads : THREAD_COUNTS) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Scene s(threads);
        const auto a = s.image("a.rom", 0);
        const auto b = s.image("B/b.rom", 7);
        const auto c = s.image("C/c.rom", 12);
        s.image("D/d.rom", 21);
        s.image("E/e.rom", 30);
        const auto f = s.image("F/f.rom", 40);
        const auto c2 = forgedImage(CollectionScene::IMAGE_SIZE, catalogueCrcValue(60), 3);
        const auto e2 = forgedImage(CollectionScene::IMAGE_SIZE, catalogueCrcValue(70), 4);
        const auto at = [&](const char* name) { return s.coll + "/" + name; };
        // Once the threads have read the five directories as they were, where
        // directories are read ahead.
        s.disk.refuse = changeAtFirstLookAtA(threads > 1 && platform::heldDirectoriesStayMovable(), 5, [&] {
            fs::rename(at("B"), at("Z"));
            fs::rename(at("C"), at("Y"));
            makeDirs(at("C"));
            writeFile(at("C/c.rom"), c2);
            fs::remove(at("D/d.rom"));
            const auto stamp = fs::last_write_time(at("E/e.rom"));
            std::FILE* e = std::fopen(at("E/e.rom").c_str(), "r+b");
            std::fwrite(e2.data(), 1, e2.size(), e);
            std::fclose(e);
            fs::last_write_time(at("E/e.rom"), stamp + 5s);
        });
        const std::string scanned = listing(0, "a") + "Scanning .\\B\\*.rom.mx2\n" + "Scanning .\\C\\*.rom.mx2\n" +
                                    listing(60, "c") + "Scanning .\\D\\*.rom.mx2\n" + "Scanning .\\E\\*.rom.mx2\n" +
                                    listing(70, "e") + "Scanning .\\F\\*.rom.mx2\n" + listing(40, "f");
        EXPECT_EQ(s.run({"scand"}), s.header() + scanned);
        EXPECT_EQ(readText(s.coll + "/MSX2Scan.txt"), listing(0, "a") + listing(60, "c") + listing(70, "e") + listing(40, "f"));
        EXPECT_EQ(testing_support::treeOf(s.coll), (Tree{"C/", "C/c.rom", "D/", "E/", "E/e.rom", "F/", "F/f.rom", "MSX2Scan.txt",
                                                     "Y/", "Y/c.rom", "Z/", "Z/b.rom", "a.rom"}));
        EXPECT_EQ(readFile(at("a.rom")), a);
        EXPECT_EQ(readFile(at("F/f.rom")), f);
        EXPECT_EQ(readFile(at("C/c.rom")), c2);
        EXPECT_EQ(readFile(at("E/e.rom")), e2);
        EXPECT_EQ(readFile(at("Y/c.rom")), c);
        EXPECT_EQ(readFile(at("Z/b.rom")), b);
    }
}

// gzip files that the threads read and unpack ahead of the walk give what
// the walk's own reads give: a known image, the largest member read, one
// past it, a stream longer or shorter than its trailer, a damaged one.
TEST(DiskFaults, GzipFilesUnpackedAheadReadAsTheWalkReadsThem) {
    const auto largest = zip_fixtures::textureImage(0x100000, 8);
    const auto unknown = zip_fixtures::textureImage(0x8000, 5);
    std::vector<uint8_t> shorter = zip_fixtures::gzipFile(unknown), padded = unknown;
    for (const uint8_t b : {0, 0, 0, 0, 0x50, 0xC3, 0, 0}) shorter.push_back(b);  // a trailer of 50,000 bytes
    padded.resize(50000, 0);
    std::vector<uint8_t> damaged = zip_fixtures::gzipFile(unknown);
    for (size_t i = 10; i + 8 < damaged.size(); ++i) damaged[i] = 0xFF;
    struct Case {
        const char* file;
        std::vector<uint8_t> bytes;
        std::string line;
    };
    const Case cases[] = {
        {"game.gz", zip_fixtures::gzipFile(forgedImage(0x8000, catalogueCrcValue(3), 1)), listing(3, "game")},
        {"largest.gz", zip_fixtures::gzipFile(largest), listingLine(crcOf(largest), "largest")},
        {"over.gz", zip_fixtures::gzipFile(zip_fixtures::textureImage(0x100001, 8)), ""},
        {"long.gz", zip_fixtures::gzipFile(unknown, 0, 10000), "Error reading long.gz ... skipping\n"},
        {"short.gz", shorter, listingLine(crcOf(padded), "short")},
        {"damaged.gz", damaged, "Error reading damaged.gz ... skipping\n"},
        {"text.gz", {'n', 'o', 't', ' ', 'g', 'z'}, "text.gz is not a GZ file\n"},
    };
    for (const int threads : THREAD_COUNTS) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Scene s(threads);
        std::vector<const Case*> order;
        for (const Case& c : cases) {
            writeFile(s.coll + "/" + c.file, c.bytes);
            order.push_back(&c);
        }
        std::sort(order.begin(), order.end(), [](const Case* a, const Case* b) { return platform::ntfsLess(a->file, b->file); });
        std::string said;
        for (const Case* c : order) said += c->line;
        EXPECT_EQ(s.run({"scan"}), s.header() + said);
        for (const Case& c : cases) EXPECT_EQ(readFile(s.coll + "/" + c.file), c.bytes) << c.file;
    }
}

// While the threads unpack gzip files ahead, one is replaced by another
// image, one removed and one renamed away: the walk reads each as it is
// when it comes to it, as a run without threads does (an archive that is
// gone goes without a word, and the new name came after the listing).
TEST(DiskFaults, GzipFilesChangedWhileUnpackedAheadAreReadAsTheyAreThen) {
    for (const int threads : THREAD_COUNTS) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Scene s(threads);
        s.image("a.rom", 0);
        const auto gz = [](int entry, uint32_t seed) {
            return zip_fixtures::gzipFile(forgedImage(CollectionScene::IMAGE_SIZE, catalogueCrcValue(entry), seed));
        };
        const auto at = [&](const char* name) { return s.coll + "/" + name; };
        writeFile(at("b.gz"), gz(7, 1));
        writeFile(at("c.gz"), gz(12, 1));
        writeFile(at("d.gz"), gz(21, 1));
        writeFile(at("e.gz"), gz(30, 1));
        const auto b2 = gz(50, 2);
        s.disk.refuse = changeAtFirstLookAtA(threads > 1, 4, [&] {
            writeFile(at("b.new"), b2);
            fs::rename(at("b.new"), at("b.gz"));
            fs::remove(at("c.gz"));
            fs::rename(at("d.gz"), at("z.gz"));
        });
        EXPECT_EQ(s.run({"scan"}), s.header() + listing(0, "a") + listing(50, "b") + listing(30, "e"));
        EXPECT_EQ(readFile(at("b.gz")), b2);
    }
}

// A move that fails leaves the file where it is, counted; the next run moves it.
TEST(DiskFaults, RefusedMoveLeavesTheImageInPlaceForTheNextRun) {
    Scene s;
    const auto a = s.image("a.rom", 0);
    const auto b = s.image("b.rom", 7);
    s.disk.refuse = [](DiskOp op, const char* path) {
        return op == DiskOp::MoveEntry && std::strcmp(path, "b.rom") == 0;
    };
    EXPECT_EQ(s.run({"rename"}), s.header() + missingSummary(164) + haveSummary(2));
    EXPECT_EQ(testing_support::treeOf(s.coll), (Tree{"MSX2Have.txt", "MSX2Miss.txt", "MSX2Ren/", renamed(0), "b.rom"}));
    EXPECT_EQ(readFile(s.coll + "/b.rom"), b);

    // The record already counts it, so this run counts it once more.
    s.disk.refuse = nullptr;
    EXPECT_EQ(s.run({"rename"}), s.header("Found VornMSX2.db, Ignoring MSX2Have\n") + missingSummary(164) + haveSummary(2) +
                                     "1 duplicates in total were found (previous + this session)\n");
    EXPECT_EQ(testing_support::treeOf(s.coll),
              (Tree{"MSX2Have.txt", "MSX2Miss.txt", "MSX2Ren/", renamed(0), renamed(7), "RIZ2IviveG.txt"}));
    EXPECT_EQ(readFile(s.coll + "/" + renamed(0)), a);
    EXPECT_EQ(readFile(s.coll + "/" + renamed(7)), b);
}

// Another program takes the target name just before the move: its file is
// never replaced, and the image goes to the duplicates.
TEST(DiskFaults, TargetTakenJustBeforeTheMoveIsNeverReplaced) {
    Scene s;
    const auto a = s.image("a.rom", 0);
    makeDirs(s.coll + "/MSX2Ren");
    const std::string target = s.coll + "/" + renamed(0);
    s.disk.refuse = [&](DiskOp op, const char*) {
        if (op == DiskOp::MoveEntry && !exists(target)) writeText(target, "another program's file\n");
        return false;
    };
    EXPECT_EQ(s.run({"rename"}), s.header() + "File MSX2Ren\\" + catalogueName(0) + ".rom already exists (Original: a.rom)\n" +
                                     missingSummary(165) + haveSummary(1));
    EXPECT_EQ(readText(target), "another program's file\n");
    const std::string dupe = std::string("RIZ2Ivive/") + catalogueName(0) + ".rom";
    EXPECT_EQ(testing_support::treeOf(s.coll), (Tree{"MSX2Have.txt", "MSX2Miss.txt", "MSX2Ren/", renamed(0), "RIZ2Ivive/", dupe}));
    EXPECT_EQ(readFile(s.coll + "/" + dupe), a);
}

// A record that cannot be begun is said; the Have list that got through is
// newer, so the old record goes and the next run reads the Have list.
TEST(DiskFaults, RecordThatCannotBeWrittenNeverOutlivesTheNewerHaveList) {
    Scene s;
    std::vector<uint8_t> oldRecord = {'V', 'O', 'R', 'N', 0, 0, 0, 0x1E};
    for (int shift : {24, 16, 8, 0}) oldRecord.push_back(static_cast<uint8_t>(catalogueCrcValue(30) >> shift));
    writeFile(s.prog + "/VornMSX2.db", oldRecord);
    s.image("a.rom", 0);
    s.disk.refuse = [](DiskOp op, const char* path) {
        return op == DiskOp::BeginReplacement && std::strstr(path, "VornMSX2.db");
    };
    const std::string cannot = "Cannot write " + s.prog + PATH_SEPARATOR + "VornMSX2.db\n";
    EXPECT_EQ(s.run({"rename"}), s.header("Found VornMSX2.db, Ignoring MSX2Have\n") + missingSummary(164) + haveSummary(2) + cannot);
    EXPECT_FALSE(exists(s.prog + "/VornMSX2.db"));
    EXPECT_EQ(readText(s.coll + "/MSX2Have.txt"), " " + haveSummary(2) + catalogueName(0) + "\n" + catalogueName(30) + "\n");

    s.image("b.rom", 7);
    EXPECT_EQ(s.run({"rename"}), s.header() + missingSummary(163) + haveSummary(3) + cannot);
    EXPECT_EQ(readText(s.coll + "/MSX2Have.txt"),
              " " + haveSummary(3) + catalogueName(0) + "\n" + catalogueName(7) + "\n" + catalogueName(30) + "\n");
}

// A record that can be neither rewritten nor removed (a read-only home) is
// named as older by the Have list of that run, and the next run takes the
// Have list, until the record can be written again. A record that changed
// since is no longer the one named, and is taken.
TEST(DiskFaults, RecordThatCanBeNeitherWrittenNorRemovedNeverWinsOverANewerHaveList) {
    Scene s;
    const auto recordOf = [](std::initializer_list<int> entries) {
        std::vector<uint8_t> r = {'V', 'O', 'R', 'N', 0, 0, 0, 0x1E};
        for (int e : entries)
            for (int shift : {24, 16, 8, 0}) r.push_back(static_cast<uint8_t>(catalogueCrcValue(e) >> shift));
        return r;
    };
    const auto names = [](std::initializer_list<int> entries) {
        std::string text;
        for (int e : entries) text += std::string(catalogueName(e)) + "\n";
        return text;
    };
    const auto olderLine = [](const std::vector<uint8_t>& record) {
        char line[96];
        std::snprintf(line, sizeof line, " Newer than VornMSX2.db of %u bytes, CRC-32 %08x\n",
                      static_cast<unsigned>(record.size()), static_cast<unsigned>(crcOf(record)));
        return std::string(line);
    };
    const std::vector<uint8_t> oldRecord = recordOf({30});
    writeFile(s.prog + "/VornMSX2.db", oldRecord);
    int haveRewrites = 0, haveRewritesAllowed = 1000;
    s.disk.refuse = [&](DiskOp op, const char* path) {
        if (op == DiskOp::BeginReplacement && endsWith(path, "MSX2Have.txt"))
            return ++haveRewrites > haveRewritesAllowed;
        return (op == DiskOp::BeginReplacement && std::strstr(path, "VornMSX2.db")) ||
               op == DiskOp::DiscardFile;
    };
    const std::string record = s.prog + PATH_SEPARATOR + "VornMSX2.db";
    const std::string stays = "Cannot write " + record + "\n" + "Cannot remove " + record + " either: " +
                              s.atStart("MSX2Have.txt") + " marks it as older\n";
    const std::string older = "Found VornMSX2.db older than MSX2Have, Ignoring VornMSX2.db\n";

    s.image("a.rom", 0);
    EXPECT_EQ(s.run({"rename"}), s.header("Found VornMSX2.db, Ignoring MSX2Have\n") + missingSummary(164) + haveSummary(2) + stays);
    EXPECT_EQ(readText(s.coll + "/MSX2Have.txt"), " " + haveSummary(2) + names({0, 30}) + olderLine(oldRecord));
    EXPECT_EQ(readFile(s.prog + "/VornMSX2.db"), oldRecord);

    s.image("b.rom", 7);
    EXPECT_EQ(s.run({"rename"}), s.header(older) + missingSummary(163) + haveSummary(3) + stays);
    EXPECT_EQ(readText(s.coll + "/MSX2Have.txt"), " " + haveSummary(3) + names({0, 7, 30}) + olderLine(oldRecord));

    // The Have list cannot be marked: the run says what the next one will do.
    haveRewrites = 0;
    haveRewritesAllowed = 1;
    EXPECT_EQ(s.run({"rename"}), s.header(older) + missingSummary(163) + haveSummary(3) + "Cannot write " + record + "\n" +
                                     "Cannot write " + s.atStart("MSX2Have.txt") + "\n" + "Cannot remove " + record +
                                     " either: the next run will read it\n");
    EXPECT_EQ(readText(s.coll + "/MSX2Have.txt"), " " + haveSummary(3) + names({0, 7, 30}));
    haveRewritesAllowed = 1000;
    EXPECT_EQ(s.run({"list"}), s.header("Found VornMSX2.db, Ignoring MSX2Have\n") + missingSummary(165) + haveSummary(1) + stays);
    EXPECT_EQ(readText(s.coll + "/MSX2Have.txt"), " " + haveSummary(1) + names({30}) + olderLine(oldRecord));

    // Another record in its place since: that one is taken.
    const std::vector<uint8_t> otherRecord = recordOf({0, 7, 30, 40});
    writeFile(s.prog + "/VornMSX2.db", otherRecord);
    EXPECT_EQ(s.run({"list"}), s.header("Found VornMSX2.db, Ignoring MSX2Have\n") + missingSummary(162) + haveSummary(4) + stays);
    EXPECT_EQ(readText(s.coll + "/MSX2Have.txt"), " " + haveSummary(4) + names({0, 7, 30, 40}) + olderLine(otherRecord));

    // Once the record can be written, the lists are as ever.
    s.disk.refuse = nullptr;
    EXPECT_EQ(s.run({"rename"}), s.header(older) + missingSummary(162) + haveSummary(4));
    EXPECT_EQ(readText(s.coll + "/MSX2Have.txt"), " " + haveSummary(4) + names({0, 7, 30, 40}));
    EXPECT_EQ(readFile(s.prog + "/VornMSX2.db"), otherRecord);
    EXPECT_EQ(s.run({"rename"}), s.header("Found VornMSX2.db, Ignoring MSX2Have\n") + missingSummary(162) + haveSummary(4));
}

// On a full disk every report appended to is said once, however often it is
// written; the console still gets every line, the lists are written as ever.
TEST(DiskFaults, AppendedReportsOnAFullDiskAreSaidOnceEach) {
    Scene s;
    s.image("a.rom", 0);
    s.image("b.rom", 0, 2);
    s.image("c.rom", 7);
    writeText(s.coll + "/bad.zip", "PK\x03\x04 not much of an archive");
    writeText(s.coll + "/worse.zip", "PK\x03\x04 no archive either");
    s.disk.full = [](const char* path) {
        for (const char* name : {"MSX2Scan.txt", "MSX2Log.txt", "MSX2Msgs.txt", "RIZ2IviveL.txt", "Vorn_ZIP.txt"})
            if (endsWith(path, name)) return true;
        return false;
    };
    const auto cannot = [&](const char* name) { return "Cannot write " + s.atStart(name) + "\n"; };
    const std::string zipError = "The zipfile seems to be corrupt, please check it\n";
    // The message log fails at the first message, and says so after it.
    std::string header = s.header();
    header.insert(header.find('\n') + 1, cannot("MSX2Msgs.txt"));
    const std::string scan = header + listing(0, "a") + cannot("MSX2Scan.txt") +
                             listing(0, "b") + "Error in zipfile bad.zip\n" + zipError + cannot("Vorn_ZIP.txt") +
                             "bad.zip is not a ZIP file\n" + listing(7, "c") + "Error in zipfile worse.zip\n" +
                             zipError + "worse.zip is not a ZIP file\n";
    EXPECT_EQ(s.run({"scan", "logmsgs"}), scan);
    const std::string name0 = catalogueName(0), name7 = catalogueName(7);
    const auto change = [](const std::string& to, const char* from) {
        return "New: \"" + to + "\"  Old: \"" + from + "\"\n";
    };
    EXPECT_EQ(s.run({"rename", "changes", "logmsgs"}),
              header + change(name0, "a") + cannot("MSX2Log.txt") + change(name0, "b") +
                  "File MSX2Ren\\" + name0 + ".rom already exists (Original: b.rom)\n" + "Error in zipfile bad.zip\n" +
                  zipError + cannot("Vorn_ZIP.txt") + "bad.zip is not a ZIP file\n" + change(name7, "c") +
                  "Error in zipfile worse.zip\n" + zipError + "worse.zip is not a ZIP file\n" + missingSummary(164) +
                  haveSummary(2) + "Multiple copies of the following were found (this session):\n" + name0 +
                  " [2 copies]\n" + cannot("RIZ2IviveL.txt") +
                  "1 duplicates in total were found (previous + this session)\n");
    for (const char* name : {"MSX2Scan.txt", "MSX2Log.txt", "MSX2Msgs.txt", "RIZ2IviveL.txt", "Vorn_ZIP.txt"})
        EXPECT_EQ(readText(s.coll + "/" + name), "") << name;
    EXPECT_EQ(readText(s.coll + "/MSX2Have.txt"), " " + haveSummary(2) + name0 + "\n" + name7 + "\n");
}

// The file joined from numbered parts cannot be written whole: it is said.
TEST(DiskFaults, JoinedFileOnAFullDiskIsSaid) {
    Scene s;
    s.config("[MSX2]\nEXT=.rom.mx2.1.2\n");
    std::vector<uint8_t> joined = plainImage(CollectionScene::IMAGE_SIZE, 1);
    writeFile(s.coll + "/game.1", joined);
    const std::vector<uint8_t> second = plainImage(2048, 2);
    writeFile(s.coll + "/game.2", second);
    joined.insert(joined.end(), second.begin(), second.end());
    s.disk.full = [](const char* path) { return endsWith(path, ".smd"); };
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(crcOf(joined)));
    EXPECT_EQ(s.run({"scan"}), s.header("Unable to open VornMSX2.db\n", true, ".rom.mx2.1.2") +
                                   "Scanning Multipart file game.2\nlen: 2048\nCannot write game.smd\n\"" + crc +
                                   " game\",\nUnrecognized image size in game.2\n");
}

// A list or the record that cannot be put in place leaves the old one as it
// was and nothing half-written beside it; what could be written is new.
TEST(DiskFaults, FailedListAndRecordWritesLeaveThePreviousFilesWhole) {
    Scene s;
    s.image("a.rom", 0);
    s.image("b.rom", 7);
    ASSERT_EQ(s.run({"rename"}), s.header() + missingSummary(164) + haveSummary(2));
    const std::string oldHave = readText(s.coll + "/MSX2Have.txt");
    const std::string oldMiss = readText(s.coll + "/MSX2Miss.txt");
    const std::vector<uint8_t> oldRecord = readFile(s.prog + "/VornMSX2.db");

    s.image("c.rom", 12);
    s.disk.refuse = [](DiskOp op, const char* path) {
        return op == DiskOp::FinishReplacement &&
               (endsWith(path, "MSX2Have.txt") || endsWith(path, "VornMSX2.db"));
    };
    const std::string cannot = "Cannot write " + s.atStart("MSX2Have.txt") + "\n" + "Cannot write " + s.prog +
                               PATH_SEPARATOR + "VornMSX2.db\n";
    EXPECT_EQ(s.run({"rename"}), s.header("Found VornMSX2.db, Ignoring MSX2Have\n") + missingSummary(163) + haveSummary(3) + cannot);
    EXPECT_EQ(readText(s.coll + "/MSX2Have.txt"), oldHave);
    EXPECT_EQ(readFile(s.prog + "/VornMSX2.db"), oldRecord);
    EXPECT_NE(readText(s.coll + "/MSX2Miss.txt"), oldMiss);
    EXPECT_EQ(readText(s.coll + "/MSX2Miss.txt"), " " + missingSummary(163) + [] {
        std::string names;
        for (int i = 0; i < 166; ++i)
            if (i != 0 && i != 7 && i != 12) names += std::string(catalogueName(i)) + "\n";
        return names;
    }());
    EXPECT_EQ(temporaryFilesIn(s.coll), std::vector<std::string>{});
    EXPECT_EQ(temporaryFilesIn(s.prog), std::vector<std::string>{});
}

// A disk failing a read, at the first byte or halfway through a 256 KiB
// image: the file is named with the reason, nothing of it is listed or
// moved, and the run goes on with the next file.
TEST(DiskFaults, FailingReadOfAPlainFileIdentifiesNothing) {
    if (!FaultDisk::failingReadsSupported()) GTEST_SKIP() << NO_FAILING_READS;
    const std::string cannot = std::string("Cannot read a.rom: ") + std::strerror(EIO) + "\n";
    for (const int threads : THREAD_COUNTS)
    for (const uint64_t at : {uint64_t{0}, uint64_t{0x20000}}) {
        SCOPED_TRACE("failing at " + std::to_string(at) + ", " + std::to_string(threads) + " threads");
        Scene s(threads);
        const auto a = forgedImage(0x40000, catalogueCrcValue(0), 1);
        writeFile(s.coll + "/a.rom", a);
        s.image("b.rom", 7);
        s.disk.failReadAt = [&](const char* name) { return std::strcmp(name, "a.rom") == 0 ? at : FaultDisk::NEVER; };
        EXPECT_EQ(s.run({"scan"}), s.header() + cannot + listing(7, "b"));
        EXPECT_EQ(readText(s.coll + "/MSX2Scan.txt"), listing(7, "b"));
        EXPECT_EQ(s.run({"rename"}), s.header() + cannot + missingSummary(165) + haveSummary(1));
        EXPECT_EQ(testing_support::treeOf(s.coll),
                  (Tree{"MSX2Have.txt", "MSX2Miss.txt", "MSX2Ren/", renamed(7), "MSX2Scan.txt", "a.rom"}));
        EXPECT_EQ(readFile(s.coll + "/a.rom"), a);
    }
}

// A part of a split image failing halfway: the image is not joined from the
// parts that read, no joined file is made, and the part itself is named.
TEST(DiskFaults, FailingReadOfAPartJoinsNothing) {
    if (!FaultDisk::failingReadsSupported()) GTEST_SKIP() << NO_FAILING_READS;
    Scene s;
    s.config("[MSX2]\nEXT=.1.078\n");
    writeFile(s.coll + "/game.1", plainImage(CollectionScene::IMAGE_SIZE, 1));
    writeFile(s.coll + "/game.2", plainImage(CollectionScene::IMAGE_SIZE, 2));
    s.disk.failReadAt = [](const char* name) { return std::strcmp(name, "game.2") == 0 ? 0x2000 : FaultDisk::NEVER; };
    const std::string cannot = std::string("Cannot read game.2: ") + std::strerror(EIO) + "\n";
    EXPECT_EQ(s.run({"scan"}), s.header("Unable to open VornMSX2.db\n", true, ".1.078") +
                                   "Scanning Multipart file game.2\nlen: 16384\n" + cannot);
    EXPECT_EQ(testing_support::treeOf(s.coll), (Tree{"game.1", "game.2"}));
}

// A file that became shorter or longer between the listing and the read is
// not the file that was listed: it is named, and not identified from the
// bytes it then holds (a grown one would otherwise pass as its first part).
TEST(DiskFaults, FileResizedBetweenListingAndReadIsNotIdentified) {
    for (const int threads : THREAD_COUNTS)
    for (const int change : {-1, 1, 0x4000}) {
        SCOPED_TRACE("size changed by " + std::to_string(change) + ", " + std::to_string(threads) + " threads");
        Scene s(threads);
        const auto a = s.image("a.rom", 0);
        s.image("b.rom", 7);
        s.disk.refuse = [&](DiskOp op, const char* path) {
            if (op == DiskOp::OpenEntry && std::strcmp(path, "a.rom") == 0)
                fs::resize_file(s.coll + "/a.rom", static_cast<uintmax_t>(static_cast<int>(a.size()) + change));
            return false;
        };
        EXPECT_EQ(s.run({"rename"}), s.header() + "Cannot read a.rom: its size changed since it was listed\n" +
                                         missingSummary(165) + haveSummary(1));
        EXPECT_EQ(testing_support::treeOf(s.coll), (Tree{"MSX2Have.txt", "MSX2Miss.txt", "MSX2Ren/", renamed(7), "a.rom"}));
    }
}

// Past 4 GiB the listing's low 32 bits, and a gzip trailer's size, can name
// an image size: a sparse file whose first bytes are a catalogue image, a
// gzip stream that goes on for 4 GiB after one, or a second gzip member
// behind one is no image, and the run goes on.
TEST(DiskFaults, SizesPastFourGiBAndGzipStreamsHoldingMoreAreNoImage) {
    Scene s;
    const auto sparse = [&](const std::string& name, uint32_t size, int entry, uint64_t length) {
        writeFile(s.coll + "/" + name, forgedImage(size, catalogueCrcValue(entry), 1));
        fs::resize_file(s.coll + "/" + name, length);
    };
    sparse("big1.rom", 0x8000, 0, (uint64_t{1} << 32) + 0x8000);
    sparse("big2.mx2", 0x4000, 7, (uint64_t{8} << 30) + 0x4000);
    const auto big = zip_fixtures::gzipWithZerosAfter(forgedImage(0x8000, catalogueCrcValue(12), 1), 4096);
    writeFile(s.coll + "/big.gz", big);
    auto two = zip_fixtures::gzipFile(forgedImage(0x4000, catalogueCrcValue(21), 1));
    const auto second = zip_fixtures::gzipFile(forgedImage(0x4000, catalogueCrcValue(30), 1));
    two.insert(two.end(), second.begin(), second.end());
    writeFile(s.coll + "/two.gz", two);
    s.image("ok.rom", 40);
    const std::string said = "Error reading big.gz ... skipping\nUnrecognized image size in big1.rom\n"
                             "Unrecognized image size in big2.mx2\n";
    EXPECT_EQ(s.run({"scan"}), s.header() + said + listing(40, "ok") + "Error reading two.gz ... skipping\n");
    EXPECT_EQ(s.run({"rename"}), s.header() + said + "Error reading two.gz ... skipping\n" + missingSummary(165) + haveSummary(1));
    EXPECT_EQ(testing_support::treeOf(s.coll), (Tree{"MSX2Have.txt", "MSX2Miss.txt", "MSX2Ren/", renamed(40), "MSX2Scan.txt",
                                                 "big.gz", "big1.rom", "big2.mx2", "two.gz"}));
    EXPECT_EQ(fs::file_size(s.coll + "/big1.rom"), (uint64_t{1} << 32) + 0x8000);
    EXPECT_EQ(fs::file_size(s.coll + "/big2.mx2"), (uint64_t{8} << 30) + 0x4000);
    EXPECT_EQ(readFile(s.coll + "/big.gz"), big);
    EXPECT_EQ(readFile(s.coll + "/two.gz"), two);
}

// A read failing inside an archive, in the middle of the member's data
// (stored or packed): the member is not identified from the bytes around
// the failure, and the archive stays as it is. (Outside scan mode a stored
// CRC in the catalogue decides without a read.)
TEST(DiskFaults, FailingReadInsideAnArchiveIdentifiesNothing) {
    if (!FaultDisk::failingReadsSupported()) GTEST_SKIP() << NO_FAILING_READS;
    const auto image = zip_fixtures::textureImageWithCrc(0x40000, catalogueCrcValue(0), 1);
    zip_fixtures::Archive stored, packed;
    stored.members.push_back({.name = "a.rom", .data = image, .method = 0});
    packed.members.push_back({.name = "a.rom", .data = image});
    const std::string zipError = "Error in zipfile %\nThe zipfile seems to be corrupt, please check it\n";
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string said;  // % for the name
        Tree tree;
    } cases[] = {
        {"s.zip", zip_fixtures::build(stored), zipError + "Error reading % ... skipping\n", {"Vorn_ZIP.txt", "s.zip"}},
        {"p.zip", zip_fixtures::build(packed), zipError + "Error reading % ... skipping\n", {"Vorn_ZIP.txt", "p.zip"}},
        {"s.rar", rar_writer::buildArchive({rar_writer::storedMember("a.rom", image)}, false),
         "Error reading % ... skipping\n", {"s.rar"}},
        {"p.rar", rar_writer::buildArchive({rar_writer::packedMember("a.rom", rar_writer::packLiterals(image))}, false),
         "Error reading % ... skipping\n", {"p.rar"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        writeFile(s.coll + "/" + c.name, c.bytes);
        s.disk.failReadAt = [&](const char*) { return c.bytes.size() / 2; };
        std::string said = c.said;
        for (size_t at; (at = said.find('%')) != std::string::npos;) said.replace(at, 1, c.name);
        EXPECT_EQ(s.run({"scan"}), s.header() + said);
        EXPECT_EQ(testing_support::treeOf(s.coll), c.tree);
        EXPECT_EQ(readFile(s.coll + "/" + c.name), c.bytes);
    }
}

// A read failing in the listing of a RAR archive of two images, at the
// second member's header: what was listed before it is not the archive, so
// the archive is neither renamed after its first image nor counted.
TEST(DiskFaults, FailingReadInARarListingLeavesTheArchiveAlone) {
    if (!FaultDisk::failingReadsSupported()) GTEST_SKIP() << NO_FAILING_READS;
    const auto bytes = rar_writer::buildArchive(
        {rar_writer::storedMember("a.rom", forgedImage(CollectionScene::IMAGE_SIZE, catalogueCrcValue(0), 1)),
         rar_writer::storedMember("b.rom", forgedImage(CollectionScene::IMAGE_SIZE, catalogueCrcValue(7), 1))},
        false);
    const std::string text(bytes.begin(), bytes.end());
    const uint64_t secondHead = text.rfind("b.rom") - 32;  // the name follows the fixed head
    const std::string said = "Error reading two.rar ... skipping\n";
    // Listing and scanning have taken the first image, which the archive
    // does hold, before the failure shows.
    const struct {
        const char* mode;
        std::string out;
    } runs[] = {
        {"rename", said + missingSummary(166)},
        {"list", said + missingSummary(165) + haveSummary(1)},
        {"scan", listing(0, "two") + said},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.mode);
        Scene s;
        writeFile(s.coll + "/two.rar", bytes);
        s.disk.failReadAt = [&](const char*) { return secondHead; };
        EXPECT_EQ(s.run({r.mode}), s.header() + r.out);
        EXPECT_EQ(readFile(s.coll + "/two.rar"), bytes);
        EXPECT_FALSE(exists(s.coll + "/MSX2Ren"));
    }
}

#ifndef _WIN32
// Between the walk's listing and the reader's open, each archive gives way
// to a link to an archive outside the tree, or to a FIFO: the reader never
// follows the link, never blocks on the FIFO, and nothing is moved.
TEST(DiskFaults, ArchiveSwappedForALinkOrFifoBeforeItsReaderOpensIsRefused) {
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "FIFO" : "link");
        Scene s;
        const std::string outside = s.root.path() + "/outside";
        makeDirs(outside);
        zip_fixtures::Archive zip;
        zip.members.push_back({.name = "a.rom", .data = forgedImage(CollectionScene::IMAGE_SIZE, catalogueCrcValue(0), 1)});
        const auto rar = rar_writer::buildArchive(
            {rar_writer::storedMember("b.rom", forgedImage(CollectionScene::IMAGE_SIZE, catalogueCrcValue(7), 1))}, false);
        const auto gz = zip_fixtures::gzipFile(forgedImage(CollectionScene::IMAGE_SIZE, catalogueCrcValue(8), 1));
        for (const auto& [name, bytes] : {std::pair{"z.zip", zip_fixtures::build(zip)}, std::pair{"r.rar", rar},
                                          std::pair{"w.gz", gz}}) {
            writeFile(outside + "/" + name, bytes);
            writeFile(s.coll + "/" + name, bytes);
        }
        const Tree before = testing_support::treeOf(outside);
        // The walk looks at an archive's identity just before its reader opens it.
        s.disk.refuse = [&](DiskOp op, const char* name) {
            if (op != DiskOp::EntryIdentity) return false;
            const std::string path = s.coll + "/" + name;
            fs::remove(path);
            if (fifo)
                ::mkfifo(path.c_str(), 0600);
            else
                fs::create_symlink(outside + "/" + name, path);
            return false;
        };
        // The gzip reader turns down a file it cannot open without a word.
        EXPECT_EQ(s.run({"rename"}), s.header() + "r.rar is not a RAR file\n" + "Error in zipfile z.zip\n" +
                                         "Your filesystem seems to be corrupt, please check it\n" +
                                         "z.zip is not a ZIP file\n" + missingSummary(166));
        EXPECT_EQ(testing_support::treeOf(outside), before);
        EXPECT_FALSE(exists(s.coll + "/MSX2Ren"));
    }
}
#endif

// The file read is not the file at the move: rewritten in place (the same
// file, a new size and time), or given way to a directory or another file,
// just before the executor looks or just before the move itself. It stays
// under its name, uncounted, with one line naming it escaped; the run goes on.
TEST(DiskFaults, FileChangedBetweenItsReadAndItsMoveStays) {
    struct Case {
        DiskOp op;         // the call just before which the file changes
        const char* kind;  // "rewrite", "directory" or "file"
        const char* name;
    };
    const Case cases[] = {
        {DiskOp::EntryIdentity, "rewrite", "a.rom"}, {DiskOp::MoveEntry, "rewrite", "a.rom"},
        {DiskOp::MoveEntry, "directory", "a.rom"},   {DiskOp::EntryIdentity, "file", "c\x1b" "a.rom"},
        {DiskOp::MoveEntry, "file", "c\x1b" "a.rom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(opName(c.op)) + " " + c.kind);
        // Windows names hold no control characters.
        if (ON_WINDOWS && std::strcmp(c.name, "a.rom") != 0) continue;
        Scene s;
        s.image(c.name, 0);
        const auto b = s.image("b.rom", 7);
        const std::string path = s.coll + "/" + c.name;
        s.disk.refuse = [&](DiskOp op, const char* name) {
            if (op != c.op || std::strcmp(name, c.name) != 0) return false;
            if (std::strcmp(c.kind, "rewrite") == 0) {
                auto bytes = readFile(path);
                bytes.push_back('x');
                std::FILE* f = std::fopen(path.c_str(), "r+b");  // the same file, rewritten
                std::fwrite(bytes.data(), 1, bytes.size(), f);
                std::fclose(f);
            } else {
                fs::remove(path);
                if (std::strcmp(c.kind, "directory") == 0) makeDirs(path);
                else writeText(path, "another file\n");
            }
            return false;
        };
        const std::string shown = std::strcmp(c.name, "a.rom") == 0 ? "a.rom" : "c\\x1ba.rom";
        EXPECT_EQ(s.run({"rename"}), s.header() + "File " + shown + " changed after it was read, left in place\n" +
                                         missingSummary(165) + haveSummary(1));
        EXPECT_EQ(testing_support::treeOf(s.coll),
                  (Tree{"MSX2Have.txt", "MSX2Miss.txt", "MSX2Ren/", renamed(7),
                        std::strcmp(c.kind, "directory") == 0 ? std::string(c.name) + "/" : std::string(c.name)}));
        EXPECT_EQ(readFile(s.coll + "/" + renamed(7)), b);
    }
}

// A 251-character name (and ".rom") moved into "MSX2Ren" passes the path
// limit of 259 characters: the run says so, and the file stays, uncounted.
TEST(DiskFaults, MoveTargetLongerThanTheLimitIsSaid) {
    Scene s;
    const std::string name = std::string(251, 'n') + ".rom";
    const auto a = s.image(name, 0);
    EXPECT_EQ(s.run({"move"}), s.header() + "Cannot move " + name + ": the new name is too long\n" + missingSummary(166));
    EXPECT_EQ(testing_support::treeOf(s.coll), (Tree{"MSX2Miss.txt", "MSX2Ren/", name}));
    EXPECT_EQ(readFile(s.coll + "/" + name), a);

    // A 250-character name fits behind "MSX2Ren\" but not behind "RIZ2Ivive\".
    Scene t;
    const std::string shorter = std::string(246, 'n') + ".rom";
    const auto b = t.image(shorter, 0);
    makeDirs(t.coll + "/MSX2Ren");
    writeText(t.coll + "/MSX2Ren/" + shorter, "the name is taken\n");
    // (The "already exists" line of two such names passes the message
    // log's 511 characters and loses its end, so only this line is whole.)
    const std::string out = t.run({"move"});
    EXPECT_NE(out.find("Cannot move " + shorter + ": the new name is too long\n" + missingSummary(166)), std::string::npos) << out;
    EXPECT_EQ(testing_support::treeOf(t.coll), (Tree{"MSX2Miss.txt", "MSX2Ren/", "MSX2Ren/" + shorter, "RIZ2Ivive/", shorter}));
    EXPECT_EQ(readFile(t.coll + "/" + shorter), b);
}

#ifndef _WIN32
// A "Creating" line that a line of another kind ends.
std::string creatingAlone(const std::string& dir) {
    char line[64];
    std::snprintf(line, sizeof line, "Creating %-25s  \n", dir.c_str());
    return line;
}

// Links in the program's own places ("MSX2Ren", "RIZ2Ivive", a class
// directory, the dump directory), planted before the run: each is refused
// with one line naming it, its images stay where they are, uncounted, and
// nothing goes where the link leads.
TEST(DiskFaults, LinksInTheProgramsOwnPlacesAreRefused) {
    struct Case {
        const char* link;  // relative to the collection, or "temp" in the home
        std::vector<std::string> words;
        std::string config;
    };
    const Case cases[] = {
        {"MSX2Ren", {"rename"}, ""},
        {"RIZ2Ivive", {"rename"}, ""},
        {"MSX2Ren/Makers", {"rename", "dirs"}, "[MSX2]\nAscii:Makers\\Ascii\\\n"},
        {"temp", {"moveit"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        Scene s;
        const std::string outside = s.root.path() + "/outside";
        makeDirs(outside);
        const bool dump = std::string(c.link) == "temp";
        const std::string at = dump ? s.home + "/temp" : s.coll + "/" + c.link;
        if (!c.config.empty()) s.config(c.config);
        if (std::string(c.link) == "RIZ2Ivive") {
            makeDirs(s.coll + "/MSX2Ren");
            writeText(s.coll + "/" + renamed(0), "the name is taken\n");
        }
        makeDirs(fs::path(at).parent_path().string());
        fs::remove_all(at);
        fs::create_symlink(outside, at);
        s.image("a.rom", 0);
        s.image("b.rom", 0, 2);
        std::string expected;
        if (dump) {
            expected = s.header() + "Not using " + s.home + "/temp/: it is a link\n" + listing(0, "a") + listing(0, "b");
        } else if (std::string(c.link) == "RIZ2Ivive") {
            const std::string taken = "File MSX2Ren\\" + std::string(catalogueName(0)) + ".rom already exists (Original: ";
            expected = s.header() + taken + "a.rom)\nNot using RIZ2Ivive: it is a link\n" + taken + "b.rom)\n" + missingSummary(166);
        } else if (c.config.empty()) {
            expected = s.header() + "Not using MSX2Ren: it is a link\n" + missingSummary(166);
        } else {
            expected = s.header("Unable to open VornMSX2.db\n", true) + creatingAlone("Makers\\Ascii\\") +
                       "Not using MSX2Ren\\Makers: it is a link\n" + missingSummary(166);
        }
        EXPECT_EQ(s.run(c.words), expected);
        EXPECT_EQ(testing_support::treeOf(outside), Tree{});
        EXPECT_TRUE(fs::is_symlink(at));
        EXPECT_TRUE(exists(s.coll + "/a.rom"));
        EXPECT_TRUE(exists(s.coll + "/b.rom"));
    }
}

// A classification directory that climbs out of "MSX2Ren" or is absolute is
// refused in place of its "Creating" line; its images stay, the others move.
TEST(DiskFaults, ClassDirectoriesLeavingMSX2RenAreRefused) {
    Scene s;
    const std::string outside = s.root.path() + "/outside";
    makeDirs(outside);
    s.config("[MSX2]\nAscii:..\\..\\outside\\\nKonami:Konami\\\nTaito:" + outside + "/\n");
    s.image("a.rom", 0);   // Ascii
    s.image("k.rom", 7);   // Konami
    s.image("t.rom", 12);  // Taito
    EXPECT_EQ(s.run({"rename", "dirs"}), s.header("Unable to open VornMSX2.db\n", true) +
                                             "Not using class directory ..\\..\\outside\\: it leads out of MSX2Ren\n" +
                                             creatingAlone("Konami\\") + "Not using class directory " +
                                             outside + "/\\: it leads out of MSX2Ren\n" + missingSummary(165) + haveSummary(1));
    EXPECT_EQ(testing_support::treeOf(outside), Tree{});
    EXPECT_EQ(testing_support::treeOf(s.coll),
              (Tree{"MSX2Have.txt", "MSX2Miss.txt", "MSX2Ren/", "MSX2Ren/Konami/",
                    "MSX2Ren/Konami/" + std::string(catalogueName(7)) + ".rom", "a.rom", "t.rom"}));
}

// "MSX2Ren" gives way to a link out of the tree after the run's first move:
// the later moves still go into the directory the run took hold of.
TEST(DiskFaults, MSX2RenSwappedForALinkMidRunCannotRedirectTheMoves) {
    Scene s;
    const std::string outside = s.root.path() + "/outside";
    makeDirs(outside);
    const auto a = s.image("a.rom", 0);
    const auto b = s.image("b.rom", 7);
    int moves = 0;
    s.disk.refuse = [&](DiskOp op, const char*) {
        if (op == DiskOp::MoveEntry && ++moves == 2) {
            fs::rename(s.coll + "/MSX2Ren", s.coll + "/held");
            fs::create_symlink(outside, s.coll + "/MSX2Ren");
        }
        return false;
    };
    EXPECT_EQ(s.run({"rename"}), s.header() + missingSummary(164) + haveSummary(2));
    EXPECT_EQ(testing_support::treeOf(outside), Tree{});
    EXPECT_EQ(readFile(s.coll + "/held/" + std::string(catalogueName(0)) + ".rom"), a);
    EXPECT_EQ(readFile(s.coll + "/held/" + std::string(catalogueName(7)) + ".rom"), b);
}
#endif

}  // namespace

namespace {

// One archive of each format, each holding the image of its catalogue entry.
std::vector<std::pair<std::string, std::vector<uint8_t>>> oneImageArchives(int zipEntry, int rarEntry, int gzEntry,
                                                                           int rar5Entry) {
    auto image = [](int entry) { return forgedImage(CollectionScene::IMAGE_SIZE, catalogueCrcValue(entry), 1); };
    zip_fixtures::Archive zip;
    zip.members.push_back({.name = "a.rom", .data = image(zipEntry)});
    std::vector<std::pair<std::string, std::vector<uint8_t>>> v = {
        {"z.zip", zip_fixtures::build(zip)},
        {"r.rar", rar_writer::buildArchive({rar_writer::storedMember("b.rom", image(rarEntry))}, false)},
        {"w.gz", zip_fixtures::gzipFile(image(gzEntry))},
    };
#ifdef VORN_HAVE_LIBARCHIVE
    v.push_back({"v.rar", rar5_writer::archive({rar5_writer::Member("c.rom", image(rar5Entry))})});
#else
    (void)rar5Entry;
#endif
    return v;
}

}  // namespace

// Both listings of an archive, and the read of its image, go over the one
// file the reader opened, in every mode.
TEST(DiskFaults, EachArchiveIsOpenedOnceForBothListings) {
    const auto archives = oneImageArchives(0, 7, 8, 9);
    const int n = static_cast<int>(archives.size());
    // In the walk's order: r.rar, v.rar, w.gz, z.zip.
    std::string scanned = listing(7, "r") + (n == 4 ? listing(9, "v") : "") + listing(8, "w") + listing(0, "z");
    const struct {
        const char* mode;
        std::string out;
    } runs[] = {
        {"rename", missingSummary(166 - n) + haveSummary(n)},
        {"list", missingSummary(166 - n) + haveSummary(n)},
        {"scan", scanned},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.mode);
        Scene s;
        std::map<std::string, int> opens;
        for (const auto& [name, bytes] : archives) writeFile(s.coll + "/" + name, bytes);
        s.disk.refuse = [&](DiskOp op, const char* name) {
            if (op == DiskOp::OpenEntry) ++opens[name];
            return false;
        };
        EXPECT_EQ(s.run({r.mode}), s.header() + r.out);
        // A RAR 5 archive is known by its signature on the RAR reader's
        // buffered stream; libarchive gets an unbuffered one of its own.
        for (const auto& [name, bytes] : archives) EXPECT_EQ(opens[name], name == "v.rar" ? 2 : 1) << name;
    }
}

// An archive's name given to another archive just after its reader opened
// it: the second listing still reads the file that was opened, and the move
// finds the name leading elsewhere, so neither file is moved or changed.
TEST(DiskFaults, ArchiveReplacedAfterItsOpenIsLeftWithTheNewOneInPlace) {
    const auto archives = oneImageArchives(0, 7, 8, 9);
    const auto others = oneImageArchives(10, 11, 12, 13);
    for (size_t i = 0; i < archives.size(); ++i) {
        // Named, not bound: the lambda below takes them.
        const std::string& name = archives[i].first;
        const std::vector<uint8_t>& bytes = archives[i].second;
        SCOPED_TRACE(name);
        Scene s;
        writeFile(s.coll + "/" + name, bytes);
        const std::string aside = s.root.path() + "/read-" + name;
        // The open of the reader's stream: a RAR 5 archive's second.
        const int readerOpen = name == "v.rar" ? 2 : 1;
        int opens = 0;
        bool swapped = false;
        s.disk.refuse = [&](DiskOp op, const char* path) {
            if (opens == readerOpen && !swapped) {
                swapped = true;
                fs::rename(s.coll + "/" + name, aside);
                writeFile(s.coll + "/" + name, others[i].second);
            }
            if (op == DiskOp::OpenEntry && name == path) ++opens;
            return false;
        };
        EXPECT_EQ(s.run({"rename"}),
                  s.header() + "File " + name + " changed after it was read, left in place\n" + missingSummary(166));
        EXPECT_TRUE(swapped);
        EXPECT_EQ(readFile(aside), bytes);
        EXPECT_EQ(readFile(s.coll + "/" + name), others[i].second);
        EXPECT_EQ(testing_support::treeOf(s.coll), (Tree{"MSX2Miss.txt", "MSX2Ren/", name}));
    }
}

// Given to another archive between the walk's look at it and its reader's
// open, the name leads to the file that is read: that one is renamed under
// its own image's name, and the first one, elsewhere now, is not touched.
TEST(DiskFaults, ArchiveReplacedBeforeItsOpenIsTheOneReadAndMoved) {
    const auto archives = oneImageArchives(0, 7, 8, 9);
    const auto others = oneImageArchives(10, 11, 12, 13);
    const int entries[] = {10, 11, 12, 13};
    for (size_t i = 0; i < archives.size(); ++i) {
        // Named, not bound: the lambda below takes them.
        const std::string& name = archives[i].first;
        const std::vector<uint8_t>& bytes = archives[i].second;
        SCOPED_TRACE(name);
        Scene s;
        writeFile(s.coll + "/" + name, bytes);
        const std::string aside = s.root.path() + "/first-" + name;
        s.disk.refuse = [&](DiskOp op, const char* path) {
            if (op == DiskOp::OpenEntry && name == path && !exists(aside)) {
                fs::rename(s.coll + "/" + name, aside);
                writeFile(s.coll + "/" + name, others[i].second);
            }
            return false;
        };
        EXPECT_EQ(s.run({"rename"}), s.header() + missingSummary(165) + haveSummary(1));
        const std::string moved = std::string("MSX2Ren/") + catalogueName(entries[i]) + fs::path(name).extension().string();
        EXPECT_EQ(testing_support::treeOf(s.coll), (Tree{"MSX2Have.txt", "MSX2Miss.txt", "MSX2Ren/", moved}));
        EXPECT_EQ(readFile(s.coll + "/" + moved), others[i].second);
        EXPECT_EQ(readFile(aside), bytes);
    }
}
