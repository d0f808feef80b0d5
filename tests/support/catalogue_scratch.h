// Scratch places for tests of the records, the export and the audits: a
// Run pointed at scratch program and start directories, and the scene of an
// installed binary.
#pragma once

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "run/run.h"
#include "catalogue/catalogue.h"
#include "support/collection_scene.h"
#include "support/console_text.h"
#include "support/test_support.h"

namespace testing_support {

inline std::string canonicalPath(const std::string& p) { return std::filesystem::canonical(p).string(); }

// A fresh Run whose programDir and startDir are the given directories.
inline std::unique_ptr<Run> scratchRun(const std::string& programDir, const std::string& startDir) {
    auto run = std::make_unique<Run>();
    std::snprintf(run->programDir, sizeof run->programDir, "%s/", programDir.c_str());
    std::snprintf(run->startDir, sizeof run->startDir, "%s", startDir.c_str());
    std::strcpy(run->opt.sectionTag, "[MSX2]");
    initCatalogue(*run);
    return run;
}

// An installed binary with its program directory, collection and home, as
// the records, export and audit runs want it: no dump directory.
struct ScratchInstall : CollectionScene {
    ScratchInstall() : CollectionScene({.dumpDir = false}) {}
};

// The closing fields of the summary lines, in the new and the old format.
inline const std::string NEW_FIELDS = "MSX2 ROMS (0.999.3 BETA)";
inline const std::string OLD_FIELDS = "MSX2 0.999.3 BETA (ROMS)";

// Every catalogue entry but the held ones, in table order.
inline std::vector<int> entriesExcept(const std::set<int>& held) {
    std::vector<int> v;
    for (int i = 0; i < CATALOGUE_SIZE; ++i)
        if (!held.count(i)) v.push_back(i);
    return v;
}

// The names of the given entries, each with a line end.
inline std::string nameLines(const std::vector<int>& entries) {
    std::string s;
    for (int i : entries) s += std::string(catalogueName(i)) + "\n";
    return s;
}

// A record file: the header and the big-endian CRCs of the given entries.
inline std::vector<uint8_t> recordFileBytes(const std::vector<uint32_t>& crcs) {
    std::vector<uint8_t> b = {'V', 'O', 'R', 'N', 0x00, 0x00, 0x00, 0x1E};
    for (uint32_t c : crcs) {
        b.push_back(static_cast<uint8_t>(c >> 24));
        b.push_back(static_cast<uint8_t>(c >> 16));
        b.push_back(static_cast<uint8_t>(c >> 8));
        b.push_back(static_cast<uint8_t>(c));
    }
    return b;
}

}  // namespace testing_support
