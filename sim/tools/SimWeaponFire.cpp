// SimWeapon: the act, the rate of fire, the ammunition and its charging.
#include "sim/tools/SimWeapon.h"
#include "specs/ToolSpec.h"

void SimWeapon::act(int32_t from, int32_t to)
{
    (void)from;
    (void)to;
}

bool SimWeapon::tryFire(int32_t time)
{
    (void)time;
    return false;
}

bool SimWeapon::fireAndCheckEmpty(int32_t time)
{
    return tryFire(time);
}

bool SimWeapon::hasAmmo() const
{
    switch (spec_->ammo_source) {
    case AmmoSource::Infinite:
        return true;
    case AmmoSource::Factory:
        return false;  // the unit's ready stored object waits for SimUnit
    default:
        return ammo_ >= spec_->ammo_per_shot;
    }
}

void SimWeapon::chargeAmmo(float dt)
{
    (void)dt;
}
