/*
 * Checks the five audit reports and the bracket echo behind two of them. The fixture builds a
 * scratch run, audit() switches on one report and returns its console text, and loadConfig()
 * writes and reads a classification file first where a report needs patterns. Expected texts come
 * from literals, from fixed reports or from helpers that build them. A run keeps the first
 * configuration it loads, so a test that needs a second one replaces the run.
 */
#include "classify/audits.h"

#include <cctype>
#include <cstring>
#include <gtest/gtest.h>

#include "run/run.h"
#include "catalogue/catalogue.h"
#include "classify/class_config.h"
#include "support/catalogue_scratch.h"
#include "support/report_texts.h"
#include "support/console_text.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

class Audits : public ::testing::Test {
protected:
    TempDir progDir, startDir;
    std::string prog = canonicalPath(progDir.path());
    // Members are initialised in the order they are declared, so the folders and prog must stay
    // above the run that is built from them.
    std::unique_ptr<::Run> run = scratchRun(prog, canonicalPath(startDir.path()));

    // Takes 1 to 5 for one report, or 0 for none. The flags are cleared first because the run is
    // shared by the calls of a test; audit(5) sets flags[4].
    std::string audit(int which) {
        bool* flags[] = {&run->opt.audit1, &run->opt.audit2, &run->opt.audit3, &run->opt.audit4, &run->opt.audit5};
        for (bool* f : flags) *f = false;
        if (which) *flags[which - 1] = true;
        CapturedConsole con(*run);
        runAudits(*run);
        return con.out();
    }
    void loadConfig(const std::string& text) {
        writeText(prog + "/VornInfo.cfg", text);
        CapturedConsole con(*run);
        readClassConfig(*run);
        // A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_TRUE(run->configLoaded);
    }
};

TEST_F(Audits, LongNames) {
    std::string expected = "Joliet CD filename length errors:\n";
    for (int i = 0; i < CATALOGUE_SIZE; ++i) {
        char line[128];
        const size_t len = std::strlen(catalogueName(i));
        std::snprintf(line, sizeof line, "[%03zu] %s\n", len, catalogueName(i));
        if (len > 60) expected += line;
    }
    // Ties the fixed report to the catalogue before the program is compared with it. Only names
    // over 60 characters are listed, so one of 61 would begin "[061]".
    EXPECT_EQ(expected + "\n", AUDIT_REPORT1);
    EXPECT_EQ(audit(1), AUDIT_REPORT1);
}

TEST_F(Audits, WithoutAClassificationFile) {
    const std::string noConfig = missingConfig(prog + "/VornInfo.cfg");
    EXPECT_EQ(audit(2), "Unmatched listings in VornInfo.cfg\n" + noConfig + "VornInfo.cfg not found or no entries for [MSX2]\n");
    // The pattern report does not mention the missing file. Its closing line appears only when
    // entries are left over: here all 166, with a lone "*" none.
    EXPECT_EQ(audit(5), "\n Matches  Pattern\n\n\n166 Unmatched Entries (use audit2 to list)\n");
    std::strcpy(run->opt.sectionTag, "[SCC]");
    EXPECT_EQ(audit(2), "Unmatched listings in VornInfo.cfg\n" + noConfig + "VornInfo.cfg not found or no entries for [SCC]\n");
}

TEST_F(Audits, ALonePatternMatchesEverything) {
    loadConfig("[MSX2]\n*:All\n");
    EXPECT_EQ(audit(2), "Unmatched listings in VornInfo.cfg\n[None found]\n");
    EXPECT_EQ(audit(5), "\n Matches  Pattern\n\n  166     *\n");
}

TEST_F(Audits, PatternHitsAndUnmatchedEntries) {
    // An empty section is "no entries" as well.
    loadConfig("[MSX2]\nEXT=rom\n");
    EXPECT_EQ(audit(2), "Unmatched listings in VornInfo.cfg\nVornInfo.cfg not found or no entries for [MSX2]\n");

    // A new run is needed because readClassConfig would not read again on one that has already
    // loaded a file.
    auto r = scratchRun(prog, canonicalPath(startDir.path()));
    run = std::move(r);
    loadConfig(AUDIT_CONFIG);
    EXPECT_EQ(audit(2), expectedAuditReport2());
    EXPECT_EQ(audit(5), expectedAuditReport5());
}

TEST_F(Audits, ReportsRunInTheirFixedOrder) {
    loadConfig(AUDIT_CONFIG);
    run->opt.audit5 = 1;
    run->opt.audit1 = 1;
    run->opt.audit2 = 1;
    CapturedConsole con(*run);
    runAudits(*run);
    EXPECT_EQ(con.out(), AUDIT_REPORT1 + expectedAuditReport2() + expectedAuditReport5());
    EXPECT_EQ(audit(0), "");
}

TEST_F(Audits, BracketEchoOverTheCatalogue) {
    const std::string parens = expectedAuditEcho('(', ')');
    // Makes sure the expected text holds real groups, so that two empty texts cannot pass as
    // equal.
    ASSERT_NE(parens.find("(1986)\n(Ascii)\n(J)\n"), std::string::npos);
    EXPECT_EQ(audit(3), parens);
    const std::string squares = expectedAuditEcho('[', ']');
    ASSERT_NE(squares.find("[a1]\n"), std::string::npos);
    EXPECT_EQ(audit(4), squares);
}

TEST_F(Audits, BracketsOfOneName) {
    struct Case {
        const char* name;
        char open, close;
        const char* echo;
    };
    // The depth rises at an opening and falls at a closing character, and a line ends when a
    // closing one brings it back to 0. In "A ((x) y) (z)" it goes 1, 2, 1, 0, so the inner pair
    // does not end the line. In "A x) (y" it goes to -1, the blank is echoed, and "(" returns it
    // to 0 with no line end and no message.
    const Case cases[] = {
        {"1942 (1986) (Ascii) (J)", '(', ')', "(1986)\n(Ascii)\n(J)\n"},
        {"1942 (1986) (Ascii) (J)", '[', ']', ""},
        {"A ((x) y) (z)", '(', ')', "((x) y)\n(z)\n"},
        {"A (x (y)", '(', ')', "(x (y)unmatched () A (x (y)\n"},
        // a closing character first: not echoed, then echo while the depth is not 0
        {"A x) (y", '(', ')', " "},
        {"A x) y", '(', ')', " yunmatched () A x) y\n"},
        {"Game [a1] [b", '[', ']', "[a1]\n[bunmatched [] Game [a1] [b\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedConsole con(*run);
        auditBrackets(*run, c.name, c.open, c.close, c.open == '(' ? "()" : "[]");
        EXPECT_EQ(con.out(), c.echo);
    }
}

TEST_F(Audits, QuietKeepsTheEchoOutOfTheMessageLogToo) {
    run->opt.quiet = 1;
    run->opt.logMessages = 1;
    {
        CapturedConsole con(*run);
        auditBrackets(*run, "A (x) (y", '(', ')', "()");
        run->opt.audit3 = 1;
        runAudits(*run);
        EXPECT_EQ(con.out(), "");
    }
    closeRunFiles(*run);
    EXPECT_EQ(readText(startDir / "MSX2Msgs.txt"), "unmatched () A (x) (y\n");

    run->opt.quiet = 0;
    CapturedConsole con(*run);
    auditBrackets(*run, "A (x) (y", '(', ')', "()");
    closeRunFiles(*run);
    EXPECT_EQ(con.out(), "(x)\n(yunmatched () A (x) (y\n");
    // The log is continued after closeRunFiles, so the line from the quiet pass still comes first.
    // Without quiet the echo is logged too.
    EXPECT_EQ(readText(startDir / "MSX2Msgs.txt"), "unmatched () A (x) (y\n(x)\n(yunmatched () A (x) (y\n");
}

}  // namespace
