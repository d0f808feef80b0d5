#include "platform/platform.h"
#include "platform/name_order.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::string homeDirectory() {
    const char* home = std::getenv("HOME");
    std::string dir = (home && *home) ? home : "/";
    if (dir.back() != '/') dir += '/';
    return dir;
}

// Resolved parent directory plus last component: two paths that name the
// same directory entry give the same text.
bool entryIdentity(const std::string& path, std::string& out) {
    const size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    char resolved[PATH_MAX];
    if (!realpath(dir.c_str(), resolved)) return false;
    out = std::string(resolved) + "/" + base;
    return true;
}

MoveResult fromErrno(int e) {
    switch (e) {
    case EEXIST:
    case ENOTEMPTY:
    case EISDIR:
        return MoveResult::NameTaken;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
        return MoveResult::AccessDenied;
    default:
        return MoveResult::Other;
    }
}

// Across file systems: copy into a newly created target (exclusive create,
// so nothing is replaced), then remove the source.
MoveResult copyThenUnlink(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fromErrno(errno);
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return MoveResult::Other;
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        return fromErrno(e);
    }
    char buf[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    if (ok && ::fsync(out) != 0) ok = false;
    if (::close(out) != 0) ok = false;
    ::close(in);
    if (!ok) {
        ::unlink(to.c_str());
        return MoveResult::Other;
    }
    // Both copies are whole at this point; a failed unlink leaves two.
    ::unlink(from.c_str());
    return MoveResult::Ok;
}

// The open(2) flags of a stdio mode; -1 for a mode stdio would refuse.
int openFlags(const char* mode) {
    const bool update = std::strchr(mode, '+') != nullptr;
    int flags = O_CLOEXEC;
    switch (mode[0]) {
    case 'r': flags |= update ? O_RDWR : O_RDONLY; break;
    case 'w': flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: return -1;
    }
    if (std::strchr(mode, 'x')) flags |= O_EXCL;
    return flags;
}

volatile sig_atomic_t stopFlag = 0;

void onStopSignal(int) { stopFlag = 1; }

}  // namespace

std::string nativePath(const char* path) {
    std::string p = path ? path : "";
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool listDirectory(const char* dir, std::vector<DirEntry>& out) {
    out.clear();
    const std::string base = nativePath(dir);
    DIR* d = ::opendir(base.c_str());
    if (!d) return false;
    std::vector<DirEntry> names;
    bool sawDot = false, sawDotDot = false;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == ".") { sawDot = true; continue; }
        if (name == "..") { sawDotDot = true; continue; }
        const std::string full = base + "/" + name;
        struct stat lst;
        if (::lstat(full.c_str(), &lst) != 0) continue;  // gone since readdir
        DirEntry entry;
        entry.name = name;
        entry.isHidden = name[0] == '.';
        struct stat st = lst;
        if (S_ISLNK(lst.st_mode)) {
            if (::stat(full.c_str(), &st) != 0) st = lst;
            // A link to a directory is never followed: it could loop.
            if (S_ISDIR(st.st_mode)) entry.isHidden = true;
        }
        entry.isDirectory = S_ISDIR(st.st_mode);
        entry.sizeLow = entry.isDirectory ? 0 : static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) & 0xFFFFFFFFu);
        names.push_back(std::move(entry));
    }
    ::closedir(d);
    finishListing(names, sawDot, sawDotDot, out);
    return true;
}

bool getCurrentDirectory(char* buf, size_t size) {
    if (size == 0) return false;
    if (!::getcwd(buf, size)) {
        buf[0] = '\0';
        return false;
    }
    return true;
}

bool setCurrentDirectory(const char* path) { return ::chdir(nativePath(path).c_str()) == 0; }

HeldDirectory::~HeldDirectory() {
    if (held()) ::close(static_cast<int>(handle));
}

std::string pathInside(const HeldDirectory* in, const char* path) {
    std::string p = nativePath(path);
    if (!in || !in->held() || p.empty() || p[0] == '/') return p;
    // The descriptor's entry in /proc leads to the held directory itself,
    // wherever it has been renamed to since.
    return "/proc/self/fd/" + std::to_string(in->handle) + "/" + p;
}

bool holdDirectory(HeldDirectory& dir, const char* path) {
    // O_PATH: a directory the run may enter but not list is held all the same.
    const int fd = ::open(nativePath(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    if (dir.held()) ::close(static_cast<int>(dir.handle));
    dir.handle = fd;
    dir.path = path;
    return true;
}

bool enterDirectory(const HeldDirectory& dir) { return dir.held() && ::fchdir(static_cast<int>(dir.handle)) == 0; }

bool executablePath(char* buf, size_t size) {
    if (size == 0) return false;
    char resolved[PATH_MAX];
    if (!realpath("/proc/self/exe", resolved)) {
        buf[0] = '\0';
        return false;
    }
    if (std::strlen(resolved) >= size) {
        buf[0] = '\0';
        return false;
    }
    std::strcpy(buf, resolved);
    return true;
}

MoveResult moveFile(const char* from, const char* to) {
    const std::string src = nativePath(from);
    const std::string dst = nativePath(to);
    struct stat sst;
    if (::lstat(src.c_str(), &sst) != 0) return MoveResult::Other;
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return MoveResult::Ok;
    int e = errno;
    // Only a failed move can be a move onto its own name, and only onto a
    // name of the same file; resolving both paths for every move would
    // cost more than the move.
    struct stat dstSt;
    if (::lstat(dst.c_str(), &dstSt) == 0 && dstSt.st_dev == sst.st_dev && dstSt.st_ino == sst.st_ino) {
        std::string a, b;
        if (entryIdentity(src, a) && entryIdentity(dst, b) && a == b) return MoveResult::Ok;
    }
    if (e == EINVAL || e == ENOSYS || e == ENOTSUP) {
        // No no-replace rename on this file system: a hard link fails on a
        // taken name just the same.
        if (S_ISDIR(sst.st_mode)) return MoveResult::Other;
        if (::link(src.c_str(), dst.c_str()) == 0) {
            ::unlink(src.c_str());
            return MoveResult::Ok;
        }
        e = errno;
    }
    if (e == EXDEV) return copyThenUnlink(src, dst);
    return fromErrno(e);
}

MkdirResult createDirectory(const char* path) {
    if (::mkdir(nativePath(path).c_str(), 0777) == 0) return MkdirResult::Created;
    return errno == EEXIST ? MkdirResult::Exists : MkdirResult::Failed;
}

std::FILE* openFile(const char* path, const char* mode, const HeldDirectory* in) {
    if (!path || !mode) return nullptr;
    if (!in || !in->held()) return std::fopen(nativePath(path).c_str(), mode);
    const int flags = openFlags(mode);
    if (flags == -1) return nullptr;
    const int fd = ::openat(static_cast<int>(in->handle), nativePath(path).c_str(), flags, 0666);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, mode);
    if (!f) ::close(fd);
    return f;
}

void watchStopRequests() {
    struct sigaction sa = {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;  // a read or write under way completes
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

bool stopRequested() { return stopFlag != 0; }

std::string fallbackDirectory() { return homeDirectory(); }

std::string dumpDirectory() { return homeDirectory() + "temp/"; }

namespace {

bool putDirectory(std::string dir, char* buf, size_t size) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    if (dir.size() >= size) {
        buf[0] = '\0';
        return false;
    }
    std::strcpy(buf, dir.c_str());
    return true;
}

}  // namespace

bool programHome(char* buf, size_t size) {
    if (size == 0) return false;
    if (const char* set = std::getenv("VORNMSX2_HOME"); set && *set) {
        std::string dir = set;
        if (dir[0] != '/') {  // relative to the start directory
            char cwd[PATH_MAX];
            if (!::getcwd(cwd, sizeof cwd)) {
                buf[0] = '\0';
                return false;
            }
            dir = std::string(cwd) + "/" + dir;
        }
        return putDirectory(dir, buf, size);
    }
    char exe[PATH_MAX];
    if (!realpath("/proc/self/exe", exe)) {
        buf[0] = '\0';
        return false;
    }
    if (std::strlen(exe) >= size) {  // the executable's own path must fit, as on Windows
        buf[0] = '\0';
        return false;
    }
    std::string exeDir = exe;
    exeDir.erase(exeDir.rfind('/') + 1);
    // The effective user's rights, so that a set-user-ID copy is judged as it runs.
    if (::faccessat(AT_FDCWD, exeDir.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return putDirectory(exeDir, buf, size);
    // Only an absolute XDG_DATA_HOME counts; a relative one is ignored.
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string base = (data && data[0] == '/') ? std::string(data) : homeDirectory() + ".local/share";
    while (!base.empty() && base.back() == '/') base.pop_back();
    return putDirectory(base + "/VornMSX2", buf, size);
}

bool createProgramHome(const char* dir) {
    std::string path = nativePath(dir);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    // Each missing level in turn, from the top down.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        const std::string level = path.substr(0, pos);
        if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace platform
