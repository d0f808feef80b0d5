/*
 * Turns the built-in ROM table into a DAT catalogue, each entry becoming a game with a single ROM.
 */
#include "catalogue/builtin_dat.h"

#include <string_view>

#include "catalogue/catalogue.h"
#include "run/messages.h"

DatCatalogue builtInDat() {
    DatBuilder b;
    b.setHeaderName(BUILT_IN_DAT_NAME);
    for (int i = 0; i < CATALOGUE_SIZE; ++i) {
        DatGame g;
        g.name = catalogueName(i);
        g.roms.emplace_back();
        g.roms[0].name = g.name + ".rom";
        // The entry's first eight characters are its CRC in hex; hasCrc keeps whether they parsed.
        g.roms[0].hasCrc = parseHexValue(std::string_view(RomCatalogue[i], 8), g.roms[0].crc);
        b.addGame(g);
    }
    return b.finish();
}

std::string builtInDatDescription() {
    return std::string(BUILT_IN_DAT_NAME) + " " + VERSION_TEXT + " built-in catalogue of MSX2 ROM images";
}
