#include "platform/real_layer.h"
#include "platform/owned_file.h"
#include "platform/name_order.h"
#include "platform/win32/wide.h"

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace platform {

namespace {

using win32::attributesOf;
using win32::fullPath;
using win32::widePath;

// As the file system compares names: every letter, not only ASCII, as upper case.
std::wstring upperCase(const std::string& name) {
    std::wstring w = win32::toWide(name);
    if (!w.empty()) LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, w.data(), static_cast<int>(w.size()), w.data(),
                                 static_cast<int>(w.size()));
    return w;
}

bool sameNameIgnoringCase(const std::string& a, const std::string& b) { return upperCase(a) == upperCase(b); }

// The names Windows gives to devices in every directory (CON, PRN, AUX, NUL,
// COM1-9, LPT1-9 and the console's own two), with any extension and with
// blanks before it: "aux.rom" and "com1 .zip" open a serial port.
bool isReservedName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
    std::string stem;
    for (const char* p = base; *p && *p != '.'; ++p) stem += static_cast<char>(upperAscii(static_cast<unsigned char>(*p)));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    static const char* const DEVICES[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* d : DEVICES)
        if (stem == d) return true;
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) && stem[3] >= '1' &&
           stem[3] <= '9';
}

struct Handle {
    HANDLE h;
    explicit Handle(HANDLE x) : h(x) {}
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE release() {
        HANDLE x = h;
        h = INVALID_HANDLE_VALUE;
        return x;
    }
};

FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
            (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
            static_cast<int64_t>((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                 info.ftLastWriteTime.dwLowDateTime)};
}

bool handleIdentity(HANDLE h, FileIdentity& id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return false;
    id = identityOf(info);
    return true;
}

// A handle on a file of a disk, not a link to one, or INVALID_HANDLE_VALUE.
HANDLE openDiskFile(const char* path, DWORD access, DWORD disposition, DWORD flags, FileIdentity* id) {
    if (isReservedName(path)) return INVALID_HANDLE_VALUE;
    Handle h(CreateFileW(widePath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr));
    if (h.h == INVALID_HANDLE_VALUE || GetFileType(h.h) != FILE_TYPE_DISK) return INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h.h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return INVALID_HANDLE_VALUE;
    if (id) *id = identityOf(info);
    return h.release();
}

std::FILE* streamOf(HANDLE h, int flags, const char* mode) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
    if (fd == -1) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, mode);
    if (!f) _close(fd);
    return f;
}

bool copyHandle(HANDLE in, HANDLE out) {
    char buf[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in, buf, sizeof buf, &got, nullptr)) return false;
        if (got == 0) return true;
        for (DWORD done = 0; done < got;) {
            DWORD put = 0;
            if (!WriteFile(out, buf + done, got - done, &put, nullptr) || put == 0) return false;
            done += put;
        }
    }
}

MoveResult fromLastError(DWORD e) {
    switch (e) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return MoveResult::NameTaken;
    case ERROR_ACCESS_DENIED:
        return MoveResult::AccessDenied;
    case ERROR_WRITE_PROTECT:
        return MoveResult::ReadOnly;
    case ERROR_FILENAME_EXCED_RANGE:
        return MoveResult::TooLong;
    default:
        return MoveResult::Other;
    }
}

// Across volumes: the copy is read from the very handle whose identity is
// checked, written whole and flushed under a new name of its own beside the
// target, then renamed to the target without replacing anything; a file
// written to meanwhile is not moved. The source is removed last, by that
// same handle, so nothing else under its name can go. A kill leaves the
// source, or the source and a whole copy, never a cut file under the
// target's name.
MoveResult copyAcrossVolumes(const char* from, const char* to, const FileIdentity& id) {
    FileIdentity seen;
    Handle in(openDiskFile(from, GENERIC_READ | DELETE, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, &seen));
    if (in.h == INVALID_HANDLE_VALUE)
        in.h = openDiskFile(from, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, &seen);
    if (in.h == INVALID_HANDLE_VALUE) return MoveResult::Other;
    if (!(seen == id)) return MoveResult::Changed;
    std::string dir = to;
    const size_t cut = dir.find_last_of("\\/:");
    dir = cut == std::string::npos ? std::string() : dir.substr(0, cut + 1);
    std::string temp;
    HANDLE out = INVALID_HANDLE_VALUE;
    for (unsigned n = 0; n < 100 && out == INVALID_HANDLE_VALUE; ++n) {
        char name[64];
        std::snprintf(name, sizeof name, "~VornMSX2-%lu-%u.tmp", static_cast<unsigned long>(GetCurrentProcessId()), n);
        temp = dir + name;
        out = CreateFileW(widePath(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                          nullptr);
        if (out == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return fromLastError(GetLastError());
    }
    if (out == INVALID_HANDLE_VALUE) return MoveResult::Other;
    const bool written = copyHandle(in.h, out) && FlushFileBuffers(out);
    const bool closed = CloseHandle(out) != 0;
    if (!written || !closed || !handleIdentity(in.h, seen) || !(seen == id)) {
        DeleteFileW(widePath(temp).c_str());
        return written && closed ? MoveResult::Changed : MoveResult::Other;
    }
    if (!MoveFileExW(widePath(temp).c_str(), widePath(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD e = GetLastError();
        DeleteFileW(widePath(temp).c_str());
        return fromLastError(e);
    }
    // Both copies are whole at this point; a failed removal leaves two.
    FILE_DISPOSITION_INFO gone = {TRUE};
    SetFileInformationByHandle(in.h, FileDispositionInfo, &gone, sizeof gone);
    return MoveResult::Ok;
}

// Whether `path` leads to the file `id` was taken from. Wine gives each
// drive letter a serial of its own, also for one file system: the file is
// told by its index, size and time.
bool sameFileAt(const char* path, const FileIdentity& id) {
    FileIdentity now;
    Handle h(openDiskFile(path, 0, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, &now));
    return h.h != INVALID_HANDLE_VALUE && now.index == id.index && now.size == id.size && now.modified == id.modified;
}

// The source must be a file of the disk (with `expected`, that file as it
// was read). No copy is allowed to MoveFileExW: across volumes it would copy
// straight into the target's name. After a rename the new name must hold
// the file, else it goes back without replacing anything.
MoveResult checkedMove(const char* from, const char* to, const FileIdentity* expected) {
    FileIdentity id;
    {
        Handle h(openDiskFile(from, 0, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, &id));
        if (h.h == INVALID_HANDLE_VALUE)
            return expected && attributesOf(from) != INVALID_FILE_ATTRIBUTES ? MoveResult::Changed
                                                                                   : MoveResult::Other;
    }
    if (expected && !(id == *expected)) return MoveResult::Changed;
    if (!MoveFileExW(widePath(from).c_str(), widePath(to).c_str(), 0)) {
        const DWORD e = GetLastError();
        if (e == ERROR_NOT_SAME_DEVICE) return copyAcrossVolumes(from, to, id);
        return fromLastError(e);
    }
    // A move between two hard links of one file can report success and
    // leave both names; that is a taken name, not a move. What the old name
    // leads to now is told by its identity: a case-insensitive lookup may
    // find a sibling that differs in case alone, another file. A change of
    // letter case alone leaves the source findable and is a real move.
    std::string a, b;
    if (sameFileAt(from, id) && fullPath(from, a) && fullPath(to, b) && !sameNameIgnoringCase(a, b))
        return MoveResult::NameTaken;
    if (sameFileAt(to, id)) return MoveResult::Ok;
    MoveFileExW(widePath(to).c_str(), widePath(from).c_str(), 0);
    return MoveResult::Changed;
}

// Splits a path at its separators; empty levels are dropped.
std::vector<std::string> levelsOf(const std::string& path) {
    std::vector<std::string> levels;
    size_t at = 0;
    while (at <= path.size()) {
        const size_t sep = std::min(path.find_first_of("\\/", at), path.size());
        if (sep > at) levels.push_back(path.substr(at, sep - at));
        at = sep + 1;
    }
    return levels;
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

bool RealDisk::listDirectory(const char* dir, std::vector<DirEntry>& out, size_t most, const HeldDirectory* in) {
    out.clear();
    const std::wstring pattern = widePath(pathInside(in, dir) + "\\*");
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) {
        // An empty drive root has not even "." and "..": readable, but empty.
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    std::vector<DirEntry> names;
    bool sawDot = false, sawDotDot = false;
    // Only what a successful call filled in is taken: a failing FindNextFileW
    // leaves the previous entry in fd. Any failure ends the listing, whether
    // ERROR_NO_MORE_FILES or another error.
    do {
        const std::string name = win32::toUtf8(fd.cFileName, wcslen(fd.cFileName));
        if (name == ".") {
            sawDot = true;
            continue;
        }
        if (name == "..") {
            sawDotDot = true;
            continue;
        }
        if (names.size() == most) {
            FindClose(h);
            return false;
        }
        DirEntry entry;
        entry.name = name;
        entry.isDirectory = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entry.isHidden = (fd.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
        // A junction or linked directory is never followed: it could loop.
        if (entry.isDirectory && (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) entry.isHidden = true;
        entry.sizeLow = entry.isDirectory ? 0 : fd.nFileSizeLow;
        entry.sizeHigh = entry.isDirectory ? 0 : fd.nFileSizeHigh;
        entry.isRegular = !entry.isDirectory && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                          !isReservedName(name.c_str());
        names.push_back(std::move(entry));
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    finishListing(names, sawDot, sawDotDot, out);
    return true;
}

namespace {

// The current directory in UTF-8; empty when it cannot be had.
std::string currentDirectory() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        // The length without the terminator when it fits, else the size needed.
        const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
        if (n == 0) return "";
        if (n < buf.size()) return win32::withoutLongForm(win32::toUtf8(buf.data(), n));
        buf.resize(n);
    }
}

// The current directory may be longer than the old limit where the system
// allows it (a manifest with longPathAware).
bool changeDirectory(const std::string& path) { return SetCurrentDirectoryW(widePath(path).c_str()) != 0; }

// The result of a call that fills a buffer: false (and buf empty) when it
// does not fit.
bool copyOut(const std::string& s, char* buf, size_t size) {
    if (size == 0) return false;
    if (s.empty() || s.size() >= size) {
        buf[0] = '\0';
        return false;
    }
    std::memcpy(buf, s.c_str(), s.size() + 1);
    return true;
}

}  // namespace

bool RealHost::getCurrentDirectory(char* buf, size_t size) { return copyOut(currentDirectory(), buf, size); }

bool RealHost::setCurrentDirectory(const char* path) { return changeDirectory(path ? path : ""); }

HeldDirectory::~HeldDirectory() {
    if (held()) CloseHandle(reinterpret_cast<HANDLE>(handle));
}

bool RealDisk::holdDirectory(HeldDirectory& dir, const char* path) {
    std::string full;
    if (!fullPath(path, full)) return false;
    // Listing access, shared for reading and writing but not for deletion:
    // while this handle is open no one can rename or remove the directory.
    HANDLE h = CreateFileW(widePath(full).c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    if (dir.held()) CloseHandle(reinterpret_cast<HANDLE>(dir.handle));
    dir.handle = reinterpret_cast<intptr_t>(h);
    dir.path = full;
    return true;
}

bool RealDisk::enterHeldDirectory(const HeldDirectory& dir) { return dir.held() && changeDirectory(dir.path); }

// A Windows name never holds a backslash: the path leads back whatever it holds.
bool SavedDirectory::save() {
    path_ = currentDirectory();
    return !path_.empty();
}

SavedDirectory::~SavedDirectory() = default;

bool SavedDirectory::held() const { return !path_.empty(); }

bool SavedDirectory::restore() const { return !path_.empty() && changeDirectory(path_); }

bool RealDisk::enterDirectory(const char* name) {
    const DWORD a = attributesOf(name);
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    return changeDirectory(name);
}

bool RealHost::executablePath(char* buf, size_t size) {
    // A path that does not fit comes back cut to size: a bigger buffer is tried.
    std::wstring w(MAX_PATH, L'\0');
    DWORD n = 0;
    while ((n = GetModuleFileNameW(nullptr, w.data(), static_cast<DWORD>(w.size()))) >= w.size() && w.size() < 32768)
        w.resize(w.size() * 2);
    const std::string path = n == 0 || n >= w.size() ? std::string() : win32::toUtf8(w.data(), n);
    return copyOut(win32::withoutLongForm(path), buf, size);
}

MoveResult RealDisk::moveFile(const char* from, const char* to) { return checkedMove(from, to, nullptr); }

// The held directory cannot be renamed while it is held; the levels below
// it are looked at for reparse points just before the move.
MoveResult RealDisk::moveEntry(const char* from, const FileIdentity* expected, const HeldDirectory* into, const char* to) {
    const std::vector<std::string> levels = levelsOf(to ? to : "");
    if (levels.empty()) return MoveResult::Other;
    // Joined from its levels, the path never starts at a root or a drive.
    std::string inside;
    for (size_t i = 0; i < levels.size(); ++i) {
        if (levels[i] == ".." || levels[i].find(':') != std::string::npos) return MoveResult::Other;
        inside += (inside.empty() ? "" : "\\") + levels[i];
        if (i + 1 == levels.size()) break;
        const DWORD a = attributesOf(pathInside(into, inside.c_str()));
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) return MoveResult::LinkOnTheWay;
    }
    return checkedMove(from, pathInside(into, inside.c_str()).c_str(), expected);
}

namespace {

// What one level of a place is; `last` for the place itself.
PlaceResult levelKind(const std::string& path, bool last) {
    const DWORD a = attributesOf(path);
    if (a == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND ? PlaceResult::Missing : PlaceResult::Failed;
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) return PlaceResult::Link;
    if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return last ? PlaceResult::NotDirectory : PlaceResult::Failed;
    return PlaceResult::Held;
}

}  // namespace

PlaceResult RealDisk::holdPlace(HeldDirectory& dir, const char* path, bool create, const HeldDirectory* in) {
    std::string p = path ? path : "";
    while (p.size() > 1 && isSeparator(p.back())) p.pop_back();
    // Inside a held directory every path is taken as inside it.
    const bool absolute = !(in && in->held()) && !p.empty() && (isSeparator(p[0]) || (p.size() > 1 && p[1] == ':'));
    const std::vector<std::string> levels = levelsOf(p);
    if (levels.empty()) return PlaceResult::Failed;
    // An absolute place: its parents are taken as the system finds them.
    std::string at = absolute ? p.substr(0, p.find_last_of("\\/:") + 1) : std::string();
    for (size_t i = absolute ? levels.size() - 1 : 0; i < levels.size(); ++i) {
        at += (at.empty() || isSeparator(at.back()) || at.back() == ':' ? "" : "\\") + levels[i];
        const std::string full = absolute ? at : pathInside(in, at.c_str());
        if (levels[i] == ".." || (!absolute && levels[i].find(':') != std::string::npos)) return PlaceResult::Failed;
        if (create && levels[i] != ".") CreateDirectoryW(widePath(full).c_str(), nullptr);
        const PlaceResult r = levelKind(full, i + 1 == levels.size());
        if (r != PlaceResult::Held) return r;
    }
    std::string full;
    if (!fullPath((absolute ? at : pathInside(in, at.c_str())).c_str(), full)) return PlaceResult::Failed;
    // Held without delete sharing: while the run lasts it cannot be renamed.
    HANDLE h = CreateFileW(widePath(full).c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return PlaceResult::Failed;
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        const bool link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        CloseHandle(h);
        return link ? PlaceResult::Link : PlaceResult::Failed;
    }
    if (dir.held()) CloseHandle(reinterpret_cast<HANDLE>(dir.handle));
    dir.handle = reinterpret_cast<intptr_t>(h);
    dir.path = full;
    return PlaceResult::Held;
}

// As fopen, with two differences: the file is shared for deletion too, so a
// file the program holds open (an archive whose members the scan is reading)
// can still be moved, as on POSIX systems (fopen would refuse that move with
// a sharing violation); and only a file of a disk is opened, never a device
// such as "aux.rom", whose reads would block. A reparse point is opened as
// itself, and so refused, unless a read may follow it.
std::FILE* RealDisk::openFile(const char* path, const char* mode, const HeldDirectory* in, bool followLink) {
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
        disposition = std::strchr(mode, 'x') ? CREATE_NEW : CREATE_ALWAYS;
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
    const bool follow = followLink && access == GENERIC_READ;
    // Looked at first: a create that replaces ("w") must not meet a link at all.
    const DWORD a = attributesOf(path);
    if (!follow && a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) return nullptr;
    HANDLE h = openDiskFile(path, access, disposition, follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    std::string streamMode = mode;
    std::erase(streamMode, 'x');
    return streamOf(h, flags, streamMode.c_str());
}

std::FILE* RealDisk::openEntry(const char* name, FileIdentity* id, const HeldDirectory* in) {
    const std::string path = pathInside(in, name);
    HANDLE h = openDiskFile(path.c_str(), GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, id);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return streamOf(h, _O_RDONLY | _O_BINARY, "rb");
}

EntryRead RealDisk::readEntry(const char* name, uint8_t* to, size_t want, FileIdentity* id, const HeldDirectory* in) {
    EntryRead r;
    const OwnedFile f(openEntry(name, id, in));
    if (!f) return r;
    r.opened = true;
    std::setvbuf(f.get(), nullptr, _IONBF, 0);
    errno = 0;
    while (r.got < want) {
        const size_t n = std::fread(to + r.got, 1, want - r.got, f.get());
        if (n == 0) break;
        r.got += n;
    }
    if (std::ferror(f.get())) r.error = errno ? errno : EIO;
    return r;
}

int duplicateDescriptor(std::FILE* f) { return f ? _dup(_fileno(f)) : -1; }
void closeDescriptor(int fd) { _close(fd); }
int descriptorOf(std::FILE* f) { return f ? _fileno(f) : -1; }

bool RealDisk::entryIdentity(const char* name, FileIdentity& id) {
    Handle h(openDiskFile(name, 0, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, &id));
    return h.h != INVALID_HANDLE_VALUE;
}

EntryKind RealDisk::entryKind(const char* name) {
    if (isReservedName(name)) return EntryKind::Other;
    const DWORD a = attributesOf(name);
    if (a == INVALID_FILE_ATTRIBUTES) return EntryKind::Missing;
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::Other;
    return (a & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::Directory : EntryKind::Regular;
}

void RealHost::watchStopRequests() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

bool RealHost::stopRequested() { return InterlockedCompareExchange(&stopFlag, 0, 0) != 0; }

std::string RealHost::fallbackDirectory() { return "C:\\"; }

std::string RealHost::dumpDirectory() { return "h:\\temp\\"; }

bool RealHost::programHome(char* buf, size_t size) {
    if (!executablePath(buf, size)) return false;
    size_t cut = 0;
    for (size_t i = 0; buf[i]; ++i)
        if (isSeparator(buf[i])) cut = i + 1;
    buf[cut] = '\0';
    return true;
}

std::string RealHost::configDirectory(const char* home) { return home; }

bool RealDisk::createProgramHome(const char* dir) {
    const DWORD a = attributesOf(dir);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

void lowerThreadPriority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

bool heldDirectoriesStayMovable() { return false; }

}  // namespace platform
