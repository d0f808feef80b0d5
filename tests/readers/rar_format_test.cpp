// Archive structure, listing, member lookup and extraction.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <zlib.h>

#include "readers/rar_format.h"
#include "readers/rar_test_helpers.h"
#include "support/rar_stream_writer.h"
#include "support/test_support.h"

using namespace rar_writer;
using namespace testing_support;

namespace {

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A block of another type: type, flags, extra header bytes, data.
std::vector<uint8_t> otherBlock(uint8_t type, uint16_t flags, size_t headerExtra, uint32_t addSize,
                                size_t dataBytes) {
    std::vector<uint8_t> v = {0, 0, type, static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8), 0, 0};
    if (flags & 0x8000)
        for (int i = 0; i < 4; i++) v.push_back(static_cast<uint8_t>(addSize >> (8 * i)));
    v.resize(v.size() + headerExtra, 0xEE);
    v[5] = static_cast<uint8_t>(v.size());
    v[6] = static_cast<uint8_t>(v.size() >> 8);
    v.resize(v.size() + dataBytes, 0xDD);
    return v;
}

std::vector<std::string> names(const char* path, int* count = nullptr) {
    std::vector<std::string> v;
    for (const RarListed& e : rarListed(path)) v.push_back(e.name);
    if (count) *count = static_cast<int>(v.size());
    return v;
}

struct Extracted {
    int ok;
    int rar3;
    std::vector<uint8_t> bytes;
};

Extracted extract(const std::string& path, const char* member) {
    std::unique_ptr<uint8_t[]> data;
    uint32_t size = 7;
    int rar3 = 0;
    const int ok = rarExtractMember(platform::realDisk(), path.c_str(), member, data, size, rar3);
    Extracted e{ok, rar3, {}};
    if (ok) e.bytes.assign(data.get(), data.get() + size);
    else {
        EXPECT_FALSE(data);
        EXPECT_EQ(0u, size);
    }
    return e;
}

}  // namespace

TEST(RarArchive, FilesThatAreNotArchives) {
    TempDir t;
    const auto start = archiveStart(false);
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
        {"empty", {}},
        {"short marker", {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07}},
        {"zip", bytesOf("PK\x03\x04 not a rar file at all, really")},
        {"old format", bytesOf("RE~^ this is an older rar")},
        {"header too short", std::vector<uint8_t>(start.begin(), start.begin() + 19)},
        {"program in front", cat({bytesOf("MZ"), buildArchive({storedMember("a.rom", bytesOf("AB"))}, false)})},
    };
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        writeFile(t / "x.rar", bytes);
        int count = -1;
        EXPECT_TRUE(names((t / "x.rar").c_str(), &count).empty());
        EXPECT_EQ(0, count);
        EXPECT_EQ(0, extract(t / "x.rar", "a.rom").ok);
    }
    EXPECT_EQ(0, extract(t / "missing.rar", "a.rom").ok);
    int count = -1;
    names((t / "missing.rar").c_str(), &count);
    EXPECT_EQ(0, count);
}

TEST(RarArchive, ListsEveryFileBlockWithItsFields) {
    TempDir t;
    rar_writer::ArchiveMember a = storedMember("Dir\\Game.rom", bytesOf("ABCD"));
    rar_writer::ArchiveMember b = a;
    b.name = "rar3.rom";
    b.unpackVersion = 29;
    b.method = 0x35;
    b.unpackedSize = 123456;
    b.fileCrc = 0xDEADBEEF;
    rar_writer::ArchiveMember dir = storedMember("Dir", {});
    dir.extraFlags = 0x00E0;
    auto bytes = buildArchive({a, b, dir}, false);
    // The Vantok marker is an archive too.
    std::copy_n("Vantok!", 7, bytes.begin());
    writeFile(t / "x.rar", bytes);
    const std::vector<RarFileBlock> blocks = rarBlocks(t / "x.rar");
    ASSERT_EQ(3u, blocks.size());
    const RarFileBlock* e = &blocks[0];
    EXPECT_STREQ("Dir\\Game.rom", e->name);
    EXPECT_EQ(12, e->nameLength);
    EXPECT_EQ(4u, e->packedSize);
    EXPECT_EQ(4u, e->unpackedSize);
    EXPECT_EQ(2, e->hostOs);
    EXPECT_EQ(crcOf(bytesOf("ABCD")), e->fileCrc);
    EXPECT_EQ(0x5A210000u, e->fileTime);
    EXPECT_EQ(20, e->unpackVersion);
    EXPECT_EQ(0x30, e->method);
    EXPECT_EQ(0x20u, e->attributes);
    e = &blocks[1];
    EXPECT_STREQ("rar3.rom", e->name);
    EXPECT_EQ(29, e->unpackVersion);
    EXPECT_EQ(0x35, e->method);
    EXPECT_EQ(123456u, e->unpackedSize);
    EXPECT_EQ(0xDEADBEEFu, e->fileCrc);
    e = &blocks[2];
    EXPECT_STREQ("Dir", e->name);
    EXPECT_EQ(0x10u, e->attributes);

    const Extracted got = extract(t / "x.rar", "dir/game.ROM");
    EXPECT_EQ(1, got.ok);
    EXPECT_EQ(bytesOf("ABCD"), got.bytes);
    const Extracted refused = extract(t / "x.rar", "rar3.rom");
    EXPECT_EQ(0, refused.ok);
    EXPECT_EQ(1, refused.rar3);
    EXPECT_EQ(0, extract(t / "x.rar", "absent.rom").ok);
    const Extracted empty = extract(t / "x.rar", "Dir");
    EXPECT_EQ(1, empty.ok);
    EXPECT_TRUE(empty.bytes.empty());
}

TEST(RarArchive, BlockWalkRules) {
    TempDir t;
    const auto one = fileBlock(storedMember("one.rom", bytesOf("1111")));
    const auto two = fileBlock(storedMember("two.rom", bytesOf("2222")));
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
        std::vector<std::string> listed;
    };
    std::vector<uint8_t> wrap = otherBlock(0x7A, 0x8000, 0, 0xFFFFFFF0u, 0);
    const Case cases[] = {
        {"no file block", cat({archiveStart(false), endBlock()}), {}},
        {"comment in the archive header", cat({archiveStart(false, std::vector<uint8_t>(7, 'c')), one, two}),
         {"one.rom", "two.rom"}},
        {"long block of another type skipped with its data",
         cat({archiveStart(false), one, otherBlock(0x75, 0x8000, 3, 100, 100), two}), {"one.rom", "two.rom"}},
        {"short block of another type", cat({archiveStart(false), otherBlock(0x7A, 0, 5, 0, 0), one}), {"one.rom"}},
        {"subblock ends the walk", cat({archiveStart(false), one, otherBlock(0x77, 0x8000, 0, 4, 4), two}),
         {"one.rom"}},
        {"offset wrapping back ends the walk", cat({archiveStart(false), one, wrap, two}), {"one.rom"}},
        {"header size below 7", cat({archiveStart(false), one, {0, 0, 0x7A, 0, 0, 6, 0}, two}), {"one.rom"}},
        {"end-of-archive block is passed", cat({archiveStart(false), one, endBlock(), two}), {"one.rom", "two.rom"}},
        {"file ends inside a head", cat({archiveStart(false), one, std::vector<uint8_t>(two.begin(), two.begin() + 20)}),
         {"one.rom"}},
        {"file ends inside a name", cat({archiveStart(false), one, std::vector<uint8_t>(two.begin(), two.begin() + 35)}),
         {"one.rom"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        writeFile(t / "x.rar", c.bytes);
        EXPECT_EQ(c.listed, names((t / "x.rar").c_str()));
        // Extraction walks the same way.
        EXPECT_EQ(c.listed.size() > 1 ? 1 : 0, extract(t / "x.rar", "two.rom").ok);
    }
}

TEST(RarArchive, NamesAreCutAndComparedLoosely) {
    TempDir t;
    const std::string longName = std::string(296, 'n') + ".rom";
    rar_writer::ArchiveMember withWide = storedMember("wide.rom", bytesOf("wide"));
    withWide.name = std::string("wide.rom\0W\0I\0D\0E", 17);
    const auto bytes = buildArchive({storedMember(longName, bytesOf("long")), withWide,
                                     storedMember("Case\\Name.ROM", bytesOf("first")),
                                     storedMember("case_name.rom", bytesOf("second"))},
                                    false);
    writeFile(t / "x.rar", bytes);
    const std::vector<RarListed> listed = rarListed(t / "x.rar");
    ASSERT_EQ(4u, listed.size());
    EXPECT_EQ(longName.substr(0, 259), listed[0].name);
    EXPECT_EQ(259, listed[0].nameLength);
    EXPECT_EQ("wide.rom", listed[1].name);
    EXPECT_EQ(17, listed[1].nameLength);
    EXPECT_EQ(bytesOf("long"), extract(t / "x.rar", listed[0].name.c_str()).bytes);
    EXPECT_EQ(bytesOf("wide"), extract(t / "x.rar", "WIDE.ROM").bytes);
    EXPECT_EQ(bytesOf("first"), extract(t / "x.rar", "case_name.rom").bytes);

    struct Pair {
        const char* a;
        const char* b;
        int same;
    };
    const Pair pairs[] = {
        {"Dir\\Game.rom", "DIR/GAME.ROM", 1}, {"Dir\\Game.rom", "dir_game.rom", 1}, {"a/b", "A\\B", 1},
        {"game.rom", "game.mx2", 0},          {"game.rom", "game.rom ", 0},         {"\xe4.rom", "\xc4.rom", 0},
        {"\xe4.rom", "\xe4.ROM", 1},          {"", "", 1},
    };
    for (const Pair& p : pairs) EXPECT_EQ(p.same, rarSameName(p.a, p.b)) << p.a << " | " << p.b;
}

TEST(RarArchive, StoredMemberShorterThanItsSize) {
    TempDir t;
    rar_writer::ArchiveMember m = storedMember("a.rom", bytesOf("0123456789"));
    m.unpackedSize = 20;
    rar_writer::ArchiveMember big = storedMember("b.rom", bytesOf("0123456789"));
    big.unpackedSize = 4;
    writeFile(t / "x.rar", buildArchive({m, big}, false));
    EXPECT_EQ(bytesOf("0123456789"), extract(t / "x.rar", "a.rom").bytes);
    EXPECT_EQ(bytesOf("0123"), extract(t / "x.rar", "b.rom").bytes);
}

TEST(RarArchive, SolidArchiveDecodesTheMembersBeforeTheWantedOne) {
    StreamWriter w;
    w.beginMember(false);
    w.tables(lzTables(1));
    w.literals("the first member of a solid archive");
    const PackedMember a = w.endMember();
    w.beginMember(true);
    w.match(30, 35);
    w.literals(" and the second");
    w.tables(lzTables(2, true));
    const PackedMember b = w.endMember();
    w.beginMember(true);
    w.match(50, 50);
    w.literals("!");
    const PackedMember c = w.endMember();

    TempDir t;
    std::vector<rar_writer::ArchiveMember> members = {packedMember("a.bin", a), packedMember("b.bin", b, true),
                                          packedMember("c.bin", c, true)};
    writeFile(t / "s.rar", buildArchive(members, true));
    EXPECT_EQ(a.expected, extract(t / "s.rar", "a.bin").bytes);
    EXPECT_EQ(b.expected, extract(t / "s.rar", "b.bin").bytes);
    EXPECT_EQ(c.expected, extract(t / "s.rar", "c.bin").bytes);

    // Not flagged solid: the third is decoded alone, with no tables.
    writeFile(t / "n.rar", buildArchive(members, false));
    const Extracted alone = extract(t / "n.rar", "c.bin");
    EXPECT_EQ(1, alone.ok);
    EXPECT_NE(c.expected, alone.bytes);

    // Unpack version 13 and 15 go to the same decoder; 29 before the wanted
    // member of a solid archive makes it fail.
    members[0].unpackVersion = 13;
    members[1].unpackVersion = 15;
    writeFile(t / "v.rar", buildArchive(members, true));
    EXPECT_EQ(c.expected, extract(t / "v.rar", "c.bin").bytes);
    members[0].unpackVersion = 29;
    writeFile(t / "r3.rar", buildArchive(members, true));
    for (const char* name : {"a.bin", "c.bin"}) {
        const Extracted e = extract(t / "r3.rar", name);
        EXPECT_EQ(0, e.ok);
        EXPECT_EQ(1, e.rar3);
    }
    members[0].unpackVersion = 12;
    writeFile(t / "r1.rar", buildArchive(members, false));
    EXPECT_EQ(1, extract(t / "r1.rar", "a.bin").rar3);
    // Not solid: the refused member before is not decoded.
    EXPECT_EQ(1, extract(t / "r1.rar", "b.bin").ok);
}

TEST(RarArchive, DamagedCopiesOfTheCorpusStayWithinBounds) {
    const std::string shared = sharedDir();
    if (shared.empty()) GTEST_SKIP() << "shared corpus not present";
    const std::string dir = shared + "/corpus/rar";
    TempDir t;
    std::mt19937 rng(2024);
    int extractions = 0;
    for (const char* file : {"all-methods.rar", "lz-three-members.rar", "many-small-members.rar", "multimedia.rar",
                             "solid-two-members.rar", "stored-and-dirs.rar", "tiny-with-subblock.rar",
                             "unpack15.rar", "unpack29-solid.rar"}) {
        const auto original = readFile(dir + "/" + file);
        ASSERT_FALSE(original.empty()) << file;
        std::vector<std::string> members = names((dir + "/" + file).c_str());
        for (int round = 0; round < 12; round++) {
            std::vector<uint8_t> bad = original;
            if (round % 4 == 0) bad.resize(rng() % bad.size());
            const int flips = round % 4 == 1 ? 1 : 1 + static_cast<int>(rng() % 40);
            for (int k = 0; k < flips && !bad.empty(); k++)
                bad[rng() % bad.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            writeFile(t / "bad.rar", bad);
            // Ask for the names the damaged listing gives and the original ones.
            std::vector<std::string> wanted = names((t / "bad.rar").c_str());
            wanted.insert(wanted.end(), members.begin(), members.begin() + std::min<size_t>(members.size(), 6));
            for (const std::string& m : wanted) {
                std::unique_ptr<uint8_t[]> data;
                uint32_t size = 0;
                int rar3 = 0;
                const int ok = rarExtractMember(platform::realDisk(), (t / "bad.rar").c_str(), m.c_str(), data, size, rar3);
                if (!ok) {
                    EXPECT_EQ(0u, size);
                }
                extractions++;
            }
        }
    }
    EXPECT_GT(extractions, 100);
}

TEST(RarArchive, ListingOfOverlappingBlocksIsCapped) {
    // Every 7 bytes a file block head whose header size is 7: the walk moves
    // on 7 bytes at a time and each head is a member.
    std::vector<uint8_t> bytes = archiveStart(false);
    const uint8_t head[7] = {0, 0, 0x74, 0, 0, 7, 0};
    for (int i = 0; i < 70000; i++) bytes.insert(bytes.end(), head, head + 7);
    bytes.resize(bytes.size() + 300, 'n');
    TempDir t;
    writeFile(t / "x.rar", bytes);
    EXPECT_EQ(static_cast<size_t>(RAR_LIST_MAX), rarListed(t / "x.rar").size());
}

TEST(RarArchive, ExtractionsShareTheWorkBudgetOfTheirArchive) {
    // A megabyte of zeros packs into a few bytes; extracting it again and
    // again spends the budget of a file this small.
    StreamWriter w;
    w.beginMember(false);
    w.tables(sparseLzTables(std::string(1, '\0'), 1));
    w.literal(0);
    w.match(255, 1);
    while (w.memberSize() + 258 < 0x100000) w.repeatLast();
    const PackedMember zeros = w.endMember();
    TempDir t;
    const auto bytes = buildArchive({packedMember("z.bin", zeros)}, false);
    writeFile(t / "z.rar", bytes);
    const uint64_t limit = bytes.size() * RAR_WORK_PER_BYTE + RAR_WORK_SLACK;
    const uint64_t perCall = zeros.expected.size() + RAR_MEMBER_CHARGE + zeros.packed.size() + RAR_BLOCK_CHARGE;

    RarBudget shared;
    uint64_t calls = 0;
    for (;; calls++) {
        std::unique_ptr<uint8_t[]> data;
        uint32_t size = 0;
        int rar3 = 0;
        if (!rarExtractMember(platform::realDisk(), (t / "z.rar").c_str(), "z.bin", data, size, rar3, &shared)) break;
        ASSERT_EQ(zeros.expected.size(), size);
        ASSERT_LT(calls, 1000u);
    }
    EXPECT_EQ(limit / perCall, calls);
    // Each call on its own has the whole budget.
    for (int i = 0; i < 3; i++) EXPECT_EQ(zeros.expected, extract(t / "z.rar", "z.bin").bytes);
}

TEST(RarArchive, AbsurdSizesInASolidStreamAreRefusedUnallocated) {
    StreamWriter w;
    std::vector<rar_writer::ArchiveMember> members;
    for (int i = 0; i < 3; i++) {
        w.beginMember(i > 0);
        if (i == 0) w.tables(lzTables(1));
        w.literals("x");
        rar_writer::ArchiveMember m = packedMember("m" + std::to_string(i), w.endMember(), i > 0);
        if (i < 2) m.unpackedSize = 0xFFFFFFF0u;
        members.push_back(m);
    }
    TempDir t;
    writeFile(t / "s.rar", buildArchive(members, true));
    for (const char* name : {"m0", "m2"}) {
        const Extracted e = extract(t / "s.rar", name);
        EXPECT_EQ(0, e.ok);
        EXPECT_EQ(0, e.rar3);
    }
}

TEST(RarArchive, MemberAboveTheKeepLimitIsCountedNotKept) {
    const std::vector<uint8_t> text = bytesOf(std::string(3000, 'k'));
    rar_writer::ArchiveMember stored = storedMember("s.bin", text);
    rar_writer::ArchiveMember cut = storedMember("c.bin", text);
    cut.unpackedSize = 5000;  // more than the data there is
    TempDir t;
    auto bytes = buildArchive({packedMember("p.bin", packLiterals(text)), stored, cut}, false);
    bytes.resize(bytes.size() - 7 - 1000);  // no end block, and the last member loses 1000 bytes
    writeFile(t / "x.rar", bytes);
    const struct {
        const char* name;
        uint32_t size;
    } cases[] = {{"p.bin", 3000}, {"s.bin", 3000}, {"c.bin", 2000}};
    for (const auto& c : cases) {
        std::unique_ptr<uint8_t[]> data;
        uint32_t size = 0;
        int rar3 = 0;
        EXPECT_EQ(1, rarExtractMember(platform::realDisk(), (t / "x.rar").c_str(), c.name, data, size, rar3, nullptr, 2999)) << c.name;
        EXPECT_FALSE(data) << c.name;
        EXPECT_EQ(c.size, size) << c.name;
        EXPECT_EQ(1, rarExtractMember(platform::realDisk(), (t / "x.rar").c_str(), c.name, data, size, rar3, nullptr, 5000)) << c.name;
        ASSERT_TRUE(data) << c.name;
        EXPECT_EQ(c.size, size) << c.name;
    }
}
