#include "run/messages.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "run/names.h"
#include "run/run.h"
#include "platform/platform.h"

namespace {

// The longest path the opener builds, in characters.
constexpr size_t MAX_OPENER_PATH = 511;

bool endsInSeparator(const std::string& s) { return !s.empty() && platform::isSeparator(s.back()); }

std::string programFilePath(const Run& run, const char* name) { return std::string(run.programDir) + name; }

}  // namespace

Run::~Run() { closeRunFiles(*this); }

void closeRunFiles(Run& run) {
    closeAppendedFile(run, run.scanListing);
    // Its own failure is said on the console alone.
    run.messageLogBusy = true;
    closeAppendedFile(run, run.messageLog);
    run.messageLogBusy = false;
}

namespace {

// The longest message, in characters.
constexpr size_t MAX_MESSAGE = 511;

// Where a character takes more than one byte (UTF-8 on Windows), the text
// cut after MAX_MESSAGE characters, never inside one.
void cutToCharacters(char* text) {
    if (platform::PATH_CHARACTER_BYTES == 1) return;
    size_t chars = 0;
    for (char* p = text; *p; ++p)
        if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80 && ++chars > MAX_MESSAGE) {
            *p = '\0';
            return;
        }
}

}  // namespace

void logMessage(Run& run, const char* fmt, ...) {
    char text[MAX_MESSAGE * platform::PATH_CHARACTER_BYTES + 1];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    cutToCharacters(text);

    const bool logged = run.opt.logMessages && !run.messageLogBusy;
    if (logged && !run.messageLog.file) {
        run.messageLogBusy = true;
        openAppendedFile(run, MESSAGE_LOG, run.messageLog);
        run.messageLogBusy = false;
    }
    if (!run.opt.quiet) platform::writeConsoleText(run.out, text);
    // After the console: a failure to log the text is said after it.
    if (logged && run.messageLog.file) appendText(run, run.messageLog, text);
}

std::string reportPath(const Run& run, const ReportFile& file) {
    if (file.home == ReportHome::Program) return programFilePath(run, file.fileName);  // programDir ends in a separator
    std::string path = run.startDir;  // before it is recorded, the current directory stands in
    if (!path.empty() && !endsInSeparator(path)) path += '\\';
    return path + file.fileName;
}

namespace {

// Opens a file in the opener's places: `tryAt` is given each place in turn,
// as the path to open and the held directory it is relative to (nullptr for
// a path of its own), and gives the open stream or nullptr. finalPath is the
// path that opened, as messages name it, or the first one tried when none
// did. A held start directory or program home is reached by handle, even
// when it has been renamed and another made under its name since; the limit
// still applies to the path the file would have had.
template <class TryAt>
std::FILE* openPlaced(Run& run, const ReportFile& file, TryAt tryAt, std::string& finalPath, bool announce = true) {
    const platform::HeldDirectory& home = file.home == ReportHome::Program ? run.programHeld : run.startHeld;
    std::string path = reportPath(run, file);
    finalPath = path;
    if (home.held()) {
        if (platform::pathLength(path) <= MAX_OPENER_PATH)
            if (std::FILE* f = tryAt(std::string(file.fileName), &home)) return f;
    } else if (std::FILE* f = tryAt(path, nullptr)) {
        return f;
    }
    if (!file.fallback || run.fallbackDir.empty()) return nullptr;
    path = run.fallbackDir + file.fileName;
    std::FILE* f = tryAt(path, nullptr);
    if (f) {
        finalPath = path;
        if (announce) logMessage(run, "Using default log: %s\n", printableName(path.c_str()).c_str());
    }
    return f;
}

void sayCannotWrite(Run& run, const std::string& finalPath) {
    logMessage(run, "Cannot write %s\n", printableName(platform::nativePath(finalPath.c_str()).c_str()).c_str());
}

void sayCannotWrite(Run& run, ReplacedFile& rf) {
    if (rf.failureSaid) return;
    rf.failureSaid = true;
    sayCannotWrite(run, rf.finalPath);
}

// Once for each report file in a run, however many entries fail.
void sayCannotAppend(Run& run, AppendedFile& af) {
    af.failed = true;
    for (const std::string& said : run.failuresSaid)
        if (said == af.finalPath) return;
    run.failuresSaid.push_back(af.finalPath);
    sayCannotWrite(run, af.finalPath);
}

// A file opened in place, never under a cut name.
std::FILE* openReport(Run& run, const ReportFile& file, const char* mode, std::string& finalPath, bool announce = true) {
    const auto tryAt = [&run, &file, mode](const std::string& path, const platform::HeldDirectory* in) {
        if (!in && platform::pathLength(path) > MAX_OPENER_PATH) return static_cast<std::FILE*>(nullptr);
        return run.disk.openFile(path.c_str(), mode, in, file.followLink);
    };
    return openPlaced(run, file, tryAt, finalPath, announce);
}

}  // namespace

OwnedFile openReportFile(Run& run, const ReportFile& file) {
    std::string finalPath;
    return OwnedFile{openReport(run, file, file.binary ? "rb" : "r", finalPath)};
}

OwnedFile openReportFileQuietly(Run& run, const ReportFile& file) {
    std::string finalPath;
    return OwnedFile{openReport(run, file, file.binary ? "rb" : "r", finalPath, false)};
}

bool openAppendedFile(Run& run, const ReportFile& file, AppendedFile& af) {
    closeAppendedFile(run, af);
    af.failed = false;
    af.file.reset(openReport(run, file, file.binary ? "ab" : "a", af.finalPath));
    if (!af.file) sayCannotAppend(run, af);
    return af.file != nullptr;
}

void appendText(Run& run, AppendedFile& af, const std::string& text) {
    if (!af.file) return;
    const std::string shown = platform::shownText(text);
    if (std::fwrite(shown.data(), 1, shown.size(), af.file.get()) != shown.size() && !af.failed) sayCannotAppend(run, af);
}

bool closeAppendedFile(Run& run, AppendedFile& af) {
    if (!af.file) return false;
    const bool closed = closeChecked(af.file);
    if (!closed && !af.failed) sayCannotAppend(run, af);
    return closed && !af.failed;
}

void appendToReport(Run& run, const ReportFile& file, const std::string& text) {
    AppendedFile af;
    if (!openAppendedFile(run, file, af)) return;
    appendText(run, af, text);
    closeAppendedFile(run, af);
}

std::FILE* openReplacedFile(Run& run, const ReportFile& file, ReplacedFile& rf) {
    run.disk.abandonReplacement(rf.replacement);
    rf.file = nullptr;
    const char* mode = file.binary ? "wb" : "w";
    const auto tryAt = [&](const std::string& path, const platform::HeldDirectory* in) -> std::FILE* {
        if (platform::pathLength(path) > MAX_OPENER_PATH) return nullptr;
        return run.disk.beginReplacement(path.c_str(), mode, file.followLink, rf.replacement, in) ? rf.replacement.file
                                                                                                   : nullptr;
    };
    rf.file = openPlaced(run, file, tryAt, rf.finalPath);
    if (!rf.file) sayCannotWrite(run, rf);
    return rf.file;
}

bool commitReplacedFile(Run& run, ReplacedFile& rf) {
    if (!rf.file) return false;
    rf.file = nullptr;
    if (run.disk.finishReplacement(rf.replacement)) return true;
    sayCannotWrite(run, rf);
    return false;
}
