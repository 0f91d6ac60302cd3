// NavBudget: how the "navigation" phase shares one tick's navigation work
// between planets. Each planet's weight is the number of search spaces its
// navigation world is updating; the voxel and border budgets are split by
// weight. The serial tick hands what a planet left unspent to the next one;
// the multithreaded tick ticks planets at once and so carries nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

struct NavBudget {
    int32_t voxelBudget = 0;   // voxels per tick, all planets together
    int32_t borderBudget = 0;  // flood-runner borders per tick, all planets together
    float weightSum = 0;

    // At least 1000 voxels and 40 borders per planet, or the settings when
    // larger (read from the first planet's navigation settings).
    static NavBudget forPlanets(std::span<const int32_t> weights, int32_t integrationBudgetSetting,
                                int32_t floodRunnerBudgetSetting);
};

struct NavShare {
    int32_t voxels = 0;
    int32_t borders = 0;
};

struct NavUsage {
    int64_t voxelsUsed = 0;
    int64_t bordersUsed = 0;
};

// A planet's share without carry, in single precision and truncated; 0 for
// weight 0.
NavShare navShare(int32_t weight, const NavBudget& budget);

// Ticks one planet: lowers voxels and borders by what it spent.
using NavTick = std::function<void(size_t planet, int32_t& voxels, int32_t& borders)>;

// The serial phase: planets in order, each given its share plus what the one
// before left (a planet of weight 0 gets nothing and ends the carry); with
// `carry` false each gets its share alone, as in the multithreaded tick.
NavUsage runSerialNavTicks(std::span<const int32_t> weights, const NavBudget& budget, const NavTick& tick,
                           bool carry = true);
