// client::ChatPresence: the player's chat application (Discord) as the
// client uses it: the player's identity there, the store application that
// launches the game, and the activity the interface describes
// ("discord.updateActivity"). The application is optional: while it does
// not run, or refuses the connection, the client carries on and tries again
// at the next activity update.
//
// Activity JSON: "details", "state", "small_image", "small_text",
// "large_image", "large_text", "party_id" (texts, cut to 127 bytes),
// "playing" (true: type 0, else 3), "players" and "max_players" (numbers
// or number texts; negative or missing: 0).
//
// Threads: the main thread; the core's completions and events run inside
// runCallbacks, once per frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/online/ChatLayer.h"
#include "ky/Json.h"

namespace client {

class OnlineServices;

// Fills `activity` from the interface's JSON object.
void fillChatActivity(const ky::Json& object, ChatActivity& activity);

class ChatPresence {
public:
    ChatPresence(OnlineServices& services, std::unique_ptr<ChatLayer> layer, int64_t clientId);
    ~ChatPresence();

    // Connects when not connected; true when a core exists afterwards.
    bool start();
    void updateActivity(const std::string& json);
    // The core's callbacks; a core whose application went is dropped.
    void runCallbacks();

    bool isConnected() const { return core != nullptr; }
    const std::string& getDiscordId() const { return discordId; }
    const std::string& getDiscordUsername() const { return discordUsername; }

private:
    void onCurrentUser();

    OnlineServices& services;
    std::unique_ptr<ChatLayer> layer;
    const int64_t clientId;
    std::unique_ptr<ChatCore> core;
    ChatUser user;
    std::string discordId, discordUsername;  // kept after a disconnection
};

}  // namespace client
