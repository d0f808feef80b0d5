// SHA-1 (FIPS 180-4) and MD5 (RFC 1321) of a byte stream, fed in pieces of
// any size: the hashes a DAT gives to confirm an image beyond its CRC-32.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

using Sha1Digest = std::array<uint8_t, 20>;
using Md5Digest = std::array<uint8_t, 16>;

class Sha1 {
public:
    void update(const uint8_t* data, size_t size);
    // The digest of everything fed so far; the object is spent afterwards.
    Sha1Digest final();

private:
    void block(const uint8_t* p);
    uint32_t h_[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    uint64_t length_ = 0;  // bytes
    uint8_t pending_[64] = {};
    size_t used_ = 0;
};

class Md5 {
public:
    void update(const uint8_t* data, size_t size);
    Md5Digest final();

private:
    void block(const uint8_t* p);
    uint32_t h_[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
    uint64_t length_ = 0;
    uint8_t pending_[64] = {};
    size_t used_ = 0;
};

Sha1Digest sha1Of(const uint8_t* data, size_t size);
Md5Digest md5Of(const uint8_t* data, size_t size);

// Lower-case hex of a digest's bytes.
std::string digestHex(const uint8_t* digest, size_t size);
