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
};

// Enumerates one directory, "." and ".." first, then the other names in the
// order an NTFS volume gives them (by name, letters compared as upper case).
// Returns false when the directory cannot be read; `out` is then empty.
bool listDirectory(const char* dir, std::vector<DirEntry>& out);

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
// race. A move of a file onto its own name succeeds.
MoveResult moveFile(const char* from, const char* to);

enum class MkdirResult { Created, Exists, Failed };

// Creates one directory level.
MkdirResult createDirectory(const char* path);

// fopen with the path mapped.
std::FILE* openFile(const char* path, const char* mode);

// The path in the form the operating system takes.
std::string nativePath(const char* path);

// Where report files go when the start directory refuses them, ending in a
// separator: the user's home directory here ("C:\" on Windows).
std::string fallbackDirectory();

// Where the hidden dump mode moves images, ending in a separator.
std::string dumpDirectory();

}  // namespace platform
