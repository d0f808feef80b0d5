// The catalogue as a MESS CRC file, on standard output.
#pragma once

#include <string>

struct Run;

void writeMessCrcFile(Run& run);

// The CRC file line for one entry text (8 hex digits, a blank, the name):
// the name shorn of its "<" note, its year group (unless keepNames) and its
// bad-dump tag (unless keepNames) or "{status}", with year and status columns.
std::string messCrcLine(const char* entryText, bool keepNames);
