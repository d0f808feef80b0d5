// Little-endian fields of archive headers, and whole reads from a stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Reads until n bytes are in or the stream gives nothing more; the count read.
inline size_t readAll(std::FILE* f, void* to, size_t n) {
    size_t done = 0;
    while (done < n) {
        const size_t got = std::fread(static_cast<uint8_t*>(to) + done, 1, n - done, f);
        if (got == 0) break;
        done += got;
    }
    return done;
}
