// A catalogue written as a Logiqx XML DAT, for use in other tools: one game
// for each entry, in catalogue order, with one ROM "<name>.rom" giving its
// size (where known), CRC-32 in lower-case hex, and the SHA-1 and MD5 where
// known.
#pragma once

#include <string>
#include <string_view>

#include "dat/dat_catalogue.h"

// The whole text of the DAT; the header's name is the catalogue's, its
// description `description` (the header's name when empty).
std::string logiqxText(const DatCatalogue& cat, std::string_view description = {});
