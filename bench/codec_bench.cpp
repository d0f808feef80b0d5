// Unpacks the members of the ZIP or RAR archives (or the gzip files) named on
// the command line the way a scan does, through the program's own readers,
// and prints the bytes produced. Timed from outside against `gzip -dc` and
// `unar`.
//
//     codec_bench zip|gz|rar FILE...
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>
#include <zlib.h>

#include "archive/archive.h"
#include "rar/rar_archive.h"
#include "zip/zip_reader.h"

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
    const auto start = std::chrono::steady_clock::now();
    for (int i = 2; i < argc; ++i) {
        if (rar) {
            // One forward pass, as a scan reads an archive.
            ArchiveOpening opened = openRarReader(platform::realDisk(), argv[i], static_cast<uint32_t>(buffer.size()));
            if (opened.status != ArchiveOpen::Opened) {
                ++failures;
                continue;
            }
            ArchiveMember m;
            while (opened.reader->next(m)) {
                const ArchiveRead r = opened.reader->read(buffer.data(), static_cast<uint32_t>(buffer.size()));
                if (r.ok)
                    produced += r.produced;
                else
                    ++failures;
            }
        } else if (zip) {
            ZipArchive* a = zipOpen(platform::realDisk(), argv[i], ZipReporter{});
            if (!a) {
                ++failures;
                continue;
            }
            while (ZipEntry* e = zipNextEntry(a)) {
                if (e->uncompressedSize > buffer.size()) continue;
                if (zipReadMember(a, e, buffer.data(), static_cast<uint32_t>(buffer.size())) != 0) {
                    ++failures;
                    continue;
                }
                produced += e->uncompressedSize;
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
            if (got <= 0) {
                ++failures;
                continue;
            }
            produced += static_cast<unsigned>(got);
        }
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%llu %.6f %d\n", produced, s, failures);
    return 0;  // failures are counted in the output: damaged or directory members of the corpus
}
