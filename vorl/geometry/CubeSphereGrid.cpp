/*
 * Maps a grid position that has run off one cube face to the slot of the cell it meets on the
 * adjoining face, using integer arithmetic alone. The lookup measures how far the step goes past
 * the edge, reduces a double overshoot to a single crossing, then picks the neighbour's cell. A
 * separate function turns a face number into a scaled axis.
 */
#include "vorl/geometry/CubeSphereGrid.h"

namespace vorl {

namespace {

int32_t clampTo(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

int64_t CubeSphereGrid::cellIndex(int32_t face, int32_t x, int32_t y) const {
    const int32_t m = n - 2;
    // Widening the face first keeps the whole product in 64 bits.
    auto slot = [this](int32_t f, int32_t cx, int32_t cy) { return (int64_t(f) * n + cy) * n + cx; };
    if (x >= 0 && x <= m && y >= 0 && y <= m)
        return slot(face, x, y);

    // Depth past the edge, counted from 0: with n = 5, x = -1 and x = 4 both give f = 0, and x = 5
    // gives f = 1.
    int32_t f = x < 0 ? -x - 1 : x > m ? x - (n - 1) : 0;
    int32_t g = y < 0 ? -y - 1 : y > m ? y - (n - 1) : 0;
    bool xOut = x < 0 || x > m;
    bool yOut = y < 0 || y > m;
    if (xOut && yOut) {
        // A corner step: cross one edge only, the one overshot farther.
        if (f >= g) {
            y = clampTo(y, 0, m);
            if (f > m)
                f = m;
            yOut = false;
        } else {
            x = clampTo(x, 0, m);
            if (g > m)
                g = m;
            xOut = false;
        }
    }

    // The neighbour across each edge and the cell there. Faces outside 0..4
    // take face 5's row.
    if (xOut) {
        const bool below = x < 0;
        // With n = 5, cell (4, 1) of face 0 has f = 0 and becomes slot(2, 1, 3), which is (2 · 5 +
        // 3) · 5 + 1 = 66.
        switch (face) {
        case 0: return below ? slot(3, m - y, m - f) : slot(2, y, m - f);
        case 1: return below ? slot(2, y, f) : slot(3, m - y, f);
        case 2: return below ? slot(5, m - y, m - f) : slot(4, y, m - f);
        case 3: return below ? slot(4, y, f) : slot(5, m - y, f);
        case 4: return below ? slot(1, m - y, m - f) : slot(0, y, m - f);
        default: return below ? slot(0, y, f) : slot(1, m - y, f);
        }
    }
    // Only a crossing in y gets this far; x is already within 0..m.
    const bool below = y < 0;
    switch (face) {
    case 0: return below ? slot(5, g, x) : slot(4, m - g, x);
    case 1: return below ? slot(5, m - g, m - x) : slot(4, g, m - x);
    case 2: return below ? slot(1, g, x) : slot(0, m - g, x);
    case 3: return below ? slot(1, m - g, m - x) : slot(0, g, m - x);
    case 4: return below ? slot(3, g, x) : slot(2, m - g, x);
    default: return below ? slot(3, m - g, m - x) : slot(2, g, m - x);
    }
}

ky::Vec3<float> cubeFaceAxis(int32_t face, float length) {
    switch (face % 6) {
    case 0: return {length, 0, 0};
    case 1: return {-length, 0, 0};
    case 2: return {0, length, 0};
    case 3: return {0, -length, 0};
    case 4: return {0, 0, length};
    case 5: return {0, 0, -length};
    default: return {0, 0, 0};
    }
}

}  // namespace vorl
