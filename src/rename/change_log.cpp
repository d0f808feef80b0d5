/*
 * Pairs a file's old name with its catalogue name in one line, said as a message unless quiet and
 * appended to the change log, which is opened and closed for each line.
 */
#include "rename/change_log.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "run/messages.h"
#include "run/run.h"
#include "rename/name_transforms.h"
#include "run/names.h"
#include "run/report_files.h"

void logChange(Run& run, const char* fileName, const char* catalogueName) {
    const RunOptions& o = run.opt;
    if (!o.changesLog) return;

    char newText[NAME_BUFFER_SIZE];
    // A copy, because applySeparator rewrites in place.
    std::snprintf(newText, sizeof newText, "%s", catalogueName);
    if (o.separatorOn) applySeparator(run, newText);

    const std::string oldText(fileName, static_cast<size_t>(fileExtension(fileName) - fileName));
    // Compared after the separator rule: with '_' for blanks, "A B.rom" against "A B" counts as
    // changed.
    if (!o.logUnchanged && oldText == newText) return;

    AppendedFile log;
    openAppendedFile(run, CHANGE_LOG, log);

    const std::string oldPart = "Old: \"" + printableName(oldText.c_str()) + "\"";
    const std::string newPart = std::string("New: \"") + newText + "\"";
    const std::string line = (o.changesReversed ? oldPart + "  " + newPart : newPart + "  " + oldPart) + "\n";

    if (!o.quiet) logMessage(run, "%s", line.c_str());
    appendText(run, log, line);
    closeAppendedFile(run, log);
}
