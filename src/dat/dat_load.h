// Loading a catalogue from a DAT file: Logiqx XML, MAME software-list XML
// or clrmamepro text, told apart by their content.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dat/dat_catalogue.h"

namespace platform {
class Disk;
}

// The largest DAT file read.
constexpr uint64_t DAT_MAX_BYTES = uint64_t{512} << 20;

// A loaded catalogue, or the one line that says why there is none (ok
// false). A catalogue is loaded only when it has at least one entry.
struct DatLoad {
    bool ok = false;
    std::string error;
    DatCatalogue catalogue;
};

// Reads the DAT file at path (a link to a file is followed). Without a
// header name, the catalogue takes the file's name without its extension.
DatLoad loadDat(platform::Disk& disk, const char* path);
// The same over a DAT held in memory; shownName stands for the file in the
// lines.
DatLoad loadDatText(std::string_view text, const char* shownName);
