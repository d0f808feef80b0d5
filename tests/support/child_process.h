// A program run as a child the test watches: started, perhaps signalled,
// killed or fed through a pipe, then waited for. The one place the tests
// start processes (fork and exec; CreateProcessW on Windows); runProcess in
// test_support.h runs one to its end.
#pragma once

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/types.h>
#endif

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// How the child is set up before it runs the program.
struct ChildSetup {
#ifndef _WIN32
    bool outToPipe = false;     // standard output to a pipe the test reads, not to a file
    bool errToPipe = false;     // the same for standard errors
#endif
    bool unprivileged = false;  // as root: run as nobody, so that file rights apply (POSIX)
#ifndef _WIN32
    rlim_t fileSizeLimit = RLIM_INFINITY;
    bool ignoreFileSizeSignal = false;  // writes past the limit fail instead of killing
    bool ownStreams = false;    // output and errors go where the test's own go
#endif
    bool programHome = true;    // programEnvironment of the program
    std::map<std::string, std::string> env{};  // laid over the rest
#ifndef _WIN32
    std::vector<std::string> unset{};          // inherited variables the child does not get
#endif
    std::optional<std::string> input{};        // standard input's text; else nothing to read
#ifdef _WIN32
    void* output = nullptr;     // an inheritable handle standard output goes to, not a file
#endif
};

// A running copy of the program. Its standard output goes to outPath, or
// (POSIX) to the pipe outPipe whose read end the test holds; its errors to
// errPath or errPipe.
struct Child {
#ifdef _WIN32
    void* process = nullptr;  // null when it did not start
    int startError = 0;       // then the status: 126 no such directory, 127 no such program
#else
    pid_t pid = -1;           // -1 when it did not start
    int outPipe = -1, errPipe = -1;
#endif
    bool ended = false;
    int status = 0;           // once ended
    std::string outPath, errPath, inPath;
};

// Starts `program` with `args` in `cwd`, HOME set to `home` (when not
// empty), with its output files in `scratch`. Everything the child needs is
// made before the fork.
Child startChild(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                 const std::string& home, const std::string& scratch, const ChildSetup& setup = {});

struct Outcome {
    int status = 0;  // as waitpid gives it; on Windows the exit code
    std::string out, err;
    std::string rawOut;  // Windows: out as written, with "\r\n" line ends
};

// Whether the child has ended, without waiting.
bool childEnded(Child& c);

// Ends the child at once: SIGKILL, or TerminateProcess with KILLED_CODE.
void killChild(const Child& c);
#ifdef _WIN32
// The exit code TerminateProcess gives the runs killChild ends.
constexpr unsigned long KILLED_CODE = 0x4B494C4C;
#else
void signalChild(const Child& c, int signal);
#endif

// Waits for the child and reads what it wrote to its files and the pipes
// the test still holds.
Outcome finishChild(Child& c);

bool exitedCleanly(const Outcome& o);
// Ended by killChild.
bool wasKilled(const Outcome& o);
// The exit code, or 128 + the signal that ended the child.
int exitCodeOf(const Outcome& o);

}  // namespace testing_support
