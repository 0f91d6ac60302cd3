// nav::LocationIndex: a flat map from a location to a 32-bit number, for the
// path graph's "which large island holds this small island" lookups.
//
// Open addressing with linear probing over slots of {island-set key, value}
// (12 bytes): one lookup touches one slot run, so a connectivity query costs
// two cache misses at most instead of a node map's bucket and node each.
// Load stays at or below one half. The slot comes from a multiplicative hash
// of the island-set key; nothing walks the slots, so their order is never
// observed.
//
// Threads: find may run on any number of threads while nothing inserts.
#pragma once

#include <cstdint>
#include <vector>

#include "nav/path/Location.h"

namespace nav {

class LocationIndex {
public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    // The value stored for `l`, or kNone.
    uint32_t find(const Location& l) const {
        if (count == 0)
            return kNone;
        const uint64_t key = islandSetKey(l);
        for (size_t i = slotOf(key);; i = (i + 1) & mask) {
            const Slot& s = slots[i];
            if (s.value == kNone)
                return kNone;
            if (s.key() == key)
                return s.value;
        }
    }
    bool contains(const Location& l) const { return find(l) != kNone; }
    // Stores `value` (not kNone) for `l`; false when `l` had a value, which
    // is kept.
    bool insert(const Location& l, uint32_t value);
    void clear();
    void reserve(size_t entries);
    size_t size() const { return count; }

private:
    // The key split in two words keeps a slot at 12 bytes.
    struct Slot {
        uint32_t keyLo = 0, keyHi = 0;
        uint32_t value = kNone;
        uint64_t key() const { return uint64_t(keyHi) << 32 | keyLo; }
    };
    size_t slotOf(uint64_t key) const { return size_t((key * 0x9E3779B97F4A7C15ull) >> shift); }
    void rehash(size_t capacity);

    std::vector<Slot> slots;
    size_t mask = 0;
    uint32_t shift = 64;
    size_t count = 0;
};

}  // namespace nav
