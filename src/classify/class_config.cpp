/*
 * Reads one section of the classification file into run.patterns and matches catalogue names
 * against the result. Records are stored in file order and matchClassPattern returns the first
 * that fits, so earlier lines win over later ones. run.configLoaded ties the two together: it is
 * set once the file has been opened and read, it prevents a second read, and without it no entry
 * matches. The read also settles run.extensionList and may switch run.opt.oldFormat.
 */
#include "classify/class_config.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "run/ascii.h"
#include "run/messages.h"
#include "run/names.h"
#include "run/run.h"
#include "run/text_line.h"
#include "catalogue/catalogue.h"
#include "platform/platform.h"

namespace {

// When s is shorter than the prefix, its NUL differs from the prefix character, so the loop ends
// before reading past s.
bool startsWithNoCase(const char* s, const char* prefix) {
    for (; *prefix; ++s, ++prefix)
        if (upperAscii(*s) != upperAscii(*prefix)) return false;
    return true;
}

// Cuts text at its first character below a blank or above 127.
void cutAtControl(char* text) {
    for (char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < ' ' || c > 127) {
            *p = '\0';
            return;
        }
    }
}

void copyText(char* to, size_t size, const char* from) { std::snprintf(to, size, "%s", from); }

// Splits the line in place. "Hack*:HACKS;rom;N" gives the pattern "Hack*", the directory "HACKS\"
// and the extension "rom", and clears countAsMissing. Only the text after the colon is cut at
// control characters; the pattern is stored as it stands.
void fillPattern(Run& run, ClassPattern& rec, char* line, char* colon) {
    *colon = '\0';
    copyText(rec.pattern, sizeof rec.pattern, line);
    char* dir = colon + 1;
    cutAtControl(dir);
    char* ext = nullptr;
    if (char* semi = std::strchr(dir, ';')) {
        *semi = '\0';
        ext = semi + 1;
        if (char* second = std::strchr(ext, ';')) {
            if (upperAscii(second[1]) == 'N') rec.countAsMissing = false;
            *second = '\0';
        }
    }
    if (ext) {
        // An extension that is too long is dropped with a message, but the record keeps its
        // pattern and directory.
        if (std::strlen(ext) <= 5)
            copyText(rec.extension, sizeof rec.extension, ext);
        else
            logMessage(run, "Extensions in .cfg file must be < 6 chars\n");
    }
    // A line is shorter than 253 characters, so the backslash always fits.
    copyText(rec.directory, sizeof rec.directory, dir);
    const size_t n = std::strlen(rec.directory);
    // The directory must end in a backslash: "GAMES" becomes "GAMES\" and an empty one "\".
    // Testing n == 0 first keeps n - 1 from wrapping.
    if (n == 0 || rec.directory[n - 1] != '\\') std::strcat(rec.directory, "\\");
}

}  // namespace

void readClassConfig(Run& run) {
    // After a failed open the flag stays unset, so a later call tries again. A file that opens but
    // lacks the section counts as loaded.
    if (run.configLoaded) return;
    // The user's configuration directory may hold it instead of the home.
    const std::string dir = run.host.configDirectory(run.programDir);
    const std::string path = dir + CLASS_CONFIG.fileName;
    for (ClassPattern& rec : run.patterns) rec = ClassPattern{};
    run.extensionList[0] = '\0';
    int count = 0;

    const OwnedFile f =
        dir == run.programDir ? openReportFile(run, CLASS_CONFIG) : OwnedFile{run.disk.openFile(path.c_str(), "r")};
    if (f) {
        bool inSection = false;
        char line[255];
        const size_t tagLen = std::strlen(run.opt.sectionTag);
        while (count < CLASS_PATTERN_MAX && std::fgets(line, sizeof line, f.get())) {
            const size_t len = foldCrLf(line);
            if (len <= 2) continue;
            if (len >= 253) {
                logMessage(run, "Line [%s] too long in .cfg file\n", line);
                continue;
            }
            if (line[0] == '#') continue;
            // Tested ahead of the section check, so the switch counts outside the run's section as
            // well. The value is the character at index 10, just after the "=".
            if (startsWithNoCase(line, "oldformat=")) {
                const char v = line[10];
                if (upperAscii(v) == 'Y') {
                    if (!run.opt.oldFormat) logMessage(run, "Old Format Enabled\n");
                    run.opt.oldFormat = true;
                } else if (upperAscii(v) == 'N') {
                    if (run.opt.oldFormat) logMessage(run, "New Format Enabled\n");
                    run.opt.oldFormat = false;
                }
            }
            if (inSection) {
                // A pattern may itself start with a bracket, so a colon decides: "[h1]:HACKS" is a
                // pattern line, while "[MSX2]" ends the section.
                const bool sectionEnd = line[0] == '[' && std::strchr(line + 1, ']') && !std::strchr(line + 1, ':');
                if (sectionEnd) {
                    inSection = false;
                } else {
                    char copy[255];
                    std::memcpy(copy, line, len + 1);
                    // Case matters here, unlike for "oldformat=". "EXT=rom" and "EXT=.rom" both
                    // store ".rom", and a later EXT line replaces an earlier one.
                    if (std::strncmp(line, "EXT=", 4) == 0) {
                        cutAtControl(line);
                        const char* value = line + 4;
                        if (value[0] == '.')
                            copyText(run.extensionList, sizeof run.extensionList, value);
                        else
                            std::snprintf(run.extensionList, sizeof run.extensionList, ".%s", value);
                    } else if (char* colon = std::strchr(line, ':')) {
                        fillPattern(run, run.patterns[count], line, colon);
                        // Reaching the limit also ends the reading loop, so the rest of the file
                        // is ignored.
                        if (++count == CLASS_PATTERN_MAX) logMessage(run, "Only %d patterns allowed!\n", CLASS_PATTERN_MAX);
                    } else {
                        logMessage(run, "Cannot interpret \"%s\"\n", copy);
                    }
                    continue;
                }
            }
            // The line that ended a section gets here too, so it can open the next one with the
            // same tag. An empty tag has to be ruled out, since strncmp over zero characters would
            // match any line.
            if (tagLen > 0 && std::strncmp(line, run.opt.sectionTag, tagLen) == 0) inSection = true;
        }
        run.configLoaded = true;
    } else {
        logMessage(run, "Cannot open %s, Using Default Settings\n", printableName(path.c_str()).c_str());
    }
    // Applies when the file could not be opened as well as when its section set no extensions.
    if (run.extensionList[0] == '\0') std::strcpy(run.extensionList, ".rom.mx2");
}

namespace {

// Every "*"-separated part of the pattern occurs in the name, each searched
// on its own; an empty part always occurs.
bool allPartsOccur(const char* pattern, const char* name) {
    std::string part;
    for (const char* p = pattern;; ++p) {
        if (*p == '*' || *p == '\0') {
            // The order of the parts is not checked and case counts: "b*a" fits "abc", but "B*a"
            // does not.
            if (!part.empty() && !std::strstr(name, part.c_str())) return false;
            part.clear();
            if (*p == '\0') return true;
        } else {
            part += *p;
        }
    }
}

}  // namespace

int matchClassPattern(const Run& run, int entry) {
    if (!run.configLoaded) return -1;
    const char* name = run.catalogue->name(entry);
    for (int r = 0; r < CLASS_PATTERN_MAX; ++r) {
        const char* pattern = run.patterns[r].pattern;
        // A star followed by text is a list of first letters, not a wildcard: "*ABC" fits names
        // that begin with A, B or C in either case. A lone "*" goes on to allPartsOccur, where
        // both of its parts are empty, so it fits every name.
        if (pattern[0] == '*' && pattern[1] != '\0') {
            const char first = upperAscii(name[0]);
            for (const char* p = pattern + 1; *p; ++p)
                if (upperAscii(*p) == first) return r;
            continue;
        }
        // Records are filled from index 0, so an empty pattern marks the end of the list.
        if (pattern[0] == '\0') return -1;
        if (allPartsOccur(pattern, name)) return r;
    }
    return -1;
}
