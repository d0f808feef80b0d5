/*
 * Provides the process's one real disk and host, each built on first use, and the thread count
 * setting.
 */
#include "platform/real_layer.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace platform {

// Runs only while file is still set; without a disk of its own the real one cleans up.
Replacement::~Replacement() {
    if (file) (disk ? *disk : realDisk()).abandonReplacement(*this);
}

bool RealDisk::saveDirectory(SavedDirectory& saved) { return saved.save(); }
bool RealDisk::restoreDirectory(const SavedDirectory& saved) { return saved.restore(); }

int RealHost::readThreadsSetting() {
    constexpr long MOST = 16;
    if (const char* v = std::getenv("VORNMSX2_THREADS")) {
        char* end = nullptr;
        const long n = std::strtol(v, &end, 10);
        // "4x" or "0" falls through to the core count; "64" gives 16.
        if (end != v && *end == '\0' && n >= 1) return static_cast<int>(std::min(n, MOST));
    }
    const long cores = static_cast<long>(std::thread::hardware_concurrency());
    // hardware_concurrency may return 0, which becomes 1.
    return static_cast<int>(std::clamp(cores, 1L, MOST));
}

Disk& realDisk() {
    static RealDisk disk;
    return disk;
}

Host& realHost() {
    static RealHost host;
    return host;
}

}  // namespace platform
