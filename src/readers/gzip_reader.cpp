#include "readers/gzip_reader.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <zlib.h>

#ifdef VORN_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "platform/disk.h"
#include "platform/platform.h"
#include "run/byte_order.h"

namespace {

struct GzCloser {
    void operator()(gzFile gz) const { gzclose(gz); }
};

// Files above this are left to zlib, which never holds more than a block of
// them: a member of the largest image a gzip file may hold, with room for
// its header and for data that does not pack.
constexpr long WHOLE_FILE_MAX = (1L << 20) + (64L << 10);

// The one call, on the file read whole from its start into memory; false
// when the file is above the limit (or no longer has the size it had at
// open) or the call cannot vouch for the member.
bool decodeWholeFile(std::FILE* f, long fileSize, uint8_t* to, uint32_t size) {
    if (fileSize < 0 || fileSize > WHOLE_FILE_MAX || std::fseek(f, 0, SEEK_SET) != 0) return false;
    const size_t n = static_cast<size_t>(fileSize);
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[n + 1]);
    return bytes && std::fread(bytes.get(), 1, n + 1, f) == n && gzipDecodeWhole(bytes.get(), n, to, size);
}

// The file opened at open() is the one read: it is kept until close().
class GzipReader final : public ArchiveReader {
public:
    GzipReader(OwnedFile file, uint32_t size, uint32_t crc, long fileSize)
        : file_(std::move(file)), size_(size), crc_(crc), fileSize_(fileSize) {}

    bool next(ArchiveMember& member) override {
        if (given_ || !file_) return false;
        given_ = true;
        member.name = "";
        member.nameLength = 0;
        member.size = size_;
        member.crcStored = true;
        member.crc = crc_;
        return true;
    }

    ArchiveRead read(uint8_t* to, uint32_t room) override {
        if (!given_ || !file_ || !to) return {};
        const uint32_t want = size_ < room ? size_ : room;
        if (gzipFastBuiltIn() && want == size_ && decodeWholeFile(file_.get(), fileSize_, to, size_)) {
            ArchiveRead r;
            r.ok = r.kept = true;
            r.produced = size_;
            return r;
        }
        return gzipReadWithZlib(file_.get(), to, want, size_);
    }

    // read() takes the file from its start each time.
    bool restart() override {
        given_ = false;
        return file_ != nullptr;
    }

    void close() override { file_.reset(); }

private:
    OwnedFile file_;
    uint32_t size_;
    uint32_t crc_;
    long fileSize_;  // where the trailer ends: the file's size at open, or -1
    bool given_ = false;
};

// The identification bytes and the trailer; fileSize is where the trailer
// ends, -1 without one.
bool readHead(std::FILE* f, uint32_t& crc, uint32_t& size, long& fileSize) {
    uint8_t id[2];
    if (std::fread(id, 1, 2, f) != 2 || id[0] != 0x1F || id[1] != 0x8B) return false;
    uint8_t trailer[8];
    if (std::fseek(f, -8, SEEK_END) == 0 && std::fread(trailer, 1, 8, f) == 8) {
        crc = le32(trailer);
        size = le32(trailer + 4);
        fileSize = std::ftell(f);
    }
    return true;
}

}  // namespace

ArchiveRead gzipReadWithZlib(std::FILE* file, uint8_t* to, uint32_t want, uint32_t statedSize) {
    ArchiveRead r;
    // zlib reads from where the descriptor stands: the start.
    if (std::fseek(file, 0, SEEK_SET) != 0) return r;
    const int fd = platform::duplicateDescriptor(file);
    if (fd < 0) return r;
    std::unique_ptr<std::remove_pointer_t<gzFile>, GzCloser> gz(gzdopen(fd, "rb"));
    if (!gz) {
        platform::closeDescriptor(fd);  // gzdopen takes it only when it succeeds
        return r;
    }
    const int got = want ? gzread(gz.get(), to, want) : 0;
    if (got <= 0) return r;
    uint8_t beyond;
    if (want == statedSize && static_cast<uint32_t>(got) == want && gzread(gz.get(), &beyond, 1) != 0) return r;
    std::memset(to + got, 0, want - static_cast<uint32_t>(got));
    r.ok = true;
    r.kept = true;
    r.produced = static_cast<uint32_t>(got);
    return r;
}

#ifdef VORN_HAVE_LIBDEFLATE

namespace {

struct FreeDecompressor {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

constexpr uint8_t FLAG_HEADER_CRC = 0x02;

}  // namespace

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

ArchiveOpening openGzipReader(OwnedFile f) {
    ArchiveOpening opening;
    if (!f) return opening;
    std::setvbuf(f.get(), nullptr, _IONBF, 0);  // a few whole reads, each after a seek
    uint32_t crc = 0;
    uint32_t size = 0;
    long fileSize = -1;
    if (!readHead(f.get(), crc, size, fileSize)) {
        opening.status = ArchiveOpen::NotArchive;
        return opening;
    }
    opening.reader.reset(new (std::nothrow) GzipReader(std::move(f), size, crc, fileSize));
    opening.status = opening.reader ? ArchiveOpen::Opened : ArchiveOpen::Unreadable;
    return opening;
}

ArchiveOpening openGzipReader(platform::Disk& disk, const char* fileName) {
    return openGzipReader(OwnedFile(disk.openEntry(fileName)));
}
