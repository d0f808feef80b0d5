// The RAR 2.0 decoder against streams made by the test packer.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "readers/rar_decoder.h"
#include "readers/rar_test_helpers.h"
#include "readers/rar_scenarios.h"
#include "support/rar_stream_writer.h"

using namespace rar_writer;
using namespace rar_scenarios;


// Packs known data with StreamWriter and decodes it with DecodeHarness, comparing the bytes and
// how decoding ended. A harness keeps its decoder between calls, so members of a solid stream must
// go through the same one in order, with the continuation flag set after the first. Other tests
// check the constant tables and code building directly, and feed in streams that are damaged, cut
// short or asked for the wrong size.
TEST(RarDecoder, ConstantTablesFollowFromTheirBitCounts) {
    // Each base must equal the sum of the ranges before it, where an entry with n extra bits
    // covers 2^n values. The result is the first value beyond the table, so gaps and overlaps both
    // show.
    auto check = [](const auto* base, const uint8_t* bits, int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(v, static_cast<uint64_t>(base[i])) << i;
            v += 1u << bits[i];
        }
        return v;
    };
    EXPECT_EQ(256u, check(LENGTH_BASE, LENGTH_BITS, 28));
    EXPECT_EQ(0x100000u, check(DISTANCE_BASE, DISTANCE_BITS, 48));
    EXPECT_EQ(256u, check(SHORT_BASE, SHORT_BITS, 8));
}

TEST(RarDecoder, BuildAndDecodeACanonicalCode) {
    const uint8_t lengths[4] = {2, 1, 3, 3};  // codes: 1 "0", 0 "10", 2 "110", 3 "111"
    DecodeHarness h;
    RarDecoder& d = *h.decoder;
    rarBuildTable(d.mainTable, lengths, 4);
    // Limits are the ends of each length's codes, aligned to 16 bits. The one-bit code ends at
    // 0x8000 and the two-bit code adds 0x4000. The two three-bit codes would reach 0x10000, which
    // is held at 0xFFFF.
    EXPECT_EQ(0x8000u, d.mainTable.limit[1]);
    EXPECT_EQ(0xC000u, d.mainTable.limit[2]);
    EXPECT_EQ(0xFFFFu, d.mainTable.limit[3]);
    // Bits 0 10 110 111 0 -> 0101 1011 1000 0000
    d.inputBuffer[0] = 0x5B;
    d.inputBuffer[1] = 0x80;
    d.inputBuffer[2] = 0;
    d.inputBuffer[3] = 0;
    d.inputPos = 0;
    d.inputBit = 0;
    const uint32_t want[5] = {1, 0, 2, 3, 1};
    for (uint32_t s : want) EXPECT_EQ(s, rarDecodeSymbol(d, d.mainTable));
    // The five codes take 1 + 2 + 3 + 3 + 1 = 10 bits, which is one byte and two bits.
    EXPECT_EQ(1, d.inputPos);
    EXPECT_EQ(2, d.inputBit);

    // An incomplete code: what lies beyond it decodes as the first symbol.
    const uint8_t sparse[3] = {0, 0, 2};
    rarBuildTable(d.distanceTable, sparse, 3);
    d.inputBuffer[0] = 0xFF;
    d.inputBuffer[1] = 0xFF;
    d.inputBuffer[2] = 0xFF;
    d.inputPos = 0;
    d.inputBit = 0;
    EXPECT_EQ(2u, rarDecodeSymbol(d, d.distanceTable));
}

TEST(RarDecoder, ReproducesEveryWrittenConstruct) {
    for (const Scenario& sc : SCENARIOS) {
        SCOPED_TRACE(sc.name);
        StreamWriter w;
        w.beginMember(false);
        sc.build(w);
        const PackedMember m = w.endMember();
        // A new harness for each scenario keeps tables and window contents from leaking into the
        // next one.
        DecodeHarness h;
        const auto out = h.decode(m.packed, static_cast<uint32_t>(m.expected.size()), false);
        ASSERT_EQ(m.expected.size(), out.size());
        EXPECT_TRUE(m.expected == out);
    }
}

TEST(RarDecoder, SolidStreamCarriesStateAndATrailingSwitch) {
    StreamWriter w;
    w.beginMember(false);
    w.tables(lzTables(50));
    w.literals("member one, member one");
    w.match(9, 11);
    w.tables(audioTables(3, 51));  // right after the member's last byte
    const PackedMember a = w.endMember();

    w.beginMember(true);
    // The audio tables were set up for three channels at the end of member one, so the samples
    // take turns over three.
    for (size_t i = 0; i < 200; i++) w.audio(sample(i, static_cast<int>(i % 3)));
    w.tables(lzTables(52, true));
    // Member one is 22 literals and a match of 9, 31 bytes in all. With 200 audio bytes after it,
    // a distance of 230 lands on its second byte, and the 40 bytes copied run on into member two.
    w.match(40, 230);  // reaches back into member one
    w.oldDistance(1, 10);
    const PackedMember b = w.endMember();

    w.beginMember(true);
    // Opens the member with a repeat, so it decodes only if the last match's values survive from
    // the member before.
    w.repeatLast();
    w.literals("three");
    const PackedMember c = w.endMember();

    DecodeHarness all;
    EXPECT_TRUE(a.expected == all.decode(a.packed, static_cast<uint32_t>(a.expected.size()), false));
    EXPECT_TRUE(b.expected == all.decode(b.packed, static_cast<uint32_t>(b.expected.size()), true));
    EXPECT_TRUE(c.expected == all.decode(c.packed, static_cast<uint32_t>(c.expected.size()), true));

    // Passing the first two through without keeping them gives the same third.
    DecodeHarness last;
    // With the last argument false the bytes still pass through the window but are not returned.
    EXPECT_TRUE(last.decode(a.packed, static_cast<uint32_t>(a.expected.size()), false, false).empty());
    last.decode(b.packed, static_cast<uint32_t>(b.expected.size()), true, false);
    EXPECT_TRUE(c.expected == last.decode(c.packed, static_cast<uint32_t>(c.expected.size()), true));

    // Without the trailing switch picked up, the second member would decode
    // with LZ tables: dropping member one's last packed byte loses it.
    DecodeHarness cut;
    std::vector<uint8_t> shortA(a.packed.begin(), a.packed.end() - 12);
    cut.decode(shortA, static_cast<uint32_t>(a.expected.size()), false);
    EXPECT_FALSE(b.expected == cut.decode(b.packed, static_cast<uint32_t>(b.expected.size()), true));
}

TEST(RarDecoder, ZeroSizeAndOvershootingLastMatch) {
    StreamWriter w;
    w.beginMember(false);
    w.tables(lzTables(60));
    w.literals("abc");
    w.match(4, 3);
    const PackedMember m = w.endMember();
    DecodeHarness h;
    // Each call here starts a stream afresh, so one harness can decode the same packed bytes at
    // several sizes.
    EXPECT_TRUE(h.decode(m.packed, 0, false).empty());
    EXPECT_EQ(h.end, RarDecodeEnd::Complete);
    // Three literals and a match of 4 give exactly 7 bytes.
    EXPECT_EQ(7u, h.decode(m.packed, 7, false).size());
    EXPECT_EQ(h.end, RarDecodeEnd::Complete);
    // Asking for five, the match overshoots and the final flush copies nothing;
    // asking for three, decoding ends before the match; asking for a
    // megabyte, the packed data runs out long before.
    EXPECT_EQ(0u, h.decode(m.packed, 5, false).size());
    EXPECT_EQ(h.end, RarDecodeEnd::Overrun);
    EXPECT_EQ(3u, h.decode(m.packed, 3, false).size());
    EXPECT_EQ(h.end, RarDecodeEnd::Complete);
    EXPECT_LT(h.decode(m.packed, 1u << 20, false).size(), 1u << 20);
    EXPECT_EQ(h.end, RarDecodeEnd::InputExhausted);

    StreamWriter big;
    big.beginMember(false);
    big.tables(lzTables(61));
    // Fills 1 MiB, enough to force a flush of the window before the last match.
    for (uint8_t b : noise(0x100000, 5)) big.literal(b);
    big.match(200, 1000);
    const PackedMember bm = big.endMember();
    // Overshooting by the last match: the first window's flush stays.
    const auto out = h.decode(bm.packed, 0x100000 + 100, false);
    EXPECT_EQ(h.end, RarDecodeEnd::Overrun);
    EXPECT_GT(out.size(), 0xF0000u);
    EXPECT_LT(out.size(), 0x100000u + 100);
    // What was flushed must still be a true prefix of the member.
    EXPECT_TRUE(std::equal(out.begin(), out.end(), bm.expected.begin()));
}

TEST(RarDecoder, ContinuationWithoutAPreviousMemberStartsAStream) {
    StreamWriter w;
    w.beginMember(false);
    w.tables(lzTables(70));
    w.literals("fresh start");
    const PackedMember m = w.endMember();
    DecodeHarness h;
    // The flag asks for a continuation, but this harness has decoded nothing yet, so the stream's
    // own tables must be read as for a first member.
    EXPECT_TRUE(m.expected == h.decode(m.packed, static_cast<uint32_t>(m.expected.size()), true));
}

TEST(RarDecoder, DamagedStreamsEndWithinBounds) {
    StreamWriter w;
    w.beginMember(false);
    w.tables(lzTables(80));
    for (uint8_t b : noise(40000, 8)) w.literal(b);
    w.tables(audioTables(2, 81));
    for (size_t i = 0; i < 20000; i++) w.audio(sample(i, 0));
    w.tables(lzTables(82));
    w.match(250, 30000);
    const PackedMember m = w.endMember();
    const uint32_t size = static_cast<uint32_t>(m.expected.size());
    // The fixed seed repeats the same damage on every run, so a failing round can be reproduced.
    std::mt19937 rng(4);
    for (int round = 0; round < 60; round++) {
        std::vector<uint8_t> bad = m.packed;
        if (round % 3 == 0) bad.resize(rng() % bad.size());
        // Changes one to seven bytes. The XOR value lies between 1 and 255, never 0, so each step
        // really alters the byte it hits.
        for (int k = 0; k < 1 + round % 7; k++) bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        DecodeHarness h;
        const auto out = h.decode(bad, size, false);
        EXPECT_LE(out.size(), size);
        // Only a whole member counts as complete.
        if (h.end == RarDecodeEnd::Complete) {
            EXPECT_EQ(out.size(), size);
        } else {
            EXPECT_LT(out.size(), size);
        }
    }
    // Garbage announcing 4 GiB ends once the input is spent, kept or not.
    const auto junk = noise(3000, 9);
    DecodeHarness h;
    h.decode(junk, 0xFFFFFFFFu, false, false);
    // Continues after a stream that ran out of input, so the state left by that failure is
    // exercised too.
    h.decode(junk, 0xFFFFFFFFu, true, false);
    EXPECT_TRUE(h.decode({}, 0xFFFFFFF0u, false, false).empty());
    // A packed size larger than the data there is: the read stops short.
    EXPECT_LE(h.decode(junk, 50000, false, true, 0x7FFFFFFF).size(), 50000u);
}

TEST(RarDecoder, MemberThatStartsAfreshReadsZerosBeforeItsStart) {
    StreamWriter w;
    w.beginMember(false);
    w.tables(lzTables(90));
    // Nothing has been written for this member yet, so a distance of 50 points wholly before its
    // start.
    w.match(40, 50);
    w.literals("zeros before");
    const PackedMember fresh = w.endMember();
    // The first size leaves the window partly filled; the second goes past 1 MiB, so the write
    // position has wrapped round.
    for (size_t before : {size_t{5000}, size_t{0x100000 + 777}}) {
        SCOPED_TRACE(before);
        StreamWriter f;
        f.beginMember(false);
        f.tables(lzTables(91));
        // The top bit is set in every filler byte, so none is zero and any leftover that the match
        // picked up would show.
        for (size_t i = 0; i < before; i++) f.literal(static_cast<uint8_t>(0x80 | i));
        const PackedMember filler = f.endMember();
        DecodeHarness h;
        h.decode(filler.packed, static_cast<uint32_t>(filler.expected.size()), false, false);
        // The same harness is used without the continuation flag: the filler is still in its
        // history, yet the match must give zeros.
        EXPECT_TRUE(fresh.expected == h.decode(fresh.packed, static_cast<uint32_t>(fresh.expected.size()), false));
    }
}
