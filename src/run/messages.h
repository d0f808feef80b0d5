// The message log and the opener of report files.
#pragma once

#include <cstdio>
#include <string>

#include "platform/replacement.h"
#include "run/appended_file.h"
#include "platform/owned_file.h"
#include "run/report_files.h"

struct Run;

constexpr const char* SYSTEM_TAG = "MSX2";
constexpr const char* TOOL_NAME = "VornMSX2";
constexpr const char* VERSION_TEXT = "0.999.3 BETA";

// Formats at most 511 characters (longer text is cut) and writes them to the
// console unless quiet, and to MSX2Msgs.txt when logmsgs is on.
void logMessage(Run& run, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Opens a report file for reading ("r", or "rb" for a binary one) in its
// home, else in the fallback place where its row has one, with the notice
// of that place. Empty when it cannot be opened.
OwnedFile openReportFile(Run& run, const ReportFile& file);
// The same, without the notice of the fallback place: for a look that is
// no use of the file.
OwnedFile openReportFileQuietly(Run& run, const ReportFile& file);

// A report file appended to, placed as openReportFile places it; like every
// file written, never through a link. Its writes and its close are checked.
// A file that can be opened nowhere, or whose write or close fails, is said
// once in a run: "Cannot write %s\n". False when it did not open.
bool openAppendedFile(Run& run, const ReportFile& file, AppendedFile& af);
void appendText(Run& run, AppendedFile& af, const std::string& text);
// Closes the file; false (said) when what was written did not all reach it.
bool closeAppendedFile(Run& run, AppendedFile& af);
// Opens the report, appends the text and closes it again.
void appendToReport(Run& run, const ReportFile& file, const std::string& text);

// A file rewritten whole: written under a temporary name of its own beside
// its place and put there by commitReplacedFile, so that an interruption at
// any moment leaves the old file or the new one whole. Nothing but the
// program's own temporary file is ever created or removed on the way.
struct ReplacedFile {
    std::FILE* file = nullptr;  // the stream of the new file, which the replacement owns
    std::string finalPath;  // as messages name it
    platform::Replacement replacement;
    bool failureSaid = false;  // "Cannot write" is said once for each file
    ReplacedFile() = default;
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;
};  // a file not committed is abandoned: the old one stays

// Begins the new file (mode "w", or "wb" for a binary one), placing it by
// the same rules as openReportFile; where the row follows a link, the file it
// leads to is replaced. A name held by something that may not be replaced (a
// directory, a special file, a link where none is followed, a read-only
// file on Windows) counts as a place where the file cannot be made. Says
// "Cannot write %s\n" and returns nullptr when the file can be made nowhere.
std::FILE* openReplacedFile(Run& run, const ReportFile& file, ReplacedFile& rf);

// Writes out, closes and puts the new file in place. On any failure the new
// text is dropped, the old file stays, "Cannot write %s\n" is said and the
// result is false.
bool commitReplacedFile(Run& run, ReplacedFile& rf);

// The path a file opens at in its home, as messages name it.
std::string reportPath(const Run& run, const ReportFile& file);
