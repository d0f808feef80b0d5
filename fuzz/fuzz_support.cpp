/*
 * Gives the fuzz bodies one private directory and runs that live inside it. scratchDir makes the
 * directory on first use and has it removed at exit; clearScratch, writeScratch and quietRun all
 * go through it. A body clears before it writes, since clearing deletes the inputs too, and a run
 * from quietRun has its start and program directories set to the same place.
 */
#include "fuzz_support.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#ifdef _WIN32
#include <process.h>
#endif

#include "catalogue/catalogue.h"

namespace fuzzing {

namespace {

std::string makeScratch() {
#ifdef _WIN32
    // No mkdtemp: the process id and a counter make the name unique.
    for (unsigned n = 0; n < 1000; ++n) {
        const auto p = std::filesystem::temp_directory_path() /
                       ("vorn-fuzz-" + std::to_string(_getpid()) + "-" + std::to_string(n));
        std::error_code ec;
        // False for a name already taken as well as for an error, so the loop goes on to the next
        // number.
        if (std::filesystem::create_directory(p, ec)) return p.string();
    }
    FUZZ_CHECK(false);
    return "";
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "vorn-fuzz-XXXXXX").string();
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    return pattern;
#endif
}

void removeScratch() {
    std::error_code ec;
    std::filesystem::remove_all(scratchDir(), ec);
}

std::FILE* nullStream(const char* mode) {
#ifdef _WIN32
    std::FILE* f = std::fopen("NUL", mode);
#else
    std::FILE* f = std::fopen("/dev/null", mode);
#endif
    FUZZ_CHECK(f != nullptr);
    return f;
}

}  // namespace

const std::string& scratchDir() {
    // Never destroyed, so the exit handler that removes it can still read it.
    static const std::string* const dir = [] {
        auto* d = new std::string(makeScratch());
        // Registered inside the initialiser, so once per process and only after the directory
        // exists.
        std::atexit(removeScratch);
        return d;
    }();
    return *dir;
}

void clearScratch() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(scratchDir(), ec))
        std::filesystem::remove_all(e.path(), ec);
}

std::string writeScratch(const char* name, const uint8_t* data, size_t size) {
    const std::string path = scratchDir() + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    // An empty input may come with a null pointer, so nothing is written, yet the file is still
    // created.
    FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size);
    // Buffered bytes may reach the disk only here, so a write error can show up as late as this.
    FUZZ_CHECK(std::fclose(f) == 0);
    return path;
}

std::unique_ptr<Run> quietRun() {
    // Shared by every run of the process; never closed.
    static std::FILE* const sink = nullStream("w");
    static std::FILE* const source = nullStream("r");
    auto run = std::make_unique<Run>();
    run->opt.quiet = 1;
    run->out = sink;
    run->err = sink;
    run->in = source;
    std::snprintf(run->startDir, sizeof run->startDir, "%s", scratchDir().c_str());
    std::snprintf(run->programDir, sizeof run->programDir, "%s/", scratchDir().c_str());
    std::snprintf(run->opt.sectionTag, sizeof run->opt.sectionTag, "%s", "[MSX2]");
    run->trustArchiveCrc = 1;
    initCatalogue(*run);
    return run;
}

}  // namespace fuzzing
