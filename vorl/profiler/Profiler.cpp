/*
 * Times nested scopes with a stack of open entries that point into the tree of the current frame.
 * Closing an entry adds its elapsed ticks to its node, so a scope entered twice under one parent
 * accumulates. Ending a frame swaps the finished tree into the one readers get.
 */
#include "vorl/profiler/Profiler.h"

#include "ky/Ticks.h"

namespace vorl {

Profiler::Profiler() : startTick(ky::tickCount())
{
    scopes.reserve(32);
    scopes.push_back({&current, ky::tickCount() - startTick});
}

Profiler::~Profiler() = default;

void Profiler::beginScope(const char* name)
{
    std::lock_guard guard(lock);
    // The pointer stays good while siblings are added, because std::map does not move its elements
    // on insertion.
    ProfileNode* node = &scopes.back().node->children[name];
    scopes.push_back({node, ky::tickCount() - startTick});
}

void Profiler::closeInnermost(int64_t now)
{
    const OpenScope& top = scopes.back();
    uint64_t d = uint64_t(now - top.start);
    top.node->time += d;
    top.node->peak += d;
    scopes.pop_back();
}

void Profiler::endScope()
{
    std::lock_guard guard(lock);
    // The bottom entry is the frame itself; only endFrame closes it.
    if (scopes.size() > 1)
        closeInnermost(ky::tickCount() - startTick);
}

void Profiler::addCounter(const char* name, int64_t amount)
{
    std::lock_guard guard(lock);
    scopes.back().node->counters[name] += amount;
}

void Profiler::endFrame()
{
    std::lock_guard guard(lock);
    const int64_t now = ky::tickCount() - startTick;
    // Their nodes are about to be cleared: close them while they still exist.
    while (scopes.size() > 1)
        closeInnermost(now);
    uint64_t d = uint64_t(now - scopes.back().start);
    current.time += d;
    current.peak += d;
    // Contents are swapped, not the nodes themselves, so the bottom stack entry still points at
    // `current`.
    std::swap(current.time, previous.time);
    std::swap(current.peak, previous.peak);
    current.counters.swap(previous.counters);
    current.children.swap(previous.children);
    current.clear();
    // The next frame starts at the tick the last one ended on, leaving no gap.
    scopes.back().start = now;
}

const ProfileNode* Profiler::lastFrame()
{
    return &previous;
}

float Profiler::frameScale()
{
    return 1.0f;
}

}  // namespace vorl
