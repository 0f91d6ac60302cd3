// Ladder matchmaking from a page against scripted replies of a civetweb
// stub: the actions and polls it receives, the messages the page gets, the
// session's end, the retries, and the spacing of polls (the test's clock
// moves only when the test says).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "OnlineFixture.h"
#include "client/online/Matchmaking.h"

namespace {

using client::test::OnlineFixture;

class Matchmaking : public OnlineFixture {
protected:
    client::MatchmakingManager& manager() { return services->getMatchmaking(); }
    size_t polls() { return stub.to("/Message/GetMessages").size(); }
    ky::Json lastPoll() { return ky::Json::parse(stub.to("/Message/GetMessages").back().body); }
    std::vector<ky::Json> actions()
    {
        std::vector<ky::Json> out;
        for (const auto& r : stub.to("/MM/Matchmake"))
            out.push_back(ky::Json::parse(r.body));
        return out;
    }
    // Waits for the nth poll to be answered and handled: the next waits for
    // its interval (or polling stopped).
    bool pollHandled(size_t n)
    {
        return runUntil([&] { return polls() == n && !manager().isPollInFlight(); });
    }
    // Moves the clock to the next poll and waits for it.
    bool nextPoll(size_t n)
    {
        if (!clock->advanceToNextAlarm())
            return false;
        return runUntil([&] { return polls() == n; });
    }
};

TEST_F(Matchmaking, ASessionPollsForwardsMessagesAndEndsOnStartGame)
{
    EXPECT_EQ(client::ladderGameType(""), "Ladder1v1");
    EXPECT_EQ(client::ladderGameType("P"), "P:Ladder1v1");
    services->sessionTicket = "S1";
    manager().randomState = 12345;
    uint32_t x = 12345;
    const int32_t session = int32_t(client::xorshift32(x) % 0x7FFFFFFFu);
    stub.queueReply("/Message/GetMessages", 200, R"({"Messages": [{"MessageCodeString": "Queued", "MessageId": 17}]})");
    stub.queueReply("/Message/GetMessages", 200, R"({})");
    stub.queueReply("/Message/GetMessages", 200,
                    R"({"Messages": [{"MessageCodeString": "Found", "MessageId": "18"},
                                     {"MessageCodeString": "StartGame", "MessageId": "19x"}]})");
    const ky::Json begun = callAndWait("matchmaking.begin", ", 't1', 'eu', ''");
    EXPECT_TRUE(begun.get("success").toBool(false));
    const ky::Json begin = actions().at(0);
    EXPECT_EQ(begin.toString(), R"({"MessageType":"Begin","TrelId":"t1","SessionId":)" + std::to_string(session) +
                                    R"(,"TrelNetSessionTicket":"S1","GameType":"Ladder1v1","Version":"1.2 dev",)"
                                    R"("Practice":false,"Region":"eu","Fingerprint":{"cores":"4","memory":"8192"}})");
    const auto request = stub.to("/MM/Matchmake").at(0);
    EXPECT_EQ(request.header("User-Agent"), "QV/CURL/linux/Matchmaking/1.2 dev");
    EXPECT_FALSE(request.has("X-Authorization"));

    // The first poll goes at once; its message reaches the page.
    ASSERT_TRUE(pollHandled(1));
    EXPECT_EQ(lastPoll().toString(), R"({"TrelId":"t1","SessionId":)" + std::to_string(session) +
                                         R"(,"AckId":0,"GameType":"Ladder1v1","Region":"eu","Version":"1.2 dev",)"
                                         R"("Practice":false,"Fingerprint":{"cores":"4","memory":"8192"}})");
    ASSERT_EQ(messages("matchmaking_message").size(), 1u);
    EXPECT_EQ(messages("matchmaking_message")[0].get("payload").get("MessageId").toNumber(), 17);
    // The next one waits for its second: an instant reply makes no spin.
    EXPECT_EQ(polls(), 1u);
    EXPECT_NEAR(clock->timeUntilNextAlarm(), client::kMinPollInterval, 1e-3);
    ASSERT_TRUE(nextPoll(2));
    EXPECT_EQ(lastPoll().get("AckId").toNumber(), 17);
    // No "Messages" is an empty list; then two messages, the second ending it.
    ASSERT_TRUE(pollHandled(2));
    ASSERT_TRUE(nextPoll(3));
    ASSERT_TRUE(runUntil([&] { return messages("matchmaking_error").size() == 1; }));
    const std::vector<ky::Json> got = messages("matchmaking_message");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].get("payload").get("MessageCodeString").toString(), "Found");
    EXPECT_EQ(got[2].get("payload").get("MessageCodeString").toString(), "StartGame");
    EXPECT_EQ(messages("matchmaking_error")[0].toString(), R"({"message_type":"matchmaking_error","error":"Removed from queue"})");
    EXPECT_EQ(manager().getSessionId(), -1);
    EXPECT_EQ(manager().getAckId(), 19);  // "19x": its leading integer
    EXPECT_FALSE(manager().isPolling());
    EXPECT_TRUE(std::isinf(clock->timeUntilNextAlarm()));

    // Confirm and decline carry the game id; nothing else changes.
    callAndWait("matchmaking.confirm", ", 'G7'");
    callAndWait("matchmaking.decline", ", 'G8'");
    EXPECT_EQ(actions().at(1).get("MessageType").toString(), "Confirm");
    EXPECT_EQ(actions().at(1).get("GameId").toString(), "G7");
    EXPECT_EQ(actions().at(2).get("GameId").toString(), "G8");
    EXPECT_EQ(polls(), 3u);
}

TEST_F(Matchmaking, FailedPollsAreRetriedTwiceAndANewBeginEndsTheOldSession)
{
    // Two failures and a good reply keep it going; three in a row end it
    // with the third's text.
    stub.queueReply("/Message/GetMessages", 500, "");
    stub.queueReply("/Message/GetMessages", 200, "not json");
    stub.queueReply("/Message/GetMessages", 200, R"({"Messages": []})");
    stub.queueReply("/Message/GetMessages", 503, "");
    stub.queueReply("/Message/GetMessages", 200, "[1]");
    stub.queueReply("/Message/GetMessages", 200, R"({"Messages": 5})");
    callAndWait("matchmaking.begin", ", 't2', 'us', 'P'");
    const int32_t first = manager().getSessionId();
    EXPECT_EQ(manager().getGameType(), "P:Ladder1v1");
    ASSERT_TRUE(pollHandled(1));
    for (size_t n = 2; n <= 6; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(nextPoll(n));
        ASSERT_TRUE(pollHandled(n));
    }
    EXPECT_TRUE(log.contains("Error parsing message payload: "));
    ASSERT_TRUE(runUntil([&] { return messages("matchmaking_error").size() == 1; }));
    EXPECT_EQ(messages("matchmaking_error")[0].get("error").toString(), "Invalid messages data");
    EXPECT_FALSE(manager().isPolling());
    EXPECT_EQ(manager().getSessionId(), first);  // the retry limit keeps the id

    // A new begin ends the old session first, then begins the new one.
    callAndWait("matchmaking.begin", ", 't2', 'us', ''");
    ASSERT_TRUE(runUntil([&] { return actions().size() == 3; }));
    // Both go out at once on the loader's threads, so the stub may take
    // them in either order.
    const bool endFirst = actions().at(1).get("MessageType").toString() == "End";
    const ky::Json end = actions().at(endFirst ? 1 : 2), begin = actions().at(endFirst ? 2 : 1);
    EXPECT_EQ(end.get("MessageType").toString(), "End");
    EXPECT_EQ(end.get("SessionId").toNumber(), first);
    EXPECT_EQ(begin.get("MessageType").toString(), "Begin");
    EXPECT_NE(begin.get("SessionId").toNumber(), first);
    ASSERT_TRUE(pollHandled(7));
    // End: "End" goes, and the poll runs on with "SessionId": -1.
    callAndWait("matchmaking.end", "");
    EXPECT_EQ(manager().getSessionId(), -1);
    ASSERT_TRUE(nextPoll(8));
    EXPECT_EQ(lastPoll().get("SessionId").toNumber(), -1);
    // The services' end stops it; a late result finds nothing.
    services.reset();
    ASSERT_TRUE(runUntil([&] { return stub.answered() == int(stub.count()); }));
}

}  // namespace
