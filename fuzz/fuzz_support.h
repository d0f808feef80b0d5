// Scratch files and quiet runs for the fuzz bodies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "run/run.h"

// A broken invariant is a finding: report it where libFuzzer sees it.
#define FUZZ_CHECK(cond)                                                                   \
    do {                                                                                   \
        if (!(cond)) {                                                                     \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

namespace fuzzing {

// A directory of this process's own, emptied by clearScratch.
const std::string& scratchDir();
void clearScratch();

// Writes the input to scratchDir()/name and gives the path.
std::string writeScratch(const char* name, const uint8_t* data, size_t size);

// A run that prints nothing, reads no console input and keeps its files in
// the scratch directory (start and program directory alike), with the
// catalogue CRCs loaded.
std::unique_ptr<Run> quietRun();

}  // namespace fuzzing
