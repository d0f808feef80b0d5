// The console and the report files are text: on Windows stdio's text mode
// writes "\r\n" for every line end, elsewhere "\n" stays as it is.
#include <gtest/gtest.h>

#include <string>

#include "catalogue/catalogue.h"
#include "support/collection_scene.h"
#include "support/console_text.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

std::string platformLines(const std::string& text) {
    if (!ON_WINDOWS) return text;
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string bytesOf(const std::string& path) {
    const auto b = readFile(path);
    return std::string(b.begin(), b.end());
}

}  // namespace

TEST(LineEnds, ConsoleAndReportsUseThePlatformsLineEnds) {
    const CollectionScene s({.dumpDir = false});
    writeFile(s.collPath("game.rom"), forgedImage(16384, catalogueCrcValue(0)));
    writeText(s.collPath("MSX2Have.txt"), "stale\nlines\n");

    const ProcessResult r = s.run({"list"});
    const std::string fields = "MSX2 ROMS (0.999.3 BETA)";
    EXPECT_EQ(r.rawOut, platformLines(s.header() +
                                      "You are missing 165 of 166 known " + fields + "\n\n"
                                      "You have 1 of 166 known " + fields + "\n\n"));
    std::string missing = " You are missing 165 of 166 known " + fields + "\n\n";
    for (int i = 1; i < CATALOGUE_SIZE; ++i) missing += std::string(catalogueName(i)) + "\n";
    EXPECT_EQ(bytesOf(s.collPath("MSX2Miss.txt")), platformLines(missing));
    EXPECT_EQ(bytesOf(s.collPath("MSX2Have.txt")),
              platformLines(" You have 1 of 166 known " + fields + "\n\n" + catalogueName(0) + "\n"));
    // The record file is binary: no line ends are added to it.
    EXPECT_EQ(readFile(s.progPath("VornMSX2.db")).size(), 12u);
}
