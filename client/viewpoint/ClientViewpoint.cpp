/*
 * Shows the entity histories of a stream at a given time and tells the server what the cameras
 * see. History callbacks create, wake or drop notes; update samples the new and active ones,
 * builds or discards their infos and objects, and parks a note whose state holds for a while in
 * wake lists, keyed by the times at which it must be looked at again. Cameras run beside this: a
 * camera object marks its shared record dirty, update counts down the resend timer, and
 * sendCameraUpdates sends the record once both allow it.
 */
#include "client/viewpoint/ClientViewpoint.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "history/EntityHistory.h"
#include "history/EntityHistoryFactory.h"
#include "history/HistoryWorld.h"
#include "history/PlanetHistory.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "trelproto/codec/Writer.h"
#include "vorl/profiler/Profiler.h"

namespace client {

namespace {

// Limits the value before the cast, because converting a double outside the int32_t range is
// undefined in C++.
int32_t clampUnits(double v)
{
    return v <= double(INT32_MIN) ? INT32_MIN : v >= double(INT32_MAX) ? INT32_MAX : int32_t(v);
}

}  // namespace

// One camera as last stored by set. The viewpoint's list owns it until the
// viewpoint goes; after that (orphaned) its camera object frees it.
struct ViewpointCameraRecord {
    int32_t id = 0;
    int32_t planetId = -1;
    ky::Vec3<float> position{0, 0, 0};
    ky::Quat<float> orientation{0, 0, 0, 1};
    float minTanX = 0, minTanY = 0, maxTanX = 0, maxTanY = 0;
    float nearDistance = 0, farDistance = 0;
    // Starts false, so a new camera is not announced until set changes a field or the camera
    // closes.
    bool dirty = false;
    // Set when the camera object is gone but the server has yet to be told; the record keeps its
    // id occupied until then.
    bool closed = false;
    bool orphaned = false;
    float resendTimer = 0;  // seconds until it may be sent again
};

namespace {

// What counts as a change worth telling the server: a move of about a
// millimetre, a turn of about 0.7 degrees (|w| of the difference rotation
// at or below 0.99998), a millimetre of near or far distance.
constexpr float kMinMoveSquared = 1.0000001e-6f;
constexpr float kSameTurnW = 0.99998f;
constexpr float kMinDistanceChange = 0.001f;

class ClientViewpointCameraImpl final : public ClientViewpointCamera {
public:
    explicit ClientViewpointCameraImpl(ViewpointCameraRecord& record) : record(record) {}
    // Decides who frees the record. With the viewpoint gone, this object is the last holder and
    // deletes it; otherwise the record stays in the viewpoint's list, marked dirty so that the
    // closing message goes out, and sendCameraUpdates deletes it afterwards.
    ~ClientViewpointCameraImpl() override
    {
        if (record.orphaned) {
            delete &record;
            return;
        }
        record.closed = true;
        record.dirty = true;
    }

    // Stores only the fields that moved past their threshold. Small changes are measured against
    // the stored value, not the previous call, so a slow drift adds up: steps of 0.0004 along one
    // axis are stored at the third, when the distance reaches 0.0012.
    void set(int32_t planetId, const ky::Vec3<float>& position, const ky::Quat<float>& orientation, float minTanX,
             float minTanY, float maxTanX, float maxTanY, float nearDistance, float farDistance) override
    {
        const float values[] = {position.x,    position.y,    position.z, orientation.x, orientation.y,
                                orientation.z, orientation.w, minTanX,    minTanY,       maxTanX,
                                maxTanY,       nearDistance,  farDistance};
        // Runs before anything is stored, so a refused call leaves the record as it was.
        for (float v : values)
            if (!std::isfinite(v)) {
                KY_LOG(Warn) << "ClientViewpointCamera::set: camera " << record.id
                                << " refused: a value is not finite";
                return;
            }
        ViewpointCameraRecord& r = record;
        if (r.planetId != planetId) {
            r.planetId = planetId;
            r.dirty = true;
        }
        if (!(ky::lengthSquared(r.position - position) < kMinMoveSquared)) {
            r.position = position;
            r.dirty = true;
        }
        // The absolute value matters because a quaternion and its negation describe the same
        // rotation; without it a mere change of sign would count as a turn.
        if (!(std::fabs((r.orientation * orientation.conjugate()).w) > kSameTurnW)) {
            r.orientation = orientation;
            r.dirty = true;
        }
        // The tangents are compared as two corner points, minimum and maximum; if either moves far
        // enough, all four values are stored together.
        const float dMin = (r.minTanX - minTanX) * (r.minTanX - minTanX) + (r.minTanY - minTanY) * (r.minTanY - minTanY);
        const float dMax = (r.maxTanX - maxTanX) * (r.maxTanX - maxTanX) + (r.maxTanY - maxTanY) * (r.maxTanY - maxTanY);
        if (!(dMin < kMinMoveSquared) || !(dMax < kMinMoveSquared)) {
            r.minTanX = minTanX;
            r.minTanY = minTanY;
            r.maxTanX = maxTanX;
            r.maxTanY = maxTanY;
            r.dirty = true;
        }
        if (std::fabs(r.nearDistance - nearDistance) >= kMinDistanceChange) {
            r.nearDistance = nearDistance;
            r.dirty = true;
        }
        if (std::fabs(r.farDistance - farDistance) >= kMinDistanceChange) {
            r.farDistance = farDistance;
            r.dirty = true;
        }
    }
    int32_t getId() const override { return record.id; }

private:
    ViewpointCameraRecord& record;
};

// Writes the message for one record. A closed camera's message ends after the id; an open one goes
// on with the planet and thirteen floats, whose order is part of the format.
std::vector<uint8_t> cameraPayload(const ViewpointCameraRecord& r)
{
    std::vector<uint8_t> out{2};
    trelproto::writeVarUInt32(out, uint32_t(r.id));
    if (r.closed)
        return out;
    trelproto::writeVarUInt32(out, uint32_t(r.planetId));  // -1 goes as 4294967295
    for (float v : {r.position.x, r.position.y, r.position.z, r.orientation.x, r.orientation.y, r.orientation.z,
                    r.orientation.w, r.minTanX, r.minTanY, r.maxTanX, r.maxTanY, r.nearDistance, r.farDistance})
        trelproto::writeFloat32(out, v);
    return out;
}

}  // namespace

ClientViewpointImpl::ClientViewpointImpl(HistoryViewer& viewer, vorl::Profiler& profiler,
                                         ViewpointObjectFactory& objects, ViewpointObjectInfoFactory& infos)
    : profiler(profiler), objects(objects), infos(infos), stream(viewer.openViewpoint(*this, "timescope", 0.0f, 1.0f))
{
}

// Takes things down in order of dependence: notes leave the wake lists before the list heads go,
// infos go before the notes that hold their histories, and the stream, which keeps those
// histories, goes after both.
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
    // Camera objects may outlive the viewpoint: theirs is freed with them.
    for (auto& [id, record] : cameras) {
        // A closed record has no camera object left to free it, so it is deleted here; an open one
        // passes to its camera.
        if (record->closed)
            delete record;
        else
            record->orphaned = true;
    }
    cameras.clear();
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
        // The flag stays set while sending fails, so the message is tried again on the next call.
        if (serverCullingChanged)
            serverCullingChanged = !stream->sendEvaluatorMessage({0});
        return;
    }
    for (auto it = cameras.begin(); it != cameras.end();) {
        ViewpointCameraRecord& r = *it->second;
        // A closed record waits for its timer as well, so closing right after an update is sent
        // only when the interval has run out.
        if (!r.dirty || r.resendTimer > 0) {
            ++it;
            continue;
        }
        // A failed send leaves the record dirty and its timer untouched, so nothing is lost by
        // stopping here.
        if (!stream->sendEvaluatorMessage(cameraPayload(r)))
            return;  // the rest wait for the next frame
        // Only now is the id free for createCamera; releasing it sooner could let a new camera
        // take the id before the server heard of the closing.
        if (r.closed) {
            delete &r;
            it = cameras.erase(it);
            continue;
        }
        r.dirty = false;
        r.resendTimer = kCameraResendInterval;
        ++it;
    }
}

// Gives out the lowest free id, counting along the list in ascending order: with 0, 1 and 3 taken,
// the count stops at 2. Returns null when no id below kMaxCameras is free.
std::unique_ptr<ClientViewpointCamera> ClientViewpointImpl::createCamera()
{
    int32_t id = 0;
    for (const auto& entry : cameras) {
        if (entry.first != id)
            break;
        ++id;
    }
    if (id >= kMaxCameras) {
        KY_LOG(Error) << "ClientViewpoint::createCamera: refused, all " << kMaxCameras << " cameras are in use";
        return nullptr;
    }
    auto* record = new ViewpointCameraRecord;
    record->id = id;
    cameras.emplace(id, record);
    return std::make_unique<ClientViewpointCameraImpl>(*record);
}

size_t ClientViewpointImpl::objectCount() const
{
    size_t n = 0;
    for (const auto& [id, note] : notes)
        n += note->info && note->info->object ? 1 : 0;
    return n;
}

// Null both for an unknown id and for a note that currently has no info, such as an entity that
// has not spawned at the shown time.
const ViewpointObjectInfo* ClientViewpointImpl::infoOf(uint32_t id) const
{
    auto it = notes.find(id);
    return it == notes.end() ? nullptr : it->second->info.get();
}

// Moves a note from the wake lists to the active set. Both links are undone because a note can
// wait for a lower and an upper time at once, and one wake must cancel the other.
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

// A known entity is only woken, since new records may have changed a state that was thought to
// hold. An unknown one gets a note that waits in newNotes for the next update.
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
    // The slot is emptied rather than erased, so the indexes held by later notes stay right:
    // forgetting the second of three leaves the third at index 2.
    if (note.newIndex >= 0)
        newNotes[size_t(note.newIndex)] = nullptr;
    note.info.reset();
    static_cast<LowerLink&>(note).unlink();
    static_cast<UpperLink&>(note).unlink();
    notes.erase(it);
}

void ClientViewpointImpl::update(float dt, const TimescopeTime& time)
{
    static const uint32_t zone = probe::registerZoneName("ClientViewpointImpl::update");
    static const uint32_t deadZone = probe::registerZoneName("ClientViewpointImpl::update delete dead objects");
    probe::ScopedZone scope(zone);
    if (dt > 0)  // false for NaN too
        for (auto& [id, record] : cameras)
            record->resendTimer = std::max(0.0f, record->resendTimer - dt);
    // Wake times are whole units, so a time between two is treated as touching both: 100.3 gives
    // low 100 and high 101.
    const int32_t low = clampUnits(std::floor(double(time.timeUnits)));
    const int32_t high = clampUnits(std::ceil(double(time.timeUnits)));
    const bool timeUnchanged = time.time == lastTime;
    if (!timeUnchanged) {
        // Going back in time wakes notes whose lower limit is reached, latest first. A note that
        // holds from 100 sleeps at 101.0 and wakes at 100.9, where low is 100.
        while (!lowerWakes.empty() && lowerWakes.rbegin()->first >= low) {
            auto last = std::prev(lowerWakes.end());
            LowerLink& head = last->second;
            while (!head.empty())
                activate(*head.nextItem()->item());
            lowerWakes.erase(last);
        }
        // The mirror case for going forward: a note that holds until 200 wakes once high reaches
        // 200, thus at 199.1 already.
        while (!upperWakes.empty() && upperWakes.begin()->first <= high) {
            UpperLink& head = upperWakes.begin()->second;
            while (!head.empty())
                activate(*head.nextItem()->item());
            upperWakes.erase(upperWakes.begin());
        }
        lastTime = time.time;
    }

    // The update loops only collect their outcomes here; changing the active set while walking it
    // would upset the iteration.
    Schedules s;
    for (Note* note : newNotes)
        if (note)
            updateNote(*note, time, timeUnchanged, low, high, s);
    for (Note* note : active)
        updateNote(*note, time, timeUnchanged, low, high, s);
    // New notes join the active set after both loops, as joining earlier would have the second
    // loop update them again. From here on they are parked or dropped like the others.
    for (Note* note : newNotes) {
        if (note) {
            note->newIndex = -1;
            activate(*note);
        }
    }
    newNotes.clear();

    // A note with both limits appears in both lists; the second deactivate then does nothing, and
    // its two links sit in separate wake lists.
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
        // Dropping the info also drops its hold on the object. The note itself stays, ready to
        // build a new info when it is woken.
        for (Note* note : s.dead) {
            deactivate(*note);
            note->info.reset();
        }
    }
    profiler.addCounter("Client active", int64_t(active.size()));
}

// Discards a note whose info names a curve without keys, and returns true so that the caller stops
// before using its state. The log line is written once, until an info with all its keys has been
// created.
bool ClientViewpointImpl::dropIfIncomplete(Note& note, Schedules& out)
{
    const char* curve = note.info ? note.info->emptyCurve() : nullptr;
    if (!curve)
        return false;
    // Sampled again only once its history changes (a later record may bring
    // the keys).
    if (!note.reportedEmpty) {
        const EntityHistory& h = *note.history;
        // A planet's orbit is written by the star system's steps, and the
        // planets spawn before the game's first tick: until it has run their
        // orbits have no keys. That is no fault of the stream, only the
        // reason a planet waits; every other empty curve is one.
        const bool orbitNotYetWritten =
            h.type() == PlanetHistory::kType && std::strcmp(curve, "orbital_parameters") == 0;
        ky::LogPrinter(orbitNotYetWritten ? ky::LOG_Info : ky::LOG_Error).stream()
            << "entity " << h.id() << " (type " << h.type() << ") has no keys in its " << curve
            << " curve: it is not shown";
        note.reportedEmpty = true;
    }
    out.dead.push_back(&note);
    return true;
}

// Brings one note to the given time and records in out what should follow: removal, wake times, or
// nothing, which leaves it active.
void ClientViewpointImpl::updateNote(Note& note, const TimescopeTime& time, bool timeUnchanged, int32_t floorUnits,
                                     int32_t ceilUnits, Schedules& out)
{
    const EntityHistory& h = *note.history;
    const int32_t spawn = h.spawnTime();
    const int32_t retire = h.retireTime();
    // With a spawn at 100, time 99.5 has floor 99 and shows nothing; the upper wake at 100 brings
    // the note back.
    if (floorUnits < spawn) {
        out.dead.push_back(&note);
        out.upper.emplace_back(spawn, &note);
        return;
    }
    // A retire time of -1 means no end. With 200, the entity is still shown at exactly 200 but not
    // at 200.5, whose ceiling is 201.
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
            // Going forward, a step of 2 to time 101 began at 99, so a spawn at 100 fell within
            // it, while at time 105 it did not. Going backward, the retire time is the edge that
            // is crossed: from 201 to 199 an entity retired at 200 comes in. In other cases the
            // object is created with a discontinuous time.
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
    // A negative limit means no wake on that side; with both negative the note stays active.
    const auto [lo, hi] = note.info->validInterval(floorUnits);
    if (lo >= 0) {
        // When time stands still, even a continuously changing note is parked. With lo at or above
        // hi, whatever time comes next reaches one of the two wakes, so it cannot be missed.
        if (hi >= 0 && lo >= hi && !timeUnchanged)
            return;  // changing continuously: stays active
        out.lower.emplace_back(lo, &note);
    }
    if (hi >= 0)
        out.upper.emplace_back(hi, &note);
}

}  // namespace client
