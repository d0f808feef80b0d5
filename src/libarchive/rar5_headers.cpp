/*
 * Steps from header to header through a RAR 5 stream, seeking over the data between them, and
 * gathers an entry for each file header. readHeader loads one body and checks its CRC, Fields
 * decodes it in order, and walk decides whether to go on. Only an end header counts as success;
 * after anything else rar5Entries drops what was gathered, so the caller gets the whole list or an
 * empty one.
 */
#include "libarchive/rar5_headers.h"

#include <climits>
#include <cstring>
#include <utility>
#include <zlib.h>

namespace {

constexpr uint8_t SIGNATURE[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
// A header is at most 2 MiB, so its size takes at most three bytes.
constexpr uint32_t HEADER_MAX = 2u << 20;
constexpr int SIZE_BYTES_MAX = 3;

constexpr uint64_t HEAD_MAIN = 1, HEAD_FILE = 2, HEAD_SERVICE = 3, HEAD_CRYPT = 4, HEAD_END = 5;
constexpr uint64_t HFL_EXTRA = 0x0001, HFL_DATA = 0x0002, HFL_SPLIT_BEFORE = 0x0008, HFL_SPLIT_AFTER = 0x0010;
constexpr uint64_t MHFL_VOLUME = 0x0001;
constexpr uint64_t FHFL_DIRECTORY = 0x0001, FHFL_UTIME = 0x0002, FHFL_CRC32 = 0x0004;
constexpr unsigned METHOD_SHIFT = 7, METHOD_MASK = 7;  // 0: stored

// Reads the fields of one header body in turn; a field running past the
// end sets bad.
struct Fields {
    const uint8_t* p;
    const uint8_t* end;
    bool bad = false;

    // Seven bits a byte, lowest group first; the top bit says another byte follows, so 0x85 0x01
    // gives 5 + 128 = 133. Ten bytes that all announce another set bad too.
    uint64_t vint() {
        uint64_t n = 0;
        for (unsigned shift = 0; shift < 64; shift += 7) {
            if (p == end) break;
            const uint8_t b = *p++;
            n |= static_cast<uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) return n;
        }
        bad = true;
        return 0;
    }
    uint32_t le32() {
        if (end - p < 4) {
            bad = true;
            return 0;
        }
        // The top byte is widened first: 0x80 or more shifted as an int would reach the sign bit.
        const uint32_t n = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
        p += 4;
        return n;
    }
    std::string text(uint64_t length) {
        // Compared in 64 bits before the cast below, so an oversized length cannot carry p past
        // end.
        if (static_cast<uint64_t>(end - p) < length) {
            bad = true;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(p), static_cast<size_t>(length));
        p += length;
        return s;
    }
};

// One header: its body (from the type on) when its CRC holds.
bool readHeader(std::FILE* f, std::vector<uint8_t>& body) {
    uint8_t crcBytes[4];
    if (std::fread(crcBytes, 1, 4, f) != 4) return false;
    const uint32_t crc = crcBytes[0] | crcBytes[1] << 8 | crcBytes[2] << 16 | static_cast<uint32_t>(crcBytes[3]) << 24;
    uint8_t sizeBytes[SIZE_BYTES_MAX];
    uint32_t size = 0;
    int used = 0;
    for (;;) {
        const int c = std::fgetc(f);
        if (c == EOF || used == SIZE_BYTES_MAX) return false;
        sizeBytes[used] = static_cast<uint8_t>(c);
        size |= static_cast<uint32_t>(c & 0x7F) << (7 * used);
        ++used;
        if (!(c & 0x80)) break;
    }
    if (size == 0 || size > HEADER_MAX) return false;
    body.resize(size);
    if (std::fread(body.data(), 1, size, f) != size) return false;
    // The stored CRC covers the size bytes as well as the body, so they were kept as read.
    uLong sum = crc32(0L, sizeBytes, static_cast<uInt>(used));
    sum = crc32(sum, body.data(), static_cast<uInt>(size));
    return static_cast<uint32_t>(sum) == crc;
}

bool walk(std::FILE* f, size_t maxEntries, std::vector<Rar5Entry>& entries) {
    uint8_t head[sizeof SIGNATURE];
    if (std::fread(head, 1, sizeof head, f) != sizeof head || std::memcmp(head, SIGNATURE, sizeof head) != 0)
        return false;
    std::vector<uint8_t> body;
    for (;;) {
        if (!readHeader(f, body)) return false;
        Fields h{body.data(), body.data() + body.size()};
        const uint64_t type = h.vint();
        const uint64_t flags = h.vint();
        // The extra area's size, read only to reach the field after it.
        if (flags & HFL_EXTRA) h.vint();
        const uint64_t dataSize = flags & HFL_DATA ? h.vint() : 0;
        if (h.bad || (flags & (HFL_SPLIT_BEFORE | HFL_SPLIT_AFTER))) return false;
        switch (type) {
        case HEAD_MAIN:
            if (h.vint() & MHFL_VOLUME || h.bad) return false;
            break;
        case HEAD_FILE: {
            const uint64_t fileFlags = h.vint();
            h.vint();  // unpacked size
            h.vint();  // attributes
            if (fileFlags & FHFL_UTIME) h.le32();
            const bool hasCrc = fileFlags & FHFL_CRC32;
            const uint32_t crc = hasCrc ? h.le32() : 0;
            // A field of 0x180 gives method 3, a packed member; 0x7F gives 0.
            const uint64_t method = (h.vint() >> METHOD_SHIFT) & METHOD_MASK;
            h.vint();  // host system
            Rar5Entry e;
            e.name = h.text(h.vint());
            // One test covers all the reads above: after a failed one the values mean nothing, and
            // no entry is kept.
            if (h.bad || entries.size() == maxEntries) return false;
            e.storedCrc = hasCrc && method == 0 && !(fileFlags & FHFL_DIRECTORY);
            e.crc = crc;
            // Directories go in too: LaArchive::next finds an entry by its position in the
            // listing, so one left out would shift the rest.
            entries.push_back(std::move(e));
            break;
        }
        case HEAD_SERVICE:
            break;
        case HEAD_END:
            return true;
        case HEAD_CRYPT:
        default:
            return false;
        }
        // The stream stands just past the header, so this lands on the next one; fseek takes a
        // long, hence the bound.
        if (dataSize > LONG_MAX || std::fseek(f, static_cast<long>(dataSize), SEEK_CUR) != 0) return false;
    }
}

}  // namespace

std::vector<Rar5Entry> rar5Entries(std::FILE* f, size_t maxEntries) {
    std::vector<Rar5Entry> entries;
    if (!walk(f, maxEntries, entries)) entries.clear();
    // rewind also clears the end-of-file and error marks a failed walk can leave.
    std::rewind(f);
    std::fflush(f);  // sets the descriptor to the stream's position as well
    return entries;
}
