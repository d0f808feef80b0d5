// ZIP archives behind the archive interface.
#pragma once

#include "archive/archive.h"
#include "platform/disk.h"
#include "run/owned_file.h"

// NotArchive after any failure of zipOpen, with its fault.
ArchiveOpening openZipReader(platform::Disk& disk, const char* fileName);
ArchiveOpening openZipReader(OwnedFile file);
