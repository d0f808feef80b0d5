/*
 * Prints up to five reports on the run's catalogue, each switched on by its own option: long
 * names, entries without a class pattern, round and square bracket groups, and hits per pattern.
 * run.catalogue must be set before runAudits is called. The two pattern reports rest on
 * matchClassPattern, which finds nothing until the class configuration is loaded.
 */
#include "classify/audits.h"

#include <cstring>

#include "run/messages.h"
#include "run/report_files.h"
#include "run/run.h"
#include "catalogue/catalogue.h"
#include "classify/class_config.h"

namespace {

// Longest name that still fits a Joliet CD file name.
constexpr size_t CD_NAME_MAX = 60;

// The length is counted in bytes: a name of 60 passes, one of 61 is listed as "[061]".
void reportLongNames(Run& run) {
    logMessage(run, "Joliet CD filename length errors:\n");
    int found = 0;
    for (int i = 0; i < run.catalogue->count(); ++i) {
        const char* name = run.catalogue->name(i);
        const size_t len = std::strlen(name);
        if (len > CD_NAME_MAX) {
            logMessage(run, "[%03d] %s\n", static_cast<int>(len), name);
            ++found;
        }
    }
    logMessage(run, "%s", found ? "\n" : "No errors found\n");
}

void reportUnmatched(Run& run) {
    logMessage(run, "Unmatched listings in %s\n", CLASS_CONFIG.name);
    readClassConfig(run);
    // matchClassPattern stops at the first empty pattern, so with an empty first record the list
    // would be the entire catalogue. One line replaces it.
    if (run.patterns[0].pattern[0] == '\0') {
        logMessage(run, "%s not found or no entries for %s\n", CLASS_CONFIG.name, run.opt.sectionTag);
        return;
    }
    int found = 0;
    for (int i = 0; i < run.catalogue->count(); ++i) {
        if (matchClassPattern(run, i) == -1) {
            logMessage(run, "%s\n", run.catalogue->name(i));
            ++found;
        }
    }
    logMessage(run, "%s", found ? "\n" : "[None found]\n");
}

// An entry is credited to the first pattern that fits it, so a pattern shown with 0 may still fit
// names that an earlier one took. The configuration is not read here; it has to be loaded by then.
void reportPatternHits(Run& run) {
    logMessage(run, "\n");
    logMessage(run, " Matches  Pattern\n");
    logMessage(run, "\n");
    static_assert(CLASS_PATTERN_MAX == 999);
    int hits[CLASS_PATTERN_MAX] = {};
    int unmatched = 0;
    for (int i = 0; i < run.catalogue->count(); ++i) {
        const int r = matchClassPattern(run, i);
        if (r == -1)
            ++unmatched;
        else
            ++hits[r];
    }
    for (int r = 0; r < CLASS_PATTERN_MAX; ++r)
        if (run.patterns[r].pattern[0] != '\0') logMessage(run, "%5d     %s\n", hits[r], run.patterns[r].pattern);
    if (unmatched > 0) logMessage(run, "\n%d Unmatched Entries (use audit2 to list)\n", unmatched);
}

}  // namespace

// The echo tests quiet itself, so that it stays out of the message log too.
void auditBrackets(Run& run, const char* name, char open, char close, const char* label) {
    const bool echo = !run.opt.quiet;
    // Only the return to 0 ends an echoed line, so nested groups stay together: "A (b (c)) d"
    // prints "(b (c))" as one line.
    int depth = 0;
    for (const char* p = name; *p; ++p) {
        if (*p == open) ++depth;
        // Stands between the two bracket tests so that the opening and the closing bracket are
        // both printed.
        if (depth != 0 && echo) logMessage(run, "%c", *p);
        if (*p == close) {
            --depth;
            if (depth == 0 && echo) logMessage(run, "\n");
        }
    }
    if (depth != 0) logMessage(run, "unmatched %s %s\n", label, name);
}

void runAudits(Run& run) {
    const RunCatalogue& cat = *run.catalogue;
    if (run.opt.audit1) reportLongNames(run);
    // This report loads the class configuration, which report 5 then finds ready.
    if (run.opt.audit2) reportUnmatched(run);
    if (run.opt.audit3)
        for (int i = 0; i < cat.count(); ++i) auditBrackets(run, cat.name(i), '(', ')', "()");
    if (run.opt.audit4)
        for (int i = 0; i < cat.count(); ++i) auditBrackets(run, cat.name(i), '[', ']', "[]");
    if (run.opt.audit5) reportPatternHits(run);
}
