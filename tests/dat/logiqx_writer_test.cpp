// The Logiqx writer: its whole text for a small catalogue, and catalogues
// written and read back, the built-in table among them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "catalogue/builtin_dat.h"
#include "catalogue/catalogue.h"
#include "dat/dat_load.h"
#include "dat/logiqx_writer.h"
#include "platform/disk.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

// Writes a catalogue as Logiqx XML and loads the result again, comparing once with an expected
// text and otherwise with the catalogue it came from. expectSameCatalogue goes by position, so
// order counts, and compares digests as well as the flags that say whether they are given. The
// comparisons that need the shared directory are skipped when it is absent, after any checks that
// do not need it.
void expectSameCatalogue(const DatCatalogue& a, const DatCatalogue& b) {
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(a.headerName(), b.headerName());
    for (int i = 0; i < a.size(); ++i) {
        const DatEntry &x = a.entry(i), &y = b.entry(i);
        EXPECT_EQ(a.name(i), b.name(i)) << i;
        EXPECT_EQ(x.crc, y.crc) << i;
        EXPECT_EQ(x.size, y.size) << i;
        EXPECT_EQ(x.hasSha1, y.hasSha1) << i;
        EXPECT_EQ(x.sha1, y.sha1) << i;
        EXPECT_EQ(x.hasMd5, y.hasMd5) << i;
        EXPECT_EQ(x.md5, y.md5) << i;
    }
}

}  // namespace

TEST(LogiqxWriter, WholeText) {
    // Bytes that form no character XML can hold come out one by one as Latin-1: E9 becomes C3 A9,
    // and the overlong E0 91 90 becomes three characters of two bytes each. The surrogate and
    // U+FFFF are treated alike, since XML 1.0 allows neither.
    const DatLoad load = loadDatText(
        "clrmamepro ( name \"Tom & Jerry's <List>\" )\n"
        "game ( name \"Q:uote & <Amp> 'Apos'\" rom ( name q.rom size 16384 crc 00D36AF6 "
        "sha1 0123456789ABCDEF0123456789ABCDEF01234567 md5 00112233445566778899AABBCCDDEEFF ) )\n"
        "game ( name \"Plain \xE3\x82\xA2\" rom ( name p.rom crc 1 ) )\n"
        "game ( name \"Latin \xE9\" rom ( name p.rom crc 2 size 32768 ) )\n"
        "game ( name \"Overlong \xE0\x91\x90 Surrogate \xED\xA0\x80 Nonchar \xEF\xBF\xBF\" rom ( crc 3 ) )\n",
        "w.dat");
    ASSERT_TRUE(load.ok) << load.error;
    // Game names had their reserved characters replaced on loading, so angle brackets survive only
    // in the header name, where they need escaping. The ROM is named after the game, not after
    // q.rom. A size that was not given leaves out the attribute, a CRC is padded to eight digits,
    // and with no description passed the header name serves as both.
    EXPECT_EQ(logiqxText(load.catalogue),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<datafile>\n"
              "\t<header>\n"
              "\t\t<name>Tom &amp; Jerry&apos;s &lt;List&gt;</name>\n"
              "\t\t<description>Tom &amp; Jerry&apos;s &lt;List&gt;</description>\n"
              "\t</header>\n"
              "\t<game name=\"Q_uote &amp; _Amp_ &apos;Apos&apos;\">\n"
              "\t\t<description>Q_uote &amp; _Amp_ &apos;Apos&apos;</description>\n"
              "\t\t<rom name=\"Q_uote &amp; _Amp_ &apos;Apos&apos;.rom\" size=\"16384\" crc=\"00d36af6\" "
              "sha1=\"0123456789abcdef0123456789abcdef01234567\" md5=\"00112233445566778899aabbccddeeff\"/>\n"
              "\t</game>\n"
              "\t<game name=\"Plain \xE3\x82\xA2\">\n"
              "\t\t<description>Plain \xE3\x82\xA2</description>\n"
              "\t\t<rom name=\"Plain \xE3\x82\xA2.rom\" crc=\"00000001\"/>\n"
              "\t</game>\n"
              "\t<game name=\"Latin \xC3\xA9\">\n"
              "\t\t<description>Latin \xC3\xA9</description>\n"
              "\t\t<rom name=\"Latin \xC3\xA9.rom\" size=\"32768\" crc=\"00000002\"/>\n"
              "\t</game>\n"
              "\t<game name=\"Overlong \xC3\xA0\xC2\x91\xC2\x90 Surrogate \xC3\xAD\xC2\xA0\xC2\x80 Nonchar "
              "\xC3\xAF\xC2\xBF\xC2\xBF\">\n"
              "\t\t<description>Overlong \xC3\xA0\xC2\x91\xC2\x90 Surrogate \xC3\xAD\xC2\xA0\xC2\x80 Nonchar "
              "\xC3\xAF\xC2\xBF\xC2\xBF</description>\n"
              "\t\t<rom name=\"Overlong \xC3\xA0\xC2\x91\xC2\x90 Surrogate \xC3\xAD\xC2\xA0\xC2\x80 Nonchar "
              "\xC3\xAF\xC2\xBF\xC2\xBF.rom\" crc=\"00000003\"/>\n"
              "\t</game>\n"
              "</datafile>\n");
    // The text is XML that reads back.
    EXPECT_TRUE(loadDatText(logiqxText(load.catalogue), "back.xml").ok);
}

// The built-in table written as a DAT reads back as the 166 rows of the
// table, in order: names and CRCs exactly, no sizes or hashes.
TEST(LogiqxWriter, BuiltInTableReadsBack) {
    const DatCatalogue builtIn = builtInDat();
    ASSERT_EQ(builtIn.size(), CATALOGUE_SIZE);
    const std::string text = logiqxText(builtIn, builtInDatDescription());
    EXPECT_NE(text.find("\t\t<name>VornMSX2</name>\n\t\t<description>VornMSX2 0.999.3 BETA built-in catalogue of "
                        "MSX2 ROM images</description>\n"),
              std::string::npos);
    const DatLoad back = loadDatText(text, "builtin.xml");
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(back.catalogue.notTaken(), 0);
    expectSameCatalogue(back.catalogue, builtIn);
    // Checks against the table directly, not through builtInDat, which made the other side of the
    // comparison above. findByCrc returns the first entry with a CRC, so the last check also
    // demands that no CRC occurs twice in the table.
    for (int i = 0; i < CATALOGUE_SIZE; ++i) {
        EXPECT_EQ(back.catalogue.name(i), catalogueName(i));
        EXPECT_EQ(back.catalogue.entry(i).crc, catalogueCrcValue(i));
        EXPECT_EQ(back.catalogue.findByCrc(catalogueCrcValue(i)), i);
    }

    const std::string shared = sharedDir();
    if (shared.empty()) GTEST_SKIP() << "the shared directory (catalogue.tsv) is not here";
    std::istringstream tsv(readText(shared + PATH_SEPARATOR + "catalogue.tsv"));
    std::string line;
    int i = 0;
    for (; std::getline(tsv, line); ++i) {
        // Guards the index when the file has more lines than the catalogue; the count after the
        // loop catches a file with fewer. Each line is eight hex digits, a tab and the name.
        ASSERT_LT(i, back.catalogue.size());
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08x", back.catalogue.entry(i).crc);
        EXPECT_EQ(std::string(crc) + "\t" + std::string(back.catalogue.name(i)), line) << i;
    }
    EXPECT_EQ(i, 166);
}

// A real DAT with sizes, SHA-1 and MD5 written and read back is the same
// catalogue.
TEST(LogiqxWriter, LoadedDatReadsBack) {
    const std::string shared = sharedDir();
    const std::string path = shared + PATH_SEPARATOR + "corpus" + PATH_SEPARATOR + "dat" + PATH_SEPARATOR + "Microsoft - MSX2.dat";
    if (shared.empty() || !exists(path)) GTEST_SKIP() << "the shared corpus (corpus/dat) is not here";
    const DatLoad load = loadDat(platform::realDisk(), path.c_str());
    ASSERT_TRUE(load.ok) << load.error;
    const DatLoad back = loadDatText(logiqxText(load.catalogue), "back.xml");
    ASSERT_TRUE(back.ok) << back.error;
    // The first load may refuse entries, but what it took and wrote was a single image each, so
    // the second must take all of them, and names already made safe must not change again.
    EXPECT_EQ(back.catalogue.notTaken(), 0);
    expectSameCatalogue(back.catalogue, load.catalogue);
}
