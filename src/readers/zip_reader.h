// ZIP archives behind the archive interface.
#pragma once

#include "archive/archive.h"
#include "platform/owned_file.h"

// On a file opened as the walk opens one and not yet read (none: a file
// that did not open); NotArchive after any failure of zipOpen, with its
// fault.
ArchiveOpening openZipReader(OwnedFile file);
