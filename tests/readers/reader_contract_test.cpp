// What every reader promises behind the archive interface, format by
// format: it opens, lists its members in order, reads each one to the bytes
// packed, lists and reads the same again after restart(), gives nothing
// after close(), and says why a damaged archive does not read.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "platform/disk.h"
#include "readers/gzip_reader.h"
#include "readers/rar_reader.h"
#include "readers/zip_reader.h"
#ifdef VORN_HAVE_LIBARCHIVE
#include "readers/modern_reader.h"
#include "support/rar5_writer.h"
#endif
#include "support/rar_stream_writer.h"
#include "support/test_support.h"
#include "support/zip_fixtures.h"

using namespace testing_support;

namespace {

constexpr uint32_t ROOM = 1u << 20;

struct Packed {
    std::string name;
    std::vector<uint8_t> bytes;
    bool operator==(const Packed&) const = default;
};

const std::vector<Packed>& twoMembers() {
    static const std::vector<Packed> members = {{"a.rom", plainImage(20000, 1)}, {"dir/b.rom", plainImage(3000, 2)}};
    return members;
}

// Writes the archive of `members` at path; false when this machine cannot
// make one (the message says why).
using Maker = std::function<bool(const TempDir&, const std::string& path, const std::vector<Packed>& members,
                                 std::string& why)>;
using Opener = std::function<ArchiveOpening(const std::string& path)>;

struct Format {
    const char* what;
    bool oneMember;           // gzip: one member, without a name
    bool countsWithoutBuffer; // read(nullptr, 0) decodes and counts (RAR only)
    bool saysWhy;             // a damaged member fails with a fault
    Maker make;
    Opener open;
};

OwnedFile entry(const std::string& path) { return OwnedFile(platform::realDisk().openEntry(path.c_str())); }

bool makeZip(const TempDir&, const std::string& path, const std::vector<Packed>& members, std::string&) {
    zip_fixtures::Archive a;
    for (size_t i = 0; i < members.size(); ++i) {
        zip_fixtures::Member m{members[i].name, members[i].bytes};
        m.method = i == 0 ? 8 : 0;  // one deflated, one stored
        a.members.push_back(m);
    }
    writeFile(path, zip_fixtures::build(a));
    return true;
}

bool makeRar(const TempDir&, const std::string& path, const std::vector<Packed>& members, std::string&) {
    std::vector<rar_writer::ArchiveMember> m;
    for (size_t i = 0; i < members.size(); ++i)
        m.push_back(i == 0 ? rar_writer::packedMember(members[i].name, rar_writer::packLiterals(members[i].bytes))
                           : rar_writer::storedMember(members[i].name, members[i].bytes));
    writeFile(path, rar_writer::buildArchive(m, false));
    return true;
}

bool makeGzip(const TempDir&, const std::string& path, const std::vector<Packed>& members, std::string&) {
    writeFile(path, zip_fixtures::gzipFile(members.at(0).bytes));
    return true;
}

#ifdef VORN_HAVE_LIBARCHIVE
bool makeSevenZip(const TempDir& t, const std::string& path, const std::vector<Packed>& members, std::string& why) {
    if (!hostProgramExists("/usr/bin/7zz")) {
        why = "7zz is not installed";
        return false;
    }
    std::string names;
    for (const Packed& m : members) {
        makeDirs(textOf(pathOf(t / ("in/" + m.name)).parent_path()));
        writeFile(t / ("in/" + m.name), m.bytes);
        names += " " + m.name;
    }
    if (hostShell(t / "in", "7zz a -bd -bso0 -bsp0 ../a.7z" + names) != 0) {
        why = "7zz failed";
        return false;
    }
    writeFile(path, readFile(t / "a.7z"));
    return true;
}

bool makeRar5(const TempDir&, const std::string& path, const std::vector<Packed>& members, std::string&) {
    std::vector<rar5_writer::Member> m;
    for (const Packed& p : members) m.emplace_back(p.name, p.bytes);
    writeFile(path, rar5_writer::archive(m));
    return true;
}
#endif

const std::vector<Format>& formats() {
    static const std::vector<Format> all = {
        {"ZIP", false, false, true, makeZip, [](const std::string& p) { return openZipReader(entry(p)); }},
        {"RAR", false, true, false, makeRar,
         [](const std::string& p) { return openRarReader(platform::realDisk(), entry(p), p.c_str(), ROOM); }},
        {"gzip", true, false, false, makeGzip, [](const std::string& p) { return openGzipReader(entry(p)); }},
#ifdef VORN_HAVE_LIBARCHIVE
        {"7z", false, false, true, makeSevenZip, [](const std::string& p) { return openModernReader(entry(p)); }},
        {"RAR 5", false, false, true, makeRar5, [](const std::string& p) { return openModernReader(entry(p)); }},
#endif
    };
    return all;
}

// One listing from where the reader stands: each member as it reads into
// the buffer. A read that fails ends it, with that read's fault; reaching
// the end gives the listing's fault (none at a whole end). short_: a member
// gave fewer bytes than its stated size or not its stored CRC.
struct Listing {
    std::vector<Packed> members;
    bool readFailed = false;
    bool short_ = false;
    ArchiveFault fault;
};

Listing listAndRead(ArchiveReader& r) {
    Listing l;
    ArchiveMember m;
    std::vector<uint8_t> buffer(ROOM);
    while (r.next(m)) {
        const std::string name(m.name, m.nameLength);
        const ArchiveRead got = r.read(buffer.data(), ROOM);
        if (!got.ok || !got.kept) {
            l.readFailed = true;
            l.fault = got.fault;
            return l;
        }
        l.members.push_back({name, std::vector<uint8_t>(buffer.begin(), buffer.begin() + got.produced)});
        if (got.produced != m.size || (m.crcStored && m.crc != crcOf(l.members.back().bytes))) l.short_ = true;
    }
    l.fault = r.listingFault();
    return l;
}

void expectWhole(const Listing& l, const std::vector<Packed>& members, const char* what) {
    EXPECT_EQ(l.members, members) << what;
    EXPECT_FALSE(l.readFailed) << what << ": " << l.fault.reason;
    EXPECT_FALSE(l.short_) << what << ": a member short of its size or its stored CRC";
    EXPECT_FALSE(l.fault) << what << ": " << l.fault.reason;
}

// The members an archive of the format holds: two, or one without a name.
std::vector<Packed> membersOf(const Format& f) {
    std::vector<Packed> members = twoMembers();
    if (f.oneMember) members = {{"", members[0].bytes}};
    return members;
}

// Makes t/a of the format; says so when this machine cannot.
bool madeArchive(const Format& f, const TempDir& t, const std::vector<Packed>& members) {
    std::string why;
    if (f.make(t, t / "a", members, why)) return true;
    std::printf("%s: not checked, %s\n", f.what, why.c_str());
    return false;
}

TEST(ReaderContract, EachReaderListsReadsRestartsAndCloses) {
    for (const Format& f : formats()) {
        SCOPED_TRACE(f.what);
        TempDir t;
        const std::vector<Packed> members = membersOf(f);
        if (!madeArchive(f, t, members)) continue;
        ArchiveOpening o = f.open(t / "a");
        ASSERT_EQ(o.status, ArchiveOpen::Opened) << o.fault.reason;
        ASSERT_TRUE(o.reader);
        EXPECT_FALSE(o.fault);
        ArchiveReader& r = *o.reader;

        expectWhole(listAndRead(r), members, "first listing");
        ArchiveMember m;
        EXPECT_FALSE(r.next(m)) << "after the end";

        ASSERT_TRUE(r.restart());
        expectWhole(listAndRead(r), members, "after restart");

        // Without a buffer a member is counted, not kept, by the readers
        // that can; the others fail the read, and the listing goes on.
        ASSERT_TRUE(r.restart());
        for (const Packed& p : members) {
            ASSERT_TRUE(r.next(m));
            const ArchiveRead counted = r.read(nullptr, 0);
            EXPECT_FALSE(counted.kept) << p.name;
            EXPECT_EQ(counted.ok, f.countsWithoutBuffer) << p.name;
            EXPECT_EQ(counted.produced, f.countsWithoutBuffer ? p.bytes.size() : 0u) << p.name;
        }
        EXPECT_FALSE(r.next(m)) << "after the end";

        r.close();
        EXPECT_FALSE(r.next(m)) << "after close";
        EXPECT_FALSE(r.restart()) << "after close";
    }
}

TEST(ReaderContract, EachReaderSaysWhyADamagedArchiveDoesNotRead) {
    for (const Format& f : formats()) {
        SCOPED_TRACE(f.what);
        TempDir t;
        const std::vector<Packed> members = membersOf(f);
        if (!madeArchive(f, t, members)) continue;
        // Cut inside the first member's data: its tail, the members after
        // it and any listing at the end are gone.
        std::vector<uint8_t> bytes = readFile(t / "a");
        bytes.resize(bytes.size() / 3);
        writeFile(t / "a", bytes);
        ArchiveOpening o = f.open(t / "a");
        if (o.status != ArchiveOpen::Opened) {
            EXPECT_EQ(o.status, ArchiveOpen::NotArchive);
            EXPECT_TRUE(o.fault) << "the opening says why";
            continue;
        }
        const Listing l = listAndRead(*o.reader);
        EXPECT_NE(l.members, members);
        EXPECT_TRUE(l.readFailed || l.short_ || l.fault) << "the damage shows";
        // A reader that says why fails the read or the listing with a
        // reason; the others give the short member, whose CRC shows it.
        if (f.saysWhy) {
            EXPECT_TRUE(l.fault) << "a damaged archive says why";
        } else {
            EXPECT_TRUE(l.short_) << "the damaged member is short";
        }
    }
}

}  // namespace
