// Entry indices found by a 32-bit hash: open addressing with linear probing,
// never more than half full, so that a lookup costs a few probes whatever
// the number of entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class HashIndex {
public:
    // The stored index under `hash` for which same(index) holds, or null.
    template <typename Same>
    int32_t* find(uint32_t hash, Same same) {
        if (slots_.empty()) return nullptr;
        for (size_t at = home(hash);; at = (at + 1) & mask()) {
            Slot& s = slots_[at];
            if (s.index < 0) return nullptr;
            if (s.hash == hash && same(s.index)) return &s.index;
        }
    }
    template <typename Same>
    int32_t find(uint32_t hash, Same same) const {
        int32_t* p = const_cast<HashIndex*>(this)->find(hash, same);
        return p ? *p : -1;
    }
    // Stores index under hash; the caller knows it is not there yet.
    void insert(uint32_t hash, int32_t index);
    size_t count() const { return used_; }

private:
    struct Slot {
        uint32_t hash = 0;
        int32_t index = -1;
    };
    size_t mask() const { return slots_.size() - 1; }
    // The multiply spreads hashes whose low bits alone would cluster.
    size_t home(uint32_t hash) const {
        return static_cast<size_t>((uint64_t{hash} * 0x9E3779B97F4A7C15ull) >> 32) & mask();
    }
    void grow();
    std::vector<Slot> slots_;
    size_t used_ = 0;
};
