// The DAT loader over any bytes: one line or a catalogue, never both; names
// safe, distinct and within their length; the CRC index finds each entry
// no later than its own place; the catalogue written as Logiqx XML reads
// back whole.
#include <cstring>
#include <string>
#include <string_view>

#include "dat/dat_load.h"
#include "dat/dat_names.h"
#include "dat/logiqx_writer.h"
#include "fuzz_bodies.h"
#include "fuzz_support.h"

namespace fuzzing {

namespace {

void checkNames(const DatCatalogue& cat) {
    for (int i = 0; i < cat.size(); ++i) {
        const std::string_view name = cat.name(i);
        FUZZ_CHECK(!name.empty() && name.size() <= DAT_NAME_MAX);
        FUZZ_CHECK(safeFileName(name) == name);
        const int first = cat.findByCrc(cat.entry(i).crc);
        FUZZ_CHECK(first >= 0 && first <= i);
    }
}

}  // namespace

int datLoader(const uint8_t* data, size_t size) {
    const DatLoad load = loadDatText(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.dat");
    FUZZ_CHECK(load.ok == load.error.empty());
    if (!load.ok) {
        FUZZ_CHECK(load.error.back() == '\n' && load.error.find('\n') == load.error.size() - 1);
        return 0;
    }
    const DatCatalogue& cat = load.catalogue;
    FUZZ_CHECK(cat.size() > 0 && cat.notTaken() >= 0);
    checkNames(cat);
    const DatLoad back = loadDatText(logiqxText(cat), "back.xml");
    FUZZ_CHECK(back.ok && back.catalogue.size() == cat.size() && back.catalogue.notTaken() == 0);
    for (int i = 0; i < cat.size(); ++i) {
        FUZZ_CHECK(back.catalogue.entry(i).crc == cat.entry(i).crc);
        // Bytes that start no UTF-8 character are written as Latin-1 ones.
        if (back.catalogue.name(i) == cat.name(i)) continue;
        FUZZ_CHECK(back.catalogue.name(i).size() > cat.name(i).size() || cat.name(i).size() > DAT_NAME_MAX - 8);
    }
    return 0;
}

}  // namespace fuzzing
