// A DAT file's entries as the catalogue of a run.
#pragma once

#include <string>

struct Run;

// Loads the DAT at path and makes it the run's catalogue, its record file
// "VornMSX2-<name>.db". False, with the one line that says why, when the
// DAT gives no catalogue (or the build reads no DAT files); `notes` gets the
// line on entries not taken.
bool useDatCatalogue(Run& run, const char* path, std::string& line, std::string& notes);
