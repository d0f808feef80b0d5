// Faults of the disk met by whole runs, made by a FaultDisk that refuses
// chosen calls or changes the tree just before one: no fork, no other user,
// no file size limit, so they run alike on every system.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "rename/rename_test_util.h"
#include "support/collection_scene.h"
#include "support/fault_disk.h"
#include "support/in_process.h"
#include "support/rar_stream_writer.h"
#include "support/test_support.h"
#include "support/zip_fixtures.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using Tree = std::vector<std::string>;

struct Scene : CollectionScene {
    FaultDisk disk{platform::realDisk()};
    Scene() { disk.home = prog + PATH_SEPARATOR; }
    std::string run(const std::vector<std::string>& words) {
        return runInProcess(coll, home + PATH_SEPARATOR, disk, words);
    }
    // The paths the program names a file of its fallback place and of its
    // start directory by (the system gives the start directory's path).
    std::string atHome(const std::string& name) const { return home + PATH_SEPARATOR + name; }
    std::string atStart(const std::string& name) const {
        return fs::path(coll).make_preferred().string() + PATH_SEPARATOR + name;
    }
};

std::string missing(int n) { return "You are missing " + std::to_string(n) + " of 166 known MSX2 ROMS (0.999.3 BETA)\n\n"; }
std::string having(int n) { return "You have " + std::to_string(n) + " of 166 known MSX2 ROMS (0.999.3 BETA)\n\n"; }
std::string listing(int entry, const std::string& name) {
    return "\"" + rename_test::crcTextOf(entry) + " " + name + "\",\n";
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
    const Tree before = rename_test::treeOf(s.coll);
    // Nothing opens for writing in the start directory; the images still read.
    s.disk.refuse = [&](const char* op, const char* path) {
        const bool opens = std::strcmp(op, "openFile") == 0 || std::strcmp(op, "beginReplacement") == 0;
        return opens && !std::strstr(path, ".db") && std::string(path).rfind(s.home, 0) != 0;
    };

    EXPECT_EQ(s.run({"listd"}), s.header() + "Scanning .\\sub\\*.rom.mx2\n" + "Using default log: " +
                                    s.atHome("MSX2Miss.txt") + "\n" + missing(164) + "Using default log: " +
                                    s.atHome("MSX2Have.txt") + "\n" + having(2));
    EXPECT_EQ(readText(s.atHome("MSX2Have.txt")), " " + having(2) + catalogueName(0) + "\n" + catalogueName(7) + "\n");
    EXPECT_TRUE(exists(s.prog + "/VornMSX2.db"));

    EXPECT_EQ(s.run({"scand"}), s.header("Found VornMSX2.db, Ignoring MSX2Have\n") + "Using default log: " +
                                    s.atHome("MSX2Scan.txt") + "\n" + listing(0, "a") +
                                    "Scanning .\\sub\\*.rom.mx2\n" + listing(7, "b"));
    EXPECT_EQ(readText(s.atHome("MSX2Scan.txt")), listing(0, "a") + listing(7, "b"));
    EXPECT_EQ(rename_test::treeOf(s.coll), before);
    EXPECT_EQ(readFile(s.coll + "/a.rom"), a);
    EXPECT_EQ(readFile(s.coll + "/sub/b.mx2"), b);
}

TEST(DiskFaults, UnreadableFileAndUnenterableDirectoryAreSkipped) {
    Scene s;
    s.image("a.rom", 0);
    s.image("locked.rom", 8);
    s.image("Locked/inside.rom", 12);
    s.image("Open/c.rom", 21);
    s.disk.refuse = [](const char* op, const char* path) {
        return (std::strcmp(op, "openEntry") == 0 && std::strcmp(path, "locked.rom") == 0) ||
               (std::strcmp(op, "enterDirectory") == 0 && std::strcmp(path, "Locked") == 0);
    };
    // "Locked" comes before "locked.rom" in the walk's order.
    EXPECT_EQ(s.run({"scand"}), s.header() + listing(0, "a") + "Scanning .\\Locked\\*.rom.mx2\n" +
                                    "Cannot open locked.rom\n" + "Scanning .\\Open\\*.rom.mx2\n" + listing(21, "c"));
}

// A move that fails leaves the file where it is, counted; the next run moves it.
TEST(DiskFaults, RefusedMoveLeavesTheImageInPlaceForTheNextRun) {
    Scene s;
    const auto a = s.image("a.rom", 0);
    const auto b = s.image("b.rom", 7);
    s.disk.refuse = [](const char* op, const char* path) {
        return std::strcmp(op, "moveEntry") == 0 && std::strcmp(path, "b.rom") == 0;
    };
    EXPECT_EQ(s.run({"rename"}), s.header() + missing(164) + having(2));
    EXPECT_EQ(rename_test::treeOf(s.coll), (Tree{"MSX2Have.txt", "MSX2Miss.txt", "MSX2Ren/", renamed(0), "b.rom"}));
    EXPECT_EQ(readFile(s.coll + "/b.rom"), b);

    // The record already counts it, so this run counts it once more.
    s.disk.refuse = nullptr;
    EXPECT_EQ(s.run({"rename"}), s.header("Found VornMSX2.db, Ignoring MSX2Have\n") + missing(164) + having(2) +
                                     "1 duplicates in total were found (previous + this session)\n");
    EXPECT_EQ(rename_test::treeOf(s.coll),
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
    s.disk.refuse = [&](const char* op, const char*) {
        if (std::strcmp(op, "moveEntry") == 0 && !exists(target)) writeText(target, "another program's file\n");
        return false;
    };
    EXPECT_EQ(s.run({"rename"}), s.header() + "File MSX2Ren\\" + catalogueName(0) + ".rom already exists (Original: a.rom)\n" +
                                     missing(165) + having(1));
    EXPECT_EQ(readText(target), "another program's file\n");
    const std::string dupe = std::string("RIZ2Ivive/") + catalogueName(0) + ".rom";
    EXPECT_EQ(rename_test::treeOf(s.coll), (Tree{"MSX2Have.txt", "MSX2Miss.txt", "MSX2Ren/", renamed(0), "RIZ2Ivive/", dupe}));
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
    s.disk.refuse = [](const char* op, const char* path) {
        return std::strcmp(op, "beginReplacement") == 0 && std::strstr(path, "VornMSX2.db");
    };
    const std::string cannot = "Cannot write " + s.prog + PATH_SEPARATOR + "VornMSX2.db\n";
    EXPECT_EQ(s.run({"rename"}), s.header("Found VornMSX2.db, Ignoring MSX2Have\n") + missing(164) + having(2) + cannot);
    EXPECT_FALSE(exists(s.prog + "/VornMSX2.db"));
    EXPECT_EQ(readText(s.coll + "/MSX2Have.txt"), " " + having(2) + catalogueName(0) + "\n" + catalogueName(30) + "\n");

    s.image("b.rom", 7);
    EXPECT_EQ(s.run({"rename"}), s.header() + missing(163) + having(3) + cannot);
    EXPECT_EQ(readText(s.coll + "/MSX2Have.txt"),
              " " + having(3) + catalogueName(0) + "\n" + catalogueName(7) + "\n" + catalogueName(30) + "\n");
}

// A list or the record that cannot be put in place leaves the old one as it
// was and nothing half-written beside it; what could be written is new.
TEST(DiskFaults, FailedListAndRecordWritesLeaveThePreviousFilesWhole) {
    Scene s;
    s.image("a.rom", 0);
    s.image("b.rom", 7);
    ASSERT_EQ(s.run({"rename"}), s.header() + missing(164) + having(2));
    const std::string oldHave = readText(s.coll + "/MSX2Have.txt");
    const std::string oldMiss = readText(s.coll + "/MSX2Miss.txt");
    const std::vector<uint8_t> oldRecord = readFile(s.prog + "/VornMSX2.db");

    s.image("c.rom", 12);
    s.disk.refuse = [](const char* op, const char* path) {
        return std::strcmp(op, "finishReplacement") == 0 &&
               (endsWith(path, "MSX2Have.txt") || endsWith(path, "VornMSX2.db"));
    };
    const std::string cannot = "Cannot write " + s.atStart("MSX2Have.txt") + "\n" + "Cannot write " + s.prog +
                               PATH_SEPARATOR + "VornMSX2.db\n";
    EXPECT_EQ(s.run({"rename"}), s.header("Found VornMSX2.db, Ignoring MSX2Have\n") + missing(163) + having(3) + cannot);
    EXPECT_EQ(readText(s.coll + "/MSX2Have.txt"), oldHave);
    EXPECT_EQ(readFile(s.prog + "/VornMSX2.db"), oldRecord);
    EXPECT_NE(readText(s.coll + "/MSX2Miss.txt"), oldMiss);
    EXPECT_EQ(readText(s.coll + "/MSX2Miss.txt"), " " + missing(163) + [] {
        std::string names;
        for (int i = 0; i < 166; ++i)
            if (i != 0 && i != 7 && i != 12) names += std::string(catalogueName(i)) + "\n";
        return names;
    }());
    EXPECT_EQ(temporaryFilesIn(s.coll), std::vector<std::string>{});
    EXPECT_EQ(temporaryFilesIn(s.prog), std::vector<std::string>{});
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
        const Tree before = rename_test::treeOf(outside);
        // The walk looks at an archive's identity just before its reader opens it.
        s.disk.refuse = [&](const char* op, const char* name) {
            if (std::strcmp(op, "entryIdentity") != 0) return false;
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
                                         "z.zip is not a ZIP file\n" + missing(166));
        EXPECT_EQ(rename_test::treeOf(outside), before);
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
        const char* op;    // the call just before which the file changes
        const char* kind;  // "rewrite", "directory" or "file"
        const char* name;
    };
    const Case cases[] = {
        {"entryIdentity", "rewrite", "a.rom"}, {"moveEntry", "rewrite", "a.rom"},
        {"moveEntry", "directory", "a.rom"},   {"entryIdentity", "file", "c\x1b" "a.rom"},
        {"moveEntry", "file", "c\x1b" "a.rom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.kind);
        // Windows names hold no control characters.
        if (ON_WINDOWS && std::strcmp(c.name, "a.rom") != 0) continue;
        Scene s;
        s.image(c.name, 0);
        const auto b = s.image("b.rom", 7);
        const std::string path = s.coll + "/" + c.name;
        s.disk.refuse = [&](const char* op, const char* name) {
            if (std::strcmp(op, c.op) != 0 || std::strcmp(name, c.name) != 0) return false;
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
                                         missing(165) + having(1));
        EXPECT_EQ(rename_test::treeOf(s.coll),
                  (Tree{"MSX2Have.txt", "MSX2Miss.txt", "MSX2Ren/", renamed(7),
                        std::strcmp(c.kind, "directory") == 0 ? std::string(c.name) + "/" : std::string(c.name)}));
        EXPECT_EQ(readFile(s.coll + "/" + renamed(7)), b);
    }
}

// A 251-character name (and ".rom") moved into "MSX2Ren" passes the path
// limit of 259 characters: the run says so, and the file stays, uncounted.
TEST(DiskFaults, MoveTargetLongerThanTheLimitIsSaid) {
    if (ON_WINDOWS) GTEST_SKIP() << "Windows: the scratch directory's own path passes MAX_PATH first";
    Scene s;
    const std::string name = std::string(251, 'n') + ".rom";
    const auto a = s.image(name, 0);
    EXPECT_EQ(s.run({"move"}), s.header() + "Cannot move " + name + ": the new name is too long\n" + missing(166));
    EXPECT_EQ(rename_test::treeOf(s.coll), (Tree{"MSX2Miss.txt", "MSX2Ren/", name}));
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
    EXPECT_NE(out.find("Cannot move " + shorter + ": the new name is too long\n" + missing(166)), std::string::npos) << out;
    EXPECT_EQ(rename_test::treeOf(t.coll), (Tree{"MSX2Miss.txt", "MSX2Ren/", "MSX2Ren/" + shorter, "RIZ2Ivive/", shorter}));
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
            expected = s.header() + taken + "a.rom)\nNot using RIZ2Ivive: it is a link\n" + taken + "b.rom)\n" + missing(166);
        } else if (c.config.empty()) {
            expected = s.header() + "Not using MSX2Ren: it is a link\n" + missing(166);
        } else {
            expected = s.header("Unable to open VornMSX2.db\n", true) + creatingAlone("Makers\\Ascii\\") +
                       "Not using MSX2Ren\\Makers: it is a link\n" + missing(166);
        }
        EXPECT_EQ(s.run(c.words), expected);
        EXPECT_EQ(rename_test::treeOf(outside), Tree{});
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
                                             outside + "/\\: it leads out of MSX2Ren\n" + missing(165) + having(1));
    EXPECT_EQ(rename_test::treeOf(outside), Tree{});
    EXPECT_EQ(rename_test::treeOf(s.coll),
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
    s.disk.refuse = [&](const char* op, const char*) {
        if (std::strcmp(op, "moveEntry") == 0 && ++moves == 2) {
            fs::rename(s.coll + "/MSX2Ren", s.coll + "/held");
            fs::create_symlink(outside, s.coll + "/MSX2Ren");
        }
        return false;
    };
    EXPECT_EQ(s.run({"rename"}), s.header() + missing(164) + having(2));
    EXPECT_EQ(rename_test::treeOf(outside), Tree{});
    EXPECT_EQ(readFile(s.coll + "/held/" + std::string(catalogueName(0)) + ".rom"), a);
    EXPECT_EQ(readFile(s.coll + "/held/" + std::string(catalogueName(7)) + ".rom"), b);
}
#endif

}  // namespace
