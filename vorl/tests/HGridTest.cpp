#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "vorl/geometry/HGrid.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

using ky::HGrid;
using ky::Vec3;

using Pairs = std::vector<std::pair<void*, void*>>;

// The unordered pairs of ids, each as (smaller, larger), in report order.
std::vector<std::pair<int, int>> idPairs(const Pairs& pairs)
{
    std::vector<std::pair<int, int>> out;
    for (auto [a, b] : pairs) {
        int x = *static_cast<int*>(a), y = *static_cast<int*>(b);
        out.emplace_back(std::min(x, y), std::max(x, y));
    }
    return out;
}

// Every two live items that touch are among the reported pairs, and no
// unordered pair is reported twice. An item without an object has left.
template <class Item> void expectEveryTouchingPairOnce(const std::vector<Item>& items, const Pairs& out, int round)
{
    auto got = idPairs(out);
    std::set<std::pair<int, int>> unique(got.begin(), got.end());
    ASSERT_EQ(unique.size(), got.size()) << "a pair reported twice in round " << round;
    for (size_t i = 0; i < items.size(); ++i) {
        for (size_t j = i + 1; j < items.size(); ++j) {
            const Item &a = items[i], &b = items[j];
            if (a.o == nullptr || b.o == nullptr)
                continue;
            Vec3<float> d = a.p - b.p;
            float reach = a.r + b.r;
            if (ky::dot(d, d) <= reach * reach) {
                ASSERT_TRUE(unique.count({a.id, b.id})) << a.id << " and " << b.id << " touch, round " << round;
            }
        }
    }
}

TEST(HGridLevels, SmallestCellThatFitsTheDiameter)
{
    struct Case {
        float radius;
        int level;
    };
    const Case cases[] = {
        {0.0f, 0},   {0.4f, 0},   {0.49f, 0},   {0.5f, 1},    // 1.0001 exceeds 1
        {0.99f, 1},  {1.0f, 2},   {3.0f, 3},    {63.9f, 7},
        {64.0f, 8},  {127.9f, 8}, {128.0f, 9},  // 256.0001 exceeds 256
        {255.9f, 9}, {1000.0f, 9},              // above 512: capped at the top level
    };
    for (const Case& c : cases)
        EXPECT_EQ(HGrid::levelForRadius(c.radius), c.level) << c.radius;
}

TEST(HGridLevels, CellsFloorThePositionOverTheCellSize)
{
    struct Case {
        Vec3<float> position;
        int level;
        HGrid::CellKey cell;
    };
    const Case cases[] = {
        {{-0.5f, 0, 0}, 0, {-1, 0, 0, 0}},  // floor, not truncation
        {{0.999f, 1.0f, -0.001f}, 0, {0, 1, -1, 0}},
        {{3.9f, -4.0f, 4.0f}, 2, {0, -1, 1, 2}},
        {{1000.0f, -1000.0f, 511.0f}, 9, {1, -2, 0, 9}},
        {{-1e30f, 1e30f, 0}, 0, {INT32_MIN, INT32_MAX, 0, 0}},  // beyond 32 bits: the edge cells
    };
    for (const Case& c : cases) {
        HGrid::CellKey k = HGrid::cellOf(c.position, c.level);
        EXPECT_EQ(k, c.cell) << c.position.x << " " << c.position.y << " " << c.position.z;
    }

    // The handle keeps its filing.
    HGrid g;
    int id = 0;
    HGrid::Object* o = g.insert({-0.5f, 2.5f, 7.0f}, 0.75f, &id);  // level 1, cells of 2
    EXPECT_EQ(o->level, 1);
    EXPECT_EQ(o->cellX, -1);
    EXPECT_EQ(o->cellY, 1);
    EXPECT_EQ(o->cellZ, 3);
    EXPECT_EQ(o->data, &id);
    g.remove(o);
}

TEST(HGridPairs, SameAndNeighbouringCells)
{
    struct Case {
        const char* what;
        Vec3<float> a;
        float ra;
        Vec3<float> b;
        float rb;
        size_t pairs;
    };
    const Case cases[] = {
        {"same cell", {0.2f, 0.2f, 0.2f}, 0.1f, {0.8f, 0.8f, 0.8f}, 0.1f, 1},
        {"adjacent cells", {0.5f, 0.5f, 0.5f}, 0.1f, {1.5f, 1.5f, 1.5f}, 0.1f, 1},
        {"two cells apart", {0.5f, 0.5f, 0.5f}, 0.1f, {2.5f, 0.5f, 0.5f}, 0.1f, 0},
        // Level 0 in cell 0 and level 1 in cell 1 (box [2, 4]): the later
        // bucket's box grown by 1.4999 reaches the earlier one.
        {"across levels", {0.5f, 0.5f, 0.5f}, 0.1f, {2.5f, 0.5f, 0.5f}, 0.6f, 1},
        {"across levels, out of reach", {0.5f, 0.5f, 0.5f}, 0.1f, {4.5f, 0.5f, 0.5f}, 0.6f, 0},
        {"big and small", {100, 0, 0}, 200.0f, {-50, 0, 0}, 0.0f, 1},  // [0, 512] against [-50, -49]
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HGrid g;
        int ia = 1, ib = 2;
        HGrid::Object* a = g.insert(c.a, c.ra, &ia);
        HGrid::Object* b = g.insert(c.b, c.rb, &ib);
        Pairs out;
        g.collectPairs(out);
        EXPECT_EQ(out.size(), c.pairs);
        if (c.pairs == 1 && out.size() == 1) {
            EXPECT_EQ(idPairs(out)[0], std::make_pair(1, 2));
        }
        g.remove(a);  // the handles are ours to free
        g.remove(b);
    }
}

TEST(HGridPairs, EmptyBucketsGoAtTheNextCollection)
{
    HGrid g;
    int ids[3] = {0, 1, 2};
    HGrid::Object* a = g.insert({0.5f, 0.5f, 0.5f}, 0.1f, &ids[0]);
    HGrid::Object* b = g.insert({1.5f, 0.5f, 0.5f}, 0.1f, &ids[1]);
    EXPECT_EQ(g.bucketCount(), 2u);
    EXPECT_EQ(g.bucketPairCount(), 1u);

    EXPECT_FALSE(g.move(a, {0.9f, 0.1f, 0.9f}));  // same cell
    EXPECT_TRUE(g.move(a, {10.5f, 0.5f, 0.5f}));
    EXPECT_EQ(g.bucketCount(), 3u);  // the old cell stays until collectPairs
    Pairs out;
    g.collectPairs(out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(g.bucketCount(), 2u);
    EXPECT_EQ(g.bucketPairCount(), 0u);

    // A new bucket in the emptied cell pairs afresh: its old leaf is gone
    // from the tree, or the pair would be listed twice.
    HGrid::Object* c = g.insert({0.5f, 0.5f, 0.5f}, 0.1f, &ids[2]);
    out.clear();
    g.collectPairs(out);
    EXPECT_EQ(idPairs(out), (std::vector<std::pair<int, int>>{{1, 2}}));
    EXPECT_EQ(g.bucketPairCount(), 1u);

    g.remove(a);
    out.clear();
    g.collectPairs(out);
    EXPECT_EQ(g.bucketCount(), 2u);
    g.remove(b);
    g.remove(c);
}

// Taking the pairs in ranges of sources, however the ranges are cut, gives
// collectPairs' list in its order, also once moves have left buckets empty
// (dropped by the listing, as by collectPairs). Two grids kept alike: one
// collects, the other is taken in ranges.
TEST(HGridPairs, RangesOfSourcesGiveTheCollectedPairsInOrder)
{
    HGrid whole, ranged;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> pos(0, 12), radius(0.1f, 1.6f);
    int ids[60];
    std::vector<std::pair<HGrid::Object*, HGrid::Object*>> objects;
    for (int i = 0; i < 60; ++i) {
        ids[i] = i;
        const Vec3<float> p{pos(rng), pos(rng), pos(rng) * 0.25f};
        const float r = radius(rng);
        objects.emplace_back(whole.insert(p, r, &ids[i]), ranged.insert(p, r, &ids[i]));
        objects.back().second->tag = uint32_t(i);
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Pairs expected;
        whole.collectPairs(expected);
        const size_t sources = ranged.listPairSources();
        ASSERT_EQ(sources, ranged.bucketCount() + ranged.bucketPairCount());
        ASSERT_GT(ranged.bucketPairCount(), 0u);
        // Cuts: the whole, every source alone, around the end of the buckets,
        // empty ranges, and ranges past the end.
        const size_t own = ranged.bucketCount();
        const std::vector<std::vector<size_t>> cuts = {
            {0, sources},
            {0, own, sources},
            {0, own - 1, own + 1, sources},
            {0, 0, 3, 3, sources, sources + 5},
            {},
        };
        for (size_t c = 0; c < cuts.size(); ++c) {
            std::vector<size_t> cut = cuts[c];
            if (cut.empty())
                for (size_t i = 0; i <= sources; ++i)
                    cut.push_back(i);
            Pairs got;
            for (size_t k = 0; k + 1 < cut.size(); ++k)
                ranged.forEachPairIn(cut[k], cut[k + 1], [&got](void* a, void* b) { got.emplace_back(a, b); });
            EXPECT_EQ(got, expected) << "cut " << c;
        }
        // The slots, told apart by the tags their owner gave the handles,
        // come in the same order, and the count given is that of the pairs.
        ASSERT_EQ(ranged.listedCount(), objects.size());
        const uint32_t* tags = ranged.listedTags();
        Pairs tagged;
        const uint64_t given = ranged.forEachSlotPairIn(0, sources, [&](uint32_t a, uint32_t b) {
            tagged.emplace_back(&ids[tags[a]], &ids[tags[b]]);
        });
        EXPECT_EQ(tagged, expected);
        EXPECT_EQ(given, expected.size());
        // Taken a run at a time, in every cut of single sources, the pairs
        // come out the same and no run is empty.
        Pairs runs;
        uint64_t runGiven = 0;
        for (size_t i = 0; i < sources; ++i)
            runGiven += ranged.forEachSlotRunIn(i, i + 1, [&](uint32_t a, uint32_t from, uint32_t to) {
                EXPECT_LT(from, to);
                for (uint32_t b = from; b < to; ++b)
                    runs.emplace_back(&ids[tags[a]], &ids[tags[b]]);
            });
        EXPECT_EQ(runs, expected);
        EXPECT_EQ(runGiven, expected.size());
        // Cut in ranges, the counts add up to the same.
        uint64_t summed = 0;
        for (size_t i = 0; i < sources; ++i)
            summed += ranged.forEachSlotPairIn(i, i + 1, [](uint32_t, uint32_t) {});
        EXPECT_EQ(summed, expected.size());
        // Move a third of the objects far off, leaving buckets empty.
        for (size_t i = size_t(round); i < objects.size(); i += 3) {
            const Vec3<float> p{pos(rng) + 40, pos(rng), 0};
            whole.move(objects[i].first, p);
            ranged.move(objects[i].second, p);
        }
    }
    for (auto [a, b] : objects) {
        whole.remove(a);
        ranged.remove(b);
    }
}

// Laid out in runs of buckets, over a driver's threads or on one, a grid of
// some thousands of buckets reports every touching pair once, the same pairs
// in the same order either way and through the slots' tags too, round after
// round as objects leave buckets empty and fill others.
TEST(HGridPairs, SlotsLaidOutOverADriverGiveThePairsOfOneThread)
{
    struct Item {
        int id;
        Vec3<float> p;
        float r;
        HGrid::Object* o = nullptr;  // in `spread`; `alone` holds the same
        HGrid::Object* twin = nullptr;
    };
    vorl::AsyncParallelForDriver driver(4);
    HGrid alone, spread;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> pos(0, 60), radius(0.1f, 0.45f);
    std::vector<Item> items(6000);
    for (size_t i = 0; i < items.size(); ++i) {
        items[i] = {int(i), {pos(rng), pos(rng), pos(rng) * 0.1f}, radius(rng)};
        items[i].o = spread.insert(items[i].p, items[i].r, &items[i].id);
        items[i].twin = alone.insert(items[i].p, items[i].r, &items[i].id);
        items[i].o->tag = items[i].twin->tag = uint32_t(i);
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const size_t sources = alone.listPairSources();
        ASSERT_EQ(spread.listPairSources(&driver), sources);
        ASSERT_GT(spread.bucketCount(), 4u * 512u) << "more than three runs of buckets";
        Pairs expected, got, tagged;
        alone.forEachPairIn(0, sources, [&expected](void* a, void* b) { expected.emplace_back(a, b); });
        spread.forEachPairIn(0, sources, [&got](void* a, void* b) { got.emplace_back(a, b); });
        ASSERT_NO_FATAL_FAILURE(expectEveryTouchingPairOnce(items, got, round));
        EXPECT_EQ(got, expected);
        const uint32_t* tags = spread.listedTags();
        spread.forEachSlotPairIn(0, sources, [&](uint32_t a, uint32_t b) {
            tagged.emplace_back(&items[tags[a]].id, &items[tags[b]].id);
        });
        EXPECT_EQ(tagged, got);
        for (size_t i = size_t(round); i < items.size(); i += 4) {
            items[i].p = {pos(rng) + 80, pos(rng), 0};
            spread.move(items[i].o, items[i].p);
            alone.move(items[i].twin, items[i].p);
        }
    }
    for (Item& it : items) {
        spread.remove(it.o);
        alone.remove(it.twin);
    }
}

TEST(HGridPairs, ChangeAcrossALevelInTheSameCell)
{
    HGrid g;
    int ids[2] = {0, 1};
    HGrid::Object* a = g.insert({0.5f, 0.5f, 0.5f}, 0.4f, &ids[0]);
    HGrid::Object* b = g.insert({0.5f, 0.5f, 0.5f}, 0.6f, &ids[1]);  // level 1, cell (0, 0, 0)
    EXPECT_EQ(a->level, 0);
    g.change(a, {0.5f, 0.5f, 0.5f}, 0.6f);  // level 1; the coordinates stay (0, 0, 0)
    EXPECT_EQ(a->level, 1);
    EXPECT_EQ(a->cellX, 0);
    Pairs out;
    g.collectPairs(out);
    // Both in the one level-1 bucket; the level-0 bucket is dropped.
    EXPECT_EQ(idPairs(out), (std::vector<std::pair<int, int>>{{0, 1}}));
    EXPECT_EQ(g.bucketCount(), 1u);
    g.change(b, {0.5f, 0.5f, 0.5f}, 0.6f);  // nothing changes
    out.clear();
    g.collectPairs(out);
    EXPECT_EQ(out.size(), 1u);
    g.remove(a);
    g.remove(b);
}

// Random objects that move, grow, shrink and leave: every two that touch are
// reported, and no unordered pair is reported twice.
TEST(HGridPairs, EveryTouchingPairExactlyOnce)
{
    struct Item {
        int id;
        Vec3<float> p;
        float r;
        HGrid::Object* o = nullptr;
    };
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> pos(-40, 40);
    std::uniform_real_distribution<float> unit(0, 1);
    auto radius = [&] { return std::pow(2.0f, unit(rng) * 8.0f - 3.0f); };  // 0.125 to 32
    std::vector<Item> items(400);
    HGrid g;
    for (size_t i = 0; i < items.size(); ++i) {
        items[i] = {int(i), {pos(rng), pos(rng), pos(rng)}, radius()};
        items[i].o = g.insert(items[i].p, items[i].r, &items[i].id);
    }
    for (int round = 0; round < 6; ++round) {
        for (Item& it : items) {
            float u = unit(rng);
            if (it.o == nullptr) {
                it.p = {pos(rng), pos(rng), pos(rng)};
                it.o = g.insert(it.p, it.r, &it.id);
            } else if (u < 0.05f) {
                g.remove(it.o);
                it.o = nullptr;
            } else if (u < 0.3f) {
                it.r = radius();
                g.change(it.o, it.p, it.r);
            } else if (u < 0.8f) {
                it.p += Vec3<float>{unit(rng) - 0.5f, unit(rng) - 0.5f, unit(rng) - 0.5f} * 4.0f;
                g.move(it.o, it.p);
            }
        }
        Pairs out;
        g.collectPairs(out);
        ASSERT_NO_FATAL_FAILURE(expectEveryTouchingPairOnce(items, out, round));
    }
    for (Item& it : items)
        if (it.o != nullptr)
            g.remove(it.o);
}

// Thousands of buckets, so that the grid's count of occupied cells is
// refolded as it grows, with objects that leave cells and come back to them
// after the emptied buckets were dropped: every touching pair is still
// reported once, and each occupied cell of a level has one bucket (a cell
// whose bucket a lookup failed to find would get a second, orphaned one).
TEST(HGridPairs, ManyBucketsThatEmptyAndFillAgain)
{
    struct Item {
        int id;
        Vec3<float> home, p;
        float r;
        HGrid::Object* o = nullptr;
    };
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> pos(-60, 60);
    std::uniform_real_distribution<float> unit(0, 1);
    std::vector<Item> items(5000);
    HGrid g;
    for (size_t i = 0; i < items.size(); ++i) {
        Vec3<float> p{pos(rng), pos(rng), pos(rng)};
        items[i] = {int(i), p, p, 0.1f + unit(rng) * 1.9f};
        items[i].o = g.insert(p, items[i].r, &items[i].id);
    }
    for (int round = 0; round < 5; ++round) {
        // Odd rounds step away, even ones go back home, into cells whose
        // buckets the last collection dropped.
        for (Item& it : items) {
            it.p = round % 2 == 0 ? it.home : it.home + Vec3<float>{3.0f, -2.5f, 1.5f} * unit(rng);
            if (unit(rng) < 0.1f) {
                it.r = 0.1f + unit(rng) * 1.9f;
                g.change(it.o, it.p, it.r);
            } else {
                g.move(it.o, it.p);
            }
        }
        Pairs out;
        g.collectPairs(out);
        std::set<std::vector<int32_t>> cells;
        for (const Item& it : items) {
            HGrid::CellKey k = HGrid::cellOf(it.p, HGrid::levelForRadius(it.r));
            cells.insert({k.x, k.y, k.z, k.level});
        }
        ASSERT_EQ(g.bucketCount(), cells.size()) << "round " << round;
        ASSERT_NO_FATAL_FAILURE(expectEveryTouchingPairOnce(items, out, round));
    }
    for (Item& it : items)
        g.remove(it.o);
}

}  // namespace
