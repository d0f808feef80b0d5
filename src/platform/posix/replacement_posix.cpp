/*
 * Replaces whole files so that a reader finds either the old content or the new, and takes
 * advisory directory locks. A replacement begins by settling which entry is to be taken, then
 * opens an exclusive temporary file beside it; the caller writes to that stream, and finishing
 * syncs, closes and renames it. Replacement carries the state between the calls: a non-null file
 * means one is under way, and finishing or abandoning sets it back to null. Discarding a file and
 * locking a directory stand apart from that sequence.
 */
#include "platform/real_layer.h"
#include "platform/owned_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

// Clashes with another run's or a user's name are rare and only cost a retry.
constexpr int TEMP_ATTEMPTS = 64;
constexpr int LOCK_POLL_MILLIS = 100;

// "list" gives ".", "/list" gives "/" and "/a/list" gives "/a", so the result can always be opened
// as a directory.
std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where a link that leads nowhere would have its file: the link's text
// taken from the link's directory, its directory resolved. A chain of links
// is refused.
bool danglingTarget(std::string& target) {
    char text[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned count.
    const ssize_t n = ::readlink(target.c_str(), text, sizeof text - 1);
    if (n <= 0) return false;
    std::string to(text, static_cast<size_t>(n));
    if (to[0] != '/') to = directoryOf(target) + "/" + to;
    const std::string base = baseOf(to);
    if (base.empty() || base == "." || base == "..") return false;
    char dir[PATH_MAX];
    if (!::realpath(directoryOf(to).c_str(), dir)) return false;
    // dir[1] is zero only when the directory is "/", which must not gain a second slash.
    std::string candidate = std::string(dir) + (dir[1] ? "/" : "") + base;
    struct stat st;
    // Only a name that is certainly free will do: an entry there, even another link, or any error
    // but ENOENT refuses it.
    if (::lstat(candidate.c_str(), &st) == 0 || errno != ENOENT) return false;
    target = candidate;
    return true;
}

// The entry a whole rewrite of `target` is to take; false when what stands
// there may not be replaced.
bool resolveTarget(std::string& target, bool followLink) {
    struct stat st;
    // A missing target is fine, since the rename will then create it.
    if (::lstat(target.c_str(), &st) != 0) return errno == ENOENT;
    if (S_ISREG(st.st_mode)) return true;
    if (!S_ISLNK(st.st_mode) || !followLink) return false;
    char resolved[PATH_MAX];
    if (!::realpath(target.c_str(), resolved)) return errno == ENOENT && danglingTarget(target);
    if (::stat(resolved, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    target = resolved;
    return true;
}

uint64_t mixed(uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// A name beside `target` that no user file is likely to have, different in
// every run and every attempt: "<target>.<pid>-<8 hex digits>.tmp".
std::string temporaryName(const std::string& target, int attempt) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The attempt number changes the seed even when the clock reads the same twice, so a retry
    // gets another name.
    const uint64_t seed = (static_cast<uint64_t>(now.tv_sec) << 32) ^ static_cast<uint64_t>(now.tv_nsec) ^
                          (static_cast<uint64_t>(::getpid()) << 20) ^ static_cast<uint64_t>(attempt);
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%ld-%08x.tmp", static_cast<long>(::getpid()),
                  static_cast<unsigned>(mixed(seed) & 0xFFFFFFFFu));
    return target + suffix;
}

void syncDirectoryOf(const std::string& path) {
    const int fd = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);  // not every file system syncs directories; the file itself is already durable
    ::close(fd);
}

}  // namespace

bool RealDisk::beginReplacement(const char* path, const char* mode, bool followLink, Replacement& r, const HeldDirectory* in) {
    // r may still hold an earlier replacement, whose stream and temporary file would otherwise be
    // left behind.
    abandonReplacement(r);
    std::string target = pathInside(in, path);
    if (!resolveTarget(target, followLink)) return false;
    for (int attempt = 0; attempt < TEMP_ATTEMPTS; ++attempt) {
        const std::string temp = temporaryName(target, attempt);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            // Both cases use up one of the attempts, so the loop ends even if every name is taken.
            if (errno == EEXIST || errno == EINTR) continue;
            return false;
        }
        r.file = ::fdopen(fd, mode);
        if (!r.file) {
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        r.tempPath = temp;
        r.targetPath = target;
        r.disk = this;
        return true;
    }
    return false;
}

bool RealDisk::finishReplacement(Replacement& r) {
    OwnedFile file(std::exchange(r.file, nullptr));
    if (!file) return false;
    // fflush must come first: fsync sees only what has left the stream's own buffer.
    const bool synced = std::fflush(file.get()) == 0 && ::fsync(fileno(file.get())) == 0;
    // closeChecked stands left of && so that it runs even when syncing failed.
    bool ok = closeChecked(file) && synced;
    // Both names share a directory, so the rename swaps the entry in one step.
    if (ok) ok = ::rename(r.tempPath.c_str(), r.targetPath.c_str()) == 0;
    if (ok)
        syncDirectoryOf(r.targetPath);
    else
        ::unlink(r.tempPath.c_str());
    r.tempPath.clear();
    return ok;
}

void RealDisk::abandonReplacement(Replacement& r) {
    OwnedFile file(std::exchange(r.file, nullptr));
    if (!file) return;
    file.reset();
    ::unlink(r.tempPath.c_str());
    r.tempPath.clear();
}

bool RealDisk::discardFile(const char* path, bool followLink, const HeldDirectory* in) {
    std::string p = pathInside(in, path);
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return errno == ENOENT;
    if (S_ISLNK(st.st_mode) && followLink) {
        char resolved[PATH_MAX];
        // A link that leads nowhere counts as already discarded, and the link itself stays.
        if (!::realpath(p.c_str(), resolved)) return errno == ENOENT;
        p = resolved;
        if (::stat(p.c_str(), &st) != 0) return false;
    }
    if (!S_ISREG(st.st_mode)) return false;
    if (::unlink(p.c_str()) == 0) return true;
    // Where the entry can't be removed, for instance in a directory without write permission, the
    // file is emptied instead. It is checked again through the descriptor, as the name may have
    // changed hands; O_NONBLOCK keeps a FIFO from stalling the open.
    const int fd = ::open(p.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool cut = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    return cut;
}

void DirectoryLock::release() {
    if (handle < 0) return;
    ::close(static_cast<int>(handle));  // the lock goes with the descriptor
    handle = -1;
}

LockResult RealDisk::lockDirectory(const char* dir, int waitMillis, DirectoryLock& lock) {
    // flock treats a second descriptor on the same directory as a rival, so a lock still held here
    // would block its own renewal.
    lock.release();
    const int fd = ::open(nativePath(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return LockResult::Unsupported;
    // With waitMillis 250 the lock is tried at 0, 100, 200 and 300 before Busy; with 0 it is tried
    // once.
    for (int waited = 0;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            lock.handle = fd;
            return LockResult::Held;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            ::close(fd);
            return LockResult::Unsupported;
        }
        if (waited >= waitMillis) {
            ::close(fd);
            return LockResult::Busy;
        }
        const timespec pause{0, LOCK_POLL_MILLIS * 1000000L};
        ::nanosleep(&pause, nullptr);
        waited += LOCK_POLL_MILLIS;
    }
}

// Inode numbers are unique only within a device, so both must match; a path that can't be read
// gives false.
bool RealDisk::sameDirectory(const char* a, const char* b) {
    struct stat sa, sb;
    return ::stat(nativePath(a).c_str(), &sa) == 0 && ::stat(nativePath(b).c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace platform
