// A deflated member inflated in one call where libdeflate is built in, with
// zipInflate's result in every case.
#pragma once

#include <cstdint>
#include <cstdio>

#include "readers/zip_format.h"

// zipInflate with the member's recorded crc besides. Where libdeflate is
// built in, the whole member is read and inflated at once; only a stream
// that ends on the last byte of the compressed data and gives exactly outSize
// bytes whose CRC-32 is crc is taken from it. Every other case is redone by
// zipInflate from the same file position, so that its result, its output and
// the position it leaves are what zipInflate alone gives.
int zipInflateFast(uint8_t* out, uint32_t outSize, uint32_t compressedSize, uint32_t crc, std::FILE* file,
                   ZipInflateInput& input);

// The one call alone: 1 when it settled the member (out holds it and the
// file stands past the data), 0 when zipInflate must decide, with out and
// the file position undefined. Always 0 without libdeflate.
int zipInflateWhole(uint8_t* out, uint32_t outSize, uint32_t compressedSize, uint32_t crc, std::FILE* file);

// True when this build inflates through libdeflate.
bool zipFastInflateBuiltIn();
