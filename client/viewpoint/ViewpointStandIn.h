// STAND-IN for the client world's viewpoint (client::Client, which comes
// with the client world and its entities). Until then the client game keeps
// one of these per running sim in place of view 0's client world: it owns
// the "timescope" viewpoint with the kinds' infos, puts the stream into live
// play, switches the server's culling off (an observer without 3D views has
// no cameras to cull by), and makes a RecordingObject per entity in place of
// the client entities, so that what exists at the displayed time, and what
// changed, can be read back. Remove it when client::Client lands; every use
// is marked "viewpoint stand-in".
//
// Threads: the viewpoint's handler side in the client's per-frame stream
// step; everything else on the main thread while that step is not running.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "client/viewpoint/ClientViewpoint.h"
#include "client/viewpoint/ObjectInfos.h"
#include "client/viewpoint/ViewpointObject.h"

namespace client {

class RecordingObjectFactory;

// One client object: its entity and the changes it was told of.
class RecordingObject final : public ViewpointObject {
public:
    RecordingObject(RecordingObjectFactory& factory, int32_t type, const ViewpointObjectState& state,
                    const TimescopeTime& created);
    ~RecordingObject() override;
    void stateChanged(uint64_t changeMask, const TimescopeTime& time) override;

    const int32_t type;
    const ViewpointObjectState& state;
    const TimescopeTime created;
    uint64_t changes = 0;        // every mask it was given, or'ed
    uint64_t notifications = 0;  // stateChanged calls

private:
    RecordingObjectFactory& factory;
};

// Makes a RecordingObject for every entity kind that has a client object
// (all but players and factory bindings) and keeps the living ones by
// entity id.
class RecordingObjectFactory final : public ViewpointObjectFactory {
public:
    std::unique_ptr<ViewpointObject> createObject(int32_t entityType, const ViewpointObjectState& state,
                                                  const TimescopeTime& time) override;
    const std::map<int32_t, RecordingObject*>& living() const { return objects; }
    uint64_t made = 0;

private:
    friend class RecordingObject;
    std::map<int32_t, RecordingObject*> objects;
};

class ViewpointStandIn {
public:
    ViewpointStandIn(HistoryViewer& viewer, vorl::Profiler& profiler);
    ~ViewpointStandIn();

    // The client world's time controls.
    void seekTimescope(float time, float speed) { viewpoint->historyViewpoint().seek(time, speed); }
    void pauseTimescope() { viewpoint->historyViewpoint().paused = true; }
    void resumeTimescope() { viewpoint->historyViewpoint().paused = false; }
    void goLive() { viewpoint->historyViewpoint().goLive(); }

    ClientViewpointImpl& getViewpoint() { return *viewpoint; }
    HistoryViewpoint& timescope() { return viewpoint->historyViewpoint(); }
    const RecordingObjectFactory& objects() const { return factory; }

private:
    RecordingObjectFactory factory;
    QVObjectInfoFactory infos;
    std::unique_ptr<ClientViewpointImpl> viewpoint;
};

}  // namespace client
