// The navigation collision mesh of a unit's model: the triangles of its
// "_nav" model, which the unit spec turns into a CollisionMesh for the world
// layer of the model entry (structures are placed against it).
//
// Models come from mods that clients upload: every vertex count, draw range
// and index is checked against the buffers it points into, in 64-bit
// arithmetic, and an index is read at the width its buffer's format gives. A
// part (one mesh of the model) that fails a check is logged at ERROR and
// left out whole; the other parts still count.
#pragma once

#include <cstdint>
#include <vector>

#include "ky/Vec.h"

namespace vorl {
struct VexaModel;
}

struct NavCollisionMeshData {
    std::vector<ky::Vec3<float>> positions;
    std::vector<uint32_t> indices;  // three per triangle, into positions
};

// The positions of every mesh of the model, one part after the other, and
// the indices of their triangle-list draw ranges offset by each part's base.
// Bindings without a mesh or with no vertices add nothing. Throws
// std::runtime_error "unexpected vertex format" or "unexpected index format"
// for format codes outside the tables (the unit spec then fails to parse).
NavCollisionMeshData extractNavCollisionMesh(const vorl::VexaModel& model);
