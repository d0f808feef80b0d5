// The first bytes that mark the archive formats, written once for the
// readers and for the format table that bids by them.
#pragma once

#include <cstdint>

// RAR 1.5 to 4.x.
constexpr uint8_t RAR_SIGNATURE[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr uint8_t RAR5_SIGNATURE[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
constexpr uint8_t SEVEN_ZIP_SIGNATURE[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
constexpr uint8_t GZIP_SIGNATURE[2] = {0x1F, 0x8B};
