/*
 * Grows and fills the probe table that find reads. Growth comes before probing, which keeps at
 * least half the slots empty, and an empty slot is what ends a probe for an absent key.
 */
#include "nav/path/LocationIndex.h"

#include <bit>

namespace nav {

void LocationIndex::rehash(size_t capacity) {
    std::vector<Slot> old = std::move(slots);
    slots.assign(capacity, Slot{});
    mask = capacity - 1;
    // The top bits of the product pick the slot: capacity 16 gives shift 60, which leaves 4 bits,
    // 0 to 15. Capacity must be a power of two.
    shift = uint32_t(64 - std::countr_zero(capacity));
    for (const Slot& s : old) {
        if (s.value == kNone)
            continue;
        size_t i = slotOf(s.key());
        while (slots[i].value != kNone)
            i = (i + 1) & mask;
        slots[i] = s;
    }
}

void LocationIndex::reserve(size_t entries) {
    size_t cap = 16;
    // 9 entries need 32 slots, since 16 hold at most 8.
    while (cap / 2 < entries)
        cap *= 2;
    if (cap > slots.size())
        rehash(cap);
}

bool LocationIndex::insert(const Location& l, uint32_t value) {
    if ((count + 1) * 2 > slots.size())
        rehash(slots.empty() ? 16 : slots.size() * 2);
    const uint64_t key = islandSetKey(l);
    size_t i = slotOf(key);
    while (slots[i].value != kNone) {
        if (slots[i].key() == key)
            return false;
        i = (i + 1) & mask;
    }
    slots[i] = Slot{uint32_t(key), uint32_t(key >> 32), value};
    ++count;
    return true;
}

void LocationIndex::clear() {
    slots.clear();
    mask = 0;
    shift = 64;
    count = 0;
}

}  // namespace nav
