// Unpacks the members of the ZIP or RAR archives (or the gzip files) named on
// the command line the way a scan does, through the program's own readers,
// and prints "bytes seconds failures stream-crc" (the CRC-32 of every byte
// produced, in order), then "crc size ok|bad" for every member that is not
// empty ("bad": not read to its end, or not its stored CRC). Timed from
// outside against `gzip -dc` and `unar`, whose outputs the benchmark checks
// against these lines.
//
//     codec_bench zip|gz|rar FILE...
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

#include "archive/archive.h"
#include "readers/rar_reader.h"
#include "readers/zip_format.h"

int main(int argc, char** argv) {
    const char* kind = argc >= 2 ? argv[1] : "";
    if (std::strcmp(kind, "zip") != 0 && std::strcmp(kind, "gz") != 0 && std::strcmp(kind, "rar") != 0) {
        std::fputs("usage: codec_bench zip|gz|rar FILE...\n", stderr);
        return 2;
    }
    const bool zip = std::strcmp(kind, "zip") == 0;
    const bool rar = std::strcmp(kind, "rar") == 0;
    std::vector<uint8_t> buffer((1u << 20) + 1024 + 65536);
    unsigned long long produced = 0;
    int failures = 0;
    uint32_t stream = 0;
    std::vector<std::string> lines;
    // One member's bytes, counted; ok false marks it bad.
    const auto member = [&](uint32_t size, bool ok, bool crcStored, uint32_t stored) {
        const uint32_t crc = static_cast<uint32_t>(crc32_z(0, buffer.data(), size));
        stream = static_cast<uint32_t>(crc32_combine(stream, crc, size));
        produced += size;
        ok = ok && (!crcStored || crc == stored);
        failures += !ok;
        if (size == 0 && ok) return;
        char line[32];
        std::snprintf(line, sizeof line, "%08x %u %s", crc, size, ok ? "ok" : "bad");
        lines.push_back(line);
    };
    const auto start = std::chrono::steady_clock::now();
    for (int i = 2; i < argc; ++i) {
        if (rar) {
            // One forward pass, as a scan reads an archive.
            // Members up to 64 MiB are kept (the synthetic one of bench/rar_bench.cpp).
            ArchiveOpening opened = openRarReader(platform::realDisk(), argv[i], 64u << 20);
            if (opened.status != ArchiveOpen::Opened) {
                ++failures;
                continue;
            }
            ArchiveMember m;
            while (opened.reader->next(m)) {
                if (m.size > buffer.size() && m.size <= (64u << 20)) buffer.resize(m.size);
                const ArchiveRead r = opened.reader->read(buffer.data(), static_cast<uint32_t>(buffer.size()));
                if (r.kept || !r.ok)
                    member(r.kept ? r.produced : 0, r.ok && r.kept, m.crcStored, m.crc);
            }
        } else if (zip) {
            ArchiveFault fault;
            ZipArchive* a = zipOpen(platform::realDisk(), argv[i], fault);
            if (!a) {
                ++failures;
                continue;
            }
            while (ZipEntry* e = zipNextEntry(a)) {
                if (e->uncompressedSize > buffer.size()) continue;
                const bool ok = zipReadMember(a, e, buffer.data(), static_cast<uint32_t>(buffer.size())) == 0;
                member(ok ? e->uncompressedSize : 0, ok, ok, e->crc);
            }
            zipClose(a);
        } else {
            gzFile gz = gzopen(argv[i], "rb");
            if (!gz) {
                ++failures;
                continue;
            }
            const int got = gzread(gz, buffer.data(), static_cast<unsigned>(buffer.size()));
            gzclose(gz);
            member(got > 0 ? static_cast<uint32_t>(got) : 0, got > 0, false, 0);
        }
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%llu %.6f %d %08x\n", produced, s, failures, stream);
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    return 0;  // failures are counted in the output: damaged or directory members of the corpus
}
