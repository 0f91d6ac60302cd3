/*
 * Puts a decal on a planet, new or from a loaded history, and files it in the planet's entity
 * table under its id. Both ways set the spec path first, then load the spec, then derive a retire
 * time from the spec's lifetime. The recon record is made when the spec loads. Removal from the
 * game sets the retire time and marks the record; leaving the table waits for the cleanup after
 * retirement or for detaching.
 */
#include "sim/entities/SimDynamicDecal.h"

#include <cmath>

#include "history/DynamicDecalHistory.h"
#include "history/EntityHistory.h"
#include "ky/Log.h"
#include "planet/specs/DecalSpec.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/ReconDatabase.h"
#include "sim/units/ReconRecord.h"
#include "sim/world/SimServices.h"
#include "sim/world/SimWorld.h"
#include "specs/SpecCallbacks.h"

namespace {

// The lifetime in milliseconds of a spec whose lifetime counts, else 0.
int32_t lifetimeMs(const DecalSpec* spec)
{
    // Written as a negated comparison so that NaN fails it too. An infinite lifetime also gives 0,
    // which the callers take as no retire time.
    if (!spec || !(spec->lifetime > 0) || !std::isfinite(spec->lifetime))
        return 0;
    // Fractions of a millisecond are cut: 2.5 s gives 2500, and 0.0005 s gives 0, which means no
    // retire time at all. The bound is tested on the double, because casting one that is out of
    // range to int32_t is undefined.
    const double ms = std::trunc(double(spec->lifetime) * 1000.0);
    return ms >= double(kHistoryEndOfTime) ? kHistoryEndOfTime : int32_t(ms);
}

void setRetire(EntityHistory& h, int32_t time)
{
    h.setRetireTime(time);
    h.markChanged();
    // A retire time at the end of time leaves no span in which anything changes, so no mutation is
    // noted.
    if (time < kHistoryEndOfTime)
        h.noteMutation(time, kHistoryEndOfTime, kRetireTimeBit);
}

int32_t saturatingAdd(int32_t a, int32_t b)
{
    // The sum is made in 64 bits so that a late spawn plus a long lifetime cannot overflow; it
    // stops at the end of time.
    const int64_t sum = int64_t(a) + int64_t(b);
    return sum >= kHistoryEndOfTime ? kHistoryEndOfTime : int32_t(sum);
}

}  // namespace

ky::Ref<SimDynamicDecal> SimDynamicDecal::create(SimWorld* world, SimPlanet* planet, SimArmy* army,
                                                 const std::string& specPath, const ky::Vec3<float>& position,
                                                 const ky::Quat<float>& orientation)
{
    if (!world || !planet) {
        KY_LOG(Error) << "SimDynamicDecal::create - a decal needs a planet [" << specPath << "]";
        return nullptr;
    }
    const int32_t now = world->now();
    auto history = std::make_unique<DynamicDecalHistory>(world->historyWorld, world->nextEntityId(), now, specPath,
                                                         planet->id(), position, orientation,
                                                         army ? army->id() : 0xFFFFFFFFu);
    ky::Ref<SimDynamicDecal> d(new SimDynamicDecal(world, std::move(history)));
    // loadSpec reads specPath_, and the lifetime below reads the spec_ that it sets, so this order
    // matters.
    d->specPath_ = specPath;
    d->planet_ = planet;
    d->loadSpec(now, true);
    if (int32_t life = lifetimeMs(d->spec_))
        setRetire(*d->history(), saturatingAdd(now, life));
    // leavePlanet takes this entry out again.
    planet->entities[d->id()] = d.get();
    return d;
}

ky::Ref<SimDynamicDecal> SimDynamicDecal::createFromHistory(SimWorld* world,
                                                            std::unique_ptr<DynamicDecalHistory> history, int32_t now)
{
    ky::Ref<SimDynamicDecal> d(new SimDynamicDecal(world, std::move(history)));
    DynamicDecalHistory& h = d->decalHistory();
    d->specPath_ = h.specid;
    d->planet_ = world->getPlanet(h.planet);
    // Passing false marks the decal as not new to its recon record. The planet may be null here;
    // the record uses the planet id from the history instead.
    d->loadSpec(now, false);
    // A decal removed before the save keeps the time it was removed at.
    if (int32_t life = lifetimeMs(d->spec_); life && h.retireTime() == -1)
        setRetire(h, saturatingAdd(h.spawnTime(), life));
    if (d->planet_)
        d->planet_->entities[d->id()] = d.get();
    return d;
}

SimDynamicDecal::SimDynamicDecal(SimWorld* world, std::unique_ptr<DynamicDecalHistory> history)
    : SimEntity(world, std::move(history))
{
}

SimDynamicDecal::~SimDynamicDecal()
{
    if (record_)
        record_->unregister();
}

DynamicDecalHistory& SimDynamicDecal::decalHistory() const { return static_cast<DynamicDecalHistory&>(*history()); }

void SimDynamicDecal::loadSpec(int32_t time, bool fresh)
{
    // The leading :: picks the free template, since the plain name would find this method. The
    // null argument passes no change watcher, so an edited spec is not applied on its own.
    const DecalSpec* spec = world() && world()->services->specLib
                                ? ::loadSpec<DecalSpec>(*world()->services->specLib, specPath_, nullptr)
                                : nullptr;
    // A failed lookup returns before anything is assigned, so an earlier spec and record stay in
    // use.
    if (!spec) {
        KY_LOG(Error) << "SimDynamicDecal::loadSpec failed to load spec [" << specPath_ << "]";
        return;
    }
    spec_ = spec;
    // A repeated call keeps the first record and goes straight to the update below. The record
    // gets army -1 even when the decal's history names an army.
    if (!record_ && world()->reconDatabase) {
        DynamicDecalHistory& h = decalHistory();
        record_ = ky::Ref<ReconRecord>(new ReconRecord(
            world()->reconDatabase.get(), -1, id(), int32_t(h.planet), 0,
            ReconRecord::FlagsBinding{&h.observabilityFlags, history(), kObservabilityFlagsMask},
            ReconRecord::State::Complete, h.position, h.position, kReconRadius));
    }
    if (record_)
        record_->update(ReconObservableSpec{}, time, fresh);
}

void SimDynamicDecal::dropReconRecord()
{
    if (!record_)
        return;
    record_->unregister();
    record_ = nullptr;
}

void SimDynamicDecal::leavePlanet()
{
    if (!planet_)
        return;
    // The entry is erased only while it still names this decal, so another entity filed under the
    // same id is left alone.
    auto it = planet_->entities.find(id());
    if (it != planet_->entities.end() && it->second == this)
        planet_->entities.erase(it);
}

void SimDynamicDecal::postRetireCleanup()
{
    dropReconRecord();
    leavePlanet();
    SimEntity::postRetireCleanup();
}

void SimDynamicDecal::detachFromWorld()
{
    dropReconRecord();
    // leavePlanet needs planet_, so the reference is cleared only afterwards.
    leavePlanet();
    planet_ = nullptr;
    SimEntity::detachFromWorld();
}

void SimDynamicDecal::removeFromGame(int32_t time, int32_t)
{
    // A retire time of -1 means none was set. A decal given one by its lifetime returns here, with
    // its record unchanged.
    if (history()->retireTime() != -1)
        return;
    if (record_)
        record_->setState(ReconRecord::State::Destroyed);
    setRetire(*history(), time);
}
