// vorl::CubeSphereGrid: slots of data laid out on the six faces of a cube
// that is projected onto a planet's sphere, and cubeFaceAxis, the outward
// axis of a face.
//
// Faces are numbered by their outward axis: 0 +x, 1 -x, 2 +y, 3 -y, 4 +z,
// 5 -z. Each face has n × n slots, slot (face · n + y) · n + x for cell
// (x, y), but owns only the (n - 1) × (n - 1) cells with x and y in 0..n-2;
// the last row and column duplicate the neighbouring faces' edges, and a
// neighbour lookup never lands on them. Pure functions; any thread.
#pragma once

#include "ky/Vec.h"

#include <cstdint>

namespace vorl {

struct CubeSphereGrid {
    int32_t n = 2;  // resolution: slots per face edge, >= 2

    // The slot of cell (x, y) of `face`, carried onto the neighbouring face
    // when x or y lies outside the face's own cells. x and y may lie at most
    // one face width outside: -(n - 1) <= x, y <= 2n - 3. When both are
    // outside, the larger overshoot decides which edge is crossed (x on a
    // tie), the other coordinate is clamped onto the face and the overshoot
    // is capped at n - 2.
    int64_t cellIndex(int32_t face, int32_t x, int32_t y) const;
};

// The outward axis of `face` times `length`. The face is taken modulo 6 with
// its sign (so 7 is face 1); a negative face gives the zero vector.
ky::Vec3<float> cubeFaceAxis(int32_t face, float length);

}  // namespace vorl
