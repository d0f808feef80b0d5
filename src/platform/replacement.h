// The types of the files the program rewrites whole (its lists and its
// record) and of the locks that keep two runs from writing the same ones at
// once; the Disk begins, finishes and takes them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace platform {

class Disk;

// A new file being written under a temporary name of its own beside the
// file it is to replace. The temporary file is created exclusively, never
// through a link, so it can only ever be the program's own.
struct Replacement {
    std::FILE* file = nullptr;
    std::string tempPath;    // native form
    std::string targetPath;  // native form: the entry the new file is to take
    Disk* disk = nullptr;    // the layer that began it, which abandons it
    Replacement() = default;
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    ~Replacement();  // an unfinished replacement is abandoned
};

// An advisory lock on a directory, seen by every run of the program on
// this machine; released when the object goes.
class DirectoryLock {
public:
    DirectoryLock() = default;
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;
    ~DirectoryLock() { release(); }
    void release();
    intptr_t handle = -1;
};

enum class LockResult { Held, Busy, Unsupported };

}  // namespace platform
