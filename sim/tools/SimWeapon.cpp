// SimWeapon: construction, ammunition choice and loading, the mount.
#include "sim/tools/SimWeapon.h"

#include <cctype>
#include <string_view>

#include "ky/Log.h"
#include "physics/PhysicsSpec.h"
#include "physics/world/DynamicObj.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimEntity.h"
#include "sim/world/SimServices.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "specs/SpecCallbacks.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"
#include "specs/UnitTypeDB.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/resources/VexaRecords.h"
#include "vorl/resources/VexaResource.h"

namespace {

// Gives the unit spec's id for the log messages below, or an empty string for a null unit or a
// unit without a spec, so that callers need no checks of their own.
std::string unitSpecIdOf(const SimUnit* unit)
{
    return unit && unit->spec() ? unit->spec()->id : std::string();
}

// True for an empty name and for "null" in upper, lower or mixed case: "NULL" and "" pass, "null1"
// fails on its length.
bool isNullBoneName(std::string_view name)
{
    if (name.empty())
        return true;
    if (name.size() != 4)
        return false;
    const char* null = "null";
    // The cast matters because std::tolower is undefined for a negative char, which a byte above
    // 127 can be.
    for (size_t i = 0; i < 4; ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != null[i])
            return false;
    return true;
}

ky::Quat<float> boneRotation(const vorl::AnimBone& bone)
{
    return {bone.rotation[0], bone.rotation[1], bone.rotation[2], bone.rotation[3]};
}

ky::Vec3<float> boneTranslation(const vorl::AnimBone& bone)
{
    return {bone.translation[0], bone.translation[1], bone.translation[2]};
}

}  // namespace

bool composeBoneTransform(const vorl::AnimSkeleton& skeleton, int32_t bone, ky::Quat<float>& rotation,
                          ky::Vec3<float>& position)
{
    // The count serves twice: it bounds the bone and parent indices, and it limits the number of
    // steps up the chain.
    const int32_t count = int32_t(skeleton.bones.size());
    if (bone < 0 || bone >= count)
        return false;
    ky::Quat<float> q = boneRotation(skeleton.bones[bone]);
    ky::Vec3<float> p = boneTranslation(skeleton.bones[bone]);
    int32_t parent = skeleton.bones[bone].parent;
    // A skeleton from a file may name a parent cycle; no chain is longer than the bone count.
    for (int32_t walked = 0; parent >= 0 && parent < count && walked < count; ++walked) {
        const vorl::AnimBone& b = skeleton.bones[parent];
        const ky::Quat<float> pq = boneRotation(b);
        // Moves the point from the parent's frame into that of the parent's own parent: turned by
        // the parent first, then shifted. A child at (0, 0, 1) under an unrotated parent at (0, 0,
        // 5) comes out at (0, 0, 6). The parent's rotation goes on the left for the same reason.
        p = boneTranslation(b) + ky::Quat<float>::rotate(pq, p);
        q = pq * q;
        parent = b.parent;
    }
    rotation = q;
    position = p;
    return true;
}

// The record index is clamped to -1..3, so that -5 becomes -1 and 7 becomes 3, which keeps it
// within the unit's tool curve slots. The order in the body matters: loadAmmoSpec reads layer_,
// and isIdle reads ammo_.
SimWeapon::SimWeapon(SimWorld* world, SimUnit* unit, const ToolSpec* spec, const UnitToolEntry& entry)
    : SimTool(world, unit, spec, entry.record_index < -1 ? -1 : entry.record_index > 3 ? 3 : entry.record_index)
{
    projectilesPerFire_ = entry.projectiles_per_fire;
    ammoReporter_ = entry.hasAmmoCapacity;
    fireEvent_ = int32_t(entry.fire_event);
    // An Energy or Metal weapon that starts empty with a capacity above 0 counts as charging in
    // isIdle, and so takes its tick registration below.
    ammo_ = spec->start_fully_charged ? spec->ammo_capacity : 0.0f;

    // The unit's dynamic object's layer; -1 for a unit without a body.
    layer_ = unit && unit->dynamicObj() ? unit->dynamicObj()->worldLayer : -1;
    loadAmmoSpec();

    // Joins the masks of all entries, not just the chosen one: masks 1 and 4 give 5.
    for (const ToolAmmoEntry& a : spec->ammo)
        ammoLayers_ |= a.layer;

    if (!isIdle())
        takeTickRegistration();

    // The expressions keep the spec's order, since the position in this list is the rank
    // targetPriorityIndex reports.
    if (world && !spec->target_priorities.empty()) {
        UnitTypeDB& db = world->sharedUnitTypes();
        for (const std::string& expression : spec->target_priorities)
            targetPriorities_.push_back(db.evalExpressionCached(expression));
    }

    setupMount(entry.aim_bone, entry.muzzle_bone);
}

SimWeapon::~SimWeapon()
{
    releaseTickRegistration();
    targetPriorities_.clear();
    // The watcher's callback holds a bare `this`, so it has to be cancelled before the weapon goes
    // away.
    if (ammoWatcher_)
        ammoWatcher_->cancel();
    ammoWatcher_ = nullptr;
    muzzleOffsets_.clear();
    freeAmmoDemand();
}

// Takes the demand out of the army economy and then destroys it. In the other order the economy
// would be left with a link to a freed node. Without a demand it does nothing.
void SimWeapon::freeAmmoDemand()
{
    if (!ammoDemand_)
        return;
    if (ArmyEconomy* economy = ammoDemand_->economy())
        economy->unlink(*ammoDemand_);
    ammoDemand_.reset();
}

// Does nothing when a registration is already held or there is no unit to register. Without one,
// tick and turn return at once.
void SimWeapon::takeTickRegistration()
{
    if (!tickRegistration_ && unit_)
        tickRegistration_ = EntityTickHandle::create(unit_);
}

void SimWeapon::releaseTickRegistration()
{
    tickRegistration_ = nullptr;
}

// Picks an entry by layer_, loads it and stores the results that turn and the aim passes read. A
// null ammoSpec_ makes turn return before charging and aiming, which is how a failed load disarms
// the weapon. It can run again at any layer change or spec change, so each path that gets past the
// choice sets both spec pointers.
void SimWeapon::loadAmmoSpec()
{
    if (!world_ || !world_->services || !world_->services->specLib)
        return;
    // Each load gets a fresh watcher. Cancelling the old one stops specs of the previous choice
    // from triggering further reloads.
    if (ammoWatcher_)
        ammoWatcher_->cancel();
    ammoWatcher_ = ky::Ref<vorl::ChangeWatcher>(new vorl::ChangeWatcher([this] { loadAmmoSpec(); }, *world_->updateQueue));

    const ToolAmmoEntry* chosen = nullptr;
    for (const ToolAmmoEntry& a : spec_->ammo) {
        // One shared layer bit is enough, and the first match wins: for layer 4, an entry with
        // mask 3 is passed over and one with mask 6 is taken. A layer of -1 has all bits set and
        // matches the first entry with a nonzero mask.
        if (a.layer & layer_) {
            chosen = &a;
            break;
        }
    }
    if (!chosen || chosen->path.empty()) {
        muzzleVelocity_ = 0;
        ammoSpec_ = nullptr;
        physicsSpec_ = nullptr;
        return;
    }

    vorl::SpecLib& lib = *world_->services->specLib;
    const AmmoSpec* ammo = loadSpec<AmmoSpec>(lib, chosen->path, ammoWatcher_.get());
    const std::string unitSpecId = unitSpecIdOf(unit_);
    if (!ammo || !ammo->isComplete()) {
        KY_LOG(Error) << "Failed to load ammoSpec: " << chosen->path << "for Unit: " << unitSpecId
                      << " Tool: " << spec_->id;
        ammoSpec_ = nullptr;
        physicsSpec_ = nullptr;
        return;
    }
    if (ammo->ammo_type == AmmoType::Projectile && ammo->flight_type == FlightType::Staged && !ammo->stages.empty() &&
        (ammo->physics.isNull() || !specFromJson<PhysicsSpec>(lib, "", ammo->physics, ammoWatcher_.get()))) {
        // A stage change needs the projectile's physics body: a round
        // without one could never switch its stages.
        KY_LOG(Error) << "Refusing ammoSpec: " << chosen->path << " for Unit: " << unitSpecId << " Tool: " << spec_->id
                      << ": staged ammunition needs a loadable \"physics\"";
        ammoSpec_ = nullptr;
        physicsSpec_ = nullptr;
        return;
    }
    ammoSpec_ = ammo;
    muzzleVelocity_ = ammo->initial_velocity;
    // Cleared before the test below, so that physics from earlier ballistic ammunition does not
    // stay on after a change to another flight type.
    physicsSpec_ = nullptr;
    if (ammo->ammo_type == AmmoType::Projectile && ammo->flight_type == FlightType::Ballistic) {
        physicsSpec_ = specFromJson<PhysicsSpec>(lib, "", ammo->physics, ammoWatcher_.get());
        // The ammunition stays loaded here, but ballisticArcAim finds no physics and reports no
        // solution.
        if (!physicsSpec_)
            KY_LOG(Error) << "Failed to load ammoPhysicsSpec: " << chosen->path << "for Unit: " << unitSpecId
                          << " Tool: " << spec_->id;
    }
}

void SimWeapon::setupMount(const std::string& aimBone, const std::vector<std::string>& muzzleBones)
{
    // Without a model or a skeleton the mount keeps its start values.
    const vorl::AnimSkeleton* skeleton = nullptr;
    if (unit_ && unit_->model() && !unit_->model()->skeletons.empty())
        skeleton = unit_->model()->skeletons[0].get();
    setupMountFromSkeleton(skeleton, aimBone, muzzleBones);
}

void SimWeapon::setupMountFromSkeleton(const vorl::AnimSkeleton* skeleton, const std::string& aimBone,
                                       const std::vector<std::string>& muzzleBones)
{
    if (!skeleton)
        return;
    const std::string unitSpecId = unitSpecIdOf(unit_);
    // The aim bone comes first because the muzzle offsets below are measured from it. If it is not
    // found, they are measured from the mount's present position and orientation instead.
    const int32_t aim = skeleton->findBone(aimBone);
    if (aim < 0) {
        KY_LOG(Error) << "Unable to find bone [" << aimBone << "] for weapon [" << spec_->id << "] on unit ["
                      << unitSpecId << "]";
    } else {
        composeBoneTransform(*skeleton, aim, aimBoneOrientation_, aimBonePosition_);
        // Yaw and pitch are 0 until the first turn: a shot before it (a
        // task firing in the same tick the weapon was made) leaves from the
        // muzzles where they are, not turned back to the model's axes.
        aimOrientation_ = aimBoneOrientation_;
    }
    // An absent "muzzle_bone" reads as one empty name: one muzzle at the aim bone.
    static const std::vector<std::string> kOneEmptyName{std::string()};
    const std::vector<std::string>& names = muzzleBones.empty() ? kOneEmptyName : muzzleBones;
    for (const std::string& name : names) {
        // A null name adds a muzzle at the aim bone and ends the list, as an unknown bone does
        // below: "m1", "null", "m2" gives two muzzles, with "m2" ignored.
        if (isNullBoneName(name)) {
            muzzleOffsets_.push_back({});
            break;
        }
        const int32_t bone = skeleton->findBone(name);
        if (bone < 0) {
            KY_LOG(Error) << "Unable to find bone [" << name << "] for weapon [" << spec_->id << "] on unit ["
                          << unitSpecId << "]";
            muzzleOffsets_.push_back({});
            break;
        }
        ky::Quat<float> q;
        ky::Vec3<float> p;
        composeBoneTransform(*skeleton, bone, q, p);
        // The conjugate undoes the aim bone's own rotation, so the offset can later turn with the
        // aim. With the aim bone at (0, 0, 2) turned 90 degrees about Z, a muzzle at (1, 0, 2)
        // gets the offset (0, -1, 0), straight ahead of the bone.
        muzzleOffsets_.push_back(ky::Quat<float>::rotate(aimBoneOrientation_.conjugate(), p - aimBonePosition_));
    }
}

// Turns the model-space mount by the unit's orientation and adds the unit's position. Without a
// unit the model-space position is returned as it is.
ky::Vec3<float> SimWeapon::getMountWorldPosition() const
{
    if (!unit_)
        return aimBonePosition_;
    return unit_->getCurrentPosition() + ky::Quat<float>::rotate(unit_->getCurrentOrientation(), aimBonePosition_);
}

// Called at the start of turn. It loads only when the layer differs from the stored one, and
// stores the new layer first because loadAmmoSpec chooses by it.
void SimWeapon::refreshLayer()
{
    if (!unit_)
        return;
    DynamicObj* body = unit_->dynamicObj();
    if (body && body->worldLayer == 0)
        return;  // not placed yet: keep the ammunition of the last layer
    const int32_t layer = body ? body->worldLayer : -1;
    if (layer != layer_) {
        layer_ = layer;
        loadAmmoSpec();
    }
}

bool SimWeapon::isTargetSet(const TargetMessage& target)
{
    const TargetType kind = target.data.kind();
    // A Spot with planet id 0xFFFFFFFF is not set, while a Spot on planet 0 is.
    return (kind != TargetType::Spot && kind != TargetType::Invalid) || target.planetId != 0xFFFFFFFFu;
}

bool SimWeapon::isIdle() const
{
    // A spent one-shot weapon is idle whatever else is pending. This relies on lastFireTime_ being
    // 0 until the first shot.
    if (spec_->only_fire_once && lastFireTime_ != 0)
        return true;
    const bool charging = (spec_->ammo_source == AmmoSource::Energy || spec_->ammo_source == AmmoSource::Metal) &&
                          spec_->ammo_capacity > ammo_;
    // A Time-fed weapon is not idle here even at full ammunition. The angles are compared exactly,
    // so a weapon still a fraction short of its desired angle keeps ticking.
    return !(shotPending_ && spec_->fire_delay > 0) && !ammoDemand_ && !charging &&
           spec_->ammo_source != AmmoSource::Time && !carpetFiring_ && !isTargetSet(target_) &&
           !isTargetSet(requestedTarget_) && mCurrentYaw == mDesiredYaw && mCurrentPitch == mDesiredPitch;
}

void SimWeapon::setRequestedTarget(const TargetMessage& target)
{
    requestedTarget_ = target;
    // A weapon that went idle has no registration and would not notice the request. An unset
    // target is stored too, but does not wake the weapon.
    if (!tickRegistration_ && isTargetSet(requestedTarget_))
        takeTickRegistration();
}

void SimWeapon::tick(int32_t from, int32_t to)
{
    if (!tickRegistration_)
        return;
    // The turn goes first: it stores the reach answer, stamped with `to`, for the act of the same
    // tick.
    turn(from, to);
    act(from, to);
}

void SimWeapon::recordAim(int32_t from, int32_t to, UnitHistory& history)
{
    // Records where the mount points now, not the angle it is turning toward.
    recordAngles(from, to, history, mCurrentYaw, mCurrentPitch);
}
