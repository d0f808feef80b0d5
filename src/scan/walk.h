// The directory walk and the choice of reader.
#pragma once

#include <cstdint>

struct Run;

void walkDirectory(Run& run, const char* dir);
bool noscanMarkerPresent(Run& run);
void dispatchFile(Run& run, const char* name, uint32_t size);

