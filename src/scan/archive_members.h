// The member rules of every archive format, written once: which members
// are images, when a stored CRC is trusted, when a member is read and its
// CRC computed, and when an archive is refused. An image found in an
// archive is identified under the archive's name, with the extension a
// renamed archive keeps.
#pragma once

struct Run;

void readZipArchive(Run& run, const char* name);
// RAR 1.5 to 2.x by our own reader; a RAR 5 archive (known by its
// signature) through libarchive, or, in a build without it, refused with a
// line that says what it is.
void readRarArchive(Run& run, const char* name);
void readGzipFile(Run& run, const char* name);
#ifdef VORN_HAVE_LIBARCHIVE
// Through libarchive; its failures go to Vorn_7Z.txt.
void readSevenZipArchive(Run& run, const char* name);
// The first part of a 7z volume set (".7z.001"): the set is not read, which
// this says once; the later parts go unmentioned.
void readSevenZipVolume(Run& run, const char* name);
#endif

// The lines that turn an archive down in rename and move modes: a program
// beside the image, or more than one image.
void reportArchiveRefusal(Run& run, int imageCount, const char* name, bool programSeen);
