// The built-in catalogue as a DAT catalogue, in table order, for writing as
// a DAT: its names and CRCs (the table holds no sizes or other hashes).
#pragma once

#include "dat/dat_catalogue.h"

#include <string>

// The header's name of the built-in catalogue written as a DAT.
constexpr const char* BUILT_IN_DAT_NAME = "VornMSX2";

DatCatalogue builtInDat();
// "VornMSX2 <version> built-in catalogue of MSX2 ROM images"
std::string builtInDatDescription();
