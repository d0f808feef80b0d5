// Archives made by the test packer, extracted by an independent extractor.
#include <gtest/gtest.h>

#include <string>

#include "readers/rar_format.h"
#include "readers/rar_scenarios.h"
#include "support/test_support.h"

using namespace rar_writer;
using namespace rar_scenarios;
using namespace testing_support;

namespace {

// An absolute path, looked up before use; where the program is missing the test is skipped, not
// failed.
const char* UNAR = "/usr/bin/unar";

// The two lists run in parallel: expected[i] holds the unpacked bytes of members[i].
struct Built {
    std::vector<ArchiveMember> members;
    std::vector<std::vector<uint8_t>> expected;
};

Built eachScenarioAsAMember() {
    Built b;
    int i = 0;
    for (const Scenario& sc : SCENARIOS) {
        // A new writer for each scenario keeps its history and tables apart from those of the
        // scenario before it.
        StreamWriter w;
        w.beginMember(false);
        sc.build(w);
        const PackedMember m = w.endMember();
        b.members.push_back(packedMember("s" + std::to_string(i++) + ".bin", m));
        b.expected.push_back(m.expected);
    }
    return b;
}

// unar 1.10.1 does not pick up a table switch placed right after a member's
// last byte, so here every switch has a byte behind it; the decoder tests
// cover the trailing switch against the packer.
Built solidStream() {
    Built b;
    // One writer serves all four members, so tables and history carry over from member to member.
    // Only member 0 sends tables at its start.
    StreamWriter w;
    for (int k = 0; k < 4; k++) {
        w.beginMember(k > 0);
        if (k == 0) w.tables(lzTables(100));
        // Member 1 ended after switching to audio tables, so this member begins with samples. It
        // switches back to LZ tables before its end because member 3 writes literals without
        // sending tables.
        if (k == 2) {
            for (size_t i = 0; i < 999; i++) w.audio(sample(i, static_cast<int>(i % 2)));
            w.tables(lzTables(102, true));
            w.literal('.');
        } else {
            w.literals("member " + std::to_string(k) + " of a solid stream; ");
            // The text before it is 28 bytes long, so a distance of 60 starts 32 bytes back in the
            // previous member. This fails if the history is cleared between members.
            if (k > 0) w.match(40, 60);
            w.oldDistance(1, 12);
            w.shortMatch(7);
            if (k == 1) {
                w.tables(audioTables(2, 101));
                w.audio(3);
            }
        }
        const PackedMember m = w.endMember();
        b.members.push_back(packedMember("m" + std::to_string(k) + ".bin", m, k > 0));
        b.expected.push_back(m.expected);
    }
    return b;
}

}  // namespace

TEST(RarUnarCrossCheck, IndependentExtractorGivesTheSameBytes) {
    if (!hostProgramExists(UNAR)) GTEST_SKIP() << "unar is not installed";
    TempDir t;
    const Built plain = eachScenarioAsAMember();
    const Built solid = solidStream();
    const std::pair<const char*, const Built*> archives[] = {{"plain.rar", &plain}, {"solid.rar", &solid}};
    for (const auto& [file, built] : archives) {
        SCOPED_TRACE(file);
        // Compares addresses, not contents: built points at one of the two objects above.
        const bool isSolid = built == &solid;
        writeFile(t / file, buildArchive(built->members, isSolid));
        const std::string out = t / (std::string(file) + ".out");
        makeDirs(out);
        // Names relative to t: under wine unar is the Linux host's program.
        const ProcessResult r = runHostProgram(UNAR, {"-q", "-f", "-D", "-o", std::string(file) + ".out", file}, t.path());
        ASSERT_EQ(0, r.status) << r.out << r.err;
        for (size_t i = 0; i < built->members.size(); i++) {
            SCOPED_TRACE(built->members[i].name);
            EXPECT_TRUE(built->expected[i] == readFile(out + "/" + built->members[i].name));
            std::unique_ptr<uint8_t[]> data;
            uint32_t size = 0;
            int rar3 = 0;
            // Reads the same member from the same file with the project's own decoder, so both
            // extractors are held to the packer's bytes. In the solid archive that takes the
            // history of the members before it.
            ASSERT_EQ(1, rarExtractMember(platform::realDisk(), (t / file).c_str(), built->members[i].name.c_str(), data, size, rar3));
            EXPECT_TRUE(std::vector<uint8_t>(data.get(), data.get() + size) == built->expected[i]);
        }
    }
}

TEST(RarUnarCrossCheck, IndependentListerAcceptsTheArchives) {
    const char* LSAR = "/usr/bin/lsar";
    if (!hostProgramExists(LSAR)) GTEST_SKIP() << "lsar is not installed";
    TempDir t;
    const Built solid = solidStream();
    writeFile(t / "solid.rar", buildArchive(solid.members, true));
    const ProcessResult r = runHostProgram(LSAR, {"-t", "solid.rar"}, t.path());
    EXPECT_EQ(0, r.status) << r.out << r.err;
    // Looks for a line of success for each member by name, so a member left out of the listing
    // fails here even if the exit status is 0.
    for (const ArchiveMember& m : solid.members) EXPECT_NE(std::string::npos, r.out.find(m.name + "... OK.")) << r.out;
}
