// Every member of the shared corpus of real archives against its manifest.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <zlib.h>

#include "readers/rar_format.h"
#include "readers/rar_test_helpers.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

// Checks extraction against a manifest that lists, for each member, its archive, index, header
// fields and expected outcome. The test turns the rows into ManifestRow values, compares each with
// the block that rarBlocks finds at that index, then extracts the member by name. The outcome text
// picks the checks: decoded with a matching CRC, refused for its unpack version, empty, or merely
// bounded in size. Without the shared corpus the test is skipped.
struct ManifestRow {
    std::string archive;
    int index;
    std::string name;  // unescaped
    int unpackVersion;
    uint32_t unpackedSize;
    uint32_t fileCrc;
    std::string expected;
};

// Turns a doubled backslash into one and \x with two digits into that byte, so \x41 gives A. The
// doubled form is tried first, which keeps an escaped backslash before x41 as literal text. An
// escape cut short by the end of the string is copied as it stands.
std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\') {
            out += '\\';
            i++;
        } else if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
            out += static_cast<char>(std::strtoul(s.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Rows with fewer than 11 columns are passed over, as column 10 is read. The size is decimal and
// the CRC hexadecimal; a field that is not a number makes the conversion throw.
std::vector<ManifestRow> readManifest(const std::string& path) {
    std::vector<ManifestRow> rows;
    for (const std::vector<std::string>& f : manifestRows(path)) {
        if (f.size() < 11) continue;
        rows.push_back({f[0], std::stoi(f[1]), unescape(f[2]), std::stoi(f[3]),
                        static_cast<uint32_t>(std::stoul(f[7])), static_cast<uint32_t>(std::stoul(f[8], nullptr, 16)),
                        f[10]});
    }
    return rows;
}

std::string corpusDir() {
    const std::string shared = sharedDir();
    return shared.empty() ? "" : shared + "/corpus/rar";
}

}  // namespace

TEST(RarCorpus, EveryMemberGivesWhatTheManifestSays) {
    const std::string dir = corpusDir();
    if (dir.empty() || !exists(dir + "/MANIFEST.tsv")) GTEST_SKIP() << "shared corpus not present";
    const std::vector<ManifestRow> rows = readManifest(dir + "/MANIFEST.tsv");
    ASSERT_FALSE(rows.empty());

    int matched = 0, refused = 0;
    std::string lastArchive;
    std::vector<RarFileBlock> entries;
    for (const ManifestRow& row : rows) {
        SCOPED_TRACE(row.archive + " #" + std::to_string(row.index) + " " + row.name);
        const std::string path = dir + "/" + row.archive;
        // The blocks are read again only when the archive name changes, so rows grouped by archive
        // cost one listing each.
        if (row.archive != lastArchive) {
            entries = rarBlocks(path);
            lastArchive = row.archive;
        }
        // A negative index turns into a huge value in the cast and fails here too, before it is
        // used.
        ASSERT_LT(static_cast<size_t>(row.index), entries.size());
        const RarFileBlock& e = entries[static_cast<size_t>(row.index)];
        EXPECT_EQ(row.name, e.name);
        EXPECT_EQ(row.unpackedSize, e.unpackedSize);
        EXPECT_EQ(row.fileCrc, e.fileCrc);
        EXPECT_EQ(row.unpackVersion, e.unpackVersion);

        std::unique_ptr<uint8_t[]> data;
        // Starts at a value that is not zero, so the refused case proves that the call itself sets
        // the size to 0.
        uint32_t size = 12345;
        int rar3 = 0;
        const int ok = rarExtractMember(platform::realDisk(), path.c_str(), e.name, data, size, rar3);
        if (row.expected == "output crc equals file crc") {
            ASSERT_EQ(1, ok);
            EXPECT_EQ(0, rar3);
            ASSERT_EQ(row.unpackedSize, size);
            // The CRC is computed here from the bytes handed out, independently of the success the
            // extractor reports.
            EXPECT_EQ(row.fileCrc, static_cast<uint32_t>(::crc32(0, data.get(), size)));
            matched++;
        } else if (row.expected == "refused: unpack version") {
            EXPECT_EQ(0, ok);
            EXPECT_EQ(1, rar3);
            EXPECT_FALSE(data);
            EXPECT_EQ(0u, size);
            refused++;
        } else if (row.expected == "empty or directory") {
            EXPECT_EQ(0u, e.unpackedSize);
            // Behind a refused member of a solid archive extraction fails;
            // otherwise it gives nothing.
            if (ok) {
                EXPECT_EQ(0u, size);
            }
        } else {
            // Any other outcome text is accepted only for unpack version 15, where success is
            // optional and the size has just an upper bound.
            EXPECT_EQ(15, row.unpackVersion);
            if (ok) {
                EXPECT_LE(size, row.unpackedSize);
            }
        }
    }
    // Exact totals catch rows that are lost or land in another branch; they must change along with
    // the corpus.
    EXPECT_EQ(104, matched);
    EXPECT_EQ(6, refused);
}
