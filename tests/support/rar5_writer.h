// RAR 5 archives of stored members for tests: the signature, the main
// header, a file header and the bytes of each member, the end header. Every
// header is its CRC-32, its size and its body; numbers are variable-length,
// 7 bits a byte. Each member may carry a CRC-32 field, a BLAKE2sp hash
// record, a file encryption record; the archive may be solid, a volume of a
// set, have encrypted headers or lack its end header.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace rar5_writer {

struct Member {
    Member(std::string n, std::vector<uint8_t> b) : name(std::move(n)), bytes(std::move(b)) {}
    std::string name;
    std::vector<uint8_t> bytes;
    bool crc = true;         // the CRC-32 field of the file header
    bool blake2 = false;     // a hash record with the BLAKE2sp of the bytes
    bool encrypted = false;  // a file encryption record; the bytes go in as they are
    bool sizeUnknown = false;
    bool damaged = false;  // a byte changed after the hashes were taken
    // A part of the member split across volumes: the data continues in the
    // next volume (after) or comes from the previous one (before).
    bool splitBefore = false, splitAfter = false;
    // The whole file a split member is a part of: its size is the unpacked
    // size, and the hashes are taken of it.
    std::vector<uint8_t> hashed;
};

struct Options {
    bool solid = false;
    int volume = -1;  // -1: no volume set; otherwise this part's number, 0 the first
    bool lastVolume = true;
    bool headersEncrypted = false;  // an archive encryption header after the signature
    bool endHeader = true;
};

std::vector<uint8_t> archive(const std::vector<Member>& members, const Options& options = {});

// The BLAKE2sp of bytes, where the build has libb2; empty otherwise.
std::vector<uint8_t> blake2sp(const std::vector<uint8_t>& bytes);

}  // namespace rar5_writer
