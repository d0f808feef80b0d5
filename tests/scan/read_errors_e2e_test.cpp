// The built program on a real file system that fails reads: a FUSE file
// system (tests/support/eio_fs.py) whose files have a bad sector, inside the
// collection. Plain images failing at their first byte and halfway, and
// archives of every kind failing inside their member's data, are named and
// never identified; the run goes on, and every promise of the hostile-tree
// checks holds. Needs root (or /dev/fuse), fusermount and python3-fusepy;
// skips with a message otherwise.
#include <gtest/gtest.h>

#ifdef _WIN32
// Mounts a file system with failing reads inside a scratch collection, runs the built program over
// it and compares its console text word for word. The files and their bad offsets are laid out
// first, then EioMount starts the server and waits for the mount, and only then do the runs begin.
// Both runs share one scene and one mount, and the scan's file is read after the second. On
// Windows, or where FUSE cannot be had, the test skips.
TEST(ReadErrors, BadSectorsOnARealFileSystemIdentifyNothing) { GTEST_SKIP() << "Windows: no FUSE"; }
#else

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/hostile_tree.h"
#include "support/test_support.h"
#include "support/zip_fixtures.h"
#include "support/rar_stream_writer.h"

namespace {

using namespace testing_support;

const char* const PYTHON = "/usr/bin/python3";

// The FUSE file system, mounted for the life of the object.
class EioMount {
public:
    // Each entry of bad goes to the server as name=offset. The constructor returns once the mount
    // shows, the server ends, or 100 polls of 50 ms, about five seconds, have passed, so callers
    // must ask up() before they use the mount.
    EioMount(const std::string& backing, const std::string& at, const std::vector<std::string>& bad) : at_(at) {
        makeDirs(at);
        std::vector<std::string> args = {PYTHON, std::string(VORN_SOURCE_DIR) + "/tests/support/eio_fs.py", backing, at};
        args.insert(args.end(), bad.begin(), bad.end());
        std::vector<char*> argv;
        // argv points into the strings of args, so args must not change from here to the exec.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execv(PYTHON, argv.data());
            _exit(127);
        }
        struct stat parent, here;
        // A mounted directory lies on another device than its parent, so differing st_dev values
        // show that the mount is in place.
        const std::string up = at + "/..";
        for (int i = 0; i < 100 && !up_; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            up_ = ::stat(up.c_str(), &parent) == 0 && ::stat(at.c_str(), &here) == 0 && parent.st_dev != here.st_dev;
            // A server that has already ended is reaped here, and pid_ becomes -1 so that the
            // destructor neither signals nor waits for it.
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
        }
    }
    ~EioMount() {
        // A mounted server gets no signal: the wait below relies on the unmount to end it. One
        // whose mount never showed gets SIGTERM instead.
        if (up_) hostShell("/", "fusermount -uz '" + at_ + "'");  // lazily: a busy mount goes as well
        if (pid_ > 0) {
            if (!up_) ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool up() const { return up_; }

private:
    std::string at_;
    pid_t pid_ = -1;
    bool up_ = false;
};

// Why FUSE cannot be had here, or "" when it can.
std::string fuseMissing() {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "FUSE needs /dev/fuse (root, or the fuse group)";
    if (hostShell("/", "command -v fusermount >/dev/null") != 0) return "fusermount is not installed (fuse3)";
    if (hostShell("/", std::string(PYTHON) + " -c 'import fusepy' 2>/dev/null") != 0)
        return "python3-fusepy is not installed";
    return "";
}

// A line of the scan's listing. The CRC is padded to eight hex digits, so 0x1a2b with the name ok
// gives "00001a2b ok", and crc needs a ninth byte for the terminator.
std::string listing(const std::vector<uint8_t>& image, const std::string& name) {
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", crcOf(image));
    return "\"" + std::string(crc) + " " + name + "\",\n";
}

TEST(ReadErrors, BadSectorsOnARealFileSystemIdentifyNothing) {
    const std::string why = fuseMissing();
    if (!why.empty()) GTEST_SKIP() << why;
    hostile::Scene s;
    const std::string backing = s.outside + "/backing";
    makeDirs(backing);
    // Every file gets a different catalogue entry, so that no two of them can stand for the same
    // one in the counts below.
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
    const bool sevenZip = hostProgramExists("/usr/bin/7zz");
    if (sevenZip) {
        writeFile(s.outside + "/a.rom", big(45));
        ASSERT_EQ(hostShell(s.outside, "7zz a -bd -bso0 -bsp0 -mx=1 backing/s.7z a.rom && rm a.rom"), 0);
    }
    // big() makes 0x40000 = 262144 bytes, so 131072 is the exact middle of half.rom.
    std::vector<std::string> bad = {"half.rom=131072", "first.rom=0"};
    for (const char* name : {"z.zip", "p.zip", "g.gz", "r.rar", "s.7z"})
        if (std::strcmp(name, "s.7z") != 0 || sevenZip)
        bad.push_back(std::string(name) + "=" + std::to_string(readFile(backing + "/" + name).size() / 2 / 4096 * 4096));
    // Declared after the scene and so destroyed before it: the unmount comes first.
    EioMount mount(backing, s.coll + "/eio", bad);
    if (!mount.up()) GTEST_SKIP() << "cannot mount a FUSE file system here";

    const std::string cannot = std::string(": ") + std::strerror(EIO) + "\n";
    const std::string zipFailed = "\nThe zipfile seems to be corrupt, please check it\nError reading ";
    const std::string header = "Cannot open " + s.prog + "/VornInfo.cfg, Using Default Settings\n"
                               "Unable to open VornMSX2.db\n\n"
                               "Stats: 166 entries, 0 redumps, 0 hacks/trainers, 0 bad/overdumps\n"
                               "Scanning .\\*.rom.mx2\nScanning .\\eio\\*.rom.mx2\n";
    hostile::Plan plan;
    plan.sentinels = hostile::sentinelEntries();
    const std::string plainFailed = "Cannot read first.rom" + cannot;
    const std::string halfFailed = "Cannot read half.rom" + cannot;
    // Scanning unpacks every member; listing counts those whose stored CRC
    // is in the catalogue without a read (7z stores none).
    const std::string sevenZipFailed = sevenZip ? "Cannot decode a.rom in s.7z: Truncated 7-Zip file body\n" : "";
    // The 5 of the listing are ok.rom and the members of z.zip, p.zip, g.gz and r.rar; first.rom,
    // half.rom and s.7z are not counted, which leaves 166 - 5 = 161 missing.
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
        // Taken anew for each run, so that the second is measured against what the first left
        // behind.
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
    // Read after both runs: ok.rom has the only line, and the listing has not changed that.
    EXPECT_EQ(readText(s.coll + "/MSX2Scan.txt"), listing(ok, "ok"));
}

}  // namespace

#endif
