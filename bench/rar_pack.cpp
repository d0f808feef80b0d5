// Packs files into a RAR 2.0 archive with the test packer, finding matches
// greedily, so the benchmark collection holds RAR images. Each file becomes a
// member under its own base name.
//
//     rar_pack [--solid] OUTPUT INPUT...
//
// With --solid the members form one solid stream.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/owned_file.h"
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

// Finds matches greedily over everything packed so far, so that in a solid
// archive a member may refer back into the members before it.
struct Packer {
    StreamWriter w;
    std::vector<int64_t> last = std::vector<int64_t>(size_t{1} << HASH_BITS, -1);
    std::vector<uint8_t> all;

    PackedMember pack(const std::vector<uint8_t>& in, bool continues) {
        if (!continues) {
            std::fill(last.begin(), last.end(), -1);
            all.clear();
        }
        w.beginMember(continues);
        if (!continues) w.tables(lzTables(7));
        const size_t start = all.size();
        all.insert(all.end(), in.begin(), in.end());
        size_t i = start;
        while (i < all.size()) {
            uint32_t best = 0, dist = 0;
            if (i + 4 <= all.size()) {
                const uint32_t h = hash4(&all[i]);
                const int64_t cand = last[h];
                last[h] = static_cast<int64_t>(i);
                if (cand >= 0 && i - static_cast<size_t>(cand) <= WINDOW) {
                    const uint32_t d = static_cast<uint32_t>(i - static_cast<size_t>(cand));
                    const uint32_t add = 3 + (d >= 0x2000) + (d >= 0x40000);
                    const size_t limit = std::min<size_t>(all.size() - i, add + 255);
                    size_t n = 0;
                    while (n < limit && all[static_cast<size_t>(cand) + n] == all[i + n]) ++n;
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
                w.literal(all[i]);
                ++i;
            }
        }
        return w.endMember();
    }
};

bool readFile(const char* path, std::vector<uint8_t>& data) {
    const OwnedFile f(std::fopen(path, "rb"));
    if (!f) return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) data.insert(data.end(), buf, buf + n);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool solid = argc > 1 && std::string(argv[1]) == "--solid";
    if (solid) {
        --argc;
        ++argv;
    }
    if (argc < 3) {
        std::fputs("usage: rar_pack [--solid] OUTPUT INPUT...\n", stderr);
        return 2;
    }
    std::vector<ArchiveMember> members;
    Packer packer;
    for (int i = 2; i < argc; ++i) {
        std::vector<uint8_t> data;
        if (!readFile(argv[i], data)) return 1;
        const bool continues = solid && i > 2;
        const PackedMember m = packer.pack(data, continues);
        if (m.expected != data) return 1;  // the packer's own model disagrees: no archive
        const std::string path = argv[i];
        ArchiveMember member = packedMember(path.substr(path.find_last_of('/') + 1), m, continues);
        // unar's decoder reads a little ahead of the last symbol; bytes past
        // the end of the stream are never decoded.
        member.data.insert(member.data.end(), PADDING, 0);
        members.push_back(member);
    }
    const std::vector<uint8_t> bytes = buildArchive(members, solid);
    OwnedFile f(std::fopen(argv[1], "wb"));
    if (!f) return 1;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size();
    return closeChecked(f) && ok ? 0 : 1;
}
