// The run configuration and the state of one run, passed to whatever needs it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/disk.h"
#include "platform/host.h"
#include "platform/platform.h"
#include "run/appended_file.h"
#include "run/catalogue_size.h"
#include "run/class_pattern.h"
#include "run/report_files.h"
#include "run/run_catalogue.h"

struct RunOptions {
    bool renameMode = false;
    bool moveMode = false;
    bool dumpMode = false;
    bool inPlace = false;
    bool dirsMode = false;
    bool listMode = false;
    bool listRecurse = false;
    bool scanMode = false;
    bool scanNewOnly = false;
    bool scanRecurse = false;
    bool deepScan = false;
    bool auditMode = false;
    bool audit1 = false, audit2 = false, audit3 = false, audit4 = false, audit5 = false;
    bool quiet = false;
    bool noDb = false;
    bool separatorOn = false;
    char separatorChar = ' ';
    bool removeSpaces = false;
    bool force63 = false;
    bool forceXbox = false;
    bool changesLog = false;
    bool logUnchanged = true;
    bool changesReversed = false;
    int messExport = 0;  // 0, 1, or 2 after a conflict
    bool messKeepNames = false;
    bool oldFormat = false;
    bool logMessages = false;
    bool versionOnly = false;
    bool helpAsked = false;  // "--help" or "-h": the usage screen without its wait, on standard output
    bool versionLine = false;  // "--version": the one line "VornMSX2 <version>" instead of the banner
    char sectionTag[128] = "";
    std::string datPath;       // "--dat=FILE": the catalogue of this run
    std::string writeDatPath;  // "--write-dat=FILE": the catalogue written as a DAT
};

// The one buffer that holds the image being identified. When storage exists
// it is capacity + IMAGE_SLACK bytes long.
constexpr uint32_t IMAGE_SLACK = 65536;

// Storage starts on a page boundary: the kernel copies file data into it
// several times faster than into a block at the heap's 16-byte offset.
constexpr size_t IMAGE_ALIGN = 4096;

struct ImageStorageRelease {
    void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t(IMAGE_ALIGN)); }
};

struct ImageBuffer {
    std::unique_ptr<uint8_t[], ImageStorageRelease> storage;
    uint32_t capacity = 0;
};

struct Run {
    // Every call on the file system goes through the disk, every question
    // to the system around it (its places, its settings, stop requests)
    // through the host; tests put layers of their own in.
    platform::Disk& disk = platform::realDisk();
    platform::Host& host = platform::realHost();

    RunOptions opt;

    // Threads that read plain files ahead of the walk; 1: none is started.
    int readThreads = 1;

    char startDir[498 * platform::PATH_CHARACTER_BYTES + 1] = "";   // at most 498 characters
    char programDir[199 * platform::PATH_CHARACTER_BYTES + 1] = "";  // at most 199; ends in a separator
    // The same two directories held open from the moment they are recorded;
    // while held, files there are opened by handle, never by the path text.
    platform::HeldDirectory startHeld;
    platform::HeldDirectory programHeld;
    bool trustArchiveCrc = false;
    bool markerPass = false;
    bool markerPassNeeded = false;
    bool renDirReady = false;
    // "RIZ2Ivive" was created or found at a collision of this run.
    bool dupesDirReady = false;
    bool configLoaded = false;
    char extensionList[256] = ".rom.mx2";

    // The file the walk is handing to a reader: a move first checks that its
    // name still refers to the file that was read.
    struct HandledFile {
        bool checked = false;  // off outside the walk, with nothing to compare
        bool known = false;    // its identity could be taken
        platform::FileIdentity id;
        // An archive's one member as unpacked ahead of the walk from the
        // file `unpackedFrom` named then; used while `id` is that file.
        const uint8_t* unpacked = nullptr;
        uint32_t unpackedSize = 0;
        platform::FileIdentity unpackedFrom;
    } handled;

    // The program's own directories ("MSX2Ren", "RIZ2Ivive", the dump
    // directory), each held from its first use on: every move into one goes
    // by its handle, so a link put in its place later is never followed.
    struct Place {
        platform::HeldDirectory dir;
        platform::PlaceResult state = platform::PlaceResult::Missing;
        bool looked = false;  // taken (or found unusable) once this run
    };
    Place renPlace, dupesPlace, dumpPlace;
    // Classification directories refused this run (they climb out of
    // "MSX2Ren", or a level of theirs is a link): their images stay.
    std::vector<std::string> refusedClassDirs;

    // The catalogue of this run (the built-in table unless a DAT is named)
    // and its counters per entry: held before this run, and found in it.
    std::unique_ptr<const RunCatalogue> catalogue;
    std::vector<int8_t> haveCount;
    std::vector<int8_t> runCount;
    // The record file of this catalogue: RECORD_FILE for the built-in one.
    ReportFile recordFile = RECORD_FILE;

    ClassPattern patterns[CLASS_PATTERN_MAX];

    ImageBuffer image;

    AppendedFile messageLog;         // MSX2Msgs.txt, open from the first logged message
    bool messageLogBusy = false;     // while it opens or closes, messages reach the console only
    AppendedFile scanListing;        // MSX2Scan.txt, open from the first listing line
    // The report files whose failure was said in this run, by path.
    std::vector<std::string> failuresSaid;

    // Console streams; tests point them at files.
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    std::FILE* in = stdin;

    // Platform places, ending in a separator.
    std::string fallbackDir;
    std::string dumpDir;

    Run() = default;
    Run(platform::Disk& d, platform::Host& h) : disk(d), host(h) {}
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    ~Run();
};

// Closes the scan listing and the message log if they are open.
void closeRunFiles(Run& run);
