/*
 * Builds an effect entity either from a spec path at spawn or from a loaded history, and gives it
 * a recon record when the world has a recon database. The record writes the armies' visibility
 * into the effect's own history through a binding, so the history must outlive the record's use of
 * it. The spec is loaded last and supplies the record's observability settings. Cleanup, detaching
 * and destruction each unregister the record.
 */
#include "sim/entities/SimAudioVisualEffect.h"

#include "history/AudioVisualEffectHistory.h"
#include "history/EntityHistory.h"
#include "ky/Log.h"
#include "sim/entities/EffectSpecs.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/ReconDatabase.h"
#include "sim/units/ReconRecord.h"
#include "sim/world/SimServices.h"
#include "sim/world/SimWorld.h"

ky::Ref<SimAudioVisualEffect> SimAudioVisualEffect::create(SimWorld* world, const std::string& specPath,
                                                           int32_t start, int32_t retire, SimPlanet* planet,
                                                           SimArmy* army, const ky::Vec3<float>& position,
                                                           const ky::Quat<float>& orientation)
{
    // An id of all ones stands for no planet or no army; cast to int32_t for the recon record, the
    // planet id becomes -1.
    const uint32_t planetId = planet ? planet->id() : 0xFFFFFFFFu;
    auto history = std::make_unique<AudioVisualEffectHistory>(world->historyWorld, world->nextEntityId(), start,
                                                              specPath, army ? army->id() : 0xFFFFFFFFu, planetId);
    ky::Ref<SimAudioVisualEffect> e(new SimAudioVisualEffect(world, std::move(history)));
    AudioVisualEffectHistory& h = e->effectHistory();
    // The record wants the army's index, with -1 for none, whereas the history was given the
    // army's entity id. The binding hands over the address of the history's flags, so the history
    // must already exist at this point.
    if (world->reconDatabase)
        e->record_ = ky::Ref<ReconRecord>(new ReconRecord(
            world->reconDatabase.get(), army ? int32_t(army->index()) : -1, e->id(), int32_t(planetId), 0,
            {&h.observabilityFlags, &h, kObservabilityFlagsMask}, ReconRecord::State::Complete, position, position,
            kReconRadius));
    h.pos.appendImpulse(&h, kPosMask, start, position);
    h.orient.appendImpulse(&h, kOrientMask, start, orientation);
    h.events.appendEvent(&h, kEventsMask, start, AudioVisualEffectEvent::Spawned);
    h.setRetireTime(retire);
    h.markChanged();
    // The retire time is stored above in any case, but a change is noted only when it falls inside
    // the history's span. With start 1000 and retire 3000 the change runs from 3000 to the end of
    // time; a retire time before the start notes nothing.
    if (retire >= start && retire < kHistoryEndOfTime)
        h.noteMutation(retire, kHistoryEndOfTime, kRetireTimeBit);

    // A failed load leaves the record registered but never updated with a spec's settings. On
    // success, true tells the record that the effect is new.
    e->spec_ = loadEffectSpec(*world->services->specLib, specPath);
    if (!e->spec_)
        KY_LOG(Error) << "SimAudioVisualEffect::loadSpec failed to load [" << specPath << "]";
    else if (e->record_)
        e->record_->update(effectObservable(*e->spec_), start, true);
    return e;
}

ky::Ref<SimAudioVisualEffect> SimAudioVisualEffect::createFromHistory(
    SimWorld* world, std::unique_ptr<AudioVisualEffectHistory> history, int32_t now)
{
    ky::Ref<SimAudioVisualEffect> e(new SimAudioVisualEffect(world, std::move(history)));
    AudioVisualEffectHistory& h = e->effectHistory();
    SimArmy* army = nullptr;
    // The history keeps an entity id and the record needs an index, so the army is searched for by
    // id. No match leaves it null and the record gets -1.
    for (const ky::Ref<SimArmy>& a : world->armies)
        if (a->id() == h.army)
            army = a.get();
    // A history without position keys places the record at the origin, so an empty curve is never
    // sampled.
    const ky::Vec3<float> position = h.pos.empty() ? ky::Vec3<float>{} : h.pos.sample(now);
    if (world->reconDatabase)
        e->record_ = ky::Ref<ReconRecord>(new ReconRecord(
            world->reconDatabase.get(), army ? int32_t(army->index()) : -1, e->id(), int32_t(h.planet), 0,
            {&h.observabilityFlags, &h, kObservabilityFlagsMask}, ReconRecord::State::Complete, position, position,
            kReconRadius));
    // The update passes false because this effect is not new: its visibility comes from the
    // history.
    e->spec_ = loadEffectSpec(*world->services->specLib, h.specid);
    if (!e->spec_)
        KY_LOG(Error) << "SimAudioVisualEffect::loadSpec failed to load [" << h.specid << "]";
    else if (e->record_)
        e->record_->update(effectObservable(*e->spec_), now, false);
    return e;
}

SimAudioVisualEffect::SimAudioVisualEffect(SimWorld* world, std::unique_ptr<AudioVisualEffectHistory> history)
    : SimEntity(world, std::move(history))
{
}

SimAudioVisualEffect::~SimAudioVisualEffect()
{
    // This body runs before the SimEntity base that was given the history is destroyed, so the
    // record is unregistered while the flags it points to still exist.
    if (record_)
        record_->unregister();
}

AudioVisualEffectHistory& SimAudioVisualEffect::effectHistory() const
{
    // The cast is unchecked; it holds because the private constructor accepts no other kind of
    // history.
    return static_cast<AudioVisualEffectHistory&>(*history());
}

std::string SimAudioVisualEffect::getDebugName() const
{
    // The spec's own name comes first, then the spec path from the history, so an effect whose
    // spec failed to load can still be told apart in a log.
    if (spec_ && !effectName(*spec_).empty())
        return effectName(*spec_);
    return effectHistory().specid.empty() ? "Unknown SimAudioVisualEffect" : effectHistory().specid;
}

void SimAudioVisualEffect::postRetireCleanup()
{
    // The record is unregistered but not released here, so the destructor calls unregister on it
    // again; unregister has to accept repeated calls.
    if (record_)
        record_->unregister();
    SimEntity::postRetireCleanup();
}

void SimAudioVisualEffect::detachFromWorld()
{
    if (record_)
        record_->unregister();
    SimEntity::detachFromWorld();
}
