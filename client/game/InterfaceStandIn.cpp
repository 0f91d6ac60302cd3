/*
 * Builds each outgoing message as a JSON object and appends it, under one mutex, to a bounded
 * in-memory list that readers receive as a copy. sendLogMessage goes through sendMessage to
 * sendJsonMessage, and the lock is taken only in that last step: std::mutex is not recursive, so
 * holding it earlier in the chain would deadlock. Signals sit in a list of their own under the
 * same mutex.
 */
#include "client/game/InterfaceStandIn.h"

#include "ky/Log.h"

namespace client {

void InterfaceStandIn::sendMessage(const std::string& type, const ky::Json& payload)
{
    ky::Json message = ky::Json::makeObject();
    message.set("message_type", type);
    message.set("payload", payload);
    sendJsonMessage(message);
}

void InterfaceStandIn::sendJsonMessage(const ky::Json& message)
{
    std::lock_guard<std::mutex> hold(lock);
    sent.push_back(message);
    while (sent.size() > kKeptMessages)
        sent.pop_front();
}

void InterfaceStandIn::sendLogMessage(const std::string& line)
{
    ky::Json payload = ky::Json::makeObject();
    payload.set("message", line);
    sendMessage("log_message", payload);
}

void InterfaceStandIn::sendSignal(const std::string& name)
{
    std::lock_guard<std::mutex> hold(lock);
    signals.push_back(name);
    // Each call adds one entry, so one removal from the front is enough to hold the bound.
    if (signals.size() > kKeptMessages)
        signals.erase(signals.begin());
}

std::vector<std::string> InterfaceStandIn::signalsSent() const
{
    std::lock_guard<std::mutex> hold(lock);
    return signals;
}

std::deque<ky::Json> InterfaceStandIn::messages() const
{
    std::lock_guard<std::mutex> hold(lock);
    return sent;
}

std::vector<ky::Json> InterfaceStandIn::messagesOfType(const std::string& type) const
{
    std::lock_guard<std::mutex> hold(lock);
    std::vector<ky::Json> found;
    for (const ky::Json& m : sent)
        if (m.get("message_type").toString() == type)
            found.push_back(m);
    return found;
}

}  // namespace client
