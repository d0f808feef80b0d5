/*
 * Builds RAR 5 test archives in memory, front to back. Each header body is gathered in a vector of
 * its own and only then wrapped with its checksum and size, so no length has to be patched later.
 * The extra records of a member are made before its file header, because their total size stands
 * near the front while the records themselves close the body. With encrypted headers the archive
 * ends early, after the encryption header and a run of filler bytes.
 */
#include "support/rar5_writer.h"

#include <zlib.h>

#ifdef VORN_HAVE_LIBB2
#include <blake2.h>
#endif

namespace rar5_writer {

namespace {

constexpr uint64_t HEAD_MAIN = 1, HEAD_FILE = 2, HEAD_CRYPT = 4, HEAD_END = 5;
constexpr uint64_t HFL_EXTRA = 0x0001, HFL_DATA = 0x0002, HFL_SPLIT_BEFORE = 0x0008, HFL_SPLIT_AFTER = 0x0010;
constexpr uint64_t MHFL_VOLUME = 0x0001, MHFL_VOLNUMBER = 0x0002, MHFL_SOLID = 0x0004;
constexpr uint64_t EHFL_NEXTVOLUME = 0x0001;
constexpr uint64_t FHFL_CRC32 = 0x0004, FHFL_UNPUNKNOWN = 0x0008;
constexpr uint64_t FHEXTRA_CRYPT = 0x01, FHEXTRA_HASH = 0x02;

// Low seven bits go first, and 0x80 marks that another byte follows: 300 becomes 0xAC 0x02. The
// do-while makes zero one byte, 0x00, not none.
void vint(std::vector<uint8_t>& v, uint64_t n) {
    do {
        const uint8_t low = n & 0x7F;
        n >>= 7;
        v.push_back(n ? low | 0x80 : low);
    } while (n);
}

void le32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

uint32_t crcOf(const std::vector<uint8_t>& b) {
    return static_cast<uint32_t>(crc32(0L, b.data(), static_cast<uInt>(b.size())));
}

// The checksum covers the size field too, so size and body are joined before it is taken.
void header(std::vector<uint8_t>& out, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> sized;
    vint(sized, body.size());
    sized.insert(sized.end(), body.begin(), body.end());
    le32(out, crcOf(sized));
    out.insert(out.end(), sized.begin(), sized.end());
}

// One extra record: its size, its type, its data.
void record(std::vector<uint8_t>& extra, uint64_t type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> r;
    vint(r, type);
    r.insert(r.end(), data.begin(), data.end());
    vint(extra, r.size());
    extra.insert(extra.end(), r.begin(), r.end());
}

std::vector<uint8_t> extraArea(const Member& m) {
    std::vector<uint8_t> extra;
    if (m.encrypted) {
        // AES-256, password check present, KDF count 15, salt, IV, check value.
        std::vector<uint8_t> data = {0, 0x01, 15};
        // Fixed rising values fill salt, IV and check value, so the same member gives the same
        // bytes on each run.
        for (int i = 0; i < 16 + 16 + 12; ++i) data.push_back(static_cast<uint8_t>(0xA0 + i));
        record(extra, FHEXTRA_CRYPT, data);
    }
    if (m.blake2) {
        std::vector<uint8_t> data = {0};  // BLAKE2sp
        std::vector<uint8_t> sum = blake2sp(m.hashed.empty() ? m.bytes : m.hashed);
        sum.resize(32, 0xEE);  // a build without libb2 writes a hash it cannot check
        data.insert(data.end(), sum.begin(), sum.end());
        record(extra, FHEXTRA_HASH, data);
    }
    return extra;
}

std::vector<uint8_t> fileHeader(const Member& m) {
    const std::vector<uint8_t> extra = extraArea(m);
    std::vector<uint8_t> body;
    vint(body, HEAD_FILE);
    vint(body, HFL_DATA | (extra.empty() ? 0 : HFL_EXTRA) | (m.splitBefore ? HFL_SPLIT_BEFORE : 0) |
                   (m.splitAfter ? HFL_SPLIT_AFTER : 0));
    if (!extra.empty()) vint(body, extra.size());
    vint(body, m.bytes.size());  // packed size
    vint(body, (m.crc ? FHFL_CRC32 : 0) | (m.sizeUnknown ? FHFL_UNPUNKNOWN : 0));
    // A part of 100 bytes from a 250-byte file has 100 as its packed size and 250 here.
    vint(body, m.sizeUnknown ? 0 : m.hashed.empty() ? m.bytes.size() : m.hashed.size());
    vint(body, 0x20);  // attributes
    if (m.crc) le32(body, crcOf(m.hashed.empty() ? m.bytes : m.hashed));
    vint(body, 0);  // stored, version 0
    vint(body, 0);  // host: Windows
    vint(body, m.name.size());
    body.insert(body.end(), m.name.begin(), m.name.end());
    body.insert(body.end(), extra.begin(), extra.end());
    return body;
}

}  // namespace

std::vector<uint8_t> blake2sp(const std::vector<uint8_t>& bytes) {
#ifdef VORN_HAVE_LIBB2
    std::vector<uint8_t> sum(32);
    // The leading :: picks the library's function; without it the name would mean this function
    // itself.
    if (::blake2sp(sum.data(), bytes.data(), nullptr, sum.size(), bytes.size(), 0) == 0) return sum;
#else
    (void)bytes;
#endif
    return {};
}

std::vector<uint8_t> archive(const std::vector<Member>& members, const Options& o) {
    std::vector<uint8_t> out = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
    if (o.headersEncrypted) {
        // AES-256, KDF count 15, salt; then nothing more can be read without the key.
        std::vector<uint8_t> body = {HEAD_CRYPT, 0, 0, 0, 15};
        for (int i = 0; i < 16; ++i) body.push_back(static_cast<uint8_t>(0x50 + i));
        header(out, body);
        for (int i = 0; i < 64; ++i) out.push_back(static_cast<uint8_t>(0x90 + i));
        return out;
    }
    std::vector<uint8_t> main;
    vint(main, HEAD_MAIN);
    vint(main, 0);
    // Volume 0 gets the volume flag alone. From volume 1 on, a second flag announces the number
    // field written next, so flag and field must share one condition.
    vint(main, (o.solid ? MHFL_SOLID : 0) | (o.volume >= 0 ? MHFL_VOLUME : 0) | (o.volume > 0 ? MHFL_VOLNUMBER : 0));
    if (o.volume > 0) vint(main, static_cast<uint64_t>(o.volume));
    header(out, main);
    for (const Member& m : members) {
        header(out, fileHeader(m));
        std::vector<uint8_t> data = m.bytes;
        // Damage is done to a copy after the header took its hashes, so they no longer match. A
        // 10-byte member changes at index 5; an empty one has no byte to change.
        if (m.damaged && !data.empty()) data[data.size() / 2] ^= 0x55;
        out.insert(out.end(), data.begin(), data.end());
    }
    if (o.endHeader) header(out, {HEAD_END, 0, static_cast<uint8_t>(o.lastVolume ? 0 : EHFL_NEXTVOLUME)});
    return out;
}

}  // namespace rar5_writer
