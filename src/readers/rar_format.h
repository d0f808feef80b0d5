// RAR archives in the block format: listing members and extracting one
// stored or RAR 2.0 packed member into memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "platform/disk.h"
#include "run/owned_file.h"

struct ArchiveOpening;  // archive/archive.h

constexpr uint32_t RAR_NAME_MAX = 259;
// The listing stops after this many entries: overlapping 7-byte blocks could
// otherwise make a small hostile file cost dozens of times its size in entries.
constexpr int RAR_LIST_MAX = 65536;

// One listed member, chained in archive order. The chain belongs to the
// caller, who gives it back to rarFreeList.
struct RarEntry {
    char* name;
    uint16_t nameLength;
    uint32_t packedSize;
    uint32_t unpackedSize;
    uint8_t hostOs;
    uint32_t fileCrc;
    uint32_t fileTime;
    uint8_t unpackVersion;
    uint8_t method;
    uint32_t attributes;
    RarEntry* next;
};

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

constexpr uint16_t RAR_FLAG_ENCRYPTED = 0x0004;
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

// Lists the members; returns their count, with *first the chain (null for 0).
int rarListArchive(platform::Disk& disk, const char* path, RarEntry** first);
void rarFreeList(RarEntry* first);

// 1 when two member names are the same, ignoring ASCII case and taking
// backslash, slash and underscore alike.
int rarSameName(const char* a, const char* b);

// Extracts the member named `member`. On 1, outputBuffer has room for the
// member's unpacked size and outputSize tells how much was produced. A
// wanted member above keepLimit bytes is decoded and counted but not kept:
// on 1 it has no buffer. On 0 there is no buffer; rar3Seen is set to 1 when
// an unpack version outside 13..20 was the reason, and never cleared here.
// Calls that share a budget share its limit; without one the call has a
// budget of its own.
int rarExtractMember(platform::Disk& disk, const char* path, const char* member, std::unique_ptr<uint8_t[]>& outputBuffer,
                     uint32_t& outputSize, int& rar3Seen, RarBudget* budget = nullptr,
                     uint32_t keepLimit = UINT32_MAX);

// The archive as one forward pass behind the archive interface: members in
// listing order, each read giving what rarExtractMember of its name gives,
// with one budget for the pass. A member above keepLimit bytes is decoded
// and counted but never kept.
ArchiveOpening openRarReader(platform::Disk& disk, const char* path, uint32_t keepLimit);
// The same on a file already opened as the walk opens one (none: not an
// archive); disk and path serve the extractions by name.
ArchiveOpening openRarReader(platform::Disk& disk, OwnedFile file, const char* path, uint32_t keepLimit);

// Frees a chain on scope exit.
struct RarListDeleter {
    void operator()(RarEntry* first) const { rarFreeList(first); }
};
using RarList = std::unique_ptr<RarEntry, RarListDeleter>;
