#include "sim/units/SimUnit.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "history/HistoryWorld.h"
#include "history/UnitHistory.h"
#include "ky/Fatal.h"
#include "ky/Log.h"
#include "ky/Mat3.h"
#include "nav/CostStampSet.h"
#include "nav/CostStampSpec.h"
#include "nav/NavWorld.h"
#include "nav/VoxelOctree.h"
#include "nav/path/NavStructure.h"
#include "nav/path/PathGraph.h"
#include "nav/path/Voxel.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"
#include "sim/armies/SimArmy.h"
#include "sim/entities/FactoryObjectBinding.h"
#include "sim/orders/AutoBuilderTasks.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/TaskStack.h"
#include "sim/features/SimFeature.h"
#include "sim/planets/OrbitalThrustResolver.h"
#include "sim/planets/SimPlanet.h"
#include "sim/tools/SimTool.h"
#include "sim/units/ReconDatabase.h"
#include "sim/units/ReconObserverSet.h"
#include "sim/units/ReconRecord.h"
#include "sim/units/SimAttachable.h"
#include "sim/units/Transporter.h"
#include "sim/units/Teleporter.h"
#include "sim/units/Useable.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"
#include "vorl/resources/VexaResource.h"

namespace {

std::unique_ptr<UnitHistory> spawnHistory(SimWorld* world, SimArmy* army, const UnitSpec* spec, int32_t time)
{
    return std::make_unique<UnitHistory>(world->historyWorld, world->nextEntityId(), time, spec->id, army->id());
}

// The history the SimEntity base was built on; units are built only on unit histories.
UnitHistory& unitHistoryOf(SimEntity* entity) { return static_cast<UnitHistory&>(*entity->history()); }

template <class Curve>
CurveBinding<Curve> bind(SimEntity* entity, Curve& curve, uint64_t mask)
{
    return CurveBinding<Curve>{&curve, entity->history(), mask};
}

}  // namespace

ky::Ref<SimUnit> SimUnit::create(SimWorld* world, SimArmy* army, const UnitSpec* spec, int32_t time,
                                 SimPlanet* planet, const ky::Vec3<float>& position,
                                 const ky::Quat<float>& orientation, int32_t layer, bool fullyBuilt)
{
    return ky::Ref<SimUnit>(new SimUnit(world, army, spec, time, planet, position, orientation, layer, fullyBuilt));
}

ky::Ref<SimUnit> SimUnit::createFromHistory(SimWorld* world, std::unique_ptr<UnitHistory>&& history,
                                            const UnitSpec* spec)
{
    // Checked before the entity registers itself: a damaged save fails its
    // load here instead of stopping the server at the first sample.
    const UnitHistory& h = *history;
    const std::pair<const char*, bool> required[] = {
        {"planet", h.planet.empty()},
        {"attach_parent", h.attachParent.empty()},
        {"attach_bone", h.attachBone.empty()},
        {"pos", h.pos.empty()},
        {"orient", h.orient.empty()},
        {"built_frac", h.builtFrac.empty()},
        {"health", h.health.empty()},
        {"max_health", h.maxHealth.empty()},
        {"movement_stance", h.movementStance.empty()},
        {"weapon_stance", h.weaponStance.empty()},
        {"build_stance", h.buildStance.empty()},
        {"energy_stance", h.energyStance.empty()},
    };
    for (const auto& [name, empty] : required)
        if (empty)
            throw std::runtime_error("unit history " + std::to_string(h.id()) + " [" + h.specid + "] has no \"" +
                                     name + "\" keys");
    if (!spec)
        throw std::runtime_error("unit history " + std::to_string(h.id()) + " has no unit spec");
    return ky::Ref<SimUnit>(new SimUnit(world, std::move(history), spec));
}

SimUnit::SimUnit(SimWorld* world, SimArmy* army, const UnitSpec* spec, int32_t time, SimPlanet* planet,
                 const ky::Vec3<float>& position, const ky::Quat<float>& orientation, int32_t layer,
                 bool fullyBuilt)
    : SimEntity(world, spawnHistory(world, army, spec, time)),
      Damageable(world, bind(this, unitHistoryOf(this).health, kHealthMask),
                 bind(this, unitHistoryOf(this).maxHealth, kMaxHealthMask)),
      Reclaimable(bind(this, unitHistoryOf(this).currentReclaimValue, kCurrentReclaimValueMask),
                  bind(this, unitHistoryOf(this).totalReclaimValue, kTotalReclaimValueMask), time,
                  [this](int32_t t) { destroyAt(t); }),
      Buildable(time, bind(this, unitHistoryOf(this).builtFrac, kBuiltFracMask), fullyBuilt),
      army_(army),
      spec_(spec),
      planet_(planet),
      fullyBuilt_(fullyBuilt)
{
    makeReconRecord(fullyBuilt ? 1 : 0, position);
    if (world->reconDatabase && army)
        observerSet_ = std::make_unique<ReconObserverSet>(world->reconDatabase.get(), int32_t(army->index()),
                                                          int32_t(planet->id()));
    UnitHistory& h = unitHistory();
    EntityHistory* e = history();
    const uint32_t planetId = planet->id();
    h.celestialItinerary.appendStep(e, kCelestialItineraryMask, time, {});
    h.orbitalParameters.appendStep(e, kOrbitalParametersMask, time, OrbitalParameters{});  // no well, no target
    h.planet.appendStep(e, kPlanetMask, time, planetId);
    h.attachParent.appendStep(e, kAttachParentMask, time, kNoEntity);
    h.attachBone.appendStep(e, kAttachBoneMask, time, std::string());
    h.planet.appendStep(e, kPlanetMask, time, planetId);
    h.pos.appendImpulse(e, kPosMask, time, position);
    h.orient.appendImpulse(e, kOrientMask, time, orientation);
    h.builtFrac.appendImpulse(e, kBuiltFracMask, time, fullyBuilt ? 1.0f : 0.0f);
    h.movementStance.appendStep(e, kMovementStanceMask, time, MovementStance::HoldPosition);
    h.enable.appendStep(e, kEnableMask, time, false);
    h.orderQueue.appendStep(e, kOrderQueueMask, time, {});
    h.buildQueue.appendStep(e, kBuildQueueMask, time, {});
    h.buildTarget.appendStep(e, kBuildTargetMask, time, kNoEntity);
    h.observabilityFlags.appendStep(e, kObservabilityFlagsMask, time, ky::BitVec());
    h.weaponStance.appendStep(e, kWeaponStanceMask, time, WeaponStance::AtWill);
    h.weaponCurrentAmmo.appendImpulse(e, kWeaponCurrentAmmoMask, time, 0.0f);
    h.energyStance.appendStep(e, kEnergyStanceMask, time, EnergyStance::Consume);
    h.buildStance.appendStep(e, kBuildStanceMask, time, BuildStance::Normal);
    h.events.appendEvent(e, kEventsMask, time, UnitEvent::Spawned);
    h.linkedEntity.appendStep(e, kLinkedEntityMask, time, kNoEntity);
    h.teleportableParameters.appendStep(e, kTeleportableParametersMask, time, TeleportableParameters{});
    h.subgroupIndex.appendStep(e, kSubgroupIndexMask, time, 0u);
    h.meshHidden.appendStep(e, kMeshHiddenMask, time, false);
    for (int i = 0; i < UnitHistory::kWeaponSlots; ++i) {
        h.weaponTarget[i].appendStep(e, kWeaponTargetMask << i, time, kNoEntity);
        h.weaponPitch[i].appendImpulse(e, kWeaponPitchMask << i, time, 0.0f);
        h.weaponYaw[i].appendImpulse(e, kWeaponYawMask << i, time, 0.0f);
    }
    finish(time, layer, true);
}

SimUnit::SimUnit(SimWorld* world, std::unique_ptr<UnitHistory> history, const UnitSpec* spec)
    : SimEntity(world, std::move(history)),
      Damageable(world, bind(this, unitHistoryOf(this).health, kHealthMask),
                 bind(this, unitHistoryOf(this).maxHealth, kMaxHealthMask)),
      Reclaimable(bind(this, unitHistoryOf(this).currentReclaimValue, kCurrentReclaimValueMask),
                  bind(this, unitHistoryOf(this).totalReclaimValue, kTotalReclaimValueMask),
                  [this](int32_t t) { destroyAt(t); }),
      Buildable(bind(this, unitHistoryOf(this).builtFrac, kBuiltFracMask)),
      army_(nullptr),
      spec_(spec)
{
    const int32_t t = world->now();
    UnitHistory& h = unitHistory();
    for (const ky::Ref<SimArmy>& a : world->armies)
        if (a->id() == h.army)
            army_ = a.get();
    planet_ = world->getPlanet(h.planet.sample(t));
    movementStance = h.movementStance.sample(t);
    weaponStance = h.weaponStance.sample(t);
    buildStance = h.buildStance.sample(t);
    energyStance_ = h.energyStance.sample(t);
    fullyBuilt_ = h.builtFrac.sample(t) >= 1.0f;
    // A wreck may stand below zero health (down to its wreckage fraction):
    // whether it went is its Destroyed event's to say, not its health, or a
    // damaged wreck would come back without its body.
    if (dead) {
        destroyed = false;
        for (const auto& key : h.events.keys())
            if (key.time <= t && int32_t(key.value) == int32_t(UnitEvent::Destroyed))
                destroyed = true;
    }
    deathProcessed_ = isDead();
    destructionProcessed_ = isDestroyed();
    // The record waits for the load fix-up; a dead unit's set stays empty.
    if (world->reconDatabase && army_)
        observerSet_ = std::make_unique<ReconObserverSet>(world->reconDatabase.get(), int32_t(army_->index()),
                                                          planet_ ? int32_t(planet_->id()) : -1);

    // The spawn layer picks the model entry and the footprint: a rider's is
    // Orbital; a free unit's is the surface its voxel holds (land, structure,
    // sea floor, water surface), else Orbital when built, land when not.
    int32_t layer = 0;
    if (planet_) {
        if (h.attachParent.sample(t) != kNoEntity) {
            layer = WL_Orbital;
        } else {
            const nav::NavWorld* nav = planet_->navWorld();
            const nav::Voxel* voxel = nav ? nav->findVoxel(h.pos.sample(t)) : nullptr;
            constexpr int32_t kSurfaces = WL_LandHorizontal | WL_Structure | WL_Seafloor | WL_WaterSurface;
            layer = voxel ? int32_t(voxel->getWorldLayerMask()) & kSurfaces : 0;
            if (layer == 0)
                layer = fullyBuilt_ ? WL_Orbital : WL_LandHorizontal;
        }
    }
    finish(t, layer, false);
}

SimUnit::~SimUnit()
{
    if (celestialBody_)
        ky::fatal("Unit dtor called while with a non-null mCelestialBody!");
    if (dynamicObj_)
        ky::fatal("Unit dtor called while with a non-null mDynamicObj!");
    if (navAgent_)
        ky::fatal("Unit dtor called while with a non-null mNavAgent!");
    if (navStructure_)
        ky::fatal("Unit dtor called while with a non-null mNavStructure!");
    destroyTools();
    observerSet_.reset();
    reconRecord_ = nullptr;
    // Listed only by its army, which lets its units go before it is freed.
    if (ky::DListItem<SimUnit>::isLinked())
        army_->delist(*this);
}

void SimUnit::addManeuverTask()
{
    const int32_t primary = spec_->primaryWeaponIndex;
    if (primary >= 0 && size_t(primary) < tools_.size() && tools_[size_t(primary)]->asWeapon() && navAgent_ &&
        orderHandler && orderHandler->backgroundStack)
        orderHandler->backgroundStack->push(new AutoManeuverTask(world(), this, movementStance));
}

void SimUnit::finish(int32_t time, int32_t layer, bool newUnit)
{
    setup(time, layer, newUnit);
    // On the planet: in its unit set and, armed, in a nearby-target bucket. A
    // loaded unit that still lives is back there too, unless it rides a
    // parent: where it is waits for the load's fix-up.
    if (planet_ && (newUnit || (!isDead() && attachParentId(time) == kNoEntity)))
        planet_->addEntity(this);
    if (newUnit && army_)
        army_->enlist(*this);
    // A unit with a primary weapon and a nav agent chases what that weapon
    // targets; a loaded unit gets its agent later, in its fix-up, and the
    // task with it.
    addManeuverTask();
    if (spec_->unit_types.contains(UnitType::Structure) && !isDestroyed())
        createNavStructure(layer);
    if (!fullyBuilt_)
        stampBuildSite();
    requestTick(TickPhase::Record);
    recordRequested_ = true;
    if (fullyBuilt_) {
        if (army_)
            ++army_->unitsCreated;
        return;
    }
    constructionTick_ = EntityTickHandle::create(this);
}

namespace {

// The footprint's box: centred on the body, with the given half extents and the body's rotation.
ky::OBB footprintBox(const DynamicObj& body, const ky::Vec3<float>& halfExtents)
{
    ky::OBB box;
    const ky::Mat3 rotation = ky::Quat<float>::toMat3(body.orient);
    box.center = body.pos;
    box.halfExtents = halfExtents;
    for (int i = 0; i < 3; ++i)
        box.axes[i] = {rotation(0, i), rotation(1, i), rotation(2, i)};
    return box;
}

bool isFinite(const ky::Vec3<float>& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A footprint stands where its box is finite and meets the voxels of the world.
bool footprintPlaceable(nav::NavWorld& world, const DynamicObj& body, const ky::Vec3<float>& halfExtents)
{
    const ky::Quat<float>& q = body.orient;
    const float qq = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    if (!isFinite(body.pos) || !std::isfinite(qq) || qq < 1e-6f || !isFinite(halfExtents))
        return false;
    const nav::ObbShape shape{footprintBox(body, halfExtents)};
    return !world.visitVoxels(shape, [](nav::Voxel&) { return false; });
}

}  // namespace

void SimUnit::createNavStructure(int32_t layer)
{
    nav::NavWorld* navWorld = planet_ ? planet_->navWorld() : nullptr;
    // A structure with no body, or on a planet without a navigation world,
    // has nothing to stand in.
    if (navStructure_ || !navWorld || !navWorld->state || !dynamicObj_)
        return;
    const ky::Vec3<float> half{spec_->placement_size.x / 2.0f, spec_->placement_size.y / 2.0f,
                               spec_->mesh_bounds.z / 2.0f};
    if (footprintPlaceable(*navWorld, *dynamicObj_, half)) {
        // The navigation mesh listed for the layer, else the lowest layer's.
        const CollisionMesh* mesh = nullptr;
        const auto& meshes = spec_->navCollisionMeshes;
        auto it = meshes.find(layer);
        if (it == meshes.end())
            it = meshes.begin();
        if (it != meshes.end())
            mesh = it->second.get();
        navStructure_ = nav::addStructure(
            *navWorld, std::make_unique<nav::NavStructure>(navWorld->state->pathGraph.get(), dynamicObj_, half,
                                                           int32_t(id()), mesh, spec_->structure));
    }
    if (!navStructure_)
        KY_LOG(Error) << "Failed to create structure, probably has a bad pos/orient location";
}

void SimUnit::destroyNavStructure()
{
    if (!navStructure_)
        return;
    // A world that was rebuilt since holds the structure no more and frees nothing.
    if (nav::NavWorld* navWorld = planet_ ? planet_->navWorld() : nullptr)
        nav::destroyStructure(*navWorld, navStructure_);
    navStructure_ = nullptr;
}

void SimUnit::stampBuildSite()
{
    nav::NavWorld* navWorld = planet_ ? planet_->navWorld() : nullptr;
    const nav::CostStampSpec* stamp = spec_->build_stamp;
    if (!navWorld || !dynamicObj_ || !stamp)
        return;
    std::unique_ptr<nav::CostStampSet> set =
        stamp->shape == uint8_t(nav::CostStampShape::Box)
            ? nav::stampBox(*navWorld, dynamicObj_->getObb(), *stamp)
            : nav::stampSphere(*navWorld, dynamicObj_->pos, dynamicObj_->radius, *stamp);
    nav::CostStampSet::reset(buildStamp_, std::move(set));
}

void SimUnit::makeReconRecord(int32_t stateCode, const ky::Vec3<float>& at)
{
    if (!world()->reconDatabase || !army_)
        return;
    if (reconRecord_)
        reconRecord_->unregister();
    UnitHistory& h = unitHistory();
    reconRecord_ = ky::Ref<ReconRecord>(new ReconRecord(
        world()->reconDatabase.get(), int32_t(army_->index()), id(), planet_ ? int32_t(planet_->id()) : -1, 0,
        ReconRecord::FlagsBinding{&h.observabilityFlags, history(), kObservabilityFlagsMask},
        ReconRecord::State(stateCode), at, at, 5.0f));
}

std::string SimUnit::getDebugName() const { return spec_ ? spec_->id : std::string("SimUnit"); }

Buildable* SimUnit::buildable() { return isDead() ? nullptr : static_cast<Buildable*>(this); }

UnitHistory& SimUnit::unitHistory() const { return static_cast<UnitHistory&>(*history()); }

uint32_t SimUnit::attachParentId(int32_t time) const { return unitHistory().attachParent.sample(time); }

TargetMessage SimUnit::getTarget()
{
    TargetMessage t;
    t.planetId = planet_ ? planet_->id() : 0xFFFFFFFFu;
    t.position = getCurrentPosition();
    t.orientation = getCurrentOrientation();
    t.data.setEntity(id());
    return t;
}

void SimUnit::appendEvent(int32_t time, UnitEvent event)
{
    unitHistory().events.appendEvent(history(), kEventsMask, time, event);
}

void SimUnit::drop(ky::Ref<EntityTickHandle>& handle) { handle = nullptr; }
