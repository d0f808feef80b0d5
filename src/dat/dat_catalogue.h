// A catalogue loaded from a DAT file: its single-image entries in DAT order,
// each with its canonical name, CRC-32 and the hashes the DAT gives, and a
// lookup by CRC that keeps the rule of the built-in table (the first
// matching entry in table order).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dat/hash_index.h"
#include "run/digest.h"

// The most entries a DAT may hold.
constexpr int DAT_MAX_ENTRIES = 1000000;

struct DatEntry {
    uint32_t nameAt = 0;  // in the catalogue's name text
    uint32_t nameLength = 0;
    uint32_t crc = 0;
    uint32_t size = 0;  // 0: the DAT gives none
    bool hasSha1 = false;
    bool hasMd5 = false;
    Sha1Digest sha1{};
    Md5Digest md5{};
};

// How an image's CRC fared: an entry found (confirmed by its hashes where it
// has any), none with that CRC, or only entries whose hash the image lacks.
enum class DatMatchKind { Found, Unknown, HashMismatch };

struct DatMatch {
    DatMatchKind kind = DatMatchKind::Unknown;
    // Found: the entry. HashMismatch: the first entry with the CRC. Else -1.
    int entry = -1;
};

class DatCatalogue {
public:
    int size() const { return static_cast<int>(entries_.size()); }
    const DatEntry& entry(int i) const { return entries_[i]; }
    std::string_view name(int i) const { return {names_.data() + entries_[i].nameAt, entries_[i].nameLength}; }
    const std::string& headerName() const { return headerName_; }
    // Entries the DAT holds, and those of them that were not taken.
    int entriesSeen() const { return seen_; }
    int notTaken() const { return seen_ - size(); }

    // The first entry with this CRC in DAT order, or -1.
    int findByCrc(uint32_t crc) const;
    // The next entry after i with the same CRC, or -1.
    int nextWithCrc(int i) const { return next_[i]; }
    // True when some entry with this CRC has a SHA-1 or MD5: an image with
    // that CRC must be hashed (an archive member decoded) to be matched.
    bool needsHash(uint32_t crc) const;
    // The entry an image of this CRC is: among the entries with the CRC, the
    // first whose hashes all equal the image's, else the first that has no
    // hash. The image's bytes are hashed only when an entry asks for it;
    // data may be null when needsHash(crc) is false.
    DatMatch match(uint32_t crc, const uint8_t* data, size_t size) const;

private:
    friend class DatBuilder;
    std::vector<DatEntry> entries_;
    std::vector<int32_t> next_;
    std::string names_;
    std::string headerName_;
    int seen_ = 0;
    HashIndex byCrc_;
};

// One ROM (or disk) of an entry as a reader found it.
struct DatRom {
    std::string name;
    bool isDisk = false;
    bool hasSize = false, hasCrc = false, hasSha1 = false, hasMd5 = false;
    bool noDump = false;  // marked as not dumped
    uint64_t size = 0;
    uint32_t crc = 0;
    Sha1Digest sha1{};
    Md5Digest md5{};
};

struct DatGame {
    std::string name;  // the game's name, or the software's description
    std::vector<DatRom> roms;
};

// Parses the hex text of a CRC (1 to 8 digits), a SHA-1 (40) or an MD5 (32).
bool parseHexValue(std::string_view text, uint32_t& value);
bool parseDigest(std::string_view text, uint8_t* out, size_t size);
// A size in decimal, or in hex after "0x".
bool parseSize(std::string_view text, uint64_t& size);

// Collects the entries a reader finds, in order; takes those that are one
// image and gives each a canonical name no other entry has.
class DatBuilder {
public:
    // Past DAT_MAX_ENTRIES entries the rest are ignored and full() holds.
    bool full() const { return cat_.seen_ > DAT_MAX_ENTRIES; }
    void setHeaderName(std::string_view name) { cat_.headerName_ = std::string(name); }
    bool hasHeaderName() const { return !cat_.headerName_.empty(); }
    void addGame(const DatGame& game);
    DatCatalogue finish();

private:
    std::string uniqueName(const std::string& wanted);
    DatCatalogue cat_;
    HashIndex byName_;  // folded names taken so far
    std::unordered_map<std::string, int> nextSuffix_;
};

// "%d of %d DAT entries are not single images and were not taken\n", or
// empty when every entry was taken.
std::string datNotTakenLine(const DatCatalogue& cat);
// "%s has the CRC of %s but not its SHA-1; left as unknown\n" (MD5 when
// the entry gives only that) for the image `shownName` and the entry of a
// HashMismatch.
std::string datHashMismatchLine(const DatCatalogue& cat, const char* shownName, int entry);
