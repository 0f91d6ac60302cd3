// STAND-IN for the HTML interface host and its bridge (client/ui/, which the
// UI kit host on Chromium brings). Until then the client game talks to this
// object wherever it would talk to the host or the bridge: it reports the
// interface context ready one main-thread task after set-up, keeps the
// globals script and the panels the game asks for, and records the messages
// the game sends to the panels, so that readiness, the start-up order and
// the message texts can be checked before any page exists. Remove it when
// the host lands; every use is marked "interface stand-in".
//
// Threads: the main thread, except sendJsonMessage, which any thread may
// call (the bridge queues such calls for its own thread; so does this).
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "ky/Json.h"

namespace client {

class InterfaceStandIn {
public:
    // Messages kept for readers, newest last; older ones are dropped.
    static constexpr size_t kKeptMessages = 4096;

    // {"message_type": type, "payload": payload}.
    void sendMessage(const std::string& type, const ky::Json& payload);
    // An object that holds "message_type" already.
    void sendJsonMessage(const ky::Json& message);
    // {"message_type": "log_message", "payload": {"message": line}}.
    void sendLogMessage(const std::string& line);
    // A named signal to every panel ("connection_failed"); kept in order.
    void sendSignal(const std::string& name);
    std::vector<std::string> signalsSent() const;

    std::deque<ky::Json> messages() const;
    // The messages of one type, oldest first.
    std::vector<ky::Json> messagesOfType(const std::string& type) const;

    // What the bridge keeps: the globals script given to every panel, the
    // panels made (their JSON descriptions), the off-screen views opened and
    // the window size it was told.
    std::string globalsScript;
    std::vector<ky::Json> panels;
    std::vector<std::string> offscreenViews;  // address of each, in order
    int32_t width = 0, height = 0;
    bool contextReady = false;  // the UI kit's context reported ready

private:
    mutable std::mutex lock;
    std::deque<ky::Json> sent;  // under lock
    std::vector<std::string> signals;  // under lock
};

}  // namespace client
