// The types the platform layer speaks (disk.h, host.h), and its helpers
// that do nothing to the file system: the forms of paths and texts, the
// descriptors of streams the Disk opened, and the shared libraries a reader
// loads. Paths handed in may use backslashes as separators; the layer maps
// them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

struct DirEntry {
    std::string name;      // at most 259 characters on the systems we support
    bool isDirectory = false;
    bool isHidden = false;
    uint32_t sizeLow = 0;  // low 32 bits of the size
    uint32_t sizeHigh = 0;  // the bits above them
    // A plain file of the disk itself: not a link, FIFO, socket, device or
    // (on Windows) reserved device name. Directories are not regular.
    bool isRegular = false;
};

// Which file a name referred to when it was opened or looked at: device and
// inode on POSIX, volume serial and file index on Windows; with the file's
// size and last modification, so that a file rewritten in place is another.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t index = 0;
    uint64_t size = 0;
    int64_t modified = 0;  // nanoseconds on POSIX, 100 ns units on Windows
    bool operator==(const FileIdentity&) const = default;
};

// The current directory, held open so that the walk can come back to it
// whatever its path holds or however long it is. Nothing is held until
// Disk::saveDirectory takes the directory that is current then.
class SavedDirectory {
public:
    SavedDirectory() = default;
    ~SavedDirectory();
    SavedDirectory(const SavedDirectory&) = delete;
    SavedDirectory& operator=(const SavedDirectory&) = delete;
    bool held() const;

private:
    friend class RealDisk;
    bool save();
    bool restore() const;
    intptr_t handle_ = -1;
    std::string path_;
};

// A directory held open for the length of a run, so that the run finds the
// same directory again by its handle whatever is renamed meanwhile. On
// Windows it is held without delete sharing, so it cannot be renamed at all.
struct HeldDirectory {
    intptr_t handle = -1;  // a descriptor, or a HANDLE on Windows; -1 when none
    std::string path;      // as it was named when it was taken
    HeldDirectory() = default;
    HeldDirectory(const HeldDirectory&) = delete;
    HeldDirectory& operator=(const HeldDirectory&) = delete;
    ~HeldDirectory();
    bool held() const { return handle != -1; }
};

// True for the characters that separate directories in paths this layer gives
// back (Host::getCurrentDirectory, Host::executablePath) or takes.
bool isSeparator(char c);

// The three outcomes a failed move must keep apart (name taken, access
// refused, anything else), and the refusals that are said in a line of
// their own: the source is no longer the file that was read, the file
// system has no move that cannot replace a file, it is read-only, the new
// name is longer than the system allows, a directory on the way is a link.
enum class MoveResult { Ok, NameTaken, AccessDenied, Other, Changed, NoSafeMove, ReadOnly, TooLong, LinkOnTheWay };

enum class PlaceResult { Held, Link, NotDirectory, Missing, Failed };

// How Disk::readEntry went: the file opened or not; the bytes read; the error
// number of a failing read (0 when none failed).
struct EntryRead {
    bool opened = false;
    size_t got = 0;
    int error = 0;
};

// What Disk::entryKind finds.
// The order in which an NTFS volume gives a directory's names, which both
// layers list in: by name, letters compared as upper case; names equal but
// for case keep a fixed order.
bool ntfsLess(const std::string& a, const std::string& b);

// Whether a directory held open can still be renamed or removed by others:
// on POSIX; not on Windows, where a held directory is opened without delete
// sharing.
bool heldDirectoriesStayMovable();

// The calling thread gives way to the process's other threads when the
// processors are busy (a thread that reads ahead, to the walk).
void lowerThreadPriority();

enum class EntryKind { Missing, Regular, Directory, Other };

// A descriptor of its own (a C runtime one on Windows) on the file the
// stream `f` has open, for a library that reads by descriptor; -1 when none
// can be had. It shares the stream's file position.
int duplicateDescriptor(std::FILE* f);
void closeDescriptor(int fd);

// The descriptor the stream `f` reads through (still the stream's own).
int descriptorOf(std::FILE* f);

#ifndef _WIN32
// A shared library by its soname, loaded for the rest of the process; null
// when it cannot be, with why set to the system's words.
void* loadLibrary(const char* soname, std::string& why);
// One of its functions by name; null when it has none.
void* librarySymbol(void* library, const char* name);
#endif

// The path in the form the operating system takes.
std::string nativePath(const char* path);

// The most bytes one character of a path takes in the program's own
// encoding: a name is bytes on POSIX, UTF-8 on Windows.
constexpr size_t PATH_CHARACTER_BYTES =
#ifdef _WIN32
    4;
#else
    1;
#endif

// A path's length in the characters the program's limits count: bytes on
// POSIX, characters of its UTF-8 on Windows.
size_t pathLength(const std::string& path);

// A text as report files and redirected output hold it. POSIX: the bytes
// as they are. Windows: the program's UTF-8 in the ANSI code page, each
// character the code page has no place for as "\u{XXXX}" (its code point in
// upper-case hex, at least four digits); a byte that starts no UTF-8
// character is kept as it is.
std::string shownText(const std::string& text);

// Writes `text` to `f` (the console's output or error stream, or a file in
// its place): on a Windows console every character through the wide console
// call when some character has no place in the ANSI code page, else as
// shownText gives it. False when the write fails.
bool writeConsoleText(std::FILE* f, const std::string& text);

}  // namespace platform
