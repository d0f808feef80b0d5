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

}  // namespace

Run::~Run() { closeRunFiles(*this); }

void closeRunFiles(Run& run) {
    closeAppendedFile(run, run.scanListing);
    // Its own failure is said on the console alone.
    run.messageLogBusy = true;
    closeAppendedFile(run, run.messageLog);
    run.messageLogBusy = false;
}

void systemName(char* buf, unsigned size, const char* kind) { std::snprintf(buf, size, "%s%s", SYSTEM_TAG, kind); }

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
        char name[32];
        systemName(name, sizeof name, "Msgs");
        run.messageLogBusy = true;
        openAppendedFile(run, name, run.messageLog);
        run.messageLogBusy = false;
    }
    if (!run.opt.quiet) platform::writeConsoleText(run.out, text);
    // After the console: a failure to log the text is said after it.
    if (logged && run.messageLog.file) appendText(run, run.messageLog, text);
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
std::FILE* openPlaced(Run& run, const char* name, TryAt tryAt, std::string& finalPath, bool announce = true) {
    if (std::strstr(name, ".db")) {
        finalPath = programFilePath(run, name);
        if (!run.programHeld.held()) return tryAt(finalPath, nullptr);
        if (platform::pathLength(finalPath) > MAX_OPENER_PATH) return nullptr;
        return tryAt(std::string(name), &run.programHeld);
    }
    const char* ext = std::strstr(name, ".txt") ? "" : ".txt";
    std::string path;
    if (run.startDir[0]) {  // before it is recorded, the current directory stands in
        path = run.startDir;
        if (!endsInSeparator(path)) path += '\\';
    }
    path += name;
    path += ext;
    finalPath = path;
    if (run.startHeld.held()) {
        if (platform::pathLength(path) <= MAX_OPENER_PATH)
            if (std::FILE* f = tryAt(std::string(name) + ext, &run.startHeld)) return f;
    } else if (std::FILE* f = tryAt(path, nullptr)) {
        return f;
    }
    if (run.fallbackDir.empty()) return nullptr;
    path = run.fallbackDir + name + ext;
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

}  // namespace

std::string programFilePath(const Run& run, const char* name) { return std::string(run.programDir) + name; }

namespace {

// The record is the program's own and may lie behind a link; a report or a
// list in the collection is never reached through one.
std::FILE* openOutputFile(Run& run, const char* name, const char* mode, std::string& finalPath, bool announce = true) {
    const bool followLink = std::strstr(name, ".db") != nullptr;
    const auto tryAt = [&run, mode, followLink](const std::string& path, const platform::HeldDirectory* in) {
        if (!in && platform::pathLength(path) > MAX_OPENER_PATH) return static_cast<std::FILE*>(nullptr);  // never opened under a cut name
        return run.disk.openFile(path.c_str(), mode, in, followLink);
    };
    return openPlaced(run, name, tryAt, finalPath, announce);
}

}  // namespace

std::FILE* openOutputFile(Run& run, const char* name, const char* mode) {
    std::string finalPath;
    return openOutputFile(run, name, mode, finalPath);
}

std::FILE* openOutputFileQuietly(Run& run, const char* name, const char* mode) {
    std::string finalPath;
    return openOutputFile(run, name, mode, finalPath, false);
}

std::FILE* openProgramFile(Run& run, const char* name, const char* mode) {
    if (run.programHeld.held()) return run.disk.openFile(name, mode, &run.programHeld, true);
    return run.disk.openFile(programFilePath(run, name).c_str(), mode, nullptr, true);
}

bool openAppendedFile(Run& run, const char* name, AppendedFile& af) {
    closeAppendedFile(run, af);
    af.failed = false;
    af.file = openOutputFile(run, name, "a", af.finalPath);
    if (!af.file) sayCannotAppend(run, af);
    return af.file != nullptr;
}

void appendText(Run& run, AppendedFile& af, const std::string& text) {
    if (!af.file) return;
    const std::string shown = platform::shownText(text);
    if (std::fwrite(shown.data(), 1, shown.size(), af.file) != shown.size() && !af.failed) sayCannotAppend(run, af);
}

bool closeAppendedFile(Run& run, AppendedFile& af) {
    if (!af.file) return false;
    std::FILE* f = af.file;
    af.file = nullptr;
    const bool written = std::fflush(f) == 0 && !std::ferror(f);
    const bool closed = std::fclose(f) == 0;
    if ((!written || !closed) && !af.failed) sayCannotAppend(run, af);
    return written && closed && !af.failed;
}

void appendToReport(Run& run, const char* name, const std::string& text) {
    AppendedFile af;
    if (!openAppendedFile(run, name, af)) return;
    appendText(run, af, text);
    closeAppendedFile(run, af);
}

std::FILE* openReplacedFile(Run& run, const char* name, const char* mode, ReplacedFile& rf) {
    run.disk.abandonReplacement(rf.replacement);
    rf.file = nullptr;
    // The record is the program's own and may lie behind a link; a list in
    // the collection is never written through one.
    const bool followLink = std::strstr(name, ".db") != nullptr;
    const auto tryAt = [&](const std::string& path, const platform::HeldDirectory* in) -> std::FILE* {
        if (platform::pathLength(path) > MAX_OPENER_PATH) return nullptr;
        return run.disk.beginReplacement(path.c_str(), mode, followLink, rf.replacement, in) ? rf.replacement.file : nullptr;
    };
    rf.file = openPlaced(run, name, tryAt, rf.finalPath);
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
