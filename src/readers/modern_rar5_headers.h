// What the headers of a RAR 5 archive say of the archive and its entries,
// for what libarchive leaves out: it checks the hashes of packed members
// but not of members stored unpacked, and it does not mark encrypted
// members or volumes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

constexpr size_t RAR5_BLAKE2_SIZE = 32;

struct Rar5Entry {
    std::string name;        // as the header gives it: UTF-8, '/' between levels
    bool stored = false;     // kept unpacked
    bool hasCrc = false;     // the CRC-32 of its data is in the header
    uint32_t crc = 0;
    bool hasBlake2 = false;  // a BLAKE2sp hash of its data is in the extra area
    uint8_t blake2[RAR5_BLAKE2_SIZE] = {};
    bool otherHash = false;  // a hash of a kind this walk does not know
    bool encrypted = false;  // a file encryption record: its data is ciphertext
};

struct Rar5Walk {
    bool headersEncrypted = false;  // an archive encryption header: nothing can be walked
    bool volume = false;            // one part of a multi-volume set
    bool laterVolume = false;       // a part after the set's first
    bool solid = false;
    bool complete = false;          // the walk reached the end header
    // The file headers the walk reached, in archive order, directories
    // included. A walk that stops (a damaged header, a cut file, more than
    // maxEntries) keeps those before the stop.
    std::vector<Rar5Entry> entries;
};

// Walks the headers from the stream's start and leaves the stream at its
// start again. A file that is no RAR 5 archive gives an empty walk.
Rar5Walk rar5Walk(std::FILE* f, size_t maxEntries);
