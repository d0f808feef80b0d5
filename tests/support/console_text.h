// The lines every run of a mode prints before it reads the collection, as
// the program prints them with the built-in catalogue.
#pragma once

#include <string>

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

}  // namespace testing_support
