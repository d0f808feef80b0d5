// The built-in catalogue of known MSX2 images and its lookups.
#pragma once

#include <cstdint>
#include <memory>

#include "run/catalogue_size.h"
#include "run/run_catalogue.h"

struct Run;

// Entry text: 8 lower-case hex digits of the CRC-32, a blank, the canonical name.
using CatalogueEntry = const char*;

extern const CatalogueEntry RomCatalogue[CATALOGUE_SIZE];

// The canonical name of entry i (the entry text from position 9).
inline const char* catalogueName(int i) { return RomCatalogue[i] + 9; }

// The built-in table as the catalogue of a run.
std::unique_ptr<const RunCatalogue> builtInCatalogue();

// Gives the run the built-in catalogue unless it has one already, and sizes
// and zeroes the counters of its entries.
void initCatalogue(Run& run);

// First entry of the run's catalogue whose CRC is crcText (its first 8
// characters, lower-case hex digits), or -1.
int findByCrcText(const Run& run, const char* crcText);

// First entry of the run's catalogue whose CRC value equals crc, or -1.
int findByCrcValue(const Run& run, uint32_t crc);

void printCatalogueStats(Run& run);
