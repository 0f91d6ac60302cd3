// The history viewer: the client side of a game's history streams. The
// server connection makes one HistoryViewerImpl when the server announces
// its sim ("sim_created") over the sim channel the server opened; every
// client viewpoint (the game view's "timescope", the statistics screens'
// "stats") opens a stream of its own through it. Each stream,
// HistoryViewerImpl::Viewpoint, keeps its own copy of the histories it was
// sent and its own displayed time, which it moves once per frame, asking the
// server for the stretch of history it needs.
//
// Wire, sim channel (server to client): one message whenever the server's
// time or speed changes: the first holds varint units per second, then
// every message a varint time and a float32 speed. Client to server: one
// announcement per stream (varint channel id, varint name length, name).
// Viewpoint channel: the server's records, each an opcode byte and its
// fields (0 sync, 1 valid range, 2 spawn, 3 update, 4 forget, 5 evaluator
// message); the client sends 0 stream request (varint start, float32
// speed), 1 position report (varint time) and 2 evaluator message.
//
// Bad input from the server costs one message: a record or time message that
// does not decode is logged ("error decoding message: ") and dropped, what it
// applied before the fault stays. Entity ids index the stream's table
// directly, so ids at or above kMaxEntityId are refused (logged): a hostile
// id would otherwise size the table.
//
// Threads: everything runs in the client's per-frame work (the server
// connection's step), while the main thread waits for it; the pipes deliver
// their callbacks to the main-thread queue given at construction.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ky/DListItem.h"

class EntityHistory;
class EntityHistoryFactory;
class HistoryWorld;
namespace ky {
class TaskQueue;
}
namespace net {
class Lz4MsgPipe;
class MsgPackerPipe;
class PipeMux;
class PipeMuxChannel;
}  // namespace net
namespace trelproto {
struct Reader;
}

namespace client {

// The displayed time of one stream, made once per frame.
struct TimescopeTime {
    float time = 0;             // seconds
    float step = 0;             // this frame's change, seconds; negative playing backward
    bool discontinuous = true;  // the time was set anew or clamped this frame, not played
    int32_t unitsPerSecond = 0;
    float timeUnits = 0;        // unitsPerSecond × time
    float stepUnits = 0;        // unitsPerSecond × step

    // A time with its history units filled in.
    static TimescopeTime make(float time, float step, bool discontinuous, int32_t unitsPerSecond)
    {
        return {time, step, discontinuous, unitsPerSecond, float(unitsPerSecond) * time,
                float(unitsPerSecond) * step};
    }
};

// What a stream tells its viewpoint object.
class ViewpointHandler {
public:
    // After a spawn or update record was applied to the history.
    virtual void onHistoryUpdated(EntityHistory& history) = 0;
    // For a forget record, before the history is deleted.
    virtual void onHistoryForgotten(EntityHistory& history) = 0;
    // An evaluator payload the server sent on this stream; `payload` stands
    // after the opcode.
    virtual void onEvaluatorMessage(trelproto::Reader& payload) = 0;
    // Once per frame, after the frame's records were applied.
    virtual void update(float dt, const TimescopeTime& time) = 0;
    virtual ~ViewpointHandler() = default;
};

class HistoryViewerImpl;
class HistoryViewpoint;

class HistoryViewer {
public:
    using Viewpoint = HistoryViewpoint;

    // Unlinks the streams (they live on with their owners, no longer
    // stepped) and deletes the sim channel.
    virtual ~HistoryViewer() = default;
    virtual const EntityHistoryFactory& historyFactory() const = 0;
    // A new stream over a channel of its own; the caller owns it.
    virtual std::unique_ptr<Viewpoint> openViewpoint(ViewpointHandler& handler, const std::string& name,
                                                     float requestedTime, float requestedSpeed) = 0;
    // The server's time in seconds; -1 before its first time message.
    virtual float currentTime() const = 0;
    virtual float simSpeed() const = 0;
    virtual uint32_t unitsPerSecond() const = 0;
    virtual int32_t currentTimeUnits() const = 0;
    virtual int32_t previousTimeUnits() const = 0;
    virtual net::PipeMuxChannel& simChannel() = 0;
    virtual void update(float dt) = 0;
    virtual bool atEndOfStream() = 0;
};

// One stream (HistoryViewerImpl::Viewpoint): its channel and pipes, its
// histories and its displayed time. Owned by the viewpoint object that opened
// it; the viewer steps it while both exist.
class HistoryViewpoint : public ky::DListItem<HistoryViewpoint> {
public:
    // Ids at or above this are refused: the table is indexed by id. The
    // sim hands ids out one by one (a replay holds the same bound).
    static constexpr uint32_t kMaxEntityId = 1u << 24;
    // A position report goes out at most this often, seconds.
    static constexpr float kReportInterval = 0.25f;

    HistoryViewpoint(HistoryViewerImpl& viewer, ViewpointHandler& handler, std::unique_ptr<net::PipeMuxChannel> channel,
              const std::string& name, float requestedTime, float requestedSpeed);
    // Deletes every history of the stream, the pipes and the channel, and
    // leaves the viewer's list.
    ~HistoryViewpoint();
    HistoryViewpoint(const HistoryViewpoint&) = delete;
    HistoryViewpoint& operator=(const HistoryViewpoint&) = delete;

    // Opcode 2 and the payload; false when the pipe did not take it.
    bool sendEvaluatorMessage(const std::vector<uint8_t>& payload);

    // Moves the stream: the server starts it again at `time` seconds
    // (+infinity: its newest time) playing at `speed` (+infinity: live at
    // the server's end). A NaN speed is refused (logged). Leaves live play.
    // Once the stream has been in sync, the next step shows a finite time
    // at once, from the histories held, while the server's answer (its
    // sync, then the records of the new range) is on its way.
    void seek(float time, float speed);
    // Follows the server's newest time.
    void goLive();

    // One record as it came off the stream: applied, or logged and dropped.
    void applyRecord(const std::vector<uint8_t>& record);
    // The per-frame step.
    void step(float dt);

    HistoryWorld& historyWorld() { return *histories; }
    const HistoryWorld& historyWorld() const { return *histories; }
    const std::string& getName() const { return name; }
    const TimescopeTime& getTimescope() const { return timescope; }
    HistoryViewer* getViewer() const { return viewer; }
    // Histories the stream holds.
    uint64_t historyCount() const { return held; }

    // Steered by the client world, the time bindings and the statistics
    // viewpoint between steps.
    float requestedTime;    // seconds; +infinity: the newest time
    float requestedSpeed;
    bool requestPending = true;
    bool awaitingSync = false;
    bool live = false;
    bool paused = false;
    float playbackSpeed = 0;
    int32_t validFrom = -1;
    int32_t validTo = -1;

    // Tests and benchmarks: every record off the wire, before it is applied.
    std::function<void(const std::vector<uint8_t>&)> recordTap;

private:
    friend class HistoryViewerImpl;
    void decodeRecord(const std::vector<uint8_t>& record);
    void spawn(trelproto::Reader& r);
    void advancePlayback(float dt);
    bool sendRequest();
    // Where a sync puts the displayed time: the asked time, no later than
    // the server's, no earlier than 0.
    float seekTarget() const;
    bool sendPositionReport(int32_t units);

    HistoryViewer* viewer;  // null once the viewer is gone
    HistoryViewerImpl* viewerImpl;
    ViewpointHandler& handler;
    std::unique_ptr<net::PipeMuxChannel> channel;
    std::unique_ptr<net::Lz4MsgPipe> lz4;
    std::unique_ptr<net::MsgPackerPipe> packer;
    std::string name;
    bool announced = false;
    std::unique_ptr<HistoryWorld> histories;
    uint64_t held = 0;
    bool jumped = false;
    bool synced = false;        // a sync has come: the timescope shows the stream
    bool showSeekAtOnce = false;  // the pending request is a seek to a finite time
    TimescopeTime timescope;
    float reportDelay = 0;
    int32_t lastReportedUnits = -1;
};

class HistoryViewerImpl final : public HistoryViewer {
public:
    using Viewpoint = HistoryViewpoint;

    HistoryViewerImpl(std::unique_ptr<net::PipeMuxChannel> simChannel, net::PipeMux& mux, ky::TaskQueue& queue,
                      const EntityHistoryFactory& factory);
    ~HistoryViewerImpl() override;
    HistoryViewerImpl(const HistoryViewerImpl&) = delete;
    HistoryViewerImpl& operator=(const HistoryViewerImpl&) = delete;

    const EntityHistoryFactory& historyFactory() const override { return factory; }
    std::unique_ptr<Viewpoint> openViewpoint(ViewpointHandler& handler, const std::string& name, float requestedTime,
                                             float requestedSpeed) override;
    float currentTime() const override;
    float simSpeed() const override { return simSpeed_; }
    uint32_t unitsPerSecond() const override { return unitsPerSecond_; }
    int32_t currentTimeUnits() const override { return currentTimeUnits_; }
    int32_t previousTimeUnits() const override { return previousTimeUnits_; }
    net::PipeMuxChannel& simChannel() override { return *simChannel_; }
    void update(float dt) override;
    bool atEndOfStream() override;

    // One sim-channel message: applied, or logged and dropped.
    void applyTimeMessage(const std::vector<uint8_t>& message);
    ky::TaskQueue& taskQueue() { return queue; }

private:
    friend class HistoryViewpoint;

    std::unique_ptr<net::PipeMuxChannel> simChannel_;
    net::PipeMux& mux;
    ky::TaskQueue& queue;
    const EntityHistoryFactory& factory;
    uint32_t unitsPerSecond_ = 0;
    int32_t currentTimeUnits_ = -1;
    int32_t previousTimeUnits_ = -1;
    float simSpeed_ = 0;
    ky::DListItem<HistoryViewpoint> viewpoints;  // newest first
};

}  // namespace client
