/*
 * Fills a heap-held Run with the host's settings before runProgram parses the options and does the
 * work.
 */
#include "app/driver.h"
#include "run/run.h"

int main(int argc, char** argv) {
    auto run = std::make_unique<Run>();
    run->fallbackDir = run->host.fallbackDirectory();
    run->dumpDir = run->host.dumpDirectory();
    run->readThreads = run->host.readThreadsSetting();
    return runProgram(*run, argc - 1, argv + 1);
}
