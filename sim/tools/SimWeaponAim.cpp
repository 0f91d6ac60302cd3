// SimWeapon: the turn, direct fire, the ballistic arc and the turn steps.
#include "sim/tools/SimWeapon.h"
#include "specs/ToolSpec.h"

void SimWeapon::turn(int32_t from, int32_t to)
{
    if (!tickRegistration_)
        return;
    refreshLayer();
    if (!ammoSpec_)
        return;
    const float dt = float(to - from) * 0.001f;
    chargeAmmo(dt);
    updateDesiredAim(dt);
}

void SimWeapon::updateDesiredAim(float dt) { (void)dt; }
void SimWeapon::directFireAim(float dt) { (void)dt; }
void SimWeapon::ballisticArcAim(float dt) { (void)dt; }

void SimWeapon::turnYaw(float dt)
{
    mCurrentYaw = turnAngleStep(mCurrentYaw, mDesiredYaw, spec_->yaw_range, spec_->yaw_rate, dt);
}

void SimWeapon::turnPitch(float dt)
{
    mCurrentPitch = turnAngleStep(mCurrentPitch, mDesiredPitch, spec_->pitch_range, spec_->pitch_rate, dt);
}
