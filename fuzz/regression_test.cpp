// Replays every input under fuzz/regressions/<target>/ through its body.
// Each there once made its target crash, hang or break an invariant.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz_bodies.h"
#include "support/test_support.h"

namespace fuzzing {
// Names the target in test output instead of dumping its bytes.
void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }
}  // namespace fuzzing

namespace {

namespace fs = std::filesystem;

// A fuzz run gives each input at most this long; a replay should be far quicker.
constexpr auto INPUT_TIME_LIMIT = std::chrono::seconds(10);

class FuzzRegressions : public testing::TestWithParam<fuzzing::Target> {};

TEST_P(FuzzRegressions, EveryInputRunsCleanAndInTime) {
    const fuzzing::Target& target = GetParam();
    const fs::path dir = fs::path(VORN_SOURCE_DIR) / "fuzz" / "regressions" / target.name;
    std::vector<fs::path> inputs;
    if (fs::is_directory(dir))
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file()) inputs.push_back(e.path());
    if (inputs.empty()) GTEST_SKIP() << "no regression inputs for " << target.name;
    for (const fs::path& p : inputs) {
        SCOPED_TRACE(p.string());
        const std::vector<uint8_t> bytes = testing_support::readFile(p.string());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(target.body(bytes.data(), bytes.size()), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, INPUT_TIME_LIMIT);
    }
}

// Inputs at the edges of every format: nothing, one byte, a block of zeros,
// a block of ones, and the start of each format's signature alone.
TEST_P(FuzzRegressions, EdgeInputsRunClean) {
    const fuzzing::Target& target = GetParam();
    const std::vector<std::vector<uint8_t>> inputs = {
        {},
        {0},
        std::vector<uint8_t>(70000, 0),
        std::vector<uint8_t>(70000, 0xFF),
        {'P', 'K', 5, 6},
        {0x1F, 0x8B},
        {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00},
        {'V', 'O', 'R', 'N', 0, 0, 0, 0x1E},
        {'[', 'M', 'S', 'X', '2', ']', '\n', '*', ':', '\n'},
    };
    for (const std::vector<uint8_t>& in : inputs) {
        SCOPED_TRACE(in.size());
        EXPECT_EQ(target.body(in.data(), in.size()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions,
                         testing::ValuesIn(fuzzing::TARGETS, fuzzing::TARGETS + fuzzing::TARGET_COUNT),
                         [](const testing::TestParamInfo<fuzzing::Target>& info) { return std::string(info.param.name); });

}  // namespace
