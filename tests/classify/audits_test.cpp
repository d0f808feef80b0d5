#include "classify/audits.h"

#include <cctype>
#include <cstring>
#include <gtest/gtest.h>

#include "run/run.h"
#include "catalogue/catalogue.h"
#include "classify/class_config.h"
#include "support/catalogue_scratch.h"
#include "support/console_text.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

const std::string REPORT1 =
    "Joliet CD filename length errors:\n"
    "[062] Arsene Lupin 3rd - Babiron no Ougon Densetsu (1988) (Toho) (J)\n"
    "\n";

// A classification file with a broad pattern, a pattern it shadows and a
// first-letter pattern, and the reports 2 and 5 worked out from the names.
const std::string CONFIG = "[MSX2]\n(Konami):Konami\n(Konami) (J):Shadowed\n*xz:XZ\n";

std::string expectedReport2() {
    std::string s = "Unmatched listings in VornInfo.cfg\n";
    for (int i = 0; i < CATALOGUE_SIZE; ++i) {
        const char* name = catalogueName(i);
        const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        if (!std::strstr(name, "(Konami)") && first != 'X' && first != 'Z') s += std::string(name) + "\n";
    }
    return s + "\n";
}

std::string expectedReport5() {
    int konami = 0, xz = 0, none = 0;
    for (int i = 0; i < CATALOGUE_SIZE; ++i) {
        const char* name = catalogueName(i);
        const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        if (std::strstr(name, "(Konami)"))
            ++konami;
        else if (first == 'X' || first == 'Z')
            ++xz;
        else
            ++none;
    }
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "\n Matches  Pattern\n\n%5d     (Konami)\n    0     (Konami) (J)\n%5d     *xz\n\n%d Unmatched Entries (use "
                  "audit2 to list)\n",
                  konami, xz, none);
    return buf;
}

// The echo of reports 3 and 4 for the built-in names, whose groups neither
// nest nor stand open: every group on a line of its own.
std::string expectedEcho(char open, char close) {
    std::string s;
    for (int i = 0; i < CATALOGUE_SIZE; ++i) {
        const std::string name = catalogueName(i);
        for (size_t from = name.find(open); from != std::string::npos; from = name.find(open, from + 1)) {
            const size_t to = name.find(close, from);
            if (to != std::string::npos) s += name.substr(from, to - from + 1) + "\n";
        }
    }
    return s;
}

class Audits : public ::testing::Test {
protected:
    TempDir progDir, startDir;
    std::string prog = canonicalPath(progDir.path());
    std::unique_ptr<::Run> run = scratchRun(prog, canonicalPath(startDir.path()));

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
    EXPECT_EQ(expected + "\n", REPORT1);
    EXPECT_EQ(audit(1), REPORT1);
}

TEST_F(Audits, WithoutAClassificationFile) {
    const std::string noConfig = missingConfig(prog + "/VornInfo.cfg");
    EXPECT_EQ(audit(2), "Unmatched listings in VornInfo.cfg\n" + noConfig + "VornInfo.cfg not found or no entries for [MSX2]\n");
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

    auto r = scratchRun(prog, canonicalPath(startDir.path()));
    run = std::move(r);
    loadConfig(CONFIG);
    EXPECT_EQ(audit(2), expectedReport2());
    EXPECT_EQ(audit(5), expectedReport5());
}

TEST_F(Audits, ReportsRunInTheirFixedOrder) {
    loadConfig(CONFIG);
    run->opt.audit5 = 1;
    run->opt.audit1 = 1;
    run->opt.audit2 = 1;
    CapturedConsole con(*run);
    runAudits(*run);
    EXPECT_EQ(con.out(), REPORT1 + expectedReport2() + expectedReport5());
    EXPECT_EQ(audit(0), "");
}

TEST_F(Audits, BracketEchoOverTheCatalogue) {
    const std::string parens = expectedEcho('(', ')');
    ASSERT_NE(parens.find("(1986)\n(Ascii)\n(J)\n"), std::string::npos);
    EXPECT_EQ(audit(3), parens);
    const std::string squares = expectedEcho('[', ']');
    ASSERT_NE(squares.find("[a1]\n"), std::string::npos);
    EXPECT_EQ(audit(4), squares);
}

TEST_F(Audits, BracketsOfOneName) {
    struct Case {
        const char* name;
        char open, close;
        const char* echo;
    };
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
    EXPECT_EQ(readText(startDir / "MSX2Msgs.txt"), "unmatched () A (x) (y\n(x)\n(yunmatched () A (x) (y\n");
}

// Through the binary, with and without a classification file.
TEST(AuditsBinary, Reports) {
    ScratchInstall s;
    const std::string start = "Unable to open VornMSX2.db\n" + STATS;
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool config;
        std::string out;
    };
    const Case cases[] = {
        {"audit alone is report 1", {"audit"}, false, s.noConfigLine() + start + REPORT1},
        {"report 2 reads the file again",
         {"audit2"},
         false,
         s.noConfigLine() + start + "Unmatched listings in VornInfo.cfg\n" + s.noConfigLine() +
             "VornInfo.cfg not found or no entries for [MSX2]\n"},
        {"another section", {"audit2", "config", "SCC"}, true,
         start + "Unmatched listings in VornInfo.cfg\nVornInfo.cfg not found or no entries for [SCC]\n"},
        {"reports 5 and 1", {"audit5", "AUDIT1"}, true, start + REPORT1 + expectedReport5()},
        {"reports 2 and 3", {"audit3", "audit2"}, true, start + expectedReport2() + expectedEcho('(', ')')},
        {"no classification file for report 5", {"audit5"}, false,
         s.noConfigLine() + start + "\n Matches  Pattern\n\n\n166 Unmatched Entries (use audit2 to list)\n"},
        {"audit9 selects nothing", {"audit9"}, true, start},
        {"audit+ selects nothing", {"audit+"}, false, s.noConfigLine() + start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.config)
            writeText(s.inProg("VornInfo.cfg"), CONFIG);
        else
            std::filesystem::remove(s.inProg("VornInfo.cfg"));
        ProcessResult r = s.run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(listTree(s.coll), std::vector<std::string>{});
        EXPECT_FALSE(exists(s.inProg("VornMSX2.db")));
    }

    // quiet with logmsgs: nothing on the console, the echo kept out of the log.
    writeText(s.inProg("VornInfo.cfg"), CONFIG);
    ProcessResult r = s.run({"audit3", "quiet", "logmsgs"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readText(s.inColl("MSX2Msgs.txt")), start);
    std::filesystem::remove(s.inColl("MSX2Msgs.txt"));
    r = s.run({"audit4", "logmsgs"});
    const std::string expected = start + expectedEcho('[', ']');
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(readText(s.inColl("MSX2Msgs.txt")), expected);
}

}  // namespace
