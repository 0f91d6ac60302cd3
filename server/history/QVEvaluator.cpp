#include "server/history/QVEvaluator.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "history/ArmyHistory.h"
#include "history/BlipHistory.h"
#include "history/FeatureHistory.h"
#include "history/HistoryWorld.h"
#include "history/PlanetHistory.h"
#include "history/UnitHistory.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "server/history/StreamRecords.h"
#include "trelproto/codec/Reader.h"

namespace {

constexpr uint32_t kNoEntity = 0xFFFFFFFF;

int32_t retireOrEnd(const EntityHistory& h)
{
    return h.retireTime() == -1 ? kHistoryEndOfTime : h.retireTime();
}

// The bits of `mask` that the mirror's set of what the client holds lacks
// at some moment of [from, to] (inclusive; kHistoryEndOfTime: open-ended).
uint64_t unheldBits(const EntityHistory& v, uint64_t mask, int32_t from, int32_t to)
{
    // The set's segments are half-open: one ending at the open end covers
    // every moment an open-ended query asks about.
    const int32_t last = to == kHistoryEndOfTime ? kHistoryEndOfTime - 1 : to;
    uint64_t missing = 0;
    int32_t covered = 0;
    v.mutations().forEachSegment([&](int32_t s, int32_t e, uint64_t bits) {
        covered = e;
        if (s <= last && e > from)
            missing |= mask & ~bits;
    });
    // Times at or after the last segment's end hold no bits.
    if (last >= covered)
        missing = mask;
    return missing;
}

}  // namespace

QVEvaluatorFactory::QVEvaluatorFactory(vorl::SpecLib* specLib, ky::Json gameConfig)
    : specLib(specLib), gameConfig(std::move(gameConfig))
{
}

std::unique_ptr<ViewpointEvaluator> QVEvaluatorFactory::create(ViewpointServer& viewpoint)
{
    return std::make_unique<QVEvaluator>(viewpoint, specLib, gameConfig);
}

QVEvaluator::QVEvaluator(ViewpointServer& viewpoint, vorl::SpecLib* specLib, const ky::Json& gameConfig)
    : viewpoint(viewpoint), specLib(specLib), gameConfig(gameConfig)
{
    processHistoryChanges();
}

QVEvaluator::~QVEvaluator()
{
    for (auto& r : records)
        if (r)
            r->unlink();
    // Cancelling the watchers posts their removal from the spec library's
    // lists to our queue: run those here, while the lists still know them.
    specInfos.clear();
    taskQueue.run();
}

// ---- Camera messages ----

void QVEvaluator::setCamera(uint32_t slot, uint32_t planetId, const std::array<float, 13>& v)
{
    if (slot >= cameras.size())
        cameras.resize(slot + 1);
    TimescopeCamera& cam = cameras[slot];
    cam.active = true;
    cam.planetId = static_cast<int32_t>(planetId);
    ky::Frustum& fr = cam.frustum;
    fr.position = {v[0], v[1], v[2]};
    fr.orientation = {v[3], v[4], v[5], v[6]};
    fr.tanLeft = v[7];
    fr.tanBottom = v[8];
    fr.tanRight = v[9];
    fr.tanTop = v[10];
    fr.nearDistance = v[11];
    fr.farDistance = v[12];
    fr.setCornersFromCamera();
    fr.planes.clear();
    fr.reservePlanes();
    fr.computePlanes();
    cam.horizonValid = false;

    // The horizon: a camera outside its planet's ground sphere cannot see
    // what lies in the sphere's shadow.
    const HistoryWorld& world = *viewpoint.world();
    const EntityHistory* ph = world.history(planetId);
    if (!ph || ph->type() != PlanetHistory::kType)
        return;
    const auto& planet = static_cast<const PlanetHistory&>(*ph);
    if (planet.minGroundHeight.empty())
        return;
    const float radius = planet.minGroundHeight.sample(world.endOfTime);
    const ky::Vec3<float> p = fr.position;
    const float distSq = p.x * p.x + p.y * p.y + p.z * p.z;
    if (!(radius > 0) || !fr.intersectsSphere(ky::Sphere{{0, 0, 0}, radius}) || radius * radius > distSq)
        return;
    const float dist = std::sqrt(distSq);
    cam.horizonValid = true;
    cam.eye = p;
    cam.eyeDistanceSq = distSq;
    cam.toCentre = {-p.x / dist, -p.y / dist, -p.z / dist};
    cam.horizonCos = std::sqrt(std::max(0.0f, 1 - radius * radius / distSq));
}

void QVEvaluator::processMessageEx(trelproto::Reader& r)
{
    const historystream::TimescopeCameraMessage m = historystream::readTimescopeCameraMessage(r);
    viewCulling = m.culling;
    if (!m.culling)
        return;
    if (!m.cameraOn) {
        if (m.slot < cameras.size())
            cameras[m.slot].active = false;
        return;
    }
    setCamera(m.slot, m.planetId, m.camera);
}

// ---- Record states ----

void QVEvaluator::unschedule(TrackedEntity& r)
{
    if (r.backward != backwardWakeups.end()) {
        backwardWakeups.erase(r.backward);
        r.backward = backwardWakeups.end();
    }
    if (r.forward != forwardWakeups.end()) {
        forwardWakeups.erase(r.forward);
        r.forward = forwardWakeups.end();
    }
}

void QVEvaluator::wake(TrackedEntity& r)
{
    unschedule(r);
    if (!r.isLinked())
        r.insertBefore(&pending);
}

void QVEvaluator::reset()
{
    backwardWakeups.clear();
    forwardWakeups.clear();
    while (!pending.empty())
        pending.nextItem()->unlink();
    const HistoryWorld& world = *viewpoint.world();
    for (auto& r : records) {
        if (!r)
            continue;
        r->backward = backwardWakeups.end();
        r->forward = forwardWakeups.end();
        if (world.history(r->id))
            r->insertBefore(&pending);
    }
}

void QVEvaluator::setVisionBits(const ky::BitVec& bits)
{
    if (bits == visionBits)
        return;
    visionBits = bits;
    reset();
}

bool QVEvaluator::isVisionArmy(uint32_t armyIndex) const
{
    const uint32_t word = armyIndex >> 5;
    return word < uint32_t(visionBits.wordCount()) && ((visionBits.words()[word] >> (armyIndex & 31)) & 1u);
}

int64_t QVEvaluator::armyIndexOf(uint32_t armyId) const
{
    auto it = armyIndices.find(armyId);
    return it == armyIndices.end() ? -1 : int64_t(it->second);
}

// ---- Change pass ----

void QVEvaluator::processHistoryChanges()
{
    taskQueue.run();
    HistoryWorld& world = *viewpoint.world();
    const uint64_t slots = world.tableSize();
    if (slots == 0)
        return;
    for (uint64_t id = slots; id < records.size(); ++id)
        if (auto& r = records[id]) {
            r->unlink();
            unschedule(*r);
        }
    records.resize(slots);
    world.forEachChangedSince(lastChangeCount, [&](uint32_t, EntityHistory* h) {
        const uint32_t id = h->id();
        // Only histories filed in the table under their own id: a history
        // registered but not (or no longer) in its slot is not streamed.
        if (id >= records.size() || world.history(id) != h)
            return;
        auto& r = records[id];
        if (!r) {
            r = std::make_unique<TrackedEntity>();
            r->id = id;
            r->backward = backwardWakeups.end();
            r->forward = forwardWakeups.end();
            r->specInfo = getSpecInfo(*h);
        }
        if (h->type() == ArmyHistory::kType)
            armyIndices.emplace(id, static_cast<const ArmyHistory*>(h)->index);
        if (!r->isLinked())
            wake(*r);
    });
    lastChangeCount = world.closeGenerationShared();
}

// ---- Encode intervals and wake-ups ----

void QVEvaluator::encodeIntervals(const EntityHistory& h, int32_t from, int32_t to, EncodeIntervals& out) const
{
    out.clear();
    int32_t t = from;
    // An interval that sends anything spawns the entity on the client, so the
    // ones after it are those of an entity the client holds: a unit seen and
    // then killed within one window sends its death and its retire time.
    bool held = viewpoint.isSpawned(h.id());
    for (;;) {
        const EncodeMaskInfo info = calculateEncodeMaskInfo(h, t, held);
        held = held || info.mask != 0;
        out.push_back(info);
        if (info.end >= to || info.end == kHistoryEndOfTime)
            return;
        t = info.end + 1;
    }
}

void QVEvaluator::scheduleWakeups(TrackedEntity& r, const EntityHistory& w, int32_t from, int32_t to,
                                  std::span<const EncodeMaskInfo> intervals)
{
    r.unlink();
    const EntityHistory* v = viewpoint.mirror(r.id);

    // Backward: the latest moment before the window that the client lacks.
    if (w.spawnTime() < from) {
        int32_t t = from - 1;
        EncodeMaskInfo info = !intervals.empty() && intervals.front().start <= t ? intervals.front()
                                                                                 : calculateEncodeMaskInfo(w, t);
        for (;;) {
            int32_t wakeAt = -1;
            if (info.mask != 0 && !(v && info.start >= t)) {
                if (!v || v->mutations().empty()) {
                    wakeAt = t;
                } else {
                    // The latest segment in [info.start, t] lacking a bit of
                    // the mask; times past the last segment hold no bits.
                    int32_t lastEnd = 0;
                    v->mutations().forEachSegment([&](int32_t s, int32_t e, uint64_t bits) {
                        lastEnd = e;
                        if (s <= t && e > info.start && (bits & info.mask) != info.mask)
                            wakeAt = std::min(e - 1, t);
                    });
                    if (t >= lastEnd && t >= info.start)
                        wakeAt = t;
                }
            }
            if (wakeAt >= 0) {
                r.backward = backwardWakeups.emplace(wakeAt, &r);
                break;
            }
            t = info.start - 1;
            if (t < w.spawnTime() || t < 0)
                break;
            info = calculateEncodeMaskInfo(w, t);
        }
    }

    // Forward: the first moment after the window that the client lacks.
    const int32_t retire = retireOrEnd(w);
    if (to < retire) {
        int32_t t = to + 1;
        EncodeMaskInfo info = !intervals.empty() && intervals.back().end >= t ? intervals.back()
                                                                               : calculateEncodeMaskInfo(w, t);
        for (;;) {
            int32_t wakeAt = -1;
            if (v) {
                // The interval's end is inclusive.
                const int32_t end = info.end == kHistoryEndOfTime ? info.end : info.end + 1;
                wakeAt = v->mutations().firstGap(t, end, info.mask);
            } else if (info.mask != 0) {
                wakeAt = t;
            }
            if (wakeAt >= 0) {
                r.forward = forwardWakeups.emplace(wakeAt, &r);
                break;
            }
            t = info.end;
            if (t >= retire)
                break;
            info = calculateEncodeMaskInfo(w, t + 1);
            t = t + 1;
        }
    }
}

void QVEvaluator::noteClientHolds(uint32_t id, const EntityHistory& w, uint64_t mask, int32_t from, int32_t to)
{
    EntityHistory* v = viewpoint.mirror(id);
    if (!v || mask == 0 || from < 0 || from > to)
        return;
    // Equal over [from, to] (no difference found, or a delta just sent).
    // When the copies also agree beyond `to`, they agree from `from` on,
    // until a mutation, which the change pass takes out of the set again.
    // Beyond means to the open end, not to the world's end of time: a
    // history may hold a value past it (a wreck retires a tick after the end
    // it was written at), and a set that claimed it held would never wake
    // the entity when the range reaches it. Fields the set holds there
    // already need no comparison.
    int32_t end = to == kHistoryEndOfTime ? to : to + 1;
    if (to == kHistoryEndOfTime)
        end = kHistoryEndOfTime;
    else if (const uint64_t unheld = unheldBits(*v, mask, to + 1, kHistoryEndOfTime);
             unheld == 0 || w.earliestDifference(*v, unheld, to + 1, kHistoryEndOfTime) == -1)
        end = kHistoryEndOfTime;
    v->mutations().merge(from, end, mask);
}

// ---- Update ----

void QVEvaluator::update(float)
{
    taskQueue.run();
    const HistoryWorld& world = *viewpoint.world();
    if (world.tableSize() == 0)
        return;
    const int32_t from = viewpoint.validRangeStart();
    const int32_t to = viewpoint.validRangeEnd();
    if (from >= 0 && from <= to) {
        {
            static const uint32_t zone = probe::registerZoneName("QVEvaluator::update wakeup");
            probe::ScopedZone scope(zone);
            while (!backwardWakeups.empty() && std::prev(backwardWakeups.end())->first >= from)
                wake(*std::prev(backwardWakeups.end())->second);
            while (!forwardWakeups.empty() && forwardWakeups.begin()->first <= to)
                wake(*forwardWakeups.begin()->second);
        }
        {
            static const uint32_t zone = probe::registerZoneName("QVEvaluator::update triage");
            probe::ScopedZone scope(zone);
            triage(from, to);
        }
        {
            static const uint32_t zone = probe::registerZoneName("QVEvaluator::update send");
            probe::ScopedZone scope(zone);
            send(from, to);
        }
    }
    viewpoint.flush();
}

void QVEvaluator::triage(int32_t from, int32_t to)
{
    const HistoryWorld& world = *viewpoint.world();
    sendList.clear();
    sendListIntervals.clear();
    sendListDiffering.clear();
    sendIntervals.clear();
    uint64_t differing = 0;
    auto queue = [&](TrackedEntity& r) {
        sendList.push_back(&r);
        sendListDiffering.push_back(differing);
        const auto begin = uint32_t(sendIntervals.size());
        sendIntervals.insert(sendIntervals.end(), scratchIntervals.begin(), scratchIntervals.end());
        sendListIntervals.emplace_back(begin, uint32_t(sendIntervals.size()));
    };
    auto* node = pending.nextItem();
    while (node != &pending) {
        TrackedEntity& r = *node->item();
        node = node->nextItem();
        const EntityHistory* w = world.history(r.id);
        if (!w) {
            r.unlink();  // the slot emptied; a change pass wakes it if it fills again
            continue;
        }
        const EntityHistory* v = viewpoint.mirror(r.id);
        if (w->spawnTime() > to) {
            r.unlink();
            r.forward = forwardWakeups.emplace(w->spawnTime(), &r);
            continue;
        }
        if (w->retireTime() != -1 && w->retireTime() < from && (!v || v->retireTime() == w->retireTime())) {
            r.unlink();
            r.backward = backwardWakeups.emplace(w->retireTime(), &r);
            continue;
        }
        encodeIntervals(*w, from, to, scratchIntervals);
        // A mirror whose spawn the pipe refused holds its header already, and
        // for a feature that sends only its retire time it equals the world's:
        // the spawn is owed whatever the fields compare.
        bool needs = v && !viewpoint.isSpawned(r.id);
        differing = 0;
        if (!needs && v && scratchIntervals.size() == 1) {
            // One mask over the whole window, as for nearly every entity: the
            // fields that differ are what its update will carry, and the send
            // asks for those alone instead of comparing every field again.
            // A field the client holds from the window's start on has not
            // changed since it was found equal: the change pass takes every
            // mutation's fields out of the set, and a mutation is noted from
            // where it starts to the open end. Held only through the window
            // is not enough: curves compare by keys, and a linear curve's
            // key appended past the window closes a segment inside it.
            // Only the other fields are compared; after a tick's change
            // that is the field the tick wrote.
            const EncodeMaskInfo& info = scratchIntervals.front();
            const int32_t lo = std::max(info.start, from);
            const int32_t hi = std::min(info.end, to);
            if (const uint64_t unheld = info.mask != 0 ? unheldBits(*v, info.mask, lo, kHistoryEndOfTime) : 0)
                differing = w->differingFields(*v, unheld, lo, hi);
            needs = differing != 0;
        } else {
            for (size_t i = 0; i < scratchIntervals.size() && !needs; ++i) {
                const EncodeMaskInfo& info = scratchIntervals[i];
                needs = info.mask != 0 && (!v || w->earliestDifference(*v, info.mask, std::max(info.start, from),
                                                                       std::min(info.end, to)) != -1);
            }
        }
        if (!needs) {
            for (const EncodeMaskInfo& info : scratchIntervals)
                noteClientHolds(r.id, *w, info.mask, std::max(info.start, from), std::min(info.end, to));
            scheduleWakeups(r, *w, from, to, scratchIntervals);
            continue;
        }
        // Not on the client yet: a spawn is never held back. That includes a
        // mirror whose spawn the pipe refused, which is resent as it was.
        if (!v || !viewpoint.isSpawned(r.id)) {
            queue(r);
            continue;
        }
        const int32_t lo = std::max(w->spawnTime(), from);
        int32_t hi;
        if (w->retireTime() == -1 || v->retireTime() == -1)
            hi = to;
        else if (w->retireTime() == v->retireTime())
            hi = std::min(w->retireTime(), to);
        else
            hi = std::min(std::max(w->retireTime(), v->retireTime()), to);
        const int32_t serverEnd = w->retireTime() != -1 && w->retireTime() < to ? w->retireTime() : to;
        if (isCritical(r, *w, *v, lo, hi) || !isCulled(r, *w, lo, serverEnd) || !isCulled(r, *v, lo, hi))
            queue(r);
        // Otherwise culled: it stays pending and is looked at next update.
    }
}

QVEvaluator::TrackedEntity* QVEvaluator::dependencyOfKind(uint32_t id, uint32_t type)
{
    if (id == kNoEntity || id >= records.size() || viewpoint.isSpawned(id))
        return nullptr;
    TrackedEntity* r = records[id].get();
    if (!r || !r->isLinked() || r->onStack)
        return nullptr;
    // Ids come from histories that may have been loaded from a replay: only
    // a history of the expected kind is a dependency.
    const EntityHistory* h = viewpoint.world()->history(id);
    if (!h || h->type() != type)
        return nullptr;
    return r;
}

QVEvaluator::TrackedEntity* QVEvaluator::missingDependency(const EntityHistory& y, int32_t from, int32_t to)
{
    switch (y.type()) {
    case FeatureHistory::kType:
        return dependencyOfKind(static_cast<const FeatureHistory&>(y).planet, PlanetHistory::kType);
    case BlipHistory::kType:
        return dependencyOfKind(static_cast<const BlipHistory&>(y).observableArmyId, ArmyHistory::kType);
    case UnitHistory::kType: {
        const auto& unit = static_cast<const UnitHistory&>(y);
        if (TrackedEntity* army = dependencyOfKind(unit.army, ArmyHistory::kType))
            return army;
        const auto& keys = unit.planet.keys();
        if (keys.empty())
            return nullptr;
        // From the key in force at `from` through the last key at or before `to`.
        auto first = std::upper_bound(keys.begin(), keys.end(), from,
                                      [](int32_t t, const auto& k) { return t < k.time; });
        if (first != keys.begin())
            --first;
        for (auto it = first; it != keys.end() && (it == first || it->time <= to); ++it)
            if (TrackedEntity* planet = dependencyOfKind(it->value, PlanetHistory::kType))
                return planet;
        return nullptr;
    }
    default:
        return nullptr;
    }
}

void QVEvaluator::send(int32_t from, int32_t to)
{
    const HistoryWorld& world = *viewpoint.world();
    dependencyStack.clear();
    while (!sendList.empty()) {
        const bool fromStack = !dependencyStack.empty();
        TrackedEntity& x = fromStack ? *dependencyStack.back() : *sendList.back();
        auto pop = [&] {
            if (fromStack) {
                dependencyStack.back()->onStack = false;
                dependencyStack.pop_back();
            } else {
                sendList.pop_back();
                sendListIntervals.pop_back();
                sendListDiffering.pop_back();
            }
        };
        const EntityHistory* y = world.history(x.id);
        if (!x.isLinked() || !y) {
            pop();
            continue;
        }
        if (TrackedEntity* dep = missingDependency(*y, from, to)) {
            dep->onStack = true;
            dependencyStack.push_back(dep);
            continue;
        }
        // A dependency taken from the stack was not triaged (or its triage
        // is owed later): its intervals are worked out here.
        const EncodeMaskInfo* first;
        const EncodeMaskInfo* last;
        // Triage's differing fields stand for the one interval's mask while
        // the client holds the entity: an update writes no other field.
        uint64_t differing = 0;
        if (fromStack) {
            encodeIntervals(*y, from, to, scratchIntervals);
            first = scratchIntervals.data();
            last = first + scratchIntervals.size();
        } else {
            first = sendIntervals.data() + sendListIntervals.back().first;
            last = sendIntervals.data() + sendListIntervals.back().second;
            if (viewpoint.isSpawned(x.id))
                differing = sendListDiffering.back();
        }
        for (const EncodeMaskInfo& info : std::span(first, last)) {
            if (info.mask == 0)
                continue;
            const int32_t start = std::max(info.start, from);
            const int32_t end = std::min(info.end, to);
            if (!viewpoint.sendHistory(x.id, differing != 0 ? differing : info.mask, start, end)) {
                for (TrackedEntity* s : dependencyStack)
                    s->onStack = false;
                dependencyStack.clear();
                return;  // the pipe is full; what is left stays pending
            }
            noteClientHolds(x.id, *y, info.mask, start, end);
        }
        scheduleWakeups(x, *y, from, to, std::span(first, last));
        pop();
    }
}
