/*
 * Turns the packed bytes of one archive member into unpacked bytes, through a circular window that
 * is copied out before it fills. Bits come from an input buffer refilled from the file, and they
 * select symbols through Huffman tables that the stream itself supplies and replaces. A symbol
 * yields a literal, a match copied from the window, an audio byte or a new set of tables. All
 * state sits in the RarDecoder passed along, so a member of a solid stream goes on with the
 * window, tables and distances the one before it left; such members have to be decoded in archive
 * order.
 */
#include "readers/rar_decoder.h"

#include <algorithm>
#include <cstring>

#include "run/byte_order.h"

const uint8_t LENGTH_BASE[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                 24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
const uint8_t LENGTH_BITS[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
// Bases are one too low, and decodeLz adds the 1 back. Code 6 has base 8 and 2 extra bits, giving
// 9..12; the last code reaches 983040 + 1 + 65535 = 1048576, exactly the window size.
const uint32_t DISTANCE_BASE[48] = {0,      1,      2,      3,      4,      6,      8,      12,     16,     24,
                                    32,     48,     64,     96,     128,    192,    256,    384,    512,    768,
                                    1024,   1536,   2048,   3072,   4096,   6144,   8192,   12288,  16384,  24576,
                                    32768,  49152,  65536,  98304,  131072, 196608, 262144, 327680, 393216, 458752,
                                    524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
const uint8_t DISTANCE_BITS[48] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                   7,  7,  8,  8,  9,  9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14,
                                   15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
const uint8_t SHORT_BASE[8] = {0, 4, 8, 16, 32, 64, 128, 192};
const uint8_t SHORT_BITS[8] = {2, 2, 3, 4, 5, 6, 6, 6};

namespace {

void rarRefillInput(RarDecoder& d);
void rarReadTables(RarDecoder& d);
void rarCopyMatch(RarDecoder& d, uint32_t length, uint32_t distance);

// Refill thresholds: the bit reader stays inside the buffer because no step
// between two checks advances more than the room left above its threshold.
constexpr int LOOP_REFILL = RAR_INPUT_SIZE - 30;
constexpr int TABLE_REFILL = RAR_INPUT_SIZE - 25;
constexpr int LENGTH_REFILL = RAR_INPUT_SIZE - 5;
// A refill keeps the last 32 bytes. Every refill threshold lies past this shift (8162, 8167 and
// 8187 against 8160), so inputPos stays positive after it is moved back.
constexpr int REFILL_SHIFT = RAR_INPUT_SIZE - 32;
// How far past the member's real data the reader may run on stale bytes
// before decoding gives up; a sound stream never gets near it.
constexpr int EXHAUSTED_MARGIN = 32;
// A flush is due once the unflushed part comes this close to a full window;
// it exceeds the longest match (260).
constexpr uint32_t FLUSH_MARGIN = 270;

// The table read's first two bits: audio mode, and whether the new lengths
// add to the previous ones (otherwise those start again from 0).
constexpr uint32_t TABLES_AUDIO = 0x8000;
constexpr uint32_t TABLES_ADD_TO_PREVIOUS = 0x4000;
constexpr int CHANNEL_COUNT_SHIFT = 12;  // audio: two bits of channels, minus one

// The code-length alphabet: 0..15 a length (added to the previous one,
// modulo 16), then three ways to repeat.
constexpr uint32_t LENGTHS_REPEAT_PREVIOUS = 16;  // the last length, 3..6 times (2 bits)
constexpr uint32_t LENGTHS_SHORT_ZEROS = 17;      // zeros, 3..10 times (3 bits)
                                                  // 18: zeros, 11..138 times (7 bits)
constexpr uint32_t REPEAT_PREVIOUS_BASE = 3;
constexpr int REPEAT_PREVIOUS_BITS = 2;
constexpr uint32_t SHORT_ZEROS_BASE = 3;
constexpr int SHORT_ZEROS_BITS = 3;
constexpr uint32_t LONG_ZEROS_BASE = 11;
constexpr int LONG_ZEROS_BITS = 7;
constexpr uint32_t LENGTH_MASK = 15;

// Returns the next 16 bits without consuming them. With inputBit 3, the 24 loaded bits shift right
// by 5 and the mask drops the 3 used ones.
inline uint32_t peek16(const RarDecoder& d) {
    const uint8_t* p = d.inputBuffer + d.inputPos;
    const uint32_t bits = (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
    return (bits >> (8 - d.inputBit)) & 0xFFFF;
}

inline void skipBits(RarDecoder& d, int n) {
    const int total = d.inputBit + n;
    d.inputPos += total >> 3;
    d.inputBit = total & 7;
}

inline uint32_t readBits(RarDecoder& d, int n) {
    const uint32_t v = peek16(d) >> (16 - n);
    skipBits(d, n);
    return v;
}

// want must not exceed packedLeft, or the subtraction would wrap; both callers take the minimum of
// the two first.
size_t readInput(RarDecoder& d, uint8_t* to, uint32_t want) {
    const size_t done = readAll(d.input, to, want);
    d.packedLeft -= static_cast<uint32_t>(done);
    d.inputRead += done;
    // A file that ends early has nothing more to give.
    if (done < want) d.packedLeft = 0;
    return done;
}

uint32_t readLength(RarDecoder& d, uint32_t code, uint32_t add) {
    uint32_t length = LENGTH_BASE[code] + add;
    if (LENGTH_BITS[code]) length += readBits(d, LENGTH_BITS[code]);
    return length;
}

// Length and index of the code at the left-aligned bits v (lowest bit clear).
inline uint32_t searchLength(const DecodeTable& table, uint32_t v) {
    uint32_t l = 1;
    while (l < 15 && v >= table.limit[l]) l++;
    return l;
}

// Codes of one length are consecutive numbers, so the distance from the end of the shorter codes
// counts symbols from firstIndex[l]. In an incomplete code that can run past the table, and place
// 0 is used then.
inline uint32_t symbolIndex(const DecodeTable& table, uint32_t v, uint32_t l) {
    const uint32_t index = table.firstIndex[l] + ((v - table.limit[l - 1]) >> (16 - l));
    return index < table.symbolCount ? index : 0;
}

// Length and index are monotone in v, so a prefix whose lowest and highest
// continuation agree settles every continuation.
void buildQuick(DecodeTable& table) {
    constexpr uint32_t SHIFT = 16 - RAR_QUICK_BITS;
    uint32_t lLo = 1, lHi = 1;
    for (uint32_t p = 0; p < (1u << RAR_QUICK_BITS); p++) {
        const uint32_t lo = p << SHIFT;
        const uint32_t hi = (lo | ((1u << SHIFT) - 1)) & 0xFFFE;
        while (lLo < 15 && lo >= table.limit[lLo]) lLo++;
        while (lHi < 15 && hi >= table.limit[lHi]) lHi++;
        uint16_t entry = 0;
        // A code longer than 10 bits needs bits the prefix does not hold, so its entry stays 0. A
        // filled entry is never 0, since its length is at least 1.
        if (lLo <= RAR_QUICK_BITS && lHi == lLo) {
            const uint32_t index = symbolIndex(table, lo, lLo);
            if (symbolIndex(table, hi, lLo) == index)
                entry = static_cast<uint16_t>((lLo << RAR_QUICK_SYMBOL_BITS) | table.symbols[index]);
        }
        table.quick[p] = entry;
    }
}

void decodeLz(RarDecoder& d) {
    const uint32_t s = rarDecodeSymbol(d, d.mainTable);
    if (s < RAR_SYMBOL_REPEAT_LAST) {
        if (d.unpackPos == RAR_WINDOW_MASK) d.windowWrapped = 1;
        d.window[d.unpackPos] = static_cast<uint8_t>(s);
        d.unpackPos = (d.unpackPos + 1) & RAR_WINDOW_MASK;
        d.remaining--;
    } else if (s >= RAR_SYMBOL_MATCH) {
        uint32_t length = readLength(d, s - RAR_SYMBOL_MATCH, 3);
        const uint32_t dc = rarDecodeSymbol(d, d.distanceTable);
        uint32_t distance = DISTANCE_BASE[dc] + 1;
        if (DISTANCE_BITS[dc]) distance += readBits(d, DISTANCE_BITS[dc]);
        // The two steps add up: distance code 26 starts at 8193 and gives one extra byte, a
        // distance from 0x40000 up gives two.
        if (distance >= RAR_DISTANCE_LONGER) length++;
        if (distance >= RAR_DISTANCE_LONGEST) length++;
        rarCopyMatch(d, length, distance);
    } else if (s == RAR_SYMBOL_NEW_TABLES) {
        rarReadTables(d);
    } else if (s == RAR_SYMBOL_REPEAT_LAST) {
        // lastLength already includes the extra bytes for its distance, so none are added again.
        rarCopyMatch(d, d.lastLength, d.lastDistance);
    } else if (s < RAR_SYMBOL_SHORT_MATCH) {
        const uint32_t nth = s - RAR_SYMBOL_REPEAT_LAST;  // 1..4
        // The four distances form a ring. With oldDistanceIndex 6, nth 1 reads slot 5 & 3 = 1, the
        // newest, and nth 4 reads slot 2 & 3 = 2, the oldest.
        const uint32_t distance = d.oldDistances[(d.oldDistanceIndex - nth) & 3];
        uint32_t length = readLength(d, rarDecodeSymbol(d, d.repeatTable), 2);
        if (distance >= RAR_OLD_DISTANCE_LONGER) length++;
        if (distance >= RAR_DISTANCE_LONGER) length++;
        if (distance >= RAR_DISTANCE_LONGEST) length++;
        rarCopyMatch(d, length, distance);
    } else {
        const uint32_t i = s - RAR_SYMBOL_SHORT_MATCH;
        const uint32_t distance = SHORT_BASE[i] + 1 + readBits(d, SHORT_BITS[i]);
        rarCopyMatch(d, 2, distance);
    }
}

// Channels take turns byte by byte. A new-tables symbol produces no byte, so it returns before the
// turn moves on.
void decodeAudio(RarDecoder& d) {
    const uint32_t s = rarDecodeSymbol(d, d.audioTables[d.currentChannel]);
    if (s == RAR_AUDIO_NEW_TABLES) {
        rarReadTables(d);
        return;
    }
    if (d.unpackPos == RAR_WINDOW_MASK) d.windowWrapped = 1;
    d.window[d.unpackPos] = rarPredictAudio(d.channels[d.currentChannel], d.channelDelta, s);
    d.unpackPos = (d.unpackPos + 1) & RAR_WINDOW_MASK;
    if (++d.currentChannel >= d.channelCount) d.currentChannel = 0;
    d.remaining--;
}

void rarRefillInput(RarDecoder& d) {
    // The unread tail moves to the front and new data goes behind it. Data can only arrive here
    // after a full buffer, because a shorter read leaves packedLeft at 0, so the new bytes join on
    // without a gap.
    std::memmove(d.inputBuffer, d.inputBuffer + REFILL_SHIFT, 32);
    d.inputPos -= REFILL_SHIFT;
    const uint32_t want = std::min<uint32_t>(d.packedLeft, REFILL_SHIFT);
    const size_t got = readInput(d, d.inputBuffer + 32, want);
    if (got > 0) {
        d.readTop = static_cast<int>(got) + 32;
        d.dataEnd = d.readTop;
    } else {
        // Nothing new arrived. readTop at inputPos makes rarReadTrailingTables stop at once, and
        // dataEnd moves back with the bytes so that the exhaustion test in rarDecodeMember still
        // measures from the real end.
        d.readTop = d.inputPos;
        d.dataEnd -= REFILL_SHIFT;
    }
}

}  // namespace

// Builds a canonical code from the lengths alone: shorter codes first, equal lengths in symbol
// order. For lengths {1, 2, 2}, limit[1] is 0x8000, limit[2] is 0xFFFF and firstIndex[2] is 1; the
// bits 0xC000 then have length 2 and index 1 + (0x4000 >> 14) = 2, which is symbol 2.
void rarBuildTable(DecodeTable& table, const uint8_t* lengths, uint32_t symbolCount) {
    uint32_t count[16] = {};
    for (uint32_t i = 0; i < symbolCount; i++) count[lengths[i] & 15]++;
    // Length 0 means the symbol has no code; counted, such symbols would push up firstIndex of
    // every real length.
    count[0] = 0;
    table.limit[0] = 0;
    table.firstIndex[0] = 0;
    uint64_t n = 0;
    for (int l = 1; l < 16; l++) {
        n = 2 * (n + count[l]);
        // A complete code would reach 0x10000. The cap still lies above every value looked up,
        // which is 0xFFFE at most.
        table.limit[l] = static_cast<uint32_t>(std::min<uint64_t>(n << (15 - l), 0xFFFF));
        table.firstIndex[l] = table.firstIndex[l - 1] + count[l - 1];
    }
    // Places that no symbol fills (an incomplete code) decode as symbol 0.
    std::memset(table.symbols, 0, sizeof table.symbols);
    uint32_t next[16];
    std::memcpy(next, table.firstIndex, sizeof next);
    for (uint32_t s = 0; s < symbolCount; s++) {
        const uint32_t l = lengths[s] & 15;
        if (l) table.symbols[next[l]++] = static_cast<uint16_t>(s);
    }
    // Set before buildQuick, whose symbolIndex calls check against it.
    table.symbolCount = symbolCount;
    buildQuick(table);
}

// Tries the 10-bit cache, then searches the limits. In a table without any codes every limit is 0,
// so each call takes 15 bits and returns symbol 0.
uint32_t rarDecodeSymbol(RarDecoder& d, const DecodeTable& table) {
    const uint32_t v = peek16(d) & 0xFFFE;
    const uint32_t quick = table.quick[v >> (16 - RAR_QUICK_BITS)];
    if (quick) {
        skipBits(d, static_cast<int>(quick >> RAR_QUICK_SYMBOL_BITS));
        return quick & RAR_QUICK_SYMBOL_MASK;
    }
    const uint32_t l = searchLength(table, v);
    skipBits(d, static_cast<int>(l));
    return table.symbols[symbolIndex(table, v, l)];
}

namespace {

void rarReadTables(RarDecoder& d) {
    if (d.inputPos > TABLE_REFILL) rarRefillInput(d);
    const uint32_t f = peek16(d);
    d.audioMode = (f & TABLES_AUDIO) != 0;
    if (!(f & TABLES_ADD_TO_PREVIOUS)) std::memset(d.previousLengths, 0, sizeof d.previousLengths);
    skipBits(d, 2);
    uint32_t tableSize;
    if (d.audioMode) {
        d.channelCount = ((f >> CHANNEL_COUNT_SHIFT) & 3) + 1;
        // The tables before these may have had more channels.
        if (d.currentChannel >= d.channelCount) d.currentChannel = 0;
        skipBits(d, 2);
        tableSize = RAR_AUDIO_SYMBOLS * d.channelCount;
    } else {
        tableSize = RAR_MAIN_SYMBOLS + RAR_DISTANCE_SYMBOLS + RAR_REPEAT_SYMBOLS;
    }

    uint8_t codeLengths[RAR_LENGTH_CODE_SYMBOLS];
    for (uint8_t& c : codeLengths) c = static_cast<uint8_t>(readBits(d, 4));
    rarBuildTable(d.lengthCodeTable, codeLengths, RAR_LENGTH_CODE_SYMBOLS);

    // Places beyond the table size stay 0.
    uint8_t list[RAR_TABLE_LENGTHS] = {};
    uint32_t i = 0;
    while (i < tableSize) {
        if (d.inputPos > LENGTH_REFILL) rarRefillInput(d);
        const uint32_t t = rarDecodeSymbol(d, d.lengthCodeTable);
        if (t < LENGTHS_REPEAT_PREVIOUS) {
            // Lengths are changes modulo 16: t 14 on a previous length of 3 gives 17 & 15 = 1.
            list[i] = static_cast<uint8_t>((t + d.previousLengths[i]) & LENGTH_MASK);
            i++;
        } else if (t == LENGTHS_REPEAT_PREVIOUS) {
            uint32_t n = readBits(d, REPEAT_PREVIOUS_BITS) + REPEAT_PREVIOUS_BASE;
            // A repeat in the first place repeats a length of 0.
            const uint8_t previous = i > 0 ? list[i - 1] : 0;
            for (; n > 0 && i < tableSize; n--) list[i++] = previous;
        } else {
            uint32_t n = t == LENGTHS_SHORT_ZEROS ? readBits(d, SHORT_ZEROS_BITS) + SHORT_ZEROS_BASE
                                                  : readBits(d, LONG_ZEROS_BITS) + LONG_ZEROS_BASE;
            for (; n > 0 && i < tableSize; n--) list[i++] = 0;
        }
    }

    if (d.audioMode) {
        for (uint32_t ch = 0; ch < d.channelCount; ch++)
            rarBuildTable(d.audioTables[ch], list + RAR_AUDIO_SYMBOLS * ch, RAR_AUDIO_SYMBOLS);
    } else {
        rarBuildTable(d.mainTable, list, RAR_MAIN_SYMBOLS);
        rarBuildTable(d.distanceTable, list + RAR_MAIN_SYMBOLS, RAR_DISTANCE_SYMBOLS);
        rarBuildTable(d.repeatTable, list + RAR_MAIN_SYMBOLS + RAR_DISTANCE_SYMBOLS, RAR_REPEAT_SYMBOLS);
    }
    // The whole list is kept, zeros at the end included, since the next additive read may cover
    // more places or be in the other mode.
    std::memcpy(d.previousLengths, list, sizeof list);
}

void rarCopyMatch(RarDecoder& d, uint32_t length, uint32_t distance) {
    d.oldDistances[d.oldDistanceIndex & 3] = distance;
    d.oldDistanceIndex++;
    d.lastDistance = distance;
    d.lastLength = length;
    // May fall below -1: with 2 bytes left (remaining 1), a match of 5 gives -4. The extra bytes
    // still enter the window, and the flush deals with them.
    d.remaining -= length;

    uint8_t* w = d.window;
    uint32_t dst = d.unpackPos;
    if (dst + length >= RAR_WINDOW_SIZE) d.windowWrapped = 1;
    uint32_t src = (dst - distance) & RAR_WINDOW_MASK;
    // Byte by byte, so that a distance below the length repeats the last bytes.
    if (dst + length <= RAR_WINDOW_SIZE && src + length <= RAR_WINDOW_SIZE) {
        for (uint32_t i = 0; i < length; i++) w[dst + i] = w[src + i];
        dst += length;
    } else {
        for (uint32_t i = 0; i < length; i++) {
            w[dst] = w[src];
            dst = (dst + 1) & RAR_WINDOW_MASK;
            src = (src + 1) & RAR_WINDOW_MASK;
        }
    }
    // The fast branch may end exactly at RAR_WINDOW_SIZE, which has to become 0.
    d.unpackPos = dst & RAR_WINDOW_MASK;
}

void rarFlushWindow(RarDecoder& d) {
    // Equal positions mean nothing is pending, so a completely full window would look empty; the
    // main loop flushes before that. From 0xFFFF0 to 0x10, n is 0x20, copied as two runs of 0x10.
    const uint32_t n = (d.unpackPos - d.writePos) & RAR_WINDOW_MASK;
    if (d.outputSize) {
        // The whole pending part is dropped, not just its excess, and the negative remaining ends
        // the main loop.
        if (static_cast<uint64_t>(*d.outputSize) + n > d.unpackedSize) {
            d.remaining = -1;
            d.overrun = true;
        } else {
            if (d.output) {
                const uint32_t from = d.writePos & RAR_WINDOW_MASK;
                const uint32_t first = std::min(n, RAR_WINDOW_SIZE - from);
                uint8_t* to = d.output + *d.outputSize;
                std::memcpy(to, d.window + from, first);
                std::memcpy(to + first, d.window, n - first);
            }
            *d.outputSize += n;
        }
    }
    // Moves on for members that only pass through as well, so that the next wanted member's output
    // starts at its own first byte.
    d.writePos = d.unpackPos;
}

// New tables may follow a member's last byte. The next solid member reads none at its start, so
// they are taken in here, provided at least 5 bytes are left before readTop.
void rarReadTrailingTables(RarDecoder& d) {
    if (d.readTop < d.inputPos + 5) return;
    if (d.audioMode) {
        if (rarDecodeSymbol(d, d.audioTables[d.currentChannel]) == RAR_AUDIO_NEW_TABLES) rarReadTables(d);
    } else {
        if (rarDecodeSymbol(d, d.mainTable) == RAR_SYMBOL_NEW_TABLES) rarReadTables(d);
    }
}

}  // namespace

void rarResetDecoder(RarDecoder& d, bool continuesSolid) {
    d.inputPos = 0;
    d.inputBit = 0;
    if (continuesSolid) return;
    d.currentChannel = 0;
    d.channelDelta = 0;
    std::memset(d.channels, 0, sizeof d.channels);
    std::memset(d.oldDistances, 0, sizeof d.oldDistances);
    std::memset(d.previousLengths, 0, sizeof d.previousLengths);
    d.oldDistanceIndex = 0;
    d.lastDistance = 0;
    d.lastLength = 0;
    // Has to run before windowWrapped and unpackPos are set back, since they tell how much was
    // written.
    std::memset(d.window, 0, d.windowWrapped ? RAR_WINDOW_SIZE : d.unpackPos);
    d.windowWrapped = 0;
    d.unpackPos = 0;
    d.writePos = 0;
}

RarDecodeEnd rarDecodeMember(RarDecoder& d, std::FILE* input, uint32_t packedSize, uint32_t unpackedSize,
                             bool continuesSolid, uint8_t* output, uint32_t* outputSize) {
    // A continuation flag on the first member of a call has nothing to
    // continue: such a member is decoded as the start of a stream.
    const bool continues = continuesSolid && d.streamStarted;
    rarResetDecoder(d, continues);
    d.streamStarted = 1;
    d.input = input;
    d.output = output;
    d.outputSize = outputSize;
    d.unpackedSize = unpackedSize;
    d.overrun = false;

    d.packedLeft = packedSize;
    d.readTop = static_cast<int>(readInput(d, d.inputBuffer, std::min<uint32_t>(RAR_INPUT_SIZE, d.packedLeft)));
    d.dataEnd = d.readTop;
    d.inputPos = 0;
    // A continuing member goes on with the tables in place, including those rarReadTrailingTables
    // took in.
    if (!continues) rarReadTables(d);

    d.remaining = static_cast<int64_t>(unpackedSize) - 1;
    bool exhausted = false;
    while (d.remaining >= 0) {
        if (d.inputPos > LOOP_REFILL) rarRefillInput(d);
        // Each symbol takes at least one bit, so this bounds the work on
        // packed data that ends early.
        if (d.packedLeft == 0 && d.inputPos > d.dataEnd + EXHAUSTED_MARGIN) {
            exhausted = true;
            break;
        }
        // The masked difference is the free room ahead of unpackPos: with writePos 100 and
        // unpackPos 0xFFFFF it is 101, so a flush is due. Equal positions also give 0 but leave
        // nothing to flush.
        if (((d.writePos - d.unpackPos) & RAR_WINDOW_MASK) < FLUSH_MARGIN && d.writePos != d.unpackPos)
            rarFlushWindow(d);
        if (d.audioMode)
            decodeAudio(d);
        else
            decodeLz(d);
    }
    rarReadTrailingTables(d);
    // May still set overrun, so the result is chosen after it; overrun outranks exhausted input.
    rarFlushWindow(d);
    d.input = nullptr;
    d.output = nullptr;
    d.outputSize = nullptr;
    return d.overrun ? RarDecodeEnd::Overrun : exhausted ? RarDecodeEnd::InputExhausted : RarDecodeEnd::Complete;
}
