/*
 * Builds a catalogue of the DAT entries that are one ROM image each, answers CRC and hash queries
 * on it, and parses the number fields of a DAT. Games pass through DatBuilder::addGame in DAT
 * order, which filters them, gives each a unique name and appends it. finish then links entries of
 * equal CRC and hands the catalogue over. The queries depend on those links: byCrc_ gives the
 * first entry with a CRC and next_ leads to the later ones, so they work only on a finished
 * catalogue.
 */
#include "dat/dat_catalogue.h"

#include <array>
#include <cstdio>
#include <optional>

#include "dat/dat_names.h"
#include "run/catalogue_size.h"

namespace {

char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Names are told apart without regard to ASCII case, as a Windows or FAT
// directory tells them.
uint32_t foldedHash(std::string_view s) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (const char c : s) h = (h ^ static_cast<unsigned char>(foldAscii(c))) * 16777619u;
    return h;
}

// Settles what foldedHash only suggests, since different names can share a 32-bit hash.
bool sameFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (foldAscii(a[i]) != foldAscii(b[i])) return false;
    return true;
}

// The value of each byte as a hex digit, or -1.
constexpr auto HEX_DIGITS = [] {
    std::array<signed char, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[c] = static_cast<signed char>(c >= '0' && c <= '9'   ? c - '0'
                                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                               : -1);
    return t;
}();

// The cast keeps a byte above 127 from becoming a negative index where char is signed.
int hexDigit(char c) { return HEX_DIGITS[static_cast<unsigned char>(c)]; }

// The one ROM that makes the entry a single image, or null. A ROM marked as
// not dumped is in no file and does not count.
const DatRom* singleImage(const DatGame& g) {
    const DatRom* one = nullptr;
    for (const DatRom& r : g.roms) {
        if (r.noDump) continue;
        // A second dumped ROM makes the entry a set. Disks count as well, so a ROM together with a
        // disk is not taken either.
        if (one) return nullptr;
        one = &r;
    }
    if (!one || one->isDisk || !one->hasCrc) return nullptr;
    // An entry without a size passes. A size that is given must lie within the limits, and addGame
    // narrows it to 32 bits only after this test.
    return !one->hasSize || (one->size >= IMAGE_MIN_SIZE && one->size <= IMAGE_MAX_SIZE) ? one : nullptr;
}

// The name a taken entry wants: the game's, else its ROM's without the
// extension, else its CRC.
std::string wantedName(const DatGame& g, const DatRom& image) {
    std::string name = safeFileName(g.name);
    if (name.empty()) {
        const std::string& rom = image.name;
        const size_t dot = rom.rfind('.');
        // Only the last extension goes: "a.b.rom" gives "a.b". A name whose only dot comes first,
        // such as ".rom", is kept whole, as cutting it would leave nothing.
        name = safeFileName(dot == std::string::npos || dot == 0 ? rom : rom.substr(0, dot));
    }
    if (name.empty()) {
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08lx", static_cast<unsigned long>(image.crc));
        name = crc;
    }
    return name;
}

}  // namespace

bool parseHexValue(std::string_view text, uint32_t& value) {
    // Eight digits fill the 32 bits exactly, so the shifts below lose nothing. On a bad digit
    // value keeps what was read so far: "12x" returns false and leaves 0x12.
    if (text.empty() || text.size() > 8) return false;
    value = 0;
    for (const char c : text) {
        const int d = hexDigit(c);
        if (d < 0) return false;
        value = value << 4 | static_cast<uint32_t>(d);
    }
    return true;
}

bool parseDigest(std::string_view text, uint8_t* out, size_t size) {
    if (text.size() != 2 * size) return false;
    for (size_t i = 0; i < size; ++i) {
        const int hi = hexDigit(text[2 * i]), lo = hexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

bool parseSize(std::string_view text, uint64_t& size) {
    // "0x" alone is too short to count as hex and then fails at its "x". "0x1F" gives 31.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (hex) text.remove_prefix(2);
    // The digit limits take the place of an overflow check: 15 hex digits are 60 bits, and 18
    // decimal digits stay below 10^18.
    if (text.empty() || text.size() > (hex ? 15 : 18)) return false;
    size = 0;
    for (const char c : text) {
        const int d = hexDigit(c);
        if (d < 0 || (!hex && d > 9)) return false;
        size = size * (hex ? 16 : 10) + static_cast<uint64_t>(d);
    }
    return true;
}

int DatCatalogue::findByCrc(uint32_t crc) const {
    return byCrc_.find(crc, [this, crc](int32_t i) { return entries_[i].crc == crc; });
}

bool DatCatalogue::needsHash(uint32_t crc) const {
    for (int i = findByCrc(crc); i >= 0; i = next_[i])
        if (entries_[i].hasSha1 || entries_[i].hasMd5) return true;
    return false;
}

// Prefers an entry confirmed by its hashes to one without any, whatever their order. Take a chain
// of A with a different SHA-1, B without hashes and C with the right SHA-1: the answer is C,
// without C it is B, and with A alone it is HashMismatch naming A.
DatMatch DatCatalogue::match(uint32_t crc, const uint8_t* data, size_t size) const {
    const int first = findByCrc(crc);
    if (first < 0) return {};
    std::optional<Sha1Digest> sha1;
    std::optional<Md5Digest> md5;
    int plain = -1;
    for (int i = first; i >= 0; i = next_[i]) {
        const DatEntry& e = entries_[i];
        // Only remembered for now, because a later entry may still be confirmed by its hashes.
        if (!e.hasSha1 && !e.hasMd5) {
            if (plain < 0) plain = i;
            continue;
        }
        // Without the bytes an entry with hashes cannot be confirmed, so it is passed over.
        if (!data) continue;
        // A digest is computed when the first entry asks for it and kept for the rest of the
        // chain, so the data is read at most once per hash kind.
        if (e.hasSha1 && !sha1) sha1 = sha1Of(data, size);
        if (e.hasMd5 && !md5) md5 = md5Of(data, size);
        // Each hash the entry gives has to agree; one it lacks is not held against the image.
        if ((!e.hasSha1 || *sha1 == e.sha1) && (!e.hasMd5 || *md5 == e.md5)) return {DatMatchKind::Found, i};
    }
    if (plain >= 0) return {DatMatchKind::Found, plain};
    return {DatMatchKind::HashMismatch, first};
}

// The suffix counter belongs to the folded name, so "Foo", "Foo" and "foo" become "Foo", "Foo (2)"
// and "foo (3)". Keeping it between calls spares a name with many duplicates from trying every
// suffix from 2 again.
std::string DatBuilder::uniqueName(const std::string& wanted) {
    auto taken = [this](const std::string& name) {
        return byName_.find(foldedHash(name), [&](int32_t i) { return sameFolded(cat_.name(i), name); }) != nullptr;
    };
    std::string name = cutName(wanted);
    if (!taken(name)) return name;
    std::string key(wanted);
    for (char& c : key) c = foldAscii(c);
    int& n = nextSuffix_.try_emplace(key, 2).first->second;
    // A new suffix is still checked, since the DAT may hold a game that is itself called "Foo
    // (2)".
    do name = cutName(wanted + " (" + std::to_string(n++) + ")");
    while (taken(name));
    return name;
}

void DatBuilder::addGame(const DatGame& game) {
    if (full()) return;
    // Counted before the filter, because notTaken() is seen_ less the entries taken. The first
    // game past the limit is counted but not added, and that count is what makes full() true.
    if (++cat_.seen_ > DAT_MAX_ENTRIES) return;
    const DatRom* image = singleImage(game);
    if (!image) return;
    const DatRom& rom = *image;
    const std::string name = uniqueName(wantedName(game, rom));
    DatEntry e;
    // The offset is the length of names_ before this name is appended, so it must be read first.
    e.nameAt = static_cast<uint32_t>(cat_.names_.size());
    e.nameLength = static_cast<uint32_t>(name.size());
    e.crc = rom.crc;
    e.size = rom.hasSize ? static_cast<uint32_t>(rom.size) : 0;
    e.hasSha1 = rom.hasSha1, e.sha1 = rom.sha1;
    e.hasMd5 = rom.hasMd5, e.md5 = rom.md5;
    cat_.names_ += name;
    cat_.entries_.push_back(e);
    // Comes after push_back, since the index stores the new entry's number and uniqueName reads
    // the name back through it.
    byName_.insert(foldedHash(name), cat_.size() - 1);
}

DatCatalogue DatBuilder::finish() {
    auto& entries = cat_.entries_;
    cat_.next_.assign(entries.size(), -1);
    // Runs from the last entry to the first so that each head ends up as the earliest entry. With
    // CRCs {5, 3, 5}, entry 2 becomes the head for 5; entry 0 then takes its place and next_[0]
    // becomes 2.
    for (size_t k = entries.size(); k-- > 0;) {
        const uint32_t crc = entries[k].crc;
        int32_t* head = cat_.byCrc_.find(crc, [&](int32_t i) { return entries[i].crc == crc; });
        if (head) {
            cat_.next_[k] = *head;
            *head = static_cast<int32_t>(k);
        } else {
            cat_.byCrc_.insert(crc, static_cast<int32_t>(k));
        }
    }
    byName_ = HashIndex();
    nextSuffix_.clear();
    // The catalogue is moved out, so the builder is spent after this call.
    return std::move(cat_);
}

std::string datNotTakenLine(const DatCatalogue& cat) {
    if (cat.notTaken() == 0) return "";
    char line[128];
    std::snprintf(line, sizeof line, "%d of %d DAT entries are not single images and were not taken\n",
                  cat.notTaken(), cat.entriesSeen());
    return line;
}

// entry must be a valid index, as a HashMismatch carries. An entry with both hashes is reported by
// its SHA-1, whichever of them differed.
std::string datHashMismatchLine(const DatCatalogue& cat, const char* shownName, int entry) {
    const char* hash = cat.entry(entry).hasSha1 ? "SHA-1" : "MD5";
    return std::string(shownName) + " has the CRC of " + std::string(cat.name(entry)) + " but not its " + hash +
           "; left as unknown\n";
}
