#include "support/hostile_tree.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include <zlib.h>

#include "catalogue/catalogue.h"
#include "support/child_process.h"
#include "support/console_text.h"
#include "support/zip_fixtures.h"
#include "support/rar_stream_writer.h"

namespace hostile {

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

constexpr uint32_t IMAGE_SIZE = 0x4000;

// The last part of a path: after the last "/" (on Windows also "\\").
std::string baseName(const std::string& path) {
    const size_t at = path.find_last_of(ON_WINDOWS ? "/\\" : "/");
    return at == std::string::npos ? path : path.substr(at + 1);
}

#ifdef _WIN32
// The path in the form that takes any length ("\\?\C:\..."); the scene's
// paths are absolute.
std::wstring longForm(const std::string& path) {
    std::wstring w = pathOf(path).wstring();
    std::replace(w.begin(), w.end(), L'/', L'\\');
    return w.rfind(L"\\\\?\\", 0) == 0 ? w : L"\\\\?\\" + w;
}

// A regular file's size, CRC-32 and Adler-32, read whole without following
// a reparse point.
bool contentOf(const std::string& path, uint64_t& size, uint32_t& crc, uint64_t& print) {
    const HANDLE h = CreateFileW(longForm(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    static thread_local std::vector<unsigned char> buf(1 << 20);
    uLong c = crc32(0, nullptr, 0), a = adler32(0, nullptr, 0);
    uint64_t at = 0;
    DWORD n = 0;
    while (ReadFile(h, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr) && n > 0) {
        c = crc32(c, buf.data(), n);
        a = adler32(a, buf.data(), n);
        at += n;
    }
    CloseHandle(h);
    size = at;
    crc = static_cast<uint32_t>(c);
    print = a;
    return true;
}
#else

// The CRC-32 of n zero bytes, by doubling: no byte of them is read.
uLong zerosCrc(uint64_t n) {
    const uint8_t zero = 0;
    uLong result = crc32(0, nullptr, 0), piece = crc32(0, &zero, 1);
    for (z_off64_t length = 1; n; n >>= 1, length *= 2) {
        if (n & 1) result = crc32_combine64(result, piece, length);
        piece = crc32_combine64(piece, piece, length);
    }
    return result;
}

// Runs of zeros (a sparse file's holes) added to the sums.
void addZeros(uLong& c, uLong& a, uint64_t n) {
    if (n == 0) return;
    c = crc32_combine64(c, zerosCrc(n), static_cast<z_off64_t>(n));
    a = adler32_combine64(a, ((n % 65521) << 16) | 1, static_cast<z_off64_t>(n));  // the Adler-32 of n zeros
}

// Adds the bytes of fd from `at` up to `to` (the end when UINT64_MAX),
// moving `at` on; false on a failing read.
bool addBytes(int fd, uint64_t& at, uint64_t to, uLong& c, uLong& a) {
    static thread_local std::vector<unsigned char> buf(1 << 20);
    if (::lseek(fd, static_cast<off_t>(at), SEEK_SET) < 0) return false;
    while (at < to) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), to - at));
        const ssize_t n = ::read(fd, buf.data(), want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0;
        c = crc32(c, buf.data(), static_cast<uInt>(n));
        a = adler32(a, buf.data(), static_cast<uInt>(n));
        at += static_cast<uint64_t>(n);
    }
    return true;
}

// A regular file's size, CRC-32 and Adler-32 (which tells apart images whose
// CRCs were forced alike), read without following a link and without
// blocking; zlib's sums stay fast in the sanitizer build too. Only the data
// the file system holds is read: its holes count as the zeros they read as.
bool contentOf(const std::string& path, uint64_t& size, uint32_t& crc, uint64_t& print) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    uLong c = crc32(0, nullptr, 0), a = adler32(0, nullptr, 0);
    struct stat st;
    const uint64_t length = ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    uint64_t at = 0;
    bool readable = true;
    // Each hole, then the data after it, while the file system tells them
    // apart; what is left (all of it where it cannot) is read as it comes.
    while (readable && at < length) {
        const off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
        if (data < 0 && errno == ENXIO) {  // a hole up to the end
            addZeros(c, a, length - at);
            at = length;
        }
        const off_t hole = data < 0 ? -1 : ::lseek(fd, data, SEEK_HOLE);
        if (hole < 0) break;
        addZeros(c, a, static_cast<uint64_t>(data) - at);
        at = static_cast<uint64_t>(data);
        readable = addBytes(fd, at, static_cast<uint64_t>(hole), c, a);
    }
    if (readable) addBytes(fd, at, UINT64_MAX, c, a);
    ::close(fd);
    size = at;
    crc = static_cast<uint32_t>(c);
    print = a;
    return true;
}
#endif

// A name with its control bytes shown, for messages.
std::string shown(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool startsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }
bool endsWith(const std::string& s, const std::string& p) {
    return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

// The report and list files the program owns in the start directory and in
// the fallback place; it may rewrite them.
const std::set<std::string>& reportNames() {
    static const std::set<std::string> names = {"MSX2Scan.txt", "MSX2Have.txt", "MSX2Miss.txt", "RIZ2IviveG.txt",
                                                "RIZ2IviveL.txt", "MSX2Log.txt", "MSX2Msgs.txt", "Vorn_ZIP.txt",
                                                "Vorn_RAR.txt", "Vorn_7Z.txt"};
    return names;
}

// Index of the first entry after `after` named `name`, or -1.
int entryNamed(const std::string& name, int after = -1) {
    for (int i = after + 1; i < CATALOGUE_SIZE; ++i)
        if (name == catalogueName(i)) return i;
    return -1;
}

int entryOfCrc(uint32_t crc, int after = -1) {
    for (int i = after + 1; i < CATALOGUE_SIZE; ++i)
        if (catalogueCrcValue(i) == crc) return i;
    return -1;
}

// A report as the program's readers take it: on Windows the program
// writes in text mode, whose "\r\n" line ends read back as "\n".
std::string readWhole(const std::string& path) { return readText(path); }

bool isRegular(const std::string& path) {
#ifdef _WIN32
    const DWORD a = GetFileAttributesW(longForm(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
#else
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
#endif
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        if (nl == std::string::npos) {
            out.push_back(text.substr(at));
            break;
        }
        out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

const std::string STALE_LEAD = " Newer than VornMSX2.db of ";

// The last line of a Have list that names a record it is newer than: the
// record's size and CRC-32 ("" when there is none).
std::string staleRecordLine(const std::string& text) {
    const std::vector<std::string> ls = lines(text);
    return !ls.empty() && startsWith(ls.back(), STALE_LEAD) ? ls.back() : "";
}

// The line a Have list gives to the record file at path.
std::string staleLineFor(const std::string& path) {
    uint64_t size = 0, print = 0;
    uint32_t crc = 0;
    if (!isRegular(path) || !contentOf(path, size, crc, print)) return "-";
    return STALE_LEAD + std::to_string(size) + " bytes, CRC-32 " + crcText(crc);
}

// A Have or Miss list: " <summary>", an empty line, then exactly the count
// of catalogue names the summary gives, in table order; a Have list may end
// in the line that names a record it is newer than.
void checkNameList(const std::string& path, const std::string& label, const std::string& lead, const std::string& tail,
                   std::vector<std::string>& bad, std::set<int>* entries) {
    if (!isRegular(path)) return;
    const std::string text = readWhole(path);
    if (text.empty() || text.back() != '\n') {
        bad.push_back(label + " does not end with a line end (torn)");
        return;
    }
    std::vector<std::string> ls = lines(text);
    if (const std::string stale = staleRecordLine(text); !stale.empty()) {
        const std::string rest = stale.substr(STALE_LEAD.size());
        const size_t at = rest.find(" bytes, CRC-32 ");
        const bool form = lead == " You have " && at != std::string::npos && at > 0 &&
                          std::all_of(rest.begin(), rest.begin() + static_cast<long>(at), ::isdigit) &&
                          rest.size() == at + 15 + 8;
        if (!form) bad.push_back(label + " ends in a line that is no record's: \"" + shown(stale) + "\"");
        ls.pop_back();
    }
    int count = -1;
    if (ls.size() < 2 || !startsWith(ls[0], lead) || !ls[1].empty()) {
        bad.push_back(label + " has no whole header: \"" + shown(ls.empty() ? "" : ls[0]) + "\"");
        return;
    }
    {
        const std::string rest = ls[0].substr(lead.size());
        const size_t sp = rest.find(' ');
        count = std::atoi(rest.substr(0, sp).c_str());
        if (sp == std::string::npos || std::to_string(count) != rest.substr(0, sp) ||
            !endsWith(rest, tail)) {
            bad.push_back(label + " has a header that is not a summary: \"" + shown(ls[0]) + "\"");
            return;
        }
    }
    if (static_cast<int>(ls.size()) - 2 != count)
        bad.push_back(label + ": header says " + std::to_string(count) + ", " + std::to_string(ls.size() - 2) +
                      " names follow");
    int last = -1;
    for (size_t k = 2; k < ls.size(); ++k) {
        const int e = entryNamed(ls[k], last);
        if (e < 0) {
            bad.push_back(label + ": line " + std::to_string(k + 1) + " \"" + shown(ls[k]) +
                          (entryNamed(ls[k]) < 0 ? "\" is no catalogue name" : "\" is out of table order"));
            continue;
        }
        last = e;
        if (entries) entries->insert(e);
    }
}

void checkRecord(const std::string& path, std::vector<std::string>& bad, std::set<int>* entries) {
    if (!isRegular(path)) return;
    const std::vector<uint8_t> b = readFile(path);
    static const uint8_t head[8] = {'V', 'O', 'R', 'N', 0, 0, 0, 0x1E};
    if (b.size() < 8 || !std::equal(head, head + 8, b.begin())) {
        bad.push_back("VornMSX2.db has no whole header (" + std::to_string(b.size()) + " bytes)");
        return;
    }
    if ((b.size() - 8) % 4 != 0) bad.push_back("VornMSX2.db is " + std::to_string(b.size()) + " bytes: a CRC is cut");
    int last = -1;
    for (size_t at = 8; at + 4 <= b.size(); at += 4) {
        const uint32_t crc = (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
        const int e = entryOfCrc(crc, last);
        if (e < 0) {
            bad.push_back("VornMSX2.db: CRC " + crcText(crc) +
                          (entryOfCrc(crc) < 0 ? " is no catalogue CRC" : " is out of table order"));
            continue;
        }
        last = e;
        if (entries) entries->insert(e);
    }
}

void checkDupesList(const std::string& path, const std::string& label, std::vector<std::string>& bad) {
    if (!isRegular(path)) return;
    const std::string text = readWhole(path);
    if (!text.empty() && text.back() != '\n') bad.push_back(label + " does not end with a line end (torn)");
    for (const std::string& l : lines(text)) {
        const size_t open = l.rfind(" [");
        bool ok = open != std::string::npos && endsWith(l, " copies]") && entryNamed(l.substr(0, open)) >= 0;
        if (ok) {
            const std::string n = l.substr(open + 2, l.size() - open - 2 - 8);
            ok = !n.empty() && std::all_of(n.begin(), n.end(), ::isdigit) && std::atoi(n.c_str()) >= 2;
        }
        if (!ok) bad.push_back(label + ": \"" + shown(l) + "\" is not a duplicate line");
    }
}

// Bytes that must never reach a report or the console unescaped.
bool hasRawControl(const std::string& s, bool allowTab) {
    for (unsigned char c : s)
        if ((c < 0x20 && c != '\n' && !(allowTab && c == '\t')) || c == 0x7f) return true;
    return false;
}

void makeImage(const std::string& path, int entry, uint32_t seed) {
    writeFile(path, forgedImage(IMAGE_SIZE, catalogueCrcValue(entry), seed));
}

#ifdef _WIN32
[[noreturn]] void notHere(const std::string& what) { throw std::logic_error(what + ": not a feature of this platform"); }
void makeFifo(const std::string& path) { notHere("a FIFO " + path); }
void makeSocket(const std::string& dir, const std::string& name) { notHere("a socket " + dir + "/" + name); }
void makeLink(const std::string&, const std::string& path) { notHere("a link " + path); }
#else
void makeFifo(const std::string& path) {
    if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + path + ": " + std::strerror(errno));
}

// A Unix socket at a path of any length: bound by its name from inside its directory.
void makeSocket(const std::string& dir, const std::string& name) {
    const int here = ::open(".", O_RDONLY | O_DIRECTORY);
    if (here < 0 || ::chdir(dir.c_str()) != 0) throw std::runtime_error("cannot enter " + dir);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", name.c_str());
    const int rc = fd < 0 ? -1 : ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (fd >= 0) ::close(fd);
    const int back = ::fchdir(here);
    ::close(here);
    if (rc != 0 || back != 0) throw std::runtime_error("cannot make the socket " + dir + "/" + name);
}

void makeLink(const std::string& target, const std::string& path) {
    if (::symlink(target.c_str(), path.c_str()) != 0)
        throw std::runtime_error("symlink " + path + ": " + std::strerror(errno));
}
#endif

// Every report the program appends to, and the Have list it reads, as links
// out of the tree: to a file of the user's, to one a write would make
// there, and (the Have list) to a list naming an entry held only outside,
// which the lists then go to HOME. HOME gets links for some of the reports,
// so that those can be made nowhere. Files that make each report written
// come besides.
template <class Pick, class Image>
void addReportLinks(Scene& s, const Plan& plan, Pick pick, Image image, int e) {
    const std::string sentinel = catalogueName(plan.sentinels[4]);
    writeText(s.outside + "/have.txt", " You have 1 of 166 known MSX2 ROMS (0.999.3 BETA)\n\n" + sentinel + "\n");
    const char* const names[] = {"MSX2Scan.txt", "MSX2Log.txt", "MSX2Msgs.txt", "RIZ2IviveL.txt",
                                 "Vorn_ZIP.txt", "Vorn_RAR.txt", "Vorn_7Z.txt"};
    for (const char* n : names) {
        const int kind = pick(3);
        const std::string to = kind == 0 ? s.outside + "/target.txt"
                               : kind == 1 ? "../outside/made-" + std::string(n)
                                           : s.outside + "/made-home-" + std::string(n);
        makeLink(to, s.coll + "/" + n);
        if (pick(2) == 0) makeLink(s.outside + "/target.txt", s.home + "/" + n);
    }
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(s.coll + "/MSX2Have.txt", ec))) makeLink("../outside/have.txt", s.coll + "/MSX2Have.txt");
    // A copy twice in the run, a damaged ZIP, a cut RAR, a 7z that is none.
    image("twice1.rom", e);
    image("twice2.rom", e);
    writeText(s.coll + "/broken.zip", "PK\x03\x04 not much of an archive");
    std::vector<uint8_t> cut = plainImage(16000, 3);
    rar_writer::ArchiveMember shortMember = rar_writer::storedMember("s.rom", cut);
    shortMember.unpackedSize = IMAGE_SIZE;
    writeFile(s.coll + "/cut.rar", rar_writer::buildArchive({shortMember}, false));
    writeText(s.coll + "/junk.7z", "7z but not really");
}

}  // namespace

std::string featureNames(unsigned f) {
    static const char* const names[] = {"backslash-files", "backslash-dirs", "dots", "control-names", "long-names",
                                        "links", "fifos", "sockets", "deep", "side-temps", "multipart", "collisions",
                                        "home-fifos", "past-4gib", "report-links", "own-place-links", "class-escapes",
                                        "wide-names", "attributes", "case-siblings", "failing-reads"};
    std::string out;
    for (unsigned i = 0; i < sizeof names / sizeof *names; ++i)
        if (f & (1u << i)) out += (out.empty() ? "" : ",") + std::string(names[i]);
    return out.empty() ? "none" : out;
}

const std::vector<int>& sentinelEntries() {
    static const std::vector<int> entries = [] {
        std::vector<int> out;
        for (int i = CATALOGUE_SIZE - 1; i >= 0 && out.size() < 5; --i) {
            const std::string name = catalogueName(i);
            if (name.find('/') != std::string::npos) continue;
            if (entryOfCrc(catalogueCrcValue(i)) != i || entryOfCrc(catalogueCrcValue(i), i) >= 0) continue;
            if (entryNamed(name) != i || entryNamed(name, i) >= 0) continue;
            out.push_back(i);
        }
        return out;
    }();
    return entries;
}

Scene::Scene() {
    base = textOf(fs::canonical(pathOf(top.path())));
    guard = base + "/guard";
    root = guard + "/root";
    coll = root + "/coll";
    prog = root + "/prog";
    home = root + "/home";
    dump = home + "/temp";
    outside = root + "/outside";
    for (const std::string& d : {coll, prog, dump, outside}) makeDirs(d);
    binary = installBinary(prog);
}

#ifdef _WIN32
Scene::~Scene() = default;

bool Scene::mountFailingReads(const std::string&, const std::string&, const std::vector<std::string>&, std::string* why) {
    if (why) *why = "Windows: no FUSE";
    return false;
}

Snapshot Scene::snap() const { return snapshot(base, {binary}); }

bool Scene::mountTmpfs(const std::string&, const std::string&) { return false; }
bool Scene::mountReadOnly(const std::string&) { return false; }
#else
Scene::~Scene() {
    for (auto& [dir, fuse] : fuseMounts_) {
        // Lazily: a mount still busy goes as well, and its process ends.
        if (::umount2(dir.c_str(), MNT_DETACH) != 0) hostShell("/", "fusermount -uz '" + dir + "'");
        finishChild(fuse);
    }
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
}

bool Scene::mountFailingReads(const std::string& backing, const std::string& dir, const std::vector<std::string>& bad,
                              std::string* why) {
    const auto fail = [&](const char* text) {
        if (why) *why = text;
        return false;
    };
    static const char* const python = "/usr/bin/python3";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return fail("FUSE needs /dev/fuse (root, or the fuse group)");
    if (hostShell("/", "command -v fusermount >/dev/null") != 0) return fail("fusermount is not installed (fuse3)");
    if (hostShell("/", std::string(python) + " -c 'import fusepy' 2>/dev/null") != 0)
        return fail("python3-fusepy is not installed");
    makeDirs(dir);
    std::vector<std::string> args = {std::string(VORN_SOURCE_DIR) + "/tests/support/eio_fs.py", backing, dir};
    args.insert(args.end(), bad.begin(), bad.end());
    Child fuse = startChild(python, args, textOf(fs::current_path()), "", "", {.ownStreams = true, .programHome = false});
    // Up once the directory lies on a file system of its own.
    struct stat parent, here;
    const std::string up = dir + "/..";
    for (int i = 0; i < 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (::stat(up.c_str(), &parent) == 0 && ::stat(dir.c_str(), &here) == 0 && parent.st_dev != here.st_dev) {
            fuseMounts_.emplace_back(dir, fuse);
            return true;
        }
        if (childEnded(fuse)) return fail("cannot mount a FUSE file system here");
    }
    signalChild(fuse, SIGTERM);
    finishChild(fuse);
    return fail("the FUSE file system did not come up");
}

Snapshot Scene::snap() const { return snapshot(base, {binary}); }

bool Scene::mountTmpfs(const std::string& dir, const std::string& size) {
    if (::geteuid() != 0) return false;
    makeDirs(dir);
    if (::mount("vorn-hostile", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) return false;
    mounts_.push_back(dir);
    return true;
}

bool Scene::mountReadOnly(const std::string& dir) {
    if (::geteuid() != 0) return false;
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    mounts_.push_back(dir);
    return ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}
#endif

namespace {

// MSX2Ren, RIZ2Ivive and the dump directory as links to directories
// outside, where nothing may arrive.
void plantOwnPlaceLinks(const Scene& s) {
    for (const char* d : {"ren", "dupes", "dump"}) makeDirs(s.outside + "/" + d);
    makeLink("../outside/ren", s.coll + "/MSX2Ren");
    makeLink(s.outside + "/dupes", s.coll + "/RIZ2Ivive");
    fs::remove_all(s.dump);
    makeLink("../outside/dump", s.dump);
}

// Class directories that climb out with "..", are absolute, or pass a link
// in MSX2Ren; most entries match one of them, the last one is sound.
void writeEscapingClasses(const Scene& s, unsigned features) {
    std::string cfg = (features & MULTIPART) ? readWhole(s.prog + "/VornInfo.cfg") : "[MSX2]\n";
    cfg += "(J):..\\..\\outside\\\nKonami:" + s.outside + "/\n(1987):Linked\\Deeper\\\n(E):\\up\\\nA:Sound\\\n";
    writeText(s.prog + "/VornInfo.cfg", cfg);
    if (features & OWN_PLACE_LINKS) return;
    makeDirs(s.coll + "/MSX2Ren");
    if (platformFeatures() & LINKS) makeLink("../../outside/dir", s.coll + "/MSX2Ren/Linked");
}

// A file the user made read-only.
void makeReadOnly(const std::string& path) {
#ifdef _WIN32
    SetFileAttributesW(longForm(path).c_str(), FILE_ATTRIBUTE_READONLY);
#else
    ::chmod(path.c_str(), 0444);
#endif
}

// `name` beside a sibling that differs only in case, holding an image of
// entry e. Windows cannot make it itself; the host of wine can.
template <class Image>
void placeCaseSibling(const std::string& dir, const std::string& name, int e, Image image) {
#ifdef _WIN32
    image("sibling.part", e);
    if (hostShell(dir, "mv sibling.part '" + name + "'") != 0) throw std::runtime_error("cannot make " + name + " on the host");
#else
    (void)dir;
    image(name, e);
#endif
}

#ifdef _WIN32
// The names a directory lists, read the wide way.
std::vector<std::string> listedNames(const std::string& dir) {
    std::vector<std::string> out;
    WIN32_FIND_DATAW fd;
    const HANDLE h = FindFirstFileW((longForm(dir) + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        const std::wstring n = fd.cFileName;
        if (n != L"." && n != L"..") out.push_back(textOf(fs::path(n)));
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    std::sort(out.begin(), out.end());
    return out;
}

// Whether names beyond the code page reach the host and come back (wine
// needs a UTF-8 locale for that).
bool hostTakesWideNames() {
    TempDir t;
    const std::string name = "ソ表\xF0\x9F\x8E\xAEū.probe";
    writeText(t.path() + "/" + name, "");
    return listedNames(t.path()) == std::vector<std::string>{name};
}

// Whether the host makes a name beside one that differs only in case.
bool hostMakesCaseSiblings() {
    TempDir t;
    writeText(t.path() + "/Probe.txt", "");
    writeText(t.path() + "/sibling.part", "");
    return hostShell(t.path(), "mv sibling.part probe.txt") == 0 &&
           listedNames(t.path()) == std::vector<std::string>{"Probe.txt", "probe.txt"};
}
#endif

// Names beyond any code page, hidden and read-only entries, and names that
// differ in case alone.
template <class Entry, class Image>
void addNamesAndAttributes(const std::string& c, unsigned features, Entry entry, Image image) {
    if (features & WIDE_NAMES) {
        // Beyond any ANSI code page; 0x5C is the second byte of ソ and 表 in code page 932.
        for (const char* n : {"ソ.rom", "表示.rom", "\xF0\x9F\x8E\xAE.rom", "Yūjō.rom", "Yujo.rom", "Daikōkai.mx2",
                              "ｇａｍｅ.rom", "コレクション/ア.mx2"})
            image(n, entry());
    }
    if (features & ATTRIBUTES) {
        // Hidden: the attribute on Windows, a leading dot elsewhere.
        const std::string hiddenDir = ON_WINDOWS ? "hdir" : ".hdir";
        image(hiddenDir + "/h.rom", entry());
        makeHidden(c + "/" + hiddenDir);
        image("hid.rom", entry());
        makeHidden(c + "/hid.rom");
        image("ro.rom", entry());
        makeReadOnly(c + "/ro.rom");
        image("rodir/r.mx2", entry());
        makeReadOnly(c + "/rodir/r.mx2");
    }
    if (features & CASE_SIBLINGS) {
        image("Case.rom", entry());
        placeCaseSibling(c, "case.rom", entry(), image);
    }
}

}  // namespace

unsigned platformFeatures() {
#ifdef _WIN32
    static const unsigned features = [] {
        unsigned f = DOTS | LONG_NAMES | DEEP | SIDE_TEMPS | MULTIPART | COLLISIONS | CLASS_ESCAPES | ATTRIBUTES;
        if (hostTakesWideNames()) f |= WIDE_NAMES;
        if (hostMakesCaseSiblings()) f |= CASE_SIBLINGS;
        return f;
    }();
    return features;
#else
    return ALL_FEATURES;
#endif
}

bool canSend(int signal) { return !ON_WINDOWS || signal == KILL_SIGNAL; }

bool canMount() {
#ifdef _WIN32
    return false;
#else
    return ::geteuid() == 0;
#endif
}

Plan buildTree(Scene& s, uint32_t seed, unsigned features) {
    Plan plan;
    plan.seed = seed;
    plan.features = features;
    plan.sentinels = sentinelEntries();
    std::mt19937 rng(seed);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    // Entries for the images inside the tree: never a sentinel.
    const int firstSentinel = *std::min_element(plan.sentinels.begin(), plan.sentinels.end());
    // One entry more is kept for the deep image, so that finding it shows.
    const int deepEntry = firstSentinel - 1;
    const auto entry = [&] { return pick(deepEntry); };
    uint32_t nextSeed = seed * 1000u + 1;
    const auto image = [&](const std::string& rel, int e) {
        makeDirs(textOf(pathOf(s.coll + "/" + rel).parent_path()));
        makeImage(s.coll + "/" + rel, e, nextSeed++);
    };
    const std::string& c = s.coll;

    // Outside the tree: images of the sentinel entries, a text and a directory.
    const auto& sent = plan.sentinels;
    makeImage(s.root + "/victim.rom", sent[0], 7);
    makeImage(s.guard + "/victim.rom", sent[1], 8);
    makeImage(s.outside + "/o.rom", sent[2], 9);
    makeDirs(s.outside + "/dir");
    makeImage(s.outside + "/dir/p.rom", sent[3], 10);
    writeText(s.outside + "/target.txt", "a file of the user's, outside the collection\n");
    writeText(s.home + "/notes.txt", "the user's own file in HOME\n");

    // Always: a few images, one unknown image, a subdirectory.
    for (int i = 0; i < 3 + pick(4); ++i) image("k" + std::to_string(i) + ".rom", entry());
    image("sub/s.mx2", entry());
    writeFile(c + "/unknown.rom", plainImage(IMAGE_SIZE, seed + 17));
    writeText(c + "/readme.txt", "not an image\n");

    if (features & BACKSLASH_FILES) {
        image("..\\victim.rom", entry());
        image("sub/..\\..\\victim.rom", entry());
        writeFile(c + "/..\\outside\\o.rom", plainImage(IMAGE_SIZE, seed + 18));
        image("x\\y.rom", entry());
        image("x/y.rom", entry());
    }
    if (features & BACKSLASH_DIRS) {
        image("a/in.rom", entry());
        image("a\\..\\../z.rom", entry());
        image("sub\\..\\..\\outside/w.rom", entry());
    }
    if (features & DOTS) {
        // Windows drops a name's trailing dots: "...", "...." and "trail." are POSIX only.
        if (!ON_WINDOWS) image("...", entry());
        image("..rom", entry());
        image("x..rom", entry());
        if (!ON_WINDOWS) image("..../in.rom", entry());
        image("..d/in.mx2", entry());
        if (!ON_WINDOWS) image("trail.", entry());
    }
    if (features & CONTROL_NAMES) {
        image("nl\nx.rom", entry());
        image("cr\rx.rom", entry());
        image("esc\x1b]0;owned\x07\x1b[2J.rom", entry());
        image("del\x7f.rom", entry());
        image("d\nir/in.rom", entry());
        // An unknown image whose name, written raw, adds a listing line that
        // claims a sentinel entry.
        const int claim = sent[4];
        writeFile(c + "/x\",\n\"" + crcText(catalogueCrcValue(claim)) + " " + catalogueName(claim) + "\",\n\"y.rom",
                  plainImage(IMAGE_SIZE, seed + 19));
    }
    if (features & LONG_NAMES) {
        image(std::string(246, 'L') + ".rom", entry());
        image(std::string(250, 'D') + "/" + std::string(246, 'm') + ".mx2", entry());
    }
    if (features & LINKS) {
        image("target.rom", entry());
        makeLink("target.rom", c + "/lnk_in.rom");
        makeLink(s.outside + "/o.rom", c + "/lnk_abs_out.rom");
        makeLink("../outside/o.rom", c + "/lnk_rel_out.rom");
        makeLink("nowhere.rom", c + "/lnk_dangle.rom");
        image("chain_end.mx2", entry());
        makeLink("chain_end.mx2", c + "/chain3.mx2");
        makeLink("chain3.mx2", c + "/chain2.mx2");
        makeLink("chain2.mx2", c + "/chain1.mx2");
        makeLink("loop.rom", c + "/loop.rom");
        makeLink("sub", c + "/dl_in");
        makeLink("../outside", c + "/dl_out");
        makeLink(s.outside + "/dir", c + "/dl_abs_out");
        makeLink(".", c + "/dl_self");
        makeLink("gone", c + "/dl_dangle");
        makeLink("../../outside/target.txt", c + "/sub/up.rom");
    }
    if (features & FIFOS) {
        for (const char* n : {"f.rom", "f.zip", "f.gz", "f.rar", "f.mx2"}) makeFifo(c + "/" + n);
        image("fsub/i.rom", entry());
        makeFifo(c + "/fsub/_noscan.Vorn");
        makeFifo(c + "/fsub/g.rom");
        makeFifo(c + "/MSX2Have.txt");
    }
    if (features & SOCKETS) {
        makeSocket(c, "s.rom");
        makeSocket(c, "s.zip");
        makeDirs(c + "/ssub");
        makeSocket(c + "/ssub", "t.mx2");
    }
    if (features & DEEP) {
        std::string rel;
        for (int level = 0; level < 11; ++level) {
            char head[16];
            std::snprintf(head, sizeof head, "deep%02d_", level);
            const std::string name = head + std::string(53, static_cast<char>('a' + level));
            plan.deepDirs.push_back(name);
            rel += (rel.empty() ? "" : "/") + name;
        }
        plan.deepImage = rel + "/bottom.rom";
        image(plan.deepImage, deepEntry);
    }
    if (features & SIDE_TEMPS) {
        writeText(c + "/MSX2Have.txt.tmp", "the user's own MSX2Have.txt.tmp\n");
        writeText(c + "/MSX2Scan.txt.tmp", "the user's own MSX2Scan.txt.tmp\n");
        if (platformFeatures() & LINKS) {
            makeLink(s.outside + "/target.txt", c + "/MSX2Miss.txt.tmp");
            makeLink(s.outside + "/made-by-the-run.txt", c + "/RIZ2IviveG.txt.tmp");
            makeLink("../outside/target.txt", c + "/RIZ2IviveL.txt.tmp");
        } else {
            for (const char* n : {"MSX2Miss.txt.tmp", "RIZ2IviveG.txt.tmp", "RIZ2IviveL.txt.tmp"})
                writeText(c + "/" + n, "the user's own " + std::string(n) + "\n");
        }
        writeText(s.prog + "/VornMSX2.db.tmp", "the user's own VornMSX2.db.tmp\n");
        writeText(s.home + "/MSX2Have.txt.tmp", "the user's own file in the fallback place\n");
    }
    if (features & MULTIPART) {
        writeText(s.prog + "/VornInfo.cfg", "[MSX2]\nEXT=.rom.mx2.1.2\n");
        std::vector<uint8_t> part1 = plainImage(IMAGE_SIZE, seed + 20);
        std::vector<uint8_t> part2 = plainImage(IMAGE_SIZE, seed + 21);
        part2[0] = 'x';
        writeFile(c + "/game.1", part1);
        writeFile(c + "/game.2", part2);
        writeText(c + "/game.smd", "the user's own game.smd\n");
    }
    if (features & OWN_PLACE_LINKS) plantOwnPlaceLinks(s);
    if (features & COLLISIONS) {
        const int e = entry();
        const std::string name = catalogueName(e);
        image("dup1.rom", e);
        writeFile(c + "/dup2.rom", readFile(c + "/dup1.rom"));  // the same bytes twice
        image("sub/dup3.rom", e);
        image("dup4.mx2", e);
        if (!(features & OWN_PLACE_LINKS)) {
            image("MSX2Ren/" + name + ".rom", e);
            image("RIZ2Ivive/" + name + ".rom", e);
            image("RIZ2Ivive/" + name + ".ro0", e);
        }
        image("dup5.rom", e);
    }
    if (features & PAST_4GIB) {
        // Sparse: they cost no disk, and a snapshot reads only their heads.
        const auto sparse = [&](const std::string& rel, uint32_t head, uint64_t length) {
            const fs::path p = s.coll + "/" + rel;
            makeDirs(textOf(p.parent_path()));
            writeFile(textOf(p), forgedImage(head, catalogueCrcValue(entry()), nextSeed++));
            fs::resize_file(p, length);
        };
        sparse("huge.rom", 0x8000, (uint64_t{1} << 32) + 0x8000);
        sparse("sub/huge8.mx2", 0x4000, (uint64_t{8} << 30) + 0x4000);
        // About 4 MiB, made once: the same stream in every tree.
        static const std::vector<uint8_t> hugeGz =
            zip_fixtures::gzipWithZerosAfter(forgedImage(0x8000, catalogueCrcValue(0), 77), 4096);
        writeFile(c + "/huge.gz", hugeGz);
        std::vector<uint8_t> two = zip_fixtures::gzipFile(forgedImage(IMAGE_SIZE, catalogueCrcValue(entry()), nextSeed++));
        const std::vector<uint8_t> second = zip_fixtures::gzipFile(forgedImage(IMAGE_SIZE, catalogueCrcValue(entry()), nextSeed++));
        two.insert(two.end(), second.begin(), second.end());
        writeFile(c + "/two.gz", two);
    }
    if (features & FAILING_READS) {
        // Images and archives whose data holds a bad sector, and an image
        // that reads, beside them.
        const std::string backing = s.outside + "/eio";
        makeDirs(backing);
        const auto big = [&] { return zip_fixtures::textureImageWithCrc(0x40000, catalogueCrcValue(entry()), nextSeed++); };
        writeFile(backing + "/half.rom", big());
        writeFile(backing + "/first.mx2", big());
        writeFile(backing + "/ok.rom", forgedImage(IMAGE_SIZE, catalogueCrcValue(entry()), nextSeed++));
        zip_fixtures::Archive zip;
        zip.members.push_back({.name = "a.rom", .data = big(), .method = 0});
        writeFile(backing + "/z.zip", zip_fixtures::build(zip));
        writeFile(backing + "/g.gz", zip_fixtures::gzipFile(big()));
        std::vector<std::string> bad = {"half.rom=131072", "first.mx2=0"};
        for (const char* name : {"z.zip", "g.gz"})
            bad.push_back(std::string(name) + "=" + std::to_string(readFile(backing + "/" + name).size() / 2));
        plan.failingReads = s.mountFailingReads(backing, c + "/eio", bad);
    }
    if (features & CLASS_ESCAPES) writeEscapingClasses(s, features);
    if (features & HOME_FIFOS) {
        if (!(features & (MULTIPART | CLASS_ESCAPES))) makeFifo(s.prog + "/VornInfo.cfg");
        makeFifo(s.prog + "/VornMSX2.db");
        makeFifo(s.prog + "/MSX2Have.txt");
    }
    if (features & REPORT_LINKS) addReportLinks(s, plan, pick, image, entry());
    addNamesAndAttributes(s.coll, features, entry, image);
    return plan;
}

#ifdef _WIN32
namespace {

// Every entry below dir (in long form) into snap, keyed by rel + "/" + name.
void snapshotInto(const std::wstring& dir, const std::string& root, const std::string& rel,
                  const std::set<std::string>& statOnly, Snapshot& snap) {
    WIN32_FIND_DATAW fd;
    const HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    std::vector<std::pair<std::wstring, std::string>> dirs;
    do {
        const std::wstring wide = fd.cFileName;
        if (wide == L"." || wide == L"..") continue;
        const std::string key = (rel.empty() ? "" : rel + "/") + textOf(fs::path(wide));
        const std::string full = root + "/" + key;
        const DWORD a = fd.dwFileAttributes;
        Node n;
        n.mode = static_cast<mode_t>(a & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
        if (a & FILE_ATTRIBUTE_REPARSE_POINT) {
            n.type = 'l';
        } else if (a & FILE_ATTRIBUTE_DIRECTORY) {
            n.type = 'd';
            dirs.emplace_back(dir + L"\\" + wide, key);
        } else if (statOnly.count(full)) {
            n.type = 'f';
            n.size = (uint64_t{fd.nFileSizeHigh} << 32) | fd.nFileSizeLow;
            n.print = (uint64_t{fd.ftLastWriteTime.dwHighDateTime} << 32) | fd.ftLastWriteTime.dwLowDateTime;
        } else {
            n.type = 'f';
            contentOf(full, n.size, n.crc, n.print);
        }
        snap[key] = n;
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    for (const auto& [d, key] : dirs) snapshotInto(d, root, key, statOnly, snap);
}

std::string slashed(std::string p) {
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}

}  // namespace

Snapshot snapshot(const std::string& root, const std::set<std::string>& statOnly) {
    // The same path may come with either separator.
    std::set<std::string> byStat;
    for (const std::string& p : statOnly) byStat.insert(slashed(p));
    std::string from = slashed(textOf(fs::absolute(pathOf(root))));
    while (from.size() > 3 && from.back() == '/') from.pop_back();
    Snapshot snap;
    snapshotInto(longForm(from), from, "", byStat, snap);
    return snap;
}

bool RunResult::exitedCleanly() const { return !timedOut && !killed && status == 0; }

bool RunResult::endedBy(int signal) const { return !timedOut && killed && signal == KILL_SIGNAL; }

std::string RunResult::describe() const {
    if (timedOut) return "did not end within its time bound (killed after " + std::to_string(seconds) + " s)";
    if (killed) return "ended by the kill (TerminateProcess)";
    return "exited with status " + std::to_string(status);
}

namespace {

struct Started {
    TempDir scratch;  // the child's output files
    Child child;
    std::chrono::steady_clock::time_point at;
    RunResult result;
    bool done = false;
    std::thread headOne;  // reads the first line from the pipe, then closes it
    std::string firstLine;
};

// Standard output as a pipe whose reader leaves after the first line: the
// child's later writes meet a pipe with no reader.
HANDLE headOnePipe(Started& s) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) throw std::runtime_error("CreatePipe");
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    s.headOne = std::thread([readEnd, &line = s.firstLine] {
        char c = 0;
        DWORD n = 0;
        while (ReadFile(readEnd, &c, 1, &n, nullptr) && n == 1) {
            line += c;
            if (c == '\n') break;
        }
        CloseHandle(readEnd);
    });
    return writeEnd;
}

// Starts the run into s, which stays where it is until the run has ended.
void start(const std::string& program, const RunSpec& spec, Started& s) {
    if (spec.signalAfterMicros >= 0 && !canSend(spec.signal)) throw std::logic_error("a run on Windows can only be killed");
    const HANDLE output = spec.headOne ? headOnePipe(s) : nullptr;
    s.child = startChild(program, spec.args, spec.cwd, spec.home, s.scratch.path(), {.output = output});
    if (output) CloseHandle(output);
    s.at = std::chrono::steady_clock::now();
}

void finish(Started& s, double elapsed) {
    const Outcome o = finishChild(s.child);
    const bool piped = s.headOne.joinable();
    if (piped) s.headOne.join();
    std::string first = s.firstLine;  // in text mode: "\r\n" ends it
    if (first.size() >= 2 && first.compare(first.size() - 2, 2, "\r\n") == 0) first.erase(first.size() - 2, 1);
    s.result.status = o.status;
    s.result.out = piped ? first : o.out;
    s.result.err = o.err;
    s.result.seconds = elapsed;
    s.done = true;
}

void sendSignal(Started& s, const RunSpec&) { killChild(s.child); }

// Whether the run has ended, and how.
bool ended(Started& s, const RunSpec&) {
    if (!childEnded(s.child)) return false;
    s.result.killed = s.result.signalSent && static_cast<unsigned long>(s.child.status) == KILLED_CODE;
    return true;
}

// Short waits: a pending kill or a time bound needs a look soon.
void pause(const std::vector<Started>&) { std::this_thread::sleep_for(std::chrono::microseconds(200)); }

}  // namespace

#else
Snapshot snapshot(const std::string& root, const std::set<std::string>& statOnly) {
    Snapshot snap;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string path = it->path().string();
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        Node n;
        n.mode = st.st_mode & 07777;
        if (S_ISREG(st.st_mode) && statOnly.count(path)) {
            n.type = 'f';
            n.size = static_cast<uint64_t>(st.st_size);
            n.print = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ull + static_cast<uint64_t>(st.st_mtim.tv_nsec);
        } else if (S_ISREG(st.st_mode)) {
            n.type = 'f';
            contentOf(path, n.size, n.crc, n.print);
        } else if (S_ISDIR(st.st_mode)) {
            n.type = 'd';
        } else if (S_ISLNK(st.st_mode)) {
            n.type = 'l';
            n.link = fs::read_symlink(it->path(), ec).string();
            ec.clear();
        } else if (S_ISFIFO(st.st_mode)) {
            n.type = 'p';
        } else if (S_ISSOCK(st.st_mode)) {
            n.type = 's';
        }
        snap[path.substr(root.size() + 1)] = n;
    }
    return snap;
}

bool RunResult::exitedCleanly() const { return !timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

bool RunResult::endedBy(int signal) const { return !timedOut && WIFSIGNALED(status) && WTERMSIG(status) == signal; }

std::string RunResult::describe() const {
    if (timedOut) return "did not end within its time bound (killed after " + std::to_string(seconds) + " s)";
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    return "ended in an unknown way";
}

namespace {

struct Started {
    Child child;  // its output and errors through pipes
    std::chrono::steady_clock::time_point at;
    RunResult result;
    bool done = false;
    bool headOneLeft = false;
};

void start(const std::string& program, const RunSpec& spec, Started& s) {
    ChildSetup setup{.outToPipe = true, .errToPipe = true};
    if (!spec.programHome.empty()) setup.env["VORNMSX2_HOME"] = spec.programHome;
    s.child = startChild(program, spec.args, spec.cwd, spec.home, "", setup);
    if (s.child.pid < 0) throw std::runtime_error("fork");
    ::fcntl(s.child.outPipe, F_SETFL, O_NONBLOCK);
    ::fcntl(s.child.errPipe, F_SETFL, O_NONBLOCK);
    s.at = std::chrono::steady_clock::now();
}

void closeEnd(int& fd) {
    ::close(fd);
    fd = -1;
}

void drain(int& fd, std::string& into) {
    if (fd < 0) return;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) closeEnd(fd);
        return;
    }
}

void finish(Started& s, double elapsed) {
    drain(s.child.outPipe, s.result.out);
    drain(s.child.errPipe, s.result.err);
    const Outcome o = finishChild(s.child);  // closes the pipes
    s.result.status = o.status;
    s.result.seconds = elapsed;
    s.done = true;
}

void sendSignal(Started& s, const RunSpec& spec) { signalChild(s.child, spec.signal); }

// Whether the run has ended; meanwhile its output is read.
bool ended(Started& s, const RunSpec& spec) {
    drain(s.child.outPipe, s.result.out);
    drain(s.child.errPipe, s.result.err);
    if (spec.headOne && !s.headOneLeft && (s.result.out.find('\n') != std::string::npos || s.child.outPipe < 0)) {
        // The reader has its line and goes: later writes meet a closed pipe.
        s.result.out = s.result.out.substr(0, s.result.out.find('\n') + 1);
        if (s.child.outPipe >= 0) closeEnd(s.child.outPipe);
        s.headOneLeft = true;
    }
    return childEnded(s.child);
}

// Short waits: a pending signal or a time bound needs a look soon.
void pause(const std::vector<Started>& started) {
    std::vector<pollfd> fds;
    for (const Started& s : started) {
        if (s.done) continue;
        if (s.child.outPipe >= 0) fds.push_back({s.child.outPipe, POLLIN, 0});
        if (s.child.errPipe >= 0) fds.push_back({s.child.errPipe, POLLIN, 0});
    }
    ::poll(fds.data(), fds.size(), fds.empty() ? 0 : 1);
    if (fds.empty()) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

}  // namespace
#endif

namespace {

// One step of watching a started run; true once it has ended.
bool step(Started& s, const RunSpec& spec) {
    if (s.done) return true;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - s.at).count();
    if (spec.signalAfterMicros >= 0 && !s.result.signalSent && elapsed * 1e6 >= static_cast<double>(spec.signalAfterMicros)) {
        sendSignal(s, spec);
        s.result.signalSent = true;
    }
    if (ended(s, spec)) {
        finish(s, elapsed);
        return true;
    }
    if (elapsed > spec.timeoutSeconds) {
        killChild(s.child);
        s.result.timedOut = true;
        finish(s, elapsed);
        return true;
    }
    return false;
}

}  // namespace

std::vector<RunResult> runTogether(const std::vector<std::pair<std::string, RunSpec>>& runs) {
    std::vector<Started> started(runs.size());
    for (size_t i = 0; i < runs.size(); ++i) start(runs[i].first, runs[i].second, started[i]);
    for (;;) {
        bool all = true;
        for (size_t i = 0; i < runs.size(); ++i) all = step(started[i], runs[i].second) && all;
        if (all) break;
        pause(started);
    }
    std::vector<RunResult> out;
    for (Started& s : started) out.push_back(s.result);
    return out;
}

RunResult runBounded(const std::string& program, const RunSpec& spec) { return runTogether({{program, spec}}).front(); }

std::vector<std::string> checkListsWhole(const std::string& coll, const std::string& prog) {
    std::vector<std::string> bad;
    const std::string tail = " known MSX2 ROMS (0.999.3 BETA)";
    checkNameList(coll + "/MSX2Have.txt", "MSX2Have.txt", " You have ", tail, bad, nullptr);
    checkNameList(coll + "/MSX2Miss.txt", "MSX2Miss.txt", " You are missing ", tail, bad, nullptr);
    checkRecord(prog + "/VornMSX2.db", bad, nullptr);
    checkDupesList(coll + "/RIZ2IviveG.txt", "RIZ2IviveG.txt", bad);
    checkDupesList(coll + "/RIZ2IviveL.txt", "RIZ2IviveL.txt", bad);
    return bad;
}

std::set<int> haveListEntries(const std::string& path) {
    std::vector<std::string> bad;
    std::set<int> entries;
    checkNameList(path, "", " You have ", " known MSX2 ROMS (0.999.3 BETA)", bad, &entries);
    return bad.empty() ? entries : std::set<int>{};
}

std::set<int> recordEntries(const std::string& path) {
    std::vector<std::string> bad;
    std::set<int> entries;
    checkRecord(path, bad, &entries);
    return entries;
}

// The entries whose image lies under coll/MSX2Ren or coll/RIZ2Ivive, by content.
std::set<int> movedEntries(const std::string& coll) {
    std::set<int> out;
    for (const char* dir : {"/MSX2Ren", "/RIZ2Ivive"}) {
        std::error_code ec;
        if (!fs::is_directory(pathOf(coll + dir), ec)) continue;
        for (auto it = fs::recursive_directory_iterator(pathOf(coll + dir), ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            uint64_t size = 0, print = 0;
            uint32_t crc = 0;
            const std::string path = textOf(it->path());
            if (!isRegular(path) || !contentOf(path, size, crc, print)) continue;
            const int e = entryOfCrc(crc);
            if (e >= 0) out.insert(e);
        }
    }
    return out;
}

std::vector<std::string> checkMovedAreListed(const std::vector<std::string>& colls, const std::string& prog) {
    std::vector<std::string> bad;
    const std::set<int> record = recordEntries(prog + "/VornMSX2.db");
    for (const std::string& coll : colls) {
        const std::set<int> have = haveListEntries(coll + "/MSX2Have.txt");
        const std::string where = colls.size() > 1 ? " (" + baseName(coll) + ")" : "";
        int notHave = 0, notRecord = 0;
        std::string firstHave, firstRecord;
        for (int e : movedEntries(coll)) {
            if (!have.count(e) && notHave++ == 0) firstHave = catalogueName(e);
            if (!record.count(e) && notRecord++ == 0) firstRecord = catalogueName(e);
        }
        if (notHave)
            bad.push_back(std::to_string(notHave) + " moved entries missing from MSX2Have.txt" + where + ", first \"" +
                          firstHave + "\"");
        if (notRecord)
            bad.push_back(std::to_string(notRecord) + " moved entries missing from VornMSX2.db" + where + ", first \"" +
                          firstRecord + "\"");
    }
    return bad;
}

std::vector<std::string> checkRun(const Scene& scene, const Plan& plan, const Snapshot& before, const Snapshot& after,
                                  const RunResult& result, const Expectation& expect) {
    std::vector<std::string> bad;
    const std::string collP = "guard/root/coll/", progP = "guard/root/prog/", homeP = "guard/root/home/";
    const std::string dumpP = homeP + "temp/";
    const auto inColl = [&](const std::string& p) { return startsWith(p, collP); };
    const auto inProg = [&](const std::string& p) { return startsWith(p, progP); };
    const auto inHome = [&](const std::string& p) { return startsWith(p, homeP); };
    const auto inDump = [&](const std::string& p) { return startsWith(p, dumpP); };
    const auto isReport = [&](const std::string& p) {
        for (const std::string* pre : {&collP, &homeP})
            if (startsWith(p, *pre) && reportNames().count(p.substr(pre->size()))) return true;
        return false;
    };
    const bool noDb = std::find(expect.words.begin(), expect.words.end(), "nodb") != expect.words.end();

    // The run ends within its bound, by itself unless it was killed.
    if (result.timedOut) bad.push_back("the run " + result.describe());
    else if (!expect.killed && !result.exitedCleanly()) bad.push_back("the run " + result.describe());

    // Outside the start directory, the program directory and the fallback
    // places nothing is changed, removed or created.
    for (const auto& [p, n] : before) {
        if (inColl(p) || inProg(p) || inHome(p)) continue;
        const auto it = after.find(p);
        if (it == after.end()) bad.push_back("outside the tree: " + shown(p) + " is gone");
        else if (!(it->second == n)) bad.push_back("outside the tree: " + shown(p) + " changed");
    }
    for (const auto& [p, n] : after)
        if (!inColl(p) && !inProg(p) && !inHome(p) && !before.count(p))
            bad.push_back("outside the tree: " + shown(p) + " was created");

    // In the program directory and the fallback place only the program's
    // own files change; a symlinked record stays a link.
    for (const auto& [p, n] : before) {
        if (!(inProg(p) || (inHome(p) && !inDump(p))) || isReport(p)) continue;
        if (p == progP + "VornMSX2.db" && n.type != 'l') continue;
        // What an earlier, killed run left there is not the user's.
        if (expect.origin && !(expect.origin->count(p) && expect.origin->at(p) == n)) continue;
        const auto it = after.find(p);
        if (it == after.end()) bad.push_back(shown(p) + " is gone");
        else if (!(it->second == n)) bad.push_back(shown(p) + " changed");
    }
    // After a run that ended by itself no temporary file is left behind.
    if (!expect.killed && !result.timedOut) {
        for (const auto& [p, n] : after) {
            if (before.count(p) || !(inProg(p) || inColl(p) || inHome(p))) continue;
            const std::string name = baseName(p);
            if (n.type == 'f' && n.size > 0 && name.find(".tmp") != std::string::npos)
                bad.push_back("left behind: " + shown(p));
        }
    }

    // Links and special files in the tree are neither followed into moves
    // nor moved: each stays where it was, as it was.
    for (const auto& [p, n] : before) {
        if (!(inColl(p) || inHome(p)) || (n.type != 'l' && n.type != 'p' && n.type != 's')) continue;
        const auto it = after.find(p);
        if (it == after.end() || !(it->second == n)) bad.push_back("the link or special file " + shown(p) + " was moved or changed");
    }
    for (const auto& [p, n] : after)
        if ((inColl(p) || inDump(p)) && n.type == 'l' && !before.count(p))
            bad.push_back("a link was made or moved to " + shown(p));

    // Every content in the tree and the dump directory is still there, as
    // often as before: nothing overwritten, nothing lost, nothing doubled
    // (a kill in a move across file systems may leave one more whole copy).
    using Id = std::tuple<uint64_t, uint32_t, uint64_t>;
    std::map<Id, int> was, now;
    std::map<Id, std::string> nameOf;
    // Counted against the tree as made, when given: what a killed run left
    // (a temporary file, one extra copy) is not the user's.
    for (const auto& [p, n] : expect.origin ? *expect.origin : before)
        if ((inColl(p) || inDump(p)) && n.type == 'f' && !isReport(p)) {
            ++was[{n.size, n.crc, n.print}];
            nameOf[{n.size, n.crc, n.print}] = p;
        }
    for (const auto& [p, n] : after)
        if ((inColl(p) || inDump(p)) && n.type == 'f' && !isReport(p) && was.count({n.size, n.crc, n.print}))
            ++now[{n.size, n.crc, n.print}];
    unsigned extra = 0;
    for (const auto& [id, count] : was) {
        const int c = now.count(id) ? now[id] : 0;
        if (c < count) bad.push_back("lost or overwritten: " + shown(nameOf[id]) + " (" + std::to_string(count) + " before, " + std::to_string(c) + " after)");
        else if (c > count) extra += static_cast<unsigned>(c - count);
    }
    if (extra > (expect.crossFileSystems ? expect.kills : 0u))
        bad.push_back(std::to_string(extra) + " extra copies of files appeared");

    // A file under a canonical name holds that entry's image, whole.
    for (const auto& [p, n] : after) {
        if (n.type != 'f' || !(inColl(p) || inDump(p))) continue;
        const std::string rel = p.substr(inDump(p) ? dumpP.size() : collP.size());
        const bool placed = startsWith(rel, "MSX2Ren/") || startsWith(rel, "RIZ2Ivive/") || rel.find('/') == std::string::npos;
        const std::string file = baseName(rel);
        if (!placed || !(endsWith(file, ".rom") || endsWith(file, ".mx2"))) continue;
        const int e = entryNamed(file.substr(0, file.size() - 4));
        if (e >= 0 && n.crc != catalogueCrcValue(e))
            bad.push_back("cut or wrong image under the canonical name " + shown(p) + " (" + std::to_string(n.size) + " bytes)");
        if (inDump(p)) {
            // The dump keeps names: a dumped file is some whole original of that name.
            const auto bare = [](std::string name) {
                while (!name.empty() && name[0] == '_') name.erase(0, 1);
                return name;
            };
            const std::string original = bare(file);
            bool whole = false, named = false;
            for (const auto& [bp, bn] : before)
                if ((inColl(bp) || inDump(bp)) && bn.type == 'f' && bare(baseName(bp)) == original) {
                    named = true;
                    whole = whole || bn == n;
                }
            if (named && !whole) bad.push_back("cut file in the dump directory: " + shown(p));
        }
    }

    // The lists and the record are whole, and name no entry from outside.
    for (const std::string& b : checkListsWhole(scene.coll, scene.prog)) bad.push_back(b);
    const std::set<int> sentinels(plan.sentinels.begin(), plan.sentinels.end());
    std::set<int> have = haveListEntries(scene.coll + "/MSX2Have.txt"), record = recordEntries(scene.prog + "/VornMSX2.db");
    for (const std::string& list : {scene.coll, scene.home})
        for (int e : haveListEntries(list + "/MSX2Have.txt"))
            if (sentinels.count(e)) bad.push_back(std::string("MSX2Have.txt names \"") + catalogueName(e) + "\", held only outside the tree");
    for (int e : record)
        if (sentinels.count(e)) bad.push_back(std::string("VornMSX2.db holds \"") + catalogueName(e) + "\", held only outside the tree");
    const bool listWritten = after.count(collP + "MSX2Have.txt") && !(before.count(collP + "MSX2Have.txt") &&
                                                                       before.at(collP + "MSX2Have.txt") == after.at(collP + "MSX2Have.txt"));
    // Unless the Have list names the record there as older than itself.
    const std::string haveAt = scene.coll + "/MSX2Have.txt";
    const bool staleNamed =
        isRegular(haveAt) && staleRecordLine(readWhole(haveAt)) == staleLineFor(scene.prog + "/VornMSX2.db");
    if (!expect.killed && !noDb && listWritten && isRegular(scene.prog + "/VornMSX2.db") && have != record && !staleNamed)
        bad.push_back("VornMSX2.db and MSX2Have.txt of one run name different entries");

    // Scan listings: one whole line for each image, of the listing's form.
    for (const std::string& at : {scene.coll + "/MSX2Scan.txt", scene.home + "/MSX2Scan.txt"}) {
        if (!isRegular(at)) continue;
        const std::string text = readWhole(at);
        if (!text.empty() && text.back() != '\n') bad.push_back("MSX2Scan.txt does not end with a line end");
        for (const std::string& l : lines(text)) {
            const bool form = l.size() >= 12 && l[0] == '"' && endsWith(l, "\",") && l[9] == ' ' &&
                              std::all_of(l.begin() + 1, l.begin() + 9, [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) && !std::isupper(static_cast<unsigned char>(ch)); });
            if (!form) bad.push_back("MSX2Scan.txt line \"" + shown(l) + "\" is not a listing line");
            for (int e : sentinels)
                if (startsWith(l, "\"" + crcText(catalogueCrcValue(e)) + " "))
                    bad.push_back("MSX2Scan.txt lists \"" + shown(l) + "\": an image from outside the tree, or a forged line");
        }
    }
    // No report and no console line carries a raw control byte, or an
    // outside image's CRC.
    for (const auto& [p, n] : after)
        if (isReport(p) && n.type == 'f' && hasRawControl(readWhole(scene.base + "/" + p), false))
            bad.push_back(shown(p) + " holds a raw control byte");
    if (hasRawControl(result.out, true)) bad.push_back("the console got a raw control byte");
    // (A listing line that starts with an outside image's CRC; inside an
    // escaped name the same text is harmless.)
    for (int e : sentinels)
        for (const std::string& l : lines(result.out))
            if (startsWith(l, "\"" + crcText(catalogueCrcValue(e)) + " "))
                bad.push_back(std::string("the console lists the CRC of \"") + catalogueName(e) + "\", held only outside the tree");

    // A deep image is listed, or the directory skipped for its length is named.
    const bool recursiveList = !expect.killed && !expect.words.empty() &&
                               (expect.words[0] == "scand" || expect.words[0] == "listd");
    if ((plan.features & DEEP) && recursiveList && before.count(collP + plan.deepImage)) {
        const bool found = result.out.find("\"" + crcText(before.at(collP + plan.deepImage).crc) + " bottom\",") != std::string::npos ||
                           have.count(entryOfCrc(before.at(collP + plan.deepImage).crc));
        bool named = false;
        for (const std::string& l : lines(result.out))
            for (const std::string& d : plan.deepDirs)
                if (l.find(d) != std::string::npos && !startsWith(l, "Scanning ")) named = true;
        if (!found && !named) bad.push_back("the image below a long path is neither found nor its directory named as skipped");
    }
    return bad;
}

double budgetSeconds(double fallback) {
    const char* v = std::getenv("VORN_HOSTILE_SECONDS");
    const double s = v ? std::atof(v) : 0;
    return s > 0 ? s : fallback;
}

}  // namespace hostile
