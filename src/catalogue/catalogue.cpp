/*
 * Serves the compiled-in entry table through the RunCatalogue interface and answers CRC lookups
 * for whatever catalogue a run holds. The CRC texts are parsed once, at construction; order_ and
 * next_ then link equal values into chains that run from the lowest table position up.
 * initCatalogue, or another source of run.catalogue, must come before the two find functions,
 * which use the pointer untested, while printCatalogueStats fills in the built-in table itself.
 */
#include "catalogue/catalogue.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <numeric>

#ifdef VORN_HAVE_DAT
#include "catalogue/builtin_dat.h"
#include "dat/logiqx_writer.h"
#endif
#include "run/messages.h"
#include "run/run.h"

const CatalogueEntry RomCatalogue[CATALOGUE_SIZE] = {
#include "catalogue/catalogue_data.inc"
};

namespace {

// The table with its CRC values parsed, and an index of them that finds the
// first of equal ones (by position in the table).
class BuiltInCatalogue final : public RunCatalogue {
public:
    // Equal CRCs are neighbours in order_ after the sort, so linking each such pair gives next_.
    // With CRCs {5, 3, 5}, order_ becomes {1, 0, 2} and next_ {2, -1, -1}: entry 0 leads to entry
    // 2, and -1 ends a chain.
    BuiltInCatalogue() {
        for (int i = 0; i < CATALOGUE_SIZE; ++i) {
            char text[9];
            std::memcpy(text, RomCatalogue[i], 8);
            text[8] = '\0';
            crc_[i] = static_cast<uint32_t>(std::strtoul(text, nullptr, 16));
        }
        std::iota(order_.begin(), order_.end(), 0);
        // The sort has to be stable: order_ starts in table order and equal CRCs keep it, so
        // lower_bound in findByCrc lands on the earliest entry.
        std::stable_sort(order_.begin(), order_.end(), [this](int a, int b) { return crc_[a] < crc_[b]; });
        next_.fill(-1);
        for (int k = 1; k < CATALOGUE_SIZE; ++k)
            if (crc_[order_[k]] == crc_[order_[k - 1]]) next_[order_[k - 1]] = order_[k];
    }
    int count() const override { return CATALOGUE_SIZE; }
    const char* name(int i) const override { return catalogueName(i); }
    uint32_t crc(int i) const override { return crc_[i]; }
    int findByCrc(uint32_t crc) const override {
        const auto at = std::lower_bound(order_.begin(), order_.end(), crc,
                                         [this](int entry, uint32_t value) { return crc_[entry] < value; });
        return at != order_.end() && crc_[*at] == crc ? *at : -1;
    }
    int nextWithCrc(int i) const override { return next_[i]; }
    int findByName(const char* name, int from) const override {
        for (int i = from; i < CATALOGUE_SIZE; ++i)
            if (std::strcmp(catalogueName(i), name) == 0) return i;
        return -1;
    }
#ifdef VORN_HAVE_DAT
    std::string datText() const override { return logiqxText(builtInDat(), builtInDatDescription()); }
#endif

private:
    std::array<uint32_t, CATALOGUE_SIZE> crc_{};
    std::array<int, CATALOGUE_SIZE> order_{};
    std::array<int, CATALOGUE_SIZE> next_{};
};

}  // namespace

std::unique_ptr<const RunCatalogue> builtInCatalogue() { return std::make_unique<BuiltInCatalogue>(); }

void initCatalogue(Run& run) {
    if (!run.catalogue) run.catalogue = builtInCatalogue();
    const size_t n = static_cast<size_t>(run.catalogue->count());
    // Calling this again drops the old counts, so both vectors fit the catalogue the run holds
    // now.
    run.haveCount.assign(n, 0);
    run.runCount.assign(n, 0);
}

int findByCrcText(const Run& run, const char* crcText) {
    uint32_t crc = 0;
    // A text shorter than 8 characters fails at its NUL, before anything beyond it is read.
    // Upper-case digits also give -1.
    for (int k = 0; k < 8; ++k) {
        const char c = crcText[k];
        const bool digit = c >= '0' && c <= '9', letter = c >= 'a' && c <= 'f';
        if (!digit && !letter) return -1;
        crc = crc << 4 | static_cast<uint32_t>(digit ? c - '0' : c - 'a' + 10);
    }
    return findByCrcValue(run, crc);
}

int findByCrcValue(const Run& run, uint32_t crc) { return run.catalogue->findByCrc(crc); }

void printCatalogueStats(Run& run) {
    // The MESS export goes out through logMessage too, so the statistics would end up inside it.
    if (run.opt.messExport) return;
    if (!run.catalogue) run.catalogue = builtInCatalogue();
    const RunCatalogue& cat = *run.catalogue;
    int hacks = 0, redumps = 0, bad = 0, unclassed = 0;
    for (int i = 0; i < cat.count(); ++i) {
        const char* name = cat.name(i);
        // The tests are independent of each other: a name with "[h" and "[b" counts once as a hack
        // and once as bad.
        if (std::strstr(name, "[h") || std::strstr(name, "[t") || std::strstr(name, "Hack)")) ++hacks;
        if (std::strstr(name, "[!]")) ++redumps;
        if (std::strstr(name, "[b") || std::strstr(name, "[o")) ++bad;
        if (std::strstr(name, "ZZZ_")) ++unclassed;
    }
    char unclassedText[32] = "";
    if (unclassed > 0) std::snprintf(unclassedText, sizeof unclassedText, " (%d unclassed)", unclassed);
    logMessage(run, "\nStats: %d entries%s, %d redumps, %d hacks/trainers, %d bad/overdumps\n", cat.count(),
               unclassedText, redumps, hacks, bad);
}
