#include "gzip/gzip_reader.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <zlib.h>

#include "platform/disk.h"
#include "platform/platform.h"
#include "run/byte_order.h"
#include "run/owned_file.h"

namespace {

struct GzCloser {
    void operator()(gzFile gz) const { gzclose(gz); }
};

// The file opened at open() is the one read: it is kept until close().
class GzipReader final : public ArchiveReader {
public:
    GzipReader(OwnedFile file, uint32_t size, uint32_t crc) : file_(std::move(file)), size_(size), crc_(crc) {}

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

    // Never more than the trailer announced; a stream shorter than its
    // trailer reads as zeros after its end, and one that holds more (a
    // second member, or a size past 4 GiB of which the trailer keeps the low
    // bits) does not read: the image ends where the stream ends.
    ArchiveRead read(uint8_t* to, uint32_t room) override {
        ArchiveRead r;
        if (!given_ || !file_ || !to) return r;
        // zlib reads from where the descriptor stands: the start.
        if (std::fseek(file_.get(), 0, SEEK_SET) != 0) return r;
        const int fd = platform::duplicateDescriptor(file_.get());
        if (fd < 0) return r;
        std::unique_ptr<std::remove_pointer_t<gzFile>, GzCloser> gz(gzdopen(fd, "rb"));
        if (!gz) {
            platform::closeDescriptor(fd);  // gzdopen takes it only when it succeeds
            return r;
        }
        const uint32_t want = size_ < room ? size_ : room;
        const int got = want ? gzread(gz.get(), to, want) : 0;
        if (got <= 0) return r;
        uint8_t beyond;
        if (want == size_ && static_cast<uint32_t>(got) == want && gzread(gz.get(), &beyond, 1) != 0) return r;
        std::memset(to + got, 0, want - static_cast<uint32_t>(got));
        r.ok = true;
        r.kept = true;
        r.produced = static_cast<uint32_t>(got);
        return r;
    }

    void close() override { file_.reset(); }

private:
    OwnedFile file_;
    uint32_t size_;
    uint32_t crc_;
    bool given_ = false;
};

}  // namespace

ArchiveOpening openGzipReader(platform::Disk& disk, const char* fileName) {
    ArchiveOpening opening;
    OwnedFile f(disk.openEntry(fileName));
    if (!f) return opening;
    std::setvbuf(f.get(), nullptr, _IONBF, 0);  // two small reads, one of them after a seek
    uint8_t id[2];
    if (std::fread(id, 1, 2, f.get()) != 2 || id[0] != 0x1F || id[1] != 0x8B) {
        opening.status = ArchiveOpen::NotArchive;
        return opening;
    }
    uint32_t crc = 0;
    uint32_t size = 0;
    uint8_t trailer[8];
    if (std::fseek(f.get(), -8, SEEK_END) == 0 && std::fread(trailer, 1, 8, f.get()) == 8) {
        crc = le32(trailer);
        size = le32(trailer + 4);
    }
    opening.reader.reset(new (std::nothrow) GzipReader(std::move(f), size, crc));
    opening.status = opening.reader ? ArchiveOpen::Opened : ArchiveOpen::Unreadable;
    return opening;
}
