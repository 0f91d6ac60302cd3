// SimUnit's tool access, energy and upkeep: what tasks, handlers, the planet
// and the AI call to drive a unit's tools and read its reach and power.
#include <algorithm>
#include <array>
#include <span>
#include <cmath>
#include <optional>

#include "history/UnitHistory.h"
#include "ky/Log.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"
#include "vorl/geometry/Sphere.h"
#include "sim/armies/SimArmy.h"
#include "sim/features/SimFeature.h"
#include "sim/orders/AutoBuilderTasks.h"
#include "sim/orders/AutoWeaponTask.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/TaskStack.h"
#include "sim/planets/PlanetWeaponControl.h"
#include "sim/planets/SimPlanet.h"
#include "sim/projectiles/SimProjectile.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimServices.h"
#include "sim/world/SimWorld.h"
#include "sim/tools/SimBuildArm.h"
#include "sim/units/ReconDatabase.h"
#include "sim/units/ReconObserverSet.h"
#include "sim/units/ReconRecord.h"
#include "sim/units/SimAttachable.h"
#include "sim/tools/SimWeapon.h"
#include "specs/AmmoSpec.h"
#include "specs/FeatureSpec.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"
#include "vorl/profiler/Profiler.h"

namespace {

// Builds a unit's tools from its spec, drives them through tick and record passes, and answers
// questions about targets, reach, power and expected damage. LoadTools fills tools_ and pushes
// automatic tasks onto the order handler's background stack; the targeting, range and recording
// methods then walk that list or index into it. Power rests on the energy stance and the idle flag
// together with the army's energy efficiency, and the same inputs scale the recon emitters. The
// incoming projectile list is shared between callers and is touched under mutex_. Control point
// claims come in pairs: bindControlPoint remembers the feature that releaseControlPoint later
// frees.
bool targetIsSet(const TargetMessage& t) { return SimWeapon::isTargetSet(t); }

}  // namespace

void SimUnit::destroyTools()
{
    // The automatic task lets go of the arm before the arm goes.
    if (autoRepairTask) {
        autoRepairTask->forgetArm(world()->now());
        autoRepairTask = nullptr;
    }
    tools_.clear();
    defaultAutoWeaponTask_ = false;
}

// Rebuilds the list from nothing, so a second call replaces the tools instead of adding to them.
// An entry that is refused is skipped without leaving a gap, so positions in tools_ count only the
// tools that were built.
void SimUnit::LoadTools()
{
    destroyTools();
    bool haveBuildArm = false;
    // A mod's spec may list thousands of tools that do not load: ten lines
    // of each refusal a unit, and their count.
    ky::LogFloodScope flood;
    for (const UnitToolEntry& entry : spec_->tools) {
        const ToolSpec* ts = entry.toolSpec;
        if (!ts || !ts->isComplete()) {
            KY_LOG_FLOOD(Error) << "Unable to load tool spec: " << ky::escaped(entry.spec_id);
            continue;
        }
        std::unique_ptr<SimTool> tool;
        if (ts->tool_type == ToolType::BuildArm) {
            // One arm is the limit because getBuildArm and autoRepairTask each have room for a
            // single one. The first arm in spec order is kept and later ones are logged and
            // dropped.
            if (haveBuildArm) {
                KY_LOG(Error) << "Found multiple build arms on unit [" << spec_->id << "] which is not supported!";
                continue;
            }
            auto arm = std::make_unique<SimBuildArm>(world(), this, ts, entry.record_index);
            arm->setupOffsetAndOrientation(entry.aim_bone);
            haveBuildArm = true;
            tool = std::move(arm);
        } else if (ts->tool_type == ToolType::Weapon) {
            tool = std::make_unique<SimWeapon>(world(), this, ts, entry);
        } else {
            KY_LOG(Error) << "Unknown tool type in unit: " << spec_->id;
            continue;
        }
        if (tool->asWeapon()) {
            // A "default" weapon gets its automatic task, an "anti_entity"
            // one its defence task, on the order handler's background stack.
            if (ts->auto_task_type == "default") {
                // The flag is raised even when there is no order handler to take the task, so it
                // tells what the spec asks for, not that a task is running.
                defaultAutoWeaponTask_ = true;
                if (orderHandler && orderHandler->backgroundStack)
                    orderHandler->backgroundStack->push(new AutoWeaponTask(world(), this, tool->asWeapon()));
            }
            else if (ts->auto_task_type == "anti_entity") {
                if (orderHandler && orderHandler->backgroundStack)
                    orderHandler->backgroundStack->push(new AntiEntityWeaponTask(world(), this, tool->asWeapon()));
            }
            else if (ts->auto_task_type != "none")
                KY_LOG(Error) << "SimUnit::LoadTools encountered unknown auto task type [" << ts->auto_task_type
                              << "] in [" << ts->id << "]";
        }
        // Fetched before the move, since tool is empty afterwards. The object itself does not
        // move, so the raw pointer stays good while tools_ owns it.
        SimBuildArm* arm = tool->asBuildArm();
        tools_.push_back(std::move(tool));
        if (arm && (ts->auto_repair || ts->auto_reclaim)) {
            // Half the longer horizontal side, then doubled as a square: bounds of 6 by 10 give e
            // = 5 and 2 * 25 = 50, the squared distance from the centre to a corner of a 10 by 10
            // square.
            const float e = std::max(spec_->mesh_bounds.x, spec_->mesh_bounds.y) * 0.5f;
            if (orderHandler && orderHandler->backgroundStack) {
                // Kept in a member as well as on the stack, so that destroyTools can make the task
                // forget the arm before the arm is destroyed.
                autoRepairTask = new AutoRepairOrReclaimParallelTask(world(), this, arm, 2.0f * e * e);
                orderHandler->backgroundStack->push(autoRepairTask);
            }
        }
    }
}

// Null when the spec's index is negative or lies past the tools that were built, and also when the
// tool found there is not a build arm. Callers have to test the result.
SimBuildArm* SimUnit::getBuildArm() const
{
    const int32_t i = spec_->buildArmIndex;
    if (i < 0 || size_t(i) >= tools_.size())
        return nullptr;
    return tools_[size_t(i)]->asBuildArm();
}

int32_t SimUnit::getBuildArmMaxRange() const
{
    const SimBuildArm* arm = getBuildArm();
    // The cast drops the fraction, so a range of 12.9 is reported as 12. A unit without an arm
    // reports 0.
    return arm ? int32_t(arm->spec()->max_range) : 0;
}

void SimUnit::tickTools(int32_t from, int32_t to)
{
    if (tools_.empty())
        return;
    // Optional, so that the scope opens only when a profiler exists, yet lasts until the method
    // returns and covers the ticking below.
    std::optional<vorl::ProfileScope> scope;
    if (vorl::Profiler* profiler = world()->services->profiler)
        scope.emplace(*profiler, "SimUnit::executeFullyBuilt unit tools tick");
    // The two branches differ in order. Here every tool has turned before the first one acts; in
    // the other branch a tool finishes its whole tick before the next one starts.
    if (world()->multithreaded) {
        // A turn step touches only its own tool, so the turns may run in any
        // order; they run here on the calling thread, which costs less than a
        // parallel-for over a unit's few tools.
        for (const std::unique_ptr<SimTool>& tool : tools_)
            tool->turn(from, to);
        for (const std::unique_ptr<SimTool>& tool : tools_)
            tool->act(from, to);
    } else {
        for (const std::unique_ptr<SimTool>& tool : tools_)
            tool->tick(from, to);
    }
}

// Works in two passes: the first finds the weapon that reports ammunition, the second records
// targets and gathers aim claims, after which pickAimHolders decides which tool writes its aim to
// a shared slot.
void SimUnit::recordTools(int32_t t, int32_t to)
{
    UnitHistory& h = unitHistory();
    // Which weapon shows its ammunition: the fullest of those that keep a count.
    SimWeapon* best = nullptr;
    // Starts below zero so that a weapon with no shots left, at ratio 0, can still be chosen.
    float bestRatio = -1;
    int counted = 0;
    for (const std::unique_ptr<SimTool>& tool : tools_) {
        SimWeapon* w = tool->asWeapon();
        if (!w || w->recordIndex() < 0 || w->recordIndex() >= UnitHistory::kWeaponSlots)
            continue;
        const ToolSpec& ts = *w->spec();
        if (ts.ammo_source == AmmoSource::Infinite || ts.ammo_source == AmmoSource::Factory || ts.ammo_per_shot == 0)
            continue;
        // Counted in whole shots: a capacity of 10 at 3 a shot makes 3 shots, and 7 left makes 2,
        // for a ratio of 2/3. A capacity below one shot gives 0 and is skipped next, which also
        // avoids dividing by zero.
        const float shots = std::floor(ts.ammo_capacity / ts.ammo_per_shot);
        if (!(shots > 0))
            continue;
        ++counted;
        const float ratio = std::floor(w->ammo() / ts.ammo_per_shot) / shots;
        // The strict comparison keeps the earlier weapon on a tie, so equally full weapons do not
        // trade places.
        if (ratio > bestRatio) {
            bestRatio = ratio;
            best = w;
        }
    }

    // The record pass runs for thousands of units a tick, on several
    // threads: each thread keeps its list of claims from unit to unit.
    static thread_local std::vector<ToolAimClaim> claims;
    claims.clear();
    for (const std::unique_ptr<SimTool>& tool : tools_) {
        ToolAimClaim c;
        c.recordIndex = tool->recordIndex();
        if (c.recordIndex >= 0 && c.recordIndex < UnitHistory::kWeaponSlots) {
            if (SimWeapon* w = tool->asWeapon()) {
                // The choice matters only between rivals. With one counting weapon or none, the
                // reporter flags are left as they were.
                if (counted > 1)
                    w->setAmmoReporter(w == best);
                c.kind = targetIsSet(w->target()) ? ToolAimClaim::EngagedWeapon : ToolAimClaim::IdleWeapon;
            } else if (SimBuildArm* arm = tool->asBuildArm()) {
                c.kind = arm->isTargetValid() ? ToolAimClaim::ArmWithTarget : ToolAimClaim::IdleArm;
                c.turned = arm->currentYaw() != 0 || arm->currentPitch() != 0;
            }
            tool->recordTarget(t, to, h);
        }
        // Pushed even for a tool without a slot, so that a claim's position equals its tool's
        // position in tools_. The indexes from pickAimHolders are used on tools_ directly and
        // would point at the wrong tool if a claim were left out.
        claims.push_back(c);
    }
    for (int32_t i : pickAimHolders(claims))
        if (i >= 0)
            tools_[size_t(i)]->recordAim(t, to, h);
}

// Gives for each of four slots the index of the winning claim, or -1. An engaged weapon beats
// everything else and an arm with a target beats the idle kinds; among equals of those two the
// first stays. Example for slot 0: an idle weapon at 0, an arm with a target at 1 and an engaged
// weapon at 2 make the holder go 0, 1, 2.
std::array<int32_t, 4> pickAimHolders(std::span<const ToolAimClaim> claims)
{
    std::array<int32_t, 4> holder = {-1, -1, -1, -1};
    // Means something only once the slot has a holder; the free test comes first in each case
    // below.
    std::array<ToolAimClaim::Kind, 4> held{};
    for (size_t i = 0; i < claims.size(); ++i) {
        const ToolAimClaim& c = claims[i];
        if (c.recordIndex < 0 || c.recordIndex > 3)
            continue;
        const size_t n = size_t(c.recordIndex);
        const bool free = holder[n] == -1;
        bool take = false;
        switch (c.kind) {
        case ToolAimClaim::EngagedWeapon:
            take = free || held[n] != ToolAimClaim::EngagedWeapon;
            break;
        case ToolAimClaim::IdleWeapon:
            // An idle weapon displaces an idle arm, and a turned idle arm displaces an idle
            // weapon, so between these two the later claim wins.
            take = free || held[n] == ToolAimClaim::IdleArm;
            break;
        case ToolAimClaim::ArmWithTarget:
        case ToolAimClaim::IdleArm:
            // An idle arm at zero yaw and pitch does not take even a free slot, which leaves that
            // slot at -1 and without a recorded aim from it.
            take = (free || (held[n] != ToolAimClaim::EngagedWeapon && held[n] != ToolAimClaim::ArmWithTarget)) &&
                   (c.kind == ToolAimClaim::ArmWithTarget || c.turned);
            break;
        case ToolAimClaim::None:
            break;
        }
        if (take) {
            holder[n] = int32_t(i);
            held[n] = c.kind;
        }
    }
    return holder;
}

// A weapon that cannot target this keeps the request it had; nothing is cleared for it.
void SimUnit::setWeaponsTarget(const TargetMessage& target)
{
    for (const std::unique_ptr<SimTool>& tool : tools_)
        if (SimWeapon* w = tool->asWeapon())
            if (w->canTarget(target))
                w->setRequestedTarget(target);
}

void SimUnit::clearWeaponTargets()
{
    for (const std::unique_ptr<SimTool>& tool : tools_)
        if (SimWeapon* w = tool->asWeapon()) {
            // Both the current target and the request are dropped. With the request left standing,
            // the weapon would still hold the old order.
            w->clearTarget();
            w->setRequestedTarget(TargetMessage{});
        }
}

// Null unless the primary weapon is aimed at a living unit that has a body in one of the spec's
// guard layers. Targets that are not entities give null too.
SimUnit* SimUnit::getPrimaryWeaponTargetUnit() const
{
    const int32_t i = spec_->primaryWeaponIndex;
    if (i < 0 || size_t(i) >= tools_.size())
        return nullptr;
    const SimWeapon* w = tools_[size_t(i)]->asWeapon();
    if (!w || !targetIsSet(w->target()) || w->target().data.kind() != TargetType::Entity)
        return nullptr;
    SimUnit* u = world()->getUnit(w->target().data.entityId());
    if (!u || u->isDead() || !u->dynamicObj() || (u->dynamicObj()->worldLayer & spec_->guard_layer) == 0)
        return nullptr;
    return u;
}

void SimUnit::setBuildArmTarget(const TargetMessage& target)
{
    if (SimBuildArm* arm = getBuildArm())
        arm->setTarget(target);
}

void SimUnit::clearBuildArmTarget()
{
    if (SimBuildArm* arm = getBuildArm())
        arm->setTarget(TargetMessage{});
}

TargetMessage SimUnit::getBuildArmTarget() const
{
    const SimBuildArm* arm = getBuildArm();
    return arm ? arm->target() : TargetMessage{};
}

void SimUnit::enableAllWeapons()
{
    for (const std::unique_ptr<SimTool>& tool : tools_)
        if (SimWeapon* w = tool->asWeapon())
            w->setCanFire(true);
}

// The mask -1 has all bits set, so any weapon with at least one target layer counts. Without such
// a weapon the range is 0.
float SimUnit::getMaxWeaponRange() const { return getMaxWeaponRangeForLayers(-1); }

float SimUnit::getMaxWeaponRangeForLayers(int32_t layerMask) const
{
    float range = 0;
    for (const std::unique_ptr<SimTool>& tool : tools_)
        if (const SimWeapon* w = tool->asWeapon())
            if ((w->spec()->target_layers & layerMask) != 0)
                range = std::max(range, w->spec()->max_range);
    return range;
}

// The capsule runs along the line from the planet's centre through the given point. The argument's
// length matters as well as its direction, because the far end is built from the vector itself.
// Off a planet a default capsule is returned.
UnitCapsule SimUnit::getWeaponCapsule(const ky::Vec3<float>& direction)
{
    UnitCapsule c;
    if (!planet_)
        return c;
    ky::Vec3<float> d = direction;
    if (d.x == 0 && d.y == 0 && d.z == 0)
        d = getCurrentPosition();
    // The added term is the smallest normal float. It vanishes in rounding for ordinary lengths
    // and keeps the division below finite for a zero vector.
    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) + 1.1754944e-38f;
    const ky::Vec3<float> n = d * (1.0f / len);
    c.a = n * planet_->getMinGroundHeight();
    float lift = 30;
    if (dynamicObj_ && dynamicObj_->worldLayer >= WL_Air && dynamicObj_->worldLayer <= WL_Orbital) {
        const float w = dynamicObj_->heightAboveGround;
        c.a = c.a - n * w;
        lift = std::fabs(30 - w);
    }
    int32_t layers = 0;
    for (const std::unique_ptr<SimTool>& tool : tools_)
        if (const SimWeapon* wp = tool->asWeapon())
            layers |= wp->spec()->target_layers;
    // Layers are merged over the weapons, so a single one that reaches orbit is enough to stretch
    // the capsule. The orbital test precedes the air test because a unit may have both bits.
    if ((layers & WL_Orbital) != 0)
        c.b = n * (planet_->getRadius() + 400.0f);
    else if ((layers & WL_Air) != 0)
        c.b = d + n * lift;
    else
        c.b = d;
    const float range = getMaxWeaponRange();
    // With a range of 100, a guard radius of 20 gives 120 and a guard radius of 0 gives 100.
    c.radius = spec_->guard_radius > 0 ? range + spec_->guard_radius : std::max(range, spec_->guard_radius);
    return c;
}

void SimUnit::setEnergyStance(EnergyStance stance)
{
    if (stance == energyStance_)
        return;
    // Idling is undone before the stance's demand is set, because setEnergyIdle(false) restores
    // full consumption. In the other order it would overwrite the zero demand of Conserve.
    if (stance != EnergyStance::Auto && energyIdle_) {
        resumeListener_.reset();
        setEnergyIdle(false);
    }
    if (fullyBuilt_ && consumer_)
        consumer_->demand = stance == EnergyStance::Conserve ? ResourcesMessage{} : spec_->consumption;
    energyStance_ = stance;
    if (!reconUpdateTick_)
        reconUpdateTick_ = EntityTickHandle::create(this);
}

bool SimUnit::isPowered() const
{
    if (energyStance_ == EnergyStance::Conserve || energyIdle_)
        return false;
    const float efficiency = army_ ? army_->economy().efficiency.energy : 1.0f;
    // Efficiency equal to the requirement counts as powered: 0.5 against 0.5 passes. A unit
    // without an army is judged at full efficiency, 1.
    return !(spec_->energy_efficiency_requirement > efficiency);
}

void SimUnit::setEnergyIdle(bool on)
{
    // Repeated calls must stop here, or the demand would be added to the army's waiting total
    // twice. Without an army the flag does not change either.
    if (on == energyIdle_ || !army_)
        return;
    ArmyEconomy& economy = army_->economy();
    // Going idle adds the nominal demand and resuming subtracts it, so the total comes back to its
    // old value only if nominalDemand_ stays the same in between.
    const float sign = on ? 1.0f : -1.0f;
    economy.waitingDemand.energy += sign * nominalDemand_.energy;
    economy.waitingDemand.metal += sign * nominalDemand_.metal;
    if (consumer_)
        consumer_->demand = on ? ResourcesMessage{} : spec_->consumption;
    energyIdle_ = on;
}

void SimUnit::addIncomingProjectile(SimProjectile* projectile)
{
    std::lock_guard<std::mutex> hold(mutex_);
    incomingProjectiles_.push_back(projectile);
}

void SimUnit::removeIncomingProjectile(SimProjectile* projectile)
{
    std::lock_guard<std::mutex> hold(mutex_);
    for (size_t i = 0; i < incomingProjectiles_.size();) {
        if (incomingProjectiles_[i] == projectile) {
            // The last entry fills the hole, so order is not kept, and i stays put because the
            // moved entry needs its own check. Removing A from [A, B, A] gives [A, B], then [B].
            incomingProjectiles_[i] = incomingProjectiles_.back();
            incomingProjectiles_.pop_back();
        } else {
            ++i;
        }
    }
}

// Health already lost plus the damage on its way from the attacker's army, as a share of maximum
// health. With 200 maximum, 150 left and two rounds of 40, this is (50 + 80) / 200 = 0.65. The
// result may exceed 1, and without an attacker's army it covers lost health alone.
float SimUnit::getExpectedDamageFraction(SimUnit* attacker, int32_t time)
{
    const float max = maxHealth.curve->sample(time);
    if (!(max != 0))
        return 0;  // nothing to lose: no fraction to expect
    float expected = max - health.curve->sample(time);
    // A projectile knows the army that launched it, not the unit: the
    // attacker's rounds are those of its army.
    const SimArmy* army = attacker ? attacker->army() : nullptr;
    if (army) {
        std::lock_guard<std::mutex> hold(mutex_);
        for (const SimProjectile* p : incomingProjectiles_)
            if (p->army() == army && p->spec())
                expected += p->spec()->damage;
    }
    return expected / max;
}

void SimUnit::bindControlPoint(int32_t time)
{
    if (!spec_ || !spec_->activates_control_point || !planet_)
        return;
    const ky::Vec3<float> at = getPosition(time);
    // Gathered first: the tree may not change under its query.
    std::vector<SimFeature*> found;
    // The search radius is the length of the mesh bounds vector, so a larger unit looks further
    // for its control point.
    planet_->featureTree.querySphere(
        ky::Sphere{at, ky::length(spec_->mesh_bounds)}, [&](SimFeature* f) { return found.push_back(f), true; },
        uint32_t(FEATURETYPE_Control_Point));
    SimFeature* nearest = nullptr;
    float best = 0;
    for (SimFeature* f : found) {
        const float d = ky::lengthSquared(f->position() - at);
        // Squared distances order the same way as real ones and need no root. On a tie the feature
        // found later wins.
        if (!nearest || d <= best) {
            nearest = f;
            best = d;
        }
    }
    // Only the nearest feature is asked; if it has no entry, the claim fails even when another one
    // lies within the radius.
    ControlPointEntry* entry = nearest ? nearest->controlPoint() : nullptr;
    if (!entry) {
        KY_LOG(Error) << "Control point for " << spec_->id << " not found!";
        return;
    }
    controlPointFeature_ = nearest;
    entry->setClaim(army_, time);
}

void SimUnit::releaseControlPoint(int32_t time)
{
    // The member is emptied before the claim is lifted, so a second call finds nothing to release.
    // The local holds the feature for the rest of the method.
    ky::Ref<SimFeature> feature = std::move(controlPointFeature_);
    controlPointFeature_ = nullptr;
    if (ControlPointEntry* entry = feature ? feature->controlPoint() : nullptr)
        entry->setClaim(nullptr, time);
}

namespace {

// The body that tells a unit's height: its attach root's when carried.
DynamicObj* placementBody(SimUnit* unit)
{
    SimEntity* e = unit;
    // The step count bounds the climb, so a chain of parents that led back to itself would still
    // end.
    for (size_t steps = unit->world()->entities.size() + 1; steps > 0; --steps) {
        SimAttachable* a = e->attachable();
        if (!a || !a->parent())
            break;
        e = a->parent();
    }
    return e->dynamicObj();
}

// Compares the layer as one number, so any value lying between the two ends passes as well.
bool isAirLayer(int32_t layer) { return layer >= WL_Air && layer <= WL_Orbital; }

}  // namespace

void SimUnit::updateReconLayer(const ky::Vec3<float>& at)
{
    if (!reconRecord_)
        return;
    reconRecord_->setPosition(at);
    // The spec's layer is the default and is overridden by where the unit is: off a planet it is
    // Celestial, whatever the spec says. On a planet the body that carries the unit decides, so a
    // carried unit follows its carrier's height.
    ReconItemLayer layer = spec_->recon.observable.layer;
    if (!planet_) {
        layer = ReconItemLayer::Celestial;
    } else if (DynamicObj* body = placementBody(this)) {
        if (isAirLayer(body->worldLayer) && body->heightAboveGround > 240.00002f)
            layer = ReconItemLayer::Orbital;
        else if (body->worldLayer == WL_Underwater)
            layer = ReconItemLayer::Underwater;
    }
    reconRecord_->setLayer(layer);
}

void SimUnit::updateReconEmitters(const ky::Vec3<float>& p)
{
    if (!observerSet_ || !(observerSet_->hasSphereItems() || observerSet_->hasCapsuleItems()))
        return;
    ReconDatabase* db = observerSet_->database();
    const float e = army_ ? army_->economy().efficiency.energy : 1.0f;
    const float r = spec_->energy_efficiency_requirement;
    float scale = 0;
    // Scales from 0 at the requirement to 1 at full efficiency: with r = 0.5, e = 0.75 gives 0.5.
    // A requirement of 1 or more would make the divisor zero or negative, so it switches straight
    // to 1 once met.
    if (energyStance_ != EnergyStance::Conserve && !energyIdle_ && !(e < r))
        scale = r < 1 ? (e - r) / (1 - r) : 1.0f;
    ky::Vec3<float> start = p, end = p;
    if (planet_) {
        const float len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z) + 1.1754944e-38f;
        const ky::Vec3<float> n = p * (1.0f / len);
        float lift = 0;
        if (DynamicObj* body = placementBody(this); body && isAirLayer(body->worldLayer))
            lift = body->heightAboveGround;
        // Takes off the height of an airborne body, so the capsule starts at the ground below it.
        // On other layers lift is 0 and the start is p.
        start = p - n * lift;
        end = n * std::max(planet_->getRadius() + 400.0f, std::fabs(lift));
    }
    for (const ReconObserverSet::Item& item : observerSet_->items()) {
        const ReconObserverItem& spec = *item.spec;
        // Items that use no energy keep their full radius in any stance. The others are still
        // updated at scale 0, as inactive with radius 0, so the database does not go on using
        // their last state.
        const bool active = !spec.uses_energy || scale > 0;
        const float radius = spec.uses_energy ? spec.radius * scale : spec.radius;
        const ReconTreeKey key{item.channel, item.layer, observerSet_->planetId()};
        if (spec.shape == ReconItemShape::Sphere)
            db->updateSphereItem(*observerSet_, item.itemId, key, p, radius, active);
        else
            db->updateCapsuleItem(*observerSet_, item.itemId, key, start, end, radius, active);
    }
}

void SimUnit::setMeshHidden(int32_t time, bool hidden)
{
    unitHistory().meshHidden.appendStep(history(), kMeshHiddenMask, time, hidden);
}

void SimUnit::addNearbyTarget(SimUnit* target)
{
    // A wreck fights no more: its list stays empty and it takes no tick for it.
    if (!target || isDead())
        return;
    nearbyTargets_.emplace_back(target);
    // One tick handle serves the whole list; clearNearbyTargets leaves it in place, so refilling
    // the list does not create another.
    if (!nearbyTargetsTick_)
        nearbyTargetsTick_ = EntityTickHandle::create(this);
}

void SimUnit::clearNearbyTargets() { nearbyTargets_.clear(); }
