// The merge of the page rectangles a decal touched: overlapping rectangles
// become their union, pass after pass, and rectangles that only share an
// edge or a corner stay apart.
#include <gtest/gtest.h>

#include <vector>

#include "client/entities/planet/PlanetDecals.h"

namespace {

using R = vorl::CornerRect;

TEST(PlanetDecals, OverlappingRectanglesMergeAndTouchingOnesStayApart)
{
    struct Case {
        const char* what;
        std::vector<R> in, out;
    };
    const Case cases[] = {
        {"none", {}, {}},
        {"one", {{0, 0, 1, 1}}, {{0, 0, 1, 1}}},
        {"an edge in common", {{0, 0, 1, 1}, {1, 0, 2, 1}}, {{0, 0, 1, 1}, {1, 0, 2, 1}}},
        {"a corner in common", {{0, 0, 1, 1}, {1, 1, 2, 2}}, {{0, 0, 1, 1}, {1, 1, 2, 2}}},
        {"overlapping", {{0, 0, 2, 2}, {1, 1, 3, 3}}, {{0, 0, 3, 3}}},
        {"inside another", {{0, 0, 4, 4}, {1, 1, 2, 2}}, {{0, 0, 4, 4}}},
        // The first meets the third only once the second has grown it.
        {"a chain", {{0, 0, 2, 1}, {1, 0, 3, 1}, {2.5f, 0, 5, 1}}, {{0, 0, 5, 1}}},
        // The third meets the union of the first two only in a second pass.
        {"a second pass", {{0, 0, 1, 1}, {3, 0, 4, 1}, {0.5f, 0, 3.5f, 0.5f}}, {{0, 0, 4, 1}}},
        {"apart", {{0, 0, 1, 1}, {5, 5, 6, 6}}, {{0, 0, 1, 1}, {5, 5, 6, 6}}},
    };
    for (const Case& c : cases) {
        std::vector<R> out{{9, 9, 9, 9}};  // whatever it held goes
        client::reduceOverlaps(c.in, out);
        EXPECT_EQ(out, c.out) << c.what;
    }
}

}  // namespace
