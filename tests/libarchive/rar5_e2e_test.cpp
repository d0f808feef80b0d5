// The built program on RAR 5 archives made here (stored members of forged
// catalogue images), in the scan and renaming modes, with whole-console and
// whole-tree comparisons; in a build without libarchive, each is named as a
// RAR 5 archive and left alone.
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <zlib.h>

#include "catalogue/catalogue.h"
#include "support/test_support.h"
#include "support/zip_fixtures.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// RAR 5 archives of stored members: the signature, the main header, for each
// member a file header and its bytes, the end header. Every header is its
// CRC-32, its size and its body; numbers are variable-length, 7 bits a byte.
void appendVint(std::vector<uint8_t>& v, uint64_t n) {
    do {
        const uint8_t low = n & 0x7F;
        n >>= 7;
        v.push_back(n ? low | 0x80 : low);
    } while (n);
}

void appendHeader(std::vector<uint8_t>& out, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> sized;
    appendVint(sized, body.size());
    sized.insert(sized.end(), body.begin(), body.end());
    appendLe32(out, static_cast<uint32_t>(crc32(0, sized.data(), static_cast<uInt>(sized.size()))));
    out.insert(out.end(), sized.begin(), sized.end());
}

struct Rar5Member {
    std::string name;
    std::vector<uint8_t> bytes;
    bool sizeUnknown = false;
    bool damaged = false;  // a byte changed after its CRC was taken
};

constexpr uint64_t HEAD_MAIN = 1, HEAD_FILE = 2, HEAD_END = 5;
constexpr uint64_t HFL_DATA = 0x0002;
constexpr uint64_t FHFL_CRC32 = 0x0004, FHFL_UNPUNKNOWN = 0x0008;

std::vector<uint8_t> rar5Stored(const std::vector<Rar5Member>& members) {
    std::vector<uint8_t> out = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
    appendHeader(out, {HEAD_MAIN, 0, 0});
    for (const Rar5Member& m : members) {
        std::vector<uint8_t> body;
        appendVint(body, HEAD_FILE);
        appendVint(body, HFL_DATA);
        appendVint(body, m.bytes.size());  // packed size
        appendVint(body, FHFL_CRC32 | (m.sizeUnknown ? FHFL_UNPUNKNOWN : 0));
        appendVint(body, m.sizeUnknown ? 0 : m.bytes.size());
        appendVint(body, 0x20);  // attributes
        appendLe32(body, crcOf(m.bytes));
        appendVint(body, 0);  // stored, version 0
        appendVint(body, 0);  // host: Windows
        appendVint(body, m.name.size());
        body.insert(body.end(), m.name.begin(), m.name.end());
        appendHeader(out, body);
        std::vector<uint8_t> data = m.bytes;
        if (m.damaged) data[data.size() / 2] ^= 0x55;
        out.insert(out.end(), data.begin(), data.end());
    }
    appendHeader(out, {HEAD_END, 0, 0});
    return out;
}

class Rar5Runs : public ::testing::Test {
protected:
    TempDir root;
    std::string col = root / "col";
    std::string home = root / "home";
    std::string bin = root / "bin";
    std::string empty = root / "empty";

    std::vector<uint8_t> known(int i) { return zip_fixtures::textureImageWithCrc(32768, catalogueCrcValue(i), 60 + i); }
    std::vector<uint8_t> unknown(int seed) { return zip_fixtures::textureImage(24576, 80 + seed); }

    const std::vector<std::string> archives = {"alpha.rar", "bravo.rar", "charlie.rar",
                                               "delta.rar", "echo.rar",  "fox.rar"};

    // One image beside a text; a distribution; two images; a damaged image
    // (stored, so only the CRC of its header shows the damage); a member of
    // unknown size; no image.
    void SetUp() override {
        for (const std::string& d : {col, home, bin, empty}) makeDirs(d);
        installBinary(bin);
        const std::vector<uint8_t> text(700, 't');
        writeFile(col + "/alpha.rar", rar5Stored({{"readme.txt", text}, {"game.rom", known(0)}}));
        writeFile(col + "/bravo.rar", rar5Stored({{"emu.exe", std::vector<uint8_t>(3000, 'e')}, {"game.rom", known(1)}}));
        writeFile(col + "/charlie.rar", rar5Stored({{"one.rom", known(2)}, {"two.rom", unknown(1)}}));
        writeFile(col + "/delta.rar", rar5Stored({{"game.rom", known(3), false, true}}));
        writeFile(col + "/echo.rar", rar5Stored({{"game.rom", known(4), true}}));
        writeFile(col + "/fox.rar", rar5Stored({{"readme.txt", text}}));
    }
    ProcessResult run(const std::string& dir, const std::vector<std::string>& args) {
        fs::remove(bin + "/VornMSX2.db");
        return runProcess(bin + PATH_SEPARATOR + BINARY_NAME, args, dir, "", home);
    }
    // The console of a run in an empty directory with `messages` put after
    // the walk's first line.
    std::string emptyRunWith(const std::vector<std::string>& args, const std::string& messages) {
        std::string out = run(empty, args).out;
        const std::string scanning = "Scanning .\\*.rom.mx2\n";
        const size_t at = out.find(scanning);
        if (at == std::string::npos) return "no walk in: " + out;
        out.insert(at + scanning.size(), messages);
        return out;
    }
};

#ifdef VORN_HAVE_LIBARCHIVE

std::string crcLine(uint32_t crc, const std::string& stem) {
    char t[9];
    std::snprintf(t, sizeof t, "%08x", crc);
    return "\"" + std::string(t) + " " + stem + "\",\n";
}

TEST_F(Rar5Runs, ScanListsEveryImageAndRenameTakesTheWholeArchiveUnderItsOwnExtension) {
    const ProcessResult s = run(col, {"scan"});
    const std::string failures = "Cannot decode game.rom in delta.rar: The member's data does not match its CRC-32\n"
                                 "Cannot read echo.rar: Files with unknown unpacked size are not supported\n";
    const std::string listed = crcLine(catalogueCrcValue(0), "alpha") + crcLine(catalogueCrcValue(1), "bravo") +
                               crcLine(catalogueCrcValue(2), "charlie") + crcLine(crcOf(unknown(1)), "charlie");
    EXPECT_EQ(s.out, run(empty, {"scan"}).out + listed + failures);
    EXPECT_EQ(readText(col + "/MSX2Scan.txt"), listed);
    EXPECT_EQ(readText(col + "/Vorn_7Z.txt"), failures);
    EXPECT_EQ(nonReports(col), archives);
    const std::vector<uint8_t> alpha = readFile(col + "/alpha.rar");

    const ProcessResult r = run(col, {"rename"});
    const std::string messages = "Please don't rename emulator distros ... skipping bravo.rar\n"
                                 "Multiple ROMS found in charlie.rar ... skipping\n" +
                                 failures + "NO MSX2 ROMS found in fox.rar\n";
    // The same run over the one image as a plain file gives the same lines
    // about it (its directory made; nothing names the file moved).
    const std::string plain = root / "plain";
    makeDirs(plain);
    writeFile(plain + "/p.rom", known(0));
    std::string expected = run(plain, {"rename"}).out;
    const std::string scanning = "Scanning .\\*.rom.mx2\n";
    size_t to = expected.find(scanning);
    ASSERT_NE(to, std::string::npos);
    to += scanning.size();
    if (expected.compare(to, 9, "Creating ") == 0) to = expected.find('\n', to) + 1;
    expected.insert(to, messages);
    const std::string canonical = std::string(catalogueName(0)) + ".rar";
    EXPECT_EQ(r.out, expected);

    std::vector<std::string> tree = {"MSX2Ren/" + canonical, "bravo.rar", "charlie.rar", "delta.rar", "echo.rar",
                                     "fox.rar"};
    std::sort(tree.begin(), tree.end());
    EXPECT_EQ(nonReports(col), tree);
    EXPECT_EQ(readFile(col + "/MSX2Ren/" + canonical), alpha);
    EXPECT_EQ(readText(col + "/Vorn_7Z.txt"), failures + failures);
    EXPECT_FALSE(exists(col + "/Vorn_RAR.txt"));
}

#else

TEST_F(Rar5Runs, WithoutLibarchiveEachIsNamedAsARar5ArchiveAndLeftAlone) {
    std::string lines;
    for (const std::string& a : archives) lines += a + " is a RAR 5 archive, which this build cannot read\n";
    for (const char* mode : {"scan", "rename"}) {
        SCOPED_TRACE(mode);
        const ProcessResult r = run(col, {mode});
        EXPECT_EQ(r.out, emptyRunWith({mode}, lines));
        EXPECT_EQ(nonReports(col), archives);
    }
    EXPECT_FALSE(exists(col + "/Vorn_7Z.txt"));
    EXPECT_FALSE(exists(col + "/Vorn_RAR.txt"));
}

#endif

}  // namespace
