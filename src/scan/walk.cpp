#include "scan/walk.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "run/messages.h"
#include "run/names.h"
#include "run/run.h"
#include "platform/platform.h"
#include "scan/identify.h"
#include "scan/archive_members.h"
#include "scan/libarchive_members.h"

namespace {

bool canOpen(const char* name) {
    if (std::FILE* f = platform::openFile(name, "r")) {
        std::fclose(f);
        return true;
    }
    return false;
}

}  // namespace

bool noscanMarkerPresent(Run&) {
    char marker[64];
    std::snprintf(marker, sizeof marker, "_noscan.%s", TOOL_NAME);
    return canOpen("_noscan.Vorn") || canOpen(marker);
}

void dispatchFile(Run& run, const char* name, uint32_t size) {
    if (matchExtensionList(".zip", name))
        readZipArchive(run, name);
    else if (matchExtensionList(".rar", name))
        readRarArchive(run, name);
    else if (matchExtensionList(".gz", name))
        readGzipFile(run, name);
#ifdef VORN_HAVE_LIBARCHIVE
    else if (matchExtensionList(".7z", name))
        readSevenZipArchive(run, name);
#endif
    else
        readPlainFile(run, name, size);
}

void walkDirectory(Run& run, const char* dir) {
    std::vector<platform::DirEntry> entries;
    // The listing is taken whole before anything is handled, so a rename in
    // this directory cannot make an entry come round twice.
    if (!platform::listDirectory(dir, entries)) return;

    const RunOptions& o = run.opt;
    for (const platform::DirEntry& e : entries) {
        // A stop request ends the walk between two files, never inside one.
        if (platform::stopRequested()) return;
        if (e.isDirectory) {
            if (e.name == "." || e.name == ".." || e.isHidden) continue;
            if (!o.listRecurse && !o.scanRecurse && !o.dumpMode) continue;
            char saved[499];
            if (!platform::getCurrentDirectory(saved, sizeof saved)) continue;
            // The way back is by handle: the path in `saved` may name another
            // directory by the time this one is done.
            platform::HeldDirectory here;
            platform::holdDirectory(here, ".");
            char path[520];
            std::snprintf(path, sizeof path, "%s\\%s", dir, e.name.c_str());
            logMessage(run, "Scanning %s\\*%s", printableName(path).c_str(), run.extensionList);
            logMessage(run, "\n");
            if (platform::setCurrentDirectory(path)) {
                if (!noscanMarkerPresent(run))
                    walkDirectory(run, ".");
                else
                    logMessage(run, "Skipping %s (noscan file found)\n", printableName(path).c_str());
            }
            if (!platform::enterDirectory(here)) platform::setCurrentDirectory(saved);
            continue;
        }
        if (run.markerPass && e.name.find(VORN_MARKER) == std::string::npos) continue;
        dispatchFile(run, e.name.c_str(), e.sizeLow);
    }
}
