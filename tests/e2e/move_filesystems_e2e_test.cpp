// The built program on file systems that lack what a safe move needs, or
// that change under it: a FUSE file system without hard links and without
// no-replace renames, a read-only tmpfs, and a tmpfs "MSX2Ren" whose copy is
// slowed down while the source's name is given to another file. Mounts need
// root; each test skips with its reason elsewhere.
#include <gtest/gtest.h>

// On Windows every test here skips: the cases need mounts, FUSE and strace
#ifndef _WIN32
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/catalogue.h"
#include "support/file_tree.h"
#include "support/collection_scene.h"
#include "support/console_text.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using Tree = std::vector<std::string>;


// A pass-through file system whose link() fails with the errno named on its
// command line, and which has no no-replace rename (the kernel then answers
// renameat2 with EINVAL).
const char* const NO_LINK_FS = R"(import errno, os, sys
from fusepy import FUSE, FuseOSError, Operations

class NoLinks(Operations):
    def __init__(self, root, err):
        self.root, self.err = root, err
    def p(self, path):
        return os.path.join(self.root, path.lstrip('/'))
    def getattr(self, path, fh=None):
        st = os.lstat(self.p(path))
        return {k: getattr(st, k) for k in ('st_atime', 'st_ctime', 'st_gid', 'st_mode', 'st_mtime', 'st_nlink',
                                            'st_size', 'st_uid', 'st_ino')}
    def readdir(self, path, fh): return ['.', '..'] + os.listdir(self.p(path))
    def readlink(self, path): return os.readlink(self.p(path))
    def mkdir(self, path, mode): os.mkdir(self.p(path), mode)
    def rmdir(self, path): os.rmdir(self.p(path))
    def unlink(self, path): os.unlink(self.p(path))
    def rename(self, old, new): os.rename(self.p(old), self.p(new))
    def link(self, target, name): raise FuseOSError(self.err)
    def chmod(self, path, mode): os.chmod(self.p(path), mode)
    def chown(self, path, uid, gid): os.chown(self.p(path), uid, gid)
    def utimens(self, path, times=None): os.utime(self.p(path), times)
    def open(self, path, flags): return os.open(self.p(path), flags)
    def create(self, path, mode, fi=None): return os.open(self.p(path), os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)
    def read(self, path, size, offset, fh): return os.pread(fh, size, offset)
    def write(self, path, data, offset, fh): return os.pwrite(fh, data, offset)
    def truncate(self, path, length, fh=None): os.truncate(self.p(path), length)
    def flush(self, path, fh): return 0
    def release(self, path, fh): return os.close(fh)
    def fsync(self, path, datasync, fh): return os.fsync(fh)

FUSE(NoLinks(sys.argv[1], getattr(errno, sys.argv[3])), sys.argv[2], foreground=True, nothreads=True, use_ino=True)
)";

bool mounted(const std::string& dir) {
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);)
        if (line.find(" " + dir + " ") != std::string::npos) return true;
    return false;
}

// The FUSE file system on `dir`, served from `back`, for the life of this object.
struct NoLinkMount {
    std::string dir, top, why;
    NoLinkMount(const std::string& t, const std::string& back, const std::string& on, const char* err)
        : dir(on), top(t) {
        if (::geteuid() != 0) { why = "mounting FUSE needs root"; return; }
        if (!exists("/dev/fuse") || !exists("/usr/bin/python3")) { why = "no /dev/fuse or /usr/bin/python3"; return; }
        if (hostShell(top, "/usr/bin/python3 -c 'import fusepy'") != 0) { why = "python3-fusepy is not installed"; return; }
        writeText(top + "/nolinks.py", NO_LINK_FS);
        hostShell(top, "/usr/bin/python3 nolinks.py '" + back + "' '" + on + "' " + err + " >fs.log 2>&1 & echo $! >fs.pid");
        for (int i = 0; i < 100 && !mounted(on); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!mounted(on)) why = "the FUSE file system did not come up: " + readText(top + "/fs.log");
    }
    ~NoLinkMount() {
        if (mounted(dir)) ::umount2(dir.c_str(), MNT_DETACH);
        // The server ends with its mount; one that never mounted is ended here.
        const int pid = exists(top + "/fs.pid") ? std::atoi(readText(top + "/fs.pid").c_str()) : 0;
        if (pid > 1) ::kill(pid, SIGTERM);
    }
};

// Without links and without no-replace renames no move is safe from
// replacing a file: each image says so in one line and stays, uncounted;
// no name is said to be taken, no fall-back name is tried. The same when
// only "MSX2Ren" lies on such a file system: the copy made there is dropped.
TEST(MoveFileSystems, NoLinksAndNoNoReplaceRenameLeaveEveryImageWithOneLine) {
    struct Case {
        const char* err;
        bool onlyRen;
    };
    for (const Case& c : {Case{"EPERM", false}, Case{"EOPNOTSUPP", false}, Case{"EPERM", true}}) {
        SCOPED_TRACE(std::string(c.err) + (c.onlyRen ? ", MSX2Ren alone" : ""));
        CollectionScene s;
        const std::string back = s.root.path() + "/back";
        makeDirs(back);
        if (c.onlyRen) makeDirs(s.coll + "/MSX2Ren");
        NoLinkMount fuse(s.root.path(), back, c.onlyRen ? s.coll + "/MSX2Ren" : s.coll, c.err);
        if (!fuse.why.empty()) GTEST_SKIP() << fuse.why;
        const auto a = s.image("a.rom", 0);
        const auto b = s.image("b.rom", 7);
        const ProcessResult r = runProcess(s.binary, {"rename"}, s.coll, "", s.home);
        const std::string no = ": this file system has no move that cannot replace a file\n";
        EXPECT_EQ(r.out, s.header() + "Cannot move a.rom" + no + "Cannot move b.rom" + no + missingSummary(166));
        EXPECT_EQ(testing_support::treeOf(s.coll), (Tree{"MSX2Miss.txt", "MSX2Ren/", "a.rom", "b.rom"}));
        if (c.onlyRen) {
            EXPECT_EQ(testing_support::treeOf(back), Tree{}) << "the copy was left in MSX2Ren";
        }
        EXPECT_EQ(s.bytes("a.rom"), a);
        EXPECT_EQ(s.bytes("b.rom"), b);
    }
}

// A collection on a read-only file system: each move says so, none claims a
// taken name.
TEST(MoveFileSystems, ReadOnlyCollectionSaysSoForEachImage) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    CollectionScene s;
    if (::mount("vorn-ro", s.coll.c_str(), "tmpfs", 0, "size=16m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    const auto a = s.image("a.rom", 0);
    const bool ro = ::mount("vorn-ro", s.coll.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    if (ro) {
        const ProcessResult r = runProcess(s.binary, {"inplace"}, s.coll, "", s.home);
        EXPECT_NE(r.out.find("Cannot move a.rom: the file system is read-only\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("already exists"), std::string::npos) << r.out;
        EXPECT_EQ(testing_support::treeOf(s.coll), Tree{"a.rom"});
        EXPECT_EQ(s.bytes("a.rom"), a);
    }
    ::umount2(s.coll.c_str(), MNT_DETACH);
    if (!ro) GTEST_SKIP() << "cannot remount the tmpfs read-only";
}

// The source's name is given to something else while the move is held up
// by strace: during the copy's sync when "MSX2Ren" is a tmpfs (the new
// file stays, and the canonical name holds the image that was read), or at
// the rename itself, when the file gives way to a directory (the directory
// is moved back, nothing stays under the canonical name).
TEST(MoveFileSystems, SourceReplacedDuringTheMoveIsKept) {
    struct Case {
        const char* inject;
        bool copies;  // "MSX2Ren" on a tmpfs, the source replaced by a file
    };
    for (const Case& c : {Case{"inject=fsync:delay_enter=2000000:when=1", true},
                          Case{"inject=renameat2:delay_enter=2000000:when=1", false}}) {
        SCOPED_TRACE(c.inject);
        if (c.copies && ::geteuid() != 0) {
            std::printf("skipped the copy across file systems: mounting a tmpfs needs root\n");
            continue;
        }
        if (!exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
        CollectionScene s;
        if (hostShell(s.root.path(), "/usr/bin/strace -o /dev/null -e inject=fsync:delay_enter=1:when=1 true") != 0)
            GTEST_SKIP() << "strace cannot trace here";
        const std::string ren = s.coll + "/MSX2Ren";
        makeDirs(ren);
        if (c.copies && ::mount("vorn-ren", ren.c_str(), "tmpfs", 0, "size=16m") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here";
        const auto image = forgedImage(0x100000, catalogueCrcValue(0), 5);
        writeFile(s.coll + "/a.rom", image);
        makeDirs(s.coll + "/aside");
        std::thread swap([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            if (c.copies) {
                writeText(s.coll + "/new.tmp", "the user's new file\n");
                fs::rename(s.coll + "/new.tmp", s.coll + "/a.rom");
            } else {
                fs::rename(s.coll + "/a.rom", s.coll + "/aside/a.rom");
                makeDirs(s.coll + "/a.rom");
            }
        });
        const ProcessResult r =
            runProcess("/usr/bin/strace", {"-f", "-o", "/dev/null", "-e", c.inject, s.binary, "rename"}, s.coll, "", s.home);
        swap.join();
        if (c.copies) {
            EXPECT_EQ(readText(s.coll + "/a.rom"), "the user's new file\n") << r.out;
            EXPECT_EQ(readFile(ren + "/" + catalogueName(0) + ".rom"), image) << r.out;
            EXPECT_EQ(testing_support::treeOf(ren), Tree{std::string(catalogueName(0)) + ".rom"});
            ::umount2(ren.c_str(), MNT_DETACH);
        } else {
            EXPECT_NE(r.out.find("File a.rom changed after it was read, left in place\n"), std::string::npos) << r.out;
            EXPECT_TRUE(fs::is_directory(s.coll + "/a.rom"));
            EXPECT_EQ(readFile(s.coll + "/aside/a.rom"), image);
            EXPECT_EQ(testing_support::treeOf(ren), Tree{});
        }
    }
}

}  // namespace
#endif
