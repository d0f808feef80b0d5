// Reading plain files into the image buffer and identifying images.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "run/catalogue_size.h"

struct Run;

constexpr uint32_t WALK_BUFFER_SIZE = 0x110000;

// Makes the storage hold at least size + IMAGE_SLACK bytes; contents are lost
// when it grows. Returns true when storage exists afterwards.
bool reserveImageBuffer(Run& run, uint32_t size);
void releaseImageBuffer(Run& run);

// A plain file as a thread read it ahead of the walk: whether it opened,
// which file that was, how the read went (its bytes at `data`), and the
// CRC of the bytes when they have an image's size and format.
struct AheadRead {
    bool opened = false;
    platform::FileIdentity id;
    size_t got = 0;
    int error = 0;
    const uint8_t* data = nullptr;
    uint32_t crc = 0;
    bool crcDone = false;
    // An archive's one member, unpacked from the bytes read (size 0: none).
    const uint8_t* unpacked = nullptr;
    uint32_t unpackedSize = 0;
};

// Reads and identifies the plain file `name` of the listed size; `ahead`,
// when given, is used in place of a read while the name still leads to
// the file that was read ahead.
void readPlainFile(Run& run, const char* name, uint32_t size, const AheadRead* ahead = nullptr);

// The image is in run.image from its start. crc 0: none given. For an image
// inside an archive, archiveExt is the extension the archive keeps when a
// rename moves it whole (".zip", ".rar", ".gz", ".7z"); null for a plain file.
void identifyImage(Run& run, uint32_t size, uint32_t crc, const char* name, const char* archiveExt = nullptr);

// identifyImage for the bytes of a plain file at `data` (never a split
// one), whose CRC is `crc` when crcDone.
void identifyBytes(Run& run, const uint8_t* data, uint32_t size, uint32_t crc, bool crcDone, const char* name);

bool isMsx2Image(const uint8_t* data, uint32_t size);

// Appends the following parts of a split image; returns the new size, or 0
// when a part does not read (said).
uint32_t joinMultipart(Run& run, uint8_t* data, const char* name, uint32_t size);
