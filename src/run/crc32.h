// CRC-32 of the ZIP and gzip formats (reflected polynomial 0xEDB88320,
// initial and final inversion): the same values as zlib's crc32, at memory
// speed where the processor multiplies without carries. Elsewhere long runs
// go to zlib's own crc32, short ones to eight tables.
#pragma once

#include <cstddef>
#include <cstdint>

// Continues crc (0 to begin) over size bytes at data.
uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t size);

// crc32Update's own two methods, for tests and benchmarks: eight tables of
// 256 entries, and folding by carry-less multiplication, which must only be
// called when crc32CarrylessAvailable().
uint32_t crc32Tables(uint32_t crc, const uint8_t* data, size_t size);
uint32_t crc32Carryless(uint32_t crc, const uint8_t* data, size_t size);
bool crc32CarrylessAvailable();
