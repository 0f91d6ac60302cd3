// Agent contacts: the physics world reports every pair of bodies within
// sensing range, and the navigation world turns a report about two agents
// into local avoidance. The agent that should give way adds a sideways push
// to its mDodgeVector and counts it in mDodgeCount (consumed by its next
// movement step); an agent whose small goal is already occupied by the one
// it touches may finish its move there.
//
// The reports are held and resolved after the physics pass that made them,
// with a worker pool or without: physics workers call the sensor callback
// concurrently, each appending to the buffer of its own slot, and the pass
// callback resolves the buffers in slot order (pair order), passing over a
// report whose two agents no longer move, as a report that came after the
// ones before it were resolved would have been. Resolving a report at once
// would change what the pass's later pairs find (an agent an arrival stops
// pushes no more), and the serial tick would play another game than the
// multithreaded one.
//
// Two bodies at one position have no normal: the side is then taken from a
// fixed direction chosen by their two ids, so no NaN reaches a heading.
#pragma once

#include <cstdint>

#include "physics/world/PhysicsPairRecord.h"

namespace nav {

class Agent;
class NavWorld;

struct ContactRecord {
    Agent* agentA = nullptr;
    Agent* agentB = nullptr;
    PhysicsPairRecord pair;
    bool touching = false;
};

// A's body is a surface mover (LandHorizontal, LandVertical, Structure,
// Seafloor or WaterSurface).
void resolveSurfaceContact(NavWorld& world, PhysicsPairRecord& pair, Agent& a, Agent& b, bool touching);
// Flying, orbital and submerged movers.
void resolveContact(PhysicsPairRecord& pair, Agent& a, Agent& b);
void arriveByContact(NavWorld& world, PhysicsPairRecord& pair, Agent& a, Agent& b);
// The pair's distance and normal; for coincident bodies a unit normal
// fixed by the two ids (never NaN).
void computeContactDistance(PhysicsPairRecord& pair, uint32_t idA, uint32_t idB);

}  // namespace nav
