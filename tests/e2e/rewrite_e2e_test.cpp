// The files a run rewrites whole (the Have, Miss and all-runs duplicate
// lists, the record), through the binary: what already stands beside them
// or under their names, links, and runs that overlap.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>
#endif

#include "catalogue/catalogue.h"
#include "platform/disk.h"
#include "support/catalogue_scratch.h"
#include "support/console_text.h"
#include "support/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t IMAGE_SIZE = 0x4000;


// With a directory beside the program directory, outside the collection.
struct Install : ScratchInstall {
    std::string outside = base + PATH_SEPARATOR + "outside";
    Install() { makeDirs(outside); }
    void image(const std::string& name, int entry, uint32_t seed) {
        writeFile(inColl(name), forgedImage(IMAGE_SIZE, catalogueCrcValue(entry), seed));
    }
    std::string head(const std::string& recordLine) const {
        return header(recordLine);
    }
    std::string inHome(const std::string& name) const { return home + PATH_SEPARATOR + name; }
};

// a.rom and b.rom are two copies of entry 0, c.rom is entry 5.
void twoEntriesOneTwice(Install& s) {
    s.image("a.rom", 0, 1);
    s.image("b.rom", 0, 2);
    s.image("c.rom", 5, 3);
}

const std::string DUPLICATE_LINE = std::string("File MSX2Ren\\") + catalogueName(0) + ".rom already exists (Original: b.rom)\n";
const std::string DUPLICATES_TAIL = std::string("Multiple copies of the following were found (this session):\n") +
                                    catalogueName(0) + " [2 copies]\n1 duplicates in total were found (previous + this session)\n";

bool makeLink(const std::string& target, const std::string& link) {
    std::error_code ec;
    fs::create_symlink(target, link, ec);
    return !ec;
}

std::string linkText(const std::string& link) { return fs::read_symlink(link).string(); }

// The entries a list names, after checking it is whole: its header's count
// equals the names under it, every name is a catalogue name, in table order.
std::vector<int> wholeListEntries(const std::string& path, const std::string& summaryStart) {
    std::istringstream in(readText(path));
    std::string line;
    std::vector<int> entries;
    if (!std::getline(in, line) || line.compare(0, summaryStart.size(), summaryStart) != 0) {
        ADD_FAILURE() << path << " starts with \"" << line << "\"";
        return entries;
    }
    const int count = std::stoi(line.substr(summaryStart.size()));
    if (!std::getline(in, line) || !line.empty()) ADD_FAILURE() << path << ": no empty line after the header";
    int last = -1;
    while (std::getline(in, line)) {
        int found = -1;
        for (int i = last + 1; i < CATALOGUE_SIZE && found < 0; ++i)
            if (line == catalogueName(i)) found = i;
        if (found < 0) {
            ADD_FAILURE() << path << ": \"" << line << "\" is no catalogue name after entry " << last;
            return entries;
        }
        entries.push_back(found);
        last = found;
    }
    EXPECT_EQ(static_cast<int>(entries.size()), count) << path;
    return entries;
}

// The entries a record holds, after checking it is whole and in table order.
std::vector<int> wholeRecordEntries(const std::string& path) {
    const std::vector<uint8_t> bytes = readFile(path);
    std::vector<int> entries;
    if (bytes.size() < 8 || (bytes.size() - 8) % 4 != 0) {
        ADD_FAILURE() << path << " is " << bytes.size() << " bytes long";
        return entries;
    }
    int last = -1;
    for (size_t at = 8; at < bytes.size(); at += 4) {
        const uint32_t crc = (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) | (uint32_t{bytes[at + 2]} << 8) |
                             bytes[at + 3];
        int found = -1;
        for (int i = last + 1; i < CATALOGUE_SIZE && found < 0; ++i)
            if (catalogueCrcValue(i) == crc) found = i;
        if (found < 0) {
            ADD_FAILURE() << path << ": CRC at " << at << " is no catalogue entry after entry " << last;
            return entries;
        }
        entries.push_back(found);
        last = found;
    }
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8), recordFileBytes({}));
    return entries;
}

size_t imagesIn(const std::string& dir) {
    size_t n = 0;
    for (const std::string& f : listTree(dir))
        if (f.size() > 4 && f.compare(f.size() - 4, 4, ".rom") == 0) ++n;
    return n;
}

TEST(Rewrite, FilesBesideTheListsAndTheRecordAreNeverTouched) {
    Install s;
    twoEntriesOneTwice(s);
    // Users' files under the names the temporary files once had.
    writeText(s.inColl("MSX2Have.txt.tmp"), "the user's notes\n");
    writeText(s.inColl("RIZ2IviveG.txt.tmp"), "more notes\n");
    writeText(s.inProg("VornMSX2.db.tmp"), "a user's file\n");
    const std::string victim = s.outside + "/victim.txt";
    writeText(victim, "outside the tree\n");
    const bool link = makeLink(victim, s.inColl("MSX2Miss.txt.tmp"));

    const ProcessResult r = s.run({"rename"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, s.head("Unable to open VornMSX2.db\n") + DUPLICATE_LINE + missingSummary(164) + haveSummary(2) + DUPLICATES_TAIL);
    EXPECT_EQ(readText(s.inColl("MSX2Have.txt")), " " + haveSummary(2) + nameLines({0, 5}));
    EXPECT_EQ(readText(s.inColl("RIZ2IviveG.txt")), std::string(catalogueName(0)) + " [2 copies]\n");
    EXPECT_EQ(readFile(s.inProg("VornMSX2.db")), recordFileBytes({catalogueCrcValue(0), catalogueCrcValue(5)}));

    EXPECT_EQ(readText(s.inColl("MSX2Have.txt.tmp")), "the user's notes\n");
    EXPECT_EQ(readText(s.inColl("RIZ2IviveG.txt.tmp")), "more notes\n");
    EXPECT_EQ(readText(s.inProg("VornMSX2.db.tmp")), "a user's file\n");
    EXPECT_EQ(readText(victim), "outside the tree\n");
    EXPECT_EQ(listTree(s.outside), std::vector<std::string>{"victim.txt"});
    if (link) {
        EXPECT_EQ(linkText(s.inColl("MSX2Miss.txt.tmp")), victim);
    }
    EXPECT_EQ(temporaryFilesIn(s.coll), std::vector<std::string>{});
    EXPECT_EQ(temporaryFilesIn(s.prog), std::vector<std::string>{});
}

// A list whose name is held by a directory, or by a link, cannot be put
// there: it goes to the fallback place, and what holds the name stays.
TEST(Rewrite, ANameThatCannotBeReplacedSendsTheListToTheFallbackPlace) {
    Install s;
    const SharedPlace fallback(SharedPlace::FALLBACK, s.home, {"MSX2Miss.txt", "MSX2Have.txt", "RIZ2IviveG.txt"});
    if (!fallback.why().empty()) GTEST_SKIP() << fallback.why();
    const auto inFallback = [&](const std::string& name) { return fallback.path() + name; };
    twoEntriesOneTwice(s);
    makeDirs(s.inColl("MSX2Have.txt"));
    writeText(s.inColl("MSX2Have.txt/keep"), "kept\n");
    makeDirs(s.inColl("RIZ2IviveG.txt"));
    const std::string victim = s.outside + "/victim.txt";
    writeText(victim, "outside the tree\n");
    const bool link = makeLink(victim, s.inColl("MSX2Miss.txt"));
    if (!link) makeDirs(s.inColl("MSX2Miss.txt"));

    ProcessResult r = s.run({"rename"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, s.head("Unable to open VornMSX2.db\n") + DUPLICATE_LINE + "Using default log: " + inFallback("MSX2Miss.txt") +
                         "\n" + missingSummary(164) + "Using default log: " + inFallback("MSX2Have.txt") + "\n" + haveSummary(2) +
                         "Using default log: " + inFallback("RIZ2IviveG.txt") + "\n" + DUPLICATES_TAIL);
    EXPECT_EQ(readText(inFallback("MSX2Have.txt")), " " + haveSummary(2) + nameLines({0, 5}));
    std::vector<int> rest;
    for (int i = 0; i < CATALOGUE_SIZE; ++i)
        if (i != 0 && i != 5) rest.push_back(i);
    EXPECT_EQ(readText(inFallback("MSX2Miss.txt")), " " + missingSummary(164) + nameLines(rest));
    EXPECT_EQ(readText(inFallback("RIZ2IviveG.txt")), std::string(catalogueName(0)) + " [2 copies]\n");
    // The Have list is in place, so the record follows it.
    EXPECT_EQ(readFile(s.inProg("VornMSX2.db")), recordFileBytes({catalogueCrcValue(0), catalogueCrcValue(5)}));

    EXPECT_EQ(readText(s.inColl("MSX2Have.txt/keep")), "kept\n");
    EXPECT_TRUE(fs::is_directory(s.inColl("RIZ2IviveG.txt")));
    EXPECT_TRUE(fs::is_empty(s.inColl("RIZ2IviveG.txt")));
    if (link) {
        EXPECT_EQ(linkText(s.inColl("MSX2Miss.txt")), victim);
    }
    EXPECT_EQ(readText(victim), "outside the tree\n");
    EXPECT_EQ(temporaryFilesIn(s.coll), std::vector<std::string>{});
    EXPECT_EQ(temporaryFilesIn(fallback.path()), std::vector<std::string>{});
}

// A report appended to, or the Have list read, under a link out of the
// tree: neither is reached through it; each report goes to the fallback
// place with its notice, and the Have list counts as absent.
TEST(Rewrite, ReportsAndTheHaveListAreNeverReachedThroughALink) {
    if (ON_WINDOWS) GTEST_SKIP() << "Windows: the fallback place is the root of drive C:, which a test does not write";
    Install s;
    twoEntriesOneTwice(s);
    writeText(s.inColl("bad.zip"), "PK\x03\x04 not much of an archive");
    const std::string victim = s.outside + "/victim.txt", have = s.outside + "/have.txt";
    writeText(victim, "outside the tree\n");
    writeText(have, " " + haveSummary(1) + nameLines({9}));
    // To a file of the user's, and to a name a write would create there.
    const struct {
        const char* name;
        std::string to;
    } links[] = {{"MSX2Scan.txt", victim},         {"MSX2Log.txt", s.outside + "/made.txt"},
                 {"MSX2Msgs.txt", victim},         {"RIZ2IviveL.txt", "../" + fs::path(s.outside).filename().string() + "/made.txt"},
                 {"Vorn_ZIP.txt", victim},         {"MSX2Have.txt", have}};
    for (const auto& l : links)
        if (!makeLink(l.to, s.inColl(l.name))) GTEST_SKIP() << "symbolic links cannot be made here";

    const auto fallback = [&](const char* name) { return "Using default log: " + s.inHome(name) + "\n"; };
    const std::string zip = "Error in zipfile bad.zip\nThe zipfile seems to be corrupt, please check it\n" +
                            fallback("Vorn_ZIP.txt") + "bad.zip is not a ZIP file\n";
    const auto listed = [](int entry, const char* name) {
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(catalogueCrcValue(entry)));
        return "\"" + std::string(crc) + " " + name + "\",\n";
    };
    const std::string scanned = listed(0, "a") + listed(0, "b");
    ProcessResult r = s.run({"scan"});
    EXPECT_EQ(r.out, s.head("Unable to open VornMSX2.db\n") + fallback("MSX2Scan.txt") + scanned + zip + listed(5, "c"));
    EXPECT_EQ(readText(s.inHome("MSX2Scan.txt")), scanned + listed(5, "c"));

    r = s.run({"rename", "changes", "logmsgs"});
    EXPECT_EQ(r.status, 0);
    const auto change = [](int entry, const char* from) {
        return "New: \"" + std::string(catalogueName(entry)) + "\"  Old: \"" + from + "\"\n";
    };
    const std::string changes = change(0, "a") + change(0, "b") + change(5, "c");
    // The Have list behind the link is not read: nothing was held before.
    const std::string out = s.head("Unable to open VornMSX2.db\n") + fallback("MSX2Log.txt") + change(0, "a") +
                            fallback("MSX2Log.txt") + change(0, "b") + DUPLICATE_LINE + zip + fallback("MSX2Log.txt") +
                            change(5, "c") + missingSummary(164) + fallback("MSX2Have.txt") + haveSummary(2) +
                            "Multiple copies of the following were found (this session):\n" +
                            fallback("RIZ2IviveL.txt") + catalogueName(0) + " [2 copies]\n" +
                            "1 duplicates in total were found (previous + this session)\n";
    EXPECT_EQ(r.out, fallback("MSX2Msgs.txt") + out);
    EXPECT_EQ(readText(s.inHome("MSX2Msgs.txt")), out);
    EXPECT_EQ(readText(s.inHome("MSX2Log.txt")), changes);
    EXPECT_EQ(readText(s.inHome("RIZ2IviveL.txt")), std::string(catalogueName(0)) + " [2 copies]\n");
    EXPECT_EQ(readText(s.inHome("Vorn_ZIP.txt")), "Error in zipfile bad.zip: Reading ECD\nError in zipfile bad.zip: Reading ECD\n");
    EXPECT_EQ(readText(s.inHome("MSX2Have.txt")), " " + haveSummary(2) + nameLines({0, 5}));
    EXPECT_EQ(readFile(s.inProg("VornMSX2.db")), recordFileBytes({catalogueCrcValue(0), catalogueCrcValue(5)}));
    for (const auto& l : links) EXPECT_EQ(linkText(s.inColl(l.name)), l.to) << l.name;
    EXPECT_EQ(readText(victim), "outside the tree\n");
    EXPECT_EQ(readText(have), " " + haveSummary(1) + nameLines({9}));
    EXPECT_EQ(listTree(s.outside), (std::vector<std::string>{"have.txt", "victim.txt"}));
}

TEST(Rewrite, ALinkedRecordIsRewrittenWhereItsLinkLeads) {
    Install s;
    const std::string store = s.outside + "/store";
    makeDirs(store);
    writeFile(store + "/record.db", recordFileBytes({catalogueCrcValue(30)}));
    if (!makeLink("../" + fs::path(s.outside).filename().string() + "/store/record.db", s.inProg("VornMSX2.db")))
        GTEST_SKIP() << "symbolic links cannot be made here";
    // The link is relative to the program directory.
    ASSERT_EQ(readFile(s.inProg("VornMSX2.db")), recordFileBytes({catalogueCrcValue(30)}));
    const std::string linked = linkText(s.inProg("VornMSX2.db"));
    s.image("a.rom", 0, 1);

    ProcessResult r = s.run({"rename"});
    EXPECT_EQ(r.out, s.head("Found VornMSX2.db, Ignoring MSX2Have\n") + missingSummary(164) + haveSummary(2));
    EXPECT_EQ(linkText(s.inProg("VornMSX2.db")), linked);
    EXPECT_EQ(readFile(store + "/record.db"), recordFileBytes({catalogueCrcValue(0), catalogueCrcValue(30)}));
    EXPECT_EQ(listTree(store), std::vector<std::string>{"record.db"});

    // A link that leads to no file yet: the record is made where it leads.
    fs::remove(store + "/record.db");
    s.image("b.rom", 7, 2);
    r = s.run({"rename"});
    EXPECT_EQ(r.out, s.head("Unable to open VornMSX2.db\n") + missingSummary(163) + haveSummary(3));
    EXPECT_EQ(linkText(s.inProg("VornMSX2.db")), linked);
    EXPECT_EQ(readFile(store + "/record.db"),
              recordFileBytes({catalogueCrcValue(0), catalogueCrcValue(7), catalogueCrcValue(30)}));

    // A link into a directory that does not exist: the record cannot be
    // written, and that is said.
    fs::remove(s.inProg("VornMSX2.db"));
    ASSERT_TRUE(makeLink(store + "/gone/record.db", s.inProg("VornMSX2.db")));
    s.image("c.rom", 9, 3);
    r = s.run({"rename"});
    EXPECT_EQ(r.out, s.head("Unable to open VornMSX2.db\n") + missingSummary(162) + haveSummary(4) + "Cannot write " +
                         s.inProg("VornMSX2.db") + "\n");
    EXPECT_EQ(readText(s.inColl("MSX2Have.txt")), " " + haveSummary(4) + nameLines({0, 7, 9, 30}));
    EXPECT_EQ(listTree(store), std::vector<std::string>{"record.db"});
    EXPECT_EQ(temporaryFilesIn(s.prog), std::vector<std::string>{});
    EXPECT_EQ(temporaryFilesIn(store), std::vector<std::string>{});
}

#ifndef _WIN32
// Holds the lock a run takes on a directory, as another run would.
struct HeldLock {
    int fd;
    explicit HeldLock(const std::string& dir) : fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~HeldLock() { release(); }
    void release() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};
#else
// The named mutex a run takes for a directory, held as another run holds it.
struct HeldLock {
    int fd = -1;
    platform::DirectoryLock lock;
    explicit HeldLock(const std::string& dir) {
        if (platform::realDisk().lockDirectory(dir.c_str(), 0, lock) == platform::LockResult::Held) fd = 0;
    }
    void release() {
        lock.release();
        fd = -1;
    }
};
#endif

double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST(Rewrite, ARunWaitsForAnotherOnItsCollectionOrRecordThenRefuses) {
    Install s;
    s.image("a.rom", 0, 1);
    const std::vector<std::string> before = listTree(s.coll);
    const std::string refused = "; try again when it has finished\n";
    {
        HeldLock other(s.coll);
        ASSERT_GE(other.fd, 0);
        const auto t0 = std::chrono::steady_clock::now();
        const ProcessResult r = s.run({"rename"});
        EXPECT_GE(secondsSince(t0), 4.5);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "Another run is using " + s.coll + refused);
        EXPECT_EQ(listTree(s.coll), before);
    }
    {
        // The record's directory: only a run that writes the record waits for it.
        HeldLock other(s.prog);
        ASSERT_GE(other.fd, 0);
        ProcessResult r = s.run({"list"});
        EXPECT_EQ(r.out, "Another run is using " + s.prog + PATH_SEPARATOR + "VornMSX2.db" + refused);
        EXPECT_EQ(listTree(s.coll), before);
        EXPECT_FALSE(exists(s.inProg("VornMSX2.db")));

        const auto t0 = std::chrono::steady_clock::now();
        r = s.run({"scan"});
        EXPECT_LT(secondsSince(t0), 4.0);
        EXPECT_EQ(r.out, s.head("Unable to open VornMSX2.db\n") + "\"" + std::string(RomCatalogue[0], 8) + " a\",\n");
        fs::remove(s.inColl("MSX2Scan.txt"));
        r = s.run({"list", "nodb"});
        EXPECT_EQ(r.out, s.noConfigLine() + "NODB specified, ignoring VornMSX2.db\n" + STATS + "Scanning .\\*.rom.mx2\n" +
                             missingSummary(165) + haveSummary(1) + "NODB specified, VornMSX2.db was not updated\n");
    }
    {
        // A lock let go while the run waits: the run goes on as usual.
        fs::remove(s.inColl("MSX2Have.txt"));
        fs::remove(s.inColl("MSX2Miss.txt"));
        HeldLock other(s.coll);
        ASSERT_GE(other.fd, 0);
        std::thread letGo([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            other.release();
        });
        const ProcessResult r = s.run({"rename"});
        letGo.join();
        EXPECT_EQ(r.out, s.head("Unable to open VornMSX2.db\n") + missingSummary(165) + haveSummary(1));
        EXPECT_EQ(listTree(s.coll), (std::vector<std::string>{"MSX2Have.txt", "MSX2Miss.txt",
                                                              std::string("MSX2Ren/") + catalogueName(0) + ".rom"}));
    }
}

#ifndef _WIN32
// A small file system of its own, filled to the last byte on request.
struct SmallFileSystem {
    std::string dir;
    bool mounted = false;
    SmallFileSystem(const std::string& d, const char* size) : dir(d) {
        makeDirs(dir);
        mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, size) == 0;
    }
    ~SmallFileSystem() {
        if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
    }
    void fill() const {
        const std::vector<uint8_t> block(4096, 0);
        const int fd = ::open((dir + "/fill").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
        }
        while (fd >= 0 && ::write(fd, block.data(), 1) > 0) {
        }
        if (fd >= 0) ::close(fd);
    }
    void empty() const { fs::remove(dir + "/fill"); }
};
#endif

// A full disk is said, file by file. Full where the lists go, the record is
// still written and the next run takes it; full where the record goes, the
// stale record is removed once the Have list is in place and the next run
// reads the Have list.
TEST(Rewrite, AFullDiskIsSaidAndNoStaleRecordOutlivesTheHaveList) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows: no small file system to mount here";
#else
    Install s;
    SmallFileSystem lists(s.outside + "/coll", "size=128k");
    if (!lists.mounted) GTEST_SKIP() << "cannot mount a small file system here (needs root)";
    const std::string coll = lists.dir;
    writeFile(coll + "/a.rom", forgedImage(IMAGE_SIZE, catalogueCrcValue(0), 1));
    writeFile(coll + "/b.rom", forgedImage(IMAGE_SIZE, catalogueCrcValue(5), 2));
    lists.fill();
    const auto run = [&] { return runProcess(s.binary, {"rename"}, coll, "", s.home); };

    ProcessResult r = run();
    EXPECT_EQ(r.out, s.head("Unable to open VornMSX2.db\n") + missingSummary(164) + "Cannot write " + coll + "/MSX2Miss.txt\n" +
                         haveSummary(2) + "Cannot write " + coll + "/MSX2Have.txt\n");
    EXPECT_EQ(readFile(s.inProg("VornMSX2.db")), recordFileBytes({catalogueCrcValue(0), catalogueCrcValue(5)}));
    EXPECT_EQ(listTree(coll), (std::vector<std::string>{"MSX2Ren/" + std::string(catalogueName(0)) + ".rom",
                                                       "MSX2Ren/" + std::string(catalogueName(5)) + ".rom", "fill"}));
    lists.empty();

    // The record lies on a full file system of its own, behind a link.
    SmallFileSystem store(s.outside + "/store", "size=16k");
    ASSERT_TRUE(store.mounted);
    writeFile(store.dir + "/record.db", readFile(s.inProg("VornMSX2.db")));
    fs::remove(s.inProg("VornMSX2.db"));
    ASSERT_TRUE(makeLink(store.dir + "/record.db", s.inProg("VornMSX2.db")));
    store.fill();
    writeFile(coll + "/c.rom", forgedImage(IMAGE_SIZE, catalogueCrcValue(9), 3));
    r = run();
    EXPECT_EQ(r.out, s.head("Found VornMSX2.db, Ignoring MSX2Have\n") + missingSummary(163) + haveSummary(3) + "Cannot write " +
                         s.inProg("VornMSX2.db") + "\n");
    EXPECT_EQ(readText(coll + "/MSX2Have.txt"), " " + haveSummary(3) + nameLines({0, 5, 9}));
    EXPECT_EQ(listTree(store.dir), std::vector<std::string>{"fill"});

    store.empty();
    r = run();
    EXPECT_EQ(r.out, s.head("Unable to open VornMSX2.db\n") + missingSummary(163) + haveSummary(3));
    EXPECT_EQ(readFile(store.dir + "/record.db"),
              recordFileBytes({catalogueCrcValue(0), catalogueCrcValue(5), catalogueCrcValue(9)}));
    EXPECT_EQ(temporaryFilesIn(coll), std::vector<std::string>{});
    EXPECT_EQ(temporaryFilesIn(store.dir), std::vector<std::string>{});
#endif
}

// A record that can be neither rewritten nor removed: a read-only file on
// Windows, a read-only directory here. The Have list of that run names it
// as older, and the next run takes the Have list, which knows the new image.
TEST(Rewrite, ARecordThatCannotBeReplacedNeverWinsOverTheNewerHaveList) {
#ifndef _WIN32
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only directory (a read-only mount covers it)";
#endif
    Install s;
    const std::string home = ON_WINDOWS ? s.prog : s.prog + "/records";
    makeDirs(home);
    const std::map<std::string, std::string> env = {{"VORNMSX2_HOME", ON_WINDOWS ? "" : home}};
    const auto run = [&] { return runProcess(s.binary, {"rename"}, s.coll, "", s.home, env); };
    const std::string noConfig = missingConfig(home + PATH_SEPARATOR + "VornInfo.cfg");
    const auto head = [&](const std::string& recordLine) { return noConfig + recordLine + STATS + "Scanning .\\*.rom.mx2\n"; };
    s.image("a.rom", 0, 1);
    ASSERT_EQ(run().out, head("Unable to open VornMSX2.db\n") + missingSummary(165) + haveSummary(1));
    const std::string record = home + PATH_SEPARATOR + "VornMSX2.db";
    const std::vector<uint8_t> old = readFile(record);
    ASSERT_EQ(old, recordFileBytes({catalogueCrcValue(0)}));
    fs::permissions(record, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    if (!ON_WINDOWS) fs::permissions(home, fs::perms::owner_read | fs::perms::owner_exec);

    s.image("b.rom", 5, 2);
    char line[96];
    std::snprintf(line, sizeof line, " Newer than VornMSX2.db of %u bytes, CRC-32 %08x\n", static_cast<unsigned>(old.size()),
                  static_cast<unsigned>(crcOf(old)));
    const std::string stays = "Cannot write " + record + "\nCannot remove " + record + " either: " + s.coll +
                              PATH_SEPARATOR + "MSX2Have.txt marks it as older\n";
    const ProcessResult second = run();
    const ProcessResult third = run();
    if (!ON_WINDOWS) fs::permissions(home, fs::perms::owner_all);
    fs::permissions(record, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(second.out, head("Found VornMSX2.db, Ignoring MSX2Have\n") + missingSummary(164) + haveSummary(2) + stays);
    EXPECT_EQ(third.out, head("Found VornMSX2.db older than MSX2Have, Ignoring VornMSX2.db\n") + missingSummary(164) + haveSummary(2) + stays);
    EXPECT_EQ(readText(s.inColl("MSX2Have.txt")), " " + haveSummary(2) + nameLines({0, 5}) + line);
    EXPECT_EQ(readFile(record), old);
    EXPECT_EQ(temporaryFilesIn(home), std::vector<std::string>{});
}

// Two runs started together, on one collection and on two collections that
// share one program directory, again and again: every list and the record
// stay whole, the record knows what both runs found, and no image is lost.
TEST(Rewrite, RunsAtOnceNeverTearTheListsOrTheRecord) {
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Install s;
        TempDir secondDir;
        const std::string second = canonicalPath(secondDir.path());
        std::set<int> firstEntries, secondEntries;
        // Each run must end within the other's wait for the lock (5 s): wine
        // on a loaded machine takes longer over a collection of 120.
        const int images = ON_WINDOWS ? 40 : 120;
        for (int i = 0; i < images; ++i) {
            s.image("f" + std::to_string(i) + ".rom", i % 60, static_cast<uint32_t>(i + 1));
            firstEntries.insert(i % 60);
            writeFile(second + "/g" + std::to_string(i) + ".rom",
                      forgedImage(IMAGE_SIZE, catalogueCrcValue(50 + i % 70), static_cast<uint32_t>(i + 500)));
            secondEntries.insert(50 + i % 70);
        }
        const bool shared = round % 2 == 1;  // else both runs on the first collection
        const std::string otherStart = shared ? second : s.coll;
        ProcessResult r1, r2;
        std::thread t1([&] { r1 = s.run({"rename"}); });
        std::thread t2([&] { r2 = runProcess(s.binary, {"rename"}, otherStart, "", s.home); });
        t1.join();
        t2.join();
        EXPECT_EQ(r1.status, 0);
        EXPECT_EQ(r2.status, 0);
        const std::string refusal = "Another run is using ";
        ASSERT_NE(r1.out.compare(0, refusal.size(), refusal), 0) << "the runs took too long to wait for each other";
        ASSERT_NE(r2.out.compare(0, refusal.size(), refusal), 0) << "the runs took too long to wait for each other";

        const std::vector<int> record = wholeRecordEntries(s.inProg("VornMSX2.db"));
        const std::vector<int> have = wholeListEntries(s.inColl("MSX2Have.txt"), " You have ");
        wholeListEntries(s.inColl("MSX2Miss.txt"), " You are missing ");
        std::set<int> expected = firstEntries;
        if (shared) {
            // One run went first; the other read its record and added to it.
            expected.insert(secondEntries.begin(), secondEntries.end());
            const std::vector<int> secondHave = wholeListEntries(second + "/MSX2Have.txt", " You have ");
            wholeListEntries(second + "/MSX2Miss.txt", " You are missing ");
            const std::vector<int>& later = have.size() > secondHave.size() ? have : secondHave;
            EXPECT_EQ(later, record);
            EXPECT_EQ(imagesIn(second), static_cast<size_t>(images));
        } else {
            EXPECT_EQ(have, record);
        }
        EXPECT_EQ(std::set<int>(record.begin(), record.end()), expected);
        // Every image is still there, under MSX2Ren or RIZ2Ivive.
        EXPECT_EQ(imagesIn(s.coll), static_cast<size_t>(images));
        if (HasFailure()) return;
    }
}

}  // namespace
