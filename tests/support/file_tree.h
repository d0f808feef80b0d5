// Trees of files as the tests see them: listed and locked.
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "support/console_text.h"
#include "support/hostile_tree.h"

namespace testing_support {

// Files and directories below root, sorted; directories end in "/".
inline std::vector<std::string> treeOf(const std::string& root) {
    namespace fs = std::filesystem;
    std::vector<std::string> out;
#ifdef _WIN32
    // The snapshot's walk takes paths past MAX_PATH; std::filesystem's here does not.
    for (const auto& [rel, node] : hostile::snapshot(root)) out.push_back(node.type == 'd' ? rel + "/" : rel);
#else
    for (auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).generic_string();
        if (e.is_directory()) rel += "/";
        out.push_back(rel);
    }
#endif
    std::sort(out.begin(), out.end());
    return out;
}

// Makes a directory refuse new and removed entries: immutable for root,
// read-only otherwise. False when that cannot be done here.
#ifdef _WIN32
// Windows: a read-only directory still takes new entries, and wine runs the
// tests with the rights of its Unix user, root in CI.
inline bool lockDirectory(const std::string&) { return false; }
inline void unlockDirectory(const std::string&) {}
#else
inline bool lockDirectory(const std::string& dir) {
    bool done = false;
    if (::geteuid() == 0) {
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return false;
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
    } else {
        done = ::chmod(dir.c_str(), 0555) == 0;
    }
    if (!done) return false;
    const std::string probe = dir + "/.probe";
    if (::mkdir(probe.c_str(), 0777) == 0) {  // not enforced here
        ::rmdir(probe.c_str());
        return false;
    }
    return true;
}

inline void unlockDirectory(const std::string& dir) {
    if (::geteuid() == 0) {
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return;
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        ::close(fd);
    } else {
        ::chmod(dir.c_str(), 0755);
    }
}
#endif

}  // namespace testing_support
