#include "support/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "catalogue/catalogue.h"

namespace fs = std::filesystem;

namespace testing_support {

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "vorn-test-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make everything removable again (tests take rights away).
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
    ::chmod(path_.c_str(), 0755);
    fs::remove_all(path_, ec);
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

void writeText(const std::string& path, const std::string& text) {
    writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string readText(const std::string& path) {
    auto b = readFile(path);
    return std::string(b.begin(), b.end());
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

void makeDirs(const std::string& path) { fs::create_directories(path); }

std::vector<std::string> listTree(const std::string& root) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_directory()) continue;
        out.push_back(fs::relative(e.path(), root).generic_string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

uint32_t crcOf(const std::vector<uint8_t>& bytes) {
    return static_cast<uint32_t>(::crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

namespace {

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
    static const CrcTables t;
    return t;
}

uint32_t nextRandom(uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

}  // namespace

std::vector<uint8_t> crcForcingBytes(const std::vector<uint8_t>& data, uint32_t target) {
    const CrcTables& t = tables();
    const uint32_t state = crcOf(data) ^ 0xFFFFFFFFu;  // register after the data
    uint32_t reg = target ^ 0xFFFFFFFFu;
    // Walk the register back through four unknown bytes.
    for (int i = 0; i < 4; ++i) {
        const uint8_t k = t.byTopByte[reg >> 24];
        reg = ((reg ^ t.table[k]) << 8) | k;
    }
    const uint32_t bytes = reg ^ state;
    return {static_cast<uint8_t>(bytes), static_cast<uint8_t>(bytes >> 8), static_cast<uint8_t>(bytes >> 16),
            static_cast<uint8_t>(bytes >> 24)};
}

std::vector<uint8_t> plainImage(uint32_t size, uint32_t seed) {
    std::vector<uint8_t> img(size);
    uint32_t s = seed * 2654435761u + 1;
    for (auto& b : img) b = static_cast<uint8_t>(nextRandom(s));
    if (size >= 2) {
        img[0] = 'A';
        img[1] = 'B';
    }
    return img;
}

std::vector<uint8_t> forgedImage(uint32_t size, uint32_t target, uint32_t seed) {
    std::vector<uint8_t> img = plainImage(size - 4, seed);
    auto tail = crcForcingBytes(img, target);
    img.insert(img.end(), tail.begin(), tail.end());
    return img;
}

uint32_t catalogueCrcValue(int i) { return static_cast<uint32_t>(std::strtoul(std::string(RomCatalogue[i], 8).c_str(), nullptr, 16)); }

namespace {

std::string drain(int fd) {
    std::string s;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        s.append(buf, static_cast<size_t>(n));
    }
    return s;
}

}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                         const std::string& input, const std::string& home,
                         const std::map<std::string, std::string>& env) {
    // Output goes to scratch files, so that large output cannot block the child.
    char outName[] = "/tmp/vorn-out-XXXXXX";
    char errName[] = "/tmp/vorn-err-XXXXXX";
    char inName[] = "/tmp/vorn-in-XXXXXX";
    const int outFd = mkstemp(outName), errFd = mkstemp(errName), inFd = mkstemp(inName);
    if (outFd < 0 || errFd < 0 || inFd < 0) throw std::runtime_error("mkstemp failed");
    if (::write(inFd, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        throw std::runtime_error("write failed");
    ::lseek(inFd, 0, SEEK_SET);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(inFd, 0);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        if (::chdir(cwd.c_str()) != 0) _exit(126);
        if (!home.empty()) ::setenv("HOME", home.c_str(), 1);
        for (auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        _exit(127);
    }
    ProcessResult r;
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ::lseek(outFd, 0, SEEK_SET);
    ::lseek(errFd, 0, SEEK_SET);
    r.out = drain(outFd);
    r.err = drain(errFd);
    ::close(outFd);
    ::close(errFd);
    ::close(inFd);
    ::unlink(outName);
    ::unlink(errName);
    ::unlink(inName);
    return r;
}

std::string installBinary(const std::string& dir) {
    const std::string to = dir + "/VornMSX2";
    fs::copy_file(VORN_BINARY, to, fs::copy_options::overwrite_existing);
    ::chmod(to.c_str(), 0755);
    return to;
}

std::string sharedDir() {
    std::error_code ec;
    if (fs::is_directory(VORN_SHARED_DIR, ec)) return fs::canonical(VORN_SHARED_DIR, ec).string();
    return "";
}

CapturedConsole::CapturedConsole(Run& run, const std::string& input)
    : run_(run), out_(std::tmpfile()), err_(std::tmpfile()), in_(std::tmpfile()) {
    std::fwrite(input.data(), 1, input.size(), in_);
    std::rewind(in_);
    run_.out = out_;
    run_.err = err_;
    run_.in = in_;
}

CapturedConsole::~CapturedConsole() {
    run_.out = stdout;
    run_.err = stderr;
    run_.in = stdin;
    std::fclose(out_);
    std::fclose(err_);
    std::fclose(in_);
}

namespace {
std::string slurp(std::FILE* f) {
    std::fflush(f);
    const long pos = std::ftell(f);
    std::rewind(f);
    std::string s(static_cast<size_t>(pos), '\0');
    if (pos > 0 && std::fread(s.data(), 1, s.size(), f) != s.size()) s.clear();
    std::fseek(f, pos, SEEK_SET);
    return s;
}
}  // namespace

std::string CapturedConsole::out() { return slurp(out_); }
std::string CapturedConsole::err() { return slurp(err_); }

}  // namespace testing_support
