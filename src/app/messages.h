// The message log and the opener of report files.
#pragma once

#include <cstdio>

struct Run;

constexpr const char* SYSTEM_TAG = "MSX2";
constexpr const char* TOOL_NAME = "VornMSX2";
constexpr const char* VERSION_TEXT = "0.999.3 BETA";

// Formats at most 511 characters (longer text is cut) and writes them to the
// console unless quiet, and to MSX2Msgs.txt when logmsgs is on.
void logMessage(Run& run, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Opens a report file in the start directory (".txt" added unless the name
// holds it), falling back to run.fallbackDir; a name holding ".db" opens in
// programDir with no fallback. Returns nullptr when it cannot be opened.
std::FILE* openOutputFile(Run& run, const char* name, const char* mode);

// "MSX2" followed by a kind word ("Scan", "Have", "Miss", "Log", "Ren", ...).
void systemName(char* buf, unsigned size, const char* kind);

// The duplicates directory, and the stem of its two lists (with "G" or "L").
constexpr const char* DUPES_NAME = "RIZ2Ivive";
