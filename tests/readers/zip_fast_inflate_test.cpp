#include "readers/zip_fast_inflate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/zip_fixtures.h"

using namespace testing_support;

namespace {

// A member's data as it lies in an archive: after some other bytes, and
// followed by whatever the file holds behind it.
struct Case {
    std::string label;
    std::vector<uint8_t> stream;  // the deflate data as written
    std::vector<uint8_t> tail;    // bytes after it in the file
    int64_t compressedDelta;      // claimed compressed size minus the stream's
    int64_t outDelta;             // claimed size minus the true one
    uint32_t trueSize;
    uint32_t crc;
    int zlibResult;               // what zipInflate gives
    bool settledInOneCall;        // where libdeflate is built in
};

constexpr long LEAD = 7;  // bytes before the data

struct Outcome {
    int result;
    std::vector<uint8_t> out;
    long position;
};

class FastInflate : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<ZipInflateInput> input = std::make_unique<ZipInflateInput>();

    std::string put(const Case& c) {
        // Sized once, then filled: the lead, the stream, the tail.
        std::vector<uint8_t> file(LEAD + c.stream.size() + c.tail.size(), 0x5A);
        std::copy(c.stream.begin(), c.stream.end(), file.begin() + LEAD);
        std::copy(c.tail.begin(), c.tail.end(), file.begin() + LEAD + static_cast<long>(c.stream.size()));
        writeFile(dir / "member.bin", file);
        return dir / "member.bin";
    }

    // fast: zipInflateFast, else zipInflate alone.
    Outcome run(const Case& c, bool fast) {
        const std::string path = put(c);
        std::FILE* f = std::fopen(path.c_str(), "rb");
        EXPECT_NE(f, nullptr);
        if (!f) return {99, {}, 0};
        std::fseek(f, LEAD, SEEK_SET);
        const uint32_t outSize = static_cast<uint32_t>(c.trueSize + c.outDelta);
        const uint32_t compressed = static_cast<uint32_t>(static_cast<int64_t>(c.stream.size()) + c.compressedDelta);
        Outcome o{0, std::vector<uint8_t>(outSize + 16, 0xEE), 0};
        o.result = fast ? zipInflateFast(o.out.data(), outSize, compressed, c.crc, f, *input)
                        : zipInflate(o.out.data(), outSize, compressed, f, *input);
        o.position = std::ftell(f);
        std::fclose(f);
        return o;
    }

    int whole(const Case& c) {
        const std::string path = put(c);
        std::FILE* f = std::fopen(path.c_str(), "rb");
        EXPECT_NE(f, nullptr);
        if (!f) return 99;
        std::fseek(f, LEAD, SEEK_SET);
        std::vector<uint8_t> out(c.trueSize + c.outDelta + 16);
        const int r = zipInflateWhole(out.data(), static_cast<uint32_t>(c.trueSize + c.outDelta),
                                      static_cast<uint32_t>(static_cast<int64_t>(c.stream.size()) + c.compressedDelta),
                                      c.crc, f);
        std::fclose(f);
        return r;
    }
};

std::vector<Case> cases() {
    std::vector<Case> v;
    const std::vector<uint8_t> big = plainImage(300000, 4);  // several input blocks deflated
    const std::vector<uint8_t> bigStream = zip_fixtures::rawDeflate(big);
    const uint32_t bigCrc = crcOf(big);
    const std::vector<uint8_t> small = zip_fixtures::textureImage(3000, 2);
    const std::vector<uint8_t> smallStream = zip_fixtures::rawDeflate(small);
    const uint32_t smallCrc = crcOf(small);
    const std::vector<uint8_t> one = {'A'};
    // A final stored block of "AB".
    const std::vector<uint8_t> stored = {0x01, 0x02, 0x00, 0xFD, 0xFF, 'A', 'B'};
    const std::vector<uint8_t> ab = {'A', 'B'};

    v.push_back({"several input blocks", bigStream, {}, 0, 0, 300000, bigCrc, 0, true});
    v.push_back({"one block", smallStream, {}, 0, 0, 3000, smallCrc, 0, true});
    v.push_back({"one byte", zip_fixtures::rawDeflate(one), {}, 0, 0, 1, crcOf(one), 0, true});
    v.push_back({"a stored block", stored, {}, 0, 0, 2, crcOf(ab), 0, true});
    v.push_back({"the recorded CRC is wrong", smallStream, {}, 0, 0, 3000, smallCrc ^ 1, 0, false});
    v.push_back({"five bytes beyond the stream, in its last block", smallStream, {1, 2, 3, 4, 5}, 5, 0, 3000, smallCrc,
                 0, false});
    v.push_back({"the stream ends a block before the claimed end", smallStream, std::vector<uint8_t>(40000, 0x33),
                 40000, 0, 3000, smallCrc, -1, false});
    v.push_back({"the file ends inside the data", std::vector<uint8_t>(bigStream.begin(), bigStream.end() - 100), {},
                 100, 0, 300000, bigCrc, -1, false});
    v.push_back({"the claimed size cuts the stream", bigStream, {}, -10, 0, 300000, bigCrc, -1, false});
    v.push_back({"no compressed data", smallStream, {}, -static_cast<int64_t>(smallStream.size()), 0, 3000, smallCrc,
                 -1, false});
    v.push_back({"one byte more expected", smallStream, {}, 0, 1, 3000, smallCrc, -1, false});
    v.push_back({"one byte fewer expected", smallStream, {}, 0, -1, 3000, smallCrc, -1, false});
    // Flips that leave a valid stream of other bytes: zlib reads them, the
    // recorded CRC keeps the one call out.
    std::vector<uint8_t> flipped = bigStream;
    flipped[flipped.size() / 2] ^= 0x10;
    v.push_back({"a bit flipped in stored data", flipped, {}, 0, 0, 300000, bigCrc, 0, false});
    std::vector<uint8_t> flippedCode = smallStream;
    flippedCode[flippedCode.size() / 2] ^= 0x10;
    v.push_back({"a bit flipped in coded data, still a stream", flippedCode, {}, 0, 0, 3000, smallCrc, 0, false});
    v.push_back({"cut in the middle of a block", std::vector<uint8_t>(bigStream.begin(), bigStream.begin() + 5000), {},
                 0, 0, 300000, bigCrc, -1, false});
    // Streams libdeflate inflates and zlib refuses, to other bytes than the
    // member's: "invalid distance code" and "invalid bit length repeat".
    const std::vector<uint8_t> distanceData = {'A', 'x', '.', 'A', ';', ',', 'B', 'x', 'y', 'z', 'y', 'x', 'B', 'y',
                                               'z', 'y', 'A', ';', '.', 'A', 'z', '.', '.', ';', '.', 'z', 'x', 'B',
                                               'x', 'B', 'z', 'x', 'x', 'A', 'A', 'y', 'B', ',', 'z', 'x', ',', 'z',
                                               'y', 'B', 'y', 'B', 'y', 'B', 'x', ';', ';', ',', '.', 'A', '.', '.',
                                               'x', 'x', ',', ',', 'y', 'z', 'A', 'y', 'A', 'z', ',', 'z', ','};
    v.push_back({"a distance code no distance has",
                 fromHex("15c4410d0041100230430403f3025580fabd4b922ad4c1e91a7fe9a891c7c5f112a9c682d5bfdc8122"
                         "13a053350c0f"),
                 {}, 0, 0, 69, crcOf(distanceData), -1, false});
    const std::string repeatText = "x.By.BA;yxB.A.z,,,.y,.,xz,Bz,xxB;z";
    const std::vector<uint8_t> repeatData(repeatText.begin(), repeatText.end());
    v.push_back({"a code length repeat past the lengths",
                 fromHex("05c1411100000802c1423714f025a990f4fe463e79e762ad0ae810292e89a70f"), {}, 0, 0, 34,
                 crcOf(repeatData), -1, false});
    return v;
}

// Both forms give the same result, the same bytes and leave the file at the
// same place, whatever the damage; only the members zlib reads whole and
// libdeflate can vouch for are settled by the one call.
TEST_F(FastInflate, GivesZlibsResultOnGoodTruncatedAndDamagedMembers) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.label);
        const Outcome slow = run(c, false);
        const Outcome fast = run(c, true);
        EXPECT_EQ(slow.result, c.zlibResult);
        EXPECT_EQ(fast.result, slow.result);
        EXPECT_EQ(fast.position, slow.position);
        if (slow.result == 0) {
            EXPECT_EQ(fast.out, slow.out);
        }
        EXPECT_EQ(whole(c), zipFastInflateBuiltIn() && c.settledInOneCall ? 1 : 0);
    }
}

// libdeflate also passes a repeat of code lengths that runs past their end
// where the lengths come out as they were: the member's own bytes, which zlib
// refuses. The one call reads such a member; zlib alone reports it damaged.
TEST_F(FastInflate, AStreamOnlyLibdeflatePassesIsReadWhenItGivesTheMember) {
    const std::string text =
        ";.Byx,ByA.x;;B;yzxx.,..zAy;;;,.Bz.;A.;,Az.BAB,A.z,A.B;zA;x,A;A.,A,Ax.,x.A,yA;,xBAB;AAB;Byyz..A..zB,,.y,z;"
        "xAABzyx.BBzyAz;yxA,ByBxByAxzzz,;B,AxB.y;y;.,";
    const std::vector<uint8_t> data(text.begin(), text.end());
    const Case c{"repeat past the lengths, same bytes",
                 fromHex("0d4db91100000c59c85940255389e99382c22fce06b366a4d13621c87a258153ca145c8e07661fa35a81df81e12f"
                         "84c65ac887e4c7ec96f40f0dc0459597bbe13cbbdaf85f27ff9cb6d08f67b85a1107"),
                 {}, 0, 0, 149, crcOf(data), -1, true};
    const Outcome slow = run(c, false);
    const Outcome fast = run(c, true);
    EXPECT_EQ(slow.result, -1);
    if (zipFastInflateBuiltIn()) {
        EXPECT_EQ(fast.result, 0);
        EXPECT_EQ(std::vector<uint8_t>(fast.out.begin(), fast.out.begin() + 149), data);
    } else {
        EXPECT_EQ(fast.result, -1);
    }
}

}  // namespace
