/*
 * Checks how ZIP archives are opened, listed and read, using archives built in memory with chosen
 * fields set wrong, archives made by outside tools, and copies with damaged bytes. A test writes
 * the archive to a temporary directory, opens it, walks its entries and reads members into a
 * buffer. These calls go through wrappers that pass them to the reader and add the fault it
 * leaves, if there is one, to a list of text lines. Tests then compare both the result code and
 * that list, so a missing, doubled or wrongly classed report fails. The free wrappers find the
 * list through a file-wide pointer that the fixture sets, so they work only while a fixture object
 * exists.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <zlib.h>

#include "support/test_support.h"
#include "support/zip_fixtures.h"
#include "readers/zip_format.h"

using namespace testing_support;
using zip_fixtures::Archive;
using zip_fixtures::Member;

namespace {

// The texts that stand for a fault's kind in the report lines. The expected lines use the same
// constants, so their wording matters only to a person reading a failure.
const char* const FS = "file system";
const char* const DAMAGED = "damaged";
const char* const UNSUPPORTED = "unsupported";

// A kind without a case of its own becomes "other", which matches none of the expected lines and
// so shows up as a failure.
const char* kindName(FaultKind kind) {
    switch (kind) {
    case FaultKind::FileSystem: return FS;
    case FaultKind::Damaged: return DAMAGED;
    case FaultKind::Unsupported: return UNSUPPORTED;
    default: return "other";
    }
}

// Builds the expected lines as well as the recorded ones, so the two cannot drift apart in form.
std::string line(const std::string& name, const std::string& reason, const std::string& kind) {
    return name + "|" + reason + "|" + kind;
}

// Every fault the reader names, as "name|reason|kind", in order: the calls
// below stand for the reader's and note what each one named.
struct Reports {
    // Grows until a test clears it. Tests that go through several archives clear it before each
    // one, so that a line belongs to the archive at hand.
    std::vector<std::string> lines;
    // The later calls get only the archive pointer, so the path is kept here from the opening.
    // Entries stay after zipClose; if a later archive gets the same address, open() overwrites the
    // old path.
    std::map<const ZipArchive*, std::string> names;

    // A fault converts to true only when one is set, so a call that went well adds no line.
    void note(const std::string& name, const ArchiveFault& fault) {
        if (fault) lines.push_back(line(name, fault.reason, kindName(fault.kind)));
    }
    // The fault is a local because a failed opening gives no archive to hold it. It is noted
    // before the null check, so failures are recorded under the path too.
    ZipArchive* open(const std::string& path) {
        ArchiveFault fault;
        ZipArchive* a = zipOpen(platform::realDisk(), path.c_str(), fault);
        note(path, fault);
        if (a) names[a] = path;
        return a;
    }
    ZipEntry* next(ZipArchive* a) {
        // Cleared first, or a fault left by an earlier call would be noted again for this one.
        a->fault = {};
        ZipEntry* e = zipNextEntry(a);
        note(names[a], a->fault);
        return e;
    }
    // Returns the reader's code unchanged, so a test can check the code and the report separately.
    // The fault is cleared first, as in next().
    int read(ZipArchive* a, const ZipEntry* e, uint8_t* buffer, uint32_t size) {
        a->fault = {};
        const int rc = zipReadMember(a, e, buffer, size);
        note(names[a], a->fault);
        return rc;
    }
};

// Lets the free functions below reach the fixture's list. It is null outside a ZipReader test, and
// they use it without a check.
Reports* reporting = nullptr;  // the running test's

ZipEntry* nextEntry(ZipArchive* a) { return reporting->next(a); }
int readMember(ZipArchive* a, const ZipEntry* e, uint8_t* buffer, uint32_t size) {
    return reporting->read(a, e, buffer, size);
}

// Holds its own copy of the name, so a listing can still be checked after the archive is closed.
struct Listed {
    std::string name;
    uint32_t crc;
    uint32_t size;
};

// Ends at the first null entry, which stands both for the regular end and for a damaged directory;
// only the recorded reports tell the two apart.
std::vector<Listed> listAll(ZipArchive* a) {
    std::vector<Listed> out;
    while (ZipEntry* e = nextEntry(a)) out.push_back({e->name, e->crc, e->uncompressedSize});
    return out;
}

// Gives each test its own directory and an empty report list, since GoogleTest makes a new fixture
// object for every test.
class ZipReader : public ::testing::Test {
protected:
    TempDir dir;
    Reports reports;

    // Returns the full path, which is also the name the report lines carry. Using a name again
    // replaces the earlier file.
    std::string put(const std::string& name, const std::vector<uint8_t>& bytes) {
        writeFile(dir / name, bytes);
        return dir / name;
    }
    // The pointer is set in the constructor, not in SetUp, so a derived fixture can override SetUp
    // without having to call this one.
    ZipReader() { reporting = &reports; }
    ~ZipReader() override { reporting = nullptr; }
    ZipArchive* open(const std::string& path) { return reports.open(path); }
};

TEST_F(ZipReader, OpenFailuresAreReportedOnceWithTheirAdvice) {
    std::vector<uint8_t> noSignature = plainImage(9000, 4);
    // One byte short of the 22 bytes of an end record, so the signature at its start does not
    // count.
    std::vector<uint8_t> tiny = {'P', 'K', 5, 6, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // 21 bytes
    Archive noEntries;
    // This archive and the three after it are valid apart from one field of the end record, which
    // ties each reported reason to that field.
    Archive diskDiffers{.members = {{.name = "a.rom", .data = plainImage(100)}}, .thisDisk = 1};
    Archive entriesDiffer{.members = {{.name = "a.rom", .data = plainImage(100)}}, .entriesOnDisk = 2};
    Archive hugeDirectory{.members = {{.name = "a.rom", .data = plainImage(100)}}, .centralSize = 0xFFFFFF00u};
    Archive farDirectory{.members = {{.name = "a.rom", .data = plainImage(100)}}, .centralOffset = 0x7FFFFFF0u};
    struct Case {
        const char* file;
        std::vector<uint8_t> bytes;
        const char* reason;
        const char* advice;
    };
    // An archive with no entries is refused with the same reason as one spread over several disks.
    // The two last cases point past the end of the file, one by the directory's size and one by
    // its offset.
    const Case cases[] = {
        {"empty.zip", {}, "Empty file", DAMAGED},
        {"nosig.zip", noSignature, "Reading ECD", DAMAGED},
        {"tiny.zip", tiny, "Reading ECD", DAMAGED},
        {"none.zip", zip_fixtures::build(noEntries), "Cannot span disks", UNSUPPORTED},
        {"disk.zip", zip_fixtures::build(diskDiffers), "Cannot span disks", UNSUPPORTED},
        {"count.zip", zip_fixtures::build(entriesDiffer), "Cannot span disks", UNSUPPORTED},
        {"huge.zip", zip_fixtures::build(hugeDirectory), "Reading central directory", DAMAGED},
        {"far.zip", zip_fixtures::build(farDirectory), "Reading central directory", DAMAGED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        reports.lines.clear();
        const std::string path = put(c.file, c.bytes);
        EXPECT_EQ(open(path), nullptr);
        // Comparing the whole list also proves that the failure was reported once only.
        EXPECT_EQ(reports.lines, std::vector<std::string>{line(path, c.reason, c.advice)});
    }

    reports.lines.clear();
    // The file was never written, so the fault has to be of the file system kind, not a damaged
    // archive.
    const std::string missing = dir / "missing.zip";
    EXPECT_EQ(open(missing), nullptr);
    EXPECT_EQ(reports.lines, std::vector<std::string>{line(missing, "Opening for reading", FS)});
}

TEST_F(ZipReader, EndRecordIsTheSignatureNearestTheEndOutsideTheLast21Bytes) {
    // The archives are refused or opened by their comment alone, as this one member is the same in
    // each case.
    const Member m{.name = "game.rom", .data = plainImage(3000)};
    // A fake end record announcing no entries, placed in the archive comment.
    const std::string fake("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);
    struct Case {
        const char* file;
        std::string comment;
        bool opens;
    };
    // 65535 is the longest comment the format's 16-bit length can state. With 21 bytes of the fake
    // at the end, its signature is too near the end for a 22-byte record and the real one is used.
    // One byte more makes the fake complete, and it wins. It also wins with 1500 bytes behind it,
    // since it still lies nearer the end than the real record.
    const Case cases[] = {
        {"long-comment.zip", std::string(65535, 'c'), true},
        {"sig-in-last-21.zip", std::string(10, 'c') + fake.substr(0, 21), true},
        {"fake-at-22.zip", std::string(10, 'c') + fake, false},
        {"fake-early.zip", fake + std::string(1500, 'c'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        reports.lines.clear();
        const std::string path = put(c.file, zip_fixtures::build({.members = {m}, .comment = c.comment}));
        ZipArchive* a = open(path);
        if (c.opens) {
            ASSERT_NE(a, nullptr);
            EXPECT_TRUE(reports.lines.empty());
            const auto listed = listAll(a);
            ASSERT_EQ(listed.size(), 1u);
            EXPECT_EQ(listed[0].name, "game.rom");
            zipClose(a);
        } else {
            EXPECT_EQ(a, nullptr);
            // The fake announces zero entries, so this reason shows that the fake was taken for
            // the end record.
            EXPECT_EQ(reports.lines, std::vector<std::string>{line(path, "Cannot span disks", UNSUPPORTED)});
        }
    }
}

TEST_F(ZipReader, EndRecordFarBeforeTheEndIsStillFound) {
    // 3 MiB of junk after the end record: found only once the window has
    // grown past the first mebibyte.
    Archive a{.members = {{.name = "far.rom", .data = plainImage(20000, 2)}}, .trailing = std::vector<uint8_t>(3u << 20, 0x55)};
    const std::string path = put("far.zip", zip_fixtures::build(a));
    ZipArchive* z = open(path);
    ASSERT_NE(z, nullptr);
    ZipEntry* e = nextEntry(z);
    ASSERT_NE(e, nullptr);
    std::vector<uint8_t> buf(e->uncompressedSize);
    // Reading the member as well shows that the offsets still count from the start of the file,
    // whatever lies behind the end record.
    EXPECT_EQ(readMember(z, e, buf.data(), static_cast<uint32_t>(buf.size())), 0);
    EXPECT_EQ(buf, plainImage(20000, 2));
    zipClose(z);
    EXPECT_TRUE(reports.lines.empty());
}

TEST_F(ZipReader, ListingGivesEveryFieldAndStopsAtANameRunningPastTheDirectory) {
    Archive a{.members = {
                  {.name = "one.rom", .data = plainImage(500, 1), .comment = "first"},
                  {.name = "two.mx2", .data = plainImage(700, 2), .method = 0, .centralExtra = {1, 2, 3, 4}},
              }};
    const std::string path = put("list.zip", zip_fixtures::build(a));
    ZipArchive* z = open(path);
    ASSERT_NE(z, nullptr);
    ZipEntry* e = nextEntry(z);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "one.rom");
    // The member was given no method, so this is the builder's default, deflate; the second member
    // asks for 0, stored.
    EXPECT_EQ(e->method, 8);
    EXPECT_EQ(e->versionNeeded, 20);
    EXPECT_EQ(e->crc, crcOf(plainImage(500, 1)));
    EXPECT_EQ(e->uncompressedSize, 500u);
    // The first local header stands at the very start of the file.
    EXPECT_EQ(e->localHeaderOffset, 0u);
    EXPECT_EQ(e->commentLength, 5);
    e = nextEntry(z);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "two.mx2");
    EXPECT_EQ(e->method, 0);
    EXPECT_EQ(e->extraLength, 4);
    // A stored member takes as many bytes packed as unpacked.
    EXPECT_EQ(e->compressedSize, 700u);
    EXPECT_EQ(nextEntry(z), nullptr);
    zipClose(z);
    EXPECT_TRUE(reports.lines.empty());

    // The second entry claims a name of 500 bytes, but from its start the directory has only 46 +
    // 7 + 46 + 9 = 108 bytes left. The third entry is sound, yet it is not listed, because its
    // place follows from the length of the one before.
    Archive cut{.members = {{.name = "ok.rom", .data = plainImage(100, 1)},
                            {.name = "bad.rom", .data = plainImage(100, 2), .nameLength = 500},
                            {.name = "after.rom", .data = plainImage(100, 3)}}};
    const std::string cutPath = put("cut.zip", zip_fixtures::build(cut));
    z = open(cutPath);
    ASSERT_NE(z, nullptr);
    const auto listed = listAll(z);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "ok.rom");
    EXPECT_EQ(nextEntry(z), nullptr);  // the listing cannot go on
    zipClose(z);
    // Only the first line is compared, because the listing was asked to go on once more after the
    // fault.
    EXPECT_EQ(reports.lines[0], line(cutPath, "Invalid filename length in directory", DAMAGED));
}

// A directory entry has 46 fixed bytes before its name, and "ok.rom" adds 6. A size of 46 + 6 + 20
// = 72 therefore ends the directory 20 bytes into the second entry's fixed part, which is reported
// like a name that runs too far.
TEST_F(ZipReader, TruncatedCentralDirectoryEndsTheListingWithAReport) {
    Archive a{.members = {{.name = "ok.rom", .data = plainImage(100, 1)}, {.name = "lost.rom", .data = plainImage(100, 2)}}};
    // The directory's size covers the first entry and 20 bytes of the second.
    a.centralSize = 46 + 6 + 20;
    const std::string path = put("short.zip", zip_fixtures::build(a));
    ZipArchive* z = open(path);
    ASSERT_NE(z, nullptr);
    const auto listed = listAll(z);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "ok.rom");
    zipClose(z);
    EXPECT_EQ(reports.lines, std::vector<std::string>{line(path, "Invalid filename length in directory", DAMAGED)});
}

TEST_F(ZipReader, ReadMemberResultsAndReasons) {
    const std::vector<uint8_t> img = plainImage(100000, 9);  // incompressible: several 32 KiB input blocks
    const std::vector<uint8_t> small = zip_fixtures::textureImage(20000, 3);
    // The length of the real stream. The two cases with bytes behind the stream add 10 and 40000
    // to it, so the claimed size runs past the stream by a known amount.
    const uint32_t deflatedSmall = static_cast<uint32_t>(zip_fixtures::rawDeflate(small).size());
    struct Case {
        const char* label;
        Member member;
        // In this table 0 is a whole read, -1 a header or data that could not be read from the
        // file, -2 a feature that is not supported, and -3 data that does not fit the announced
        // sizes.
        int result;
        const char* reason;  // nullptr: no report
        const char* advice;
    };
    // Fields not named keep the builder's defaults, so a case differs from a good member only in
    // what it lists. The stored member with version 21, system 3 and disk 4 is read, while each of
    // these kinds of value gets a deflated member refused: the checks depend on the method.
    const Case cases[] = {
        {"deflated", {.data = img}, 0, nullptr, nullptr},
        {"stored", {.data = small, .method = 0}, 0, nullptr, nullptr},
        {"stored version 21", {.data = small, .method = 0, .versionNeeded = 21, .systemNeeded = 3, .diskNumberStart = 4}, 0, nullptr, nullptr},
        {"local extra longer", {.data = small, .localExtra = std::vector<uint8_t>(300, 0xEE)}, 0, nullptr, nullptr},
        {"stored sizes differ", {.data = small, .method = 0, .uncompressedSize = 19999}, -3,
         "Wrong uncompressed size in store compression", DAMAGED},
        {"version 21", {.data = small, .versionNeeded = 21}, -2, "Version too new", UNSUPPORTED},
        {"system byte", {.data = small, .systemNeeded = 3}, -2, "OS not supported", UNSUPPORTED},
        {"disk start", {.data = small, .diskNumberStart = 1}, -2, "Cannot span disks", UNSUPPORTED},
        {"method 12", {.data = small, .method = 12}, -2, "Compression method unsupported", UNSUPPORTED},
        {"method 9", {.data = small, .method = 9}, -2, "Compression method unsupported", UNSUPPORTED},
        {"stored empty", {.data = {}, .method = 0}, 0, nullptr, nullptr},  // nothing of nothing is a whole read
        {"deflated compressed 0", {.data = small, .compressedSize = 0}, -3, "Inflating compressed data", DAMAGED},
        {"stream yields less", {.data = small, .uncompressedSize = 20001}, -3, "Inflating compressed data", DAMAGED},
        {"stream yields more", {.data = small, .uncompressedSize = 19999}, -3, "Inflating compressed data", DAMAGED},
        // "Unread" counts bytes not yet read from the file: slack within the
        // last 32 KiB block goes unnoticed, a whole block more does not.
        {"slack in the last block", {.data = small, .compressedSize = deflatedSmall + 10, .payloadTail = std::vector<uint8_t>(10, 1)}, 0,
         nullptr, nullptr},
        {"stream ends early", {.data = small, .compressedSize = deflatedSmall + 40000, .payloadTail = std::vector<uint8_t>(40000, 1)}, -3,
         "Inflating compressed data", DAMAGED},
        {"deflated past end of file", {.data = small, .compressedSize = 0x7FFFFFF0u}, -3, "Inflating compressed data", DAMAGED},
        {"stored past end of file", {.data = small, .method = 0, .compressedSize = 0x100000, .uncompressedSize = 0x100000}, -1,
         "Reading compressed data", DAMAGED},
        {"header past end of file", {.data = small, .localHeaderOffset = 0x7FFF0000u}, -1, "Reading header", DAMAGED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        reports.lines.clear();
        // The table is constant, so the name is set on a copy.
        Member m = c.member;
        m.name = "member.rom";
        const std::string path = put("member.zip", zip_fixtures::build({.members = {m}}));
        ZipArchive* z = open(path);
        ASSERT_NE(z, nullptr);
        ZipEntry* e = nextEntry(z);
        ASSERT_NE(e, nullptr);
        // The bytes behind the announced size are guards filled with 0xA5. For a member of size 0
        // the buffer is still 17 bytes long.
        std::vector<uint8_t> buf(std::max<uint32_t>(e->uncompressedSize, 1) + 16, 0xA5);
        // The size passed includes the guards, so the reader's own check of the buffer does not
        // stop it from writing there; only keeping to the announced size does.
        const int rc = readMember(z, e, buf.data(), static_cast<uint32_t>(buf.size()));
        EXPECT_EQ(rc, c.result);
        const std::vector<std::string> expected =
            c.reason ? std::vector<std::string>{line(path, c.reason, c.advice)} : std::vector<std::string>{};
        EXPECT_EQ(reports.lines, expected);
        if (rc == 0) {
            // Compares with the data put into the archive, not with the sizes in the entry, which
            // some cases change.
            EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + c.member.data.size()), c.member.data);
        }
        // Nothing is ever written past the announced size.
        for (size_t i = e->uncompressedSize; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xA5) << "byte " << i;
        zipClose(z);
    }
}

TEST_F(ZipReader, ABufferSmallerThanTheMemberIsNeverWritten) {
    const std::vector<uint8_t> img = zip_fixtures::textureImage(20000, 5);
    // Stored and deflated data take different paths to the buffer, so both must refuse it.
    for (uint16_t method : {0, 8}) {
        SCOPED_TRACE(method);
        const std::string path = put("m.zip", zip_fixtures::build({.members = {{.name = "m.rom", .data = img, .method = method}}}));
        ZipArchive* z = open(path);
        ASSERT_NE(z, nullptr);
        ZipEntry* e = nextEntry(z);
        ASSERT_NE(e, nullptr);
        std::vector<uint8_t> buf(20000, 0xA5);
        // The vector really holds 20000 bytes and only the size passed is one short, so a stray
        // write would land inside it and be seen by the next check.
        EXPECT_EQ(readMember(z, e, buf.data(), 19999), -1);
        EXPECT_EQ(buf, std::vector<uint8_t>(20000, 0xA5));
        // The refusal must not use up the entry: the same one is read whole once the size is
        // right.
        EXPECT_EQ(readMember(z, e, buf.data(), 20000), 0);
        EXPECT_EQ(buf, img);
        zipClose(z);
    }
}

TEST_F(ZipReader, MembersSharingTheirDataCannotUnpackWithoutBound) {
    // One MiB of almost nothing but zeros, which deflate packs to about a thousandth of its size.
    std::vector<uint8_t> zeros(0x100000, 0);
    zeros[0] = 'A';
    zeros[1] = 'B';
    const uint32_t packed = static_cast<uint32_t>(zip_fixtures::rawDeflate(zeros).size());
    // 2,000 directory entries all pointing at the first member's data.
    Archive bomb{.members = {{.name = "a.rom", .data = zeros}}};
    // These entries bring no data of their own. Each repeats the CRC and sizes of the first member
    // and points at offset 0, so taken singly each looks like a good member.
    for (int i = 0; i < 2000; ++i)
        bomb.members.push_back({.name = "a.rom", .crc = crcOf(zeros), .compressedSize = packed, .uncompressedSize = 0x100000,
                                .localHeaderOffset = 0});
    const std::string path = put("bomb.zip", zip_fixtures::build(bomb));
    ZipArchive* z = open(path);
    ASSERT_NE(z, nullptr);
    std::vector<uint8_t> buf(0x100000);
    // The number of reads before the limit is left open; the checks below ask only that there are
    // some and that they stay far below 2000.
    int read = 0, refused = 0;
    while (ZipEntry* e = nextEntry(z)) {
        const int rc = readMember(z, e, buf.data(), static_cast<uint32_t>(buf.size()));
        if (rc == 0) {
            // Once one member is refused, the later ones must be too, since they add to the same
            // total.
            ASSERT_EQ(refused, 0) << "a read after a refusal";
            ++read;
        } else {
            ASSERT_EQ(rc, -3);
            ++refused;
        }
    }
    zipClose(z);
    // Keeps the test from passing on a reader that refuses every entry.
    EXPECT_GT(read, 0);
    EXPECT_LT(read, 400);  // far less than the 2 GiB the directory announces
    // Each refusal adds exactly one line, and the successful reads add none.
    ASSERT_EQ(reports.lines.size(), static_cast<size_t>(refused));
    EXPECT_EQ(reports.lines.back(), line(path, "Inflating compressed data", DAMAGED));

    // Members as compressible as deflate allows, each with data of its own,
    // are all read.
    Archive dense;
    // Here 40 MiB come out of 40 separate streams. The ratio is as high as for a shared member
    // read once, so a limit on the ratio of output to packed data must leave room for it.
    for (int i = 0; i < 40; ++i) dense.members.push_back({.name = "z" + std::to_string(i) + ".rom", .data = zeros});
    const std::string densePath = put("dense.zip", zip_fixtures::build(dense));
    // Drops the refusals of the first archive, so that the last check sees this one alone.
    reports.lines.clear();
    z = open(densePath);
    ASSERT_NE(z, nullptr);
    read = 0;
    while (ZipEntry* e = nextEntry(z)) read += readMember(z, e, buf.data(), static_cast<uint32_t>(buf.size())) == 0;
    zipClose(z);
    EXPECT_EQ(read, 40);
    EXPECT_TRUE(reports.lines.empty());
}

// Calls the inflater directly on a file that holds only the deflate stream, without an archive or
// its directory. It therefore bypasses the report list, and only the result codes are checked.
TEST_F(ZipReader, InflateWorksOnItsOwnInputState) {
    const std::vector<uint8_t> img = plainImage(70000, 6);
    const std::vector<uint8_t> packed = zip_fixtures::rawDeflate(img);
    const std::string path = put("raw.bin", packed);
    // One input state serves both calls below, so the second also shows that a finished run leaves
    // nothing behind that the next would take for input.
    auto input = std::make_unique<ZipInflateInput>();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> out(img.size());
    EXPECT_EQ(zipInflate(out.data(), static_cast<uint32_t>(out.size()), static_cast<uint32_t>(packed.size()), f, *input), 0);
    EXPECT_EQ(out, img);
    // Cut short by the end of the file.
    std::rewind(f);
    // The claimed size is 5000 bytes more than the file holds. The stream itself is complete, but
    // the missing input still makes the read fail.
    EXPECT_EQ(zipInflate(out.data(), static_cast<uint32_t>(out.size()), static_cast<uint32_t>(packed.size()) + 5000, f, *input), -1);
    std::fclose(f);
}

// Archives made by independent tools, read back byte for byte or refused.
class ToolArchives : public ZipReader {
protected:
    // A member initialiser, so the image exists before SetUp() writes it to disk.
    std::vector<uint8_t> image = zip_fixtures::textureImage(40002, 11);
    // The outside tools take their input from the directory, so the image has to lie there before
    // a test body runs.
    void SetUp() override { writeFile(dir / "game.rom", image); }

    // Opens the archive, finds game.rom and reads it; returns the result.
    int readGame(const std::string& file, std::vector<uint8_t>& out, uint32_t* storedCrc = nullptr) {
        ZipArchive* z = open(dir / file);
        // 99 means the archive did not open and 98 that it has no game.rom. Both lie outside the
        // reader's codes of 0 to -3, so a failed check shows which step went wrong.
        if (!z) return 99;
        int rc = 98;
        while (ZipEntry* e = nextEntry(z)) {
            if (std::string(e->name) != "game.rom") continue;
            // Sized from the directory entry, so the buffer is exactly as large as the announced
            // member, with no room to spare.
            out.assign(e->uncompressedSize, 0);
            if (storedCrc) *storedCrc = e->crc;
            rc = readMember(z, e, out.data(), static_cast<uint32_t>(out.size()));
            break;
        }
        zipClose(z);
        return rc;
    }
};

TEST_F(ToolArchives, InfoZipStoredDeflatedCommentedAndWithDataDescriptors) {
    if (!zip_fixtures::haveTool("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
    writeFile(dir / "readme.txt", std::vector<uint8_t>(300, 'r'));
    ASSERT_TRUE(zip_fixtures::shell(dir.path(), "zip -q -0 stored.zip game.rom readme.txt"));
    // The text file comes first here and second in the stored archive, so finding game.rom also
    // takes stepping over another entry.
    ASSERT_TRUE(zip_fixtures::shell(dir.path(), "zip -q -9 deflated.zip readme.txt game.rom"));
    ASSERT_TRUE(zip_fixtures::shell(dir.path(), "cp deflated.zip commented.zip && echo 'an archive comment' | zip -q -z commented.zip"));
    ASSERT_TRUE(zip_fixtures::shell(dir.path(), "zip -q -fd descriptors.zip game.rom"));
    // Zip writes to a pipe here and cannot go back to fill in the local header, so CRC and sizes
    // come after the data. The reader has to take them from the central directory.
    ASSERT_TRUE(zip_fixtures::shell(dir.path(), "zip -q -fz- - game.rom | cat > piped.zip"));
    for (const char* file : {"stored.zip", "deflated.zip", "commented.zip", "descriptors.zip", "piped.zip"}) {
        SCOPED_TRACE(file);
        std::vector<uint8_t> out;
        uint32_t crc = 0;
        EXPECT_EQ(readGame(file, out, &crc), 0);
        EXPECT_EQ(out, image);
        // The entry's CRC is compared with one computed from the original image, apart from the
        // check of the bytes.
        EXPECT_EQ(crc, crcOf(image));
    }
    EXPECT_TRUE(reports.lines.empty());
}

TEST_F(ToolArchives, SevenZipDeflateIsReadAndDeflate64AndBzip2AreRefused) {
    if (!zip_fixtures::haveTool("7z")) GTEST_SKIP() << "7z is not installed";
    ASSERT_TRUE(zip_fixtures::shell(dir.path(), "7z a -tzip -mm=Deflate d.zip game.rom"));
    // The tool marks this member as method 9 and the next one as method 12, so neither may be
    // handed to the deflate reader.
    ASSERT_TRUE(zip_fixtures::shell(dir.path(), "7z a -tzip -mm=Deflate64 d64.zip game.rom"));
    ASSERT_TRUE(zip_fixtures::shell(dir.path(), "7z a -tzip -mm=BZip2 bz.zip game.rom"));
    std::vector<uint8_t> out;
    EXPECT_EQ(readGame("d.zip", out), 0);
    EXPECT_EQ(out, image);
    // Checked before the refused archives are opened, so that the list below holds their two lines
    // alone.
    EXPECT_TRUE(reports.lines.empty());
    // Methods 9 and 12.
    EXPECT_EQ(readGame("d64.zip", out), -2);
    EXPECT_EQ(readGame("bz.zip", out), -2);
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // the macro's arguments.
    EXPECT_EQ(reports.lines, (std::vector<std::string>{line(dir / "d64.zip", "Compression method unsupported", UNSUPPORTED),
                                                       line(dir / "bz.zip", "Compression method unsupported", UNSUPPORTED)}));
}

TEST_F(ToolArchives, PythonZipfileAndZip64) {
    if (!zip_fixtures::haveTool("python3")) GTEST_SKIP() << "python3 is not installed";
    // Three archives come from one script: two with a second small member, stored and deflated,
    // and one whose single member is written with ZIP64 fields though its size does not call for
    // them.
    ASSERT_TRUE(zip_fixtures::shell(dir.path(), "python3 -c \"import zipfile\n"
                                                "for n, m in (('py-stored.zip', zipfile.ZIP_STORED), ('py-deflated.zip', zipfile.ZIP_DEFLATED)):\n"
                                                "    with zipfile.ZipFile(n, 'w', m) as z: z.write('game.rom'); z.writestr('note.txt', 'x' * 99)\n"
                                                "with zipfile.ZipFile('py64.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                                "    with z.open('game.rom', 'w', force_zip64=True) as f: f.write(open('game.rom', 'rb').read())\n\""));
    for (const char* file : {"py-stored.zip", "py-deflated.zip"}) {
        SCOPED_TRACE(file);
        std::vector<uint8_t> out;
        EXPECT_EQ(readGame(file, out), 0);
        EXPECT_EQ(out, image);
    }
    EXPECT_TRUE(reports.lines.empty());
    // A forced ZIP64 member: newer Pythons say it needs version 4.5, which is
    // refused; older ones say 2.0, and then the member is read through the
    // ZIP64 extra field of its local header, whose length is honoured.
    const std::vector<uint8_t> bytes = readFile(dir / "py64.zip");
    const uint8_t central[4] = {'P', 'K', 1, 2};
    // Finds the first central directory header by its signature. The version needed is the 16-bit
    // number at offset 6, low byte first, so at[6] is 45 for version 4.5 and 20 for 2.0.
    const auto at = std::search(bytes.begin(), bytes.end(), central, central + 4);
    ASSERT_LT(at + 7, bytes.end());
    const int versionNeeded = at[6];
    std::vector<uint8_t> out;
    // 20 is the highest version read for a deflated member, so this follows the reader's own limit
    // and not the version of Python.
    if (versionNeeded > 20) {
        EXPECT_EQ(readGame("py64.zip", out), -2);
        EXPECT_EQ(reports.lines, std::vector<std::string>{line(dir / "py64.zip", "Version too new", UNSUPPORTED)});
    } else {
        EXPECT_EQ(readGame("py64.zip", out), 0);
        EXPECT_EQ(out, image);
        EXPECT_TRUE(reports.lines.empty());
    }
}

TEST_F(ToolArchives, InfoZipZip64DirectoryIsRefusedAtOpening) {
    if (!zip_fixtures::haveTool("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
    ASSERT_TRUE(zip_fixtures::shell(dir.path(), "zip -q -fz z64.zip game.rom"));
    // Its end record gives the directory offset as 0xFFFFFFFF, which the
    // 32-bit fseek of Windows takes as -1: there the seek itself fails.
    EXPECT_EQ(open(dir / "z64.zip"), nullptr);
    const char* reason = ON_WINDOWS ? "Seeking to central directory" : "Reading central directory";
    EXPECT_EQ(reports.lines, std::vector<std::string>{line(dir / "z64.zip", reason, DAMAGED)});
}

// Damaged copies of a real archive: every cut and every flipped byte is
// refused or read without fault (the sanitizer build checks the "without").
TEST_F(ToolArchives, DamagedCopiesNeverFault) {
    // One deflated member, one stored member and a comment, so the damage can reach both ways of
    // reading and the end record.
    const std::vector<uint8_t> good = zip_fixtures::build(
        {.members = {{.name = "game.rom", .data = image}, {.name = "b.rom", .data = plainImage(3000), .method = 0}}, .comment = "c"});
    // Larger than the biggest size that tryAll lets through, 0x100400, so a damaged size field
    // cannot lead to a read past this buffer.
    std::vector<uint8_t> out(0x100400 + 65536);
    std::vector<std::string> known;
    // Collects each reason with its kind as the report lines show them. The loop counts up to
    // MethodUnsupported, so a reason placed after it in the enumeration would be missing here and
    // be taken for unknown.
    for (int r = 0; r <= static_cast<int>(ZipReason::MethodUnsupported); ++r) {
        const ZipReason reason = static_cast<ZipReason>(r);
        known.push_back(std::string(zipReasonText(reason)) + "|" + kindName(zipReasonKind(reason)));
    }
    // A failed ASSERT inside the lambda leaves only the lambda, so the remaining damaged copies
    // are still tried.
    auto tryAll = [&](const std::vector<uint8_t>& bytes) {
        reports.lines.clear();
        const std::string path = put("bad.zip", bytes);
        ZipArchive* z = open(path);
        // Counts failed calls, to be set against the number of report lines below.
        int results = z ? 0 : 1;  // a failed opening is one reported result
        if (z) {
            while (ZipEntry* e = nextEntry(z)) {
                // Damage can turn a size into almost 4 GiB. Such entries are passed over without a
                // read, and so without a result or a report.
                if (e->uncompressedSize > 0x100400) continue;
                const int rc = readMember(z, e, out.data(), e->uncompressedSize);
                ASSERT_TRUE(rc == 0 || rc == -1 || rc == -2 || rc == -3) << rc;
                if (rc != 0) ++results;
            }
            zipClose(z);
        }
        // Each failure is reported once, with a reason and advice from the table
        // (a damaged directory entry adds one report without a result).
        ASSERT_GE(reports.lines.size(), static_cast<size_t>(results));
        // One line more than the failures is allowed, because a listing that stops at a damaged
        // entry reports it but returns only a null entry.
        ASSERT_LE(reports.lines.size(), static_cast<size_t>(results) + 1);
        for (const std::string& l : reports.lines) {
            // rfind with position 0 can match only at the start, so this tests that the line
            // begins with the path.
            ASSERT_EQ(l.rfind(path + "|", 0), 0u) << l;
            ASSERT_NE(std::find(known.begin(), known.end(), l.substr(path.size() + 1)), known.end()) << l;
        }
    };
    // Cuts at 0, 97, 194 bytes and so on; the first one is an empty file.
    for (size_t cut = 0; cut < good.size(); cut += 97) tryAll(std::vector<uint8_t>(good.begin(), good.begin() + cut));
    // A fixed start value makes every run try the same 300 damaged copies, so a failure can be
    // repeated.
    uint32_t s = 12345;
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> bad = good;
        // Rounds k = 0 and 2 hit one of the last 200 bytes, k = 1 and 3 any byte of the file.
        for (int k = 0; k < 4; ++k) {
            // The unsigned product wraps modulo 2^32, which the language defines, so the sequence
            // is the same everywhere.
            s = s * 1103515245u + 12345u;
            // Mostly in the headers and directory, where the numbers are.
            const size_t at = (k % 2) ? (s >> 8) % bad.size() : bad.size() - 1 - (s >> 8) % 200;
            // The new value comes from the top byte of s and may equal the old one, so a copy can
            // differ in fewer than four places.
            bad[at] = static_cast<uint8_t>(s >> 24);
        }
        tryAll(bad);
    }
}

}  // namespace
