// The rename and move executor.
#pragma once

struct Run;

// Handles one identified image: crcText is its CRC-32 as 8 lower-case hex
// digits, fileName the file that holds it (relative to the current directory).
// Returns 1 for a known image (always in dump mode), else 0.
int renameImage(Run& run, const char* crcText, const char* fileName);
