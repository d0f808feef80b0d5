// RAR archives behind the archive interface: one forward pass.
#include "readers/rar_reader.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "readers/rar_decoder.h"
#include "readers/rar_format.h"

namespace {

// One forward pass over an archive: the file blocks are listed once at
// open, then each member read continues from where the last one left the
// stream, so a solid archive's members are each decoded once. Every read
// gives what extracting that member by its name alone gives; a member
// whose name an earlier one already has, or a read after release(), is
// extracted by name, which finds the earlier member as such a call does.
class RarReader final : public ArchiveReader {
public:
    RarReader(platform::Disk& disk, const char* path, uint32_t keepLimit) : disk_(disk), path_(path), keepLimit_(keepLimit) {}
    ~RarReader() override { close(); }

    // Lists the archive; false when it is not one or lists no member.
    bool open(OwnedFile file) {
        if (!rarOpenArchive(std::move(file), archive_)) return false;
        RarFileBlock block;
        std::unordered_map<std::string, int> seen;
        char key[RAR_NAME_KEY_MAX + 1];
        while (blocks_.size() < static_cast<size_t>(RAR_LIST_MAX) && rarNextFileBlock(archive_, block)) {
            blocks_.push_back(block);
            visitedAt_.push_back(archive_.blocksVisited);
            rarNameKey(block.name, key);
            const int index = static_cast<int>(blocks_.size()) - 1;
            firstOfName_.push_back(seen.emplace(key, index).first->second);
            if (!rarSeekTo(archive_.file.get(), block.nextOffset)) break;
        }
        // A listing cut by a failing read is no listing of the archive: the
        // members after the failure would be missing from it.
        readFailed_ = std::ferror(archive_.file.get()) != 0;
        std::clearerr(archive_.file.get());  // the members listed before it still read
        if (blocks_.empty() && !readFailed_) return false;
        limit_ = rarWorkLimit(archive_);
        return true;
    }

    ArchiveFault listingFault() const override {
        if (!readFailed_ || current_ + 1 < static_cast<int>(blocks_.size())) return {};
        return {FaultKind::FileSystem, "a read failed"};
    }

    bool next(ArchiveMember& member) override {
        if (closed_ || current_ + 1 >= static_cast<int>(blocks_.size())) return false;
        const RarFileBlock& b = blocks_[static_cast<size_t>(++current_)];
        member.name = b.name;
        member.nameLength = b.nameLength;
        member.size = b.unpackedSize;
        member.crcStored = true;
        member.crc = b.fileCrc;
        return true;
    }

    ArchiveRead read(uint8_t* to, uint32_t room) override {
        ArchiveRead r;
        if (closed_ || current_ < 0) return r;
        const size_t k = static_cast<size_t>(current_);
        if (released_ || firstOfName_[k] != current_ || passed_ > k) return readByName(to, room);

        RarWork work{budget_, limit_};
        // The block heads up to this member, charged once, as the first
        // extraction by name that walks to it charges them.
        const bool walked = work.charge((visitedAt_[k] - chargedVisits_) * RAR_BLOCK_CHARGE);
        chargedVisits_ = visitedAt_[k];
        if (!walked || !state_.ready()) return r;
        if (archive_.solid) {
            while (!broken_ && passed_ < k) passThrough(blocks_[passed_++], work);
            if (broken_) {
                if (brokenByVersion_) r.fault = versionRefused();
                return r;
            }
        }
        const RarFileBlock& block = blocks_[k];
        passed_ = k + 1;
        int rar3 = 0;
        if (!rarAdmitBlock(block, true, rar3, work)) {
            breakStream(rar3);
            if (rar3) r.fault = versionRefused();
            return r;
        }
        const bool keep = to && block.unpackedSize <= keepLimit_ && block.unpackedSize <= room;
        if (keep) std::memset(to, 0, block.unpackedSize);
        if (!archive_.solid) state_.renew();
        RarTaken taken;
        if (!rarTakeBlock(archive_, *state_.decoder, block, true, keep ? to : nullptr, taken, work)) {
            breakStream(0);
            return r;
        }
        r.ok = true;
        r.kept = keep;
        r.produced = taken.produced;
        r.endedAtSize = taken.end == RarDecodeEnd::Complete;
        return r;
    }

    // The listing is kept: a new pass over it, with a budget and a stream
    // of its own, as the archive opened again would give.
    bool restart() override {
        if (closed_ || released_) return false;
        current_ = -1;
        passed_ = 0;
        broken_ = brokenByVersion_ = false;
        chargedVisits_ = 0;
        budget_ = {};
        if (state_.ready()) state_.renew();
        return true;
    }

    void release() override {
        rarCloseArchive(archive_);
        released_ = true;
    }

    void close() override {
        rarCloseArchive(archive_);
        closed_ = true;
    }

private:
    static ArchiveFault versionRefused() { return {FaultKind::VersionRefused, "unpack version outside 13..20"}; }

    // A solid stream that cannot be carried past a block fails every later
    // read the same way, as each by-name extraction would meet that block.
    void breakStream(int rar3) {
        if (!archive_.solid) return;
        broken_ = true;
        brokenByVersion_ = rar3 != 0;
    }

    void passThrough(const RarFileBlock& block, RarWork& work) {
        int rar3 = 0;
        RarTaken unused;
        if (!rarAdmitBlock(block, false, rar3, work) ||
            !rarTakeBlock(archive_, *state_.decoder, block, false, nullptr, unused, work))
            breakStream(rar3);
    }

    ArchiveRead readByName(uint8_t* to, uint32_t room) {
        ArchiveRead r;
        std::unique_ptr<uint8_t[]> data;
        int rar3 = 0;
        RarDecodeEnd end = RarDecodeEnd::Complete;
        const char* name = blocks_[static_cast<size_t>(current_)].name;
        if (!rarExtractMember(disk_, path_.c_str(), name, data, r.produced, rar3, &budget_, keepLimit_, &end)) {
            r.produced = 0;
            if (rar3) r.fault = versionRefused();
            return r;
        }
        r.ok = true;
        // The data is that of the first member of this name; the buffer
        // gets as much of it as this member's stated size takes, zeros after.
        // A later member of the name is judged by how those bytes meet its
        // own size, whatever ended the first member's data.
        const uint32_t listed = blocks_[static_cast<size_t>(current_)].unpackedSize;
        const bool own = firstOfName_[static_cast<size_t>(current_)] == current_;
        r.endedAtSize = own ? end == RarDecodeEnd::Complete : r.produced == listed;
        if (data && to && listed <= room) {
            const uint32_t have = r.produced < listed ? r.produced : listed;
            std::memcpy(to, data.get(), have);
            std::memset(to + have, 0, listed - have);
            r.kept = true;
        }
        return r;
    }

    platform::Disk& disk_;
    std::string path_;
    uint32_t keepLimit_;
    RarArchive archive_;
    std::vector<RarFileBlock> blocks_;
    std::vector<int> firstOfName_;     // index of the first block of each block's name
    std::vector<uint64_t> visitedAt_;  // block heads walked up to each block
    uint64_t chargedVisits_ = 0;
    int current_ = -1;
    size_t passed_ = 0;  // blocks the stream has been taken through
    bool broken_ = false;
    bool brokenByVersion_ = false;
    bool released_ = false;
    bool closed_ = false;
    bool readFailed_ = false;  // the listing ended on a failing read
    RarBudget budget_;
    uint64_t limit_ = 0;
    RarDecoderState state_;
};

}  // namespace

ArchiveOpening openRarReader(platform::Disk& disk, const char* path, uint32_t keepLimit) {
    OwnedFile file(disk.openEntry(path));
    if (file) std::setvbuf(file.get(), nullptr, _IOFBF, RAR_STREAM_BUFFER);
    return openRarReader(disk, std::move(file), path, keepLimit);
}

ArchiveOpening openRarReader(platform::Disk& disk, OwnedFile file, const char* path, uint32_t keepLimit) {
    ArchiveOpening opening;
    std::unique_ptr<RarReader> reader(new (std::nothrow) RarReader(disk, path, keepLimit));
    if (!reader) return opening;
    if (!reader->open(std::move(file))) {
        opening.status = ArchiveOpen::NotArchive;
        return opening;
    }
    opening.status = ArchiveOpen::Opened;
    opening.reader = std::move(reader);
    return opening;
}
