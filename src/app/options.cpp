#include "app/options.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "run/ascii.h"
#include "run/messages.h"
#include "run/report_files.h"
#include "run/run.h"

namespace {

struct Word {
    const char* text;
    int n;
    // Letter at position i (from 1), upper-cased; 0 past the end.
    char up(int i) const { return (i < 1 || i > n) ? 0 : upperAscii(text[i - 1]); }
    // Character at position i as typed; 0 past the end.
    char at(int i) const { return (i < 1 || i > n) ? 0 : text[i - 1]; }
};

// What a matching test does. It returns the word's new count: the count
// plus one, the count unchanged, or 0 for a reset.
using Effect = int (*)(Run&, const Word&, int count);

struct OptionTest {
    int minLength;  // length range, both ends included
    int maxLength;
    char first;     // first letter, upper case
    int pos;        // a further position to test, 0 for none
    char letter;    // expected there: upper-cased letter, or the typed character when typed
    bool typed;
    Effect effect;
};

constexpr int ANY = 1 << 30;

int plusOne(int count) { return count + 1; }

const OptionTest OPTION_TESTS[] = {
    // 1 oldformat
    {4, ANY, 'O', 3, 'D', false, [](Run& r, const Word&, int c) { r.opt.oldFormat = true; return plusOne(c); }},
    // 2 logmsgs
    {7, 7, 'L', 7, 'S', false, [](Run& r, const Word&, int c) { r.opt.logMessages = true; return plusOne(c); }},
    // 3 the version word
    {7, 7, 'V', 7, 'N', false, [](Run& r, const Word&, int c) { r.opt.versionOnly = true; return plusOne(c); }},
    // 4 list, listd
    {4, 5, 'L', 0, 0, false,
     [](Run& r, const Word& w, int c) {
         r.opt.listMode = true;
         c = plusOne(c);
         if (w.n == 5) {
             if (w.up(5) == 'D')
                 r.opt.listRecurse = true;
             else
                 c = 0;
         }
         return c;
     }},
    // 5 rename
    {3, ANY, 'R', 3, 'N', false,
     [](Run& r, const Word& w, int c) {
         r.opt.renameMode = true;
         return w.n > 6 ? 0 : plusOne(c);
     }},
    // 6 dirs
    {4, 4, 'D', 4, 'S', false, [](Run& r, const Word&, int c) { r.opt.dirsMode = true; return plusOne(c); }},
    // 7 deep
    {4, 4, 'D', 4, 'P', false, [](Run& r, const Word&, int c) { r.opt.deepScan = true; return plusOne(c); }},
    // 8 scan, scand, scannew, scannewd
    {4, ANY, 'S', 4, 'N', false,
     [](Run& r, const Word& w, int c) {
         r.opt.scanMode = true;
         int recursionPos = 5;
         if (w.n >= 5 && w.up(5) == 'N') {
             r.opt.scanNewOnly = true;
             recursionPos = 8;
         }
         if (w.up(recursionPos) == 'D') r.opt.scanRecurse = true;
         return plusOne(c);
     }},
    // 9 quiet
    {1, ANY, 'Q', 0, 0, false, [](Run& r, const Word&, int c) { r.opt.quiet = true; return plusOne(c); }},
    // 10 audit, audit1 .. audit5
    {5, 6, 'A', 5, 'T', false,
     [](Run& r, const Word& w, int c) {
         r.opt.auditMode = true;
         int report = w.n == 5 ? 1 : w.at(6) - '0';
         bool* flags[] = {&r.opt.audit1, &r.opt.audit2, &r.opt.audit3, &r.opt.audit4, &r.opt.audit5};
         if (report >= 1 && report <= 5) *flags[report - 1] = true;
         return plusOne(c);
     }},
    // 11 the nodb word
    {4, 4, 'N', 4, 'B', false, [](Run& r, const Word&, int c) { r.opt.noDb = true; return plusOne(c); }},
    // 12 sepX
    {4, 4, 'S', 3, 'P', false,
     [](Run& r, const Word& w, int c) {
         r.opt.separatorOn = true;
         r.opt.separatorChar = w.at(4);
         return plusOne(c);
     }},
    // 13 nosep
    {5, 5, 'N', 5, 'P', false,
     [](Run& r, const Word&, int c) {
         r.opt.separatorOn = true;
         r.opt.removeSpaces = true;
         return plusOne(c);
     }},
    // 14 force63
    {7, 7, 'F', 7, '3', true,
     [](Run& r, const Word&, int c) {
         r.opt.force63 = true;
         r.opt.forceXbox = false;
         return plusOne(c);
     }},
    // 15 forcexbox
    {9, 9, 'F', 6, 'X', false,
     [](Run& r, const Word&, int c) {
         r.opt.forceXbox = true;
         r.opt.force63 = false;
         return plusOne(c);
     }},
    // 16 changes, changes-, changesnew, changesnew-
    {7, ANY, 'C', 7, 'S', false,
     [](Run& r, const Word& w, int c) {
         r.opt.changesLog = true;
         if (w.n >= 8 && w.up(8) == 'N') {
             r.opt.logUnchanged = false;
             if (w.n == 11 && w.at(11) == '-') r.opt.changesReversed = true;
         }
         if (w.n == 8 && w.at(8) == '-') r.opt.changesReversed = true;
         return plusOne(c);
     }},
    // 17 counts nothing
    {7, 7, 'C', 7, 'T', false,
     [](Run& r, const Word&, int c) {
         logMessage(r, "Cannot convert this system to other formats\n");
         return c;
     }},
    // 18 move, and the dump word
    {4, ANY, 'M', 2, 'O', false,
     [](Run& r, const Word& w, int c) {
         r.opt.moveMode = true;
         r.opt.renameMode = true;
         if (w.n == 6 && w.up(5) == 'I') {
             r.opt.dumpMode = true;
             r.opt.scanMode = true;
             r.opt.scanRecurse = true;
             r.opt.renameMode = false;
         }
         return plusOne(c);
     }},
    // 19 MESS export
    {9, 9, 'M', 9, 'S', false, [](Run& r, const Word&, int c) { r.opt.messExport = 1; return plusOne(c); }},
    // 20 MESS export keeping names
    {11, 11, 'M', 5, 'C', false,
     [](Run& r, const Word&, int c) {
         r.opt.messExport = 1;
         r.opt.messKeepNames = true;
         return plusOne(c);
     }},
    // 21 inplace
    {7, 7, 'I', 7, 'E', false,
     [](Run& r, const Word&, int c) {
         r.opt.renameMode = true;
         r.opt.inPlace = true;
         return plusOne(c);
     }},
    // 22 the section word is handled in parseOptions: it consumes the next word.
};

bool matches(const OptionTest& t, const Word& w) {
    if (w.n < t.minLength || w.n > t.maxLength) return false;
    if (w.up(1) != t.first) return false;
    if (t.pos == 0) return true;
    return (t.typed ? w.at(t.pos) : w.up(t.pos)) == t.letter;
}

// The report files the usage screen names, in its order.
const struct ReportShown {
    const ReportFile& file;
    const char* about;
} REPORTS_SHOWN[] = {
    {RECORD_FILE, "database of scanned ROMs"},
    {MISS_LIST, "ROMs missing (if in rename/move/list mode)"},
    {HAVE_LIST, "ROMS present (if in rename/move/list mode)"},
    {SCAN_LISTING, "log of 'scan' and 'scannew'"},
    {CHANGE_LOG, "log of 'changes' and 'changesnew'"},
    {MESSAGE_LOG, "log of all program msgs"},
    {ZIP_ERRORS, "log of ZIP errors"},
    {RAR_ERRORS, "log of RAR errors"},
};

// The usage screen goes to standard error, or whole to standard output when
// it was asked for ("--help").
std::FILE* usageStream(const Run& run) { return run.opt.helpAsked ? run.out : run.err; }

void usageLine(Run& run, const char* text) { std::fputs(text, usageStream(run)); }

bool sameWordNoCase(const Word& w, const char* text) {
    const int n = static_cast<int>(std::strlen(text));
    if (w.n != n) return false;
    for (int i = 1; i <= n; ++i)
        if (w.up(i) != upperAscii(text[i - 1])) return false;
    return true;
}

// A word "<prefix>FILE" (the prefix in any case): FILE, as typed.
bool takeFileWord(const Word& w, const char* prefix, std::string& file) {
    const int n = static_cast<int>(std::strlen(prefix));
    if (w.n <= n) return false;
    for (int i = 1; i <= n; ++i)
        if (w.up(i) != upperAscii(prefix[i - 1])) return false;
    file.assign(w.text + n);
    return true;
}

}  // namespace

int parseOptions(Run& run, int argc, const char* const* argv) {
    for (int i = 0; i < argc; ++i) {
        const Word w{argv[i], static_cast<int>(std::strlen(argv[i]))};
        // The usual words for help and version, whole words only; no letter
        // test matches a word that starts with a dash.
        if (sameWordNoCase(w, "--help") || sameWordNoCase(w, "-h")) {
            run.opt.helpAsked = true;
            return 0;
        }
        int count = 0;
        if (takeFileWord(w, "--dat=", run.opt.datPath) || takeFileWord(w, "--write-dat=", run.opt.writeDatPath)) continue;
        if (sameWordNoCase(w, "--version")) {
            run.opt.versionOnly = true;
            run.opt.versionLine = true;
            ++count;
        }
        for (const OptionTest& t : OPTION_TESTS)
            if (matches(t, w)) count = t.effect(run, w, count);
        // Test 22, the section word: "[%s]" of the next word, which it consumes.
        if (w.n == 6 && w.up(1) == 'C' && w.up(6) == 'G' && i + 1 < argc && argv[i + 1][0] != '\0') {
            // sectionTag holds 127 characters: a longer word is cut to 125.
            std::snprintf(run.opt.sectionTag, sizeof run.opt.sectionTag, "[%.125s]", argv[i + 1]);
            ++i;
            ++count;
        }
        if (count == 0) {
            logMessage(run, "\n\nOption '%s' is unknown\n\n", w.text);
            return 0;
        }
    }
    RunOptions& o = run.opt;
    if (o.separatorChar != ' ' && o.removeSpaces) o.messExport = 2;
    if (o.dirsMode && o.inPlace) o.messExport = 2;
    if (o.moveMode && o.inPlace) o.messExport = 2;
    return 1;
}

int modeCount(const Run& run) {
    const RunOptions& o = run.opt;
    return o.listMode + o.messExport + o.auditMode + o.scanMode + o.renameMode + o.versionOnly + !o.writeDatPath.empty();
}

void printBanner(Run& run, bool toStdout) {
    std::FILE* f = toStdout ? run.out : run.err;
    std::fprintf(f, "%s: MSX2 collection keeper by the %s team V %s\n", TOOL_NAME, TOOL_NAME, VERSION_TEXT);
    std::fprintf(f, "Every cartridge under its own name, every copy accounted for.\n");
}

void showUsage(Run& run) {
    printBanner(run, run.opt.versionOnly);
    std::fflush(run.out);
    std::FILE* const to = usageStream(run);
    std::fprintf(to,
                 "Usage: %-8.8s\t[rename|move|scan[d]|scannew[d]|list[d]|audit[1|2|3|4|5]\n"
                 "\t\t[changes[-]][changesnew[-]][quiet][dirs|inplace][deep][sepX]",
                 TOOL_NAME);
    usageLine(run, "\n\n");
    static const char* const OPTION_LINES[] = {
        "rename     = Rename files\n",
        "move       = Move files\n",
        "scan       = Generate listing of all files [w/dirs]\n",
        "scannew    = Generate listing of unknown files [w/dirs]\n",
        "list       = Lists files you have/need without renaming [w/dirs]\n",
        "audit      = Various reports (audit1 audit2 etc)\n",
        "inplace    = Renames files in same dir, not making 'Ren' dir\n",
        "changes    = Log rename/move operations (- reverses)\n",
        "changesnew = Log rename/move operations that change a filename\n",
        "dirs       = Rename/move to dirs using Vorninfo.cfg info\n",
        "quiet      = Suppress most non-error messages\n",
        "sepX       = Replaces space in filenames with char X ('nosep' removes spaces)\n",
        "deep       = Adds more detail to SCAN + SCAN known files\n",
        "force63    = Force all filenames into Joliet CD format\n",
        "forcexbox  = Force all filenames into XBOX FATX format\n",
        "logmsgs    = Log all msgs to file\n",
        "oldformat  = Use old file format (VornWindows compatibility)\n",
    };
    for (const char* line : OPTION_LINES) usageLine(run, line);
    if (!run.opt.helpAsked) {
        usageLine(run, "Hit ENTER to continue ");
        std::fflush(to);
        char answer[16];
        if (!std::fgets(answer, sizeof answer, run.in)) {
            // end of input counts as ENTER
        }
    }
    usageLine(run, "\n");
    usageLine(run, "Several output files are created (depending on selected options:)\n");
    usageLine(run, "\n");
    for (const ReportShown& shown : REPORTS_SHOWN) std::fprintf(to, "%-13s= %s\n", shown.file.name, shown.about);
    usageLine(run, "\n");
}
