// The built program on a real file system that fails reads: a FUSE file
// system (tests/support/eio_fs.py) whose files have a bad sector, inside the
// collection. Plain images failing at their first byte and halfway, and
// archives of every kind failing inside their member's data, are named and
// never identified; the run goes on, and every promise of the hostile-tree
// checks holds. Needs root (or /dev/fuse), fusermount and python3-fusepy;
// skips with a message otherwise.
#include <gtest/gtest.h>

// On Windows every test here skips: no FUSE
#ifndef _WIN32

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/console_text.h"
#include "support/hostile_tree.h"
#include "support/rar_stream_writer.h"
#include "support/test_support.h"
#include "support/zip_fixtures.h"

namespace {

using namespace testing_support;

std::string listing(const std::vector<uint8_t>& image, const std::string& name) { return listingLine(crcText(image), name); }

TEST(ReadErrors, BadSectorsOnARealFileSystemIdentifyNothing) {
    hostile::Scene s;
    const std::string backing = s.outside + "/backing";
    makeDirs(backing);
    const auto big = [](int entry) { return zip_fixtures::textureImageWithCrc(0x40000, catalogueCrcValue(entry), 1); };
    const auto ok = forgedImage(0x4000, catalogueCrcValue(40), 1);
    writeFile(backing + "/half.rom", big(0));
    writeFile(backing + "/first.rom", big(7));
    writeFile(backing + "/ok.rom", ok);
    zip_fixtures::Archive stored, packed;
    stored.members.push_back({.name = "a.rom", .data = big(12), .method = 0});
    packed.members.push_back({.name = "a.rom", .data = big(21)});
    writeFile(backing + "/z.zip", zip_fixtures::build(stored));
    writeFile(backing + "/p.zip", zip_fixtures::build(packed));
    writeFile(backing + "/g.gz", zip_fixtures::gzipFile(big(30)));
    writeFile(backing + "/r.rar", rar_writer::buildArchive({rar_writer::storedMember("a.rom", big(33))}, false));
#ifdef VORN_HAVE_LIBARCHIVE
    const bool sevenZip = hostProgramExists("/usr/bin/7zz");
#else
    const bool sevenZip = false;  // no 7z reader in this build
#endif
    if (sevenZip) {
        writeFile(s.outside + "/a.rom", big(45));
        ASSERT_EQ(hostShell(s.outside, "7zz a -bd -bso0 -bsp0 -mx=1 backing/s.7z a.rom && rm a.rom"), 0);
    }
    std::vector<std::string> bad = {"half.rom=131072", "first.rom=0"};
    for (const char* name : {"z.zip", "p.zip", "g.gz", "r.rar", "s.7z"})
        if (std::strcmp(name, "s.7z") != 0 || sevenZip)
        bad.push_back(std::string(name) + "=" + std::to_string(readFile(backing + "/" + name).size() / 2 / 4096 * 4096));
    std::string why;
    if (!s.mountFailingReads(backing, s.coll + "/eio", bad, &why)) GTEST_SKIP() << why;

    const std::string cannot = std::string(": ") + std::strerror(EIO) + "\n";
    const std::string zipFailed = "\nThe zipfile seems to be corrupt, please check it\nError reading ";
    const std::string header = runHeader(missingConfig(s.prog + "/VornInfo.cfg")) + "Scanning .\\eio\\*.rom.mx2\n";
    hostile::Plan plan;
    plan.sentinels = hostile::sentinelEntries();
    const std::string plainFailed = "Cannot read first.rom" + cannot;
    const std::string halfFailed = "Cannot read half.rom" + cannot;
    // Scanning unpacks every member; listing counts those whose stored CRC
    // is in the catalogue without a read (7z stores none).
    const std::string sevenZipFailed = sevenZip ? "Cannot decode a.rom in s.7z: Truncated 7-Zip file body\n" : "";
    const struct {
        std::vector<std::string> words;
        std::string out;
    } runs[] = {
        {{"scand"}, header + plainFailed + "Error reading g.gz ... skipping\n" + halfFailed + listing(ok, "ok") +
                        "Error in zipfile p.zip" + zipFailed + "p.zip ... skipping\n" +
                        "Error reading r.rar ... skipping\n" + sevenZipFailed + "Error in zipfile z.zip" + zipFailed +
                        "z.zip ... skipping\n"},
        {{"listd"}, header + plainFailed + halfFailed + sevenZipFailed +
                        "You are missing 161 of 166 known MSX2 ROMS (0.999.3 BETA)\n\n"
                        "You have 5 of 166 known MSX2 ROMS (0.999.3 BETA)\n\n"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.words[0]);
        const hostile::Snapshot before = s.snap();
        hostile::RunSpec spec;
        spec.args = run.words;
        spec.cwd = s.coll;
        spec.home = s.home;
        const hostile::RunResult r = hostile::runBounded(s.binary, spec);
        EXPECT_EQ(r.out, run.out);
        for (const std::string& b : hostile::checkRun(s, plan, before, s.snap(), r, {.words = run.words}))
            ADD_FAILURE() << b;
    }
    EXPECT_EQ(readText(s.coll + "/MSX2Scan.txt"), listing(ok, "ok"));
}

// A hostile tree with the failing directory among its other entries, run
// twice in each mode: every promise of the checks holds.
TEST(ReadErrors, HostileTreeWithFailingReadsKeepsEveryPromise) {
    const std::vector<std::vector<std::string>> modes = {{"scand"}, {"scannewd"}, {"listd"}, {"list", "nodb"},
                                                         {"rename"}, {"inplace"}, {"move"}, {"moveit"}, {"rename", "changes"}};
    for (const auto& words : modes) {
        SCOPED_TRACE(words[0]);
        hostile::Scene s;
        const hostile::Plan plan = hostile::buildTree(s, 41, hostile::FAILING_READS | hostile::PAST_4GIB | hostile::LINKS);
        if (!plan.failingReads) GTEST_SKIP() << "no FUSE file system can be mounted here (root, fuse3, python3-fusepy)";
        const hostile::Snapshot origin = s.snap();
        for (int round = 0; round < 2; ++round) {
            const hostile::Snapshot before = s.snap();
            hostile::RunSpec spec;
            spec.args = words;
            spec.cwd = s.coll;
            spec.home = s.home;
            const hostile::RunResult r = hostile::runBounded(s.binary, spec);
            for (const std::string& b : hostile::checkRun(s, plan, before, s.snap(), r, {.words = words, .origin = &origin}))
                ADD_FAILURE() << "round " << round + 1 << ": " << b << "\n" << r.out;
            if (words[0] == "scand" || words[0] == "listd") {
                EXPECT_NE(r.out.find("Cannot read half.rom: " + std::string(std::strerror(EIO)) + "\n"), std::string::npos)
                    << r.out;
            }
        }
    }
}

}  // namespace

#endif
