#include "catalogue/catalogue.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <numeric>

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

namespace {

// The entries ordered by their first 8 characters, the first of equal ones
// (by position in the table) first.
struct CrcIndex {
    std::array<int, CATALOGUE_SIZE> order;
    CrcIndex() {
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
                         [](int a, int b) { return std::strncmp(RomCatalogue[a], RomCatalogue[b], 8) < 0; });
    }
};

}  // namespace

int findByCrcText(const char* crcText) {
    static const CrcIndex index;
    const auto below = [crcText](int entry, int) { return std::strncmp(RomCatalogue[entry], crcText, 8) < 0; };
    const auto at = std::lower_bound(index.order.begin(), index.order.end(), 0, below);
    if (at == index.order.end() || std::strncmp(RomCatalogue[*at], crcText, 8) != 0) return -1;
    return *at;
}

int findByCrcValue(const Run& run, uint32_t crc) {
    for (int i = 0; i < CATALOGUE_SIZE; ++i)
        if (run.catalogueCrc[i] == crc) return i;
    return -1;
}

void printCatalogueStats(Run& run) {
    if (run.opt.messExport) return;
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
    logMessage(run, "\nStats: %d entries%s, %d redumps, %d hacks/trainers, %d bad/overdumps\n", CATALOGUE_SIZE,
               unclassedText, redumps, hacks, bad);
}
