/*
 * Runs a map feature from its spec: health, search trees, cost stamp, reclaim value, burning and
 * recon record. applySpec builds these parts at creation, after a load and again when the spec
 * changes, so each part is cleared or replaced before it is made anew. A standing feature has no
 * recon record until it burns or is destroyed. Destruction takes it out of the trees and starts
 * the wait for ghosts to be forgotten; execute then sets the retire time. Direct removal retires
 * it without that wait.
 */
#include "sim/features/SimFeature.h"

#include <algorithm>

#include "history/FeatureHistory.h"
#include "history/HistoryWorld.h"
#include "ky/Fatal.h"
#include "ky/Log.h"
#include "ky/Mat4.h"
#include "ky/Quat.h"
#include "nav/CostStampSet.h"
#include "nav/NavWorld.h"
#include "sim/components/BurningEntity.h"
#include "sim/components/FireManager.h"
#include "sim/planets/PlanetWeaponControl.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/ReconDatabase.h"
#include "sim/units/ReconRecord.h"
#include "sim/world/Reclaimable.h"
#include "sim/world/SimServices.h"
#include "sim/world/SimWorld.h"
#include "specs/FeatureSpec.h"
#include "specs/SpecCallbacks.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/geometry/ManifoldGeometry.h"
#include "vorl/geometry/OBB.h"
#include "vorl/resources/SpecLib.h"

namespace {

// The axis-aligned box around an oriented box of these half extents.
ky::AABB orientedBounds(const ky::Vec3<float>& centre, const ky::Quat<float>& orient, const ky::Vec3<float>& half)
{
    ky::OBB box;
    box.center = centre;
    // Negative extents count as zero, so a bad size cannot turn the box inside out.
    box.halfExtents = ky::Vec3<float>{std::max(half.x, 0.0f), std::max(half.y, 0.0f), std::max(half.z, 0.0f)};
    box.axes[0] = ky::Quat<float>::rotate(orient, ky::Vec3<float>{1, 0, 0});
    box.axes[1] = ky::Quat<float>::rotate(orient, ky::Vec3<float>{0, 1, 0});
    // The three rotated unit vectors are the box's axes. Half extents of 2, 1, 0 turned a quarter
    // about z give an upright box of 1, 2, 0.
    box.axes[2] = ky::Quat<float>::rotate(orient, ky::Vec3<float>{0, 0, 1});
    return box.bounds();
}

// A quarter of the model's size on each axis; nothing for a model without bounds.
ky::Vec3<float> modelHalfExtents(const FeatureSpec& spec)
{
    // A minimum above the maximum marks bounds that were never filled; only x is tested for it.
    if (!spec.geometry || spec.geometry->bounds.min.x > spec.geometry->bounds.max.x)
        return ky::Vec3<float>{0, 0, 0};
    const ky::AABB& b = spec.geometry->bounds;
    // These are half extents, so a model 8 wide gives 2 and a box 4 wide around the feature's
    // position.
    return (b.max - b.min) * 0.25f;
}

}  // namespace

ky::Ref<SimFeature> SimFeature::create(SimWorld* world, const std::string& specPath, int32_t time,
                                       SimPlanet* planet, const ky::Vec3<float>& position,
                                       const ky::Quat<float>& orientation)
{
    KY_CHECK(planet != nullptr);
    auto history = std::make_unique<FeatureHistory>(world->historyWorld, world->nextEntityId(), time, specPath,
                                                    planet->id(), position, orientation);
    ky::Ref<SimFeature> f(new SimFeature(world, std::move(history), ky::Ref<SimPlanet>(planet)));
    FeatureHistory& h = f->featureHistory();
    // The curves get their starting values before applySpec, which may then write the metal value
    // at the same time.
    h.observabilityFlags.appendStep(&h, kObservabilityFlagsMask, time, ky::BitVec{});
    h.currentReclaimValue.appendImpulse(&h, kCurrentReclaimValueMask, time, 0.0f);
    h.totalReclaimValue.appendImpulse(&h, kTotalReclaimValueMask, time, 1.0f);
    h.featureFlags.appendStep(&h, kFeatureFlagsMask, time, 0u);
    f->applySpec(time, true);
    return f;
}

ky::Ref<SimFeature> SimFeature::createFromHistory(SimWorld* world, std::unique_ptr<FeatureHistory>& history,
                                                  std::string* error)
{
    // The history is taken by reference and moved from only once the planet is found. After a
    // failure the caller still owns it.
    KY_CHECK(history != nullptr);
    SimPlanet* planet = world->getPlanet(history->planet);
    if (!planet) {
        std::string text = "SimFeature [" + std::to_string(history->id()) + "] names no planet [" +
                           std::to_string(int32_t(history->planet)) + "]";
        KY_LOG(Error) << text;
        if (error)
            *error = text;
        return nullptr;
    }
    // Read before the move, which leaves the caller's pointer null.
    const int32_t spawn = history->spawnTime();
    ky::Ref<SimFeature> f(new SimFeature(world, std::move(history), ky::Ref<SimPlanet>(planet)));
    // Passing false keeps the health and reclaim values that the history brought along.
    f->applySpec(spawn, false);
    return f;
}

SimFeature::SimFeature(SimWorld* world, std::unique_ptr<FeatureHistory> history, ky::Ref<SimPlanet> planet)
    : SimEntity(world, std::move(history)),
      Damageable(world, {&featureHistory().health, this->history(), kHealthMask},
                 {&featureHistory().maxHealth, this->history(), kMaxHealthMask}),
      specPath_(featureHistory().specid),
      planet_(std::move(planet))
{
    // The planet's entity table names the feature from construction on; onPlanet_ records that
    // leavePlanet still has an entry to remove.
    planet_->entities[id()] = this;
    onPlanet_ = true;
}

SimFeature::~SimFeature()
{
    // The watcher's callback holds a bare pointer to this feature, so it is cancelled before the
    // members go.
    cancelWatcher();
    burning_.reset();
    controlPoint_.reset();
    if (record_)
        record_->unregister();
}

FeatureHistory& SimFeature::featureHistory() const { return static_cast<FeatureHistory&>(*history()); }
const ky::Vec3<float>& SimFeature::position() const { return featureHistory().pos; }
const ky::Quat<float>& SimFeature::orientation() const { return featureHistory().orient; }
uint32_t SimFeature::featureTypes() const { return spec_ ? uint32_t(spec_->feature_types) : 0u; }

// Null until a spec has loaded, and for a spec that is not damageable, although the base class is
// always there.
Damageable* SimFeature::damageable() { return spec_ && spec_->damageable ? this : nullptr; }

TargetMessage SimFeature::getTarget()
{
    TargetMessage t;
    t.planetId = planet_ ? planet_->id() : 0xFFFFFFFFu;
    t.position = position();
    t.orientation = orientation();
    t.data.setEntity(id());
    return t;
}

ky::Mat4 SimFeature::evalTransform(int32_t) { return ky::Quat<float>::toMat4(orientation(), position()); }

// --- the spec ---------------------------------------------------------------

void SimFeature::applySpec(int32_t time, bool fresh)
{
    SimWorld* w = world();
    if (!w)
        return;
    // The old watcher is cancelled first, so that one change does not apply the spec twice.
    if (watcher_)
        watcher_->cancel();
    // A change applies the spec at the current time as not fresh, so an edit does not heal the
    // feature or refill its metal.
    watcher_ = ky::Ref<vorl::ChangeWatcher>(new vorl::ChangeWatcher(
        [this] {
            if (world())
                applySpec(world()->now(), false);
        },
        *w->updateQueue));
    // Both failure returns below come before anything else is replaced. A bad reload therefore
    // leaves the former spec, leaves and stamp in use, with the new watcher already in place.
    const FeatureSpec* spec = loadSpec<FeatureSpec>(*w->services->specLib, specPath_, watcher_.get());
    if (!spec) {
        KY_LOG(Error) << "SimFeature::applySpec could not load [" << specPath_ << "]";
        return;
    }
    if (spec->name.empty()) {
        KY_LOG(Error) << "isComplete() check failed: Feature spec has no id!";
        return;
    }
    spec_ = spec;
    // Health is set only for a new feature; a loaded or reloaded one keeps what its history says.
    if (fresh) {
        initHealth(spec->max_health, time);
        wreckageHealthFrac = 0;
    }

    // The old leaves go before new ones are inserted, or the trees would hold the feature twice.
    // They also go when the feature is destroyed, and then none replace them.
    removeLeaves();
    const uint32_t types = uint32_t(spec->feature_types);
    if (!isDestroyed()) {
        // One tree holds the box from the model, the other the box from the placement size; both
        // file it under the spec's type bits.
        treeLeaf_ = planet_->featureTree.insert(orientedBounds(position(), orientation(), modelHalfExtents(*spec)),
                                                this, types);
        placementLeaf_ = planet_->featurePlacementTree.insert(
            orientedBounds(position(), orientation(), spec->placement_size * 0.5f), this, types);
    }

    // A new entry replaces the one an earlier application made: the control
    // must not count a point twice.
    controlPoint_.reset();
    if (types & FEATURETYPE_Control_Point)
        controlPoint_ = std::make_unique<ControlPointEntry>(&planet_->weaponControl);

    // The old stamp is released before a new one is made, so that costs do not add up over
    // reloads.
    releaseCostStamp();
    if (spec->cost_stamp && !isDestroyed()) {
        if (nav::NavWorld* nav = planet_->navWorld()) {
            // The wider side sets the radius: a placement of 6 by 4 gives 3.
            const float r = std::max(spec->placement_size.x, spec->placement_size.y) * 0.5f;
            costStamp_ = nav::stampSphere(*nav, position(), r, *spec->cost_stamp);
        }
    }

    FeatureHistory& h = featureHistory();
    if (spec->reclaimable) {
        // The bindings let the reclaimable write straight into this feature's history. Its
        // callback marks the recon record Destroyed, which execute looks for when it decides to
        // drop the record.
        reclaimable_ = std::make_unique<Reclaimable>(
            CurveBinding<LinearCurve<float>>{&h.currentReclaimValue, &h, kCurrentReclaimValueMask},
            CurveBinding<LinearCurve<float>>{&h.totalReclaimValue, &h, kTotalReclaimValueMask},
            [this](int32_t) {
                if (record_)
                    record_->setState(ReconRecord::State::Destroyed);
            });
        reclaimable_->beingReclaimed = StatusFlagOf<uint32_t>({&h.featureFlags, &h, kFeatureFlagsMask}, kBeingReclaimed);
        // Nothing to gain from a feature without metal: its total stays 1.
        if (fresh && spec->metal_value > 0) {
            // Total and current value both start at the metal value, so a new feature of 50 metal
            // has all 50 left to reclaim.
            reclaimable_->setTotalReclaimValue(spec->metal_value, time);
            h.currentReclaimValue.appendImpulse(&h, kCurrentReclaimValueMask, time, spec->metal_value);
        }
    } else {
        reclaimable_.reset();
    }

    if (spec->burnable && !isDestroyed()) {
        // An earlier burning state is taken out of the fire manager before a new one is made.
        stopBurning(time);
        FireManager* fires = planet_->fireManager();
        if (fires) {
            // The burning state shares the feature flags with the reclaim bit, each on its own
            // bit. Through its callbacks it can make the recon record and release the cost stamp.
            burning_ = std::make_unique<BurningEntity>(
                this, *spec->burnable, fires, position(),
                BurningEntity::FlagBit({&h.featureFlags, &h, kFeatureFlagsMask}, kBurning),
                BurningEntity::FlagBit({&h.featureFlags, &h, kFeatureFlagsMask}, kBurnt),
                [this](int32_t t) { ensureReconRecord(t, true); }, [this](int32_t) { releaseCostStamp(); },
                [this] { return record_.get(); });
            // The burning and burnt bits live in the history, so a feature loaded while burning,
            // or already burnt, gets its record at once.
            if (burning_->isBurning(time) || burning_->isBurnt(time))
                ensureReconRecord(time, fresh);
        }
    }
}

ReconRecord* SimFeature::ensureReconRecord(int32_t time, bool fresh)
{
    // An existing record is returned as it is, with time and fresh ignored. Without a world or a
    // recon database the result is null, which setDestroyed checks for.
    if (record_ || !world() || !world()->reconDatabase)
        return record_.get();
    FeatureHistory& h = featureHistory();
    record_ = ky::Ref<ReconRecord>(new ReconRecord(
        world()->reconDatabase.get(), -1, id(), int32_t(planet_->id()), kReconDefaultCode,
        {&h.observabilityFlags, &h, kObservabilityFlagsMask}, ReconRecord::State::Complete, position(), position(),
        kReconRadius));
    ReconObservableSpec observable;
    observable.layer = ReconItemLayer::SurfaceAndAir;
    observable.sphere_radius = kReconRadius;
    // Never a radar contact; a felled or burning feature leaves a ghost.
    observable.ignore_radar = true;
    observable.show_ghost = true;
    record_->update(observable, time, fresh);
    // Once every army has forgotten it, the feature ticks once more to retire.
    record_->setForgetCallback([this] {
        // One handle is enough; a second request while one is held changes nothing. execute does
        // nothing without it.
        if (!tickHandle_)
            tickHandle_ = EntityTickHandle::create(this);
    });
    return record_.get();
}

// --- destruction and retirement ----------------------------------------------

void SimFeature::setDestroyed(int32_t time)
{
    // Read before the base call, which changes the answer. A repeated call still reaches the base
    // class but skips the steps below.
    const bool already = isDestroyed();
    Damageable::setDestroyed(time);
    if (already)
        return;
    stopBurning(time);
    // A feature that never burned gets its record only now, and the record is marked Destroyed
    // straight away.
    if (ReconRecord* r = ensureReconRecord(time, true))
        r->setState(ReconRecord::State::Destroyed);
    // Without armies nobody can forget it, and nobody holds its ghost.
    ReconDatabase* db = world() ? world()->reconDatabase.get() : nullptr;
    // With no armies the forget callback cannot be relied on to start the tick, so it is started
    // here.
    if ((!db || db->armyCount() == 0) && !tickHandle_)
        tickHandle_ = EntityTickHandle::create(this);
    removeLeaves();
    releaseCostStamp();
}

void SimFeature::removeFromGame(int32_t time, int32_t)
{
    dead = true;
    if (!isDestroyed())
        setDestroyed(time);
    // setDestroyed may just have made a record; it is dropped at once, because direct removal does
    // not wait for ghosts.
    dropRecord();
    // A retire time already set is kept, so the first one wins.
    if (history()->retireTime() == -1) {
        history()->setRetireTime(time);
        history()->markChanged();
        history()->noteMutation(time, kHistoryEndOfTime, kRetireTimeBit);
    }
}

void SimFeature::execute(int32_t, int32_t to)
{
    if (!tickHandle_)
        return;
    if (isDestroyed()) {
        // While another army still holds a ghost the handle stays, and the test is made again on
        // the next tick.
        if (record_ && record_->isGhostedByOthers())
            return;
        // The feature retires at the end of the ticked span, not at the time it was destroyed.
        if (history()->retireTime() == -1) {
            history()->setRetireTime(to);
            history()->markChanged();
            history()->noteMutation(to, kHistoryEndOfTime, kRetireTimeBit);
        }
        dropRecord();
        // Giving up the handle ends the ticking now that the retire time is set.
        tickHandle_ = nullptr;
        return;
    }
    // Reclaimed to nothing: once no army ghosts it the record goes.
    if (record_ && record_->state() == ReconRecord::State::Destroyed && !record_->isGhostedByOthers()) {
        dropRecord();
        tickHandle_ = nullptr;
    }
}

void SimFeature::postRetireCleanup()
{
    cancelWatcher();
    releaseCostStamp();
    removeLeaves();
    // The fire manager is told the retire time, and must be told before burning_ is reset below.
    stopBurning(history()->retireTime());
    burning_.reset();
    controlPoint_.reset();
    dropRecord();
    // This comes after the leaves and the stamp; planet_ itself is kept, so those steps can still
    // reach the planet.
    leavePlanet();
    tickHandle_ = nullptr;
    SimEntity::postRetireCleanup();
}

void SimFeature::detachFromWorld()
{
    cancelWatcher();
    // The planet goes too: forget the leaves and the stamp without touching it.
    treeLeaf_ = placementLeaf_ = nullptr;
    // Emptying the voxel list first leaves the stamp nothing to take back from the nav world when
    // it is destroyed.
    if (costStamp_)
        costStamp_->voxels.clear();
    costStamp_.reset();
    tickHandle_ = nullptr;
    burning_.reset();
    controlPoint_.reset();
    dropRecord();
    leavePlanet();
    SimEntity::detachFromWorld();
}

// --- helpers ----------------------------------------------------------------

void SimFeature::removeLeaves()
{
    if (treeLeaf_)
        planet_->featureTree.remove(treeLeaf_);
    if (placementLeaf_)
        planet_->featurePlacementTree.remove(placementLeaf_);
    // Clearing both pointers makes a second call harmless; destruction and the later cleanup both
    // come through here.
    treeLeaf_ = placementLeaf_ = nullptr;
}

void SimFeature::releaseCostStamp() { nav::CostStampSet::destroy(costStamp_); }

void SimFeature::stopBurning(int32_t time)
{
    if (!burning_)
        return;
    // The manager must let go of the burning state before it is destroyed, or it would keep a
    // reference to a dead object.
    if (FireManager* m = burning_->manager())
        m->remove(time, *burning_);
    burning_.reset();
}

void SimFeature::cancelWatcher()
{
    // Dropping the reference alone might leave the callback alive elsewhere, so the watcher is
    // cancelled first.
    if (watcher_)
        watcher_->cancel();
    watcher_ = nullptr;
}

void SimFeature::leavePlanet()
{
    if (!onPlanet_ || !planet_)
        return;
    auto it = planet_->entities.find(id());
    // Another entity may have taken the id in the table; its entry is left alone.
    if (it != planet_->entities.end() && it->second == this)
        planet_->entities.erase(it);
    onPlanet_ = false;
}

void SimFeature::dropRecord()
{
    if (!record_)
        return;
    // Unregistering comes before the reference is given up, since other holders could keep the
    // record alive.
    record_->unregister();
    record_ = nullptr;
}
