/*
 * Turns locations into text, and ids and border keys into hashes, each number fed in as
 * little-endian bytes of fixed width.
 */
#include "nav/path/Location.h"

#include <ostream>

#include "nav/path/VoxelPos.h"

namespace nav {

std::ostream& operator<<(std::ostream& out, const Location& l) { return out << l.sector << ' ' << l.smallIsland; }

uint64_t hashBorderKey(const BorderKey& k)
{
    // Two keys that differ only in movement type hash alike, so equality has to tell them apart.
    uint64_t h = fnv1aLittleEndian(k.lo.sector, 4);
    h = foldHash(h, fnv1aLittleEndian(uint32_t(k.lo.smallIsland), 4));
    h = foldHash(h, fnv1aLittleEndian(k.hi.sector, 4));
    return foldHash(h, fnv1aLittleEndian(uint32_t(k.hi.smallIsland), 4));
}

uint64_t hashSectorId(uint32_t sectorId) { return fnv1aLittleEndian(sectorId, 4); }

uint64_t hashMoveType(uint8_t moveType) { return fnv1aLittleEndian(moveType, 1); }

}  // namespace nav
