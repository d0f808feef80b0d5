/*
 * Checks how catalogue entries become CRC lines, one name at a time and then as a full export. The
 * table test feeds hand-written entries to messCrcLine and compares both forms of the line, with
 * the year moved out of the name and with the name kept. The fixture tests run writeMessCrcFile on
 * a scratch run and compare the console or the message log with expectedMessExport. Options must
 * be set before the export, and the run's files closed before the log is read.
 */
#include "catalogue/mess_export.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

#include "run/run.h"
#include "catalogue/catalogue.h"
#include "support/catalogue_scratch.h"
#include "support/report_texts.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

TEST(MessLine, NameRules) {
    struct Case {
        const char* entry;
        const char* line;
        const char* keptLine;  // with the names kept
    };
    // For "c99e5601 1942 (1986) (Ascii) (J)" the blank and "(1986)" leave the name, and 1986 goes
    // between the first two bars. Without a year that field is empty and the blanks around it
    // meet, hence "|  |" in those rows.
    const Case cases[] = {
        {"c99e5601 1942 (1986) (Ascii) (J)", "c99e5601= 1942 (Ascii) (J) | 1986 | | \n",
         "c99e5601= 1942 (1986) (Ascii) (J) |  | | \n"},
        {"17e58926 Kanji ROM - JIS 1st+2nd Class (For MSX-Write II) (Ascii) (J)",
         "17e58926= Kanji ROM - JIS 1st+2nd Class (For MSX-Write II) (Ascii) (J) |  | | \n",
         "17e58926= Kanji ROM - JIS 1st+2nd Class (For MSX-Write II) (Ascii) (J) |  | | \n"},
        {"dcee5080 Metal Gear 2 - Solid Snake (Demo) (1990) (Konami) (J)",
         "dcee5080= Metal Gear 2 - Solid Snake (Demo) (Konami) (J) | 1990 | | \n",
         "dcee5080= Metal Gear 2 - Solid Snake (Demo) (1990) (Konami) (J) |  | | \n"},
        // seven-character year group
        {"11111111 Game (1987-88) (Maker) (J)", "11111111= Game (Maker) (J) | 1987-88 | | \n",
         "11111111= Game (1987-88) (Maker) (J) |  | | \n"},
        // "(19" of neither form: no year, and the 2000s are not searched
        {"22222222 Game (1990s edition) (2001)", "22222222= Game (1990s edition) (2001) |  | | \n",
         "22222222= Game (1990s edition) (2001) |  | | \n"},
        // the 2000s, searched in the order 2000, 2001, 2002, 2003
        {"33333333 Game (Homebrew) (2002) (NL)", "33333333= Game (Homebrew) (NL) | 2002 | | \n",
         "33333333= Game (Homebrew) (2002) (NL) |  | | \n"},
        {"44444444 Game (2003) (2001)", "44444444= Game (2003) | 2001 | | \n", "44444444= Game (2003) (2001) |  | | \n"},
        // the character before the group goes, whatever it is
        {"55555555 Game-(1989) (X)", "55555555= Game (X) | 1989 | | \n", "55555555= Game-(1989) (X) |  | | \n"},
        // bad-dump tag after a blank, and without one (text after "]" stays)
        {"66666666 Game (1988) (Maker) (J) [b1]", "66666666= Game (Maker) (J) | 1988 | | Known Bad Dump\n",
         "66666666= Game (1988) (Maker) (J) [b1] |  | | Known Bad Dump\n"},
        {"77777777 Game (1988) (Maker) (J)[b2] (Alt)", "77777777= Game (Maker) (J) (Alt) | 1988 | | Known Bad Dump\n",
         "77777777= Game (1988) (Maker) (J)[b2] (Alt) |  | | Known Bad Dump\n"},
        // "[b" wins over "{", whose text then stays in the name
        {"88888888 Game (1988) [b1] {Imperfect}", "88888888= Game {Imperfect} | 1988 | | Known Bad Dump\n",
         "88888888= Game (1988) [b1] {Imperfect} |  | | Known Bad Dump\n"},
        // a status in braces is cut, keeping the blank before it
        {"99999999 Game (1988) (Maker) {Imperfect sound}", "99999999= Game (Maker)  | 1988 | | Imperfect sound\n",
         "99999999= Game (1988) (Maker)  |  | | Imperfect sound\n"},
        {"aaaaaaaa Game (1988){No sound} (J)", "aaaaaaaa= Game | 1988 | | No sound\n",
         "aaaaaaaa= Game (1988) |  | | No sound\n"},
        // a note is cut at its "<", keeping the blank before it, before anything else is read
        {"bbbbbbbb Game (1988) (Maker) <see the manual>", "bbbbbbbb= Game (Maker)  | 1988 | | \n",
         "bbbbbbbb= Game (1988) (Maker)  |  | | \n"},
        {"cccccccc Game <(1988) [b1] {x}>", "cccccccc= Game  |  | | \n", "cccccccc= Game  |  | | \n"},
        // forms the built-in names never take: a leading group, tags left open
        {"dddddddd (1986) Game", "dddddddd=  Game | 1986 | | \n", "dddddddd= (1986) Game |  | | \n"},
        {"eeeeeeee Game (1986) [bad", "eeeeeeee= Game | 1986 | | Known Bad Dump\n",
         "eeeeeeee= Game (1986) [bad |  | | Known Bad Dump\n"},
        {"ffffffff Game (1986) {Preliminary", "ffffffff= Game  | 1986 | | Preliminary\n",
         "ffffffff= Game (1986)  |  | | Preliminary\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(messCrcLine(c.entry, false), c.line);
        // With the names kept, "[b1]" stays in the name and still gives the status Known Bad Dump,
        // but a status in braces is cut from the name in both forms.
        EXPECT_EQ(messCrcLine(c.entry, true), c.keptLine);
    }
}

class MessExport : public ::testing::Test {
protected:
    // Declared before the run so that they outlive it: members are destroyed in reverse order, and
    // the run may still hold files in these folders.
    TempDir progDir, startDir;
    // The leading :: is needed because ::testing::Test has a member function Run that would hide
    // the type here.
    std::unique_ptr<::Run> run = scratchRun(progDir.path(), startDir.path());
};

TEST_F(MessExport, WholeCatalogue) {
    for (int i = 0; i < CATALOGUE_SIZE; ++i) {
        const char* name = catalogueName(i);
        // With none of these marks in the built-in names, no catalogue row reaches the note, brace
        // or bad-dump rules; only the table in NameRules covers them.
        ASSERT_FALSE(std::strchr(name, '<') || std::strchr(name, '{') || std::strstr(name, "[b")) << name;
    }
    for (int keep : {0, 1}) {
        SCOPED_TRACE(keep);
        // A fresh run for each setting, so the second pass starts with nothing left over from the
        // first.
        auto r = scratchRun(progDir.path(), startDir.path());
        r->opt.messExport = 1;
        r->opt.messKeepNames = keep;
        CapturedConsole con(*r);
        writeMessCrcFile(*r);
        const std::string out = con.out();
        EXPECT_EQ(out, expectedMessExport(keep != 0));
        EXPECT_EQ(con.err(), "");
    }
    // Rows that show the rules, whatever the comparison above computes.
    CapturedConsole con(*run);
    writeMessCrcFile(*run);
    const std::string out = con.out();
    // The leading line end makes a row match only at the start of a line, and the first one also
    // pins the section tag directly above the first entry.
    for (const char* row : {"\n[MSX2]\nc99e5601= 1942 (Ascii) (J) | 1986 | | \n",
                            "\n17e58926= Kanji ROM - JIS 1st+2nd Class (For MSX-Write II) (Ascii) (J) |  | | \n",
                            "\ndcee5080= Metal Gear 2 - Solid Snake (Demo) (Konami) (J) | 1990 | | \n",
                            "\nd0ececc6= Zukkoke Yajikita Onmitsudoutyuu (Hal) (J) | 1987 | | \n"})
        EXPECT_NE(out.find(row), std::string::npos) << row;
    // One line for each entry plus five others: 166 entries give 171 line ends.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 5 + CATALOGUE_SIZE);
    EXPECT_TRUE(out.ends_with("(Hal) (J) | 1987 | | \n"));
}

TEST_F(MessExport, QuietPrintsNothingAndLogmsgsCopiesTheLines) {
    run->opt.quiet = 1;
    run->opt.logMessages = 1;
    CapturedConsole con(*run);
    writeMessCrcFile(*run);
    // Closed before the log is read back, since text still buffered would be missing from the
    // file.
    closeRunFiles(*run);
    EXPECT_EQ(con.out(), "");
    EXPECT_EQ(readText(startDir / "MSX2Msgs.txt"), expectedMessExport(false));
}

}  // namespace
