// gzip files as archives of one member behind the archive interface.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "archive/archive.h"
#include "gzip/gzip_reader.h"
#include "support/test_support.h"
#include "support/zip_fixtures.h"

using namespace testing_support;

// Each case's bytes go to the same x.gz, and the status of the opening decides what is looked at
// next. An opened file must give exactly one member with the size and CRC-32 that the file's last
// eight bytes state.
TEST(GzipReader, OneMemberFromTheTrailer) {
    TempDir t;
    const std::vector<uint8_t> data = plainImage(20000, 4);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        ArchiveOpen status;
        // Compared only for cases that open; the refused ones carry zeros as filler.
        uint32_t size, crc;
    };
    // The second case shows that the trailer is taken at its word: 77 and 0x1234 come back
    // although the stream holds 20000 other bytes. Three bytes with the right start still open,
    // with size and CRC both 0. The "not gzip" case is eleven bytes long and differs in its second
    // byte, 0x8C for 0x8B.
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
        // A refused opening has no reader, so the loop must go on before the member checks use
        // one.
        if (c.status != ArchiveOpen::Opened) {
            EXPECT_FALSE(o.reader) << c.what;
            continue;
        }
        ArchiveMember m;
        ASSERT_TRUE(o.reader->next(m)) << c.what;
        // The reader gives the member an empty name, so a caller has to take a name from
        // elsewhere.
        EXPECT_EQ(std::string(m.name), "") << c.what;
        EXPECT_TRUE(m.crcStored) << c.what;
        EXPECT_EQ(m.size, c.size) << c.what;
        EXPECT_EQ(m.crc, c.crc) << c.what;
        EXPECT_FALSE(o.reader->next(m)) << c.what;
    }
    // A file that cannot be opened is told apart from one that opens but is not gzip.
    EXPECT_EQ(openGzipReader(platform::realDisk(), (t / "missing.gz").c_str()).status, ArchiveOpen::Unreadable);
}

// Reading is checked against a stated size that agrees with the stream, one that is too small,
// none, and one that is too large. Only the sizes below the stream's real length make the read
// fail.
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
        // These are laid out as a gzip trailer, CRC-32 first and then the size, both
        // little-endian. The CRC given here is 0, not that of the data, and the read is still
        // expected to succeed when the size fits.
        appendLe32(bytes, 0);
        appendLe32(bytes, c.stated);
        writeFile(t / "x.gz", bytes);
        ArchiveOpening o = openGzipReader(platform::realDisk(), (t / "x.gz").c_str());
        ASSERT_EQ(o.status, ArchiveOpen::Opened);
        ArchiveMember m;
        ASSERT_TRUE(o.reader->next(m));
        // The 16 spare bytes make room for the check just past the stated size, and keep the
        // buffer from being empty when 0 is stated.
        std::vector<uint8_t> buffer(c.stated + 16, 0xA5);
        const ArchiveRead r = o.reader->read(buffer.data(), static_cast<uint32_t>(buffer.size()));
        EXPECT_EQ(r.ok, c.ok) << c.what;
        EXPECT_EQ(r.produced, c.produced) << c.what;
        // After a failed read the buffer's content is left unchecked; only the result and the
        // count of 0 matter.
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
    // Filled with 0xA5, so that zeros found later can only have come from the read.
    std::vector<uint8_t> buffer(30000, 0xA5);
    const ArchiveRead r = o.reader->read(buffer.data(), 30000);
    EXPECT_TRUE(r.ok && r.kept);
    // The count is what the stream gave, 20000, and leaves out the 10000 zeros that follow it.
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
    // The reader is already open here, so it has to go on with the file now called moved.gz.
    std::filesystem::rename(t / "x.gz", t / "moved.gz");
#ifdef _WIN32
    // Same size but another seed, so a reader that opened the name again would return different
    // bytes.
    writeFile(t / "x.gz", zip_fixtures::gzipFile(plainImage(20000, 7)));
#else
    // Opening a FIFO to read waits for a writer, and there is none here.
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
