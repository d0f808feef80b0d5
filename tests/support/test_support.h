// Helpers shared by the tests: scratch directories, files, forged images and
// runs of the real binary. They work on Linux and on Windows (and wine).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "run/run.h"

namespace testing_support {

// A scratch directory, removed with its contents at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // Joined with the platform's separator; on Windows the '/' in rel become '\\' too.
    std::string operator/(const std::string& rel) const;

private:
    std::string path_;
};

// "\\" on Windows, "/" elsewhere: the separator of the paths the program
// reports (its programDir, its start directory).
extern const char* const PATH_SEPARATOR;

// The program's file name: "VornMSX2.exe" on Windows, "VornMSX2" elsewhere.
extern const char* const BINARY_NAME;

// True when the tests run on Windows (or under wine).
constexpr bool ON_WINDOWS =
#ifdef _WIN32
    true;
#else
    false;
#endif

// A path held in UTF-8 (as the program keeps names) and back.
std::filesystem::path pathOf(const std::string& utf8);
std::string textOf(const std::filesystem::path& p);

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
void writeText(const std::string& path, const std::string& text);
std::vector<uint8_t> readFile(const std::string& path);
// The file as text: on Windows its "\r\n" line ends read back as "\n", as
// stdio's text mode, in which the program writes its reports, reads them.
std::string readText(const std::string& path);
bool exists(const std::string& path);
void makeDirs(const std::string& path);

// Gives a file or directory the hidden attribute on Windows; elsewhere a name
// that starts with a dot is hidden and this does nothing.
void makeHidden(const std::string& path);

// Holds a file open so that no other process can open it (Windows sharing
// rules; a no-op elsewhere, where such tests take the rights away instead).
class ExclusiveOpen {
public:
    explicit ExclusiveOpen(const std::string& path);
    ~ExclusiveOpen();
    ExclusiveOpen(const ExclusiveOpen&) = delete;
    ExclusiveOpen& operator=(const ExclusiveOpen&) = delete;
    bool held() const { return handle_ != nullptr; }

private:
    void* handle_ = nullptr;
};

// A place the program writes to outside the start directory, with a
// trailing separator: the dump directory (home/temp/ on POSIX, always
// h:\\temp\\ on Windows) or the fallback place (home/ on POSIX, the root of
// drive C: on Windows). On Windows every test process shares it, so it is
// held (a named mutex) while this object lives, and the names given are
// removed from it at the end. why() says why it cannot be used ("" when it
// can): not there, or holding files the test would overwrite.
class SharedPlace {
public:
    enum Kind { DUMP, FALLBACK };
    SharedPlace(Kind kind, const std::string& home, std::vector<std::string> names);
    ~SharedPlace();
    SharedPlace(const SharedPlace&) = delete;
    SharedPlace& operator=(const SharedPlace&) = delete;
    const std::string& path() const { return path_; }
    const std::string& why() const { return why_; }

private:
    std::string path_, why_;
    std::vector<std::string> names_;
    void* lock_ = nullptr;
};

// Every file below root, as relative paths with "/" separators, sorted.
std::vector<std::string> listTree(const std::string& root);
// listTree without the report texts (the names ending in ".txt").
std::vector<std::string> nonReports(const std::string& root);

// Fails unless dir holds, besides its reports, the files of leftAlone and
// of moved, each as the file of that name in stage, moved[i] as sources[i].
void expectMovedAndLeftAlone(const std::string& dir, const std::string& stage, const std::vector<std::string>& leftAlone,
                             const std::vector<std::string>& moved, const std::vector<std::string>& sources);

// Fails unless dir holds the Have, Miss and duplicate lists that plain
// holds, each with the same text.
void expectSameLists(const std::string& dir, const std::string& plain);

// Whether `name` is a temporary file the program writes beside `base` while
// it rewrites it whole: "<base>.<pid>-<8 hex digits>.tmp".
bool isTemporaryOf(const std::string& name, const std::string& base);

// The program's temporary files in dir (not below it), for any base.
std::vector<std::string> temporaryFilesIn(const std::string& dir);

uint32_t crcOf(const std::vector<uint8_t>& bytes);

// Appends x to v as 2 or 4 little-endian bytes.
void appendLe16(std::vector<uint8_t>& v, uint32_t x);
void appendLe32(std::vector<uint8_t>& v, uint32_t x);

// The four bytes that, appended to `data`, make the CRC-32 of the whole equal `target`.
std::vector<uint8_t> crcForcingBytes(const std::vector<uint8_t>& data, uint32_t target);

// An image of `size` bytes that starts with "AB" (seeded filler), whose
// CRC-32 is `target` (its last four bytes are chosen for that).
std::vector<uint8_t> forgedImage(uint32_t size, uint32_t target, uint32_t seed = 1);

// An image of `size` bytes that starts with "AB", with seeded filler.
std::vector<uint8_t> plainImage(uint32_t size, uint32_t seed = 1);

// The rows of a tab-separated manifest, each as its cells; its first line
// (the column names) is left out.
std::vector<std::vector<std::string>> manifestRows(const std::string& path);

// The bytes that pairs of hex digits give ("1f8b" is 0x1f, 0x8b).
std::vector<uint8_t> fromHex(const char* hex);

// The CRC value of catalogue entry i.
uint32_t catalogueCrcValue(int i);

struct ProcessResult {
    int status = -1;
    std::string out;
    std::string err;
    std::string rawOut;
};

// Runs `program` with `args` in `cwd`, feeding `input` on stdin, with HOME
// set to `home` (when not empty), programEnvironment when `program` is a
// copy of VornMSX2, and the extra environment given (startChild in
// child_process.h starts it). Its status is the exit code, or 128 + the
// signal that ended it. On Windows
// the console's text mode writes "\r\n" for every "\n": out and err hold the
// text with "\n" line ends, rawOut the bytes as written.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                         const std::string& input = "", const std::string& home = "",
                         const std::map<std::string, std::string>& env = {});

// What a test sets in the program's environment unless it names its own:
// the home is the binary's directory, and no classification file comes from
// the user's configuration directory. Empty on Windows, where the home is
// always the executable's folder.
std::map<std::string, std::string> programEnvironment(const std::string& program);

#ifndef _WIN32
// What a child execs: the arguments and this process's environment with
// `set` laid over it, made before the fork (a child of a process with other
// threads may not allocate: one of them may hold the allocator's lock).
struct ExecImage {
    std::vector<std::string> argText, envText;
    std::vector<char*> argv, envp;
};
void makeExecImage(ExecImage& image, const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& set);
#endif

// Runs `command` with /bin/sh in dir and gives its exit status; its output
// goes to out and err when given, else it is dropped. On Windows this works
// only under wine, where it runs the command on the Linux host (so fixtures
// can be made and checked with the host's archivers); elsewhere on Windows it
// gives -1.
int hostShell(const std::string& dir, const std::string& command, std::string* out = nullptr,
              std::string* err = nullptr);

// A program of the host given by its full path (/usr/bin/unar): whether it
// is there, and a run of it in cwd. Under wine both go through hostShell.
bool hostProgramExists(const std::string& program);
ProcessResult runHostProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd);

// A terminal's text without its control sequences, blanks and line ends (a
// console draws blanks as cursor moves, and breaks long lines).
std::string terminalText(const std::string& bytes);

// The built VornMSX2, copied into dir so that its record and classification
// files live there. Returns the copy's path.
std::string installBinary(const std::string& dir);

// The shared directory beside the project, or "" when it is not there.
std::string sharedDir();

// A scratch stream opened "w+b", removed when it is closed. Use it for
// std::tmpfile(), whose file on Windows goes in the root of drive C: under a
// name that test programs running side by side pick alike.
std::FILE* scratchFile();

// Points a Run's console at scratch files; text() reads what was written.
struct CapturedConsole {
    explicit CapturedConsole(Run& run, const std::string& input = "");
    ~CapturedConsole();
    std::string out();
    std::string err();

private:
    Run& run_;
    std::FILE* out_;
    std::FILE* err_;
    std::FILE* in_;
};

}  // namespace testing_support
