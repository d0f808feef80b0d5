// DAT loading, a program for bench/dat_bench.py, not a test:
//   dat_bench load FILE         loads the DAT; prints its counts and the
//                               cost of a lookup by CRC (in-process)
//   dat_bench floor FILE        what any reader of the file pays: its bytes
//                               read in the loader's pieces and parsed, by
//                               expat with no handlers (XML), or cut into
//                               words, quoted texts and parentheses (text)
#include <expat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "dat/dat_load.h"
#include "platform/disk.h"
#include "platform/owned_file.h"

namespace {

int floorOf(const char* path) {
    const OwnedFile f(std::fopen(path, "rb"));
    if (!f) return std::fprintf(stderr, "cannot open %s\n", path), 1;
    XML_Parser p = XML_ParserCreate(nullptr);
    static char buf[64 * 1024];
    bool xml = false, first = true, inWord = false, inQuote = false;
    unsigned long long bytes = 0, tokens = 0;
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f.get())) > 0; first = false) {
        if (first) xml = buf[0] == '<';
        bytes += n;
        if (xml && XML_Parse(p, buf, static_cast<int>(n), 0) != XML_STATUS_OK)
            return std::fprintf(stderr, "%s\n", XML_ErrorString(XML_GetErrorCode(p))), 1;
        if (xml) continue;
        for (size_t i = 0; i < n; ++i) {
            const char c = buf[i];
            if (inQuote) {
                inQuote = c != '"';
                continue;
            }
            const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
            const bool mark = c == '(' || c == ')' || c == '"';
            tokens += mark || (!space && !inWord);
            inWord = !space && !mark;
            inQuote = c == '"';
        }
    }
    if (xml) XML_Parse(p, buf, 0, 1);
    XML_ParserFree(p);
    std::printf("floor %llu bytes %llu tokens\n", bytes, tokens);
    return 0;
}

int load(const char* path) {
    const DatLoad l = loadDat(platform::realDisk(), path);
    if (!l.ok) return std::fputs(l.error.c_str(), stderr), 1;
    const DatCatalogue& cat = l.catalogue;
    // Lookups: every entry's CRC, and as many CRCs that are not there.
    std::mt19937 rng(7);
    const auto start = std::chrono::steady_clock::now();
    long found = 0;
    for (int i = 0; i < cat.size(); ++i) {
        found += cat.findByCrc(cat.entry(i).crc) >= 0;
        found += cat.findByCrc(static_cast<uint32_t>(rng())) >= 0;
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    std::printf("taken %d seen %d found %ld lookup-ns %.1f\n", cat.size(), cat.entriesSeen(), found,
                cat.size() ? ns / (2.0 * cat.size()) : 0.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && !std::strcmp(argv[1], "load")) return load(argv[2]);
    if (argc == 3 && !std::strcmp(argv[1], "floor")) return floorOf(argv[2]);
    std::fprintf(stderr, "usage: dat_bench load|floor FILE\n");
    return 2;
}
