#include "app/options.h"

#include <cstdio>
#include <cstring>

#include "run/messages.h"
#include "run/run.h"

namespace {

struct Word {
    const char* text;
    int n;
    // Letter at position i (from 1), upper-cased; 0 past the end.
    char up(int i) const {
        if (i < 1 || i > n) return 0;
        const char c = text[i - 1];
        return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    }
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
    {4, ANY, 'O', 3, 'D', false, [](Run& r, const Word&, int c) { r.opt.oldFormat = 1; return plusOne(c); }},
    // 2 logmsgs
    {7, 7, 'L', 7, 'S', false, [](Run& r, const Word&, int c) { r.opt.logMessages = 1; return plusOne(c); }},
    // 3 the version word
    {7, 7, 'V', 7, 'N', false, [](Run& r, const Word&, int c) { r.opt.versionOnly = 1; return plusOne(c); }},
    // 4 list, listd
    {4, 5, 'L', 0, 0, false,
     [](Run& r, const Word& w, int c) {
         r.opt.listMode = 1;
         c = plusOne(c);
         if (w.n == 5) {
             if (w.up(5) == 'D')
                 r.opt.listRecurse = 1;
             else
                 c = 0;
         }
         return c;
     }},
    // 5 rename
    {3, ANY, 'R', 3, 'N', false,
     [](Run& r, const Word& w, int c) {
         r.opt.renameMode = 1;
         return w.n > 6 ? 0 : plusOne(c);
     }},
    // 6 dirs
    {4, 4, 'D', 4, 'S', false, [](Run& r, const Word&, int c) { r.opt.dirsMode = 1; return plusOne(c); }},
    // 7 deep
    {4, 4, 'D', 4, 'P', false, [](Run& r, const Word&, int c) { r.opt.deepScan = 1; return plusOne(c); }},
    // 8 scan, scand, scannew, scannewd
    {4, ANY, 'S', 4, 'N', false,
     [](Run& r, const Word& w, int c) {
         r.opt.scanMode = 1;
         int recursionPos = 5;
         if (w.n >= 5 && w.up(5) == 'N') {
             r.opt.scanNewOnly = 1;
             recursionPos = 8;
         }
         if (w.up(recursionPos) == 'D') r.opt.scanRecurse = 1;
         return plusOne(c);
     }},
    // 9 quiet
    {1, ANY, 'Q', 0, 0, false, [](Run& r, const Word&, int c) { r.opt.quiet = 1; return plusOne(c); }},
    // 10 audit, audit1 .. audit5
    {5, 6, 'A', 5, 'T', false,
     [](Run& r, const Word& w, int c) {
         r.opt.auditMode = 1;
         int report = w.n == 5 ? 1 : w.at(6) - '0';
         int* flags[] = {&r.opt.audit1, &r.opt.audit2, &r.opt.audit3, &r.opt.audit4, &r.opt.audit5};
         if (report >= 1 && report <= 5) *flags[report - 1] = 1;
         return plusOne(c);
     }},
    // 11 the nodb word
    {4, 4, 'N', 4, 'B', false, [](Run& r, const Word&, int c) { r.opt.noDb = 1; return plusOne(c); }},
    // 12 sepX
    {4, 4, 'S', 3, 'P', false,
     [](Run& r, const Word& w, int c) {
         r.opt.separatorOn = 1;
         r.opt.separatorChar = w.at(4);
         return plusOne(c);
     }},
    // 13 nosep
    {5, 5, 'N', 5, 'P', false,
     [](Run& r, const Word&, int c) {
         r.opt.separatorOn = 1;
         r.opt.removeSpaces = 1;
         return plusOne(c);
     }},
    // 14 force63
    {7, 7, 'F', 7, '3', true,
     [](Run& r, const Word&, int c) {
         r.opt.force63 = 1;
         r.opt.forceXbox = 0;
         return plusOne(c);
     }},
    // 15 forcexbox
    {9, 9, 'F', 6, 'X', false,
     [](Run& r, const Word&, int c) {
         r.opt.forceXbox = 1;
         r.opt.force63 = 0;
         return plusOne(c);
     }},
    // 16 changes, changes-, changesnew, changesnew-
    {7, ANY, 'C', 7, 'S', false,
     [](Run& r, const Word& w, int c) {
         r.opt.changesLog = 1;
         if (w.n >= 8 && w.up(8) == 'N') {
             r.opt.logUnchanged = 0;
             if (w.n == 11 && w.at(11) == '-') r.opt.changesReversed = 1;
         }
         if (w.n == 8 && w.at(8) == '-') r.opt.changesReversed = 1;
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
         r.opt.moveMode = 1;
         r.opt.renameMode = 1;
         if (w.n == 6 && w.up(5) == 'I') {
             r.opt.dumpMode = 1;
             r.opt.scanMode = 1;
             r.opt.scanRecurse = 1;
             r.opt.renameMode = 0;
         }
         return plusOne(c);
     }},
    // 19 MESS export
    {9, 9, 'M', 9, 'S', false, [](Run& r, const Word&, int c) { r.opt.messExport = 1; return plusOne(c); }},
    // 20 MESS export keeping names
    {11, 11, 'M', 5, 'C', false,
     [](Run& r, const Word&, int c) {
         r.opt.messExport = 1;
         r.opt.messKeepNames = 1;
         return plusOne(c);
     }},
    // 21 inplace
    {7, 7, 'I', 7, 'E', false,
     [](Run& r, const Word&, int c) {
         r.opt.renameMode = 1;
         r.opt.inPlace = 1;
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

// The usage screen goes to standard error, or whole to standard output when
// it was asked for ("--help").
std::FILE* usageStream(const Run& run) { return run.opt.helpAsked ? run.out : run.err; }

void usageLine(Run& run, const char* text) { std::fputs(text, usageStream(run)); }

bool sameWordNoCase(const Word& w, const char* text) {
    const int n = static_cast<int>(std::strlen(text));
    if (w.n != n) return false;
    for (int i = 1; i <= n; ++i) {
        const char c = text[i - 1];
        if (w.up(i) != ((c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c)) return false;
    }
    return true;
}

}  // namespace

int parseOptions(Run& run, int argc, const char* const* argv) {
    for (int i = 0; i < argc; ++i) {
        const Word w{argv[i], static_cast<int>(std::strlen(argv[i]))};
        // The usual words for help and version, whole words only; no letter
        // test matches a word that starts with a dash.
        if (sameWordNoCase(w, "--help") || sameWordNoCase(w, "-h")) {
            run.opt.helpAsked = 1;
            return 0;
        }
        int count = 0;
        if (sameWordNoCase(w, "--version")) {
            run.opt.versionOnly = 1;
            run.opt.versionLine = 1;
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
    return o.listMode + o.messExport + o.auditMode + o.scanMode + o.renameMode + o.versionOnly;
}

void printBanner(Run& run, bool toStdout) {
    std::FILE* f = toStdout ? run.out : run.err;
    std::fprintf(f, "%s: MSX2 collection keeper by the %s team V %s\n", TOOL_NAME, TOOL_NAME, VERSION_TEXT);
    std::fprintf(f, "Every cartridge under its own name, every copy accounted for.\n");
}

void showUsage(Run& run) {
    printBanner(run, run.opt.versionOnly != 0);
    std::fflush(run.out);
    std::FILE* const to = usageStream(run);
    std::fprintf(to,
                 "Usage: %-8.8s\t[rename|move|scan[d]|scannew[d]|list[d]|audit[1|2|3|4|5]%s\n"
                 "\t\t[changes[-]][changesnew[-]][quiet][dirs|inplace][deep][sepX]",
                 TOOL_NAME, "");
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
    char db[32], miss[32], have[32], scan[32], log[32], msgs[32];
    std::snprintf(db, sizeof db, "%s.db", TOOL_NAME);
    systemName(miss, sizeof miss, "Miss");
    systemName(have, sizeof have, "Have");
    systemName(scan, sizeof scan, "Scan");
    systemName(log, sizeof log, "Log");
    systemName(msgs, sizeof msgs, "Msgs");
    std::fprintf(to, "%-13s= database of scanned ROMs\n", db);
    std::fprintf(to, "%-13s= ROMs missing (if in rename/move/list mode)\n", miss);
    std::fprintf(to, "%-13s= ROMS present (if in rename/move/list mode)\n", have);
    std::fprintf(to, "%-13s= log of 'scan' and 'scannew'\n", scan);
    std::fprintf(to, "%-13s= log of 'changes' and 'changesnew'\n", log);
    std::fprintf(to, "%-13s= log of all program msgs\n", msgs);
    std::fprintf(to, "%-13s= log of ZIP errors\n", "Vorn_ZIP");
    std::fprintf(to, "%-13s= log of RAR errors\n", "Vorn_RAR");
    usageLine(run, "\n");
}
