// The real lists of the shared corpus load with the counts their README
// states, and with the entries a second, simple parse of their text finds.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "dat/dat_load.h"
#include "platform/disk.h"
#include "run/catalogue_size.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

struct Simple {
    int entries = 0;
    int oneRomWithCrc = 0;
    std::vector<uint32_t> crcs;  // of the entries an image size admits, in order
    std::vector<std::string> sha1s, md5s;
};

std::string corpusFile(const char* name) {
    const std::string shared = sharedDir();
    if (shared.empty()) return "";
    const std::string path = shared + PATH_SEPARATOR + "corpus" + PATH_SEPARATOR + "dat" + PATH_SEPARATOR + name;
    return exists(path) ? path : "";
}

std::string valueIn(const std::string& text, const std::regex& re) {
    std::smatch m;
    return std::regex_search(text, m, re) ? m[1].str() : "";
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

struct Patterns {
    std::regex entry, scope, rom, size, crc, sha1, md5;
};

// Each entry's text (comments dropped), the parts of it that hold its
// image (`scope`), and the ROMs there that carry a CRC: the others of these
// lists are chips not dumped or a ROM loaded again into a second place.
Simple simpleParse(std::string text, const Patterns& p) {
    text = std::regex_replace(text, std::regex("<!--[\\s\\S]*?-->"), "");
    Simple s;
    for (std::sregex_iterator it(text.begin(), text.end(), p.entry), end; it != end; ++it) {
        const std::string entry = (*it)[1].str();
        ++s.entries;
        std::vector<std::string> all, roms;
        for (std::sregex_iterator r(entry.begin(), entry.end(), p.rom); r != end; ++r)
            if (!valueIn((*r)[1].str(), p.crc).empty()) all.push_back((*r)[1].str());
        s.oneRomWithCrc += all.size() == 1;
        for (std::sregex_iterator a(entry.begin(), entry.end(), p.scope); a != end; ++a) {
            const std::string area = (*a)[1].str();
            for (std::sregex_iterator r(area.begin(), area.end(), p.rom); r != end; ++r)
                if (!valueIn((*r)[1].str(), p.crc).empty()) roms.push_back((*r)[1].str());
        }
        if (roms.size() != 1) continue;
        const std::string crc = valueIn(roms[0], p.crc);
        const unsigned long long size = std::stoull(valueIn(roms[0], p.size), nullptr, 0);
        if (size < IMAGE_MIN_SIZE || size > IMAGE_MAX_SIZE) continue;
        s.crcs.push_back(static_cast<uint32_t>(std::stoul(crc, nullptr, 16)));
        s.sha1s.push_back(lower(valueIn(roms[0], p.sha1)));
        s.md5s.push_back(lower(valueIn(roms[0], p.md5)));
    }
    return s;
}

void expectSame(const DatCatalogue& cat, const Simple& s) {
    ASSERT_EQ(cat.size(), static_cast<int>(s.crcs.size()));
    for (int i = 0; i < cat.size(); ++i) {
        const DatEntry& e = cat.entry(i);
        EXPECT_EQ(e.crc, s.crcs[i]) << i;
        EXPECT_EQ(e.hasSha1 ? digestHex(e.sha1.data(), 20) : "", s.sha1s[i]) << i;
        EXPECT_EQ(e.hasMd5 ? digestHex(e.md5.data(), 16) : "", s.md5s[i]) << i;
    }
}

int builtInCrcsFound(const DatCatalogue& cat) {
    int found = 0;
    for (int i = 0; i < CATALOGUE_SIZE; ++i) found += cat.findByCrc(catalogueCrcValue(i)) >= 0;
    return found;
}

}  // namespace

TEST(DatCorpus, MameSoftwareList) {
    const std::string path = corpusFile("msx2_cart.xml");
    if (path.empty()) GTEST_SKIP() << "the shared corpus (corpus/dat/msx2_cart.xml) is not here";
    const DatLoad load = loadDat(platform::realDisk(), path.c_str());
    ASSERT_TRUE(load.ok) << load.error;
    const DatCatalogue& cat = load.catalogue;
    // The image of a software is the ROM of its data area "rom".
    const Simple s = simpleParse(readText(path), {std::regex("<software [^>]*>([\\s\\S]*?)</software>"),
                                                  std::regex("<dataarea name=\"rom\"[^>]*>([\\s\\S]*?)</dataarea>"),
                                                  std::regex("<rom ([^>]*)/>"), std::regex("size=\"([^\"]+)\""),
                                                  std::regex("crc=\"([0-9a-fA-F]+)\""), std::regex("sha1=\"([0-9a-fA-F]+)\""),
                                                  std::regex("md5=\"([0-9a-fA-F]+)\"")});
    // As the corpus README states them.
    EXPECT_EQ(s.entries, 301);
    EXPECT_EQ(s.oneRomWithCrc, 291);
    EXPECT_EQ(cat.entriesSeen(), 301);
    expectSame(cat, s);
    EXPECT_EQ(datNotTakenLine(cat), std::to_string(301 - cat.size()) +
                                        " of 301 DAT entries are not single images and were not taken\n");
    EXPECT_EQ(cat.headerName(), "msx2_cart");
    EXPECT_EQ(cat.name(0), "Inemuri-ryuu Asada Tetsuya no A-kyuu Mahjong (Japan)");
    EXPECT_EQ(builtInCrcsFound(cat), 164);
}

TEST(DatCorpus, NoIntroClrmameproText) {
    const std::string path = corpusFile("Microsoft - MSX2.dat");
    if (path.empty()) GTEST_SKIP() << "the shared corpus (corpus/dat/Microsoft - MSX2.dat) is not here";
    const DatLoad load = loadDat(platform::realDisk(), path.c_str());
    ASSERT_TRUE(load.ok) << load.error;
    const DatCatalogue& cat = load.catalogue;
    const Simple s = simpleParse(readText(path), {std::regex("\ngame \\(([\\s\\S]*?)\n\\)"), std::regex("([\\s\\S]+)"),
                                                  std::regex("\trom \\((.*) \\)"), std::regex(" size ([0-9]+)"),
                                                  std::regex(" crc ([0-9a-fA-F]+)"), std::regex(" sha1 ([0-9a-fA-F]+)"),
                                                  std::regex(" md5 ([0-9a-fA-F]+)")});
    EXPECT_EQ(s.entries, 195);
    EXPECT_EQ(s.oneRomWithCrc, 195);
    EXPECT_EQ(cat.entriesSeen(), 195);
    // One game of 1,277,952 bytes is too large for an image.
    EXPECT_EQ(cat.size(), 194);
    expectSame(cat, s);
    EXPECT_EQ(datNotTakenLine(cat), "1 of 195 DAT entries are not single images and were not taken\n");
    EXPECT_EQ(cat.headerName(), "Microsoft - MSX2");
    EXPECT_EQ(cat.name(0), "1942 (Japan)");
    EXPECT_EQ(builtInCrcsFound(cat), 154);
    // Every entry has a SHA-1: an image forged to an entry's CRC is refused.
    const std::vector<uint8_t> forged = forgedImage(cat.entry(0).size, cat.entry(0).crc);
    const DatMatch m = cat.match(cat.entry(0).crc, forged.data(), forged.size());
    ASSERT_EQ(m.kind, DatMatchKind::HashMismatch);
    EXPECT_EQ(datHashMismatchLine(cat, "1942.rom", m.entry),
              "1942.rom has the CRC of 1942 (Japan) but not its SHA-1; left as unknown\n");
}
