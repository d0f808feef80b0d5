// The lines every run of a mode prints before it reads the collection, as
// the program prints them with the built-in catalogue.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "support/test_support.h"

namespace testing_support {

// The catalogue's statistics, with the blank line before them.
inline const std::string STATS = "\nStats: 166 entries, 0 redumps, 0 hacks/trainers, 0 bad/overdumps\n";

// No record file in the program's directory.
inline const std::string NO_RECORD = "Unable to open VornMSX2.db\n";

// What a run says when the classification file at `path` is not there.
inline std::string missingConfig(const std::string& path) {
    return "Cannot open " + path + ", Using Default Settings\n";
}

// The header of a run: the classification file's line (empty when it was
// read), the record's line, the statistics and the first directory scanned.
inline std::string runHeader(const std::string& configLine, const std::string& record = NO_RECORD,
                             const std::string& extensions = ".rom.mx2") {
    return configLine + record + STATS + "Scanning .\\*" + extensions + "\n";
}

// The summary lines after the walk, with the blank line after each.
inline std::string missingSummary(int n) {
    return "You are missing " + std::to_string(n) + " of 166 known MSX2 ROMS (0.999.3 BETA)\n\n";
}
inline std::string haveSummary(int n) { return "You have " + std::to_string(n) + " of 166 known MSX2 ROMS (0.999.3 BETA)\n\n"; }

// A CRC as the listings show it: eight lower-case hex digits.
inline std::string crcText(uint32_t crc) {
    char t[9];
    std::snprintf(t, sizeof t, "%08x", static_cast<unsigned>(crc));
    return t;
}
inline std::string crcText(const std::vector<uint8_t>& bytes) { return crcText(crcOf(bytes)); }
// The CRC text of catalogue entry `entry`, as the catalogue spells it.
inline std::string crcTextOf(int entry) { return std::string(RomCatalogue[entry], 8); }

// A line of a scan listing: "\"<crc> <name>\",".
inline std::string listingLine(const std::string& crc, const std::string& name) { return "\"" + crc + " " + name + "\",\n"; }
inline std::string listingLine(uint32_t crc, const std::string& name) { return listingLine(crcText(crc), name); }

}  // namespace testing_support
