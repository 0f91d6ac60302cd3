/*
 * Builds one object, a unit or a piece of ammunition, in a factory and lets it out. plan() walks a
 * state machine: Start waits for a free slot, Spawn picks the way out and creates the object,
 * Building polls its completion time, Release holds it for a while and hands on orders, and
 * Cooldown runs out the factory's pause. Losing power in the first three leads to Paused, which
 * goes back to Building or Spawn. The contribution, an economy node paired with a link on the
 * object's Buildable, lives only while the object is being built, and leaving Building drops it.
 */
#include "sim/orders/FactoryBuildTask.h"

#include <algorithm>
#include <cmath>

#include "history/UnitHistory.h"
#include "ky/Fatal.h"
#include "ky/Log.h"
#include "ky/Mat3.h"
#include "ky/Mat4.h"
#include "ky/Quat.h"
#include "ky/Saturate.h"
#include "nav/AgentSpec.h"
#include "nav/NavWorld.h"
#include "nav/NavWorldQueries.h"
#include "physics/PhysicsSpec.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/SimOrder.h"
#include "sim/planets/SimPlanet.h"
#include "sim/projectiles/SimProjectile.h"
#include "sim/tools/SimBuildArm.h"
#include "sim/units/Buildable.h"
#include "sim/units/SimAttachable.h"
#include "sim/units/SimUnit.h"
#include "sim/units/Transporter.h"
#include "sim/world/SimServices.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "specs/AttachableSpec.h"
#include "specs/FactorySpec.h"
#include "specs/SpecCallbacks.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"
#include "trelproto/records/SimResumeState.h"

namespace {

using V3 = ky::Vec3<float>;

constexpr float kRollOffMargin = 10.0f;  // beyond both half-sizes
constexpr float kProbeLift = 5.0f;       // the ground probe starts this far above the candidate point
constexpr float kLaunchHeight = 400.0f;  // a deploy projectile's first target, above the planet's radius

// The path alone decides which kind of spec planSpawn loads.
bool isAmmoPath(const std::string& path) { return path.find("_ammo.json") != std::string::npos; }

// Takes the larger horizontal side and ignores the height: bounds of 40 by 60 give 30.
float halfSize(const ky::Vec3<float>& bounds) { return 0.5f * std::max(bounds.x, bounds.y); }

// The orientation whose local X, Y and Z axes are the given columns.
ky::Quat<float> fromAxes(const V3& x, const V3& y, const V3& z)
{
    ky::Mat3 m;
    m.m[0] = x.x, m.m[1] = x.y, m.m[2] = x.z;
    m.m[3] = y.x, m.m[4] = y.y, m.m[5] = y.z;
    m.m[6] = z.x, m.m[7] = z.y, m.m[8] = z.z;
    return ky::Quat<float>::fromMatrix(m);
}

// Facing out along `d` with `up` as local Z: local Y is -d laid into the
// plane across `up` (the factory's front faces the way out).
ky::Quat<float> spawnOrientation(const V3& d, const V3& up)
{
    // Subtracting the part along up leaves -d flat; this needs up to be of unit length.
    V3 y = -d - up * ky::dot(-d, up);
    // When d runs along up nothing is left to normalize, so any axis across up will do. The world
    // X axis serves unless up is itself close to it, where the cross product would shrink toward
    // zero, and then Y is used.
    if (ky::lengthSquared(y) < 1e-12f)
        y = std::abs(up.x) < 0.9f ? ky::cross(up, V3{1, 0, 0}) : ky::cross(up, V3{0, 1, 0});
    y = ky::normalize(y);
    const V3 x = ky::normalize(ky::cross(y, up));
    return fromAxes(x, y, up);
}

// Where a ray from high above along -up first meets the body's box.
bool rayOntoBody(const DynamicObj& body, const V3& from, const V3& dir, V3& hit)
{
    // In the body's own frame the box is axis-aligned, so each axis bounds the ray to one interval
    // of t, and the ray meets the box where all three overlap. Rotation keeps t unchanged, so the
    // hit can be worked out in world space. From 1000 above the centre of a box 20 high, the
    // vertical interval is 990 to 1010 and the hit lies 10 above the centre.
    const ky::Quat<float> inv = body.orient.conjugate();
    const V3 o = ky::Quat<float>::rotate(inv, from - body.pos);
    const V3 d = ky::Quat<float>::rotate(inv, dir);
    const V3 half = body.extents * 0.5f;
    float tNear = -INFINITY, tFar = INFINITY;
    const float oc[3] = {o.x, o.y, o.z}, dc[3] = {d.x, d.y, d.z}, hc[3] = {half.x, half.y, half.z};
    for (int i = 0; i < 3; ++i) {
        // A ray parallel to these faces cannot be divided by its zero component: it misses if it
        // starts outside them, and otherwise this axis sets no bound.
        if (std::abs(dc[i]) < 1e-12f) {
            if (std::abs(oc[i]) > hc[i])
                return false;
            continue;
        }
        float t0 = (-hc[i] - oc[i]) / dc[i], t1 = (hc[i] - oc[i]) / dc[i];
        if (t0 > t1)
            std::swap(t0, t1);
        tNear = std::max(tNear, t0);
        tFar = std::min(tFar, t1);
    }
    if (tNear > tFar || tFar < 0)
        return false;
    // A ray that starts inside the box has a negative tNear and hits at its own start.
    hit = from + dir * std::max(tNear, 0.0f);
    return true;
}

}  // namespace

FactoryBuildTask::FactoryBuildTask(SimWorld* world, SimUnit* factory, std::string specPath)
    : UnitTask(world, factory), specPath(std::move(specPath))
{
}

// Takes up an object that already exists, at the given state; specPath stays empty.
FactoryBuildTask::FactoryBuildTask(SimWorld* world, SimUnit* factory, SimEntity* object, State state)
    : UnitTask(world, factory), state(state), object(object)
{
}

FactoryBuildTask::~FactoryBuildTask() { dropContribution(); }

void FactoryBuildTask::dropContribution()
{
    if (!contribution)
        return;
    // The link on the Buildable goes before the memory does, since the Buildable would otherwise
    // keep pointing at a freed contribution.
    if (contribution->isLinked())
        contribution->unlink();
    contribution.reset();  // its node leaves the economy with it
}

void FactoryBuildTask::replaceContribution(int32_t time)
{
    // The old node goes first, so the factory never has two demands in the economy. Without a
    // buildable object or an army the task is left with no contribution.
    dropContribution();
    Buildable* b = object ? object->buildable() : nullptr;
    if (!b || !unit->army())
        return;
    auto c = std::make_unique<BuildContribution>();
    c->node = std::make_unique<ArmyEconomy::Node>();
    if (const SimBuildArm* arm = unit->getBuildArm())
        c->node->demand = arm->spec()->construction_demand;
    // Demand begins no sooner than 100 after the object's own start: one started at 5000 draws
    // from 5100, while a build resumed at 8000 draws from 8000.
    c->node->startTime = std::max(time, b->startTime + 100);
    unit->army()->economy().link(*c->node);
    b->addContribution(*c);
    contribution = std::move(c);
}

void FactoryBuildTask::writeResume(TaskResume& r) const
{
    UnitTask::writeResume(r);
    // takeResume reads these by position: six ints and three floats of the task's own, with the
    // contribution's values after them. A change of order or count must be made in both methods,
    // and in the offsets 6 and 3 used there.
    r.ints = {state,
              object ? int32_t(object->id()) : -1,
              deployProjectile ? int32_t(deployProjectile->id()) : -1,
              releaseTime,
              cooldownEnd,
              blocking ? 1 : 0};
    r.floats = {rollOffPoint.x, rollOffPoint.y, rollOffPoint.z};
    writeContributionResume(contribution.get(), r.ints, r.floats);
    r.strings = {specPath};
}

bool FactoryBuildTask::takeResume(const TaskResume& r)
{
    // Everything is checked before anything is assigned, so a refused record leaves the task as it
    // was. A saved id that no longer finds its entity, or finds something other than a projectile
    // for the deploy projectile, also refuses it.
    if (r.ints.size() != 6 + kContributionInts || r.floats.size() != 3 + kContributionFloats ||
        r.strings.size() != 1 || r.ints[0] < Start || r.ints[0] > Done ||
        !contributionResumeFits(r.ints, 6, r.floats, 3) || !std::isfinite(r.floats[0]) ||
        !std::isfinite(r.floats[1]) || !std::isfinite(r.floats[2]))
        return false;
    SimEntity* savedObject = nullptr;
    if (r.ints[1] != -1 && !(savedObject = world->getEntity(uint32_t(r.ints[1]))))
        return false;
    SimProjectile* savedDeploy = nullptr;
    if (r.ints[2] != -1) {
        SimEntity* e = world->getEntity(uint32_t(r.ints[2]));
        if (!e || !(savedDeploy = e->asProjectile()))
            return false;
    }
    UnitTask::takeResume(r);
    state = r.ints[0];
    object = savedObject;
    deployProjectile = savedDeploy;
    releaseTime = r.ints[3];
    cooldownEnd = r.ints[4];
    blocking = r.ints[5] != 0;
    rollOffPoint = {r.floats[0], r.floats[1], r.floats[2]};
    specPath = r.strings[0];
    // object is already restored here, because the rebuilt contribution hangs on that object's
    // Buildable.
    dropContribution();
    contribution = takeContributionResume(r.ints, 6, r.floats, 3, unit->army() ? &unit->army()->economy() : nullptr,
                                          object ? object->buildable() : nullptr);
    return true;
}

void FactoryBuildTask::setEnabled(int32_t time, bool on)
{
    unit->unitHistory().enable.appendStep(unit->history(), SimUnit::kEnableMask, time, on);
}

void FactoryBuildTask::aimAt(int32_t time, const TargetMessage& target)
{
    unit->setBuildArmTarget(target);
    // A factory without a build arm records its target here; anything but an entity is written as
    // kNoEntity.
    if (!unit->getBuildArm()) {
        const uint32_t id = target.data.kind() == TargetType::Entity ? target.data.entityId() : SimUnit::kNoEntity;
        unit->unitHistory().buildTarget.appendStep(unit->history(), SimUnit::kBuildTargetMask, time, id);
    }
}

void FactoryBuildTask::clearAim(int32_t time) { aimAt(time, TargetMessage{}); }

int32_t FactoryBuildTask::plan(int32_t from, int32_t)
{
    // A dead factory (a wreck stays in the game) builds nothing more: what it
    // had not finished goes with it.
    if (unit->isDead() && state != Done) {
        stop();
        return -1;
    }
    // Checked before the switch, so planPaused runs in this same call and the demand stops at
    // once. Release and Cooldown go on without power, since the object is already finished.
    if (!unit->isPowered() && (state == Start || state == Spawn || state == Building))
        state = Paused;
    switch (state) {
    case Start:
        return planStart();
    case Spawn:
        return planSpawn(from);
    case Building:
        return planBuilding(from);
    case Release:
        return planRelease(from);
    case Cooldown:
        // A finished piece of ammunition arrives here still referenced; letting go keeps a later
        // stop() from removing it from the game.
        object = nullptr;
        if (from >= cooldownEnd) {
            state = Done;
            return 0;
        }
        return 1;
    case Paused:
        return planPaused(from);
    case Done:
        return -1;
    default:
        ky::fatal("Unknown state reached in Factory Build Task - plan()");
    }
}

int32_t FactoryBuildTask::planStart()
{
    const FactorySpec* f = unit->spec()->factory;
    // A factory without spawn points has no slots to wait for and goes straight on.
    if (f && !f->spawn_points.empty() && unit->findFreeFactorySlot() < 0)
        return 1;  // every slot holds something: wait for one to empty
    state = Spawn;
    return 0;
}

// Replaces the ideal rollOffPoint with the best exit among the spec's rolloff_dirs, the one most
// nearly in line with the ideal direction. Without such directions the point stays as it is and
// the call succeeds. On failure it is unchanged too, and planSpawn works it out afresh on the next
// try.
bool FactoryBuildTask::chooseRollOff(const V3& p, float reach, int32_t moveType)
{
    const UnitSpec& spec = *unit->spec();
    if (spec.rolloff_dirs.empty())
        return true;
    const V3 d = ky::normalize(rollOffPoint - p);
    const ky::Quat<float> q = unit->getCurrentOrientation();
    SimPlanet* planet = unit->planet();
    nav::NavWorld* nav = planet ? planet->navWorld() : nullptr;
    // Ammunition, fliers and units without a mover take the best-aligned
    // direction as it is; so does everything on a planet without navigation.
    const bool probe = moveType >= 0 && moveType <= 7 && nav;
    const float lowest = planet && planet->physics() ? planet->physics()->minGroundRadius : 0.0f;
    const float bodyRadius = spec.physics ? spec.physics->radius : 0.0f;
    float best = -INFINITY;
    bool found = false;
    V3 point{};
    for (const V3& local : spec.rolloff_dirs) {
        const V3 w = ky::normalize(ky::Quat<float>::rotate(q, local));
        const float score = ky::dot(w, d);
        // Only accepted directions raise best, so a well-aligned but unwalkable one does not shut
        // out the rest. With scores 0.9 without ground, 0.6 and 0.3 with ground, the 0.6 exit
        // wins.
        if (!(score > best))
            continue;
        const V3 candidate = p + w * reach;
        if (!probe) {
            best = score, found = true, point = candidate;
            continue;
        }
        // Looks for ground this mover can walk on, straight down from just above the point to a
        // little below the planet's lowest ground.
        auto groundUnder = [&](const V3& at, V3& hit) {
            const V3 up = ky::normalize(at);
            const CollisionTriangle* tri = nullptr;
            return nav::raycastPathable(*nav, hit, tri, at + up * kProbeLift, up * std::max(0.0f, lowest - kProbeLift),
                                        uint32_t(moveType), false) != nullptr;
        };
        V3 hit{}, beyond{};
        // The ground must also go on past the exit by the factory's own body radius: with a reach
        // of 50 and a radius of 20, both 50 and 70 out are probed. The roll-off point itself is
        // the ground hit at the nearer one.
        if (groundUnder(candidate, hit) && groundUnder(p + w * (reach + bodyRadius), beyond))
            best = score, found = true, point = hit;
    }
    if (found)
        rollOffPoint = point;
    return found;
}

// Works in an order that keeps failure cheap: specs, planet and way out are settled before
// anything is created, and the contribution is linked last. Exits after the unit exists must call
// releaseObjects, or a half-built unit would stay behind.
int32_t FactoryBuildTask::planSpawn(int32_t from)
{
    const UnitSpec& factorySpec = *unit->spec();
    const FactorySpec* f = factorySpec.factory;
    vorl::SpecLib& lib = *world->services->specLib;
    const bool ammo = isAmmoPath(specPath);
    const AmmoSpec* ammoSpec = ammo ? loadSpec<AmmoSpec>(lib, specPath, nullptr) : nullptr;
    const UnitSpec* unitSpec = ammo ? nullptr : loadUnitSpec(lib, specPath, "FactoryBuildTask::plan/Start");
    // Waiting would not help a spec that does not load, so the build is given up rather than tried
    // again.
    if (!ammoSpec && !unitSpec) {
        KY_LOG(Error) << "FactoryBuildTask: Skipping build of [" << specPath << "] because it has no spec!";
        state = Done;
        return -1;
    }
    SimPlanet* planet = unit->planet();
    if (!planet || !unit->army()) {
        KY_LOG(Error) << "FactoryBuildTask: [" << factorySpec.id << "] has no planet or army to build [" << specPath
                      << "] on";
        state = Done;
        return -1;
    }

    // The way out: toward the front queued order's target, else out of the factory's front.
    const V3 p = unit->getPosition(from);
    const ky::Quat<float> q = unit->getOrientation(from);
    const std::vector<ky::Ref<SimOrder>>& orders = unit->orderHandler->orders;
    V3 d;
    if (!orders.empty()) {
        const V3 toward = orders[0]->getTarget().position - p;
        // The tiny addend keeps the division finite when the target lies exactly at the factory; d
        // is then zero, and the test on along falls back to the front.
        d = toward / (ky::length(toward) + 1.17549435e-38f);
    } else {
        d = -ky::Quat<float>::rotate(q, V3{0, 1, 0});
    }
    // Along the ground: toward a target round the planet's curve the straight
    // line dips into the planet, and a roll-off point under the ground (or
    // high above it) is one the built unit never reaches.
    const V3 up = ky::normalize(p);
    // With the factory at (0, 0, 1000) and a target at (1000, 0, 0), d is about (0.71, 0, -0.71),
    // pointing into the planet; taking out the part along up and normalizing gives (1, 0, 0).
    V3 along = d - up * ky::dot(d, up);
    if (ky::lengthSquared(along) < 1e-6f) {
        // Straight above or below (the far side of the planet): out of the front.
        d = -ky::Quat<float>::rotate(q, V3{0, 1, 0});
        along = d - up * ky::dot(d, up);
    }
    if (ky::lengthSquared(along) > 1e-12f)
        d = ky::normalize(along);
    // Far enough for both bodies to clear each other: a factory 80 by 60 and a unit 20 by 10 give
    // 40 + 10 + 10 = 60. Ammunition adds no size of its own.
    const float reach = halfSize(factorySpec.getMeshBounds()) + (unitSpec ? halfSize(unitSpec->getMeshBounds()) : 0) +
                        kRollOffMargin;
    rollOffPoint = p + d * reach;
    // Ammunition and units without a navigation spec get -1, which turns off both the walkability
    // probe and the snap to the ground.
    const int32_t moveType = unitSpec ? (unitSpec->navigation ? int32_t(unitSpec->navigation->type) : -1) : -1;
    if (!chooseRollOff(p, reach, moveType))
        return 1;  // no walkable ground out of the factory yet: try again next tick
    // The chosen exit may lie well off the ideal direction, so d is taken again for the unit to
    // face the way it will leave. Without listed directions the point is only snapped to the
    // ground, and stays put if the snap fails.
    if (!factorySpec.rolloff_dirs.empty()) {
        d = ky::normalize(rollOffPoint - p);
    } else if (nav::NavWorld* nav = planet->navWorld(); nav && moveType >= 0 && moveType <= 7) {
        V3 ground = rollOffPoint;
        if (nav::snapPosToGround(*nav, ground, uint32_t(moveType), reach))
            rollOffPoint = ground;
    }

    // The spawn pose: the spawn point's bone, or on top of the factory.
    V3 spawnPos = p;
    ky::Quat<float> spawnOrient = spawnOrientation(d, up);
    int32_t slot = -1;
    if (f && !f->spawn_points.empty()) {
        // Looked up anew, since Start only tested for a free slot and passed none on.
        slot = unit->findFreeFactorySlot();
        if (slot < 0 || size_t(slot) >= f->spawn_points.size()) {
            KY_LOG(Error) << "FactoryBuildTask: Invalid open slot index [" << slot << "] for unit [" << factorySpec.id
                          << "]";
            state = Done;
            return 1;
        }
        const std::string& bone = f->spawn_points[size_t(slot)];
        ky::Mat4 m;
        if (!unit->getBoneWorldTransform(from, bone, m)) {
            KY_LOG(Error) << "FactoryBuildTask: Could not resolve spawn point for bone [" << bone << "] for unit ["
                          << factorySpec.id << "]";
            state = Done;
            return 1;
        }
        spawnPos = m.translation();
        spawnOrient = ky::Quat<float>::fromMatrix(m);
    } else if (DynamicObj* body = unit->dynamicObj()) {
        V3 hit;
        // Dropped from high above onto the factory's box; on a miss the object spawns at the
        // factory's position.
        if (rayOntoBody(*body, p + up * 1000.0f, -up, hit))
            spawnPos = hit;
    }

    if (ammoSpec) {
        TargetMessage none;
        none.planetId = 0xFFFFFFFFu;
        ky::Ref<SimProjectile> shell = SimProjectile::create(world, planet, unit->army(), from, ammoSpec, none,
                                                             spawnPos, spawnOrient, false, false);
        object = shell.get();
        aimAt(from, shell->getTarget());
        setEnabled(from, true);
    } else {
        // The unit is made in the layer the factory's own body is in.
        const int32_t layer = unit->dynamicObj() ? unit->dynamicObj()->worldLayer : 1;
        ky::Ref<SimUnit> built = SimUnit::create(world, unit->army(), unitSpec, from, planet, spawnPos, spawnOrient,
                                                 layer, false);
        object = built.get();
        aimAt(from, built->getTarget());
        setEnabled(from, true);
        // Held until planRelease, or a stop() during Release, clears the flag.
        built->status |= SimUnit::kHeldByFactory;

        if (f && !f->deploy_projectile.empty()) {
            const AmmoSpec* carrier = loadSpec<AmmoSpec>(lib, f->deploy_projectile, nullptr);
            if (!carrier || !carrier->attachable) {
                KY_LOG(Error) << "FactoryBuildTask for unit [" << factorySpec.id
                              << "] could not load spec for deploy projectile [" << f->deploy_projectile << "]";
                // The unit already exists at this point and has to go with the failed build.
                releaseObjects(world->now());
                state = Done;
                return -1;
            }
            TargetMessage none;
            none.planetId = 0xFFFFFFFFu;
            deployProjectile = SimProjectile::create(world, planet, unit->army(), from, carrier, none, spawnPos,
                                                     spawnOrient, true, false);
            if (Transporter* hold = deployProjectile->transporter()) {
                // A carrier projectile: the unit rides as its cargo, built in its
                // hold on the transporter's bone of the projectile's model. A
                // projectile without that bone (or without an attach facet)
                // refuses the load: logged, and the build ends.
                Transportable* cargo = built->transportable();
                if (!cargo)
                    KY_LOG(Error) << "FactoryBuildTask for [" << factorySpec.id
                                  << "] attempted to build unattachable unit [" << specPath << "]";
                const bool loaded = cargo && hold->load(from, cargo, true);
                if (cargo && !loaded)
                    KY_LOG(Error) << "FactoryBuildTask for [" << factorySpec.id << "] could not load [" << specPath
                                  << "] into deploy projectile [" << f->deploy_projectile << "]";
                if (!loaded) {
                    releaseObjects(from);
                    state = Done;
                    return 1;
                }
                if (f->hide_deploy_projectile)
                    deployProjectile->setMeshHidden(from, true);
            } else {
                // The carried unit hangs on the projectile's attach point.
                SimAttachable* point = deployProjectile->attachable();
                SimAttachable* rider = built->attachable();
                if (!point)
                    KY_LOG(Error) << "FactoryBuildTask for [" << factorySpec.id
                                  << "] attempted to build unattachable deploy projectile [" << f->deploy_projectile
                                  << "]";
                if (!rider)
                    KY_LOG(Error) << "FactoryBuildTask for [" << factorySpec.id
                                  << "] attempted to build unattachable unit [" << specPath << "]";
                // A negative result from attachTo counts as a failure like a missing attach point,
                // and both the unit and the projectile are removed.
                if (!point || !rider ||
                    rider->attachTo(from, point, carrier->attachable->default_attach_bone, V3{}) < 0) {
                    releaseObjects(from);
                    state = Done;
                    return 1;
                }
            }
        } else if (!f || !f->store_units) {
            // The way out is ordered already at spawn. Its Blocking flag protects it in a
            // DefaultOrderHandler queue, so the orders passOnOrders queues later line up behind
            // it.
            TargetMessage spot;
            spot.planetId = planet->id();
            spot.position = rollOffPoint;
            ky::Ref<SimOrder> rollOff = SimOrder::create(world, OrderKind::Move, spot, std::string(),
                                                         OrderFlags::Blocking | OrderFlags::OverStructures);
            built->issueOrder(rollOff.get(), false);
        }
    }

    // Linked only after the last failure exit, so an aborted spawn leaves no demand in the
    // economy.
    replaceContribution(from);
    // What is stored is the carrier if there is one, else the object itself; releaseObjects undoes
    // the binding by the same rule.
    if (f && f->store_units)
        unit->createFactoryObjectBinding(deployProjectile ? static_cast<SimEntity*>(deployProjectile.get())
                                                          : object.get(),
                                         slot);
    state = Building;
    return 1;
}

int32_t FactoryBuildTask::planBuilding(int32_t from)
{
    const UnitSpec& spec = *unit->spec();
    Buildable* b = object ? object->buildable() : nullptr;
    if (!b) {
        // The object died (or never offered build progress): nothing to wait for.
        clearAim(from);
        setEnabled(from, false);
        dropContribution();
        releaseObjects(world->now());
        // The factory still owes its cooldown, and as a blocking task this one is not swept away
        // by a cancel that spares such tasks.
        blocking = true;
        cooldownEnd = ky::addMsSaturated(from, spec.factory_cooldown_time * 1000.0f);
        state = Cooldown;
        return 1;
    }
    // A completion time of -1 means not finished, and one still ahead of from has not been reached
    // yet.
    if (b->completionTime == -1 || b->completionTime > from)
        return 1;
    clearAim(from);
    setEnabled(from, false);
    dropContribution();
    blocking = true;
    state = Release;
    SimUnit* built = object->asUnit();
    // Both waits start at completion and run side by side: a roll-off wait of 3 s and a cooldown
    // of 5 s end the task after 5 s, not 8. An object without a navigation agent gets 0 and is let
    // go without waiting.
    releaseTime = built && built->navAgent() ? ky::addMsSaturated(from, spec.wait_to_rolloff_time * 1000.0f) : 0;
    cooldownEnd = ky::addMsSaturated(from, spec.factory_cooldown_time * 1000.0f);
    // The carrier leaves at completion and does not wait for releaseTime; in a factory that stores
    // its units it stays where it is.
    if (deployProjectile && !(spec.factory && spec.factory->store_units))
        launchDeployProjectile(from);
    return 0;
}

void FactoryBuildTask::launchDeployProjectile(int32_t from)
{
    SimPlanet* planet = deployProjectile->planet();
    if (!planet)
        return;
    const float height = planet->getRadius() + kLaunchHeight;
    TargetMessage target;
    const std::vector<ky::Ref<SimOrder>>& orders = unit->orderHandler->orders;
    // A front order on this planet gives the direction, and the scaling sets the height: with a
    // radius of 1000, a target at (0, 0, 1010) becomes (0, 0, 1400). With no order, or one on
    // another planet, the projectile climbs straight up from where it is.
    if (!orders.empty() && orders[0]->getTarget().planetId == planet->id()) {
        const TargetMessage& front = orders[0]->getTarget();
        target.planetId = front.planetId;
        target.orientation = front.orientation;
        target.position = ky::normalize(front.position) * height;  // planet-local: the centre is the origin
    } else {
        target.planetId = planet->id();
        target.position = ky::normalize(deployProjectile->getCurrentPosition()) * height;
    }
    deployProjectile->launch(target, deployProjectile->spec()->initial_velocity, from);
}

void FactoryBuildTask::passOnOrders()
{
    SimUnit* built = object ? object->asUnit() : nullptr;
    if (!built)
        return;
    // A copy: handing an order on may not change the factory's queue, but
    // the walk must not depend on that.
    const std::vector<ky::Ref<SimOrder>> orders = unit->orderHandler->orders;
    for (const ky::Ref<SimOrder>& o : orders) {
        // Stops at the first order the unit may not take instead of skipping it, so the unit never
        // carries out later orders out of their sequence. From Move, a forbidden kind, Move, only
        // the first is passed on.
        if (!OrderHandler::maskAllows(*built->spec(), o->kind()))
            break;
        built->issueOrder(o.get(), true);
    }
}

int32_t FactoryBuildTask::planRelease(int32_t from)
{
    SimUnit* built = object ? object->asUnit() : nullptr;
    // Ammunition is not a unit and goes directly to the cooldown, as does a unit destroyed since
    // it was finished.
    if (!built || built->isDestroyed()) {
        state = Cooldown;
        return 0;
    }
    if (from < releaseTime)
        return 1;
    // The hold ends before the orders are passed on, so the unit is free when they reach it.
    built->status &= ~SimUnit::kHeldByFactory;
    const FactorySpec* f = unit->spec()->factory;
    if (f && f->store_units && f->hide_stored_units) {
        built->setMeshHidden(from, true);
        if (deployProjectile)
            deployProjectile->setMeshHidden(from, true);
    }
    // A factory unit without a factory spec passes its orders on as well.
    if (!f || f->pass_on_orders)
        passOnOrders();
    // The task gives up both objects here; from now on stop() finds nothing to remove, and a
    // cancelled cooldown leaves the finished unit alone.
    object = nullptr;
    deployProjectile = nullptr;
    state = Cooldown;
    return 1;
}

int32_t FactoryBuildTask::planPaused(int32_t from)
{
    if (unit->isPowered()) {
        Buildable* b = object ? object->buildable() : nullptr;
        // The object outlasts the power cut, so building picks up with a fresh contribution that
        // starts at the present time. One that can no longer be built or targeted ends the task,
        // and with no object at all the build goes to Spawn.
        if (b && object->targetable()) {
            replaceContribution(from);
            setEnabled(from, true);
            state = Building;
        } else if (object) {
            clearAim(from);
            dropContribution();
            releaseObjects(world->now());
            state = Done;
        } else {
            state = Spawn;
        }
    } else {
        // While power is out the object is kept, and only the factory's activity and its demand on
        // the economy end.
        setEnabled(from, false);
        dropContribution();
    }
    return 1;
}

void FactoryBuildTask::stop()
{
    clearAim(world->now());
    setEnabled(world->now(), false);
    dropContribution();
    if (object || deployProjectile) {
        // In Release the object is complete, so it stays in the game and merely loses its hold. In
        // any other state whatever the task still refers to is unfinished or given up, and is
        // removed.
        if (state == Release) {
            if (SimUnit* built = object ? object->asUnit() : nullptr)
                built->status &= ~SimUnit::kHeldByFactory;
        } else {
            releaseObjects(world->now());
        }
    }
    state = Done;
}

void FactoryBuildTask::releaseObjects(int32_t time)
{
    const FactorySpec* f = unit->spec()->factory;
    const bool stores = f && f->store_units;
    if (object) {
        object->removeFromGame(time, -1);
        // The binding is on the carrier when there is one, so the object's own is removed only
        // without it. This test needs deployProjectile still set, which is why the object is dealt
        // with first.
        if (stores && !deployProjectile)
            unit->removeFactoryObject(object.get(), time);
        object = nullptr;
    }
    if (deployProjectile) {
        deployProjectile->removeFromGame(time, -1);
        if (stores)
            unit->removeFactoryObject(deployProjectile.get(), time);
        deployProjectile = nullptr;
    }
}
