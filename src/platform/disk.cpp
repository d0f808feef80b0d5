#include "platform/disk.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace platform {

Replacement::~Replacement() {
    if (!file) return;
    if (disk)
        disk->abandonReplacement(*this);
    else
        platform::abandonReplacement(*this);
}

bool RealDisk::listDirectory(const char* dir, std::vector<DirEntry>& out, size_t most) {
    return platform::listDirectory(dir, out, most);
}
bool RealDisk::saveDirectory(SavedDirectory& saved) { return saved.save(); }
bool RealDisk::restoreDirectory(const SavedDirectory& saved) { return saved.restore(); }
bool RealDisk::enterDirectory(const char* name) { return platform::enterDirectory(name); }
bool RealDisk::getCurrentDirectory(char* buf, size_t size) { return platform::getCurrentDirectory(buf, size); }
bool RealDisk::setCurrentDirectory(const char* path) { return platform::setCurrentDirectory(path); }
bool RealDisk::holdDirectory(HeldDirectory& dir, const char* path) { return platform::holdDirectory(dir, path); }
bool RealDisk::enterHeldDirectory(const HeldDirectory& dir) { return platform::enterDirectory(dir); }
MoveResult RealDisk::moveFile(const char* from, const char* to) { return platform::moveFile(from, to); }
MoveResult RealDisk::moveEntry(const char* from, const FileIdentity* expected, const HeldDirectory* into,
                               const char* to) {
    return platform::moveEntry(from, expected, into, to);
}
PlaceResult RealDisk::holdPlace(HeldDirectory& dir, const char* path, bool create, const HeldDirectory* in) {
    return platform::holdPlace(dir, path, create, in);
}
MkdirResult RealDisk::createDirectory(const char* path) { return platform::createDirectory(path); }
std::FILE* RealDisk::openFile(const char* path, const char* mode, const HeldDirectory* in, bool followLink) {
    return platform::openFile(path, mode, in, followLink);
}
std::FILE* RealDisk::openEntry(const char* name, FileIdentity* id, const HeldDirectory* in) {
    return platform::openEntry(name, id, in);
}
EntryRead RealDisk::readEntry(const char* name, uint8_t* to, size_t want, FileIdentity* id, const HeldDirectory* in) {
    return platform::readEntry(name, to, want, id, in);
}
bool RealDisk::entryIdentity(const char* name, FileIdentity& id) { return platform::entryIdentity(name, id); }
EntryKind RealDisk::entryKind(const char* name) { return platform::entryKind(name); }
std::string RealDisk::fallbackDirectory() { return platform::fallbackDirectory(); }
std::string RealDisk::dumpDirectory() { return platform::dumpDirectory(); }
bool RealDisk::programHome(char* buf, size_t size) { return platform::programHome(buf, size); }
std::string RealDisk::configDirectory(const char* home) { return platform::configDirectory(home); }
bool RealDisk::createProgramHome(const char* dir) { return platform::createProgramHome(dir); }
void RealDisk::watchStopRequests() { platform::watchStopRequests(); }
bool RealDisk::stopRequested() { return platform::stopRequested(); }

bool RealDisk::beginReplacement(const char* path, const char* mode, bool followLink, Replacement& r,
                                const HeldDirectory* in) {
    const bool begun = platform::beginReplacement(path, mode, followLink, r, in);
    if (begun) r.disk = this;
    return begun;
}
bool RealDisk::finishReplacement(Replacement& r) { return platform::finishReplacement(r); }
void RealDisk::abandonReplacement(Replacement& r) { platform::abandonReplacement(r); }
bool RealDisk::discardFile(const char* path, bool followLink, const HeldDirectory* in) {
    return platform::discardFile(path, followLink, in);
}
LockResult RealDisk::lockDirectory(const char* dir, int waitMillis, DirectoryLock& lock) {
    return platform::lockDirectory(dir, waitMillis, lock);
}
bool RealDisk::sameDirectory(const char* a, const char* b) { return platform::sameDirectory(a, b); }

Disk& realDisk() {
    static RealDisk disk;
    return disk;
}

}  // namespace platform

int platform::readThreadsSetting() {
    constexpr long MOST = 16;
    if (const char* v = std::getenv("VORNMSX2_THREADS")) {
        char* end = nullptr;
        const long n = std::strtol(v, &end, 10);
        if (end != v && *end == '\0' && n >= 1) return static_cast<int>(std::min(n, MOST));
    }
    const long cores = static_cast<long>(std::thread::hardware_concurrency());
    return static_cast<int>(std::clamp(cores, 1L, MOST));
}
