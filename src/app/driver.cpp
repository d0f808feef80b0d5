#include "app/driver.h"

#include <cstring>

#include "run/messages.h"
#include "app/options.h"
#include "run/run.h"
#include "catalogue/catalogue.h"
#include "catalogue/mess_export.h"
#include "records/records.h"
#include "classify/audits.h"
#include "classify/class_config.h"
#include "platform/platform.h"
#include "scan/identify.h"
#include "scan/walk.h"

namespace {

// programDir is the executable's path up to and including its last separator.
bool recordDirectories(Run& run) {
    if (!platform::getCurrentDirectory(run.startDir, sizeof run.startDir)) {
        logMessage(run, "Current directory path too long\n");
        return false;
    }
    char exe[200];
    if (!platform::executablePath(exe, sizeof exe)) {
        run.startDir[0] = '\0';
        logMessage(run, "Program directory path too long\n");
        return false;
    }
    size_t cut = 0;
    for (size_t i = 0; exe[i]; ++i)
        if (platform::isSeparator(exe[i])) cut = i + 1;
    exe[cut] = '\0';
    std::strcpy(run.programDir, exe);
    run.trustArchiveCrc = 1;
    return true;
}

void runWalk(Run& run) {
    reserveImageBuffer(run, WALK_BUFFER_SIZE);
    if (run.opt.listMode) run.opt.renameMode = 1;
    if (run.image.storage) {
        logMessage(run, "Scanning .%s*%s\n", "\\", run.extensionList);
        walkDirectory(run, ".");
        if (run.markerPassNeeded) {
            platform::setCurrentDirectory(run.startDir);
            run.markerPass = 1;
            walkDirectory(run, ".");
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

}  // namespace

int runProgram(Run& run, int argc, const char* const* argv) {
    std::strcpy(run.opt.sectionTag, "[MSX2]");
    const int parsed = parseOptions(run, argc, argv);

    if (!parsed || modeCount(run) == 0) {
        run.opt.versionOnly = 1;
        showUsage(run);
        printCatalogueStats(run);
    } else if (modeCount(run) >= 2) {
        showUsage(run);
        std::fputs("Cannot use more than one of 'scan', 'list' or 'rename'\n", run.err);
        std::fputs("and cannot mix 'sep' and 'nosep' or 'dirs' and 'inplace'\n", run.err);
    } else {
        printBanner(run, run.opt.versionOnly != 0);
        if (!run.opt.versionOnly && recordDirectories(run)) {
            readClassConfig(run);
            loadCollection(run);
            printCatalogueStats(run);
            if (run.opt.messExport)
                writeMessCrcFile(run);
            else if (run.opt.auditMode)
                runAudits(run);
            else
                runWalk(run);
            platform::setCurrentDirectory(run.startDir);
        }
    }
    std::fflush(run.out);
    closeRunFiles(run);
    return 0;
}
