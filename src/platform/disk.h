// The platform layer as the program receives it: every operation on the
// file system, the current directory and the process's stop requests, behind
// one abstract class, so that a test can put a layer of its own in its place.
// RealDisk is the POSIX or Win32 layer of platform.h and replacement.h; each
// method means what the function of the same name there means.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/replacement.h"

namespace platform {

class Disk {
public:
    virtual ~Disk() = default;

    virtual bool listDirectory(const char* dir, std::vector<DirEntry>& out, size_t most = SIZE_MAX) = 0;
    virtual bool saveDirectory(SavedDirectory& saved) = 0;
    virtual bool restoreDirectory(const SavedDirectory& saved) = 0;
    virtual bool enterDirectory(const char* name) = 0;
    virtual bool getCurrentDirectory(char* buf, size_t size) = 0;
    virtual bool setCurrentDirectory(const char* path) = 0;
    virtual bool holdDirectory(HeldDirectory& dir, const char* path) = 0;
    virtual bool enterHeldDirectory(const HeldDirectory& dir) = 0;

    virtual MoveResult moveFile(const char* from, const char* to) = 0;
    virtual MoveResult moveEntry(const char* from, const FileIdentity* expected, const HeldDirectory* into,
                                 const char* to) = 0;
    virtual PlaceResult holdPlace(HeldDirectory& dir, const char* path, bool create,
                                  const HeldDirectory* in = nullptr) = 0;
    virtual MkdirResult createDirectory(const char* path) = 0;
    virtual std::FILE* openFile(const char* path, const char* mode, const HeldDirectory* in = nullptr,
                                bool followLink = false) = 0;
    virtual std::FILE* openEntry(const char* name, FileIdentity* id = nullptr,
                                 const HeldDirectory* in = nullptr) = 0;
    virtual EntryRead readEntry(const char* name, uint8_t* to, size_t want, FileIdentity* id = nullptr,
                                const HeldDirectory* in = nullptr) = 0;
    virtual bool entryIdentity(const char* name, FileIdentity& id) = 0;
    virtual EntryKind entryKind(const char* name) = 0;

    virtual std::string fallbackDirectory() = 0;
    virtual std::string dumpDirectory() = 0;
    virtual bool programHome(char* buf, size_t size) = 0;
    virtual std::string configDirectory(const char* home) = 0;
    virtual bool createProgramHome(const char* dir) = 0;

    virtual void watchStopRequests() = 0;
    virtual bool stopRequested() = 0;

    // A replacement begun here is finished or abandoned here, its
    // destructor included.
    virtual bool beginReplacement(const char* path, const char* mode, bool followLink, Replacement& r,
                                  const HeldDirectory* in = nullptr) = 0;
    virtual bool finishReplacement(Replacement& r) = 0;
    virtual void abandonReplacement(Replacement& r) = 0;
    virtual bool discardFile(const char* path, bool followLink, const HeldDirectory* in = nullptr) = 0;
    virtual LockResult lockDirectory(const char* dir, int waitMillis, DirectoryLock& lock) = 0;
    virtual bool sameDirectory(const char* a, const char* b) = 0;
};

class RealDisk final : public Disk {
public:
    bool listDirectory(const char* dir, std::vector<DirEntry>& out, size_t most = SIZE_MAX) override;
    bool saveDirectory(SavedDirectory& saved) override;
    bool restoreDirectory(const SavedDirectory& saved) override;
    bool enterDirectory(const char* name) override;
    bool getCurrentDirectory(char* buf, size_t size) override;
    bool setCurrentDirectory(const char* path) override;
    bool holdDirectory(HeldDirectory& dir, const char* path) override;
    bool enterHeldDirectory(const HeldDirectory& dir) override;
    MoveResult moveFile(const char* from, const char* to) override;
    MoveResult moveEntry(const char* from, const FileIdentity* expected, const HeldDirectory* into,
                         const char* to) override;
    PlaceResult holdPlace(HeldDirectory& dir, const char* path, bool create,
                          const HeldDirectory* in = nullptr) override;
    MkdirResult createDirectory(const char* path) override;
    std::FILE* openFile(const char* path, const char* mode, const HeldDirectory* in = nullptr,
                        bool followLink = false) override;
    std::FILE* openEntry(const char* name, FileIdentity* id = nullptr,
                         const HeldDirectory* in = nullptr) override;
    EntryRead readEntry(const char* name, uint8_t* to, size_t want, FileIdentity* id = nullptr,
                        const HeldDirectory* in = nullptr) override;
    bool entryIdentity(const char* name, FileIdentity& id) override;
    EntryKind entryKind(const char* name) override;
    std::string fallbackDirectory() override;
    std::string dumpDirectory() override;
    bool programHome(char* buf, size_t size) override;
    std::string configDirectory(const char* home) override;
    bool createProgramHome(const char* dir) override;
    void watchStopRequests() override;
    bool stopRequested() override;
    bool beginReplacement(const char* path, const char* mode, bool followLink, Replacement& r,
                          const HeldDirectory* in = nullptr) override;
    bool finishReplacement(Replacement& r) override;
    void abandonReplacement(Replacement& r) override;
    bool discardFile(const char* path, bool followLink, const HeldDirectory* in = nullptr) override;
    LockResult lockDirectory(const char* dir, int waitMillis, DirectoryLock& lock) override;
    bool sameDirectory(const char* a, const char* b) override;
};

// The one real layer of the process. It holds no state of its own.
Disk& realDisk();

}  // namespace platform
