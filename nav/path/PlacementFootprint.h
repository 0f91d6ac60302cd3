// nav::makePlacementFootprint: the box a structure's placement is tested
// with, against standing structures and the voxels under it. Pure; any
// thread.
#pragma once

#include "vorl/geometry/OBB.h"

namespace nav {

// Boxes whose third half extent is 2 or less come back unchanged; a taller
// one moves its centre up its third axis by half that extent, which becomes
// half its old value plus 0.333 times the larger of the other two.
ky::OBB makePlacementFootprint(const ky::OBB& box);

}  // namespace nav
