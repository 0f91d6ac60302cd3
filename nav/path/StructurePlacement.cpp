#include "nav/path/StructurePlacement.h"

#include <algorithm>

#include "nav/path/StructureQueries.h"
#include "nav/path/Voxel.h"
#include "physics/WorldLayer.h"

namespace nav {

ky::OBB makePlacementFootprint(const ky::OBB& box)
{
    ky::OBB f = box;
    float h3 = box.halfExtents.z;
    if (h3 > 2.0f) {
        f.center = box.center + box.axes[2] * (h3 / 2);
        f.halfExtents.z = h3 / 2 + 0.333f * std::max(box.halfExtents.x, box.halfExtents.y);
    }
    return f;
}

}  // namespace nav
