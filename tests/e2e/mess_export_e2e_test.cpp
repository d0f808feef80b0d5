// The MESS export through the built program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "support/catalogue_scratch.h"
#include "support/report_texts.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

// Through the binary: standard output carries the CRC file alone.
TEST(MessExportBinary, StandardOutputIsTheCrcFile) {
    ScratchInstall s;
    const std::string banner = s.run({"version"}).out;
    ASSERT_NE(banner, "");
    writeFile(s.inProg("VornMSX2.db"), recordFileBytes({catalogueCrcValue(0)}));

    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string config;
        std::string before;  // what the classification reader and the record reader print
        bool keepNames;
    };
    const Case cases[] = {
        {"no classification file", {"messcrcss"}, "", s.noConfigLine(), false},
        {"classification file, names kept", {"MESSCRCFILE"}, "[MSX2]\n*:All\n", "", true},
        {"nodb", {"messfiles", "nodb"}, "[MSX2]\n", "NODB specified, ignoring VornMSX2.db\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.config.empty())
            std::filesystem::remove(s.inProg("VornInfo.cfg"));
        else
            writeText(s.inProg("VornInfo.cfg"), c.config);
        ProcessResult r = s.run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.before + expectedMessExport(c.keepNames));
        EXPECT_EQ(r.err, banner);
        EXPECT_EQ(listTree(s.coll), std::vector<std::string>{});
        EXPECT_EQ(readFile(s.inProg("VornMSX2.db")), recordFileBytes({catalogueCrcValue(0)}));
    }

    // quiet leaves standard output empty; logmsgs puts the file in MSX2Msgs.txt.
    ProcessResult r = s.run({"messfiles", "quiet", "logmsgs"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, banner);
    EXPECT_EQ(readText(s.inColl("MSX2Msgs.txt")), expectedMessExport(false));
}

}  // namespace
