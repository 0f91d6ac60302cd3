// ClientViewpointImpl: the client's view of the "timescope" stream. It keeps
// one note per history the stream holds and makes sure a client object
// exists for exactly the histories whose entity exists at the displayed
// time: it makes the entity's info and object when the entity comes into
// existence there, samples the info again when the sampled state can have
// changed (telling the object which fields did), and deletes both when the
// entity no longer exists at the displayed time.
//
// Only notes whose state may change are sampled: after each sample a note is
// parked in a wake map until the displayed time leaves the interval in which
// its state holds (lower wakes: the time goes back to the key or below;
// upper wakes: it reaches the key). Moving units and interpolated values
// stay active. The active count is the profiler's "Client active".
//
// Threads: the handler side runs in the client's per-frame stream step; the
// ClientViewpoint side on the main thread while that step is not running.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "client/viewpoint/HistoryViewer.h"
#include "client/viewpoint/ViewpointObject.h"
#include "ky/DListItem.h"

namespace vorl {
class Profiler;
}

namespace client {

// What the client world asks of its viewpoint.
class ClientViewpoint {
public:
    virtual ~ClientViewpoint() = default;
    // The timeline dump of the stream's histories.
    virtual void dumpTimeline(std::ostream& out) = 0;
    // The stream: displayed time, seeks, playback speed, pause, live play.
    virtual HistoryViewpoint& historyViewpoint() = 0;
    // The server culls what the client's cameras cannot see unless told not
    // to ("worldview.setServerCulling"). The cameras themselves, and their
    // records, come with the client's 3D views.
    virtual void setServerCulling(bool culling) = 0;
    // Sends the pending culling and camera changes; once per frame.
    virtual void sendCameraUpdates() = 0;
};

class ClientViewpointImpl final : public ClientViewpoint, public ViewpointHandler {
public:
    // Opens the stream "timescope" at time 0, speed 1 (the client world
    // asks for live play at once).
    ClientViewpointImpl(HistoryViewer& viewer, vorl::Profiler& profiler, ViewpointObjectFactory& objects,
                        ViewpointObjectInfoFactory& infos);
    // Every info and object first, the stream (and its histories) last.
    ~ClientViewpointImpl() override;
    ClientViewpointImpl(const ClientViewpointImpl&) = delete;
    ClientViewpointImpl& operator=(const ClientViewpointImpl&) = delete;

    // ClientViewpoint
    void dumpTimeline(std::ostream& out) override;
    HistoryViewpoint& historyViewpoint() override { return *stream; }
    void setServerCulling(bool culling) override;
    void sendCameraUpdates() override;

    // ViewpointHandler
    void onHistoryUpdated(EntityHistory& history) override;
    void onHistoryForgotten(EntityHistory& history) override;
    void onEvaluatorMessage(trelproto::Reader&) override {}
    void update(float dt, const TimescopeTime& time) override;

    // For tests and the profiler display.
    size_t noteCount() const { return notes.size(); }
    size_t activeCount() const { return active.size(); }
    size_t objectCount() const;
    const ViewpointObjectInfo* infoOf(uint32_t id) const;

private:
    struct LowerTag;
    struct UpperTag;
    struct Note : ky::DListItem<Note, LowerTag>, ky::DListItem<Note, UpperTag> {
        EntityHistory* history = nullptr;
        std::unique_ptr<ViewpointObjectInfo> info;
        bool active = false;
        bool reportedEmpty = false;  // its empty curve was logged
        int64_t newIndex = -1;       // its slot in new notes, while it is there
    };
    using LowerLink = ky::DListItem<Note, LowerTag>;
    using UpperLink = ky::DListItem<Note, UpperTag>;
    struct Schedules {
        std::vector<std::pair<int32_t, Note*>> lower, upper;
        std::vector<Note*> dead;
    };

    void activate(Note& note);
    void deactivate(Note& note);
    void updateNote(Note& note, const TimescopeTime& time, bool timeUnchanged, int32_t floorUnits, int32_t ceilUnits,
                    Schedules& out);
    bool dropIfIncomplete(Note& note, Schedules& out);

    vorl::Profiler& profiler;
    ViewpointObjectFactory& objects;
    ViewpointObjectInfoFactory& infos;
    std::unique_ptr<HistoryViewpoint> stream;
    std::unordered_map<uint32_t, std::unique_ptr<Note>> notes;
    std::vector<Note*> newNotes;  // a forgotten one leaves a null slot
    std::unordered_set<Note*> active;
    std::map<int32_t, LowerLink> lowerWakes;
    std::map<int32_t, UpperLink> upperWakes;
    float lastTime = -1.0f;
    bool serverCulling = true;
    bool serverCullingChanged = false;
};

}  // namespace client
