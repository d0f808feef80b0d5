/*
 * Starts child processes, polls or kills them and collects their output, with one implementation
 * for Windows and one for POSIX. startChild prepares the scratch files, environment and streams
 * before it launches anything, and returns a Child that owns the process and any pipe ends.
 * childEnded, killChild and finishChild share that Child's ended flag and status, so that a
 * process already waited for is not waited for or signalled again. finishChild must come last: it
 * waits, closes what the Child holds and gathers the output into an Outcome.
 */
#include "support/child_process.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "support/test_support.h"

namespace testing_support {

namespace {

// The variables the child gets laid over this process's: the program's
// home, HOME and the test's own.
std::map<std::string, std::string> childVariables(const std::string& program, const std::string& home,
                                                  const ChildSetup& setup) {
    // Later layers win: a HOME in setup.env replaces the home argument, which in turn replaces one
    // from programEnvironment.
    std::map<std::string, std::string> set;
    if (setup.programHome) set = programEnvironment(program);
    if (!home.empty()) set["HOME"] = home;
    for (const auto& [k, v] : setup.env) set[k] = v;
    return set;
}

// The scratch files of a child; nothing of an earlier child's output may
// be taken for this one's.
void placeScratchFiles(Child& c, const std::string& scratch, const ChildSetup& setup) {
    // Errors of the removals are ignored; a file that was not there is the usual case.
    std::error_code ec;
#ifdef _WIN32
    const bool outFile = true, errFile = true;
#else
    // A stream that goes to a pipe or to the test's own gets no path, and the empty path later
    // tells readOutputFiles to leave it alone.
    const bool outFile = !setup.outToPipe && !setup.ownStreams, errFile = !setup.errToPipe && !setup.ownStreams;
#endif
    if (outFile) {
        c.outPath = scratch + PATH_SEPARATOR + "child.out";
        std::filesystem::remove(pathOf(c.outPath), ec);
    }
    if (errFile) {
        c.errPath = scratch + PATH_SEPARATOR + "child.err";
        std::filesystem::remove(pathOf(c.errPath), ec);
    }
    // An input that is set but empty still makes a file; only an unset one leaves inPath empty.
    if (setup.input) {
        c.inPath = scratch + PATH_SEPARATOR + "child.in";
        writeText(c.inPath, *setup.input);
    }
}

// A stream without a path, or whose file does not exist, leaves its fields in o as they were.
void readOutputFiles(const Child& c, Outcome& o) {
    if (!c.outPath.empty() && exists(c.outPath)) {
        const std::vector<uint8_t> bytes = readFile(c.outPath);
        o.rawOut.assign(bytes.begin(), bytes.end());
        o.out = readText(c.outPath);
    }
    if (!c.errPath.empty() && exists(c.errPath)) o.err = readText(c.errPath);
}

}  // namespace

#ifdef _WIN32
namespace {

// One argument as the C runtime's command-line parser reads it back.
std::string quoteArgument(const std::string& a) {
    // Backslashes alone need no quotes. An empty argument does, or it would vanish from the
    // command line.
    if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) return a;
    std::string q = "\"";
    size_t slashes = 0;
    for (char c : a) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        // Backslashes are special only before a quote: there n of them become 2n + 1, the last one
        // escaping the quote, so one becomes three. Before any other character they stay as they
        // are.
        q.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
        slashes = 0;
        q += c;
    }
    q.append(slashes * 2, '\\');
    return q + "\"";
}

// Windows ignores case in variable names, so Path and PATH must count as one. The casts keep
// negative char values away from toupper, which is undefined for them.
bool sameKey(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// This process's environment with the given variables set.
std::vector<char> environmentBlock(const std::map<std::string, std::string>& set) {
    std::vector<std::string> vars;
    if (char* block = GetEnvironmentStringsA()) {
        // The block is a run of null-terminated strings that an empty string ends.
        for (const char* p = block; *p; p += std::strlen(p) + 1) vars.emplace_back(p);
        FreeEnvironmentStringsA(block);
    }
    for (auto& [k, v] : set) {
        // The inherited entry goes before the new one is added, so that a name does not stand in
        // the block twice.
        vars.erase(std::remove_if(vars.begin(), vars.end(),
                                  [&](const std::string& e) {
                                      const size_t eq = e.find('=', 1);  // "=C:" variables start with '='
                                      return eq != std::string::npos && sameKey(e.substr(0, eq), k);
                                  }),
                   vars.end());
        vars.push_back(k + "=" + v);
    }
    std::vector<char> out;
    for (auto& e : vars) {
        out.insert(out.end(), e.begin(), e.end());
        out.push_back('\0');
    }
    out.push_back('\0');
    return out;
}

// The TRUE in sa makes the handle inheritable, without which the child could not use it as a
// standard stream. The sharing flags let others open or delete the file while it is held.
HANDLE inheritableFile(const std::string& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(pathOf(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

Child startChild(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                 const std::string& home, const std::string& scratch, const ChildSetup& setup) {
    Child c;
    placeScratchFiles(c, scratch, setup);
    // Without input the child reads an empty file.
    if (c.inPath.empty()) {
        c.inPath = scratch + PATH_SEPARATOR + "child.in";
        writeText(c.inPath, "");
    }
    HANDLE in = inheritableFile(c.inPath, GENERIC_READ, OPEN_EXISTING);
    HANDLE out = inheritableFile(c.outPath, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err = inheritableFile(c.errPath, GENERIC_WRITE, CREATE_ALWAYS);
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot create the scratch files of a child process");

    std::string commandLine = quoteArgument(program);
    for (auto& a : args) commandLine += " " + quoteArgument(a);
    // CreateProcessW may write into its command line, so it gets a buffer of its own and not a
    // constant string.
    std::wstring cmd = pathOf(commandLine).wstring();
    std::vector<char> block = environmentBlock(childVariables(program, home, setup));

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    // With a handle from the test, child.out is still created but stays empty.
    si.hStdOutput = setup.output ? static_cast<HANDLE>(setup.output) : out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    // Names in UTF-8, as the program keeps them.
    if (CreateProcessW(pathOf(program).c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, block.data(),
                       pathOf(cwd).c_str(), &si, &pi)) {
        CloseHandle(pi.hThread);
        c.process = pi.hProcess;
    } else {
        // The same codes as on POSIX: 126 for a bad working directory, 127 for any other failure
        // to start.
        c.startError = GetLastError() == ERROR_DIRECTORY ? 126 : 127;
        c.ended = true;
        c.status = c.startError;
    }
    // The child has inherited handles of its own, so these copies are closed whether or not it
    // started.
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    return c;
}

bool childEnded(Child& c) {
    if (c.ended) return true;
    const HANDLE h = static_cast<HANDLE>(c.process);
    // A timeout of 0 makes this a poll that returns at once.
    if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    GetExitCodeProcess(h, &code);
    c.status = static_cast<int>(code);
    c.ended = true;
    return true;
}

void killChild(const Child& c) {
    if (c.process && !c.ended) TerminateProcess(static_cast<HANDLE>(c.process), KILLED_CODE);
}

Outcome finishChild(Child& c) {
    // process is null when the child did not start or was already finished; then only the files
    // are read.
    if (const HANDLE h = static_cast<HANDLE>(c.process)) {
        if (!c.ended) WaitForSingleObject(h, INFINITE);
        childEnded(c);
        CloseHandle(h);
        c.process = nullptr;
    }
    Outcome o;
    o.status = c.status;
    readOutputFiles(c, o);
    return o;
}

bool exitedCleanly(const Outcome& o) { return o.status == 0; }
bool wasKilled(const Outcome& o) { return static_cast<unsigned long>(o.status) == KILLED_CODE; }
int exitCodeOf(const Outcome& o) { return o.status; }
#else
namespace {

constexpr uid_t NOBODY = 65534;

// Takes the unset variables out of what the child inherits; those it is
// given stay.
void dropUnset(ExecImage& image, const std::vector<std::string>& unset, const std::map<std::string, std::string>& set) {
    if (unset.empty()) return;
    // Erasing moves strings within envText, which can leave the pointers in envp dangling, so envp
    // is rebuilt with its closing null. A variable in both unset and set stays.
    std::erase_if(image.envText, [&](const std::string& e) {
        const std::string name = e.substr(0, e.find('='));
        return !set.count(name) && std::find(unset.begin(), unset.end(), name) != unset.end();
    });
    image.envp.clear();
    for (std::string& e : image.envText) image.envp.push_back(e.data());
    image.envp.push_back(nullptr);
}

// What the child is given: the pipes' ends (close-on-exec, so that no other
// child holds them) and the paths it opens.
struct Plumbing {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    const char* cwd = nullptr;
    rlimit lim{};
};

// Opens `path` as `fd` unless a pipe end is given; true when it is there.
bool openAs(int fd, int pipeEnd, const std::string& path, int flags) {
    // The copy dup2 makes lacks the close-on-exec flag and so lasts into the program. A pipe's
    // original end is left for the exec to close, a file's is closed here.
    const int f = pipeEnd >= 0 ? pipeEnd : ::open(path.c_str(), flags, 0644);
    if (f < 0 || ::dup2(f, fd) != fd) return false;
    if (pipeEnd < 0 && f != fd) ::close(f);
    return true;
}

// In the child, between fork and exec: no allocation.
[[noreturn]] void becomeProgram(const Child& c, const ChildSetup& setup, const Plumbing& p, const ExecImage& image) {
    // Each step that fails has its exit code: 125 streams, 124 giving up root, 123 size limit, 126
    // working directory, 127 exec. The streams are opened while still root, since nobody may have
    // no rights in the scratch directory; the directory is entered afterwards, under the program's
    // own rights. _exit keeps the child from flushing stdio buffers copied from the test.
    const char* in = c.inPath.empty() ? "/dev/null" : c.inPath.c_str();
    if (!openAs(0, -1, in, O_RDONLY)) _exit(125);
    if (!setup.ownStreams) {
        if (!openAs(1, p.out[1], c.outPath, O_WRONLY | O_CREAT | O_TRUNC)) _exit(125);
        if (!openAs(2, p.err[1], c.errPath, O_WRONLY | O_CREAT | O_TRUNC)) _exit(125);
    }
    // The test's own dispositions are not the program's to inherit.
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) ::signal(sig, SIG_DFL);
    if (setup.unprivileged && ::geteuid() == 0) {
        // The user goes last: once root is given up, the groups can no longer be changed.
        if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) _exit(124);
    }
    // An ignored signal stays ignored across the exec.
    if (setup.ignoreFileSizeSignal) ::signal(SIGXFSZ, SIG_IGN);
    if (setup.fileSizeLimit != RLIM_INFINITY && ::setrlimit(RLIMIT_FSIZE, &p.lim) != 0) _exit(123);
    if (::chdir(p.cwd) != 0) _exit(126);
    ::execve(image.argv[0], image.argv.data(), image.envp.data());
    _exit(127);
}

// Setting fd to -1 makes a second call harmless, so a number reused since is not closed by
// mistake.
void closePipe(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Reads until each write end is closed. An interrupted read is tried again; any other error ends
// the text with what has come so far.
std::string drain(int fd) {
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return text;
}

}  // namespace

Child startChild(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                 const std::string& home, const std::string& scratch, const ChildSetup& setup) {
    Child c;
    placeScratchFiles(c, scratch, setup);
    Plumbing p;
    if ((setup.outToPipe && ::pipe2(p.out, O_CLOEXEC) != 0) || (setup.errToPipe && ::pipe2(p.err, O_CLOEXEC) != 0))
        throw std::runtime_error("cannot make the pipes of a child process");
    const std::map<std::string, std::string> set = childVariables(program, home, setup);
    ExecImage image;
    // Built before the fork because the child must not allocate: another thread could have held
    // the allocator's lock at that moment.
    makeExecImage(image, program, args, set);
    dropUnset(image, setup.unset, set);
    p.cwd = cwd.c_str();
    p.lim = {setup.fileSizeLimit, setup.fileSizeLimit};
    c.pid = ::fork();
    if (c.pid == 0) becomeProgram(c, setup, p, image);
    // The test must give up its write ends, or drain would wait for an end of file that cannot
    // come.
    closePipe(p.out[1]);
    closePipe(p.err[1]);
    c.outPipe = p.out[0];
    c.errPipe = p.err[0];
    if (c.pid < 0) {  // as a child that could not exec
        closePipe(c.outPipe);
        closePipe(c.errPipe);
        c.ended = true;
        // Exit code 127 in the form waitpid gives it, so that exitCodeOf returns 127 here too.
        c.status = 127 << 8;
    }
    return c;
}

bool childEnded(Child& c) {
    if (c.ended) return true;
    // waitpid gives 0 while the child runs. Once it gives the pid the child is reaped, and ended
    // records that so it is not waited for again.
    if (::waitpid(c.pid, &c.status, WNOHANG) != c.pid) return false;
    c.ended = true;
    return true;
}

void killChild(const Child& c) { signalChild(c, SIGKILL); }

void signalChild(const Child& c, int signal) {
    // After reaping, the system may give the pid to another process, so an ended child gets no
    // signal.
    if (c.pid > 0 && !c.ended) ::kill(c.pid, signal);
}

Outcome finishChild(Child& c) {
    Outcome o;
    // The pipes are read before the wait: a child blocked on a full pipe would not end.
    if (c.outPipe >= 0) o.out = drain(c.outPipe);
    if (c.errPipe >= 0) o.err = drain(c.errPipe);
    closePipe(c.outPipe);
    closePipe(c.errPipe);
    if (c.pid > 0 && !c.ended) {
        while (::waitpid(c.pid, &c.status, 0) < 0 && errno == EINTR) {
        }
        c.ended = true;
    }
    o.status = c.status;
    Outcome files;
    readOutputFiles(c, files);
    // The text from a pipe comes first; a file's is used only where that is empty.
    if (o.out.empty()) o.out = files.out;
    if (o.err.empty()) o.err = files.err;
    o.rawOut = o.out;
    return o;
}

bool exitedCleanly(const Outcome& o) { return WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0; }
bool wasKilled(const Outcome& o) { return WIFSIGNALED(o.status) && WTERMSIG(o.status) == SIGKILL; }
// A child ended by SIGKILL, signal 9, gives 128 + 9 = 137, as a shell reports it.
int exitCodeOf(const Outcome& o) { return WIFEXITED(o.status) ? WEXITSTATUS(o.status) : 128 + WTERMSIG(o.status); }
#endif

}  // namespace testing_support
