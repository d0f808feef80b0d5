// gzip files behind the archive interface.
#include "readers/gzip_reader.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "readers/gzip_format.h"

namespace {

// The file opened at open() is the one read: it is kept until close().
class GzipReader final : public ArchiveReader {
public:
    GzipReader(OwnedFile file, uint32_t size, uint32_t crc, long fileSize, const uint8_t* unpacked)
        : file_(std::move(file)), size_(size), crc_(crc), fileSize_(fileSize), unpacked_(unpacked) {}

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
        if (want == size_ && unpacked_) std::memcpy(to, unpacked_, size_);
        if (want == size_ && (unpacked_ || (gzipFastBuiltIn() && gzipDecodeWholeFile(file_.get(), fileSize_, to, size_)))) {
            ArchiveRead r;
            r.ok = r.kept = true;
            r.produced = size_;
            return r;
        }
        ArchiveRead r;
        r.ok = r.kept = gzipReadWithZlib(file_.get(), to, want, size_, r.produced);
        return r;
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
    const uint8_t* unpacked_;  // the member, size_ bytes, unpacked ahead; or null
    bool given_ = false;
};

}  // namespace

ArchiveOpening openGzipReader(OwnedFile f, const uint8_t* unpacked, uint32_t unpackedSize) {
    ArchiveOpening opening;
    if (!f) return opening;
    std::setvbuf(f.get(), nullptr, _IONBF, 0);  // a few whole reads, each after a seek
    uint32_t crc = 0;
    uint32_t size = 0;
    long fileSize = -1;
    if (!gzipReadHead(f.get(), crc, size, fileSize)) {
        opening.status = ArchiveOpen::NotArchive;
        return opening;
    }
    // Unpacked ahead from the same bytes, it has the trailer's size.
    if (unpackedSize != size || size == 0) unpacked = nullptr;
    opening.reader.reset(new (std::nothrow) GzipReader(std::move(f), size, crc, fileSize, unpacked));
    opening.status = opening.reader ? ArchiveOpen::Opened : ArchiveOpen::Unreadable;
    return opening;
}

ArchiveOpening openGzipReader(platform::Disk& disk, const char* fileName) {
    return openGzipReader(OwnedFile(disk.openEntry(fileName)));
}
