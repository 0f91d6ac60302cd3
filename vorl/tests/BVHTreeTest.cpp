#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "LogCapture.h"
#include "vorl/geometry/BVHTree.h"

namespace {

using vorl::BVHTree;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

ky::AABB box(float x0, float y0, float z0, float x1, float y1, float z1) { return {{x0, y0, z0}, {x1, y1, z1}}; }
// A box of half size h around (x, y, z).
ky::AABB around(float x, float y, float z, float h = 0.25f) { return box(x - h, y - h, z - h, x + h, y + h, z + h); }
ky::AABB resetBox() { return box(kInf, kInf, kInf, -kInf, -kInf, -kInf); }

struct Shape {
    uint64_t primitive;
    int32_t left, right;
    bool operator==(const Shape&) const = default;
};

std::vector<Shape> shapeOf(const BVHTree& t)
{
    std::vector<Shape> s;
    for (const BVHTree::Node& n : t.nodes)
        s.push_back({n.primitive, n.left, n.right});
    return s;
}

void PrintTo(const Shape& s, std::ostream* os) { *os << "{" << s.primitive << ", " << s.left << ", " << s.right << "}"; }

// The build exactly as the layout is defined: every level stably sorts its
// own list along the axis of its largest extent and splits at the median.
// The tree's own build selects medians without sorting; both must agree.
struct ReferenceBuild {
    const std::vector<ky::AABB>& boxes;
    std::vector<Shape> nodes;

    void node(std::vector<uint64_t> list)
    {
        ky::AABB u = boxes[list[0]];
        for (uint64_t i : list) {
            for (int a = 0; a < 3; ++a) {
                u.min[a] = std::min(u.min[a], boxes[i].min[a]);
                u.max[a] = std::max(u.max[a], boxes[i].max[a]);
            }
        }
        size_t middle = 0;
        if (list.size() > 1) {
            int axis = 0;
            for (int a = 1; a < 3; ++a)
                if (u.max[a] - u.min[a] > u.max[axis] - u.min[axis])
                    axis = a;
            auto centre = [&](uint64_t i) { return (boxes[i].min[axis] + boxes[i].max[axis]) * 0.5f; };
            std::stable_sort(list.begin(), list.end(), [&](uint64_t a, uint64_t b) { return centre(a) < centre(b); });
            middle = list.size() / 2;
        }
        size_t index = nodes.size();
        nodes.push_back({list[middle], 0, 0});
        if (middle > 0) {
            nodes[index].left = int32_t(nodes.size());
            node({list.begin(), list.begin() + ptrdiff_t(middle)});
        }
        if (middle + 1 < list.size()) {
            nodes[index].right = int32_t(nodes.size());
            node({list.begin() + ptrdiff_t(middle) + 1, list.end()});
        }
    }
};

TEST(BVHTreeBuild, NothingValidGivesNoNodes)
{
    const std::vector<std::vector<ky::AABB>> inputs = {
        {},
        {resetBox(), resetBox()},
        {box(0, 0, 0, 1, 1, kNaN), box(-kInf, 0, 0, 1, 1, 1), box(0, 0, 0, kInf, 1, 1)},
    };
    vorl::test::LogCapture log;
    for (const auto& input : inputs) {
        BVHTree t;
        t.build(std::vector<ky::AABB>{around(0, 0, 0)});  // stale nodes must go
        t.build(input);
        EXPECT_TRUE(t.nodes.empty());
        EXPECT_EQ(t.boxes.size(), input.size());
    }
}

TEST(BVHTreeBuild, OneBoxIsTheRootAlone)
{
    BVHTree t;
    const std::vector<ky::AABB> in = {box(1, 2, 3, 4, 5, 6)};
    t.build(in);
    ASSERT_EQ(t.nodes.size(), 1u);
    EXPECT_EQ(t.nodes[0].box, in[0]);
    EXPECT_EQ(t.nodes[0].primitiveBox, in[0]);
    EXPECT_EQ(shapeOf(t), (std::vector<Shape>{{0, 0, 0}}));
}

// Golden layouts: the primitive of each node in pre-order with its children.
TEST(BVHTreeBuild, PreOrderMedianLayout)
{
    struct Case {
        const char* what;
        std::vector<ky::AABB> boxes;
        std::vector<Shape> nodes;
    };
    const Case cases[] = {
        {"centres 0, 1, 2 on x",
         {around(2, 0, 0), around(0, 0, 0), around(1, 0, 0)},
         {{2, 1, 2}, {1, 0, 0}, {0, 0, 0}}},
        {"seven on x, shuffled",
         {around(3, 0, 0), around(0, 0, 0), around(5, 0, 0), around(1, 0, 0), around(6, 0, 0), around(2, 0, 0),
          around(4, 0, 0)},
         {{0, 1, 4}, {3, 2, 3}, {1, 0, 0}, {5, 0, 0}, {2, 5, 6}, {6, 0, 0}, {4, 0, 0}}},
        {"even count: the median is the upper middle, no right child below two",
         {around(0, 0, 0), around(1, 0, 0), around(2, 0, 0), around(3, 0, 0)},
         {{2, 1, 3}, {1, 2, 0}, {0, 0, 0}, {3, 0, 0}}},
        // x and y extents tie: x wins; centres tie on x and keep input order.
        {"tie on extent and centre",
         {box(0, 0, 0, 2, 2, 1), box(0, 0, 0, 2, 2, 1), box(0, 0, 0, 2, 2, 1)},
         {{1, 1, 2}, {0, 0, 0}, {2, 0, 0}}},
        // The root splits on z; each half is longest on y, and its order is
        // by y, with equal y kept in the order z left them (2 before 0).
        {"later axes and inherited order",
         {around(0, 5, 1), around(0, 0, 10), around(0, 5, 0), around(0, 0, 2), around(0, 9, 3), around(0, 1, 8),
          around(0, 5, 7)},
         {{4, 1, 4}, {2, 2, 3}, {3, 0, 0}, {0, 0, 0}, {5, 5, 6}, {1, 0, 0}, {6, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BVHTree t;
        t.build(c.boxes);
        EXPECT_EQ(shapeOf(t), c.nodes);
    }
}

// Skipped boxes keep their index in `boxes` and never reach a node; the
// root's box is the union of the valid ones only.
TEST(BVHTreeBuild, InvalidBoxesAreSkippedAndLogged)
{
    const std::vector<ky::AABB> in = {
        around(0, 0, 0), box(0, 0, 0, kNaN, 1, 1), resetBox(), around(4, 0, 0), box(0, -kInf, 0, 1, 1, 1),
        box(3, 3, 3, 2, 2, 2),  // min above max: valid
    };
    vorl::test::LogCapture log;
    BVHTree t;
    t.build(in);
    ASSERT_EQ(t.boxes.size(), in.size());  // bit for bit: a NaN never compares equal
    EXPECT_EQ(std::memcmp(t.boxes.data(), in.data(), in.size() * sizeof(ky::AABB)), 0);
    EXPECT_EQ(shapeOf(t), (std::vector<Shape>{{5, 1, 2}, {0, 0, 0}, {3, 0, 0}}));
    EXPECT_EQ(t.nodes[0].box, box(-0.25f, -0.25f, -0.25f, 4.25f, 2, 2));

    std::vector<std::string> errors;
    for (const std::string& line : log.lines)
        if (line.find("BVHTree::") != std::string::npos)
            errors.push_back(line);
    ASSERT_EQ(errors.size(), 2u);  // the reset box is skipped silently
    EXPECT_NE(errors[0].find("BVHTree::primitiveIsValid skipping over AABB with non-finite max vector!"),
              std::string::npos);
    EXPECT_NE(errors[1].find("BVHTree::primitiveIsValid skipping over AABB with non-finite min vector!"),
              std::string::npos);
}

TEST(BVHTreeBuild, RebuildFromItsOwnBoxes)
{
    BVHTree t;
    t.build(std::vector<ky::AABB>{around(2, 0, 0), around(0, 0, 0), around(1, 0, 0)});
    auto before = shapeOf(t);
    t.build(t.boxes);
    EXPECT_EQ(shapeOf(t), before);
    t.build(std::span<const ky::AABB>(t.boxes).subspan(1));  // a part of its own array
    EXPECT_EQ(shapeOf(t), (std::vector<Shape>{{1, 1, 0}, {0, 0, 0}}));
    EXPECT_EQ(t.boxes.size(), 2u);
}

// Taken over and released: the same nodes as a copying build, skipped boxes
// and all, and neither the tree nor the caller keeps a box array.
TEST(BVHTreeBuild, BuildAndReleaseMakesTheSameNodes)
{
    std::vector<ky::AABB> in = {around(2, 0, 0), resetBox(), around(0, 0, 0), around(1, 1, 0), around(1, 0, 0)};
    BVHTree copied;
    copied.build(in);
    BVHTree taken;
    taken.build(std::vector<ky::AABB>{around(9, 9, 9)});  // an earlier build's array goes too
    taken.buildAndRelease(std::move(in));
    EXPECT_EQ(shapeOf(taken), shapeOf(copied));
    EXPECT_EQ(taken.nodes[0].box, copied.nodes[0].box);
    EXPECT_TRUE(taken.boxes.empty());
    EXPECT_EQ(taken.boxes.capacity(), 0u);
    EXPECT_TRUE(in.empty());
}

// Made straight from a box function: bit for bit the nodes a copying build
// makes of the same boxes, with skipped boxes (whose indices the later
// primitives keep), zeros of both signs (where the unions' order matters)
// and lists long enough for the partitioning selection, and no box array
// left in the tree, an earlier build's included.
TEST(BVHTreeBuild, BuildFromMakesTheSameNodes)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> cell(-6, 6);
    std::vector<ky::AABB> lattice;
    for (int i = 0; i < 3000; ++i)
        lattice.push_back(around(float(cell(rng)), float(cell(rng)), float(cell(rng)), 0.5f * float(1 + i % 3)));
    lattice[17] = resetBox();
    lattice[1234] = box(0, 0, 0, kNaN, 1, 1);
    const std::vector<std::vector<ky::AABB>> cases = {
        {},
        {resetBox()},
        {around(2, 0, 0), resetBox(), around(0, 0, 0), around(1, 1, 0), around(1, 0, 0)},
        {box(-0.0f, 0, 0, 1, 1, 1), box(0.0f, -0.0f, 0, 1, 1, 1), box(-1, 0, -0.0f, 0.0f, 1, 1),
         box(-1, -1, -1, -0.0f, 0, 0), around(3, 0, 0)},
        lattice,
    };
    vorl::test::LogCapture log;  // the NaN box is logged
    for (size_t c = 0; c < cases.size(); ++c) {
        const std::vector<ky::AABB>& in = cases[c];
        BVHTree copied;
        copied.build(in);
        BVHTree made;
        made.build(std::vector<ky::AABB>{around(9, 9, 9), around(8, 8, 8)});
        made.buildFrom(in.size(), [&](size_t i) { return in[i]; });
        ASSERT_EQ(made.nodes.size(), copied.nodes.size()) << c;
        if (!made.nodes.empty()) {
            EXPECT_EQ(std::memcmp(made.nodes.data(), copied.nodes.data(), made.nodes.size() * sizeof(BVHTree::Node)),
                      0)
                << c;
        }
        EXPECT_EQ(made.boxes.capacity(), 0u) << c;
    }
}

// Random boxes on a coarse lattice, so that centres and extents tie often:
// the layout matches the literal sort-every-level build, every node's box is
// the union of its subtree, and queryBox finds exactly what a scan finds.
TEST(BVHTreeBuild, MatchesTheSortingBuildAndBruteForce)
{
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> cell(0, 7);
    std::uniform_int_distribution<int> size(0, 3);
    for (int round = 0; round < 40; ++round) {
        std::vector<ky::AABB> in(size_t(1 + round * 7));
        for (ky::AABB& b : in) {
            ky::Vec3<float> lo{float(cell(rng)), float(cell(rng)), float(cell(rng))};
            b = {lo, lo + ky::Vec3<float>{float(size(rng)), float(size(rng)), float(size(rng))} * 0.5f};
        }
        BVHTree t;
        t.build(in);

        ReferenceBuild ref{in, {}};
        std::vector<uint64_t> all(in.size());
        for (size_t i = 0; i < all.size(); ++i)
            all[i] = i;
        ref.node(all);
        ASSERT_EQ(shapeOf(t), ref.nodes) << "round " << round;

        // Subtree unions, walking backwards so children are done first.
        std::vector<ky::AABB> unions(t.nodes.size());
        for (size_t i = t.nodes.size(); i-- > 0;) {
            const BVHTree::Node& n = t.nodes[i];
            ky::AABB u = in[n.primitive];
            for (int32_t c : {n.left, n.right}) {
                if (c == 0)
                    continue;
                ASSERT_GT(size_t(c), i);
                for (int a = 0; a < 3; ++a) {
                    u.min[a] = std::min(u.min[a], unions[size_t(c)].min[a]);
                    u.max[a] = std::max(u.max[a], unions[size_t(c)].max[a]);
                }
            }
            if (n.left != 0) {
                ASSERT_EQ(size_t(n.left), i + 1);
            }
            unions[i] = u;
            ASSERT_EQ(n.box, u);
            ASSERT_EQ(n.primitiveBox, in[n.primitive]);
        }

        ky::AABB q = {{1.5f, 2.0f, 0.0f}, {3.0f, 4.5f, 2.5f}};
        std::vector<uint64_t> found;
        t.queryBox(q, found);
        std::sort(found.begin(), found.end());
        std::vector<uint64_t> expected;
        for (uint64_t i = 0; i < in.size(); ++i) {
            const ky::AABB& b = in[i];
            if (b.max.x >= q.min.x && q.max.x >= b.min.x && b.max.y >= q.min.y && q.max.y >= b.min.y &&
                b.max.z >= q.min.z && q.max.z >= b.min.z)
                expected.push_back(i);
        }
        ASSERT_EQ(found, expected) << "round " << round;
    }
}

// Lists long enough for the median selection's partition rounds, in the
// orders and ties that trouble a selection: every centre equal (the index
// decides every comparison), sorted and reversed runs, a coarse lattice,
// and zeros of both signs on one component, where a union's bits depend on
// the order of its list.
TEST(BVHTreeBuild, LongListsMatchTheSortingBuild)
{
    struct Case {
        const char* what;
        std::vector<ky::AABB> boxes;
    };
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> cell(-3, 3);
    std::vector<Case> cases;
    {
        std::vector<ky::AABB> same(3000, around(1, 2, 3));
        for (size_t i = 0; i < same.size(); i += 7)
            same[i] = around(1, 2, 3, 0.5f);
        cases.push_back({"one centre", same});
    }
    {
        std::vector<ky::AABB> up, down;
        for (int i = 0; i < 3000; ++i) {
            up.push_back(around(float(i), float(i % 5), 0));
            down.push_back(around(float(3000 - i), 0, float(i % 3)));
        }
        cases.push_back({"ascending", up});
        cases.push_back({"descending", down});
    }
    {
        std::vector<ky::AABB> lattice;
        for (int i = 0; i < 4000; ++i)
            lattice.push_back(around(float(cell(rng)), float(cell(rng)), float(cell(rng)), 0.25f * float(i % 3)));
        cases.push_back({"lattice", lattice});
    }
    {
        // Distinct centres in no order: most entries of a partition's
        // blocks are misplaced ones, some blocks none.
        std::uniform_real_distribution<float> anywhere(-100, 100);
        std::vector<ky::AABB> scattered;
        for (int i = 0; i < 5000; ++i)
            scattered.push_back(around(anywhere(rng), anywhere(rng), anywhere(rng), 0.5f));
        cases.push_back({"scattered", scattered});
    }
    for (bool mixed : {false, true}) {
        std::vector<ky::AABB> zeros;
        for (int i = 0; i < 3000; ++i) {
            float x = float(cell(rng));
            float z = (i % 4 == 0) ? ((mixed && i % 8 == 0) ? -0.0f : 0.0f) : float(cell(rng));
            zeros.push_back(box(x, x * 0.5f, z, x + 1, x, i % 4 == 0 ? z : z + 1));
        }
        cases.push_back({mixed ? "zeros of both signs" : "zeros of one sign", zeros});
    }

    for (const Case& c : cases) {
        BVHTree t;
        t.build(c.boxes);
        ReferenceBuild ref{c.boxes, {}};
        std::vector<uint64_t> all(c.boxes.size());
        for (size_t i = 0; i < all.size(); ++i)
            all[i] = i;
        ref.node(all);
        ASSERT_EQ(shapeOf(t), ref.nodes) << c.what;
        // Each node's box holds its subtree, and a zero extreme carries a
        // sign some box of the subtree has there.
        std::vector<ky::AABB> unions(t.nodes.size());
        std::vector<std::array<uint8_t, 6>> signs(t.nodes.size());
        for (size_t i = t.nodes.size(); i-- > 0;) {
            const BVHTree::Node& n = t.nodes[i];
            ky::AABB u = c.boxes[n.primitive];
            std::array<uint8_t, 6> s{};
            auto note = [&s](const ky::AABB& b) {
                const float v[6] = {b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z};
                for (int k = 0; k < 6; ++k)
                    if (v[k] == 0.0f)
                        s[size_t(k)] |= std::signbit(v[k]) ? 2 : 1;
            };
            note(u);
            for (int32_t ch : {n.left, n.right}) {
                if (ch == 0)
                    continue;
                for (int a = 0; a < 3; ++a) {
                    u.min[a] = std::min(u.min[a], unions[size_t(ch)].min[a]);
                    u.max[a] = std::max(u.max[a], unions[size_t(ch)].max[a]);
                }
                for (int k = 0; k < 6; ++k)
                    s[size_t(k)] |= signs[size_t(ch)][size_t(k)];
            }
            unions[i] = u;
            signs[i] = s;
            ASSERT_EQ(n.box, u) << c.what << " node " << i;
            const float v[6] = {n.box.min.x, n.box.min.y, n.box.min.z, n.box.max.x, n.box.max.y, n.box.max.z};
            for (int k = 0; k < 6; ++k) {
                if (v[k] == 0.0f) {
                    ASSERT_TRUE(s[size_t(k)] & (std::signbit(v[k]) ? 2 : 1)) << c.what << " node " << i;
                }
            }
        }
        // The same input gives the same bits.
        BVHTree again;
        again.build(c.boxes);
        ASSERT_EQ(std::memcmp(again.nodes.data(), t.nodes.data(), t.nodes.size() * sizeof(BVHTree::Node)), 0)
            << c.what;
    }
}

TEST(BVHTreeQuery, BoxQueryIsPreOrderAndTouchingCounts)
{
    BVHTree t;
    t.build(std::vector<ky::AABB>{around(3, 0, 0), around(0, 0, 0), around(5, 0, 0), around(1, 0, 0), around(6, 0, 0),
                                  around(2, 0, 0), around(4, 0, 0)});
    std::vector<uint64_t> out = {99};
    t.queryBox(box(0.25f, -1, -1, 4.75f, 1, 1), out);  // touches 0 and 5 at their faces
    EXPECT_EQ(out, (std::vector<uint64_t>{0, 3, 1, 5, 2, 6}));
    t.queryBox(box(10, 10, 10, 11, 11, 11), out);
    EXPECT_TRUE(out.empty());
}

// The walk keeps its waiting right children on its own frame up to a depth
// no built tree reaches; nodes edited into a deeper spine spill past it and
// still come out in pre-order: spine node k at 2k, its right leaf at 2k + 1.
TEST(BVHTreeQuery, BoxQueryKeepsPreOrderPastTheFrameStack)
{
    for (int32_t spine : {3, 63, 64, 65, 200}) {
        BVHTree t;
        const ky::AABB all = box(-1, -1, -1, 1, 1, 1);
        for (int32_t k = 0; k < spine; ++k) {
            const bool last = k + 1 == spine;
            t.nodes.push_back({all, all, last ? 0 : 2 * k + 2, 2 * k + 1, uint64_t(2 * k)});
            t.nodes.push_back({all, all, 0, 0, uint64_t(2 * k + 1)});
        }
        std::vector<uint64_t> expected;
        for (int32_t k = 0; k < spine; ++k) {
            expected.push_back(uint64_t(2 * k));
            if (k + 1 == spine)
                for (int32_t r = k; r >= 0; --r)
                    expected.push_back(uint64_t(2 * r + 1));
        }
        std::vector<uint64_t> out;
        t.queryBox(box(0, 0, 0, 0, 0, 0), out);
        EXPECT_EQ(out, expected) << spine;
    }
}

TEST(BVHTreeRay, ClassifiesNodeAndPrimitive)
{
    BVHTree::Node node;
    node.box = box(0, 0, 0, 10, 10, 10);
    node.primitiveBox = box(6, 6, 6, 10, 10, 10);
    struct Case {
        const char* what;
        ky::Vec3<float> origin, direction;
        int expected;
    };
    const Case cases[] = {
        {"inside both boxes", {7, 7, 7}, {1, 0, 0}, 1},
        {"inside the node box, pointing at the primitive", {1, 1, 1}, {1, 1, 1}, 1},
        {"through the node box only", {-1, 1, 1}, {1, 0, 0}, 2},
        {"pointing away from a box it is outside", {-1, 5, 5}, {-1, 0, 0}, 0},
        {"parallel, outside the slab", {-1, 11, 5}, {1, 0, 0}, 0},
        {"parallel, exactly on the slab's face", {-1, 10, 10}, {1, 0, 0}, 1},
        {"far ahead along the line: a ray is unbounded", {-1000, 8, 8}, {0.001f, 0, 0}, 1},
        {"starting beyond, pointing away", {11, 8, 8}, {1, 0, 0}, 0},
        {"a zero direction inside the boxes", {8, 8, 8}, {0, 0, 0}, 1},
        {"a zero direction outside the primitive", {2, 2, 2}, {0, 0, 0}, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vorl::classifyRayAgainstNode(c.origin, c.direction, node), c.expected) << c.what;
}

// The slab test as written, one axis after another with an early miss; the
// tree divides the axes side by side and must decide exactly the same, also
// for zero, signed-zero, tiny and NaN components.
bool literalRayMeetsBox(const ky::Vec3<float>& o, const ky::Vec3<float>& d, const ky::AABB& b)
{
    float tmin = -kInf, tmax = kInf;
    for (int i = 0; i < 3; ++i) {
        if (d[i] == 0.0f) {
            if (o[i] < b.min[i] || o[i] > b.max[i])
                return false;
            continue;
        }
        float t1 = (b.min[i] - o[i]) / d[i];
        float t2 = (b.max[i] - o[i]) / d[i];
        tmin = std::max(tmin, std::min(t1, t2));
        tmax = std::min(tmax, std::max(t1, t2));
        if (tmin > tmax || tmax < 0.0f)
            return false;
    }
    return true;
}

TEST(BVHTreeRay, MatchesTheAxisByAxisSlabTest)
{
    std::mt19937 rng(77);
    const float specials[] = {0.0f, -0.0f, 1e-40f, -1e-40f, 1e-30f, kNaN, 1.0f, -1.0f, 3.0f};
    std::uniform_int_distribution<int> pick(0, 8);
    std::uniform_int_distribution<int> coarse(-4, 4);
    auto component = [&]() { return rng() % 3 == 0 ? specials[pick(rng)] : float(coarse(rng)) * 0.5f; };
    for (int i = 0; i < 200000; ++i) {
        ky::Vec3<float> o{component(), component(), component()};
        ky::Vec3<float> d{component(), component(), component()};
        BVHTree::Node node;
        float x0 = float(coarse(rng)), y0 = float(coarse(rng)), z0 = float(coarse(rng));
        node.box = box(x0, y0, z0, x0 + float(rng() % 4), y0 + float(rng() % 4), z0 + float(rng() % 4));
        node.primitiveBox = box(x0, y0, z0, x0 + float(rng() % 2), y0 + float(rng() % 2), z0 + float(rng() % 2));
        // A leaf's two boxes are one; a zero of the other sign is the same
        // value in other bits.
        if (i % 5 == 0)
            node.primitiveBox = node.box;
        if (i % 7 == 0 && node.box.min.x == 0.0f)
            node.box.min.x = std::signbit(node.box.min.x) ? 0.0f : -0.0f;
        int expected = !literalRayMeetsBox(o, d, node.box) ? 0 : literalRayMeetsBox(o, d, node.primitiveBox) ? 1 : 2;
        ASSERT_EQ(vorl::classifyRayAgainstNode(o, d, node), expected)
            << "o " << o.x << " " << o.y << " " << o.z << " d " << d.x << " " << d.y << " " << d.z;
        // The form a walk sets up once per ray decides the same.
        ASSERT_EQ(vorl::RayNodeTest(o, d).classify(node), expected)
            << "o " << o.x << " " << o.y << " " << o.z << " d " << d.x << " " << d.y << " " << d.z;
    }
}

}  // namespace
