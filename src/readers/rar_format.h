// RAR archives in the block format: walking the file blocks and extracting
// one stored or RAR 2.0 packed member into memory. Knows nothing of the
// archive interface (rar_reader.h puts it behind it).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/disk.h"
#include "readers/rar_decoder.h"
#include "platform/owned_file.h"

constexpr uint32_t RAR_NAME_MAX = 259;
// The listing stops after this many entries: overlapping 7-byte blocks could
// otherwise make a small hostile file cost dozens of times its size in entries.
constexpr int RAR_LIST_MAX = 65536;

struct RarArchive {
    OwnedFile file;
    bool solid = false;
    uint64_t fileSize = 0;
    uint64_t blocksVisited = 0;  // block heads the walk has read
};

// The work that reading one archive may do: the extraction calls that share
// a budget, or one pass of openRarReader. RAR 2.0 gives at most 260 bytes
// per bit of packed data, about 2,080 per byte, but blocks that overlap can
// share their packed data, and every call on a solid archive decodes all
// members before the wanted one again (a pass decodes each once). Decoded
// bytes, the input each decoded member reads and the block heads walked are
// charged against RAR_WORK_PER_BYTE per byte of the file plus the slack; a
// read that would go beyond fails like an unreadable member. A member's unpacked size is
// charged before it is decoded, the packed bytes it read afterwards.
constexpr uint64_t RAR_WORK_PER_BYTE = 4200;
constexpr uint64_t RAR_WORK_SLACK = 16u << 20;
constexpr uint64_t RAR_BLOCK_CHARGE = 256;
constexpr uint64_t RAR_MEMBER_CHARGE = 1024;

struct RarBudget {
    uint64_t spent = 0;
};

// The work one archive's reading may do, charged against its limit.
struct RarWork {
    RarBudget& budget;
    uint64_t limit;
    // False once the work would pass the limit.
    bool charge(uint64_t amount) {
        budget.spent += amount;
        return budget.spent <= limit;
    }
};

// One file block as the walk gives it.
struct RarFileBlock {
    uint32_t offset;
    uint32_t nextOffset;
    uint16_t flags;
    uint16_t headerSize;
    uint32_t packedSize;
    uint32_t unpackedSize;
    uint8_t hostOs;
    uint32_t fileCrc;
    uint32_t fileTime;
    uint8_t unpackVersion;
    uint8_t method;
    uint16_t nameLength;  // after the cut at 259
    uint32_t attributes;
    char name[RAR_NAME_MAX + 1];
};

constexpr uint16_t RAR_FLAG_SOLID_NEXT = 0x0010;
constexpr uint16_t RAR_FLAG_LONG_BLOCK = 0x8000;
constexpr uint16_t RAR_ARCHIVE_SOLID = 0x0008;
constexpr uint8_t RAR_METHOD_STORED = 0x30;

// The stream buffer the walk over the blocks wants: it reads a few dozen
// bytes per block and then seeks, so a small buffer keeps it from reading
// the packed data it skips.
constexpr size_t RAR_STREAM_BUFFER = 512;

// 1 with the archive open at its first block, or 0 (not an archive; closed).
// The file is opened as the walk opens one: a regular file only, never
// through a link, never blocking.
// The file closes with the archive record, or earlier by rarCloseArchive.
int rarOpenArchive(platform::Disk& disk, const char* path, RarArchive& archive);
// The same on a file already opened that way (none: 0) and standing at its
// start; its buffering is the caller's (RAR_STREAM_BUFFER suits the walk).
int rarOpenArchive(OwnedFile file, RarArchive& archive);
void rarCloseArchive(RarArchive& archive);
// 1 with the next file block, or 0 when the walk ends. The caller seeks to
// block.nextOffset before it asks for the following one.
int rarNextFileBlock(RarArchive& archive, RarFileBlock& block);

bool rarSeekTo(std::FILE* f, uint32_t offset);

// A member name as names are compared: ASCII upper case, with backslash
// and slash as underscore, cut at RAR_NAME_KEY_MAX; out holds one more.
constexpr size_t RAR_NAME_KEY_MAX = 512;
void rarNameKey(const char* in, char* out);

// 1 when two member names are the same, ignoring ASCII case and taking
// backslash, slash and underscore alike.
int rarSameName(const char* a, const char* b);

// Extracts the member named `member`. On 1, outputBuffer has room for the
// member's unpacked size and outputSize tells how much was produced. A
// wanted member above keepLimit bytes is decoded and counted but not kept:
// on 1 it has no buffer. On 0 there is no buffer; rar3Seen is set to 1 when
// an unpack version outside 13..20 was the reason, and never cleared here.
// Calls that share a budget share its limit; without one the call has a
// budget of its own. On 1, *end (when given) says why the member's data ended.
int rarExtractMember(platform::Disk& disk, const char* path, const char* member, std::unique_ptr<uint8_t[]>& outputBuffer,
                     uint32_t& outputSize, int& rar3Seen, RarBudget* budget = nullptr,
                     uint32_t keepLimit = UINT32_MAX, RarDecodeEnd* end = nullptr);

// The limit of the work reading the archive may do.
uint64_t rarWorkLimit(const RarArchive& archive);

// The checks a block passes before its data is touched: its unpack version
// (rar3Seen set to 1 when outside 13..20), then its unpacked size charged
// before any storage exists for it.
bool rarAdmitBlock(const RarFileBlock& block, bool wanted, int& rar3Seen, RarWork& work);

// What a wanted block gave: its bytes, counted, and why they ended (stored
// data that stops short of the unpacked size ends as InputExhausted).
struct RarTaken {
    uint32_t produced = 0;
    RarDecodeEnd end = RarDecodeEnd::Complete;
};

// Takes an admitted block's data: a wanted block's bytes are counted into
// taken (as constructed at the call) and, with out (zeroed, room for the
// unpacked size), kept there; any other block only carries a solid stream on.
bool rarTakeBlock(RarArchive& archive, RarDecoder& decoder, const RarFileBlock& block, bool wanted, uint8_t* out,
                  RarTaken& taken, RarWork& work);

// A decoder and its window, zeroed by the allocator: large blocks come as
// fresh pages, so the first reset need not clear them again.
struct RarDecoderState {
    struct FreeWindow {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, FreeWindow> window;
    std::unique_ptr<RarDecoder> decoder;

    RarDecoderState();
    ~RarDecoderState();
    bool ready() const { return window && decoder; }
    // Back to the state of a new decoder, window cleared.
    void renew();
};
