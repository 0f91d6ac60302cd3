// What a saved game keeps of its navigation worlds' formations and of its
// fliers' goal-grid entries between two ticks, and how a load puts them back
// in place of what its own orders made (trelproto/records/
// FormationResumeState.h, NavAgentResume::goal_grid).
//
// Without them a loaded formation planned again from where its members
// stood and laid out a fresh grid, so the members turned otherwise in the
// first tick; and no flier's goal was in the goal grid, so the first
// goal-collision step pushed none apart and the fliers filed their goals
// again where they then stood.
//
// Threads: the sim thread, between ticks.
#pragma once

#include <map>

#include "sim/world/SimResume.h"
#include "trelproto/records/SimResumeState.h"

class SimWorld;

namespace nav {
class NavWorld;
}

// Every navigation world's groups onto s.formations (its planet onto
// s.formations_kept), the sub-groups' paths naming their searches by
// `numbers`; and the goal-grid entry of every agent record of s.agents.
void writeFormationResume(const SimWorld& world, const SearchNumbers& numbers, SimResumeState& s);

// After the searches and the agents are back: the formations of each
// navigation world the record keeps replace the ones the load's orders
// made, each order holding its own again, and the goals filed in the goal
// grid are filed back where they were, in the list's order. A record of an
// older build plans its formations again (one line); refused records are
// logged in one line each for formations and goals, and their members move
// on their own, their goals unfiled.
void takeFormationResume(SimWorld& world, const SimResumeState& s,
                         const std::map<const nav::NavWorld*, RestoredSearches>& searches);
