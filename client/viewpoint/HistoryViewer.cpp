/*
 * Shows a server's history streams on the client: the viewer keeps the server's clock from the sim
 * channel, and each stream keeps a table of histories and a displayed time. Once a first time
 * message has come, the viewer's update steps its linked streams. A step announces the stream,
 * applies the records that arrived, moves the displayed time, hands it to the handler and flushes
 * the pipe. Seeks only leave a pending request; the step sends it and then plays no further until
 * the server's sync. Streams belong to their openers, so the viewer merely unlinks them when it
 * goes first.
 */
#include "client/viewpoint/HistoryViewer.h"

#include <stdexcept>

#include <algorithm>
#include <cmath>
#include <exception>

#include "client/viewpoint/DecodeError.h"
#include "history/EntityHistory.h"
#include "history/EntityHistoryFactory.h"
#include "history/HistoryWorld.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "net/Lz4MsgPipe.h"
#include "net/MsgPackerPipe.h"
#include "net/PipeMux.h"
#include "trelproto/codec/MessageError.h"
#include "trelproto/codec/Reader.h"
#include "trelproto/codec/Writer.h"

namespace client {

namespace {

using trelproto::Reader;

// The two sets run in opposite directions, so equal numbers differ in meaning: 2 is a spawn when
// received and an evaluator message when sent.
enum RecordOp : uint8_t { kSync = 0, kValidRange = 1, kSpawn = 2, kUpdate = 3, kForget = 4, kEvaluator = 5 };
enum RequestOp : uint8_t { kStreamRequest = 0, kPositionReport = 1, kEvaluatorRequest = 2 };

// A history time from seconds: `round` (std::floor, std::ceil) of
// units × seconds, held to the signed 32-bit range the wire and the sim
// clock use. A seek far beyond the end asks for the end.
template <class Round> int32_t unitsOf(double unitsPerSecond, double seconds, Round round)
{
    // The bounds are checked before the cast because converting an out-of-range double to int32_t
    // is undefined. At 60 units per second, 1e9 seconds make 6e10 units and come back as
    // 2147483647.
    const double units = round(unitsPerSecond * seconds);
    if (!(units > double(INT32_MIN)))  // NaN lands here too
        return INT32_MIN;
    if (units >= double(INT32_MAX))
        return INT32_MAX;
    return int32_t(units);
}

// Deletes a history that never reached the table (refused or duplicate).
void discard(std::unique_ptr<EntityHistory> history)
{
    // The factory was given the stream's world for this history, so it is detached before the
    // parameter's destructor deletes it.
    history->detachFromWorld();
}

}  // namespace

// ---- HistoryViewpoint ----------------------------------------------------------

HistoryViewpoint::HistoryViewpoint(HistoryViewerImpl& viewer, ViewpointHandler& handler,
                                   std::unique_ptr<net::PipeMuxChannel> ch, const std::string& name,
                                   float requestedTime, float requestedSpeed)
    : requestedTime(requestedTime),
      requestedSpeed(requestedSpeed),
      viewer(&viewer),
      viewerImpl(&viewer),
      handler(handler),
      channel(std::move(ch)),
      name(name),
      histories(std::make_unique<HistoryWorld>())
{
    lz4 = std::make_unique<net::Lz4MsgPipe>(*channel);
    packer = std::make_unique<net::MsgPackerPipe>(*lz4, viewer.taskQueue());
    timescope = TimescopeTime::make(0, 0, true, int32_t(viewer.unitsPerSecond()));
}

HistoryViewpoint::~HistoryViewpoint()
{
    // The table gives out plain pointers and the stream owns the histories behind them, so they
    // are detached and deleted by hand while the world still exists. Unused ids come back null.
    for (uint64_t id = 0; id < histories->tableSize(); ++id) {
        if (EntityHistory* h = histories->history(uint32_t(id))) {
            h->detachFromWorld();
            delete h;
        }
    }
    histories.reset();
    // The packer was built on lz4 and lz4 on the channel, so they are taken down in reverse.
    packer.reset();
    lz4.reset();
    channel.reset();
    unlink();
}

bool HistoryViewpoint::sendEvaluatorMessage(const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> message;
    message.reserve(payload.size() + 1);
    message.push_back(kEvaluatorRequest);
    message.insert(message.end(), payload.begin(), payload.end());
    return packer->send(message);
}

void HistoryViewpoint::seek(float time, float speed)
{
    // Checked before anything is stored, so a refused seek leaves the earlier request and live
    // play as they were.
    if (std::isnan(speed)) {
        KY_LOG(Error) << "HistoryViewpoint " << name << ": a seek with no playback speed (NaN) is refused";
        return;
    }
    requestedTime = std::isnan(time) ? 0.0f : time;
    requestedSpeed = speed;
    // Nothing is sent here. advancePlayback sends the values it finds when it next may, so of
    // several seeks before then only the last reaches the server.
    requestPending = true;
    showSeekAtOnce = std::isfinite(requestedTime);
    live = false;
}

void HistoryViewpoint::goLive()
{
    live = true;
    // Goes out as start INT32_MAX, and seekTarget turns it into the server's current time at the
    // sync. Until then there is no finite time to show.
    requestedTime = std::numeric_limits<float>::infinity();
    requestedSpeed = std::numeric_limits<float>::infinity();
    requestPending = true;
    showSeekAtOnce = false;
}

void HistoryViewpoint::applyRecord(const std::vector<uint8_t>& record)
{
    try {
        decodeRecord(record);
    } catch (const std::exception& e) {
        // The record ends early, holds a bad varint, or a value the library
        // refuses to build (out of memory): what it applied stays, the rest
        // is dropped, and the stream goes on with the next record.
        KY_LOG(Error) << "error decoding message: " << decodeErrorText(e);
    }
}

void HistoryViewpoint::decodeRecord(const std::vector<uint8_t>& record)
{
    if (record.empty())
        throw net::MessageShort();
    Reader r(record.data(), record.size());
    const uint8_t op = trelproto::readUInt8(r);
    switch (op) {
    case kSync: {
        // No time is read from the record: position and speed come from the latest request. If
        // another seek was made during the wait, its values are used here and its own request goes
        // out in the advancePlayback that follows.
        const float t = seekTarget();
        timescope = TimescopeTime::make(t, timescope.step, timescope.discontinuous, int32_t(viewer->unitsPerSecond()));
        playbackSpeed = requestedSpeed;
        awaitingSync = false;
        synced = true;
        // Makes the next advancePlayback add no played time and mark the result discontinuous, so
        // the handler sees a jump.
        jumped = true;
        reportDelay = kReportInterval;
        return;
    }
    case kValidRange: {
        const int32_t from = int32_t(trelproto::readVarUInt32(r));
        const int32_t to = int32_t(trelproto::readVarUInt32(r));
        // A varint too large for int32_t turns negative in the cast, and such a start becomes 0.
        // An end before the start is raised to it: from 50 and to 20 give 50 to 50.
        validFrom = from < 0 ? 0 : from;
        validTo = std::max(from, to);
        return;
    }
    case kSpawn:
        spawn(r);
        return;
    case kUpdate: {
        const uint32_t id = trelproto::readVarUInt32(r);
        EntityHistory* h = histories->history(id);
        if (!h) {
            KY_LOG(Error) << "ignoring update of unknown entity id " << id;
            return;
        }
        const uint64_t mask = trelproto::readVarUInt64(r);
        // What a delta that fails half-way applied stays: the viewpoint
        // hears of the history either way.
        try {
            h->readDelta(r, mask);
        } catch (...) {
            handler.onHistoryUpdated(*h);
            throw;
        }
        handler.onHistoryUpdated(*h);
        return;
    }
    case kForget: {
        const uint32_t id = trelproto::readVarUInt32(r);
        EntityHistory* h = histories->history(id);
        if (!h) {
            KY_LOG(Error) << "ignoring forget message for unknown entity id (" << id << ")";
            return;
        }
        h->detachFromWorld();
        --held;
        // The handler gets a reference, so it is told before the delete and must drop what it
        // keeps of the history during this call.
        handler.onHistoryForgotten(*h);
        delete h;
        return;
    }
    case kEvaluator:
        handler.onEvaluatorMessage(r);
        return;
    default:
        KY_LOG(Error) << "unexpected opcode (" << uint32_t(op) << "), skipping message";
        return;
    }
}

void HistoryViewpoint::spawn(Reader& r)
{
    const uint32_t type = trelproto::readVarUInt32(r);
    std::unique_ptr<EntityHistory> h = viewer->historyFactory().createOnSpawn(histories.get(), type, r);
    if (!h) {
        KY_LOG(Error) << "ignoring spawn of unknown entity type " << type;
        return;
    }
    // The id is taken from the created history, so both checks below have to discard an object.
    // The bound is tested first, before the id is used on the table.
    const uint32_t id = h->id();
    if (id >= kMaxEntityId) {
        KY_LOG(Error) << "ignoring spawn of entity id " << id << ": ids stop below " << kMaxEntityId;
        discard(std::move(h));
        return;
    }
    if (histories->history(id)) {
        KY_LOG(Error) << "duplicate id (" << id << ")";
        discard(std::move(h));
        return;
    }
    // The table grows to the id with empty slots (its vector's own growth
    // keeps that amortised).
    EntityHistory* filed = h.release();
    // Filing hands the history to the stream. If its first delta then fails, it stays filed with
    // what was applied until a forget record or the destructor deletes it.
    histories->setHistory(id, filed);
    ++held;
    const uint64_t mask = trelproto::readVarUInt64(r);
    try {
        filed->readDelta(r, mask);
    } catch (...) {
        handler.onHistoryUpdated(*filed);
        throw;
    }
    handler.onHistoryUpdated(*filed);
}

float HistoryViewpoint::seekTarget() const
{
    const double now = viewer->currentTime();
    // With the server at 30 seconds, a request for 45 or infinity gives 30, 12 gives 12 and -5
    // gives 0.
    return requestedTime < 0 ? 0.0f : float(std::min(now, double(requestedTime)));
}

bool HistoryViewpoint::sendRequest()
{
    // Finite times are rounded up to whole units: at 20 units per second, 1.23 seconds are 24.6
    // units and 25 is sent.
    const uint32_t units = viewer->unitsPerSecond();
    // +infinity (and NaN) ask for the newest time; the clamp keeps a seek
    // far past the end, or before the start, on the wire's 32 bits.
    const int32_t start =
        std::isfinite(requestedTime) ? std::max(0, unitsOf(units, requestedTime, [](double x) { return std::ceil(x); }))
                                     : INT32_MAX;
    std::vector<uint8_t> message;
    message.push_back(kStreamRequest);
    trelproto::writeVarUInt32(message, uint32_t(start));
    trelproto::writeFloat32(message, requestedSpeed);
    if (!packer->send(message))
        return false;
    // The request already told the server this position, so advancePlayback does not report it
    // again.
    lastReportedUnits = start;
    return true;
}

bool HistoryViewpoint::sendPositionReport(int32_t units)
{
    std::vector<uint8_t> message;
    message.push_back(kPositionReport);
    trelproto::writeVarUInt32(message, uint32_t(units));
    return packer->send(message);
}

void HistoryViewpoint::step(float dt)
{
    // Set before the clock moves, since advancePlayback ends the playable range no later than
    // this.
    histories->endOfTime = viewer->currentTimeUnits();
    // The announcement goes over the viewer's sim channel, not the stream's own. Until that send
    // succeeds the step does nothing further, and the next step tries again.
    if (!announced) {
        std::vector<uint8_t> message;
        try {
            trelproto::writeVarUInt32(message, channel->id());
        } catch (const std::exception& e) {
            // The multiplexer is gone: the link has ended.
            KY_LOG(Error) << "HistoryViewpoint " << name << ": " << e.what();
            return;
        }
        trelproto::writeVarUInt32(message, uint32_t(name.size()));
        message.insert(message.end(), name.begin(), name.end());
        if (!viewer->simChannel().send(message))
            return;
        announced = true;
    }
    std::vector<uint8_t> record;
    // Records come first, then the clock, then the handler: a sync read here releases the clock in
    // the same step, and the handler gets the new time with the arrived records applied.
    while (packer->recv(record)) {
        if (recordTap)
            recordTap(record);
        applyRecord(record);
    }
    advancePlayback(dt);
    handler.update(dt, timescope);
    {
        static const uint32_t zone = probe::registerZoneName("net::MsgPackerPipe::flush");
        probe::ScopedZone scope(zone);
        packer->flush();
    }
}

void HistoryViewpoint::advancePlayback(float dt)
{
    // One request is out at a time: a newer seek stays pending until the sync for the earlier one
    // clears this flag.
    if (awaitingSync)
        return;
    const int32_t ups = int32_t(viewer->unitsPerSecond());
    // Taken from the server time before the newest, so playback aims one change behind. After
    // times 100 and 105 at 20 units per second, this is 5.0 seconds, not 5.25.
    const float latest = float(viewer->previousTimeUnits()) / float(ups);
    const float speed = viewer->simSpeed();
    float t = timescope.time;
    // At speed 1 and latest 10 the limit is 9.5: a displayed time of 9.4 asks again, while 9.6
    // catches up through the faster rate below.
    if (live && !paused && !requestPending && latest - speed * 0.5f > t) {
        // Fallen behind the server by more than half a second of its time:
        // start again at its newest.
        requestedTime = std::numeric_limits<float>::infinity();
        requestedSpeed = std::numeric_limits<float>::infinity();
        requestPending = true;
    }
    if (requestPending) {
        // When the pipe does not take the request it stays pending and the next step tries again.
        if (sendRequest()) {
            requestPending = false;
            awaitingSync = true;
            // The seek's time shows from this step on: the histories held
            // cover it where the stream was there before, and the records
            // the server sends after its sync (a round trip, 50-120 ms on
            // loopback under load) fill in the rest as they come. Without
            // this the view stood at the old time until the sync.
            if (showSeekAtOnce && synced)
                timescope = TimescopeTime::make(seekTarget(), 0, true, ups);
            showSeekAtOnce = false;
        }
        return;
    }
    const bool wasJumped = jumped;
    jumped = false;
    float stepSeconds = 0;
    float target = t;
    if (!paused && !wasJumped) {
        // Live play runs a tenth faster while it lags by more than 0.1 seconds of server time: at
        // speed 1 and latest 10, 9.85 gets rate 1.1 and 9.95 gets 1. Otherwise the asked speed
        // holds until the time reaches latest, where the sim speed caps it, so double speed does
        // not outrun the server.
        float rate;
        if (live)
            rate = latest - speed * 0.1f > t ? speed * 1.1f : speed;
        else
            rate = latest > t ? playbackSpeed : std::min(speed, playbackSpeed);
        stepSeconds = rate * dt;
        target = t + stepSeconds;
    }
    bool jump = false;
    const float lo = float(validFrom) / float(ups);
    const float hi = float(std::min(histories->endOfTime, validTo)) / float(ups);
    // A time that already stood before the range jumps to its start. One inside it only has its
    // step cut: playing back 0.2 from 5.0 with lo 4.9 leaves a step of -0.1, which still counts as
    // played.
    if (target < lo) {
        target = lo;
        if (lo - t > 0 || stepSeconds > lo - t) {
            jump = true;
            stepSeconds = 0;
        } else {
            stepSeconds = lo - t;
        }
    } else if (target > hi) {
        // The same at the end: 0.1 forward from 10.0 with hi 10.05 plays 0.05, while a hi of 9.0
        // makes the time jump back with step 0.
        target = hi;
        if (hi - t < 0 || hi - t > stepSeconds) {
            jump = true;
            stepSeconds = 0;
        } else {
            stepSeconds = hi - t;
        }
    }
    const bool discontinuous = wasJumped || jump;
    timescope = TimescopeTime::make(target, stepSeconds, discontinuous, ups);
    if (discontinuous)
        return;
    if (reportDelay > dt) {
        reportDelay -= dt;
        return;
    }
    reportDelay = 0;
    // Rounded against the direction of play, so the report does not run ahead of the displayed
    // time: 104.7 units report 104 forward and 105 backward.
    const int32_t position = playbackSpeed >= 0 ? unitsOf(1.0, timescope.timeUnits, [](double x) { return std::floor(x); })
                                                : unitsOf(1.0, timescope.timeUnits, [](double x) { return std::ceil(x); });
    if (position == lastReportedUnits)
        return;
    // A failed send leaves the delay at 0, so the next played step tries again.
    if (sendPositionReport(position)) {
        reportDelay = kReportInterval;
        lastReportedUnits = position;
    }
}

// ---- HistoryViewerImpl -----------------------------------------------------------

HistoryViewerImpl::HistoryViewerImpl(std::unique_ptr<net::PipeMuxChannel> simChannel, net::PipeMux& mux,
                                     ky::TaskQueue& queue, const EntityHistoryFactory& factory)
    : simChannel_(std::move(simChannel)), mux(mux), queue(queue), factory(factory)
{
}

HistoryViewerImpl::~HistoryViewerImpl()
{
    // The streams live on with their owners. Their viewer pointers become null, and step uses them
    // unchecked, so a stream must not be stepped after this.
    while (!viewpoints.empty()) {
        HistoryViewpoint* vp = viewpoints.nextItem()->item();
        vp->viewer = nullptr;
        vp->viewerImpl = nullptr;
        vp->unlink();
    }
    simChannel_.reset();
}

std::unique_ptr<HistoryViewpoint> HistoryViewerImpl::openViewpoint(ViewpointHandler& handler, const std::string& name,
                                                                   float requestedTime, float requestedSpeed)
{
    // requestPending starts true, so the step that announces the stream also sends the request for
    // this time and speed.
    auto vp = std::make_unique<HistoryViewpoint>(*this, handler, mux.openChannel(), name, requestedTime, requestedSpeed);
    vp->insertBefore(viewpoints.nextItem());  // newest first
    return vp;
}

float HistoryViewerImpl::currentTime() const
{
    if (unitsPerSecond_ == 0)
        return -1.0f;
    return float(currentTimeUnits_) / float(unitsPerSecond_);
}

void HistoryViewerImpl::applyTimeMessage(const std::vector<uint8_t>& message)
{
    try {
        Reader r(message.data(), message.size());
        // Values go into locals and are checked before a member is set, so a refused message
        // leaves the clock unchanged.
        uint32_t units = unitsPerSecond_;
        if (units == 0) {
            units = trelproto::readVarUInt32(r);
            if (units == 0)
                throw std::runtime_error("time message: zero history units per second");
        }
        const int32_t time = int32_t(trelproto::readVarUInt32(r));
        const float speed = trelproto::readFloat32(r);
        if (!std::isfinite(speed))
            throw std::runtime_error("time message: the sim speed is not finite");
        if (unitsPerSecond_ == 0) {
            unitsPerSecond_ = units;
            // The first message has no predecessor, so both times start equal. Later a message
            // that changes only the speed leaves both alone: times 100, 105, 105 keep previous at
            // 100.
            currentTimeUnits_ = previousTimeUnits_ = time;
        } else if (time != currentTimeUnits_) {
            previousTimeUnits_ = currentTimeUnits_;
            currentTimeUnits_ = time;
        }
        simSpeed_ = speed;
    } catch (const std::exception& e) {
        KY_LOG(Error) << "error decoding message: " << decodeErrorText(e);
    }
}

void HistoryViewerImpl::update(float dt)
{
    std::vector<uint8_t> message;
    while (simChannel_->recv(message))
        applyTimeMessage(message);
    // Streams wait for the units per second, because advancePlayback divides by them.
    if (unitsPerSecond_ == 0)
        return;
    // Oldest first: the list holds the newest first. A step may not end a
    // stream (only owners do, between steps), so the walk is safe.
    for (ky::DListItem<HistoryViewpoint>* item = viewpoints.prevItem(); item != &viewpoints;) {
        ky::DListItem<HistoryViewpoint>* next = item->prevItem();
        item->item()->step(dt);
        item = next;
    }
}

bool HistoryViewerImpl::atEndOfStream()
{
    return simChannel_->atEndOfStream();
}

}  // namespace client
