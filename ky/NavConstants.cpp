/*
 * Defines the adjustable reciprocal voxel size and the fixed neighbour direction table, both
 * initialised at compile time.
 */
#include "ky/NavConstants.h"

namespace ky {

constinit float navVoxelSizeInv = 1.0f / kNavInitialVoxelSize;

namespace {
constexpr float b = 0.70710677f;  // 1 / sqrt 2
constexpr float c = 0.57735026f;  // 1 / sqrt 3
}  // namespace

// Entries with one, two or three non-zero axes use 1, b or c, which keeps the length at 1 up to
// rounding: 2·b² = 3·c² = 1.
constinit const Vec3<float> navNeighbourDirections[26] = {
    {0, 1, 0},   {0, -1, 0},  {1, 0, 0},   {-1, 0, 0},   {0, 0, 1},   {0, 0, -1},
    {b, b, 0},   {-b, b, 0},  {b, -b, 0},  {-b, -b, 0},
    {0, b, b},   {0, -b, b},  {b, 0, b},   {-b, 0, b},
    {0, b, -b},  {0, -b, -b}, {b, 0, -b},  {-b, 0, -b},
    {c, c, c},   {-c, c, c},  {c, -c, c},  {-c, -c, c},
    {c, c, -c},  {-c, c, -c}, {c, -c, -c}, {-c, -c, -c},
};

}  // namespace ky
