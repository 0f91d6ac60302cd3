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
#include "ky/Quat.h"
#include "ky/Vec.h"

namespace vorl {
class Profiler;
}

namespace client {

struct ViewpointCameraRecord;

// One 3D view's camera as the server's culling sees it. The view calls set
// every frame; a change that counts (see set) is sent with the viewpoint's
// next camera updates, at most every kCameraResendInterval seconds. The view
// owns the object; it stays valid when the viewpoint goes first.
class ClientViewpointCamera {
public:
    virtual ~ClientViewpointCamera() = default;
    // The planet's entity id (-1: none) the position is relative to, the
    // position and orientation in its frame, the view's edges as tangents of
    // their angles from the view axis (left, bottom, right, top) and the
    // near and far distances. A call with any value that is not finite is
    // refused (logged) and changes nothing: the server refuses such cameras.
    virtual void set(int32_t planetId, const ky::Vec3<float>& position, const ky::Quat<float>& orientation,
                     float minTanX, float minTanY, float maxTanX, float maxTanY, float nearDistance,
                     float farDistance) = 0;
    virtual int32_t getId() const = 0;
};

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
    // A camera with the lowest free id; null (logged) when kMaxCameras are
    // in use. The caller owns it.
    virtual std::unique_ptr<ClientViewpointCamera> createCamera() = 0;

    // The server keeps this many cameras per stream and drops the stream on
    // a higher id, so no more are handed out.
    static constexpr int32_t kMaxCameras = 16;
    // Seconds between two sends of one camera.
    static constexpr float kCameraResendInterval = 0.2f;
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
    std::unique_ptr<ClientViewpointCamera> createCamera() override;

    // ViewpointHandler
    void onHistoryUpdated(EntityHistory& history) override;
    void onHistoryForgotten(EntityHistory& history) override;
    void onEvaluatorMessage(trelproto::Reader&) override {}
    void update(float dt, const TimescopeTime& time) override;

    // For tests and the profiler display.
    size_t noteCount() const { return notes.size(); }
    size_t activeCount() const { return active.size(); }
    size_t objectCount() const;
    // Camera records held, closed ones waiting for their message included.
    size_t cameraRecordCount() const { return cameras.size(); }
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
    // By id; the records are freed here once their close message went, or
    // by their camera object when this viewpoint went first.
    std::map<int32_t, ViewpointCameraRecord*> cameras;
};

}  // namespace client
