// Where the built program keeps its record file and reads its classification
// file: the directory VORNMSX2_HOME names; else its own directory in portable
// use (the record or the classification file already there, never a bin/
// directory); else the user's data directory, for root as for anyone. The
// classification file comes from the user's configuration directory when it
// is there. On Windows always the folder of the executable.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/collection_scene.h"
#include "support/console_text.h"
#include "support/test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

std::string header(const std::string& home, const std::string& record) {
    return runHeader(missingConfig(home + "VornInfo.cfg"), record);
}

// What "list" prints after the header for a collection of one known image.
const std::string ONE_FOUND = "You are missing 165 of 166 known MSX2 ROMS (0.999.3 BETA)\n\n"
                              "You have 1 of 166 known MSX2 ROMS (0.999.3 BETA)\n\n";

// A second "list" of the same collection: the record read back counts the
// image twice.
const std::string AGAIN = ONE_FOUND + "1 duplicates in total were found (previous + this session)\n";

// A program directory, a collection holding one known image, and a user's
// home under one scratch root.
struct Scene : CollectionScene {
    explicit Scene(const std::string& progName = "prog") : CollectionScene({.progName = progName, .dumpDir = false}) {
        writeFile(coll + PATH_SEPARATOR + "game.rom", forgedImage(IMAGE_SIZE, catalogueCrcValue(0)));
    }
};

}  // namespace

#ifdef _WIN32

TEST(ProgramHome, WindowsKeepsTheExecutablesFolderWhateverTheEnvironmentSays) {
    Scene s;
    const std::string elsewhere = s.base + "\\elsewhere";
    const ProcessResult r = runProcess(s.binary, {"list"}, s.coll, "", s.home, {{"VORNMSX2_HOME", elsewhere}});
    EXPECT_EQ(r.out, header(s.prog + "\\", "Unable to open VornMSX2.db\n") + ONE_FOUND);
    EXPECT_TRUE(exists(s.prog + "\\VornMSX2.db"));
    EXPECT_FALSE(exists(elsewhere));
}

TEST(ProgramHome, NotWritableProgramDirectory) { GTEST_SKIP() << "Windows: the home is always the executable's folder"; }

#else

// The environment of a run under the rule itself: HOME and what `named` sets.
// (An empty value counts as unset.)
std::map<std::string, std::string> ruleEnv(const std::map<std::string, std::string>& named = {}) {
    std::map<std::string, std::string> env = {{"VORNMSX2_HOME", ""}, {"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", ""}};
    for (const auto& [k, v] : named) env[k] = v;
    return env;
}

// A classification file that makes .bin files images: a run that reads it
// says "Scanning .\*.bin" and counts game.bin.
const std::string BIN_CFG = "[MSX2]\nEXT=.bin\n";
std::string binHeader(const std::string& record) {
    return runHeader("", record, ".bin");
}

TEST(ProgramHome, TheNamedHomeHoldsTheRecordAndTheClassificationFile) {
    Scene s;
    // Named outright, missing at first: made when the record is first written.
    const std::string named = s.base + "/named/home";
    const auto env = ruleEnv({{"VORNMSX2_HOME", named}, {"XDG_DATA_HOME", s.base + "/xdg"}});
    ProcessResult r = runProcess(s.binary, {"list"}, s.coll, "", s.home, env);
    EXPECT_EQ(r.out, header(named + "/", "Unable to open VornMSX2.db\n") + ONE_FOUND);
    EXPECT_TRUE(exists(named + "/VornMSX2.db"));
    EXPECT_EQ(listTree(s.prog), (std::vector<std::string>{"VornMSX2"}));
    EXPECT_FALSE(exists(s.base + "/xdg"));

    // The classification file is read from there too: with it, .bin files count.
    writeText(named + "/VornInfo.cfg", BIN_CFG);
    fs::rename(s.coll + "/game.rom", s.coll + "/game.bin");
    r = runProcess(s.binary, {"list"}, s.coll, "", s.home, env);
    EXPECT_EQ(r.out, binHeader("Found VornMSX2.db, Ignoring MSX2Have\n") + AGAIN);

    // A relative name counts from the start directory. (No .rom file is left,
    // and the Have list in the collection stands in for the record there.)
    r = runProcess(s.binary, {"list"}, s.coll, "", s.home, ruleEnv({{"VORNMSX2_HOME", "rel"}}));
    EXPECT_EQ(r.out, header(s.coll + "/rel/", "Unable to open VornMSX2.db\n") + ONE_FOUND);
    EXPECT_TRUE(exists(s.coll + "/rel/VornMSX2.db"));
}

// A fresh build or an installed copy, root's included, writes nothing beside
// itself: not even a bin/ directory that holds an old record.
TEST(ProgramHome, AFreshCopyKeepsItsRecordInTheUsersDataDirectory) {
    for (const std::string progName : {"prog", "bin"}) {
        SCOPED_TRACE(progName);
        Scene s(progName);
        const std::vector<uint8_t> stale = {'V', 'O', 'R', 'N', 0, 0, 0, 0};
        if (progName == "bin") writeFile(s.prog + "/VornMSX2.db", stale);
        const std::vector<std::string> progTree = listTree(s.prog);

        const std::string data = s.home + "/.local/share/VornMSX2/";
        ProcessResult r = runProcess(s.binary, {"list"}, s.coll, "", s.home, ruleEnv());
        EXPECT_EQ(r.out, header(data, "Unable to open VornMSX2.db\n") + ONE_FOUND);
        EXPECT_TRUE(exists(data + "VornMSX2.db"));
        struct stat st;
        ASSERT_EQ(::stat(data.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        r = runProcess(s.binary, {"list"}, s.coll, "", s.home, ruleEnv());
        EXPECT_EQ(r.out, header(data, "Found VornMSX2.db, Ignoring MSX2Have\n") + AGAIN);

        // XDG_DATA_HOME, when it is absolute, takes the place of ~/.local/share.
        const std::string xdg = s.base + "/xdg";
        r = runProcess(s.binary, {"list"}, s.coll, "", s.home, ruleEnv({{"XDG_DATA_HOME", xdg + "/"}}));
        EXPECT_EQ(r.out, header(xdg + "/VornMSX2/", "Unable to open VornMSX2.db\n") + AGAIN);
        EXPECT_TRUE(exists(xdg + "/VornMSX2/VornMSX2.db"));
        r = runProcess(s.binary, {"list"}, s.coll, "", s.home, ruleEnv({{"XDG_DATA_HOME", "xdg"}}));
        EXPECT_EQ(r.out, header(data, "Found VornMSX2.db, Ignoring MSX2Have\n") + AGAIN);
        EXPECT_FALSE(exists(s.coll + "/xdg"));

        EXPECT_EQ(listTree(s.prog), progTree);
        if (progName == "bin") {
            EXPECT_EQ(readFile(s.prog + "/VornMSX2.db"), stale);
        }
    }
}

// A copied folder that holds the record or the classification file beside
// the program keeps both there, as on Windows; the user's configuration
// directory is not asked.
TEST(ProgramHome, PortableUseKeepsEverythingBesideTheProgram) {
    Scene s;
    // The record already there (made by a run that named the folder).
    ProcessResult r = runProcess(s.binary, {"list"}, s.coll, "", s.home, ruleEnv({{"VORNMSX2_HOME", s.prog}}));
    ASSERT_EQ(r.out, header(s.prog + "/", "Unable to open VornMSX2.db\n") + ONE_FOUND);
    makeDirs(s.home + "/.config/VornMSX2");
    writeText(s.home + "/.config/VornMSX2/VornInfo.cfg", BIN_CFG);
    r = runProcess(s.binary, {"list"}, s.coll, "", s.home, ruleEnv());
    EXPECT_EQ(r.out, header(s.prog + "/", "Found VornMSX2.db, Ignoring MSX2Have\n") + AGAIN);

    // Only the classification file there: it is read, and the record joins it.
    Scene t;
    makeDirs(t.home + "/.config/VornMSX2");
    writeText(t.home + "/.config/VornMSX2/VornInfo.cfg", "[MSX2]\nEXT=.none\n");
    writeText(t.prog + "/VornInfo.cfg", BIN_CFG);
    fs::rename(t.coll + "/game.rom", t.coll + "/game.bin");
    r = runProcess(t.binary, {"list"}, t.coll, "", t.home, ruleEnv());
    EXPECT_EQ(r.out, binHeader("Unable to open VornMSX2.db\n") + ONE_FOUND);
    EXPECT_EQ(listTree(t.prog), (std::vector<std::string>{"VornInfo.cfg", "VornMSX2", "VornMSX2.db"}));
    EXPECT_FALSE(exists(t.home + "/.local"));
}

// Outside portable use the classification file comes from
// $XDG_CONFIG_HOME/VornMSX2 (~/.config/VornMSX2) when it is there, also for
// a named home; else from the home, which the message then names.
TEST(ProgramHome, TheClassificationFileComesFromTheConfigurationDirectoryWhenThere) {
    Scene s;
    fs::rename(s.coll + "/game.rom", s.coll + "/game.bin");
    const std::string data = s.home + "/.local/share/VornMSX2/";
    const std::string absolute = s.base + "/config";
    struct Case {
        std::string configDir;  // where the file is put
        std::map<std::string, std::string> env;
        std::string out;
    };
    const std::string unable = "Unable to open VornMSX2.db\n", found = "Found VornMSX2.db, Ignoring MSX2Have\n";
    // From the second run on game.bin is held already (by the record, or by
    // the Have list in the collection for a home without one).
    const std::vector<Case> cases = {
        {s.home + "/.config/VornMSX2", {}, binHeader(unable) + ONE_FOUND},
        {absolute + "/VornMSX2", {{"XDG_CONFIG_HOME", absolute}}, binHeader(found) + AGAIN},
        {s.home + "/.config/VornMSX2", {{"XDG_CONFIG_HOME", "config"}}, binHeader(found) + AGAIN},  // relative
        {s.home + "/.config/VornMSX2", {{"VORNMSX2_HOME", s.base + "/named"}}, binHeader(unable) + AGAIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configDir);
        makeDirs(c.configDir);
        writeText(c.configDir + "/VornInfo.cfg", BIN_CFG);
        const ProcessResult r = runProcess(s.binary, {"list"}, s.coll, "", s.home, ruleEnv(c.env));
        EXPECT_EQ(r.out, c.out);
        fs::remove(c.configDir + "/VornInfo.cfg");
    }
    EXPECT_FALSE(exists(s.coll + "/config"));

    // None there: the home's own file is sought, and named.
    ProcessResult r = runProcess(s.binary, {"list"}, s.coll, "", s.home, ruleEnv());
    EXPECT_EQ(r.out, header(data, found) + "You are missing 165 of 166 known MSX2 ROMS (0.999.3 BETA)\n\n"
                                           "You have 1 of 166 known MSX2 ROMS (0.999.3 BETA)\n\n");
    writeText(data + "VornInfo.cfg", BIN_CFG);
    r = runProcess(s.binary, {"list"}, s.coll, "", s.home, ruleEnv());
    EXPECT_EQ(r.out, binHeader(found) + AGAIN);

    // A FIFO in its place is refused, not waited on.
    ASSERT_EQ(::mkfifo((s.home + "/.config/VornMSX2/VornInfo.cfg").c_str(), 0644), 0);
    r = runProcess(s.binary, {"list"}, s.coll, "", s.home, ruleEnv());
    EXPECT_EQ(r.out, header(s.home + "/.config/VornMSX2/", found) + "You are missing 165 of 166 known MSX2 ROMS (0.999.3 BETA)\n\n"
                                                                     "You have 1 of 166 known MSX2 ROMS (0.999.3 BETA)\n\n");
    EXPECT_EQ(listTree(s.prog), (std::vector<std::string>{"VornMSX2"}));
}

namespace {


// Runs the program in cwd as a user who may not write to the program's
// directory: nobody when the tests run as root (the directory stays root's),
// else the user itself with the directory made read-only. The environment is
// HOME plus `env`; VORNMSX2_HOME and XDG_DATA_HOME only when `env` names them.
struct Refused {
    bool ran = false;
    std::string out;
};

Refused runRefused(const Scene& s, const std::map<std::string, std::string>& env) {
    const ChildSetup setup{.unprivileged = true,
                           .programHome = false,
                           .env = env,
                           .unset = {"VORNMSX2_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}};
    Child c = startChild(s.binary, {"list"}, s.coll, s.home, s.base, setup);
    const Outcome o = finishChild(c);
    return {exitedCleanly(o), o.out};
}

// Gives the scene to a user who may not write to the program's directory.
bool refuseProgramDirectory(const Scene& s) {
    if (::geteuid() == 0) {
        // nobody passes through the scratch root and writes the collection
        // and the home; the program's directory and binary stay root's.
        for (const std::string& d : {s.base, s.prog}) ::chmod(d.c_str(), 0755);
        for (const std::string& d : {s.coll, s.home}) ::chmod(d.c_str(), 0777);
        ::chmod((s.coll + "/game.rom").c_str(), 0666);
        return true;
    }
    ::chmod(s.prog.c_str(), 0555);
    return ::access(s.prog.c_str(), W_OK) != 0;
}

std::vector<std::string> treeBelow(const std::string& dir) {
    std::vector<std::string> t;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        t.push_back(fs::relative(e.path(), dir).string() + (e.is_directory() ? "/" : ""));
    std::sort(t.begin(), t.end());
    return t;
}

}  // namespace

TEST(ProgramHome, NotWritableProgramDirectory) {
    Scene s;
    struct Unlock {
        std::string dir;
        ~Unlock() { ::chmod(dir.c_str(), 0755); }
    } unlock{s.prog};
    if (!refuseProgramDirectory(s)) GTEST_SKIP() << "cannot take the right to write away from this user here";

    // No XDG_DATA_HOME: the data directory below the home, made for the user alone.
    Refused r = runRefused(s, {});
    if (!r.ran && r.out.empty()) GTEST_SKIP() << "cannot run the program as another user here";
    const std::string data = s.home + "/.local/share/VornMSX2/";
    EXPECT_TRUE(r.ran);
    EXPECT_EQ(r.out, header(data, "Unable to open VornMSX2.db\n") + ONE_FOUND);
    EXPECT_EQ(treeBelow(s.home),
              (std::vector<std::string>{".local/", ".local/share/", ".local/share/VornMSX2/",
                                        ".local/share/VornMSX2/VornMSX2.db"}));
    struct stat st;
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(listTree(s.prog), (std::vector<std::string>{"VornMSX2"}));

    // The next run reads the record back from there.
    const std::string found = "Found VornMSX2.db, Ignoring MSX2Have\n";
    r = runRefused(s, {});
    EXPECT_EQ(r.out, header(data, found) + AGAIN);

    // XDG_DATA_HOME, when it is set, takes the place of ~/.local/share. (The
    // Have list left in the collection stands in for the record there.)
    const std::string xdg = s.home + "/xdg";
    r = runRefused(s, {{"XDG_DATA_HOME", xdg + "/"}});
    EXPECT_EQ(r.out, header(xdg + "/VornMSX2/", "Unable to open VornMSX2.db\n") + AGAIN);
    EXPECT_TRUE(exists(xdg + "/VornMSX2/VornMSX2.db"));

    // A relative XDG_DATA_HOME does not count.
    r = runRefused(s, {{"XDG_DATA_HOME", "xdg"}});
    EXPECT_EQ(r.out, header(data, found) + AGAIN);
    EXPECT_FALSE(exists(s.coll + "/xdg"));
    EXPECT_EQ(listTree(s.prog), (std::vector<std::string>{"VornMSX2"}));
}

#endif
