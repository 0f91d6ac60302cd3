#include "client/viewpoint/ClientViewpoint.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "history/EntityHistory.h"
#include "history/EntityHistoryFactory.h"
#include "history/HistoryWorld.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "vorl/profiler/Profiler.h"

namespace client {

namespace {

int32_t clampUnits(double v)
{
    return v <= double(INT32_MIN) ? INT32_MIN : v >= double(INT32_MAX) ? INT32_MAX : int32_t(v);
}

}  // namespace

ClientViewpointImpl::ClientViewpointImpl(HistoryViewer& viewer, vorl::Profiler& profiler,
                                         ViewpointObjectFactory& objects, ViewpointObjectInfoFactory& infos)
    : profiler(profiler), objects(objects), infos(infos), stream(viewer.openViewpoint(*this, "timescope", 0.0f, 1.0f))
{
}

ClientViewpointImpl::~ClientViewpointImpl()
{
    for (auto& [time, head] : lowerWakes)
        while (!head.empty())
            head.nextItem()->unlink();
    for (auto& [time, head] : upperWakes)
        while (!head.empty())
            head.nextItem()->unlink();
    lowerWakes.clear();
    upperWakes.clear();
    active.clear();
    newNotes.clear();
    for (auto& [id, note] : notes)
        note->info.reset();
    notes.clear();
    stream.reset();
}

void ClientViewpointImpl::dumpTimeline(std::ostream& out)
{
    const HistoryViewer* viewer = stream->getViewer();
    if (viewer) {
        HistoryWorld::dumpTimeline(viewer->historyFactory(), stream->historyWorld(), out);
    } else {
        // The viewer ended with its sim; the histories stay with the stream.
        QVEntityHistoryFactory factory;
        HistoryWorld::dumpTimeline(factory, stream->historyWorld(), out);
    }
}

void ClientViewpointImpl::setServerCulling(bool culling)
{
    serverCulling = culling;
    serverCullingChanged = true;
}

void ClientViewpointImpl::sendCameraUpdates()
{
    if (!serverCulling) {
        if (serverCullingChanged)
            serverCullingChanged = !stream->sendEvaluatorMessage({0});
        return;
    }
    // With culling on, the cameras of the client's 3D views go here once
    // the views exist (their camera records).
}

size_t ClientViewpointImpl::objectCount() const
{
    size_t n = 0;
    for (const auto& [id, note] : notes)
        n += note->info && note->info->object ? 1 : 0;
    return n;
}

const ViewpointObjectInfo* ClientViewpointImpl::infoOf(uint32_t id) const
{
    auto it = notes.find(id);
    return it == notes.end() ? nullptr : it->second->info.get();
}

void ClientViewpointImpl::activate(Note& note)
{
    if (note.active)
        return;
    static_cast<LowerLink&>(note).unlink();
    static_cast<UpperLink&>(note).unlink();
    active.insert(&note);
    note.active = true;
}

void ClientViewpointImpl::deactivate(Note& note)
{
    if (!note.active)
        return;
    active.erase(&note);
    note.active = false;
}

void ClientViewpointImpl::onHistoryUpdated(EntityHistory& history)
{
    auto it = notes.find(history.id());
    if (it != notes.end()) {
        activate(*it->second);
        return;
    }
    auto note = std::make_unique<Note>();
    note->history = &history;
    note->newIndex = int64_t(newNotes.size());
    newNotes.push_back(note.get());
    notes.emplace(history.id(), std::move(note));
}

void ClientViewpointImpl::onHistoryForgotten(EntityHistory& history)
{
    auto it = notes.find(history.id());
    if (it == notes.end())
        return;
    Note& note = *it->second;
    deactivate(note);
    if (note.newIndex >= 0)
        newNotes[size_t(note.newIndex)] = nullptr;
    note.info.reset();
    static_cast<LowerLink&>(note).unlink();
    static_cast<UpperLink&>(note).unlink();
    notes.erase(it);
}

void ClientViewpointImpl::update(float, const TimescopeTime& time)
{
    static const uint32_t zone = probe::registerZoneName("ClientViewpointImpl::update");
    static const uint32_t deadZone = probe::registerZoneName("ClientViewpointImpl::update delete dead objects");
    probe::ScopedZone scope(zone);
    const int32_t low = clampUnits(std::floor(double(time.timeUnits)));
    const int32_t high = clampUnits(std::ceil(double(time.timeUnits)));
    const bool timeUnchanged = time.time == lastTime;
    if (!timeUnchanged) {
        while (!lowerWakes.empty() && lowerWakes.rbegin()->first >= low) {
            auto last = std::prev(lowerWakes.end());
            LowerLink& head = last->second;
            while (!head.empty())
                activate(*head.nextItem()->item());
            lowerWakes.erase(last);
        }
        while (!upperWakes.empty() && upperWakes.begin()->first <= high) {
            UpperLink& head = upperWakes.begin()->second;
            while (!head.empty())
                activate(*head.nextItem()->item());
            upperWakes.erase(upperWakes.begin());
        }
        lastTime = time.time;
    }

    Schedules s;
    for (Note* note : newNotes)
        if (note)
            updateNote(*note, time, timeUnchanged, low, high, s);
    for (Note* note : active)
        updateNote(*note, time, timeUnchanged, low, high, s);
    for (Note* note : newNotes) {
        if (note) {
            note->newIndex = -1;
            activate(*note);
        }
    }
    newNotes.clear();

    for (const auto& [t, note] : s.lower) {
        deactivate(*note);
        LowerLink& link = *note;
        link.unlink();
        link.insertBefore(&lowerWakes[t]);
    }
    for (const auto& [t, note] : s.upper) {
        deactivate(*note);
        UpperLink& link = *note;
        link.unlink();
        link.insertBefore(&upperWakes[t]);
    }
    {
        probe::ScopedZone dead(deadZone);
        for (Note* note : s.dead) {
            deactivate(*note);
            note->info.reset();
        }
    }
    profiler.addCounter("Client active", int64_t(active.size()));
}

bool ClientViewpointImpl::dropIfIncomplete(Note& note, Schedules& out)
{
    const char* curve = note.info ? note.info->emptyCurve() : nullptr;
    if (!curve)
        return false;
    // Sampled again only once its history changes (a later record may bring
    // the keys).
    if (!note.reportedEmpty) {
        const EntityHistory& h = *note.history;
        KY_LOG(Error) << "entity " << h.id() << " (type " << h.type() << ") has no keys in its " << curve
                      << " curve: it is not shown";
        note.reportedEmpty = true;
    }
    out.dead.push_back(&note);
    return true;
}

void ClientViewpointImpl::updateNote(Note& note, const TimescopeTime& time, bool timeUnchanged, int32_t floorUnits,
                                     int32_t ceilUnits, Schedules& out)
{
    const EntityHistory& h = *note.history;
    const int32_t spawn = h.spawnTime();
    const int32_t retire = h.retireTime();
    if (floorUnits < spawn) {
        out.dead.push_back(&note);
        out.upper.emplace_back(spawn, &note);
        return;
    }
    if (retire != -1 && ceilUnits > retire) {
        out.dead.push_back(&note);
        out.lower.emplace_back(retire, &note);
        return;
    }
    if (note.info) {
        const uint64_t mask = note.info->update(time);
        if (dropIfIncomplete(note, out))
            return;
        if (mask != 0 && note.info->object)
            note.info->object->stateChanged(mask, time);
    } else {
        static const uint32_t zone = probe::registerZoneName("ClientViewpointImpl::updateNote create new objects");
        probe::ScopedZone scope(zone);
        TimescopeTime created = time;
        if (!time.discontinuous) {
            // Did the entity come into existence during this frame's step?
            const float before = time.timeUnits - time.stepUnits;
            const bool cameIn = time.stepUnits >= 0 ? !(before > float(spawn))
                                                    : !(retire == -1 || float(retire) >= before);
            if (!cameIn)
                created = TimescopeTime::make(time.time, time.step, true, time.unitsPerSecond);
        }
        note.info = infos.createInfo(h, created);
        if (!note.info) {
            out.dead.push_back(&note);
            return;
        }
        if (dropIfIncomplete(note, out))
            return;
        note.reportedEmpty = false;
        note.info->object = objects.createObject(int32_t(h.type()), note.info->state(), created);
    }
    const auto [lo, hi] = note.info->validInterval(floorUnits);
    if (lo >= 0) {
        if (hi >= 0 && lo >= hi && !timeUnchanged)
            return;  // changing continuously: stays active
        out.lower.emplace_back(lo, &note);
    }
    if (hi >= 0)
        out.upper.emplace_back(hi, &note);
}

}  // namespace client
