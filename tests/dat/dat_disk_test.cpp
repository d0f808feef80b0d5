// The DAT named is the one file the loader reads: a link to a file is
// followed, anything that is not a regular file is refused at once (a FIFO
// never blocks), a name with control characters is shown escaped, a name
// beyond ASCII is read and shown whole, and a read that fails halfway gives
// its line and no catalogue.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dat/dat_load.h"
#include "platform/disk.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

const std::string DAT = "game ( name \"A\" rom ( name a.rom size 16384 crc 1a2b3c4d ) )\n";

DatLoad loadFile(const std::string& path) { return loadDat(platform::realDisk(), path.c_str()); }

}  // namespace

// Japanese, emoji and accented names in the folder and the file: the loader
// opens that very file, takes its stem as the header name, and its lines
// hold the name in UTF-8, as every other line of the program does (under
// wine in the code page 1252 and 932 prefixes alike).
TEST(DatDisk, WideNamesAreReadAndShownWhole) {
    TempDir dir;
    std::error_code ec;
    if (!std::filesystem::create_directory(pathOf(dir / "ゲーム 🎮"), ec))
        GTEST_SKIP() << "the host's file names cannot hold these characters";
    const std::string folder = dir / "ゲーム 🎮";
    writeText(folder + "/Daikōkai ドラゴン.dat", DAT);
    writeText(folder + "/Café ソ.dat", "not a DAT");
    writeText(folder + "/Yūjō.dat", DAT);

    const DatLoad load = loadFile(folder + "/Daikōkai ドラゴン.dat");
    ASSERT_TRUE(load.ok) << load.error;
    EXPECT_EQ(load.catalogue.name(0), "A");
    EXPECT_EQ(load.catalogue.headerName(), "Daikōkai ドラゴン");
    EXPECT_EQ(loadFile(folder + "/Café ソ.dat").error,
              folder + "/Café ソ.dat is not a DAT file (Logiqx XML, clrmamepro text or software list)\n");
    // The name in another normalisation (u and a combining macron) is
    // another file.
    const std::string decomposed = folder + "/Yu\xCC\x84jo\xCC\x84.dat";
    EXPECT_EQ(loadFile(decomposed).error, "Cannot open DAT file " + decomposed + "\n");
    const std::vector<std::string> files = {"ゲーム 🎮/Café ソ.dat", "ゲーム 🎮/Daikōkai ドラゴン.dat",
                                            "ゲーム 🎮/Yūjō.dat"};
    EXPECT_EQ(listTree(dir.path()), files);
}

#ifdef _WIN32
TEST(DatDisk, LinksSpecialFilesAndHostileNames) { GTEST_SKIP() << "Windows: no FIFOs or POSIX links"; }
TEST(DatDisk, AReadThatFailsHalfway) { GTEST_SKIP() << "Windows: no FUSE"; }
#else

#include <sys/stat.h>
#include <unistd.h>

#include "support/hostile_tree.h"

TEST(DatDisk, LinksSpecialFilesAndHostileNames) {
    TempDir dir;
    writeText(dir / "real.dat", DAT);
    ASSERT_EQ(::symlink("real.dat", (dir / "link.dat").c_str()), 0);
    ASSERT_EQ(::symlink("gone.dat", (dir / "dangling.dat").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo.dat").c_str(), 0600), 0);

    const DatLoad linked = loadFile(dir / "link.dat");
    ASSERT_TRUE(linked.ok) << linked.error;
    EXPECT_EQ(linked.catalogue.name(0), "A");
    EXPECT_EQ(linked.catalogue.headerName(), "link");
    for (const char* name : {"dangling.dat", "fifo.dat", "/dev/zero"}) {
        const std::string path = name[0] == '/' ? name : dir / name;
        EXPECT_EQ(loadFile(path).error, "Cannot open DAT file " + path + "\n");
    }

    const std::string odd = dir / "line\nbreak\x1b.dat";
    writeText(odd, "not a DAT");
    EXPECT_EQ(loadFile(odd).error,
              dir / "line\\nbreak\\x1b.dat is not a DAT file (Logiqx XML, clrmamepro text or software list)\n");
    // Nothing else was made beside them.
    EXPECT_EQ(listTree(dir.path()).size(), 5u);
}

TEST(DatDisk, AReadThatFailsHalfway) {
    hostile::Scene s;
    const std::string backing = s.outside + "/backing";
    makeDirs(backing);
    std::string big = "clrmamepro ( name \"Big\" )\n";
    for (int i = 0; big.size() < 256 * 1024; ++i)
        big += "game ( name \"G" + std::to_string(i) + "\" rom ( name g.rom size 16384 crc " + std::to_string(i) + " ) )\n";
    writeText(backing + "/big.dat", big);
    std::string why;
    if (!s.mountFailingReads(backing, s.coll + "/eio", {"big.dat=131072"}, &why)) GTEST_SKIP() << why;
    const std::string path = s.coll + "/eio/big.dat";
    const DatLoad load = loadFile(path);
    EXPECT_FALSE(load.ok);
    EXPECT_EQ(load.error, "Cannot read DAT file " + path + "\n");
    EXPECT_EQ(load.catalogue.size(), 0);
}

#endif
