#include "app/driver.h"

#include <cstring>

#include "run/messages.h"
#include "app/options.h"
#include "run/run.h"
#include "catalogue/catalogue.h"
#include "catalogue/dat_run_catalogue.h"
#include "catalogue/mess_export.h"
#include "records/records.h"
#include "classify/audits.h"
#include "classify/class_config.h"
#include "platform/platform.h"
#include "run/names.h"
#include "platform/replacement.h"
#include "scan/identify.h"
#include "scan/walk.h"

namespace {

// programDir is the program's home: the directory of the record file and the
// classification file, ending in a separator.
bool recordDirectories(Run& run) {
    if (!run.host.getCurrentDirectory(run.startDir, sizeof run.startDir) || platform::pathLength(run.startDir) > 498) {
        run.startDir[0] = '\0';
        logMessage(run, "Current directory path too long\n");
        return false;
    }
    if (!run.host.programHome(run.programDir, sizeof run.programDir) || platform::pathLength(run.programDir) > 199) {
        run.programDir[0] = '\0';
        run.startDir[0] = '\0';
        logMessage(run, "Program directory path too long\n");
        return false;
    }
    // Held from here on, both are found again by handle. Where one cannot be
    // held the run goes by its path, as it must on a system without handles.
    run.disk.holdDirectory(run.startHeld, ".");
    run.disk.holdDirectory(run.programHeld, run.programDir);
    run.trustArchiveCrc = true;
    return true;
}

void returnToStartDirectory(Run& run) {
    if (!run.disk.enterHeldDirectory(run.startHeld)) run.host.setCurrentDirectory(run.startDir);
}

// How long a run waits for another run on its collection or its record.
constexpr int LOCK_WAIT_MILLIS = 5000;

// A home of its own is made before a run that writes the record takes its
// lock: two first runs then meet at the same lock, not at a missing directory.
void makeProgramHome(Run& run) {
    if (run.disk.createProgramHome(run.programDir) && !run.programHeld.held())
        run.disk.holdDirectory(run.programHeld, run.programDir);
}

// A run that walks keeps other runs out of its start directory, and one that
// writes the record out of the program directory, until it ends.
bool lockRun(Run& run, platform::DirectoryLock& startLock, platform::DirectoryLock& homeLock) {
    const RunOptions& o = run.opt;
    if (o.messExport || o.auditMode) return true;
    if (run.disk.lockDirectory(run.startDir, LOCK_WAIT_MILLIS, startLock) == platform::LockResult::Busy) {
        logMessage(run, "Another run is using %s; try again when it has finished\n", printableName(run.startDir).c_str());
        return false;
    }
    if (!(o.renameMode || o.listMode) || o.noDb) return true;
    makeProgramHome(run);
    if (run.disk.sameDirectory(run.startDir, run.programDir)) return true;
    if (run.disk.lockDirectory(run.programDir, LOCK_WAIT_MILLIS, homeLock) == platform::LockResult::Busy) {
        logMessage(run, "Another run is using %s; try again when it has finished\n",
                   printableName(reportPath(run, run.recordFile).c_str()).c_str());
        return false;
    }
    return true;
}

void runWalk(Run& run) {
    reserveImageBuffer(run, WALK_BUFFER_SIZE);
    if (run.opt.listMode) run.opt.renameMode = true;
    if (run.image.storage) {
        logMessage(run, "Scanning .%s*%s\n", "\\", run.extensionList);
        walkDirectory(run, ".");
        // On a stop request the marker pass is left out with the rest of the
        // walk: a parked file keeps its marked name, is counted in the lists
        // all the same, and gets its own name from the next run that meets it.
        if (run.markerPassNeeded && !run.host.stopRequested()) {
            returnToStartDirectory(run);
            run.markerPass = true;
            walkDirectory(run, ".");
        }
        if (run.host.stopRequested()) {
            logMessage(run, "Stopped early: the rest of the walk was skipped\n");
            if (run.markerPassNeeded) logMessage(run, "Files parked as %s* keep that name until the next run\n", VORN_MARKER);
        }
    } else {
        logMessage(run, "Failed to get memory buffers\n");
    }
    releaseImageBuffer(run);
    if (run.opt.renameMode) {
        writeMissList(run);
        writeHaveList(run);
    }
}

// The catalogue of the run: a DAT's when one is named. Where the DAT gives
// none, its one line is said and the run does nothing more.
bool chooseCatalogue(Run& run) {
    if (run.opt.datPath.empty()) return true;
    std::string line, notes;
    if (!useDatCatalogue(run, run.opt.datPath.c_str(), line, notes)) {
        platform::writeConsoleText(run.out, line.c_str());
        return false;
    }
    if (!notes.empty()) logMessage(run, "%s", notes.c_str());
    return true;
}

}  // namespace

int runProgram(Run& run, int argc, const char* const* argv) {
    std::strcpy(run.opt.sectionTag, "[MSX2]");
    const int parsed = parseOptions(run, argc, argv);

    if (!parsed || modeCount(run) == 0) {
        run.opt.versionOnly = true;
        showUsage(run);
        printCatalogueStats(run);
    } else if (modeCount(run) >= 2) {
        showUsage(run);
        std::fputs("Cannot use more than one of 'scan', 'list' or 'rename'\n", run.err);
        std::fputs("and cannot mix 'sep' and 'nosep' or 'dirs' and 'inplace'\n", run.err);
    } else {
        // From the banner on, a stop request ends the run in good order. The
        // usage screen, which waits for ENTER, stays interruptible as ever.
        if (!run.opt.versionOnly) run.host.watchStopRequests();
        if (run.opt.versionLine)
            std::fprintf(run.out, "%s %s\n", TOOL_NAME, VERSION_TEXT);
        else
            printBanner(run, run.opt.versionOnly);
        platform::DirectoryLock startLock, homeLock;
        if (!run.opt.writeDatPath.empty()) {
            if (chooseCatalogue(run)) writeCatalogueDat(run, run.opt.writeDatPath.c_str());
        } else if (!run.opt.versionOnly && chooseCatalogue(run) && recordDirectories(run) && lockRun(run, startLock, homeLock)) {
            readClassConfig(run);
            loadCollection(run);
            printCatalogueStats(run);
            if (run.opt.messExport)
                writeMessCrcFile(run);
            else if (run.opt.auditMode)
                runAudits(run);
            else
                runWalk(run);
            returnToStartDirectory(run);
        }
    }
    std::fflush(run.out);
    closeRunFiles(run);
    return 0;
}
