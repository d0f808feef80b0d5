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
// Returns 1 when a known image is counted as held: it was moved or, in list
// mode, found; also when its move failed in a way no line of its own names
// (it then stays where it is). In dump mode it is always 1, and nothing is
// counted. 0, with nothing counted, for an unknown CRC; for the first known
// image of a run when "MSX2Ren" cannot be made or held; when "MSX2Ren" or the
// image's classification directory was refused (a link, or a directory
// leading out of "MSX2Ren"); when the duplicates directory cannot be made or
// used for a copy whose name is taken; and when its move was refused in a
// line of its own (the file changed after it was read, the file system has
// no safe move or is read-only, the name is too long, a directory on the way
// is a link).
// archiveExt: the extension an archive holding the image keeps (null for a
// plain file, which keeps its own or takes its class's).
int renameImage(Run& run, const char* crcText, const char* fileName, const char* archiveExt = nullptr);
// The same for the image known to be catalogue entry `entry` (-1: none).
int renameEntry(Run& run, int entry, const char* fileName, const char* archiveExt = nullptr);

// Steps the two-digit counter at the end of name in place (".rom", ".ro0" ...
// ".ro9", ".r10" ... ".r99") and returns 1. Returns 0 with name unchanged when
// the counter is used up (after "Out of temp filenames!") and, without a
// word, for a name shorter than two characters.
int nextFallbackName(Run& run, char* name);

// Makes "MSX2Ren" and every level of every distinct classification
// directory below it. A directory that would lead out of "MSX2Ren", or a level
// of which is a link, is refused in a line and its images stay; the rest are
// still made. 1, or 0 after the first level that cannot be made, or when
// "MSX2Ren" cannot be made or is a link.
int createClassDirectories(Run& run);
