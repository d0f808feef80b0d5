// The message log and the opener of report files.
#pragma once

#include <cstdio>
#include <string>

#include "platform/replacement.h"
#include "run/appended_file.h"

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
// The same, without the notice of the fallback place: for a look that is
// no use of the file.
std::FILE* openOutputFileQuietly(Run& run, const char* name, const char* mode);

// Opens a file the program reads from its own directory (programDir); a
// link there is followed, as the file is the program's own.
std::FILE* openProgramFile(Run& run, const char* name, const char* mode);

// A report file appended to (mode "a"), placed as openOutputFile places it;
// like every file written, never through a link. Its writes and its close
// are checked. A file that can be opened nowhere, or whose write or close
// fails, is said once in a run: "Cannot write %s\n". False when it did not open.
bool openAppendedFile(Run& run, const char* name, AppendedFile& af);
void appendText(Run& run, AppendedFile& af, const std::string& text);
// Closes the file; false (said) when what was written did not all reach it.
bool closeAppendedFile(Run& run, AppendedFile& af);
// Opens the report, appends the text and closes it again.
void appendToReport(Run& run, const char* name, const std::string& text);

// A file rewritten whole: written under a temporary name of its own beside
// its place and put there by commitReplacedFile, so that an interruption at
// any moment leaves the old file or the new one whole. Nothing but the
// program's own temporary file is ever created or removed on the way.
struct ReplacedFile {
    std::FILE* file = nullptr;
    std::string finalPath;  // as messages name it
    platform::Replacement replacement;
    bool failureSaid = false;  // "Cannot write" is said once for each file
    ReplacedFile() = default;
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;
};  // a file not committed is abandoned: the old one stays

// Like openOutputFile with mode "w" or "wb", placing the file by the same
// rules (start directory, then the fallback place with its notice; a ".db"
// name in programDir only, where a link is followed to the file it leads
// to). A name held by something that may not be replaced (a directory, a
// special file, a link among the lists, a read-only file on Windows) counts
// as a place where the file cannot be made. Says "Cannot write %s\n" and
// returns nullptr when the file can be made nowhere.
std::FILE* openReplacedFile(Run& run, const char* name, const char* mode, ReplacedFile& rf);

// Writes out, closes and puts the new file in place. On any failure the new
// text is dropped, the old file stays, "Cannot write %s\n" is said and the
// result is false.
bool commitReplacedFile(Run& run, ReplacedFile& rf);

// The path a ".db" name opens at.
std::string programFilePath(const Run& run, const char* name);

// "MSX2" followed by a kind word ("Scan", "Have", "Miss", "Log", "Ren", ...).
void systemName(char* buf, unsigned size, const char* kind);

// The duplicates directory, and the stem of its two lists (with "G" or "L").
constexpr const char* DUPES_NAME = "RIZ2Ivive";
