#include "scan/archive_members.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "archive/archive.h"
#include "catalogue/catalogue.h"
#include "readers/gzip_reader.h"
#include "platform/platform.h"
#include "readers/rar_format.h"
#include "run/messages.h"
#include "run/names.h"
#include "run/owned_file.h"
#include "run/run.h"
#include "scan/identify.h"
#include "readers/zip_format.h"

#ifdef VORN_HAVE_LIBARCHIVE
#include "readers/modern_format.h"
#endif

namespace {

constexpr uint32_t GZIP_SIZE_LIMIT = 0x100000;

// Which entries the first listing leaves out of the image count.
enum class CountSkip { None, EmptyNameOrCrc, EmptySizeOrCrc, EmptyNameOrSize };

// How one format's members meet the rules: the small ways in which the
// formats differ, each a fact the rules consult.
struct MemberRules {
    const char* keptExtension;   // what a renamed archive ends in
    const char* notArchiveText;  // for a file that is not such an archive
    ArchiveOpening (*open)(Run& run, OwnedFile file, const char* name);
    CountSkip countSkip;
    bool namedMembers;               // false: the one member is the image, whatever it is called
    bool storedCrcNeedsTrust;        // stored-CRC lookups wait for trustArchiveCrc
    bool storedCrcRenames;           // a known stored CRC decides rename and move without a read
    bool readKeepsStoredCrc;         // outside scan mode a read member is identified by its stored CRC
    bool readsOversize;              // a member above the image limit is still decoded, to show it reads
    bool rarRecords;                 // a short or unkept read goes to Vorn_RAR.txt, a version refusal is named
    bool quietHidesNoImage;          // under quiet "NO ... found" is not produced at all
    bool closedWhileIdentifying;     // the archive's file is let go while a read member is identified
    bool secondSkipsUncounted;       // the second listing passes over what the count left out, as the first does
    uint32_t ignoreAbove;            // a member announcing more is passed over without a word
    // Where set, the format says its own failures, in place of notArchiveText
    // and "Error reading": an archive that does not open or cannot be listed
    // to its end (member null, and the archive is left), or a member that
    // does not read.
    void (*reportFailure)(Run& run, const char* name, const char* member, const char* reason);
};

void reportZipError(void* context, const char* archiveName, const char* reason, const char* advice) {
    Run& run = *static_cast<Run*>(context);
    const std::string shown = printableName(archiveName);
    if (!run.opt.quiet) logMessage(run, "Error in zipfile %s\n%s\n", shown.c_str(), advice);
    appendToReport(run, "Vorn_ZIP", "Error in zipfile " + shown + ": " + reason + "\n");
}

// The ZIP reader's failures reach the console and Vorn_ZIP.txt through this.
ArchiveOpening openZip(Run& run, OwnedFile file, const char* name) {
    ZipReporter r;
    r.report = reportZipError;
    r.context = &run;
    return openZipReader(std::move(file), name, r);
}

ArchiveOpening openRar(Run& run, OwnedFile file, const char* name) {
    return openRarReader(run.disk, std::move(file), name, IMAGE_MAX_SIZE);
}
ArchiveOpening openGzip(Run&, OwnedFile file, const char*) { return openGzipReader(std::move(file)); }

#ifdef VORN_HAVE_LIBARCHIVE
ArchiveOpening openLibarchive(Run&, OwnedFile file, const char*) { return openModernReader(std::move(file)); }

// One line on the console and the same line in Vorn_7Z.txt.
void reportLibarchiveFailure(Run& run, const char* name, const char* member, const char* reason) {
    const std::string line = member ? "Cannot decode " + printableName(member) + " in " + printableName(name) + ": " +
                                          printableName(reason)
                                    : "Cannot read " + printableName(name) + ": " + printableName(reason);
    AppendedFile log;
    openAppendedFile(run, "Vorn_7Z", log);
    logMessage(run, "%s\n", line.c_str());
    appendText(run, log, line + "\n");
    closeAppendedFile(run, log);
}
#endif

const MemberRules ZIP_RULES = {
    .keptExtension = ".zip",
    .notArchiveText = "%s is not a ZIP file\n",
    .open = openZip,
    .countSkip = CountSkip::EmptyNameOrCrc,
    .namedMembers = true,
    .storedCrcNeedsTrust = true,
    .storedCrcRenames = true,
    .readKeepsStoredCrc = true,
    .readsOversize = false,
    .rarRecords = false,
    .quietHidesNoImage = false,
    .closedWhileIdentifying = false,
    .secondSkipsUncounted = false,
    .ignoreAbove = UINT32_MAX,
    .reportFailure = nullptr,
};

const MemberRules RAR_RULES = {
    .keptExtension = ".rar",
    .notArchiveText = "%s is not a RAR file\n",
    .open = openRar,
    .countSkip = CountSkip::EmptySizeOrCrc,
    .namedMembers = true,
    .storedCrcNeedsTrust = false,
    .storedCrcRenames = true,
    .readKeepsStoredCrc = false,
    .readsOversize = true,
    .rarRecords = true,
    .quietHidesNoImage = true,
    .closedWhileIdentifying = true,
    .secondSkipsUncounted = false,
    .ignoreAbove = UINT32_MAX,
    .reportFailure = nullptr,
};

const MemberRules GZIP_RULES = {
    .keptExtension = ".gz",
    .notArchiveText = "%s is not a GZ file\n",
    .open = openGzip,
    .countSkip = CountSkip::None,
    .namedMembers = false,
    .storedCrcNeedsTrust = true,
    .storedCrcRenames = false,
    .readKeepsStoredCrc = false,
    .readsOversize = false,
    .rarRecords = false,
    .quietHidesNoImage = false,
    .closedWhileIdentifying = false,
    .secondSkipsUncounted = false,
    .ignoreAbove = GZIP_SIZE_LIMIT,
    .reportFailure = nullptr,
};

#ifdef VORN_HAVE_LIBARCHIVE
// 7z and RAR 5 through libarchive: the ZIP rules, except that no CRC is
// stored, so every image is decoded and known by the CRC of its bytes, and
// that a member with no name or no bytes is no image in either listing, so
// the image scan mode finds is the one rename and move take.
const MemberRules SEVEN_ZIP_RULES = {
    .keptExtension = ".7z",
    .notArchiveText = nullptr,
    .open = openLibarchive,
    .countSkip = CountSkip::EmptyNameOrSize,
    .namedMembers = true,
    .storedCrcNeedsTrust = false,
    .storedCrcRenames = false,
    .readKeepsStoredCrc = false,
    .readsOversize = false,
    .rarRecords = false,
    .quietHidesNoImage = false,
    .closedWhileIdentifying = false,
    .secondSkipsUncounted = true,
    .ignoreAbove = UINT32_MAX,
    .reportFailure = reportLibarchiveFailure,
};

const MemberRules RAR5_RULES = {
    .keptExtension = ".rar",
    .notArchiveText = nullptr,
    .open = openLibarchive,
    .countSkip = CountSkip::EmptyNameOrSize,
    .namedMembers = true,
    .storedCrcNeedsTrust = false,
    .storedCrcRenames = false,
    .readKeepsStoredCrc = false,
    .readsOversize = false,
    .rarRecords = false,
    .quietHidesNoImage = false,
    .closedWhileIdentifying = false,
    .secondSkipsUncounted = true,
    .ignoreAbove = UINT32_MAX,
    .reportFailure = reportLibarchiveFailure,
};
#endif

constexpr uint8_t RAR5_SIGNATURE[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
[[maybe_unused]] constexpr uint8_t SEVEN_ZIP_SIGNATURE[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};

// The archive's file, opened once for both listings as the walk opens a
// file, with the stream buffer its reader wants (none but RAR's); what it
// opened is what a move of the archive later checks it still has.
OwnedFile openArchiveFile(Run& run, const char* name, size_t buffer = 0) {
    platform::FileIdentity id;
    OwnedFile f(run.disk.openEntry(name, &id));
    if (!f) return f;
    std::setvbuf(f.get(), nullptr, buffer ? _IOFBF : _IONBF, buffer);
    if (run.handled.checked) {
        run.handled.known = true;
        run.handled.id = id;
    }
    return f;
}

// Whether the file starts with the signature; it is left at its start.
bool hasSignature(std::FILE* f, const uint8_t* signature, size_t size) {
    if (!f) return false;
    uint8_t head[8];
    const bool has = std::fread(head, 1, size, f) == size && std::memcmp(head, signature, size) == 0;
    std::rewind(f);
    return has;
}

// One record in Vorn_RAR.txt, and the same line in the message log.
void logRarError(Run& run, const char* text, const char* name) {
    AppendedFile log;
    if (!openAppendedFile(run, "Vorn_RAR", log)) return;
    const std::string shown = printableName(name);
    logMessage(run, "%s %s\n", text, shown.c_str());
    appendText(run, log, std::string(text) + " " + shown + "\n");
    closeAppendedFile(run, log);
}

bool storedCrcKnown(const Run& run, const MemberRules& rules, const ArchiveMember& m) {
    if (!m.crcStored || (rules.storedCrcNeedsTrust && !run.trustArchiveCrc)) return false;
    return findByCrcValue(run, m.crc) != -1;
}

// A stored CRC of 0 leaves a member out; a format that stores none leaves
// none out for it.
bool leftOutOfCount(const MemberRules& rules, const ArchiveMember& m) {
    const bool noCrc = m.crcStored && m.crc == 0;
    switch (rules.countSkip) {
    case CountSkip::EmptyNameOrCrc: return m.nameLength == 0 || noCrc;
    case CountSkip::EmptySizeOrCrc: return m.size == 0 || noCrc;
    case CountSkip::EmptyNameOrSize: return m.nameLength == 0 || (m.sizeKnown && m.size == 0);
    case CountSkip::None: break;
    }
    return false;
}

bool isImageMember(const Run& run, const MemberRules& rules, const ArchiveMember& m) {
    return !rules.namedMembers || matchExtensionList(run.extensionList, m.name);
}

bool identificationMayMove(const Run& run) { return run.opt.renameMode || run.opt.dumpMode; }

// Reads the current member into the image buffer and identifies it under
// the archive's name. With closeFirst the archive is closed before the
// identification, which may rename or move it.
void readMember(Run& run, const MemberRules& rules, ArchiveReader& reader, const ArchiveMember& m,
                const char* name, bool closeFirst) {
    const bool keepsStored = rules.readKeepsStoredCrc && !run.opt.scanMode && run.trustArchiveCrc;
    const uint32_t crc = keepsStored ? m.crc : 0;
    auto identify = [&](uint32_t size) {
        if (closeFirst)
            reader.close();
        else if (rules.closedWhileIdentifying && identificationMayMove(run))
            reader.release();
        identifyImage(run, size, crc, name, rules.keptExtension);
    };

    // A member larger than any image is never given storage; identification
    // turns it down on its size. Where the format says so it is still
    // decoded and counted first, to show whether it reads. A member of
    // unknown size gets room for the largest image.
    const bool hold = !m.sizeKnown || m.size <= IMAGE_MAX_SIZE;
    if (!hold && !rules.readsOversize) {
        identify(m.size);
        return;
    }
    if (hold && !reserveImageBuffer(run, m.sizeKnown ? m.size : IMAGE_MAX_SIZE)) return;
    uint8_t* const to = run.image.storage.get();
    const ArchiveRead r = !hold         ? reader.read(nullptr, 0)
                          : m.sizeKnown ? reader.read(to, run.image.capacity + IMAGE_SLACK)
                                        : reader.read(to, IMAGE_MAX_SIZE);
    const bool beyondRoom = !m.sizeKnown && r.beyondRoom;
    if (!r.ok && !beyondRoom) {
        if (rules.reportFailure) {
            rules.reportFailure(run, name, m.name, r.failure.c_str());
            return;
        }
        logMessage(run, "Error reading %s ... skipping\n", printableName(name).c_str());
        if (rules.rarRecords && r.versionRefused)
            logMessage(run, "Cannot process RAR3 format for %s\n", printableName(m.name).c_str());
        return;
    }
    if (rules.rarRecords) {
        if (r.produced != m.size) logRarError(run, "unrar: error unpacking", name);
        if (hold && !r.kept) {
            logRarError(run, "unrar: error unpacking", name);
            return;
        }
    }
    // Unknown, the size is what the read gave; beyond the room, it is beyond
    // every image.
    identify(m.sizeKnown ? m.size : beyondRoom ? IMAGE_MAX_SIZE + 1 : r.produced);
}

// Says through the format's reporter (or as a read that failed) why the
// listing stopped before its end; false when it did not. An archive that
// cannot be listed whole is left as it is.
bool listingBroke(Run& run, const MemberRules& rules, const ArchiveReader& reader, const char* name) {
    const char* why = reader.listingFailure();
    if (!why) return false;
    if (rules.reportFailure)
        rules.reportFailure(run, name, nullptr, why);
    else
        logMessage(run, "Error reading %s ... skipping\n", printableName(name).c_str());
    return true;
}

// Whether the first open gave an archive; if not, says why (a later part of
// a volume set says nothing: its first part has).
bool opened(Run& run, const MemberRules& rules, const ArchiveOpening& opening, const char* name) {
    if (opening.status == ArchiveOpen::Opened) return true;
    if (opening.status == ArchiveOpen::LaterPart) return false;
    if (rules.reportFailure)
        rules.reportFailure(run, name, nullptr, opening.failure.c_str());
    else if (opening.status == ArchiveOpen::NotArchive)
        logMessage(run, rules.notArchiveText, printableName(name).c_str());
    return false;
}

// The second listing (rename and move), on the file the first one read: the
// first image member decides for the whole archive, this time without the
// tests that kept members out of the count.
void decideByFirstImage(Run& run, const MemberRules& rules, ArchiveReader& reader, const char* name) {
    ArchiveMember m;
    const bool listed = reader.restart();
    while (listed && reader.next(m)) {
        if (rules.secondSkipsUncounted && leftOutOfCount(rules, m)) continue;
        if (!isImageMember(run, rules, m)) continue;
        if (rules.storedCrcRenames && storedCrcKnown(run, rules, m)) {
            const uint32_t size = m.size;
            const uint32_t crc = m.crc;
            reader.close();
            identifyImage(run, size, crc, name, rules.keptExtension);
        } else {
            readMember(run, rules, reader, m, name, true);
        }
        return;
    }
    if (listingBroke(run, rules, reader, name)) return;
    if (!(rules.quietHidesNoImage && run.opt.quiet))
        logMessage(run, "NO %s %s found in %s\n", SYSTEM_TAG, "ROMS", printableName(name).c_str());
}

// The two listings: the first counts images and programs (and in list and
// scan mode identifies every image); unless that refuses the archive, the
// second lets the first image member decide for the whole archive. Both go
// over the one open file.
void readArchive(Run& run, const char* name, const MemberRules& rules, OwnedFile file) {
    bool programSeen = false;
    int imageCount = 0;

    ArchiveOpening opening = rules.open(run, std::move(file), name);
    if (!opened(run, rules, opening, name)) return;
    ArchiveReader& reader = *opening.reader;
    ArchiveMember m;
    while (reader.next(m)) {
        if (m.size > rules.ignoreAbove) return;
        if (leftOutOfCount(rules, m)) continue;
        if (rules.namedMembers && isProgramName(m.name) && !run.opt.dumpMode) programSeen = true;
        if (!isImageMember(run, rules, m)) continue;
        if (run.opt.listMode) {
            if (storedCrcKnown(run, rules, m))
                identifyImage(run, m.size, m.crc, name, rules.keptExtension);
            else
                readMember(run, rules, reader, m, name, false);
        } else if (run.opt.scanMode) {
            readMember(run, rules, reader, m, name, false);
        }
        ++imageCount;
    }
    if (listingBroke(run, rules, reader, name)) return;

    if (!run.opt.dumpMode && (imageCount > 1 || programSeen)) {
        reader.close();
        reportArchiveRefusal(run, imageCount, name, programSeen);
        return;
    }
    if (run.opt.listMode || run.opt.scanMode) return;
    decideByFirstImage(run, rules, reader, name);
}

void readArchive(Run& run, const char* name, const MemberRules& rules) {
    readArchive(run, name, rules, openArchiveFile(run, name));
}

}  // namespace

void reportArchiveRefusal(Run& run, int imageCount, const char* name, bool programSeen) {
    if (run.opt.listMode || run.opt.scanMode) return;
    if (programSeen && imageCount >= 1)
        logMessage(run, "Please don't rename emulator distros ... skipping %s\n", printableName(name).c_str());
    if (imageCount > 1) logMessage(run, "Multiple ROMS found in %s ... skipping\n", printableName(name).c_str());
}

void readZipArchive(Run& run, const char* name) { readArchive(run, name, ZIP_RULES); }
void readRarArchive(Run& run, const char* name) {
    OwnedFile file = openArchiveFile(run, name, RAR_STREAM_BUFFER);
    if (!hasSignature(file.get(), RAR5_SIGNATURE, sizeof RAR5_SIGNATURE)) {
        readArchive(run, name, RAR_RULES, std::move(file));
        return;
    }
    file.reset();
#ifdef VORN_HAVE_LIBARCHIVE
    // libarchive reads the descriptor: a stream of its own, unbuffered from
    // its first read, never reads ahead of it.
    readArchive(run, name, RAR5_RULES);
#else
    logMessage(run, "%s is a RAR 5 archive, which this build cannot read\n", printableName(name).c_str());
#endif
}
void readGzipFile(Run& run, const char* name) { readArchive(run, name, GZIP_RULES); }
#ifdef VORN_HAVE_LIBARCHIVE
void readSevenZipArchive(Run& run, const char* name) { readArchive(run, name, SEVEN_ZIP_RULES); }
void readSevenZipVolume(Run& run, const char* name) {
    OwnedFile file = openArchiveFile(run, name);
    if (!hasSignature(file.get(), SEVEN_ZIP_SIGNATURE, sizeof SEVEN_ZIP_SIGNATURE)) return;
    // A set of one part, with no second part beside it, is a whole archive.
    std::string second = name;
    second.back() = '2';
    if (run.disk.entryKind(second.c_str()) == platform::EntryKind::Missing)
        readArchive(run, name, SEVEN_ZIP_RULES, std::move(file));
    else
        reportLibarchiveFailure(run, name, nullptr, "Multi-volume archives are not read");
}
#endif
