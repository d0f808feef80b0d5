// The real Disk and Host, whose methods the platform folder built (posix/
// or win32/) defines: private to src/platform, so that nothing above it can
// reach the system but through the two abstract classes.
#pragma once

#include <string>
#include <vector>

#include "platform/disk.h"
#include "platform/host.h"

namespace platform {

class RealDisk final : public Disk {
public:
    bool listDirectory(const char* dir, std::vector<DirEntry>& out, size_t most = SIZE_MAX,
                       const HeldDirectory* in = nullptr) override;
    bool saveDirectory(SavedDirectory& saved) override;
    bool restoreDirectory(const SavedDirectory& saved) override;
    bool enterDirectory(const char* name) override;
    bool holdDirectory(HeldDirectory& dir, const char* path) override;
    bool enterHeldDirectory(const HeldDirectory& dir) override;
    MoveResult moveFile(const char* from, const char* to) override;
    MoveResult moveEntry(const char* from, const FileIdentity* expected, const HeldDirectory* into,
                         const char* to) override;
    PlaceResult holdPlace(HeldDirectory& dir, const char* path, bool create,
                          const HeldDirectory* in = nullptr) override;
    std::FILE* openFile(const char* path, const char* mode, const HeldDirectory* in = nullptr,
                        bool followLink = false) override;
    std::FILE* openEntry(const char* name, FileIdentity* id = nullptr, const HeldDirectory* in = nullptr) override;
    EntryRead readEntry(const char* name, uint8_t* to, size_t want, FileIdentity* id = nullptr,
                        const HeldDirectory* in = nullptr) override;
    bool entryIdentity(const char* name, FileIdentity& id) override;
    EntryKind entryKind(const char* name) override;
    bool createProgramHome(const char* dir) override;
    bool beginReplacement(const char* path, const char* mode, bool followLink, Replacement& r,
                          const HeldDirectory* in = nullptr) override;
    bool finishReplacement(Replacement& r) override;
    void abandonReplacement(Replacement& r) override;
    bool discardFile(const char* path, bool followLink, const HeldDirectory* in = nullptr) override;
    LockResult lockDirectory(const char* dir, int waitMillis, DirectoryLock& lock) override;
    bool sameDirectory(const char* a, const char* b) override;
};

class RealHost final : public Host {
public:
    bool getCurrentDirectory(char* buf, size_t size) override;
    bool setCurrentDirectory(const char* path) override;
    bool executablePath(char* buf, size_t size) override;
    bool programHome(char* buf, size_t size) override;
    std::string configDirectory(const char* home) override;
    std::string fallbackDirectory() override;
    std::string dumpDirectory() override;
    int readThreadsSetting() override;
    void watchStopRequests() override;
    bool stopRequested() override;
};

// The path by which the system reaches `path` inside the held directory
// (an absolute path, or no directory held: the path itself), in native form.
std::string pathInside(const HeldDirectory* in, const char* path);

}  // namespace platform
