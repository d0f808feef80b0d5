#include "scan/walk.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "run/messages.h"
#include "run/names.h"
#include "platform/owned_file.h"
#include "run/run.h"
#include "platform/platform.h"
#include "scan/identify.h"
#include "scan/archive_members.h"
#include "scan/read_ahead.h"

namespace {

// Longest path of a directory the walk enters, in characters: the bound a
// start directory has too.
constexpr size_t MAX_WALK_PATH = 498;

// A marker counts when it is a file that opens for reading, or anything else
// under its name that is not a regular file; a FIFO is never opened.
bool markerAt(platform::Disk& disk, const char* name) {
    switch (disk.entryKind(name)) {
    case platform::EntryKind::Missing:
        return false;
    case platform::EntryKind::Regular:
        return OwnedFile{disk.openFile(name, "r")} != nullptr;
    default:
        return true;
    }
}

// Whether dispatchFile hands the name to a reader at all.
bool readerTakes(const Run& run, const char* name) {
    return isArchiveName(name) || matchExtensionList(run.extensionList, name);
}

// The size a reader is given: the listing's 32 bits, or for a file of 4 GiB
// or more a size above every image, so that its low bits never pass for one.
uint32_t listedSize(const platform::DirEntry& e) { return e.sizeHigh ? UINT32_MAX : e.sizeLow; }

// The directory's whole path fits the bound when the current one does and
// the name added to it does too.
bool pathFits(platform::Host& host, const std::string& name) {
    char cwd[sizeof(Run::startDir)];
    if (!host.getCurrentDirectory(cwd, sizeof cwd)) return false;
    return platform::pathLength(cwd) + 1 + platform::pathLength(name) <= MAX_WALK_PATH;
}

// How the entry is read ahead: whole where the loop below hands it to
// readPlainFile (the same tests, in the same order, and the reader's own),
// whole and unpacked where it hands it to a format with an unpacker.
AheadWay aheadWay(const Run& run, const platform::DirEntry& e) {
    const char* name = e.name.c_str();
    if (e.isDirectory || (run.markerPass && e.name.find(VORN_MARKER) == std::string::npos)) return {};
    if (e.name.find('\\') != std::string::npos || !e.isRegular || e.sizeHigh) return {};
    if (isArchiveName(name)) {
        const AheadUnpacker* unpacker = aheadUnpackerOf(name);
        if (!unpacker || e.sizeLow > unpacker->fileMost) return {};
        return {true, unpacker};
    }
    if (!matchExtensionList(run.extensionList, name)) return {};
    // A split image is joined from the buffer of the walk's own read.
    return {e.sizeLow <= IMAGE_MAX_SIZE && !matchExtensionList(".1.078", name), nullptr};
}

// Whether the walk enters the listed directory e at all.
bool entersDirectory(const Run& run, const platform::DirEntry& e) {
    if (e.name == "." || e.name == ".." || e.isHidden) return false;
    return run.opt.listRecurse || run.opt.scanRecurse || run.opt.dumpMode;
}

WalkChoices choicesOf(const Run& run) {
    char marker[64];
    std::snprintf(marker, sizeof marker, "_noscan.%s", TOOL_NAME);
    return {[&run](const platform::DirEntry& e) { return entersDirectory(run, e); },
            [&run](const platform::DirEntry& e) { return aheadWay(run, e); },
            {"_noscan.Vorn", marker}};
}

// `key` names the directory from the start ("" there, then "/" and each
// name), as Lookahead names it; `later` lists the directories ahead, made
// at the start.
void walkLevel(Run& run, const char* dir, ReadPool& pool, Lookahead* later, const std::string& key) {
    std::vector<platform::DirEntry> entries;
    // The listing is taken whole before anything is handled, so a rename in
    // this directory cannot make an entry come round twice.
    if (!run.disk.listDirectory(dir, entries)) return;
    std::vector<AheadWay> ways(entries.size());
    if (pool.threads() > 0)
        for (size_t i = 0; i < entries.size(); ++i) ways[i] = aheadWay(run, entries[i]);
    std::optional<Lookahead> start;
    if (!later) later = &start.emplace(pool, run.disk, choicesOf(run), entries);
    // A directory listed ahead has its files queued already; any other is
    // read ahead from this listing.
    static const std::vector<platform::DirEntry> none;
    const bool listedAhead = !key.empty() && later->enter(key);
    ReadAhead ahead(pool, run.disk, listedAhead ? none : entries, ways);

    for (size_t i = 0; i < entries.size(); ++i) {
        const platform::DirEntry& e = entries[i];
        // A stop request ends the walk between two files, never inside one.
        if (run.host.stopRequested()) return;
        const char* name = e.name.c_str();
        if (e.isDirectory) {
            if (!entersDirectory(run, e)) continue;
            char path[sizeof(Run::startDir) + 3];
            std::snprintf(path, sizeof path, "%s\\%s", dir, name);
            logMessage(run, "Scanning %s\\*%s", printableName(path).c_str(), run.extensionList);
            logMessage(run, "\n");
            if (!pathFits(run.host, e.name)) {
                logMessage(run, "Skipping %s (path too long)\n", printableName(path).c_str());
                continue;
            }
            platform::SavedDirectory back;
            // The name is entered whole: a backslash in it never climbs out.
            if (!run.disk.saveDirectory(back) || !run.disk.enterDirectory(name)) continue;
            if (!noscanMarkerPresent(run))
                walkLevel(run, ".", pool, later, key + "/" + e.name);
            else
                logMessage(run, "Skipping %s (noscan file found)\n", printableName(path).c_str());
            // Every later name of this level would be looked up in the wrong place.
            if (!run.disk.restoreDirectory(back)) {
                logMessage(run, "Cannot return from %s\n", printableName(path).c_str());
                return;
            }
            continue;
        }
        if (run.markerPass && e.name.find(VORN_MARKER) == std::string::npos) continue;
        if (!readerTakes(run, name)) continue;
        // Every path the program builds maps a backslash to a separator, so
        // such a name would lead to another file.
        if (e.name.find('\\') != std::string::npos) {
            logMessage(run, "Skipping %s (backslash in name)\n", printableName(name).c_str());
            continue;
        }
        if (!e.isRegular) {
            logMessage(run, "Cannot open %s\n", printableName(name).c_str());
            continue;
        }
        const AheadRead* read = !ways[i].read ? nullptr : listedAhead ? later->take(key, e.name) : ahead.take(i);
        dispatchFile(run, name, listedSize(e), read);
    }
}

}  // namespace

bool noscanMarkerPresent(Run& run) {
    char marker[64];
    std::snprintf(marker, sizeof marker, "_noscan.%s", TOOL_NAME);
    return markerAt(run.disk, "_noscan.Vorn") || markerAt(run.disk, marker);
}

void dispatchFile(Run& run, const char* name, uint32_t size, const AheadRead* ahead) {
    run.handled.checked = true;
    // A plain file's identity comes from the open that reads it; an archive
    // is opened by its reader, so its name is looked at here.
    if (isArchiveName(name)) {
        run.handled.known = run.disk.entryIdentity(name, run.handled.id);
        if (ahead && ahead->opened && ahead->unpackedSize) {
            run.handled.unpacked = ahead->unpacked;
            run.handled.unpackedSize = ahead->unpackedSize;
            run.handled.unpackedFrom = ahead->id;
        }
        readArchiveFile(run, name);
    } else {
        readPlainFile(run, name, size, ahead);
    }
    run.handled = {};
}

void walkDirectory(Run& run, const char* dir) {
    ReadPool pool(run.disk, run.readThreads);
    walkLevel(run, dir, pool, nullptr, "");
}
