/*
 * Logs why an archive is skipped, outside list and scan modes; the caller does the skipping.
 */
#include "run/messages.h"
#include "run/names.h"
#include "run/run.h"
#include "scan/zip_members.h"

void reportArchiveRefusal(Run& run, int imageCount, const char* name, bool programSeen) {
    if (run.opt.listMode || run.opt.scanMode) return;
    if (programSeen && imageCount >= 1) logMessage(run, "Please don't rename emulator distros ... skipping %s\n", printableName(name).c_str());
    // Independent of the test above: programSeen with two images logs both lines.
    if (imageCount > 1) logMessage(run, "Multiple ROMS found in %s ... skipping\n", printableName(name).c_str());
}
