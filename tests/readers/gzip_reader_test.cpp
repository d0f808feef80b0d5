// gzip files as archives of one member behind the archive interface.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "archive/archive.h"
#include "readers/gzip_format.h"
#include "readers/gzip_reader.h"
#include "support/test_support.h"
#include "support/zip_fixtures.h"

using namespace testing_support;

// Writes gzip files into a temporary directory, opens them through openGzipReader and checks the
// opening status, the one member listed and the bytes read from it. The listing takes the member's
// CRC and size from the last eight bytes of the file, so the tests make a file state another size
// by appending eight bytes or forging the trailer. Every read follows a next that gave the member.
// The later tests take their files from gzipCases, or build them by hand, and hold the reader's
// result against gzipReadWithZlib and gzipDecodeWhole on the same bytes.
TEST(GzipReader, OneMemberFromTheTrailer) {
    TempDir t;
    const std::vector<uint8_t> data = plainImage(20000, 4);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        ArchiveOpen status;
        // What the listing must report, which is the trailer's word and not a measure of the data:
        // the second case lists 77 bytes and CRC 0x1234 for a stream of 20000 bytes, and still
        // opens.
        uint32_t size, crc;
    };
    // The first two bytes tell gzip from anything else. Three bytes beginning 1F 8B open and list
    // a member of size 0 and CRC 0, while eleven bytes beginning 1F 8C are NotArchive, as is an
    // empty file.
    const Case cases[] = {
        {"a whole file", zip_fixtures::gzipFile(data), ArchiveOpen::Opened, 20000, crcOf(data)},
        {"a trailer of its own saying", zip_fixtures::gzipFile(data, 0x1234, 77), ArchiveOpen::Opened, 77, 0x1234},
        {"too short for a trailer", {0x1F, 0x8B, 8}, ArchiveOpen::Opened, 0, 0},
        {"not gzip", {0x1F, 0x8C, 8, 0, 0, 0, 0, 0, 0, 0, 0}, ArchiveOpen::NotArchive, 0, 0},
        {"empty", {}, ArchiveOpen::NotArchive, 0, 0},
    };
    for (const Case& c : cases) {
        writeFile(t / "x.gz", c.bytes);
        ArchiveOpening o = openGzipReader(platform::realDisk(), (t / "x.gz").c_str());
        ASSERT_EQ(o.status, c.status) << c.what;
        if (c.status != ArchiveOpen::Opened) {
            EXPECT_FALSE(o.reader) << c.what;
            // A refused opening carries no reader, so the member checks below would dereference
            // null.
            continue;
        }
        ArchiveMember m;
        ASSERT_TRUE(o.reader->next(m)) << c.what;
        EXPECT_EQ(std::string(m.name), "") << c.what;
        // This holds for the three-byte file too, although it has no room for a trailer.
        EXPECT_TRUE(m.crcStored) << c.what;
        EXPECT_EQ(m.size, c.size) << c.what;
        EXPECT_EQ(m.crc, c.crc) << c.what;
        EXPECT_FALSE(o.reader->next(m)) << c.what;
    }
    // A file that cannot be opened is told apart from one that opens and is not gzip: the empty
    // file above gives NotArchive, the missing one Unreadable.
    EXPECT_EQ(openGzipReader(platform::realDisk(), (t / "missing.gz").c_str()).status, ArchiveOpen::Unreadable);
}

TEST(GzipReader, ReadsTheStatedSizeWhenTheStreamEndsThere) {
    TempDir t;
    const std::vector<uint8_t> data = plainImage(20000, 5);
    const struct {
        const char* what;
        uint32_t stated;
        bool ok;
        uint32_t produced;
    } cases[] = {
        {"as stated", 20000, true, 20000},
        {"stated shorter: the stream holds more, so none of it is the member", 16384, false, 0},
        {"nothing stated", 0, false, 0},
    };
    for (const auto& c : cases) {
        // Eight bytes behind the stream give the size; zlib passes them over.
        std::vector<uint8_t> bytes = zip_fixtures::gzipFile(data);
        // The CRC appended is zero, yet the first case must read well: the stream's own trailer is
        // still in place before these eight bytes and agrees with the data.
        appendLe32(bytes, 0);
        appendLe32(bytes, c.stated);
        writeFile(t / "x.gz", bytes);
        ArchiveOpening o = openGzipReader(platform::realDisk(), (t / "x.gz").c_str());
        ASSERT_EQ(o.status, ArchiveOpen::Opened);
        ArchiveMember m;
        ASSERT_TRUE(o.reader->next(m));
        // The room offered is 16 bytes more than the stated size and filled with 0xA5, so a write
        // past the stated size shows. For 20000 stated, buffer[20000] must still be 0xA5 after the
        // read.
        std::vector<uint8_t> buffer(c.stated + 16, 0xA5);
        const ArchiveRead r = o.reader->read(buffer.data(), static_cast<uint32_t>(buffer.size()));
        EXPECT_EQ(r.ok, c.ok) << c.what;
        EXPECT_EQ(r.produced, c.produced) << c.what;
        if (c.ok) {
            EXPECT_TRUE(std::equal(data.begin(), data.begin() + c.produced, buffer.begin())) << c.what;
            EXPECT_EQ(buffer[c.stated], 0xA5) << c.what << ": nothing written past the stated size";
        }
    }

    // Shorter than stated: zeros after the stream's end.
    std::vector<uint8_t> bytes = zip_fixtures::gzipFile(data);
    appendLe32(bytes, 0);
    appendLe32(bytes, 30000);
    writeFile(t / "x.gz", bytes);
    ArchiveOpening o = openGzipReader(platform::realDisk(), (t / "x.gz").c_str());
    ArchiveMember m;
    ASSERT_TRUE(o.reader->next(m));
    // The 0xA5 filling proves that read itself writes the zeros from 20000 to 29999; a zeroed
    // buffer would pass without them.
    std::vector<uint8_t> buffer(30000, 0xA5);
    const ArchiveRead r = o.reader->read(buffer.data(), 30000);
    EXPECT_TRUE(r.ok && r.kept);
    // The zeros are not counted: produced stays at what the stream gave, 20000, though 30000 bytes
    // of the buffer are set.
    EXPECT_EQ(r.produced, 20000u);
    std::vector<uint8_t> expected = data;
    expected.resize(30000, 0);
    EXPECT_EQ(buffer, expected);
}

// What is read is the file that was opened: another put under its name
// meanwhile (a FIFO that would block, a file of other bytes) is never read.
TEST(GzipReader, ReadsTheFileItOpenedWhateverTakesItsNameSince) {
    TempDir t;
    const std::vector<uint8_t> data = plainImage(20000, 6);
    writeFile(t / "x.gz", zip_fixtures::gzipFile(data));
    ArchiveOpening o = openGzipReader(platform::realDisk(), (t / "x.gz").c_str());
    ASSERT_EQ(o.status, ArchiveOpen::Opened);
    // The reader still holds the file here. This overload of rename throws on failure, so on
    // Windows the test also depends on the reader's handle letting the file be renamed.
    std::filesystem::rename(t / "x.gz", t / "moved.gz");
#ifdef _WIN32
    // Same size but another seed, so a reader that went back to the name would return 20000 wrong
    // bytes and fail the comparison with data.
    writeFile(t / "x.gz", zip_fixtures::gzipFile(plainImage(20000, 7)));
#else
    // Opening a FIFO for reading normally waits for a writer, and there is none, so a reader that
    // opened the name again could hang.
    ASSERT_EQ(::mkfifo((t / "x.gz").c_str(), 0600), 0);
#endif
    ArchiveMember m;
    ASSERT_TRUE(o.reader->next(m));
    std::vector<uint8_t> buffer(20000);
    const ArchiveRead r = o.reader->read(buffer.data(), 20000);
    EXPECT_TRUE(r.ok && r.kept);
    EXPECT_EQ(buffer, data);
    o.reader->close();
    // A FIFO in the file's place is not opened at all.
#ifndef _WIN32
    EXPECT_EQ(openGzipReader(platform::realDisk(), (t / "x.gz").c_str()).status, ArchiveOpen::Unreadable);
#endif
}

namespace {

// A gzip member with the given header flags and fields before its data.
std::vector<uint8_t> gzipWithHeader(const std::vector<uint8_t>& data, uint8_t flags, const std::vector<uint8_t>& fields,
                                    bool goodHeaderCrc = true) {
    std::vector<uint8_t> f = {0x1F, 0x8B, 8, flags, 0, 0, 0, 0, 0, 3};
    // The fields must match the flags and come in gzip's order; nothing here checks it. For flags
    // 0x04, 0x08 and 0x10 that is a two-byte length with the extra data, then the name and the
    // comment, each ended by a zero.
    for (const uint8_t b : fields) f.push_back(b);
    // The header CRC is the low 16 bits of the CRC over every header byte before it, so it is
    // added after the fields and before the data. A bad one differs in its lowest bit.
    if (flags & 0x02) appendLe16(f, (crcOf(f) & 0xFFFF) ^ (goodHeaderCrc ? 0 : 1));
    const std::vector<uint8_t> stream = zip_fixtures::rawDeflate(data);
    f.insert(f.end(), stream.begin(), stream.end());
    appendLe32(f, crcOf(data));
    appendLe32(f, static_cast<uint32_t>(data.size()));
    return f;
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The expected results of two decoders. zlibOk and zlibProduced bind both gzipReadWithZlib and the
// reader; settledInOneCall is what gzipDecodeWhole must return on its own, and counts only where
// gzipFastBuiltIn is true.
struct GzipCase {
    std::string what;
    std::vector<uint8_t> file;
    bool zlibOk;
    uint32_t zlibProduced;
    bool settledInOneCall;  // where libdeflate is built in
};

std::vector<GzipCase> gzipCases() {
    const std::vector<uint8_t> small = zip_fixtures::textureImage(3000, 2);
    const std::vector<uint8_t> big = plainImage(300000, 4);  // several stored blocks
    const uint32_t n = 300000;
    const std::vector<uint8_t> good = zip_fixtures::gzipFile(big);
    std::vector<GzipCase> v;
    v.push_back({"good", good, true, n, true});
    v.push_back({"good, coded blocks", zip_fixtures::gzipFile(small), true, 3000, true});
    v.push_back({"a name, a comment and extra data in the header",
                 gzipWithHeader(small, 0x04 | 0x08 | 0x10, {3, 0, 'x', 'y', 'z', 'a', '.', 'r', 'o', 'm', 0, 'c', 0}),
                 true, 3000, true});
    // The one call must leave a header CRC to zlib even when it is right; otherwise the wrong one
    // in the next case could be passed unchecked.
    v.push_back({"a header CRC zlib checks", gzipWithHeader(small, 0x02, {}), true, 3000, false});
    v.push_back({"a wrong header CRC", gzipWithHeader(small, 0x02, {}, false), false, 0, false});
    v.push_back({"reserved header flags", gzipWithHeader(small, 0x20, {}), false, 0, false});
    // Cut inside the data, the trailer still saying the whole: zlib gives
    // what the stream held, zeros after it.
    std::vector<uint8_t> cut(good.begin(), good.begin() + 100000);
    // The cut falls inside a stored block, so these eight bytes are inflated as data too. Of
    // 100008 bytes, 10 are the gzip header and 35 the headers of seven stored blocks, which leaves
    // 99963.
    cut.insert(cut.end(), good.end() - 8, good.end());
    v.push_back({"cut, with the whole's trailer", cut, true, 99963, false});
    // The last eight bytes are now zeros, so the stated size is 0 and the stream holds more than
    // that.
    v.push_back({"padded with zeros", concat(good, std::vector<uint8_t>(64, 0)), false, 0, false});
    v.push_back({"padded with its trailer again", concat(good, std::vector<uint8_t>(good.end() - 8, good.end())),
                 true, n, false});
    // zlib reads members one after another as one stream: 3000 and 300000 bytes make 303000, more
    // than the 300000 the last trailer states. With an empty first member the sum is 300000 and
    // the read succeeds.
    v.push_back({"two members", concat(zip_fixtures::gzipFile(small), good), false, 0, false});
    v.push_back({"two members, the first empty", concat(zip_fixtures::gzipFile({}), good), true, n, false});
    v.push_back({"stated one byte more", zip_fixtures::gzipFile(big, std::nullopt, n + 1), false, 0, false});
    v.push_back({"stated one byte fewer", zip_fixtures::gzipFile(big, std::nullopt, n - 1), false, 0, false});
    v.push_back({"wrong CRC", zip_fixtures::gzipFile(big, crcOf(big) ^ 1), false, 0, false});
    std::vector<uint8_t> flipped = good;
    // A changed byte inside stored data leaves the block structure whole, so the CRC is what gives
    // it away.
    flipped[flipped.size() / 2] ^= 0x10;
    v.push_back({"a bit flipped in stored data", flipped, false, 0, false});
    std::vector<uint8_t> flippedCode = zip_fixtures::gzipFile(small);
    flippedCode[flippedCode.size() / 2] ^= 0x10;
    v.push_back({"a bit flipped in coded data", flippedCode, false, 0, false});
    // A stream libdeflate inflates to other bytes than the member's and zlib
    // refuses ("invalid distance code").
    std::vector<uint8_t> distance = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
    const std::vector<uint8_t> stream = fromHex(
        "15c4410d0041100230430403f3025580fabd4b922ad4c1e91a7fe9a891c7c5f112a9c682d5bfdc812213a053350c0f");
    distance.insert(distance.end(), stream.begin(), stream.end());
    appendLe32(distance, 0x12345678);
    appendLe32(distance, 69);
    v.push_back({"a distance code no distance has", distance, false, 0, false});
    return v;
}

}  // namespace

// The reader gives what zlib alone gives, bytes and all, on good, cut,
// padded, two-member, resized, bit-flipped and wrong-CRC files; only a file
// zlib reads whole and libdeflate vouches for is settled by the one call.
TEST(GzipReader, OneCallGivesZlibsResultOrLeavesItToZlib) {
    TempDir t;
    for (const GzipCase& c : gzipCases()) {
        SCOPED_TRACE(c.what);
        writeFile(t / "x.gz", c.file);
        ArchiveOpening o = openGzipReader(platform::realDisk(), (t / "x.gz").c_str());
        ASSERT_EQ(o.status, ArchiveOpen::Opened);
        ArchiveMember m;
        ASSERT_TRUE(o.reader->next(m));
        const uint32_t stated = m.size;
        // The reader's buffer and zlib's start out alike, 16 bytes longer than the stated size, so
        // that they can be compared to their full length.
        std::vector<uint8_t> fast(stated + 16, 0xA5), slow(stated + 16, 0xA5), whole(stated + 16);
        const ArchiveRead r = o.reader->read(fast.data(), stated + 16);

        OwnedFile f(std::fopen((t / "x.gz").c_str(), "rb"));
        ASSERT_TRUE(f);
        uint32_t zlibProduced = 0;
        const bool zlibOk = gzipReadWithZlib(f.get(), slow.data(), stated, stated, zlibProduced);
        EXPECT_EQ(zlibOk, c.zlibOk);
        EXPECT_EQ(zlibProduced, c.zlibProduced);
        EXPECT_EQ(r.ok, zlibOk);
        EXPECT_EQ(r.kept, zlibOk);
        EXPECT_EQ(r.produced, zlibProduced);
        if (zlibOk) {
            // This covers more than the produced bytes: in the cut case the 200037 zeros after the
            // first 99963 bytes must agree as well, and the 16 bytes of filling behind them.
            EXPECT_EQ(fast, slow);
        }
        // The reader's result does not show which decoder gave it, so the one call is made
        // directly. Without libdeflate it must return false for every case.
        EXPECT_EQ(gzipDecodeWhole(c.file.data(), c.file.size(), whole.data(), stated),
                  gzipFastBuiltIn() && c.settledInOneCall);
    }
}

// As for ZIP members: a repeat of code lengths past their end that leaves
// the lengths as they were gives the member's own bytes, which zlib refuses;
// its CRC vouches for them, and the one call reads it.
TEST(GzipReader, AStreamOnlyLibdeflatePassesIsReadWhenItGivesTheMember) {
    const std::string text =
        ";.Byx,ByA.x;;B;yzxx.,..zAy;;;,.Bz.;A.;,Az.BAB,A.z,A.B;zA;x,A;A.,A,Ax.,x.A,yA;,xBAB;AAB;Byyz..A..zB,,.y,z;"
        "xAABzyx.BBzyAz;yxA,ByBxByAxzzz,;B,AxB.y;y;.,";
    const std::vector<uint8_t> data(text.begin(), text.end());
    std::vector<uint8_t> file = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
    const std::vector<uint8_t> stream =
        fromHex("0d4db91100000c59c85940255389e99382c22fce06b366a4d13621c87a258153ca145c8e07661fa35a81df81e12f"
                "84c65ac887e4c7ec96f40f0dc0459597bbe13cbbdaf85f27ff9cb6d08f67b85a1107");
    file.insert(file.end(), stream.begin(), stream.end());
    // The CRC is that of the true text, so it matches what libdeflate inflates although zlib
    // rejects the stream.
    appendLe32(file, crcOf(data));
    appendLe32(file, 149);
    TempDir t;
    writeFile(t / "x.gz", file);
    ArchiveOpening o = openGzipReader(platform::realDisk(), (t / "x.gz").c_str());
    ArchiveMember m;
    ASSERT_TRUE(o.reader->next(m));
    std::vector<uint8_t> buffer(149);
    const ArchiveRead r = o.reader->read(buffer.data(), 149);
    // Without libdeflate the file is left to zlib and the read fails, so the expected result
    // follows the build.
    EXPECT_EQ(r.ok, gzipFastBuiltIn());
    if (r.ok) {
        EXPECT_EQ(buffer, data);
    }
}
