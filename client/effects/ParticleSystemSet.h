// vorl::ParticleSystemHandle, a weak reference to a particle system that the
// world empties when it destroys the system, and vorl::ParticleSystemSet, the
// owner-side bookkeeping of the systems one client object runs in one world:
// it places new systems, moves its attached ones with the owner every frame,
// gives new systems the owner's colours, and ends its systems when it goes
// (attached ones are deactivated and fade out, owned ones killed).
//
// Threads: handles and sets belong to the owner's thread; the world
// destroys systems only at the start of its update, on the thread that
// updates it, and owners must not use their sets while that runs.
//
// The client entities (units, projectiles, beams, features, pings, placed
// effects) own sets in their world's main particle world; orders own one in
// the AR layer's world and planets one in their domain's; puppets one in
// their planet's main world, made again when they change planet. An owner
// that changes planet moves its set to the new planet's world (moveTo).
#pragma once

#include <vector>

#include "client/effects/ParticleWorld.h"

namespace vorl {

class ParticleSystemHandle : private ParticleSystemHandleNode {
public:
    ParticleSystemHandle() = default;
    explicit ParticleSystemHandle(ParticleSystem* system) { link(system); }
    ParticleSystemHandle(const ParticleSystemHandle& other) { link(other.target); }
    ParticleSystemHandle& operator=(const ParticleSystemHandle& other)
    {
        if (other.target != target) {
            unlink();
            link(other.target);
        }
        return *this;
    }
    ~ParticleSystemHandle() { unlink(); }

    ParticleSystem* get() const { return target; }
    ParticleSystem* operator->() const { return target; }
    explicit operator bool() const { return target != nullptr; }
    // An empty handle links only to itself.
    bool isLinkedToItself() const { return prev == this && next == this; }

private:
    void link(ParticleSystem* system);
    void unlink();
};

class ParticleSystemSet {
public:
    // A null world makes no systems.
    explicit ParticleSystemSet(ParticleWorld* world);
    // Kills the owned systems, deactivates the attached ones.
    ~ParticleSystemSet();
    ParticleSystemSet(const ParticleSystemSet&) = delete;
    ParticleSystemSet& operator=(const ParticleSystemSet&) = delete;

    // A system placed at (position, orientation) as its parent transform,
    // not filed in the set: the caller ends it. Empty for a null spec or
    // world.
    ParticleSystemHandle createSystem(const ParticleSystemSpec* spec, const ky::Vec3<float>& position,
                                      const ky::Quat<float>& orientation);
    // A system placed relative to the owner (its local transform), filed in
    // attachedSystems so that setTransform moves it.
    ParticleSystemHandle createAttachedSystem(const ParticleSystemSpec* spec, const ky::Vec3<float>& position,
                                              const ky::Quat<float>& orientation);
    // Every live system of the owned and attached lists takes the matrix as
    // its parent; emptied handles are dropped, the others keep their order.
    void setTransform(const ky::Mat4& transform);
    // The owner moved to another world (a planet change): its systems end
    // here as at the set's destruction (owned ones killed, attached ones
    // fading out, the others left running) and the next ones start in
    // `world`. A system lives in one world: the owner starts again there
    // what should follow it (a trail). Nothing for the same world.
    void moveTo(ParticleWorld* world);

    ParticleWorld* world;
    std::vector<ParticleSystemHandle> ownedSystems;
    std::vector<ParticleSystemHandle> attachedSystems;
    std::vector<ParticleSystemHandle> otherSystems;
    bool overrideColors = false;
    ParticleColor primaryColor{0, 0, 0, 1};
    ParticleColor secondaryColor{0, 0, 0, 1};

private:
    ParticleSystem* make(const ParticleSystemSpec* spec);
    // Kills the owned systems, deactivates the attached ones.
    void endSystems();
};

}  // namespace vorl
