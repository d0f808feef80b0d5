// What the file headers of a RAR 5 archive say of its entries, for the one
// check libarchive leaves out: it checks the CRC-32 of every packed member,
// but not of a member stored unpacked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct Rar5Entry {
    std::string name;        // as the header gives it: UTF-8, '/' between levels
    bool storedCrc = false;  // a file stored unpacked, with the CRC-32 of its data
    uint32_t crc = 0;
};

// The file headers from the stream's start, in archive order, directories
// included; the stream is left at its start again. Empty for a file that
// is no RAR 5 archive, and for one whose headers this walk does not follow
// to the end (encrypted headers, volumes, a damaged header, more than
// maxEntries): its stored members then go unchecked.
std::vector<Rar5Entry> rar5Entries(std::FILE* f, size_t maxEntries);
