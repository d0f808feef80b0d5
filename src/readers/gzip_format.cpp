/*
 * Reads a gzip file's trailer and unpacks its member by one of two routes. The libdeflate route
 * needs the whole file in memory and gives exactly the stated size or fails, possibly after
 * writing to the output; the zlib route streams from the descriptor and accepts a short stream.
 * Callers read the head first, as both routes depend on the stated size.
 */
#include "readers/gzip_format.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <zlib.h>

#ifdef VORN_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "platform/disk.h"
#include "platform/platform.h"
#include "readers/signatures.h"
#include "run/byte_order.h"

namespace {

struct GzCloser {
    void operator()(gzFile gz) const { gzclose(gz); }
};

}  // namespace

bool gzipDecodeWholeFile(std::FILE* f, long fileSize, uint8_t* to, uint32_t size) {
    if (fileSize < 0 || fileSize > GZIP_WHOLE_FILE_MAX || std::fseek(f, 0, SEEK_SET) != 0) return false;
    const size_t n = static_cast<size_t>(fileSize);
    // One byte more than expected is asked for, so a file that has grown since its size was taken
    // is noticed: for n = 100, only a read of exactly 100 passes.
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[n + 1]);
    return bytes && std::fread(bytes.get(), 1, n + 1, f) == n && gzipDecodeWhole(bytes.get(), n, to, size);
}

uint32_t gzipDecodeWholeBytes(const uint8_t* file, size_t fileSize, uint8_t* to, uint32_t room) {
    if (fileSize < 8 + sizeof GZIP_SIGNATURE || fileSize > static_cast<size_t>(GZIP_WHOLE_FILE_MAX) ||
        std::memcmp(file, GZIP_SIGNATURE, sizeof GZIP_SIGNATURE) != 0)
        return 0;
    const uint32_t size = le32(file + fileSize - 4);
    return size <= room && gzipDecodeWhole(file, fileSize, to, size) ? size : 0;
}

// Expects the stream at its start. Without a trailer the outputs are left untouched, so the caller
// must set their defaults beforehand.
bool gzipReadHead(std::FILE* f, uint32_t& crc, uint32_t& size, long& fileSize) {
    uint8_t id[sizeof GZIP_SIGNATURE];
    if (std::fread(id, 1, sizeof id, f) != sizeof id || std::memcmp(id, GZIP_SIGNATURE, sizeof id) != 0) return false;
    uint8_t trailer[8];
    if (std::fseek(f, -8, SEEK_END) == 0 && std::fread(trailer, 1, 8, f) == 8) {
        crc = le32(trailer);
        size = le32(trailer + 4);
        fileSize = std::ftell(f);
    }
    return true;
}

bool gzipReadWithZlib(std::FILE* file, uint8_t* to, uint32_t want, uint32_t statedSize, uint32_t& produced) {
    produced = 0;
    // zlib reads from where the descriptor stands: the start.
    if (std::fseek(file, 0, SEEK_SET) != 0) return false;
    // gzclose closes the descriptor it was given, so zlib gets a duplicate and the caller's stream
    // stays open. Both share one file position, hence the seek before each use.
    const int fd = platform::duplicateDescriptor(file);
    if (fd < 0) return false;
    std::unique_ptr<std::remove_pointer_t<gzFile>, GzCloser> gz(gzdopen(fd, "rb"));
    if (!gz) {
        platform::closeDescriptor(fd);  // gzdopen takes it only when it succeeds
        return false;
    }
    const int got = want ? gzread(gz.get(), to, want) : 0;
    if (got <= 0) return false;
    uint8_t beyond;
    // Asking past the end makes zlib check the trailer: further data gives 1, a bad CRC gives -1,
    // and both are refused.
    if (want == statedSize && static_cast<uint32_t>(got) == want && gzread(gz.get(), &beyond, 1) != 0) return false;
    // With want 1000 and 600 bytes read, bytes 600 to 999 become zero and produced is 600.
    std::memset(to + got, 0, want - static_cast<uint32_t>(got));
    produced = static_cast<uint32_t>(got);
    return true;
}

#ifdef VORN_HAVE_LIBDEFLATE

namespace {

struct FreeDecompressor {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

constexpr uint8_t FLAG_HEADER_CRC = 0x02;

}  // namespace

// The 18-byte minimum is the ten-byte fixed header plus the eight-byte trailer.
bool gzipDecodeWhole(const uint8_t* file, size_t fileSize, uint8_t* to, uint32_t size) {
    // zlib checks a header CRC that libdeflate passes over: such a file is
    // left to zlib. Both refuse other methods and the reserved flags.
    if (size == 0 || fileSize < 18 || (file[3] & FLAG_HEADER_CRC)) return false;
    std::unique_ptr<libdeflate_decompressor, FreeDecompressor> d(libdeflate_alloc_decompressor());
    if (!d) return false;
    size_t usedIn = 0, usedOut = 0;
    // libdeflate checks the member's CRC and size against its trailer, which
    // is the file's own when the member ends where the file does.
    return libdeflate_gzip_decompress_ex(d.get(), file, fileSize, to, size, &usedIn, &usedOut) == LIBDEFLATE_SUCCESS &&
           usedIn == fileSize && usedOut == size;
}

bool gzipFastBuiltIn() { return true; }

#else

bool gzipDecodeWhole(const uint8_t*, size_t, uint8_t*, uint32_t) { return false; }

bool gzipFastBuiltIn() { return false; }

#endif
