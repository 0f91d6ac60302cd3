// client::ChatLayer: the chat application (Discord) as the client uses it:
// creating a core, the core's log hook and callback pump, and its activity
// and user managers. Written from what the client needs of the chat
// application's game library; that library is not on this platform, so the
// layer has two back ends:
//
//   createNotRunningChat()  the library when the application is not running:
//                           creating a core fails with kChatNotRunning
//   ScriptedChat            a back end that answers from a script, for tests
//                           (client/online/ScriptedChat.h)
//
// As with the library itself, completions and events never run inside the
// call that caused them: the core queues them and runs them from its
// runCallbacks, which the game calls once per frame.
//
// Threads: the main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace client {

// The result code of a core whose application is not (or no longer) running.
inline constexpr int32_t kChatNotRunning = 27;
// The creation flag that lets the game go on without the application.
inline constexpr uint64_t kChatNoRequireApplication = 1;
// The library's interface version the client is written against.
inline constexpr int32_t kChatVersion = 2;

// The activity record, zero-filled before use. Texts hold at most 127 bytes
// and a terminator, as the library's fixed fields do.
struct ChatActivity {
    int32_t type = 0;  // 0 playing, 3 watching
    char state[128] = {};
    char details[128] = {};
    char largeImage[128] = {};
    char largeText[128] = {};
    char smallImage[128] = {};
    char smallText[128] = {};
    char partyId[128] = {};
    int32_t partyCurrentSize = 0;
    int32_t partyMaxSize = 0;
};

// The current player as the library fills it.
struct ChatUser {
    int64_t id = 0;
    char username[256] = {};
    char discriminator[8] = {};
    char avatar[128] = {};
    bool bot = false;
};

class ChatCore {
public:
    using LogHook = std::function<void(int32_t level, const char* message)>;

    virtual ~ChatCore() = default;
    // Messages at `minimumLevel` (1 error ... 4 debug) or more severe go to
    // the hook, from runCallbacks.
    virtual void setLogHook(int32_t minimumLevel, LogHook hook) = 0;
    // 0, or an error code (kChatNotRunning once the application has gone).
    virtual int32_t runCallbacks() = 0;
    virtual void registerSteam(uint32_t steamAppId) = 0;
    virtual void updateActivity(const ChatActivity& activity, std::function<void(int32_t result)> done) = 0;
    // The user manager's current-user-update event.
    virtual void onCurrentUserUpdate(std::function<void()> handler) = 0;
    // 0 and the player, or an error code.
    virtual int32_t getCurrentUser(ChatUser& user) = 0;
};

class ChatLayer {
public:
    virtual ~ChatLayer() = default;
    // 0 and a core, or an error code and none.
    virtual int32_t create(int32_t version, int64_t clientId, uint64_t flags, std::unique_ptr<ChatCore>& core) = 0;
};

std::unique_ptr<ChatLayer> createNotRunningChat();

}  // namespace client
