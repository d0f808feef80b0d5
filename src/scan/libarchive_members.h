// Which members of 7z and RAR 5 archives are images, and how they are
// identified: the ZIP rules, with every image decoded and identified by the
// CRC of its bytes (these archives give no stored CRC to trust).
#pragma once

struct Run;

namespace platform {
class Disk;
}

// True when the file starts with the RAR 5 signature.
bool hasRar5Signature(platform::Disk& disk, const char* name);

// A ".rar" file with the RAR 5 signature. Without libarchive it is refused
// with a line that says what it is.
void readRar5Archive(Run& run, const char* name);

#ifdef VORN_HAVE_LIBARCHIVE
// A ".7z" file.
void readSevenZipArchive(Run& run, const char* name);
#endif

// One record in Vorn_7Z.txt, and the same line in the message log.
void logLibarchiveError(Run& run, const char* line);
