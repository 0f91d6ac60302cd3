// ProbedEventHandler: a bound call that runs inside a profiler zone of its
// own, "engine.call('" + name + "', ...)", so that captures show what the
// pages asked of the client. The zone's name is registered once per label,
// however many views bind it, and its records carry the flag 8 that marks
// the interface's calls. The client game's table binds every call this way.
//
// And the one way the client writes a script event on a view: the event's
// name and one text argument ("process_message", "process_signal",
// "async_result").
//
// Threads: the main thread (bindings are made and called there).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/ui/kit/EventHandler.h"

namespace client {

class ProbedEventHandler : public Coherent::UI::IEventHandler {
public:
    // The flag byte of the zones of interface calls.
    static constexpr uint8_t kZoneFlag = 8;

    // `wrapped` may be null: every call then logs an ERROR and does nothing.
    ProbedEventHandler(std::string bindingName, std::unique_ptr<Coherent::UI::IEventHandler> wrapped);

    void invoke(Coherent::UI::BindingCall& call) override;
    // The wrapped handler's, so that unbinding its target removes this too.
    const void* target() const override;
    ky::Json emptyResult() const override;

    const std::string& getBindingName() const { return bindingName; }
    uint32_t getZoneId() const { return zoneId; }

    // Wraps `handler` and binds the wrapper on `view` under `name`.
    static void bindCall(Coherent::UI::View& view, const std::string& name,
                         std::unique_ptr<Coherent::UI::IEventHandler> handler);
    // "engine.call('" + name + "', ...)".
    static std::string probeLabel(const std::string& name);
    // The zone id of a label, registered on first use.
    static uint32_t zoneForLabel(const std::string& label);

private:
    std::unique_ptr<Coherent::UI::IEventHandler> wrapped;
    std::string bindingName;
    uint32_t zoneId = 0;
};

// Calls the page's handlers of `event` with `text` as their one argument.
void writeScriptEvent(Coherent::UI::View& view, const std::string& event, const std::string& text);

}  // namespace client
