// SimUnit in the tick: execute and record, and the way out: death,
// destruction, retirement, removal, teardown and the load fix-up.
#include <cmath>
#include <stdexcept>
#include <string>

#include "history/UnitHistory.h"
#include "ky/Log.h"
#include "ky/Saturate.h"
#include "nav/Agent.h"
#include "nav/AgentSpec.h"
#include "nav/CostStampSet.h"
#include "nav/Formation.h"
#include "physics/PhysicsSpec.h"
#include "physics/WorldLayer.h"
#include "physics/celestial/CelestialSystem.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "sim/armies/SimArmy.h"
#include "sim/entities/SimAudioVisualEffect.h"
#include "sim/entities/SimDynamicDecal.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/TaskStack.h"
#include "sim/features/SimFeature.h"
#include "sim/planets/OrbitalThrustResolver.h"
#include "sim/planets/SimPlanet.h"
#include "sim/projectiles/WeaponDamage.h"
#include "sim/tools/SimTool.h"
#include "sim/units/ReconObserverSet.h"
#include "sim/units/ReconRecord.h"
#include "sim/units/SimAttachable.h"
#include "sim/units/SimUnit.h"
#include "sim/units/Transporter.h"
#include "sim/units/Teleporter.h"
#include "sim/world/SimServices.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "specs/DeathWeaponSpec.h"
#include "specs/SpecCallbacks.h"
#include "specs/UnitSpec.h"
#include "specs/WreckageSpec.h"
#include "vorl/profiler/Profiler.h"

namespace {

constexpr int32_t kDeathEffectLifeMs = 20000;

bool hasWreck(const UnitSpec& spec) { return spec.wreckage || spec.wreckage_health_frac > 0; }

template <class Curve> void fetchLastKey(const Curve& curve)
{
    if (!curve.empty())
        __builtin_prefetch(&curve.back());
}

bool isAirOrOrbitalMover(const UnitSpec& spec)
{
    return spec.navigation && (spec.navigation->type == MoveType::Air || spec.navigation->type == MoveType::Orbital);
}

}  // namespace

void SimUnit::execute(int32_t from, int32_t to)
{
    if (isDestroyed()) {
        // Kept while another army still holds a ghost of the unit.
        if (reconRecord_ && reconRecord_->isGhostedByOthers())
            return;
        drop(destroyedWaitTick_);
        if (history()->retireTime() == -1 && !retired_)
            retire(to + 100);
        return;
    }
    if (isDead())
        return;
    if (fullyBuilt_)
        executeFullyBuilt(from, to);
    else
        executeBuilding(from, to);
}

void SimUnit::executeBuilding(int32_t from, int32_t to)
{
    BuildProgress::update(*this, from, to);
    const float f0 = builtFrac.curve->sample(from);
    const float f1 = builtFrac.curve->sample(to);
    int32_t end = to;
    if (completionTime != -1 && to >= completionTime) {
        const int32_t c = completionTime;
        fullyBuilt_ = true;
        registerEconomy();
        registerObserverItems(c);
        addDefaultFactoryItems(c);
        bindControlPoint(c);
        if (spec_->passive_health_regen != 0)
            adjustHealthPerSecond(world(), spec_->passive_health_regen, c, kForever - c);
        if (attachParentId(c) == kNoEntity) {
            if (navAgent_)
                navAgent_->setActive(true);
            if (orderHandler)
                orderHandler->setStacksEnabled(true);
        }
        if (reconRecord_)
            reconRecord_->setState(ReconRecord::State::Complete);
        if (thruster_ && !thruster_->active && !thruster_->removed && thruster_->resolver) {
            thruster_->resolver->addThruster(c, *thruster_);
            thruster_->active = true;
        }
        appendEvent(c, UnitEvent::BuildComplete);
        if (army_) {
            ++army_->unitsCreated;
            army_->addCompletedUnit(this);
        }
        drop(constructionTick_);
        // Pushable again, as its physics description says, now that it may move.
        if (dynamicObj_) {
            dynamicObj_->allowPushing = dynamicObj_->spec().allowPushing;
            dynamicObj_->pushSideways = dynamicObj_->spec().pushSideways;
        }
        buildStamp_.reset();
        end = c;
    }
    // A site nobody has worked on yet waits for its builder; one that lost
    // all it was given dies.
    if (hasWithered(from, to)) {
        setDead(to);
        return;
    }
    // Health follows build progress; a completion inside the tick ends the change there.
    if (end > from)
        adjustHealth(world(), (f1 - f0) * maxHealth.curve->sample(from), from, end - from);
}

void SimUnit::executeFullyBuilt(int32_t from, int32_t to)
{
    if (planet_) {
        // The tools and recon read where the unit is and how it faces now,
        // each from the last key of its curve, a heap block of its own: the
        // three are fetched together before the first read waits on one.
        const UnitHistory& h = unitHistory();
        prefetchTools();
        fetchLastKey(h.attachParent);
        fetchLastKey(h.pos);
        fetchLastKey(h.orient);
        // So are the recon record and the sensors, which the recon update
        // reads after the tools, each a block of its own.
        if (reconRecord_)
            __builtin_prefetch(reconRecord_.get());
        if (observerSet_)
            __builtin_prefetch(observerSet_.get());
        if (energyStance_ == EnergyStance::Auto && army_ && army_->economy().stalled) {
            if (!energyIdle_)
                setEnergyIdle(true);
            // The economy unlinks a resume listener before it runs it, so a
            // linked listener is a subscription still waiting.
            if (!resumeListener_) {
                resumeListener_ = std::make_unique<ArmyEconomy::Listener>();
                resumeListener_->callback = [this] { wakeUp(); };
            }
            if (!resumeListener_->economy())
                army_->economy().addResumeListener(*resumeListener_);
        }
        tickTools(from, to);
        if (teleporter_)
            teleporter_->updateFlow();
        updatePhasing(from, to);
        // Carried units move with their carrier while their own body rests.
        const bool moving = !dynamicObj_ || dynamicObj_->state() != DynamicObjState::AtRest ||
                            (transportable_ && transportable_->isCarried());
        if (moving || reconUpdateTick_) {
            // Nothing here moves the unit: one read serves both.
            const ky::Vec3<float> at = getCurrentPosition();
            if (moving)
                updateReconLayer(at);
            updateReconEmitters(at);
            drop(reconUpdateTick_);
        }
        if (nearbyTargets_.empty())
            drop(nearbyTargetsTick_);
    } else if (celestialBody_) {
        executeInSpace(to);
    }
}

void SimUnit::prefetchPass(TickPhase phase) const
{
    // A unit is a large block whose fields a pass reads lie on several
    // lines, each its own wait when the pass reaches them one after another.
    switch (phase) {
    case TickPhase::Plan:
        break;
    case TickPhase::Execute:
        __builtin_prefetch(&destroyed);
        __builtin_prefetch(&fullyBuilt_);
        __builtin_prefetch(&planet_);
        __builtin_prefetch(&energyStance_);
        __builtin_prefetch(&reconUpdateTick_);
        __builtin_prefetch(&tools_);
        __builtin_prefetch(&transportable_);
        __builtin_prefetch(&nearbyTargets_);
        __builtin_prefetch(&dynamicObj_);
        // The history's block at the curves a position read takes; execute
        // fetches their keys once these have arrived.
        if (const EntityHistory* e = history()) {
            const UnitHistory& h = static_cast<const UnitHistory&>(*e);
            __builtin_prefetch(&h.attachParent);
            __builtin_prefetch(&h.pos);
            __builtin_prefetch(&h.orient);
        }
        break;
    case TickPhase::Record:
        __builtin_prefetch(&movementStance);
        __builtin_prefetch(&energyStance_);
        __builtin_prefetch(&navAgent_);
        __builtin_prefetch(&tools_);
        __builtin_prefetch(&teleporter_);
        // The history's own block, at the curves the record appends to.
        if (const EntityHistory* e = history()) {
            const UnitHistory& h = static_cast<const UnitHistory&>(*e);
            __builtin_prefetch(e);
            __builtin_prefetch(&h.movementStance);
            __builtin_prefetch(&h.energyStance);
            __builtin_prefetch(&h.subgroupIndex);
            // Where the tools write: the build target, and the first slot's
            // target and angles, the slot nearly every tool records into.
            __builtin_prefetch(&h.buildTarget);
            __builtin_prefetch(&h.weaponTarget[0]);
            __builtin_prefetch(&h.weaponYaw[0]);
            __builtin_prefetch(&h.weaponPitch[0]);
        }
        break;
    }
}

void SimUnit::prefetchPassLinked(TickPhase phase) const
{
    switch (phase) {
    case TickPhase::Plan:
        break;
    case TickPhase::Execute:
        prefetchToolList();
        break;
    case TickPhase::Record:
        prefetchToolList();
        // The record reads the agent's subgroup, a field of the navigation
        // world's block.
        if (navAgent_)
            __builtin_prefetch(&navAgent_->mSubGroup);
        break;
    }
}

void SimUnit::prefetchTargetReads() const
{
    __builtin_prefetch(static_cast<const SimEntity*>(this));
    __builtin_prefetch(&dead);
    __builtin_prefetch(&army_);
    __builtin_prefetch(&dynamicObj_);
    __builtin_prefetch(&reconRecord_);
}

void SimUnit::prefetchOrderReads() const
{
    __builtin_prefetch(&orderHandler);
    __builtin_prefetch(&planet_);
    __builtin_prefetch(&navAgent_);
    __builtin_prefetch(&status);
}

void SimUnit::prefetchOrderReadsLinked() const
{
    if (const OrderHandler* h = orderHandler.get())
        __builtin_prefetch(&h->orders);
}

void SimUnit::prefetchOrderQueue() const
{
    if (const OrderHandler* h = orderHandler.get(); h && !h->orders.empty())
        __builtin_prefetch(h->orders.data());
}

void SimUnit::prefetchTargetReadsLinked() const
{
    if (reconRecord_)
        reconRecord_->flags().prefetchFirstWord();
    if (dynamicObj_)
        __builtin_prefetch(dynamicObj_);
    if (const EntityHistory* e = history()) {
        const UnitHistory& h = static_cast<const UnitHistory&>(*e);
        __builtin_prefetch(&h.attachParent);
        __builtin_prefetch(&h.pos);
    }
}

void SimUnit::prefetchPositionKeys() const
{
    if (const EntityHistory* e = history()) {
        const UnitHistory& h = static_cast<const UnitHistory&>(*e);
        fetchLastKey(h.attachParent);
        fetchLastKey(h.pos);
    }
}

void SimUnit::prefetchToolList() const
{
    // The tools' pointers lie in a heap block of their own, which the turn
    // reads before it can ask for each tool's block.
    if (!tools_.empty())
        __builtin_prefetch(tools_.data());
}

void SimUnit::prefetchTools() const
{
    // Each tool is a block of its own, first read for its table of calls,
    // one wait after another in the tool loops.
    for (const std::unique_ptr<SimTool>& tool : tools_)
        __builtin_prefetch(tool.get());
}

void SimUnit::wakeUp()
{
    if (!reconUpdateTick_)
        reconUpdateTick_ = EntityTickHandle::create(this);
    ArmyEconomy& economy = army_->economy();
    if (energyIdle_) {
        economy.waitingDemand.energy -= nominalDemand_.energy;
        economy.waitingDemand.metal -= nominalDemand_.metal;
    }
    if (consumer_)
        consumer_->demand = spec_->consumption;
    energyIdle_ = false;
    // The listener runs this from inside its callback: it stays allocated,
    // already unlinked by the economy.
}

void SimUnit::record(int32_t from, int32_t to)
{
    const int32_t t = std::max(from, history()->spawnTime());
    UnitHistory& h = unitHistory();
    EntityHistory* e = history();
    prefetchTools();
    // Each curve keeps its keys in a heap block of its own, and an append
    // reads the last key first: the five are fetched together before the
    // first append waits on its own.
    fetchLastKey(h.movementStance);
    fetchLastKey(h.weaponStance);
    fetchLastKey(h.buildStance);
    fetchLastKey(h.energyStance);
    fetchLastKey(h.subgroupIndex);
    // Each tool's block and the keys its record appends to come in while
    // the stances are written.
    for (const std::unique_ptr<SimTool>& tool : tools_)
        tool->prefetchRecord(h);
    // The order handler writes the order and build queues when they change.
    h.movementStance.appendStep(e, kMovementStanceMask, t, movementStance);
    h.weaponStance.appendStep(e, kWeaponStanceMask, t, weaponStance);
    h.buildStance.appendStep(e, kBuildStanceMask, t, buildStance);
    h.energyStance.appendStep(e, kEnergyStanceMask, t, energyStance_);
    const nav::SubGroup* sub = navAgent_ ? navAgent_->mSubGroup : nullptr;
    h.subgroupIndex.appendStep(e, kSubgroupIndexMask, t, sub ? uint32_t(sub->id) : 0u);
    if (teleporter_)
        teleporter_->record(t, to);
    recordTools(t, to);
    recordStoredAmmo(to);
}

void SimUnit::setDead(int32_t t)
{
    if (isDead())
        return;
    fireDeathWeapon(t);
    if (!spec_->spawn_unit_on_death.empty()) {
        if (!planet_) {
            // The spawn form needs a planet; a unit dying in space spawns nothing.
            KY_LOG(Warn) << "SimUnit::setDead - [" << getDebugName() << "] died in space; \""
                            << spec_->spawn_unit_on_death << "\" is not spawned";
        } else if (const UnitSpec* s = loadUnitSpec(*world()->services->specLib, spec_->spawn_unit_on_death,
                                                    "SimUnit::setDead")) {
            const int32_t layer = dynamicObj_ ? dynamicObj_->worldLayer : 1;
            create(world(), army_, s, t, planet_.get(), getCurrentPosition(), getCurrentOrientation(), layer, true);
        }
    }
    Damageable::setDead(t);
    appendEvent(t, UnitEvent::Died);
    onDeath(t);
    if (!fullyBuilt_ || attachParentId(t) != kNoEntity) {
        setDestroyed(t);
    } else if (!spec_->deathDecals.empty() && planet_) {
        // Seeded by the sim second of death (not the wall clock), so that a
        // replayed game picks the same decal.
        uint32_t s = id() + uint32_t(t / 1000);
        s = s != 0 ? s * 2463534242u : 1u;
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        SimDynamicDecal::create(world(), planet_.get(), army_, spec_->deathDecals[s % spec_->deathDecals.size()],
                                getPosition(t), getOrientation(t));
    }
    if (!isDestroyed() && reconRecord_)
        reconRecord_->setState(ReconRecord::State::Dead);
    const int32_t ground = WL_LandHorizontal | WL_LandVertical | WL_Structure | WL_Seafloor | WL_WaterSurface;
    if (!isDestroyed() && dynamicObj_ && (dynamicObj_->worldLayer & ground) != 0 && isAirOrOrbitalMover(*spec_) &&
        !hasWreck(*spec_))
        setDestroyed(t);
}

void SimUnit::setDestroyed(int32_t t)
{
    if (isDestroyed())
        return;
    Damageable::setDestroyed(t);
    appendEvent(t, UnitEvent::Destroyed);
    onDestroyed();
}

void SimUnit::destroyAt(int32_t t)
{
    setDead(t);
    if (!isDestroyed()) {
        Damageable::setDestroyed(t);
        appendEvent(t, UnitEvent::Destroyed);
        onDestroyed();
    }
}

void SimUnit::onDamaged(float, int32_t t)
{
    if (!army_)
        return;
    if (combatUnit_)
        army_->inCombat[id()] = t;
    const int32_t attacker = lastDamageArmy;
    if (attacker >= 0 && size_t(attacker) < world()->armies.size())
        army_->noteAttacker(*this, attacker);
}

void SimUnit::onDeath(int32_t t)
{
    if (deathProcessed_)
        return;
    deathProcessed_ = true;
    if (army_) {
        ArmyEconomy& economy = army_->economy();
        if (energyIdle_) {
            economy.waitingDemand.energy -= nominalDemand_.energy;
            economy.waitingDemand.metal -= nominalDemand_.metal;
        }
        if (consumer_)
            consumer_->demand = spec_->consumption;
        energyIdle_ = false;

        const int32_t m = ky::saturatingInt32(spec_->build_metal_cost);
        if (fullyBuilt_) {
            ++army_->unitsLost;
            army_->metalLost += m;
        }
        const int32_t killer = lastDamageArmy;
        if (killer >= 0 && size_t(killer) < world()->armies.size() && uint32_t(killer) != army_->index() &&
            army_->isHostileTo(uint32_t(killer))) {
            SimArmy* k = world()->armies[size_t(killer)].get();
            ++k->enemyUnitsDestroyed;
            k->enemyMetalDestroyed += m;
            if (spec_->unit_types.contains(UnitType::Commander))
                ++k->enemyCommandersDestroyed;
        }
    }
    // A wreck carries out no orders: its tasks are stopped, which gives back
    // what they hold (economy nodes, reclaim counts, arm targets). Cargo,
    // the teleport facets, the celestial body, the thruster, the nearby-target
    // tick and the control point go below.
    if (orderHandler)
        orderHandler->shutdown();
    // Cargo never survives its carrier; a carried unit leaves its carrier's list.
    if (transporter_) {
        transporter_->shutdown(t, -1);
        transporter_.reset();
    }
    if (transportable_) {
        if (Transporter* carrier = transportable_->carrierTransporter())
            carrier->release(transportable_.get());
        transportable_.reset();
    }
    releaseTeleportFacets();
    if (celestialBody_) {
        if (world()->starSystem)
            world()->starSystem->removeBody(celestialBody_, t);
        celestialBody_ = nullptr;
    }
    if (thruster_) {
        if (thruster_->active && thruster_->resolver)
            thruster_->resolver->removeThruster(t, *thruster_);
        thruster_->active = false;
        thruster_->removed = true;
        thruster_.reset();
    }
    drop(celestialTick_);
    clearNearbyTargets();
    drop(nearbyTargetsTick_);
    releaseControlPoint(t);
    producer_.reset();
    consumer_.reset();
    storage_.reset();
    // The wreck stops where it is; an aircraft's wreck falls on with its motion.
    const bool wreck = hasWreck(*spec_);
    const bool flier = navAgent_ && navAgent_->isAirOrOrbital();
    ky::Vec3<float> velocity{};
    if (navAgent_) {
        if (wreck && flier && dynamicObj_)
            velocity = dynamicObj_->velocity;
        navAgent_->abort();
        // A wreck that should not block the ground lets go of its parking
        // stamp and never parks again.
        if (spec_->wreckage && spec_->wreckage->remove_ground_cost_stamp) {
            navAgent_->mPlacementFlags &= uint8_t(~nav::Agent::kParkingEnabled);
            nav::CostStampSet::destroy(navAgent_->mParkStamp);
        }
    }
    if (dynamicObj_ && wreck) {
        // Nothing pushes a wreck aside.
        dynamicObj_->allowPushing = false;
        if (flier) {
            dynamicObj_->velocity = velocity;
            dynamicObj_->prevVelocity = velocity;
            dynamicObj_->hasVelocity = true;
            dynamicObj_->anySurfaceMesh = true;
        }
    }
    if (dynamicObj_ && wreck && spec_->wreckage)
        dynamicObj_->collideWithTypes = spec_->wreckage->collision_types;
    destroyTools();
    if (army_)
        army_->addLostUnit(this);
    // Listed only by its army, which lets its units go before it is freed.
    if (ky::DListItem<SimUnit>::isLinked())
        army_->delist(*this);
    if (observerSet_)
        observerSet_->unregister();
    efficiencyListener_.reset();
    resumeListener_.reset();
    drop(reconUpdateTick_);
    releaseFactoryObjects(t);
}

void SimUnit::onDestroyed()
{
    if (destructionProcessed_)
        return;
    destructionProcessed_ = true;
    // The footprint leaves the navigation world before the body it stands on.
    destroyNavStructure();
    // The agent steers the body: it goes first.
    destroyNavAgent();
    if (dynamicObj_) {
        dynamicObj_->world().destroyDynamicObj(dynamicObj_);
        dynamicObj_ = nullptr;
    }
    drop(physicsTick_);
    buildStamp_.reset();
    // The destroyed branch of execute retires the unit once no other army
    // holds a ghost of it.
    if (reconRecord_) {
        reconRecord_->setState(ReconRecord::State::Destroyed);
        if (reconRecord_->isGhostedByOthers()) {
            reconRecord_->setForgetCallback([this] {
                if (!destroyedWaitTick_ && !retired_)
                    destroyedWaitTick_ = EntityTickHandle::create(this);
            });
            return;
        }
    }
    if (!destroyedWaitTick_)
        destroyedWaitTick_ = EntityTickHandle::create(this);
}

void SimUnit::retire(int32_t t)
{
    if (retired_)
        return;
    if (reconRecord_) {
        reconRecord_->setForgetCallback(nullptr);
        reconRecord_->unregister();
    }
    history()->setRetireTime(t);
    history()->markChanged();
    history()->noteMutation(t, kHistoryEndOfTime, kRetireTimeBit);
    if (planet_)
        planet_->removeEntity(this);
    retired_ = true;
}

void SimUnit::removeFromGame(int32_t t, int32_t)
{
    // The army's record of who removed the unit joins with the AI's events.
    dead = true;
    if (!isDestroyed())
        Damageable::setDestroyed(t);
    onDeath(t);
    onDestroyed();
    retire(t);
}

void SimUnit::fireDeathWeapon(int32_t t)
{
    const DeathWeaponSpec* weapon = spec_->death_weapon;
    if (!fullyBuilt_ || !weapon || !planet_)
        return;
    // The carrier's height when carried: a unit dropped from the air dies in the air.
    SimAttachable* attach = attachable();
    DynamicObj* body = attach && attach->parent() ? attach->parent()->dynamicObj() : dynamicObj_;
    const float height = body ? body->heightAboveGround : 0.0f;
    vorl::SpecLib& lib = *world()->services->specLib;
    const AmmoSpec* ground =
        weapon->ground_ammo_spec.empty() ? nullptr : loadSpec<AmmoSpec>(lib, weapon->ground_ammo_spec, nullptr);
    const AmmoSpec* air =
        weapon->air_ammo_spec.empty() ? nullptr : loadSpec<AmmoSpec>(lib, weapon->air_ammo_spec, nullptr);
    const AmmoSpec* ammo = height > weapon->air_height_threshold && air ? air : ground;
    if (!ammo)
        return;
    const ky::Vec3<float> p = getPosition(t);
    const ky::Vec3<float> d = p / (ky::length(p) + 1.1754944e-38f);
    if (ammo->damage_volume) {
        const float top = planet_->physics() ? planet_->physics()->planetRadius : planet_->getRadius();
        makeAmmoDamageVolume(planet_.get(), army_ ? int32_t(army_->index()) : -1, *ammo,
                             d * planet_->getMinGroundHeight(), d * (top + 400.0f),
                             splashUnitFilter(army_, *ammo, id()), isBurnableFeature);
    }
    leaveDecal(world(), planet_.get(), army_, ammo->impact_decals, p, ky::Quat<float>{});
    if (!ammo->sim_impact_effect.empty())
        SimAudioVisualEffect::create(world(), ammo->sim_impact_effect, t, t + kDeathEffectLifeMs, planet_.get(),
                                     army_, p, getOrientation(t));
}

void SimUnit::postRetireCleanup()
{
    if (orderHandler)
        orderHandler->shutdown();
    drop(physicsTick_);
    drop(teleporterTick_);
    drop(celestialTick_);
    clearNearbyTargets();
    drop(nearbyTargetsTick_);
    drop(constructionTick_);
    drop(destroyedWaitTick_);
    drop(reconUpdateTick_);
    drop(phasingTick_);
    if (recordRequested_) {
        unrequestTick(TickPhase::Record);
        recordRequested_ = false;
    }
    SimEntity::postRetireCleanup();
}

void SimUnit::detachFromWorld()
{
    if (orderHandler && world()) {
        // The tasks go without being stopped: a stop acts on the world (an
        // agent to halt, a half-built unit to remove), whose planets may have
        // left it already.
        for (TaskStack* stack : {orderHandler->orderStack, orderHandler->backgroundStack})
            if (stack)
                stack->deleteAll();
        orderHandler->shutdown();
    }
    // Forgotten, not destroyed: the planet's worlds go with the sim.
    navStructure_ = nullptr;
    navAgent_ = nullptr;
    dynamicObj_ = nullptr;
    celestialBody_ = nullptr;
    if (world()) {
        drop(physicsTick_);
        drop(teleporterTick_);
        drop(celestialTick_);
        drop(nearbyTargetsTick_);
        drop(constructionTick_);
        drop(destroyedWaitTick_);
        drop(reconUpdateTick_);
        drop(phasingTick_);
        if (recordRequested_) {
            unrequestTick(TickPhase::Record);
            recordRequested_ = false;
        }
        if (transportable_)
            transportable_->clearLinks();
    }
    if (transporter_)
        transporter_->clearCargo();
    if (teleporter_)
        teleporter_->forgetPartner();
    if (attachable_)
        attachable_->clearLinks();
    destroyTools();
    clearNearbyTargets();
    detachFactoryObjects();
    // The recon objects go while the database is still there.
    observerSet_.reset();
    if (reconRecord_) {
        reconRecord_->setForgetCallback(nullptr);
        reconRecord_->unregister();
        reconRecord_ = nullptr;
    }
    buildStamp_.reset();
    producer_.reset();
    consumer_.reset();
    storage_.reset();
    efficiencyListener_.reset();
    resumeListener_.reset();
    // Listed only by its army, which lets its units go before it is freed.
    if (ky::DListItem<SimUnit>::isLinked())
        army_->delist(*this);
    if (thruster_ && thruster_->active && thruster_->resolver)
        thruster_->resolver->forgetThruster(this);
    thruster_.reset();
    controlPointFeature_ = nullptr;
    if (planet_)
        planet_->removeEntity(this);
    planet_ = nullptr;
    SimEntity::detachFromWorld();
}

void SimUnit::postLoadFixup(int32_t t)
{
    // A recorded parent that is missing, not attachable or below this unit
    // would stop the server at the first transform: the load fails instead.
    if (!isDead() && attachable_ && !attachable_->postLoadFixup(t))
        throw std::runtime_error("unit " + std::to_string(id()) + " [" + getDebugName() +
                                 "] cannot be attached to its recorded parent");
    if (const uint32_t parentId = attachParentId(t); !isDead() && parentId != kNoEntity) {
        SimEntity* parent = world()->getEntity(parentId);
        if (!parent || !parent->positionable())
            throw std::runtime_error("unit " + std::to_string(id()) + " [" + getDebugName() +
                                     "] is attached to entity " + std::to_string(parentId) +
                                     ", which the load does not hold");
    }
    // The agent, and with it the maneuver task the unit had above its
    // weapons' tasks, as a unit set up in a running game has them: without
    // the task a loaded gunner would stop chasing what its weapon targets.
    if (spec_->navigation && spec_->physics && planet_ && !isDestroyed() && dynamicObj_ && !navAgent_) {
        createNavAgent(t);
        if (!isDead())
            addManeuverTask();
    }
    // The orders come back before the celestial body, whose trip goes on
    // toward the front order's target.
    if (!isDead() && orderHandler) {
        if (attachable_ && attachable_->isAttached())
            orderHandler->setStacksEnabled(false);
        orderHandler->relinkAfterLoad(t);
    }
    if (!isDead() && transportable_)
        transportable_->postLoadFixup(t, attachParentId(t));
    if (!isDead() && teleporter_)
        teleporter_->postLoadFixup(t);
    if (!isDead() && fullyBuilt_)
        registerObserverItems(t);
    if (!isDead() && army_)
        army_->enlist(*this);
    if (celestialBody_)
        restoreCelestialBody(t);
    // A living unit riding a parent joins its planet only now that the
    // attach fix-up has placed it.
    if (planet_ && !isDead() && !planet_->units.contains(id()))
        planet_->addEntity(this);
    else if (planet_)
        planet_->units[id()] = this;
    const int32_t state = isDestroyed() ? 3 : isDead() ? 2 : fullyBuilt_ ? 1 : 0;
    makeReconRecord(state, getPosition(world()->now()));
    if (reconRecord_)
        reconRecord_->update(spec_->recon.observable, t, false);
    updateReconLayer(getCurrentPosition());
}
