// The directory walk and the choice of reader.
#pragma once

#include <cstdint>

struct Run;
struct AheadRead;

void walkDirectory(Run& run, const char* dir);
bool noscanMarkerPresent(Run& run);
// `ahead`: the file as read ahead of the walk, for a plain file.
void dispatchFile(Run& run, const char* name, uint32_t size, const AheadRead* ahead = nullptr);

