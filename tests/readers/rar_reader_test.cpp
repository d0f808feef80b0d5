// The RAR archive as one forward pass: each member read gives what
// extracting it by its name alone gives, at the cost of one pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "readers/rar_format.h"
#include "readers/rar_test_helpers.h"
#include "support/rar_stream_writer.h"
#include "support/test_support.h"

using namespace testing_support;
namespace rw = rar_writer;

namespace {

constexpr uint32_t KEEP_LIMIT = 1u << 20;

struct Outcome {
    bool ok = false;
    bool rar3 = false;
    bool kept = false;
    uint32_t produced = 0;
    std::vector<uint8_t> bytes;  // the listed size's worth, zeros after what was produced
    bool operator==(const Outcome&) const = default;
};

// What the by-name extraction gives for a member listed with `listed` bytes,
// laid out as the one-pass reader lays it out.
Outcome byName(const std::string& path, const char* name, uint32_t listed, RarBudget& budget) {
    Outcome o;
    std::unique_ptr<uint8_t[]> data;
    int rar3 = 0;
    o.ok = rarExtractMember(platform::realDisk(), path.c_str(), name, data, o.produced, rar3, &budget, KEEP_LIMIT) == 1;
    o.rar3 = rar3 != 0;
    if (!o.ok) o.produced = 0;
    if (o.ok && data && listed <= KEEP_LIMIT) {
        o.kept = true;
        o.bytes.assign(listed, 0);
        if (listed) std::memcpy(o.bytes.data(), data.get(), std::min(o.produced, listed));
    }
    return o;
}

// Reads the members picked by `pick` (by index) in one pass; the others are
// only stepped over.
std::vector<Outcome> onePass(const std::string& path, const std::function<bool(int)>& pick, int* members = nullptr) {
    std::vector<Outcome> v;
    ArchiveOpening opening = openRarReader(platform::realDisk(), path.c_str(), KEEP_LIMIT);
    if (opening.status != ArchiveOpen::Opened) return v;
    ArchiveMember m;
    int i = 0;
    for (; opening.reader->next(m); ++i) {
        if (!pick(i)) continue;
        const bool hold = m.size <= KEEP_LIMIT;
        std::vector<uint8_t> buffer(hold ? m.size + 1 : 0, 0xA5);  // never empty: a buffer of 0 bytes is one
        const ArchiveRead r = opening.reader->read(hold ? buffer.data() : nullptr, hold ? m.size : 0);
        buffer.resize(hold ? m.size : 0);
        Outcome o;
        o.ok = r.ok;
        o.rar3 = r.fault.kind == FaultKind::VersionRefused;
        o.produced = r.produced;
        o.kept = r.kept;
        if (r.ok && r.kept) o.bytes = buffer;
        v.push_back(o);
    }
    if (members) *members = i;
    return v;
}

// Every pick of the one pass against by-name extraction of the same
// members; gives how many of them read. Both readers reading nothing would
// agree too, so the pick must hold members.
int expectSameAsByName(const std::string& path, const std::function<bool(int)>& pick, const std::string& what) {
    RarBudget budget;
    std::vector<Outcome> expected;
    int i = 0;
    for (const RarFileBlock& e : rarBlocks(path)) {
        if (pick(i)) expected.push_back(byName(path, e.name, e.unpackedSize, budget));
        ++i;
    }
    EXPECT_FALSE(expected.empty()) << what << ": no member picked";
    EXPECT_EQ(onePass(path, pick), expected) << what;
    return static_cast<int>(std::count_if(expected.begin(), expected.end(), [](const Outcome& o) { return o.ok; }));
}

std::vector<uint8_t> text(uint32_t seed, size_t n) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        v[i] = static_cast<uint8_t>('a' + (x >> 16) % 6);
    }
    return v;
}

// Members of one stream: literals, then a match back into the member
// before (or into this one for the first), then `runs` runs of 200 bytes.
// expected: what each decodes to.
std::vector<rw::ArchiveMember> streamMembers(int count, size_t size, bool solid, int runs = 0,
                                             std::vector<std::vector<uint8_t>>* expected = nullptr) {
    std::vector<rw::ArchiveMember> members;
    rw::StreamWriter w;
    for (int i = 0; i < count; ++i) {
        const bool continues = solid && i > 0;
        w.beginMember(continues);
        if (!continues) w.tables(rw::lzTables(3));
        for (uint8_t b : text(static_cast<uint32_t>(i), size)) w.literal(b);
        w.match(40, continues ? static_cast<uint32_t>(size) + 7 : 11);
        for (int r = 0; r < runs; ++r) w.match(200, 1);
        const rw::PackedMember packed = w.endMember();
        if (expected) expected->push_back(packed.expected);
        members.push_back(rw::packedMember("m" + std::to_string(i) + ".rom", packed, continues));
    }
    return members;
}

}  // namespace

TEST(RarReader, EachReadGivesWhatExtractionByNameGives) {
    TempDir t;
    struct Case {
        const char* what;
        bool solid;
        std::function<void(std::vector<rw::ArchiveMember>&)> change;
    };
    const Case cases[] = {
        {"plain", false, [](auto&) {}},
        {"solid", true, [](auto&) {}},
        {"solid, a RAR 3 member in the middle", true, [](auto& m) { m[2].unpackVersion = 29; }},
        {"plain, a RAR 3 member in the middle", false, [](auto& m) { m[2].unpackVersion = 29; }},
        {"solid, a name again in other case and slashes", true,
         [](auto& m) {
             m[1].name = "dir/m.rom";
             m[3].name = "DIR\\M.ROM";
         }},
        {"plain, a name again", false,
         [](auto& m) {
             m[0].name = "same.rom";
             m[4].name = "SAME.rom";
             m[4].unpackedSize += 10;
         }},
        {"solid, a stored member and a short one", true,
         [](auto& m) {
             m[1] = rw::storedMember("s.rom", text(99, 300));
             m[3].data.resize(m[3].data.size() / 2);
         }},
        {"plain, a member claiming to continue a stream", false,
         [](auto& m) { m[2].extraFlags = 0x0010; }},
        {"solid, an absurd size", true, [](auto& m) { m[2].unpackedSize = 0xFFFFFF00u; }},
    };
    const std::function<bool(int)> picks[] = {[](int) { return true; }, [](int i) { return i % 2 == 1; },
                                              [](int i) { return i == 4; }};
    for (const Case& c : cases) {
        std::vector<rw::ArchiveMember> members = streamMembers(6, 400, c.solid);
        c.change(members);
        const std::string path = t / "x.rar";
        writeFile(path, rw::buildArchive(members, c.solid));
        for (size_t p = 0; p < std::size(picks); ++p) {
            const int read = expectSameAsByName(path, picks[p], std::string(c.what) + ", pick " + std::to_string(p));
            if (p == 0) {
                EXPECT_GT(read, 0) << c.what << ": no member reads";
            }
        }
    }
}

TEST(RarReader, TheCorpusReadsInOnePassAsByName) {
    const std::string dir = sharedDir() + "/corpus/rar";
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "shared corpus not present";
    int archives = 0, read = 0;
    for (const auto& f : std::filesystem::directory_iterator(dir)) {
        if (f.path().extension() != ".rar") continue;
        ++archives;
        const std::string name = f.path().filename().string();
        read += expectSameAsByName(f.path().string(), [](int) { return true; }, name);
        if (rarBlocks(f.path().string()).size() > 2)
            expectSameAsByName(f.path().string(), [](int i) { return i % 3 == 2; }, name);
    }
    EXPECT_GT(archives, 0);
    EXPECT_GT(read, 0) << "no member of the corpus reads";
}

TEST(RarReader, EveryMemberOfALongSolidArchiveDecodes) {
    // Members of 16 KiB packed into a few dozen bytes each. By-name
    // extraction decodes every earlier member again for each one; one pass
    // decodes each once, so its budget holds for them all.
    constexpr int COUNT = 2000;
    std::vector<std::vector<uint8_t>> expected;
    const std::vector<rw::ArchiveMember> members = streamMembers(COUNT, 60, true, 80, &expected);
    TempDir t;
    const std::string path = t / "long.rar";
    writeFile(path, rw::buildArchive(members, true));

    int listed = 0;
    const std::vector<Outcome> all = onePass(path, [](int) { return true; }, &listed);
    ASSERT_EQ(listed, COUNT);
    ASSERT_EQ(all.size(), static_cast<size_t>(COUNT));
    for (int i = 0; i < COUNT; ++i) {
        const Outcome& o = all[static_cast<size_t>(i)];
        ASSERT_TRUE(o.ok && o.kept) << i;
        ASSERT_EQ(o.bytes, expected[static_cast<size_t>(i)]) << i;
    }

    // Extraction by name runs out of budget long before the end.
    RarBudget budget;
    int extracted = 0;
    for (; extracted < COUNT; ++extracted) {
        std::unique_ptr<uint8_t[]> data;
        uint32_t size = 0;
        int rar3 = 0;
        const std::string name = "m" + std::to_string(extracted) + ".rom";
        if (!rarExtractMember(platform::realDisk(), path.c_str(), name.c_str(), data, size, rar3, &budget, KEEP_LIMIT)) break;
    }
    EXPECT_LT(extracted, COUNT);
}

TEST(RarReader, TheWorkBudgetBoundsAPass) {
    // Members that each claim 100 MiB: every one is charged its claimed
    // size before it is decoded, so a small file spends its budget after a
    // few of them, and every member after that fails unread.
    constexpr int COUNT = 50;
    constexpr uint32_t CLAIMED = 100u << 20;
    std::vector<rw::ArchiveMember> members;
    for (int i = 0; i < COUNT; ++i) {
        rw::ArchiveMember m = rw::packedMember("z" + std::to_string(i), rw::packLiterals(text(1, 64)));
        m.unpackedSize = CLAIMED;
        members.push_back(m);
    }
    TempDir t;
    const std::string path = t / "z.rar";
    const std::vector<uint8_t> bytes = rw::buildArchive(members, false);
    writeFile(path, bytes);
    const uint64_t limit = bytes.size() * RAR_WORK_PER_BYTE + RAR_WORK_SLACK;

    const std::vector<Outcome> all = onePass(path, [](int) { return true; });
    ASSERT_EQ(all.size(), static_cast<size_t>(COUNT));
    size_t ok = 0;
    while (ok < all.size() && all[ok].ok) ++ok;
    EXPECT_EQ(ok, limit / (CLAIMED + RAR_MEMBER_CHARGE + RAR_BLOCK_CHARGE));
    for (size_t i = ok; i < all.size(); ++i) EXPECT_FALSE(all[i].ok) << i;
}

// Whether a member's data ended at its stated size comes from how its
// decoding ended, in one pass and by name (each read after a release); a
// later member of a name is judged by the first one's bytes against its own
// size, as the count alone judged it.
TEST(RarReader, AReadSaysWhetherTheDataEndedAtItsSize) {
    TempDir t;
    rw::StreamWriter w;
    w.beginMember(false);
    w.tables(rw::lzTables(60));
    w.literals("abc");
    w.match(4, 3);
    const rw::PackedMember seven = w.endMember();
    rw::ArchiveMember over = rw::packedMember("over.rom", seven);
    over.unpackedSize = 5;  // the last match goes past it: nothing of it is given
    rw::ArchiveMember cut = rw::packedMember("cut.rom", rw::packLiterals(text(2, 3000), 2));
    cut.data.resize(cut.data.size() / 2);
    rw::ArchiveMember shortStored = rw::storedMember("short.rom", text(3, 100));
    shortStored.unpackedSize = 200;
    rw::ArchiveMember again = rw::storedMember("SHORT.ROM", text(4, 100));  // gets short.rom's 100 bytes
    rw::ArchiveMember longer = rw::storedMember("Whole.rom", text(5, 10));
    longer.unpackedSize = 8;  // whole.rom's 7 bytes fall short of it
    const std::vector<rw::ArchiveMember> members = {rw::packedMember("whole.rom", seven), over, cut, shortStored,
                                                    again, longer};
    // Ended at its size, and bytes produced (cut.rom: fewer than its 3000).
    const std::vector<std::pair<bool, uint32_t>> expected = {{true, 7},    {false, 0},  {false, 3000},
                                                             {false, 100}, {true, 100}, {false, 7}};
    const std::string path = t / "ends.rar";
    writeFile(path, rw::buildArchive(members, false));
    for (const bool releaseEach : {false, true}) {
        ArchiveOpening o = openRarReader(platform::realDisk(), path.c_str(), KEEP_LIMIT);
        ASSERT_EQ(o.status, ArchiveOpen::Opened);
        ArchiveMember m;
        std::vector<uint8_t> buffer(4096);
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_TRUE(o.reader->next(m)) << i;
            const ArchiveRead r = o.reader->read(buffer.data(), static_cast<uint32_t>(buffer.size()));
            EXPECT_TRUE(r.ok) << m.name;
            EXPECT_EQ(r.endedAtSize, expected[i].first) << m.name << (releaseEach ? ", by name" : "");
            if (i == 2)
                EXPECT_LT(r.produced, 3000u) << m.name;
            else
                EXPECT_EQ(r.produced, expected[i].second) << m.name;
            if (releaseEach) o.reader->release();
        }
    }
}
