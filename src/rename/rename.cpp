#include "rename/rename.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "run/messages.h"
#include "run/run.h"
#include "catalogue/catalogue.h"
#include "classify/class_config.h"
#include "platform/platform.h"
#include "rename/change_log.h"
#include "rename/name_transforms.h"
#include "run/names.h"
#include "run/report_files.h"

namespace {

using platform::MoveResult;

constexpr int DUMP_ATTEMPTS = 10;

// A path of at most MAX_TARGET_PATH characters under construction.
// Appends that would pass the limit are refused and mark the path as too long;
// the text then holds what fitted and is never used as a target.
struct PathBuffer {
    char text[MAX_TARGET_PATH * platform::PATH_CHARACTER_BYTES + 1] = "";
    size_t len = 0;    // bytes
    size_t chars = 0;  // characters
    bool tooLong = false;
};

void append(PathBuffer& path, const char* s) {
    const size_t n = std::strlen(s), chars = platform::pathLength(s);
    if (path.tooLong || chars > MAX_TARGET_PATH - path.chars) {
        path.tooLong = true;
        return;
    }
    std::memcpy(path.text + path.len, s, n + 1);
    path.len += n;
    path.chars += chars;
}

// The place a target path starts in, and the rest of the path inside it;
// null for a path in the current directory (in-place names).
Run::Place* placeOf(Run& run, const char* path, const char*& rest) {
    rest = path;
    for (auto [name, place] : {std::pair{REN_DIR_NAME, &run.renPlace}, std::pair{DUPES_NAME, &run.dupesPlace}}) {
        const size_t n = std::strlen(name);
        if (std::strncmp(path, name, n) == 0 && path[n] == '\\') {
            rest = path + n + 1;
            return place;
        }
    }
    return nullptr;
}

// The file the walk read, when it is known: a move takes only that file.
const platform::FileIdentity* fileRead(const Run& run) {
    return run.handled.checked && run.handled.known ? &run.handled.id : nullptr;
}

// A move of a path that is too long is refused before the system sees it.
// A move into a place of the program's own that it does not hold (it could
// not be made, or is not a directory) fails with an ordinary error.
MoveResult movePath(Run& run, const char* from, const PathBuffer& to) {
    if (to.tooLong) return MoveResult::TooLong;
    const char* rest = to.text;
    Run::Place* place = placeOf(run, to.text, rest);
    if (place && !place->dir.held()) return MoveResult::Other;
    return run.disk.moveEntry(from, fileRead(run), place ? &place->dir : nullptr, rest);
}

// The outcomes that leave the file where it is, each said in a line of its
// own with the file's name.
constexpr struct {
    MoveResult result;
    const char* text;
} REFUSALS[] = {
    {MoveResult::Changed, "File %s changed after it was read, left in place\n"},
    {MoveResult::NoSafeMove, "Cannot move %s: this file system has no move that cannot replace a file\n"},
    {MoveResult::ReadOnly, "Cannot move %s: the file system is read-only\n"},
    {MoveResult::TooLong, "Cannot move %s: the new name is too long\n"},
    {MoveResult::LinkOnTheWay, "Cannot move %s: a directory on the way is a link\n"},
};

bool isRefusal(MoveResult r) {
    for (const auto& row : REFUSALS)
        if (row.result == r) return true;
    return false;
}

void sayRefusal(Run& run, const char* fileName, MoveResult r) {
    for (const auto& row : REFUSALS)
        if (row.result == r) logMessage(run, row.text, printableName(fileName).c_str());
}

bool takenOrRefused(MoveResult r) { return r == MoveResult::NameTaken || r == MoveResult::AccessDenied; }

void buildTarget(Run& run, int entry, const char* fileName, const char* archiveExt, PathBuffer& target) {
    const RunOptions& o = run.opt;
    append(target, o.inPlace ? "." : REN_DIR_NAME);
    append(target, "\\");
    if (o.moveMode) {
        append(target, fileName);
        return;
    }
    const bool classify = o.dirsMode && run.configLoaded;
    const int k = classify ? matchClassPattern(run, entry) : -1;
    if (k != -1) append(target, run.patterns[k].directory);

    char name[NAME_BUFFER_SIZE];
    std::snprintf(name, sizeof name, "%s", run.catalogue->name(entry));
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

// Moves fileName to target or, while that name is taken or refused, to the
// names nextFallbackName derives from it; gives the outcome of the first
// attempt, or of the attempt that was refused.
MoveResult fallbackMoves(Run& run, const char* target, const char* fileName) {
    PathBuffer to;
    append(to, target);
    const MoveResult first = movePath(run, fileName, to);
    if (!takenOrRefused(first)) return first;
    while (nextFallbackName(run, to.text)) {
        const MoveResult r = movePath(run, fileName, to);
        if (isRefusal(r)) return r;
        if (!takenOrRefused(r)) break;
    }
    return first;
}

// Takes hold of one of the program's own directories, made when missing. 1
// when moves can be tried into it (also when the name is a file: they then
// fail as the system makes them fail), else 0 after its line.
int ensurePlace(Run& run, Run::Place& place, const char* path) {
    place.looked = true;
    place.state = platform::pathLength(path) <= MAX_TARGET_PATH ? run.disk.holdPlace(place.dir, path, true)
                                                                : platform::PlaceResult::Failed;
    switch (place.state) {
    case platform::PlaceResult::Held:
    case platform::PlaceResult::NotDirectory:
        return 1;
    case platform::PlaceResult::Link:
        logMessage(run, "Not using %s: it is a link\n", printableName(path).c_str());
        return 0;
    default:
        logMessage(run, "Error creating dir: '%s'\n", printableName(path).c_str());
        return 0;
    }
}

bool ensureDupesDirectory(Run& run) {
    // A link found there is said once; the run then leaves its duplicates.
    if (run.dupesPlace.state == platform::PlaceResult::Link) return false;
    run.dupesDirReady = ensurePlace(run, run.dupesPlace, DUPES_NAME) != 0;
    return run.dupesDirReady;
}

// Moves a file whose target is taken (or refused) into the duplicates
// directory. Returns 0 when that directory cannot be used, or the move was
// refused in a line of its own.
int moveToDupes(Run& run, int entry, const char* fileName, const PathBuffer& target) {
    logMessage(run, "File %s already exists (Original: %s)\n", printableName(target.text).c_str(),
               printableName(fileName).c_str());
    // The directory is made at the first collision of the run. Later ones
    // move straight into it; when such a move fails as a missing directory
    // would make it fail, the directory is made again and the moves redone,
    // just as if it had been made first.
    const bool known = run.dupesDirReady;
    if (!known && !ensureDupesDirectory(run)) return 0;
    PathBuffer dupe;
    append(dupe, DUPES_NAME);
    append(dupe, "\\");
    if (run.opt.moveMode) {
        append(dupe, fileName);
    } else {
        append(dupe, run.catalogue->name(entry));
        append(dupe, fileExtension(fileName));
    }
    // A name that does not fit is never attempted in part.
    MoveResult r = dupe.tooLong ? MoveResult::TooLong : fallbackMoves(run, dupe.text, fileName);
    if (known && r != MoveResult::Ok && !takenOrRefused(r) && !isRefusal(r)) {
        if (!ensureDupesDirectory(run)) return 0;
        r = fallbackMoves(run, dupe.text, fileName);
    }
    if (!isRefusal(r)) return 1;
    sayRefusal(run, fileName, r);
    return 0;
}

// Handles a failed move to target. Returns 0 when the duplicates directory
// cannot be used, or the move was refused in a line of its own.
int handleCollision(Run& run, int entry, const char* fileName, const PathBuffer& target, MoveResult e) {
    if (e == MoveResult::NameTaken && run.opt.inPlace && !run.markerPass) {
        const char* rest = std::strchr(target.text, '\\');
        PathBuffer parking;
        append(parking, ".\\");
        append(parking, VORN_MARKER);
        append(parking, rest ? rest + 1 : target.text);
        run.markerPassNeeded = true;
        const MoveResult p = movePath(run, fileName, parking);
        if (isRefusal(p)) {
            sayRefusal(run, fileName, p);
            return 0;
        }
        if (p == MoveResult::Ok || !takenOrRefused(p)) return 1;
        return moveToDupes(run, entry, fileName, target);
    }
    if (takenOrRefused(e)) return moveToDupes(run, entry, fileName, target);
    if (!isRefusal(e)) return 1;
    sayRefusal(run, fileName, e);
    return 0;
}

// The name may have been given to another file, or a directory, since the
// image was read: then it is not moved under the image's name.
bool stillTheFileRead(Run& run, const char* fileName) {
    if (!run.handled.checked) return true;
    platform::FileIdentity now;
    if (run.handled.known && run.disk.entryIdentity(fileName, now) && now == run.handled.id) return true;
    sayRefusal(run, fileName, MoveResult::Changed);
    return false;
}

// A classification directory must stay below "MSX2Ren": no absolute path,
// no drive, no level "..".
bool leavesRenDirectory(const char* dir) {
    if (dir[0] == '\\' || dir[0] == '/' || (dir[0] && dir[1] == ':')) return true;
    for (const char* level = dir; *level;) {
        const size_t n = std::strcspn(level, "\\/");
        if (n == 2 && level[0] == '.' && level[1] == '.') return true;
        level += n;
        if (*level) ++level;
    }
    return false;
}

bool classRefused(const Run& run, const char* dir) {
    for (const std::string& d : run.refusedClassDirs)
        if (d == dir) return true;
    return false;
}

// The image's place was refused this run, in a line said then: it stays.
bool placeRefused(Run& run, int entry) {
    const RunOptions& o = run.opt;
    if (!o.inPlace && run.renPlace.state == platform::PlaceResult::Link) return true;
    if (o.inPlace || o.moveMode || !o.dirsMode || !run.configLoaded) return false;
    const int k = matchClassPattern(run, entry);
    return k != -1 && classRefused(run, run.patterns[k].directory);
}

// The dump move: into run.dumpDir, with up to nine underscores in front of the
// name while the move fails.
void dumpToTemp(Run& run, const char* fileName) {
    Run::Place& place = run.dumpPlace;
    if (!place.looked) {
        place.looked = true;
        place.state = run.disk.holdPlace(place.dir, run.dumpDir.c_str(), false);
        if (place.state == platform::PlaceResult::Link)
            logMessage(run, "Not using %s: it is a link\n", printableName(run.dumpDir.c_str()).c_str());
    }
    if (place.state == platform::PlaceResult::Link) return;
    std::string prefix = run.dumpDir;
    std::string underscores;
    for (int attempt = 0; attempt < DUMP_ATTEMPTS; ++attempt) {
        const std::string wanted = prefix + fileName;
        logMessage(run, "Moving [%s] to [%s]\n", printableName(fileName).c_str(), printableName(wanted.c_str()).c_str());
        const std::string inside = underscores + fileName;
        MoveResult r = MoveResult::TooLong;
        if (platform::pathLength(wanted) <= MAX_TARGET_PATH)
            r = place.dir.held() ? run.disk.moveEntry(fileName, fileRead(run), &place.dir, inside.c_str())
                                 : MoveResult::Other;
        if (r == MoveResult::Ok) return;
        if (isRefusal(r)) {
            sayRefusal(run, fileName, r);
            return;
        }
        prefix += '_';
        underscores += '_';
    }
}

}  // namespace

int renameImage(Run& run, const char* crcText, const char* fileName, const char* archiveExt) {
    return renameEntry(run, findByCrcText(run, crcText), fileName, archiveExt);
}

int renameEntry(Run& run, int entry, const char* fileName, const char* archiveExt) {
    const RunOptions& o = run.opt;
    if (o.dumpMode) {
        if (stillTheFileRead(run, fileName)) dumpToTemp(run, fileName);
        return 1;
    }
    if (entry == -1) return 0;

    if (!run.renDirReady) {
        run.renDirReady = true;
        if (!o.listMode) {
            if (!o.inPlace && !ensurePlace(run, run.renPlace, REN_DIR_NAME)) return 0;
            if (!o.moveMode && o.dirsMode && run.configLoaded) createClassDirectories(run);
        }
    }

    if (!o.listMode && (placeRefused(run, entry) || !stillTheFileRead(run, fileName))) return 0;

    logChange(run, fileName, run.catalogue->name(entry));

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

namespace {

// Ends a line of "Creating" messages left open, before a line of another kind.
void closeCreatingLine(Run& run, int& toggle) {
    if (toggle) logMessage(run, "\n");
    toggle = 0;
}

// Every level of one classification directory below "MSX2Ren", each made
// in turn inside the held "MSX2Ren" and never through a link. 0 after a
// level that cannot be made; a level that is a link refuses the directory.
int createClassLevels(Run& run, const char* dir, int& toggle) {
    for (const char* slash = std::strchr(dir, '\\'); slash; slash = std::strchr(slash + 1, '\\')) {
        const std::string inside(dir, static_cast<size_t>(slash - dir));
        const std::string level = std::string(REN_DIR_NAME) + "\\" + inside;
        platform::HeldDirectory made;
        const platform::PlaceResult r = platform::pathLength(level) > MAX_TARGET_PATH || !run.renPlace.dir.held()
                                            ? platform::PlaceResult::Failed
                                            : run.disk.holdPlace(made, inside.c_str(), true, &run.renPlace.dir);
        if (r == platform::PlaceResult::Link) {
            closeCreatingLine(run, toggle);
            logMessage(run, "Not using %s: it is a link\n", printableName(level.c_str()).c_str());
            run.refusedClassDirs.push_back(dir);
            return 1;
        }
        if (r != platform::PlaceResult::Held && r != platform::PlaceResult::NotDirectory) {
            logMessage(run, "Error creating dir: '%s'\n", printableName(level.c_str()).c_str());
            return 0;
        }
    }
    return 1;
}

}  // namespace

int createClassDirectories(Run& run) {
    if (!run.renPlace.looked && !ensurePlace(run, run.renPlace, REN_DIR_NAME)) return 0;
    if (run.renPlace.state == platform::PlaceResult::Link) return 0;

    int toggle = 0;
    for (int r = 0; r < CLASS_PATTERN_MAX; ++r) {
        const char* dir = run.patterns[r].directory;
        if (!dir[0]) continue;
        bool seen = false;
        for (int q = 0; q < r && !seen; ++q) seen = std::strcmp(run.patterns[q].directory, dir) == 0;
        if (seen) continue;

        if (leavesRenDirectory(dir)) {
            closeCreatingLine(run, toggle);
            logMessage(run, "Not using class directory %s: it leads out of %s\n", printableName(dir).c_str(), REN_DIR_NAME);
            run.refusedClassDirs.push_back(dir);
            continue;
        }
        if (!run.opt.quiet) {
            logMessage(run, "Creating %-25s  %s", dir, toggle ? "\n" : "");
            toggle ^= 1;
        }
        if (!createClassLevels(run, dir, toggle)) return 0;
    }
    if (toggle) logMessage(run, "\n");
    return 1;
}
