// client::ScriptedChat: a chat-application back end that answers from a
// script the test sets, for the client's presence paths on a platform
// without the application. It keeps the library's timing: completions, the
// current-user event and log messages run only from the core's
// runCallbacks, in the order queued.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/online/ChatLayer.h"

namespace client {

class ScriptedChat final : public ChatLayer {
public:
    // The script; change it between frames.
    bool running = true;              // false: create answers kChatNotRunning
    int32_t runResult = 0;            // what runCallbacks answers (kChatNotRunning: the application went)
    int32_t activityResult = 0;       // each update's completion
    ChatUser user;                    // reported by getCurrentUser
    bool announceUser = true;         // queue the current-user event once a core exists

    // What the client did, in order.
    int32_t creates = 0;
    std::vector<ChatActivity> activities;
    std::vector<uint32_t> steamRegistrations;
    int64_t clientIdAsked = 0;
    uint64_t flagsAsked = 0;

    // A log message for the hook, delivered at the next runCallbacks.
    void queueLog(int32_t level, const std::string& message);
    // The current-user event again, at the next runCallbacks.
    void announceUserAgain();
    bool hasCore() const { return liveCore != nullptr; }

    int32_t create(int32_t version, int64_t clientId, uint64_t flags, std::unique_ptr<ChatCore>& core) override;

private:
    class Core;
    Core* liveCore = nullptr;  // the core handed out, while it lives
    friend class Core;
};

}  // namespace client
