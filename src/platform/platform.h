// The one layer that talks to the operating system's file system.
// Paths handed in may use backslashes as separators; the layer maps them.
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

// Enumerates one directory, "." and ".." first, then the other names in the
// order an NTFS volume gives them (by name, letters compared as upper case).
// Returns false when the directory cannot be read, or holds more than `most`
// names (found before they are all listed); `out` is then empty.
bool listDirectory(const char* dir, std::vector<DirEntry>& out, size_t most = SIZE_MAX);

// The current directory, held open so that the walk can come back to it
// whatever its path holds or however long it is. Nothing is held until
// save() takes the directory that is current then.
class SavedDirectory {
public:
    SavedDirectory() = default;
    ~SavedDirectory();
    SavedDirectory(const SavedDirectory&) = delete;
    SavedDirectory& operator=(const SavedDirectory&) = delete;
    bool save();
    bool held() const;
    bool restore() const;

private:
    intptr_t handle_ = -1;
    std::string path_;
};

// Changes into `name`, a directory of the current directory given by its
// whole name as the listing gave it: no backslash in it is a separator, and
// a link is never followed.
bool enterDirectory(const char* name);

// Current directory into buf; false (and buf empty) when it does not fit.
bool getCurrentDirectory(char* buf, size_t size);
bool setCurrentDirectory(const char* path);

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

// Takes hold of the directory `path` ("." for the current one). False, and
// nothing held, when it cannot be opened.
bool holdDirectory(HeldDirectory& dir, const char* path);

// The path by which the system reaches `path` inside the held directory
// (an absolute path, or no directory held: the path itself), in native form.
std::string pathInside(const HeldDirectory* in, const char* path);

// Makes the held directory the current one.
bool enterDirectory(const HeldDirectory& dir);

// Full path of the running executable (the real file, not a symlink);
// false when it does not fit.
bool executablePath(char* buf, size_t size);

// True for the characters that separate directories in paths this layer gives
// back (getCurrentDirectory, executablePath) or takes.
bool isSeparator(char c);

// The three outcomes a failed move must keep apart (name taken, access
// refused, anything else), and the refusals that are said in a line of
// their own: the source is no longer the file that was read, the file
// system has no move that cannot replace a file, it is read-only, the new
// name is longer than the system allows, a directory on the way is a link.
enum class MoveResult { Ok, NameTaken, AccessDenied, Other, Changed, NoSafeMove, ReadOnly, TooLong, LinkOnTheWay };

// Moves or renames a regular file. Never replaces an existing file, not
// even in a race. A move of a file onto its own name succeeds. Across file
// systems the copy is made whole from the file that was checked, under a
// name of its own beside the target, then linked into place; the source
// goes last, and only while its name still leads to that file.
MoveResult moveFile(const char* from, const char* to);

// As moveFile, for `from` a whole name in the current directory and `to` a
// path inside `into` (the current directory when null) whose backslashes
// separate levels, none of which is followed when it is a link. With
// `expected`, the source must still be that file (Changed otherwise); after
// the move the entry under the new name is checked to be the file moved,
// and put back without replacing anything when it is not (Changed).
MoveResult moveEntry(const char* from, const FileIdentity* expected, const HeldDirectory* into, const char* to);

enum class PlaceResult { Held, Link, NotDirectory, Missing, Failed };

// Takes hold of a directory of the program's own for moves into it: `path`,
// inside `in` (the current directory when null, or absolute), whose
// backslashes separate levels; each level is created first when `create`
// and is never followed when it is a link (Link). A level that is a file
// or other non-directory gives NotDirectory, a missing one Missing.
PlaceResult holdPlace(HeldDirectory& dir, const char* path, bool create, const HeldDirectory* in = nullptr);

enum class MkdirResult { Created, Exists, Failed };

// Creates one directory level.
MkdirResult createDirectory(const char* path);

// fopen with the path mapped, for regular files only: anything else (FIFO,
// socket, device, directory) is refused, and the open never blocks. A link
// (a reparse point on Windows) in the last place of the path is refused,
// whatever the mode, unless followLink is set and the mode only reads. With
// `in`, a relative path is taken inside that held directory instead of the
// current one. A mode with "x" ("wbx") creates the file new: a name that
// exists, a link included, is refused.
std::FILE* openFile(const char* path, const char* mode, const HeldDirectory* in = nullptr, bool followLink = false);

// Opens `name`, a file of the current directory (of `in` when given) named
// whole as the listing gave it, for binary reading: only a regular file,
// never through a link, never blocking. `id`, when given, receives the
// identity of the file opened.
std::FILE* openEntry(const char* name, FileIdentity* id = nullptr, const HeldDirectory* in = nullptr);

// How readEntry went: the file opened or not; the bytes read; the error
// number of a failing read (0 when none failed).
struct EntryRead {
    bool opened = false;
    size_t got = 0;
    int error = 0;
};

// Opens `name` as openEntry does, reads up to `want` bytes of it to `to`
// (until the file ends or a read fails) and closes it: one open, one look
// at the open file, the reads.
EntryRead readEntry(const char* name, uint8_t* to, size_t want, FileIdentity* id = nullptr,
                    const HeldDirectory* in = nullptr);

// Threads that read files ahead of the walk: $VORNMSX2_THREADS when it is a
// number from 1 (none started) up, at most 16; else the number of cores, at
// most 16.
int readThreadsSetting();

// Whether a directory held open can still be renamed or removed by others:
// on POSIX; not on Windows, where a held directory is opened without delete
// sharing.
bool heldDirectoriesStayMovable();

// The calling thread gives way to the process's other threads when the
// processors are busy (a thread that reads ahead, to the walk).
void lowerThreadPriority();

// The identity of the regular file `name` (a whole name in the current
// directory, a link not followed); false when it is not a regular file.
bool entryIdentity(const char* name, FileIdentity& id);

enum class EntryKind { Missing, Regular, Directory, Other };

// What `name` (a whole name in the current directory) is, found without
// opening it; a link is Other.
EntryKind entryKind(const char* name);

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

// Where report files go when the start directory refuses them, ending in a
// separator: the user's home directory here ("C:\" on Windows).
std::string fallbackDirectory();

// From here on, a request to stop (SIGTERM, SIGINT, SIGHUP; Ctrl+C,
// Ctrl+Break or a closed console window on Windows) only raises a flag, and
// a console that went away (SIGPIPE) is no reason to end: writes to it fail
// and the run goes on.
void watchStopRequests();

// True once a stop was requested. The one process-wide flag of the program.
bool stopRequested();

// Where the hidden dump mode moves images, ending in a separator.
std::string dumpDirectory();

// The program's home, where its record file lives, into buf, ending in a
// separator. Windows: the executable's folder. POSIX: $VORNMSX2_HOME when
// set; else the executable's directory in portable use (VornMSX2.db or
// VornInfo.cfg already there); else $XDG_DATA_HOME/VornMSX2
// ($HOME/.local/share/VornMSX2 when that is unset or relative). False (and
// buf empty) when the path does not fit.
bool programHome(char* buf, size_t size);

// The directory the classification file is read from, given the home, ending
// in a separator. Windows, and POSIX in portable use: the home. Otherwise
// $XDG_CONFIG_HOME/VornMSX2 ($HOME/.config/VornMSX2) when VornInfo.cfg is
// there, else the home.
std::string configDirectory(const char* home);

// Creates the program's home with any missing parents, for the user alone;
// true when it exists afterwards. The executable's folder always exists.
bool createProgramHome(const char* dir);

}  // namespace platform
