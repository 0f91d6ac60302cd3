// Navigation values derived from the initial voxel size.
//
// Navigation and path search read these. The navigation settings reader may
// later change the voxel size; it then stores the new reciprocal into
// navVoxelSizeInv, but the other derived values keep their initial values
// (they size search neighbourhoods and do not follow the settings).
//
// All of them are constant-initialised, so code running during static
// initialisation of other files already sees the right values.
#pragma once

#include "ky/Vec.h"

namespace ky {

constexpr float kNavInitialVoxelSize = 4.0f;  // metres

extern float navVoxelSizeInv;  // 1 / voxel size, per metre; 0.25 until the settings load

constexpr float navVoxelHalfSize = kNavInitialVoxelSize * 0.5f;        // 2 m
constexpr float navVoxelDiagonal = 5.65685415f;                        // sqrt(2 * 4^2) m, as sqrtf gives it
constexpr float navTwentyVoxels = kNavInitialVoxelSize * 20;           // 80 m
constexpr float navTwentyVoxelsInv = 1.0f / (kNavInitialVoxelSize * 20);  // 0.0125 per metre

// Unit directions from a voxel to its 26 neighbours: the 6 faces, the 12
// edges (in the groups z = 0, then x = 0 and y = 0 with +z, then the same with
// -z), then the 8 corners. Path search indexes this table. Each entry is the
// normalised integer offset, rounded as normalize() rounds it.
extern const Vec3<float> navNeighbourDirections[26];

}  // namespace ky
