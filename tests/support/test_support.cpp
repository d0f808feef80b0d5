/*
 * Gives the tests their common tools: scratch directories, file access, made-up images, child runs
 * and a captured console. Paths travel as UTF-8 strings and become filesystem paths only at the
 * point of use. Objects that change something outside themselves undo it in their destructors, so
 * cleanup also happens when a test leaves early. Most tools have a Windows and a POSIX body behind
 * one signature, and the Windows one can reach the host's shell when it runs under wine. Two
 * constants do work before main(): one shuts out the user's configuration on POSIX, the other
 * lists POSIX-only tests as skipped on Windows.
 */
#include "support/test_support.h"

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <zlib.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "catalogue/catalogue.h"
#include "support/child_process.h"

namespace fs = std::filesystem;

namespace testing_support {

#ifdef _WIN32
const char* const PATH_SEPARATOR = "\\";
const char* const BINARY_NAME = "VornMSX2.exe";
#else
const char* const PATH_SEPARATOR = "/";
const char* const BINARY_NAME = "VornMSX2";
#endif

namespace {

#ifdef _WIN32
// A name no other test process picks at the same moment.
std::string uniqueName(const char* prefix) {
    // Process number and tick count set processes apart; the counter separates two calls within
    // the same tick.
    static std::atomic<unsigned> counter{0};
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s%lx-%lx-%x", prefix, static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<unsigned long>(GetTickCount()), counter++);
    return buf;
}
#endif

}  // namespace

fs::path pathOf(const std::string& utf8) {
#ifdef _WIN32
    // A plain char string would be read in the system's code page on Windows; the char8_t string
    // says that the bytes are UTF-8.
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
#else
    return fs::path(utf8);
#endif
}

std::string textOf(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

TempDir::TempDir() {
#ifdef _WIN32
    // create_directory() gives false for a name that exists, so each round tries a new one. After
    // 100 retries the cause is taken to be something other than a clash.
    for (int attempt = 0;; ++attempt) {
        const fs::path p = fs::temp_directory_path() / uniqueName("vorn-test-");
        std::error_code ec;
        if (fs::create_directory(p, ec)) {
            path_ = textOf(p);
            break;
        }
        if (attempt == 100) throw std::runtime_error("cannot create a scratch directory");
    }
#else
    std::string tmpl = (fs::temp_directory_path() / "vorn-test-XXXXXX").string();
    // mkdtemp() overwrites the X's in place, so it needs a writable buffer that ends in a zero
    // byte.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
#endif
}

TempDir::~TempDir() {
    // Every step takes an error code, because an exception leaving a destructor would end the test
    // program.
    std::error_code ec;
#ifdef _WIN32
    // Read-only files and directories cannot be removed on Windows.
    for (auto it = fs::recursive_directory_iterator(pathOf(path_), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
#else
    // Make everything removable again (tests take rights away).
    for (auto it = fs::recursive_directory_iterator(pathOf(path_), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // A directory is reported before the walk enters it, so restoring its rights here lets the
        // next step read it. Links are passed over, since chmod() follows them and would change a
        // target that may lie outside the scratch directory.
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
    ::chmod(path_.c_str(), 0755);
#endif
    fs::remove_all(pathOf(path_), ec);
}

std::string TempDir::operator/(const std::string& rel) const {
#ifdef _WIN32
    std::string r = rel;
    std::replace(r.begin(), r.end(), '/', '\\');
    return path_ + "\\" + r;
#else
    return path_ + "/" + rel;
#endif
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(pathOf(path), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

void writeText(const std::string& path, const std::string& text) {
    writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// A file that cannot be opened gives an empty vector, just like an empty file; exists() tells the
// two apart.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(pathOf(path), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

namespace {
// Only the CR of a CR LF pair is dropped. A lone CR stays, so a stray one in a report still shows
// up in a comparison.
std::string fromTextMode(std::string s) {
#ifdef _WIN32
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
    return out;
#else
    return s;
#endif
}
}  // namespace

std::string readText(const std::string& path) {
    auto b = readFile(path);
    return fromTextMode(std::string(b.begin(), b.end()));
}

// Asks about the entry itself and not what it points to, so a link with a missing target exists.
bool exists(const std::string& path) {
#ifdef _WIN32
    std::error_code ec;
    return fs::exists(fs::symlink_status(pathOf(path), ec));
#else
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
#endif
}

void makeDirs(const std::string& path) { fs::create_directories(pathOf(path)); }

void makeHidden(const std::string& path) {
#ifdef _WIN32
    const std::wstring wide = pathOf(path).wstring();
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !SetFileAttributesW(wide.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN))
        throw std::runtime_error("cannot hide " + path);
#else
    (void)path;
#endif
}

ExclusiveOpen::ExclusiveOpen(const std::string& path) {
#ifdef _WIN32
    // Share mode 0 makes Windows refuse every other open of the file until this handle is closed.
    // If the open fails, handle_ keeps its initial value.
    HANDLE h = CreateFileW(pathOf(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) handle_ = h;
#else
    (void)path;
#endif
}

ExclusiveOpen::~ExclusiveOpen() {
#ifdef _WIN32
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
#endif
}

// Elsewhere the place lies under the given home, but on Windows it is one fixed directory for all
// test processes. There a named mutex lets them take turns, and why_ holds the reason when the
// place cannot be used.
SharedPlace::SharedPlace(Kind kind, const std::string& home, std::vector<std::string> names) : names_(std::move(names)) {
#ifdef _WIN32
    (void)home;
    path_ = kind == DUMP ? "h:\\temp\\" : "C:\\";
    lock_ = CreateMutexA(nullptr, FALSE, kind == DUMP ? "Local\\VornMSX2-tests-h-temp" : "Local\\VornMSX2-tests-c-root");
    // Waits without limit for the process that holds the place. The checks below come after it, so
    // they do not see another test's files.
    if (lock_) WaitForSingleObject(static_cast<HANDLE>(lock_), INFINITE);
    std::error_code ec;
    if (!fs::is_directory(path_, ec)) why_ = "Windows: no " + path_ + " here";
    else if (kind == DUMP && !fs::is_empty(path_, ec)) why_ = "Windows: h:\\temp\\ holds files; the test needs it empty";
    for (const std::string& n : names_)
        if (why_.empty() && kind == FALLBACK && fs::exists(path_ + n, ec))
            why_ = "Windows: " + path_ + n + " exists; the test does not overwrite it";
    // The destructor deletes whatever names_ lists. Emptying it keeps files that were there before
    // this object from being removed.
    if (!why_.empty()) names_.clear();
#else
    path_ = kind == DUMP ? home + "/temp/" : home + "/";
    makeDirs(path_);
#endif
}

SharedPlace::~SharedPlace() {
    std::error_code ec;
    // Removal comes before the mutex is released, so the next process to get it does not meet
    // these files.
    for (const std::string& n : names_) fs::remove(pathOf(path_ + n), ec);
#ifdef _WIN32
    if (lock_) {
        ReleaseMutex(static_cast<HANDLE>(lock_));
        CloseHandle(static_cast<HANDLE>(lock_));
    }
#endif
}

// Gives paths relative to root, with "/" on every system and in sorted order, so lists can be
// compared directly. Directories are left out, which means that an empty one does not show. A
// missing root throws.
std::vector<std::string> listTree(const std::string& root) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(pathOf(root))) {
        if (e.is_directory()) continue;
        out.push_back(textOf(fs::relative(e.path(), pathOf(root)).generic_u8string()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The length test must come first: for a name shorter than four characters, size() - 4 would wrap
// round.
std::vector<std::string> nonReports(const std::string& root) {
    std::vector<std::string> out;
    for (const std::string& f : listTree(root))
        if (f.size() < 4 || f.compare(f.size() - 4, 4, ".txt") != 0) out.push_back(f);
    return out;
}

// The whole tree is compared, so a file too many fails as surely as a missing one. moved[i] in dir
// must hold the bytes of sources[i] in stage, hence both lists need the same order; files left
// alone have the same path on both sides.
void expectMovedAndLeftAlone(const std::string& dir, const std::string& stage, const std::vector<std::string>& leftAlone,
                             const std::vector<std::string>& moved, const std::vector<std::string>& sources) {
    std::vector<std::string> tree = leftAlone;
    tree.insert(tree.end(), moved.begin(), moved.end());
    std::sort(tree.begin(), tree.end());
    EXPECT_EQ(nonReports(dir), tree);
    EXPECT_EQ(moved.size(), sources.size());
    // Bounded by both sizes, because EXPECT_EQ lets the function go on after a mismatch.
    for (size_t i = 0; i < moved.size() && i < sources.size(); ++i)
        EXPECT_EQ(readFile(dir + "/" + moved[i]), readFile(stage + "/" + sources[i])) << sources[i];
    for (const std::string& f : leftAlone) EXPECT_EQ(readFile(dir + "/" + f), readFile(stage + "/" + f)) << f;
}

void expectSameLists(const std::string& dir, const std::string& plain) {
    for (const char* list : {"MSX2Have.txt", "MSX2Miss.txt", "RIZ2IviveG.txt", "RIZ2IviveL.txt"}) {
        SCOPED_TRACE(list);
        // A list must be in both places or in neither. ASSERT_EQ leaves the function at the first
        // difference, so the lists after it are not compared.
        ASSERT_EQ(exists(dir + "/" + list), exists(plain + "/" + list));
        if (exists(plain + "/" + list)) {
            EXPECT_EQ(readText(dir + "/" + list), readText(plain + "/" + list));
        }
    }
}

// Accepts names such as MSX2Have.txt.1234-0a1b2c3d.tmp: after the base and a dot come digits, a
// dash, exactly eight hex digits and ".tmp", with nothing behind them. The length is tested first,
// so that name[base.size()] exists.
bool isTemporaryOf(const std::string& name, const std::string& base) {
    if (name.size() < base.size() + 16 || name.compare(0, base.size(), base) != 0 || name[base.size()] != '.') return false;
    const std::string rest = name.substr(base.size() + 1);  // <pid>-<hex>.tmp
    const size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || rest.size() != dash + 1 + 8 + 4) return false;
    for (size_t i = 0; i < dash; ++i)
        if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return false;
    for (size_t i = dash + 1; i < dash + 9; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(rest[i]))) return false;
    return rest.compare(dash + 9, 4, ".tmp") == 0;
}

std::vector<std::string> temporaryFilesIn(const std::string& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(pathOf(dir))) {
        const std::string name = textOf(e.path().filename());
        // The second dot ends the base name: in "MSX2Have.txt.1234-0a1b2c3d.tmp" it is at 12, and
        // the first 12 characters are the base. For a name without a dot npos + 1 wraps to 0, and
        // the second search finds nothing either.
        const size_t dot = name.find('.', name.find('.') + 1);  // after "MSX2Have.txt" or "VornMSX2.db"
        if (dot != std::string::npos && isTemporaryOf(name, name.substr(0, dot))) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

void appendLe16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

void appendLe32(std::vector<uint8_t>& v, uint32_t x) {
    appendLe16(v, x & 0xFFFF);
    appendLe16(v, x >> 16);
}

uint32_t crcOf(const std::vector<uint8_t>& bytes) {
    return static_cast<uint32_t>(::crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

namespace {

// The usual byte table of CRC-32 and its inverse by top byte. The top bytes of the 256 entries all
// differ, so each leads back to exactly one index; crcForcingBytes() relies on that to run the
// checksum backwards.
struct CrcTables {
    uint32_t table[256];
    uint8_t byTopByte[256];
    CrcTables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
            byTopByte[c >> 24] = static_cast<uint8_t>(i);
        }
    }
};

const CrcTables& tables() {
    // Built at the first call and kept; C++ makes this initialisation happen once even with
    // several threads.
    static const CrcTables t;
    return t;
}

// A xorshift step. It never leaves 0 once there, so the caller must supply a nonzero start.
uint32_t nextRandom(uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

}  // namespace

// Finds the four bytes that, appended to data, bring its CRC-32 to target. The register has 32
// bits and four bytes can change all of them, so there is one answer for every target, and empty
// data works too.
std::vector<uint8_t> crcForcingBytes(const std::vector<uint8_t>& data, uint32_t target) {
    const CrcTables& t = tables();
    // The published CRC is the inverted register, so this XOR undoes the inversion; the next line
    // does the same for the target.
    const uint32_t state = crcOf(data) ^ 0xFFFFFFFFu;  // register after the data
    uint32_t reg = target ^ 0xFFFFFFFFu;
    // Walk the register back through four unknown bytes.
    for (int i = 0; i < 4; ++i) {
        // A forward step shifts the register right and XORs in table[k], so the new top byte comes
        // from table[k] alone and gives k away. Undoing the XOR and shifting left leaves the low
        // byte open, and k is put there.
        const uint8_t k = t.byTopByte[reg >> 24];
        reg = ((reg ^ t.table[k]) << 8) | k;
    }
    // Four bytes fed in one by one act like the same bytes XORed into the register, lowest first,
    // followed by four zero bytes. The walk back has removed the zero bytes, so the XOR with the
    // register after the data leaves the wanted bytes, to be returned lowest first.
    const uint32_t bytes = reg ^ state;
    return {static_cast<uint8_t>(bytes), static_cast<uint8_t>(bytes >> 8), static_cast<uint8_t>(bytes >> 16),
            static_cast<uint8_t>(bytes >> 24)};
}

std::vector<uint8_t> plainImage(uint32_t size, uint32_t seed) {
    std::vector<uint8_t> img(size);
    // The + 1 gives seed 0 a nonzero state. The same size and seed always give the same image.
    uint32_t s = seed * 2654435761u + 1;
    for (auto& b : img) b = static_cast<uint8_t>(nextRandom(s));
    // From two bytes up an image starts with "AB" whatever the seed; shorter ones stay purely
    // random.
    if (size >= 2) {
        img[0] = 'A';
        img[1] = 'B';
    }
    return img;
}

std::vector<uint8_t> forgedImage(uint32_t size, uint32_t target, uint32_t seed) {
    // The body is four bytes short, to leave room for the tail that forces the checksum. size must
    // be at least 4, as the unsigned subtraction would wrap below that.
    std::vector<uint8_t> img = plainImage(size - 4, seed);
    auto tail = crcForcingBytes(img, target);
    img.insert(img.end(), tail.begin(), tail.end());
    return img;
}

std::vector<std::vector<std::string>> manifestRows(const std::string& path) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(pathOf(path));
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
        // Every line after the column names gives a row, even an empty line, whose row has no
        // cells.
        std::vector<std::string>& cells = rows.emplace_back();
        std::stringstream ss(line);
        // An empty cell between two tabs is kept, but one after a last tab is not: "a" and a tab
        // give one cell. Code that picks columns by number must allow for the shorter row.
        for (std::string cell; std::getline(ss, cell, '\t');) cells.push_back(cell);
    }
    return rows;
}

std::vector<uint8_t> fromHex(const char* hex) {
    std::vector<uint8_t> v;
    // Takes two digits at a time and stops when fewer than two are left, so "0A1" gives the single
    // byte 10.
    for (const char* p = hex; p[0] && p[1]; p += 2)
        v.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    return v;
}

// A catalogue entry starts with its CRC as eight hex digits. They are cut out first, because
// strtoul() would read on into further hex digits.
uint32_t catalogueCrcValue(int i) { return static_cast<uint32_t>(std::strtoul(std::string(RomCatalogue[i], 8).c_str(), nullptr, 16)); }

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                         const std::string& input, const std::string& home,
                         const std::map<std::string, std::string>& env) {
    // Output goes to scratch files, so that large output cannot block the child.
    const TempDir scratch;
    ChildSetup setup;
    // Only the program under test, known by its file name, gets this set; a run of /bin/sh does
    // not.
    setup.programHome = fs::path(program).filename() == BINARY_NAME;
    setup.env = env;
    setup.input = input;
    Child child = startChild(program, args, cwd, home, scratch.path(), setup);
    const Outcome o = finishChild(child);
    return {exitCodeOf(o), o.out, o.err, o.rawOut};
}

namespace {
// Within single quotes the shell expands nothing, so only the quote itself needs care: it closes
// the text, adds an escaped quote and opens it again. it's becomes 'it'\''s'.
std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}
}  // namespace

#ifdef _WIN32
namespace {

// wine's own kernel32 export: the host's name of a Windows path, or "".
std::string hostName(const std::string& windowsPath) {
    using ToUnix = char*(__cdecl*)(const wchar_t*);
    // Looked up at run time, because Windows itself has no such export. There the pointer is null,
    // the name comes back empty and hostShell() gives -1.
    static const auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix) return "";
    const std::wstring wide(windowsPath.begin(), windowsPath.end());
    char* name = toUnix(wide.c_str());
    if (!name) return "";
    std::string out = name;
    // wine allocates the name on the process heap, so it is copied and then given back there.
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

}  // namespace

// Runs a command in the host's shell under wine by way of four scratch files: the script, its
// status and its two outputs. Gives the command's exit status, or -1 when there is no host to ask
// or no status arrived.
int hostShell(const std::string& dir, const std::string& command, std::string* out, std::string* err) {
    const fs::path tmp = fs::temp_directory_path();
    const std::string script = (tmp / uniqueName("vorn-sh-")).string();
    const std::string marker = (tmp / uniqueName("vorn-status-")).string();
    const std::string outFile = (tmp / uniqueName("vorn-sh-out-")).string();
    const std::string errFile = (tmp / uniqueName("vorn-sh-err-")).string();
    writeText(outFile, "");
    writeText(errFile, "");
    const std::string hostDir = hostName(fs::absolute(dir).string()), hostScript = hostName(script),
                      hostMarker = hostName(marker), hostOut = hostName(outFile), hostErr = hostName(errFile);
    if (hostDir.empty() || hostScript.empty() || hostMarker.empty() || hostOut.empty() || hostErr.empty()) return -1;
    // wine starts a host program but gives no handle to wait on: the script
    // leaves its status in a file, put in place whole once it is written.
    // The host program gets the environment wine was started with.
    writeText(script, "{ cd " + shellQuote(hostDir) + " && (" + command + "); } >" +
                          shellQuote(out ? hostOut : "/dev/null") + " 2>" + shellQuote(err ? hostErr : "/dev/null") +
                          " </dev/null\n"
                          "echo $? > " + shellQuote(hostMarker + ".part") + "\n"
                          "mv " + shellQuote(hostMarker + ".part") + " " + shellQuote(hostMarker) + "\n");
    std::string commandLine = "/bin/sh \"" + hostScript + "\"";
    std::vector<char> cmd(commandLine.begin(), commandLine.end());
    cmd.push_back('\0');
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    int status = -1;
    if (CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        // Each handle is tested before closing, since a host program may come without one.
        if (pi.hThread) CloseHandle(pi.hThread);
        if (pi.hProcess) CloseHandle(pi.hProcess);
        // Looks every 10 ms for the status file, for about ten minutes at most. If it has not
        // appeared by then, status stays -1.
        for (int waited = 0; waited < 600000 && !fs::exists(marker); waited += 10) Sleep(10);
        if (fs::exists(marker)) status = std::atoi(readText(marker).c_str());
    }
    if (out) *out = readText(outFile);
    if (err) *err = readText(errFile);
    for (const std::string& f : {script, marker, outFile, errFile}) DeleteFileA(f.c_str());
    return status;
}

bool hostProgramExists(const std::string& program) {
    // The host's own shell does the test, as program is a host path. A shell that cannot be
    // started gives -1 and so counts as not found.
    return hostShell(fs::temp_directory_path().string(), "test -x " + shellQuote(program)) == 0;
}

ProcessResult runHostProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
    std::string command = shellQuote(program);
    for (const std::string& a : args) command += " " + shellQuote(a);
    ProcessResult r;
    r.status = hostShell(cwd, command, &r.out, &r.err);
    r.rawOut = r.out;
    return r;
}
#else
int hostShell(const std::string& dir, const std::string& command, std::string* out, std::string* err) {
    // Output is captured only when someone wants it; a command run for its status alone takes the
    // shorter way through system(), with its output thrown away.
    if (out || err) {
        const ProcessResult r = runProcess("/bin/sh", {"-c", command}, dir);
        if (out) *out = r.out;
        if (err) *err = r.err;
        return r.status;
    }
    // && keeps the command from running in the wrong directory: if cd fails, its failure is the
    // status.
    const int r = std::system(("cd " + shellQuote(dir) + " && (" + command + ") >/dev/null 2>&1").c_str());
    // A shell ended by a signal has no exit status and gives -1, as does a failed system().
    return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

bool hostProgramExists(const std::string& program) { return exists(program); }

ProcessResult runHostProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
    return runProcess(program, args, cwd);
}
#endif

#ifndef _WIN32
namespace {

// A configuration directory that cannot exist ("/dev/null/VornMSX2/"): no
// test, nor a program it runs, reads the classification file of the user
// who runs the tests. Set for the whole test process at its start.
const char* const NO_CONFIG_HOME = "/dev/null";
// The constant exists for the call alone. The final 1 replaces a value that is already set, and
// children whose environment is copied from this process inherit the new one.
[[maybe_unused]] const bool NO_USER_CONFIG = ::setenv("XDG_CONFIG_HOME", NO_CONFIG_HOME, 1) == 0;

}  // namespace
#endif

#ifndef _WIN32
// Builds the argument and environment arrays for starting a program. All texts are in place before
// the first pointer is taken, because a growing vector moves its strings and would leave the
// pointers dangling. For the same reason argText and envText must stay untouched while argv and
// envp are in use.
void makeExecImage(ExecImage& image, const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& set) {
    image.argText = {program};
    image.argText.insert(image.argText.end(), args.begin(), args.end());
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // Inherited entries that `set` names are left out, so each of those names appears once,
        // with the new value.
        if (!set.count(entry.substr(0, entry.find('=')))) image.envText.push_back(entry);
    }
    for (const auto& [k, v] : set) image.envText.push_back(k + "=" + v);
    for (std::string& a : image.argText) image.argv.push_back(a.data());
    // The exec functions find the end of each array by its null pointer.
    image.argv.push_back(nullptr);
    for (std::string& e : image.envText) image.envp.push_back(e.data());
    image.envp.push_back(nullptr);
}
#endif

std::map<std::string, std::string> programEnvironment(const std::string& program) {
#ifdef _WIN32
    (void)program;
    return {};
#else
    return {{"VORNMSX2_HOME", fs::path(program).parent_path().string()}, {"XDG_CONFIG_HOME", NO_CONFIG_HOME}};
#endif
}

// Reduces terminal output to its visible characters, without blanks or line ends, so that neither
// colours nor cursor moves nor line breaks matter in a comparison. "\x1b[31mHi you\x1b[0m" gives
// "Hiyou".
std::string terminalText(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            // Skips parameters up to the final byte, which lies between 0x40 and 0x7E; the outer
            // ++i then steps over that byte. A sequence cut off at the end swallows the rest.
            for (i += 2; i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7E); ++i) {
            }
        } else if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == ']') {
            // This kind carries free text, such as a window title, and runs on to the BEL
            // character.
            for (i += 2; i < bytes.size() && bytes[i] != '\x07'; ++i) {
            }
        } else if (c != ' ' && c != '\r' && c != '\n') {
            out += c;
        }
    }
    return out;
}

std::string installBinary(const std::string& dir) {
    const std::string to = dir + PATH_SEPARATOR + BINARY_NAME;
    // An earlier copy is replaced, so the same directory can be used for several installs.
    fs::copy_file(VORN_BINARY, pathOf(to), fs::copy_options::overwrite_existing);
#ifndef _WIN32
    ::chmod(to.c_str(), 0755);
#endif
    return to;
}

// An absent directory gives "", which callers must check for before building a path from it.
std::string sharedDir() {
    std::error_code ec;
    if (fs::is_directory(VORN_SHARED_DIR, ec)) return fs::canonical(VORN_SHARED_DIR, ec).string();
    return "";
}

std::FILE* scratchFile() {
#ifdef _WIN32
    // 'D': the C runtime removes the file when the stream is closed.
    const std::string name = (fs::temp_directory_path() / uniqueName("vorn-scratch-")).string();
    return std::fopen(name.c_str(), "w+bD");
#else
    return std::tmpfile();
#endif
}

CapturedConsole::CapturedConsole(Run& run, const std::string& input)
    : run_(run), out_(scratchFile()), err_(scratchFile()), in_(scratchFile()) {
    std::fwrite(input.data(), 1, input.size(), in_);
    // Writing left the position at the end; without the rewind the program would read end of file
    // at once.
    std::rewind(in_);
    run_.out = out_;
    run_.err = err_;
    run_.in = in_;
}

CapturedConsole::~CapturedConsole() {
    // The run gets the standard streams back before the files are closed, so it never holds a
    // closed one. They are set outright, whatever the run used before.
    run_.out = stdout;
    run_.err = stderr;
    run_.in = stdin;
    std::fclose(out_);
    std::fclose(err_);
    std::fclose(in_);
}

namespace {
// The write position gives the number of bytes to read and is restored afterwards, so out() and
// err() can be called in the middle of a run and later output still goes to the end. The flush and
// the final fseek() are also what C demands when a stream changes between writing and reading.
std::string slurp(std::FILE* f) {
    std::fflush(f);
    const long pos = std::ftell(f);
    std::rewind(f);
    std::string s(static_cast<size_t>(pos), '\0');
    // A short read gives an empty string rather than one padded with zero bytes.
    if (pos > 0 && std::fread(s.data(), 1, s.size(), f) != s.size()) s.clear();
    std::fseek(f, pos, SEEK_SET);
    return s;
}
}  // namespace

std::string CapturedConsole::out() { return slurp(out_); }
std::string CapturedConsole::err() { return slurp(err_); }

}  // namespace testing_support

#ifdef _WIN32
namespace testing_support {
namespace {

// A source file of tests that run on POSIX only says so in a line that
// starts with NO_WINDOWS_MARK and gives the reason; under Windows its
// tests are listed as skipped, by the names the file itself gives them,
// read from the source tree when the test program starts.
const std::string NO_WINDOWS_MARK = "// On Windows every test here skips: ";

// Stands in for one test that cannot run here and reports the reason from its source file as the
// skip message.
class SkippedHere : public testing::Test {
public:
    explicit SkippedHere(std::string why) : why_(std::move(why)) {}
    void TestBody() override { GTEST_SKIP() << why_; }

private:
    std::string why_;
};

// "app" for test_app.exe: the folder of tests/ the program is built from.
std::string ownTestFolder() {
    // 32768 characters hold the longest path Windows allows, with its closing zero.
    std::wstring buf(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    const std::string stem = textOf(fs::path(buf.substr(0, n)).stem());
    // A program whose name does not start with "test_" gives "", and then no tests are listed.
    return stem.rfind("test_", 0) == 0 ? stem.substr(5) : "";
}

void listSkippedTestsOf(const fs::path& file) {
    std::ifstream in(file);
    std::string line, why;
    std::vector<std::pair<std::string, std::string>> tests;
    std::vector<int> lines;
    for (int number = 1; std::getline(in, line); ++number) {
        if (why.empty() && line.rfind(NO_WINDOWS_MARK, 0) == 0) why = "Windows: " + line.substr(NO_WINDOWS_MARK.size());
        // Only lines that begin with TEST( count. All are collected, even before the mark is
        // found, because whether the file has one is known for certain only at its end.
        if (line.rfind("TEST(", 0) != 0) continue;
        const size_t comma = line.find(','), close = line.find(')');
        // A macro whose comma or bracket is on a later line is passed over. From "TEST(Foo, Bar)
        // {" the names are "Foo" and "Bar".
        if (comma == std::string::npos || close == std::string::npos || close < comma) continue;
        const auto trim = [](std::string s) {
            s.erase(0, s.find_first_not_of(' '));
            return s.substr(0, s.find_last_not_of(' ') + 1);
        };
        tests.emplace_back(trim(line.substr(5, comma - 5)), trim(line.substr(comma + 1, close - comma - 1)));
        lines.push_back(number);
    }
    if (why.empty()) return;
    // RegisterTest copies the names and the file it is given.
    for (size_t i = 0; i < tests.size(); ++i)
        testing::RegisterTest(tests[i].first.c_str(), tests[i].second.c_str(), nullptr, nullptr, textOf(file).c_str(),
                              lines[i], [why]() -> SkippedHere* { return new SkippedHere(why); });
}

bool listPosixOnlyTests() {
    const std::string folder = ownTestFolder();
    std::error_code ec;
    std::vector<fs::path> files;
    if (!folder.empty())
        for (const auto& e : fs::directory_iterator(fs::path(VORN_SOURCE_DIR) / "tests" / folder, ec))
            if (e.path().extension() == ".cpp") files.push_back(e.path());
    // Directory order is not fixed, so sorting keeps the list of skipped tests the same from run
    // to run.
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) listSkippedTestsOf(f);
    return true;
}

// Runs before main(), since googletest must know all tests before it starts running them. It has
// to stay below NO_WINDOWS_MARK: constants of one source file are initialised from top to bottom,
// and the listing reads that text.
[[maybe_unused]] const bool POSIX_ONLY_LISTED = listPosixOnlyTests();

}  // namespace
}  // namespace testing_support
#endif
