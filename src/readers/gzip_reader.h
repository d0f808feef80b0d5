// gzip files as archives of one member: the trailer gives its size and
// CRC; libdeflate unpacks it in one call where it can vouch for the
// result, zlib in every other case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "archive/archive.h"
#include "platform/disk.h"
#include "run/owned_file.h"

// The file is opened as the walk opens one: a regular file only, never
// through a link, never blocking; it is the file read until close().
// Unreadable when the file cannot be opened, NotArchive when it does not
// start with the gzip identification bytes. The member has no name; a file
// too short for a trailer gives size and CRC 0.
ArchiveOpening openGzipReader(platform::Disk& disk, const char* fileName);
// The same on a file already opened that way and not yet read (none:
// Unreadable).
ArchiveOpening openGzipReader(OwnedFile file);

// What zlib reads of the file from its start: at most want bytes, the
// stated size being the trailer's. Never more than the trailer announced; a
// stream shorter than its trailer reads as zeros after its end, and one that
// holds more (a second member, or a size past 4 GiB of which the trailer
// keeps the low bits) does not read.
ArchiveRead gzipReadWithZlib(std::FILE* file, uint8_t* to, uint32_t want, uint32_t statedSize);

// The whole file in one libdeflate call: true only when it holds one member
// and nothing after it, whose header zlib takes too and which gives exactly
// size bytes (more than 0) with the trailer's CRC; to then holds them.
// False leaves the read to zlib, with to undefined. Always false without
// libdeflate.
bool gzipDecodeWhole(const uint8_t* file, size_t fileSize, uint8_t* to, uint32_t size);

// True when this build unpacks gzip files through libdeflate.
bool gzipFastBuiltIn();
