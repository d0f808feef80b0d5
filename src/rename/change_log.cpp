#include "rename/change_log.h"

#include <cstdio>
#include <cstring>

#include "run/messages.h"
#include "run/run.h"
#include "rename/name_transforms.h"
#include "run/names.h"

void logChange(Run& run, const char* fileName, const char* catalogueName) {
    const RunOptions& o = run.opt;
    if (!o.changesLog) return;

    char newText[NAME_BUFFER_SIZE];
    std::snprintf(newText, sizeof newText, "%s", catalogueName);
    if (o.separatorOn) applySeparator(run, newText);

    // A directory entry's name is at most 259 characters, so this holds it.
    char oldText[NAME_BUFFER_SIZE];
    const int stem = static_cast<int>(fileExtension(fileName) - fileName);
    std::snprintf(oldText, sizeof oldText, "%.*s", stem, fileName);

    if (!o.logUnchanged && std::strcmp(oldText, newText) == 0) return;

    char logName[32];
    systemName(logName, sizeof logName, "Log");
    std::FILE* f = openOutputFile(run, logName, "a");

    char oldPart[NAME_BUFFER_SIZE + 16];
    char newPart[NAME_BUFFER_SIZE + 16];
    std::snprintf(oldPart, sizeof oldPart, "Old: \"%s\"", oldText);
    std::snprintf(newPart, sizeof newPart, "New: \"%s\"", newText);
    char line[2 * sizeof oldPart + 8];
    if (o.changesReversed)
        std::snprintf(line, sizeof line, "%s  %s\n", oldPart, newPart);
    else
        std::snprintf(line, sizeof line, "%s  %s\n", newPart, oldPart);

    if (!o.quiet) logMessage(run, "%s", line);
    if (f) {
        std::fputs(line, f);
        std::fclose(f);
    }
}
