// SimWeapon: targets, what the weapon may shoot at, its reach and its aim test.
#include <cmath>

#include "sim/planets/SimPlanet.h"
#include "sim/tools/SimWeapon.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "specs/ToolSpec.h"

void SimWeapon::setTarget(const TargetMessage& target)
{
    target_ = target;
    if (!tickRegistration_ && isTargetSet(target_))
        takeTickRegistration();
}

void SimWeapon::clearTarget()
{
    target_ = TargetMessage{};
}

bool SimWeapon::canTargetEntity(SimEntity* entity) const
{
    (void)entity;  // waits for the entity facets of SimUnit
    return false;
}

bool SimWeapon::canTarget(const TargetMessage& target) const
{
    const bool groundChecked = ammoSpec_ && ammoSpec_->collision_check == CollisionCheck::Ground;
    if (target.data.kind() == TargetType::Entity && target.data.entityId() != 0xFFFFFFFFu && !groundChecked) {
        SimEntity* entity = world_ ? world_->getEntity(target.data.entityId()) : nullptr;
        return entity && canTargetEntity(entity);
    }
    SimPlanet* planet = world_ ? world_->getPlanet(target.planetId) : nullptr;
    if (!planet)
        return true;
    return planet->hasTerrain();
}

bool SimWeapon::canReachTarget(const TargetMessage& target)
{
    (void)target;  // waits for SimUnit's pose and planet
    return false;
}

bool SimWeapon::isTargetInReach()
{
    const TargetMessage copy = target_;
    return canTarget(copy) && canReachTarget(copy);
}

bool SimWeapon::isAimedAtTarget() const
{
    // Plain differences: a yaw of 3.1 is not aimed at -3.1, however close through the seam.
    const float dp = std::fabs(mDesiredPitch - mCurrentPitch);
    const float dy = std::fabs(mDesiredYaw - mCurrentYaw);
    return (dp <= spec_->firing_arc_pitch || dp <= 0.001f) && (dy <= spec_->firing_arc_yaw || dy <= 0.001f);
}

int32_t SimWeapon::targetPriorityIndex(SimUnit* unit) const
{
    (void)unit;  // the unit's spec index waits for SimUnit
    return 2147483647;
}

WeaponReachSegment SimWeapon::getReachSegment() const
{
    return {};  // waits for SimUnit's pose and planet
}
