/*
 * Checks two trees that sort boxes into leaves: an octree over 3D boxes and a quadtree over flat
 * rectangles. The tests build a tree from root bounds and a list of items, then read the packed
 * node words, corners and order directly or run a query, which hands the leaves it reaches to a
 * visitor. A query picks leaves, not items, so a visited leaf may also list items that miss the
 * query. The random tests therefore apply an exact overlap check to each listed item and compare
 * the result with a scan over all items. Touching counts as overlap for the octree but not for the
 * quadtree.
 */
#include "vorl/geometry/CornerOctree.h"
#include "vorl/geometry/CornerQuadtree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ky/Random.h"

namespace {

using vorl::CornerLeaf;
using vorl::CornerOctree;
using vorl::CornerQuadtree;
using vorl::CornerRect;

ky::AABB box(float x0, float y0, float z0, float x1, float y1, float z1) {
    return {{x0, y0, z0}, {x1, y1, z1}};
}

// Closed comparison on all three axes, so boxes that share only a face, edge or corner meet. It
// has to agree with the octree's own rule, or the random test would count touching items as
// missed.
bool meets(const ky::AABB& a, const ky::AABB& b) {
    return a.min.x <= b.max.x && a.max.x >= b.min.x && a.min.y <= b.max.y && a.max.y >= b.min.y &&
           a.min.z <= b.max.z && a.max.z >= b.min.z;
}

// Needs at least one box, since front() on an empty vector is undefined.
ky::AABB unionOf(const std::vector<ky::AABB>& boxes) {
    ky::AABB u = boxes.front();
    for (const ky::AABB& b : boxes) {
        u.min = {std::min(u.min.x, b.min.x), std::min(u.min.y, b.min.y), std::min(u.min.z, b.min.z)};
        u.max = {std::max(u.max.x, b.max.x), std::max(u.max.y, b.max.y), std::max(u.max.z, b.max.z)};
    }
    return u;
}

// leaf[k] gives an item number while the tree still has its order, and a plain position once the
// order is cleared.
std::vector<uint64_t> itemsOf(const CornerLeaf& leaf) {
    std::vector<uint64_t> v;
    for (uint64_t k = 0; k < leaf.size(); ++k)
        v.push_back(leaf[k]);
    return v;
}

TEST(CornerOctree, SmallBuildsAreEmptyOrOneRootLeafThatEveryQueryReaches) {
    CornerOctree tree;
    tree.build(box(0, 0, 0, 1, 1, 1), {});
    EXPECT_TRUE(tree.nodes.empty());
    EXPECT_EQ(tree.depth, 0u);
    int visits = 0;
    EXPECT_EQ(tree.query(box(0, 0, 0, 1, 1, 1), [&](const CornerLeaf&) { ++visits; }), 0u);
    EXPECT_EQ(visits, 0);

    // 128 items just fill one leaf at the default leaf size; the next test adds one more and gets
    // a split.
    std::vector<ky::AABB> boxes(128, box(0, 0, 0, 1, 1, 1));
    tree.build(box(0, 0, 0, 1, 1, 1), boxes);
    ASSERT_EQ(tree.nodes.size(), 1u);
    EXPECT_EQ(tree.depth, 1u);
    // Bit 0 marks a leaf, the next eight bits hold the item count minus one, and the bits from 9
    // up hold the first position, here 0. Storing count minus one lets 128 items appear as 127.
    EXPECT_EQ(tree.nodes[0], 1u | (127u << 1));
    // The root is entered untested, so even a far query reaches the leaf.
    std::vector<uint64_t> seen;
    // The return value counts the items in the visited leaves, not the leaves: one visit gives
    // 128.
    EXPECT_EQ(tree.query(box(50, 50, 50, 60, 60, 60), [&](const CornerLeaf& l) { seen = itemsOf(l); }), 128u);
    ASSERT_EQ(seen.size(), 128u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

// Equal centroids can't be separated by any centre plane, so the items are dealt out by rank
// instead; otherwise the split would never make progress.
TEST(CornerOctree, EqualCentroidsSplitByRankIntoEightLeaves) {
    std::vector<ky::AABB> boxes(129, box(1, 1, 1, 2, 2, 2));
    CornerOctree tree;
    tree.build(box(0, 0, 0, 4, 4, 4), boxes);
    ASSERT_EQ(tree.nodes.size(), 9u);
    EXPECT_EQ(tree.depth, 1u);
    // An inner node has bit 0 clear, a mask of the octants present in the next eight bits, and the
    // index of its first child from bit 9. Here all eight octants exist and the children start at
    // node 1.
    EXPECT_EQ(tree.nodes[0], (0xFFu << 1) | (1u << 9));
    for (uint32_t i = 0; i < 8; ++i) {
        // 129 / 8 is 16 with 1 left over, and the last octant takes it. Octant 7 thus starts at
        // position 16 * 7 = 112 and its 17 items end at 128.
        uint32_t n = i == 7 ? 17 : 16;
        EXPECT_EQ(tree.nodes[1 + i], 1u | ((n - 1) << 1) | ((16 * i) << 9)) << "octant " << i;
        // The stored corner is the tight one: the items' max where the octant is
        // low and their min where it is high, never the parent's centre.
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(tree.corners[1 + i][a], (i >> a) & 1 ? 1.0f : 2.0f);
    }
}

TEST(CornerOctree, CentroidOnTheCentreGoesHighAndLeavesListItemsInIncreasingOrder) {
    // Root centre x = 2. Item 0's centroid lies on it; items 1..2 are low in x.
    // With a leaf size of 1 every item gets its own leaf.
    std::vector<ky::AABB> boxes = {box(1.5f, 0, 0, 2.5f, 1, 1), box(0, 0, 0, 1, 1, 1), box(0, 0, 2, 1, 1, 3)};
    CornerOctree tree(1);
    tree.build(box(0, 0, 0, 4, 4, 4), boxes);
    std::vector<std::vector<uint64_t>> leaves;
    tree.query(box(-10, -10, -10, 10, 10, 10), [&](const CornerLeaf& l) { leaves.push_back(itemsOf(l)); });
    // Octant 0 (item 1), octant 1 (item 0: x-high), octant 4 (item 2, z-high).
    EXPECT_EQ(leaves, (std::vector<std::vector<uint64_t>>{{1}, {0}, {2}}));
    // The shift binds tighter than the mask, so this drops the leaf bit and keeps the eight octant
    // bits: 0, 1 and 4 are set.
    EXPECT_EQ(tree.nodes[0] >> 1 & 0xFF, 0b10011u);
}

TEST(CornerOctree, TouchingBoxesMeetAndEmptyOrderMeansPositions) {
    std::vector<ky::AABB> boxes;
    for (int i = 0; i < 8; ++i)
        boxes.push_back(box(float(i), 0, 0, float(i) + 1, 1, 1));
    CornerOctree tree(2);
    tree.build(box(0, 0, 0, 8, 1, 1), boxes);
    std::set<uint64_t> hit;
    // The query has no width in x, so only closed comparisons can find anything. Other items may
    // be listed too because whole leaves are handed out, hence the check asks just for 3 and 4.
    tree.query(box(4, 0, 0, 4, 1, 1), [&](const CornerLeaf& l) {
        for (uint64_t k = 0; k < l.size(); ++k)
            hit.insert(l[k]);
    });
    EXPECT_TRUE(hit.count(3) && hit.count(4)) << "boxes ending or starting at x = 4 touch the query";

    // The owner puts its items into tree order and drops `order`: leaves then
    // hand out their positions.
    std::vector<uint64_t> positionsSeen, itemsSeen;
    tree.query(box(0, 0, 0, 8, 1, 1), [&](const CornerLeaf& l) {
        for (uint64_t k = 0; k < l.size(); ++k)
            itemsSeen.push_back(l[k]);
    });
    tree.order.clear();
    tree.query(box(0, 0, 0, 8, 1, 1), [&](const CornerLeaf& l) {
        for (uint64_t k = 0; k < l.size(); ++k)
            positionsSeen.push_back(l[k]);
    });
    std::vector<uint64_t> expected(8);
    for (int i = 0; i < 8; ++i)
        expected[i] = uint64_t(i);
    // Compared without sorting: the walk visits leaves in the order of their positions, so the
    // numbers run from 0 to 7. Item numbers follow the tree's order instead and are sorted first.
    EXPECT_EQ(positionsSeen, expected);
    std::sort(itemsSeen.begin(), itemsSeen.end());
    EXPECT_EQ(itemsSeen, expected);
}

TEST(CornerOctree, VisitorCanStopTheWalk) {
    std::vector<ky::AABB> boxes;
    for (int i = 0; i < 64; ++i)
        boxes.push_back(box(float(i), 0, 0, float(i) + 0.5f, 1, 1));
    CornerOctree tree(4);
    tree.build(unionOf(boxes), boxes);
    int visits = 0;
    // A visitor that returns bool ends the walk with false. The third call returns 3 < 3, which is
    // false; 64 items at up to 4 per leaf need at least 16 leaves, so the walk really was cut
    // short.
    tree.query(unionOf(boxes), [&](const CornerLeaf&) { return ++visits < 3; });
    EXPECT_EQ(visits, 3);
}

TEST(CornerOctree, BuildPastTheIndexFieldIsRefusedWithoutReadingItems) {
    CornerOctree tree;
    // Fills the tree first, so that the checks below prove a refused build also drops the earlier
    // contents.
    tree.build(box(0, 0, 0, 1, 1, 1), std::vector<ky::AABB>(3, box(0, 0, 0, 1, 1, 1)));
    bool read = false;
    EXPECT_THROW(tree.build(box(0, 0, 0, 1, 1, 1), CornerOctree::kIndexLimit + 1,
                            [&](uint64_t) {
                                read = true;
                                return box(0, 0, 0, 1, 1, 1);
                            }),
                 std::length_error);
    EXPECT_FALSE(read);
    EXPECT_TRUE(tree.nodes.empty());
    EXPECT_EQ(tree.count, 0u);
    EXPECT_EQ(tree.query(box(0, 0, 0, 1, 1, 1), [](const CornerLeaf&) {}), 0u);
}

// Random boxes, many queries: the leaves reached hold every item whose box meets
// the query, every node's box encloses its items, every inner node has at least
// two children, and concurrent queries see the same thing.
TEST(CornerOctree, RandomBoxesQueriesFindEveryMeetingItem) {
    ky::Random random(71);
    for (uint32_t leafSize : {1u, 4u, 64u, 128u}) {
        std::vector<ky::AABB> boxes;
        for (int i = 0; i < 3000; ++i) {
            // Clustered centres, some long thin boxes, some points.
            float cx = random.uniform() < 0.3f ? 5.0f + random.uniform() * 0.01f : random.uniform() * 100;
            float cy = random.uniform() * 100, cz = random.uniform() * 10;
            float sx = random.uniform() < 0.1f ? 40 : random.uniform() * 2;
            float sy = random.uniform() < 0.05f ? 0 : random.uniform() * 2;
            boxes.push_back(box(cx - sx, cy - sy, cz, cx + sx, cy + sy, cz + random.uniform()));
        }
        CornerOctree tree(leafSize);
        tree.build(unionOf(boxes), boxes);

        // Enclosure and shape, by walking the words directly.
        struct At {
            uint32_t node;
            ky::AABB b;
        };
        // Each entry pairs a node with the box derived for it on the way down; the root's box is
        // the stored bounds.
        std::vector<At> todo{{0, tree.bounds}};
        while (!todo.empty()) {
            At at = todo.back();
            todo.pop_back();
            uint32_t w = tree.nodes[at.node];
            if (CornerOctree::isLeaf(w)) {
                // In a leaf the field that holds an inner node's mask is the item count minus one.
                uint32_t first = CornerOctree::indexField(w), n = CornerOctree::maskField(w) + 1;
                ASSERT_LE(n, leafSize);
                for (uint32_t p = first; p < first + n; ++p) {
                    const ky::AABB& ib = boxes[tree.order[p]];
                    ASSERT_TRUE(ib.min.x >= at.b.min.x && ib.max.x <= at.b.max.x && ib.min.y >= at.b.min.y &&
                                ib.max.y <= at.b.max.y && ib.min.z >= at.b.min.z && ib.max.z <= at.b.max.z);
                    if (p > first) {
                        ASSERT_LT(tree.order[p - 1], tree.order[p]);
                    }
                }
                continue;
            }
            uint32_t mask = CornerOctree::maskField(w), child = CornerOctree::indexField(w);
            ASSERT_GE(__builtin_popcount(mask), 2);
            for (uint32_t o = 0; o < 8; ++o)
                if (mask & (1u << o)) {
                    // Children lie side by side with no gaps for absent octants, so child advances
                    // only when a bit is set. With mask 10011, octant 4 is the third child, at
                    // child + 2. A child's box comes from its parent's box, its octant and its one
                    // stored corner.
                    todo.push_back({child, CornerOctree::childBounds(at.b, o, tree.corners[child])});
                    ++child;
                }
        }

        // Runs on several threads at once against the same tree. Each call has its own random
        // source and failure counter, so the threads share only data they read.
        auto run = [&](uint32_t seed, int& failures) {
            ky::Random r(seed);
            for (int q = 0; q < 200; ++q) {
                float x = r.uniform() * 110 - 5, y = r.uniform() * 110 - 5, z = r.uniform() * 12 - 1;
                ky::AABB qb = box(x, y, z, x + r.uniform() * 10, y + r.uniform() * 10, z + r.uniform() * 3);
                std::set<uint64_t> found;
                tree.query(qb, [&](const CornerLeaf& l) {
                    for (uint64_t k = 0; k < l.size(); ++k)
                        if (meets(boxes[l[k]], qb))
                            found.insert(l[k]);
                });
                // Since found holds only items that passed meets, a mismatch can only mean that
                // the query never reached an item it should have.
                for (uint64_t i = 0; i < boxes.size(); ++i)
                    if (meets(boxes[i], qb) != (found.count(i) == 1))
                        ++failures;
            }
        };
        int f1 = 0, f2 = 0, f3 = 0;
        std::thread t1(run, 5u, std::ref(f1)), t2(run, 6u, std::ref(f2));
        run(7, f3);
        // Both joins must come before f1 and f2 are read, as the threads write to them until they
        // end.
        t1.join();
        t2.join();
        EXPECT_EQ(f1 + f2 + f3, 0) << "leaf size " << leafSize;
    }
}

CornerRect rect(float x0, float y0, float x1, float y1) {
    return {x0, y0, x1, y1};
}

TEST(CornerQuadtree, EqualCentroidsGiveFourLeavesAndTouchingRectanglesDoNotMeet) {
    std::vector<CornerRect> atoms(65, rect(1, 1, 2, 2));
    CornerQuadtree tree(64);
    EXPECT_EQ(tree.fieldBits(), 6u);
    tree.build(rect(0, 0, 4, 4), atoms);
    ASSERT_EQ(tree.nodes.size(), 5u);
    EXPECT_EQ(tree.depth, 2u);
    EXPECT_EQ(tree.stack.size(), 2u);
    EXPECT_EQ(tree.nodes[0], (0xFu << 1) | (1u << 7));
    // 65 / 4 is 16 with 1 left over, which again goes to the last child. The first position starts
    // at bit 7 here because the field before it is 6 bits wide.
    const uint32_t firsts[4] = {0, 16, 32, 48}, counts[4] = {16, 16, 16, 17};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(tree.nodes[1 + i], 1u | ((counts[i] - 1) << 1) | (firsts[i] << 7));

    // The x-high children start at their items' tight min, x = 1: a rectangle
    // ending there only touches them and reaches just the two x-low leaves.
    std::vector<uint64_t> firstItems;
    // Quadrants 0 and 2 are the x-low ones, and their leaves start at positions 0 and 32.
    tree.query(rect(-1, 0, 1, 4), [&](const CornerLeaf& l) { firstItems.push_back(l[0]); });
    EXPECT_EQ(firstItems, (std::vector<uint64_t>{tree.order[0], tree.order[32]}));
    firstItems.clear();
    tree.query(rect(-1, 0, 1.0001f, 4), [&](const CornerLeaf& l) { firstItems.push_back(l[0]); });
    EXPECT_EQ(firstItems.size(), 4u);

    CornerQuadtree small(4);
    // A count minus one of at most 3 would fit in 2 bits, but the same field must hold the mask of
    // four quadrants.
    EXPECT_EQ(small.fieldBits(), 4u);
}

TEST(CornerQuadtree, NegativeItemsOnTheLowSideReachUpToTheSmallestNormalFloat) {
    // All items left of x = 0 in a root spanning [-10, 10]: the first centre
    // split leaves x-low children whose tight max grows from 1.1754944e-38.
    std::vector<CornerRect> items;
    // These centroids run from y = -9.25 to -0.25 and those of the next group from 0.75 to 9.75.
    // Split at the centre (0, 0), they fill quadrants 0 and 2.
    for (int i = 0; i < 10; ++i)
        items.push_back(rect(-9.0f + float(i) * 0.1f, float(i) - 9.5f, -8.0f + float(i) * 0.1f, float(i) - 9.0f));
    for (int i = 0; i < 10; ++i)
        items.push_back(rect(-9.0f, float(i) + 0.5f, -8.0f, float(i) + 1.0f));
    CornerQuadtree tree(4);
    tree.build(rect(-10, -10, 10, 10), items);
    ASSERT_GT(tree.nodes.size(), 1u);
    EXPECT_EQ(tree.nodes[0] >> 1 & 0xF, 0b0101u);  // quadrants 0 and 2: x-low
    EXPECT_EQ(tree.corners[1].x, 1.1754944e-38f);
    EXPECT_EQ(tree.corners[1].y, 1.1754944e-38f);  // quadrant 0 items also end below y = 0
    // Only quadrants 0 and 2 exist, so node 2 is quadrant 2, not quadrant 1.
    EXPECT_EQ(tree.corners[2].x, 1.1754944e-38f);
    EXPECT_EQ(tree.corners[2].y, 0.5f);  // quadrant 2 is y-high: tight min
}

TEST(CornerQuadtree, RandomRectanglesQueriesFindEveryStrictlyOverlappingItem) {
    ky::Random random(9);
    std::vector<CornerRect> items;
    for (int i = 0; i < 2000; ++i) {
        float x = random.uniform() * 50, y = random.uniform() * 50;
        items.push_back(rect(x, y, x + random.uniform() * 3, y + random.uniform() * 3));
    }
    CornerQuadtree tree(4);
    tree.build(rect(0, 0, 53, 53), items);
    int failures = 0;
    for (int q = 0; q < 300; ++q) {
        float x = random.uniform() * 55 - 1, y = random.uniform() * 55 - 1;
        CornerRect qr = rect(x, y, x + random.uniform() * 6, y + random.uniform() * 6);
        // Strict on every side to match the quadtree, which skips leaves that only touch the
        // query.
        auto strict = [&](const CornerRect& a) {
            return a.maxX > qr.minX && a.minX < qr.maxX && a.maxY > qr.minY && a.minY < qr.maxY;
        };
        std::set<uint64_t> found;
        tree.query(qr, [&](const CornerLeaf& l) {
            for (uint64_t k = 0; k < l.size(); ++k)
                if (strict(items[l[k]]))
                    found.insert(l[k]);
        });
        for (uint64_t i = 0; i < items.size(); ++i)
            failures += strict(items[i]) != (found.count(i) == 1);
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace
