// The chat application's presence over its scripted back end, which runs
// completions and events only from the frame's callbacks: the activity a
// page describes, the player's identity, and a connection that comes and
// goes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "OnlineFixture.h"
#include "client/online/ChatPresence.h"
#include "client/online/ScriptedChat.h"
#include "client/online/ScriptedStore.h"

namespace {

using client::test::OnlineFixture;

TEST(ChatActivity, TheInterfacesObjectFillsTheRecord)
{
    struct Case {
        const char* json;
        int32_t type, players, maxPlayers;
        const char* state;
    };
    const Case kCases[] = {
        {R"({"state": "S", "details": "D", "playing": true, "players": 2, "max_players": 4})", 0, 2, 4, "S"},
        {R"({"playing": false})", 3, 0, 0, ""},
        {R"({"state": 7})", 3, 0, 0, "7"},
        {R"({"players": -1, "max_players": "3"})", 3, 0, 3, ""},
        {R"({"players": 2.9, "max_players": "x"})", 3, 2, 0, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.json);
        client::ChatActivity a;
        client::fillChatActivity(ky::Json::parse(c.json), a);
        EXPECT_EQ(a.type, c.type);
        EXPECT_EQ(a.partyCurrentSize, c.players);
        EXPECT_EQ(a.partyMaxSize, c.maxPlayers);
        EXPECT_STREQ(a.state, c.state);
    }
    client::ChatActivity a;
    client::fillChatActivity(ky::Json::parse(R"({"details": ")" + std::string(200, 'd') + R"(", "party_id": "p1"})"), a);
    EXPECT_EQ(std::string(a.details), std::string(127, 'd'));
    EXPECT_STREQ(a.partyId, "p1");
}

class ChatPresence : public OnlineFixture {
protected:
    void SetUp() override
    {
        runningUnderSteam = true;
        makeStore = [] { return std::unique_ptr<client::StoreLayer>(std::make_unique<client::ScriptedStore>()); };
        makeChat = [this] {
            auto c = std::make_unique<client::ScriptedChat>();
            c->user.id = 81234567890123;
            std::strcpy(c->user.username, "N");
            std::strcpy(c->user.discriminator, "1234");
            chat = c.get();
            return std::unique_ptr<client::ChatLayer>(std::move(c));
        };
        OnlineFixture::SetUp();
    }
    client::ScriptedChat* chat = nullptr;
};

TEST_F(ChatPresence, APagesActivityReachesTheApplicationWhichMayComeAndGo)
{
    // Connected at start: the store's application is registered, the
    // player's identity comes with the first callbacks.
    ASSERT_TRUE(services->getChat().isConnected());
    EXPECT_EQ(chat->steamRegistrations, (std::vector<uint32_t>{480}));
    EXPECT_EQ(chat->flagsAsked, client::kChatNoRequireApplication);
    ASSERT_TRUE(runUntil([&] { return !services->getChat().getDiscordUsername().empty(); }));
    EXPECT_EQ(services->getChat().getDiscordUsername(), "N#1234");
    EXPECT_EQ(services->getChat().getDiscordId(), "81234567890123");
    EXPECT_TRUE(log.contains("Discord current user is N#1234"));

    callPlain("discord.updateActivity", R"('{"state": "In a match", "playing": true, "players": 2, "max_players": 4}')");
    ASSERT_EQ(chat->activities.size(), 1u);
    EXPECT_STREQ(chat->activities[0].state, "In a match");
    EXPECT_EQ(chat->activities[0].type, 0);
    // Nothing for what is no object; a refused activity is logged.
    callPlain("discord.updateActivity", R"('[1]')");
    callPlain("discord.updateActivity", R"('')");
    EXPECT_EQ(chat->activities.size(), 1u);
    chat->activityResult = 4;
    callPlain("discord.updateActivity", R"('{"state": "x"}')");
    ASSERT_TRUE(runUntil([&] { return log.contains("Discord UpdateActivity failed 4"); }));

    // The application goes: the core is dropped; while it is away each
    // update tries again, and once it is back the update goes through.
    chat->runResult = client::kChatNotRunning;
    chat->running = false;
    ASSERT_TRUE(runUntil([&] { return !services->getChat().isConnected(); }));
    EXPECT_TRUE(log.contains("Discord RunCallbacks failed 27"));
    const int32_t creates = chat->creates;
    callPlain("discord.updateActivity", R"('{"state": "y"}')");
    EXPECT_EQ(chat->creates, creates + 1);
    EXPECT_TRUE(log.contains("Discord failed 27"));
    chat->running = true;
    chat->runResult = 0;
    callPlain("discord.updateActivity", R"('{"state": "back"}')");
    EXPECT_TRUE(services->getChat().isConnected());
    EXPECT_STREQ(chat->activities.back().state, "back");
    // The identity stays across the disconnection.
    EXPECT_EQ(services->getChat().getDiscordUsername(), "N#1234");
}

}  // namespace
