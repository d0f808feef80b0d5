// gzip files behind the archive interface, as archives of one member.
#pragma once

#include "archive/archive.h"
#include "platform/disk.h"
#include "platform/owned_file.h"

// The file is opened as the walk opens one: a regular file only, never
// through a link, never blocking; it is the file read until close().
// Unreadable when the file cannot be opened, NotArchive when it does not
// start with the gzip identification bytes. The member has no name; a file
// too short for a trailer gives size and CRC 0.
ArchiveOpening openGzipReader(platform::Disk& disk, const char* fileName);
// The same on a file already opened that way and not yet read (none:
// Unreadable). `unpacked`, when given, is the member as
// gzipDecodeWholeBytes gave it from this file's bytes, read ahead: a read
// of the whole member copies it, where it has the trailer's size.
ArchiveOpening openGzipReader(OwnedFile file, const uint8_t* unpacked = nullptr, uint32_t unpackedSize = 0);
