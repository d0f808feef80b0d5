// The ZIP reader behind the archive interface.
#include <new>
#include <utility>

#include "readers/zip_reader.h"

#include "readers/zip_format.h"

namespace {

// Owns the archive given to it until close. entry_ is the current member: null before the first
// next, after the listing ends and after restart or close, and read refuses to work without it.
class ZipMemberReader final : public ArchiveReader {
public:
    explicit ZipMemberReader(ZipArchive* archive) : archive_(archive) {}
    ~ZipMemberReader() override { close(); }

    bool next(ArchiveMember& member) override {
        // Cleared first, so that a fault left by an earlier read is not taken by listingFault for
        // a damaged entry when the listing simply ends.
        if (archive_) archive_->fault = {};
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
        archive_->fault = {};
        if (zipReadMember(archive_, entry_, to, room) != 0) {
            r.fault = archive_->fault;
            return r;
        }
        r.ok = true;
        r.kept = true;
        // A result of 0 means the whole member is in the buffer, so the directory's size is the
        // count.
        r.produced = entry_->uncompressedSize;
        return r;
    }

    // A damaged directory entry ends the listing, which goes on to the
    // archive's end no further.
    ArchiveFault listingFault() const override { return archive_ && !entry_ ? archive_->fault : ArchiveFault{}; }

    bool restart() override {
        if (!archive_) return false;
        zipRestart(archive_);
        entry_ = nullptr;
        return true;
    }

    void close() override {
        if (archive_) zipClose(archive_);
        // Makes a second close harmless, such as the destructor's after an explicit one.
        archive_ = nullptr;
        entry_ = nullptr;
    }

private:
    ZipArchive* archive_;
    ZipEntry* entry_ = nullptr;
};

}  // namespace

ArchiveOpening openZipReader(OwnedFile file) {
    ArchiveOpening opening;
    ZipArchive* archive = zipOpen(std::move(file), opening.fault);
    if (!archive) {
        opening.status = ArchiveOpen::NotArchive;
        return opening;
    }
    // When memory runs out this gives null, and the archive, still without an owner, has to be
    // closed here.
    opening.reader.reset(new (std::nothrow) ZipMemberReader(archive));
    if (!opening.reader) {
        zipClose(archive);
        opening.status = ArchiveOpen::NotArchive;
        return opening;
    }
    opening.status = ArchiveOpen::Opened;
    return opening;
}
