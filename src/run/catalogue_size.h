// The number of entries of the built-in catalogue; the run keeps counters
// per entry.
#pragma once

#include <cstdint>

constexpr int CATALOGUE_SIZE = 166;

// The sizes an image may have, both bounds included.
constexpr uint32_t IMAGE_MIN_SIZE = 0x4000;    // 16,384
constexpr uint32_t IMAGE_MAX_SIZE = 0x100400;  // 1 MiB + 1,024
