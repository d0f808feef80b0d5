#include "rename/rename.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "run/messages.h"
#include "run/run.h"
#include "catalogue/catalogue.h"
#include "classify/class_config.h"
#include "platform/platform.h"
#include "rename/change_log.h"
#include "rename/name_transforms.h"
#include "run/names.h"

namespace {

using platform::MoveResult;

constexpr int DUMP_ATTEMPTS = 10;

// A path under construction in a buffer of MAX_TARGET_PATH + 1 bytes.
// Appends that would pass the limit are refused and mark the path as too long;
// the text then holds what fitted and is never used as a target.
struct PathBuffer {
    char text[MAX_TARGET_PATH + 1] = "";
    size_t len = 0;
    bool tooLong = false;
};

void append(PathBuffer& path, const char* s) {
    const size_t n = std::strlen(s);
    if (path.tooLong || n > MAX_TARGET_PATH - path.len) {
        path.tooLong = true;
        return;
    }
    std::memcpy(path.text + path.len, s, n + 1);
    path.len += n;
}

// A move of a path that is too long fails the way an over-long path fails on
// Win32: with an ordinary error code.
MoveResult movePath(Run& run, const char* from, const PathBuffer& to) {
    if (to.tooLong) return MoveResult::Other;
    return run.disk.moveFile(from, to.text);
}

bool takenOrRefused(MoveResult r) { return r == MoveResult::NameTaken || r == MoveResult::AccessDenied; }

void renDirName(char* buf, unsigned size) { systemName(buf, size, "Ren"); }

void buildTarget(Run& run, int entry, const char* fileName, const char* archiveExt, PathBuffer& target) {
    const RunOptions& o = run.opt;
    char renDir[32];
    renDirName(renDir, sizeof renDir);
    append(target, o.inPlace ? "." : renDir);
    append(target, "\\");
    if (o.moveMode) {
        append(target, fileName);
        return;
    }
    const bool classify = o.dirsMode && run.configLoaded;
    const int k = classify ? matchClassPattern(run, entry) : -1;
    if (k != -1) append(target, run.patterns[k].directory);

    char name[NAME_BUFFER_SIZE];
    std::snprintf(name, sizeof name, "%s", catalogueName(entry));
    append(target, transformName(run, name));

    if (archiveExt) {
        append(target, archiveExt);
    } else if (k != -1 && run.patterns[k].extension[0]) {
        append(target, ".");
        append(target, run.patterns[k].extension);
    } else {
        char ext[NAME_BUFFER_SIZE];
        lowerExtension(fileExtension(fileName), ext, sizeof ext);
        append(target, ext);
    }
}

// moveWithFallback, giving the outcome of the first attempt.
MoveResult fallbackMoves(Run& run, const char* target, const char* fileName) {
    PathBuffer to;
    append(to, target);
    const MoveResult first = movePath(run, fileName, to);
    if (!takenOrRefused(first)) return first;
    while (nextFallbackName(run, to.text)) {
        if (!takenOrRefused(movePath(run, fileName, to))) break;
    }
    return first;
}

bool ensureDupesDirectory(Run& run) {
    run.dupesDirReady = ensureDirectory(run, DUPES_NAME);
    return run.dupesDirReady != 0;
}

// Moves a file whose target is taken (or refused) into the duplicates
// directory. Returns 0 when that directory cannot be created.
int moveToDupes(Run& run, int entry, const char* fileName, const PathBuffer& target) {
    logMessage(run, "File %s already exists (Original: %s)\n", printableName(target.text).c_str(),
               printableName(fileName).c_str());
    // The directory is made at the first collision of the run. Later ones
    // move straight into it; when such a move fails as a missing directory
    // would make it fail, the directory is made again and the moves redone,
    // just as if it had been made first.
    const bool known = run.dupesDirReady != 0;
    if (!known && !ensureDupesDirectory(run)) return 0;
    PathBuffer dupe;
    append(dupe, DUPES_NAME);
    append(dupe, "\\");
    if (run.opt.moveMode) {
        append(dupe, fileName);
    } else {
        append(dupe, catalogueName(entry));
        append(dupe, fileExtension(fileName));
    }
    if (dupe.tooLong) return 1;
    const MoveResult r = fallbackMoves(run, dupe.text, fileName);
    if (known && r != MoveResult::Ok && !takenOrRefused(r)) {
        if (!ensureDupesDirectory(run)) return 0;
        fallbackMoves(run, dupe.text, fileName);
    }
    return 1;
}

// Handles a failed move to target. Returns 0 only when the duplicates
// directory cannot be created.
int handleCollision(Run& run, int entry, const char* fileName, const PathBuffer& target, MoveResult e) {
    if (e == MoveResult::NameTaken && run.opt.inPlace && !run.markerPass) {
        const char* rest = std::strchr(target.text, '\\');
        PathBuffer parking;
        append(parking, ".\\");
        append(parking, VORN_MARKER);
        append(parking, rest ? rest + 1 : target.text);
        run.markerPassNeeded = 1;
        const MoveResult p = movePath(run, fileName, parking);
        if (p == MoveResult::Ok || !takenOrRefused(p)) return 1;
        return moveToDupes(run, entry, fileName, target);
    }
    if (takenOrRefused(e)) return moveToDupes(run, entry, fileName, target);
    return 1;
}

// The name may have been given to another file, or a directory, since the
// image was read: then it is not moved under the image's name.
bool stillTheFileRead(Run& run, const char* fileName) {
    if (!run.handled.checked) return true;
    platform::FileIdentity now;
    if (run.handled.known && run.disk.entryIdentity(fileName, now) && now == run.handled.id) return true;
    logMessage(run, "File %s changed after it was read, left in place\n", fileName);
    return false;
}

}  // namespace

int renameImage(Run& run, const char* crcText, const char* fileName, const char* archiveExt) {
    const RunOptions& o = run.opt;
    const int entry = findByCrcText(crcText);
    if (o.dumpMode) {
        if (stillTheFileRead(run, fileName)) dumpToTemp(run, fileName);
        return 1;
    }
    if (entry == -1) return 0;

    if (!run.renDirReady) {
        run.renDirReady = 1;
        if (!o.listMode) {
            char renDir[32];
            renDirName(renDir, sizeof renDir);
            if (!o.inPlace && !ensureDirectory(run, renDir)) return 0;
            if (!o.moveMode && o.dirsMode && run.configLoaded) createClassDirectories(run);
        }
    }

    if (!o.listMode && !stillTheFileRead(run, fileName)) return 0;

    logChange(run, fileName, catalogueName(entry));

    if (!o.listMode) {
        PathBuffer target;
        buildTarget(run, entry, fileName, archiveExt, target);
        const MoveResult e = movePath(run, fileName, target);
        if (e != MoveResult::Ok && !handleCollision(run, entry, fileName, target, e)) return 0;
    }

    if (!run.markerPass) {
        // The counters are 8-bit: they stop at 127 rather than wrap to "none held".
        if (run.haveCount[entry] < INT8_MAX) ++run.haveCount[entry];
        if (run.runCount[entry] < INT8_MAX) ++run.runCount[entry];
    }
    return 1;
}

void moveWithFallback(Run& run, const char* target, const char* fileName) { fallbackMoves(run, target, fileName); }

int nextFallbackName(Run& run, char* name) {
    const size_t len = std::strlen(name);
    if (len < 2) return 0;
    char& units = name[len - 1];
    char& tensPlace = name[len - 2];
    if (units == '9' && tensPlace == '9') {
        logMessage(run, "Out of temp filenames!\n");
        return 0;
    }
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    char tens = isDigit(tensPlace) ? tensPlace : '0';
    char newUnits;
    if (isDigit(units)) {
        newUnits = static_cast<char>(units + 1);
        if (newUnits > '9') {
            newUnits = '0';
            ++tens;
        }
    } else {
        newUnits = '0';
    }
    units = newUnits;
    if (tens != '0') tensPlace = tens;
    return 1;
}

int ensureDirectory(Run& run, const char* path) {
    if (std::strlen(path) <= MAX_TARGET_PATH && run.disk.createDirectory(path) != platform::MkdirResult::Failed)
        return 1;
    logMessage(run, "Error creating dir: '%s'\n", printableName(path).c_str());
    return 0;
}

int createClassDirectories(Run& run) {
    char renDir[32];
    renDirName(renDir, sizeof renDir);
    if (!ensureDirectory(run, renDir)) return 0;

    int toggle = 0;
    for (int r = 0; r < CLASS_PATTERN_MAX; ++r) {
        const char* dir = run.patterns[r].directory;
        if (!dir[0]) continue;
        bool seen = false;
        for (int q = 0; q < r && !seen; ++q) seen = std::strcmp(run.patterns[q].directory, dir) == 0;
        if (seen) continue;

        if (!run.opt.quiet) {
            logMessage(run, "Creating %-25s  %s", dir, toggle ? "\n" : "");
            toggle ^= 1;
        }
        for (const char* slash = std::strchr(dir, '\\'); slash; slash = std::strchr(slash + 1, '\\')) {
            // renDir, a backslash and up to 255 characters of the record.
            char level[32 + 1 + 256];
            std::snprintf(level, sizeof level, "%s%s%.*s", renDir, "\\", static_cast<int>(slash - dir), dir);
            if (!ensureDirectory(run, level)) return 0;
        }
    }
    if (toggle) logMessage(run, "\n");
    return 1;
}

void dumpToTemp(Run& run, const char* fileName) {
    std::string prefix = run.dumpDir;
    for (int attempt = 0; attempt < DUMP_ATTEMPTS; ++attempt) {
        const std::string wanted = prefix + fileName;
        logMessage(run, "Moving [%s] to [%s]\n", printableName(fileName).c_str(), printableName(wanted.c_str()).c_str());
        PathBuffer target;
        append(target, wanted.c_str());
        if (movePath(run, fileName, target) == MoveResult::Ok) return;
        prefix += '_';
    }
}
