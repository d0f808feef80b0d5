// Packs files into a RAR 2.0 archive with the test packer, finding matches
// greedily, so the benchmark collection holds RAR images. Each file becomes a
// member under its own base name; --solid makes one stream of them all (each
// member still matches only within itself).
//
//     rar_pack [--solid] OUTPUT INPUT...
#include <cstdio>
#include <string>
#include <vector>

#include "support/rar_stream_writer.h"

using namespace rar_writer;

namespace {

constexpr uint32_t WINDOW = 0x100000;
constexpr int HASH_BITS = 16;
constexpr size_t PADDING = 4;

uint32_t hash4(const uint8_t* p) {
    const uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return (v * 2654435761u) >> (32 - HASH_BITS);
}

PackedMember pack(StreamWriter& w, const std::vector<uint8_t>& in, bool continues) {
    w.beginMember(continues);
    w.tables(lzTables(7));
    std::vector<int64_t> last(size_t{1} << HASH_BITS, -1);
    size_t i = 0;
    while (i < in.size()) {
        uint32_t best = 0, dist = 0;
        if (i + 4 <= in.size()) {
            const uint32_t h = hash4(&in[i]);
            const int64_t cand = last[h];
            last[h] = static_cast<int64_t>(i);
            if (cand >= 0 && i - static_cast<size_t>(cand) <= WINDOW) {
                const uint32_t d = static_cast<uint32_t>(i - static_cast<size_t>(cand));
                const uint32_t add = 3 + (d >= 0x2000) + (d >= 0x40000);
                const size_t limit = std::min<size_t>(in.size() - i, add + 255);
                size_t n = 0;
                while (n < limit && in[static_cast<size_t>(cand) + n] == in[i + n]) ++n;
                if (n >= add + 1) {
                    best = static_cast<uint32_t>(n);
                    dist = d;
                }
            }
        }
        if (best) {
            w.match(best, dist);
            i += best;
        } else {
            w.literal(in[i]);
            ++i;
        }
    }
    return w.endMember();
}

bool readFile(const char* path, std::vector<uint8_t>& data) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool solid = argc >= 2 && std::string(argv[1]) == "--solid";
    const int first = solid ? 2 : 1;
    if (argc < first + 2) {
        std::fputs("usage: rar_pack [--solid] OUTPUT INPUT...\n", stderr);
        return 2;
    }
    std::vector<ArchiveMember> members;
    StreamWriter solidWriter;
    for (int i = first + 1; i < argc; ++i) {
        std::vector<uint8_t> data;
        if (!readFile(argv[i], data)) return 1;
        StreamWriter own;
        const bool continues = solid && i > first + 1;
        const PackedMember m = pack(solid ? solidWriter : own, data, continues);
        if (m.expected != data) return 1;  // the packer's own model disagrees: no archive
        const std::string path = argv[i];
        ArchiveMember member = packedMember(path.substr(path.find_last_of('/') + 1), m, continues);
        // unar's decoder reads a little ahead of the last symbol; bytes past
        // the end of the stream are never decoded.
        member.data.insert(member.data.end(), PADDING, 0);
        members.push_back(member);
    }
    const std::vector<uint8_t> bytes = buildArchive(members, solid);
    std::FILE* f = std::fopen(argv[first], "wb");
    if (!f) return 1;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok ? 0 : 1;
}
