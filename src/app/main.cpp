#include "app/driver.h"
#include "run/run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    auto run = std::make_unique<Run>();
    run->fallbackDir = platform::fallbackDirectory();
    run->dumpDir = platform::dumpDirectory();
    return runProgram(*run, argc - 1, argv + 1);
}
