// vorl::GeometryFlags: what the planet builder says about each piece of
// geometry it hands to the navigation mesh: whether it is the planet's base
// surface, whether units may walk on it, whether it lies under water, and
// whether it may be merged into the base surface. Four one-byte booleans in
// this order.
#pragma once

namespace vorl {

struct GeometryFlags {
    bool isBase = false;
    bool pathable = false;
    bool flooded = false;
    bool mergeable = false;
};
static_assert(sizeof(GeometryFlags) == 4);

}  // namespace vorl
