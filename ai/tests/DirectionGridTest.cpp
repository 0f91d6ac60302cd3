// The influence map's direction grid: a query visits every item whose
// direction lies within the angle, on every face and across face edges.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "ai/strategy/DirectionGrid.h"
#include "ai/strategy/InfluenceMap.h"
#include "ky/Random.h"

namespace {

ky::Vec3<float> randomDirection(ky::Random& r)
{
    for (;;) {
        const ky::Vec3<float> v{float(r.next() % 20001) / 10000.0f - 1.0f, float(r.next() % 20001) / 10000.0f - 1.0f,
                                float(r.next() % 20001) / 10000.0f - 1.0f};
        const float l = ky::length(v);
        if (l > 0.1f && l <= 1.0f)
            return v / l;
    }
}

TEST(DirectionGrid, AQueryVisitsEveryItemWithinItsAngle)
{
    ky::Random random(99);
    std::vector<ky::Ref<InfluenceItem>> items;
    DirectionGrid grid;
    for (int i = 0; i < 3000; ++i) {
        ky::Ref<InfluenceItem> item(new InfluenceItem);
        item->position = randomDirection(random) * 400.0f;
        grid.insert(item.get());
        items.push_back(item);
    }
    // Corners and edges of the cube, and random points.
    std::vector<ky::Vec3<float>> queries = {{1, 1, 1}, {-1, 1, 0}, {0, 0, -1}, {1, 0.001f, -1}};
    for (int i = 0; i < 40; ++i)
        queries.push_back(randomDirection(random));
    for (const ky::Vec3<float>& q : queries) {
        for (float angle : {0.0f, 0.05f, 0.3f, 1.2f, 3.0f}) {
            std::set<const InfluenceItem*> visited;
            grid.forEachNear(q * 50.0f, angle, [&](InfluenceItem* item) { visited.insert(item); });
            for (const ky::Ref<InfluenceItem>& item : items) {
                if (ky::angleBetween(q, item->position) <= angle) {
                    EXPECT_TRUE(visited.count(item.get())) << q.x << " " << q.y << " " << q.z << " " << angle;
                }
            }
        }
    }
    // A moved item leaves its old cell; a removed one is in none.
    InfluenceItem& first = *items[0];
    first.position = -first.position;
    grid.move(&first);
    EXPECT_EQ(first.gridCell, DirectionGrid::cellOf(first.position));
    grid.remove(&first);
    EXPECT_EQ(first.gridCell, -1);
    bool found = false;
    grid.forEachNear(first.position, 3.2f, [&](InfluenceItem* item) { found = found || item == &first; });
    EXPECT_FALSE(found);
    grid.clear();
}

}  // namespace
