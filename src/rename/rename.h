// The rename and move executor.
#pragma once

#include <cstddef>

struct Run;

// Longest path the executor builds, in characters (the Win32 limit). A target
// that would be longer is never attempted: the run says so, and the file
// stays where it is, uncounted.
constexpr size_t MAX_TARGET_PATH = 259;

// Handles one identified image: crcText is its CRC-32 as 8 lower-case hex
// digits, fileName the file that holds it (relative to the current directory).
// Returns 1 for a known image (always in dump mode), else 0; also 0 when
// "MSX2Ren" or "RIZ2Ivive" could not be created or used for it, or its move
// was refused in a line of its own (the file changed after it was read, the
// file system has no safe move or is read-only, the name is too long, a
// directory on the way is a link).
// archiveExt: the extension an archive holding the image keeps (null for a
// plain file, which keeps its own or takes its class's).
int renameImage(Run& run, const char* crcText, const char* fileName, const char* archiveExt = nullptr);

// Steps the two-digit counter at the end of name in place (".rom", ".ro0" ...
// ".ro9", ".r10" ... ".r99"). Returns 0, after "Out of temp filenames!", when
// the counter is used up; name is then unchanged.
int nextFallbackName(Run& run, char* name);

// 1 when the directory exists afterwards, else 0 after "Error creating dir".
int ensureDirectory(Run& run, const char* path);

// "MSX2Ren" and every level of every distinct classification directory below
// it. 1, or 0 after the first failure.
int createClassDirectories(Run& run);

// The dump move: into run.dumpDir, with up to nine underscores in front of the
// name while the move fails.
void dumpToTemp(Run& run, const char* fileName);
