// The command line: option words recognised by length and letter positions.
#pragma once

struct Run;

// Fills run.opt from the words after the program name. Returns 1 when every
// word was recognised, 0 at the first unknown word and at "--help" or "-h"
// (which set helpAsked and print nothing). "--version" is the version word
// that also sets versionLine.
int parseOptions(Run& run, int argc, const char* const* argv);

// The usage screen, with its wait for ENTER on run.in unless helpAsked; with
// helpAsked all of it goes to run.out.
void showUsage(Run& run);

void printBanner(Run& run, bool toStdout);

// listMode + messExport + auditMode + scanMode + renameMode + versionOnly.
int modeCount(const Run& run);
