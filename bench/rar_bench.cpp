// Decoding speed of the RAR reader: every member of the shared corpus, and a
// large synthetic member made by the test packer.
//
//   rar_bench [corpus-dir] [--synthetic-out PATH] [--rounds N]
//   rar_bench --write-synthetic PATH    (only writes the synthetic archive;
//                                        bench/rar_bench.sh times it)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

#include "platform/owned_file.h"
#include "readers/rar_format.h"
#include "support/rar_stream_writer.h"

namespace fs = std::filesystem;
using namespace rar_writer;

namespace {

using Clock = std::chrono::steady_clock;

// Extracts every member once; returns the bytes produced.
uint64_t extractAll(const std::string& path, int& failures) {
    // Walks the headers first and collects the blocks, then extracts member by member by name. The
    // header walk, the extraction and the CRC check all fall inside the time that timeArchive
    // measures.
    std::vector<RarFileBlock> blocks;
    RarArchive archive;
    RarFileBlock block;
    if (rarOpenArchive(platform::realDisk(), path.c_str(), archive))
        while (rarNextFileBlock(archive, block)) {
            blocks.push_back(block);
            // nextOffset leads to the following block. A failed seek ends the walk, and the blocks
            // gathered so far are still extracted.
            if (!rarSeekTo(archive.file.get(), block.nextOffset)) break;
        }
    uint64_t total = 0;
    for (const RarFileBlock& e : blocks) {
        std::unique_ptr<uint8_t[]> data;
        uint32_t size = 0;
        int rar3 = 0;
        if (rarExtractMember(platform::realDisk(), path.c_str(), e.name, data, size, rar3)) {
            total += size;
            // Version 15 members need not match.
            if (e.unpackVersion == 20 && (size != e.unpackedSize || ::crc32(0, data.get(), size) != e.fileCrc))
                failures++;
        }
    }
    return total;
}

// Sets bytes to the sum over all rounds, starting from zero on each call. failures is only added
// to, so main can pass one counter through every archive; a member that mismatches in each of 20
// rounds counts 20 times.
double timeArchive(const std::string& path, int rounds, uint64_t& bytes, int& failures) {
    bytes = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < rounds; i++) bytes += extractAll(path, failures);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Mixes literals, matches and audio stretches by weighted random draws. The fixed seed makes a
// build produce the same member each time, so the draws and their order are part of the data: an
// added or moved rng() call changes everything after it.
PackedMember syntheticMember() {
    std::mt19937 rng(12345);
    StreamWriter w;
    w.beginMember(false);
    w.tables(lzTables(1));
    const size_t target = 48u << 20;
    // These literals give the later matches something to refer back to. With nothing written yet,
    // reach below would be 0 and the modulo would divide by zero.
    for (int i = 0; i < 4096; i++) w.literal(static_cast<uint8_t>(rng()));
    while (w.memberSize() < target) {
        const uint32_t kind = rng() % 100;
        if (rng() % 1000 == 0) {
            // An audio stretch now and then, between LZ tables.
            w.tables(audioTables(1 + static_cast<int>(rng() % 4), rng()));
            // A square wave with a little noise: k 0 to 36 gives 78 to 86, k 37 to 73 gives 178 to
            // 186, and so on, always within a byte.
            for (int k = 0; k < 8000; k++) w.audio(static_cast<uint8_t>(128 + 50 * ((k / 37) % 2 ? 1 : -1) + rng() % 9));
            w.tables(lzTables(rng(), rng() % 2 == 0));
            continue;
        }
        if (kind < 40) {
            // The text has exactly 20 characters, so the modulo never picks its terminating NUL.
            for (int k = 0; k < 8; k++) w.literal(static_cast<uint8_t>("the quick brown fox "[rng() % 20]));
        } else if (kind < 80) {
            // Caps the distance at what the member already holds, and at 1 MiB. After 5000 bytes
            // reach is 5000: one draw in four may go back that far, the others at most 4096.
            const uint32_t reach = static_cast<uint32_t>(std::min<size_t>(w.memberSize(), 0x100000));
            const uint32_t distance = 1 + rng() % (rng() % 4 == 0 ? reach : std::min<uint32_t>(reach, 4096));
            w.match(10 + rng() % 240, distance);
        } else if (kind < 88) {
            w.oldDistance(1 + static_cast<int>(rng() % 4), 40 + rng() % 200);
        } else if (kind < 94) {
            w.shortMatch(1 + rng() % 256);
        } else {
            w.repeatLast();
        }
    }
    return w.endMember();
}

bool writeBytes(const char* path, const std::vector<uint8_t>& bytes) {
    OwnedFile f(std::fopen(path, "wb"));
    const bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size();
    // closeChecked stands first so that it runs even after a short write.
    return closeChecked(f) && ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::string corpus = std::string(VORN_SHARED_DIR) + "/corpus/rar";
    std::string syntheticOut;
    int rounds = 20;
    // This mode returns before anything is timed.
    if (argc == 3 && !std::strcmp(argv[1], "--write-synthetic")) {
        return writeBytes(argv[2], buildArchive({packedMember("synthetic.bin", syntheticMember())}, false)) ? 0 : 1;
    }
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--synthetic-out") && i + 1 < argc)
            syntheticOut = argv[++i];
        else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else
            corpus = argv[i];
    }

    int failures = 0;
    uint64_t corpusBytes = 0;
    double corpusSeconds = 0;
    if (fs::is_directory(corpus)) {
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(corpus))
            if (e.path().extension() == ".rar") files.push_back(e.path().string());
        // Directory iteration has no fixed order; sorting keeps the output lines comparable
        // between runs.
        std::sort(files.begin(), files.end());
        for (const std::string& f : files) {
            uint64_t bytes;
            // bytes covers all rounds, as s does: 40,000,000 bytes in 0.5 s print as 80.0 MB/s,
            // with the size of a single round beside it.
            const double s = timeArchive(f, rounds, bytes, failures);
            corpusBytes += bytes;
            corpusSeconds += s;
            std::printf("%-28s %10.1f MB/s  (%llu bytes x %d)\n", fs::path(f).filename().string().c_str(),
                        s > 0 ? bytes / s / 1e6 : 0.0, static_cast<unsigned long long>(bytes / rounds), rounds);
        }
        // Total bytes over total seconds, so slow archives weigh by their time; it is not the mean
        // of the speeds above.
        std::printf("%-28s %10.1f MB/s\n", "corpus total", corpusSeconds > 0 ? corpusBytes / corpusSeconds / 1e6 : 0.0);
    } else {
        std::printf("corpus not found at %s\n", corpus.c_str());
    }

    // Built and written before the clock starts, so packing is not timed.
    const PackedMember m = syntheticMember();
    const std::string path = syntheticOut.empty() ? (fs::temp_directory_path() / "rar_bench_synthetic.rar").string()
                                                  : syntheticOut;
    writeBytes(path.c_str(), buildArchive({packedMember("synthetic.bin", m)}, false));
    uint64_t synthBytes;
    // A fifth of the rounds, but at least one: 20 gives 4, and 3 gives 1.
    const int synthRounds = std::max(1, rounds / 5);
    const double s = timeArchive(path, synthRounds, synthBytes, failures);
    std::printf("%-28s %10.1f MB/s  (%zu bytes from %zu packed, x %d)\n", "synthetic member",
                s > 0 ? synthBytes / s / 1e6 : 0.0, m.expected.size(), m.packed.size(), synthRounds);
    // Only the temporary archive is removed; one named with --synthetic-out stays.
    if (syntheticOut.empty()) fs::remove(path);
    if (failures) std::printf("%d extractions did not give the recorded CRC\n", failures);
    return failures ? 1 : 0;
}
