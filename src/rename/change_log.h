// The change log: one line per known image, on the console and in MSX2Log.txt.
#pragma once

struct Run;

// Pairs fileName (without its extension) with catalogueName (separator rule
// applied) when a changes word is on; written before any move is tried.
void logChange(Run& run, const char* fileName, const char* catalogueName);
