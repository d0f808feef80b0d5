/*
 * Fills the table, doubling it and placing its entries anew before it would pass half full.
 */
#include "dat/hash_index.h"

#include <utility>

void HashIndex::insert(uint32_t hash, int32_t index) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    size_t at = home(hash);
    while (slots_[at].index >= 0) at = (at + 1) & mask();
    slots_[at] = {hash, index};
    ++used_;
}

void HashIndex::grow() {
    // Sizes stay powers of two, as mask() needs.
    std::vector<Slot> old(slots_.empty() ? 16 : 2 * slots_.size());
    std::swap(old, slots_);
    used_ = 0;
    for (const Slot& s : old)
        if (s.index >= 0) insert(s.hash, s.index);
}
