// SimUnit set-up: the step both constructors end in, which turns the unit
// spec into working parts, and the small operations tasks and facets call
// (stop, carried mode, phasing).
#include <map>

#include "history/UnitHistory.h"
#include "ky/Json.h"
#include "ky/Log.h"
#include "ky/Saturate.h"
#include "nav/Agent.h"
#include "nav/AgentSpec.h"
#include "nav/NavWorld.h"
#include "physics/PhysicsSpec.h"
#include "physics/WorldLayer.h"
#include "physics/celestial/CelestialBody.h"
#include "physics/celestial/CelestialSystem.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "sim/armies/SimArmy.h"
#include "sim/entities/SimDynamicDecal.h"
#include "sim/orders/AutoBuilderTasks.h"
#include "sim/orders/OrderHandler.h"
#include "sim/planets/OrbitalThrustResolver.h"
#include "sim/planets/SimPlanet.h"
#include "sim/projectiles/SimProjectile.h"
#include "sim/units/ReconObserverSet.h"
#include "sim/units/ReconRecord.h"
#include "sim/units/SimAttachable.h"
#include "sim/units/Teleporter.h"
#include "sim/tools/SimBuildArm.h"
#include "sim/tools/SimWeapon.h"
#include "sim/units/SimUnit.h"
#include "sim/units/Transporter.h"
#include "sim/world/Sim.h"
#include "sim/world/SimServices.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "specs/FactorySpec.h"
#include "specs/OrbitalThrusterSpec.h"
#include "specs/SpecCallbacks.h"
#include "specs/TeleporterSpec.h"
#include "specs/ToolSpec.h"
#include "specs/TransporterSpec.h"
#include "specs/UnitSpec.h"
#include "vorl/resources/ResourceSystem.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/VexaResource.h"

namespace {

// The `model` entry for a layer: arrays are keyed by each entry's "layer"
// (a later entry replaces an earlier one of the same layer); without an
// entry for the layer, the array's first. A single object is its own entry.
ky::Json modelEntry(const ky::Json& model, int32_t layer)
{
    // The fallback at the end reads model.at(0), which needs at least one entry, so a value of
    // size 0 is handed back as it is.
    if (model.size() == 0)
        return model;
    std::map<int32_t, ky::Json> byLayer;
    for (uint64_t i = 0; i < model.size(); ++i) {
        ky::Json entry = model.at(i);
        // An entry that names no layer is filed under key 0. Two such entries share that key, and
        // the second replaces the first.
        int32_t l = 0;
        std::string name = entry.get("layer").toString("null");
        if (name != "null")
            worldLayerFromString(l, name, 0);
        byLayer[l] = entry;
    }
    auto it = byLayer.find(layer);
    // With entries for layers A, B and B again, a request for B gets the third entry, and a
    // request for C finds no key and gets the first.
    return it != byLayer.end() ? it->second : model.at(0);
}

}  // namespace

// newUnit separates a unit made in play, whose starting health, stance and reclaim value are
// written here, from a loaded one, whose recorded values must not be written over. The order
// matters: factory slots come before the first build, the economy nodes and tools before the
// nominal demand that sums them, the attach facet before the transportable one, and the body
// before the agent that steers it.
void SimUnit::setup(int32_t t, int32_t layer, bool newUnit)
{
    const UnitSpec& spec = *spec_;
    // Dead and destroyed are separate stages. A wreck, dead but not destroyed, still gets its
    // model and physics body, but no attach facet, tools, transport facets or thruster. A
    // destroyed unit gets no body either.
    const bool dead = isDead();
    const bool destroyed = isDestroyed();
    UnitHistory& h = unitHistory();

    if (!orderHandler)
        orderHandler = OrderHandler::create(world(), this);

    if (!spec.model.isNull()) {
        // If a body exists already, its layer wins over the argument. This read has to come before
        // that body is destroyed further down.
        ky::Json entry = modelEntry(spec.model, dynamicObj_ ? dynamicObj_->worldLayer : layer);
        std::string filename = entry.get("filename").toString("null");
        vorl::ResourceSystem* resources = world()->services->specLib->resourceSystem();
        if (!filename.empty() && resources)
            model_ = resources->fetchBlocking<vorl::VexaResource>(filename, {});
        // The ground under a new unit's model; a loaded game has its decal already.
        const std::string skirt = entry.get("skirt_decal").toString("");
        if (newUnit && !skirt.empty() && planet_)
            SimDynamicDecal::create(world(), planet_.get(), army_, skirt, getPosition(t), getOrientation(t));
    }

    if (newUnit)
        initHealth(spec.max_health, t);
    wreckageHealthFrac = spec.wreckage_health_frac;

    if (spec.attachable && !dead) {
        // The facet works on the unit's own history curves through these pointers, so the history
        // has to outlive it.
        SimAttachable::Bindings b{{&h.attachParent, history(), kAttachParentMask},
                                  {&h.attachBone, history(), kAttachBoneMask},
                                  {&h.pos, history(), kPosMask},
                                  {&h.orient, history(), kOrientMask}};
        attachable_ = std::make_unique<SimAttachable>(this, spec.attachable, b);
    }

    if (reconRecord_)
        reconRecord_->update(spec.recon.observable, t, newUnit);

    if (spec.factory) {
        // There is one slot per spawn point, so a slot number is also an index into spawn_points;
        // addDefaultFactoryItems relies on that. The slots must exist before the initial build is
        // issued.
        resizeFactorySlots(spec.factory->spawn_points.size());
        if (newUnit) {
            buildStance = spec.factory->default_build_stance;
            if (!spec.factory->initial_build_spec.empty())
                world()->issueFactoryBuild({this}, spec.factory->initial_build_spec, false, 1);
        }
    }

    if (fullyBuilt_) {
        if (newUnit) {
            // A unit that starts complete never passes through executeBuilding, which feeds health
            // in step with build progress, so the whole amount is added at once.
            adjustHealth(world(), spec.max_health, t);
            // The duration is kForever - t so that the regeneration ends at kForever and not past
            // it. A unit finished later gets the same from executeBuilding, counted from its
            // completion time.
            if (spec.passive_health_regen != 0)
                adjustHealthPerSecond(world(), spec.passive_health_regen, t, kForever - t);
        }
        // Economy nodes are live objects, so a loaded unit needs them made again too. A dead unit
        // is turned away inside the call.
        registerEconomy();
        if (newUnit) {
            // A loaded unit registers its sensors in postLoadFixup instead, and a construction
            // site does so when it completes.
            registerObserverItems(t);
            addDefaultFactoryItems(t);
        }
        bindControlPoint(t);
        // A loaded unit is not new to the AI: a brain takes the units it finds at its start.
        if (newUnit && army_)
            army_->addCompletedUnit(this);
    }

    decayCoolDown = spec.atrophy_cool_down;
    decayRate = spec.atrophy_rate;
    cost = spec.build_metal_cost;
    if (newUnit) {
        setTotalReclaimValue(spec.build_metal_cost, t);
        if (spec.build_metal_cost > 0)
            remaining.curve->appendImpulse(remaining.history, remaining.mask, t, spec.build_metal_cost);
    }

    // A wreck gave its tools up when it died: a loaded one gets none back.
    if (!dead) {
        LoadTools();
        if (!newUnit)
            for (const std::unique_ptr<SimTool>& tool : tools_)
                tool->restoreFromHistory(t, h);
    }

    // An earlier body is given up together with its tick before a new one is made, so the unit
    // never holds two.
    if (dynamicObj_) {
        dynamicObj_->world().destroyDynamicObj(dynamicObj_);
        dynamicObj_ = nullptr;
        drop(physicsTick_);
    }
    if (spec.physics && planet_ && planet_->physics() && !destroyed) {
        // An attached unit takes its place from its parent, so its body is created at the zero
        // position with the default orientation and not from the unit's own curves.
        const bool free = h.attachParent.sample(t) == kNoEntity;
        createPhysicsBody(free ? h.pos.sample(t) : ky::Vec3<float>{},
                          free ? h.orient.sample(t) : ky::Quat<float>{}, !free);
        // A loaded body stands where the save has it and goes on moving or
        // resting as it did, not as placement at construction left it.
        if (!newUnit && free)
            dynamicObj_->restoreRecordedMotion(t - Sim::kTickMs, t);
        // Nothing pushes a site under construction aside; completion gives
        // the body its spec's pushing back.
        if (!fullyBuilt_)
            dynamicObj_->allowPushing = false;
    }
    // A unit in space (only a loaded one is made there) flies on as a body of
    // the star system; its orbit comes back at the load fix-up.
    if (!planet_ && !dead && h.attachParent.sample(t) == kNoEntity && !celestialBody_ &&
        world()->starSystem) {
        // onDeath takes this body out of the star system again and drops the tick made below.
        celestialBody_ = world()->starSystem->addBody(int32_t(id()), h.pos.sample(world()->now()),
                                                      ky::Vec3<float>{}, 10.0f, 10.0f, false);
        bindCelestialBody();
        applyCelestialSpeed();
        celestialTick_ = EntityTickHandle::create(this);
    }

    // A loaded unit gets its agent at the load fix-up.
    if (newUnit && spec.navigation) {
        // createNavAgent does nothing while an agent exists, so an earlier one has to go first or
        // the new body would be left without an agent.
        destroyNavAgent();
        if (spec.physics && planet_ && !destroyed)
            createNavAgent(t);
    }

    if (!dead && spec.transporter && !transporter_)
        transporter_ = std::make_unique<Transporter>(this, spec.transporter);
    if (!dead && spec.transportable && !transportable_) {
        // Every use of the facet goes through the attach facet, so a unit
        // without one gets none rather than a facet that cannot work.
        if (!attachable_) {
            KY_LOG(Error) << "Transportable error for [" << getDebugName()
                          << "]. Entity must have SimAttachable component.";
        } else {
            transportable_ = std::make_unique<Transportable>(this, spec.transportable);
            // When the carrier dies, the cargo's own death weapon goes off at the time passed in.
            // The callback captures this, which holds because the unit owns the facet.
            if (spec.death_weapon)
                transportable_->carrierDeathCallback = [this](int32_t time) { fireDeathWeapon(time); };
        }
    }
    if (!dead)
        createTeleportFacets(t);
    // The record is made for a construction site as well, but joins the resolver only once the
    // unit is built; executeBuilding adds it at completion. The active flag keeps it from being
    // added twice and tells onDeath whether there is anything to remove.
    if (spec.orbital_thruster && !dead && !thruster_) {
        thruster_ = std::make_unique<OrbitalThrusterRecord>();
        thruster_->unit = this;
        thruster_->resolver = planet_ ? planet_->thrustResolver() : nullptr;
        thruster_->thrust = spec.orbital_thruster->power;
        if (fullyBuilt_ && thruster_->resolver) {
            thruster_->resolver->addThruster(t, *thruster_);
            thruster_->active = true;
        }
    }

    // Both types are required: onDamaged notes the unit in its army's inCombat only when this is
    // set.
    combatUnit_ = spec.unit_types.contains(UnitType::Mobile) && spec.unit_types.contains(UnitType::Offense);

    // Nominal demand: what the build arm, the energy- and metal-fed weapons,
    // a teleporter and the consumer node ask for together.
    ResourcesMessage perSecond;
    if (const SimBuildArm* arm = getBuildArm()) {
        perSecond.energy += arm->spec()->construction_demand.energy;
        perSecond.metal += arm->spec()->construction_demand.metal;
    }
    // Tools that are not weapons, and weapons fed by neither energy nor metal, add nothing.
    for (const std::unique_ptr<SimTool>& tool : tools_) {
        const SimWeapon* w = tool->asWeapon();
        if (w && w->spec()->ammo_source == AmmoSource::Energy)
            perSecond.energy += w->spec()->ammo_demand;
        else if (w && w->spec()->ammo_source == AmmoSource::Metal)
            perSecond.metal += w->spec()->ammo_demand;
    }
    // Half of the teleporter's demand is counted: a demand of 1000 adds 500.
    if (spec.teleporter)
        perSecond.energy += 0.5f * spec.teleporter->energy_demand;
    // registerEconomy set this demand above; it is zero unless the energy stance is Consume.
    if (consumer_) {
        perSecond.energy += consumer_->demand.energy;
        perSecond.metal += consumer_->demand.metal;
    }
    // The sums are per second and are stored per tenth of a second: a build arm asking 1000 energy
    // and 10 metal plus a weapon asking 200 energy gives 120 energy and 1 metal. wakeUp and
    // onDeath subtract this amount from the army's waitingDemand, so it must not change while the
    // unit is energy-idle.
    nominalDemand_ = ResourcesMessage{perSecond.energy / 10.0f, perSecond.metal / 10.0f};
}

// Runs when the unit is complete, from setup or from executeBuilding. The unit owns the nodes and
// onDeath frees them.
void SimUnit::registerEconomy()
{
    if (isDead() || !army_)
        return;
    const UnitSpec& spec = *spec_;
    ArmyEconomy& economy = army_->economy();
    // One nonzero resource is enough for a node, here and in the two blocks below.
    if (spec.consumption.energy != 0 || spec.consumption.metal != 0) {
        consumer_ = std::make_unique<ArmyEconomy::Node>();
        consumer_->startTime = -1;
        // The node is linked even with zero demand, so that wakeUp can later switch consumption on
        // by setting the demand alone.
        consumer_->demand = energyStance_ == EnergyStance::Consume ? spec.consumption : ResourcesMessage{};
        economy.link(*consumer_);
    }
    if (spec.production.energy != 0 || spec.production.metal != 0) {
        producer_ = std::make_unique<ArmyEconomy::Node>();
        producer_->startTime = -1;
        producer_->production = spec.production;
        economy.link(*producer_);
    }
    if (spec.storage.energy != 0 || spec.storage.metal != 0) {
        storage_ = std::make_unique<ArmyEconomy::StorageNode>();
        storage_->capacity = spec.storage;
        economy.link(*storage_);
    }
}

void SimUnit::registerObserverItems(int32_t t)
{
    if (!observerSet_)
        return;
    observerSet_->registerItems(spec_->recon.observer, reconPosition(t));
    // An earlier listener is dropped first, so registering again does not leave a second one
    // behind.
    efficiencyListener_.reset();
    if (!observerSet_->items().empty() && spec_->energy_efficiency_requirement > 0 && army_) {
        efficiencyListener_ = std::make_unique<ArmyEconomy::Listener>();
        // A unit at rest skips its recon update in executeFullyBuilt. The tick requested here
        // makes the next execute refresh the emitters, so a change in efficiency also reaches
        // sensors that do not move.
        efficiencyListener_->callback = [this] {
            if (!reconUpdateTick_)
                reconUpdateTick_ = EntityTickHandle::create(this);
        };
        army_->economy().addEfficiencyListener(*efficiencyListener_);
    }
    const ky::Vec3<float> at = getCurrentPosition();
    updateReconLayer(at);
    updateReconEmitters(at);
}

ky::Vec3<float> SimUnit::reconPosition(int32_t t)
{
    const UnitHistory& h = unitHistory();
    // While the unit is attached, its place has to be worked out through the parent, so the pos
    // curve is read only for a free unit.
    return h.attachParent.sample(t) == kNoEntity ? h.pos.sample(t) : evalTransform(t).translation();
}

// Puts one finished projectile into a free slot for each default_ammo path. A path that fails is
// logged and skipped, and the others are still tried.
void SimUnit::addDefaultFactoryItems(int32_t t)
{
    if (!spec_->factory || !planet_ || !army_)
        return;
    for (const std::string& path : spec_->factory->default_ammo) {
        // The slot is taken only by the binding at the end of the loop body, so a path that fails
        // on its bone or spec leaves it free for the next one.
        const int32_t slot = findFreeFactorySlot();
        if (slot < 0)
            continue;
        const std::string& bone = spec_->factory->spawn_points[size_t(slot)];
        ky::Mat4 spawn;
        if (!getBoneWorldTransform(t, bone, spawn)) {
            KY_LOG(Warn) << "SimUnit::addDefaultFactoryItems: Could not resolve spawn point for bone [" << bone << "]";
            continue;
        }
        const AmmoSpec* ammo = loadSpec<AmmoSpec>(*world()->services->specLib, path, nullptr);
        if (!ammo) {
            KY_LOG(Warn) << "SimUnit::addDefaultFactoryItems: Could not load spec [" << path << "]";
            continue;
        }
        TargetMessage none;
        none.planetId = 0xFFFFFFFFu;
        ky::Ref<SimProjectile> p = SimProjectile::create(world(), planet_.get(), army_, t, ammo, none,
                                                         spawn.translation(), ky::Quat<float>::fromMatrix(spawn),
                                                         true, false);
        createFactoryObjectBinding(p.get(), slot);
    }
}

void SimUnit::stop()
{
    if (orderHandler)
        orderHandler->stopAll();
    if (navAgent_)
        navAgent_->leaveSubGroup();
    clearWeaponTargets();
    if (spec_->stop_clears_nearby_targets)
        clearNearbyTargets();
    if (teleporter_)
        teleporter_->unlink();
    // A unit already marked idle has been reported, so it is not added to the army's idle units a
    // second time.
    if ((status & kIdle) != 0)
        return;
    // Cancelled tasks end no order: the stack-empty step that reports an
    // idle unit does not run, so the unit reports itself.
    status |= kIdle;
    if (army_)
        army_->addIdleUnit(this);
}

// Attaching cancels the unit's tasks and disables its stacks and agent, since the parent now
// decides where it is; detaching enables them again. A loaded unit that is attached gets its
// stacks disabled in postLoadFixup.
void SimUnit::onAttachmentChanged(int32_t t)
{
    const bool attached = attachable_ && attachable_->isAttached();
    if (attached) {
        clearWeaponTargets();
        if (orderHandler) {
            orderHandler->stopAll();
            orderHandler->setStacksEnabled(false);
        }
    } else if (orderHandler) {
        orderHandler->setStacksEnabled(true);
    }
    if (navAgent_)
        navAgent_->setActive(!attached);
    if (attached && autoRepairTask)
        autoRepairTask->suspend(t);
}

// Needs the physics body, so it must run after createPhysicsBody; without a body or a navigation
// world it does nothing.
void SimUnit::createNavAgent(int32_t t)
{
    nav::NavWorld* nav = planet_ ? planet_->navWorld() : nullptr;
    if (!nav || !dynamicObj_ || navAgent_)
        return;
    const bool free = unitHistory().attachParent.sample(t) == kNoEntity;
    // A site or an attached unit gets an inactive agent. Completion in executeBuilding or
    // detaching in onAttachmentChanged activates it later.
    navAgent_ = nav->createAgent(dynamicObj_, spec_->navigation, fullyBuilt_ && free);
}

// onDestroyed calls this before it destroys the body, because the agent steers that body.
void SimUnit::destroyNavAgent()
{
    if (!navAgent_)
        return;
    if (nav::NavWorld* nav = planet_ ? planet_->navWorld() : nullptr)
        nav->destroyAgent(navAgent_);
    navAgent_ = nullptr;
}

void SimUnit::setPhasing(int32_t t, float durationSec, float healthFrac)
{
    // The tests are written as negations so that NaN is refused as well: NaN > 0 is false, so the
    // method returns. The fraction must lie strictly between 0 and 1.
    if (!(durationSec > 0) || !(healthFrac > 0) || !(healthFrac < 1))
        return;
    if (isPhasing()) {
        KY_LOG(Error) << "SimUnit::setPhasing called when unit was already phasing. [" << spec_->id << "]";
        return;
    }
    UnitHistory& h = unitHistory();
    h.teleportableParameters.appendStep(history(), kTeleportableParametersMask, world()->now(),
                                        TeleportableParameters{kNoEntity, TeleportableState::Phasing});
    clearWeaponTargets();
    if (orderHandler) {
        orderHandler->stopAll();
        orderHandler->setStacksEnabled(false);
    }
    if (navAgent_)
        navAgent_->setActive(false);
    // Others push a phasing unit aside (after the stop above, whose halt
    // gives the body its spec's pushing back).
    if (dynamicObj_)
        dynamicObj_->allowPushing = true;
    const float before = health.curve->sample(t);
    const float after = before * healthFrac;
    health.curve->appendImpulse(health.history, health.mask, t, after);
    // The rate gives back over the duration what was just taken. With 1000 health, a fraction of
    // 0.25 and 3 seconds, health starts at 250 and regains 250 per second. The rate is fixed here,
    // so damage taken while phasing is not made up for.
    phasingRate_ = (before - after) / durationSec;
    // The addition saturates, so a very long duration cannot wrap round to an end time in the
    // past.
    phasingEndMs_ = ky::addMsSaturated(t, durationSec * 1000.0f);
    phasingTick_ = EntityTickHandle::create(this);
}

void SimUnit::updatePhasing(int32_t from, int32_t to)
{
    if (!isPhasing())
        return;
    // The rate is per second and the tick is in milliseconds: 100 ms at 250 per second adds 25
    // health, spread over the tick.
    adjustHealth(world(), float(to - from) * 0.001f * phasingRate_, from, to - from);
    // The test is on the start of the tick: with an end at 13000, a tick from 12950 to 13050 still
    // belongs to the phase, and the first one starting at 13000 or later closes it.
    if (from >= phasingEndMs_) {
        if (orderHandler)
            orderHandler->setStacksEnabled(true);
        if (navAgent_)
            navAgent_->setActive(true);
        if (dynamicObj_) {
            // Undoes the pushing that setPhasing allowed by going back to the values in the body's
            // spec.
            dynamicObj_->allowPushing = dynamicObj_->spec().allowPushing;
            dynamicObj_->pushSideways = dynamicObj_->spec().pushSideways;
        }
        phasingEndMs_ = -1;
        phasingRate_ = 0;
        drop(phasingTick_);
        unitHistory().teleportableParameters.appendStep(history(), kTeleportableParametersMask, world()->now(),
                                                        TeleportableParameters{kNoEntity, TeleportableState::Idle});
    }
}
