// nav::AgentGoal: where an agent wants to go, a fixed position or another
// agent, with an arrival radius and an arrival angle. Held inside each
// nav::Agent; the world, the search spaces and the contact code read it.
//
// Threads: the thread that ticks the agent's world.
#pragma once

#include <cstdint>

#include "ky/DListItem.h"
#include "ky/Vec.h"
#include "nav/AgentWatch.h"

namespace nav {

class NavWorld;

// The list link is the goal's place in its world's goalGridAgents while it
// takes part in goal spreading; a copy starts unlinked.
struct AgentGoal : ky::DListItem<AgentGoal> {
    AgentGoal() = default;
    AgentGoal(const AgentGoal&) = default;
    AgentGoal& operator=(const AgentGoal&) = default;
    ~AgentGoal() { unlink(); }

    static constexpr uint8_t kSet = 0x01;
    static constexpr uint8_t kOnGround = 0x02;
    static constexpr uint8_t kRaised = 0x04;       // refresh placed the position at flight height
    static constexpr uint8_t kTargetAgent = 0x08;
    static constexpr uint8_t kMovedByCollision = 0x10;

    // Stores the three, forgets any target, sets kSet and kOnGround.
    void setPosition(const ky::Vec3<float>& p, float radius, float angle);
    // A goal that follows `target`: its body's position now; kOnGround only
    // when the target's body is on neither the Air nor the Orbital layer.
    void setTarget(Agent& target, float radius, float angle);
    // Air and orbital movers: the flight position over the goal for the
    // mover's layer mask (the planet radius + 400 in orbit; in the air 30
    // above the ground under the goal, never below the planet radius + 30).
    void refresh(NavWorld& world, int32_t layerMask);
    // The live target's surface position, else the stored position.
    ky::Vec3<float> getPosition() const;
    // Unit vector from the agent's surface position to getPosition(); the
    // agent's heading when the two coincide.
    ky::Vec3<float> getOffsetFromAgent(const Agent& agent) const;
    Agent* liveTarget() const { return target.get(); }

    ky::Vec3<float> position{};
    float radius = 0;  // world units
    float angle = 0;   // radians
    WeakAgent target;
    float distance = 0;  // |position| when last set or refreshed, before lifting
    uint8_t flags = 0;
};

}  // namespace nav
