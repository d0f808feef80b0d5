/*
 * Replaces a file by filling a temporary beside it and moving that over the name, deletes files,
 * and locks or compares directories. A replacement begins with beginReplacement, is written
 * through r.file, and ends with finishReplacement or abandonReplacement; a non-null r.file marks
 * one in progress, and both endings take it out. Beginning a replacement and discarding a file
 * apply the same rules to links, directories and read-only files. Locking and comparing rest on
 * the identity the file system reports for a directory, so two spellings of one directory count as
 * the same.
 */
#include "platform/real_layer.h"
#include "platform/owned_file.h"
#include "platform/win32/wide.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <utility>
#include <windows.h>

namespace platform {

namespace {

using win32::attributesOf;
using win32::widePath;

constexpr int TEMP_ATTEMPTS = 64;
constexpr DWORD LOCK_POLL_MILLIS = 100;

using FinalPathFn = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);

// The file a link leads to, by the path the system gives its open handle.
// The call exists from Vista on; without it a link cannot be followed.
bool finalPathOf(const std::string& path, std::string& out) {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (!kernel) return false;
    const auto fn = reinterpret_cast<FinalPathFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "GetFinalPathNameByHandleW")));
    if (!fn) return false;
    // Access 0 asks for no data, so a file that cannot be read can still be queried. Without
    // FILE_FLAG_OPEN_REPARSE_POINT the open goes through the link, and a dangling link fails here.
    HANDLE h = CreateFileW(widePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    std::wstring buf(32768, L'\0');
    const DWORD n = fn(h, buf.data(), static_cast<DWORD>(buf.size()), 0);
    CloseHandle(h);
    // On success n leaves out the terminating null; if the buffer is too small, n is the size
    // needed and buf holds no path.
    if (n == 0 || n >= buf.size()) return false;
    out = win32::withoutLongForm(win32::toUtf8(buf.data(), n));
    return true;
}

// A name that a replacing move will take: absent, or a plain file that is
// neither read-only (the move is refused then) nor a directory.
bool replaceable(DWORD attrs) {
    // INVALID_FILE_ATTRIBUTES has all bits set and would be refused here, so callers settle a
    // missing file first.
    return !(attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT));
}

// Accepts a missing file but not a missing directory, which gives a different error. A followed
// link changes target to the file behind it, so the replacement leaves the link in place; a link
// that is not followed is refused by replaceable.
bool resolveTarget(std::string& target, bool followLink) {
    DWORD attrs = attributesOf(target);
    if (attrs == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
    if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) && !(attrs & FILE_ATTRIBUTE_DIRECTORY) && followLink) {
        std::string resolved;
        if (!finalPathOf(target, resolved)) return false;
        attrs = attributesOf(resolved);
        if (attrs == INVALID_FILE_ATTRIBUTES) return false;
        target = resolved;
    }
    return replaceable(attrs);
}

// Spreads each seed bit over the whole result, so that seeds differing just in the attempt number
// give unrelated digits.
uint32_t mixed(uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return static_cast<uint32_t>(x ^ (x >> 31));
}

// "<target>.<pid>-<8 hex digits>.tmp", different in every run and attempt.
std::string temporaryName(const std::string& target, int attempt) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const uint64_t seed = static_cast<uint64_t>(now.QuadPart) ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 32) ^
                          (static_cast<uint64_t>(GetTickCount()) << 16) ^ static_cast<uint64_t>(attempt);
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%lu-%08x.tmp", static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<unsigned>(mixed(seed)));
    return target + suffix;
}

// Volume and file index: the identity of a directory, whatever path names it.
bool directoryIdentity(const char* dir, DWORD& volume, DWORD& high, DWORD& low) {
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory. It opens plain files
    // as well, hence the attribute check below. A link to a directory yields the identity of the
    // directory it leads to.
    HANDLE h = CreateFileW(widePath(dir).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info) != 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(h);
    if (!ok) return false;
    volume = info.dwVolumeSerialNumber;
    high = info.nFileIndexHigh;
    low = info.nFileIndexLow;
    return true;
}

}  // namespace

// On success r owns the open temporary and both paths; on failure no temporary is meant to remain
// and r.file is null.
bool RealDisk::beginReplacement(const char* path, const char* mode, bool followLink, Replacement& r, const HeldDirectory* in) {
    abandonReplacement(r);
    std::string target = pathInside(in, path);
    if (!resolveTarget(target, followLink)) return false;
    const int textFlag = std::strchr(mode, 'b') ? _O_BINARY : _O_TEXT;
    for (int attempt = 0; attempt < TEMP_ATTEMPTS; ++attempt) {
        // The temporary shares the target's directory, so the final move stays on one volume;
        // MoveFileExW is not given leave to copy across volumes.
        const std::string temp = temporaryName(target, attempt);
        // CREATE_NEW fails on any name that exists, a link included.
        HANDLE h = CreateFileW(widePath(temp).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD e = GetLastError();
            // A taken name is worth another attempt; other errors, such as a denied directory,
            // would meet the next name too.
            if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) continue;
            return false;
        }
        // From here the descriptor owns h, and after _fdopen the stream owns the descriptor. Each
        // failure path closes just the current owner, since closing a lower one as well would
        // close it twice.
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | textFlag);
        if (fd == -1) {
            CloseHandle(h);
            DeleteFileW(widePath(temp).c_str());
            return false;
        }
        r.file = _fdopen(fd, mode);
        if (!r.file) {
            _close(fd);
            DeleteFileW(widePath(temp).c_str());
            return false;
        }
        r.tempPath = temp;
        r.targetPath = target;
        r.disk = this;
        return true;
    }
    return false;
}

// The new content is flushed to disk before the move, so the target name is not given to data
// still in buffers. If a step before the move fails, the old target is left as it was.
bool RealDisk::finishReplacement(Replacement& r) {
    OwnedFile file(std::exchange(r.file, nullptr));
    if (!file) return false;
    const bool committed = std::fflush(file.get()) == 0 && _commit(_fileno(file.get())) == 0;
    // closeChecked stands left of && so that it runs even when the flush failed; the move and the
    // delete below need the file closed.
    bool ok = closeChecked(file) && committed;
    if (ok)
        ok = MoveFileExW(widePath(r.tempPath).c_str(), widePath(r.targetPath).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) DeleteFileW(widePath(r.tempPath).c_str());
    r.tempPath.clear();
    return ok;
}

// Does nothing when r.file is null, so it may follow finishReplacement or be called twice.
void RealDisk::abandonReplacement(Replacement& r) {
    OwnedFile file(std::exchange(r.file, nullptr));
    if (!file) return;
    file.reset();  // an open file is not deleted
    DeleteFileW(widePath(r.tempPath).c_str());
    r.tempPath.clear();
}

// True means the file is gone, was never there, or has been cut to zero length because it could
// not be deleted. A caller must not take true to mean that the name is free.
bool RealDisk::discardFile(const char* path, bool followLink, const HeldDirectory* in) {
    std::string p = pathInside(in, path);
    DWORD attrs = attributesOf(p);
    if (attrs == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
    if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) && !(attrs & FILE_ATTRIBUTE_DIRECTORY) && followLink) {
        // The same string serves as input and output: finalPathOf reads the path before it assigns
        // the result.
        if (!finalPathOf(p, p)) return false;
        attrs = attributesOf(p);
        if (attrs == INVALID_FILE_ATTRIBUTES) return false;
    }
    if (!replaceable(attrs)) return false;
    if (DeleteFileW(widePath(p).c_str())) return true;
    // The fallback empties the file in place. FILE_FLAG_OPEN_REPARSE_POINT keeps it from reaching
    // through a link that has taken the name since the check.
    HANDLE h = CreateFileW(widePath(p).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool cut = FlushFileBuffers(h) != 0;
    CloseHandle(h);
    return cut;
}

// Closing the last handle destroys the mutex, which is what lets a waiting lockDirectory succeed.
// The -1 makes a second call harmless.
void DirectoryLock::release() {
    if (handle == -1) return;
    CloseHandle(reinterpret_cast<HANDLE>(handle));
    handle = -1;
}

// The lock is a named mutex, named for the directory's identity; it exists
// as long as the run that made it holds its handle.
LockResult RealDisk::lockDirectory(const char* dir, int waitMillis, DirectoryLock& lock) {
    // A lock still held on the same directory would otherwise be found by the loop below and
    // reported as Busy.
    lock.release();
    DWORD volume = 0, high = 0, low = 0;
    if (!directoryIdentity(dir, volume, high, low)) return LockResult::Unsupported;
    char name[80];
    // Volume 0x1a2b with index 0 and 0x3c ends the name in 00001a2b-000000000000003c. The Global
    // prefix makes the name visible across sessions.
    std::snprintf(name, sizeof name, "Global\\VornMSX2-%08lx-%08lx%08lx", static_cast<unsigned long>(volume),
                  static_cast<unsigned long>(high), static_cast<unsigned long>(low));
    for (int waited = 0;;) {
        // The mutex is never owned or waited on: creating it is taking the lock, so the error code
        // must be read at once to tell a new mutex from an existing one.
        HANDLE h = CreateMutexA(nullptr, FALSE, name);  // the name is ASCII
        const DWORD e = GetLastError();
        if (h && e != ERROR_ALREADY_EXISTS) {
            lock.handle = reinterpret_cast<intptr_t>(h);
            return LockResult::Held;
        }
        // CreateMutexA also returns a handle to an existing mutex; keeping it would hold the
        // lock's name alive after its holder has gone.
        if (h) CloseHandle(h);
        // Another user's run holds a mutex this user may not open.
        if (!h && e != ERROR_ACCESS_DENIED) return LockResult::Unsupported;
        // Tested after a try, so a wait of 0 still tries once. With 250 the tries come at 0, 100,
        // 200 and 300 ms, and then Busy is returned.
        if (waited >= waitMillis) return LockResult::Busy;
        Sleep(LOCK_POLL_MILLIS);
        waited += static_cast<int>(LOCK_POLL_MILLIS);
    }
}

// Also false when either directory cannot be opened, so false does not prove that they differ.
bool RealDisk::sameDirectory(const char* a, const char* b) {
    DWORD va = 0, ha = 0, la = 0, vb = 0, hb = 0, lb = 0;
    return directoryIdentity(a, va, ha, la) && directoryIdentity(b, vb, hb, lb) && va == vb && ha == hb && la == lb;
}

}  // namespace platform
