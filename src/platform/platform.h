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
    // A plain file of the disk itself: not a link, FIFO, socket, device or
    // (on Windows) reserved device name. Directories are not regular.
    bool isRegular = false;
};

// Which file a name referred to when it was opened or looked at: device and
// inode on POSIX, volume serial and file index on Windows.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t index = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Enumerates one directory, "." and ".." first, then the other names in the
// order an NTFS volume gives them (by name, letters compared as upper case).
// Returns false when the directory cannot be read; `out` is then empty.
bool listDirectory(const char* dir, std::vector<DirEntry>& out);

// The current directory, held open so that the walk can come back to it
// whatever its path holds or however long it is.
class SavedDirectory {
public:
    SavedDirectory();
    ~SavedDirectory();
    SavedDirectory(const SavedDirectory&) = delete;
    SavedDirectory& operator=(const SavedDirectory&) = delete;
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

// Full path of the running executable (the real file, not a symlink);
// false when it does not fit.
bool executablePath(char* buf, size_t size);

// True for the characters that separate directories in paths this layer gives
// back (getCurrentDirectory, executablePath) or takes.
bool isSeparator(char c);

enum class MoveResult { Ok, NameTaken, AccessDenied, Other };

// Moves or renames a file. Never replaces an existing file, not even in a
// race. A move of a file onto its own name succeeds. Across file systems the
// copy is made whole under a name of its own beside the target, then linked
// into place; the source goes last.
MoveResult moveFile(const char* from, const char* to);

enum class MkdirResult { Created, Exists, Failed };

// Creates one directory level.
MkdirResult createDirectory(const char* path);

// Puts `from` in the place of `to` in one step, replacing `to` if it exists.
// Only for the program's own files written whole under a temporary name.
bool replaceFile(const char* from, const char* to);

// Removes a temporary file the program itself created.
bool removeTemporaryFile(const char* path);

// Flushes a stream and makes its data durable; false when either fails.
bool flushToDisk(std::FILE* f);

// fopen with the path mapped, for regular files only: anything else (FIFO,
// socket, device, directory) is refused, and the open never blocks. Links
// are followed.
std::FILE* openFile(const char* path, const char* mode);

// Opens `name`, a file of the current directory given by its whole name as
// the listing gave it, for binary reading: only a regular file, never
// through a link, never blocking. `id`, when given, receives the identity of
// the file opened.
std::FILE* openEntry(const char* name, FileIdentity* id = nullptr);

// The identity of the regular file `name` (a whole name in the current
// directory, a link not followed); false when it is not a regular file.
bool entryIdentity(const char* name, FileIdentity& id);

enum class EntryKind { Missing, Regular, Directory, Other };

// What `name` (a whole name in the current directory) is, found without
// opening it; a link is Other.
EntryKind entryKind(const char* name);

// The path in the form the operating system takes.
std::string nativePath(const char* path);

// Where report files go when the start directory refuses them, ending in a
// separator: the user's home directory here ("C:\" on Windows).
std::string fallbackDirectory();

// Where the hidden dump mode moves images, ending in a separator.
std::string dumpDirectory();

}  // namespace platform
