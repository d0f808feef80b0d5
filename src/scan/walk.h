// The directory walk, the choice of reader, and the name operations shared
// by scanning and renaming.
#pragma once

#include <cstdint>

struct Run;

void walkDirectory(Run& run, const char* dir);
bool noscanMarkerPresent(Run& run);
void dispatchFile(Run& run, const char* name, uint32_t size);

// True when name ends in one of the dot-led extensions written together in list.
bool matchExtensionList(const char* list, const char* name);

// Where the extension of name begins (its last dot, not counting a dot in
// the first position), or the terminating NUL when it has none.
const char* fileExtension(const char* name);
