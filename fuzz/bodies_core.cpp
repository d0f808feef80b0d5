// Fuzz bodies of the ZIP reader, the gzip path, the classification file, the
// record readers and the option parser.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/options.h"
#include "run/run.h"
#include "catalogue/catalogue.h"
#include "records/records.h"
#include "classify/class_config.h"
#include "fuzz_bodies.h"
#include "fuzz_support.h"
#include "run/names.h"
#include "scan/walk.h"
#include "scan/archive_members.h"
#include "readers/zip_format.h"

namespace fuzzing {

namespace {

// Lists the archive and reads every member, checking the reader's promises:
// a failure that is not memory's or the buffer's names its reason.
void readEveryMember(const char* path) {
    ArchiveFault fault;
    ZipArchive* archive = zipOpen(platform::realDisk(), path, fault);
    if (!archive) {
        FUZZ_CHECK(!fault || !fault.reason.empty());
        return;
    }
    FUZZ_CHECK(!fault);
    std::vector<uint8_t> buffer;
    int entries = 0;
    while (ZipEntry* e = zipNextEntry(archive)) {
        FUZZ_CHECK(++entries <= 65535);
        FUZZ_CHECK(e->name != nullptr);
        FUZZ_CHECK(std::strlen(e->name) <= e->nameLength);
        // Members above any image size are read into a smaller buffer: the
        // reader must refuse them without writing past it.
        const uint32_t room = std::min<uint32_t>(e->uncompressedSize, 1u << 21);
        buffer.assign(room, 0);
        archive->fault = {};
        const int r = zipReadMember(archive, e, buffer.data(), room);
        FUZZ_CHECK(r == 0 || r == -1 || r == -2 || r == -3);
        if (r == -2 || r == -3) FUZZ_CHECK(archive->fault && !archive->fault.reason.empty());
        if (r == 0) FUZZ_CHECK(!archive->fault);
    }
    zipClose(archive);
}

void checkCounts(const Run& run) {
    for (int i = 0; i < CATALOGUE_SIZE; ++i) {
        FUZZ_CHECK(run.haveCount[i] >= 0);
        FUZZ_CHECK(run.runCount[i] >= 0);
    }
}

// The archive handlers as the walk calls them, in scan and in list mode.
template <typename Handler>
void handleInModes(const std::string& path, Handler handler) {
    for (int mode = 0; mode < 2; ++mode) {
        auto run = quietRun();
        if (mode == 0) run->opt.scanMode = 1;
        else run->opt.listMode = 1;
        handler(*run, path.c_str());
        checkCounts(*run);
    }
}

std::vector<bool> heldEntries(const Run& run) {
    std::vector<bool> held(CATALOGUE_SIZE);
    for (int i = 0; i < CATALOGUE_SIZE; ++i) held[i] = run.haveCount[i] != 0;
    return held;
}

bool nulWithin(const char* text, size_t size) { return std::memchr(text, '\0', size) != nullptr; }

}  // namespace

int zipReader(const uint8_t* data, size_t size) {
    clearScratch();
    const std::string path = writeScratch("input.zip", data, size);
    readEveryMember(path.c_str());
    handleInModes(path, readArchiveFile);
    return 0;
}

int gzipPath(const uint8_t* data, size_t size) {
    clearScratch();
    const std::string path = writeScratch("input.gz", data, size);
    handleInModes(path, readArchiveFile);
    return 0;
}

int classConfig(const uint8_t* data, size_t size) {
    clearScratch();
    writeScratch("VornInfo.cfg", data, size);
    auto run = quietRun();
    readClassConfig(*run);
    FUZZ_CHECK(nulWithin(run->extensionList, sizeof run->extensionList));
    for (const ClassPattern& p : run->patterns) {
        FUZZ_CHECK(nulWithin(p.pattern, sizeof p.pattern));
        FUZZ_CHECK(nulWithin(p.directory, sizeof p.directory));
        FUZZ_CHECK(nulWithin(p.extension, sizeof p.extension));
        FUZZ_CHECK(std::strlen(p.extension) <= 5);
        const size_t n = std::strlen(p.directory);
        if (p.pattern[0]) FUZZ_CHECK(n > 0 && p.directory[n - 1] == '\\');
    }
    for (int i = 0; i < CATALOGUE_SIZE; ++i) {
        const int m = matchClassPattern(*run, i);
        FUZZ_CHECK(m >= -1 && m < CLASS_PATTERN_MAX);
        if (m >= 0) FUZZ_CHECK(run->patterns[m].pattern[0] != '\0');
        matchExtensionList(run->extensionList, catalogueName(i));
    }
    return 0;
}

int records(const uint8_t* data, size_t size) {
    // The same bytes as a record file and as a Have list.
    clearScratch();
    writeScratch("VornMSX2.db", data, size);
    writeScratch("MSX2Have.txt", data, size);
    {
        auto run = quietRun();
        const int r = readRecordFile(*run);
        FUZZ_CHECK(r == 0 || r == 1);
        checkCounts(*run);
        for (int i = 0; i < CATALOGUE_SIZE; ++i) FUZZ_CHECK(run->haveCount[i] <= 1);
    }
    auto run = quietRun();
    readHaveList(*run);
    checkCounts(*run);
    for (int i = 0; i < CATALOGUE_SIZE; ++i) FUZZ_CHECK(run->haveCount[i] <= 1);
    const std::vector<bool> fromHave = heldEntries(*run);

    // What was read is written back whole and reads back the same, from
    // either file.
    writeMissList(*run);
    writeHaveList(*run);
    if (std::find(fromHave.begin(), fromHave.end(), true) != fromHave.end()) {
        auto again = quietRun();
        FUZZ_CHECK(readRecordFile(*again) == 1);
        FUZZ_CHECK(heldEntries(*again) == fromHave);
        auto list = quietRun();
        readHaveList(*list);
        FUZZ_CHECK(heldEntries(*list) == fromHave);
    }
    return 0;
}

int options(const uint8_t* data, size_t size) {
    // Words are the NUL-separated pieces of the input.
    std::vector<std::string> words;
    std::string word;
    for (size_t i = 0; i < size && words.size() < 64; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    if (!word.empty() && words.size() < 64) words.push_back(word);
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    argv.push_back(nullptr);

    auto run = quietRun();
    const int r = parseOptions(*run, static_cast<int>(words.size()), argv.data());
    FUZZ_CHECK(r == 0 || r == 1);
    const int modes = modeCount(*run);
    FUZZ_CHECK(modes >= 0 && modes <= 6);
    FUZZ_CHECK(nulWithin(run->opt.sectionTag, sizeof run->opt.sectionTag));
    FUZZ_CHECK(run->opt.messExport >= 0 && run->opt.messExport <= 2);
    if (r == 0 || modes != 1) showUsage(*run);
    return 0;
}

}  // namespace fuzzing
