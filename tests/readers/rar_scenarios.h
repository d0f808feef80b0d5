// Streams that exercise every construct of the RAR 2.0 format, shared by the
// decoder tests and the cross-check with an independent extractor.
#pragma once

#include <functional>
#include <random>
#include <vector>

#include "support/rar_stream_writer.h"

namespace rar_scenarios {

using namespace rar_writer;

// The seed fixes the sequence, since std::mt19937 gives the same numbers on every platform, and
// the cast keeps the low eight bits of each. A shorter run is the beginning of a longer one with
// the same seed.
inline std::vector<uint8_t> noise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// A sine-like sample stream for audio blocks.
inline uint8_t sample(size_t i, int channel) {
    // The integer arithmetic stays between 73 and 183, so the cast below loses nothing. For
    // channel 0, i = 1 gives 128 + 60 * 7 / 13 = 160, and i = 7 falls in the negative half and
    // gives 128 - 600 / 13 = 82.
    const int v = static_cast<int>(128 + 60 * ((i * (3 + channel)) % 40 < 20 ? 1 : -1) * static_cast<int>((i * 7) % 13) / 13);
    return static_cast<uint8_t>(v);
}

struct Scenario {
    const char* name;
    // Writes the content of one member. The caller begins and ends the member around it, and each
    // entry below sends its tables before its first symbol.
    std::function<void(StreamWriter&)> build;
};

// Starts from seed 99 on each call, so a second call in one member repeats the bytes that the
// first began with.
inline void bigHistory(StreamWriter& w, size_t n) {
    for (uint8_t b : noise(n, 99)) w.literal(b);
}

// The cross-check names its members after the position in this list, s0.bin for the first, so
// inserting an entry renames those behind it.
inline const std::vector<Scenario> SCENARIOS = {
    {"literals with sparse tables", [](StreamWriter& w) { w.tables(sparseLzTables("Hello, RAR!", 3)); w.literals("Hello, RAR! Hello"); }},
    {"distance below length repeats the last byte",
     [](StreamWriter& w) { w.tables(lzTables(1)); w.literal('x'); w.match(10, 1); w.match(7, 2); }},
    {"match at the start reads zeros", [](StreamWriter& w) { w.tables(lzTables(2)); w.match(20, 100); w.literal(1); }},
    {"repeat symbol first stores distance 0",
     [](StreamWriter& w) {
         w.tables(lzTables(4));
         w.repeatLast();
         w.literals("abc");
         w.oldDistance(1, 5);
     }},
    {"old distances count every match",
     [](StreamWriter& w) {
         w.tables(lzTables(5));
         // These are 56 bytes, enough for the distance of 40 below to stay inside what was
         // written.
         w.literals("0123456789abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ");
         w.match(4, 10);
         w.shortMatch(3);
         w.repeatLast();
         w.match(6, 40);
         w.oldDistance(1, 3);
         w.oldDistance(2, 4);
         w.oldDistance(3, 5);
         w.oldDistance(4, 6);
         w.oldDistance(4, 7);
     }},
    {"every short distance slot",
     [](StreamWriter& w) {
         w.tables(lzTables(6));
         bigHistory(w, 300);
         // The values are the first and last distance of eight ranges: 1 to 4, 5 to 8, 9 to 16 and
         // so on up to 193 to 256.
         for (uint32_t d : {1u, 4u, 5u, 8u, 9u, 16u, 17u, 32u, 33u, 64u, 65u, 128u, 129u, 192u, 193u, 256u}) w.shortMatch(d);
     }},
    {"length additions at the distance boundaries",
     [](StreamWriter& w) {
         w.tables(lzTables(7));
         bigHistory(w, 0x40010);
         // Each pair lies on both sides of a boundary. The history of 0x40010 bytes reaches 16
         // bytes past the largest distance.
         for (uint32_t d : {0x100u, 0x101u, 0x1FFFu, 0x2000u, 0x3FFFFu, 0x40000u}) {
             w.match(100, d);
             w.oldDistance(1, 200);
         }
         w.match(260, 0x40000);  // code 27 with all extra bits and both additions
         w.oldDistance(1, 260);
     }},
    {"matches up to 1 MiB back in a member over 1 MiB",
     [](StreamWriter& w) {
         w.tables(lzTables(8));
         bigHistory(w, 0x100000 + 5000);
         w.match(100, 0x100000);
         w.match(50, 0xFFFFF);
         w.match(200, 0x80001);
         w.repeatLast();
         bigHistory(w, 3000);
         w.match(255, 0x100000);
     }},
    {"table switches mid member, with and without deltas",
     [](StreamWriter& w) {
         w.tables(lzTables(9));
         w.literals("first tables");
         // Length and distance are both 12, the length of the text, so this copies it whole.
         w.match(12, 12);
         w.tables(lzTables(10, true));
         w.literals("second");
         // The distance of 12 was set before the table switch and has to outlive it.
         w.oldDistance(1, 8);
         w.tables(sparseLzTables("third", 11, false));
         w.literals("third");
         w.tables(lzTables(12, true));
         w.literals("fourth");
     }},
    {"audio blocks with 1 to 4 channels between LZ blocks",
     [](StreamWriter& w) {
         w.tables(lzTables(13));
         w.literals("lz");
         for (int ch = 1; ch <= 4; ch++) {
             w.tables(audioTables(ch, 20 + static_cast<uint32_t>(ch), ch % 2 == 0));
             // 301 is one more than a multiple of 2, 3 and 4, so those blocks stop partway through
             // a round of channels.
             for (size_t i = 0; i < 301; i++) w.audio(sample(i, static_cast<int>(i % static_cast<size_t>(ch))));
         }
         w.tables(lzTables(14, true));
         w.literals("back to lz");
         // Only 311 bytes follow the three-channel block, so a distance of 500 copies decoded
         // audio from inside it.
         w.match(30, 500);
     }},
    {"channel count change keeps or restarts the channel",
     [](StreamWriter& w) {
         w.tables(audioTables(4, 30));
         for (size_t i = 0; i < 3; i++) w.audio(static_cast<uint8_t>(i * 40));  // next is channel 3
         w.tables(audioTables(4, 31, true));                                    // keeps channel 3
         w.audio(7);
         w.audio(9);
         w.audio(11);
         w.audio(13);
         w.audio(15);
         w.audio(17);
         w.audio(19);  // next is channel 3 again
         w.tables(audioTables(2, 32));  // restarts at channel 0
         // From i = 86 the product passes 255 and wraps: 258 is sent as 2.
         for (size_t i = 0; i < 100; i++) w.audio(static_cast<uint8_t>(i * 3));
     }},
    {"long audio run adapts the weights",
     [](StreamWriter& w) {
         w.tables(audioTables(2, 40));
         for (size_t i = 0; i < 5000; i++) w.audio(sample(i, static_cast<int>(i & 1)));
     }},
};


}  // namespace rar_scenarios
