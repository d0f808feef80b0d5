// SHA-1 against the FIPS 180 examples, MD5 against the RFC 1321 test suite,
// both fed whole and in uneven pieces, and cross-checked with the system's
// sha1sum and md5sum over data that crosses the padding boundaries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/digest.h"
#include "support/test_support.h"

namespace {

// The pointer stays valid only while the string lives and is not changed.
const uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string sha1Hex(const std::string& s) {
    const Sha1Digest d = sha1Of(bytesOf(s), s.size());
    return digestHex(d.data(), d.size());
}

std::string md5Hex(const std::string& s) {
    const Md5Digest d = md5Of(bytesOf(s), s.size());
    return digestHex(d.data(), d.size());
}

// The same text fed in pieces of 1, 2, 3, ... bytes.
template <typename Hash>
std::string piecewise(const std::string& s) {
    // Empty text skips the loop, so final() is then called on a hash that never had an update.
    Hash h;
    size_t at = 0;
    // Twelve bytes go in as 1, 2, 3, 4 and 2, the last piece clamped by min. A million bytes take
    // 1414 pieces, the last of 1009, so pieces start at shifting offsets within the 64-byte blocks
    // and range from less than one block to many.
    for (size_t n = 1; at < s.size(); ++n) {
        const size_t take = std::min(n, s.size() - at);
        h.update(bytesOf(s) + at, take);
        at += take;
    }
    const auto d = h.final();
    return digestHex(d.data(), d.size());
}

}  // namespace

TEST(Digest, Sha1OfTheFipsExamples) {
    const struct {
        std::string text;
        const char* sha1;
    } CASES[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "a49b2446a02c645bf419f995b67091253a04a259"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& c : CASES) {
        // The whole text goes in by one call and the hex must match in lower case, as the table
        // has it.
        EXPECT_EQ(sha1Hex(c.text), c.sha1) << c.text.size() << " bytes";
        // A mismatch here alone means the digest depends on how the input was divided between
        // update calls.
        EXPECT_EQ(piecewise<Sha1>(c.text), c.sha1) << c.text.size() << " bytes in pieces";
    }
}

TEST(Digest, Md5OfTheRfc1321Suite) {
    const struct {
        std::string text;
        const char* md5;
    } CASES[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : CASES) {
        // The text itself labels a failure here, since these inputs are short enough to print.
        EXPECT_EQ(md5Hex(c.text), c.md5) << c.text;
        EXPECT_EQ(piecewise<Md5>(c.text), c.md5) << c.text << " in pieces";
    }
}

// Lengths around the 55/56/64-byte padding edges and an image-sized block,
// against the system's tools.
TEST(Digest, AgreesWithTheSystemToolsAtThePaddingEdges) {
    using namespace testing_support;
    if (!hostProgramExists("/usr/bin/sha1sum") || !hostProgramExists("/usr/bin/md5sum"))
        GTEST_SKIP() << "sha1sum and md5sum are not available here";
    TempDir dir;
    // Padding adds one marker byte and an 8-byte length. So 55 + 9 = 64 just fills one block and
    // 56 spills into a second; likewise 119 + 9 = 128 fills two and 120 needs a third.
    for (const size_t n : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 131072u}) {
        // The image is requested with at least 16384 bytes and then cut to its first n, so the
        // short lengths are prefixes of a larger image.
        const std::vector<uint8_t> data = plainImage(static_cast<uint32_t>(std::max<size_t>(n, 16384)), 7);
        const std::string text(data.begin(), data.begin() + static_cast<long>(n));
        writeText(dir / "data", text);
        std::string sha1, md5;
        // The command runs in the temporary directory, so the bare name "data" finds the file just
        // written, which each length overwrites.
        ASSERT_EQ(hostShell(dir.path(), "sha1sum data", &sha1), 0);
        ASSERT_EQ(hostShell(dir.path(), "md5sum data", &md5), 0);
        // The tools print the digest first and the file name after it, so only the leading 40 hex
        // digits for SHA-1, or 32 for MD5, are compared.
        EXPECT_EQ(sha1Hex(text), sha1.substr(0, 40)) << n;
        EXPECT_EQ(md5Hex(text), md5.substr(0, 32)) << n;
    }
}
