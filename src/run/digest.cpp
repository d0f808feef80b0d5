/*
 * Computes SHA-1 and MD5 digests of data supplied in pieces, and renders digest bytes as hex text.
 * Both classes pass their own buffer, fill count and byte total to one shared routine, which cuts
 * the stream into 64-byte blocks and hands each to the class's block step, where it is mixed into
 * h_. Finishing sends the padding through that same route, then writes h_ out in the hash's byte
 * order. The one-shot helpers run this sequence on a fresh object.
 */
#include "run/digest.h"

#include <cstring>

namespace {

// n must be 1 to 31: at 0 the right shift would be by 32, which is undefined for a 32-bit value.
uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

uint32_t bigEndian32(const uint8_t* p) {
    // Each byte is widened to unsigned first; as a promoted int, a top byte of 0x80 or more would
    // shift into the sign bit.
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint32_t littleEndian32(const uint8_t* p) {
    return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

// Feeds whole 64-byte blocks to `block`, keeping a partial one in `pending`.
template <typename Block>
void feed(uint8_t (&pending)[64], size_t& used, uint64_t& length, const uint8_t* data, size_t size, Block block) {
    length += size;
    // Tops up an earlier partial block first. With used = 60 and size = 10, 4 bytes complete the
    // block and the other 6 end up in pending.
    if (used) {
        const size_t take = size < 64 - used ? size : 64 - used;
        std::memcpy(pending + used, data, take);
        used += take, data += take, size -= take;
        if (used < 64) return;
        block(pending);
        used = 0;
    }
    for (; size >= 64; data += 64, size -= 64) block(data);
    // Fewer than 64 bytes remain here, so used stays below 64 between calls, which the padding
    // arithmetic relies on.
    std::memcpy(pending, data, size);
    used = size;
}

// The closing padding of both hashes: 0x80, zeros, and the length in bits
// as 8 bytes in the hash's byte order, ending a block.
void padding(uint64_t length, bool bigEndian, uint8_t (&tail)[72], size_t& n, size_t used) {
    // The 0x80 byte and the 8 length bytes need 9 free bytes in the block. used = 55 gives n = 9
    // and ends this block; used = 56 gives n = 72, the largest tail, and ends the next one.
    n = (used < 56 ? 56 : 120) - used + 8;
    std::memset(tail, 0, sizeof tail);
    tail[0] = 0x80;
    const uint64_t bits = length * 8;
    for (int i = 0; i < 8; ++i)
        tail[n - 8 + i] = static_cast<uint8_t>(bits >> (bigEndian ? 56 - 8 * i : 8 * i));
}

}  // namespace

void Sha1::block(const uint8_t* p) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = bigEndian32(p + 4 * i);
    // The 16 message words are stretched to 80, one for each step below.
    for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999;
        else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1;
        else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
        else f = b ^ c ^ d, k = 0xCA62C1D6;
        const uint32_t t = rotl(a, 5) + f + e + k + w[i];
        e = d, d = c, c = rotl(b, 30), b = a, a = t;
    }
    h_[0] += a, h_[1] += b, h_[2] += c, h_[3] += d, h_[4] += e;
}

void Sha1::update(const uint8_t* data, size_t size) {
    feed(pending_, used_, length_, data, size, [this](const uint8_t* p) { block(p); });
}

Sha1Digest Sha1::final() {
    uint8_t tail[72];
    size_t n = 0;
    // The length must be taken before the tail is fed, since update adds the tail to length_ as
    // well.
    padding(length_, true, tail, n, used_);
    update(tail, n);
    Sha1Digest out;
    // Most significant byte first: byte 5 is h_[1] >> 16.
    for (int i = 0; i < 20; ++i) out[i] = static_cast<uint8_t>(h_[i / 4] >> (24 - 8 * (i % 4)));
    return out;
}

namespace {

// Per-round shift amounts and the sine-derived constants of RFC 1321.
constexpr int MD5_SHIFT[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
constexpr uint32_t MD5_K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

}  // namespace

void Md5::block(const uint8_t* p) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = littleEndian32(p + 4 * i);
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3];
    for (int i = 0; i < 64; ++i) {
        const int round = i / 16;
        uint32_t f;
        int g;
        // g picks the message word, in a different order each round: i = 17 is in round 1 and
        // takes word (5 * 17 + 1) % 16 = 6.
        if (round == 0) f = (b & c) | (~b & d), g = i;
        else if (round == 1) f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
        else if (round == 2) f = b ^ c ^ d, g = (3 * i + 5) % 16;
        else f = c ^ (b | ~d), g = (7 * i) % 16;
        const uint32_t t = d;
        d = c, c = b;
        b = b + rotl(a + f + MD5_K[i] + m[g], MD5_SHIFT[round][i % 4]);
        a = t;
    }
    h_[0] += a, h_[1] += b, h_[2] += c, h_[3] += d;
}

void Md5::update(const uint8_t* data, size_t size) {
    feed(pending_, used_, length_, data, size, [this](const uint8_t* p) { block(p); });
}

Md5Digest Md5::final() {
    uint8_t tail[72];
    size_t n = 0;
    padding(length_, false, tail, n, used_);
    // The tail ends exactly on a block boundary, so nothing stays pending and h_ is complete. The
    // state isn't reset, so a new message needs a new object.
    update(tail, n);
    Md5Digest out;
    // Least significant byte first, unlike SHA-1: byte 5 is h_[1] >> 8.
    for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(h_[i / 4] >> (8 * (i % 4)));
    return out;
}

Sha1Digest sha1Of(const uint8_t* data, size_t size) {
    Sha1 h;
    h.update(data, size);
    return h.final();
}

Md5Digest md5Of(const uint8_t* data, size_t size) {
    Md5 h;
    h.update(data, size);
    return h.final();
}

std::string digestHex(const uint8_t* digest, size_t size) {
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    // High nibble first, so 0xA5 becomes "a5" and leading zeros are kept.
    for (size_t i = 0; i < size; ++i) out += HEX[digest[i] >> 4], out += HEX[digest[i] & 15];
    return out;
}
