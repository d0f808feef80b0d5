/*
 * Runs renameImage on real files in scratch directories and compares the tree, the console text
 * and the counters afterwards. An image is looked up by its CRC text, gets a target under MSX2Ren
 * or, in place, in the current directory, and goes to RIZ2Ivive under a counted name when the
 * target is taken. The fixture makes the scratch directory the current one, since image names are
 * relative, and keeps one run and its console alive across calls, because directory set-up,
 * counters and open files live in the run. Further tests cover the counted names, the class
 * directories and dump mode.
 */
#include "rename/rename.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "platform/disk.h"
#include "platform/platform.h"
#include "run/run.h"
#include "support/file_tree.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using Tree = std::vector<std::string>;

// Index into the catalogue and into haveCount and runCount. ARK and VK must stay the names at
// these two indices, or the expected trees no longer match.
constexpr int ARKANOID = 12;  // "Arkanoid 2 (1987) (Taito) (J)"
constexpr int VAMPIRE = 7;    // "Akumajyo Drakyula - Vampire Killer (1986) (Konami) (J)"
const std::string ARK = "Arkanoid 2 (1987) (Taito) (J)";
const std::string VK = "Akumajyo Drakyula - Vampire Killer (1986) (Konami) (J)";

// Fills class record r. Directories use backslashes and end in one on every platform. An empty
// extension lets the image keep its own in lower case, so game.ROM in the Taito class ends up as
// .rom.
void setPattern(::Run& run, int r, const char* pattern, const char* directory, const char* extension) {
    std::strcpy(run.patterns[r].pattern, pattern);
    std::strcpy(run.patterns[r].directory, directory);
    std::strcpy(run.patterns[r].extension, extension);
}

// One run's worth of state in a scratch directory that is the current one.
class Executor : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, which matters here: the console goes before the run
    // it holds, and the run before the scratch directories.
    TempDir dir;
    TempDir dump;
    std::unique_ptr<::Run> run = std::make_unique<::Run>();
    std::unique_ptr<CapturedConsole> console;
    fs::path savedCwd;
    // Directories still locked by the test, so that TearDown can open them again before their
    // contents are removed.
    std::vector<std::string> locked;

    void SetUp() override {
        savedCwd = fs::current_path();
        fs::current_path(dir.path());
        std::snprintf(run->startDir, sizeof run->startDir, "%s", dir.path().c_str());
        run->dumpDir = dump.path() + "/";
        run->opt.renameMode = 1;
        initCatalogue(*run);
        console = std::make_unique<CapturedConsole>(*run);
    }
    void TearDown() override {
        // Unlocking comes first because a locked directory would refuse the removal of its
        // contents; leaving the scratch directory comes next because Windows does not remove a
        // current directory.
        for (auto& d : locked) testing_support::unlockDirectory(d);
        fs::current_path(savedCwd);
    }
    // Returns false where a lock cannot be made to hold, and the calling test then skips. Only a
    // lock that took effect is recorded.
    bool lock(const std::string& d) {
        if (!testing_support::lockDirectory(d)) return false;
        locked.push_back(d);
        return true;
    }
    void put(const std::string& name, const std::string& text) { writeText(dir / name, text); }
    std::string text(const std::string& name) { return readText(dir / name); }
    // A result of 0 goes with an image left in place and uncounted. A result of 1 does not promise
    // a move: with all fall-back names used up the file stays and the result is still 1.
    int handle(int entry, const std::string& name) { return renameImage(*run, crcTextOf(entry).c_str(), name.c_str()); }
    Tree tree() { return treeOf(dir.path()); }
    // A new run: the old one lets go of the directories it held (on Windows
    // nobody can remove them while they are held).
    void freshRun() {
        console.reset();  // it holds the run
        run = std::make_unique<::Run>();
        std::snprintf(run->startDir, sizeof run->startDir, "%s", dir.path().c_str());
        run->dumpDir = dump.path() + "/";
        run->opt.renameMode = 1;
        initCatalogue(*run);
        console = std::make_unique<CapturedConsole>(*run);
    }
    std::string out() { return console->out(); }
};

// The lookup comes before everything else: with no catalogue entry there is no log line, no
// MSX2Ren and no count.
TEST_F(Executor, UnknownImageIsLeftAlone) {
    put("game.rom", "image");
    run->opt.changesLog = 1;
    EXPECT_EQ(renameImage(*run, "12345678", "game.rom"), 0);
    EXPECT_EQ(tree(), Tree{"game.rom"});
    EXPECT_EQ(out(), "");
    EXPECT_EQ(run->renDirReady, 0);
    for (int i = 0; i < CATALOGUE_SIZE; ++i) ASSERT_EQ(run->haveCount[i] + run->runCount[i], 0);
}

// The walk read game.rom; before the move its name is given to something else.
TEST_F(Executor, NameThatNoLongerHoldsTheFileReadIsLeftAlone) {
    const struct {
        const char* what;
        std::function<void()> swap;
        // MSX2Ren appears in each tree although nothing was moved, because the target directory is
        // set up before the file's identity is compared.
        Tree expected;
    } cases[] = {
        {"a directory", [] { fs::rename("game.rom", "old.rom"), fs::create_directory("game.rom"), writeText("game.rom/inside.txt", "x"); },
         {"MSX2Ren/", "game.rom/", "game.rom/inside.txt", "old.rom"}},
        {"another file", [] { fs::rename("game.rom", "old.rom"), writeText("game.rom", "other"); },
         {"MSX2Ren/", "game.rom", "old.rom"}},
        {"nothing", [] { fs::rename("game.rom", "old.rom"); }, {"MSX2Ren/", "old.rom"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        freshRun();
        for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
        put("game.rom", "image");
        // Plays the part of the walk: the identity of the entry is stored now, and swap then
        // changes what the name stands for before renameImage compares the two.
        run->handled.checked = true;
        run->handled.known = platform::realDisk().entryIdentity("game.rom", run->handled.id);
        ASSERT_TRUE(run->handled.known);
        c.swap();
        const std::string before = out();
        EXPECT_EQ(handle(ARKANOID, "game.rom"), 0);
        EXPECT_EQ(out().substr(before.size()), "File game.rom changed after it was read, left in place\n");
        EXPECT_EQ(tree(), c.expected);
        EXPECT_EQ(run->haveCount[ARKANOID], 0);
    }
    // The same file, still under its name, moves.
    freshRun();
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
    put("game.rom", "image");
    run->handled.checked = true;
    run->handled.known = platform::realDisk().entryIdentity("game.rom", run->handled.id);
    ASSERT_TRUE(run->handled.known);
    // The counterpart to the rows above, which would also pass if the comparison turned every file
    // away.
    EXPECT_EQ(handle(ARKANOID, "game.rom"), 1);
    EXPECT_EQ(tree(), (Tree{"MSX2Ren/", "MSX2Ren/" + ARK + ".rom"}));
}

// Each row: options set up, the file handled, the tree afterwards.
struct TargetCase {
    const char* what;
    std::function<void(::Run&)> setUp;
    int entry;
    std::string fileName;
    Tree expected;
    std::string console;
    const char* archiveExt = nullptr;  // the image is inside an archive of this ending
};

// Each row has its own directory, run and catalogue, so MSX2Ren and the class directories are made
// anew and the creation messages can be expected row by row.
TEST(ExecutorTargets, PathRules) {
    // Two classes that differ in their extension: the Vampire Killer entry matches Konami and
    // turns vk.ROM into .mx2, the Arkanoid entry matches Taito and only has its own ending
    // lowered.
    auto classes = [](::Run& r) {
        r.opt.dirsMode = 1;
        r.configLoaded = 1;
        setPattern(r, 0, "Konami", "Konami\\", "mx2");
        setPattern(r, 1, "Taito", "Games\\Puzzle\\", "");
    };
    // Each message is padded to one width so that two share a line.
    const std::string creating =
        "Creating Konami\\                    Creating Games\\Puzzle\\              \n";
    // All class directories are made with the first image, also those it does not need, and Games
    // is listed because it is the parent of Puzzle.
    const Tree classDirs = {"MSX2Ren/", "MSX2Ren/Games/", "MSX2Ren/Games/Puzzle/", "MSX2Ren/Konami/"};
    auto with = [](Tree t, std::initializer_list<std::string> more) {
        t.insert(t.end(), more);
        // Trees are compared element by element in sorted order, so an added file has to be sorted
        // into place.
        std::sort(t.begin(), t.end());
        return t;
    };
    // Where archiveExt is given, the ending comes from the archive and goes before the class
    // extension: vk.rar stays .rar although Konami asks for mx2.
    const TargetCase cases[] = {
        {"rename lowers the extension", [](::Run&) {}, ARKANOID, "game.ROM", {"MSX2Ren/", "MSX2Ren/" + ARK + ".rom"}, ""},
        {"archive keeps its ending", [](::Run&) {}, ARKANOID, "game.ZIP", {"MSX2Ren/", "MSX2Ren/" + ARK + ".zip"}, "",
         ".zip"},
        {"no extension", [](::Run&) {}, ARKANOID, "game", {"MSX2Ren/", "MSX2Ren/" + ARK}, ""},
        {"a leading dot is no extension", [](::Run&) {}, ARKANOID, ".mx2", {"MSX2Ren/", "MSX2Ren/" + ARK}, ""},
        {"last dot counts", [](::Run&) {}, ARKANOID, "a.b.Mx2", {"MSX2Ren/", "MSX2Ren/" + ARK + ".mx2"}, ""},
        {"separator", [](::Run& r) { r.opt.separatorOn = 1, r.opt.separatorChar = '_'; }, ARKANOID, "g.rom",
         {"MSX2Ren/", "MSX2Ren/Arkanoid_2_(1987)_(Taito)_(J).rom"}, ""},
        {"force63", [](::Run& r) { r.opt.force63 = 1; }, 13, "g.rom",
         {"MSX2Ren/", "MSX2Ren/ArseneLupin3rd-BabironnoOugonDensetsu(1988)(Toho)(J).rom"}, ""},
        {"move keeps the name", [](::Run& r) { r.opt.moveMode = 1; }, ARKANOID, "game.ROM",
         {"MSX2Ren/", "MSX2Ren/game.ROM"}, ""},
        {"move ignores dirs",
         [&](::Run& r) {
             classes(r);
             r.opt.moveMode = 1;
         },
         ARKANOID, "game.ROM", {"MSX2Ren/", "MSX2Ren/game.ROM"}, ""},
        {"dirs with a class extension", classes, VAMPIRE, "vk.ROM", with(classDirs, {"MSX2Ren/Konami/" + VK + ".mx2"}),
         creating},
        {"dirs without a class extension", classes, ARKANOID, "game.ROM",
         with(classDirs, {"MSX2Ren/Games/Puzzle/" + ARK + ".rom"}), creating},
        {"dirs: an archive keeps its ending", classes, VAMPIRE, "vk.rar",
         with(classDirs, {"MSX2Ren/Konami/" + VK + ".rar"}), creating, ".rar"},
        {"dirs: unmatched entry stays flat", classes, 0, "x.rom", with(classDirs, {"MSX2Ren/1942 (1986) (Ascii) (J).rom"}),
         creating},
        {"dirs without a loaded file",
         [&](::Run& r) {
             classes(r);
             // The patterns stay filled in, which shows that they count for nothing until a
             // configuration is marked as loaded.
             r.configLoaded = 0;
         },
         VAMPIRE, "vk.ROM", {"MSX2Ren/", "MSX2Ren/" + VK + ".rom"}, ""},
        {"in place", [](::Run& r) { r.opt.inPlace = 1; }, ARKANOID, "game.ROM", {ARK + ".rom"}, ""},
        {"in place, already canonical", [](::Run& r) { r.opt.inPlace = 1; }, ARKANOID, ARK + ".rom", {ARK + ".rom"}, ""},
    };
    for (const TargetCase& c : cases) {
        TempDir dir;
        const fs::path saved = fs::current_path();
        fs::current_path(dir.path());
        auto run = std::make_unique<::Run>();
        std::snprintf(run->startDir, sizeof run->startDir, "%s", dir.path().c_str());
        run->opt.renameMode = 1;
        initCatalogue(*run);
        c.setUp(*run);
        writeText(dir / c.fileName, "image");
        std::string console;
        int result;
        {
            // The capture lives only in this block, so it ends before the run does, and its text
            // is copied out in time.
            CapturedConsole captured(*run);
            result = renameImage(*run, crcTextOf(c.entry).c_str(), c.fileName.c_str(), c.archiveExt);
            console = captured.out();
        }
        // Left before the checks, so that the scratch directory can be removed at the end of the
        // iteration; the checks reach it by its full path.
        fs::current_path(saved);
        EXPECT_EQ(result, 1) << c.what;
        EXPECT_EQ(treeOf(dir.path()), c.expected) << c.what;
        EXPECT_EQ(console, c.console) << c.what;
        EXPECT_EQ(run->haveCount[c.entry], 1) << c.what;
        EXPECT_EQ(run->runCount[c.entry], 1) << c.what;
        // Set for the in-place rows too, where no MSX2Ren is made: the flag says that set-up was
        // done, not that the directory exists.
        EXPECT_EQ(run->renDirReady, 1) << c.what;
    }
}

TEST_F(Executor, TakenTargetGoesToDupesUnderTheUntransformedName) {
    run->opt.separatorOn = 1;
    run->opt.separatorChar = '_';
    fs::create_directory(dir / "MSX2Ren");
    put("MSX2Ren/Arkanoid_2_(1987)_(Taito)_(J).rom", "keep");
    // Each file holds its own name as text, so the checks can tell which copy went where: game.ROM
    // gets the plain name, copy.ROM the ending .RO0 and third.ROM .RO1. Unlike a target, a
    // duplicate keeps the letter case of its extension.
    for (const char* name : {"game.ROM", "copy.ROM", "third.ROM"}) {
        put(name, name);
        EXPECT_EQ(handle(ARKANOID, name), 1);
    }
    EXPECT_EQ(tree(), (Tree{"MSX2Ren/", "MSX2Ren/Arkanoid_2_(1987)_(Taito)_(J).rom", "RIZ2Ivive/",
                            "RIZ2Ivive/" + ARK + ".RO0", "RIZ2Ivive/" + ARK + ".RO1", "RIZ2Ivive/" + ARK + ".ROM"}));
    EXPECT_EQ(text("MSX2Ren/Arkanoid_2_(1987)_(Taito)_(J).rom"), "keep");
    EXPECT_EQ(text("RIZ2Ivive/" + ARK + ".ROM"), "game.ROM");
    EXPECT_EQ(text("RIZ2Ivive/" + ARK + ".RO0"), "copy.ROM");
    EXPECT_EQ(text("RIZ2Ivive/" + ARK + ".RO1"), "third.ROM");
    EXPECT_EQ(out(),
              "File MSX2Ren\\Arkanoid_2_(1987)_(Taito)_(J).rom already exists (Original: game.ROM)\n"
              "File MSX2Ren\\Arkanoid_2_(1987)_(Taito)_(J).rom already exists (Original: copy.ROM)\n"
              "File MSX2Ren\\Arkanoid_2_(1987)_(Taito)_(J).rom already exists (Original: third.ROM)\n");
    EXPECT_EQ(run->haveCount[ARKANOID], 3);
    EXPECT_EQ(run->runCount[ARKANOID], 3);
}

TEST_F(Executor, CountersStopAt127) {
    // List mode leaves the file where it is, so one file can be handled three times. haveCount
    // goes 127, 127, 127 and runCount 126, 127, 127.
    run->opt.listMode = 1;
    run->haveCount[ARKANOID] = 126;
    run->runCount[ARKANOID] = 125;
    put("game.rom", "x");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(handle(ARKANOID, "game.rom"), 1);
    EXPECT_EQ(run->haveCount[ARKANOID], 127);
    EXPECT_EQ(run->runCount[ARKANOID], 127);
}

// The name is kept in RIZ2Ivive as well. An ending that already closes with a digit is counted on
// from there, so the second copy becomes game.mx3 and not game.mx0.
TEST_F(Executor, MoveModeDuplicateKeepsItsName) {
    run->opt.moveMode = 1;
    fs::create_directories(dir / "MSX2Ren");
    put("MSX2Ren/game.mx2", "keep");
    put("game.mx2", "image");
    EXPECT_EQ(handle(ARKANOID, "game.mx2"), 1);
    put("game.mx2", "again");
    EXPECT_EQ(handle(ARKANOID, "game.mx2"), 1);
    EXPECT_EQ(tree(), (Tree{"MSX2Ren/", "MSX2Ren/game.mx2", "RIZ2Ivive/", "RIZ2Ivive/game.mx2", "RIZ2Ivive/game.mx3"}));
    EXPECT_EQ(text("MSX2Ren/game.mx2"), "keep");
    EXPECT_EQ(text("RIZ2Ivive/game.mx2"), "image");
    EXPECT_EQ(text("RIZ2Ivive/game.mx3"), "again");
}

// The clash arises after MSX2Ren was set up, so it has to be noticed at the move itself.
TEST_F(Executor, TargetAppearingAfterSetUpIsNeverReplaced) {
    put("first.rom", "first");
    EXPECT_EQ(handle(0, "first.rom"), 1);  // sets up MSX2Ren
    put("MSX2Ren/" + ARK + ".rom", "appeared");
    put("game.rom", "image");
    EXPECT_EQ(handle(ARKANOID, "game.rom"), 1);
    EXPECT_EQ(text("MSX2Ren/" + ARK + ".rom"), "appeared");
    EXPECT_EQ(text("RIZ2Ivive/" + ARK + ".rom"), "image");
    EXPECT_EQ(run->haveCount[ARKANOID], 1);
}

// A file created at the target while the move runs: one of the two wins the
// name, the other survives elsewhere.
TEST_F(Executor, RacingCreatorNeverLosesAFile) {
    put("first.rom", "first");
    // Makes MSX2Ren beforehand; the racer's open cannot create the directory and would fail for
    // that reason alone.
    ASSERT_EQ(handle(0, "first.rom"), 1);
    const std::string target = dir / ("MSX2Ren/" + ARK + ".rom");
    for (int round = 0; round < 40; ++round) {
        freshRun();
        // Clears the outcome of the round before, while MSX2Ren itself stays for the racer.
        fs::remove_all(dir / "RIZ2Ivive");
        fs::remove(target);
        put("game.rom", "image");
        std::atomic<bool> go{false};
        bool racerWon = false;
        std::thread racer([&] {
            // Spins until the main thread sets go, so that the open falls close to the move;
            // repeating the round gives either side a chance to win.
            while (!go.load()) {
            }
            // O_EXCL makes the open fail when the name exists, so a valid descriptor proves that
            // the racer was there first.
            const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd >= 0) {
                racerWon = ::write(fd, "racer", 5) == 5;
                ::close(fd);
            }
        });
        go = true;
        handle(ARKANOID, "game.rom");
        // The join has to come before racerWon is read, since that is a plain bool written by the
        // other thread.
        racer.join();
        if (racerWon) {
            ASSERT_EQ(readText(target), "racer");
            ASSERT_EQ(text("RIZ2Ivive/" + ARK + ".rom"), "image");
        } else {
            ASSERT_EQ(readText(target), "image");
            ASSERT_FALSE(exists(dir / "RIZ2Ivive"));
        }
        ASSERT_FALSE(exists(dir / "game.rom"));
    }
}

// The plain name and all 100 counted ones are taken, so the image stays where it is. The call
// still returns 1 and counts it.
TEST_F(Executor, FallBackNamesUsedUp) {
    fs::create_directories(dir / "MSX2Ren");
    fs::create_directories(dir / "RIZ2Ivive");
    put("MSX2Ren/" + ARK + ".rom", "target");
    Tree before = {"MSX2Ren/", "MSX2Ren/" + ARK + ".rom", "RIZ2Ivive/"};
    put("RIZ2Ivive/" + ARK + ".rom", "dupe");
    before.push_back("RIZ2Ivive/" + ARK + ".rom");
    for (int n = 0; n < 100; ++n) {
        // The same series nextFallbackName walks through from .rom: .ro0 to .ro9, then .r10 to
        // .r99.
        const std::string ext = n < 10 ? ".ro" + std::to_string(n) : ".r" + std::to_string(n);
        put("RIZ2Ivive/" + ARK + ext, "dupe");
        before.push_back("RIZ2Ivive/" + ARK + ext);
    }
    put("game.rom", "image");
    before.push_back("game.rom");
    std::sort(before.begin(), before.end());
    EXPECT_EQ(handle(ARKANOID, "game.rom"), 1);
    EXPECT_EQ(tree(), before);
    EXPECT_EQ(text("game.rom"), "image");
    EXPECT_EQ(text("RIZ2Ivive/" + ARK + ".r99"), "dupe");
    EXPECT_EQ(out(), "File MSX2Ren\\" + ARK + ".rom already exists (Original: game.rom)\nOut of temp filenames!\n");
    EXPECT_EQ(run->haveCount[ARKANOID], 1);
}

// The counter lives in the last two characters of the name, whether or not they belong to an
// extension. A last character that is no digit becomes 0, a digit goes up by one, and a 9 carries
// into the character before it, which turns into 1 if it was no digit: a.ro9 gives a.r10 and x9
// gives 10.
TEST(FallbackNames, TwoDigitCounter) {
    const char* cases[][2] = {
        {"a.rom", "a.ro0"}, {"a.ro0", "a.ro1"}, {"a.ro9", "a.r10"}, {"a.r10", "a.r11"}, {"a.r19", "a.r20"},
        {"a.r98", "a.r99"}, {"a.mx2", "a.mx3"}, {"a.mx9", "a.m10"}, {"X.ROM", "X.RO0"}, {"a.RO9", "a.R10"},
        {"x9", "10"},       {"ab", "a0"},
    };
    auto run = std::make_unique<::Run>();
    CapturedConsole console(*run);
    for (auto& c : cases) {
        char name[32];
        std::strcpy(name, c[0]);
        EXPECT_EQ(nextFallbackName(*run, name), 1) << c[0];
        EXPECT_EQ(std::string(name), c[1]) << c[0];
    }
    EXPECT_EQ(console.out(), "");
    // After 99 there is no next name: the result is 0, the message is printed and the name stays
    // as it was.
    char last[] = "a.r99";
    EXPECT_EQ(nextFallbackName(*run, last), 0);
    EXPECT_EQ(std::string(last), "a.r99");
    EXPECT_EQ(console.out(), "Out of temp filenames!\n");
}

// The target name is free here, but the locked directory refuses the move. That is handled like a
// taken name, with the same message and the same way to RIZ2Ivive.
TEST_F(Executor, RefusedTargetGoesToDupes) {
    put("first.rom", "first");
    ASSERT_EQ(handle(0, "first.rom"), 1);
    if (!lock(dir / "MSX2Ren")) GTEST_SKIP() << "directories cannot be locked here";
    put("game.rom", "image");
    EXPECT_EQ(handle(ARKANOID, "game.rom"), 1);
    EXPECT_EQ(tree(), (Tree{"MSX2Ren/", "MSX2Ren/1942 (1986) (Ascii) (J).rom", "RIZ2Ivive/", "RIZ2Ivive/" + ARK + ".rom"}));
    EXPECT_EQ(out(), "File MSX2Ren\\" + ARK + ".rom already exists (Original: game.rom)\n");
    EXPECT_EQ(run->haveCount[ARKANOID], 1);
}

// The first call returns 0 and neither counts nor logs. It sets renDirReady all the same, so the
// second call does not try again: it logs and counts its image and returns 1 without a further
// error message.
TEST_F(Executor, RenDirFailureIsReportedOnceAndLaterImagesStay) {
    if (ON_WINDOWS) GTEST_SKIP() << "Windows: the current directory cannot be removed, and no right refuses CreateDirectoryW under wine";
    fs::create_directory(dir / "gone");
    // Creating MSX2Ren fails once the current directory itself has been removed, and this needs no
    // change of permissions.
    fs::current_path(dir / "gone");
    fs::remove(dir / "gone");
    run->opt.changesLog = 1;
    EXPECT_EQ(handle(ARKANOID, "game.rom"), 0);
    EXPECT_EQ(run->haveCount[ARKANOID], 0);
    EXPECT_EQ(run->renDirReady, 1);
    EXPECT_EQ(handle(0, "other.rom"), 1);
    EXPECT_EQ(run->haveCount[0], 1);
    EXPECT_EQ(run->runCount[0], 1);
    EXPECT_EQ(out(), "Error creating dir: 'MSX2Ren'\nNew: \"1942 (1986) (Ascii) (J)\"  Old: \"other\"\n");
}

// Unlike MSX2Ren, a RIZ2Ivive that could not be made is tried again, so the image left behind gets
// its place on the second call and is counted once.
TEST_F(Executor, DupesDirFailureLeavesTheFileUncounted) {
    fs::create_directories(dir / "MSX2Ren");
    put("MSX2Ren/" + ARK + ".rom", "target");
    put("game.rom", "image");
    if (!lock(dir.path())) GTEST_SKIP() << "directories cannot be locked here";
    EXPECT_EQ(handle(ARKANOID, "game.rom"), 0);
    EXPECT_EQ(run->haveCount[ARKANOID], 0);
    testing_support::unlockDirectory(dir.path());
    EXPECT_EQ(handle(ARKANOID, "game.rom"), 1);  // tried again at the next collision
    EXPECT_EQ(run->haveCount[ARKANOID], 1);
    EXPECT_EQ(tree(), (Tree{"MSX2Ren/", "MSX2Ren/" + ARK + ".rom", "RIZ2Ivive/", "RIZ2Ivive/" + ARK + ".rom"}));
    const std::string taken = "File MSX2Ren\\" + ARK + ".rom already exists (Original: game.rom)\n";
    EXPECT_EQ(out(), taken + "Error creating dir: 'RIZ2Ivive'\n" + taken);
}

// RIZ2Ivive is made once a run; what becomes of it between two collisions
// must not cost the second copy its place.
TEST_F(Executor, DupesDirChangedBetweenCollisions) {
    const std::string taken = "File MSX2Ren\\" + ARK + ".rom already exists (Original: two.rom)\n";
    const struct {
        const char* what;
        std::function<void()> change;
        bool lockStart;  // the start directory refuses a new RIZ2Ivive (last: it may skip)
        // Serves three checks: the return value, dupesDirReady afterwards, and haveCount, which is
        // 1 from the first copy plus this. A result of 0 therefore leaves the count at 1 and the
        // flag cleared, so a later clash makes the directory again.
        int result;
        Tree expected;
        std::string messages;
    } cases[] = {
        {"removed", [] { fs::remove_all("RIZ2Ivive"); }, false, 1,
         {"MSX2Ren/", "MSX2Ren/" + ARK + ".rom", "RIZ2Ivive/", "RIZ2Ivive/" + ARK + ".rom"}, taken},
        {"a file now", [] { fs::remove_all("RIZ2Ivive"), writeText("RIZ2Ivive", "plain"); }, false, 1,
         {"MSX2Ren/", "MSX2Ren/" + ARK + ".rom", "RIZ2Ivive", "two.rom"}, taken},
        {"kept, its name taken", [] { writeText("RIZ2Ivive/" + ARK + ".rom", "other"); }, false, 1,
         {"MSX2Ren/", "MSX2Ren/" + ARK + ".rom", "RIZ2Ivive/", "RIZ2Ivive/" + ARK + ".ro0", "RIZ2Ivive/" + ARK + ".rom"},
         taken},
        {"removed, cannot be made again", [] { fs::remove_all("RIZ2Ivive"); }, true, 0,
         {"MSX2Ren/", "MSX2Ren/" + ARK + ".rom", "two.rom"}, taken + "Error creating dir: 'RIZ2Ivive'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Windows: the run holds RIZ2Ivive without delete sharing; nobody
        // can remove it while the run lasts.
        if (ON_WINDOWS && std::string(c.what).find("removed") != std::string::npos) continue;
        if (ON_WINDOWS && std::string(c.what) == "a file now") continue;
        freshRun();
        for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
        fs::create_directories(dir / "MSX2Ren");
        put("MSX2Ren/" + ARK + ".rom", "target");
        put("one.rom", "first copy");
        ASSERT_EQ(handle(ARKANOID, "one.rom"), 1);
        ASSERT_EQ(run->dupesDirReady, 1);
        // Takes the first copy away so that its name is free again. The row that fills it once
        // more expects the second copy at .ro0.
        fs::remove("RIZ2Ivive/" + ARK + ".rom");
        c.change();
        put("two.rom", "second copy");
        if (c.lockStart && (ON_WINDOWS || !lock(dir.path()))) GTEST_SKIP() << "directories cannot be locked here";
        // The first copy has already printed its own clash line; only what follows belongs to
        // two.rom.
        const std::string before = out();
        EXPECT_EQ(handle(ARKANOID, "two.rom"), c.result);
        for (auto& d : locked) testing_support::unlockDirectory(d);
        locked.clear();
        EXPECT_EQ(tree(), c.expected);
        EXPECT_EQ(out().substr(before.size()), c.messages);
        EXPECT_EQ(run->dupesDirReady, c.result);
        EXPECT_EQ(run->haveCount[ARKANOID], 1 + c.result);
        EXPECT_EQ(text("MSX2Ren/" + ARK + ".rom"), "target");
    }
}

// Three calls for two images. The canonical file keeps its name, and the copy that clashes with it
// is parked under the {Vorn} prefix. The marker pass then finds the name still taken and sends the
// parked file to RIZ2Ivive without the prefix. Each call logs a line, but the counters stay at 2,
// because the marker pass does not count an image again.
TEST_F(Executor, InPlaceParksThenTheMarkerPassSendsToDupes) {
    run->opt.inPlace = 1;
    run->opt.changesLog = 1;
    put(ARK + ".rom", "canonical");
    put("game.rom", "copy");
    EXPECT_EQ(handle(ARKANOID, ARK + ".rom"), 1);
    EXPECT_EQ(handle(ARKANOID, "game.rom"), 1);
    EXPECT_EQ(run->markerPassNeeded, 1);
    EXPECT_EQ(tree(), (Tree{ARK + ".rom", "MSX2Log.txt", "{Vorn}" + ARK + ".rom"}));
    EXPECT_EQ(text("{Vorn}" + ARK + ".rom"), "copy");
    // Stands in for the second walk that markerPassNeeded asks for.
    run->markerPass = 1;
    EXPECT_EQ(handle(ARKANOID, "{Vorn}" + ARK + ".rom"), 1);
    EXPECT_EQ(tree(), (Tree{ARK + ".rom", "MSX2Log.txt", "RIZ2Ivive/", "RIZ2Ivive/" + ARK + ".rom"}));
    EXPECT_EQ(text(ARK + ".rom"), "canonical");
    EXPECT_EQ(text("RIZ2Ivive/" + ARK + ".rom"), "copy");
    EXPECT_EQ(run->haveCount[ARKANOID], 2);
    EXPECT_EQ(run->runCount[ARKANOID], 2);
    const std::string line = "New: \"" + ARK + "\"  Old: \"";
    EXPECT_EQ(out(), line + ARK + "\"\n" + line + "game\"\n" + line + "{Vorn}" + ARK + "\"\n" + "File .\\" + ARK +
                         ".rom already exists (Original: {Vorn}" + ARK + ".rom)\n");
    EXPECT_EQ(readText(dir / "MSX2Log.txt"), line + ARK + "\"\n" + line + "game\"\n" + line + "{Vorn}" + ARK + "\"\n");
}

// With no file under the canonical name, the marker pass simply takes the prefix off. haveCount
// stays 0, since nothing was parked, and so counted, in this run.
TEST_F(Executor, InPlaceMarkerPassTakesAFreedName) {
    run->opt.inPlace = 1;
    run->markerPass = 1;
    put("{Vorn}" + ARK + ".rom", "copy");
    EXPECT_EQ(handle(ARKANOID, "{Vorn}" + ARK + ".rom"), 1);
    EXPECT_EQ(tree(), Tree{ARK + ".rom"});
    EXPECT_EQ(run->haveCount[ARKANOID], 0);
}

TEST_F(Executor, InPlaceTakenParkingNameGoesToDupes) {
    run->opt.inPlace = 1;
    put(ARK + ".rom", "canonical");
    put("{Vorn}" + ARK + ".rom", "parked");
    put("game.ROM", "copy");
    EXPECT_EQ(handle(ARKANOID, "game.ROM"), 1);
    EXPECT_EQ(run->markerPassNeeded, 1);
    EXPECT_EQ(tree(), (Tree{ARK + ".rom", "RIZ2Ivive/", "RIZ2Ivive/" + ARK + ".ROM", "{Vorn}" + ARK + ".rom"}));
    EXPECT_EQ(text("{Vorn}" + ARK + ".rom"), "parked");
    EXPECT_EQ(out(), "File .\\" + ARK + ".rom already exists (Original: game.ROM)\n");
}

TEST_F(Executor, ListModeLogsAndCountsOnly) {
    run->opt.listMode = 1;
    run->opt.changesLog = 1;
    // Class directories are switched on with a matching pattern to show that list mode creates
    // none of them; the change log is the only thing written.
    run->opt.dirsMode = 1;
    run->configLoaded = 1;
    setPattern(*run, 0, "Taito", "Taito\\", "");
    put("game.rom", "image");
    put("copy.rom", "image");
    EXPECT_EQ(handle(ARKANOID, "game.rom"), 1);
    EXPECT_EQ(handle(ARKANOID, "copy.rom"), 1);
    EXPECT_EQ(tree(), (Tree{"MSX2Log.txt", "copy.rom", "game.rom"}));
    const std::string lines = "New: \"" + ARK + "\"  Old: \"game\"\nNew: \"" + ARK + "\"  Old: \"copy\"\n";
    EXPECT_EQ(out(), lines);
    EXPECT_EQ(text("MSX2Log.txt"), lines);
    EXPECT_EQ(run->haveCount[ARKANOID], 2);
    EXPECT_EQ(run->runCount[ARKANOID], 2);
    EXPECT_EQ(run->renDirReady, 1);
}

TEST_F(Executor, ClassDirectoriesTwoToALine) {
    setPattern(*run, 0, "Konami", "Konami\\", "");
    setPattern(*run, 1, "*AB", "Games\\Puzzle\\", "");
    setPattern(*run, 2, "Taito", "Konami\\", "rom");
    setPattern(*run, 3, "Ascii", "konami\\", "");
    setPattern(*run, 5, "Sony", "Sports\\Ball\\Golf\\", "");  // after an empty record
    EXPECT_EQ(createClassDirectories(*run), 1);
    Tree expected{"MSX2Ren/", "MSX2Ren/Games/", "MSX2Ren/Games/Puzzle/", "MSX2Ren/Konami/", "MSX2Ren/Sports/",
                  "MSX2Ren/Sports/Ball/", "MSX2Ren/Sports/Ball/Golf/", "MSX2Ren/konami/"};
    // Windows names ignore letter case: konami\ is the Konami\ made before.
    if (ON_WINDOWS) expected.pop_back();
    EXPECT_EQ(tree(), expected);
    EXPECT_EQ(out(),
              "Creating Konami\\                    Creating Games\\Puzzle\\              \n"
              "Creating konami\\                    Creating Sports\\Ball\\Golf\\          \n");
    // Run again over existing directories: same messages, odd count closed.
    std::strcpy(run->patterns[5].directory, "");
    EXPECT_EQ(createClassDirectories(*run), 1);
    EXPECT_EQ(out(),
              "Creating Konami\\                    Creating Games\\Puzzle\\              \n"
              "Creating konami\\                    Creating Sports\\Ball\\Golf\\          \n"
              "Creating Konami\\                    Creating Games\\Puzzle\\              \n"
              "Creating konami\\                    \n");
}

// The tree holds no MSX2Msgs.txt although logMessages is set: quiet keeps the creation messages
// out of that log too.
TEST_F(Executor, QuietCreatesClassDirectoriesSilently) {
    run->opt.quiet = 1;
    run->opt.logMessages = 1;
    setPattern(*run, 0, "Konami", "Konami\\Action\\", "");
    EXPECT_EQ(createClassDirectories(*run), 1);
    closeRunFiles(*run);
    EXPECT_EQ(tree(), (Tree{"MSX2Ren/", "MSX2Ren/Konami/", "MSX2Ren/Konami/Action/"}));
    EXPECT_EQ(out(), "");
}

// The plain file A stands where a directory is needed, so making A\B fails and C is never tried.
// The image stays in place, yet the call returns 1 and counts it.
TEST_F(Executor, ClassDirectoryFailureStopsTheVisit) {
    run->opt.dirsMode = 1;
    run->configLoaded = 1;
    setPattern(*run, 0, "Taito", "A\\B\\", "");
    setPattern(*run, 1, "Konami", "C\\", "");
    fs::create_directories(dir / "MSX2Ren");
    put("MSX2Ren/A", "a file in the way");
    put("game.rom", "image");
    EXPECT_EQ(handle(ARKANOID, "game.rom"), 1);
    EXPECT_EQ(tree(), (Tree{"MSX2Ren/", "MSX2Ren/A", "game.rom"}));
    EXPECT_EQ(out(), "Creating A\\B\\                       Error creating dir: 'MSX2Ren\\A\\B'\n");
    EXPECT_EQ(run->haveCount[ARKANOID], 1);
}

// A target longer than the system allows is never attempted: the file
// stays, is not counted, and the run says why.
TEST_F(Executor, OverlongTargetIsSaidAndLeavesTheFile) {
    run->opt.dirsMode = 1;
    run->configLoaded = 1;
    // The directory part has 243 characters, 251 behind MSX2Ren\. That can still be created, as
    // the tree below shows; the 33 characters of the new file name bring the whole path to 284.
    const std::string deep = std::string(100, 'a') + "\\" + std::string(100, 'b') + "\\" + std::string(40, 'c') + "\\";
    setPattern(*run, 0, "Taito", deep.c_str(), "");
    run->opt.quiet = 1;
    put("game.rom", "image");
    EXPECT_EQ(handle(ARKANOID, "game.rom"), 0);
    const std::string a = "MSX2Ren/" + std::string(100, 'a') + "/", b = a + std::string(100, 'b') + "/",
                      c = b + std::string(40, 'c') + "/";
    EXPECT_EQ(tree(), (Tree{"MSX2Ren/", a, b, c, "game.rom"}));
    EXPECT_EQ(run->haveCount[ARKANOID], 0);

    // Move mode: the file's own long name does not fit behind "MSX2Ren\".
    auto moving = std::make_unique<::Run>();
    moving->opt.renameMode = moving->opt.moveMode = 1;
    initCatalogue(*moving);
    // The second run writes to the first one's capture. The first is quiet, so the text checked at
    // the end comes from this run alone.
    moving->out = run->out;
    // 255 characters, which common file systems still accept as a single name, but 263 behind
    // MSX2Ren\.
    const std::string longName = std::string(251, 'x') + ".rom";
    put(longName, "long");
    EXPECT_EQ(renameImage(*moving, crcTextOf(0).c_str(), longName.c_str()), 0);
    EXPECT_EQ(text(longName), "long");
    EXPECT_EQ(moving->haveCount[0], 0);
    EXPECT_EQ(out(), "Cannot move " + longName + ": the new name is too long\n");
}

// Dump mode takes known and unknown images alike and leaves the counters and MSX2Ren alone. A
// message is printed before each attempt, not for each success: the first image needs two attempts
// and the second three, which makes five lines for two moves.
TEST_F(Executor, DumpMovesEveryImageWithUnderscoresOnClashes) {
    run->opt.renameMode = 0;
    run->opt.dumpMode = run->opt.moveMode = run->opt.scanMode = run->opt.scanRecurse = 1;
    writeText(dump / "game.rom", "there");
    put("game.rom", "known");
    EXPECT_EQ(handle(ARKANOID, "game.rom"), 1);
    put("game.rom", "unknown");
    EXPECT_EQ(renameImage(*run, "12345678", "game.rom"), 1);
    EXPECT_EQ(tree(), Tree{});
    EXPECT_EQ(treeOf(dump.path()), (Tree{"__game.rom", "_game.rom", "game.rom"}));
    EXPECT_EQ(readText(dump / "game.rom"), "there");
    EXPECT_EQ(readText(dump / "_game.rom"), "known");
    EXPECT_EQ(readText(dump / "__game.rom"), "unknown");
    const std::string d = dump.path() + "/";
    EXPECT_EQ(out(), "Moving [game.rom] to [" + d + "game.rom]\nMoving [game.rom] to [" + d +
                         "_game.rom]\nMoving [game.rom] to [" + d + "game.rom]\nMoving [game.rom] to [" + d +
                         "_game.rom]\nMoving [game.rom] to [" + d + "__game.rom]\n");
    EXPECT_EQ(run->haveCount[ARKANOID], 0);
    EXPECT_EQ(run->renDirReady, 0);
}

TEST_F(Executor, DumpGivesUpAfterTenAttempts) {
    run->opt.dumpMode = 1;
    // Every attempt fails because the directory does not exist. The result is still 1, with the
    // file left in place.
    run->dumpDir = dump / "missing/";
    put("game.rom", "image");
    EXPECT_EQ(handle(ARKANOID, "game.rom"), 1);
    EXPECT_EQ(tree(), Tree{"game.rom"});
    std::string expected;
    // n is the number of underscores in front of the name, from none on the first attempt to nine
    // on the tenth.
    for (int n = 0; n < 10; ++n)
        expected += "Moving [game.rom] to [" + dump / "missing/" + std::string(n, '_') + "game.rom]\n";
    EXPECT_EQ(out(), expected);
}

}  // namespace
