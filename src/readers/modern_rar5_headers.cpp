/*
 * Walks a RAR 5 file header by header, without unpacking anything, and records flags and hashes
 * for each file entry. readHeader() loads one body and checks its CRC, Fields decodes it piece by
 * piece, and walk() acts on the type and seeks over the data that follows. Whatever stops the
 * walk, the entries gathered so far are kept, and only the end header sets complete.
 */
#include "readers/modern_rar5_headers.h"

#include <climits>
#include <cstring>
#include <utility>
#include <zlib.h>

#include "readers/signatures.h"

namespace {

// A header is at most 2 MiB, so its size takes at most three bytes.
constexpr uint32_t HEADER_MAX = 2u << 20;
// Three bytes carry 21 bits of size, at most 2,097,151, which is one below HEADER_MAX.
constexpr int SIZE_BYTES_MAX = 3;

constexpr uint64_t HEAD_MAIN = 1, HEAD_FILE = 2, HEAD_SERVICE = 3, HEAD_CRYPT = 4, HEAD_END = 5;
constexpr uint64_t HFL_EXTRA = 0x0001, HFL_DATA = 0x0002, HFL_SPLIT_BEFORE = 0x0008, HFL_SPLIT_AFTER = 0x0010;
constexpr uint64_t MHFL_VOLUME = 0x0001, MHFL_VOLNUMBER = 0x0002, MHFL_SOLID = 0x0004;
constexpr uint64_t FHFL_DIRECTORY = 0x0001, FHFL_UTIME = 0x0002, FHFL_CRC32 = 0x0004;
constexpr unsigned METHOD_SHIFT = 7, METHOD_MASK = 7;  // 0: stored
// Records of a file header's extra area.
constexpr uint64_t FHEXTRA_CRYPT = 0x01, FHEXTRA_HASH = 0x02;
constexpr uint64_t HASH_BLAKE2SP = 0;

// Reads the fields of one header body in turn; a field running past the
// end sets bad.
struct Fields {
    // Borrowed from the body buffer, which must outlive this. Passing Fields by value leaves the
    // caller's own position where it was.
    const uint8_t* p;
    const uint8_t* end;
    bool bad = false;

    // Seven bits a byte, lowest group first, the top bit meaning that more follow: 0x80 0x01 gives
    // 0 + (1 << 7) = 128. A number still unfinished after ten bytes sets bad. The 0 returned then
    // looks like a real value, so bad must be tested before a result is relied on.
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
        // The cast keeps a top byte of 0x80 or more from being shifted into the sign bit of an
        // int.
        const uint32_t n = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
        p += 4;
        return n;
    }
    std::string text(uint64_t length) {
        // The length is compared at 64 bits before it is narrowed or added to p, so a huge one
        // cannot wrap round.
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
        // A fourth size byte is refused, so sizeBytes is never overrun.
        if (c == EOF || used == SIZE_BYTES_MAX) return false;
        sizeBytes[used] = static_cast<uint8_t>(c);
        size |= static_cast<uint32_t>(c & 0x7F) << (7 * used);
        ++used;
        if (!(c & 0x80)) break;
    }
    if (size == 0 || size > HEADER_MAX) return false;
    body.resize(size);
    if (std::fread(body.data(), 1, size, f) != size) return false;
    // The CRC covers the size bytes as they stood in the file, then the body, which is why the raw
    // bytes were kept.
    uLong sum = crc32(0L, sizeBytes, static_cast<uInt>(used));
    sum = crc32(sum, body.data(), static_cast<uInt>(size));
    return static_cast<uint32_t>(sum) == crc;
}

// The records of a file header's extra area: encryption and the hash.
void readExtra(Fields x, Rar5Entry& e) {
    while (x.p < x.end && !x.bad) {
        const uint64_t size = x.vint();
        // A damaged record ends the reading, but what earlier records gave stays in the entry.
        if (x.bad || size == 0 || size > static_cast<uint64_t>(x.end - x.p)) return;
        // r is confined to this record while x steps over the whole of it, so unknown types and
        // trailing bytes are skipped.
        Fields r{x.p, x.p + size};
        x.p += size;
        const uint64_t type = r.vint();
        if (type == FHEXTRA_CRYPT) {
            e.encrypted = true;
        } else if (type == FHEXTRA_HASH) {
            // A failed vint() also returns 0, the value of HASH_BLAKE2SP, so r.bad has to be
            // checked too. A BLAKE2sp record with fewer than 32 bytes left counts as another hash.
            const bool blake2 = r.vint() == HASH_BLAKE2SP && !r.bad && static_cast<size_t>(r.end - r.p) >= RAR5_BLAKE2_SIZE;
            if (blake2) std::memcpy(e.blake2, r.p, RAR5_BLAKE2_SIZE);
            e.hasBlake2 = e.hasBlake2 || blake2;
            e.otherHash = e.otherHash || !blake2;
        }
    }
}

// A file header from its file flags on; the extra area is the body's last
// extraSize bytes.
bool readFileHeader(Fields h, const uint8_t* extra, Rar5Entry& e) {
    const uint64_t fileFlags = h.vint();
    h.vint();  // unpacked size
    h.vint();  // attributes
    if (fileFlags & FHFL_UTIME) h.le32();
    e.hasCrc = fileFlags & FHFL_CRC32;
    e.crc = e.hasCrc ? h.le32() : 0;
    // The method is bits 7 to 9: 0x180 gives 3, packed, while 0x03 gives 0, stored. Directories
    // are never marked stored.
    e.stored = ((h.vint() >> METHOD_SHIFT) & METHOD_MASK) == 0 && !(fileFlags & FHFL_DIRECTORY);
    h.vint();  // host system
    e.name = h.text(h.vint());
    // h may read to the end of the body, so this catches fixed fields that ran on into the extra
    // area.
    if (h.bad || h.p > extra) return false;
    readExtra(Fields{extra, h.end}, e);
    return true;
}

// The main header's flags; false when it is damaged.
bool readMainHeader(Fields h, Rar5Walk& w) {
    const uint64_t flags = h.vint();
    w.volume = flags & MHFL_VOLUME;
    w.solid = flags & MHFL_SOLID;
    // The first volume has no volume number, or number 0.
    if (flags & MHFL_VOLNUMBER) w.laterVolume = h.vint() != 0;
    return !h.bad;
}

bool walk(std::FILE* f, size_t maxEntries, Rar5Walk& w) {
    uint8_t head[sizeof RAR5_SIGNATURE];
    if (std::fread(head, 1, sizeof head, f) != sizeof head || std::memcmp(head, RAR5_SIGNATURE, sizeof head) != 0)
        return false;
    std::vector<uint8_t> body;
    for (;;) {
        if (!readHeader(f, body)) return false;
        Fields h{body.data(), body.data() + body.size()};
        const uint64_t type = h.vint();
        const uint64_t flags = h.vint();
        const uint64_t extraSize = flags & HFL_EXTRA ? h.vint() : 0;
        const uint64_t dataSize = flags & HFL_DATA ? h.vint() : 0;
        // Checked before the subtraction below, which could otherwise point ahead of the body.
        if (h.bad || extraSize > static_cast<uint64_t>(h.end - h.p)) return false;
        const uint8_t* const extra = h.end - extraSize;
        // Data continued from or into another file shows a volume even where the main header did
        // not say so.
        if (flags & (HFL_SPLIT_BEFORE | HFL_SPLIT_AFTER)) {
            w.volume = true;
            return false;
        }
        switch (type) {
        case HEAD_MAIN:
            if (!readMainHeader(h, w) || w.volume) return false;
            break;
        case HEAD_FILE: {
            Rar5Entry e;
            // With maxEntries 2, a third file header stops the walk with two entries and complete
            // still false.
            if (w.entries.size() == maxEntries || !readFileHeader(h, extra, e)) return false;
            w.entries.push_back(std::move(e));
            break;
        }
        case HEAD_SERVICE:
            break;
        case HEAD_END:
            w.complete = true;
            return true;
        case HEAD_CRYPT:
            w.headersEncrypted = true;
            return false;
        default:
            return false;
        }
        // fseek takes a long, so a larger data size ends the walk. Seeking past the end of a
        // regular file can succeed; the next readHeader() then fails.
        if (dataSize > LONG_MAX || std::fseek(f, static_cast<long>(dataSize), SEEK_CUR) != 0) return false;
    }
}

}  // namespace

Rar5Walk rar5Walk(std::FILE* f, size_t maxEntries) {
    Rar5Walk w;
    // The result is dropped because w.complete already tells a full walk from one that stopped.
    walk(f, maxEntries, w);
    std::rewind(f);
    std::fflush(f);  // sets the descriptor to the stream's position as well
    return w;
}
