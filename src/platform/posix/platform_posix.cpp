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
bool resolvedEntry(const std::string& path, std::string& out) {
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

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Opened without blocking (a FIFO with no writer would wait for one) and
// kept only when it is a regular file. O_NONBLOCK stays set: Linux ignores
// it on regular files, whose reads and writes never wait on a peer (the one
// exception, mandatory locks, needed a "mand" mount and is gone since 5.15).
int openRegular(const char* path, int flags, struct stat& st, int base = AT_FDCWD) {
    const int fd = ::openat(base, path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = ENXIO;
        return -1;
    }
    return fd;
}

FileIdentity identityOf(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::string lastComponent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Both names lead to one directory entry: the same file under the same name
// in the same directory, however the paths are spelled. Names that differ
// in their last component never do, and cost no look-up.
bool sameEntry(const std::string& a, const std::string& b) {
    if (lastComponent(a) != lastComponent(b)) return false;
    struct stat sa, sb;
    if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
    if (sa.st_dev != sb.st_dev || sa.st_ino != sb.st_ino) return false;
    std::string ra, rb;
    return resolvedEntry(a, ra) && resolvedEntry(b, rb) && ra == rb;
}

std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return path.substr(0, slash == 0 ? 1 : slash);
}

bool writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool copyData(int in, int out) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (!writeAll(out, buf, static_cast<size_t>(n))) return false;
    }
}

// The copy of a move across file systems, in the target's directory: an
// unnamed file where the file system has them (a kill leaves nothing), else
// a new file under a name of the program's own.
struct PendingCopy {
    int fd = -1;
    std::string tempName;  // empty for an unnamed file

    ~PendingCopy() {
        if (fd >= 0) ::close(fd);
        if (!tempName.empty()) ::unlink(tempName.c_str());
    }

    bool create(const std::string& dir, mode_t mode) {
        fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd >= 0) return true;
        std::string name = dir + "/.VornMSX2-move-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return false;
        tempName = name;
        ::fchmod(fd, mode);
        return true;
    }

    // Links the whole copy in under `to`; fails with EEXIST when the name is taken.
    bool linkAs(const std::string& to) {
        if (tempName.empty()) {
            char proc[64];
            std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
            return ::linkat(AT_FDCWD, proc, AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0;
        }
        return ::link(tempName.c_str(), to.c_str()) == 0;
    }

    // Once linked, the copy no longer needs its own name.
    void dropTempName() {
        if (!tempName.empty()) ::unlink(tempName.c_str());
        tempName.clear();
    }
};

void syncDirectory(const std::string& dir) {
    Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.fd >= 0) ::fsync(d.fd);
}

// Across file systems: the copy is written whole and made durable before it
// gets the target's name, which it takes without replacing anything; the
// source is removed last. A kill at any moment leaves the source, or the
// source and a whole copy: never a cut file under the target's name.
MoveResult copyThenUnlink(const std::string& from, const std::string& to) {
    struct stat st;
    Fd in(openRegular(from.c_str(), O_RDONLY | O_NOFOLLOW, st));
    if (in.fd < 0) return errno == ENXIO || errno == ELOOP ? MoveResult::Other : fromErrno(errno);
    const std::string dir = parentOf(to);
    PendingCopy copy;
    if (!copy.create(dir, st.st_mode & 07777)) return fromErrno(errno);
    if (!copyData(in.fd, copy.fd) || ::fsync(copy.fd) != 0) return MoveResult::Other;
    if (!copy.linkAs(to)) {
        const int e = errno;
        return e == EEXIST ? MoveResult::NameTaken : fromErrno(e);
    }
    copy.dropTempName();
    syncDirectory(dir);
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
        // The name is looked up whole inside the listed directory.
        struct stat lst;
        if (::fstatat(::dirfd(d), name.c_str(), &lst, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone since readdir
        DirEntry entry;
        entry.name = name;
        entry.isHidden = name[0] == '.';
        entry.isRegular = S_ISREG(lst.st_mode);
        struct stat st = lst;
        if (S_ISLNK(lst.st_mode)) {
            if (::fstatat(::dirfd(d), name.c_str(), &st, 0) != 0) st = lst;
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

// O_PATH: a directory the user may enter but not read can still be held.
bool SavedDirectory::save() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    return handle_ >= 0;
}

SavedDirectory::~SavedDirectory() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool SavedDirectory::held() const { return handle_ >= 0; }

bool SavedDirectory::restore() const { return handle_ >= 0 && ::fchdir(static_cast<int>(handle_)) == 0; }

bool enterDirectory(const char* name) {
    Fd d(::open(name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return d.fd >= 0 && ::fchdir(d.fd) == 0;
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
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return MoveResult::Ok;
    int e = errno;
    if (e == EINVAL || e == ENOSYS || e == ENOTSUP) {
        // No no-replace rename on this file system: a hard link fails on a
        // taken name just the same (and on a directory, which is not moved).
        if (::link(src.c_str(), dst.c_str()) == 0) {
            ::unlink(src.c_str());
            return MoveResult::Ok;
        }
        e = errno;
    }
    // Only a taken name can be the file's own name; only then are the two
    // paths looked at.
    if (e == EEXIST && sameEntry(src, dst)) return MoveResult::Ok;
    if (e == EXDEV) return copyThenUnlink(src, dst);
    return fromErrno(e);
}

MkdirResult createDirectory(const char* path) {
    if (::mkdir(nativePath(path).c_str(), 0777) == 0) return MkdirResult::Created;
    return errno == EEXIST ? MkdirResult::Exists : MkdirResult::Failed;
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

std::FILE* openFile(const char* path, const char* mode, const HeldDirectory* in) {
    if (!path || !mode) return nullptr;
    const int flags = openFlags(mode);
    if (flags == -1) return nullptr;
    const int base = in && in->held() ? static_cast<int>(in->handle) : AT_FDCWD;
    struct stat st;
    const int fd = openRegular(nativePath(path).c_str(), flags, st, base);
    if (fd < 0) return nullptr;
    std::string streamMode = mode;
    std::erase(streamMode, 'x');
    std::FILE* f = ::fdopen(fd, streamMode.c_str());
    if (!f) ::close(fd);
    return f;
}

std::FILE* openEntry(const char* name, FileIdentity* id) {
    struct stat st;
    const int fd = openRegular(name, O_RDONLY | O_NOFOLLOW, st);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        ::close(fd);
        return nullptr;
    }
    if (id) *id = identityOf(st);
    return f;
}

int duplicateDescriptor(std::FILE* f) { return f ? ::fcntl(::fileno(f), F_DUPFD_CLOEXEC, 0) : -1; }
void closeDescriptor(int fd) { ::close(fd); }
int descriptorOf(std::FILE* f) { return f ? ::fileno(f) : -1; }

bool entryIdentity(const char* name, FileIdentity& id) {
    struct stat st;
    if (::lstat(name, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    id = identityOf(st);
    return true;
}

EntryKind entryKind(const char* name) {
    struct stat st;
    if (::lstat(name, &st) != 0) return EntryKind::Missing;
    if (S_ISREG(st.st_mode)) return EntryKind::Regular;
    if (S_ISDIR(st.st_mode)) return EntryKind::Directory;
    return EntryKind::Other;
}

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

namespace {

// The executable's directory, ending in '/' ("" when it cannot be found).
std::string executableDirectory() {
    char exe[PATH_MAX];
    if (!realpath("/proc/self/exe", exe)) return "";
    std::string dir = exe;
    dir.erase(dir.rfind('/') + 1);
    return dir;
}

bool entryExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// A copied build folder that already holds the record or the
// classification file keeps them beside the program, as on Windows. Never a
// bin/ or sbin/ directory, nor one below /usr/: those belong to the system
// or its package manager, and an old record left there stays unread.
bool portableUse(const std::string& exeDir) {
    if (exeDir.empty() || exeDir.rfind("/usr/", 0) == 0) return false;
    const std::string last = exeDir.substr(exeDir.rfind('/', exeDir.size() - 2) + 1);
    if (last == "bin/" || last == "sbin/") return false;
    return entryExists(exeDir + "VornMSX2.db") || entryExists(exeDir + "VornInfo.cfg");
}

// $VAR/VornMSX2/ for an absolute $VAR, else $HOME/FALLBACK/VornMSX2/ (a
// relative value does not count).
std::string xdgDirectory(const char* var, const char* fallback) {
    const char* set = std::getenv(var);
    std::string base = (set && set[0] == '/') ? std::string(set) : homeDirectory() + fallback;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/VornMSX2/";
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
    // Never a bin/ directory or one the package manager owns: the
    // executable's directory only in portable use.
    const std::string exeDir = executableDirectory();
    if (portableUse(exeDir)) return putDirectory(exeDir, buf, size);
    return putDirectory(xdgDirectory("XDG_DATA_HOME", ".local/share"), buf, size);
}

std::string configDirectory(const char* home) {
    // In portable use both files are beside the program.
    const std::string exeDir = executableDirectory();
    if (exeDir == home && portableUse(exeDir)) return home;
    const std::string config = xdgDirectory("XDG_CONFIG_HOME", ".config");
    return entryExists(config + "VornInfo.cfg") ? config : home;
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
