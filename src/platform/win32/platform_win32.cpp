#include "platform/platform.h"
#include "platform/name_order.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace platform {

namespace {

bool fullPath(const char* path, std::string& out) {
    char buf[MAX_PATH * 2];
    const DWORD n = GetFullPathNameA(path, sizeof buf, buf, nullptr);
    if (n == 0 || n >= sizeof buf) return false;
    out.assign(buf, n);
    return true;
}

bool sameNameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upperAscii(static_cast<unsigned char>(a[i])) != upperAscii(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

}  // namespace

// The held directory cannot be renamed while it is held, so its path still
// names it.
std::string pathInside(const HeldDirectory* in, const char* path) {
    std::string p = path ? path : "";
    if (!in || !in->held() || p.empty() || isSeparator(p[0]) || (p.size() > 1 && p[1] == ':')) return p;
    std::string base = in->path;
    if (!base.empty() && !isSeparator(base.back())) base += '\\';
    return base + p;
}

namespace {

volatile LONG stopFlag = 0;

BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        InterlockedExchange(&stopFlag, 1);
        return TRUE;
    case CTRL_CLOSE_EVENT:
        // The process ends as soon as this returns: wait here, so that the
        // run writes its lists and ends by itself (the system allows a few
        // seconds).
        InterlockedExchange(&stopFlag, 1);
        Sleep(INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

std::string nativePath(const char* path) { return path ? path : ""; }

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool listDirectory(const char* dir, std::vector<DirEntry>& out) {
    out.clear();
    const std::string pattern = std::string(dir ? dir : "") + "\\*";
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(pattern.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) {
        // An empty drive root has not even "." and "..": readable, but empty.
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    std::vector<DirEntry> names;
    bool sawDot = false, sawDotDot = false;
    // Only what a successful call filled in is taken: a failing FindNextFileA
    // leaves the previous entry in fd. Any failure ends the listing, whether
    // ERROR_NO_MORE_FILES or another error.
    do {
        const std::string name = fd.cFileName;
        if (name == ".") {
            sawDot = true;
            continue;
        }
        if (name == "..") {
            sawDotDot = true;
            continue;
        }
        DirEntry entry;
        entry.name = name;
        entry.isDirectory = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entry.isHidden = (fd.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
        // A junction or linked directory is never followed: it could loop.
        if (entry.isDirectory && (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) entry.isHidden = true;
        entry.sizeLow = entry.isDirectory ? 0 : fd.nFileSizeLow;
        names.push_back(std::move(entry));
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    finishListing(names, sawDot, sawDotDot, out);
    return true;
}

bool getCurrentDirectory(char* buf, size_t size) {
    if (size == 0) return false;
    // The length without the terminator when it fits, else the size needed.
    const DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(size), buf);
    if (n == 0 || n >= size) {
        buf[0] = '\0';
        return false;
    }
    return true;
}

bool setCurrentDirectory(const char* path) { return SetCurrentDirectoryA(path) != 0; }

HeldDirectory::~HeldDirectory() {
    if (held()) CloseHandle(reinterpret_cast<HANDLE>(handle));
}

bool holdDirectory(HeldDirectory& dir, const char* path) {
    std::string full;
    if (!fullPath(path, full)) return false;
    // Listing access, shared for reading and writing but not for deletion:
    // while this handle is open no one can rename or remove the directory.
    HANDLE h = CreateFileA(full.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    if (dir.held()) CloseHandle(reinterpret_cast<HANDLE>(dir.handle));
    dir.handle = reinterpret_cast<intptr_t>(h);
    dir.path = full;
    return true;
}

bool enterDirectory(const HeldDirectory& dir) { return dir.held() && SetCurrentDirectoryA(dir.path.c_str()) != 0; }

bool executablePath(char* buf, size_t size) {
    if (size == 0) return false;
    // A path that does not fit comes back cut to size: refuse it.
    const DWORD n = GetModuleFileNameA(nullptr, buf, static_cast<DWORD>(size));
    if (n == 0 || n >= size) {
        buf[0] = '\0';
        return false;
    }
    return true;
}

MoveResult moveFile(const char* from, const char* to) {
    if (MoveFileA(from, to)) {
        // MoveFileA on two hard links of one file can report success and
        // leave both names; that is a taken name, not a move. A change of
        // letter case alone leaves the source findable and is a real move.
        std::string a, b;
        if (GetFileAttributesA(from) != INVALID_FILE_ATTRIBUTES && fullPath(from, a) && fullPath(to, b) &&
            !sameNameIgnoringCase(a, b))
            return MoveResult::NameTaken;
        return MoveResult::Ok;
    }
    switch (GetLastError()) {
    case ERROR_ALREADY_EXISTS:
        return MoveResult::NameTaken;
    case ERROR_ACCESS_DENIED:
        return MoveResult::AccessDenied;
    default:
        return MoveResult::Other;
    }
}

MkdirResult createDirectory(const char* path) {
    if (CreateDirectoryA(path, nullptr)) return MkdirResult::Created;
    // A failure that sets no error code counts as success, like a name taken.
    const DWORD e = GetLastError();
    return (e == ERROR_ALREADY_EXISTS || e == 0) ? MkdirResult::Exists : MkdirResult::Failed;
}

// As fopen, with one difference: the file is shared for deletion too, so a
// file the program holds open (an archive whose members the scan is reading)
// can still be moved, as on POSIX systems. fopen would refuse that move with
// a sharing violation.
std::FILE* openFile(const char* path, const char* mode, const HeldDirectory* in) {
    if (!path || !mode) return nullptr;
    const std::string placed = pathInside(in, path);
    path = placed.c_str();
    const bool update = std::strchr(mode, '+') != nullptr;
    DWORD access = 0, disposition = 0;
    int flags = 0;
    switch (mode[0]) {
    case 'r':
        access = GENERIC_READ | (update ? GENERIC_WRITE : 0);
        disposition = OPEN_EXISTING;
        flags = update ? _O_RDWR : _O_RDONLY;
        break;
    case 'w':
        access = GENERIC_WRITE | (update ? GENERIC_READ : 0);
        disposition = CREATE_ALWAYS;
        flags = update ? _O_RDWR : _O_WRONLY;
        break;
    case 'a':
        access = GENERIC_WRITE | (update ? GENERIC_READ : 0);
        disposition = OPEN_ALWAYS;
        flags = (update ? _O_RDWR : _O_WRONLY) | _O_APPEND;
        break;
    default:
        return nullptr;
    }
    flags |= std::strchr(mode, 'b') ? _O_BINARY : _O_TEXT;
    HANDLE h = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
    if (fd == -1) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, mode);
    if (!f) _close(fd);
    return f;
}

void watchStopRequests() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

bool stopRequested() { return InterlockedCompareExchange(&stopFlag, 0, 0) != 0; }

std::string fallbackDirectory() { return "C:\\"; }

std::string dumpDirectory() { return "h:\\temp\\"; }

bool programHome(char* buf, size_t size) {
    if (!executablePath(buf, size)) return false;
    size_t cut = 0;
    for (size_t i = 0; buf[i]; ++i)
        if (isSeparator(buf[i])) cut = i + 1;
    buf[cut] = '\0';
    return true;
}

bool createProgramHome(const char* dir) {
    const DWORD a = GetFileAttributesA(dir);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace platform
