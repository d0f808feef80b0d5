/*
 * Runs the same three tests on each CRC routine in a table and compares the results with zlib's
 * crc32_z. The inputs come from fixed seeds or a fixed fill byte, so a failure repeats on the next
 * run. A routine the processor cannot execute is skipped in the fixture before its test body
 * starts.
 */
#include "run/crc32.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>
#include <zlib.h>

namespace {

using CrcFunction = uint32_t (*)(uint32_t, const uint8_t*, size_t);

struct Method {
    const char* name;
    CrcFunction crc;
    // Read in SetUp alone. "chosen" leaves it false, so crc32Update is tested on every processor.
    bool needsCarryless;
};

const Method METHODS[] = {
    {"tables", crc32Tables, false},
    {"carryless", crc32Carryless, true},
    {"chosen", crc32Update, false},
};

uint32_t zlibCrc(uint32_t crc, const uint8_t* data, size_t size) {
    return static_cast<uint32_t>(::crc32_z(crc, data, size));
}

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    // The cast keeps the low 8 bits of each 32-bit draw. The standard fixes the mt19937 sequence,
    // so a seed gives the same bytes everywhere.
    for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

class Crc32Method : public ::testing::TestWithParam<Method> {
protected:
    void SetUp() override {
        // A skip raised in SetUp also keeps the test body from running.
        if (GetParam().needsCarryless && !crc32CarrylessAvailable())
            GTEST_SKIP() << "this processor has no carry-less multiply";
    }
};

// Every length up to 300 at every alignment within 64 bytes, from a zero
// and from a running start.
TEST_P(Crc32Method, MatchesZlibForEveryShortLengthAndAlignment) {
    // The furthest read ends at 63 + 300 = 363, inside the 364 bytes.
    const std::vector<uint8_t> data = randomBytes(300 + 64, 17);
    for (size_t align = 0; align < 64; ++align) {
        for (size_t n = 0; n <= 300; ++n) {
            const uint8_t* p = data.data() + align;
            ASSERT_EQ(GetParam().crc(0, p, n), zlibCrc(0, p, n)) << "length " << n << " at offset " << align;
            ASSERT_EQ(GetParam().crc(0x9BE4A2C1u, p, n), zlibCrc(0x9BE4A2C1u, p, n))
                << "length " << n << " at offset " << align;
        }
    }
}

TEST_P(Crc32Method, MatchesZlibOnLargeBuffers) {
    // The furthest read is 33 + 4194304 + 17 = 4194354 bytes, below the 4194368 allocated.
    const std::vector<uint8_t> data = randomBytes((4u << 20) + 64, 29);
    const size_t sizes[] = {1u << 14, (1u << 15) + 1, 1u << 20, (1u << 20) + 63, (4u << 20) + 17};
    for (size_t n : sizes)
        for (size_t align : {0u, 1u, 7u, 15u, 33u})
            EXPECT_EQ(GetParam().crc(0, data.data() + align, n), zlibCrc(0, data.data() + align, n))
                << "length " << n << " at offset " << align;
}

// Uniform data (all zero, all ones) is where a wrong folding constant still
// hides on random data; a split anywhere must continue the same value.
TEST_P(Crc32Method, UniformDataAndSplitsMatchZlib) {
    for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
        const std::vector<uint8_t> data(70000, fill);
        EXPECT_EQ(GetParam().crc(0, data.data(), data.size()), zlibCrc(0, data.data(), data.size()));
    }
    const std::vector<uint8_t> data = randomBytes(5000, 41);
    const uint32_t whole = zlibCrc(0, data.data(), data.size());
    // Cuts 0 and 5000 make one piece empty: the CRC of no bytes must return its starting value
    // unchanged.
    for (size_t cut : {0u, 1u, 63u, 64u, 127u, 128u, 129u, 1000u, 4999u, 5000u}) {
        const uint32_t first = GetParam().crc(0, data.data(), cut);
        EXPECT_EQ(GetParam().crc(first, data.data() + cut, data.size() - cut), whole) << "cut at " << cut;
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, Crc32Method, ::testing::ValuesIn(METHODS),
                         [](const ::testing::TestParamInfo<Method>& info) { return std::string(info.param.name); });

}  // namespace
