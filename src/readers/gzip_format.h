// gzip files, each one member: the trailer gives its size and CRC;
// libdeflate unpacks it in one call where it can vouch for the result,
// zlib in every other case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>


// The identification bytes, then the trailer's CRC and size (left as they
// are in a file too short for one); fileSize is where the trailer ends, -1
// without one. False when the file does not start with the identification.
bool gzipReadHead(std::FILE* f, uint32_t& crc, uint32_t& size, long& fileSize);

// What zlib reads of the file from its start: at most want bytes, the
// stated size being the trailer's. Never more than the trailer announced; a
// stream shorter than its trailer reads as zeros after its end, and one that
// holds more (a second member, or a size past 4 GiB of which the trailer
// keeps the low bits) does not read. True with produced the bytes it gave.
bool gzipReadWithZlib(std::FILE* file, uint8_t* to, uint32_t want, uint32_t statedSize, uint32_t& produced);

// The whole file in one libdeflate call: true only when it holds one member
// and nothing after it, whose header zlib takes too and which gives exactly
// size bytes (more than 0) with the trailer's CRC; to then holds them.
// False leaves the read to zlib, with to undefined. Always false without
// libdeflate.
bool gzipDecodeWhole(const uint8_t* file, size_t fileSize, uint8_t* to, uint32_t size);

// Files above this are left to zlib, which never holds more than a block of
// them: a member of the largest image a gzip file may hold, with room for
// its header and for data that does not pack.
constexpr long GZIP_WHOLE_FILE_MAX = (1L << 20) + (64L << 10);

// gzipDecodeWhole on the file read whole from its start into memory; false
// when the file is above the limit or no longer has the size fileSize
// said, as well.
bool gzipDecodeWholeFile(std::FILE* f, long fileSize, uint8_t* to, uint32_t size);

// The file as gzipDecodeWholeFile reads it, already in memory: its member
// unpacked into to (room bytes), of the size its trailer gives; 0 where
// gzipDecodeWholeFile would fail or the member needs more room.
uint32_t gzipDecodeWholeBytes(const uint8_t* file, size_t fileSize, uint8_t* to, uint32_t room);

// True when this build unpacks gzip files through libdeflate.
bool gzipFastBuiltIn();
