/*
 * Walks a RAR archive block by block from the headers alone, lists its file members, and extracts
 * one of them by name. Opening leaves the stream at the first block; the walk reads from wherever
 * the stream stands and stops just past a member's name, so a caller must seek to nextOffset
 * before asking for the next member. Listing and extraction share that walk. In a solid archive,
 * extraction also decodes the packed members ahead of the wanted one, because later members build
 * on the decoder state they leave, and it charges all such work to a budget.
 */
#include "rar/rar_archive.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "rar/rar_decoder.h"

namespace {

constexpr uint8_t MARKER_RAR[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr uint8_t MARKER_VANTOK[7] = {0x56, 0x61, 0x6E, 0x74, 0x6F, 0x6B, 0x21};
constexpr int ARCHIVE_HEADER_SIZE = 13;
// The fixed part of a file head, up to and including the attributes at 28 to 31; the name follows
// it directly.
constexpr int FILE_HEAD_SIZE = 32;
constexpr uint8_t TYPE_FILE = 0x74;
constexpr uint8_t TYPE_SUBBLOCK = 0x77;
constexpr size_t NAME_COMPARE_MAX = 512;

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// A result below n means the end of the file or a read error; callers treat both alike.
size_t readAll(std::FILE* f, void* to, size_t n) {
    size_t done = 0;
    while (done < n) {
        const size_t got = std::fread(static_cast<uint8_t*>(to) + done, 1, n - done, f);
        if (got == 0) break;
        done += got;
    }
    return done;
}

// Where long has 32 bits, an offset of 2 GiB or more turns negative and the seek fails.
bool seekTo(std::FILE* f, uint32_t offset) { return std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0; }

// Folds separators and ASCII case, so "Dir\a.txt" and "dir/A.TXT" both become "DIR_A.TXT". Bytes
// after the first NAME_COMPARE_MAX play no part, and out needs room for one more than that.
void normaliseName(const char* in, char* out) {
    size_t i = 0;
    for (; i < NAME_COMPARE_MAX && in[i]; i++) {
        char c = in[i];
        if (c == '\\' || c == '/') c = '_';
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        out[i] = c;
    }
    out[i] = '\0';
}

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};

// Closes the stream on each early return of the function that declares it.
struct ArchiveCloser {
    RarArchive& archive;
    ~ArchiveCloser() { rarCloseArchive(archive); }
};

}  // namespace

// On 0 the stream is already closed and archive.file is null, so the caller has nothing to
// release.
int rarOpenArchive(const char* path, RarArchive& archive) {
    archive.file = platform::openFile(path, "rb");
    archive.solid = false;
    if (!archive.file) return 0;
    // The walk reads a few dozen bytes per block and then seeks: a small
    // buffer keeps it from reading the packed data it skips.
    std::setvbuf(archive.file, nullptr, _IOFBF, 512);
    uint8_t marker[7];
    uint8_t header[ARCHIVE_HEADER_SIZE];
    if (readAll(archive.file, marker, 7) != 7 ||
        (std::memcmp(marker, MARKER_RAR, 7) != 0 && std::memcmp(marker, MARKER_VANTOK, 7) != 0) ||
        readAll(archive.file, header, ARCHIVE_HEADER_SIZE) != ARCHIVE_HEADER_SIZE) {
        rarCloseArchive(archive);
        return 0;
    }
    archive.solid = (get16(header + 3) & RAR_ARCHIVE_SOLID) != 0;
    archive.blocksVisited = 0;
    // Stays 0 when the end cannot be found; extraction then has only the fixed slack as its work
    // limit.
    archive.fileSize = 0;
    if (std::fseek(archive.file, 0, SEEK_END) == 0) {
        const long end = std::ftell(archive.file);
        if (end > 0) archive.fileSize = static_cast<uint64_t>(end);
    }
    // Steps by the size the header states, not by the 13 bytes read, as a header may be longer: a
    // stated 13 leads to offset 20.
    if (!seekTo(archive.file, 7 + static_cast<uint32_t>(get16(header + 5)))) {
        rarCloseArchive(archive);
        return 0;
    }
    return 1;
}

void rarCloseArchive(RarArchive& archive) {
    if (archive.file) std::fclose(archive.file);
    archive.file = nullptr;
}

// Returns 0 for the end of the file and for a malformed block alike. On 1, only the offsets in
// block are to be relied on for moving on, not the stream's position.
int rarNextFileBlock(RarArchive& archive, RarFileBlock& block) {
    std::FILE* f = archive.file;
    for (;;) {
        const long at = std::ftell(f);
        if (at < 0) return 0;
        const uint32_t p = static_cast<uint32_t>(at);
        uint8_t head[FILE_HEAD_SIZE] = {};
        // This may read past a short block into the next one, which does no harm because the step
        // onward is an absolute seek.
        const size_t got = readAll(f, head, FILE_HEAD_SIZE);
        // A head cut short by the end of the file ends the walk.
        if (got < 7) return 0;
        // Counts skipped blocks too, so that extraction can charge for a long run of them.
        archive.blocksVisited++;
        const uint8_t type = head[2];
        const uint16_t flags = get16(head + 3);
        const uint16_t headerSize = get16(head + 5);
        if (headerSize < 7) return 0;
        // A block at 20 with a 45-byte header and 1000 bytes of data puts the next one at 1065.
        uint32_t next = p + headerSize;
        if (flags & RAR_FLAG_LONG_BLOCK) {
            if (got < 11) return 0;
            next += get32(head + 7);
        }
        // Each step must go forward, or a crafted size could make the walk loop. Compared as
        // signed values, a sum that wraps is caught when it lands at or before p: 20 + 32 +
        // 0xFFFFFFC0 gives -12. An offset of 2 GiB or more is refused the same way.
        if (static_cast<int32_t>(next) <= static_cast<int32_t>(p)) return 0;

        if (type == TYPE_FILE) {
            if (got < FILE_HEAD_SIZE) return 0;
            block.offset = p;
            block.nextOffset = next;
            block.flags = flags;
            block.headerSize = headerSize;
            block.packedSize = get32(head + 7);
            block.unpackedSize = get32(head + 11);
            block.hostOs = head[15];
            block.fileCrc = get32(head + 16);
            block.fileTime = get32(head + 20);
            block.unpackVersion = head[24];
            block.method = head[25];
            uint32_t nameSize = get16(head + 26);
            // Clipping the name does not disturb the walk, since the data and the next block are
            // found through headerSize.
            if (nameSize > RAR_NAME_MAX) nameSize = RAR_NAME_MAX;
            block.attributes = get32(head + 28);
            // A name cut short by the end of the file ends the walk as well.
            if (readAll(f, block.name, nameSize) != nameSize) return 0;
            block.name[nameSize] = '\0';
            block.nameLength = static_cast<uint16_t>(nameSize);
            return 1;
        }
        if (type == TYPE_SUBBLOCK) return 0;
        if (!seekTo(f, next)) return 0;
    }
}

// Returns the number of entries, 0 also when the archive cannot be opened. Running out of memory
// ends the list early but leaves it well formed; the caller releases it with rarFreeList.
int rarListArchive(const char* path, RarEntry** first) {
    *first = nullptr;
    RarArchive archive;
    if (!rarOpenArchive(path, archive)) return 0;
    ArchiveCloser closer{archive};
    // Points at the link to fill next, so entries keep archive order and the first needs no
    // special case.
    RarEntry** tail = first;
    int count = 0;
    RarFileBlock block;
    while (count < RAR_LIST_MAX && rarNextFileBlock(archive, block)) {
        RarEntry* e = new (std::nothrow) RarEntry{};
        if (!e) break;
        // The stored name may hold a zero byte before its end: with 12 bytes and a zero at index
        // 5, 13 are allocated and 6 copied.
        const size_t cut = std::strlen(block.name);
        e->name = new (std::nothrow) char[static_cast<size_t>(block.nameLength) + 1];
        if (!e->name) {
            delete e;
            break;
        }
        std::memcpy(e->name, block.name, cut + 1);
        e->nameLength = block.nameLength;
        e->packedSize = block.packedSize;
        e->unpackedSize = block.unpackedSize;
        e->hostOs = block.hostOs;
        e->fileCrc = block.fileCrc;
        e->fileTime = block.fileTime;
        e->unpackVersion = block.unpackVersion;
        e->method = block.method;
        e->attributes = block.attributes;
        e->next = nullptr;
        *tail = e;
        tail = &e->next;
        count++;
        if (!seekTo(archive.file, block.nextOffset)) break;
    }
    return count;
}

void rarFreeList(RarEntry* first) {
    while (first) {
        RarEntry* next = first->next;
        delete[] first->name;
        delete first;
        first = next;
    }
}

int rarSameName(const char* a, const char* b) {
    char ca[NAME_COMPARE_MAX + 1];
    char cb[NAME_COMPARE_MAX + 1];
    normaliseName(a, ca);
    normaliseName(b, cb);
    return std::strcmp(ca, cb) == 0;
}

// On 1, outputSize may be less than the listed size, and outputBuffer is null when the member
// exceeds keepLimit, though its bytes are still counted. rar3Seen is only ever set here, so the
// caller clears it.
int rarExtractMember(const char* path, const char* member, std::unique_ptr<uint8_t[]>& outputBuffer,
                     uint32_t& outputSize, int& rar3Seen, RarBudget* budget, uint32_t keepLimit) {
    outputBuffer.reset();
    outputSize = 0;
    RarArchive archive;
    if (!rarOpenArchive(path, archive)) return 0;
    ArchiveCloser closer{archive};
    RarBudget own;
    // A caller's budget carries its total from one call to the next; without one, the count covers
    // this call alone.
    if (!budget) budget = &own;
    const uint64_t limit = archive.fileSize * RAR_WORK_PER_BYTE + RAR_WORK_SLACK;
    uint64_t chargedBlocks = 0;
    // False once the work would pass the limit.
    auto charge = [&](uint64_t amount) {
        // Added even when refused, so a shared budget stays spent.
        budget->spent += amount;
        return budget->spent <= limit;
    };

    // Zeroed by the allocator: large blocks come as fresh pages, so the
    // first reset need not clear them again.
    std::unique_ptr<uint8_t, FreeDeleter> window(static_cast<uint8_t*>(std::calloc(RAR_WINDOW_SIZE, 1)));
    std::unique_ptr<RarDecoder> decoder(new (std::nothrow) RarDecoder{});
    if (!window || !decoder) return 0;
    decoder->window = window.get();

    std::unique_ptr<uint8_t[]> out;
    uint32_t produced = 0;
    RarFileBlock block;
    for (;;) {
        const int found = rarNextFileBlock(archive, block);
        // Charged before the result is looked at, so a walk that finds nothing still pays for the
        // blocks it passed.
        if (!charge((archive.blocksVisited - chargedBlocks) * RAR_BLOCK_CHARGE)) return 0;
        chargedBlocks = archive.blocksVisited;
        if (!found) return 0;
        const bool wanted = rarSameName(block.name, member) != 0;
        if (wanted || archive.solid) {
            // In a solid archive this also stops at an earlier member, as the wanted one cannot be
            // decoded without it.
            if (block.unpackVersion < 13 || block.unpackVersion > 20) {
                rar3Seen = 1;
                return 0;
            }
            const bool decodes = block.method != RAR_METHOD_STORED;
            // Charged before the output buffer exists, so that an absurd
            // size is refused rather than allocated.
            if ((decodes || wanted) && !charge(static_cast<uint64_t>(block.unpackedSize) + RAR_MEMBER_CHARGE))
                return 0;
            const bool keep = wanted && block.unpackedSize <= keepLimit;
            if (keep) {
                // Zeroed, so that a short result leaves no stale bytes behind.
                out.reset(new (std::nothrow) uint8_t[block.unpackedSize ? block.unpackedSize : 1]());
                if (!out) return 0;
            }
            if (!seekTo(archive.file, block.offset + block.headerSize)) return 0;
            if (!decodes) {
                // The smaller size bounds the read by both the output buffer and the member's own
                // data.
                const uint32_t n = block.unpackedSize < block.packedSize ? block.unpackedSize : block.packedSize;
                if (keep) {
                    produced = static_cast<uint32_t>(readAll(archive.file, out.get(), n));
                } else if (wanted) {
                    // What a read would give: the file may end before the data does.
                    const uint64_t data = static_cast<uint64_t>(block.offset) + block.headerSize;
                    const uint64_t there = archive.fileSize > data ? archive.fileSize - data : 0;
                    produced = static_cast<uint32_t>(std::min<uint64_t>(n, there));
                }
            } else {
                // inputRead is a running total; the difference is what this member consumed.
                const uint64_t readBefore = decoder->inputRead;
                rarDecodeMember(*decoder, archive.file, block.packedSize, block.unpackedSize,
                                (block.flags & RAR_FLAG_SOLID_NEXT) != 0, keep ? out.get() : nullptr,
                                wanted ? &produced : nullptr);
                if (!charge(decoder->inputRead - readBefore)) return 0;
            }
        }
        // With duplicate names, the first match is the one returned.
        if (wanted) break;
        if (!seekTo(archive.file, block.nextOffset)) return 0;
    }
    outputBuffer = std::move(out);
    outputSize = produced;
    return 1;
}
