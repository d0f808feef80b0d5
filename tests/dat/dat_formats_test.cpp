// The three DAT formats over small fixtures: which entries are taken, their
// names, CRCs, sizes and hashes, the header's name, and the counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dat/dat_load.h"

namespace {

// Loads a DAT text in each format and compares the complete list of entries taken with a table of
// Rows. rowsOf flattens the catalogue into Rows and expectRows compares them by position, so an
// entry taken by mistake, left out or out of order fails the test. What was refused shows only as
// a count, in the line from datNotTakenLine. New cases in a fixture therefore need both the table
// and the counts brought up to date.
struct Row {
    std::string name;
    uint32_t crc;
    uint32_t size;
    std::string sha1, md5;  // hex, empty when none
};

// A digest is read only when its flag is set, so a missing hash gives an empty string and cannot
// be taken for a digest. Names are copied into strings, so the rows do not depend on the
// catalogue.
std::vector<Row> rowsOf(const DatCatalogue& cat) {
    std::vector<Row> rows;
    for (int i = 0; i < cat.size(); ++i) {
        const DatEntry& e = cat.entry(i);
        rows.push_back({std::string(cat.name(i)), e.crc, e.size, e.hasSha1 ? digestHex(e.sha1.data(), 20) : "",
                        e.hasMd5 ? digestHex(e.md5.data(), 16) : ""});
    }
    return rows;
}

// The size check must come first because got is indexed by want's positions. ASSERT_EQ returns
// from this helper alone, so the calling test still runs its later checks.
void expectRows(const DatCatalogue& cat, const std::vector<Row>& want) {
    const std::vector<Row> got = rowsOf(cat);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].name, want[i].name) << i;
        EXPECT_EQ(got[i].crc, want[i].crc) << i;
        EXPECT_EQ(got[i].size, want[i].size) << i;
        EXPECT_EQ(got[i].sha1, want[i].sha1) << i;
        EXPECT_EQ(got[i].md5, want[i].md5) << i;
    }
}

// Forty digits for 20 bytes, and 32 below for 16. The same constants go into the fixtures and the
// expected rows, so they are in lower case, the form digestHex gives.
const std::string SHA1 = "0123456789abcdef0123456789abcdef01234567";
const std::string MD5 = "00112233445566778899aabbccddeeff";

}  // namespace

// Taken: one ROM with a CRC and an image size (or none given). Not taken:
// two ROMs, no CRC, a size outside 16 KiB .. 1 MiB + 1 KiB, a disk, a ROM
// marked as not dumped.
TEST(DatFormats, LogiqxTakesSingleImagesOnly) {
    // The X in the delimiter is needed because the text itself contains )" after (J), which would
    // end a plain raw string. The sizes sit on both edges: 16383 and 1049601 are refused, 16384
    // (Beta's 0x4000) and 1049600 are taken.
    const std::string dat = R"X(<?xml version="1.0"?>
<datafile>
  <header><name>Test &amp; Co</name><description>ignored</description></header>
  <game name="Alpha (1986) (Konami) (J)"><description>not the name</description>
    <rom name="a.rom" size="131072" crc="C99E5601" sha1=")X" + SHA1 + R"X(" md5=")X" + MD5 + R"X("/></game>
  <machine name="Beta"><rom name="b.rom" size="0x4000" crc="00d36af6"/></machine>
  <game name="Split"><rom name="s1" size="16384" crc="11111111"/><rom name="s2" size="16384" crc="22222222"/></game>
  <game name="NoCrc"><rom name="n" size="16384"/></game>
  <game name="Small"><rom name="t" size="16383" crc="33333333"/></game>
  <game name="Large"><rom name="l" size="1049601" crc="44444444"/></game>
  <game name="Largest"><rom name="m" size="1049600" crc="55555555"/></game>
  <game name="NoSize"><rom name="z" crc="66666666"/></game>
  <game name="Disk"><disk name="d" sha1=")X" + SHA1 + R"X("/></game>
  <game name="NoDump"><rom name="x" size="16384" crc="77777777" status="nodump"/></game>
  <game name="Empty"/>
</datafile>
)X";
    const DatLoad load = loadDatText(dat, "test.xml");
    ASSERT_TRUE(load.ok) << load.error;
    EXPECT_EQ(load.catalogue.headerName(), "Test & Co");
    // Logiqx entries keep the name attribute, not the description; a ROM without a size is taken
    // with size 0.
    expectRows(load.catalogue, {{"Alpha (1986) (Konami) (J)", 0xc99e5601, 131072, SHA1, MD5},
                                {"Beta", 0x00d36af6, 16384, "", ""},
                                {"Largest", 0x55555555, 1049600, "", ""},
                                {"NoSize", 0x66666666, 0, "", ""}});
    // Every game or machine here counts as seen, even the one with no content: 11 seen less 4
    // taken leaves 7.
    EXPECT_EQ(load.catalogue.entriesSeen(), 11);
    EXPECT_EQ(datNotTakenLine(load.catalogue), "7 of 11 DAT entries are not single images and were not taken\n");
}

// The software's description is its name; its image is the one ROM of its
// data areas named "rom": a piece loaded again ("reload") or going on
// ("continue", the size grows) is no ROM of its own, and floppy images or
// chips not dumped in other areas do not count.
TEST(DatFormats, SoftwareListNamesByDescription) {
    // A continued piece adds its size, so Continued is 16384 + 16384 = 32768, while a reload adds
    // nothing and Mirrored stays at 32768 in an area of 65536. Neither piece has a CRC, which must
    // not make the software count as lacking one.
    const std::string dat = R"X(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE softwarelist SYSTEM "softwarelist.dtd">
<softwarelist name="msx2_test" description="MSX2 test cartridges">
  <software name="aleste2">
    <description>Aleste 2 (Japan)</description><year>1989</year><publisher>Compile</publisher>
    <part name="cart" interface="msx_cart"><feature name="slot" value="ascii8"/>
      <dataarea name="rom" size="131072"><rom name="a2.rom" size="131072" crc="0123abcd" sha1=")X" + SHA1 + R"X(" offset="0"/></dataarea>
    </part>
  </software>
  <software name="split">
    <description>Split Chips</description>
    <part name="cart" interface="msx_cart"><dataarea name="rom" size="32768">
      <rom name="ic1" size="16384" crc="aaaaaaaa" offset="0"/><rom name="ic2" size="16384" crc="bbbbbbbb" offset="0x4000"/>
    </dataarea></part>
  </software>
  <software name="mirror">
    <description>Mirrored</description>
    <part name="cart" interface="msx_cart"><dataarea name="rom" size="65536">
      <rom name="m.rom" size="32768" crc="cccccccc" offset="0"/><rom size="32768" offset="0x8000" loadflag="reload"/>
    </dataarea></part>
  </software>
  <software name="cont">
    <description>Continued</description>
    <part name="cart" interface="msx_cart"><dataarea name="rom" size="32768">
      <rom name="c.rom" size="16384" crc="c0c0c0c0" offset="0"/><rom size="16384" offset="0x4000" loadflag="continue"/>
    </dataarea></part>
  </software>
  <software name="dos">
    <description>With Disk and Chip</description>
    <part name="cart" interface="msx_cart">
      <dataarea name="rom" size="65536"><rom name="d.rom" size="65536" crc="d0d0d0d0"/></dataarea>
      <dataarea name="kanji" size="131072"><rom name="k.rom" size="131072" status="nodump"/></dataarea>
    </part>
    <part name="flop" interface="floppy_3_5"><dataarea name="flop" size="368640"><rom name="d.dsk" size="368640" crc="f0f0f0f0"/></dataarea></part>
  </software>
  <software name="floppy">
    <description>Floppy Only</description>
    <part name="flop" interface="floppy_3_5"><dataarea name="flop" size="368640"><rom name="f.dsk" size="368640" crc="f1f1f1f1"/></dataarea></part>
  </software>
  <software name="nodesc">
    <part name="cart" interface="msx_cart"><dataarea name="rom" size="16384"><rom name="x" size="16384" crc="dddddddd"/></dataarea></part>
  </software>
  <software name="kanji">
    <description>Caf&#233; &lt;Kanji&gt;: Disk?</description>
    <part name="cart" interface="msx_cart"><dataarea name="rom" size="16384"><rom name="k" size="16384" crc="eeeeeeee"/></dataarea></part>
  </software>
</softwarelist>
)X";
    const DatLoad load = loadDatText(dat, "sl.xml");
    ASSERT_TRUE(load.ok) << load.error;
    EXPECT_EQ(load.catalogue.headerName(), "msx2_test");
    // The software nodesc has no description and falls back to its name attribute. In the last
    // name character 233 becomes the two bytes C3 A9, and the angle brackets, the colon and the
    // question mark each become an underscore, hence the double one before the blank.
    expectRows(load.catalogue, {{"Aleste 2 (Japan)", 0x0123abcd, 131072, SHA1, ""},
                                {"Mirrored", 0xcccccccc, 32768, "", ""},
                                {"Continued", 0xc0c0c0c0, 32768, "", ""},
                                {"With Disk and Chip", 0xd0d0d0d0, 65536, "", ""},
                                {"nodesc", 0xdddddddd, 16384, "", ""},
                                {"Caf\xC3\xA9 _Kanji__ Disk_", 0xeeeeeeee, 16384, "", ""}});
    // Split Chips has two ROMs with a CRC each and Floppy Only has no area named rom; those are
    // the two of the eight.
    EXPECT_EQ(datNotTakenLine(load.catalogue), "2 of 8 DAT entries are not single images and were not taken\n");
}

// The header name comes from the clrmamepro block; the emulator block is neither a header nor an
// entry. A resource block is an entry like a game, so six are seen. Two has two ROMs, Big is
// 1277952 bytes against a limit of 1049600, and Bad is flagged nodump; the verified flag on Plain
// refuses nothing.
TEST(DatFormats, ClrmameproText) {
    const std::string dat = "clrmamepro (\n\tname \"Microsoft - MSX2\"\n\tdescription \"Test\"\n\tversion 20260801\n)\n\n"
                            "emulator (\n\tname \"x\"\n)\n"
                            "game (\n\tname \"1942 (Japan)\"\n\tregion \"Japan\"\n"
                            "\trom ( name \"1942 (Japan).rom\" size 131072 crc C99E5601 md5 " + MD5 + " sha1 " + SHA1 +
                            " )\n)\n"
                            "game ( name Plain rom ( name p.rom size 16384 crc 1a2b3c4d flags verified ) )\n"
                            "game ( name \"Two\" rom ( name a size 16384 crc 1 ) rom ( name b size 16384 crc 2 ) )\n"
                            "game ( name \"Big\" rom ( name \"b.rom\" size 1277952 crc 12345678 ) )\n"
                            "game ( name \"Bad\" rom ( name \"b.rom\" size 16384 crc 12345678 flags nodump ) )\n"
                            "resource ( name \"Bios\" rom ( name \"bios.rom\" size 32768 crc 87654321 ) )\n";
    const DatLoad load = loadDatText(dat, "t.dat");
    ASSERT_TRUE(load.ok) << load.error;
    EXPECT_EQ(load.catalogue.headerName(), "Microsoft - MSX2");
    expectRows(load.catalogue, {{"1942 (Japan)", 0xc99e5601, 131072, SHA1, MD5},
                                {"Plain", 0x1a2b3c4d, 16384, "", ""},
                                {"Bios", 0x87654321, 32768, "", ""}});
    EXPECT_EQ(datNotTakenLine(load.catalogue), "3 of 6 DAT entries are not single images and were not taken\n");
}

// A byte order mark and CRLF line ends change nothing.
TEST(DatFormats, ByteOrderMarkAndCrLf) {
    // The literal is split after the mark because a hex escape takes every hex digit that follows:
    // the c of clrmamepro would otherwise join \xBF. The XML case needs no split, as its next
    // character is not a hex digit.
    for (const char* dat : {"\xEF\xBB\xBF" "clrmamepro (\r\n\tname \"Marked\"\r\n)\r\ngame (\r\n\tname \"A\"\r\n"
                            "\trom ( name \"a.rom\" size 16384 crc 1a2b3c4d )\r\n)\r\n",
                            "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<datafile><header><name>Marked</name></header>\r\n"
                            "<game name=\"A\"><rom name=\"a.rom\" size=\"16384\" crc=\"1a2b3c4d\"/></game></datafile>\r\n"}) {
        const DatLoad load = loadDatText(dat, "bom.dat");
        ASSERT_TRUE(load.ok) << load.error;
        EXPECT_EQ(load.catalogue.headerName(), "Marked");
        expectRows(load.catalogue, {{"A", 0x1a2b3c4d, 16384, "", ""}});
    }
}

// Without a header name the catalogue takes the file's name; nothing not
// taken, no line.
TEST(DatFormats, HeaderNameFallsBackToTheFileName) {
    // The directory and the extension are both dropped from the path. The ROM here has no name and
    // gives crc before size, so neither a ROM name nor the order of the keys matters for taking
    // it.
    const DatLoad load = loadDatText("game ( name A rom ( crc 1 size 16384 ) )", "dir/My List.dat");
    ASSERT_TRUE(load.ok) << load.error;
    EXPECT_EQ(load.catalogue.headerName(), "My List");
    EXPECT_EQ(datNotTakenLine(load.catalogue), "");
}
