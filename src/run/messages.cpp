#include "run/messages.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "run/names.h"
#include "run/run.h"
#include "platform/platform.h"

namespace {

// The longest path the opener builds, in characters.
constexpr size_t MAX_OPENER_PATH = 511;

bool endsInSeparator(const std::string& s) { return !s.empty() && platform::isSeparator(s.back()); }

std::FILE* openAt(const std::string& path, const char* mode) {
    if (path.size() > MAX_OPENER_PATH) return nullptr;  // never opened under a cut name
    return platform::openFile(path.c_str(), mode);
}

}  // namespace

Run::~Run() { closeRunFiles(*this); }

void closeRunFiles(Run& run) {
    if (run.scanListing) {
        std::fclose(run.scanListing);
        run.scanListing = nullptr;
    }
    if (run.messageLog) {
        std::fclose(run.messageLog);
        run.messageLog = nullptr;
    }
}

void systemName(char* buf, unsigned size, const char* kind) { std::snprintf(buf, size, "%s%s", SYSTEM_TAG, kind); }

void logMessage(Run& run, const char* fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);

    if (run.opt.logMessages && !run.openingMessageLog) {
        if (!run.messageLog) {
            char name[32];
            systemName(name, sizeof name, "Msgs");
            run.openingMessageLog = true;
            run.messageLog = openOutputFile(run, name, "a");
            run.openingMessageLog = false;
        }
        if (run.messageLog) std::fputs(text, run.messageLog);
    }
    if (!run.opt.quiet) std::fputs(text, run.out);
}

namespace {

// Opens the file for `finalPath` in the opener's places. With a temporary
// suffix the stream is opened on finalPath + suffix. `dir` is set to the held
// directory that finalPath is relative to, or nullptr for a full path.
std::FILE* openPlaced(Run& run, const char* name, const char* mode, const char* suffix, std::string& finalPath,
                      const platform::HeldDirectory*& dir) {
    dir = nullptr;
    if (std::strstr(name, ".db")) {
        finalPath = std::string(run.programDir) + name;
        if (!run.programHeld.held()) return openAt(finalPath + suffix, mode);
        if ((finalPath + suffix).size() > MAX_OPENER_PATH) return nullptr;
        finalPath = name;
        dir = &run.programHeld;
        return platform::openFile((finalPath + suffix).c_str(), mode, dir);
    }
    const char* ext = std::strstr(name, ".txt") ? "" : ".txt";
    std::string path;
    if (run.startDir[0]) {  // before it is recorded, the current directory stands in
        path = run.startDir;
        if (!endsInSeparator(path)) path += '\\';
    }
    path += name;
    path += ext;
    if (run.startHeld.held()) {
        // By handle: the directory the run started in, even when it has been
        // renamed and another made under its name since. The limit still
        // applies to the path the file would have had.
        const std::string bare = std::string(name) + ext;
        std::FILE* f = nullptr;
        if ((path + suffix).size() <= MAX_OPENER_PATH) f = platform::openFile((bare + suffix).c_str(), mode, &run.startHeld);
        if (f) {
            finalPath = bare;
            dir = &run.startHeld;
            return f;
        }
    } else if (std::FILE* f = openAt(path + suffix, mode)) {
        finalPath = path;
        return f;
    }
    if (run.fallbackDir.empty()) return nullptr;
    path = run.fallbackDir + name + ext;
    std::FILE* f = openAt(path + suffix, mode);
    if (f) {
        finalPath = path;
        logMessage(run, "Using default log: %s\n", printableName(path.c_str()).c_str());
    }
    return f;
}

}  // namespace

std::FILE* openOutputFile(Run& run, const char* name, const char* mode) {
    std::string finalPath;
    const platform::HeldDirectory* dir;
    return openPlaced(run, name, mode, "", finalPath, dir);
}

std::FILE* openProgramFile(Run& run, const char* name, const char* mode) {
    if (run.programHeld.held()) return platform::openFile(name, mode, &run.programHeld);
    return platform::openFile((std::string(run.programDir) + name).c_str(), mode);
}

ReplacedFile::~ReplacedFile() {
    if (file) {
        std::fclose(file);
        platform::removeTemporaryFile(tempPath.c_str(), dir);
    }
}

std::FILE* openReplacedFile(Run& run, const char* name, const char* mode, ReplacedFile& rf) {
    rf.file = openPlaced(run, name, mode, ".tmp", rf.finalPath, rf.dir);
    if (rf.file) rf.tempPath = rf.finalPath + ".tmp";
    return rf.file;
}

bool commitReplacedFile(ReplacedFile& rf) {
    if (!rf.file) return false;
    const bool written = platform::flushToDisk(rf.file) && !std::ferror(rf.file);
    const bool closed = std::fclose(rf.file) == 0;
    rf.file = nullptr;
    if (written && closed && platform::replaceFile(rf.tempPath.c_str(), rf.finalPath.c_str(), rf.dir)) return true;
    platform::removeTemporaryFile(rf.tempPath.c_str(), rf.dir);
    return false;
}
