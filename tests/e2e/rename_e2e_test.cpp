// The built program over scratch collections, run after run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"

#include "support/file_tree.h"
#include "support/collection_scene.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using Tree = std::vector<std::string>;

constexpr uint32_t IMAGE_SIZE = CollectionScene::IMAGE_SIZE;
// These names are written out instead of fetched with catalogueName, so the tests also notice when
// a table position comes to hold another name. The entry numbers beside them must stay in step
// with the catalogue.
const std::string N1942 = "1942 (1986) (Ascii) (J)";                                 // entry 0
const std::string VK = "Akumajyo Drakyula - Vampire Killer (1986) (Konami) (J)";      // entry 7
const std::string ALESTE = "Aleste (1988) (Compile) (J)";                             // entry 8
const std::string ARK = "Arkanoid 2 (1987) (Taito) (J)";                              // entry 12
const std::string CONTRA = "Contra (1989) (Konami) (J)";                              // entry 21
const std::string CRIMSON = "Crimson (1987) (Scaptrust) (J)";                         // entry 22
const std::string HINOTORI = "Hi no Tori - Houou-hen (1987) (Konami) (J)";            // entry 63

// Each run starts in the collection with the scene's own home. Collection, program directory and
// home last as long as the scene, so consecutive runs in a test build on each other's records,
// logs and moved files.
struct Scene : CollectionScene {
    ProcessResult run(const std::vector<std::string>& args) { return runProcess(binary, args, coll, "", home); }
    Tree tree() { return treeOf(coll); }
};

// What the record reader says: no record file yet, or the one an earlier run wrote.
const std::string NO_RECORD = "Unable to open VornMSX2.db\n";
const std::string RECORD_FOUND = "Found VornMSX2.db, Ignoring MSX2Have\n";

// Pass withConfig as true once the test has written a classification file, and make the extensions
// match its EXT line, because the scan line repeats them.
std::string header(const Scene& s, bool withConfig, const std::string& record,
                   const std::string& extensions = ".rom.mx2") {
    return s.header(record, withConfig, extensions);
}

using Counts = std::map<int, int>;  // catalogue entry -> copies

// What the collection records print after the walk of a renaming or list run,
// from the entries recorded before it, the copies it found and the number of
// entries the classification file keeps out of the Miss list.
std::string recordsSummary(const std::set<int>& before, const Counts& found, int excluded = 0) {
    // A recorded entry counts as one copy whatever its earlier number, and the copies of this run
    // are added. With before {7, 12} and found {12: 1}, entry 12 reaches 2 and entry 7 stays at 1.
    Counts have;
    for (int e : before) have[e] = 1;
    for (const auto& [e, n] : found) have[e] += n;
    const int held = static_cast<int>(have.size());
    // Excluded entries come off both numbers. The count must cover only entries that are not held,
    // or a held one would be subtracted twice from the missing.
    std::string s = "You are missing " + std::to_string(166 - held - excluded) + " of " + std::to_string(166 - excluded) +
                    " known MSX2 ROMS (0.999.3 BETA)\n\n";
    s += "You have " + std::to_string(held) + " of 166 known MSX2 ROMS (0.999.3 BETA)\n\n";
    bool heading = false;
    int duplicates = 0;
    for (const auto& [e, n] : have) {  // in table order
        // Two different limits apply. The closing total looks at copies over all runs, while the
        // lines under the heading need two copies in this run alone. One recorded copy plus one
        // found now is a duplicate without a line of its own.
        if (n > 1) ++duplicates;
        const auto f = found.find(e);
        if (f == found.end() || f->second < 2) continue;
        if (!heading) s += "Multiple copies of the following were found (this session):\n";
        heading = true;
        s += std::string(catalogueName(e)) + " [" + std::to_string(f->second) + " copies]\n";
    }
    if (duplicates > 0) s += std::to_string(duplicates) + " duplicates in total were found (previous + this session)\n";
    return s;
}

// The files the collection records write into the start directory: the Have
// and Miss lists, and the duplicate lists once a run has had duplicates over
// all runs (G) or within itself (L).
Tree withRecordFiles(Tree t, bool dupesAll = false, bool dupesRun = false) {
    // The flags tell whether the duplicate lists exist, not whether the latest run had duplicates:
    // once written, a list stays in the directory. Sorting at the end lets callers add paths in
    // any order.
    t.push_back("MSX2Have.txt");
    t.push_back("MSX2Miss.txt");
    if (dupesAll) t.push_back("RIZ2IviveG.txt");
    if (dupesRun) t.push_back("RIZ2IviveL.txt");
    std::sort(t.begin(), t.end());
    return t;
}

// Both texts are names without extension or directory. The same line goes to the console and to
// MSX2Log.txt, so one string serves for both checks.
std::string logLine(const std::string& newText, const std::string& oldText) {
    return "New: \"" + newText + "\"  Old: \"" + oldText + "\"\n";
}

// This message appears on the console only and is not part of the log file. The target is shown
// with backslashes on every platform, and the original with its extension.
std::string taken(const std::string& target, const std::string& original) {
    return "File " + target + " already exists (Original: " + original + ")\n";
}

std::string creating(const std::string& dir, bool endsLine) {
    char buf[300];
    // The name is padded to 25 columns so that two directories share a line: "Konami\Action\" has
    // 14 characters and gets 11 blanks, then the two fixed ones. The caller says which entry ends
    // the line.
    std::snprintf(buf, sizeof buf, "Creating %-25s  %s", dir.c_str(), endsLine ? "\n" : "");
    return buf;
}

// Entry 12 is there twice, and the walk goes by name: copy.rom comes first and gets the catalogue
// name, so game.ROM finds it taken and goes to RIZ2Ivive.
TEST(RenameEndToEnd, RenameModeTwice) {
    Scene s;
    const auto n1942 = s.image(N1942 + ".rom", 0);
    const auto copy = s.image("copy.rom", 12, 2);
    const auto game = s.image("game.ROM", 12, 1);
    const auto vk = s.image("vk.mx2", 7);
    // A second copy of entry 0, out of reach because plain rename does not enter subdirectories.
    // It must stay where it is and leave the count of entry 0 at one.
    const auto deep = s.image("sub/deep.rom", 0, 3);
    writeFile(s.coll + "/unknown.rom", plainImage(IMAGE_SIZE));
    writeText(s.coll + "/notes.txt", "notes\n");

    ProcessResult r = s.run({"rename", "changes"});
    EXPECT_EQ(r.status, 0);
    // The log is kept in two parts because the console puts the "already exists" message between
    // them, right after the line of game.ROM, while the log file has the parts back to back.
    const std::string log1 = logLine(N1942, N1942) + logLine(ARK, "copy") + logLine(ARK, "game");
    const std::string log2 = logLine(VK, "vk");
    // The target is built with a lower-case extension, which is why game.ROM collides with the
    // renamed copy.rom. In RIZ2Ivive the file keeps its own .ROM.
    EXPECT_EQ(r.out, header(s, false, NO_RECORD) + log1 + taken("MSX2Ren\\" + ARK + ".rom", "game.ROM") + log2 +
                         recordsSummary({}, {{0, 1}, {7, 1}, {12, 2}}));
    EXPECT_EQ(s.tree(), withRecordFiles({"MSX2Log.txt", "MSX2Ren/", "MSX2Ren/" + N1942 + ".rom", "MSX2Ren/" + ARK + ".rom",
                                         "MSX2Ren/" + VK + ".mx2", "RIZ2Ivive/", "RIZ2Ivive/" + ARK + ".ROM", "notes.txt",
                                         "sub/", "sub/deep.rom", "unknown.rom"},
                                        true, true));
    // Both images of entry 12 end up under the same catalogue name, so only their contents show
    // which one was renamed and which was sent away.
    EXPECT_EQ(s.bytes("MSX2Ren/" + N1942 + ".rom"), n1942);
    EXPECT_EQ(s.bytes("MSX2Ren/" + ARK + ".rom"), copy);
    EXPECT_EQ(s.bytes("RIZ2Ivive/" + ARK + ".ROM"), game);
    EXPECT_EQ(s.bytes("MSX2Ren/" + VK + ".mx2"), vk);
    EXPECT_EQ(s.bytes("sub/deep.rom"), deep);
    EXPECT_EQ(readText(s.coll + "/MSX2Log.txt"), log1 + log2);

    // Nothing left to do, then two newcomers: one new, one more duplicate.
    r = s.run({"rename", "changes"});
    // The renamed files in MSX2Ren are not walked again, so nothing is found. The three entries
    // are still held, through the record file, at one copy each.
    EXPECT_EQ(r.out, header(s, false, RECORD_FOUND) + recordsSummary({0, 7, 12}, {}));
    const auto contra = s.image("Contra.rom", 21);
    const auto game2 = s.image("game2.ROM", 12, 4);
    r = s.run({"rename", "changes"});
    const std::string log3 = logLine(CONTRA, "Contra") + logLine(ARK, "game2");
    // Entry 12 has one copy from the record and one from game2.ROM: a duplicate over runs, but no
    // heading, since this run met it once.
    EXPECT_EQ(r.out, header(s, false, RECORD_FOUND) + log3 + taken("MSX2Ren\\" + ARK + ".rom", "game2.ROM") +
                         recordsSummary({0, 7, 12}, {{12, 1}, {21, 1}}));
    EXPECT_EQ(s.tree(), withRecordFiles({"MSX2Log.txt", "MSX2Ren/", "MSX2Ren/" + N1942 + ".rom", "MSX2Ren/" + ARK + ".rom",
                                         "MSX2Ren/" + CONTRA + ".rom", "MSX2Ren/" + VK + ".mx2", "RIZ2Ivive/",
                                         "RIZ2Ivive/" + ARK + ".RO0", "RIZ2Ivive/" + ARK + ".ROM", "notes.txt", "sub/",
                                         "sub/deep.rom", "unknown.rom"},
                                        true, true));
    // The .ROM name was already used in RIZ2Ivive by the first run, so the last character of the
    // extension gives way to a digit. The earlier duplicate must not be overwritten.
    EXPECT_EQ(s.bytes("RIZ2Ivive/" + ARK + ".RO0"), game2);
    EXPECT_EQ(s.bytes("RIZ2Ivive/" + ARK + ".ROM"), game);
    EXPECT_EQ(s.bytes("MSX2Ren/" + CONTRA + ".rom"), contra);
    EXPECT_EQ(readText(s.coll + "/MSX2Log.txt"), log1 + log2 + log3);
}

// The classification file would send Konami titles to a directory of their own, and the run asks
// for dirs. Move mode must still put vk.mx2 straight into MSX2Ren under its old name and announce
// no directory.
TEST(RenameEndToEnd, MoveModeKeepsNamesAndIgnoresClasses) {
    Scene s;
    s.config("[MSX2]\nKonami:Konami\\\n");
    const auto game = s.image("game.ROM", 12);
    const auto vk = s.image("vk.mx2", 7);
    writeFile(s.coll + "/unknown.rom", plainImage(IMAGE_SIZE));

    ProcessResult r = s.run({"move", "dirs"});
    EXPECT_EQ(r.out, header(s, true, NO_RECORD) + recordsSummary({}, {{7, 1}, {12, 1}}));
    EXPECT_EQ(s.tree(), withRecordFiles({"MSX2Ren/", "MSX2Ren/game.ROM", "MSX2Ren/vk.mx2", "unknown.rom"}));
    EXPECT_EQ(s.bytes("MSX2Ren/vk.mx2"), vk);

    // Another image under the very name the first run moved. In move mode the collision is between
    // the files' own names, and the one already in MSX2Ren stays.
    const auto again = s.image("game.ROM", 12, 2);
    r = s.run({"move", "dirs"});
    EXPECT_EQ(r.out, header(s, true, RECORD_FOUND) + taken("MSX2Ren\\game.ROM", "game.ROM") +
                         recordsSummary({7, 12}, {{12, 1}}));
    // Only the G list appears: entry 12 reaches two copies together with the record, but this run
    // found one.
    EXPECT_EQ(s.tree(), withRecordFiles({"MSX2Ren/", "MSX2Ren/game.ROM", "MSX2Ren/vk.mx2", "RIZ2Ivive/",
                                         "RIZ2Ivive/game.ROM", "unknown.rom"},
                                        true));
    EXPECT_EQ(s.bytes("MSX2Ren/game.ROM"), game);
    EXPECT_EQ(s.bytes("RIZ2Ivive/game.ROM"), again);
}

// The canonical file already has the name that game.rom needs. The first walk therefore parks
// game.rom under a "{Vorn}" prefix, and a second walk moves the parked file to RIZ2Ivive.
TEST(RenameEndToEnd, InPlaceParksAndTheSecondWalkSendsToDupes) {
    Scene s;
    const auto canonical = s.image(ARK + ".rom", 12, 1);
    const auto game = s.image("game.rom", 12, 2);
    const auto vk = s.image("vk.MX2", 7);
    const auto x = s.image("x.rom", 0);

    ProcessResult r = s.run({"inplace", "changes"});
    // The last line comes from the second walk, so its old name is the parked one and game.rom is
    // logged twice in all. The file that already had its catalogue name is logged as well, with
    // equal texts.
    const std::string log = logLine(ARK, ARK) + logLine(ARK, "game") + logLine(VK, "vk") + logLine(N1942, "x") +
                            logLine(ARK, "{Vorn}" + ARK);
    // The parked copy counts in the first walk, not again in the second.
    EXPECT_EQ(r.out, header(s, false, NO_RECORD) + logLine(ARK, ARK) + logLine(ARK, "game") + logLine(VK, "vk") +
                         logLine(N1942, "x") + logLine(ARK, "{Vorn}" + ARK) +
                         taken(".\\" + ARK + ".rom", "{Vorn}" + ARK + ".rom") +
                         recordsSummary({}, {{0, 1}, {7, 1}, {12, 2}}));
    // Kept in a variable because the second run must leave exactly this tree. The extension of
    // vk.MX2 has become lower case along with the new name.
    const Tree after = withRecordFiles(
        {N1942 + ".rom", VK + ".mx2", ARK + ".rom", "MSX2Log.txt", "RIZ2Ivive/", "RIZ2Ivive/" + ARK + ".rom"}, true, true);
    EXPECT_EQ(s.tree(), after);
    EXPECT_EQ(s.bytes(ARK + ".rom"), canonical);
    EXPECT_EQ(s.bytes("RIZ2Ivive/" + ARK + ".rom"), game);
    EXPECT_EQ(s.bytes(VK + ".mx2"), vk);
    EXPECT_EQ(s.bytes(N1942 + ".rom"), x);
    EXPECT_EQ(readText(s.coll + "/MSX2Log.txt"), log);

    // Every name is canonical now: nothing moves and changesnew logs nothing.
    r = s.run({"inplace", "changesnew"});
    // Files renamed in place stay in the walk, so every run finds them again. Each of the three
    // entries has one recorded copy and one found, which gives 3 duplicates and no heading.
    EXPECT_EQ(r.out, header(s, false, RECORD_FOUND) + recordsSummary({0, 7, 12}, {{0, 1}, {7, 1}, {12, 1}}));
    EXPECT_EQ(s.tree(), after);
    EXPECT_EQ(readText(s.coll + "/MSX2Log.txt"), log);
}

// The entries not held whose first fitting pattern of the sorting file below
// is the Ascii one, marked N: the Miss list leaves them out.
int asciiOnlyLeft(const std::set<int>& held) {
    int n = 0;
    for (int i = 0; i < CATALOGUE_SIZE; ++i) {
        const std::string name = catalogueName(i);
        // These tests repeat the patterns that stand before the Ascii one: Konami, a first letter
        // A or a, and Taito. The first fitting pattern wins, so a change to their order or text in
        // the sorting file needs the same change here. Held entries are skipped because
        // recordsSummary already takes them off.
        if (held.count(i) || name.find("Konami") != std::string::npos || name[0] == 'A' || name[0] == 'a' ||
            name.find("Taito") != std::string::npos)
            continue;
        if (name.find("Ascii") != std::string::npos) ++n;
    }
    return n;
}

TEST(RenameEndToEnd, DirsModeSortsIntoNestedClassDirectories) {
    Scene s;
    // The fields after a pattern are directory, extension and the N mark. Konami turns vk.ROM into
    // .mx2, while Games\Puzzle gives no extension and the file keeps its own in lower case.
    // Crimson stands under [OTHER], so its pattern has no effect and the file stays at the top of
    // MSX2Ren.
    s.config(
        "# sorting\n"
        "[MSX2]\n"
        "EXT=.rom.mx2.bin\n"
        "Konami:Konami\\Action;mx2\n"
        "*Aa:Games\\Puzzle\\\n"
        "Taito:Games\\Puzzle\\\n"
        "Ascii:Makers\\Ascii;bin;N\n"
        "[OTHER]\n"
        "Crimson:Elsewhere\\\n");
    const auto vk = s.image("vk.ROM", 7);
    const auto game = s.image("game.rom", 12);
    const auto aleste = s.image("aleste.bin", 8);
    const auto n1942 = s.image("1942.BIN", 0);
    const auto contra = s.image("contra.rom", 21);
    const auto crimson = s.image("crimson.rom", 22);
    writeText(s.coll + "/readme.txt", "readme\n");

    // Two patterns name Games\Puzzle, yet it is announced once. Three directories fill one line of
    // two and half of the next, so the line break after the third is added separately.
    const std::string creatingLines = creating("Konami\\Action\\", false) + creating("Games\\Puzzle\\", true) +
                                      creating("Makers\\Ascii\\", false) + "\n";
    ProcessResult r = s.run({"rename", "dirs", "changes"});
    const std::string log1 = logLine(N1942, "1942") + logLine(ALESTE, "aleste") + logLine(CONTRA, "contra") +
                             logLine(CRIMSON, "crimson") + logLine(ARK, "game") + logLine(VK, "vk");
    // Entry 0 is an Ascii title but is held now, so it must not count among the excluded ones.
    EXPECT_EQ(r.out, header(s, true, NO_RECORD, ".rom.mx2.bin") + creatingLines + log1 +
                         recordsSummary({}, {{0, 1}, {7, 1}, {8, 1}, {12, 1}, {21, 1}, {22, 1}}, asciiOnlyLeft({0})));
    // The second run adds to this list. It is passed to withRecordFiles by value, so the record
    // files never get into it and are not added twice.
    Tree expected = {"MSX2Log.txt",
                     "MSX2Ren/",
                     "MSX2Ren/Games/",
                     "MSX2Ren/Games/Puzzle/",
                     "MSX2Ren/Games/Puzzle/" + ALESTE + ".bin",
                     "MSX2Ren/Games/Puzzle/" + ARK + ".rom",
                     "MSX2Ren/Konami/",
                     "MSX2Ren/Konami/Action/",
                     "MSX2Ren/Konami/Action/" + CONTRA + ".mx2",
                     "MSX2Ren/Konami/Action/" + VK + ".mx2",
                     "MSX2Ren/Makers/",
                     "MSX2Ren/Makers/Ascii/",
                     "MSX2Ren/Makers/Ascii/" + N1942 + ".bin",
                     "MSX2Ren/" + CRIMSON + ".rom",
                     "readme.txt"};
    EXPECT_EQ(s.tree(), withRecordFiles(expected));
    EXPECT_EQ(s.bytes("MSX2Ren/Konami/Action/" + VK + ".mx2"), vk);
    EXPECT_EQ(s.bytes("MSX2Ren/Games/Puzzle/" + ARK + ".rom"), game);
    EXPECT_EQ(s.bytes("MSX2Ren/Games/Puzzle/" + ALESTE + ".bin"), aleste);
    EXPECT_EQ(s.bytes("MSX2Ren/Makers/Ascii/" + N1942 + ".bin"), n1942);
    EXPECT_EQ(s.bytes("MSX2Ren/Konami/Action/" + CONTRA + ".mx2"), contra);
    EXPECT_EQ(s.bytes("MSX2Ren/" + CRIMSON + ".rom"), crimson);

    // A second run sets the directories up again and sends a second copy to the dupes.
    const auto vk2 = s.image("vk2.ROM", 7, 2);
    const auto hinotori = s.image("extra.mx2", 63);
    r = s.run({"rename", "dirs", "changes"});
    const std::string log2 = logLine(HINOTORI, "extra") + logLine(VK, "vk2");
    // The directories are announced again although they exist. Passing only entry 0 to
    // asciiOnlyLeft still gives the right number: the other held titles either fit an earlier
    // pattern or, like Crimson, don't contain Ascii.
    EXPECT_EQ(r.out, header(s, true, RECORD_FOUND, ".rom.mx2.bin") + creatingLines + log2 +
                         taken("MSX2Ren\\Konami\\Action\\" + VK + ".mx2", "vk2.ROM") +
                         recordsSummary({0, 7, 8, 12, 21, 22}, {{7, 1}, {63, 1}}, asciiOnlyLeft({0})));
    expected.push_back("MSX2Ren/Konami/Action/" + HINOTORI + ".mx2");
    expected.push_back("RIZ2Ivive/");
    // Duplicates are not sorted into classes: the file lies directly in RIZ2Ivive, with its own
    // .ROM instead of the .mx2 that the Konami pattern asks for.
    expected.push_back("RIZ2Ivive/" + VK + ".ROM");
    EXPECT_EQ(s.tree(), withRecordFiles(expected, true));
    EXPECT_EQ(s.bytes("MSX2Ren/Konami/Action/" + VK + ".mx2"), vk);
    EXPECT_EQ(s.bytes("RIZ2Ivive/" + VK + ".ROM"), vk2);
    EXPECT_EQ(s.bytes("MSX2Ren/Konami/Action/" + HINOTORI + ".mx2"), hinotori);
    EXPECT_EQ(readText(s.coll + "/MSX2Log.txt"), log1 + log2);
}

TEST(RenameEndToEnd, ListModeMovesNothingAndLogsEveryCopy) {
    Scene s;
    s.image("game.rom", 12, 1);
    s.image("copy.rom", 12, 2);
    s.image("vk.mx2", 7);
    s.image("sub/deep.rom", 0);
    const Tree before = s.tree();

    // The walk takes directories in name order among the files, so deep.rom from sub comes between
    // game.rom and vk.mx2.
    const std::string log = logLine(ARK, "copy") + logLine(ARK, "game") + logLine(N1942, "deep") + logLine(VK, "vk");
    for (int round = 1; round <= 2; ++round) {
        ProcessResult r = s.run({"listd", "changes"});
        // The second round starts with one recorded copy of each entry. Its totals are 2, 2 and 3,
        // so 3 duplicates are reported where the first round had 1; the heading names entry 12
        // with 2 copies both times.
        const std::set<int> recorded = round == 1 ? std::set<int>{} : std::set<int>{0, 7, 12};
        EXPECT_EQ(r.out, header(s, false, round == 1 ? NO_RECORD : RECORD_FOUND) + logLine(ARK, "copy") +
                             logLine(ARK, "game") + "Scanning .\\sub\\*.rom.mx2\n" + logLine(N1942, "deep") +
                             logLine(VK, "vk") + recordsSummary(recorded, {{0, 1}, {7, 1}, {12, 2}}));
        Tree after = before;
        after.push_back("MSX2Log.txt");
        EXPECT_EQ(s.tree(), withRecordFiles(after, true, true));
        std::string expectedLog;
        // The log is appended to, so after the second round it holds the same four lines twice.
        for (int i = 0; i < round; ++i) expectedLog += log;
        EXPECT_EQ(readText(s.coll + "/MSX2Log.txt"), expectedLog);
    }
}

// Known or not, every image met goes to the dump directory: b.rom fits no catalogue entry and is
// moved and listed like the others. The text file stays behind.
TEST(RenameEndToEnd, DumpWordMovesEveryImageIntoTheHomeTemp) {
    Scene s;
    const auto a = s.image("a.rom", 12);
    const auto b = plainImage(IMAGE_SIZE);
    writeFile(s.coll + "/b.rom", b);
    const auto c = s.image("sub/c.mx2", 7);
    writeText(s.coll + "/notes.txt", "notes\n");
    // Eight hexadecimal digits and the closing null. The CRC of b.rom is computed because no
    // catalogue entry supplies it.
    char bCrc[9];
    std::snprintf(bCrc, sizeof bCrc, "%08x", crcOf(b));
    // Windows: the dump directory is h:\temp\ whatever the home; CI maps
    // wine's drive h: to a scratch directory.
    const SharedPlace dump(SharedPlace::DUMP, s.home, {"a.rom", "_a.rom", "b.rom", "c.mx2"});
    if (!dump.why().empty()) GTEST_SKIP() << dump.why();
    const std::string& temp = dump.path();

    ProcessResult r = s.run({"moveit"});
    const std::string listing1 = "\"00d36af6 a\",\n\"" + std::string(bCrc) + " b\",\n";
    const std::string listing2 = "\"5953d084 c\",\n";
    EXPECT_EQ(r.out, header(s, false, NO_RECORD) + "Moving [a.rom] to [" + temp + "a.rom]\n" + "\"00d36af6 a\",\n" +
                         "Moving [b.rom] to [" + temp + "b.rom]\n" + "\"" + bCrc + " b\",\n" +
                         "Scanning .\\sub\\*.rom.mx2\n" + "Moving [c.mx2] to [" + temp + "c.mx2]\n" + listing2);
    // A dump run writes its listing but no Have or Miss list. It leaves no record file either,
    // which is why the second run again reports that it cannot open one.
    EXPECT_EQ(s.tree(), (Tree{"MSX2Scan.txt", "notes.txt", "sub/"}));
    EXPECT_EQ(treeOf(temp), (Tree{"a.rom", "b.rom", "c.mx2"}));
    EXPECT_EQ(readFile(temp + "a.rom"), a);
    EXPECT_EQ(readFile(temp + "b.rom"), b);
    EXPECT_EQ(readFile(temp + "c.mx2"), c);

    // A name already in the dump directory gets an underscore in front.
    const auto a2 = s.image("a.rom", 12, 2);
    r = s.run({"moveit"});
    // The move to the taken name is announced first and then the one that is carried out, so a.rom
    // has two "Moving" lines but a single listing line.
    EXPECT_EQ(r.out, header(s, false, NO_RECORD) + "Moving [a.rom] to [" + temp + "a.rom]\n" + "Moving [a.rom] to [" + temp +
                         "_a.rom]\n" + "\"00d36af6 a\",\n" +
                         "Scanning .\\sub\\*.rom.mx2\n");
    EXPECT_EQ(treeOf(temp), (Tree{"_a.rom", "a.rom", "b.rom", "c.mx2"}));
    EXPECT_EQ(readFile(temp + "a.rom"), a);
    EXPECT_EQ(readFile(temp + "_a.rom"), a2);
    // The scan listing grows from run to run and holds no "Moving" lines. The second a.rom adds
    // the same text as the first, since both have the CRC of entry 12.
    EXPECT_EQ(readText(s.coll + "/MSX2Scan.txt"), listing1 + listing2 + "\"00d36af6 a\",\n");
}

}  // namespace
