#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "support/test_support.h"

using namespace testing_support;
using platform::MkdirResult;
using platform::MoveResult;

namespace {

std::vector<std::string> names(const std::vector<platform::DirEntry>& entries) {
    std::vector<std::string> out;
    for (auto& e : entries) out.push_back(e.name);
    return out;
}

const platform::DirEntry* find(const std::vector<platform::DirEntry>& entries, const std::string& name) {
    for (auto& e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

}  // namespace

TEST(Platform, ListingIsSortedAsNtfsGivesIt) {
    TempDir d;
    for (const char* n : {"b.rom", "A.rom", "a_b", "Zed", "_first", "c", ".hidden", "B2"}) writeText(d / n, "x");
    makeDirs(d / "Games");
    std::vector<platform::DirEntry> entries;
    ASSERT_TRUE(platform::listDirectory(d.path().c_str(), entries));
    EXPECT_EQ(names(entries),
              (std::vector<std::string>{".", "..", ".hidden", "A.rom", "a_b", "b.rom", "B2", "c", "Games", "Zed",
                                        "_first"}));
    EXPECT_TRUE(find(entries, "Games")->isDirectory);
    EXPECT_FALSE(find(entries, "Games")->isHidden);
    EXPECT_TRUE(find(entries, ".hidden")->isHidden);
    EXPECT_FALSE(find(entries, "c")->isDirectory);
}

TEST(Platform, SizeIsTheLow32Bits) {
    TempDir d;
    const std::string big = d / "big.rom";
    writeText(big, "");
    ASSERT_EQ(::truncate(big.c_str(), (1LL << 32) + 5), 0);  // sparse
    writeText(d / "small.rom", "12345");
    std::vector<platform::DirEntry> entries;
    ASSERT_TRUE(platform::listDirectory(d.path().c_str(), entries));
    EXPECT_EQ(find(entries, "big.rom")->sizeLow, 5u);
    EXPECT_EQ(find(entries, "small.rom")->sizeLow, 5u);
}

TEST(Platform, LinkedDirectoriesAreNotWalkedInto) {
    TempDir d;
    makeDirs(d / "real");
    ASSERT_EQ(::symlink((d / "real").c_str(), (d / "loop").c_str()), 0);
    std::vector<platform::DirEntry> entries;
    ASSERT_TRUE(platform::listDirectory(d.path().c_str(), entries));
    EXPECT_TRUE(find(entries, "loop")->isDirectory);
    EXPECT_TRUE(find(entries, "loop")->isHidden);
}

TEST(Platform, MissingDirectoryListsNothing) {
    std::vector<platform::DirEntry> entries{{"stale", false, false, 0}};
    EXPECT_FALSE(platform::listDirectory("/nonexistent/dir", entries));
    EXPECT_TRUE(entries.empty());
}

TEST(Platform, BackslashesMapToSeparators) {
    TempDir d;
    makeDirs(d / "MSX2Ren/Konami");
    writeText(d / "MSX2Ren/Konami/x.rom", "data");
    std::FILE* f = platform::openFile((d.path() + "\\MSX2Ren\\Konami\\x.rom").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
}

TEST(Platform, CurrentDirectoryAndExecutable) {
    TempDir d;
    char saved[4096];
    ASSERT_TRUE(platform::getCurrentDirectory(saved, sizeof saved));
    ASSERT_TRUE(platform::setCurrentDirectory(d.path().c_str()));
    char now[4096];
    ASSERT_TRUE(platform::getCurrentDirectory(now, sizeof now));
    char real[PATH_MAX];
    ASSERT_NE(realpath(d.path().c_str(), real), nullptr);
    EXPECT_EQ(std::string(now), real);
    char tiny[4];
    EXPECT_FALSE(platform::getCurrentDirectory(tiny, sizeof tiny));
    EXPECT_FALSE(platform::setCurrentDirectory((d.path() + "/missing").c_str()));
    ASSERT_TRUE(platform::setCurrentDirectory(saved));

    char exe[4096];
    ASSERT_TRUE(platform::executablePath(exe, sizeof exe));
    ASSERT_NE(realpath("/proc/self/exe", real), nullptr);
    EXPECT_EQ(std::string(exe), real);
    EXPECT_FALSE(platform::executablePath(tiny, sizeof tiny));
}

TEST(Platform, MoveNeverReplaces) {
    TempDir d;
    writeText(d / "a.rom", "source");
    writeText(d / "b.rom", "target");
    EXPECT_EQ(platform::moveFile((d / "a.rom").c_str(), (d / "b.rom").c_str()), MoveResult::NameTaken);
    EXPECT_EQ(readText(d / "a.rom"), "source");
    EXPECT_EQ(readText(d / "b.rom"), "target");

    makeDirs(d / "dir");
    EXPECT_EQ(platform::moveFile((d / "a.rom").c_str(), (d / "dir").c_str()), MoveResult::NameTaken);
    EXPECT_EQ(readText(d / "a.rom"), "source");
}

TEST(Platform, MoveOutcomes) {
    TempDir d;
    writeText(d / "a.rom", "source");
    makeDirs(d / "MSX2Ren");
    EXPECT_EQ(platform::moveFile((d / "a.rom").c_str(), (d.path() + "\\MSX2Ren\\New Name.rom").c_str()),
              MoveResult::Ok);
    EXPECT_EQ(readText(d / "MSX2Ren/New Name.rom"), "source");
    EXPECT_FALSE(exists(d / "a.rom"));

    // Onto its own name, also spelled another way.
    const std::string moved = d / "MSX2Ren/New Name.rom";
    EXPECT_EQ(platform::moveFile(moved.c_str(), moved.c_str()), MoveResult::Ok);
    EXPECT_EQ(platform::moveFile(moved.c_str(), (d.path() + "/MSX2Ren/./New Name.rom").c_str()), MoveResult::Ok);
    EXPECT_EQ(readText(moved), "source");

    // Gone source, missing directory.
    EXPECT_EQ(platform::moveFile((d / "gone.rom").c_str(), (d / "x.rom").c_str()), MoveResult::Other);
    EXPECT_EQ(platform::moveFile(moved.c_str(), (d / "nodir/x.rom").c_str()), MoveResult::Other);
    EXPECT_EQ(readText(moved), "source");
}

TEST(Platform, HardLinksToOneFileAreTwoNames) {
    TempDir d;
    writeText(d / "a.rom", "same");
    ASSERT_EQ(::link((d / "a.rom").c_str(), (d / "b.rom").c_str()), 0);
    EXPECT_EQ(platform::moveFile((d / "a.rom").c_str(), (d / "b.rom").c_str()), MoveResult::NameTaken);
    EXPECT_TRUE(exists(d / "a.rom"));
}

TEST(Platform, MoveRefusedAccess) {
    if (::geteuid() == 0) GTEST_SKIP() << "running as root: directory rights do not refuse root";
    TempDir d;
    writeText(d / "a.rom", "source");
    makeDirs(d / "locked");
    ::chmod((d / "locked").c_str(), 0555);
    EXPECT_EQ(platform::moveFile((d / "a.rom").c_str(), (d / "locked/a.rom").c_str()), MoveResult::AccessDenied);
    EXPECT_EQ(readText(d / "a.rom"), "source");
}

TEST(Platform, MoveAcrossFileSystemsCopies) {
    TempDir d;
    struct stat a, b;
    if (::stat("/dev/shm", &b) != 0 || ::stat(d.path().c_str(), &a) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system to move across";
    char tmpl[] = "/dev/shm/vorn-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string other = tmpl;
    const auto image = plainImage(70000, 3);
    writeFile(d / "a.rom", image);
    writeText(other + "/taken.rom", "keep");
    EXPECT_EQ(platform::moveFile((d / "a.rom").c_str(), (other + "/taken.rom").c_str()), MoveResult::NameTaken);
    EXPECT_EQ(readText(other + "/taken.rom"), "keep");
    EXPECT_EQ(platform::moveFile((d / "a.rom").c_str(), (other + "/a.rom").c_str()), MoveResult::Ok);
    EXPECT_EQ(readFile(other + "/a.rom"), image);
    EXPECT_FALSE(exists(d / "a.rom"));
    std::filesystem::remove_all(other);
}

TEST(Platform, CreateDirectoryTellsExists) {
    TempDir d;
    EXPECT_EQ(platform::createDirectory((d.path() + "\\MSX2Ren").c_str()), MkdirResult::Created);
    EXPECT_EQ(platform::createDirectory((d / "MSX2Ren").c_str()), MkdirResult::Exists);
    writeText(d / "file", "x");
    EXPECT_EQ(platform::createDirectory((d / "file").c_str()), MkdirResult::Exists);
    EXPECT_EQ(platform::createDirectory((d / "a/b").c_str()), MkdirResult::Failed);
}

TEST(Platform, PlacesEndInASeparator) {
    TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    EXPECT_EQ(platform::fallbackDirectory(), home.path() + "/");
    EXPECT_EQ(platform::dumpDirectory(), home.path() + "/temp/");
}
