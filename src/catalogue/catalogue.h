// The built-in catalogue of known MSX2 images and its lookups.
#pragma once

#include <cstdint>

#include "run/catalogue_size.h"

struct Run;

// Entry text: 8 lower-case hex digits of the CRC-32, a blank, the canonical name.
using CatalogueEntry = const char*;

extern const CatalogueEntry RomCatalogue[CATALOGUE_SIZE];

// The canonical name of entry i (the entry text from position 9).
inline const char* catalogueName(int i) { return RomCatalogue[i] + 9; }

// Zeroes the counters and parses the CRC values of the table.
void initCatalogue(Run& run);

// First entry whose first 8 characters equal crcText, or -1.
int findByCrcText(const char* crcText);

// First entry whose CRC value equals crc, or -1.
int findByCrcValue(const Run& run, uint32_t crc);

void printCatalogueStats(Run& run);
