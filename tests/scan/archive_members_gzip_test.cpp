// gzip files through the member rules: one member each, by its trailer
// and its content, in scan and list mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "scan/member_run.h"

using namespace testing_support;
using namespace member_run;

namespace {

class GzipMembers : public MemberRun {};

TEST_F(GzipMembers, GzipFilesByTrailerAndContent) {
    const std::vector<uint8_t> big = zip_fixtures::textureImage(0x100000, 8);
    const std::vector<uint8_t> bigger = zip_fixtures::textureImage(0x100001, 8);
    std::vector<uint8_t> padded = unknown;
    padded.resize(50000, 0);
    const std::vector<uint8_t> firstHalf(unknown.begin(), unknown.begin() + 10000);
    std::vector<uint8_t> corrupt = zip_fixtures::gzipFile(unknown);
    for (size_t i = 10; i + 8 < corrupt.size(); ++i) corrupt[i] = 0xFF;
    struct Case {
        const char* file;
        std::vector<uint8_t> bytes;
        std::string scan;
    };
    const Case cases[] = {
        {"game.rom.gz", zip_fixtures::gzipFile(known), listing(knownCrc, "game.rom")},
        {"text.gz", {'n', 'o', 't', ' ', 'g', 'z'}, "text.gz is not a GZ file\n"},
        {"one.gz", {0x1F}, "one.gz is not a GZ file\n"},
        {"limit.gz", zip_fixtures::gzipFile(big), listing(crcOf(big), "limit")},
        {"over.gz", zip_fixtures::gzipFile(bigger), ""},
        // A stream that holds more than its trailer says is no image of
        // that size: the image ends where the stream ends.
        {"long.gz", zip_fixtures::gzipFile(unknown, 0, 10000), "Error reading long.gz ... skipping\n"},
        {"cut.GZ", zip_fixtures::gzipFile(unknown, 0, 16384), "Error reading cut.GZ ... skipping\n"},
        {"nothing.gz", zip_fixtures::gzipFile(unknown, 0, 0), "Error reading nothing.gz ... skipping\n"},
        {"corrupt.gz", corrupt, "Error reading corrupt.gz ... skipping\n"},
        {"header.gz", {0x1F, 0x8B, 8}, "Error reading header.gz ... skipping\n"},
    };
    run->opt.scanMode = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        writeFile(dir / c.file, c.bytes);
        CapturedConsole fresh(*run);
        readArchiveFile(*run, c.file);
        EXPECT_EQ(fresh.out(), c.scan);
    }
    EXPECT_EQ(run->image.capacity, WALK_BUFFER_SIZE);

    // With storage just for the trailer's size, a stream far longer than it
    // is read no further than one byte past it.
    const std::vector<uint8_t> longer = zip_fixtures::textureImage(300000, 9);
    writeFile(dir / "longer.gz", zip_fixtures::gzipFile(longer, 0, 16384));
    releaseImageBuffer(*run);
    {
        CapturedConsole fresh(*run);
        readArchiveFile(*run, "longer.gz");
        EXPECT_EQ(fresh.out(), "Error reading longer.gz ... skipping\n");
        EXPECT_EQ(run->image.capacity, 16384u);
    }

    // A stream shorter than the size the file's last eight bytes give (here
    // eight bytes behind a whole stream, which zlib passes over) is
    // identified with that size.
    std::vector<uint8_t> shorter = zip_fixtures::gzipFile(unknown);
    for (const uint8_t b : {0, 0, 0, 0, 0x50, 0xC3, 0, 0}) shorter.push_back(b);  // size 50,000
    writeFile(dir / "short.gz", shorter);
    CapturedConsole fresh(*run);
    readArchiveFile(*run, "short.gz");
    EXPECT_EQ(fresh.out(), listing(crcOf(padded), "short"));
}

TEST_F(GzipMembers, GzipInListModeTrustsAKnownTrailerCrc) {
    listMode();
    // Both streams are broken and their trailers give a size too small for
    // an image: the known one goes to identification on its trailer alone.
    for (const auto& [name, crc] : {std::pair<const char*, uint32_t>{"k.gz", knownCrc}, {"u.gz", 0x12345678u}}) {
        std::vector<uint8_t> broken = zip_fixtures::gzipFile(unknown, crc, 100);
        for (size_t i = 10; i + 8 < broken.size(); ++i) broken[i] = 0xFF;
        writeFile(dir / name, broken);
        readArchiveFile(*run, name);
    }
    EXPECT_EQ(console->out(), "Unrecognized image size in k.gz\nError reading u.gz ... skipping\n");
}

TEST_F(GzipMembers, AMissingGzipFileIsSkippedSilently) {
    run->opt.scanMode = 1;
    readArchiveFile(*run, "absent.gz");
    EXPECT_EQ(console->out(), "");
}

}  // namespace
