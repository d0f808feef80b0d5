#include "run/crc32.h"

#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <emmintrin.h>
#include <wmmintrin.h>
#define VORN_CRC_CLMUL 1
#endif

namespace {

constexpr uint32_t POLY_REFLECTED = 0xEDB88320u;  // x^32 + ... + 1, bit 31 = x^0
constexpr uint64_t POLY = 0x104C11DB7ull;           // the same, bit d = x^d

struct Tables {
    uint32_t t[8][256];
};

// t[0] is the byte-at-a-time table; t[k][b] is the state change of byte b
// followed by k zero bytes, so eight lookups advance eight bytes at once.
constexpr Tables makeTables() {
    Tables r{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t c = b;
        for (int i = 0; i < 8; ++i) c = (c & 1) ? (c >> 1) ^ POLY_REFLECTED : c >> 1;
        r.t[0][b] = c;
    }
    for (int k = 1; k < 8; ++k)
        for (uint32_t b = 0; b < 256; ++b) r.t[k][b] = (r.t[k - 1][b] >> 8) ^ r.t[0][r.t[k - 1][b] & 0xFF];
    return r;
}

constexpr Tables TABLES = makeTables();

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// The register itself, without the inversions at either end.
uint32_t tablesRaw(uint32_t s, const uint8_t* p, size_t n) {
    const auto& t = TABLES.t;
    for (; n >= 8; n -= 8, p += 8) {
        const uint32_t lo = le32(p) ^ s;
        const uint32_t hi = le32(p + 4);
        s = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][hi & 0xFF] ^
            t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    for (; n > 0; --n, ++p) s = t[0][(s ^ *p) & 0xFF] ^ (s >> 8);
    return s;
}

#ifdef VORN_CRC_CLMUL

// x^e mod P, bit d = x^d.
constexpr uint64_t powerModPoly(int e) {
    uint64_t v = 1;
    for (int i = 0; i < e; ++i) {
        v <<= 1;
        if (v & (1ull << 32)) v ^= POLY;
    }
    return v;
}

// A remainder as the 64-bit operand of a reflected product: x^d at bit 63 - d.
constexpr uint64_t reflectedOperand(uint64_t v) {
    uint64_t r = 0;
    for (int d = 0; d < 32; ++d)
        if (v >> d & 1) r |= 1ull << (63 - d);
    return r;
}

// A 128-bit register holds 16 message bytes as they lie in memory: bit k is
// x^(127 - k), its low half the earlier 64 bits H, its high half L. Carrying
// it D bits further multiplies H x^64 + L by x^D; the product of two reflected
// 64-bit operands comes out one place short (bit k is x^(126 - k)), so the
// multipliers are x^(D + 63) for H and x^(D - 1) for L.
struct FoldConstants {
    uint64_t forLow;
    uint64_t forHigh;
};

constexpr FoldConstants foldBy(int bits) {
    return {reflectedOperand(powerModPoly(bits + 63)), reflectedOperand(powerModPoly(bits - 1))};
}

constexpr FoldConstants FOLD_512 = foldBy(512);
constexpr FoldConstants FOLD_128 = foldBy(128);

#if defined(__i386__)
#define VORN_CLMUL_TARGET __attribute__((target("sse2,pclmul"), force_align_arg_pointer))
#else
#define VORN_CLMUL_TARGET __attribute__((target("sse2,pclmul")))
#endif

VORN_CLMUL_TARGET inline __attribute__((always_inline)) __m128i fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

VORN_CLMUL_TARGET inline __attribute__((always_inline)) __m128i load(const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

VORN_CLMUL_TARGET inline __attribute__((always_inline)) __m128i multipliers(FoldConstants k) {
    return _mm_set_epi64x(static_cast<long long>(k.forHigh), static_cast<long long>(k.forLow));
}

VORN_CLMUL_TARGET uint32_t carrylessRaw(uint32_t s, const uint8_t* p, size_t n) {
    const __m128i k512 = multipliers(FOLD_512);
    const __m128i k128 = multipliers(FOLD_128);

    // A register entering the message acts as its 32 bits xored into the
    // first four bytes, entered with a register of zero.
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(s)));
    __m128i x1 = load(p + 16);
    __m128i x2 = load(p + 32);
    __m128i x3 = load(p + 48);
    p += 64;
    n -= 64;
    for (; n >= 64; n -= 64, p += 64) {
        x0 = _mm_xor_si128(fold(x0, k512), load(p));
        x1 = _mm_xor_si128(fold(x1, k512), load(p + 16));
        x2 = _mm_xor_si128(fold(x2, k512), load(p + 32));
        x3 = _mm_xor_si128(fold(x3, k512), load(p + 48));
    }
    x1 = _mm_xor_si128(fold(x0, k128), x1);
    x2 = _mm_xor_si128(fold(x1, k128), x2);
    x3 = _mm_xor_si128(fold(x2, k128), x3);
    for (; n >= 16; n -= 16, p += 16) x3 = _mm_xor_si128(fold(x3, k128), load(p));

    // What is left is a 16-byte message congruent to all before it: its
    // remainder from a register of zero is the register here.
    alignas(16) uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), x3);
    return tablesRaw(tablesRaw(0, rest, sizeof rest), p, n);
}

bool detectCarryless() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    return (c & bit_PCLMUL) != 0 && (d & bit_SSE2) != 0;
}

#endif

// Below this the tables are as fast and the folding needs 64 bytes to start.
constexpr size_t CARRYLESS_MIN = 128;

}  // namespace

uint32_t crc32Tables(uint32_t crc, const uint8_t* data, size_t size) { return ~tablesRaw(~crc, data, size); }

bool crc32CarrylessAvailable() {
#ifdef VORN_CRC_CLMUL
    // A fact of the processor, asked once.
    static const bool available = detectCarryless();
    return available;
#else
    return false;
#endif
}

uint32_t crc32Carryless(uint32_t crc, const uint8_t* data, size_t size) {
#ifdef VORN_CRC_CLMUL
    if (size >= 64) return ~carrylessRaw(~crc, data, size);
#endif
    return crc32Tables(crc, data, size);
}

uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t size) {
    if (size < CARRYLESS_MIN) return crc32Tables(crc, data, size);
    if (crc32CarrylessAvailable()) return crc32Carryless(crc, data, size);
    // zlib's interleaved tables outrun eight plain ones on long runs.
    return static_cast<uint32_t>(::crc32_z(crc, data, size));
}
