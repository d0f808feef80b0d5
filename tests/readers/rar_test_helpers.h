// Decoding packed bytes from memory with a fresh decoder state.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "platform/disk.h"
#include "readers/rar_decoder.h"
#include "readers/rar_format.h"
#include "readers/rar_reader.h"
#include "support/test_support.h"

struct DecodeHarness {
    std::unique_ptr<uint8_t[]> window{new uint8_t[RAR_WINDOW_SIZE]()};  // zeroed, as the decoder expects
    std::unique_ptr<RarDecoder> decoder{new RarDecoder{}};

    DecodeHarness() { decoder->window = window.get(); }

    RarDecodeEnd end = RarDecodeEnd::Complete;  // how the last decode ended

    // Decodes one member; returns what it produced (empty when not wanted).
    std::vector<uint8_t> decode(const std::vector<uint8_t>& packed, uint32_t unpackedSize, bool continues,
                                bool wanted = true, uint32_t packedSize = UINT32_MAX) {
        std::FILE* f = testing_support::scratchFile();
        if (!packed.empty()) std::fwrite(packed.data(), 1, packed.size(), f);
        std::rewind(f);
        std::vector<uint8_t> out(wanted ? unpackedSize : 0);
        uint32_t size = 0;
        end = rarDecodeMember(*decoder, f, packedSize == UINT32_MAX ? static_cast<uint32_t>(packed.size()) : packedSize,
                        unpackedSize, continues, wanted ? out.data() : nullptr, wanted ? &size : nullptr);
        std::fclose(f);
        out.resize(size);
        return out;
    }
};

// The members as the one-pass reader lists them.
struct RarListed {
    std::string name;
    uint16_t nameLength;
    uint32_t size;
    uint32_t crc;
};

inline std::vector<RarListed> rarListed(const std::string& path) {
    std::vector<RarListed> v;
    ArchiveOpening opening = openRarReader(platform::realDisk(), path.c_str(), UINT32_MAX);
    ArchiveMember m;
    while (opening.reader && opening.reader->next(m))
        v.push_back({m.name, static_cast<uint16_t>(m.nameLength), m.size, m.crc});
    return v;
}

// The file blocks as the codec's walk gives them, with every field.
inline std::vector<RarFileBlock> rarBlocks(const std::string& path) {
    std::vector<RarFileBlock> v;
    RarArchive archive;
    RarFileBlock block;
    if (!rarOpenArchive(platform::realDisk(), path.c_str(), archive)) return v;
    while (static_cast<int>(v.size()) < RAR_LIST_MAX && rarNextFileBlock(archive, block)) {
        v.push_back(block);
        if (!rarSeekTo(archive.file.get(), block.nextOffset)) break;
    }
    return v;
}
