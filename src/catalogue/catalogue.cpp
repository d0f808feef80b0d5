#include "catalogue/catalogue.h"

#include <cstdlib>
#include <cstring>

#include "run/messages.h"
#include "run/run.h"

const CatalogueEntry RomCatalogue[CATALOGUE_SIZE] = {
#include "catalogue/catalogue_data.inc"
};

void initCatalogue(Run& run) {
    for (int i = 0; i < CATALOGUE_SIZE; ++i) {
        run.haveCount[i] = 0;
        run.runCount[i] = 0;
        char crc[9];
        std::memcpy(crc, RomCatalogue[i], 8);
        crc[8] = '\0';
        run.catalogueCrc[i] = static_cast<uint32_t>(std::strtoul(crc, nullptr, 16));
    }
}

int findByCrcText(const char* crcText) {
    for (int i = 0; i < CATALOGUE_SIZE; ++i)
        if (std::strncmp(RomCatalogue[i], crcText, 8) == 0) return i;
    return -1;
}

int findByCrcValue(const Run& run, uint32_t crc) {
    for (int i = 0; i < CATALOGUE_SIZE; ++i)
        if (run.catalogueCrc[i] == crc) return i;
    return -1;
}

void printCatalogueStats(Run& run) {
    int hacks = 0, redumps = 0, bad = 0, unclassed = 0;
    for (int i = 0; i < CATALOGUE_SIZE; ++i) {
        const char* name = catalogueName(i);
        if (std::strstr(name, "[h") || std::strstr(name, "[t") || std::strstr(name, "Hack)")) ++hacks;
        if (std::strstr(name, "[!]")) ++redumps;
        if (std::strstr(name, "[b") || std::strstr(name, "[o")) ++bad;
        if (std::strstr(name, "ZZZ_")) ++unclassed;
    }
    char unclassedText[32] = "";
    if (unclassed > 0) std::snprintf(unclassedText, sizeof unclassedText, " (%d unclassed)", unclassed);
    if (run.opt.messExport) return;
    logMessage(run, "\nStats: %d entries%s, %d redumps, %d hacks/trainers, %d bad/overdumps\n", CATALOGUE_SIZE,
               unclassedText, redumps, hacks, bad);
}
