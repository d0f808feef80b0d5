// A copy of the program run as a child the test watches: started, perhaps
// signalled or fed through a pipe, then waited for. POSIX only; on Windows
// runProcess and startChild in test_support.h do this.
#pragma once

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace testing_support {

// How the child is set up before it execs the program.
struct ChildSetup {
    bool outToPipe = false;     // standard output to a pipe the test reads, not to a file
    bool unprivileged = false;  // as root: run as nobody, so that file rights apply
    rlim_t fileSizeLimit = RLIM_INFINITY;
    bool ignoreFileSizeSignal = false;  // writes past the limit fail instead of killing
    bool programHome = true;    // programEnvironment of the program, as runProcess gives it
    std::map<std::string, std::string> env{};  // laid over the rest
    std::vector<std::string> unset{};          // inherited variables the child does not get
};

// A running copy of the program. Its standard output goes to outPath, or to
// the pipe outPipe whose read end the test holds; its errors to errPath.
struct Child {
    pid_t pid = -1;
    int outPipe = -1;
    std::string outPath, errPath;
};

// Starts `program` with `args` in `cwd`, HOME set to `home`, standard input
// from /dev/null and its output files in `scratch`. Everything the child
// needs is made before the fork. pid is -1 when it did not start.
Child startChild(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                 const std::string& home, const std::string& scratch, const ChildSetup& setup = {});

struct Outcome {
    int status = 0;  // as waitpid gives it
    std::string out, err;
};

// Waits for the child and reads what it wrote.
Outcome finishChild(Child& c);

bool exitedCleanly(const Outcome& o);

}  // namespace testing_support
#endif
