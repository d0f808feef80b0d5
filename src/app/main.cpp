#include "app/driver.h"
#include "run/run.h"

int main(int argc, char** argv) {
    auto run = std::make_unique<Run>();
    run->fallbackDir = run->disk.fallbackDirectory();
    run->dumpDir = run->disk.dumpDirectory();
    run->readThreads = platform::readThreadsSetting();
    return runProgram(*run, argc - 1, argv + 1);
}
