// Client units as the watch list reads them: the record filled from a
// unit's state and its spec at the moment of the call.
//
// Threads: the thread that runs the client views, while the world's units
// stand still (the stream step or the main thread's bindings).
#pragma once

#include <cstdint>
#include <vector>

#include "client/ui/WatchList.h"

namespace vorl {
class SpecLib;
}

namespace client {

class ClientUnit;
class ClientWorld;

// The unit's id, spec id, health, built fraction, position, planet, army
// and ammunition from its state, its types and metal cost from its spec
// (loaded through `lib`; without one, or when it cannot load, the record
// has no spec and the watch list passes it over).
//
// The client units fill the rest (vision state, energy requirement, maximum
// ammunition, payload types, hostility and alliance: ClientUnit::watchUnit)
// and call the watch list's operations as they apply their events.
WatchUnit watchUnitOf(const ClientUnit& unit, vorl::SpecLib* lib);

// The records of the ids that name units of the world, in order.
std::vector<WatchUnit> watchUnitsOf(const ClientWorld& world, const std::vector<int32_t>& ids, vorl::SpecLib* lib);

}  // namespace client
