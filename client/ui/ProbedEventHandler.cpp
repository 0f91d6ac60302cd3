/*
 * Wraps a bound call so that it runs inside a profiler zone, and offers helpers to bind such
 * wrappers and to send a script event. The label is built from the binding's name when the wrapper
 * is constructed, and a process-wide table turns it into a zone id, so a call itself neither looks
 * up nor locks that table. Questions about the target and the empty result pass through to the
 * wrapped handler.
 */
#include "client/ui/ProbedEventHandler.h"

#include <mutex>
#include <unordered_map>

#include "ky/Log.h"
#include "ky/Probe.h"

namespace client {

namespace {

// Label -> zone id, for the life of the process. Bindings are made on the
// main thread; the lock keeps a second thread that binds (a test's) safe.
struct LabelTable {
    std::mutex lock;
    std::unordered_map<std::string, uint32_t> zones;
};

LabelTable& labels()
{
    static LabelTable* table = new LabelTable;  // never destroyed: views may outlive statics
    return *table;
}

// Keeps a zone open for a scope. Token 0 means none was begun, so none is ended; copying is barred
// because two guards would end the same zone twice.
class ZoneGuard {
public:
    ZoneGuard(uint32_t zone, uint8_t flags) : token(probe::beginZoneIfCapturing(zone, flags)) {}
    ~ZoneGuard()
    {
        if (token != 0)
            probe::endZone(token);
    }
    ZoneGuard(const ZoneGuard&) = delete;
    ZoneGuard& operator=(const ZoneGuard&) = delete;

private:
    uint64_t token;
};

}  // namespace

std::string ProbedEventHandler::probeLabel(const std::string& name) { return "engine.call('" + name + "', ...)"; }

uint32_t ProbedEventHandler::zoneForLabel(const std::string& label)
{
    LabelTable& table = labels();
    // Held over both the lookup and the registration, so two threads asking for a new label cannot
    // register it twice.
    std::lock_guard<std::mutex> hold(table.lock);
    auto found = table.zones.find(label);
    if (found != table.zones.end())
        return found->second;
    const uint32_t id = probe::registerZoneName(label);
    table.zones.emplace(label, id);
    return id;
}

// Members are initialised in the order the class declares them. zoneId reads the member
// bindingName, so it has to stay declared after it; the parameter has been moved from by then.
ProbedEventHandler::ProbedEventHandler(std::string name, std::unique_ptr<Coherent::UI::IEventHandler> handler)
    : wrapped(std::move(handler)), bindingName(std::move(name)), zoneId(zoneForLabel(probeLabel(bindingName)))
{
}

void ProbedEventHandler::invoke(Coherent::UI::BindingCall& call)
{
    if (!wrapped) {
        KY_LOG(Error) << "Attempting to invoke ProbedEventHandler that does not have a handler! Binding: "
                      << bindingName;
        return;
    }
    // Closes the zone when the scope is left, also if the handler throws.
    ZoneGuard zone(zoneId, kZoneFlag);
    wrapped->invoke(call);
}

const void* ProbedEventHandler::target() const { return wrapped ? wrapped->target() : nullptr; }

ky::Json ProbedEventHandler::emptyResult() const { return wrapped ? wrapped->emptyResult() : ky::Json(); }

void ProbedEventHandler::bindCall(Coherent::UI::View& view, const std::string& name,
                                  std::unique_ptr<Coherent::UI::IEventHandler> handler)
{
    Coherent::UI::bindEventHandler(view, name, std::make_unique<ProbedEventHandler>(name, std::move(handler)));
}

void writeScriptEvent(Coherent::UI::View& view, const std::string& event, const std::string& text)
{
    ky::Json arguments = ky::Json::makeArray();
    arguments.push_back(text);
    view.triggerEvent(event, arguments);
}

}  // namespace client
