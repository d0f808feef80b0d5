// Where libarchive is loaded by its soname, a run loads it only when it meets
// a 7z or RAR 5 archive: plain files, ZIP, RAR and gzip cost none of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "catalogue/catalogue.h"
#include "support/collection_scene.h"
#include "support/rar5_writer.h"
#include "support/rar_stream_writer.h"
#include "support/console_text.h"
#include "support/test_support.h"
#include "support/zip_fixtures.h"

using namespace testing_support;

#if defined(VORN_LIBARCHIVE_LAZY) && defined(__linux__)

namespace {

// Runs the built program over small collections made here and checks which shared libraries it
// loads, and what it says when one cannot be loaded. Images are forged to catalogue checksums, so
// the listing lines can be worked out from a catalogue entry and a file's stem. One test reads the
// dynamic loader's trace from standard error. The other two hide a library inside a private mount
// namespace and compare the console and the reports, so they skip without root.
std::string crcLine(int entry, const std::string& stem) { return listingLine(catalogueCrcValue(entry), stem); }

}  // namespace

TEST(LazyLibarchive, LoadedOnlyWhenA7zOrRar5ArchiveIsMet) {
    const CollectionScene scene({.progName = "bin", .collName = "col", .dumpDir = false});
    const std::string bin = scene.prog, col = scene.coll, home = scene.home;
    auto image = [](int entry) { return forgedImage(0x4000, catalogueCrcValue(entry), 1); };
    writeFile(col + "/a.rom", image(0));
    zip_fixtures::Archive zip;
    zip.members.push_back({.name = "b.rom", .data = image(7)});
    writeFile(col + "/b.zip", zip_fixtures::build(zip));
    writeFile(col + "/c.gz", zip_fixtures::gzipFile(image(8)));
    writeFile(col + "/d.rar", rar_writer::buildArchive({rar_writer::storedMember("d.rom", image(9))}, false));
    // LD_DEBUG=files makes glibc's loader write the shared objects it opens to standard error. The
    // evidence therefore arrives in r.err, while r.out keeps the program's own console.
    const std::map<std::string, std::string> debug = {{"LD_DEBUG", "files"}};
    const std::string program = bin + PATH_SEPARATOR + BINARY_NAME;
    const std::string older = crcLine(0, "a") + crcLine(7, "b") + crcLine(8, "c") + crcLine(9, "d");

    ProcessResult r = runProcess(program, {"scan"}, col, "", home, debug);
    EXPECT_EQ(r.status, 0);
    // The four lines are sought as one unbroken string in walk order, so a message between any two
    // of them would fail the test too.
    EXPECT_NE(r.out.find(older), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("libarchive"), std::string::npos);
    EXPECT_EQ(r.err.find("libb2"), std::string::npos);

    // The RAR 5 archive is added after the first run, because with it present that run could not
    // show that the older formats do without the library.
    writeFile(col + "/e.rar", rar5_writer::archive({rar5_writer::Member("e.rom", image(10))}));
    r = runProcess(program, {"scan"}, col, "", home, debug);
    EXPECT_NE(r.out.find(older + crcLine(10, "e")), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("file=libarchive.so.13"), std::string::npos);
}

// With libarchive.so.13 unloadable (an empty file mounted over it in a mount
// namespace of the run's own), each 7z or RAR 5 archive says so in one line,
// on the console and in Vorn_7Z.txt, and the other formats read as ever.
TEST(LazyLibarchive, AnUnloadableLibraryIsSaidForEachArchiveThatNeedsIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    std::string where;
    // awk prints the last field, the path, of the first matching entry. It ends with status 0 even
    // when nothing matches, so an empty answer has to be tested separately.
    if (hostShell(".", "ldconfig -p | awk '/libarchive.so.13 /{print $NF; exit}'", &where) != 0 || where.empty())
        GTEST_SKIP() << "ldconfig does not show libarchive.so.13";
    where.erase(where.find_last_not_of('\n') + 1);
    const CollectionScene scene({.progName = "bin", .collName = "col", .dumpDir = false});
    const std::string bin = scene.prog, col = scene.coll, home = scene.home;
    writeFile(col + "/a.gz", zip_fixtures::gzipFile(forgedImage(0x4000, catalogueCrcValue(0), 1)));
    writeFile(col + "/e.rar", rar5_writer::archive({rar5_writer::Member("e.rom", forgedImage(0x4000, catalogueCrcValue(1), 1))}));
    const std::string program = bin + PATH_SEPARATOR + BINARY_NAME;
    // The bind mount is seen in the namespace made by -m alone, so the host's library is
    // untouched. Because of the &&, a failed mount means the program never starts and "Scanning"
    // is missing from the output, which the next check turns into a skip.
    const ProcessResult r = runProcess("/usr/bin/unshare", {"-m", "sh", "-c", "mount --bind /dev/null " + where +
                                       " && exec " + program + " scan"}, col, "", home);
    if (r.out.find("Scanning") == std::string::npos) GTEST_SKIP() << "no mount namespace here: " << r.err;
    const std::string said = "Cannot read e.rar: libarchive cannot be loaded: " + where + ": ";
    // The message directly follows the gzip file's listing line, which shows that a.gz was still
    // read. Whatever comes after the last colon is left open.
    EXPECT_NE(r.out.find(crcLine(0, "a") + said), std::string::npos) << r.out;
    const std::string log = readText(col + "/Vorn_7Z.txt");
    // rfind with position 0 is a starts-with test. Together with the count of one line end it
    // means that the log holds this record and no other.
    EXPECT_EQ(log.rfind(said, 0), 0u) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}


// With libb2.so.1 unloadable, a stored RAR 5 member hashed with BLAKE2sp
// alone cannot be checked: it is refused as unverifiable, never identified
// and never said to be damaged.
TEST(LazyLibarchive, AnUnloadableLibb2LeavesBlake2MembersUnverified) {
#ifndef VORN_HAVE_LIBB2
    GTEST_SKIP() << "this build has no BLAKE2sp";
#endif
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    std::string where;
    if (hostShell(".", "ldconfig -p | awk '/libb2.so.1 /{print $NF; exit}'", &where) != 0 || where.empty())
        GTEST_SKIP() << "ldconfig does not show libb2.so.1";
    where.erase(where.find_last_not_of('\n') + 1);
    const CollectionScene scene({.progName = "bin", .collName = "col", .dumpDir = false});
    const std::string bin = scene.prog, col = scene.coll, home = scene.home;
    rar5_writer::Member m("e.rom", forgedImage(0x4000, catalogueCrcValue(1), 1));
    // Without a CRC the BLAKE2sp hash is the member's sole check, so the missing library decides
    // the outcome.
    m.crc = false;
    m.blake2 = true;
    writeFile(col + "/e.rar", rar5_writer::archive({m}));
    const std::string program = bin + PATH_SEPARATOR + BINARY_NAME;
    const ProcessResult r = runProcess("/usr/bin/unshare", {"-m", "sh", "-c", "mount --bind /dev/null " + where +
                                       " && exec " + program + " scan"}, col, "", home);
    if (r.out.find("Scanning") == std::string::npos) GTEST_SKIP() << "no mount namespace here: " << r.err;
    const std::string said = "Cannot decode e.rom in e.rar: The member's data cannot be verified: libb2 cannot be loaded\n";
    EXPECT_NE(r.out.find("Scanning .\\*.rom.mx2\n" + said), std::string::npos) << r.out;
    EXPECT_EQ(readText(col + "/Vorn_7Z.txt"), said);
    EXPECT_EQ(readText(col + "/MSX2Scan.txt"), "");
}

#endif
