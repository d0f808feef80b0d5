// The format table and the member rules of every archive format, written
// once: which names and first bytes are which format, which members are
// images, when a stored CRC is trusted, when a member is read and its CRC
// computed, and when an archive is refused. An image found in an
// archive is identified under the archive's name, with the extension a
// renamed archive keeps.
#pragma once

struct Run;

// Whether a row of the format table takes the name: an archive to
// readArchiveFile, never a plain file.
bool isArchiveName(const char* name);
// Reads the archive by the table's row for its extension and first bytes
// (a RAR 5 archive by its signature; a build without libarchive says it
// cannot read one); a name of no row, or of a row whose bid no file
// meets, is passed over without a word.
void readArchiveFile(Run& run, const char* name);
