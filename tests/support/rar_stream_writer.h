// A RAR 2.0 packer for tests: it emits exactly the constructs a test asks
// for (literals, matches, repeats, short matches, table reads, audio bytes)
// and computes the bytes a correct decoder must give back. Also wraps
// members into archive files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readers/rar_audio_predictor.h"

namespace rar_writer {

// Code lengths for one table read: 374 for LZ (main, distance, repeat), or
// 257 per channel for audio.
struct TableRead {
    bool audio = false;
    int channels = 1;
    bool keepPrevious = false;  // lengths are sent as deltas to the previous read
    std::vector<uint8_t> lengths;
};

// A complete canonical code over `used` symbols of an alphabet (length 0
// for the others), with the short and long codes placed by `seed`.
std::vector<uint8_t> completeLengths(int alphabet, const std::vector<bool>& used, uint32_t seed);
// Every symbol of every LZ table coded.
TableRead lzTables(uint32_t seed, bool keepPrevious = false);
// Only the literals in `literals` and the given non-literal main symbols.
TableRead sparseLzTables(const std::string& literals, uint32_t seed, bool keepPrevious = false);
TableRead audioTables(int channels, uint32_t seed, bool keepPrevious = false);

struct PackedMember {
    std::vector<uint8_t> packed;
    std::vector<uint8_t> expected;  // what the member decodes to
};

class StreamWriter {
public:
    // A member that does not continue the stream starts from a reset state
    // and must begin with tables().
    void beginMember(bool continues);
    // A table read: at a member's start, or a switch symbol (269 in LZ mode,
    // 256 in audio mode) followed by the read.
    void tables(const TableRead& read);
    void literal(uint8_t byte);
    void literals(const std::string& text);
    void match(uint32_t length, uint32_t distance);  // symbols 270..297
    void repeatLast();                               // symbol 256
    void oldDistance(int nth, uint32_t length);      // symbols 257..260, nth 1..4
    void shortMatch(uint32_t distance);              // symbols 261..268, length 2
    void audio(uint8_t byte);
    // Bytes the stream has produced in this member so far.
    size_t memberSize() const { return history_.size() - memberStart_; }
    PackedMember endMember();

    uint32_t oldDistanceAt(int nth) const { return oldDist_[(oldIndex_ - static_cast<uint32_t>(nth)) & 3]; }

private:
    void put(uint32_t value, int bits);
    void symbol(int table, uint32_t s);  // table: 0 main, 1 distance, 2 repeat, 3 + ch audio, 7 length code
    void produce(uint32_t length, uint32_t distance);
    void remember(uint32_t length, uint32_t distance);

    std::vector<uint8_t> bytes_;
    uint32_t acc_ = 0;
    int accBits_ = 0;
    bool begun_ = false;
    bool tablesRead_ = false;

    std::vector<uint8_t> history_;  // the stream's output since its reset
    size_t memberStart_ = 0;
    uint8_t previous_[1028] = {};
    std::vector<uint8_t> codeLen_[8];
    std::vector<uint32_t> code_[8];
    bool audioMode_ = false;
    int channels_ = 1;
    int channel_ = 0;
    AudioChannel state_[4] = {};
    int32_t channelDelta_ = 0;
    uint32_t oldDist_[4] = {};
    uint32_t oldIndex_ = 0;
    uint32_t lastDist_ = 0;
    uint32_t lastLen_ = 0;
};

// A member as it goes into an archive file.
struct ArchiveMember {
    std::string name;
    std::vector<uint8_t> data;  // packed or stored bytes, as written
    uint32_t unpackedSize = 0;
    uint32_t fileCrc = 0;
    uint8_t method = 0x33;      // 0x30 stored
    uint8_t unpackVersion = 20;
    uint16_t extraFlags = 0;    // e.g. 0x0010 continues the solid stream, 0x00e0 directory
};

ArchiveMember storedMember(const std::string& name, const std::vector<uint8_t>& bytes);
ArchiveMember packedMember(const std::string& name, const PackedMember& m, bool continues = false);

// Marker and archive header (flags 0x0008 when solid, `comment` bytes
// appended to the header).
std::vector<uint8_t> archiveStart(bool solid, const std::vector<uint8_t>& comment = {});
std::vector<uint8_t> fileBlock(const ArchiveMember& m);
std::vector<uint8_t> endBlock();
std::vector<uint8_t> buildArchive(const std::vector<ArchiveMember>& members, bool solid);

// A packed member holding `bytes` as literals only, with complete LZ tables.
PackedMember packLiterals(const std::vector<uint8_t>& bytes, uint32_t seed = 1);

}  // namespace rar_writer
