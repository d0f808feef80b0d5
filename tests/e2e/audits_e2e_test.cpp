// The audit reports through the built program, with and without a
// classification file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/catalogue_scratch.h"
#include "support/console_text.h"
#include "support/report_texts.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

// Through the binary, with and without a classification file.
TEST(AuditsBinary, Reports) {
    ScratchInstall s;
    // Every case expects these lines, because the record is absent at the start of each run and
    // the loop checks that no run creates it.
    const std::string start = "Unable to open VornMSX2.db\n" + STATS;
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool config;
        std::string out;
    };
    // Reports come out in numeric order whatever the order of the arguments: audit5 before AUDIT1
    // still prints report 1 first. That case also shows that upper case is accepted.
    const Case cases[] = {
        {"audit alone is report 1", {"audit"}, false, s.noConfigLine() + start + AUDIT_REPORT1},
        {"report 2 reads the file again",
         {"audit2"},
         false,
         s.noConfigLine() + start + "Unmatched listings in VornInfo.cfg\n" + s.noConfigLine() +
             "VornInfo.cfg not found or no entries for [MSX2]\n"},
        {"another section", {"audit2", "config", "SCC"}, true,
         start + "Unmatched listings in VornInfo.cfg\nVornInfo.cfg not found or no entries for [SCC]\n"},
        {"reports 5 and 1", {"audit5", "AUDIT1"}, true, start + AUDIT_REPORT1 + expectedAuditReport5()},
        {"reports 2 and 3", {"audit3", "audit2"}, true, start + expectedAuditReport2() + expectedAuditEcho('(', ')')},
        {"no classification file for report 5", {"audit5"}, false,
         s.noConfigLine() + start + "\n Matches  Pattern\n\n\n166 Unmatched Entries (use audit2 to list)\n"},
        {"audit9 selects nothing", {"audit9"}, true, start},
        {"audit+ selects nothing", {"audit+"}, false, s.noConfigLine() + start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one install, so each sets up or removes the classification file itself.
        // Removing a file that is not there is no error for std::filesystem::remove.
        if (c.config)
            writeText(s.inProg("VornInfo.cfg"), AUDIT_CONFIG);
        else
            std::filesystem::remove(s.inProg("VornInfo.cfg"));
        ProcessResult r = s.run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        // An audit leaves the collection empty: without logmsgs not even a log is written.
        EXPECT_EQ(listTree(s.coll), std::vector<std::string>{});
        EXPECT_FALSE(exists(s.inProg("VornMSX2.db")));
    }

    // quiet with logmsgs: nothing on the console, the echo kept out of the log.
    writeText(s.inProg("VornInfo.cfg"), AUDIT_CONFIG);
    ProcessResult r = s.run({"audit3", "quiet", "logmsgs"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readText(s.inColl("MSX2Msgs.txt")), start);
    // The next check compares the whole log, so the first run's text must be gone by then.
    std::filesystem::remove(s.inColl("MSX2Msgs.txt"));
    r = s.run({"audit4", "logmsgs"});
    // Report 4 echoes with square brackets where report 3 uses round ones. Without quiet, the echo
    // reaches both the console and the log.
    const std::string expected = start + expectedAuditEcho('[', ']');
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(readText(s.inColl("MSX2Msgs.txt")), expected);
}

}  // namespace
