// Where libarchive is loaded by its soname, a run loads it only when it meets
// a 7z or RAR 5 archive: plain files, ZIP, RAR and gzip cost none of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "support/rar5_writer.h"
#include "support/rar_stream_writer.h"
#include "support/test_support.h"
#include "support/zip_fixtures.h"

using namespace testing_support;

#if defined(VORN_LIBARCHIVE_LAZY) && defined(__linux__)

namespace {

// Builds the line a scan prints for one catalogue entry: the CRC as eight lower-case hex digits,
// padded with zeros, then the stem. The nine characters are those digits and the closing null.
std::string crcLine(int entry, const std::string& stem) {
    char t[9];
    std::snprintf(t, sizeof t, "%08x", catalogueCrcValue(entry));
    return "\"" + std::string(t) + " " + stem + "\",\n";
}

}  // namespace

// The same collection is scanned twice, first without and then with a RAR 5 archive, and the
// loader's trace shows what each run loaded.
TEST(LazyLibarchive, LoadedOnlyWhenA7zOrRar5ArchiveIsMet) {
    TempDir root;
    const std::string bin = root / "bin", col = root / "col", home = root / "home";
    makeDirs(bin);
    makeDirs(col);
    makeDirs(home);
    installBinary(bin);
    auto image = [](int entry) { return forgedImage(0x4000, catalogueCrcValue(entry), 1); };
    writeFile(col + "/a.rom", image(0));
    zip_fixtures::Archive zip;
    zip.members.push_back({.name = "b.rom", .data = image(7)});
    writeFile(col + "/b.zip", zip_fixtures::build(zip));
    writeFile(col + "/c.gz", zip_fixtures::gzipFile(image(8)));
    writeFile(col + "/d.rar", rar_writer::buildArchive({rar_writer::storedMember("d.rom", image(9))}, false));
    // Makes the glibc loader write the files it handles to standard error, which is searched
    // below.
    const std::map<std::string, std::string> debug = {{"LD_DEBUG", "files"}};
    const std::string program = bin + PATH_SEPARATOR + BINARY_NAME;
    const std::string older = crcLine(0, "a") + crcLine(7, "b") + crcLine(8, "c") + crcLine(9, "d");

    ProcessResult r = runProcess(program, {"scan"}, col, "", home, debug);
    EXPECT_EQ(r.status, 0);
    // Searched for as one piece, so the four lines must stand together and in this order.
    EXPECT_NE(r.out.find(older), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("libarchive"), std::string::npos);
    EXPECT_EQ(r.err.find("libb2"), std::string::npos);

    // Its name sorts last, so its line is expected straight after the older four.
    writeFile(col + "/e.rar", rar5_writer::archive({rar5_writer::Member("e.rom", image(10))}));
    r = runProcess(program, {"scan"}, col, "", home, debug);
    EXPECT_NE(r.out.find(older + crcLine(10, "e")), std::string::npos) << r.out;
    // This also proves that the trace works: without it, an empty trace would satisfy the checks
    // of the first run.
    EXPECT_NE(r.err.find("file=libarchive.so.13"), std::string::npos);
}

#endif
