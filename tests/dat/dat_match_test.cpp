// Lookups by CRC: the first entry in DAT order, the chain of entries sharing
// a CRC, and the pick by SHA-1 or MD5 where the DAT gives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dat/dat_load.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

std::string hex8(uint32_t v) {
    char t[9];
    std::snprintf(t, sizeof t, "%08x", v);
    return t;
}

std::string rom(const std::string& name, uint32_t crc, const std::string& hashes = "") {
    return "game ( name \"" + name + "\" rom ( name x.rom size 16384 crc " + hex8(crc) + " " + hashes + " ) )\n";
}

std::string sha1Text(const std::vector<uint8_t>& image) {
    const Sha1Digest d = sha1Of(image.data(), image.size());
    return digestHex(d.data(), d.size());
}

std::string md5Text(const std::vector<uint8_t>& image) {
    const Md5Digest d = md5Of(image.data(), image.size());
    return digestHex(d.data(), d.size());
}

constexpr uint32_t CRC = 0xc99e5601;

}  // namespace

// Entries sharing a CRC among others: the first in DAT order is found, and
// the chain visits the rest in order.
TEST(DatMatch, FirstEntryInDatOrder) {
    std::string dat;
    for (int i = 0; i < 200; ++i) dat += rom("Other " + std::to_string(i), 0x1000 + i);
    dat += rom("First", CRC) + rom("Between", 0x2000) + rom("Second", CRC) + rom("Third", CRC);
    const DatLoad load = loadDatText(dat, "m.dat");
    ASSERT_TRUE(load.ok) << load.error;
    const DatCatalogue& cat = load.catalogue;
    int i = cat.findByCrc(CRC);
    std::vector<std::string> chain;
    for (; i >= 0; i = cat.nextWithCrc(i)) chain.emplace_back(cat.name(i));
    EXPECT_EQ(chain, (std::vector<std::string>{"First", "Second", "Third"}));
    EXPECT_EQ(cat.findByCrc(0x1000 + 57), 57);
    EXPECT_EQ(cat.findByCrc(0xdeadbeef), -1);
    EXPECT_EQ(cat.match(0xdeadbeef, nullptr, 0).kind, DatMatchKind::Unknown);
    // No entry asks for a hash: the first is the match without the bytes.
    EXPECT_FALSE(cat.needsHash(CRC));
    const DatMatch m = cat.match(CRC, nullptr, 0);
    EXPECT_EQ(m.kind, DatMatchKind::Found);
    EXPECT_EQ(cat.name(m.entry), "First");
}

// Two forged images of one CRC: the hash tells them apart; an image that
// matches no hash falls to the entry without one, or else is refused.
TEST(DatMatch, TheHashPicksTheEntry) {
    const std::vector<uint8_t> a = forgedImage(16384, CRC, 1), b = forgedImage(16384, CRC, 2),
                               c = forgedImage(16384, CRC, 3);
    ASSERT_EQ(crcOf(a), CRC);
    ASSERT_EQ(crcOf(b), CRC);
    ASSERT_NE(sha1Text(a), sha1Text(b));
    const std::string withPlain = rom("By SHA-1 A", CRC, "sha1 " + sha1Text(a)) + rom("Plain", CRC) +
                                  rom("By MD5 B", CRC, "md5 " + md5Text(b)) + rom("Elsewhere", 0x1234);
    const DatLoad load = loadDatText(withPlain, "h.dat");
    ASSERT_TRUE(load.ok) << load.error;
    const DatCatalogue& cat = load.catalogue;
    EXPECT_TRUE(cat.needsHash(CRC));
    EXPECT_FALSE(cat.needsHash(0x1234));
    const struct {
        const std::vector<uint8_t>& image;
        const char* entry;
    } CASES[] = {{a, "By SHA-1 A"}, {b, "By MD5 B"}, {c, "Plain"}};
    for (const auto& k : CASES) {
        const DatMatch m = cat.match(CRC, k.image.data(), k.image.size());
        EXPECT_EQ(m.kind, DatMatchKind::Found) << k.entry;
        EXPECT_EQ(cat.name(m.entry), k.entry);
    }

    const DatLoad hashed = loadDatText(rom("Only SHA-1", CRC, "sha1 " + sha1Text(a)) +
                                           rom("Both", CRC, "md5 " + md5Text(b) + " sha1 " + sha1Text(a)),
                                       "h.dat");
    ASSERT_TRUE(hashed.ok) << hashed.error;
    const DatMatch refused = hashed.catalogue.match(CRC, c.data(), c.size());
    EXPECT_EQ(refused.kind, DatMatchKind::HashMismatch);
    EXPECT_EQ(datHashMismatchLine(hashed.catalogue, "game.rom", refused.entry),
              "game.rom has the CRC of Only SHA-1 but not its SHA-1; left as unknown\n");
    // "Both" asks for an MD5 that a's is not: a is the first entry only.
    EXPECT_EQ(hashed.catalogue.name(hashed.catalogue.match(CRC, a.data(), a.size()).entry), "Only SHA-1");
    EXPECT_EQ(hashed.catalogue.match(CRC, b.data(), b.size()).kind, DatMatchKind::HashMismatch);
    // Without the bytes an entry with a hash is never matched.
    EXPECT_EQ(hashed.catalogue.match(CRC, nullptr, 0).kind, DatMatchKind::HashMismatch);

    const DatLoad md5Only = loadDatText(rom("MD5 Only", CRC, "md5 " + md5Text(a)), "h.dat");
    ASSERT_TRUE(md5Only.ok) << md5Only.error;
    const DatMatch m = md5Only.catalogue.match(CRC, b.data(), b.size());
    ASSERT_EQ(m.kind, DatMatchKind::HashMismatch);
    EXPECT_EQ(datHashMismatchLine(md5Only.catalogue, "x.zip", m.entry),
              "x.zip has the CRC of MD5 Only but not its MD5; left as unknown\n");
}
