// Queries of a planet's navigation world on behalf of one agent: where a
// builder should stand next to the box of what it builds, and whether the
// agent can reach a point. They read the agent's voxel, body and movement
// type; like the agent-free queries (nav/NavWorldQueries.h) they change
// nothing but the position handed in.
//
// Threads: the thread that owns the agent's planet at the time.
#pragma once

#include "ky/Vec.h"

namespace ky {
struct OBB;
}

namespace nav {

class Agent;
class NavWorld;

// A spot for the agent just outside `box`: the box is grown by the agent's
// body radius, a voxel face diagonal and its default goal radius, and the
// goal starts at the point of the grown base rim (at the agent's level)
// nearest the agent. When that point has a pathable island voxel within
// `searchRadius` and the agent's body there touches no structure, the goal
// becomes that ground point. Otherwise the rim is probed straight down every
// half voxel, edge by edge from the nearest, and the nearest probe that
// lands on one of the agent's islands clear of structures wins. False when
// none does, or when the agent has no voxel; the goal then holds the rim
// point (snapped when the first look found ground).
bool goalFixupTowardAgentOutsideOBB(NavWorld& world, Agent& agent, ky::Vec3<float>& goal, const ky::OBB& box,
                                    float searchRadius);

// Whether the agent can reach `position` (moved in place onto the ground
// and out of structures, as canPathFromVoxel does) from its voxel within
// `radius`. Air and orbital agents always can; a ground agent without a
// voxel cannot. Meant for the AI's reach tests (builders and fabbers toward
// build sites), which do not exist yet: nothing calls it so far.
bool canPathToDestinationWithFixup(NavWorld& world, Agent& agent, ky::Vec3<float>& position, float radius);

}  // namespace nav
