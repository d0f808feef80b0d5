// Which members of ZIP archives and gzip files are images, and how they are identified.
#pragma once

#include <cstdint>

struct Run;

void readZipArchive(Run& run, const char* name);
void readGzipFile(Run& run, const char* name);

// The refusal messages for an archive holding several images or a program.
void reportArchiveRefusal(Run& run, int imageCount, const char* name, bool programSeen);
