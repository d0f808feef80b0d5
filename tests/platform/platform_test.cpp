/*
 * Checks the disk and host operations on the real file system, mostly in a scratch directory, by
 * what a call returns and by what the tree holds afterwards. Held directories, saved directories
 * and file identities taken in one step are used in later ones, often with a rename in between, to
 * show that they stay with the object and not with its name. The current directory belongs to the
 * whole process, so tests that change it save it first and set it back later. Some tests, or
 * branches in them, apply to one system only, chosen by _WIN32 or ON_WINDOWS.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "platform/disk.h"
#include "platform/host.h"
#include "support/test_support.h"

using namespace testing_support;
using platform::MoveResult;
namespace fs = std::filesystem;

namespace {

// Keeps the order of the listing, so comparing the result checks the sorting too.
std::vector<std::string> names(const std::vector<platform::DirEntry>& entries) {
    std::vector<std::string> out;
    for (auto& e : entries) out.push_back(e.name);
    return out;
}

// The pointer leads into the caller's vector and holds only while that is unchanged. It is null
// for a name not listed, and the tests use it without a check, so they ask only for names they
// expect.
const platform::DirEntry* find(const std::vector<platform::DirEntry>& entries, const std::string& name) {
    for (auto& e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

}  // namespace

// Names are ordered as if in upper case, by character code. So "b.rom" comes before "B2" because
// '.' is below '2', and "_first" comes after "Zed" because '_' lies above 'Z'; compared in lower
// case it would come before the letters.
TEST(Platform, ListingIsSortedAsNtfsGivesIt) {
    TempDir d;
    for (const char* n : {"b.rom", "A.rom", "a_b", "Zed", "_first", "c", ".hidden", "B2"}) writeText(d / n, "x");
    makeDirs(d / "Games");
#ifdef _WIN32
    // Hidden is an attribute on Windows, not a leading dot.
    ASSERT_TRUE(SetFileAttributesA((d / ".hidden").c_str(), FILE_ATTRIBUTE_HIDDEN));
    makeDirs(d / "Secret");
    ASSERT_TRUE(SetFileAttributesA((d / "Secret").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY));
#endif
    std::vector<platform::DirEntry> entries;
    ASSERT_TRUE(platform::realDisk().listDirectory(d.path().c_str(), entries));
    std::vector<std::string> expected{".", "..", ".hidden", "A.rom", "a_b", "b.rom", "B2", "c", "Games", "Zed",
                                      "_first"};
    // Index 9 is the place of "Zed" in the list above, so "Secret" goes in between "Games" and
    // "Zed".
    if (ON_WINDOWS) expected.insert(expected.begin() + 9, "Secret");
    EXPECT_EQ(names(entries), expected);
    EXPECT_TRUE(find(entries, "Games")->isDirectory);
    EXPECT_FALSE(find(entries, "Games")->isHidden);
    // Holds on both systems: by the leading dot on POSIX, by the attribute set above on Windows.
    EXPECT_TRUE(find(entries, ".hidden")->isHidden);
    EXPECT_FALSE(find(entries, "c")->isDirectory);
    if (ON_WINDOWS) {
        EXPECT_TRUE(find(entries, "Secret")->isDirectory);
        EXPECT_TRUE(find(entries, "Secret")->isHidden);
    }
}

#ifdef _WIN32
TEST(Platform, DriveRootHasNoDotEntries) {
    // Windows gives "." and ".." for every directory but a drive root.
    std::vector<platform::DirEntry> entries;
    ASSERT_TRUE(platform::realDisk().listDirectory("C:", entries));
    ASSERT_FALSE(entries.empty());
    for (auto& e : entries) EXPECT_TRUE(e.name != "." && e.name != "..") << e.name;
    // Only the ASCII letters are changed; their lower-case codes lie 32 above the upper-case ones.
    auto upper = [](std::string s) {
        for (auto& c : s)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        return s;
    };
    // Starts at 1 because each name is compared with the one before it. The order must be strict,
    // so two names that differ only in ASCII case would fail as well.
    for (size_t i = 1; i < entries.size(); ++i)
        EXPECT_LT(upper(entries[i - 1].name), upper(entries[i].name)) << "not in NTFS order";
}
#endif

// The big file has 4294967301 bytes, which splits into 1 above and 5 below. The small file has the
// same low part, so only the high part tells the two apart.
TEST(Platform, SizeIsTheLow32BitsAndTheBitsAboveThem) {
    TempDir d;
    const std::string big = d / "big.rom";
    // The file has to exist before resize_file can lengthen it.
    writeText(big, "");
    fs::resize_file(big, (1ULL << 32) + 5);  // sparse
    writeText(d / "small.rom", "12345");
    std::vector<platform::DirEntry> entries;
    ASSERT_TRUE(platform::realDisk().listDirectory(d.path().c_str(), entries));
    EXPECT_EQ(find(entries, "big.rom")->sizeLow, 5u);
    EXPECT_EQ(find(entries, "big.rom")->sizeHigh, 1u);
    EXPECT_EQ(find(entries, "small.rom")->sizeLow, 5u);
    EXPECT_EQ(find(entries, "small.rom")->sizeHigh, 0u);
}

TEST(Platform, LinkedDirectoriesAreNotWalkedInto) {
    if (ON_WINDOWS) GTEST_SKIP() << "Windows: symbolic links need a right that users do not have by default";
    TempDir d;
    makeDirs(d / "real");
    fs::create_directory_symlink(d / "real", d / "loop");
    std::vector<platform::DirEntry> entries;
    ASSERT_TRUE(platform::realDisk().listDirectory(d.path().c_str(), entries));
    // The link is still listed as a directory. Its name has no leading dot, so the hidden flag
    // checked next comes from its being a link.
    EXPECT_TRUE(find(entries, "loop")->isDirectory);
    EXPECT_TRUE(find(entries, "loop")->isHidden);
}

TEST(Platform, MissingDirectoryListsNothing) {
    // The stale entry shows that a failed listing empties the caller's vector instead of leaving
    // old names in it.
    std::vector<platform::DirEntry> entries{{"stale", false, false, 0}};
    EXPECT_FALSE(platform::realDisk().listDirectory("/nonexistent/dir", entries));
    EXPECT_TRUE(entries.empty());
}

// A listing bounded by a number of names gives all of them or nothing;
// "." and ".." are not counted.
TEST(Platform, ListingOfMoreNamesThanAskedForGivesNothing) {
    TempDir d;
    for (const char* n : {"a.rom", "b.rom", "c.rom"}) writeText(d / n, "x");
    // With three files, a limit of 2 gives nothing, while limits of 3 and 4 both give five
    // entries: the files, "." and "..".
    const struct {
        size_t most;
        size_t listed;
    } cases[] = {{2, 0}, {3, 5}, {4, 5}};
    for (const auto& c : cases) {
        std::vector<platform::DirEntry> entries{{"stale", false, false, 0}};
        // The call must report failure exactly where nothing is listed, so a caller can tell a
        // listing cut off by the limit from a full one.
        EXPECT_EQ(platform::realDisk().listDirectory(d.path().c_str(), entries, c.most), c.listed != 0) << c.most;
        EXPECT_EQ(entries.size(), c.listed) << c.most;
    }
}

TEST(Platform, BackslashesMapToSeparators) {
    TempDir d;
    makeDirs(d / "MSX2Ren/Konami");
    writeText(d / "MSX2Ren/Konami/x.rom", "data");
    // On POSIX a backslash is an ordinary character in a name, so this file is found only if the
    // path is translated before the open.
    std::FILE* f = platform::realDisk().openFile((d.path() + "\\MSX2Ren\\Konami\\x.rom").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
}

// A held directory is found again by its handle: on POSIX systems after it
// was renamed and another made under its name; on Windows it cannot be
// renamed while it is held.
TEST(Platform, HeldDirectoryIsTheDirectoryThatWasHeld) {
    TempDir d;
    const std::string start = d / "start";
    makeDirs(start);
    platform::HeldDirectory held;
    ASSERT_TRUE(platform::realDisk().holdDirectory(held, start.c_str()));
    // With an error code the refused rename on Windows is reported instead of thrown, and the next
    // line uses it to tell where the held directory now is.
    std::error_code ec;
    fs::rename(start, d / "moved", ec);
    const std::string real = ec ? start : d / "moved";
    if (ON_WINDOWS) {
        EXPECT_TRUE(ec) << "a held directory was renamed";
    } else {
        ASSERT_FALSE(ec) << ec.message();
        makeDirs(start);  // an impostor under the old name
    }

    platform::Replacement r;
    // The bare name is resolved against the held directory, not the current one, as in the other
    // calls below that are given the handle.
    ASSERT_TRUE(platform::realDisk().beginReplacement("list.txt", "w", false, r, &held));
    std::fputs("whole\n", r.file);
    // The text may still sit in the stream's buffer until this call, so the file is read only
    // after it.
    EXPECT_TRUE(platform::realDisk().finishReplacement(r));
    EXPECT_EQ(readText(real + "/list.txt"), "whole\n");
    // Mode "a" must reach the file just put in place, so both lines are expected in it.
    std::FILE* f = platform::realDisk().openFile("list.txt", "a", &held);
    ASSERT_NE(f, nullptr);
    std::fputs("more\n", f);
    std::fclose(f);
    EXPECT_EQ(readText(real + "/list.txt"), "whole\nmore\n");
    f = platform::realDisk().openFile("gone.tmp", "w", &held);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_TRUE(platform::realDisk().discardFile("gone.tmp", false, &held));
    EXPECT_FALSE(exists(real + "/gone.tmp"));
    EXPECT_EQ(platform::realDisk().openFile("missing.txt", "r", &held), nullptr);

    // Entering the held directory changes the current directory of the process, so the old one is
    // kept to return to.
    char saved[4096];
    ASSERT_TRUE(platform::realHost().getCurrentDirectory(saved, sizeof saved));
    ASSERT_TRUE(platform::realDisk().enterHeldDirectory(held));
    char now[4096];
    ASSERT_TRUE(platform::realHost().getCurrentDirectory(now, sizeof now));
    // The current directory is reported with links resolved, so the expected path is made
    // canonical before the two are compared.
    EXPECT_EQ(std::string(now), fs::canonical(real).string());
    ASSERT_TRUE(platform::realHost().setCurrentDirectory(saved));
    if (!ON_WINDOWS) {
        // The directory made under the old name must have received none of the files written
        // through the handle.
        EXPECT_EQ(listTree(start), std::vector<std::string>{});
    }

    // A hold that fails leaves the object not held, and entering such an object is refused.
    platform::HeldDirectory none;
    EXPECT_FALSE(platform::realDisk().holdDirectory(none, (d / "missing").c_str()));
    EXPECT_FALSE(none.held());
    EXPECT_FALSE(platform::realDisk().enterHeldDirectory(none));
}

TEST(Platform, CurrentDirectoryAndExecutable) {
    TempDir d;
    char saved[4096];
    ASSERT_TRUE(platform::realHost().getCurrentDirectory(saved, sizeof saved));
    ASSERT_TRUE(platform::realHost().setCurrentDirectory(d.path().c_str()));
    char now[4096];
    ASSERT_TRUE(platform::realHost().getCurrentDirectory(now, sizeof now));
    EXPECT_EQ(std::string(now), fs::canonical(d.path()).string());
    // Four bytes cannot hold the path and its closing null; the call must fail and not return a
    // shortened path.
    char tiny[4];
    EXPECT_FALSE(platform::realHost().getCurrentDirectory(tiny, sizeof tiny));
    EXPECT_FALSE(platform::realHost().setCurrentDirectory((d.path() + "/missing").c_str()));
    ASSERT_TRUE(platform::realHost().setCurrentDirectory(saved));

    char exe[4096];
    ASSERT_TRUE(platform::realHost().executablePath(exe, sizeof exe));
#ifdef _WIN32
    // The full path the program was started under.
    const std::string path = exe;
    // Character 0 is the drive letter, so the colon and backslash are looked for from character 1.
    EXPECT_EQ(path.substr(1, 2), ":\\");
    EXPECT_EQ(path.substr(path.rfind('\\') + 1), "test_platform.exe");
    EXPECT_TRUE(fs::is_regular_file(path));
#else
    // On Linux this link leads to the running program's file, which gives an independent value to
    // compare with.
    EXPECT_EQ(std::string(exe), fs::canonical("/proc/self/exe").string());
#endif
    // The same rule as for the current directory: a path that does not fit is a failure.
    EXPECT_FALSE(platform::realHost().executablePath(tiny, sizeof tiny));
}

TEST(Platform, MoveNeverReplaces) {
    TempDir d;
    writeText(d / "a.rom", "source");
    writeText(d / "b.rom", "target");
    // A plain POSIX rename would replace b.rom without a word, so both contents are checked as
    // well as the result.
    EXPECT_EQ(platform::realDisk().moveFile((d / "a.rom").c_str(), (d / "b.rom").c_str()), MoveResult::NameTaken);
    EXPECT_EQ(readText(d / "a.rom"), "source");
    EXPECT_EQ(readText(d / "b.rom"), "target");

    makeDirs(d / "dir");
    // An existing directory counts as a taken name; the file is not moved into it.
    EXPECT_EQ(platform::realDisk().moveFile((d / "a.rom").c_str(), (d / "dir").c_str()), MoveResult::NameTaken);
    EXPECT_EQ(readText(d / "a.rom"), "source");
}

TEST(Platform, MoveOutcomes) {
    TempDir d;
    writeText(d / "a.rom", "source");
    makeDirs(d / "MSX2Ren");
    // The target is spelled with backslashes, so a move translates its path as openFile does.
    EXPECT_EQ(platform::realDisk().moveFile((d / "a.rom").c_str(), (d.path() + "\\MSX2Ren\\New Name.rom").c_str()),
              MoveResult::Ok);
    EXPECT_EQ(readText(d / "MSX2Ren/New Name.rom"), "source");
    EXPECT_FALSE(exists(d / "a.rom"));

    // Onto its own name, also spelled another way.
    const std::string moved = d / "MSX2Ren/New Name.rom";
    // The name exists, but it is the source itself, so this counts as done and not as NameTaken.
    // The second spelling, with "./", shows that comparing the two strings would not be enough.
    EXPECT_EQ(platform::realDisk().moveFile(moved.c_str(), moved.c_str()), MoveResult::Ok);
    EXPECT_EQ(platform::realDisk().moveFile(moved.c_str(), (d.path() + "/MSX2Ren/./New Name.rom").c_str()), MoveResult::Ok);
    EXPECT_EQ(readText(moved), "source");

    // Gone source, missing directory.
    EXPECT_EQ(platform::realDisk().moveFile((d / "gone.rom").c_str(), (d / "x.rom").c_str()), MoveResult::Other);
    // The directory is not made on the way; the move fails and the source stays where it was.
    EXPECT_EQ(platform::realDisk().moveFile(moved.c_str(), (d / "nodir/x.rom").c_str()), MoveResult::Other);
    EXPECT_EQ(readText(moved), "source");
}

#ifndef _WIN32
// The program's own places: held without following a link at any level,
// and what each level is when it cannot be held.
TEST(Platform, HoldPlaceOutcomes) {
    TempDir d;
    const fs::path back = fs::current_path();
    // The paths in the table are relative, so they are resolved from the scratch directory.
    fs::current_path(d.path());
    makeDirs(d / "real");
    writeText(d / "file", "x");
    fs::create_symlink("real", d / "link");
    // A link gives Link both as the last level and on the way. A plain file gives NotDirectory as
    // the last level but Failed when something is asked for below it. "real\\..\\real" would lead
    // to an existing directory, yet ".." in the path is refused.
    const struct {
        const char* path;
        bool create;
        platform::PlaceResult result;
    } cases[] = {
        {"made\\deeper", true, platform::PlaceResult::Held}, {"real", false, platform::PlaceResult::Held},
        {"link", true, platform::PlaceResult::Link},          {"link\\below", true, platform::PlaceResult::Link},
        {"file", true, platform::PlaceResult::NotDirectory},  {"file\\below", true, platform::PlaceResult::Failed},
        {"absent", false, platform::PlaceResult::Missing},    {"real\\..\\real", true, platform::PlaceResult::Failed},
    };
    for (const auto& c : cases) {
        // A fresh object for each case, so a hold from an earlier case cannot pass for one from
        // this case.
        platform::HeldDirectory held;
        EXPECT_EQ(platform::realDisk().holdPlace(held, c.path, c.create), c.result) << c.path;
        EXPECT_EQ(held.held(), c.result == platform::PlaceResult::Held) << c.path;
    }
    EXPECT_TRUE(fs::is_directory(d / "made/deeper"));
    // Had the link been followed for "link\\below", the directory would have been made here.
    EXPECT_FALSE(exists(d / "real/below"));
    fs::current_path(back);
}

// Moves into a held place: by its handle whatever its name leads to now, no
// link below it followed, only the file that was read, never a directory.
TEST(Platform, MoveEntryOutcomes) {
    TempDir d;
    const fs::path back = fs::current_path();
    fs::current_path(d.path());
    platform::HeldDirectory ren;
    ASSERT_EQ(platform::realDisk().holdPlace(ren, "MSX2Ren", true), platform::PlaceResult::Held);
    // The link lies inside the held place and leads out of it, so a move that followed it would
    // put x.rom in the scratch directory itself.
    fs::create_symlink("..", d / "MSX2Ren/up");
    writeText(d / "a.rom", "image");
    platform::FileIdentity read;
    // Stands for the moment the file was read; the moves below compare the file with it.
    ASSERT_TRUE(platform::realDisk().entryIdentity("a.rom", read));
    EXPECT_EQ(platform::realDisk().moveEntry("a.rom", &read, &ren, "up\\x.rom"), MoveResult::LinkOnTheWay);

    // The name is the same but the content has grown from 5 to 16 characters, so the identity
    // taken earlier no longer fits and the move is refused.
    writeText(d / "a.rom", "image, rewritten");
    EXPECT_EQ(platform::realDisk().moveEntry("a.rom", &read, &ren, "A.rom"), MoveResult::Changed);
    makeDirs(d / "dir.rom");
    // No identity is given, so the refusal comes from the entry being a directory and not from a
    // mismatch.
    EXPECT_EQ(platform::realDisk().moveEntry("dir.rom", nullptr, &ren, "D.rom"), MoveResult::Other);

    // The name MSX2Ren now leads elsewhere; the move goes where the handle is.
    fs::rename(d / "MSX2Ren", d / "held");
    makeDirs(d / "MSX2Ren");
    // Taken again after the rewrite; with the old identity the move would give Changed once more.
    ASSERT_TRUE(platform::realDisk().entryIdentity("a.rom", read));
    EXPECT_EQ(platform::realDisk().moveEntry("a.rom", &read, &ren, "A.rom"), MoveResult::Ok);
    EXPECT_EQ(readText(d / "held/A.rom"), "image, rewritten");
    // Nothing may arrive in the new directory that now bears the name.
    EXPECT_TRUE(fs::is_empty(d / "MSX2Ren"));
    EXPECT_TRUE(fs::is_directory(d / "dir.rom"));
    fs::current_path(back);
}
#endif

TEST(Platform, AFileHeldOpenCanBeMoved) {
    // The scan reads an archive's members while the dump mode moves it.
    TempDir d;
    writeText(d / "game.zip", "first second");
    std::FILE* f = platform::realDisk().openFile((d / "game.zip").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Five characters are read and the sixth stays zero, which ends the string for the comparison
    // below. The remaining seven of the twelve go into rest in the same way.
    char head[6] = {};
    ASSERT_EQ(std::fread(head, 1, 5, f), 5u);
    makeDirs(d / "dump");
    EXPECT_EQ(platform::realDisk().moveFile((d / "game.zip").c_str(), (d / "dump/game.zip").c_str()), MoveResult::Ok);
    char rest[8] = {};
    // Reading goes on from the sixth character, although the file has had another name since the
    // first read.
    EXPECT_EQ(std::fread(rest, 1, 7, f), 7u);
    EXPECT_EQ(std::string(head) + rest, "first second");
    std::fclose(f);
    EXPECT_EQ(readText(d / "dump/game.zip"), "first second");
    EXPECT_FALSE(exists(d / "game.zip"));
}

TEST(Platform, HardLinksToOneFileAreTwoNames) {
    TempDir d;
    writeText(d / "a.rom", "same");
    fs::create_hard_link(d / "a.rom", d / "b.rom");
    // Both names lead to one file, and POSIX rename then reports success and does nothing. The
    // move must see that the target is a second name and refuse, unlike a move of a file onto its
    // own name.
    EXPECT_EQ(platform::realDisk().moveFile((d / "a.rom").c_str(), (d / "b.rom").c_str()), MoveResult::NameTaken);
    EXPECT_TRUE(exists(d / "a.rom"));
}

// Windows: a source another program holds open without delete sharing
// cannot be renamed (wine, as root, honours neither a denying ACL set with
// SetFileSecurityW nor a read-only directory, but it keeps sharing rules).
TEST(Platform, MoveRefusedAccess) {
#ifdef _WIN32
    TempDir d;
    writeText(d / "a.rom", "source");
    makeDirs(d / "dest");
    {
        // Lives only to the end of this block, so the file is released before its content is read
        // below.
        const ExclusiveOpen held(d / "a.rom");
        ASSERT_TRUE(held.held());
        const MoveResult r = platform::realDisk().moveFile((d / "a.rom").c_str(), (d / "dest/a.rom").c_str());
        EXPECT_EQ(r, MoveResult::Other);
    }
    EXPECT_EQ(readText(d / "a.rom"), "source");
    EXPECT_EQ(listTree(d.path()), std::vector<std::string>{"a.rom"});
#else
    // The check of directory rights is passed over for root, so the refusal could not be brought
    // about.
    if (::geteuid() == 0) GTEST_SKIP() << "running as root: directory rights do not refuse root";
    TempDir d;
    writeText(d / "a.rom", "source");
    // Mode 0555, set next, lets the directory be listed and entered, but a new name in it needs
    // the write right.
    makeDirs(d / "locked");
    ::chmod((d / "locked").c_str(), 0555);
    EXPECT_EQ(platform::realDisk().moveFile((d / "a.rom").c_str(), (d / "locked/a.rom").c_str()), MoveResult::AccessDenied);
    EXPECT_EQ(readText(d / "a.rom"), "source");
#endif
}

// Across file systems: /dev/shm, seen under wine as Z:\\dev\\shm (wine's Z:
// is the host's root), where the scratch directories' file system is another.
TEST(Platform, MoveAcrossFileSystemsCopies) {
    // A rename cannot cross file systems, so here a successful move has to leave a full copy at
    // the target and no source.
    TempDir d;
#ifdef _WIN32
    // The shell compares the device numbers of the scratch directory and /dev/shm; if they are
    // equal the move would not cross anything, and the test is skipped.
    if (hostShell(d.path(), "test \"$(stat -c %d .)\" != \"$(stat -c %d /dev/shm)\"") != 0 ||
        !fs::is_directory("Z:\\dev\\shm"))
        GTEST_SKIP() << "Windows: no second volume is known here (wine's Z:\\dev\\shm on another file system)";
    // The process id and the tick count keep directories of different runs apart.
    const std::string other = "Z:\\dev\\shm\\vorn-" + std::to_string(GetCurrentProcessId()) + "-" +
                              std::to_string(GetTickCount());
    makeDirs(other);
#else
    struct stat a, b;
    // The device numbers are compared only after both stat calls have succeeded, since a failed
    // one leaves its structure unset.
    if (::stat("/dev/shm", &b) != 0 || ::stat(d.path().c_str(), &a) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system to move across";
    // mkdtemp writes the name it chose over the six X's, so this must be an array that can be
    // changed and not a pointer to a literal.
    char tmpl[] = "/dev/shm/vorn-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string other = tmpl;
#endif
    const auto image = plainImage(70000, 3);
    writeFile(d / "a.rom", image);
    writeText(other + "/taken.rom", "keep");
    // A taken name must be noticed here too, before the copy can harm the file that has it.
    EXPECT_EQ(platform::realDisk().moveFile((d / "a.rom").c_str(), (other + "/taken.rom").c_str()), MoveResult::NameTaken);
    EXPECT_EQ(readText(other + "/taken.rom"), "keep");
    EXPECT_EQ(platform::realDisk().moveFile((d / "a.rom").c_str(), (other + "/a.rom").c_str()), MoveResult::Ok);
    EXPECT_EQ(readFile(other + "/a.rom"), image);
    EXPECT_FALSE(exists(d / "a.rom"));
    // The copy was made under no name of its own that could stay behind.
    EXPECT_EQ(listTree(other), (std::vector<std::string>{"a.rom", "taken.rom"}));
    // This directory lies outside the scratch directory, so it has to be removed here.
    std::filesystem::remove_all(other);
}

TEST(Platform, PlacesEndInASeparator) {
#ifdef _WIN32
    // The root of drive C: and the dump directory, whatever the user's home.
    EXPECT_EQ(platform::realHost().fallbackDirectory(), "C:\\");
    EXPECT_EQ(platform::realHost().dumpDirectory(), "h:\\temp\\");
#else
    TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    // The separator at the end is part of the result, so a file name can be added to it directly.
    EXPECT_EQ(platform::realHost().fallbackDirectory(), home.path() + "/");
    EXPECT_EQ(platform::realHost().dumpDirectory(), home.path() + "/temp/");
#endif
}

#ifndef _WIN32
TEST(Platform, OnlyRegularFilesOpenAndNothingBlocks) {
    TempDir d;
    writeText(d / "plain.rom", "data");
    ASSERT_EQ(::mkfifo((d / "fifo.rom").c_str(), 0644), 0);
    makeDirs(d / "dir.rom");
    // Its text is compared at the end, to show that no writing mode reached it through link.rom.
    writeText(d / "target.rom", "kept");
    fs::create_symlink("target.rom", d / "link.rom");
    fs::create_symlink("/dev/null", d / "device.rom");
    fs::create_symlink("made.rom", d / "dangling.rom");
    // openFile follows a link only when asked to and only to read;
    // openEntry never does.
    const struct {
        const char* name;
        // Expected result when links are not followed, and for the writing modes even when
        // following is asked for.
        bool byPath;
        bool readFollowed;  // "r" and "rb" with followLink
        bool asEntry;
    } cases[] = {
        {"plain.rom", true, true, true},      {"fifo.rom", false, false, false},   {"dir.rom", false, false, false},
        {"link.rom", false, true, false},     {"device.rom", false, false, false}, {"missing.rom", false, false, false},
        {"dangling.rom", false, false, false},
    };
    const fs::path saved = fs::current_path();
    fs::current_path(d.path());
    for (const auto& c : cases) {
        // Two modes that only read and three that can write; "r+b" is there because it begins with
        // 'r' and still allows writing.
        for (const char* mode : {"r", "rb", "a", "wb", "r+b"}) {
            if (std::string(c.name) == "missing.rom" && mode[0] != 'r') continue;  // "a" and "wb" create it
            for (const bool follow : {false, true}) {
                std::FILE* f = platform::realDisk().openFile(c.name, mode, nullptr, follow);
                // Looks for the plus sign as well as the first letter, so "r+b" counts as writing.
                const bool reads = mode[0] == 'r' && !std::strchr(mode, '+');
                // For link.rom, "rb" with follow set must open, while "r+b" with follow set must
                // not. The device link stays closed even when followed, because what it leads to
                // is not a regular file.
                EXPECT_EQ(f != nullptr, follow && reads ? c.readFollowed : c.byPath) << c.name << " " << mode << follow;
                if (f) std::fclose(f);
            }
        }
        platform::FileIdentity id;
        std::FILE* f = platform::realDisk().openEntry(c.name, &id);
        EXPECT_EQ(f != nullptr, c.asEntry) << c.name;
        if (f) std::fclose(f);
        platform::FileIdentity seen;
        // Must agree with openEntry on which names are regular files, and where both succeed the
        // two identities must be equal.
        EXPECT_EQ(platform::realDisk().entryIdentity(c.name, seen), c.asEntry) << c.name;
        if (c.asEntry) {
            EXPECT_EQ(seen, id) << c.name;
        }
    }
    EXPECT_EQ(platform::realDisk().entryKind("plain.rom"), platform::EntryKind::Regular);
    EXPECT_EQ(platform::realDisk().entryKind("dir.rom"), platform::EntryKind::Directory);
    EXPECT_EQ(platform::realDisk().entryKind("fifo.rom"), platform::EntryKind::Other);
    // The kind is that of the link itself; the regular file it leads to does not count.
    EXPECT_EQ(platform::realDisk().entryKind("link.rom"), platform::EntryKind::Other);
    EXPECT_EQ(platform::realDisk().entryKind("missing.rom"), platform::EntryKind::Missing);
    fs::current_path(saved);
    EXPECT_TRUE(fs::is_fifo(d / "fifo.rom"));
    EXPECT_FALSE(exists(d / "missing.rom"));
    // Nothing was written through a link, nor made where one leads.
    EXPECT_EQ(readText(d / "target.rom"), "kept");
    // Modes "a" and "wb" would have created this file had they followed the dangling link.
    EXPECT_FALSE(exists(d / "made.rom"));
}

TEST(Platform, IdentityFollowsTheFileNotTheName) {
    TempDir d;
    const fs::path saved = fs::current_path();
    fs::current_path(d.path());
    writeText("a.rom", "a");
    writeText("b.rom", "b");
    platform::FileIdentity a, b, again;
    ASSERT_TRUE(platform::realDisk().entryIdentity("a.rom", a));
    ASSERT_TRUE(platform::realDisk().entryIdentity("b.rom", b));
    EXPECT_FALSE(a == b);
    // A new name leaves the identity as it was, so it can be used to recognise a file after a
    // move.
    fs::rename("a.rom", "moved.rom");
    ASSERT_TRUE(platform::realDisk().entryIdentity("moved.rom", again));
    EXPECT_EQ(again, a);
    // The name a.rom now belongs to the other file, and asking by that name must give the other
    // identity.
    fs::rename("b.rom", "a.rom");
    ASSERT_TRUE(platform::realDisk().entryIdentity("a.rom", again));
    EXPECT_EQ(again, b);
    fs::current_path(saved);
}

TEST(Platform, DirectoriesAreEnteredByWholeNamesAndLeftByHandle) {
    TempDir d;
    // Made canonical because the current directory is compared with paths built from it.
    const std::string root = fs::canonical(d.path()).string();
    // On POSIX this is one directory whose name contains the backslashes, not a path of three
    // parts.
    makeDirs(root + "/start/a\\..\\..");
    // With this directory present, a name split at its backslashes would also lead somewhere,
    // namely up to root. Entering would then succeed in the wrong place, and the comparison below
    // would show it.
    makeDirs(root + "/start/a");
    const fs::path saved = fs::current_path();
    fs::current_path(root + "/start");
    {
        platform::SavedDirectory back;
        ASSERT_TRUE(platform::realDisk().saveDirectory(back));
        ASSERT_TRUE(back.held());
        ASSERT_TRUE(platform::realDisk().enterDirectory("a\\..\\.."));
        EXPECT_EQ(fs::current_path(), fs::path(root + "/start/a\\..\\.."));
        // The way back does not depend on the path: the start directory is renamed meanwhile.
        fs::rename(root + "/start", root + "/renamed");
        // The saved directory is reached under its new name, which a stored path could not have
        // done.
        ASSERT_TRUE(platform::realDisk().restoreDirectory(back));
        EXPECT_EQ(fs::current_path(), fs::path(root + "/renamed"));
    }
    fs::create_directory_symlink(root, root + "/renamed/up");
    // The link leads to an existing directory, so only its being a link can make this fail.
    EXPECT_FALSE(platform::realDisk().enterDirectory("up"));
    EXPECT_FALSE(platform::realDisk().enterDirectory("missing"));
    // Neither failed attempt may have changed the current directory.
    EXPECT_EQ(fs::current_path(), fs::path(root + "/renamed"));
    fs::current_path(saved);
}
#else
// The names cover the ways a device can be spelled: in upper or lower case, with an extension, and
// with a space before the dot. Opening must give null at once, and the kind must be Other and not
// Missing.
TEST(Platform, ReservedDeviceNamesAreNeverOpened) {
    // Each of these names opens a device in any directory; its reads can block.
    for (const char* n : {"aux.rom", "com1.rom", "con.rom", "prn.mx2", "nul.rom", "LPT9.zip", "Aux .gz", "conout$"}) {
        EXPECT_EQ(platform::realDisk().openFile(n, "rb"), nullptr) << n;
        EXPECT_EQ(platform::realDisk().openEntry(n), nullptr) << n;
        EXPECT_EQ(platform::realDisk().entryKind(n), platform::EntryKind::Other) << n;
    }
    TempDir d;
    // Near misses that must open as plain files: longer words, a port number of two digits, and a
    // device name that stands only as the extension.
    for (const char* n : {"auxiliary.rom", "com10.rom", "console.rom", "a.aux"}) {
        writeText(d / n, "x");
        std::FILE* f = platform::realDisk().openFile((d / n).c_str(), "rb");
        EXPECT_NE(f, nullptr) << n;
        if (f) std::fclose(f);
    }
}
#endif
