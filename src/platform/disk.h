// Every operation of the program on the file system, behind one abstract
// class, so that a test can put a layer of its own in its place. The real
// layer is the only one the program makes (realDisk()); its methods are the
// POSIX or the Win32 code itself, and nothing above src/platform reaches
// the file system but through here, nor asks the system where it is but
// through the Host (host.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/replacement.h"

namespace platform {

// The Disk's operations by name, as a layer in a test refuses or counts
// them. A readEntry is an OpenEntry: one open, then its reads.
enum class DiskOp {
    ListDirectory,
    SaveDirectory,
    RestoreDirectory,
    EnterDirectory,
    HoldDirectory,
    EnterHeldDirectory,
    MoveFile,
    MoveEntry,
    HoldPlace,
    OpenFile,
    OpenEntry,
    EntryIdentity,
    EntryKind,
    CreateProgramHome,
    BeginReplacement,
    FinishReplacement,
    AbandonReplacement,
    DiscardFile,
    LockDirectory,
    SameDirectory,
};

class Disk {
public:
    virtual ~Disk() = default;

    // Enumerates one directory, "." and ".." first, then the other names in
    // the order an NTFS volume gives them (by name, letters compared as
    // upper case). False when the directory cannot be read, or holds more than
    // `most` names (found before they are all listed); `out` is then empty.
    // With `in`, a relative `dir` lies inside that held directory.
    virtual bool listDirectory(const char* dir, std::vector<DirEntry>& out, size_t most = SIZE_MAX,
                               const HeldDirectory* in = nullptr) = 0;
    // Holds the directory that is current now, to come back to it later.
    virtual bool saveDirectory(SavedDirectory& saved) = 0;
    virtual bool restoreDirectory(const SavedDirectory& saved) = 0;
    // Changes into `name`, a directory of the current directory given by its
    // whole name as the listing gave it: no backslash in it is a separator,
    // and a link is never followed.
    virtual bool enterDirectory(const char* name) = 0;
    // Takes hold of the directory `path` ("." for the current one). False,
    // and nothing held, when it cannot be opened.
    virtual bool holdDirectory(HeldDirectory& dir, const char* path) = 0;
    // Makes the held directory the current one.
    virtual bool enterHeldDirectory(const HeldDirectory& dir) = 0;

    // Moves or renames a regular file. Never replaces an existing file, not
    // even in a race. A move of a file onto its own name succeeds. Across
    // file systems the copy is made whole from the file that was checked,
    // under a name of its own beside the target, then linked into place;
    // the source goes last, and only while its name still leads to that file.
    virtual MoveResult moveFile(const char* from, const char* to) = 0;
    // As moveFile, for `from` a whole name in the current directory and `to`
    // a path inside `into` (the current directory when null) whose
    // backslashes separate levels, none of which is followed when it is a
    // link. With `expected`, the source must still be that file (Changed
    // otherwise); after the move the entry under the new name is checked to
    // be the file moved, and put back without replacing anything when it is
    // not (Changed).
    virtual MoveResult moveEntry(const char* from, const FileIdentity* expected, const HeldDirectory* into,
                                 const char* to) = 0;
    // Takes hold of a directory of the program's own for moves into it:
    // `path`, inside `in` (the current directory when null, or absolute),
    // whose backslashes separate levels; each level is created first when
    // `create` and is never followed when it is a link (Link). A level that
    // is a file or other non-directory gives NotDirectory, a missing one
    // Missing.
    virtual PlaceResult holdPlace(HeldDirectory& dir, const char* path, bool create,
                                  const HeldDirectory* in = nullptr) = 0;
    // fopen with the path mapped, for regular files only: anything else
    // (FIFO, socket, device, directory) is refused, and the open never
    // blocks. A link (a reparse point on Windows) in the last place of the
    // path is refused, whatever the mode, unless followLink is set and the
    // mode only reads. With `in`, a relative path is taken inside that held
    // directory instead of the current one. A mode with "x" ("wbx") creates
    // the file new: a name that exists, a link included, is refused.
    virtual std::FILE* openFile(const char* path, const char* mode, const HeldDirectory* in = nullptr,
                                bool followLink = false) = 0;
    // Opens `name`, a file of the current directory (of `in` when given)
    // named whole as the listing gave it, for binary reading: only a regular
    // file, never through a link, never blocking. `id`, when given, receives
    // the identity of the file opened.
    virtual std::FILE* openEntry(const char* name, FileIdentity* id = nullptr,
                                 const HeldDirectory* in = nullptr) = 0;
    // Opens `name` as openEntry does, reads up to `want` bytes of it to `to`
    // (until the file ends or a read fails) and closes it: one open, one
    // look at the open file, the reads.
    virtual EntryRead readEntry(const char* name, uint8_t* to, size_t want, FileIdentity* id = nullptr,
                                const HeldDirectory* in = nullptr) = 0;
    // The identity of the regular file `name` (a whole name in the current
    // directory, a link not followed); false when it is not a regular file.
    virtual bool entryIdentity(const char* name, FileIdentity& id) = 0;
    // What `name` (a whole name in the current directory) is, found without
    // opening it; a link is Other.
    virtual EntryKind entryKind(const char* name) = 0;

    // Creates the program's home (Host::programHome) with any missing
    // parents, for the user alone; true when it exists afterwards. The
    // executable's folder always exists.
    virtual bool createProgramHome(const char* dir) = 0;

    // Starts the replacement of `path` (mode "w" or "wb"). Only an absent
    // name or a regular file may be replaced; with followLink a link stands
    // for the file it leads to, which is replaced where it lies (the link
    // stays). With `in`, a relative path lies inside that held directory.
    // False, with nothing created, when the name cannot be replaced or no
    // temporary file can be made beside it. A replacement begun here is
    // finished or abandoned here, its destructor included.
    virtual bool beginReplacement(const char* path, const char* mode, bool followLink, Replacement& r,
                                  const HeldDirectory* in = nullptr) = 0;
    // Writes the new file out, makes it durable and puts it in place in one
    // step. False when any of that fails: the temporary file is then removed
    // and the old file, if any, stays as it was.
    virtual bool finishReplacement(Replacement& r) = 0;
    // Closes and removes the temporary file; the old file stays.
    virtual void abandonReplacement(Replacement& r) = 0;
    // Makes a stale file of the program's own unreadable: removes it when it
    // is a regular file (with followLink, the file a link leads to) or, when
    // its directory refuses that, cuts it to nothing in place. True when
    // either was done or nothing was there. `in` as for beginReplacement.
    virtual bool discardFile(const char* path, bool followLink, const HeldDirectory* in = nullptr) = 0;
    // Takes the lock on `dir`, trying again for up to waitMillis while
    // another run holds it. Unsupported when the file system or system has
    // no such locks (the run then goes on unlocked).
    virtual LockResult lockDirectory(const char* dir, int waitMillis, DirectoryLock& lock) = 0;
    // True when both paths name one directory.
    virtual bool sameDirectory(const char* a, const char* b) = 0;
};

// The one real layer of the process. It holds no state of its own.
Disk& realDisk();

}  // namespace platform
