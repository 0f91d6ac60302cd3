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
#include <string>
#include <vector>

#include "ky/Vec.h"

namespace vorl {
struct VexaModel;
}

struct NavCollisionMeshData {
    std::vector<ky::Vec3<float>> positions;
    std::vector<uint32_t> indices;  // three per triangle, into positions
};

// What one model may bring to collision geometry, summed over its bindings:
// a binding adds its mesh's vertices and triangles however many other
// bindings name the same mesh, so a model of a few MB that names one mesh
// thousands of times would otherwise expand to gigabytes. Far above any
// navigation or feature model that plays (some thousands of triangles).
constexpr uint64_t kMaxModelTriangles = uint64_t(1) << 20;
constexpr uint64_t kMaxModelVertices = uint64_t(1) << 20;

// Empty when the model's bindings stay within both budgets, else the reason
// naming the totals. A binding counts its mesh's vertices and the larger of
// its index buffer's triangles and its triangle ranges' (ranges may
// overlap), each only as far as its buffer holds it. Counts only: the work
// is bounded by the bindings' and groups' number.
std::string modelBudgetRefusal(const vorl::VexaModel& model);

// The positions of every mesh of the model, one part after the other, and
// the indices of their triangle-list draw ranges offset by each part's base.
// Bindings without a mesh or with no vertices add nothing. Throws
// std::runtime_error "unexpected vertex format" or "unexpected index format"
// for format codes outside the tables (the unit spec then fails to parse).
// A model over the budgets above is refused whole, logged at ERROR, before
// anything is copied: the result is empty.
NavCollisionMeshData extractNavCollisionMesh(const vorl::VexaModel& model);
