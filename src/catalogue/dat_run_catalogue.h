// A DAT file's entries as the catalogue of a run.
#pragma once

#include <string>

struct Run;

// Loads the DAT at path and makes it the run's catalogue, its record file
// "VornMSX2-<name>.db". False, with the one line that says why, when the
// DAT gives no catalogue (or the build reads no DAT files); `notes` gets the
// line on entries not taken.
bool useDatCatalogue(Run& run, const char* path, std::string& line, std::string& notes);

// Writes the run's catalogue as a Logiqx XML DAT at path, as a whole
// rewrite: the old file stays until the new one is whole. Says what it did.
bool writeCatalogueDat(Run& run, const char* path);
