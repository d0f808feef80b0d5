/*
 * Walks the chain of blocks in an archive, finds a member by name and takes out its data.
 * rarExtractMember opens the archive, reads file blocks in order, and admits and takes those it
 * needs; in a solid archive that includes the blocks before the wanted one, since they build up
 * the decoder's window. The steps share one file position, which has to stand at a block's start
 * before the next block is read. Work is charged to a budget along the way, and a refused charge
 * ends the extraction.
 */
#include "readers/rar_format.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/disk.h"
#include "readers/rar_decoder.h"
#include "readers/signatures.h"
#include "run/ascii.h"
#include "run/byte_order.h"

namespace {

constexpr uint8_t MARKER_VANTOK[7] = {0x56, 0x61, 0x6E, 0x74, 0x6F, 0x6B, 0x21};
constexpr int ARCHIVE_HEADER_SIZE = 13;
constexpr int FILE_HEAD_SIZE = 32;
constexpr uint8_t TYPE_FILE = 0x74;
constexpr uint8_t TYPE_SUBBLOCK = 0x77;

}  // namespace

bool rarSeekTo(std::FILE* f, uint32_t offset) { return std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0; }

// Slashes of both kinds become '_', so a\b, a/b and a_b share one key, as do names that differ
// only past RAR_NAME_KEY_MAX characters. out needs one byte more than that maximum.
void rarNameKey(const char* in, char* out) {
    size_t i = 0;
    for (; i < RAR_NAME_KEY_MAX && in[i]; i++) {
        char c = in[i];
        if (c == '\\' || c == '/') c = '_';
        out[i] = upperAscii(c);
    }
    out[i] = '\0';
}

int rarOpenArchive(platform::Disk& disk, const char* path, RarArchive& archive) {
    OwnedFile file(disk.openEntry(path));
    // setvbuf has to come before any read or seek on the stream.
    if (file) std::setvbuf(file.get(), nullptr, _IOFBF, RAR_STREAM_BUFFER);
    return rarOpenArchive(std::move(file), archive);
}

// Takes over the file; on failure archive.file is left empty. On success the position is at the
// first block after the archive header.
int rarOpenArchive(OwnedFile file, RarArchive& archive) {
    archive.file = std::move(file);
    archive.solid = false;
    std::FILE* f = archive.file.get();
    if (!f) return 0;
    uint8_t marker[7];
    uint8_t header[ARCHIVE_HEADER_SIZE];
    if (readAll(f, marker, 7) != 7 ||
        (std::memcmp(marker, RAR_SIGNATURE, 7) != 0 && std::memcmp(marker, MARKER_VANTOK, 7) != 0) ||
        readAll(f, header, ARCHIVE_HEADER_SIZE) != ARCHIVE_HEADER_SIZE) {
        rarCloseArchive(archive);
        return 0;
    }
    archive.solid = (le16(header + 3) & RAR_ARCHIVE_SOLID) != 0;
    archive.blocksVisited = 0;
    // Stays 0 when the size cannot be found, which leaves only RAR_WORK_SLACK as the work limit.
    archive.fileSize = 0;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long end = std::ftell(f);
        if (end > 0) archive.fileSize = static_cast<uint64_t>(end);
    }
    // The archive header states its own size, which may exceed the 13 bytes read; a size of 13
    // leads to offset 20.
    if (!rarSeekTo(f, 7 + static_cast<uint32_t>(le16(header + 5)))) {
        rarCloseArchive(archive);
        return 0;
    }
    return 1;
}

void rarCloseArchive(RarArchive& archive) { archive.file.reset(); }

// Reads on from the current position and skips other block types. On success the position is
// behind the name, so the caller has to seek to the block's data or to nextOffset before going on.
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
        // The next block must lie further on, or the walk could circle forever. Compared as signed
        // values, this also refuses a sum that passes 2 GiB: 0x7FFFFFF0 plus 0x20 counts as
        // negative.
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
        if (!rarSeekTo(f, next)) return 0;
    }
}

int rarSameName(const char* a, const char* b) {
    char ca[RAR_NAME_KEY_MAX + 1];
    char cb[RAR_NAME_KEY_MAX + 1];
    rarNameKey(a, ca);
    rarNameKey(b, cb);
    return std::strcmp(ca, cb) == 0;
}

uint64_t rarWorkLimit(const RarArchive& archive) { return archive.fileSize * RAR_WORK_PER_BYTE + RAR_WORK_SLACK; }

namespace {

bool versionUnpacked(const RarFileBlock& block) { return block.unpackVersion >= 13 && block.unpackVersion <= 20; }

}  // namespace

// The checks a block passes before its data is touched: its unpack version,
// then its unpacked size charged before any storage exists for it, so that
// an absurd size is refused rather than allocated.
bool rarAdmitBlock(const RarFileBlock& block, bool wanted, int& rar3Seen, RarWork& work) {
    if (!versionUnpacked(block)) {
        rar3Seen = 1;
        return false;
    }
    const bool decodes = block.method != RAR_METHOD_STORED;
    return !(decodes || wanted) || work.charge(static_cast<uint64_t>(block.unpackedSize) + RAR_MEMBER_CHARGE);
}

// Takes an admitted block's data: a wanted block's bytes are counted into
// taken and, with out (zeroed, room for the unpacked size), kept there; any
// other block only carries a solid stream on.
bool rarTakeBlock(RarArchive& archive, RarDecoder& decoder, const RarFileBlock& block, bool wanted, uint8_t* out,
                  RarTaken& taken, RarWork& work) {
    // The header may hold more than the head and name already read, so the data is found from
    // headerSize.
    if (!rarSeekTo(archive.file.get(), block.offset + block.headerSize)) return false;
    if (block.method == RAR_METHOD_STORED) {
        const uint32_t n = block.unpackedSize < block.packedSize ? block.unpackedSize : block.packedSize;
        if (out) {
            taken.produced = static_cast<uint32_t>(readAll(archive.file.get(), out, n));
            // A read that failed is no short member: nothing of it is kept.
            if (std::ferror(archive.file.get())) return false;
        } else if (wanted) {
            // What a read would give: the file may end before the data does.
            const uint64_t data = static_cast<uint64_t>(block.offset) + block.headerSize;
            // With a file of 1000 bytes and data from 900 on, at most 100 bytes are counted,
            // whatever sizes the block states.
            const uint64_t there = archive.fileSize > data ? archive.fileSize - data : 0;
            taken.produced = static_cast<uint32_t>(std::min<uint64_t>(n, there));
        }
        // Stored data has no end of its own: it ends where the bytes do.
        if (wanted && taken.produced < block.unpackedSize) taken.end = RarDecodeEnd::InputExhausted;
        return true;
    }
    const uint64_t readBefore = decoder.inputRead;
    const RarDecodeEnd end = rarDecodeMember(decoder, archive.file.get(), block.packedSize, block.unpackedSize,
                                             (block.flags & RAR_FLAG_SOLID_NEXT) != 0, out,
                                             wanted ? &taken.produced : nullptr);
    if (wanted) taken.end = end;
    // The charge is for bytes really read, not for packedSize. A read error voids the result even
    // if decoding reached its end.
    return work.charge(decoder.inputRead - readBefore) && !std::ferror(archive.file.get());
}

// calloc gives the zeroed window that the partial clearing in rarResetDecoder relies on. Either
// allocation may fail, leaving a null pointer rather than throwing.
RarDecoderState::RarDecoderState()
    : window(static_cast<uint8_t*>(std::calloc(RAR_WINDOW_SIZE, 1))), decoder(new (std::nothrow) RarDecoder{}) {
    if (decoder) decoder->window = window.get();
}

RarDecoderState::~RarDecoderState() = default;

void RarDecoderState::renew() {
    if (!decoder->streamStarted) return;
    // Clears the used part of the window, which it finds from unpackPos and windowWrapped; the
    // assignment below wipes both, so it has to come second.
    rarResetDecoder(*decoder, false);
    *decoder = RarDecoder{};
    decoder->window = window.get();
}

// Returns 1 only once the member was found and its data taken. A member larger than keepLimit is
// still counted: outputSize is set and outputBuffer stays null.
int rarExtractMember(platform::Disk& disk, const char* path, const char* member, std::unique_ptr<uint8_t[]>& outputBuffer,
                     uint32_t& outputSize, int& rar3Seen, RarBudget* budget, uint32_t keepLimit,
                     RarDecodeEnd* end) {
    outputBuffer.reset();
    outputSize = 0;
    RarArchive archive;
    if (!rarOpenArchive(disk, path, archive)) return 0;
    RarBudget own;
    RarWork work{budget ? *budget : own, rarWorkLimit(archive)};
    uint64_t chargedBlocks = 0;

    RarDecoderState state;
    if (!state.ready()) return 0;

    std::unique_ptr<uint8_t[]> out;
    RarTaken taken;
    RarFileBlock block;
    for (;;) {
        const int found = rarNextFileBlock(archive, block);
        // Charged before found is looked at, so the blocks of a walk that finds nothing are paid
        // for as well.
        if (!work.charge((archive.blocksVisited - chargedBlocks) * RAR_BLOCK_CHARGE)) return 0;
        chargedBlocks = archive.blocksVisited;
        if (!found) return 0;
        const bool wanted = rarSameName(block.name, member) != 0;
        // In a solid archive each earlier packed member has to be decoded first, because matches
        // may reach back into its bytes.
        if (wanted || archive.solid) {
            if (!rarAdmitBlock(block, wanted, rar3Seen, work)) return 0;
            const bool keep = wanted && block.unpackedSize <= keepLimit;
            if (keep) {
                // Zeroed, so that a short result leaves no stale bytes behind.
                out.reset(new (std::nothrow) uint8_t[block.unpackedSize ? block.unpackedSize : 1]());
                if (!out) return 0;
            }
            if (!rarTakeBlock(archive, *state.decoder, block, wanted, keep ? out.get() : nullptr, taken, work))
                return 0;
        }
        if (wanted) break;
        if (!rarSeekTo(archive.file.get(), block.nextOffset)) return 0;
    }
    outputBuffer = std::move(out);
    outputSize = taken.produced;
    if (end) *end = taken.end;
    return 1;
}
