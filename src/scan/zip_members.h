// Which members of ZIP archives and gzip files are images, and how they are identified.
#pragma once

#include <cstdint>

struct Run;
struct ZipArchive;
struct ZipEntry;

void readZipArchive(Run& run, const char* name);
void readGzipFile(Run& run, const char* name);

// Unpacks one member into the image buffer and identifies it under the
// archive's name. With closeFirst the archive is closed before
// identification and `archive` becomes none.
void readZipMember(Run& run, ZipArchive*& archive, const ZipEntry& entry, const char* name, bool closeFirst);

// Unpacks a gzip file of the given trailer size and identifies it.
void readGzipData(Run& run, const char* name, uint32_t size);

// The refusal messages for an archive holding several images or a program.
void reportArchiveRefusal(Run& run, int imageCount, const char* name, bool programSeen);
