// What the client viewpoint makes for each entity that exists at the
// displayed time: an info (ViewpointObjectInfo), which samples the entity's
// history into the kind's state record (client/viewpoint/ObjectStates.h),
// and the client object (ViewpointObject) that the object factory makes
// from that state. The info owns the object; the object may keep a
// reference to its state for its whole life.
//
// Change masks have one bit per sampled state field, numbered in field
// order (bit 0 the lowest): a set bit means the field's value differs from
// the one the object saw at its previous notification.
//
// Threads: made, sampled and deleted in the client's per-frame stream step.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "client/viewpoint/HistoryViewer.h"

class EntityHistory;

namespace client {

struct ViewpointObjectState {
    virtual ~ViewpointObjectState() = default;

    int32_t id = -1;
    float spawn = -1;   // seconds; -1 when the history has none
    float retire = -1;  // seconds; -1 while alive; refreshed at every sample
    const EntityHistory* history = nullptr;
};

// The base of every client entity.
class ViewpointObject {
public:
    virtual ~ViewpointObject() = default;
    // The fields whose bits are set changed; the default does nothing.
    virtual void stateChanged(uint64_t /*changeMask*/, const TimescopeTime& /*time*/) {}
};

class ViewpointObjectFactory {
public:
    // An object for an entity of `entityType` that came into existence at
    // `time` (discontinuous when it did not come in by playback), or null.
    virtual std::unique_ptr<ViewpointObject> createObject(int32_t entityType, const ViewpointObjectState& state,
                                                          const TimescopeTime& time) = 0;
    virtual ~ViewpointObjectFactory() = default;
};

class ViewpointObjectInfo {
public:
    // The client object goes first, then the state.
    virtual ~ViewpointObjectInfo() { object.reset(); }
    virtual const ViewpointObjectState& state() const = 0;
    // Samples the history again at the time; the change mask.
    virtual uint64_t update(const TimescopeTime& time) = 0;
    // For a sample time a (history units): while the floor of the displayed
    // time stays in [lo, hi) the state stays what it is; -1 is no bound,
    // (a, a) means it changes now.
    virtual std::pair<int32_t, int32_t> validInterval(int32_t a) const = 0;

    // The name of a curve that had no keys when the history was last
    // sampled, or null. Such a history gets no info: the viewpoint drops it.
    const char* emptyCurve() const { return emptyCurve_; }

    std::unique_ptr<ViewpointObject> object;

protected:
    explicit ViewpointObjectInfo(const EntityHistory& history) : history(history) {}
    const EntityHistory& history;
    const char* emptyCurve_ = nullptr;
};

class ViewpointObjectInfoFactory {
public:
    virtual std::unique_ptr<ViewpointObjectInfo> createInfo(const EntityHistory& history,
                                                            const TimescopeTime& time) = 0;
    virtual ~ViewpointObjectInfoFactory() = default;
};

}  // namespace client
