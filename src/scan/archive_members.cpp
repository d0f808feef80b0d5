#include "scan/archive_members.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "archive/archive.h"
#include "catalogue/catalogue.h"
#include "platform/platform.h"
#include "readers/gzip_format.h"
#include "readers/gzip_reader.h"
#include "readers/rar_reader.h"
#include "readers/signatures.h"
#include "readers/zip_reader.h"
#include "run/messages.h"
#include "run/names.h"
#include "platform/owned_file.h"
#include "run/run.h"
#include "scan/identify.h"

#ifdef VORN_HAVE_LIBARCHIVE
#include "readers/modern_reader.h"
#endif

namespace {

constexpr uint32_t GZIP_SIZE_LIMIT = 0x100000;

// Which entries the first listing leaves out of the image count.
enum class CountSkip { None, EmptyNameOrCrc, EmptySizeOrCrc, EmptyNameOrSize };

constexpr const char* READ_FAILED = "Error reading %s ... skipping\n";

// How one format's members meet the rules: the small ways in which the
// formats differ, each a fact the rules consult.
struct MemberRules {
    const char* keptExtension;   // what a renamed archive ends in
    const char* notArchiveText;  // for a file that is not such an archive
    CountSkip countSkip;
    bool namedMembers;               // false: the one member is the image, whatever it is called
    bool storedCrcNeedsTrust;        // stored-CRC lookups wait for trustArchiveCrc
    bool storedCrcRenames;           // a known stored CRC decides rename and move without a read
    bool readKeepsStoredCrc;         // outside scan mode a read member is identified by its stored CRC
    bool readsOversize;              // a member above the image limit is still decoded, to show it reads
    bool rarRecords;                 // a short or unkept read goes to Vorn_RAR.txt
    bool quietHidesNoImage;          // under quiet "NO ... found" is not produced at all
    bool closedWhileIdentifying;     // the archive's file is let go while a read member is identified
    bool secondSkipsUncounted;       // the second listing passes over what the count left out, as the first does
    uint32_t ignoreAbove;            // a member announcing more is passed over without a word
    bool listingFaultLeaves;         // a listing that stops on a fault leaves the archive as it is
    // Says what went wrong: an archive that did not open or could not be
    // listed to its end (member null), or a member that did not read. line
    // is what the rules say of it (notArchiveText, READ_FAILED, or null for
    // nothing); the format says it with its fault, or in its place.
    void (*sayFault)(Run& run, const char* name, const char* member, const ArchiveFault& fault, const char* line);
};

void sayLine(Run& run, const char* line, const char* name) {
    if (line) logMessage(run, line, printableName(name).c_str());
}

const char* zipAdvice(FaultKind kind) {
    switch (kind) {
    case FaultKind::FileSystem: return "Your filesystem seems to be corrupt, please check it";
    case FaultKind::Unsupported: return "The format of this zipfile is not supported, please recompress it";
    default: return "The zipfile seems to be corrupt, please check it";
    }
}

// The fault on the console with its advice and in Vorn_ZIP.txt with its
// reason, then the rules' line.
void sayZipFault(Run& run, const char* name, const char*, const ArchiveFault& fault, const char* line) {
    if (fault) {
        const std::string shown = printableName(name);
        if (!run.opt.quiet) logMessage(run, "Error in zipfile %s\n%s\n", shown.c_str(), zipAdvice(fault.kind));
        appendToReport(run, ZIP_ERRORS, "Error in zipfile " + shown + ": " + fault.reason + "\n");
    }
    sayLine(run, line, name);
}

// The rules' line, then the member a version refusal turned down.
void sayRarFault(Run& run, const char* name, const char* member, const ArchiveFault& fault, const char* line) {
    sayLine(run, line, name);
    if (member && fault.kind == FaultKind::VersionRefused)
        logMessage(run, "Cannot process RAR3 format for %s\n", printableName(member).c_str());
}

void sayRulesLine(Run& run, const char* name, const char*, const ArchiveFault&, const char* line) {
    sayLine(run, line, name);
}

ArchiveOpening openZip(Run&, OwnedFile file, const char*) { return openZipReader(std::move(file)); }
ArchiveOpening openRar(Run& run, OwnedFile file, const char* name) {
    return openRarReader(run.disk, std::move(file), name, IMAGE_MAX_SIZE);
}
// The member unpacked ahead is taken where the file opened is the one it
// was unpacked from.
ArchiveOpening openGzip(Run& run, OwnedFile file, const char*) {
    const Run::HandledFile& h = run.handled;
    const bool same = h.unpacked && h.known && h.id == h.unpackedFrom;
    return openGzipReader(std::move(file), same ? h.unpacked : nullptr, same ? h.unpackedSize : 0);
}

#ifdef VORN_HAVE_LIBARCHIVE
ArchiveOpening openModern(Run&, OwnedFile file, const char*) { return openModernReader(std::move(file)); }

// The first part of a 7z volume set: a set of one part, with no second part
// beside it, is a whole archive; a longer set is not read.
ArchiveOpening openSevenZipVolume(Run& run, OwnedFile file, const char* name) {
    std::string second = name;
    second.back() = '2';
    if (run.disk.entryKind(second.c_str()) == platform::EntryKind::Missing) return openModern(run, std::move(file), name);
    ArchiveOpening opening;
    opening.status = ArchiveOpen::NotArchive;
    opening.fault = {FaultKind::Unsupported, "Multi-volume archives are not read"};
    return opening;
}

// In place of the rules' line, one line on the console and the same line
// in Vorn_7Z.txt.
void sayModernFault(Run& run, const char* name, const char* member, const ArchiveFault& fault, const char*) {
    const std::string reason = printableName(fault.reason.c_str());
    const std::string line = member ? "Cannot decode " + printableName(member) + " in " + printableName(name) + ": " + reason
                                    : "Cannot read " + printableName(name) + ": " + reason;
    AppendedFile log;
    openAppendedFile(run, SEVENZIP_ERRORS, log);
    logMessage(run, "%s\n", line.c_str());
    appendText(run, log, line + "\n");
    closeAppendedFile(run, log);
}
#endif

const MemberRules ZIP_RULES = {
    .keptExtension = ".zip",
    .notArchiveText = "%s is not a ZIP file\n",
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
    .listingFaultLeaves = false,
    .sayFault = sayZipFault,
};

const MemberRules RAR_RULES = {
    .keptExtension = ".rar",
    .notArchiveText = "%s is not a RAR file\n",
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
    .listingFaultLeaves = true,
    .sayFault = sayRarFault,
};

const MemberRules GZIP_RULES = {
    .keptExtension = ".gz",
    .notArchiveText = "%s is not a GZ file\n",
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
    .listingFaultLeaves = true,
    .sayFault = sayRulesLine,
};

#ifdef VORN_HAVE_LIBARCHIVE
// 7z and RAR 5 through libarchive: the ZIP rules, except that no CRC is
// stored, so every image is decoded and known by the CRC of its bytes, and
// that a member with no name or no bytes is no image in either listing, so
// the image scan mode finds is the one rename and move take.
const MemberRules SEVEN_ZIP_RULES = {
    .keptExtension = ".7z",
    .notArchiveText = nullptr,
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
    .listingFaultLeaves = true,
    .sayFault = sayModernFault,
};

const MemberRules RAR5_RULES = {
    .keptExtension = ".rar",
    .notArchiveText = nullptr,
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
    .listingFaultLeaves = true,
    .sayFault = sayModernFault,
};
#endif

// One archive format: the names it is looked for under, the first bytes it
// bids for, how it opens, and the rules its members meet. The rows of one
// extension are tried in order; the first whose bid takes the file reads it.
struct ArchiveFormat {
    const char* extension;     // at the name's end, in any case
    const uint8_t* signature;  // the bid: the file starts with these; null: every file
    size_t signatureSize;
    size_t streamBuffer;       // the stream buffer its reader wants (none but RAR's)
    // Null: a format this build cannot read, which unreadText says.
    ArchiveOpening (*open)(Run& run, OwnedFile file, const char* name);
    const MemberRules* rules;
    const char* unreadText;
    const AheadUnpacker* ahead;  // null: read by the walk alone
};

const AheadUnpacker GZIP_AHEAD = {gzipDecodeWholeBytes, GZIP_SIZE_LIMIT, GZIP_WHOLE_FILE_MAX};

const ArchiveFormat FORMATS[] = {
    {".zip", nullptr, 0, 0, openZip, &ZIP_RULES, nullptr, nullptr},
#ifdef VORN_HAVE_LIBARCHIVE
    {".rar", RAR5_SIGNATURE, sizeof RAR5_SIGNATURE, 0, openModern, &RAR5_RULES, nullptr, nullptr},
#else
    {".rar", RAR5_SIGNATURE, sizeof RAR5_SIGNATURE, 0, nullptr, nullptr,
     "%s is a RAR 5 archive, which this build cannot read\n", nullptr},
#endif
    // RAR 1.5 to 2.x, by our own reader.
    {".rar", nullptr, 0, RAR_STREAM_BUFFER, openRar, &RAR_RULES, nullptr, nullptr},
    {".gz", nullptr, 0, 0, openGzip, &GZIP_RULES, nullptr, gzipFastBuiltIn() ? &GZIP_AHEAD : nullptr},
#ifdef VORN_HAVE_LIBARCHIVE
    {".7z", nullptr, 0, 0, openModern, &SEVEN_ZIP_RULES, nullptr, nullptr},
    // The first part of a volume set; the later parts go unmentioned.
    {".7z.001", SEVEN_ZIP_SIGNATURE, sizeof SEVEN_ZIP_SIGNATURE, 0, openSevenZipVolume, &SEVEN_ZIP_RULES, nullptr, nullptr},
#endif
};

constexpr size_t BID_BYTES = 8;  // the longest signature
static_assert(sizeof RAR5_SIGNATURE <= BID_BYTES && sizeof SEVEN_ZIP_SIGNATURE <= BID_BYTES);

// Whether the name ends in the extension; one of two parts ("….7z.001")
// needs a name before it.
bool hasExtension(const char* name, const char* extension) {
    if (!std::strchr(extension + 1, '.')) return matchExtensionList(extension, name);
    const size_t n = std::strlen(name), k = std::strlen(extension);
    if (n <= k) return false;
    for (size_t i = 0; i < k; ++i)
        if (std::tolower(static_cast<unsigned char>(name[n - k + i])) != extension[i]) return false;
    return true;
}

// The last row of the name's extension: the one that takes what the others leave.
const ArchiveFormat* lastRowOf(const char* name) {
    const ArchiveFormat* last = nullptr;
    for (const ArchiveFormat& f : FORMATS)
        if (hasExtension(name, f.extension)) last = &f;
    return last;
}

// The row whose bid takes the file (null if none, or no file); the first
// bytes are read only for a row that bids by them, and the file is left
// at its start.
const ArchiveFormat* bid(const char* name, std::FILE* f) {
    uint8_t head[BID_BYTES];
    size_t got = 0;
    bool read = false;
    for (const ArchiveFormat& row : FORMATS) {
        if (!hasExtension(name, row.extension)) continue;
        if (!row.signature) return &row;
        if (!f) continue;
        if (!read) {
            got = std::fread(head, 1, sizeof head, f);
            std::rewind(f);
            read = true;
        }
        if (got >= row.signatureSize && std::memcmp(head, row.signature, row.signatureSize) == 0) return &row;
    }
    return nullptr;
}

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

// One record in Vorn_RAR.txt, and the same line in the message log.
void logRarError(Run& run, const char* text, const char* name) {
    AppendedFile log;
    if (!openAppendedFile(run, RAR_ERRORS, log)) return;
    const std::string shown = printableName(name);
    logMessage(run, "%s %s\n", text, shown.c_str());
    appendText(run, log, std::string(text) + " " + shown + "\n");
    closeAppendedFile(run, log);
}

bool storedCrcKnown(const Run& run, const MemberRules& rules, const ArchiveMember& m) {
    if (!m.crcStored || (rules.storedCrcNeedsTrust && !run.trustArchiveCrc)) return false;
    // An entry with a hash is confirmed on the member's own bytes.
    return findByCrcValue(run, m.crc) != -1 && !run.catalogue->needsHash(m.crc);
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
        rules.sayFault(run, name, m.name, r.fault, READ_FAILED);
        return;
    }
    if (rules.rarRecords) {
        if (!r.endedAtSize) logRarError(run, "unrar: error unpacking", name);
        if (hold && !r.kept) {
            logRarError(run, "unrar: error unpacking", name);
            return;
        }
    }
    // Unknown, the size is what the read gave; beyond the room, it is beyond
    // every image.
    identify(m.sizeKnown ? m.size : beyondRoom ? IMAGE_MAX_SIZE + 1 : r.produced);
}

// Says why the listing stopped before its end, if it did; true when that
// leaves the archive as it is.
bool listingBroke(Run& run, const MemberRules& rules, const ArchiveReader& reader, const char* name) {
    const ArchiveFault fault = reader.listingFault();
    if (!fault) return false;
    rules.sayFault(run, name, nullptr, fault, rules.listingFaultLeaves ? READ_FAILED : nullptr);
    return rules.listingFaultLeaves;
}

// Whether the first open gave an archive; if not, says why (a later part of
// a volume set says nothing: its first part has).
bool opened(Run& run, const MemberRules& rules, const ArchiveOpening& opening, const char* name) {
    if (opening.status == ArchiveOpen::Opened) return true;
    if (opening.status == ArchiveOpen::LaterPart) return false;
    rules.sayFault(run, name, nullptr, opening.fault,
                   opening.status == ArchiveOpen::NotArchive ? rules.notArchiveText : nullptr);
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

// The lines that turn an archive down in rename and move modes: a program
// beside the image, or more than one image.
void reportArchiveRefusal(Run& run, int imageCount, const char* name, bool programSeen) {
    if (run.opt.listMode || run.opt.scanMode) return;
    if (programSeen && imageCount >= 1)
        logMessage(run, "Please don't rename emulator distros ... skipping %s\n", printableName(name).c_str());
    if (imageCount > 1) logMessage(run, "Multiple ROMS found in %s ... skipping\n", printableName(name).c_str());
}

// The two listings: the first counts images and programs (and in list and
// scan mode identifies every image); unless that refuses the archive, the
// second lets the first image member decide for the whole archive. Both go
// over the one open file.
void readArchive(Run& run, const char* name, const ArchiveFormat& format, OwnedFile file) {
    const MemberRules& rules = *format.rules;
    bool programSeen = false;
    int imageCount = 0;

    ArchiveOpening opening = format.open(run, std::move(file), name);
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

}  // namespace

bool isArchiveName(const char* name) { return lastRowOf(name) != nullptr; }

const AheadUnpacker* aheadUnpackerOf(const char* name) {
    const ArchiveFormat* only = nullptr;
    for (const ArchiveFormat& f : FORMATS) {
        if (!hasExtension(name, f.extension)) continue;
        if (only) return nullptr;
        only = &f;
    }
    return only ? only->ahead : nullptr;
}

void readArchiveFile(Run& run, const char* name) {
    const ArchiveFormat* last = lastRowOf(name);
    if (!last) return;
    OwnedFile file = openArchiveFile(run, name, last->streamBuffer);
    const ArchiveFormat* format = bid(name, file.get());
    if (!format) return;
    if (!format->open) {
        file.reset();
        logMessage(run, format->unreadText, printableName(name).c_str());
        return;
    }
    // A stream's buffer is set before its first read: a format that wants
    // another opens the file again. (libarchive reads the descriptor: a
    // stream of its own, unbuffered from its first read, never reads ahead
    // of it.)
    if (format->streamBuffer != last->streamBuffer) {
        file.reset();
        file = openArchiveFile(run, name, format->streamBuffer);
    }
    readArchive(run, name, *format, std::move(file));
}
