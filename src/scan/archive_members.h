// The member rules of every archive format, written once: which members
// are images, when a stored CRC is trusted, when a member is read and its
// CRC computed, and when an archive is refused. An image found in an
// archive is identified under the archive's name, with the extension a
// renamed archive keeps.
#pragma once

struct Run;

void readZipArchive(Run& run, const char* name);
void readRarArchive(Run& run, const char* name);
void readGzipFile(Run& run, const char* name);

// The lines that turn an archive down in rename and move modes: a program
// beside the image, or more than one image.
void reportArchiveRefusal(Run& run, int imageCount, const char* name, bool programSeen);
