// Decoding packed bytes from memory with a fresh decoder state.
#pragma once

#include <cstdio>
#include <memory>
#include <vector>

#include "readers/rar_decoder.h"
#include "support/test_support.h"

struct DecodeHarness {
    std::unique_ptr<uint8_t[]> window{new uint8_t[RAR_WINDOW_SIZE]()};  // zeroed, as the decoder expects
    std::unique_ptr<RarDecoder> decoder{new RarDecoder{}};

    DecodeHarness() { decoder->window = window.get(); }

    // Decodes one member; returns what it produced (empty when not wanted).
    std::vector<uint8_t> decode(const std::vector<uint8_t>& packed, uint32_t unpackedSize, bool continues,
                                bool wanted = true, uint32_t packedSize = UINT32_MAX) {
        std::FILE* f = testing_support::scratchFile();
        if (!packed.empty()) std::fwrite(packed.data(), 1, packed.size(), f);
        std::rewind(f);
        std::vector<uint8_t> out(wanted ? unpackedSize : 0);
        uint32_t size = 0;
        rarDecodeMember(*decoder, f, packedSize == UINT32_MAX ? static_cast<uint32_t>(packed.size()) : packedSize,
                        unpackedSize, continues, wanted ? out.data() : nullptr, wanted ? &size : nullptr);
        std::fclose(f);
        out.resize(size);
        return out;
    }
};
