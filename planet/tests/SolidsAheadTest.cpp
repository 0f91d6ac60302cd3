#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "CsgTestModels.h"
#include "planet/csg/Csg.h"
#include "planet/csg/SolidsAhead.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

using csg_test::V3;

// Waits (ten seconds at most) until flag is set; true when it was.
bool waitFor(const std::atomic<bool>& flag) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!flag.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    return flag.load();
}

// Returns once the driver's only thread has run every job enqueued before:
// it takes them oldest first.
void drain(vorl::AsyncParallelForDriver& driver) {
    std::atomic<bool> reached{false};
    driver.enqueue(1, 0, [&reached](uint64_t, uint64_t, uint64_t) { reached = true; });
    ASSERT_TRUE(waitFor(reached));
}

// Four terrain chunks in a row along x, 100 wide, their tops (the only faces
// with material, so all their bounds hold) at z = 0: chunk k spans x in
// [100k - 50, 100k + 50].
struct Row {
    vorl::Material ground = csg_test::material("ground");
    vorl::Material rock = csg_test::material("rock");
    std::vector<std::unique_ptr<BrushSpec>> specs;
    Csg csg;
    std::vector<SolidsAhead::Chunk> chunks;

    Row() {
        for (int k = 0; k < 4; ++k) {
            const float x = 100.0f * float(k);
            specs.push_back(csg_test::boxSpec({x - 50, -50, -20}, {x + 50, 50, 0}, ground, csg_test::kTop));
        }
        // addBaseBrush puts each at the front: the last added is chunk 0.
        for (int k = 3; k >= 0; --k)
            csg.addBaseBrush(nullptr, specs[size_t(k)].get(), BP_None, BO_Base, ky::Mat4{});
        for (Brush* b : csg.brushList())
            chunks.push_back({b, b->bounds()});
    }
    void add(const V3& lo, const V3& hi, BrushOp op) {
        specs.push_back(csg_test::boxSpec(lo, hi, rock));
        csg.addBrush(nullptr, specs.back().get(), BP_None, op, ky::Mat4{}, -1);
    }
    // A hill on chunk 0.
    void hill() { add({-10, -10, -5}, {10, 10, 5}, BO_Add); }
    // A pit across the border of chunks 1 and 2.
    void pit() { add({140, -10, -5}, {160, 10, 5}, BO_Subtract); }
    std::vector<bool> solids() const {
        std::vector<bool> out;
        for (const SolidsAhead::Chunk& c : chunks)
            out.push_back(c.brush->geometry.getCsgTree() != nullptr);
        return out;
    }
};

// The solids built beside the placement are those of the chunks a placed
// brush meets, and only those, none while paused; the computation that
// follows passes over them and cuts exactly as one that built every solid
// itself.
TEST(SolidsAhead, BuildsTheSolidsOfTheChunksBrushesMeetAndTheResultStays) {
    vorl::AsyncParallelForDriver driver(1);
    Row ahead, alone;
    {
        SolidsAhead solids(driver, ahead.csg, ahead.chunks);
        ahead.hill();
        solids.look();
        drain(driver);
        EXPECT_EQ(ahead.solids(), (std::vector<bool>(4, false))) << "paused from the start";
        solids.resume();
        drain(driver);
        EXPECT_EQ(ahead.solids(), (std::vector<bool>{true, false, false, false}));
        solids.pause();
        ahead.pit();
        solids.look();
        drain(driver);
        EXPECT_EQ(ahead.solids(), (std::vector<bool>{true, false, false, false})) << "paused";
        solids.resume();
        drain(driver);
        EXPECT_EQ(ahead.solids(), (std::vector<bool>{true, true, true, false}));
    }
    alone.hill();
    alone.pit();
    ahead.csg.calculateResult(driver, nullptr, -1);
    alone.csg.calculateResult(driver, nullptr, -1);
    EXPECT_EQ(ahead.solids(), alone.solids()) << "the computation builds no solid that was not needed";
    ASSERT_EQ(ahead.csg.resultBrushes.size(), alone.csg.resultBrushes.size());
    for (size_t k = 0; k < alone.csg.resultBrushes.size(); ++k) {
        const auto a = csg_test::merged(*ahead.csg.resultBrushes[k]);
        const auto b = csg_test::merged(*alone.csg.resultBrushes[k]);
        ASSERT_EQ(a->vertices.size(), b->vertices.size()) << k;
        ASSERT_EQ(a->triangles.size(), b->triangles.size()) << k;
        EXPECT_EQ(std::memcmp(a->vertices.data(), b->vertices.data(), a->vertices.size() * sizeof(a->vertices[0])),
                  0)
            << k;
    }
}

// stop() waits for no worker the driver has not started: while the driver's
// only thread is held elsewhere it returns at once, and the worker, started
// after the SolidsAhead is gone, builds nothing.
TEST(SolidsAhead, StopWaitsForNoWorkerTheDriverHasNotStarted) {
    vorl::AsyncParallelForDriver driver(1);
    std::atomic<bool> release{false}, heldUntilReleased{false};
    driver.enqueue(1, 0, [&](uint64_t, uint64_t, uint64_t) { heldUntilReleased = waitFor(release); });
    Row row;
    {
        SolidsAhead solids(driver, row.csg, row.chunks);
        solids.resume();
        row.hill();
        row.pit();
        solids.look();
        solids.stop();
    }
    release = true;
    drain(driver);
    EXPECT_TRUE(heldUntilReleased) << "stop() waited for the held thread";
    EXPECT_EQ(row.solids(), (std::vector<bool>(4, false)));
}

}  // namespace
