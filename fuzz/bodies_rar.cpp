// Fuzz bodies of the RAR reader: listing and extraction of whole archives,
// and the RAR 2.0 decoder on raw packed data.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "run/run.h"
#include "fuzz_bodies.h"
#include "fuzz_support.h"
#include "archive/archive.h"
#include "readers/rar_format.h"
#include "readers/rar_reader.h"
#include "readers/rar_decoder.h"
#include "scan/identify.h"
#include "scan/archive_members.h"

namespace fuzzing {

namespace {

// Distinct member names extracted per input; more only repeat the work.
constexpr int EXTRACT_MAX = 32;

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};

struct Listed {
    std::string name;
    uint32_t size;
    uint32_t crc;
};

// The members as the one-pass reader lists them.
std::vector<Listed> listed(const std::string& path) {
    std::vector<Listed> v;
    ArchiveOpening opening = openRarReader(platform::realDisk(), path.c_str(), IMAGE_MAX_SIZE);
    ArchiveMember m;
    while (opening.reader && opening.reader->next(m)) {
        FUZZ_CHECK(m.nameLength <= RAR_NAME_MAX);
        FUZZ_CHECK(std::strlen(m.name) <= m.nameLength);
        v.push_back({m.name, m.size, m.crc});
    }
    FUZZ_CHECK(v.size() <= static_cast<size_t>(RAR_LIST_MAX));
    return v;
}

uint32_t take(const uint8_t*& p, const uint8_t* end, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | (p < end ? *p++ : 0);
    return v;
}

}  // namespace

int rarArchive(const uint8_t* data, size_t size) {
    clearScratch();
    const std::string path = writeScratch("input.rar", data, size);

    const std::vector<Listed> members = listed(path);

    // Every listed name extracted with one shared budget, as the member
    // handler does; a kept result fits the size the first such member lists.
    RarBudget budget;
    std::vector<std::string> done;
    for (const Listed& e : members) {
        if (static_cast<int>(done.size()) >= EXTRACT_MAX) break;
        if (std::find(done.begin(), done.end(), e.name) != done.end()) continue;
        done.emplace_back(e.name);
        uint32_t listed = 0;
        for (const Listed& f : members)
            if (rarSameName(f.name.c_str(), e.name.c_str())) {
                listed = f.size;
                break;
            }
        std::unique_ptr<uint8_t[]> out;
        uint32_t produced = 0;
        int rar3 = 0;
        RarDecodeEnd end = RarDecodeEnd::Complete;
        const int r = rarExtractMember(platform::realDisk(), path.c_str(), e.name.c_str(), out, produced, rar3, &budget,
                                       IMAGE_MAX_SIZE, &end);
        FUZZ_CHECK(r == 0 || r == 1);
        FUZZ_CHECK(rar3 == 0 || rar3 == 1);
        if (r == 0) FUZZ_CHECK(!out);
        if (r == 1 && out) FUZZ_CHECK(produced <= listed);
        // The member's data ends complete exactly when it gives its whole size.
        if (r == 1) FUZZ_CHECK((end == RarDecodeEnd::Complete) == (produced == listed));
    }

    // One forward pass gives, member by member, what extraction by name
    // gives with a budget of its own for the same members.
    {
        ArchiveOpening opening = openRarReader(platform::realDisk(), path.c_str(), IMAGE_MAX_SIZE);
        if (!members.empty()) FUZZ_CHECK(opening.status == ArchiveOpen::Opened);
        RarBudget byNameBudget;
        size_t k = 0;
        ArchiveMember m;
        int read = 0;
        while (opening.reader && opening.reader->next(m) && read < EXTRACT_MAX) {
            FUZZ_CHECK(k < members.size());
            const Listed& e = members[k++];
            FUZZ_CHECK(e.name == m.name && m.size == e.size && m.crc == e.crc);
            const uint32_t listed = e.size;
            if (listed > 1u << 20) continue;
            ++read;
            std::vector<uint8_t> buffer(static_cast<size_t>(listed) + 1, 0xA5);
            const ArchiveRead r = opening.reader->read(buffer.data(), listed);
            std::unique_ptr<uint8_t[]> out;
            uint32_t produced = 0;
            int rar3 = 0;
            const int ok = rarExtractMember(platform::realDisk(), path.c_str(), m.name, out, produced, rar3, &byNameBudget, IMAGE_MAX_SIZE);
            // The pass never spends more than calls that start over, so it
            // may succeed where they ran out of budget, never the other way.
            FUZZ_CHECK(!(ok == 1 && !r.ok));
            if (ok == 1 && r.ok) {
                FUZZ_CHECK(r.produced == produced);
                FUZZ_CHECK(r.kept == (out != nullptr));
                if (out) {
                    const uint32_t have = std::min(produced, listed);
                    FUZZ_CHECK(std::memcmp(buffer.data(), out.get(), have) == 0);
                    for (uint32_t i = have; i < listed; ++i) FUZZ_CHECK(buffer[i] == 0);
                }
            }
        }
    }

    for (int mode = 0; mode < 2; ++mode) {
        auto run = quietRun();
        if (mode == 0) run->opt.scanMode = 1;
        else run->opt.listMode = 1;
        readArchiveFile(*run, path.c_str());
        for (int i = 0; i < CATALOGUE_SIZE; ++i) FUZZ_CHECK(run->runCount[i] >= 0);
    }
    return 0;
}

// Input: a member count (1 to 4), then for each member three bytes of
// unpacked size (below 2 MiB, so the window wraps), three bytes of packed
// size and a flag byte (1: continues the solid stream, 2: output kept,
// 4: output counted); the rest is the packed data the members read in turn.
int rarDecoder(const uint8_t* data, size_t size) {
    const uint8_t* p = data;
    const uint8_t* const end = data + size;
    struct Member {
        uint32_t unpacked, packed;
        uint8_t flags;
    };
    const int members = 1 + static_cast<int>(take(p, end, 1) & 3);
    std::vector<Member> list;
    for (int i = 0; i < members; ++i) {
        Member m;
        m.unpacked = take(p, end, 3) & 0x1FFFFF;
        m.packed = take(p, end, 3);
        m.flags = static_cast<uint8_t>(take(p, end, 1));
        list.push_back(m);
    }
    clearScratch();
    const size_t packedBytes = static_cast<size_t>(end - p);
    const std::string path = writeScratch("packed.bin", p, packedBytes);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    FUZZ_CHECK(f != nullptr);

    // Decodes one member from `offset` with `decoder`; the output when kept.
    const auto decode = [&](RarDecoder& decoder, const Member& m, uint64_t offset, bool continues,
                            std::vector<uint8_t>& out) {
        FUZZ_CHECK(std::fseek(f, static_cast<long>(std::min<uint64_t>(offset, packedBytes)), SEEK_SET) == 0);
        const bool keep = (m.flags & 2) != 0;
        const bool counted = keep || (m.flags & 4) != 0;
        out.assign(keep ? m.unpacked : 0, 0);
        uint32_t produced = 0;
        const uint64_t readBefore = decoder.inputRead;
        const RarDecodeEnd end = rarDecodeMember(decoder, f, m.packed, m.unpacked, continues,
                                                 keep ? out.data() : nullptr, counted ? &produced : nullptr);
        FUZZ_CHECK(decoder.inputRead - readBefore <= m.packed);
        FUZZ_CHECK(produced <= m.unpacked);
        if (!counted) FUZZ_CHECK(produced == 0 && end != RarDecodeEnd::Overrun);
        // A counted member is whole exactly when decoding says so.
        if (counted) FUZZ_CHECK((end == RarDecodeEnd::Complete) == (produced == m.unpacked));
        out.resize(keep ? produced : 0);
    };
    struct Decoder {
        std::unique_ptr<uint8_t, FreeDeleter> window{static_cast<uint8_t*>(std::calloc(RAR_WINDOW_SIZE, 1))};
        std::unique_ptr<RarDecoder> state = std::make_unique<RarDecoder>();
        Decoder() { state->window = window.get(); }
    };

    Decoder stream;
    uint64_t offset = 0;
    std::vector<uint8_t> out, fresh;
    for (size_t i = 0; i < list.size(); ++i) {
        const Member& m = list[i];
        const bool continues = (m.flags & 1) != 0;
        std::vector<uint8_t> input(stream.state->inputBuffer, stream.state->inputBuffer + sizeof stream.state->inputBuffer);
        decode(*stream.state, m, offset, continues, out);
        // A member that starts a stream owes nothing to the members before
        // it but the input bytes a short read leaves in place: a decoder that
        // saw them must give what a new one with the same input bytes gives.
        if (i > 0 && !continues && (m.flags & 2)) {
            Decoder alone;
            std::copy(input.begin(), input.end(), alone.state->inputBuffer);
            decode(*alone.state, m, offset, false, fresh);
            FUZZ_CHECK(out == fresh);
        }
        offset += m.packed;
    }
    std::fclose(f);
    return 0;
}

}  // namespace fuzzing
