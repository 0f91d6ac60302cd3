// PhysicsMoveCallbacks: what the navigation agent that steers a body is told
// by it. Installed in DynamicObj::moveCallbacks (not owned).
#pragma once

class PhysicsMoveCallbacks {
public:
    // At the start of every post-update of an active body, before its rest
    // state and orientation recording; the agent steers there (velocities,
    // kicks, flags). May run on a parallel-for worker, one body per thread.
    virtual void onPostUpdate() = 0;
    virtual ~PhysicsMoveCallbacks() = default;
};
