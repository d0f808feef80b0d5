// The catalogue a run identifies against: the built-in table, or the entries
// of a DAT file. Entries are numbered in table order from 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// How an image of a known CRC fared: found (confirmed by the entry's hashes
// where it has any), unknown, or only entries whose hash it lacks.
enum class CatalogueMatchKind { Found, Unknown, HashMismatch };

struct CatalogueMatch {
    CatalogueMatchKind kind = CatalogueMatchKind::Unknown;
    int entry = -1;  // Found: the entry; HashMismatch: the first with the CRC
};

class RunCatalogue {
public:
    virtual ~RunCatalogue() = default;
    virtual int count() const = 0;
    // The canonical name of entry i.
    virtual const char* name(int i) const = 0;
    virtual uint32_t crc(int i) const = 0;
    // The first entry with this CRC in table order, or -1.
    virtual int findByCrc(uint32_t crc) const = 0;
    // The next entry after i with the same CRC, or -1.
    virtual int nextWithCrc(int i) const = 0;
    // The first entry at or after `from` with this name, or -1.
    virtual int findByName(const char* name, int from) const = 0;

    // True when an image of this CRC must be hashed to be matched.
    virtual bool needsHash(uint32_t) const { return false; }
    // The entry an image is; data may be null when needsHash(crc) is false.
    virtual CatalogueMatch match(uint32_t crc, const uint8_t* data, size_t size) const;
    // The line that says an image has the CRC of `entry` but not its hash.
    virtual std::string hashMismatchLine(const char*, int) const { return ""; }
    // The record file's name on the disk, or null for the built-in one.
    virtual const char* recordFileName() const { return nullptr; }
    // A Have list line may start with a byte above 127.
    virtual bool namesBeyondAscii() const { return false; }
    // The catalogue as a Logiqx XML DAT; empty where the build writes none.
    virtual std::string datText() const { return ""; }
};

inline CatalogueMatch RunCatalogue::match(uint32_t crc, const uint8_t*, size_t) const {
    const int entry = findByCrc(crc);
    return {entry < 0 ? CatalogueMatchKind::Unknown : CatalogueMatchKind::Found, entry};
}
