// Crash consistency: a run stopped after its n-th platform call, for every n
// from the first call to the last, and then run again to its end. After the
// stop and after the rerun every original file is still there, no name of a
// catalogue entry holds anything but an image of that entry, and the lists
// and the record are whole. The runs are made in this process through a
// FaultDisk, so the test runs alike on every system.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "run/catalogue_size.h"
#include "run/names.h"
#include "support/fault_disk.h"
#include "support/in_process.h"
#include "support/test_support.h"
#include "support/zip_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

constexpr uint32_t IMAGE_SIZE = 0x4000;

// 64-bit FNV-1a with the size: tells apart images forced to one CRC.
struct Content {
    size_t size = 0;
    uint64_t print = 0;
    bool operator<(const Content& o) const { return size != o.size ? size < o.size : print < o.print; }
    bool operator==(const Content&) const = default;
};

Content contentOf(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return {bytes.size(), h};
}

int entryNamed(const std::string& name) {
    for (int i = 0; i < CATALOGUE_SIZE; ++i)
        if (name == catalogueName(i)) return i;
    return -1;
}

const std::set<std::string> LISTS = {"MSX2Have.txt", "MSX2Miss.txt", "RIZ2IviveG.txt", "RIZ2IviveL.txt"};

// A list or a temporary file one of them, or the record, leaves behind.
bool isReportFile(const std::string& name) {
    if (LISTS.count(name)) return true;
    for (const std::string& base : LISTS)
        if (isTemporaryOf(name, base)) return true;
    return isTemporaryOf(name, "VornMSX2.db");
}

// Relative path ("/" separators) -> content, of every regular file below root.
using Tree = std::map<std::string, std::vector<uint8_t>>;

Tree treeOf(const fs::path& root) {
    Tree t;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) t[fs::relative(e.path(), root).generic_string()] = readFile(e.path().string());
    return t;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at) + "<no line end>");
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// A Have or Miss list: its heading's count, a blank line, then that many
// catalogue names in table order.
void expectWholeList(const std::string& text, const std::string& lead, const std::string& what) {
    const std::vector<std::string> lines = linesOf(text);
    ASSERT_GE(lines.size(), 2u) << what << ":\n" << text;
    int count = -1;
    ASSERT_EQ(std::sscanf(lines[0].c_str(), (lead + " %d").c_str(), &count), 1) << what << ": " << lines[0];
    EXPECT_EQ(lines[1], "") << what;
    EXPECT_EQ(static_cast<int>(lines.size()) - 2, count) << what << " is cut:\n" << text;
    int last = -1;
    for (size_t i = 2; i < lines.size(); ++i) {
        const int e = entryNamed(lines[i]);
        EXPECT_GT(e, last) << what << ": " << lines[i];
        last = e;
    }
}

// The duplicates list: "<name> [<n> copies]" lines in table order.
void expectWholeDupes(const std::string& text) {
    int last = -1;
    EXPECT_TRUE(!text.empty() && text.back() == '\n') << "RIZ2IviveG.txt is cut:\n" << text;
    for (const std::string& line : linesOf(text)) {
        const size_t open = line.rfind(" [");
        int copies = 0;
        ASSERT_NE(open, std::string::npos) << line;
        EXPECT_EQ(std::sscanf(line.c_str() + open, " [%d copies]", &copies), 1) << line;
        EXPECT_EQ(line.substr(line.size() - 8), " copies]") << line;
        EXPECT_GE(copies, 2) << line;
        const int e = entryNamed(line.substr(0, open));
        EXPECT_GT(e, last) << line;
        last = e;
    }
}

// The record: its magic and version, then big-endian catalogue CRCs in table order.
void expectWholeRecord(const std::vector<uint8_t>& bytes) {
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ((bytes.size() - 8) % 4, 0u) << "the record is cut";
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8),
              (std::vector<uint8_t>{'V', 'O', 'R', 'N', 0, 0, 0, 0x1E}));
    int next = 0;
    for (size_t at = 8; at + 4 <= bytes.size(); at += 4) {
        const uint32_t crc = (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) |
                             (uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
        while (next < CATALOGUE_SIZE && catalogueCrcValue(next) != crc) ++next;
        EXPECT_LT(next, CATALOGUE_SIZE) << "record entry at " << at << " is no catalogue CRC in table order";
        ++next;
    }
}

// A collection in its start directory and a program home beside it.
struct Place {
    fs::path coll, prog, home;
    explicit Place(const fs::path& root) : coll(root / "coll"), prog(root / "prog"), home(root / "home") {}
};

std::string withSeparator(const fs::path& p) { return p.string() + PATH_SEPARATOR; }

class CrashScene {
public:
    explicit CrashScene(std::vector<std::string> words) : words_(std::move(words)), start_(scratch_.path()) {
        build();
    }

    // A fresh copy of the starting state under `to`.
    void copyStart(const fs::path& to) const {
        fs::remove_all(to);
        fs::create_directories(to);
        fs::copy(start_.coll, to / "coll", fs::copy_options::recursive);
        fs::copy(start_.prog, to / "prog", fs::copy_options::recursive);
        fs::create_directories(to / "home" / "temp");
    }

    // Runs through a FaultDisk stopped after `stopAfter` calls; gives the
    // calls made. With `crashed`, the collection and the home as they are
    // at the stop go there. `console`, when given, receives the output.
    uint64_t run(const Place& place, uint64_t stopAfter, const fs::path* crashed = nullptr,
                 uint64_t requestStopAfter = FaultDisk::NEVER, std::string* console = nullptr) const {
        FaultDisk disk(platform::realDisk(), stopAfter);
        disk.home = withSeparator(place.prog);
        disk.requestStopAfter = requestStopAfter;
        if (crashed) {
            disk.onStop = [&] {
                const fs::path root = place.coll.parent_path();
                fs::remove_all(*crashed);
                fs::create_directories(*crashed / "home" / "temp");
                fs::copy(root / "coll", *crashed / "coll", fs::copy_options::recursive);
                fs::copy(root / "prog", *crashed / "prog", fs::copy_options::recursive);
            };
        }
        const std::string out = runInProcess(place.coll.string(), withSeparator(place.home), disk, disk.host(), words_);
        if (console) *console = out;
        return disk.calls();
    }

    // Every original file is still there; every file that carries a
    // catalogue name holds an image of that entry; every other file is one
    // of the originals; the lists and the record that existed still do and
    // are whole.
    void expectConsistent(const Place& place) const {
        const Tree now = treeOf(place.coll);
        std::set<Content> present;
        for (const auto& [rel, bytes] : now) {
            const std::string name = fs::path(rel).filename().string();
            if (isReportFile(name)) continue;
            const Content c = contentOf(bytes);
            present.insert(c);
            const auto known = entryOf_.find(c);
            std::string stem = name.substr(0, name.rfind('.'));
            if (stem.rfind(VORN_MARKER, 0) == 0) stem = stem.substr(std::string(VORN_MARKER).size());
            const int claimed = entryNamed(stem);
            if (claimed >= 0) {
                EXPECT_TRUE(known != entryOf_.end() && known->second == claimed)
                    << rel << " carries the name of entry " << claimed << " but holds something else";
            } else {
                EXPECT_TRUE(originals_.count(c)) << rel << " is none of the original files";
            }
        }
        for (const auto& [c, rel] : originals_) EXPECT_TRUE(present.count(c)) << rel << " is lost";

        for (const char* list : {"MSX2Have.txt", "MSX2Miss.txt", "RIZ2IviveG.txt"}) {
            const bool was = startLists_.count(list) != 0;
            if (!now.count(list)) {
                EXPECT_FALSE(was) << list << " is gone";
                continue;
            }
            const std::string text = readText((place.coll / list).string());
            if (std::string(list) == "MSX2Have.txt") expectWholeList(text, " You have", list);
            if (std::string(list) == "MSX2Miss.txt") expectWholeList(text, " You are missing", list);
            if (std::string(list) == "RIZ2IviveG.txt") expectWholeDupes(text);
        }
        const fs::path record = place.prog / "VornMSX2.db";
        if (fs::exists(record))
            expectWholeRecord(readFile(record.string()));
        else
            EXPECT_FALSE(hadRecord_) << "the record is gone";
    }

    // Every image that has left its place is named in the Have list.
    void expectMovedImagesListed(const Place& place) const {
        std::set<std::string> listed;
        if (fs::exists(place.coll / "MSX2Have.txt"))
            for (const std::string& line : linesOf(readText((place.coll / "MSX2Have.txt").string()))) listed.insert(line);
        for (const auto& [rel, bytes] : treeOf(place.coll)) {
            const auto known = entryOf_.find(contentOf(bytes));
            if (known == entryOf_.end() || originals_.at(known->first) == rel) continue;
            EXPECT_TRUE(listed.count(catalogueName(known->second))) << rel << " moved but is not in the Have list";
        }
    }

    // The collection's files, lists aside: path -> content.
    static std::map<std::string, Content> filesOf(const Place& place) {
        std::map<std::string, Content> files;
        for (const auto& [rel, bytes] : treeOf(place.coll))
            if (!isReportFile(fs::path(rel).filename().string())) files[rel] = contentOf(bytes);
        return files;
    }

private:
    void add(const std::string& rel, const std::vector<uint8_t>& bytes, int entry) {
        writeFile((start_.coll / rel).string(), bytes);
        originals_[contentOf(bytes)] = rel;
        if (entry >= 0) entryOf_[contentOf(bytes)] = entry;
    }

    // A first run over two images gives the lists and the record an old
    // state; then come a copy of an image already placed, two copies of one
    // image, a ZIP and a gzip archive, and an image the catalogue lacks.
    void build() {
        fs::create_directories(start_.coll);
        fs::create_directories(start_.prog);
        fs::create_directories(start_.home / "temp");
        writeText((start_.prog / "VornInfo.cfg").string(), "[MSX2]\nKonami:Konami\\\n");
        add("a.rom", forgedImage(IMAGE_SIZE, catalogueCrcValue(0), 1), 0);
        add("b.mx2", forgedImage(IMAGE_SIZE, catalogueCrcValue(7), 1), 7);
        run(start_, FaultDisk::NEVER);
        for (const auto& [rel, bytes] : treeOf(start_.coll))
            if (LISTS.count(rel)) startLists_.insert(rel);
        hadRecord_ = fs::exists(start_.prog / "VornMSX2.db");

        add("c.rom", forgedImage(IMAGE_SIZE, catalogueCrcValue(0), 2), 0);
        add("f.rom", forgedImage(IMAGE_SIZE, catalogueCrcValue(8), 1), 8);
        add("g.mx2", forgedImage(IMAGE_SIZE, catalogueCrcValue(8), 2), 8);
        zip_fixtures::Archive zip;
        zip.members.push_back({.name = "contra.rom", .data = forgedImage(IMAGE_SIZE, catalogueCrcValue(21), 3)});
        add("z.zip", zip_fixtures::build(zip), 21);
        add("w.gz", zip_fixtures::gzipFile(forgedImage(IMAGE_SIZE, catalogueCrcValue(22), 4)), 22);
        add("u.rom", plainImage(IMAGE_SIZE, 9), -1);
    }

    std::vector<std::string> words_;
    TempDir scratch_;
    Place start_;
    std::map<Content, std::string> originals_;
    std::map<Content, int> entryOf_;
    std::set<std::string> startLists_;
    bool hadRecord_ = false;
};

// The model the crash test stands on: up to the stop the calls are real;
// from it on nothing reaches the disk, and a replacement under way leaves
// its temporary file and never its target.
TEST(Crash, FaultDiskChangesNothingFromTheStopOn) {
    TempDir t;
    const std::string dir = fs::path(t.path()).make_preferred().string();
    const std::string list = dir + PATH_SEPARATOR + "list.txt";
    writeText(list, "old\n");
    writeText(t / "a.rom", "a\n");
    bool onStopCalled = false;
    FaultDisk disk(platform::realDisk(), 2);
    disk.onStop = [&] { onStopCalled = true; };
    platform::Replacement r;
    ASSERT_TRUE(disk.beginReplacement(list.c_str(), "w", false, r));
    std::fputs("new\n", r.file);
    platform::HeldDirectory made, other;
    EXPECT_EQ(disk.holdPlace(made, (t / "made").c_str(), true), platform::PlaceResult::Held);
    EXPECT_FALSE(onStopCalled);
    EXPECT_FALSE(disk.finishReplacement(r));
    EXPECT_TRUE(onStopCalled);
    EXPECT_EQ(disk.moveFile((t / "a.rom").c_str(), (t / "b.rom").c_str()), platform::MoveResult::Other);
    EXPECT_EQ(disk.holdPlace(other, (t / "other").c_str(), true), platform::PlaceResult::Failed);
    EXPECT_EQ(disk.openFile((t / "c.txt").c_str(), "w"), nullptr);
    EXPECT_FALSE(disk.discardFile(list.c_str(), false));
    EXPECT_EQ(disk.calls(), 7u);
    EXPECT_EQ(readText(list), "old\n");
    const std::vector<std::string> temporaries = temporaryFilesIn(dir);
    ASSERT_EQ(temporaries.size(), 1u);
    EXPECT_TRUE(isTemporaryOf(temporaries[0], "list.txt")) << temporaries[0];
    EXPECT_EQ(listTree(t.path()), (std::vector<std::string>{"a.rom", "list.txt", temporaries[0]}));
    EXPECT_TRUE(fs::is_directory(t / "made"));
    EXPECT_FALSE(fs::exists(t / "other"));
}

TEST(Crash, EveryStopLeavesTheCollectionWholeAndARerunFinishesIt) {
    const std::vector<std::vector<std::string>> modes = {
        {"rename"}, {"move"}, {"rename", "inplace"}, {"rename", "dirs"}};
    for (const auto& words : modes) {
        SCOPED_TRACE(words.back());
        const CrashScene scene(words);
        TempDir work, crash;
        const Place place(work.path()), crashed(crash.path());

        scene.copyStart(work.path());
        const uint64_t total = scene.run(place, FaultDisk::NEVER);
        ASSERT_GT(total, 20u);
        scene.expectConsistent(place);
        const auto clean = CrashScene::filesOf(place);

        for (uint64_t n = 1; n <= total; ++n) {
            SCOPED_TRACE("stopped after call " + std::to_string(n) + " of " + std::to_string(total));
            scene.copyStart(work.path());
            const fs::path at = crash.path();
            scene.run(place, n, &at);
            // The disk as a run that goes on meeting failures leaves it.
            scene.expectConsistent(place);
            if (n == total) continue;  // never stopped
            // The disk as the stop left it, and as a whole run then leaves it.
            scene.expectConsistent(crashed);
            scene.run(crashed, FaultDisk::NEVER);
            scene.expectConsistent(crashed);
            // The rerun puts every file where a clean run puts it.
            EXPECT_EQ(CrashScene::filesOf(crashed), clean);
            if (HasFailure()) return;
        }
    }
}

// A stop requested after any call ends the run in good order: nothing is
// lost, the lists are whole and name every image that was moved, and a
// rerun ends with the lists a clean run writes.
TEST(Crash, StopRequestedAfterEveryCallEndsTheRunInGoodOrder) {
    const std::vector<std::vector<std::string>> modes = {
        {"rename"}, {"move"}, {"rename", "inplace"}, {"rename", "dirs"}};
    for (const auto& words : modes) {
        SCOPED_TRACE(words.back());
        const CrashScene scene(words);
        TempDir work;
        const Place place(work.path());
        scene.copyStart(work.path());
        const uint64_t total = scene.run(place, FaultDisk::NEVER);
        const auto clean = CrashScene::filesOf(place);
        const std::string cleanHave = readText((place.coll / "MSX2Have.txt").string());
        const std::string cleanMiss = readText((place.coll / "MSX2Miss.txt").string());

        int stopped = 0;
        for (uint64_t n = 0; n < total; ++n) {
            SCOPED_TRACE("stop requested after call " + std::to_string(n) + " of " + std::to_string(total));
            scene.copyStart(work.path());
            std::string out;
            scene.run(place, FaultDisk::NEVER, nullptr, n, &out);
            if (out.find("Stopped early: the rest of the walk was skipped\n") != std::string::npos) ++stopped;
            scene.expectConsistent(place);
            scene.expectMovedImagesListed(place);
            scene.run(place, FaultDisk::NEVER);
            scene.expectConsistent(place);
            EXPECT_EQ(CrashScene::filesOf(place), clean);
            EXPECT_EQ(readText((place.coll / "MSX2Have.txt").string()), cleanHave);
            EXPECT_EQ(readText((place.coll / "MSX2Miss.txt").string()), cleanMiss);
            if (HasFailure()) return;
        }
        EXPECT_GT(stopped, 5) << "the stop requests did land inside the walk";
    }
}

}  // namespace
