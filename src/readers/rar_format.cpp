#include "readers/rar_format.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "platform/disk.h"
#include "readers/rar_decoder.h"
#include "run/byte_order.h"

namespace {

constexpr uint8_t MARKER_RAR[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr uint8_t MARKER_VANTOK[7] = {0x56, 0x61, 0x6E, 0x74, 0x6F, 0x6B, 0x21};
constexpr int ARCHIVE_HEADER_SIZE = 13;
constexpr int FILE_HEAD_SIZE = 32;
constexpr uint8_t TYPE_FILE = 0x74;
constexpr uint8_t TYPE_SUBBLOCK = 0x77;
constexpr size_t NAME_COMPARE_MAX = 512;

bool seekTo(std::FILE* f, uint32_t offset) { return std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0; }

void normaliseName(const char* in, char* out) {
    size_t i = 0;
    for (; i < NAME_COMPARE_MAX && in[i]; i++) {
        char c = in[i];
        if (c == '\\' || c == '/') c = '_';
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        out[i] = c;
    }
    out[i] = '\0';
}

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};

}  // namespace

int rarOpenArchive(platform::Disk& disk, const char* path, RarArchive& archive) {
    OwnedFile file(disk.openEntry(path));
    if (file) std::setvbuf(file.get(), nullptr, _IOFBF, RAR_STREAM_BUFFER);
    return rarOpenArchive(std::move(file), archive);
}

int rarOpenArchive(OwnedFile file, RarArchive& archive) {
    archive.file = std::move(file);
    archive.solid = false;
    std::FILE* f = archive.file.get();
    if (!f) return 0;
    uint8_t marker[7];
    uint8_t header[ARCHIVE_HEADER_SIZE];
    if (readAll(f, marker, 7) != 7 ||
        (std::memcmp(marker, MARKER_RAR, 7) != 0 && std::memcmp(marker, MARKER_VANTOK, 7) != 0) ||
        readAll(f, header, ARCHIVE_HEADER_SIZE) != ARCHIVE_HEADER_SIZE) {
        rarCloseArchive(archive);
        return 0;
    }
    archive.solid = (le16(header + 3) & RAR_ARCHIVE_SOLID) != 0;
    archive.blocksVisited = 0;
    archive.fileSize = 0;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long end = std::ftell(f);
        if (end > 0) archive.fileSize = static_cast<uint64_t>(end);
    }
    if (!seekTo(f, 7 + static_cast<uint32_t>(le16(header + 5)))) {
        rarCloseArchive(archive);
        return 0;
    }
    return 1;
}

void rarCloseArchive(RarArchive& archive) { archive.file.reset(); }

int rarNextFileBlock(RarArchive& archive, RarFileBlock& block) {
    std::FILE* f = archive.file.get();
    for (;;) {
        const long at = std::ftell(f);
        if (at < 0) return 0;
        const uint32_t p = static_cast<uint32_t>(at);
        uint8_t head[FILE_HEAD_SIZE] = {};
        const size_t got = readAll(f, head, FILE_HEAD_SIZE);
        // A head cut short by the end of the file ends the walk.
        if (got < 7) return 0;
        archive.blocksVisited++;
        const uint8_t type = head[2];
        const uint16_t flags = le16(head + 3);
        const uint16_t headerSize = le16(head + 5);
        if (headerSize < 7) return 0;
        uint32_t next = p + headerSize;
        if (flags & RAR_FLAG_LONG_BLOCK) {
            if (got < 11) return 0;
            next += le32(head + 7);
        }
        if (static_cast<int32_t>(next) <= static_cast<int32_t>(p)) return 0;

        if (type == TYPE_FILE) {
            if (got < FILE_HEAD_SIZE) return 0;
            block.offset = p;
            block.nextOffset = next;
            block.flags = flags;
            block.headerSize = headerSize;
            block.packedSize = le32(head + 7);
            block.unpackedSize = le32(head + 11);
            block.hostOs = head[15];
            block.fileCrc = le32(head + 16);
            block.fileTime = le32(head + 20);
            block.unpackVersion = head[24];
            block.method = head[25];
            uint32_t nameSize = le16(head + 26);
            if (nameSize > RAR_NAME_MAX) nameSize = RAR_NAME_MAX;
            block.attributes = le32(head + 28);
            // A name cut short by the end of the file ends the walk as well.
            if (readAll(f, block.name, nameSize) != nameSize) return 0;
            block.name[nameSize] = '\0';
            block.nameLength = static_cast<uint16_t>(nameSize);
            return 1;
        }
        if (type == TYPE_SUBBLOCK) return 0;
        if (!seekTo(f, next)) return 0;
    }
}

int rarListArchive(platform::Disk& disk, const char* path, RarEntry** first) {
    *first = nullptr;
    RarArchive archive;
    if (!rarOpenArchive(disk, path, archive)) return 0;
    RarEntry** tail = first;
    int count = 0;
    RarFileBlock block;
    while (count < RAR_LIST_MAX && rarNextFileBlock(archive, block)) {
        RarEntry* e = new (std::nothrow) RarEntry{};
        if (!e) break;
        const size_t cut = std::strlen(block.name);
        e->name = new (std::nothrow) char[static_cast<size_t>(block.nameLength) + 1];
        if (!e->name) {
            delete e;
            break;
        }
        std::memcpy(e->name, block.name, cut + 1);
        e->nameLength = block.nameLength;
        e->packedSize = block.packedSize;
        e->unpackedSize = block.unpackedSize;
        e->hostOs = block.hostOs;
        e->fileCrc = block.fileCrc;
        e->fileTime = block.fileTime;
        e->unpackVersion = block.unpackVersion;
        e->method = block.method;
        e->attributes = block.attributes;
        e->next = nullptr;
        *tail = e;
        tail = &e->next;
        count++;
        if (!seekTo(archive.file.get(), block.nextOffset)) break;
    }
    return count;
}

void rarFreeList(RarEntry* first) {
    while (first) {
        RarEntry* next = first->next;
        delete[] first->name;
        delete first;
        first = next;
    }
}

int rarSameName(const char* a, const char* b) {
    char ca[NAME_COMPARE_MAX + 1];
    char cb[NAME_COMPARE_MAX + 1];
    normaliseName(a, ca);
    normaliseName(b, cb);
    return std::strcmp(ca, cb) == 0;
}

namespace {

// The work one archive's reading may do, charged against its limit.
struct Work {
    RarBudget& budget;
    uint64_t limit;
    // False once the work would pass the limit.
    bool charge(uint64_t amount) {
        budget.spent += amount;
        return budget.spent <= limit;
    }
};

uint64_t workLimit(const RarArchive& archive) { return archive.fileSize * RAR_WORK_PER_BYTE + RAR_WORK_SLACK; }

bool versionUnpacked(const RarFileBlock& block) { return block.unpackVersion >= 13 && block.unpackVersion <= 20; }

// The checks a block passes before its data is touched: its unpack version,
// then its unpacked size charged before any storage exists for it, so that
// an absurd size is refused rather than allocated.
bool admitBlock(const RarFileBlock& block, bool wanted, int& rar3Seen, Work& work) {
    if (!versionUnpacked(block)) {
        rar3Seen = 1;
        return false;
    }
    const bool decodes = block.method != RAR_METHOD_STORED;
    return !(decodes || wanted) || work.charge(static_cast<uint64_t>(block.unpackedSize) + RAR_MEMBER_CHARGE);
}

// Takes an admitted block's data: a wanted block's bytes are counted into
// produced (0 at the call) and, with out (zeroed, room for the unpacked
// size), kept there; any other block only carries a solid stream on.
bool takeBlock(RarArchive& archive, RarDecoder& decoder, const RarFileBlock& block, bool wanted, uint8_t* out,
               uint32_t& produced, Work& work) {
    if (!seekTo(archive.file.get(), block.offset + block.headerSize)) return false;
    if (block.method == RAR_METHOD_STORED) {
        const uint32_t n = block.unpackedSize < block.packedSize ? block.unpackedSize : block.packedSize;
        if (out) {
            produced = static_cast<uint32_t>(readAll(archive.file.get(), out, n));
            // A read that failed is no short member: nothing of it is kept.
            if (std::ferror(archive.file.get())) return false;
        } else if (wanted) {
            // What a read would give: the file may end before the data does.
            const uint64_t data = static_cast<uint64_t>(block.offset) + block.headerSize;
            const uint64_t there = archive.fileSize > data ? archive.fileSize - data : 0;
            produced = static_cast<uint32_t>(std::min<uint64_t>(n, there));
        }
        return true;
    }
    const uint64_t readBefore = decoder.inputRead;
    rarDecodeMember(decoder, archive.file.get(), block.packedSize, block.unpackedSize,
                    (block.flags & RAR_FLAG_SOLID_NEXT) != 0, out, wanted ? &produced : nullptr);
    return work.charge(decoder.inputRead - readBefore) && !std::ferror(archive.file.get());
}

// A decoder and its window, zeroed by the allocator: large blocks come as
// fresh pages, so the first reset need not clear them again.
struct DecoderState {
    std::unique_ptr<uint8_t, FreeDeleter> window{static_cast<uint8_t*>(std::calloc(RAR_WINDOW_SIZE, 1))};
    std::unique_ptr<RarDecoder> decoder{new (std::nothrow) RarDecoder{}};

    DecoderState() {
        if (decoder) decoder->window = window.get();
    }
    bool ready() const { return window && decoder; }
    // Back to the state of a new decoder, window cleared.
    void renew() {
        if (!decoder->streamStarted) return;
        rarResetDecoder(*decoder, false);
        *decoder = RarDecoder{};
        decoder->window = window.get();
    }
};

}  // namespace

int rarExtractMember(platform::Disk& disk, const char* path, const char* member, std::unique_ptr<uint8_t[]>& outputBuffer,
                     uint32_t& outputSize, int& rar3Seen, RarBudget* budget, uint32_t keepLimit) {
    outputBuffer.reset();
    outputSize = 0;
    RarArchive archive;
    if (!rarOpenArchive(disk, path, archive)) return 0;
    RarBudget own;
    Work work{budget ? *budget : own, workLimit(archive)};
    uint64_t chargedBlocks = 0;

    DecoderState state;
    if (!state.ready()) return 0;

    std::unique_ptr<uint8_t[]> out;
    uint32_t produced = 0;
    RarFileBlock block;
    for (;;) {
        const int found = rarNextFileBlock(archive, block);
        if (!work.charge((archive.blocksVisited - chargedBlocks) * RAR_BLOCK_CHARGE)) return 0;
        chargedBlocks = archive.blocksVisited;
        if (!found) return 0;
        const bool wanted = rarSameName(block.name, member) != 0;
        if (wanted || archive.solid) {
            if (!admitBlock(block, wanted, rar3Seen, work)) return 0;
            const bool keep = wanted && block.unpackedSize <= keepLimit;
            if (keep) {
                // Zeroed, so that a short result leaves no stale bytes behind.
                out.reset(new (std::nothrow) uint8_t[block.unpackedSize ? block.unpackedSize : 1]());
                if (!out) return 0;
            }
            if (!takeBlock(archive, *state.decoder, block, wanted, keep ? out.get() : nullptr, produced, work))
                return 0;
        }
        if (wanted) break;
        if (!seekTo(archive.file.get(), block.nextOffset)) return 0;
    }
    outputBuffer = std::move(out);
    outputSize = produced;
    return 1;
}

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
        char key[NAME_COMPARE_MAX + 1];
        while (blocks_.size() < static_cast<size_t>(RAR_LIST_MAX) && rarNextFileBlock(archive_, block)) {
            blocks_.push_back(block);
            visitedAt_.push_back(archive_.blocksVisited);
            normaliseName(block.name, key);
            const int index = static_cast<int>(blocks_.size()) - 1;
            firstOfName_.push_back(seen.emplace(key, index).first->second);
            if (!seekTo(archive_.file.get(), block.nextOffset)) break;
        }
        // A listing cut by a failing read is no listing of the archive: the
        // members after the failure would be missing from it.
        readFailed_ = std::ferror(archive_.file.get()) != 0;
        std::clearerr(archive_.file.get());  // the members listed before it still read
        if (blocks_.empty() && !readFailed_) return false;
        limit_ = workLimit(archive_);
        return true;
    }

    const char* listingFailure() const override {
        return readFailed_ && current_ + 1 >= static_cast<int>(blocks_.size()) ? "a read failed" : nullptr;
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

        Work work{budget_, limit_};
        // The block heads up to this member, charged once, as the first
        // extraction by name that walks to it charges them.
        const bool walked = work.charge((visitedAt_[k] - chargedVisits_) * RAR_BLOCK_CHARGE);
        chargedVisits_ = visitedAt_[k];
        if (!walked || !state_.ready()) return r;
        if (archive_.solid) {
            while (!broken_ && passed_ < k) passThrough(blocks_[passed_++], work);
            if (broken_) {
                r.versionRefused = brokenByVersion_;
                return r;
            }
        }
        const RarFileBlock& block = blocks_[k];
        passed_ = k + 1;
        int rar3 = 0;
        if (!admitBlock(block, true, rar3, work)) {
            breakStream(rar3);
            r.versionRefused = rar3 != 0;
            return r;
        }
        const bool keep = to && block.unpackedSize <= keepLimit_ && block.unpackedSize <= room;
        if (keep) std::memset(to, 0, block.unpackedSize);
        if (!archive_.solid) state_.renew();
        uint32_t produced = 0;
        if (!takeBlock(archive_, *state_.decoder, block, true, keep ? to : nullptr, produced, work)) {
            breakStream(0);
            return r;
        }
        r.ok = true;
        r.kept = keep;
        r.produced = produced;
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
    // A solid stream that cannot be carried past a block fails every later
    // read the same way, as each by-name extraction would meet that block.
    void breakStream(int rar3) {
        if (!archive_.solid) return;
        broken_ = true;
        brokenByVersion_ = rar3 != 0;
    }

    void passThrough(const RarFileBlock& block, Work& work) {
        int rar3 = 0;
        uint32_t unused = 0;
        if (!admitBlock(block, false, rar3, work) ||
            !takeBlock(archive_, *state_.decoder, block, false, nullptr, unused, work))
            breakStream(rar3);
    }

    ArchiveRead readByName(uint8_t* to, uint32_t room) {
        ArchiveRead r;
        std::unique_ptr<uint8_t[]> data;
        int rar3 = 0;
        const char* name = blocks_[static_cast<size_t>(current_)].name;
        if (!rarExtractMember(disk_, path_.c_str(), name, data, r.produced, rar3, &budget_, keepLimit_)) {
            r.produced = 0;
            r.versionRefused = rar3 != 0;
            return r;
        }
        r.ok = true;
        // The data is that of the first member of this name; the buffer
        // gets as much of it as this member's stated size takes, zeros after.
        const uint32_t listed = blocks_[static_cast<size_t>(current_)].unpackedSize;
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
    DecoderState state_;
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
