/*
 * Sizes one tick's voxel and border budgets from the planet count, splits them by weight, and runs
 * the planets' ticks in order while totalling what they spend.
 */
#include "sim/world/NavBudget.h"

#include <algorithm>

NavBudget NavBudget::forPlanets(std::span<const int32_t> weights, int32_t integrationBudgetSetting,
                                int32_t floodRunnerBudgetSetting)
{
    NavBudget b;
    // Planets of weight 0 count here too, so idle planets still raise the floor.
    int32_t n = int32_t(weights.size());
    b.voxelBudget = std::max(integrationBudgetSetting, 1000 * n);
    b.borderBudget = std::max(floodRunnerBudgetSetting, 40 * n);
    for (int32_t w : weights)
        b.weightSum += float(w);
    return b;
}

NavShare navShare(int32_t weight, const NavBudget& budget)
{
    // The negated test also catches a NaN sum, and keeps the division below from a zero one.
    if (weight <= 0 || !(budget.weightSum > 0))
        return {};
    // Weights 3 and 1 with budgets 2000 and 80 give shares of 1500/60 and 500/20.
    float part = float(weight) / budget.weightSum;
    return {int32_t(part * float(budget.voxelBudget)), int32_t(part * float(budget.borderBudget))};
}

NavUsage runSerialNavTicks(std::span<const int32_t> weights, const NavBudget& budget, const NavTick& tick,
                           bool carry)
{
    NavUsage used;
    int32_t carryVoxels = 0;
    int32_t carryBorders = 0;
    for (size_t p = 0; p < weights.size(); ++p) {
        NavShare share = navShare(weights[p], budget);
        if (weights[p] > 0) {
            share.voxels += std::max(carryVoxels, 0);
            share.borders += std::max(carryBorders, 0);
        }
        int32_t voxels = share.voxels;
        int32_t borders = share.borders;
        tick(p, voxels, borders);
        // Measured against the share with its carry, so voxels handed on count only where they are
        // spent.
        used.voxelsUsed += share.voxels - voxels;
        used.bordersUsed += share.borders - borders;
        if (carry) {
            // An overspent planet leaves a negative rest; clamped, it does not cut the next one's
            // share.
            carryVoxels = std::max(voxels, 0);
            carryBorders = std::max(borders, 0);
        }
    }
    return used;
}
