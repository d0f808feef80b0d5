// Bodies of the fuzz targets. Each takes one input, drives a reader with it
// and aborts on a broken invariant; libFuzzer and the regression test call
// the same functions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzzing {

using Body = int (*)(const uint8_t* data, size_t size);

int zipReader(const uint8_t* data, size_t size);
int gzipPath(const uint8_t* data, size_t size);
int classConfig(const uint8_t* data, size_t size);
int records(const uint8_t* data, size_t size);
int options(const uint8_t* data, size_t size);
int rarArchive(const uint8_t* data, size_t size);
int rarDecoder(const uint8_t* data, size_t size);
#ifdef VORN_HAVE_LIBARCHIVE
int libarchiveReader(const uint8_t* data, size_t size);
#endif
#ifdef VORN_HAVE_DAT
int datLoader(const uint8_t* data, size_t size);
#endif

struct Target {
    const char* name;  // also the folder of its corpus and regression inputs
    Body body;
};

// Every target, in a fixed order.
extern const Target TARGETS[];
extern const size_t TARGET_COUNT;

}  // namespace fuzzing
