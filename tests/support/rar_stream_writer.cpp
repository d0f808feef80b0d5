/*
 * Packs RAR 2.0 streams on command and wraps them into archive files. Each call on the stream
 * writer emits the bits of one construct and also appends the bytes it stands for to a history, so
 * the packed data and the expected output grow together. A member is begun, given tables, filled
 * and ended; codes, history, old distances and audio state outlive it, which lets a later member
 * continue the stream. Table lengths come from a seed and are always turned into codes by the same
 * canonical rule. The block functions at the end build headers with a blank checksum field and
 * fill it in last.
 */
#include "support/rar_stream_writer.h"

#include <algorithm>
#include <random>
#include <stdexcept>
#include <zlib.h>

namespace rar_writer {

namespace {

// The format's extra-bit counts; the bases follow from them, so the packer
// does not share the decoder's base tables.
const int LENGTH_EXTRA[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
const int DISTANCE_EXTRA[48] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                7,  7,  8,  8,  9,  9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14,
                                15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
const int SHORT_EXTRA[8] = {2, 2, 3, 4, 5, 6, 6, 6};
const uint32_t SHORT_START[8] = {0, 4, 8, 16, 32, 64, 128, 192};

// Index of the slot holding value, and the extra value within it.
int slotOf(const int* extra, int count, uint32_t value, uint32_t& rest) {
    // Slots lie end to end, each spanning 2 to the power of its extra bits. In the length table
    // slots 0 to 7 hold one value each and slot 8 holds 8 and 9, so value 9 gives slot 8 with rest
    // 1.
    uint32_t base = 0;
    for (int i = 0; i < count; i++) {
        const uint32_t span = 1u << extra[i];
        if (value < base + span) {
            rest = value - base;
            return i;
        }
        base += span;
    }
    throw std::invalid_argument("value out of range");
}

// Alphabet sizes by table number; the first three add up to 374, the count tables() demands in LZ
// mode.
const int ALPHABET[8] = {298, 48, 28, 257, 257, 257, 257, 19};

// Codes count upwards by length, and within one length by symbol number; the shift carries the
// count on to the next length. Lengths {2, 1, 2} give the codes 10, 0 and 11. Symbols of length 0
// keep code 0, so callers must look at the length to know whether a code exists.
void canonicalCodes(const std::vector<uint8_t>& lengths, std::vector<uint32_t>& codes) {
    codes.assign(lengths.size(), 0);
    uint32_t next = 0;
    for (int l = 1; l <= 15; l++) {
        for (size_t s = 0; s < lengths.size(); s++)
            if (lengths[s] == l) codes[s] = next++;
        next <<= 1;
    }
}

void put16le(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void put32le(std::vector<uint8_t>& v, uint32_t x) {
    put16le(v, x & 0xFFFF);
    put16le(v, x >> 16);
}
// Stores the low 16 bits of a CRC-32 taken from just behind the checksum field to the end of the
// vector. It must therefore run when the header is complete and before member data is appended.
void setHeadCrc(std::vector<uint8_t>& head, size_t at) {
    const uint32_t c = static_cast<uint32_t>(::crc32(0, head.data() + at + 2, static_cast<uInt>(head.size() - at - 2)));
    head[at] = static_cast<uint8_t>(c);
    head[at + 1] = static_cast<uint8_t>(c >> 8);
}

}  // namespace

// Spreads n symbols over two neighbouring lengths so that no bit pattern is left over. For n = 5,
// l is 2 and shortCount is 8 - 5 = 3: three codes of 2 bits and two of 3 bits, and 3/4 + 2/8 = 1.
// When n is a power of two, all lengths are equal.
std::vector<uint8_t> completeLengths(int alphabet, const std::vector<bool>& used, uint32_t seed) {
    std::vector<int> symbols;
    for (int s = 0; s < alphabet; s++)
        if (used[static_cast<size_t>(s)]) symbols.push_back(s);
    std::vector<uint8_t> lengths(static_cast<size_t>(alphabet), 0);
    const int n = static_cast<int>(symbols.size());
    if (n == 0) return lengths;
    // A lone symbol still needs one bit, since length 0 means that it has no code.
    if (n == 1) {
        lengths[static_cast<size_t>(symbols[0])] = 1;
        return lengths;
    }
    int l = 0;
    while ((2 << l) <= n) l++;  // 2^l <= n < 2^(l+1)
    const int shortCount = (1 << l) == n ? n : (2 << l) - n;
    std::mt19937 rng(seed);
    // The shuffle decides which symbols get the short codes. A seed repeats its result within one
    // standard library; another library's std::shuffle may order them differently.
    std::shuffle(symbols.begin(), symbols.end(), rng);
    for (int i = 0; i < n; i++)
        lengths[static_cast<size_t>(symbols[static_cast<size_t>(i)])] = static_cast<uint8_t>(i < shortCount ? l : l + 1);
    return lengths;
}

TableRead lzTables(uint32_t seed, bool keepPrevious) {
    TableRead t;
    t.keepPrevious = keepPrevious;
    for (int part = 0; part < 3; part++) {
        // Multiplying by 3 keeps the tables of neighbouring seeds apart: seed 1 uses 3, 4 and 5,
        // seed 2 uses 6, 7 and 8.
        const auto l = completeLengths(ALPHABET[part], std::vector<bool>(static_cast<size_t>(ALPHABET[part]), true),
                                       seed * 3 + static_cast<uint32_t>(part));
        t.lengths.insert(t.lengths.end(), l.begin(), l.end());
    }
    return t;
}

TableRead sparseLzTables(const std::string& literals, uint32_t seed, bool keepPrevious) {
    TableRead t = lzTables(seed, keepPrevious);
    std::vector<bool> used(298, false);
    for (unsigned char c : literals) used[c] = true;
    // Every symbol from 256 up keeps a code, so matches, repeats and the switch symbol 269 still
    // work with few literals. Only the main part is replaced; distance and repeat tables stay
    // complete.
    for (int s = 256; s < 298; s++) used[static_cast<size_t>(s)] = true;
    const auto main = completeLengths(298, used, seed);
    std::copy(main.begin(), main.end(), t.lengths.begin());
    return t;
}

TableRead audioTables(int channels, uint32_t seed, bool keepPrevious) {
    TableRead t;
    t.audio = true;
    t.channels = channels;
    t.keepPrevious = keepPrevious;
    for (int ch = 0; ch < channels; ch++) {
        const auto l = completeLengths(257, std::vector<bool>(257, true), seed * 5 + static_cast<uint32_t>(ch));
        t.lengths.insert(t.lengths.end(), l.begin(), l.end());
    }
    return t;
}

// Bits go out highest first: put(5, 3) and then put(1, 5) make 101 00001, the byte 0xA1. Fewer
// than 8 bits wait in acc_ between calls, so the widest field used here, 16 bits, fits the 32-bit
// accumulator.
void StreamWriter::put(uint32_t value, int bits) {
    if (bits == 0) return;
    acc_ = (acc_ << bits) | (value & ((1u << bits) - 1));
    accBits_ += bits;
    while (accBits_ >= 8) {
        bytes_.push_back(static_cast<uint8_t>(acc_ >> (accBits_ - 8)));
        accBits_ -= 8;
    }
    acc_ &= (1u << accBits_) - 1;
}

// A symbol without a code throws before anything is written. With sparse tables this catches a
// literal that was not named when they were made.
void StreamWriter::symbol(int table, uint32_t s) {
    const auto& len = codeLen_[table];
    if (s >= len.size() || len[s] == 0) throw std::logic_error("symbol has no code");
    put(code_[table][s], len[s]);
}

// The bit buffer restarts for each member, because members begin on a byte boundary. Everything
// the decoder carries over in a solid stream is reset only when the member does not continue.
void StreamWriter::beginMember(bool continues) {
    bytes_.clear();
    acc_ = 0;
    accBits_ = 0;
    begun_ = true;
    if (!continues) {
        tablesRead_ = false;
        history_.clear();
        std::fill(std::begin(previous_), std::end(previous_), 0);
        for (auto& s : state_) s = AudioChannel{};
        channelDelta_ = 0;
        channel_ = 0;
        std::fill(std::begin(oldDist_), std::end(oldDist_), 0);
        oldIndex_ = 0;
        lastDist_ = 0;
        lastLen_ = 0;
    }
    // Taken after the possible reset, so a fresh member starts at 0 and a continuing one at the
    // end of the earlier output.
    memberStart_ = history_.size();
}

void StreamWriter::tables(const TableRead& read) {
    if (!begun_) throw std::logic_error("no member");
    const size_t size = read.audio ? 257u * static_cast<size_t>(read.channels) : 374u;
    if (read.lengths.size() != size) throw std::invalid_argument("table size");
    // The switch symbol must be coded with the tables still in force, so it goes out before any
    // code is replaced. In audio mode it uses the code of the channel whose turn it is.
    if (tablesRead_) symbol(audioMode_ ? 3 + channel_ : 0, audioMode_ ? 256 : 269);

    put(read.audio ? 1 : 0, 1);
    put(read.keepPrevious ? 1 : 0, 1);
    if (read.audio) put(static_cast<uint32_t>(read.channels - 1), 2);

    uint8_t prev[1028] = {};
    // Without keepPrevious the base is all zero, and the deltas sent below are the lengths
    // themselves.
    if (read.keepPrevious) std::copy(std::begin(previous_), std::end(previous_), prev);
    struct Op {
        uint32_t t, extra;
        int bits;
    };
    // The operations are gathered before any is written, since the length code that carries them
    // is sent first and takes its seed from their number.
    std::vector<Op> ops;
    const auto& len = read.lengths;
    for (size_t i = 0; i < size;) {
        size_t run = 1;
        if (len[i] == 0) {
            while (i + run < size && len[i + run] == 0) run++;
            // Zero runs are sent as they are, not as deltas. 150 zeros give one symbol 18 for 138
            // of them and a second for the other 12, with extra value 1.
            if (run >= 11) {
                run = std::min<size_t>(run, 138);
                ops.push_back({18, static_cast<uint32_t>(run - 11), 7});
                i += run;
                continue;
            }
            if (run >= 3) {
                run = std::min<size_t>(run, 10);
                ops.push_back({17, static_cast<uint32_t>(run - 3), 3});
                i += run;
                continue;
            }
        } else if (i > 0 && len[i] == len[i - 1]) {
            while (i + run < size && len[i + run] == len[i - 1]) run++;
            // Repeats the length just sent, three to six times. Eight equal lengths become one
            // delta, a repeat of six and one more delta, as a rest below three is sent singly.
            if (run >= 3) {
                run = std::min<size_t>(run, 6);
                ops.push_back({16, static_cast<uint32_t>(run - 3), 2});
                i += run;
                continue;
            }
        }
        // The delta is taken modulo 16: going from 12 to 3 sends 7, and 12 + 7 = 19 is 3 again in
        // four bits.
        ops.push_back({static_cast<uint32_t>((len[i] - prev[i]) & 15), 0, 0});
        i++;
    }
    // All 19 symbols get a code, so no operation can lack one. Their lengths come out as 4 or 5
    // and fit the four-bit fields written next.
    codeLen_[7] = completeLengths(19, std::vector<bool>(19, true), static_cast<uint32_t>(ops.size()));
    canonicalCodes(codeLen_[7], code_[7]);
    for (int i = 0; i < 19; i++) put(codeLen_[7][static_cast<size_t>(i)], 4);
    for (const Op& op : ops) {
        symbol(7, op.t);
        put(op.extra, op.bits);
    }

    // An LZ read fills only 374 of the 1028 places. Clearing the rest first keeps lengths of an
    // older audio read from becoming the base of later deltas.
    std::fill(std::begin(previous_), std::end(previous_), 0);
    std::copy(len.begin(), len.end(), previous_);
    audioMode_ = read.audio;
    if (read.audio) {
        channels_ = read.channels;
        // The turn passes on across a table read unless the new read has too few channels for it,
        // as when channel 3 was next and only two remain.
        if (channel_ >= channels_) channel_ = 0;
        for (int ch = 0; ch < channels_; ch++) {
            codeLen_[3 + ch].assign(len.begin() + 257 * ch, len.begin() + 257 * (ch + 1));
            canonicalCodes(codeLen_[3 + ch], code_[3 + ch]);
        }
    } else {
        codeLen_[0].assign(len.begin(), len.begin() + 298);
        codeLen_[1].assign(len.begin() + 298, len.begin() + 346);
        codeLen_[2].assign(len.begin() + 346, len.end());
        for (int t = 0; t < 3; t++) canonicalCodes(codeLen_[t], code_[t]);
    }
    tablesRead_ = true;
}

void StreamWriter::produce(uint32_t length, uint32_t distance) {
    // The window is 1 MiB and circular: distance 0 reaches as far as 1 MiB,
    // and a place never written since the reset holds 0.
    const uint32_t reach = (distance & 0xFFFFF) ? (distance & 0xFFFFF) : 0x100000;
    // Copies byte by byte, so a match may read what it has just written: length 5 at distance 2
    // after "ab" gives "ababa".
    for (uint32_t i = 0; i < length; i++) {
        const size_t pos = history_.size();
        history_.push_back(pos >= reach ? history_[pos - reach] : 0);
    }
}

// A ring of the last four distances. oldIndex_ only counts up and is masked on use, so
// oldDistanceAt(1) is the newest entry. Each kind of match must come through here, or later
// repeats would name other distances than the decoder's.
void StreamWriter::remember(uint32_t length, uint32_t distance) {
    oldDist_[oldIndex_ & 3] = distance;
    oldIndex_++;
    lastDist_ = distance;
    lastLen_ = length;
}

void StreamWriter::literal(uint8_t byte) {
    if (audioMode_) throw std::logic_error("literal in audio mode");
    symbol(0, byte);
    history_.push_back(byte);
}

void StreamWriter::literals(const std::string& text) {
    for (unsigned char c : text) literal(c);
}

// Far matches have a greater least length, and the stream holds only what exceeds it. Length 10 at
// distance 0x3000 has add = 4, so 6 remains: slot 6, symbol 276, no extra bits. Distances are sent
// less one.
void StreamWriter::match(uint32_t length, uint32_t distance) {
    const uint32_t add = 3 + (distance >= 0x2000) + (distance >= 0x40000);
    if (length < add || distance < 1 || distance > 0x100000) throw std::invalid_argument("match");
    uint32_t extra;
    const int i = slotOf(LENGTH_EXTRA, 28, length - add, extra);
    symbol(0, 270 + static_cast<uint32_t>(i));
    put(extra, LENGTH_EXTRA[i]);
    const int d = slotOf(DISTANCE_EXTRA, 48, distance - 1, extra);
    symbol(1, static_cast<uint32_t>(d));
    put(extra, DISTANCE_EXTRA[d]);
    produce(length, distance);
    remember(length, distance);
}

// Before the first match both remembered values are 0: no byte is produced, yet a distance of 0
// still enters the ring.
void StreamWriter::repeatLast() {
    symbol(0, 256);
    const uint32_t length = lastLen_, distance = lastDist_;
    produce(length, distance);
    remember(length, distance);
}

void StreamWriter::oldDistance(int nth, uint32_t length) {
    // Read before remember() puts the same distance in again as the newest. The least length also
    // rises at 0x101 here: 2 is enough at distance 0x100, but 3 is needed from 0x101 on.
    const uint32_t distance = oldDistanceAt(nth);
    const uint32_t add = 2 + (distance >= 0x101) + (distance >= 0x2000) + (distance >= 0x40000);
    if (length < add) throw std::invalid_argument("repeat length");
    uint32_t extra;
    const int i = slotOf(LENGTH_EXTRA, 28, length - add, extra);
    symbol(0, 256 + static_cast<uint32_t>(nth));
    symbol(2, static_cast<uint32_t>(i));
    put(extra, LENGTH_EXTRA[i]);
    produce(length, distance);
    remember(length, distance);
}

// Distance 20 is sent as 19: the slot starting at 16 is number 3, so symbol 264 and extra value 3
// in four bits. The slots end at distance 256; 0 wraps round to a huge value, and slotOf() refuses
// both that and 257.
void StreamWriter::shortMatch(uint32_t distance) {
    uint32_t extra;
    const int i = slotOf(SHORT_EXTRA, 8, distance - 1, extra);
    // Checks the base that follows from the extra-bit counts against the listed start, so the two
    // tables cannot drift apart unseen.
    if (distance - 1 - extra != SHORT_START[i]) throw std::logic_error("short table");
    symbol(0, 261 + static_cast<uint32_t>(i));
    put(extra, SHORT_EXTRA[i]);
    produce(2, distance);
    remember(2, distance);
}

void StreamWriter::audio(uint8_t byte) {
    if (!audioMode_) throw std::logic_error("audio byte in LZ mode");
    // The first prediction runs on copies with delta 0, so that the real channel state moves on
    // only once, below.
    AudioChannel probe = state_[channel_];
    int32_t delta = channelDelta_;
    const uint8_t predicted = rarPredictAudio(probe, delta, 0);
    // The difference wraps to a byte: a prediction of 10 for byte 250 sends 16. The call after it
    // runs the real predictor on that symbol and must give the byte back.
    const uint32_t s = static_cast<uint8_t>(predicted - byte);
    if (rarPredictAudio(state_[channel_], channelDelta_, s) != byte) throw std::logic_error("predictor");
    symbol(3 + channel_, s);
    history_.push_back(byte);
    channel_ = (channel_ + 1) % channels_;
}

PackedMember StreamWriter::endMember() {
    // The last byte is filled up with zero bits, so the next member can start on a whole byte.
    if (accBits_ > 0) put(0, 8 - accBits_);
    PackedMember m;
    m.packed = bytes_;
    // Only this member's share of the output is handed over; the history itself stays for a member
    // that continues the stream.
    m.expected.assign(history_.begin() + static_cast<std::ptrdiff_t>(memberStart_), history_.end());
    bytes_.clear();
    return m;
}

ArchiveMember storedMember(const std::string& name, const std::vector<uint8_t>& bytes) {
    ArchiveMember m;
    m.name = name;
    m.data = bytes;
    m.unpackedSize = static_cast<uint32_t>(bytes.size());
    m.fileCrc = static_cast<uint32_t>(::crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
    m.method = 0x30;
    return m;
}

ArchiveMember packedMember(const std::string& name, const PackedMember& p, bool continues) {
    ArchiveMember m;
    m.name = name;
    m.data = p.packed;
    m.unpackedSize = static_cast<uint32_t>(p.expected.size());
    // The checksum is that of the unpacked bytes, not of the packed data.
    m.fileCrc = static_cast<uint32_t>(::crc32(0, p.expected.data(), static_cast<uInt>(p.expected.size())));
    m.method = 0x33;
    m.extraFlags = continues ? 0x0010 : 0;
    return m;
}

std::vector<uint8_t> archiveStart(bool solid, const std::vector<uint8_t>& comment) {
    std::vector<uint8_t> v = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
    const size_t at = v.size();
    put16le(v, 0);
    v.push_back(0x73);
    put16le(v, solid ? 0x0008 : 0);
    // 13 is the fixed part of the header, from its checksum field to its last reserved byte;
    // comment bytes count as part of the header.
    put16le(v, static_cast<uint32_t>(13 + comment.size()));
    put16le(v, 0);
    put32le(v, 0);
    v.insert(v.end(), comment.begin(), comment.end());
    setHeadCrc(v, at);
    return v;
}

std::vector<uint8_t> fileBlock(const ArchiveMember& m) {
    std::vector<uint8_t> v;
    put16le(v, 0);
    v.push_back(0x74);
    put16le(v, 0x8000u | m.extraFlags);
    // 32 bytes of fixed fields and then the name. The data after it is not counted here but in the
    // packed size.
    put16le(v, static_cast<uint32_t>(32 + m.name.size()));
    put32le(v, static_cast<uint32_t>(m.data.size()));
    put32le(v, m.unpackedSize);
    v.push_back(2);  // Win32
    put32le(v, m.fileCrc);
    put32le(v, 0x5A210000);  // 2025-01-01
    v.push_back(m.unpackVersion);
    v.push_back(m.method);
    put16le(v, static_cast<uint32_t>(m.name.size()));
    put32le(v, (m.extraFlags & 0x00E0) == 0x00E0 ? 0x10 : 0x20);
    v.insert(v.end(), m.name.begin(), m.name.end());
    // Done before the data is appended, so the checksum covers the header alone.
    setHeadCrc(v, 0);
    v.insert(v.end(), m.data.begin(), m.data.end());
    return v;
}

std::vector<uint8_t> endBlock() {
    std::vector<uint8_t> v;
    put16le(v, 0);
    v.push_back(0x7B);
    put16le(v, 0x4000);
    put16le(v, 7);
    setHeadCrc(v, 0);
    return v;
}

std::vector<uint8_t> buildArchive(const std::vector<ArchiveMember>& members, bool solid) {
    std::vector<uint8_t> v = archiveStart(solid);
    for (const ArchiveMember& m : members) {
        const auto b = fileBlock(m);
        v.insert(v.end(), b.begin(), b.end());
    }
    const auto e = endBlock();
    v.insert(v.end(), e.begin(), e.end());
    return v;
}

PackedMember packLiterals(const std::vector<uint8_t>& bytes, uint32_t seed) {
    StreamWriter w;
    w.beginMember(false);
    w.tables(lzTables(seed));
    for (uint8_t b : bytes) w.literal(b);
    return w.endMember();
}

}  // namespace rar_writer
