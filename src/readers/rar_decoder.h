// The RAR 2.0 decompressor: LZ and audio blocks, canonical Huffman tables,
// a 1 MiB circular window, and solid streams across members.
#pragma once

#include <cstdint>
#include <cstdio>

#include "readers/rar_audio_predictor.h"

constexpr uint32_t RAR_WINDOW_SIZE = 0x100000;
constexpr uint32_t RAR_WINDOW_MASK = 0xFFFFF;
constexpr int RAR_INPUT_SIZE = 8192;
// Zero bytes behind the input buffer; the bit reader never gets there, they
// only make a stray peek harmless.
constexpr int RAR_INPUT_SLACK = 32;
constexpr int RAR_TABLE_LENGTHS = 1028;  // 4 x 257, the largest table set

constexpr int RAR_MAIN_SYMBOLS = 298;
constexpr int RAR_DISTANCE_SYMBOLS = 48;
constexpr int RAR_REPEAT_SYMBOLS = 28;
constexpr int RAR_AUDIO_SYMBOLS = 257;
constexpr int RAR_LENGTH_CODE_SYMBOLS = 19;

// The main table's symbols in LZ mode, by range.
constexpr uint32_t RAR_SYMBOL_REPEAT_LAST = 256;   // below it, a literal byte; itself, the last match again
constexpr uint32_t RAR_SYMBOL_OLD_DISTANCE = 257;  // 257..260: one of the four last distances
constexpr uint32_t RAR_SYMBOL_SHORT_MATCH = 261;   // 261..268: two bytes from a short distance
constexpr uint32_t RAR_SYMBOL_NEW_TABLES = 269;    // a table read follows
constexpr uint32_t RAR_SYMBOL_MATCH = 270;         // 270..297: a length code, then a distance code
// In audio mode the symbol after the 256 byte values.
constexpr uint32_t RAR_AUDIO_NEW_TABLES = 256;

// A match whose distance reaches a threshold is one byte longer than its
// length code says, per threshold reached; the first counts for old
// distances only.
constexpr uint32_t RAR_OLD_DISTANCE_LONGER = 0x101;
constexpr uint32_t RAR_DISTANCE_LONGER = 0x2000;
constexpr uint32_t RAR_DISTANCE_LONGEST = 0x40000;

extern const uint8_t LENGTH_BASE[28];
extern const uint8_t LENGTH_BITS[28];
extern const uint32_t DISTANCE_BASE[48];
extern const uint8_t DISTANCE_BITS[48];
extern const uint8_t SHORT_BASE[8];
extern const uint8_t SHORT_BITS[8];

constexpr int RAR_QUICK_BITS = 10;
// A quick entry packs the code's length above its symbol (below 512).
constexpr int RAR_QUICK_SYMBOL_BITS = 9;
constexpr uint32_t RAR_QUICK_SYMBOL_MASK = (1u << RAR_QUICK_SYMBOL_BITS) - 1;

// A canonical Huffman decode table. limit[l] is the left-aligned 16-bit bound
// of the codes of length l or less. quick[] caches the search for each
// 10-bit prefix whose length and symbol it settles: the length shifted up
// by RAR_QUICK_SYMBOL_BITS, or'd with the symbol; 0 where the full search
// must run.
struct DecodeTable {
    uint32_t symbolCount;
    uint32_t limit[16];
    uint32_t firstIndex[16];
    uint16_t symbols[RAR_MAIN_SYMBOLS];
    uint16_t quick[1 << RAR_QUICK_BITS];
};

struct RarDecoder {
    uint8_t* window;  // RAR_WINDOW_SIZE bytes, owned by the caller
    uint32_t unpackPos;
    uint32_t writePos;
    uint32_t oldDistances[4];
    uint32_t oldDistanceIndex;
    uint32_t lastDistance;
    uint32_t lastLength;
    int audioMode;
    uint32_t channelCount;
    uint32_t currentChannel;
    AudioChannel channels[4];
    int32_t channelDelta;
    DecodeTable mainTable;
    DecodeTable distanceTable;
    DecodeTable repeatTable;
    DecodeTable audioTables[4];
    DecodeTable lengthCodeTable;
    uint8_t previousLengths[RAR_TABLE_LENGTHS];
    uint8_t inputBuffer[RAR_INPUT_SIZE + RAR_INPUT_SLACK];
    int inputPos;
    int inputBit;
    int readTop;
    uint32_t packedLeft;
    int64_t remaining;  // bytes still to produce, minus one

    std::FILE* input;
    uint64_t inputRead;  // packed bytes read from the archive, over all members
    // Index just past the last byte really read from the member; it moves
    // with the buffer on refills that read nothing, so it may go negative.
    int dataEnd;
    // The member being decoded is the wanted one when outputSize is set; its
    // bytes are kept when output is set as well, else only counted.
    uint8_t* output;
    uint32_t* outputSize;
    uint32_t unpackedSize;
    bool overrun;  // a flush of the wanted member would have passed its unpacked size
    // A member has been decoded with this state, so a continuation has
    // something to continue.
    int streamStarted;
    // Writes since the last reset run from window position 0 upward; until
    // they wrap, only [0, unpackPos) needs clearing at the next reset. The
    // caller hands over a zeroed window with unpackPos 0.
    int windowWrapped;
};

void rarBuildTable(DecodeTable& table, const uint8_t* lengths, uint32_t symbolCount);
uint32_t rarDecodeSymbol(RarDecoder& d, const DecodeTable& table);
void rarResetDecoder(RarDecoder& d, bool continuesSolid);

// Why decoding a member ended.
enum class RarDecodeEnd {
    Complete,        // every byte of the unpacked size was decoded
    InputExhausted,  // the packed data ran out first
    Overrun,         // the wanted member's output went past its unpacked size; what passed is not kept
};

// Decodes one member from `input`, positioned at its packed data. For the
// wanted member *outputSize (0 at the call) grows by what is produced, and
// when `output` is given (room for unpackedSize bytes) the bytes go there;
// for a member that only passes through a solid stream both are null.
// Reads at most packedSize bytes.
RarDecodeEnd rarDecodeMember(RarDecoder& d, std::FILE* input, uint32_t packedSize, uint32_t unpackedSize,
                     bool continuesSolid, uint8_t* output, uint32_t* outputSize);
