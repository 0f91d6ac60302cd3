// client::ClientView::PlanetsReadyAsyncCall: a page's wait for the planets
// of a view's client world. It answers its async tag once, through the UI
// bridge: true when the view's frame finds every planet built, false when
// the view goes (or the call is cancelled) first.
//
// The view owns its calls, so a call never outlives the view it waits on.
//
// Threads: the main thread.
#pragma once

#include <cstdint>

#include "client/game/ClientView.h"

namespace client {

class UIBridge;

class ClientView::PlanetsReadyAsyncCall {
public:
    // No bridge: the answer goes nowhere (tests, a view without pages).
    PlanetsReadyAsyncCall(UIBridge* ui, uint32_t tag) : tag(tag), ui(ui) {}
    // Answers false unless answered.
    virtual ~PlanetsReadyAsyncCall();
    PlanetsReadyAsyncCall(const PlanetsReadyAsyncCall&) = delete;
    PlanetsReadyAsyncCall& operator=(const PlanetsReadyAsyncCall&) = delete;

    virtual void cancel() { complete(false); }
    // The first call delivers {"tag": tag, "result": result}; later ones do
    // nothing.
    void complete(bool result);
    bool isCompleted() const { return completed; }

    const uint32_t tag;

private:
    UIBridge* const ui;
    bool completed = false;
};

}  // namespace client
