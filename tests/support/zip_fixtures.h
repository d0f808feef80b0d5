// Hand-built ZIP archives with every field open to damage, and helpers for
// archives made by outside tools.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zip_fixtures {

struct Member {
    std::string name{};
    std::vector<uint8_t> data{};   // the uncompressed content
    uint16_t method = 8;         // 8: data is raw-deflated; anything else: stored as given
    uint8_t versionNeeded = 20;
    uint8_t systemNeeded = 0;
    uint16_t diskNumberStart = 0;
    std::optional<uint32_t> crc{};               // default: CRC-32 of data
    std::optional<uint32_t> compressedSize{};    // default: the bytes written
    std::optional<uint32_t> uncompressedSize{};  // default: data size
    std::optional<uint32_t> localHeaderOffset{}; // default: where it was written
    std::optional<uint16_t> nameLength{};        // central directory's value
    std::vector<uint8_t> localExtra{};
    std::vector<uint8_t> centralExtra{};
    std::string comment{};
    std::vector<uint8_t> payloadTail{};          // extra bytes after the member's data
};

struct Archive {
    std::vector<Member> members{};
    std::string comment{};
    uint16_t thisDisk = 0;
    uint16_t centralDisk = 0;
    std::optional<uint16_t> entriesOnDisk{};
    std::optional<uint16_t> totalEntries{};
    std::optional<uint32_t> centralSize{};
    std::optional<uint32_t> centralOffset{};
    std::vector<uint8_t> trailing{};  // bytes after the end record
};

std::vector<uint8_t> build(const Archive& a);

// Raw deflate (no zlib header) of data.
std::vector<uint8_t> rawDeflate(const std::vector<uint8_t>& data);

// Compressible image-like content of size bytes starting with "AB".
std::vector<uint8_t> textureImage(uint32_t size, uint32_t seed = 1);

// textureImage whose CRC-32 is target (its last four bytes are chosen for that).
std::vector<uint8_t> textureImageWithCrc(uint32_t size, uint32_t target, uint32_t seed = 1);

// A gzip file (RFC 1952) of data whose trailer gives crc and size (by
// default the true ones).
std::vector<uint8_t> gzipFile(const std::vector<uint8_t>& data, std::optional<uint32_t> crc = std::nullopt,
                              std::optional<uint32_t> size = std::nullopt);

// A gzip file of data followed by `mebibytes` MiB of zeros (at least 1),
// with a true trailer: past 4 GiB its size field keeps only the low bits.
// Costs about a KiB a MiB: one deflate block of a MiB of zeros, repeated.
std::vector<uint8_t> gzipWithZerosAfter(const std::vector<uint8_t>& data, uint32_t mebibytes);

// True when the program can be found on PATH.
bool haveTool(const std::string& program);

// Runs a shell command in dir; true on exit status 0.
bool shell(const std::string& dir, const std::string& command);

}  // namespace zip_fixtures
