// ky::SwizzleTree beside Bullet's btDbvt: 10k boxes of 1 to 3 m scattered in a
// 200 m cube, inserted, moved a frame at a time, and each queried with its own
// box. Bullet's moves use its broadphase pattern (update only when a box
// leaves its fattened volume, margin 0.05 m); ours update every box every
// frame, which costs a refit while the box keeps its reference point.
#include "vorl/geometry/SwizzleTree.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#ifdef QV_BENCH_BULLET
#include <BulletCollision/BroadphaseCollision/btDbvt.h>
#endif

namespace {

// The trees store pointers to these, so the vector that holds them must not grow or shrink once a
// tree has been filled from it.
struct Body {
    ky::Vec3<float> centre;
    ky::Vec3<float> half;
    ky::Vec3<float> velocity;  // metres per frame
};

std::vector<Body> makeBodies(size_t count)
{
    // The fixed seed gives every benchmark the same bodies for the same count, so both trees face
    // equal work.
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> pos(-100, 100);
    std::uniform_real_distribution<float> half(0.5f, 1.5f);
    std::uniform_real_distribution<float> vel(-0.2f, 0.2f);
    std::vector<Body> bodies(count);
    // Braced initialisers run left to right, which fixes the order of the nine random draws per
    // body.
    for (Body& b : bodies)
        b = {{pos(rng), pos(rng), pos(rng)}, {half(rng), half(rng), half(rng)}, {vel(rng), vel(rng), vel(rng)}};
    return bodies;
}

ky::AABB boxOf(const Body& b) { return {b.centre - b.half, b.centre + b.half}; }

// One frame of motion; bodies bounce off the walls of the cube.
void step(std::vector<Body>& bodies)
{
    // The walls test the centre, so a box can stick out by its half extent. A centre past a wall
    // is not clamped: from 99.9 at 0.2 per frame it reaches 100.1, its velocity flips, and the
    // next frame takes it back to about 99.9.
    for (Body& b : bodies) {
        b.centre += b.velocity;
        for (int i = 0; i < 3; ++i)
            if (b.centre[i] < -100 || b.centre[i] > 100)
                b.velocity[i] = -b.velocity[i];
    }
}

constexpr int kFrames = 10;  // per update iteration

void BM_SwizzleInsert(benchmark::State& state)
{
    std::vector<Body> bodies = makeBodies(size_t(state.range(0)));
    for (auto _ : state) {
        // Made anew each round, so the time covers building from empty and the tree's destruction.
        ky::SwizzleTree<Body> tree;
        for (Body& b : bodies)
            tree.insert(boxOf(b), &b, ~0u);
        benchmark::DoNotOptimize(tree.rootNode());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SwizzleUpdate(benchmark::State& state)
{
    std::vector<Body> bodies = makeBodies(size_t(state.range(0)));
    ky::SwizzleTree<Body> tree;
    // Leaf i belongs to body i; the update loop relies on the two vectors keeping the same order.
    std::vector<ky::SwizzleTree<Body>::Node*> leaves;
    for (Body& b : bodies)
        leaves.push_back(tree.insert(boxOf(b), &b, ~0u));
    // Bodies and tree carry on from round to round, so later rounds work on a tree shaped by many
    // moves. The time includes step(), as it does in the Bullet twin.
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            step(bodies);
            for (size_t i = 0; i < bodies.size(); ++i)
                tree.update(leaves[i], boxOf(bodies[i]));
        }
    }
    // One item is one box moved by one frame: 10000 boxes over 10 frames count 100000 per round.
    state.SetItemsProcessed(state.iterations() * state.range(0) * kFrames);
}

void BM_SwizzleQuery(benchmark::State& state)
{
    std::vector<Body> bodies = makeBodies(size_t(state.range(0)));
    ky::SwizzleTree<Body> tree;
    for (Body& b : bodies)
        tree.insert(boxOf(b), &b, ~0u);
    for (auto _ : state) {
        size_t hits = 0;
        // The comma operator counts the hit and then returns true. Each body finds itself too, and
        // an overlapping pair counts twice, once from each side.
        for (const Body& b : bodies)
            tree.queryBox(boxOf(b), [&hits](Body*) { return ++hits, true; }, ~0u);
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_SwizzleInsert)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SwizzleUpdate)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SwizzleQuery)->Arg(10000)->Unit(benchmark::kMicrosecond);

#ifdef QV_BENCH_BULLET
btDbvtVolume volumeOf(const Body& b)
{
    ky::AABB box = boxOf(b);
    return btDbvtVolume::FromMM(btVector3(box.min.x, box.min.y, box.min.z), btVector3(box.max.x, box.max.y, box.max.z));
}

// collideTV calls Process for each leaf whose volume meets the query's, so this counts the same
// hits as the lambda above.
struct CountHits : btDbvt::ICollide {
    size_t hits = 0;
    void Process(const btDbvtNode*) override { ++hits; }
};

void BM_DbvtInsert(benchmark::State& state)
{
    std::vector<Body> bodies = makeBodies(size_t(state.range(0)));
    for (auto _ : state) {
        btDbvt tree;
        for (Body& b : bodies)
            tree.insert(volumeOf(b), &b);
        benchmark::DoNotOptimize(tree.m_root);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_DbvtUpdate(benchmark::State& state)
{
    std::vector<Body> bodies = makeBodies(size_t(state.range(0)));
    btDbvt tree;
    std::vector<btDbvtNode*> leaves;
    for (Body& b : bodies)
        leaves.push_back(tree.insert(volumeOf(b), &b));
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            step(bodies);
            for (size_t i = 0; i < bodies.size(); ++i) {
                // Bullet takes the volume by reference and fattens it in place when the leaf must
                // move, so a fresh one is made for each call.
                btDbvtVolume v = volumeOf(bodies[i]);
                // A body drifting 0.01 along one axis stays inside its margin for about five
                // frames, while one at 0.2 leaves it every frame and is reinserted.
                tree.update(leaves[i], v, btScalar(0.05));
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * kFrames);
}

void BM_DbvtQuery(benchmark::State& state)
{
    std::vector<Body> bodies = makeBodies(size_t(state.range(0)));
    btDbvt tree;
    for (Body& b : bodies)
        tree.insert(volumeOf(b), &b);
    for (auto _ : state) {
        CountHits hits;
        for (const Body& b : bodies)
            tree.collideTV(tree.m_root, volumeOf(b), hits);
        benchmark::DoNotOptimize(hits.hits);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_DbvtInsert)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DbvtUpdate)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DbvtQuery)->Arg(10000)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
