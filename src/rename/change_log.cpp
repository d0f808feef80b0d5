#include "rename/change_log.h"

#include <cstdio>
#include <cstring>
#include <string>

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
    AppendedFile log;
    openAppendedFile(run, logName, log);

    const std::string oldPart = "Old: \"" + printableName(oldText) + "\"";
    const std::string newPart = std::string("New: \"") + newText + "\"";
    const std::string line = (o.changesReversed ? oldPart + "  " + newPart : newPart + "  " + oldPart) + "\n";

    if (!o.quiet) logMessage(run, "%s", line.c_str());
    appendText(run, log, line);
    closeAppendedFile(run, log);
}
