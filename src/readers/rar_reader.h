// RAR 1.5 to 2.x archives behind the archive interface.
#pragma once

#include <cstdint>

#include "archive/archive.h"
#include "platform/disk.h"
#include "readers/rar_format.h"  // RAR_STREAM_BUFFER, the buffer its file wants
#include "platform/owned_file.h"

// The archive as one forward pass: members in listing order, each read
// giving what rarExtractMember of its name gives, with one budget for the
// pass. A member above keepLimit bytes is decoded and counted but never
// kept. A member packed by an unpack version outside 13..20 fails with a
// VersionRefused fault.
ArchiveOpening openRarReader(platform::Disk& disk, const char* path, uint32_t keepLimit);
// The same on a file already opened as the walk opens one (none: not an
// archive); disk and path serve the extractions by name.
ArchiveOpening openRarReader(platform::Disk& disk, OwnedFile file, const char* path, uint32_t keepLimit);
