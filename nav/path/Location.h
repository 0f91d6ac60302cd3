// nav::Location and nav::BorderKey: the nodes and edges of sector-level path
// search. A location is one small island of one sector; a border key names
// the border between two locations for one movement type.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iosfwd>

namespace nav {

// Sector ids are handed out from here up: 1000 + the sectors made before.
inline constexpr uint32_t kFirstSectorId = 1000;

struct Location {
    uint32_t sector = 0;       // sector id
    int32_t smallIsland = -1;  // small island id within the sector; -1 none

    constexpr bool operator==(const Location&) const = default;
    // Sector id first, small island second.
    constexpr auto operator<=>(const Location&) const = default;
};

// The two numbers, "sector smallIsland".
std::ostream& operator<<(std::ostream& out, const Location& l);

struct BorderKey {
    uint32_t moveType = 0;  // a MoveType; compared, not hashed
    Location lo;            // lo < hi
    Location hi;

    constexpr bool operator==(const BorderKey&) const = default;

    // The key of the border between a and b, whichever comes first.
    static constexpr BorderKey between(uint32_t moveType, const Location& a, const Location& b)
    {
        return a < b ? BorderKey{moveType, a, b} : BorderKey{moveType, b, a};
    }
};

// FNV-1a of lo.sector, then lo.smallIsland, hi.sector and hi.smallIsland
// folded in, 4 bytes each; the movement type is left out.
uint64_t hashBorderKey(const BorderKey& k);
// FNV-1a of the id's 4 bytes.
uint64_t hashSectorId(uint32_t sectorId);
// FNV-1a of the one byte.
uint64_t hashMoveType(uint8_t moveType);
// The key of a location in island sets, no hashing: the small island as
// unsigned 32 bits in the high half, the sector id in the low half.
constexpr uint64_t islandSetKey(const Location& l) { return uint64_t(uint32_t(l.smallIsland)) << 32 | l.sector; }

struct BorderKeyHash {
    size_t operator()(const BorderKey& k) const { return size_t(hashBorderKey(k)); }
};
struct SectorIdHash {
    size_t operator()(uint32_t id) const { return size_t(hashSectorId(id)); }
};
struct LocationIslandHash {
    size_t operator()(const Location& l) const { return size_t(islandSetKey(l)); }
};

}  // namespace nav
