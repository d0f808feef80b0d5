// Runs of the program inside the test process, through a platform layer
// the test chooses: no child process, so they run alike on every system.
#pragma once

#include <string>
#include <vector>

#include "platform/disk.h"
#include "platform/host.h"

namespace testing_support {

// Runs the program on `words` with `coll` as its start directory, through
// `disk` and `host`, with `home` (ending in a separator) as its fallback
// place; the current directory is given back afterwards, and `threads` read
// ahead of the walk (1: none). Gives the console's output.
std::string runInProcess(const std::string& coll, const std::string& home, platform::Disk& disk,
                         platform::Host& host, const std::vector<std::string>& words, int threads = 1);

}  // namespace testing_support
