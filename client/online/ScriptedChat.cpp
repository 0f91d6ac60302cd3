/*
 * Plays a chat application from the settings in ScriptedChat and records there what the client
 * asks of it. create hands the caller a Core that refers back to the script, so the script must
 * outlive it. Core queues completions, user events and log messages until runCallbacks runs them.
 */
#include "client/online/ScriptedChat.h"

#include <deque>

namespace client {

class ScriptedChat::Core final : public ChatCore {
public:
    explicit Core(ScriptedChat& script) : script(script) { script.liveCore = this; }
    ~Core() override
    {
        // A newer core may already have taken over liveCore; its pointer must then stay.
        if (script.liveCore == this)
            script.liveCore = nullptr;
    }
    void setLogHook(int32_t minimumLevel, LogHook hook) override
    {
        logLevel = minimumLevel;
        logHook = std::move(hook);
    }
    int32_t runCallbacks() override
    {
        std::deque<std::function<void()>> now;
        // Swapping first makes a task queued by a running task wait for the next call, and keeps
        // the loop's deque unchanged.
        now.swap(queued);
        for (auto& task : now)
            task();
        return script.runResult;
    }
    void registerSteam(uint32_t steamAppId) override { script.steamRegistrations.push_back(steamAppId); }
    void updateActivity(const ChatActivity& activity, std::function<void(int32_t)> done) override
    {
        script.activities.push_back(activity);
        // Read now, so a later change of activityResult leaves completions already queued alone.
        const int32_t result = script.activityResult;
        queued.push_back([done, result] {
            if (done)
                done(result);
        });
    }
    void onCurrentUserUpdate(std::function<void()> handler) override
    {
        userHandler = std::move(handler);
        if (script.announceUser)
            queueUser();
    }
    int32_t getCurrentUser(ChatUser& out) override
    {
        out = script.user;
        return 0;
    }
    void queueUser()
    {
        queued.push_back([this] {
            if (userHandler)
                userHandler();
        });
    }
    void queueLog(int32_t level, const std::string& message)
    {
        queued.push_back([this, level, message] {
            // Checked at delivery: with a minimum of 2, level 2 passes and level 3 is dropped.
            if (logHook && level <= logLevel)
                logHook(level, message.c_str());
        });
    }

private:
    ScriptedChat& script;
    int32_t logLevel = 0;
    LogHook logHook;
    std::function<void()> userHandler;
    std::deque<std::function<void()>> queued;
};

int32_t ScriptedChat::create(int32_t, int64_t clientId, uint64_t flags, std::unique_ptr<ChatCore>& core)
{
    ++creates;
    clientIdAsked = clientId;
    flagsAsked = flags;
    // The caller's old core goes first, so a refused create leaves the pointer null.
    core.reset();
    if (!running)
        return kChatNotRunning;
    core = std::make_unique<Core>(*this);
    return 0;
}

void ScriptedChat::queueLog(int32_t level, const std::string& message)
{
    if (liveCore)
        liveCore->queueLog(level, message);
}

void ScriptedChat::announceUserAgain()
{
    if (liveCore)
        liveCore->queueUser();
}

}  // namespace client
