// Fuzz body of the libarchive reader: 7z and RAR 5 archives listed and
// every member read, then the member rules over the same file.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_bodies.h"
#include "fuzz_support.h"
#include "readers/modern_format.h"
#include "readers/modern_rar5_headers.h"
#include "run/run.h"
#include "scan/archive_members.h"
#include "scan/identify.h"

namespace fuzzing {

namespace {

// The RAR 5 entries whose bytes must never come out: encrypted ones, and
// stored ones without a hash; by name, for names the walk sees once.
std::vector<std::string> untrusted(const std::string& path) {
    std::vector<std::string> names;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return names;
    const Rar5Walk w = rar5Walk(f, 64);
    std::fclose(f);
    for (const Rar5Entry& e : w.entries) {
        int seen = 0;
        for (const Rar5Entry& o : w.entries) seen += o.name == e.name;
        if (seen == 1 && (e.encrypted || (e.stored && !e.hasCrc && !e.hasBlake2))) names.push_back(e.name);
    }
    return names;
}

}  // namespace

int libarchiveReader(const uint8_t* data, size_t size) {
    clearScratch();
    const std::string path = writeScratch("input.7z", data, size);
    const std::vector<std::string> neverOk = untrusted(path);

    // Small caps, so that the limits are met as well as the data.
    ModernLimits limits;
    limits.members = 64;
    limits.bytes = 8 << 20;
    ModernArchive a(limits);
    if (a.open(platform::realDisk(), path.c_str())) {
        std::vector<uint8_t> buf(IMAGE_MAX_SIZE);
        ModernMember m;
        int members = 0;
        while (a.next(m)) {
            FUZZ_CHECK(++members <= limits.members);
            uint64_t produced = 0;
            const ModernRead r = a.read(buf.data(), buf.size(), produced);
            FUZZ_CHECK(produced <= buf.size());
            if (r == ModernRead::Ok && m.sizeKnown) FUZZ_CHECK(produced == m.size);
            for (const std::string& n : neverOk) FUZZ_CHECK(r != ModernRead::Ok || m.name != n);
            if (r != ModernRead::Ok) FUZZ_CHECK(!a.error().empty());
            FUZZ_CHECK(a.read(buf.data(), buf.size(), produced) == ModernRead::Failed);
        }
    }
    if (a.failed()) FUZZ_CHECK(!a.error().empty());
    a.close();

    // Every member an image candidate, in the modes that decode.
    for (int mode = 0; mode < 2; ++mode) {
        auto run = quietRun();
        std::snprintf(run->extensionList, sizeof run->extensionList, "%s", "..");
        if (mode == 0) run->opt.scanMode = 1;
        else run->opt.listMode = 1;
        readArchiveFile(*run, path.c_str());
        for (int i = 0; i < CATALOGUE_SIZE; ++i) FUZZ_CHECK(run->runCount[i] >= 0);
    }
    return 0;
}

}  // namespace fuzzing
