// The 7z method names in libarchive's failures, against 7-Zip's own list.
#ifdef VORN_HAVE_LIBARCHIVE
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "readers/modern_sevenzip_methods.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

// Feeds libarchive failure texts to undecodableMethod and checks the sentence it gives back, or
// the empty string when the text is not one to rewrite. One test uses fixed texts; the other
// builds a text from each codec line that 7zz prints and compares only the name. IDs come out in
// lower case, padded to whole bytes: 40109 becomes 040109 and B becomes 0b. In the filter text it
// is the first ID, the filter's, that is named.
TEST(SevenZipMethods, LibarchiveTextsNamingAMethodGetItsNameAndOthersStayAsTheyAre) {
    const struct {
        const char* text;
        const char* named;  // empty: libarchive's own text stays
    } cases[] = {
        {"Unknown codec ID: 40109", "this build cannot decode Deflate64 (method 040109)"},
        {"Unexpected codec ID: a", "this build cannot decode ARM64 (method 0a)"},
        {"Unexpected codec ID: B", "this build cannot decode RISCV (method 0b)"},
        {"Unknown codec ID: 4f71101", "this build cannot decode ZSTD (method 04f71101)"},
        {"Unknown codec ID: 20304", "this build cannot decode Swap4 (method 020304)"},
        {"Unsupported filter a for 40108", "this build cannot decode ARM64 (method 0a)"},
        {"Unknown codec ID: 4f71199", "this build cannot decode method 04f71199"},
        {"Damaged 7-Zip archive", ""},
        {"Unknown codec ID: ", ""},
        {"Truncated input file (needed 32768 bytes, only 12776 available)", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(undecodableMethod(c.text), c.named) << c.text;
}

// Every codec 7zz lists (`7zz i`: ID in hex, then the name) that the table
// names is named as 7zz names it.
TEST(SevenZipMethods, NamesAgreeWithTheCodecList7zzGives) {
    if (!hostProgramExists("/usr/bin/7zz")) GTEST_SKIP() << "7zz is not installed";
    std::string out;
    ASSERT_EQ(hostShell(".", "7zz i", &out), 0);
    const size_t from = out.find("\nCodecs:\n");
    ASSERT_NE(from, std::string::npos);
    // The 9 is the length of the heading with its two newlines, so the slice starts at the first
    // codec line and ends before the blank line after the list.
    std::istringstream lines(out.substr(from + 9, out.find("\n\n", from + 9) - from - 9));
    std::string line;
    int compared = 0;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string flags, id, name;
        // Lines without three fields are no codec entries.
        if (!(f >> flags >> id >> name)) continue;
        const std::string named = undecodableMethod(("Unknown codec ID: " + id).c_str());
        SCOPED_TRACE(line);
        // Cutting at " (" drops the method number, which 7zz prints in its own form.
        EXPECT_EQ(named.substr(0, named.find(" (")), "this build cannot decode " + name);
        ++compared;
    }
    // Without a minimum, a changed 7zz layout that parsed to nothing would pass.
    EXPECT_GT(compared, 15);
}

}  // namespace
#endif
