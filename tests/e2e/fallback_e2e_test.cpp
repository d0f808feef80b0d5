// A start directory that refuses every new file sends the report files to
// the fallback place: the root of drive C: on Windows, the home directory
// elsewhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "catalogue/catalogue.h"
#include "support/collection_scene.h"
#include "support/console_text.h"
#include "support/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

TEST(Fallback, ReportsGoToThePlatformsFallbackPlace) {
    // /proc/sys takes no new file, not even from root, and holds only
    // directories; under wine it is Z:\proc\sys.
    const std::string start = ON_WINDOWS ? "Z:\\proc\\sys" : "/proc/sys";
    std::error_code ec;
    if (!fs::is_directory(start, ec)) GTEST_SKIP() << "no " << start << " here to refuse the report files";
    const CollectionScene s({.dumpDir = false});
    const SharedPlace fallback(SharedPlace::FALLBACK, s.home, {"MSX2Miss.txt"});
    if (!fallback.why().empty()) GTEST_SKIP() << fallback.why();
    const std::string miss = fallback.path() + "MSX2Miss.txt";

    const ProcessResult r = runProcess(s.binary, {"list"}, start, "", s.home);
    const std::string fields = "MSX2 ROMS (0.999.3 BETA)";
    EXPECT_EQ(r.out, s.header() +
                         "Using default log: " + miss + "\n"
                         "You are missing 166 of 166 known " + fields + "\n\n");
    std::string missing = " You are missing 166 of 166 known " + fields + "\n\n";
    for (int i = 0; i < 166; ++i) missing += std::string(RomCatalogue[i] + 9) + "\n";
    EXPECT_EQ(readText(miss), missing);
}
