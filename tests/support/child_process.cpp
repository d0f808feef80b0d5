#include "support/child_process.h"

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "support/test_support.h"

namespace testing_support {

namespace {

constexpr uid_t NOBODY = 65534;

// Takes the unset variables out of what the child inherits; those it is
// given stay.
void dropUnset(ExecImage& image, const std::vector<std::string>& unset, const std::map<std::string, std::string>& set) {
    if (unset.empty()) return;
    std::erase_if(image.envText, [&](const std::string& e) {
        const std::string name = e.substr(0, e.find('='));
        return !set.count(name) && std::find(unset.begin(), unset.end(), name) != unset.end();
    });
    image.envp.clear();
    for (std::string& e : image.envText) image.envp.push_back(e.data());
    image.envp.push_back(nullptr);
}

// In the child, between fork and exec: no allocation.
[[noreturn]] void becomeProgram(const Child& c, const ChildSetup& setup, const int fds[2], const char* cwd,
                                const ExecImage& image, const rlimit& lim) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = setup.outToPipe ? fds[1] : ::open(c.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(c.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(125);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (setup.outToPipe) ::close(fds[0]);
    // The test's own dispositions are not the program's to inherit.
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) ::signal(sig, SIG_DFL);
    if (setup.unprivileged && ::geteuid() == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) _exit(124);
    }
    if (setup.ignoreFileSizeSignal) ::signal(SIGXFSZ, SIG_IGN);
    if (setup.fileSizeLimit != RLIM_INFINITY && ::setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(123);
    if (::chdir(cwd) != 0) _exit(126);
    ::execve(image.argv[0], image.argv.data(), image.envp.data());
    _exit(127);
}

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
    c.outPath = scratch + "/child.out";
    c.errPath = scratch + "/child.err";
    // Nothing of an earlier child's output may be taken for this one's.
    std::remove(c.outPath.c_str());
    std::remove(c.errPath.c_str());
    int fds[2] = {-1, -1};
    if (setup.outToPipe && ::pipe(fds) != 0) return c;
    std::map<std::string, std::string> set;
    if (setup.programHome) set = programEnvironment(program);
    set["HOME"] = home;
    for (const auto& [k, v] : setup.env) set[k] = v;
    ExecImage image;
    makeExecImage(image, program, args, set);
    dropUnset(image, setup.unset, set);
    const rlimit lim{setup.fileSizeLimit, setup.fileSizeLimit};
    c.pid = ::fork();
    if (c.pid == 0) becomeProgram(c, setup, fds, cwd.c_str(), image, lim);
    if (setup.outToPipe) {
        ::close(fds[1]);
        c.outPipe = fds[0];
    }
    return c;
}

Outcome finishChild(Child& c) {
    Outcome o;
    if (c.outPipe >= 0) {
        o.out = drain(c.outPipe);
        ::close(c.outPipe);
        c.outPipe = -1;
    }
    ::waitpid(c.pid, &o.status, 0);
    if (!c.outPath.empty() && o.out.empty()) o.out = readText(c.outPath);
    o.err = readText(c.errPath);
    return o;
}

bool exitedCleanly(const Outcome& o) { return WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0; }

}  // namespace testing_support
#endif
