#include "readers/zip_fast_inflate.h"

#ifdef VORN_HAVE_LIBDEFLATE

#include <libdeflate.h>

#include <memory>
#include <new>

#include "run/crc32.h"

namespace {

struct FreeDecompressor {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Members above this are left to zipInflate, which never holds more than a
// block of their input.
constexpr uint32_t WHOLE_INPUT_MAX = 4u << 20;

}  // namespace

int zipInflateWhole(uint8_t* out, uint32_t outSize, uint32_t compressedSize, uint32_t crc, std::FILE* file) {
    if (compressedSize == 0 || outSize == 0 || compressedSize > WHOLE_INPUT_MAX) return 0;
    std::unique_ptr<uint8_t[]> in(new (std::nothrow) uint8_t[compressedSize + 1u]);
    std::unique_ptr<libdeflate_decompressor, FreeDecompressor> d(libdeflate_alloc_decompressor());
    if (!in || !d) return 0;
    if (std::fread(in.get(), 1, compressedSize, file) != compressedSize) return 0;
    in[compressedSize] = 0;  // the spare byte zipInflate offers behind the data
    size_t usedIn = 0, usedOut = 0;
    if (libdeflate_deflate_decompress_ex(d.get(), in.get(), compressedSize + 1u, out, outSize, &usedIn, &usedOut) !=
        LIBDEFLATE_SUCCESS)
        return 0;
    // libdeflate passes some streams zlib refuses (a code length repeat that
    // runs past the lengths, a distance code no distance has); the recorded
    // CRC turns away every one that gives anything but the member itself.
    return usedIn == compressedSize && usedOut == outSize && crc32Update(0, out, outSize) == crc;
}

int zipInflateFast(uint8_t* out, uint32_t outSize, uint32_t compressedSize, uint32_t crc, std::FILE* file,
                   ZipInflateInput& input) {
    const long start = std::ftell(file);
    if (start < 0) return zipInflate(out, outSize, compressedSize, file, input);
    if (zipInflateWhole(out, outSize, compressedSize, crc, file)) return 0;
    if (std::fseek(file, start, SEEK_SET) != 0) return -1;
    return zipInflate(out, outSize, compressedSize, file, input);
}

bool zipFastInflateBuiltIn() { return true; }

#else

int zipInflateFast(uint8_t* out, uint32_t outSize, uint32_t compressedSize, uint32_t, std::FILE* file,
                   ZipInflateInput& input) {
    return zipInflate(out, outSize, compressedSize, file, input);
}

int zipInflateWhole(uint8_t*, uint32_t, uint32_t, uint32_t, std::FILE*) { return 0; }

bool zipFastInflateBuiltIn() { return false; }

#endif
