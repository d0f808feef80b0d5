// Files the program rewrites whole (its lists and its record), and the locks
// that keep two runs from writing the same ones at once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace platform {

// A new file being written under a temporary name of its own beside the
// file it is to replace. The temporary file is created exclusively, never
// through a link, so it can only ever be the program's own.
class Disk;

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

// Starts the replacement of `path` (mode "w" or "wb"). Only an absent name
// or a regular file may be replaced; with followLink a link stands for the
// file it leads to, which is replaced where it lies (the link stays). With
// `in`, a relative path lies inside that held directory. False, with nothing
// created, when the name cannot be replaced or no temporary file can be made
// beside it.
bool beginReplacement(const char* path, const char* mode, bool followLink, Replacement& r,
                      const HeldDirectory* in = nullptr);

// Writes the new file out, makes it durable and puts it in place in one
// step. False when any of that fails: the temporary file is then removed and
// the old file, if any, stays as it was.
bool finishReplacement(Replacement& r);

// Closes and removes the temporary file; the old file stays.
void abandonReplacement(Replacement& r);

// Makes a stale file of the program's own unreadable: removes it when it is
// a regular file (with followLink, the file a link leads to) or, when its
// directory refuses that, cuts it to nothing in place. True when either
// was done or nothing was there. `in` as for beginReplacement.
bool discardFile(const char* path, bool followLink, const HeldDirectory* in = nullptr);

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

// Takes the lock on `dir`, trying again for up to waitMillis while another
// run holds it. Unsupported when the file system or system has no such
// locks (the run then goes on unlocked).
LockResult lockDirectory(const char* dir, int waitMillis, DirectoryLock& lock);

// True when both paths name one directory.
bool sameDirectory(const char* a, const char* b);

}  // namespace platform
