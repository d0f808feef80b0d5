// The libarchive reader against the modern corpus of real 7z and RAR 5
// archives, and against damaged and hostile inputs.
// Built only where libarchive is.
#ifdef VORN_HAVE_LIBARCHIVE
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "readers/modern_format.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

struct ManifestRow {
    std::string archive;
    std::string member;
    uint64_t size;
    uint32_t crc;
    bool decodes;  // by Debian 12's libarchive
};

std::vector<ManifestRow> readManifest(const std::string& path) {
    std::vector<ManifestRow> rows;
    for (const std::vector<std::string>& f : manifestRows(path)) {
        if (f.size() < 5) continue;
        rows.push_back({f[0], f[1], std::stoull(f[2]), static_cast<uint32_t>(std::stoul(f[3], nullptr, 16)),
                        f[4] == "decodes"});
    }
    return rows;
}

std::string corpusDir() {
    const std::string shared = sharedDir();
    return shared.empty() ? "" : shared + "/corpus/modern";
}

constexpr uint64_t ROOM = 2 << 20;

struct Outcome {
    std::map<std::string, uint32_t> decoded;  // member -> CRC of what came out
    std::set<std::string> refused;
    bool listingFailed = false;
};

Outcome readAll(const std::string& path, uint64_t room = ROOM, ModernLimits limits = {}) {
    Outcome o;
    ModernArchive a(limits);
    if (!a.open(platform::realDisk(), path.c_str())) {
        o.listingFailed = true;
        EXPECT_FALSE(a.error().empty());
        return o;
    }
    std::vector<uint8_t> buf(room);
    ModernMember m;
    while (a.next(m)) {
        uint64_t produced = 0;
        const ModernRead r = a.read(buf.data(), room, produced);
        if (r == ModernRead::Ok) {
            EXPECT_EQ(produced, m.size) << m.name;
            o.decoded[m.name] = crcOf(std::vector<uint8_t>(buf.begin(), buf.begin() + static_cast<long>(produced)));
        } else {
            EXPECT_FALSE(a.error().empty()) << m.name;
            o.refused.insert(m.name);
        }
    }
    if (a.failed()) {
        o.listingFailed = true;
        EXPECT_FALSE(a.error().empty());
    }
    return o;
}

}  // namespace

TEST(LibarchiveCorpus, EveryMemberDecodesRightOrIsRefused) {
    const std::string dir = corpusDir();
    if (dir.empty() || !exists(dir + "/MANIFEST.tsv")) GTEST_SKIP() << "modern corpus not present";
    const std::vector<ManifestRow> rows = readManifest(dir + "/MANIFEST.tsv");
    ASSERT_EQ(rows.size(), 75u);

    std::map<std::string, Outcome> outcomes;
    int decodedRight = 0, asLibarchive = 0, refused = 0;
    for (const ManifestRow& row : rows) {
        SCOPED_TRACE(row.archive + " " + row.member);
        if (!outcomes.count(row.archive)) outcomes[row.archive] = readAll(dir + "/" + row.archive);
        const Outcome& o = outcomes[row.archive];
        const auto got = o.decoded.find(row.member);
        if (got != o.decoded.end()) {
            // Never a wrong CRC, whatever the manifest expects.
            EXPECT_EQ(got->second, row.crc);
            if (got->second == row.crc) ++decodedRight;
            if (row.decodes) ++asLibarchive;
        } else {
            EXPECT_FALSE(row.decodes) << "libarchive decodes this member";
            // Refused at the member; or nothing could be listed at all. A
            // member that fails never hides those after it.
            EXPECT_TRUE(o.refused.count(row.member) || (o.listingFailed && o.decoded.empty() && o.refused.empty()));
            ++refused;
        }
    }
    // What bsdtar decodes comes out; more is allowed if it comes out right
    // (two PPMd members do: bsdtar gave up on that archive as a whole).
    EXPECT_EQ(asLibarchive, 51);
    EXPECT_EQ(decodedRight + refused, 75);
}

TEST(LibarchiveCorpus, EncryptedMembersAreRefusedWithoutAPassword) {
    const std::string dir = corpusDir();
    if (dir.empty() || !exists(dir + "/MANIFEST.tsv")) GTEST_SKIP() << "modern corpus not present";
    // libarchive marks the encrypted 7z members; the RAR 5 header walk marks
    // the RAR 5 ones, which libarchive takes for plain ones. None is read,
    // and every member is listed.
    for (const char* name : {"7Zip.LZMA.Aes.7z", "7Zip.encryptedFiles.7z", "Rar5.encrypted_filesOnly.rar"}) {
        SCOPED_TRACE(name);
        ModernArchive a;
        ASSERT_TRUE(a.open(platform::realDisk(), (dir + "/" + name).c_str()));
        ModernMember m;
        int seen = 0;
        std::vector<uint8_t> buf(ROOM);
        while (a.next(m)) {
            ++seen;
            EXPECT_TRUE(m.encrypted) << m.name;
            uint64_t produced = 1;
            EXPECT_EQ(a.read(buf.data(), ROOM, produced), ModernRead::Failed);
            EXPECT_EQ(produced, 0u);
            EXPECT_EQ(a.error(), "The member is encrypted");
        }
        EXPECT_FALSE(a.failed()) << a.error();
        EXPECT_EQ(seen, 3);
    }
    // Encrypted headers: nothing can be listed.
    const Outcome o = readAll(dir + "/Rar5.encrypted_filesAndHeader.rar");
    EXPECT_TRUE(o.listingFailed);
    EXPECT_TRUE(o.decoded.empty());
}

class LibarchiveMade : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override {
        if (!hostProgramExists("/usr/bin/7zz")) GTEST_SKIP() << "7zz is not installed";
    }
    std::string make(const std::string& archive, const std::string& switches,
                     const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) {
        std::string list;
        for (const auto& [n, bytes] : files) {
            writeFile(dir / n, bytes);
            list += " '" + n + "'";
        }
        EXPECT_EQ(hostShell(dir.path(), "7zz a -bd -bso0 -bsp0 " + switches + " '" + archive + "'" + list), 0);
        return dir / archive;
    }
};

TEST_F(LibarchiveMade, DamageAndLimitsAreRefusedCleanly) {
    const std::vector<uint8_t> one = plainImage(40000, 3), two = plainImage(30000, 4);
    const std::string path = make("a.7z", "-m0=Copy", {{"one.rom", one}, {"two.rom", two}});
    const Outcome whole = readAll(path);
    ASSERT_EQ(whole.decoded.size(), 2u);
    EXPECT_EQ(whole.decoded.at("one.rom"), crcOf(one));
    EXPECT_EQ(whole.decoded.at("two.rom"), crcOf(two));

    // One byte of stored data changed: the member's CRC check fails.
    std::vector<uint8_t> bytes = readFile(path);
    std::vector<uint8_t> flipped = bytes;
    flipped[32 + 1000] ^= 0x55;
    writeFile(dir / "flipped.7z", flipped);
    const Outcome f = readAll(dir / "flipped.7z");
    EXPECT_EQ(f.decoded.count("one.rom"), 0u);
    for (const auto& [name, crc] : f.decoded) EXPECT_EQ(crc, name == "two.rom" ? crcOf(two) : 0u) << name;

    // Cut short, no header at the end: nothing listed.
    writeFile(dir / "cut.7z", std::vector<uint8_t>(bytes.begin(), bytes.end() - 40));
    const Outcome c = readAll(dir / "cut.7z");
    EXPECT_TRUE(c.listingFailed);
    EXPECT_TRUE(c.decoded.empty());

    // Not an archive, and no file at all.
    writeFile(dir / "junk.7z", std::vector<uint8_t>(5000, 'j'));
    for (const std::string& p : {dir / "junk.7z", dir / "missing.7z"}) {
        ModernArchive a;
        EXPECT_FALSE(a.open(platform::realDisk(), p.c_str()));
        EXPECT_TRUE(a.failed());
        EXPECT_FALSE(a.error().empty());
        ModernMember m;
        EXPECT_FALSE(a.next(m));
    }

    // Room for less than the member.
    const Outcome small = readAll(path, 39999);
    EXPECT_EQ(small.refused, (std::set<std::string>{"one.rom"}));
    EXPECT_EQ(small.decoded.at("two.rom"), crcOf(two));

    // The caps: members listed, and bytes decoded or passed over.
    ModernLimits oneMember;
    oneMember.members = 1;
    const Outcome m = readAll(path, ROOM, oneMember);
    EXPECT_TRUE(m.listingFailed);
    EXPECT_EQ(m.decoded.size(), 1u);
    ModernLimits bytesCap;
    bytesCap.bytes = 50000;
    const Outcome b = readAll(path, ROOM, bytesCap);
    EXPECT_TRUE(b.listingFailed);
    EXPECT_EQ(b.decoded.size(), 1u);
    {
        // Passed over and never reached through, the members cost nothing;
        // reaching the second counts the first, as its block may be decoded.
        ModernArchive a(bytesCap);
        ASSERT_TRUE(a.open(platform::realDisk(), path.c_str()));
        ModernMember mm;
        ASSERT_TRUE(a.next(mm));  // one.rom, passed over unread
        ASSERT_TRUE(a.next(mm));  // two.rom
        std::vector<uint8_t> buf(ROOM);
        uint64_t produced = 0;
        EXPECT_EQ(a.read(buf.data(), ROOM, produced), ModernRead::Failed);
        EXPECT_TRUE(a.failed());
        EXPECT_EQ(a.error(), "The archive unpacks to more data than allowed");
        ASSERT_TRUE(a.open(platform::realDisk(), path.c_str()));
        ASSERT_TRUE(a.next(mm));
        ASSERT_TRUE(a.next(mm));
        EXPECT_FALSE(a.next(mm));
        EXPECT_FALSE(a.failed());
    }
}

// 7z names are UTF-16 in the archive; every build gives them in UTF-8, the
// characters outside the ANSI code page (and the pairs of UTF-16) included.
TEST_F(LibarchiveMade, NamesComeOutInUtf8WhateverTheCodePage) {
    const std::vector<std::string> names = {"plain.rom", "Y\xC5\xAB" "j\xC5\x8D.rom", "\xE3\x82\xBD\xE8\xA1\xA8\xE7\xA4\xBA.rom",
                                            "\xF0\x9F\x8E\xAE.rom", "\xEF\xBD\x87\xEF\xBD\x81\xEF\xBD\x8D\xEF\xBD\x85.rom",
                                            "caf\xC3\xA9.rom"};
    // The host names the files: the Windows build's file calls are not
    // what is tested here.
    std::string command = "export LC_ALL=C.UTF-8";
    for (size_t i = 0; i < names.size(); ++i) command += " && printf '" + std::to_string(i) + "' > '" + names[i] + "'";
    command += " && 7zz a -bd -bso0 -bsp0 names.7z";
    for (const std::string& n : names) command += " '" + n + "'";
    ASSERT_EQ(hostShell(dir.path(), command), 0);
    const Outcome o = readAll(dir / "names.7z");
    EXPECT_FALSE(o.listingFailed);
    std::map<std::string, uint32_t> expected;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string digit = std::to_string(i);
        expected[names[i]] = crcOf(std::vector<uint8_t>(digit.begin(), digit.end()));
    }
    EXPECT_EQ(o.decoded, expected);
}

TEST_F(LibarchiveMade, AMemberIsReadOnceAndDirectoriesAreNotListed) {
    makeDirs(dir / "sub");
    const std::vector<uint8_t> img = plainImage(20000, 5);
    writeFile(dir / "sub/in.rom", img);
    ASSERT_EQ(hostShell(dir.path(), "7zz a -bd -bso0 -bsp0 d.7z sub"), 0);
    ModernArchive a;
    ASSERT_TRUE(a.open(platform::realDisk(), (dir / "d.7z").c_str()));
    ModernMember m;
    ASSERT_TRUE(a.next(m));
    EXPECT_EQ(m.name, "sub/in.rom");
    EXPECT_TRUE(m.sizeKnown);
    EXPECT_EQ(m.size, img.size());
    std::vector<uint8_t> buf(ROOM);
    uint64_t produced = 0;
    ASSERT_EQ(a.read(buf.data(), ROOM, produced), ModernRead::Ok);
    EXPECT_EQ(a.read(buf.data(), ROOM, produced), ModernRead::Failed);
    EXPECT_EQ(a.error(), "The member was read already");
    EXPECT_FALSE(a.next(m));
    EXPECT_FALSE(a.failed());
}

#endif

#ifdef VORN_HAVE_LIBARCHIVE
#include "support/rar5_writer.h"

namespace {

// What a pass over an archive gave: per member, read or passed over, and how.
std::string pass(const std::string& path, ModernLimits limits, const std::set<std::string>& toRead) {
    ModernArchive a(limits);
    if (!a.open(platform::realDisk(), path.c_str())) return "open: " + a.error();
    std::string got;
    std::vector<uint8_t> buf(ROOM);
    ModernMember m;
    while (a.next(m)) {
        got += m.name;
        if (!toRead.count(m.name)) {
            got += " passed;";
            continue;
        }
        uint64_t produced = 0;
        got += a.read(buf.data(), ROOM, produced) == ModernRead::Ok ? " read;" : " failed: " + a.error() + ";";
    }
    if (a.failed()) got += " listing: " + a.error();
    return got;
}

}  // namespace

// The cap counts what is decoded: a member passed over costs nothing unless
// a later member of a solid block is read, and a stored RAR 5 member passed
// over never does.
TEST_F(LibarchiveMade, TheCapCountsWhatIsDecodedToReachAndReadTheMembers) {
    ModernLimits cap;
    cap.bytes = 200000;
    const std::vector<uint8_t> img = plainImage(30000, 6), zeros(300000, 0), tail(100, 't');
    const std::string solid = make("s.7z", "-ms=on -mqs=off -m0=LZMA2", {{"a.rom", img}, {"b.bin", zeros}, {"c.txt", tail}});
    EXPECT_EQ(pass(solid, cap, {"a.rom"}), "a.rom read;b.bin passed;c.txt passed;");
    EXPECT_EQ(pass(solid, cap, {"a.rom", "c.txt"}),
              "a.rom read;b.bin passed;c.txt failed: The archive unpacks to more data than allowed; listing: "
              "The archive unpacks to more data than allowed");
    EXPECT_EQ(pass(solid, {}, {"a.rom", "c.txt"}), "a.rom read;b.bin passed;c.txt read;");

    writeFile(dir / "big.rar", rar5_writer::archive({{"b.bin", zeros}, {"a.rom", img}}));
    EXPECT_EQ(pass(dir / "big.rar", cap, {"a.rom"}), "b.bin passed;a.rom read;");
}

// Past a member that cannot be decoded the archive is opened again, as often
// as the limit allows; then one failure says the rest were not examined.
TEST_F(LibarchiveMade, FailedMembersAreGoneOnPastWithinTheReopeningLimit) {
    const std::string path = make("d.7z", "-ms=off -m0=Deflate64",
                                  {{"a.rom", plainImage(20000, 7)}, {"b.rom", plainImage(20000, 8)},
                                   {"c.rom", plainImage(20000, 9)}});
    const std::string cannot = " failed: this build cannot decode Deflate64 (method 040109);";
    EXPECT_EQ(pass(path, {}, {"a.rom", "b.rom", "c.rom"}), "a.rom" + cannot + "b.rom" + cannot + "c.rom" + cannot);
    ModernLimits once;
    once.reopens = 1;
    EXPECT_EQ(pass(path, once, {"a.rom", "b.rom", "c.rom"}),
              "a.rom" + cannot + "b.rom" + cannot + " listing: Too many members failed; the rest were not examined");
}
#endif
