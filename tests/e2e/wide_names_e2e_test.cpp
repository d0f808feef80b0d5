// Names beyond ASCII through the binary: Japanese, emoji, accented and
// full-width names in files, directories, ZIP names and ZIP members, a
// start directory and a program directory named so, case siblings and a
// long path. Under wine the tests run in a code page 1252 and a code page
// 932 prefix; each code page shows a name its own way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#endif

#include "catalogue/catalogue.h"
#include "platform/platform.h"
#include "support/collection_scene.h"
#include "support/console_text.h"
#include "support/test_support.h"
#include "support/zip_fixtures.h"

using namespace testing_support;

namespace {

// How report files and redirected output show a name on this system: the
// bytes on POSIX; on Windows the ANSI code page, "\u{XXXX}" where it has no
// place for a character.
struct Shown {
    std::string name, cp1252, cp932;
};
const std::vector<Shown> SHOWN = {
    {"ソ", "\\u{30BD}", "\x83""\x5C"},
    {"表示", "\\u{8868}\\u{793A}", "\x95""\x5C""\x8E""\xA6"},
    {"能力", "\\u{80FD}\\u{529B}", "\x94""\x5C""\x97""\xCD"},
    {"🎮", "\\u{1F3AE}", "\\u{1F3AE}"},
    {"Yūjō", "Y\\u{016B}j\\u{014D}", "Y\\u{016B}j\\u{014D}"},
    {"Daikōkai", "Daik\\u{014D}kai", "Daik\\u{014D}kai"},
    {"ｇａｍｅ", "\\u{FF47}\\u{FF41}\\u{FF4D}\\u{FF45}", "\x82""\x87""\x82""\x81""\x82""\x8D""\x82""\x85"},
    {"Café", "Caf\xE9", "Caf\\u{00E9}"},
    {"コレクション", "\\u{30B3}\\u{30EC}\\u{30AF}\\u{30B7}\\u{30E7}\\u{30F3}", "\x83""\x52""\x83""\x8C""\x83""\x4E""\x83""\x56""\x83""\x87""\x83""\x93"},
    {"ゲーム", "\\u{30B2}\\u{30FC}\\u{30E0}", "\x83""\x51""\x81""\x5B""\x83""\x80"},
    {"カセット", "\\u{30AB}\\u{30BB}\\u{30C3}\\u{30C8}", "\x83""\x4A""\x83""\x5A""\x83""\x62""\x83""\x67"},
    {"ドラゴン", "\\u{30C9}\\u{30E9}\\u{30B4}\\u{30F3}", "\x83""\x68""\x83""\x89""\x83""\x53""\x83""\x93"},
    {"Ūmi", "\\u{016A}mi", "\\u{016A}mi"},
    {"表", "\\u{8868}", "\x95""\x5C"},
};

unsigned codePage() {
#ifdef _WIN32
    return GetACP();
#else
    return 0;
#endif
}

bool knownCodePage() { return codePage() == 0 || codePage() == 1252 || codePage() == 932; }

// Wine under a locale whose charset is not UTF-8 cannot give the host such names.
bool hostTakesTheNames() {
    TempDir probe;
    std::error_code ec;
    return std::filesystem::create_directory(pathOf(probe / "ソŪ🎮"), ec);
}

// `text` with every name of the table as this system shows it.
std::string shown(std::string text) {
    const unsigned cp = codePage();
    if (cp == 0) return text;
    for (const Shown& s : SHOWN) {
        const std::string& to = cp == 1252 ? s.cp1252 : s.cp932;
        for (size_t at = 0; (at = text.find(s.name, at)) != std::string::npos; at += to.size()) text.replace(at, s.name.size(), to);
    }
    return text;
}

std::string crcText(int entry) { return testing_support::crcText(catalogueCrcValue(entry)); }

void writeZip(const std::string& path, const std::string& member, int entry) {
    zip_fixtures::Member m;
    m.name = member;
    m.data = forgedImage(CollectionScene::IMAGE_SIZE, catalogueCrcValue(entry), 40 + entry);
    m.method = 0;
    writeFile(path, zip_fixtures::build({.members = {m}}));
}

// The tree of twelve images: plain files, one in a directory, two as ZIP
// members, one of those in a directory. Yūjō.rom and Yujo.rom are two images.
struct NamesTree : CollectionScene {
    NamesTree() {
        if (!knownCodePage()) return;
        const char* const plain[] = {"ソ", "表示", "能力", "🎮", "Yūjō", "Yujo", "Daikōkai", "ｇａｍｅ", "Café"};
        for (int i = 0; i < 9; ++i) image(std::string(plain[i]) + ".rom", i, 10 + i);
        image("コレクション/ゲーム.rom", 9, 19);
        writeZip(coll + "/カセット.zip", "ドラゴン.rom", 10);
        makeDirs(coll + "/Ūmi");
        writeZip(coll + "/Ūmi/表.zip", "表.rom", 11);
    }
    ProcessResult run(const std::vector<std::string>& args, const std::string& at = "") {
        return runProcess(binary, args, at.empty() ? coll : at, "", home);
    }
};

#define SKIP_UNLESS_KNOWN_CODE_PAGE()                                                             \
    if (!knownCodePage()) GTEST_SKIP() << "no table for code page " << codePage();                \
    if (!hostTakesTheNames()) GTEST_SKIP() << "the host's file names cannot hold these characters"

std::string line(int entry, const std::string& name) { return listingLine(crcText(entry), name); }

const std::string SUMMARY_12 = "You are missing 154 of 166 known MSX2 ROMS (0.999.3 BETA)\n\n"
                               "You have 12 of 166 known MSX2 ROMS (0.999.3 BETA)\n\n";

// Every image found, listed under its own name in the walk's order (by name,
// letters compared as upper case), directories and ZIP names included.
TEST(WideNames, EveryImageOfTheTreeIsFoundAndShownWhole) {
    SKIP_UNLESS_KNOWN_CODE_PAGE();
    NamesTree t;
    ProcessResult r = t.run({"scand"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string top = line(8, "Café") + line(6, "Daikōkai") + line(5, "Yujo") + line(4, "Yūjō");
    const std::string umi = line(11, "表") + line(10, "カセット");
    const std::string bottom = line(0, "ソ") + line(2, "能力") + line(1, "表示") + line(7, "ｇａｍｅ") + line(3, "🎮");
    EXPECT_EQ(r.out, shown(t.header() + top + "Scanning .\\Ūmi\\*.rom.mx2\n" + umi + "Scanning .\\コレクション\\*.rom.mx2\n" +
                           line(9, "ゲーム") + bottom));
    EXPECT_EQ(readText(t.coll + "/MSX2Scan.txt"), shown(top + umi + line(9, "ゲーム") + bottom));
    r = t.run({"listd"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, t.header("Unable to open VornMSX2.db\n") + shown("Scanning .\\Ūmi\\*.rom.mx2\nScanning .\\コレクション\\*.rom.mx2\n") +
                         SUMMARY_12);
}

// On a console a name the code page cannot spell is shown as itself (by
// WriteConsoleW), never escaped. Under wine a program has a
// console only on a terminal: the run goes through script(1) on the host.
TEST(WideNames, AConsoleShowsNamesBeyondTheCodePageAsThemselves) {
    SKIP_UNLESS_KNOWN_CODE_PAGE();
    if (!ON_WINDOWS) GTEST_SKIP() << "POSIX: a console gets a name's bytes, as redirected output does";
    if (!hostProgramExists("/usr/bin/script")) GTEST_SKIP() << "Windows: no host terminal to give the program a console (wine and script(1))";
    NamesTree t;
    std::string term;
    const int rc = hostShell(t.coll, "timeout 60 script -qec 'wine ../prog/VornMSX2.exe scand' /dev/null", &term);
    ASSERT_EQ(rc, 0) << term;
    // A line whose names all fit the code page goes out in its bytes, as
    // before; the others go out whole through WriteConsoleW. (Wine's console
    // draws a character beyond the first plane cell by cell, each half of its
    // surrogate pair as U+FFFD, so 🎮 is left out.)
    const std::vector<std::string> wide = {
        line(8, "Café"), line(6, "Daikōkai"), line(4, "Yūjō"), "Scanning .\\Ūmi\\*.rom.mx2\n", line(11, "表"),
        line(10, "カセット"), "Scanning .\\コレクション\\*.rom.mx2\n", line(9, "ゲーム"), line(0, "ソ"), line(2, "能力"),
        line(1, "表示"), line(7, "ｇａｍｅ")};
    int checked = 0;
    for (const std::string& l : wide) {
        if (shown(l).find("\\u{") == std::string::npos) continue;
        ++checked;
        EXPECT_NE(terminalText(term).find(terminalText(l)), std::string::npos) << l << term;
    }
    EXPECT_GE(checked, 4);
    EXPECT_NE(terminalText(term).find("\"" + crcText(3)), std::string::npos) << term;
    EXPECT_EQ(terminalText(term).find("\\u{"), std::string::npos) << term;
    // The report file of the same run keeps the code page's form.
    EXPECT_EQ(readText(t.coll + "/MSX2Scan.txt"),
              shown(line(8, "Café") + line(6, "Daikōkai") + line(5, "Yujo") + line(4, "Yūjō") + line(11, "表") +
                    line(10, "カセット") + line(9, "ゲーム") + line(0, "ソ") + line(2, "能力") + line(1, "表示") +
                    line(7, "ｇａｍｅ") + line(3, "🎮")));
}

// Each plain image goes to its canonical name, Yūjō.rom and Yujo.rom each
// under its own; nothing else is touched and nothing is left behind.
TEST(WideNames, RenameFilesEveryImageByItsOwnName) {
    SKIP_UNLESS_KNOWN_CODE_PAGE();
    NamesTree t;
    std::map<int, std::vector<uint8_t>> before;
    const char* const plain[] = {"ソ", "表示", "能力", "🎮", "Yūjō", "Yujo", "Daikōkai", "ｇａｍｅ", "Café"};
    for (int i = 0; i < 9; ++i) before[i] = t.bytes(std::string(plain[i]) + ".rom");
    const auto zip = t.bytes("カセット.zip");
    const ProcessResult r = t.run({"rename"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (int i = 0; i < 9; ++i) {
        EXPECT_FALSE(exists(t.coll + "/" + plain[i] + ".rom")) << plain[i];
        EXPECT_EQ(t.bytes("MSX2Ren/" + std::string(catalogueName(i)) + ".rom"), before[i]) << plain[i];
    }
    EXPECT_FALSE(exists(t.coll + "/カセット.zip"));
    EXPECT_EQ(t.bytes("MSX2Ren/" + std::string(catalogueName(10)) + ".zip"), zip);
    EXPECT_FALSE(exists(t.coll + "/RIZ2Ivive"));
    EXPECT_TRUE(exists(t.coll + "/コレクション/ゲーム.rom"));
    EXPECT_NE(r.out.find("You have 10 of 166"), std::string::npos) << r.out;
}

// Two files whose names differ in case alone, two images: each goes to its
// own canonical name, whatever a case-insensitive lookup of the old name
// finds after the other has moved.
TEST(WideNames, CaseSiblingsAreTwoFiles) {
    CollectionScene s;
    // Made by the host: through wine's case-insensitive view the second
    // name would open the first file.
    const auto upper = s.image("upper.bin", 20, 1);
    const auto lower = s.image("lower.bin", 21, 2);
    if (hostShell(s.coll, "mv upper.bin A.rom && mv lower.bin a.rom && test -f A.rom && test -f a.rom") != 0)
        GTEST_SKIP() << "this file system folds case";
    const ProcessResult r = runProcess(s.binary, {"rename"}, s.coll, "", s.home);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listTree(s.coll + "/MSX2Ren"),
              (std::vector<std::string>{std::string(catalogueName(20)) + ".rom", std::string(catalogueName(21)) + ".rom"}));
    EXPECT_EQ(s.bytes("MSX2Ren/" + std::string(catalogueName(20)) + ".rom"), upper);
    EXPECT_EQ(s.bytes("MSX2Ren/" + std::string(catalogueName(21)) + ".rom"), lower);
    EXPECT_FALSE(exists(s.coll + "/RIZ2Ivive"));
    EXPECT_FALSE(exists(s.coll + "/A.rom"));
    EXPECT_FALSE(exists(s.coll + "/a.rom"));
}

// A start directory and a program directory named in katakana and a letter
// with a macron, which neither code page holds whole: the walk
// goes everywhere and comes back, the reports go to the start directory,
// the classification file is read and the record written beside the program.
TEST(WideNames, StartAndProgramDirectoriesBeyondTheCodePage) {
    SKIP_UNLESS_KNOWN_CODE_PAGE();
    const CollectionScene s(
        {.progName = std::string("ツールŪ") + PATH_SEPARATOR + "Vorn", .collName = "コレクションŌ", .dumpDir = false});
    const std::string& prog = s.prog;
    const std::string& coll = s.coll;
    writeText(prog + "/VornInfo.cfg", "[ROMS]\n");
    const int entries[] = {30, 31, 32, 33};
    const char* const at[] = {"a1/x.rom", "a1/b/y.rom", "表/z.rom", "w.rom"};
    for (int i = 0; i < 4; ++i) {
        makeDirs(textOf(pathOf(coll + "/" + at[i]).parent_path()));
        writeFile(coll + "/" + at[i], forgedImage(CollectionScene::IMAGE_SIZE, catalogueCrcValue(entries[i]), i + 1));
    }
    const ProcessResult r = s.run({"listd"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("VornInfo.cfg"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Cannot return"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(shown("Scanning .\\表\\*.rom.mx2\n")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("You have 4 of 166 known MSX2 ROMS"), std::string::npos) << r.out;
    EXPECT_TRUE(exists(prog + "/VornMSX2.db"));
    EXPECT_TRUE(exists(coll + "/MSX2Have.txt"));
    EXPECT_FALSE(exists(s.home + "/MSX2Have.txt"));
    EXPECT_FALSE(exists(s.base + "/MSX2Have.txt"));
}

// A directory whose path is past the old 260 characters but within the
// program's bound is walked; past the bound it is named and skipped.
TEST(WideNames, LongPathsWithinTheBoundAreWalked) {
    CollectionScene s;
    std::string within = "";
    while (s.coll.size() + within.size() < 320) within += std::string(60, 'd') + "/";
    makeDirs(s.coll + "/" + within);
    writeFile(s.coll + "/" + within + "deep.rom", forgedImage(CollectionScene::IMAGE_SIZE, catalogueCrcValue(40), 3));
    std::string past = within;
    while (s.coll.size() + past.size() < 520) past += std::string(60, 'e') + "/";
    makeDirs(s.coll + "/" + past);
    writeFile(s.coll + "/" + past + "lost.rom", forgedImage(CollectionScene::IMAGE_SIZE, catalogueCrcValue(41), 4));
    const ProcessResult r = runProcess(s.binary, {"scand"}, s.coll, "", s.home);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(line(40, "deep")), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(line(41, "lost")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(path too long)\n"), std::string::npos) << r.out;
}

// The bound counts characters, not the bytes of their UTF-8 on Windows;
// on POSIX a name is bytes, and bytes are counted.
TEST(WideNames, ThePathBoundCountsCharacters) {
    SKIP_UNLESS_KNOWN_CODE_PAGE();
    CollectionScene s;
    std::string kana;
    for (int i = 0; i < 60; ++i) kana += "ア";
    const std::string deep = kana + "/" + kana + "/" + kana + "/";
    makeDirs(s.coll + "/" + deep);
    writeFile(s.coll + "/" + deep + "deep.rom", forgedImage(CollectionScene::IMAGE_SIZE, catalogueCrcValue(42), 5));
    ASSERT_LT(s.coll.size() + 3 * 61, 498u);
    ASSERT_GT(s.coll.size() + deep.size(), 498u);
    const ProcessResult r = runProcess(s.binary, {"listd"}, s.coll, "", s.home);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(ON_WINDOWS ? "You have 1 of 166" : "(path too long)\n"), std::string::npos) << r.out;
}

// How a text reaches report files and redirected output: unchanged where
// every character fits, escaped where one does not, never by a look-alike.
TEST(ShownText, EachCharacterInTheCodePageOrEscaped) {
    struct Case {
        const char* text;
        const char* cp1252;
        const char* cp932;
    };
    const Case cases[] = {
        {"plain ASCII \\x1b\\t [x].rom", "plain ASCII \\x1b\\t [x].rom", "plain ASCII \\x1b\\t [x].rom"},
        {"Caf\xC3\xA9", "Caf\xE9", "Caf\\u{00E9}"},
        {"\xE3\x82\xBD\xE8\xA1\xA8", "\\u{30BD}\\u{8868}", "\x83\x5C\x95\x5C"},
        {"\xF0\x9F\x8E\xAE", "\\u{1F3AE}", "\\u{1F3AE}"},
        // Best fits would be "a", "8" and "A": each is escaped instead.
        {"\xC4\x81\xE2\x88\x9E\xEF\xBC\xA1", "\\u{0101}\\u{221E}\\u{FF21}", "\\u{0101}\x81\x87\x82\x60"},
        // A lone surrogate of a Windows name, and bytes that start no UTF-8
        // character (an archive's name in an older code page), kept whole.
        {"\xED\xA0\x80", "\\u{D800}", "\\u{D800}"},
        {"\xE9t\xE9 \x83\x5C", "\xE9t\xE9 \x83\x5C", "\xE9t\xE9 \x83\x5C"},
    };
    const unsigned cp = codePage();
    if (!knownCodePage()) GTEST_SKIP() << "no table for code page " << cp;
    for (const Case& c : cases)
        EXPECT_EQ(platform::shownText(c.text), cp == 0 ? c.text : cp == 1252 ? c.cp1252 : c.cp932) << c.text;
    // CI names the code page each wine prefix is meant to have.
    const char* want = std::getenv("VORN_CODE_PAGE");
    if (want && ON_WINDOWS) {
        EXPECT_EQ(std::to_string(cp), want);
    }
}

#ifdef _WIN32
// The program says it is a console program for every Windows from Vista on
// and takes long paths.
TEST(WideNames, TheProgramCarriesItsManifest) {
    HMODULE exe = LoadLibraryExW(pathOf(VORN_BINARY).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(exe, nullptr);
    HRSRC res = FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(res, nullptr);
    const std::string text(static_cast<const char*>(LockResource(LoadResource(exe, res))), SizeofResource(exe, res));
    FreeLibrary(exe);
    for (const char* want : {"<ws2:longPathAware>true</ws2:longPathAware>", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
                             "{e2011457-1546-43c5-a5fe-008deee3d3f0}", "level=\"asInvoker\""})
        EXPECT_NE(text.find(want), std::string::npos) << want;
}
#endif

}  // namespace
