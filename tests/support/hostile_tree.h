// Hostile trees for the tests that drive the built program over the real
// file system: a seeded generator of names and special files that break
// naive path handling, a snapshot of everything below a scratch root, runs
// of the program bounded in time (and killed or signalled on request), and
// the promises about the disk written as checks that list what they found
// broken. On Windows the trees hold the features its file systems can
// (platformFeatures), and a run can only be killed, not signalled.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/test_support.h"

namespace hostile {

// What a generated tree holds besides a few plain images.
enum Feature : unsigned {
    BACKSLASH_FILES = 1u << 0,  // "..\victim.rom" and the like
    BACKSLASH_DIRS = 1u << 1,   // directories "a" and "a\..\.."
    DOTS = 1u << 2,             // "...", "..rom", "x..rom", a directory "...."
    CONTROL_NAMES = 1u << 3,    // newline, CR, ESC, 0x7f, a name that forges a listing line
    LONG_NAMES = 1u << 4,       // 250-byte file and directory names
    LINKS = 1u << 5,            // symlinks in and out of the tree, dangling, chains, loops
    FIFOS = 1u << 6,            // FIFOs as images, archives, a marker and MSX2Have.txt
    SOCKETS = 1u << 7,          // sockets as images and archives
    DEEP = 1u << 8,             // an image below a path of more than 600 characters
    SIDE_TEMPS = 1u << 9,       // user files and links named like the rewrites' temporary files
    MULTIPART = 1u << 10,       // EXT=.rom.mx2.1.2, game.1/game.2 and a user's game.smd
    COLLISIONS = 1u << 11,      // copies of one entry, and its targets already taken
    HOME_FIFOS = 1u << 12,      // FIFOs as VornInfo.cfg, VornMSX2.db and MSX2Have.txt in the program home
    PAST_4GIB = 1u << 13,       // sparse files of 4 GiB + 32 KiB and 8 GiB + 16 KiB opening with an image, a
                                // gzip stream of 4 GiB + 32 KiB and two gzip members, each opening with one
    REPORT_LINKS = 1u << 14,    // each appended report and MSX2Have.txt a link out of the tree, here and in HOME
    OWN_PLACE_LINKS = 1u << 15, // MSX2Ren, RIZ2Ivive and the dump directory as links out of the tree
    CLASS_ESCAPES = 1u << 16,   // class directories with "..", absolute, and through a link in MSX2Ren
    WIDE_NAMES = 1u << 17,      // katakana, kanji with a 0x5C trail byte, emoji, macrons, full-width letters
    ATTRIBUTES = 1u << 18,      // hidden and read-only images and directories
    CASE_SIBLINGS = 1u << 19,   // "Case.rom" beside "case.rom", each another entry's image
    ALL_FEATURES = (1u << 20) - 1,
    // Not among ALL_FEATURES, as it needs root or the fuse group: a directory
    // eio on a FUSE file system whose images and archives have a bad sector
    // (where this process may mount one; else nothing).
    FAILING_READS = 1u << 20,
};

// The names of the features set in `features`, for messages.
std::string featureNames(unsigned features);

// The features this platform can hold: all on POSIX. On Windows none that
// needs a backslash or a control byte in a name, a link (a right users lack
// by default), a FIFO, a socket or a sparse file a snapshot can pass over;
// case siblings only where the host makes them (wine).
unsigned platformFeatures();

// The kill of a run (SIGKILL; TerminateProcess on Windows).
constexpr int KILL_SIGNAL = 9;
// Whether a run can be sent `signal`: any on POSIX; on Windows only the
// kill, as a headless test has no console to send Ctrl+C or Ctrl+Break through.
bool canSend(int signal);
// Whether this process may mount file systems (root on Linux; never on Windows).
bool canMount();

// One directory entry as lstat sees it; a regular file also by its content
// (a sparse file's holes are taken as zeros without being read).
struct Node {
    char type = '?';  // 'f' regular, 'd' directory, 'l' link, 'p' FIFO, 's' socket, '?' other
    mode_t mode = 0;
    uint64_t size = 0;
    uint32_t crc = 0;
    uint64_t print = 0;  // 64-bit FNV-1a of the content
    std::string link;    // a link's target
    bool operator==(const Node& o) const {
        return type == o.type && mode == o.mode && size == o.size && crc == o.crc && print == o.print && link == o.link;
    }
};
// Every entry below a root by its path relative to it ("a/b"), links not
// followed. Files named in statOnly (full paths) go by size and time only.
using Snapshot = std::map<std::string, Node>;
Snapshot snapshot(const std::string& root, const std::set<std::string>& statOnly = {});

// A scratch top directory holding guard/root/{coll,prog,home,outside}:
// coll is the start directory, prog the program directory (with its own
// copy of the binary), home the HOME of the runs (the fallback place, and
// home/temp the dump directory). Everything else under top is outside.
struct Scene {
    testing_support::TempDir top;
    std::string base, guard, root, coll, prog, home, dump, outside, binary;
    Scene();
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    // Mounts a tmpfs on dir (made first) for the life of the scene; false
    // when this process may not mount.
    bool mountTmpfs(const std::string& dir, const std::string& size = "256m");
    // Makes dir read-only for the life of the scene (a read-only bind mount
    // of itself); false when this process may not mount.
    bool mountReadOnly(const std::string& dir);
    // Mounts tests/support/eio_fs.py on dir (made first), showing the files
    // of `backing` read-only, each "name=offset" of `bad` with a bad sector
    // there, for the life of the scene. False when it cannot be mounted;
    // why (when known) goes to *why.
    bool mountFailingReads(const std::string& backing, const std::string& dir, const std::vector<std::string>& bad,
                           std::string* why = nullptr);
    // The whole top directory; the program's binary by size and time.
    Snapshot snap() const;

private:
    std::vector<std::string> mounts_;
    std::vector<std::pair<std::string, testing_support::Child>> fuseMounts_;  // where, and the file system's process
};

// What the generator put where, for the checks.
struct Plan {
    uint32_t seed = 0;
    unsigned features = 0;
    std::vector<int> sentinels;  // catalogue entries held only outside the tree
    std::string deepImage;       // relative to coll, when DEEP
    std::vector<std::string> deepDirs;  // the names of the deep chain's directories
    bool failingReads = false;          // the eio directory is mounted
};

// The catalogue entries the generator keeps for files outside the tree:
// each has a CRC and a name no other entry has, and no "/" in its name.
const std::vector<int>& sentinelEntries();

// Fills the scene from the seed; the same seed and features give the same tree.
Plan buildTree(Scene& scene, uint32_t seed, unsigned features);

// A run of the program with a time bound.
struct RunSpec {
    std::vector<std::string> args;
    std::string cwd;
    std::string home;
    // A bound for a run that hangs, not a speed check: wide enough for a
    // loaded machine and for wine.
    double timeoutSeconds = 30;
    long signalAfterMicros = -1;  // send `signal` this long after the start (-1: never)
    int signal = 9;
    bool headOne = false;  // stdout is a pipe whose reader leaves after the first line
    std::string programHome;  // VORNMSX2_HOME when not empty
};
struct RunResult {
    bool timedOut = false;
    int status = 0;  // as waitpid gives it; the exit code on Windows
    bool signalSent = false;
    bool killed = false;  // Windows: ended by the kill its RunSpec asked for
    double seconds = 0;
    std::string out, err;
    bool exitedCleanly() const;
    // Ended by `signal` (and not by its time bound).
    bool endedBy(int signal) const;
    std::string describe() const;
};
RunResult runBounded(const std::string& program, const RunSpec& spec);
// Two runs started together; both bounded.
std::vector<RunResult> runTogether(const std::vector<std::pair<std::string, RunSpec>>& runs);

// How a run went, for the checks.
struct Expectation {
    std::vector<std::string> words;  // the command line
    bool killed = false;             // ended by a signal on purpose
    bool crossFileSystems = false;   // a killed move may leave one extra whole copy
    unsigned kills = 0;              // kills since the tree was made
    // The tree as made, before any run: only contents found there count as
    // the user's (a killed run may leave temporary files of its own).
    const Snapshot* origin = nullptr;
};

// Every promise of a run over the scene, checked between the snapshot of
// the whole top directory before it and after it. Each broken one gives a text.
std::vector<std::string> checkRun(const Scene& scene, const Plan& plan, const Snapshot& before, const Snapshot& after,
                                  const RunResult& result, const Expectation& expect);

// The lists and the record as a collector reads them: each one present is
// whole. Returns what is broken.
std::vector<std::string> checkListsWhole(const std::string& coll, const std::string& prog);

// Every entry whose image lies in coll/MSX2Ren or coll/RIZ2Ivive is named by
// the Have list and (unless noDb) by the record in prog.
std::vector<std::string> checkMovedAreListed(const std::vector<std::string>& colls, const std::string& prog);

// The catalogue entries named in a Have list file ({} when it is absent or torn).
std::set<int> haveListEntries(const std::string& path);
// The catalogue entries a record file holds.
std::set<int> recordEntries(const std::string& path);

// The seconds a bounded test may take: VORN_HOSTILE_SECONDS, or the default.
double budgetSeconds(double fallback);

}  // namespace hostile
