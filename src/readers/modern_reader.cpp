// 7z and RAR 5 archives behind the archive interface.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <utility>

#include "readers/modern_reader.h"

#include "readers/modern_format.h"

namespace {

uint32_t clamp32(uint64_t n) { return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n); }

class ModernReader final : public ArchiveReader {
public:
    explicit ModernReader(ModernLimits limits) : archive_(limits) {}

    bool open(OwnedFile file) { return archive_.open(std::move(file)); }
    const ModernArchive& archive() const { return archive_; }

    bool next(ArchiveMember& member) override {
        if (!archive_.next(current_)) return false;
        member.name = current_.name.c_str();
        member.nameLength = clamp32(current_.name.size());
        member.size = clamp32(current_.size);
        member.sizeKnown = current_.sizeKnown;
        member.crcStored = false;
        member.crc = 0;
        return true;
    }

    // The rules never ask these formats to decode a member they cannot
    // hold, so a read without a buffer is refused rather than decoded.
    ArchiveRead read(uint8_t* to, uint32_t room) override {
        ArchiveRead r;
        if (!to) {
            r.fault = {FaultKind::Damaged, "No room to decode the member into"};
            return r;
        }
        uint64_t produced = 0;
        const ModernRead got = archive_.read(to, room, produced);
        readBroke_ = archive_.failed();
        r.produced = clamp32(produced);
        switch (got) {
        case ModernRead::Ok:
            r.ok = true;
            r.kept = true;
            break;
        case ModernRead::TooLarge:
            // A member of listed size that overruns a smaller room is a
            // failed read, as for the other formats.
            if (!current_.sizeKnown) {
                r.beyondRoom = true;
                break;
            }
            [[fallthrough]];
        case ModernRead::Failed:
            r.fault = {FaultKind::Damaged, archive_.error()};
            break;
        }
        return r;
    }

    ArchiveFault listingFault() const override {
        if (!archive_.failed() || readBroke_) return {};
        return {FaultKind::Damaged, archive_.error()};
    }

    bool restart() override {
        readBroke_ = false;
        return archive_.restart();
    }

    void close() override { archive_.close(); }

private:
    ModernArchive archive_;
    ModernMember current_;
    bool readBroke_ = false;  // the last read left the archive unable to go on
};

}  // namespace

ArchiveOpening openModernReader(platform::Disk& disk, const char* fileName, ModernLimits limits) {
    OwnedFile file(disk.openEntry(fileName));
    // Unbuffered, the stream never reads ahead of the descriptor libarchive reads.
    if (file) std::setvbuf(file.get(), nullptr, _IONBF, 0);
    return openModernReader(std::move(file), limits);
}

ArchiveOpening openModernReader(OwnedFile file, ModernLimits limits) {
    ArchiveOpening opening;
    std::unique_ptr<ModernReader> reader(new (std::nothrow) ModernReader(limits));
    if (!reader) {
        opening.fault = {FaultKind::FileSystem, "Out of memory"};
        return opening;
    }
    if (!reader->open(std::move(file))) {
        const ModernArchive& a = reader->archive();
        opening.status = a.laterVolume()  ? ArchiveOpen::LaterPart
                         : a.fileOpened() ? ArchiveOpen::NotArchive
                                          : ArchiveOpen::Unreadable;
        opening.fault = {a.fileOpened() ? FaultKind::Damaged : FaultKind::FileSystem, a.error()};
        return opening;
    }
    opening.status = ArchiveOpen::Opened;
    opening.reader = std::move(reader);
    return opening;
}
