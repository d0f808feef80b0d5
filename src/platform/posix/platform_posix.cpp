#include "platform/real_layer.h"
#include "platform/name_order.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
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

MoveResult fromErrno(int e) {
    switch (e) {
    case EEXIST:
    case ENOTEMPTY:
    case EISDIR:
        return MoveResult::NameTaken;
    case EACCES:
    case EPERM:
    case ETXTBSY:
        return MoveResult::AccessDenied;
    case EROFS:
        return MoveResult::ReadOnly;
    case ENAMETOOLONG:
        return MoveResult::TooLong;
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
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::string lastComponent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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

// The errors of a rename or link that say the file system lacks the call.
bool lacksNoReplace(int e) { return e == EINVAL || e == ENOSYS || e == ENOTSUP; }
bool lacksLinks(int e) { return e == EPERM || e == EOPNOTSUPP || e == ENOSYS; }

// One side of a move: a directory by descriptor and a name in it.
struct Entry {
    int dir = AT_FDCWD;
    Fd own{-1};  // the directory's descriptor when it was opened for this move
    std::string leaf;
};

bool statEntry(const Entry& e, struct stat& st) {
    return ::fstatat(e.dir, e.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The entry still is the file `id` names, as it was.
bool entryIs(const Entry& e, const FileIdentity& id) {
    struct stat st;
    return statEntry(e, st) && S_ISREG(st.st_mode) && identityOf(st) == id;
}

// Both lead to one directory entry: the same name in the same directory,
// holding the same file.
bool sameEntry(const Entry& a, const Entry& b) {
    if (a.leaf != b.leaf) return false;
    struct stat sa, sb, da, db;
    if (!statEntry(a, sa) || !statEntry(b, sb) || sa.st_dev != sb.st_dev || sa.st_ino != sb.st_ino) return false;
    if (::fstatat(a.dir, ".", &da, 0) != 0 || ::fstatat(b.dir, ".", &db, 0) != 0) return false;
    return da.st_dev == db.st_dev && da.st_ino == db.st_ino;
}

// The copy of a move across file systems, in the target's directory: an
// unnamed file where the file system has them (a kill leaves nothing), else
// a new file under a name of the program's own.
struct PendingCopy {
    int dir;
    int fd = -1;
    std::string tempName;  // empty for an unnamed file

    explicit PendingCopy(int d) : dir(d) {}
    ~PendingCopy() {
        if (fd >= 0) ::close(fd);
        if (!tempName.empty()) ::unlinkat(dir, tempName.c_str(), 0);
    }

    bool create(mode_t mode) {
        fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd >= 0) return true;
        for (unsigned n = 0; n < 64; ++n) {
            const std::string name = ".VornMSX2-move-" + std::to_string(::getpid()) + "-" + std::to_string(n);
            fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) {
                tempName = name;
                ::fchmod(fd, mode);
                return true;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }

    // Puts the whole copy in place under `to` without replacing anything: a
    // link, or where the file system has none, a no-replace rename.
    MoveResult place(const std::string& to) {
        if (tempName.empty()) {
            char proc[64];
            std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
            if (::linkat(AT_FDCWD, proc, dir, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return MoveResult::Ok;
            return errno == EEXIST ? MoveResult::NameTaken : fromErrno(errno);
        }
        if (::linkat(dir, tempName.c_str(), dir, to.c_str(), 0) == 0) {
            ::unlinkat(dir, tempName.c_str(), 0);
            tempName.clear();
            return MoveResult::Ok;
        }
        int e = errno;
        if (lacksLinks(e)) {
            if (::renameat2(dir, tempName.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) {
                tempName.clear();
                return MoveResult::Ok;
            }
            e = errno;
            if (lacksNoReplace(e)) return MoveResult::NoSafeMove;
        }
        return e == EEXIST ? MoveResult::NameTaken : fromErrno(e);
    }
};

void syncDirectory(int dir) {
    Fd d(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.fd >= 0) ::fsync(d.fd);
}

// Removes the source of a move that left a whole copy, only while its name
// still leads to the file `id`: it is renamed to a private name in its own
// directory first and looked at there, so what is checked is what goes.
// Without no-replace renames it is looked at under its name just before the
// removal. Anything else under the name stays. 0 when the source is gone
// from its name, else why it stays (its copy must then go).
int removeSource(const Entry& src, const FileIdentity& id) {
    for (unsigned n = 0; n < 16; ++n) {
        Entry priv;
        priv.dir = src.dir;
        priv.leaf = ".VornMSX2-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".old";
        if (::renameat2(src.dir, src.leaf.c_str(), priv.dir, priv.leaf.c_str(), RENAME_NOREPLACE) == 0) {
            if (!entryIs(priv, id)) {  // another file took the name meanwhile: it gets it back
                ::renameat2(priv.dir, priv.leaf.c_str(), src.dir, src.leaf.c_str(), RENAME_NOREPLACE);
                return 0;
            }
            if (::unlinkat(priv.dir, priv.leaf.c_str(), 0) == 0) return 0;
            const int e = errno;
            ::renameat2(priv.dir, priv.leaf.c_str(), src.dir, src.leaf.c_str(), RENAME_NOREPLACE);
            return e;
        }
        if (errno == EEXIST) continue;
        if (!lacksNoReplace(errno)) return errno;
        break;
    }
    if (!entryIs(src, id)) return 0;
    return ::unlinkat(src.dir, src.leaf.c_str(), 0) == 0 ? 0 : errno;
}

// A source that cannot be removed (a read-only or refusing file system)
// keeps its place; the copy just put under the target's name goes again,
// while that name still holds it, so no second copy stays behind.
MoveResult keepSourceOnly(const Entry& dst, const FileIdentity& copy, int e) {
    if (entryIs(dst, copy)) ::unlinkat(dst.dir, dst.leaf.c_str(), 0);
    return fromErrno(e);
}

// Across file systems: the copy is read from the very descriptor whose
// identity is checked, written whole and made durable before it gets the
// target's name, which it takes without replacing anything. A file written
// to while it is copied is not moved. A kill at any moment leaves the
// source, or the source and a whole copy: never a cut file under the
// target's name.
MoveResult copyAcross(const Entry& src, const Entry& dst, const FileIdentity& id) {
    struct stat st;
    Fd in(openRegular(src.leaf.c_str(), O_RDONLY | O_NOFOLLOW, st, src.dir));
    if (in.fd < 0) return errno == ENXIO || errno == ELOOP ? MoveResult::Changed : fromErrno(errno);
    if (!(identityOf(st) == id)) return MoveResult::Changed;
    PendingCopy copy(dst.dir);
    if (!copy.create(st.st_mode & 07777)) return fromErrno(errno);
    if (!copyData(in.fd, copy.fd) || ::fsync(copy.fd) != 0) return MoveResult::Other;
    struct stat after;
    if (::fstat(in.fd, &after) != 0 || !(identityOf(after) == id)) return MoveResult::Changed;
    struct stat made;
    if (::fstat(copy.fd, &made) != 0) return MoveResult::Other;
    const MoveResult placed = copy.place(dst.leaf);
    if (placed != MoveResult::Ok) return placed;
    syncDirectory(dst.dir);
    if (const int e = removeSource(src, id)) return keepSourceOnly(dst, identityOf(made), e);
    return MoveResult::Ok;
}

MoveResult afterFailedMove(const Entry& src, const Entry& dst, const FileIdentity& id, int e) {
    // Only a taken name can be the file's own name; only then are the two
    // entries looked at.
    if (e == EEXIST && sameEntry(src, dst)) return MoveResult::Ok;
    if (e == EXDEV) return copyAcross(src, dst, id);
    return fromErrno(e);
}

// No no-replace rename on this file system: a hard link fails on a taken
// name just the same, and cannot take a directory. Without links either,
// no move is safe from replacing a file.
MoveResult linkThenUnlink(const Entry& src, const Entry& dst, const FileIdentity& id) {
    if (::linkat(src.dir, src.leaf.c_str(), dst.dir, dst.leaf.c_str(), 0) != 0) {
        const int e = errno;
        if (e != EEXIST && lacksLinks(e)) return MoveResult::NoSafeMove;
        return afterFailedMove(src, dst, id, e);
    }
    if (!entryIs(dst, id)) {
        // The name led to another file at the link: only the new link goes.
        ::unlinkat(dst.dir, dst.leaf.c_str(), 0);
        return MoveResult::Changed;
    }
    if (const int e = removeSource(src, id)) return keepSourceOnly(dst, id, e);
    return MoveResult::Ok;
}

// The move itself, between two entries. The source must be a regular file
// (and, with `expected`, that file, as it was read); after a rename, the
// entry under the new name must be the file that was looked at, else it is
// put back without replacing anything.
MoveResult moveBetween(const Entry& src, const Entry& dst, const FileIdentity* expected) {
    struct stat st;
    if (!statEntry(src, st)) return fromErrno(errno);
    if (!S_ISREG(st.st_mode)) return expected ? MoveResult::Changed : MoveResult::Other;
    const FileIdentity id = identityOf(st);
    if (expected && !(id == *expected)) return MoveResult::Changed;
    if (::renameat2(src.dir, src.leaf.c_str(), dst.dir, dst.leaf.c_str(), RENAME_NOREPLACE) == 0) {
        if (entryIs(dst, id)) return MoveResult::Ok;
        ::renameat2(dst.dir, dst.leaf.c_str(), src.dir, src.leaf.c_str(), RENAME_NOREPLACE);
        return MoveResult::Changed;
    }
    const int e = errno;
    if (lacksNoReplace(e)) return linkThenUnlink(src, dst, id);
    return afterFailedMove(src, dst, id, e);
}

// The entry for a path, its directory opened by following links as the
// system does.
bool entryOfPath(const std::string& path, Entry& e) {
    e.own.fd = ::open(parentOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    e.dir = e.own.fd;
    e.leaf = lastComponent(path);
    return e.own.fd >= 0;
}

// Splits a path at its separators; empty levels are dropped.
std::vector<std::string> levelsOf(const std::string& path) {
    std::vector<std::string> levels;
    size_t at = 0;
    while (at <= path.size()) {
        const size_t slash = std::min(path.find('/', at), path.size());
        if (slash > at) levels.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return levels;
}

// Opens the directory `name` inside `base` without following a link.
PlaceResult openLevel(int base, const std::string& name, int& fd) {
    fd = name == ".." ? -1 : ::openat(base, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return PlaceResult::Held;
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (name == "..") return PlaceResult::Failed;
    if (::fstatat(base, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? PlaceResult::Missing : PlaceResult::Failed;
    if (S_ISLNK(st.st_mode)) return PlaceResult::Link;
    return S_ISDIR(st.st_mode) ? PlaceResult::Failed : PlaceResult::NotDirectory;
}

// Walks `levels` down from `base`, creating each first when `create`; the
// last directory reached into `fd`.
PlaceResult walkLevels(int base, const std::vector<std::string>& levels, bool create, Fd& fd) {
    int at = base;
    for (size_t i = 0; i < levels.size(); ++i) {
        const std::string& level = levels[i];
        if (create && level != "." && level != "..") ::mkdirat(at, level.c_str(), 0777);
        int next = -1;
        const PlaceResult r = openLevel(at, level, next);
        // Only the last level may be something else under its name; below
        // a file nothing can be made.
        if (r == PlaceResult::NotDirectory && i + 1 < levels.size()) return PlaceResult::Failed;
        if (r != PlaceResult::Held) return r;
        if (fd.fd >= 0) ::close(fd.fd);
        fd.fd = next;
        at = next;
    }
    if (fd.fd < 0) fd.fd = ::fcntl(base, F_DUPFD_CLOEXEC, 0);
    return fd.fd >= 0 ? PlaceResult::Held : PlaceResult::Failed;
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

size_t pathLength(const std::string& path) { return path.size(); }

std::string shownText(const std::string& text) { return text; }

bool writeConsoleText(std::FILE* f, const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), f) == text.size();
}

bool RealDisk::listDirectory(const char* dir, std::vector<DirEntry>& out, size_t most, const HeldDirectory* in) {
    out.clear();
    const std::string base = pathInside(in, dir);
    DIR* d = ::opendir(base.c_str());
    if (!d) return false;
    std::vector<DirEntry> names;
    bool sawDot = false, sawDotDot = false;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == ".") { sawDot = true; continue; }
        if (name == "..") { sawDotDot = true; continue; }
        if (names.size() == most) {
            ::closedir(d);
            return false;
        }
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
        const uint64_t size = entry.isDirectory ? 0 : static_cast<uint64_t>(st.st_size);
        entry.sizeLow = static_cast<uint32_t>(size & 0xFFFFFFFFu);
        entry.sizeHigh = static_cast<uint32_t>(size >> 32);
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

bool RealDisk::enterDirectory(const char* name) {
    Fd d(::open(name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return d.fd >= 0 && ::fchdir(d.fd) == 0;
}

bool RealHost::getCurrentDirectory(char* buf, size_t size) {
    if (size == 0) return false;
    if (!::getcwd(buf, size)) {
        buf[0] = '\0';
        return false;
    }
    return true;
}

bool RealHost::setCurrentDirectory(const char* path) { return ::chdir(nativePath(path).c_str()) == 0; }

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

bool RealDisk::holdDirectory(HeldDirectory& dir, const char* path) {
    // O_PATH: a directory the run may enter but not list is held all the same.
    const int fd = ::open(nativePath(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    if (dir.held()) ::close(static_cast<int>(dir.handle));
    dir.handle = fd;
    dir.path = path;
    return true;
}

bool RealDisk::enterHeldDirectory(const HeldDirectory& dir) { return dir.held() && ::fchdir(static_cast<int>(dir.handle)) == 0; }

bool RealHost::executablePath(char* buf, size_t size) {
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

MoveResult RealDisk::moveFile(const char* from, const char* to) {
    Entry src, dst;
    if (!entryOfPath(nativePath(from), src)) return fromErrno(errno);
    if (!entryOfPath(nativePath(to), dst)) return fromErrno(errno);
    return moveBetween(src, dst, nullptr);
}

MoveResult RealDisk::moveEntry(const char* from, const FileIdentity* expected, const HeldDirectory* into, const char* to) {
    Entry src, dst;
    src.leaf = from;
    std::vector<std::string> levels = levelsOf(nativePath(to));
    if (levels.empty()) return MoveResult::Other;
    dst.leaf = levels.back();
    levels.pop_back();
    std::erase(levels, std::string("."));
    dst.dir = into && into->held() ? static_cast<int>(into->handle) : AT_FDCWD;
    if (levels.empty()) return moveBetween(src, dst, expected);
    switch (walkLevels(dst.dir, levels, false, dst.own)) {
    case PlaceResult::Held: break;
    case PlaceResult::Link: return MoveResult::LinkOnTheWay;
    default: return MoveResult::Other;
    }
    dst.dir = dst.own.fd;
    return moveBetween(src, dst, expected);
}

PlaceResult RealDisk::holdPlace(HeldDirectory& dir, const char* path, bool create, const HeldDirectory* in) {
    std::string p = nativePath(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    std::vector<std::string> levels = levelsOf(p);
    if (levels.empty()) return PlaceResult::Failed;
    Fd base(-1);
    int from = in && in->held() ? static_cast<int>(in->handle) : AT_FDCWD;
    // Inside a held directory every path is taken as inside it.
    if (p[0] == '/' && from == AT_FDCWD) {
        // An absolute place: its parents are taken as the system finds them.
        base.fd = ::open(parentOf(p).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (base.fd < 0) return errno == ENOENT ? PlaceResult::Missing : PlaceResult::Failed;
        from = base.fd;
        levels = {levels.back()};
    }
    Fd fd(-1);
    const PlaceResult r = walkLevels(from, levels, create, fd);
    if (r != PlaceResult::Held) return r;
    if (dir.held()) ::close(static_cast<int>(dir.handle));
    dir.handle = fd.fd;
    fd.fd = -1;
    dir.path = path;
    return PlaceResult::Held;
}

void RealHost::watchStopRequests() {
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

bool RealHost::stopRequested() { return stopFlag != 0; }

std::FILE* RealDisk::openFile(const char* path, const char* mode, const HeldDirectory* in, bool followLink) {
    if (!path || !mode) return nullptr;
    int flags = openFlags(mode);
    if (flags == -1) return nullptr;
    // A file written to is never reached through a link.
    if (!followLink || (flags & O_ACCMODE) != O_RDONLY) flags |= O_NOFOLLOW;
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

namespace {

int entryBase(const HeldDirectory* in) { return in && in->held() ? static_cast<int>(in->handle) : AT_FDCWD; }

}  // namespace

std::FILE* RealDisk::openEntry(const char* name, FileIdentity* id, const HeldDirectory* in) {
    struct stat st;
    const int fd = openRegular(name, O_RDONLY | O_NOFOLLOW, st, entryBase(in));
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        ::close(fd);
        return nullptr;
    }
    if (id) *id = identityOf(st);
    return f;
}

// Straight from the descriptor: a stream would only cost a call to learn
// its mode and a buffer the data passes through.
EntryRead RealDisk::readEntry(const char* name, uint8_t* to, size_t want, FileIdentity* id, const HeldDirectory* in) {
    EntryRead r;
    struct stat st;
    const Fd fd(openRegular(name, O_RDONLY | O_NOFOLLOW, st, entryBase(in)));
    if (fd.fd < 0) return r;
    r.opened = true;
    if (id) *id = identityOf(st);
    while (r.got < want) {
        const ssize_t n = ::read(fd.fd, to + r.got, want - r.got);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            r.error = errno ? errno : EIO;
            break;
        }
        r.got += static_cast<size_t>(n);
    }
    return r;
}

int duplicateDescriptor(std::FILE* f) { return f ? ::fcntl(::fileno(f), F_DUPFD_CLOEXEC, 0) : -1; }
void closeDescriptor(int fd) { ::close(fd); }
int descriptorOf(std::FILE* f) { return f ? ::fileno(f) : -1; }

void* loadLibrary(const char* soname, std::string& why) {
    void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* text = ::dlerror();
        why = text ? text : soname;
    }
    return library;
}

void* librarySymbol(void* library, const char* name) { return library ? ::dlsym(library, name) : nullptr; }

bool RealDisk::entryIdentity(const char* name, FileIdentity& id) {
    struct stat st;
    if (::lstat(name, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    id = identityOf(st);
    return true;
}

EntryKind RealDisk::entryKind(const char* name) {
    struct stat st;
    if (::lstat(name, &st) != 0) return EntryKind::Missing;
    if (S_ISREG(st.st_mode)) return EntryKind::Regular;
    if (S_ISDIR(st.st_mode)) return EntryKind::Directory;
    return EntryKind::Other;
}

std::string RealHost::fallbackDirectory() { return homeDirectory(); }

std::string RealHost::dumpDirectory() { return homeDirectory() + "temp/"; }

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
    if (!realHost().executablePath(exe, sizeof exe)) return "";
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

bool RealHost::programHome(char* buf, size_t size) {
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

std::string RealHost::configDirectory(const char* home) {
    // In portable use both files are beside the program.
    const std::string exeDir = executableDirectory();
    if (exeDir == home && portableUse(exeDir)) return home;
    const std::string config = xdgDirectory("XDG_CONFIG_HOME", ".config");
    return entryExists(config + "VornInfo.cfg") ? config : home;
}

bool RealDisk::createProgramHome(const char* dir) {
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

// On Linux a priority (nice value) is the thread's own; five steps down
// leaves it about a third of a processor beside a thread of the default one.
void lowerThreadPriority() { ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 5); }

bool heldDirectoriesStayMovable() { return true; }

}  // namespace platform
