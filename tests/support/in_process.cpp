/*
 * Runs the program inside the calling process from the start directory coll; the working directory
 * is shared by the whole process, so two such runs must not overlap.
 */
#include "support/in_process.h"

#include <filesystem>
#include <memory>

#include "app/driver.h"
#include "run/run.h"
#include "support/test_support.h"

namespace testing_support {

std::string runInProcess(const std::string& coll, const std::string& home, platform::Disk& disk,
                         platform::Host& host, const std::vector<std::string>& words, int threads) {
    namespace fs = std::filesystem;
    const fs::path saved = fs::current_path();
    fs::current_path(coll);
    std::string out;
    {
        auto run = std::make_unique<Run>(disk, host);
        run->fallbackDir = home;
        // home must end with a separator: "/h/" gives "/h/temp/", but "/h" would give "/htemp/".
        run->dumpDir = home + "temp" + PATH_SEPARATOR;
        run->readThreads = threads;
        CapturedConsole console(*run);
        // Holds only pointers into words, with no terminating null, so argv.size() is the sole
        // bound.
        std::vector<const char*> argv;
        for (const std::string& w : words) argv.push_back(w.c_str());
        runProgram(*run, static_cast<int>(argv.size()), argv.data());
        out = console.out();
    }
    fs::current_path(saved);
    return out;
}

}  // namespace testing_support
