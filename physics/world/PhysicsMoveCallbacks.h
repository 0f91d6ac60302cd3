// PhysicsMoveCallbacks: what the navigation agent that steers a body is told
// by it. Installed in DynamicObj::moveCallbacks (not owned).
#pragma once

class PhysicsMoveCallbacks {
public:
    // At the start of every post-update of an active body, before its rest
    // state and orientation recording; the agent steers there (velocities,
    // kicks, flags). May run on a parallel-for worker, one body per thread.
    virtual void onPostUpdate() = 0;
    // Hints to the cache, which change nothing, for a serial post-update a
    // few bodies ahead of the one in hand: the implementer's own lines that
    // onPostUpdate reads, and one step later, once those are on hand, what
    // they lead to. The physics step calls them only after fetching this
    // object's first line, and only on the thread that owns the world.
    virtual void prefetchPostUpdate() const {}
    virtual void prefetchPostUpdateData() const {}
    virtual ~PhysicsMoveCallbacks() = default;
};
