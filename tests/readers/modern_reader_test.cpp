// The libarchive reader behind the archive interface: what the member rules
// see of it, its failures and their reasons, and the files it will not open.
// Built only where libarchive is.
#ifdef VORN_HAVE_LIBARCHIVE
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "readers/modern_reader.h"
#include "support/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t ROOM = 2 << 20;

class LibarchiveBehindTheInterface : public ::testing::Test {
protected:
    TempDir dir;
    std::vector<uint8_t> one = plainImage(40000, 3), two = plainImage(30000, 4);
    std::string path;
    std::vector<uint8_t> buf = std::vector<uint8_t>(ROOM);

    void SetUp() override {
        if (!hostProgramExists("/usr/bin/7zz")) GTEST_SKIP() << "7zz is not installed";
        writeFile(dir / "one.rom", one);
        writeFile(dir / "two.rom", two);
        ASSERT_EQ(hostShell(dir.path(), "7zz a -bd -bso0 -bsp0 -m0=Copy a.7z one.rom two.rom"), 0);
        path = dir / "a.7z";
    }
    ArchiveOpening open(ModernLimits limits = {}) { return openModernReader(platform::realDisk(), path.c_str(), limits); }
};

TEST_F(LibarchiveBehindTheInterface, MembersComeAsListedWithoutAStoredCrcAndReadIntoTheBuffer) {
    ArchiveOpening o = open();
    ASSERT_EQ(o.status, ArchiveOpen::Opened);
    ASSERT_TRUE(o.reader);
    EXPECT_EQ(o.fault.reason, "");
    ArchiveReader& r = *o.reader;
    ArchiveMember m;
    m.crcStored = true;
    m.crc = 1;
    ASSERT_TRUE(r.next(m));
    EXPECT_EQ(std::string(m.name, m.nameLength), "one.rom");
    EXPECT_EQ(m.size, one.size());
    EXPECT_TRUE(m.sizeKnown);
    EXPECT_FALSE(m.crcStored);
    EXPECT_EQ(m.crc, 0u);
    const ArchiveRead got = r.read(buf.data(), ROOM);
    EXPECT_TRUE(got.ok);
    EXPECT_TRUE(got.kept);
    EXPECT_FALSE(got.beyondRoom);
    EXPECT_EQ(got.produced, one.size());
    EXPECT_EQ(crcOf(std::vector<uint8_t>(buf.begin(), buf.begin() + got.produced)), crcOf(one));
    // Once only, and the reason says so.
    const ArchiveRead again = r.read(buf.data(), ROOM);
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.fault.reason, "The member was read already");

    // No buffer: refused with a reason, not decoded into nowhere.
    ASSERT_TRUE(r.next(m));
    EXPECT_EQ(std::string(m.name), "two.rom");
    const ArchiveRead none = r.read(nullptr, 0);
    EXPECT_FALSE(none.ok);
    EXPECT_FALSE(none.kept);
    EXPECT_FALSE(none.fault.reason.empty());
    EXPECT_FALSE(r.next(m));
    EXPECT_FALSE(r.listingFault());

    // Closed, it gives nothing more.
    r.close();
    EXPECT_FALSE(r.next(m));
}

TEST_F(LibarchiveBehindTheInterface, FailuresCarryTheirReasonAndSayWhetherTheListingBroke) {
    // A room smaller than a member of listed size is a failed read.
    {
        ArchiveOpening o = open();
        ASSERT_EQ(o.status, ArchiveOpen::Opened);
        ArchiveMember m;
        ASSERT_TRUE(o.reader->next(m));
        const ArchiveRead small = o.reader->read(buf.data(), 39999);
        EXPECT_FALSE(small.ok);
        EXPECT_FALSE(small.beyondRoom);
        EXPECT_EQ(small.fault.reason, "The member is larger than the room for it");
    }
    struct Case {
        const char* what;
        int members;
        uint64_t bytes;
        int readFrom;           // the first member read; those before it are passed over
        int listed;             // members next() gives
        const char* readFailure;  // of the last read, when there is one
        const char* listing;      // listingFault()'s reason at the end
    };
    const Case cases[] = {
        {"whole", MODERN_MEMBER_MAX, MODERN_DECODE_BUDGET, 0, 2, "", nullptr},
        {"one member allowed", 1, MODERN_DECODE_BUDGET, 0, 1, "", "The archive lists more members than allowed"},
        // The second read goes beyond the bytes allowed: that read says why,
        // and the listing that stops after it has nothing to add.
        {"bytes cap met in a read", MODERN_MEMBER_MAX, 50000, 0, 2, "The archive unpacks to more data than allowed",
         nullptr},
        // Members passed over and never reached through cost nothing.
        {"nothing read", MODERN_MEMBER_MAX, 50000, 2, 2, nullptr, nullptr},
        // A member passed over counts once a later one is read, as its
        // block may be decoded to reach that one.
        {"bytes cap met reaching a member", MODERN_MEMBER_MAX, 50000, 1, 2, "The archive unpacks to more data than allowed",
         nullptr},
        {"reached within the cap", MODERN_MEMBER_MAX, 70000, 1, 2, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModernLimits limits;
        limits.members = c.members;
        limits.bytes = c.bytes;
        ArchiveOpening o = open(limits);
        ASSERT_EQ(o.status, ArchiveOpen::Opened);
        ArchiveMember m;
        int listed = 0;
        ArchiveRead last;
        while (o.reader->next(m)) {
            if (listed++ >= c.readFrom) last = o.reader->read(buf.data(), ROOM);
        }
        EXPECT_EQ(listed, c.listed);
        if (c.readFailure) {
            EXPECT_EQ(last.ok, *c.readFailure == '\0');
            EXPECT_EQ(last.fault.reason, c.readFailure);
        }
        const ArchiveFault listing = o.reader->listingFault();
        if (c.listing) {
            ASSERT_TRUE(listing);
            EXPECT_EQ(listing.reason, c.listing);
        } else {
            EXPECT_FALSE(listing) << listing.reason;
        }
    }
}

TEST_F(LibarchiveBehindTheInterface, OnlyARegularFileIsOpenedNeverThroughALinkAndNeverWaiting) {
    writeFile(dir / "junk.7z", std::vector<uint8_t>(5000, 'j'));
    makeDirs(dir / "dir.7z");
    struct Case {
        std::string name;
        ArchiveOpen status;
        const char* failure;
    };
    std::vector<Case> cases = {
        {"junk.7z", ArchiveOpen::NotArchive, "Unrecognized archive format"},
        {"missing.7z", ArchiveOpen::Unreadable, "Cannot open the file"},
        {"dir.7z", ArchiveOpen::Unreadable, "Cannot open the file"},
    };
#ifndef _WIN32
    // Windows has no FIFO, and wine shows a host link as the file it leads to.
    fs::create_symlink(path, dir / "link.7z");
    ASSERT_EQ(hostShell(dir.path(), "mkfifo fifo.7z"), 0);
    cases.push_back({"link.7z", ArchiveOpen::Unreadable, "Cannot open the file"});
    cases.push_back({"fifo.7z", ArchiveOpen::Unreadable, "Cannot open the file"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        const ArchiveOpening o = openModernReader(platform::realDisk(), (dir / c.name).c_str());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(o.status, c.status);
        EXPECT_FALSE(o.reader);
        EXPECT_EQ(o.fault.reason, c.failure);
    }
    // The file the link leads to is untouched and still reads.
    EXPECT_EQ(open().status, ArchiveOpen::Opened);
}

// libarchive checks the CRC of a packed RAR 5 member but not of a stored
// one; the reader checks that against the member's header.
TEST(LibarchiveRar5, AStoredMemberThatDoesNotMatchItsCrcIsRefused) {
    const std::string shared = sharedDir();
    const std::string source = shared + "/corpus/modern/Rar5.none.rar";
    if (shared.empty() || !exists(source)) GTEST_SKIP() << "modern corpus not present";
    TempDir dir;
    const std::vector<uint8_t> whole = readFile(source);
    // exe/test.exe, stored, starts with "MZ"; its 5,001st byte changed.
    std::vector<uint8_t> bytes = whole;
    const auto mz = std::search(bytes.begin(), bytes.end(), std::begin("MZ"), std::begin("MZ") + 2);
    ASSERT_NE(mz, bytes.end());
    mz[5000] ^= 0x55;
    writeFile(dir / "damaged.rar", bytes);
    writeFile(dir / "whole.rar", whole);

    for (const char* name : {"whole.rar", "damaged.rar"}) {
        SCOPED_TRACE(name);
        const bool damaged = name[0] == 'd';
        ModernArchive a;
        ASSERT_TRUE(a.open(platform::realDisk(), (dir / name).c_str()));
        std::vector<uint8_t> buf(ROOM);
        ModernMember m;
        int read = 0;
        while (a.next(m)) {
            uint64_t produced = 0;
            const ModernRead r = a.read(buf.data(), ROOM, produced);
            if (damaged && m.name == "exe/test.exe") {
                EXPECT_EQ(r, ModernRead::Failed);
                EXPECT_EQ(a.error(), "The member's data does not match its CRC-32");
            } else {
                EXPECT_EQ(r, ModernRead::Ok) << m.name << ": " << a.error();
                ++read;
            }
        }
        EXPECT_FALSE(a.failed());
        EXPECT_EQ(read, damaged ? 2 : 3);
    }
}

}  // namespace

#else
#include <gtest/gtest.h>

// The 7z and RAR 5 reader's tests (here, modern_format_test.cpp and the other
// modern_* files) are built only with libarchive.
TEST(ModernReader, NeedsLibarchive) { GTEST_SKIP() << "built without libarchive: no 7z or RAR 5 reader to test"; }
#endif
