/*
 * Gates build threads through one mutex-guarded state: a largest-first queue, a may-start flag per
 * build and the build holding the turn. After the constructor's launches, only that holder's calls
 * to built or finished launch more, so a silent holder blocks the rest until stop.
 */
#include "planet/PlanetBuildTurns.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "planet/PlanetBP.h"

double PlanetBuildTurns::weightOf(const PlanetBP& config)
{
    const double n = config.surfaceResolutionUnchecked();
    // A plate size of 0 gives infinity or NaN, and a NaN weight would break the sort's ordering.
    // The factor 6 is left out: N = 400 weighs 160,000.
    return std::isfinite(n) && n > 0 ? n * n : 0.0;
}

PlanetBuildTurns::PlanetBuildTurns(std::vector<double> weights, Schedule schedule)
    : schedule_(schedule), order_(weights.size()), mayStart_(weights.size(), false)
{
    std::iota(order_.begin(), order_.end(), size_t(0));
    std::stable_sort(order_.begin(), order_.end(), [&](size_t a, size_t b) { return weights[a] > weights[b]; });
    waiting_ = order_;
    std::lock_guard<std::mutex> hold(lock_);
    if (schedule_ == Schedule::AtOnce) {
        while (!waiting_.empty())
            launch(0);
    } else if (!waiting_.empty()) {
        current_ = launch(0);
    }
}

size_t PlanetBuildTurns::launch(size_t slot)
{
    const size_t i = waiting_[slot];
    waiting_.erase(waiting_.begin() + std::ptrdiff_t(slot));
    mayStart_[i] = true;
    // Waiters share one condition variable, so all wake and check their own flag; a flag set
    // before its build waits still counts.
    turn_.notify_all();
    return i;
}

bool PlanetBuildTurns::waitTurn(size_t i, std::stop_token stop)
{
    std::unique_lock<std::mutex> hold(lock_);
    turn_.wait(hold, stop, [&] { return stopped_ || mayStart_[i]; });
    return !stopped_ && mayStart_[i];
}

void PlanetBuildTurns::built(size_t i)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (i != current_ || stopped_)
        return;
    // The smallest launches from the back without taking the turn, so current_ still passes it to
    // the largest at finished.
    if (schedule_ == Schedule::WhenBuilt && !waiting_.empty())
        current_ = launch(0);
    else if (schedule_ == Schedule::SmallestBesideNavigation && waiting_.size() >= 2)
        launch(waiting_.size() - 1);
}

void PlanetBuildTurns::finished(size_t i)
{
    std::lock_guard<std::mutex> hold(lock_);
    // A build that ran beside the one whose turn it is passes nothing on;
    // under WhenBuilt the turn has moved on at built, unless the build
    // ended without being built.
    if (i != current_ || stopped_)
        return;
    current_ = waiting_.empty() ? kNone : launch(0);
}

void PlanetBuildTurns::stop()
{
    std::lock_guard<std::mutex> hold(lock_);
    stopped_ = true;
    turn_.notify_all();
}
