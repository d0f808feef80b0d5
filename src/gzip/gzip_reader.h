// gzip files as archives of one member: the trailer gives its size and
// CRC, zlib unpacks it.
#pragma once

#include "archive/archive.h"

// Unreadable when the file cannot be opened, NotArchive when it does not
// start with the gzip identification bytes. The member has no name; a file
// too short for a trailer gives size and CRC 0.
ArchiveOpening openGzipReader(const char* fileName);
