// Identification of an image already in the buffer: its size limits, its
// signature, the CRC it is known by, the scan listing, the multipart join
// and the extension an archive keeps when a rename moves it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "catalogue/catalogue.h"
#include "run/run.h"
#include "scan/identify.h"
#include "scan/member_run.h"
#include "support/console_text.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

using member_run::listing;

// Calls identifyImage directly on bytes placed in the buffer, with no archive in between. It
// builds on RunHere and not on MemberRun, so trustArchiveCrc is left as the Run starts with it.
class Identify : public member_run::RunHere {
protected:
    // Puts bytes at the start of the image buffer.
    void load(const std::vector<uint8_t>& bytes) {
        // Room has to be reserved before the copy. If that fails, the assertion leaves load() at
        // once and nothing is copied. Bytes of a longer image loaded earlier may remain behind the
        // new one, which is why identifyImage is given the size.
        ASSERT_TRUE(reserveImageBuffer(*run, static_cast<uint32_t>(bytes.size())));
        std::memcpy(run->image.storage.get(), bytes.data(), bytes.size());
    }
    std::string out() { return console->out(); }
};

// Both limits are inclusive: 16,384 and 0x100400 bytes pass, and one byte less or more is refused.
TEST_F(Identify, SizeLimitsAndSignature) {
    run->opt.scanMode = 1;
    std::vector<uint8_t> diskSigned(0x40000, 0);
    // These four bytes at offset 64 stand in for the missing "AB", but only in an image of exactly
    // 0x40000 bytes. The copy cut to 0x10000 bytes below keeps them and is still refused.
    diskSigned[64] = 0x44, diskSigned[65] = 0xEE, diskSigned[66] = 0x44, diskSigned[67] = 0x44;
    std::vector<uint8_t> shortSigned(diskSigned.begin(), diskSigned.begin() + 0x10000);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        bool listed;
        const char* refusal;
    } cases[] = {
        {"one byte short", plainImage(16383), false, "Unrecognized image size in x.rom\n"},
        {"the least size", plainImage(16384), true, ""},
        {"the largest size", plainImage(0x100400), true, ""},
        {"one byte over", plainImage(0x100401), false, "Unrecognized image size in x.rom\n"},
        {"no AB", std::vector<uint8_t>(20000, 'x'), false, "NOT in MSX2 Format --> x.rom\n"},
        {"the disk signature at 256 KiB", diskSigned, true, ""},
        {"the disk signature at another size", shortSigned, false, "NOT in MSX2 Format --> x.rom\n"},
    };
    for (const auto& c : cases) {
        CapturedConsole fresh(*run);
        load(c.bytes);
        // A CRC of 0 asks for it to be computed from the buffer, so the listing is expected to
        // show crcOf(bytes).
        identifyImage(*run, static_cast<uint32_t>(c.bytes.size()), 0, "x.rom");
        EXPECT_EQ(fresh.out(), c.listed ? listing(crcOf(c.bytes), "x") : c.refusal) << c.what;
    }
}

TEST_F(Identify, AGivenCrcIsTakenWithoutLookingAtTheData) {
    run->opt.scanMode = 1;
    load(std::vector<uint8_t>(20000, 'x'));  // no signature
    // A CRC other than 0 is listed as given, and the signature test that refused these same bytes
    // above is passed over.
    identifyImage(*run, 20000, 0x12345678, "Pack.ZIP", ".zip");
    EXPECT_EQ(out(), listing(0x12345678, "Pack"));
}

TEST_F(Identify, ScanNewListsOnlyUnknownImagesUnlessDeep) {
    // Its CRC is forged to be that of catalogue entry 3, which makes the image known, so it is
    // left out unless deepScan is set.
    const std::vector<uint8_t> known = forgedImage(16384, catalogueCrcValue(3));
    const std::vector<uint8_t> unknown = plainImage(16384, 2);
    const struct {
        int deep;
        std::string expected;
    } cases[] = {{0, listing(crcOf(unknown), "b")},
                 {1, listing(catalogueCrcValue(3), "a") + listing(crcOf(unknown), "b")}};
    for (const auto& c : cases) {
        run->opt.scanMode = run->opt.scanNewOnly = 1;
        run->opt.deepScan = c.deep;
        CapturedConsole fresh(*run);
        load(known);
        identifyImage(*run, 16384, 0, "a.rom");
        load(unknown);
        identifyImage(*run, 16384, 0, "b.rom");
        EXPECT_EQ(fresh.out(), c.expected) << "deep " << c.deep;
    }
}

TEST_F(Identify, OnlyAPlainFileIsJoinedWithItsParts) {
    std::strcpy(run->extensionList, ".1");
    run->opt.scanMode = 1;
    const std::vector<uint8_t> first = plainImage(16384, 1);
    const std::vector<uint8_t> second = plainImage(2048, 2);
    writeFile(dir / "game.1", first);
    writeFile(dir / "game.2", second);
    std::vector<uint8_t> joined = first;
    joined.insert(joined.end(), second.begin(), second.end());

    load(first);
    // The archive ending marks the image as a member, so game.2 is left alone although it lies
    // next to it. This call has to come first, because the plain one below creates the game.smd
    // whose absence is checked here.
    identifyImage(*run, 16384, 0, "game.1", ".zip");
    EXPECT_EQ(out(), listing(crcOf(first), "game"));
    EXPECT_FALSE(exists(dir / "game.smd"));

    CapturedConsole fresh(*run);
    load(first);
    identifyImage(*run, 16384, 0, "game.1");
    // The CRC is that of the joined image, 16,384 + 2,048 = 18,432 bytes, and the same bytes are
    // written to game.smd.
    EXPECT_EQ(fresh.out(), "Scanning Multipart file game.2\nlen: 2048\n" + listing(crcOf(joined), "game"));
    EXPECT_EQ(readFile(dir / "game.smd"), joined);
}

TEST_F(Identify, ARenamedArchiveKeepsTheExtensionItsImageCarries) {
    run->opt.renameMode = 1;
    // The CRC and the name must come from the same catalogue entry, 12, or the expected targets
    // would not fit.
    const std::vector<uint8_t> known = forgedImage(16384, catalogueCrcValue(12));
    const std::string name = catalogueName(12);
    const struct {
        const char* file;
        const char* archiveExt;
        std::string target;
    } cases[] = {
        {"Game.RAR", ".rar", "MSX2Ren/" + name + ".rar"},
        {"Other.ZIP", ".gz", "MSX2Ren/" + name + ".gz"},  // the ending the image came with, not the file's
        {"Plain.ROM", nullptr, "MSX2Ren/" + name + ".rom"},
    };
    for (const auto& c : cases) {
        // The image is needed twice: on disk as the file to be moved, and in the buffer as the
        // data to be identified.
        writeFile(dir / c.file, known);
        load(known);
        identifyImage(*run, 16384, 0, c.file, c.archiveExt);
        EXPECT_TRUE(exists(dir / c.target)) << c.file;
        EXPECT_FALSE(exists(dir / c.file)) << c.file;
        std::remove((dir / c.target).c_str());
    }
}

}  // namespace
