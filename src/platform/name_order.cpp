/*
 * Sorts directory names bytewise with ASCII letters folded to upper case, and joins them to the
 * dot entries.
 */
#include "platform/name_order.h"

#include <algorithm>

namespace platform {

int upperAscii(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

bool ntfsLess(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int x = upperAscii(static_cast<unsigned char>(a[i]));
        const int y = upperAscii(static_cast<unsigned char>(b[i]));
        // Folding up, not down, puts "ab" before "a_": 'B' is 66, '_' is 95.
        if (x != y) return x < y;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    // std::sort is not stable, so names equal but for case need this byte order: "A" before "a".
    return a < b;
}

void finishListing(std::vector<DirEntry>& names, bool sawDot, bool sawDotDot, std::vector<DirEntry>& out) {
    std::sort(names.begin(), names.end(), [](const DirEntry& a, const DirEntry& b) { return ntfsLess(a.name, b.name); });
    // Entries already in `out` stay, ahead of these.
    if (sawDot) out.push_back({".", true, false, 0});
    if (sawDotDot) out.push_back({"..", true, false, 0});
    out.insert(out.end(), names.begin(), names.end());
}

}  // namespace platform
