/*
 * Keeps the factory's map of living objects in step with their lifetimes: each object enters
 * itself when constructed and withdraws when destroyed, so the factory has to outlive them all.
 */
#include "client/viewpoint/ViewpointStandIn.h"

namespace client {

RecordingObject::RecordingObject(RecordingObjectFactory& factory, int32_t type, const ViewpointObjectState& state,
                                 const TimescopeTime& created)
    : type(type), state(state), created(created), factory(factory)
{
    factory.objects[state.id] = this;
}

RecordingObject::~RecordingObject()
{
    // Reads the state, which therefore must still exist here. The pointer check spares a newer
    // object that has taken over the same id.
    auto it = factory.objects.find(state.id);
    if (it != factory.objects.end() && it->second == this)
        factory.objects.erase(it);
}

void RecordingObject::stateChanged(uint64_t changeMask, const TimescopeTime&)
{
    changes |= changeMask;
    ++notifications;
}

std::unique_ptr<ViewpointObject> RecordingObjectFactory::createObject(int32_t entityType,
                                                                      const ViewpointObjectState& state,
                                                                      const TimescopeTime& time)
{
    // Players and factory bindings have no client object.
    if (entityType == 1 || entityType == 12)
        return nullptr;
    // A running total that does not drop when objects die, unlike the size of the map.
    ++made;
    return std::make_unique<RecordingObject>(*this, entityType, state, time);
}

// The factory and infos are declared before the viewpoint, so both are constructed by the time it
// receives them.
ViewpointStandIn::ViewpointStandIn(HistoryViewer& viewer, vorl::Profiler& profiler)
    : viewpoint(std::make_unique<ClientViewpointImpl>(viewer, profiler, factory, infos))
{
    viewpoint->historyViewpoint().goLive();
    viewpoint->setServerCulling(false);
}

ViewpointStandIn::~ViewpointStandIn()
{
    viewpoint.reset();  // its objects go before the factory they report to
}

}  // namespace client
