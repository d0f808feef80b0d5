// The ZIP reader behind the archive interface.
#include <new>
#include <utility>

#include "archive/archive.h"
#include "readers/zip_format.h"

namespace {

class ZipMemberReader final : public ArchiveReader {
public:
    explicit ZipMemberReader(ZipArchive* archive) : archive_(archive) {}
    ~ZipMemberReader() override { close(); }

    bool next(ArchiveMember& member) override {
        entry_ = archive_ ? zipNextEntry(archive_) : nullptr;
        if (!entry_) return false;
        member.name = entry_->name;
        member.nameLength = entry_->nameLength;
        member.size = entry_->uncompressedSize;
        member.crcStored = true;
        member.crc = entry_->crc;
        return true;
    }

    // A buffer smaller than the member fails unreported, as zipReadMember does.
    ArchiveRead read(uint8_t* to, uint32_t room) override {
        ArchiveRead r;
        if (!archive_ || !entry_ || !to) return r;
        if (zipReadMember(archive_, entry_, to, room) != 0) return r;
        r.ok = true;
        r.kept = true;
        r.produced = entry_->uncompressedSize;
        return r;
    }

    bool restart() override {
        if (!archive_) return false;
        zipRestart(archive_);
        entry_ = nullptr;
        return true;
    }

    void close() override {
        if (archive_) zipClose(archive_);
        archive_ = nullptr;
        entry_ = nullptr;
    }

private:
    ZipArchive* archive_;
    ZipEntry* entry_ = nullptr;
};

}  // namespace

ArchiveOpening openZipReader(platform::Disk& disk, const char* fileName, const ZipReporter& reporter) {
    return openZipReader(OwnedFile(disk.openEntry(fileName)), fileName, reporter);
}

ArchiveOpening openZipReader(OwnedFile file, const char* fileName, const ZipReporter& reporter) {
    ArchiveOpening opening;
    ZipArchive* archive = zipOpen(std::move(file), fileName, reporter);
    if (!archive) {
        opening.status = ArchiveOpen::NotArchive;
        return opening;
    }
    opening.reader.reset(new (std::nothrow) ZipMemberReader(archive));
    if (!opening.reader) {
        zipClose(archive);
        opening.status = ArchiveOpen::NotArchive;
        return opening;
    }
    opening.status = ArchiveOpen::Opened;
    return opening;
}
