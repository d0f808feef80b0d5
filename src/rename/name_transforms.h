// The rewrites that shape a catalogue name into a file name.
#pragma once

#include <cstddef>

struct Run;

// Working size of a name being shaped: the longest path plus its terminator.
constexpr size_t NAME_BUFFER_SIZE = 260;

// Applies force63, forceXbox and the separator rule, in that order, to the
// name in place and returns it. The name must fit NAME_BUFFER_SIZE; every
// rewrite leaves it no longer than it was.
char* transformName(const Run& run, char* name);

// Removes every blank (removeSpaces) or turns it into separatorChar.
char* applySeparator(const Run& run, char* name);

// Deletes every "][" pair: "[a1][!]" becomes "[a1!]".
char* joinBracketGroups(char* name);

// Lower-cases the ASCII letters of ext into out (cut to outSize - 1).
void lowerExtension(const char* ext, char* out, size_t outSize);
