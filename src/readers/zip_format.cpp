#include "readers/zip_format.h"

#include <climits>
#include <memory>
#include <cstring>
#include <new>
#include <zlib.h>

#include "platform/disk.h"
#include "run/byte_order.h"
#include "readers/zip_fast_inflate.h"

namespace {

struct ReasonRow {
    ZipReason reason;
    const char* text;
    FaultKind kind;
};

const ReasonRow REASONS[] = {
    {ZipReason::OpeningForReading, "Opening for reading", FaultKind::FileSystem},
    {ZipReason::SeekingToEnd, "Seeking to end", FaultKind::FileSystem},
    {ZipReason::GetFileSize, "Get file size", FaultKind::FileSystem},
    {ZipReason::EmptyFile, "Empty file", FaultKind::Damaged},
    {ZipReason::ReadingEcd, "Reading ECD", FaultKind::Damaged},
    {ZipReason::CannotSpanDisks, "Cannot span disks", FaultKind::Unsupported},
    {ZipReason::SeekingToCentralDirectory, "Seeking to central directory", FaultKind::Damaged},
    {ZipReason::ReadingCentralDirectory, "Reading central directory", FaultKind::Damaged},
    {ZipReason::InvalidFilenameLength, "Invalid filename length in directory", FaultKind::Damaged},
    {ZipReason::OutOfMemoryInFilename, "Out of Memory in filename length", FaultKind::Damaged},
    {ZipReason::SeekingToHeader, "Seeking to header", FaultKind::Damaged},
    {ZipReason::ReadingHeader, "Reading header", FaultKind::Damaged},
    {ZipReason::SeekingToCompressedData, "Seeking to compressed data", FaultKind::Damaged},
    {ZipReason::ReadingCompressedData, "Reading compressed data", FaultKind::Damaged},
    {ZipReason::WrongStoredSize, "Wrong uncompressed size in store compression", FaultKind::Damaged},
    {ZipReason::VersionTooNew, "Version too new", FaultKind::Unsupported},
    {ZipReason::OsNotSupported, "OS not supported", FaultKind::Unsupported},
    {ZipReason::InflatingCompressedData, "Inflating compressed data", FaultKind::Damaged},
    {ZipReason::MethodUnsupported, "Compression method unsupported", FaultKind::Unsupported},
};

constexpr uint32_t END_RECORD_FIXED = 22;
constexpr uint32_t CENTRAL_FIXED = 46;
constexpr uint32_t LOCAL_FIXED = 30;
constexpr uint32_t FIRST_WINDOW = 2048;
// Beyond this the search window grows by this much instead of doubling, so
// one read never needs more than this (plus a signature's overlap).
constexpr uint32_t WINDOW_STEP_MAX = 1u << 20;

const uint8_t END_SIGNATURE[4] = {'P', 'K', 5, 6};

bool seekTo(std::FILE* f, uint64_t offset) {
    if (offset > static_cast<uint64_t>(LONG_MAX)) return false;
    return std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0;
}

template <typename T>
std::unique_ptr<T[]> newArray(uint64_t n) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
}

}  // namespace

const char* zipReasonText(ZipReason reason) {
    for (const ReasonRow& r : REASONS)
        if (r.reason == reason) return r.text;
    return "";
}

FaultKind zipReasonKind(ZipReason reason) {
    for (const ReasonRow& r : REASONS)
        if (r.reason == reason) return r.kind;
    return FaultKind::Damaged;
}

namespace {

ArchiveFault faultOf(ZipReason reason) { return {zipReasonKind(reason), zipReasonText(reason)}; }

// Names a failure of zipOpen; the archive is freed as the caller lets go of it.
ZipArchive* failOpen(ArchiveFault& fault, ZipReason reason) {
    fault = faultOf(reason);
    return nullptr;
}

void report(ZipArchive* a, ZipReason reason) { a->fault = faultOf(reason); }

// Charges a member's size to the archive's output budget; false when it
// does not fit.
bool chargeOutput(ZipArchive* a, uint32_t size) {
    const uint64_t budget = static_cast<uint64_t>(a->fileSize) * ZIP_OUTPUT_PER_BYTE + ZIP_OUTPUT_SLACK;
    if (a->unpacked + size > budget) return false;
    a->unpacked += size;
    return true;
}

// Finds the end record of an open archive whose fileSize is set (read with
// its comment) and fills in its fields. Returns 1 when found, 0 otherwise.
int zipFindEndRecord(ZipArchive* a) {
    if (!a || !a->file || a->fileSize <= 0) return 0;
    const uint64_t size = static_cast<uint64_t>(a->fileSize);
    if (size < END_RECORD_FIXED) return 0;

    // Each round examines the start positions the previous, smaller window
    // did not cover; the result is the same as searching every whole
    // window again: the signature nearest the end that starts at least 22
    // bytes before it.
    uint64_t window = FIRST_WINDOW;
    uint64_t searchedFrom = size - END_RECORD_FIXED + 1;  // starts >= this are done
    uint64_t found = UINT64_MAX;
    for (;;) {
        if (window > size) window = size;
        const uint64_t first = size - window;
        if (first < searchedFrom) {
            const uint64_t readEnd = searchedFrom - 1 + 4 < size ? searchedFrom - 1 + 4 : size;
            const uint64_t len = readEnd - first;
            const std::unique_ptr<uint8_t[]> buf = newArray<uint8_t>(len);
            if (!buf) return 0;
            if (!seekTo(a->file.get(), first) || std::fread(buf.get(), 1, len, a->file.get()) != len) return 0;
            for (uint64_t pos = searchedFrom; pos-- > first;) {
                if (std::memcmp(buf.get() + (pos - first), END_SIGNATURE, 4) == 0) {
                    found = pos;
                    break;
                }
            }
            searchedFrom = first;
        }
        if (found != UINT64_MAX) break;
        if (window == size) return 0;
        window = window < WINDOW_STEP_MAX ? window * 2 : window + WINDOW_STEP_MAX;
    }

    uint64_t copyLen = size - found;
    if (copyLen > ZIP_END_COPY_MAX) copyLen = ZIP_END_COPY_MAX;
    std::unique_ptr<uint8_t[]> record = newArray<uint8_t>(copyLen);
    if (!record) return 0;
    if (!seekTo(a->file.get(), found) || std::fread(record.get(), 1, copyLen, a->file.get()) != copyLen) return 0;
    const uint8_t* copy = record.get();
    a->thisDisk = le16(copy + 4);
    a->centralDisk = le16(copy + 6);
    a->entriesOnDisk = le16(copy + 8);
    a->totalEntries = le16(copy + 10);
    a->centralSize = le32(copy + 12);
    a->centralOffset = le32(copy + 16);
    return 1;
}

}  // namespace

ZipArchive* zipOpen(platform::Disk& disk, const char* fileName, ArchiveFault& fault) {
    return zipOpen(OwnedFile(disk.openEntry(fileName)), fault);
}

ZipArchive* zipOpen(OwnedFile file, ArchiveFault& fault) {
    fault = {};
    std::unique_ptr<ZipArchive> a(new (std::nothrow) ZipArchive);
    if (!a) return nullptr;
    a->input.reset(new (std::nothrow) ZipInflateInput);
    if (!a->input) return nullptr;

    a->file = std::move(file);
    std::FILE* f = a->file.get();
    if (!f) return failOpen(fault, ZipReason::OpeningForReading);
    // Every read is either a whole record or a block of ZIP_INPUT_BLOCK: a
    // stream buffer would only split the blocks and refill after each seek.
    std::setvbuf(f, nullptr, _IONBF, 0);
    if (std::fseek(f, 0, SEEK_END) != 0) return failOpen(fault, ZipReason::SeekingToEnd);
    const long end = std::ftell(f);
    // The size is a signed 32-bit value: a file of 2 GiB or more has none.
    if (end < 0 || end > INT32_MAX) return failOpen(fault, ZipReason::GetFileSize);
    if (end == 0) return failOpen(fault, ZipReason::EmptyFile);
    a->fileSize = static_cast<int32_t>(end);

    if (!zipFindEndRecord(a.get())) return failOpen(fault, ZipReason::ReadingEcd);
    if (a->thisDisk != a->centralDisk || a->entriesOnDisk != a->totalEntries || a->totalEntries < 1)
        return failOpen(fault, ZipReason::CannotSpanDisks);
    if (!seekTo(f, a->centralOffset)) return failOpen(fault, ZipReason::SeekingToCentralDirectory);

    // A directory that cannot lie within the file is refused before any
    // storage is taken for it, as its read would come up short.
    const uint64_t size = a->centralSize;
    if (size > 0 && static_cast<uint64_t>(a->centralOffset) + size > static_cast<uint64_t>(a->fileSize))
        return failOpen(fault, ZipReason::ReadingCentralDirectory);
    a->central = newArray<uint8_t>(size > 0 ? size : 1);
    if (!a->central) return nullptr;
    if (std::fread(a->central.get(), 1, size, f) != size)
        return failOpen(fault, ZipReason::ReadingCentralDirectory);

    a->readPos = 0;
    a->entry.name = nullptr;
    return a.release();
}

void zipRestart(ZipArchive* a) {
    a->fault = {};
    a->readPos = 0;
    a->entry.name = nullptr;
    a->entryName.reset();
    a->unpacked = 0;
}

ZipEntry* zipNextEntry(ZipArchive* a) {
    if (!a || a->readPos >= a->centralSize) return nullptr;
    const uint8_t* p = a->central.get() + a->readPos;
    const uint64_t avail = a->centralSize - a->readPos;
    if (avail < CENTRAL_FIXED || CENTRAL_FIXED + le16(p + 28) > avail) {
        report(a, ZipReason::InvalidFilenameLength);
        return nullptr;
    }
    ZipEntry& e = a->entry;
    e.versionMadeBy = p[4];
    e.hostSystem = p[5];
    e.versionNeeded = p[6];
    e.systemNeeded = p[7];
    e.flags = le16(p + 8);
    e.method = le16(p + 10);
    e.modTime = le16(p + 12);
    e.modDate = le16(p + 14);
    e.crc = le32(p + 16);
    e.compressedSize = le32(p + 20);
    e.uncompressedSize = le32(p + 24);
    e.nameLength = le16(p + 28);
    e.extraLength = le16(p + 30);
    e.commentLength = le16(p + 32);
    e.diskNumberStart = le16(p + 34);
    e.internalAttributes = le16(p + 36);
    e.externalAttributes = le32(p + 38);
    e.localHeaderOffset = le32(p + 42);

    a->entryName = newArray<char>(e.nameLength + 1u);
    e.name = a->entryName.get();
    if (!e.name) {
        report(a, ZipReason::OutOfMemoryInFilename);
        return nullptr;
    }
    std::memcpy(e.name, p + CENTRAL_FIXED, e.nameLength);
    e.name[e.nameLength] = '\0';

    // The central directory lies within a file of under 2 GiB, so this
    // cannot wrap; a position past the end ends the listing.
    a->readPos += CENTRAL_FIXED + e.nameLength + e.extraLength + e.commentLength;
    return &e;
}

namespace {

// Positions the file at the entry's data. 0 or -1.
int zipSeekData(ZipArchive* a, const ZipEntry* entry) {
    if (!a || !a->file) return -1;
    const uint64_t header = entry->localHeaderOffset;
    if (!seekTo(a->file.get(), header)) {
        report(a, ZipReason::SeekingToHeader);
        return -1;
    }
    uint8_t local[LOCAL_FIXED];
    if (std::fread(local, 1, LOCAL_FIXED, a->file.get()) != LOCAL_FIXED) {
        report(a, ZipReason::ReadingHeader);
        return -1;
    }
    if (!seekTo(a->file.get(), header + LOCAL_FIXED + le16(local + 26) + le16(local + 28))) {
        report(a, ZipReason::SeekingToCompressedData);
        return -1;
    }
    return 0;
}

// zipSeekData, then one read of compressedSize bytes. 0 or -1.
int zipReadStored(ZipArchive* a, const ZipEntry* entry, uint8_t* buffer) {
    if (zipSeekData(a, entry) != 0) return -1;
    const size_t n = entry->compressedSize;
    // An empty member is read whole by reading nothing.
    const size_t got = n ? std::fread(buffer, 1, n, a->file.get()) : 0;
    if (got != n) {
        report(a, ZipReason::ReadingCompressedData);
        return -1;
    }
    return 0;
}

}  // namespace

int zipInflate(uint8_t* out, uint32_t outSize, uint32_t compressedSize, std::FILE* file, ZipInflateInput& input) {
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    zs.next_in = Z_NULL;
    zs.avail_in = 0;
    zs.next_out = out;
    zs.avail_out = outSize;
    if (inflateInit2(&zs, -15) != Z_OK) return -1;
    if (compressedSize == 0) {
        inflateEnd(&zs);
        return -1;
    }
    uint32_t remaining = compressedSize;
    for (;;) {
        const uint32_t want = remaining < ZIP_INPUT_BLOCK ? remaining : ZIP_INPUT_BLOCK;
        const size_t got = std::fread(input.bytes, 1, want, file);
        remaining -= static_cast<uint32_t>(got);
        uInt offered = static_cast<uInt>(got);
        if (got > 0 && remaining == 0) {
            input.bytes[got] = 0;  // the spare byte
            ++offered;
        }
        zs.next_in = input.bytes;
        zs.avail_in = offered;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            const bool full = zs.avail_out == 0;
            if (inflateEnd(&zs) != Z_OK) return -1;
            return full && remaining == 0 ? 0 : -1;
        }
        // Nothing read means the file ended early: no further round can help.
        if (rc != Z_OK || got == 0 || remaining == 0) {
            inflateEnd(&zs);
            return -1;
        }
    }
}

int zipReadMember(ZipArchive* a, const ZipEntry* entry, uint8_t* buffer, uint32_t bufferSize) {
    if (!a || !entry || !buffer) return -1;
    if (entry->method == 0) {
        if (entry->compressedSize != entry->uncompressedSize) {
            report(a, ZipReason::WrongStoredSize);
            return -3;
        }
        if (entry->uncompressedSize > bufferSize) return -1;
        if (!chargeOutput(a, entry->uncompressedSize)) {
            report(a, ZipReason::ReadingCompressedData);
            return -1;
        }
        return zipReadStored(a, entry, buffer);
    }
    if (entry->method == 8) {
        if (entry->versionNeeded > 20) {
            report(a, ZipReason::VersionTooNew);
            return -2;
        }
        if (entry->systemNeeded != 0) {
            report(a, ZipReason::OsNotSupported);
            return -2;
        }
        if (entry->diskNumberStart != a->thisDisk) {
            report(a, ZipReason::CannotSpanDisks);
            return -2;
        }
        if (entry->uncompressedSize > bufferSize) return -1;
        if (!chargeOutput(a, entry->uncompressedSize)) {
            report(a, ZipReason::InflatingCompressedData);
            return -3;
        }
        if (zipSeekData(a, entry) != 0) return -1;
        if (zipInflateFast(buffer, entry->uncompressedSize, entry->compressedSize, entry->crc, a->file.get(),
                           *a->input) != 0) {
            report(a, ZipReason::InflatingCompressedData);
            return -3;
        }
        return 0;
    }
    report(a, ZipReason::MethodUnsupported);
    return -2;
}

void zipClose(ZipArchive* a) { delete a; }
