// 7z and RAR 5 archives behind the archive interface.
#pragma once

#include "archive/archive.h"
#include "platform/disk.h"
#include "readers/modern_format.h"
#include "platform/owned_file.h"

// Each open with limits of its own. Members have no stored CRC; a size
// beyond 32 bits is given as UINT32_MAX. Every fault carries libarchive's
// reason, or ours where the limits or the sizes are what failed.
ArchiveOpening openModernReader(platform::Disk& disk, const char* fileName, ModernLimits limits = {});
ArchiveOpening openModernReader(OwnedFile file, ModernLimits limits = {});
