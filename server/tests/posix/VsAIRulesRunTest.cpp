// The stock rules' game against the AI (--game-mode vs_ai) in the built
// server program, headless on the small test system and the simulated
// clock, as a child process, with two clients on loopback: the first one to
// log in is the player, controlling army 0 and seeing with it alone, against
// the AI army; the second observes, sees everything and commands nothing.
// The player's commander's self-destruct ends the game with the AI as the
// winner, and the replay is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "history/EntityHistoryFactory.h"
#include "ky/Json.h"
#include "ky/WaitMinder.h"
#include "net/SocketFactory.h"
#include "posix/ServerProcess.h"
#include "server/testing/TestClient.h"
#include "trelproto/records/ClientCommand.h"
#include "trelproto/records/OrderMessages.h"
#include "trelproto/records/ServerMessage.h"

namespace {

using servertest::ServerProcess;
using servertest::TempFolder;
using servertest::TestClient;

// The payload of a rules' message of `type`, or null.
ky::Json rulesMessage(const ServerMessage& m, const std::string& type)
{
    const std::string* text = std::get_if<size_t(ServerMessage::Message)>(&m.value);
    if (!text)
        return {};
    try {
        const ky::Json message = ky::Json::parse(*text);
        if (message.get("message_type").toString("") == type)
            return message.get("payload");
    } catch (const std::exception&) {
    }
    return {};
}

// Waits for a rules' message of `type` that `match` accepts; null when the
// connection ended first.
ky::Json waitForRules(TestClient& client, const std::string& type,
                      const std::function<bool(const ky::Json&)>& match = [](const ky::Json&) { return true; })
{
    ky::Json found;
    client.waitForMessage([&](const ServerMessage& m) {
        const ky::Json payload = rulesMessage(m, type);
        if (payload.isNull() || !match(payload))
            return false;
        found = payload;
        return true;
    });
    return found;
}

// The armies a bits message names, as 0 and 1.
std::vector<bool> bitsOf(const ServerMessage& m, uint32_t member)
{
    if (m.index() != member)
        return {};
    return member == ServerMessage::VisionBits ? std::get<size_t(ServerMessage::VisionBits)>(m.value).data
                                               : std::get<size_t(ServerMessage::ControlBits)>(m.value).data;
}

// Waits for a server message that `match` accepts, among every one the
// client has received so far too.
bool received(TestClient& client, const std::function<bool(const ServerMessage&)>& match)
{
    for (const ServerMessage& m : client.messages())
        if (match(m))
            return true;
    return client.waitForMessage(match);
}

ClientCommand selfDestruct(uint32_t unit)
{
    ClientCommand c;
    EXPECT_TRUE(c.set(ClientCommand::IssueSelfDestruct, SelfDestructMessage{false, 0.0f, {unit}}));
    return c;
}

ClientCommand done()
{
    ClientCommand c;
    EXPECT_TRUE(c.set(ClientCommand::Message, std::string(R"({"message_type":"done","payload":{"verified":false}})")));
    return c;
}

TEST(StockRulesVsAI, TheFirstClientPlaysArmyZeroAgainstTheAIAndItsCommandersEndIsTheAIsWin)
{
    TempFolder home("qvvsai");
    const std::string out = home.path("out");
    const uint16_t port = servertest::freeLoopbackPort();
    // The time limit only bounds a game that no longer ends.
    ServerProcess run(home.path("data"), {"--headless", "--test-config", "--no-waiting", "--game-mode", "vs_ai",
                                          "--port=" + std::to_string(port), "--output-dir=" + out, "--time-limit",
                                          "600", "--gameover-timeout", "120"});
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.waitFor("open in listen mode")) << run.output();
    ASSERT_TRUE(run.waitFor("Waiting for the player")) << run.output();

    std::unique_ptr<net::SocketFactory> sockets = net::createSocketFactory();
    std::unique_ptr<ky::WaitMinder> clock = ky::WaitMinder::create();
    const QVEntityHistoryFactory factory;
    TestClient player(*sockets, *clock, factory), observer(*sockets, *clock, factory);

    // The player: army 0's control and vision, its commander named.
    ASSERT_TRUE(player.login(port, "alice"));
    const ky::Json mine =
        waitForRules(player, "game_state", [](const ky::Json& s) { return s.get("commander").type() == ky::Json::TYPE_Number; });
    ASSERT_FALSE(mine.isNull()) << run.output();
    EXPECT_EQ(mine.get("army").toNumber(-1), 0);
    const ky::Json armies = mine.get("armies");
    ASSERT_EQ(armies.size(), 2u);
    EXPECT_EQ(armies.at(0).get("name").toString(""), "Player");
    EXPECT_TRUE(armies.at(0).get("personality").isNull());
    EXPECT_EQ(armies.at(1).get("name").toString(""), "Raider");
    EXPECT_EQ(armies.at(1).get("personality").toString(""), "Raider");
    const uint32_t commander = uint32_t(mine.get("commander").toNumber(-1));
    const std::vector<bool> armyZero{true};
    ASSERT_TRUE(received(player,
        [&](const ServerMessage& m) { return bitsOf(m, ServerMessage::ControlBits) == armyZero; }));
    ASSERT_TRUE(received(player,
        [&](const ServerMessage& m) { return bitsOf(m, ServerMessage::VisionBits) == armyZero; }));
    EXPECT_TRUE(run.waitFor("Player alice controls Player")) << run.output();

    // The observer: full vision, no army, and its self-destruct of the
    // player's commander is filtered out.
    ASSERT_TRUE(observer.login(port, "bob"));
    const ky::Json watching = waitForRules(observer, "game_state");
    ASSERT_FALSE(watching.isNull()) << run.output();
    EXPECT_TRUE(watching.get("army").isNull());
    EXPECT_TRUE(watching.get("commander").isNull());
    ASSERT_TRUE(received(observer, [&](const ServerMessage& m) {
        const std::vector<bool> bits = bitsOf(m, ServerMessage::VisionBits);
        return bits.size() > 2 && bits[0] && bits[1];
    }));
    ASSERT_TRUE(observer.send(selfDestruct(commander)));
    ASSERT_TRUE(run.waitFor("from IssueSelfDestruct command issued by bob")) << run.output();
    EXPECT_TRUE(run.outputHolds("Observer bob connected")) << run.output();

    // The player's own self-destruct is obeyed: army 0 is defeated, the AI wins.
    ASSERT_TRUE(player.send(selfDestruct(commander)));
    for (TestClient* c : {&player, &observer}) {
        const ky::Json over = waitForRules(*c, "game_over");
        ASSERT_FALSE(over.isNull()) << run.output();
        EXPECT_EQ(over.get("result").get("winner").toString(""), "Raider");
        EXPECT_EQ(over.get("result").get("reason").toString(""), "last army standing");
        EXPECT_EQ(over.get("replay").toString(""), out + "/replay.qvr.gz");
        ASSERT_TRUE(c->send(done()));
    }
    EXPECT_EQ(run.finish(), 0) << run.output();
    EXPECT_TRUE(run.outputHolds("Player is defeated at")) << run.output();
    EXPECT_TRUE(run.outputHolds("Every observer is done; exiting")) << run.output();
    EXPECT_TRUE(std::filesystem::is_regular_file(out + "/replay.qvr.gz"));
}

}  // namespace
