// Single-disk ZIP archives with stored and deflated members. It knows
// nothing of the program around it: each failure it can name is left as a
// fault (zipOpen's, or the archive's last) for the caller to say.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "archive/archive_fault.h"
#include "platform/disk.h"
#include "platform/owned_file.h"

enum class ZipReason {
    OpeningForReading,
    SeekingToEnd,
    GetFileSize,
    EmptyFile,
    ReadingEcd,
    CannotSpanDisks,
    SeekingToCentralDirectory,
    ReadingCentralDirectory,
    InvalidFilenameLength,
    OutOfMemoryInFilename,
    SeekingToHeader,
    ReadingHeader,
    SeekingToCompressedData,
    ReadingCompressedData,
    WrongStoredSize,
    VersionTooNew,
    OsNotSupported,
    InflatingCompressedData,
    MethodUnsupported,
};

// One central directory entry; lives inside its archive until the next
// zipNextEntry or zipClose.
struct ZipEntry {
    uint8_t versionMadeBy = 0;
    uint8_t hostSystem = 0;
    uint8_t versionNeeded = 0;
    uint8_t systemNeeded = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t modTime = 0;
    uint16_t modDate = 0;
    uint32_t crc = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    uint16_t nameLength = 0;
    uint16_t extraLength = 0;
    uint16_t commentLength = 0;
    uint16_t diskNumberStart = 0;
    uint16_t internalAttributes = 0;
    uint32_t externalAttributes = 0;
    uint32_t localHeaderOffset = 0;
    char* name = nullptr;  // NUL-terminated copy, held by the archive
};

constexpr uint32_t ZIP_INPUT_BLOCK = 32768;

// The inflater's input: one block and the spare byte offered behind the
// last one.
struct ZipInflateInput {
    uint8_t bytes[ZIP_INPUT_BLOCK + 1];
};

struct ZipArchive {
    OwnedFile file;
    int32_t fileSize = 0;

    // The end record's fields.
    uint16_t thisDisk = 0;
    uint16_t centralDisk = 0;
    uint16_t entriesOnDisk = 0;
    uint16_t totalEntries = 0;
    uint32_t centralSize = 0;
    uint32_t centralOffset = 0;

    std::unique_ptr<uint8_t[]> central;
    uint32_t readPos = 0;
    ZipEntry entry;
    std::unique_ptr<char[]> entryName;  // what entry.name points to

    // The failure the last call named; its kind is None after a call that
    // failed without a name (a buffer too small, memory).
    ArchiveFault fault;
    std::unique_ptr<ZipInflateInput> input;

    // Bytes handed out by zipReadMember so far, against ZIP_OUTPUT_PER_BYTE.
    uint64_t unpacked = 0;
};

// Members that do not overlap can never give more than about 1,032 bytes
// per byte of the file (deflate's limit); members that share or overlap their
// data can. Reads beyond this much per byte of the file, plus the slack, are
// refused as damaged, so that such an archive cannot keep a run busy.
constexpr uint64_t ZIP_OUTPUT_PER_BYTE = 1040;
constexpr uint64_t ZIP_OUTPUT_SLACK = 1u << 20;

// Fixed part of an end record plus the longest comment it can announce: the
// most that is read of the file from the end record's signature on.
constexpr uint32_t ZIP_END_COPY_MAX = 22 + 65535;

// The text of a reason, and the kind of fault it is.
const char* zipReasonText(ZipReason reason);
FaultKind zipReasonKind(ZipReason reason);

// None after a failure, which fault names (or, when memory ran out, does
// not). The file is opened as the walk opens one: a regular file only,
// never through a link, never blocking.
ZipArchive* zipOpen(platform::Disk& disk, const char* fileName, ArchiveFault& fault);
// The same on a file already opened that way and not yet read; none is
// named as a file that did not open.
ZipArchive* zipOpen(OwnedFile file, ArchiveFault& fault);

// Back to the first entry of the directory read at open, the output budget
// whole again and no fault: as the archive opened afresh.
void zipRestart(ZipArchive* archive);

// The next entry, or none at the end or after a damaged entry (the
// archive's fault then names it).
ZipEntry* zipNextEntry(ZipArchive* archive);

// Reads the member into buffer, which holds bufferSize bytes. 0 when the
// buffer holds the data; -1 file access, -2 unsupported, -3 damaged, each
// named in the archive's fault. A buffer smaller than the member gives -1
// with no fault named.
// A read past the archive's output budget is refused like a short read
// (stored) or a broken stream (deflated).
int zipReadMember(ZipArchive* archive, const ZipEntry* entry, uint8_t* buffer, uint32_t bufferSize);

// Inflates raw deflate data of compressedSize bytes read from file into
// exactly outSize bytes of out. 0 on success, -1 otherwise (no fault named).
int zipInflate(uint8_t* out, uint32_t outSize, uint32_t compressedSize, std::FILE* file, ZipInflateInput& input);

void zipClose(ZipArchive* archive);
