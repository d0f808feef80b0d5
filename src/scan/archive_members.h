// The format table and the member rules of every archive format, written
// once: which names and first bytes are which format, which members are
// images, when a stored CRC is trusted, when a member is read and its CRC
// computed, and when an archive is refused. An image found in an
// archive is identified under the archive's name, with the extension a
// renamed archive keeps.
#pragma once

#include <cstddef>
#include <cstdint>

struct Run;

// How a thread unpacks an archive of one member that it read whole ahead of
// the walk, where its format can vouch for the result: into `to`, at most
// `room` bytes, giving the member's size (0: the walk's own read decides).
struct AheadUnpacker {
    uint32_t (*unpack)(const uint8_t* file, size_t fileSize, uint8_t* to, uint32_t room);
    uint32_t room;    // the largest member the rules read
    size_t fileMost;  // the largest file it unpacks
};

// Whether a row of the format table takes the name: an archive to
// readArchiveFile, never a plain file.
bool isArchiveName(const char* name);
// Reads the archive by the table's row for its extension and first bytes
// (a RAR 5 archive by its signature; a build without libarchive says it
// cannot read one); a name of no row, or of a row whose bid no file
// meets, is passed over without a word.
void readArchiveFile(Run& run, const char* name);
// The unpacker of the one format every file of this name goes to, where it
// has one; null otherwise.
const AheadUnpacker* aheadUnpackerOf(const char* name);
