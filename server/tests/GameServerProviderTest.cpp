// The game-server provider through the real curl loader against the fake
// online service on loopback: where each request goes, what it carries, how
// answers become results, and what reaches the log.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/CurlHttpLoader.h"
#include "net/HttpLoader.h"
#include "server/online/GameServerProvider.h"
#include "server/tests/OnlineServiceFake.h"
#include "server/tests/ServerLogCapture.h"

using net::GSPResult;
using onlinetest::FakeOnlineService;
using onlinetest::SeenRequest;
using onlinetest::runUntil;
using onlinetest::TestQueue;

namespace {

// Members are destroyed in reverse order, so the loader goes before the service it talks to, and
// the log capture goes last. Providers get the loader as a raw pointer; the tests keep them as
// locals, which end before the fixture does.
class ProviderTest : public ::testing::Test {
protected:
    // The log capture first: it must be whole before other threads log.
    ServerLogCapture log;
    FakeOnlineService service;
    std::unique_ptr<net::HttpLoader> loader = net::createCurlHttpLoader("");
    TestQueue queue;

    // With slashes set, the monitor and service addresses end in "/", which must make no
    // difference to the paths requested. The maps address is the same either way, as it is fetched
    // as it stands.
    std::unique_ptr<net::HttpTrelNetGameServerProvider> make(const std::string& secret, bool slashes = false)
    {
        const std::string end = slashes ? "/" : "";
        return std::make_unique<net::HttpTrelNetGameServerProvider>(
            loader.get(), service.base() + "/mon" + end, service.base() + "/svc" + end, secret,
            service.base() + "/maps/ladder/");
    }

    // Runs one operation to its result.
    GSPResult run(const std::function<net::GSProviderPendingOperation*(net::GSProviderCallback, ky::TaskQueue*)>& op)
    {
        // The callback writes to locals of this call, so it has to run before run returns;
        // runUntil works the queue until it has. The result starts as Aborted, which is also a
        // real outcome, so the check on done is what tells an aborted operation from one that
        // never reported.
        bool done = false;
        GSPResult result = GSPResult::Aborted;
        op(
            [&](net::GSProviderPendingOperation*, GSPResult r) {
                result = r;
                done = true;
            },
            &queue);
        EXPECT_TRUE(runUntil(queue, [&] { return done; }));
        return result;
    }
};

TEST_F(ProviderTest, RequestsGoWhereTheyShouldWithTheSecretOnlyWhereItBelongs)
{
    for (const bool slashes : {false, true}) {
        // The service keeps the requests of both rounds, so the second has to skip the first's:
        // before is 0, then 9.
        const size_t before = service.requests().size();
        auto provider = make("s3cret-key", slashes);
        ky::Json answer;
        std::string lobby;
        std::vector<net::GSIncrement> increments{{"p 1", "kills", 2}};
        std::vector<net::GSIncrementResult> results;
        net::GSStatusRecord status{"lobby", "srv-1", 4, ky::Json()};
        run([&](auto cb, auto* q) { return provider->updateStatus(status, answer, cb, q); });
        // The ticket holds characters with a meaning in a query. Sent raw, "ticket=t&k=1 x" would
        // split into ticket and k and give three parameters instead of two, which the count below
        // would catch.
        run([&](auto cb, auto* q) { return provider->redeemGameTicket("t&k=1 x", answer, cb, q); });
        run([&](auto cb, auto* q) { return provider->matchStarted("srv-1", "Ladder 1v1", lobby, cb, q); });
        run([&](auto cb, auto* q) { return provider->incrementPlayerStatistics(increments, results, cb, q); });
        run([&](auto cb, auto* q) { return provider->incrementTitleStatistic("games", 1, cb, q); });
        run([&](auto cb, auto* q) { return provider->recordLobbyEvent("L&1", "start=now", cb, q); });
        run([&](auto cb, auto* q) { return provider->playerLeft("p 1", "srv-1", cb, q); });
        run([&](auto cb, auto* q) { return provider->removePlayerFromGame("zq&rm", cb, q); });
        run([&](auto cb, auto* q) { return provider->fetchLadderMaps(answer, cb, q); });

        const std::vector<SeenRequest> all = service.requests();
        // Each run waits for its result before the next begins, so the nine requests arrive in
        // call order and row i of the table belongs to call i.
        ASSERT_EQ(all.size(), before + 9);
        const std::vector<SeenRequest> seen(all.begin() + long(before), all.end());
        const struct {
            const char* method;
            const char* path;
            std::vector<std::pair<std::string, std::string>> params;
            bool secret;
            const char* contentType;
        } expected[] = {
            {"POST", "/mon/Monitor/UpdateStatus_v2", {}, false, "application/json"},
            {"POST", "/svc/GameServer/RedeemGameTicket", {{"catalogVersion", "1"}, {"ticket", "t&k=1 x"}}, true,
             "application/x-www-form-urlencoded"},
            {"POST", "/svc/GameServer/MatchStarted", {{"serverId", "srv-1"}, {"gameMode", "Ladder 1v1"}}, true,
             "application/x-www-form-urlencoded"},
            {"POST", "/svc/PlayerStatistics/SetPlayerStatistics", {{"Increment", "true"}}, true, "application/json"},
            {"POST", "/svc/PlayerStatistics/SetTitleStatistics", {{"Increment", "true"}}, true, "application/json"},
            {"POST", "/svc/PlayerStatistics/RecordLobbyEvent", {{"lobbyId", "L&1"}, {"EventName", "start=now"}}, true,
             "application/x-www-form-urlencoded"},
            {"POST", "/svc/GameServer/PlayerLeft", {{"trelId", "p 1"}, {"serverId", "srv-1"}}, true,
             "application/x-www-form-urlencoded"},
            {"POST", "/svc/GameAcquisition/RemovePlayerFromGame", {}, false, "application/x-www-form-urlencoded"},
            {"GET", "/maps/ladder/", {}, false, ""},
        };
        for (size_t i = 0; i < seen.size(); ++i) {
            SCOPED_TRACE(expected[i].path);
            EXPECT_EQ(seen[i].method, expected[i].method);
            EXPECT_EQ(seen[i].path, expected[i].path);
            // The count catches parameters that shouldn't be there; the loop after it looks only
            // for those expected.
            EXPECT_EQ(seen[i].params().size(), expected[i].params.size()) << seen[i].query;
            for (const auto& [name, value] : expected[i].params)
                EXPECT_EQ(seen[i].param(name), value) << seen[i].query;
            // The monitor's status, the player's removal and the ladder maps go without the
            // secret. In the last two a needless secret would go unnoticed by the service, so its
            // absence is checked row by row.
            EXPECT_EQ(seen[i].hasSecret, expected[i].secret);
            if (expected[i].secret) {
                EXPECT_EQ(seen[i].secret, "s3cret-key");
            }
            EXPECT_EQ(seen[i].contentType, expected[i].contentType);
            // Row 7 is removePlayerFromGame, whose argument travels as the Authorization header
            // and not in the query. It arrives unencoded, "&" included.
            EXPECT_EQ(seen[i].hasAuthorization, i == 7);
        }
        EXPECT_EQ(seen[7].authorization, "zq&rm");
        // The fourth field of the status is null and leaves no member in the body.
        EXPECT_EQ(seen[0].body, "{\"State\":\"lobby\",\"ServerId\":\"srv-1\",\"MaxPlayers\":4}\n");
        EXPECT_EQ(seen[4].body, "{\"TitleStatistics\":{\"games\":1}}\n");
        EXPECT_EQ(lobby, "null");  // the fake's answer names no lobby
    }
    // Without a secret no request carries the header.
    auto plain = make("");
    std::string lobby;
    run([&](auto cb, auto* q) { return plain->matchStarted("a", "b", lobby, cb, q); });
    // The service still holds the earlier MatchStarted requests, which did carry the secret, so
    // only the latest one is looked at.
    EXPECT_FALSE(service.requests("/MatchStarted").back().hasSecret);

    // The log has numbered requests and answers, never a secret, a ticket or
    // a header line.
    EXPECT_TRUE(log.contains("0>> POST " + service.base() + "/mon/Monitor/UpdateStatus_v2"));
    EXPECT_TRUE(log.contains("0<< 200"));
    EXPECT_TRUE(log.contains("1>> POST " + service.base() + "/svc/GameServer/RedeemGameTicket?catalogVersion=1&ticket="));
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(log.contains(std::to_string(i) + ">> POST ")) << i;
    EXPECT_TRUE(log.contains("8>> GET " + service.base() + "/maps/ladder/"));
    // The providers sent 9 + 9 + 1 requests, yet no line is numbered 9: each provider counts its
    // own from 0.
    EXPECT_FALSE(log.contains("9>> "));
    // Raw and percent-encoded forms are both searched for, because a logged address would show
    // "t%26k" where the ticket has "t&k".
    for (const char* secret : {"s3cret", "t&k", "t%26k", "zq&rm", "zq%26rm", "X-Authorization", "X-SecretKey"})
        EXPECT_FALSE(log.contains(secret)) << secret;
}

TEST_F(ProviderTest, AnswersBecomeResultsAndOnlyA2xxIsSuccess)
{
    auto provider = make("k");
    // Any 2xx status counts as success, 201 too, but the body must also have what the operation
    // needs. A ticket answer must be JSON, though TicketIsValid false is still Success, so the
    // caller has to read the verdict from the answer. Player statistics need a non-null
    // PlayerStatistics. A title statistic has no such need, and an empty body will do.
    const struct {
        const char* path;
        int status;
        const char* text;
        GSPResult expected;
    } cases[] = {
        {"/RedeemGameTicket", 200, "not json", GSPResult::BadResponse},
        {"/RedeemGameTicket", 401, "{}", GSPResult::Unauthorized},
        {"/RedeemGameTicket", 503, "{}", GSPResult::BadResponse},
        {"/RedeemGameTicket", 201, "{\"TicketIsValid\":false}", GSPResult::Success},
        {"/SetTitleStatistics", 500, "", GSPResult::BadResponse},
        {"/SetTitleStatistics", 401, "", GSPResult::Unauthorized},
        {"/SetTitleStatistics", 200, "", GSPResult::Success},
        {"/SetPlayerStatistics", 200, "{\"TrelId\":\"a\"}", GSPResult::BadResponse},
        {"/SetPlayerStatistics", 200, "{\"TrelId\":\"a\",\"PlayerStatistics\":null}", GSPResult::BadResponse},
        {"/SetPlayerStatistics", 200, "{\"TrelId\":\"a\",\"PlayerStatistics\":{\"k\":2}}", GSPResult::Success},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.status) + " " + c.text);
        service.answer(c.path, c.status, c.text);
        // A marker value: after a failure it must still be there, since a failed redeem writes
        // nothing to the caller's answer.
        ky::Json answer("untouched");
        // Made anew for each case because the provider takes the entries it sends out of this
        // vector.
        std::vector<net::GSIncrement> increments{{"a", "k", 2}};
        std::vector<net::GSIncrementResult> results;
        GSPResult result;
        if (std::string(c.path) == "/RedeemGameTicket")
            result = run([&](auto cb, auto* q) { return provider->redeemGameTicket("t", answer, cb, q); });
        else if (std::string(c.path) == "/SetTitleStatistics")
            result = run([&](auto cb, auto* q) { return provider->incrementTitleStatistic("n", 1, cb, q); });
        else
            result = run([&](auto cb, auto* q) { return provider->incrementPlayerStatistics(increments, results, cb, q); });
        EXPECT_EQ(result, c.expected);
        if (std::string(c.path) == "/RedeemGameTicket" && c.expected != GSPResult::Success) {
            EXPECT_EQ(answer.toString(), "untouched");
        }
        if (std::string(c.path) == "/SetPlayerStatistics") {
            EXPECT_EQ(results.size(), c.expected == GSPResult::Success ? 1u : 0u);
        }
    }
    EXPECT_TRUE(log.contains("Error parsing Json response: "));

    // A closed port fails the transfer; a cancel aborts a held request.
    net::HttpTrelNetGameServerProvider nowhere(loader.get(), "http://127.0.0.1:1", "http://127.0.0.1:1", "k", "");
    ky::Json answer;
    // RequestFailed stands for a transfer that brought no HTTP answer at all, while a 503 that did
    // arrive is a BadResponse.
    EXPECT_EQ(run([&](auto cb, auto* q) { return nowhere.redeemGameTicket("t", answer, cb, q); }),
              GSPResult::RequestFailed);
    EXPECT_TRUE(log.contains("<< FAILED "));
    // Set before the request is made, so that no answer can arrive ahead of the cancel.
    service.hold("/PlayerLeft");
    EXPECT_EQ(run([&](auto cb, auto* q) {
                  net::GSProviderPendingOperation* op = provider->playerLeft("p", "s", cb, q);
                  // Waits until the request has reached the service; the cancel then meets a
                  // transfer under way and not one still to be started. The Aborted result comes
                  // through the same callback as any other.
                  EXPECT_TRUE(service.waitForHeld("/PlayerLeft"));
                  op->cancel();
                  return op;
              }),
              GSPResult::Aborted);
    // Lets the held request go, now that its result has been checked.
    service.release();
}

// Increments of one player in a batch go out together, a statistic's amounts
// summed; the other players' entries stay queued in their order.
TEST_F(ProviderTest, ABatchTakesTheFirstPlayersIncrementsAndSumsEachStatistic)
{
    auto provider = make("k");
    // A comes first, so the batch is A's: kills 2 + 3 - 1 = 4 and wins 1. B's two entries lie
    // between A's and must be passed over without ending the batch.
    std::vector<net::GSIncrement> queueOf{{"A", "kills", 2}, {"B", "kills", 7}, {"A", "kills", 3},
                                          {"A", "wins", 1},  {"B", "wins", 1},  {"A", "kills", -1}};
    std::vector<net::GSIncrementResult> results;
    EXPECT_EQ(run([&](auto cb, auto* q) { return provider->incrementPlayerStatistics(queueOf, results, cb, q); }),
              GSPResult::Success);
    // The entries sent have left the caller's vector, so calling again with the same vector would
    // send B's batch next.
    ASSERT_EQ(queueOf.size(), 2u);
    // Joining the three fields checks a whole entry in one comparison: player B, kills, 7.
    EXPECT_EQ(queueOf[0].trelId + queueOf[0].name + std::to_string(queueOf[0].amount), "Bkills7");
    EXPECT_EQ(queueOf[1].trelId + queueOf[1].name + std::to_string(queueOf[1].amount), "Bwins1");
    const ky::Json body = ky::Json::parse(service.requests("/SetPlayerStatistics").back().body);
    EXPECT_EQ(body.get("TrelId").toString(), "A");
    EXPECT_EQ(body.get("PlayerStatistics").get("kills").toNumber(), 4);
    EXPECT_EQ(body.get("PlayerStatistics").get("wins").toNumber(), 1);
    // One batch gives one result, for the player it was sent for; B has none yet.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].trelId, "A");
    EXPECT_EQ(results[0].statistics.get("kills").toNumber(), 4);
}

TEST(ProviderAddresses, OnlyAnHttpsOrLocalMonitorIsTrusted)
{
    const struct {
        const char* address;
        bool trusted;
    } cases[] = {
        {"https://monitor.example/", true},     {"HTTPS://monitor.example", true},
        {"http://127.0.0.1:8000/", true},       {"http://localhost/", true},
        {"http://[::1]:80/", true},             {"http://monitor.example/", false},
        {"http://127.0.0.1.evil.example/", false}, {"http://localhost.evil.example:8000/", false},
        {"http://evil.example/127.0.0.1/", false}, {"http://127.0.0.1@evil.example/", false},
        {"ftp://127.0.0.1/", false},            {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(net::HttpTrelNetGameServerProvider::trustedAddress(c.address), c.trusted) << c.address;
    // Letters, digits and "-", ".", "_", "~" pass unchanged; the rest is encoded byte by byte. A
    // space becomes %20, not "+", and "é" is two bytes in UTF-8, hence %C3%A9.
    EXPECT_EQ(net::HttpTrelNetGameServerProvider::queryValue("a&b=c d~._-/é"), "a%26b%3Dc%20d~._-%2F%C3%A9");
}

}  // namespace
