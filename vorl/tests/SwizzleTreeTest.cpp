#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "vorl/geometry/GeometricTests.h"
#include "vorl/geometry/SwizzleTree.h"

namespace {

using Tree = ky::SwizzleTree<int>;
using Node = Tree::Node;
using ky::AABB;
using ky::Vec3;

AABB around(Vec3<float> c, float h = 0.5f) { return {c - Vec3<float>{h, h, h}, c + Vec3<float>{h, h, h}}; }

Vec3<float> withBits(uint32_t x, uint32_t y, uint32_t z)
{
    return {std::bit_cast<float>(x), std::bit_cast<float>(y), std::bit_cast<float>(z)};
}

// The distance exactly as written: per axis L = float(ln d) × 1.442695f, the
// candidates 3L + 2 (x), 3L + 1 (y), 3L (z), the largest truncated.
int literalDistance(uint32_t dx, uint32_t dy, uint32_t dz)
{
    auto l = [](uint32_t d) { return d == 0 ? 0.0f : float(std::log(double(d))) * 1.442695f; };
    float best = std::max({3.0f * l(dz), 3.0f * l(dy) + 1.0f, 3.0f * l(dx) + 2.0f});
    return int(best);
}

// The tree as text, child 0 first: "(a (b c))"; leaves by their int.
std::string shape(const Node* n)
{
    if (n == nullptr)
        return "-";
    if (n->isLeaf())
        return std::to_string(*Tree::dataOf(n));
    return "(" + shape(n->child[0]) + " " + shape(n->child[1]) + ")";
}

// Every link, reference point and box as the tree's rules have them.
void checkInvariants(const Tree& t)
{
    const Node* root = t.rootNode();
    if (root == nullptr)
        return;
    ASSERT_EQ(root->parent, nullptr);
    ASSERT_EQ(root->childIndex, 255);
    std::vector<const Node*> stack{root};
    while (!stack.empty()) {
        const Node* n = stack.back();
        stack.pop_back();
        ASSERT_TRUE(n->flags & ky::SwizzleTreeCore::kInUse);
        if (n->isLeaf()) {
            ASSERT_TRUE(n->leaf.mask & 0x80000000u);
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(n->child[i]->parent, n);
            ASSERT_EQ(n->child[i]->childIndex, i);
            stack.push_back(n->child[i]);
        }
        ASSERT_EQ(n->referencePoint, n->child[1]->referencePoint);
        AABB u = n->child[0]->box;
        u.merge(n->child[1]->box);
        ASSERT_EQ(n->box, u);
    }
}

TEST(SwizzleDistance, GoldenValues)
{
    struct Case {
        uint32_t dx, dy, dz;
        int expected;
    };
    const Case cases[] = {
        {0, 0, 0, 2},           // identical points
        {1, 0, 0, 2},           // ln 1 = 0
        {0, 0, 1, 0 + 2},       // z's candidate is 0, but x's 2 is still the largest
        {3, 0, 0, 6},           // not a bit scan: ...
        {0, 0, 4, 6},           // ... a higher z bit ties with it
        {0, 2, 0, 4},           //
        {0x80000000u, 0, 0, 94},  // the product rounds to 30.999998
        {0, 0, 0x80000000u, 92},
        {0xFFFFFFFFu, 0, 0, 98},  // the largest
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 98},
        {0, 0x10000u, 0x10000u, 49},  // 2^16: y wins over z by one
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ky::SwizzleTreeCore::swizzleDistance(withBits(0, 0, 0), withBits(c.dx, c.dy, c.dz)), c.expected)
            << c.dx << " " << c.dy << " " << c.dz;
        EXPECT_EQ(literalDistance(c.dx, c.dy, c.dz), c.expected);
    }
    // Only the differing bits count, not the points themselves.
    Vec3<float> a{1.5f, -2.25f, 1e6f}, b{-3.0f, 7.0f, 0.001f};
    Vec3<float> p = withBits(std::bit_cast<uint32_t>(a.x) ^ std::bit_cast<uint32_t>(b.x),
                             std::bit_cast<uint32_t>(a.y) ^ std::bit_cast<uint32_t>(b.y),
                             std::bit_cast<uint32_t>(a.z) ^ std::bit_cast<uint32_t>(b.z));
    EXPECT_EQ(Tree::swizzleDistance(a, b), Tree::swizzleDistance(withBits(0, 0, 0), p));
}

// The tree computes most distances without the logarithm; it must agree with
// the formula everywhere, above all at powers of two and at the thirds of an
// octave where floor(3·log2 d) steps.
TEST(SwizzleDistance, MatchesTheFormula)
{
    std::vector<uint32_t> ds = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0xFFFFFFFFu};
    for (int j = 0; j < 96; ++j) {
        double step = std::exp2(j / 3.0);
        int64_t centre = int64_t(std::llround(step));
        int64_t span = std::max<int64_t>(64, int64_t(step * 2e-4));
        for (int64_t d = centre - span; d <= centre + span; d += std::max<int64_t>(1, span / 512))
            if (d >= 0 && d <= 0xFFFFFFFFll)
                ds.push_back(uint32_t(d));
        for (int64_t d = centre - 64; d <= centre + 64; ++d)
            if (d >= 0 && d <= 0xFFFFFFFFll)
                ds.push_back(uint32_t(d));
    }
    std::mt19937 rng(7);
    for (int i = 0; i < 200000; ++i)
        ds.push_back(uint32_t(rng()) >> (rng() % 32));
    for (uint32_t d : ds) {
        ASSERT_EQ(Tree::swizzleDistance(withBits(0, 0, 0), withBits(d, 0, 0)), literalDistance(d, 0, 0)) << d;
        ASSERT_EQ(Tree::swizzleDistance(withBits(0, 0, 0), withBits(0, d, 0)), literalDistance(0, d, 0)) << d;
        ASSERT_EQ(Tree::swizzleDistance(withBits(0, 0, 0), withBits(0, 0, d)), literalDistance(0, 0, d)) << d;
    }
}

TEST(SwizzleTreeShape, InsertPlacesByReferencePoint)
{
    Tree t;
    int v[5] = {0, 1, 2, 3, 4};
    EXPECT_EQ(shape(t.rootNode()), "-");
    Node* a = t.insert(around({0, 0, 0}), &v[0], 0);
    EXPECT_EQ(t.rootNode(), a);  // the spare is not linked
    EXPECT_EQ(a->childIndex, 255);
    EXPECT_EQ(a->leaf.mask, 0x80000000u);
    t.insert(around({0, 0, 0}), &v[1], 5);
    EXPECT_EQ(shape(t.rootNode()), "(1 0)");
    // Equal distances (2 and 2) at the root: a new root above the old one.
    t.insert(around({0, 0, 0}), &v[2], 0);
    EXPECT_EQ(shape(t.rootNode()), "(2 (1 0))");
    // x = 1 differs from every other point by 91 on both sides of the root.
    t.insert(around({1, 0, 0}), &v[3], 0);
    EXPECT_EQ(shape(t.rootNode()), "(3 (2 (1 0)))");
    // Farther from 3 (91) than from child 1's point (2): down child 1, where
    // equal distances to 2 and (1 0) make it that node's sibling.
    t.insert(around({0, 0, 0}), &v[4], 0);
    EXPECT_EQ(shape(t.rootNode()), "(3 (4 (2 (1 0))))");
    EXPECT_EQ(t.rootNode()->referencePoint, (Vec3<float>{0, 0, 0}));
    EXPECT_EQ(t.rootNode()->box, (AABB{{-0.5f, -0.5f, -0.5f}, {1.5f, 0.5f, 0.5f}}));
    EXPECT_EQ(t.modificationCount(), 5u);
    checkInvariants(t);
}

TEST(SwizzleTreeShape, RemoveAndUpdateKeepTheTreeSound)
{
    Tree t;
    int v[3] = {0, 1, 2};
    Node* a = t.insert(around({0, 0, 0}), &v[0], 0);
    // The root leaf: only its box changes.
    t.update(a, around({10, 0, 0}));
    EXPECT_EQ(a->referencePoint, (Vec3<float>{0, 0, 0}));
    EXPECT_EQ(a->box, around({10, 0, 0}));
    t.remove(a);
    EXPECT_TRUE(t.empty());

    a = t.insert(around({0, 0, 0}), &v[0], 0);
    Node* b = t.insert(around({4, 0, 0}), &v[1], 0);
    Node* c = t.insert(around({8, 0, 0}), &v[2], 0);
    std::string before = shape(t.rootNode());
    // Moves that keep the reference point inside the box only refit.
    t.update(b, {{3.9f, -1, -1}, {6, 0.1f, 0.1f}});
    EXPECT_EQ(shape(t.rootNode()), before);
    EXPECT_EQ(b->referencePoint, (Vec3<float>{4, 0, 0}));
    EXPECT_EQ(t.rootNode()->box, (AABB{{-0.5f, -1, -1}, {8.5f, 0.5f, 0.5f}}));
    checkInvariants(t);
    // The box shrinks back: ancestors follow exactly.
    t.update(b, around({4, 0, 0}, 0.25f));
    EXPECT_EQ(t.rootNode()->box, (AABB{{-0.5f, -0.5f, -0.5f}, {8.5f, 0.5f, 0.5f}}));
    checkInvariants(t);
    // Leaving the reference point moves it to the new centre.
    t.update(c, around({-20, 5, 5}));
    EXPECT_EQ(c->referencePoint, (Vec3<float>{-20, 5, 5}));
    checkInvariants(t);
    t.remove(b);
    checkInvariants(t);
    t.remove(a);
    EXPECT_EQ(t.rootNode(), c);
    EXPECT_EQ(c->parent, nullptr);
    t.remove(c);
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.modificationCount(), 12u);
}

// The cache hint walks up from a leaf as far as asked: it stops at the root
// (no parent, child index 255) at any depth, and it leaves the tree alone,
// also where earlier updates and removals have rearranged the nodes it walks.
TEST(SwizzleTreeShape, PrefetchAncestorStopsAtTheRootAndChangesNothing)
{
    Tree t;
    int v[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    std::vector<Node*> leaves{t.insert(around({0, 0, 0}), &v[0], 0)};
    for (int level = 1; level <= 3; ++level)
        Tree::prefetchAncestor(leaves[0], level);  // a root leaf
    for (int i = 1; i < 8; ++i)
        leaves.push_back(t.insert(around({float(i * 3), float(i % 3), 0}), &v[i], 0));
    t.update(leaves[2], around({-30, 4, 4}));
    t.remove(leaves[5]);
    leaves.erase(leaves.begin() + 5);
    const std::string before = shape(t.rootNode());
    const uint64_t modifications = t.modificationCount();
    for (const Node* leaf : leaves)
        for (int level = 1; level <= 12; ++level)
            Tree::prefetchAncestor(leaf, level);
    EXPECT_EQ(shape(t.rootNode()), before);
    EXPECT_EQ(t.modificationCount(), modifications);
    checkInvariants(t);
}

// Random inserts, moves and removes. Two trees given the same operations
// (one of them interleaved with another tree's) end with the same shape, the
// tree stays sound, and every query answers exactly what a scan answers.
TEST(SwizzleTreeShape, RandomOperationsAgainstAScan)
{
    struct Item {
        int id;
        AABB box;
        uint32_t mask;
        Node* leaf = nullptr;
        Node* twin = nullptr;
    };
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> pos(-50, 50);
    std::uniform_real_distribution<float> half(0.1f, 3);
    auto randomBox = [&](Vec3<float> c) {
        return AABB{c - Vec3<float>{half(rng), half(rng), half(rng)}, c + Vec3<float>{half(rng), half(rng), half(rng)}};
    };
    std::vector<Item> items(300);
    Tree t, twin, other;
    int otherData = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        items[i].id = int(i);
        items[i].mask = 1u << (rng() % 4);
        items[i].box = randomBox({pos(rng), pos(rng), pos(rng)});
        items[i].leaf = t.insert(items[i].box, &items[i].id, items[i].mask);
        items[i].twin = twin.insert(items[i].box, &items[i].id, items[i].mask);
        other.insert(randomBox({pos(rng), pos(rng), pos(rng)}), &otherData, 0);
    }
    for (int step = 0; step < 3000; ++step) {
        Item& it = items[rng() % items.size()];
        int op = int(rng() % 10);
        if (it.leaf == nullptr) {
            it.box = randomBox({pos(rng), pos(rng), pos(rng)});
            it.leaf = t.insert(it.box, &it.id, it.mask);
            it.twin = twin.insert(it.box, &it.id, it.mask);
        } else if (op == 0) {
            t.remove(it.leaf);
            twin.remove(it.twin);
            it.leaf = it.twin = nullptr;
        } else {
            Vec3<float> c = (it.box.min + it.box.max) * 0.5f;
            float jump = op < 6 ? 0.3f : 20.0f;  // small moves keep their place
            std::uniform_real_distribution<float> d(-jump, jump);
            it.box = randomBox(c + Vec3<float>{d(rng), d(rng), d(rng)});
            t.update(it.leaf, it.box);
            twin.update(it.twin, it.box);
        }
        if (step % 7 == 0)
            other.update(const_cast<Node*>(other.rootNode()), randomBox({pos(rng), pos(rng), pos(rng)}));
    }
    ASSERT_NO_FATAL_FAILURE(checkInvariants(t));
    EXPECT_EQ(shape(t.rootNode()), shape(twin.rootNode()));

    auto scan = [&](auto&& pred, uint32_t mask) {
        std::vector<int> ids;
        for (const Item& it : items)
            if (it.leaf != nullptr && ((it.mask | 0x80000000u) & mask) != 0 && pred(it.box))
                ids.push_back(it.id);
        return ids;
    };
    auto sorted = [](std::vector<int> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    for (int q = 0; q < 50; ++q) {
        uint32_t mask = q % 5 == 0 ? ~0u : 1u << (q % 4);
        AABB qb = randomBox({pos(rng), pos(rng), pos(rng)});
        qb.min -= Vec3<float>{5, 5, 5};
        std::vector<int> got;
        EXPECT_TRUE(t.queryBox(qb, [&](int* id) { return got.push_back(*id), true; }, mask));
        EXPECT_EQ(sorted(got), scan([&](const AABB& b) { return b.overlaps(qb); }, mask));

        ky::Sphere s{{pos(rng), pos(rng), pos(rng)}, half(rng) * 3};
        got.clear();
        t.querySphere(s, [&](int* id) { return got.push_back(*id), true; }, mask);
        auto inSphere = scan([&](const AABB& b) { return b.overlapsSphere(s.center, s.radius); }, mask);
        EXPECT_EQ(sorted(got), inSphere);
        EXPECT_EQ(t.anyInSphere(s, mask), !inSphere.empty());

        ky::Capsule cap{{pos(rng), pos(rng), pos(rng)}, {pos(rng), pos(rng), pos(rng)}, half(rng)};
        got.clear();
        t.queryCapsule(cap, [&](int* id) { return got.push_back(*id), true; }, mask);
        EXPECT_EQ(sorted(got), scan([&](const AABB& b) { return vorl::capsuleOverlapsAabb(cap, b); }, mask));

        Vec3<float> p0{pos(rng), pos(rng), pos(rng)}, p1{pos(rng), pos(rng), pos(rng)};
        auto onSegment = [&](const AABB& b) { return vorl::segmentOverlapsAabb(p0, p1, b.min, b.max); };
        got.clear();
        t.querySegment(p0, p1, [&](int* id) { return got.push_back(*id), true; });
        EXPECT_EQ(sorted(got), scan(onSegment, ~0u));
        EXPECT_EQ(t.anyOnSegment(p0, p1, mask), !scan(onSegment, mask).empty());
    }
    std::vector<int> all;
    t.forEach(~0u, [&](int* id) { return all.push_back(*id), true; });
    EXPECT_EQ(sorted(all), scan([](const AABB&) { return true; }, ~0u));
    EXPECT_EQ(t.enumerationCount(), 0);
}

// Leaves set many at a time and refitted at once come out as updates one by
// one: the same shape, every box, and a sound tree, with the refit's parts
// on the calling thread or spread over threads. Most moves keep the leaf's
// reference point inside its box; every tenth jumps away, so that leaves
// move in the tree between the ones only set. A third tree has the boxes
// that setLeafBoxAside takes set first, on several threads, and only then
// the others' updates in order: the moves see the new boxes of leaves
// after them, and the tree still comes out the same.
TEST(SwizzleTreeShape, LeavesSetAtOnceAndRefittedMatchUpdatesOneByOne)
{
    const Tree::ForEachPart onThreads = [](size_t parts, const std::function<void(size_t)>& refit) {
        std::atomic<size_t> next{0};
        std::vector<std::thread> threads;
        for (int k = 0; k < 3; ++k)
            threads.emplace_back([&] {
                for (size_t i = next++; i < parts; i = next++)
                    refit(i);
            });
        for (std::thread& t : threads)
            t.join();
    };
    const struct {
        const char* what;
        int leaves;
        Tree::ForEachPart forEachPart;
    } kCases[] = {{"one leaf", 1, onThreads},
                  {"two leaves", 2, onThreads},
                  {"a small tree on this thread", 40, {}},
                  {"a small tree over threads", 40, onThreads},
                  {"a large tree on this thread", 3000, {}},
                  {"a large tree over threads", 3000, onThreads}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> pos(-100, 100), step(-0.3f, 0.3f);
        Tree one, many, aside;
        std::vector<int> data(size_t(c.leaves));
        std::vector<Vec3<float>> at;
        std::vector<Node*> oneLeaves, manyLeaves, asideLeaves;
        for (int i = 0; i < c.leaves; ++i) {
            data[size_t(i)] = i;
            at.push_back({pos(rng), pos(rng), pos(rng)});
            oneLeaves.push_back(one.insert(around(at.back()), &data[size_t(i)], 1));
            manyLeaves.push_back(many.insert(around(at.back()), &data[size_t(i)], 1));
            asideLeaves.push_back(aside.insert(around(at.back()), &data[size_t(i)], 1));
        }
        size_t set = 0, moved = 0;
        for (int round = 0; round < 6; ++round) {
            std::vector<AABB> boxes;
            for (size_t i = 0; i < at.size(); ++i) {
                at[i] = i % 10 == size_t(round) ? Vec3<float>{pos(rng), pos(rng), pos(rng)}
                                                : at[i] + Vec3<float>{step(rng), step(rng), step(rng)};
                boxes.push_back(around(at[i]));
            }
            std::vector<uint8_t> setAside(at.size(), 0);
            std::atomic<uint64_t> asideCount{0};
            std::vector<std::thread> threads;
            for (size_t k = 0; k < 3; ++k)
                threads.emplace_back([&, k] {
                    uint64_t n = 0;
                    for (size_t i = k; i < at.size(); i += 3)
                        if (aside.setLeafBoxAside(asideLeaves[i], boxes[i])) {
                            setAside[i] = 1;
                            ++n;
                        }
                    asideCount += n;
                });
            for (std::thread& t : threads)
                t.join();
            aside.countModifications(asideCount);
            for (size_t i = 0; i < at.size(); ++i)
                if (!setAside[i] && !aside.setLeafBox(asideLeaves[i], boxes[i]))
                    aside.update(asideLeaves[i], boxes[i]);
            aside.refitAll(c.forEachPart);
            for (size_t i = 0; i < at.size(); ++i) {
                const AABB& box = boxes[i];
                one.update(oneLeaves[i], box);
                if (many.setLeafBox(manyLeaves[i], box)) {
                    ++set;
                } else {
                    many.update(manyLeaves[i], box);
                    ++moved;
                }
            }
            many.refitAll(c.forEachPart);
            for (Tree* t : {&many, &aside}) {
                SCOPED_TRACE(t == &many ? "set in order" : "set aside first");
                ASSERT_EQ(shape(t->rootNode()), shape(one.rootNode())) << "round " << round;
                checkInvariants(*t);
                EXPECT_EQ(t->modificationCount(), one.modificationCount());
                std::vector<const Node*> a{one.rootNode()}, b{t->rootNode()};
                while (!a.empty()) {
                    const Node* x = a.back();
                    const Node* y = b.back();
                    a.pop_back();
                    b.pop_back();
                    ASSERT_EQ(x->box, y->box);
                    if (!x->isLeaf()) {
                        a.insert(a.end(), {x->child[0], x->child[1]});
                        b.insert(b.end(), {y->child[0], y->child[1]});
                    }
                }
            }
        }
        if (c.leaves >= 40) {
            EXPECT_GT(set, moved) << "most leaves only set";
            EXPECT_GT(moved, 0u) << "some moved in the tree";
        }
    }
}

TEST(SwizzleTreeQuery, MasksEmptyTreesAndEarlyStops)
{
    Tree t;
    int calls = 0;
    auto count = [&](int*) { return ++calls, true; };
    AABB everywhere{{-100, -100, -100}, {100, 100, 100}};
    EXPECT_TRUE(t.queryBox(everywhere, count, ~0u));
    EXPECT_TRUE(t.forEach(~0u, count));
    EXPECT_FALSE(t.anyInSphere({{0, 0, 0}, 100}, ~0u));
    Tree empty2;
    t.forEachOverlappingPair(empty2, [&](int*, int*) { ++calls; });
    EXPECT_EQ(calls, 0);

    int v[4] = {0, 1, 2, 3};
    t.insert({{0, 0, 0}, {1, 1, 1}}, &v[0], 0);       // stored as 2^31 alone
    t.insert({{1, 0, 0}, {2, 1, 1}}, &v[1], 1);       // touches 0 on a face
    t.insert({{5, 5, 5}, {6, 6, 6}}, &v[2], 2);
    t.insert({{1, 1, 1}, {1, 1, 1}}, &v[3], 4);       // a point on 0's and 1's corner
    struct Case {
        uint32_t mask;
        std::vector<int> ids;
    };
    const Case cases[] = {{0, {}}, {1, {1}}, {2 | 4, {3}}, {0x80000000u, {0, 1, 3}}, {~0u, {0, 1, 3}}};
    for (const Case& c : cases) {
        std::vector<int> got;
        EXPECT_TRUE(t.queryBox({{0, 0, 0}, {1, 1, 1}}, [&](int* id) { return got.push_back(*id), true; }, c.mask));
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.ids) << c.mask;
    }

    // A callback that says stop ends the query at once.
    calls = 0;
    EXPECT_FALSE(t.forEach(~0u, [&](int*) { return ++calls, false; }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(t.enumerationCount(), 0);

    // An empty callback object throws from the first matching leaf; the count
    // still comes back down.
    std::function<bool(int*)> none;
    EXPECT_THROW(t.queryBox(everywhere, none, ~0u), std::bad_function_call);
    EXPECT_EQ(t.enumerationCount(), 0);
}

TEST(SwizzleTreeQuery, OverlappingPairsEachOnceTouchingIncluded)
{
    Tree a, b;
    int av[3] = {0, 1, 2}, bv[3] = {10, 11, 12};
    a.insert({{0, 0, 0}, {1, 1, 1}}, &av[0], 0);
    a.insert({{3, 0, 0}, {4, 1, 1}}, &av[1], 0);
    a.insert({{8, 8, 8}, {9, 9, 9}}, &av[2], 0);
    b.insert({{1, 1, 1}, {3, 2, 2}}, &bv[0], 0);  // touches 0 at a corner and 1 on an edge
    b.insert({{0.5f, 0.5f, 0.5f}, {0.6f, 0.6f, 0.6f}}, &bv[1], 0);
    b.insert({{20, 20, 20}, {21, 21, 21}}, &bv[2], 0);
    std::vector<std::pair<int, int>> got;
    a.forEachOverlappingPair(b, [&](int* x, int* y) {
        EXPECT_EQ(a.enumerationCount(), 1);
        EXPECT_EQ(b.enumerationCount(), 1);
        got.emplace_back(*x, *y);
    });
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{0, 10}, {0, 11}, {1, 10}}));
    EXPECT_EQ(a.enumerationCount(), 0);
    EXPECT_EQ(b.enumerationCount(), 0);
}

// The walk pairWalkKey orders: while both nodes are interior both descend,
// every child of one against every child of the other.
void bothDescend(const Node* a, const Node* b, std::vector<std::pair<const Node*, const Node*>>& walk)
{
    if (!a->box.overlaps(b->box))
        return;
    if (a->isLeaf() && b->isLeaf())
        walk.emplace_back(a, b);
    else if (a->isLeaf())
        for (const Node* y : b->child)
            bothDescend(a, y, walk);
    else if (b->isLeaf())
        for (const Node* x : a->child)
            bothDescend(x, b, walk);
    else
        for (const Node* x : a->child)
            for (const Node* y : b->child)
                bothDescend(x, y, walk);
}

// Tree shapes for the pair walks: one leaf, a few, many small boxes, a few
// large ones against many small; counts and half-sizes of the two trees.
struct PairCase {
    int aCount, bCount;
    float aHalf, bHalf;
};
const PairCase kPairCases[] = {{1, 1, 40, 40},        {1, 300, 3, 0.4f},      {300, 1, 0.4f, 3},
                               {40, 900, 2.5f, 0.4f}, {400, 400, 0.8f, 0.8f}, {3, 5, 40, 40}};

// The both-descend walk's order told from the leaves alone: for trees of
// many shapes (one leaf, a few, many small boxes, a few large ones against
// many small), every pair the walk visits comes before every later one and
// after every earlier one, no pair comes before itself, and each leaf's
// first pair is with the leaf its box query finds first. The pair query
// finds the walk's pairs, and each leaf of either tree meets its own in the
// order the other tree's box query finds them.
TEST(SwizzleTreeQuery, PairVisitedBeforeFollowsTheWalk)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coord(0, 30);
    for (const PairCase& c : kPairCases) {
        Tree a, b;
        std::vector<int> av(size_t(c.aCount)), bv(size_t(c.bCount));
        std::vector<const Node*> aLeaf(av.size()), bLeaf(bv.size());
        for (int i = 0; i < c.aCount; ++i) {
            av[size_t(i)] = i;
            aLeaf[size_t(i)] = a.insert(around({coord(rng), coord(rng), coord(rng)}, c.aHalf), &av[size_t(i)], 0);
        }
        for (int i = 0; i < c.bCount; ++i) {
            bv[size_t(i)] = i;
            bLeaf[size_t(i)] = b.insert(around({coord(rng), coord(rng), coord(rng)}, c.bHalf), &bv[size_t(i)], 0);
        }
        std::vector<std::pair<const Node*, const Node*>> walk;
        bothDescend(a.rootNode(), b.rootNode(), walk);
        ASSERT_FALSE(walk.empty());
        const std::string where = std::to_string(c.aCount) + "x" + std::to_string(c.bCount);

        std::vector<std::pair<const Node*, const Node*>> query;
        a.forEachOverlappingPair(b, [&](int* x, int* y) { query.emplace_back(aLeaf[size_t(*x)], bLeaf[size_t(*y)]); });
        auto sorted = [](std::vector<std::pair<const Node*, const Node*>> v) {
            std::sort(v.begin(), v.end());
            return v;
        };
        EXPECT_EQ(sorted(query), sorted(walk)) << where;
        std::vector<std::vector<const Node*>> aMeets(av.size()), bMeets(bv.size());
        for (const auto& [x, y] : query) {
            aMeets[size_t(*Tree::dataOf(x))].push_back(y);
            bMeets[size_t(*Tree::dataOf(y))].push_back(x);
        }
        for (size_t i = 0; i < av.size(); ++i) {
            std::vector<const Node*> found;
            b.queryBox(aLeaf[i]->box, [&](int* y) { return found.push_back(bLeaf[size_t(*y)]), true; }, ~0u);
            EXPECT_EQ(aMeets[i], found) << where << " leaf " << i << " of the first tree";
        }
        for (size_t i = 0; i < bv.size(); ++i) {
            std::vector<const Node*> found;
            a.queryBox(bLeaf[i]->box, [&](int* x) { return found.push_back(aLeaf[size_t(*x)]), true; }, ~0u);
            EXPECT_EQ(bMeets[i], found) << where << " leaf " << i << " of the other tree";
        }
        auto visitedBefore = [](const Node* a1, const Node* b1, const Node* a2, const Node* b2) {
            std::vector<uint8_t> k1, k2;
            Tree::pairWalkKey(a1, b1, k1);
            Tree::pairWalkKey(a2, b2, k2);
            return k1 < k2;
        };
        // Neighbours in the walk, and pairs far apart in it.
        std::uniform_int_distribution<size_t> any(0, walk.size() - 1);
        for (size_t k = 0; k < walk.size() + 2000; ++k) {
            size_t i = k < walk.size() ? k : any(rng), j = k + 1 < walk.size() ? k + 1 : any(rng);
            if (i > j)
                std::swap(i, j);
            const auto [a1, b1] = walk[i];
            const auto [a2, b2] = walk[j];
            EXPECT_EQ(visitedBefore(a1, b1, a2, b2), i < j) << where << " " << i << " " << j;
            EXPECT_FALSE(visitedBefore(a2, b2, a1, b1)) << where << " " << j << " " << i;
        }
        // A leaf's first pair in the walk is with the first leaf its own box
        // query finds.
        std::vector<const Node*> firstWith(av.size(), nullptr);
        for (const auto& [x, y] : walk)
            if (!firstWith[size_t(*Tree::dataOf(x))])
                firstWith[size_t(*Tree::dataOf(x))] = y;
        for (size_t i = 0; i < av.size(); ++i) {
            const Node* found = nullptr;
            b.queryBox(aLeaf[i]->box, [&](int* y) { return found = bLeaf[size_t(*y)], false; }, ~0u);
            EXPECT_EQ(found, firstWith[i]) << where << " leaf " << i;
        }
    }
}

// A tree cut into its subtrees at a depth: each leaf lies under exactly one,
// and the walks below the subtrees find every pair of the whole walk once,
// each leaf meeting the other tree's leaves in the same order as there.
TEST(SwizzleTreeQuery, SubtreesShareOutThePairWalk)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> coord(0, 30);
    Tree a, b;
    std::vector<int> av(500), bv(700);
    for (size_t i = 0; i < av.size(); ++i) {
        av[i] = int(i);
        a.insert(around({coord(rng), coord(rng), coord(rng)}, 1.5f), &av[i], 0);
    }
    for (size_t i = 0; i < bv.size(); ++i) {
        bv[i] = int(i);
        b.insert(around({coord(rng), coord(rng), coord(rng)}, 0.5f), &bv[i], 0);
    }
    auto meets = [&](const Node* below) {
        std::vector<std::vector<int>> m(av.size());
        a.forEachOverlappingPair(b, [&](int* x, int* y) { m[size_t(*x)].push_back(*y); }, below);
        return m;
    };
    const std::vector<std::vector<int>> whole = meets(nullptr);
    for (int depth : {0, 1, 3, 6, 40}) {
        std::vector<const Node*> tops;
        a.subtreesAt(depth, tops);
        ASSERT_FALSE(tops.empty());
        std::vector<int> under(av.size(), 0);
        std::vector<std::vector<int>> shared(av.size());
        for (const Node* top : tops) {
            std::vector<const Node*> stack{top};
            while (!stack.empty()) {
                const Node* n = stack.back();
                stack.pop_back();
                if (n->isLeaf())
                    ++under[size_t(*Tree::dataOf(n))];
                else
                    stack.insert(stack.end(), {n->child[0], n->child[1]});
            }
            const std::vector<std::vector<int>> part = meets(top);
            for (size_t i = 0; i < av.size(); ++i)
                if (!part[i].empty()) {
                    EXPECT_TRUE(shared[i].empty()) << "depth " << depth << " leaf " << i;
                    shared[i] = part[i];
                }
        }
        EXPECT_EQ(under, std::vector<int>(av.size(), 1)) << "depth " << depth;
        EXPECT_EQ(shared, whole) << "depth " << depth;
    }
    std::vector<const Node*> tops{a.rootNode()};
    Tree().subtreesAt(3, tops);
    EXPECT_TRUE(tops.empty());
}

// The pair walk against a copy of the other tree finds the same pairs in the
// same order as against the tree, from the whole first tree and from each of
// its subtrees, for trees of many shapes (one leaf, a few, many small boxes,
// a few large ones against many small, a tree deep down one side), after the
// other tree has moved, lost leaves and gained them and been copied again,
// and against an empty tree.
TEST(SwizzleTreeQuery, PairsWithACopyFollowTheTree)
{
    std::mt19937 rng(13);
    std::uniform_real_distribution<float> coord(0, 30);
    auto pairsOf = [](const Tree& a, const auto& other, const Node* below) {
        std::vector<std::pair<int, int>> got;
        a.forEachOverlappingPair(other, [&](int* x, int* y) { got.emplace_back(*x, *y); }, below);
        return got;
    };
    auto expectSame = [&](const Tree& a, const Tree& b, const std::string& where) {
        ky::SwizzleTreeCopy<int> copy;
        copy.assign(b);
        EXPECT_EQ(b.enumerationCount(), 0);
        EXPECT_EQ(pairsOf(a, copy, nullptr), pairsOf(a, b, nullptr)) << where;
        std::vector<const Node*> tops;
        a.subtreesAt(3, tops);
        for (const Node* top : tops)
            EXPECT_EQ(pairsOf(a, copy, top), pairsOf(a, b, top)) << where << " below a subtree";
    };
    for (const PairCase& c : kPairCases) {
        Tree a, b;
        std::vector<int> av(size_t(c.aCount)), bv(size_t(c.bCount) + 100);
        for (int i = 0; i < c.aCount; ++i) {
            av[size_t(i)] = i;
            a.insert(around({coord(rng), coord(rng), coord(rng)}, c.aHalf), &av[size_t(i)], 0);
        }
        std::vector<Node*> bLeaf;
        for (int i = 0; i < c.bCount; ++i) {
            bv[size_t(i)] = i;
            bLeaf.push_back(b.insert(around({coord(rng), coord(rng), coord(rng)}, c.bHalf), &bv[size_t(i)], 0));
        }
        const std::string where = std::to_string(c.aCount) + "x" + std::to_string(c.bCount);
        expectSame(a, b, where);
        ASSERT_FALSE(pairsOf(a, b, nullptr).empty()) << where;
        for (size_t i = 0; i < bLeaf.size(); i += 3)
            b.update(bLeaf[i], around({coord(rng), coord(rng), coord(rng)}, c.bHalf));
        for (size_t i = 1; i < bLeaf.size(); i += 7)
            b.remove(bLeaf[i]);
        for (int i = 0; i < 100; ++i) {
            bv[size_t(c.bCount + i)] = c.bCount + i;
            b.insert(around({coord(rng), coord(rng), coord(rng)}, c.bHalf), &bv[size_t(c.bCount + i)], 0);
        }
        expectSame(a, b, where + " after changes");
    }
    // Points closing in on a corner one bit of one axis at a time: a tree
    // deep down its child-0 side.
    auto towardOne = [](int k) { return 1.0f - std::ldexp(1.0f, -std::min(k, 24)); };
    Tree a, deep;
    std::vector<int> dv(72);
    for (int j = 0; j < int(dv.size()); ++j) {
        dv[size_t(j)] = j;
        deep.insert(around({towardOne((j + 2) / 3), towardOne((j + 1) / 3), towardOne(j / 3)}, 1e-9f), &dv[size_t(j)],
                    0);
    }
    int boxIds[3] = {0, 1, 2};
    a.insert({{0, 0, 0}, {2, 2, 2}}, &boxIds[0], 0);
    a.insert({{1 - 1e-4f, 1 - 1e-4f, 1 - 1e-4f}, {2, 2, 2}}, &boxIds[1], 0);
    a.insert({{0.7f, 0.7f, 0.7f}, {0.99f, 0.99f, 0.99f}}, &boxIds[2], 0);
    expectSame(a, deep, "deep");
    ky::SwizzleTreeCopy<int> none;
    none.assign(Tree());
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(pairsOf(a, none, nullptr).empty());
    none.assign(deep);
    none.assign(Tree());
    EXPECT_TRUE(pairsOf(a, none, nullptr).empty());
}

// Queries from several threads at once on one tree: the count stays exact and
// every thread sees the whole answer.
TEST(SwizzleTreeQuery, ConcurrentQueries)
{
    Tree t;
    std::vector<int> v(2000);
    for (int i = 0; i < int(v.size()); ++i) {
        v[size_t(i)] = i;
        t.insert(around({float(i % 20), float(i / 20 % 10), float(i / 200)}, 0.4f), &v[size_t(i)], 0);
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&] {
            for (int r = 0; r < 200; ++r) {
                int n = 0;
                t.queryBox({{-1, -1, -1}, {30, 30, 30}}, [&](int*) { return ++n, true; }, ~0u);
                if (n != int(v.size()) || t.enumerationCount() < 0)
                    ++wrong;
            }
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(t.enumerationCount(), 0);
}

TEST(SwizzleTreeDeathTest, ModifyingDuringAQueryIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* message = "Attempted to modify swizzle tree while it is enumerating!";
    Tree t;
    int v = 0;
    Node* leaf = t.insert(around({0, 0, 0}), &v, 0);
    t.insert(around({3, 0, 0}), &v, 0);
    AABB all{{-10, -10, -10}, {10, 10, 10}};
    EXPECT_DEATH(t.queryBox(all, [&](int*) { return t.insert(all, &v, 0), true; }, ~0u), message);
    EXPECT_DEATH(t.forEach(~0u, [&](int*) { return t.update(leaf, around({0, 0, 0})), true; }), message);
    EXPECT_DEATH(t.querySegment({-5, 0, 0}, {5, 0, 0}, [&](int*) { return t.remove(leaf), true; }), message);
    Tree other;
    other.insert(all, &v, 0);
    EXPECT_DEATH(t.forEachOverlappingPair(other, [&](int*, int*) { other.remove(const_cast<Node*>(other.rootNode())); }),
                 message);
}

}  // namespace
