// Ladder forms and beacons: the bodies, the addresses, and what reaches the
// fake matchmaking service and community list through the real curl loader.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/CurlHttpLoader.h"
#include "net/HttpLoader.h"
#include "server/online/LadderReports.h"
#include "server/tests/OnlineServiceFake.h"
#include "server/tests/ServerLogCapture.h"

using onlinetest::FakeOnlineService;
using onlinetest::runUntil;
using onlinetest::TestQueue;

namespace {

TEST(LadderForms, BodiesListTheirFieldsInOrderWithEveryTextEncoded)
{
    // Each winner adds a Team0 pair of its own and each loser a Team1 pair, in list order, while
    // WinningTeam stays 0 because the winners are passed first. The expected text fixes the
    // encoding too: a space becomes %20 and an ampersand %26, but the colon, slash and parentheses
    // stay as they are, so "1.2:dev/x" goes through unchanged. The six numbers land in argument
    // order, from Duration=600 to LosersCommandsGiven=4.
    EXPECT_EQ(LadderReports::completedForm("null", "1v1 ranked", "1.2:dev/x", {"w 1", "(INVALID)my name"}, {"l&1"},
                                           600, 610, 1, 2, 3, 4),
              "LobbyId=null&GameType=1v1%20ranked&Version=1.2:dev/x&Team0=w%201&Team0=(INVALID)my%20name"
              "&Team1=l%261&WinningTeam=0&Duration=600&Elapsed=610&WinnersUnitsCreated=1&WinnersCommandsGiven=2"
              "&LosersUnitsCreated=3&LosersCommandsGiven=4");
    // The fifth argument is the key under which the first list is repeated, and the second list is
    // repeated under Remaining. The hex digits of an escape are lower case: "L=1" gives L%3d1.
    EXPECT_EQ(LadderReports::listsForm("L=1", true, "ffa", "v", "Abandoners", {"a", "b"}, {"c"}),
              "LobbyId=L%3d1&ApplyPenalty=true&GameType=ffa&Version=v&Abandoners=a&Abandoners=b&Remaining=c");
    // An empty list leaves its key out altogether, so there is no trailing "Remaining=".
    EXPECT_EQ(LadderReports::listsForm("L", false, "ffa", "v", "Disconnected", {"d"}, {}),
              "LobbyId=L&ApplyPenalty=false&GameType=ffa&Version=v&Disconnected=d");
}

TEST(LadderForms, TheMatchmakingBaseByOptionAndVersionAndTheCommunityEndpoint)
{
    const std::string given = "http://127.0.0.1:9/mm";
    // A null option means none was given, and only then does the version decide. "1.0-dev" counts
    // as development but "dev1" does not, and "pte" does but "pte2" does not, so a plain search
    // for either word inside the version would break this table.
    const struct {
        const std::string* option;
        const char* version;
        const char* base;
    } cases[] = {
        {&given, "1.0", "http://127.0.0.1:9/mm"},
        {&given, "", "http://127.0.0.1:9/mm"},
        {nullptr, "", LadderReports::kDevelopmentMatchmaking},
        {nullptr, "1.0-dev", LadderReports::kDevelopmentMatchmaking},
        {nullptr, "toolchain", LadderReports::kDevelopmentMatchmaking},
        {nullptr, "pte", LadderReports::kDevelopmentMatchmaking},
        {nullptr, "dev1", LadderReports::kProductionMatchmaking},
        {nullptr, "pte2", LadderReports::kProductionMatchmaking},
        {nullptr, "1.0", LadderReports::kProductionMatchmaking},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LadderReports::matchmakingBase(c.option, c.version), c.base) << c.version;
    EXPECT_EQ(LadderReports::communityEndpoint("dev"), LadderReports::kLanCommunity);
    EXPECT_EQ(LadderReports::communityEndpoint("auto"), LadderReports::kPublicCommunity);
    // An address given in full comes back as it is; only the names "dev" and "auto" above are
    // looked up.
    EXPECT_EQ(LadderReports::communityEndpoint("http://127.0.0.1:7/b"), "http://127.0.0.1:7/b");
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the text begins with that prefix.
    EXPECT_EQ(std::string(LadderReports::kLanCommunity).rfind("http://", 0), 0u);
    EXPECT_EQ(std::string(LadderReports::kPublicCommunity).rfind("https://", 0), 0u);
}

TEST(LadderForms, TheBeaconObjectsOfBothKindsOfServer)
{
    ky::Json script = ky::Json::parse(R"({"name":"G"})");
    std::ostringstream official;
    // The written text is compared whole, so the order of the members is fixed along with their
    // values. The script's object goes in untouched under TitleData.
    LadderReports::officialBeacon(script, "srv", "L1", 20545, "1.0").write(official);
    EXPECT_EQ(official.str(),
              R"({"TitleData":{"name":"G"},"ServerId":"srv","LobbyId":"L1","Port":20545,"BuildVersion":"1.0"})");
    const std::string host = "203.0.113.5";
    std::ostringstream withHost, withoutHost;
    LadderReports::communityBeacon(script, "eu", 7, "1.0", &host).write(withHost);
    // The region argument replaces one the script already carries, here "x" by "local", and adds
    // it where there was none, as with "eu" above. A null host leaves "ip" out instead of writing
    // an empty value.
    LadderReports::communityBeacon(ky::Json::parse(R"({"region":"x"})"), "local", 7, "1.0", nullptr).write(withoutHost);
    EXPECT_EQ(withHost.str(), R"({"beacon":{"name":"G","region":"eu"},"port":7,"version":"1.0","ip":"203.0.113.5"})");
    EXPECT_EQ(withoutHost.str(), R"({"beacon":{"region":"local"},"port":7,"version":"1.0"})");
}

// Runs the reports against a fake service on a real socket. The tests keep their reports as
// locals, so these go before the loader, the queue and the outcomes that they point to.
class LadderReportsTest : public ::testing::Test {
protected:
    ServerLogCapture log;  // first: whole before other threads log
    FakeOnlineService service;
    std::unique_ptr<net::HttpLoader> loader = net::createCurlHttpLoader("");
    TestQueue main;
    std::vector<bool> outcomes;

    // `with` may be null, which stands for a server without a loader. Every outcome callback is
    // noted in `outcomes`, so a test can tell "false" from "never called".
    std::unique_ptr<LadderReports> make(const std::string& base, net::HttpLoader* with, const std::string& secret)
    {
        LadderSettings settings{base, secret, service.base() + "/api/servers/beacon"};
        return std::make_unique<LadderReports>(with, &main, settings, [this](bool ok) { outcomes.push_back(ok); });
    }
};

TEST_F(LadderReportsTest, ACompletedGameIsReportedTrueOnlyForA2xxAnswer)
{
    auto reports = make(service.base(), loader.get(), "mm-secret");
    const struct {
        int status;
        bool ok;
    } cases[] = {{200, true}, {202, true}, {500, false}, {401, false}, {302, false}};
    // Only the status changes from round to round. A redirect such as 302 counts as a failure just
    // like 401 and 500, and clearing the outcomes first keeps the wait below from ending on the
    // previous round's result.
    for (const auto& c : cases) {
        service.answer("/MM/GameCompleted", c.status, "");
        outcomes.clear();
        reports->markGameComplete("L 1", "ranked", "1.0", {"w"}, {"l"}, 1, 2, 3, 4, 5, 6);
        ASSERT_TRUE(runUntil(main, [&] { return !outcomes.empty(); })) << c.status;
        EXPECT_EQ(outcomes, std::vector<bool>{c.ok}) << c.status;
    }
    const auto seen = service.requests("/MM/GameCompleted");
    // Five calls and five requests: a failed answer is not followed by another try.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(seen[0].secret, "mm-secret");
    EXPECT_EQ(seen[0].body.rfind("LobbyId=L%201&GameType=ranked&Version=1.0&Team0=w&Team1=l&WinningTeam=0", 0), 0u);
    EXPECT_TRUE(log.contains(service.base() + "/MM/GameCompleted LobbyId=L%201&"));
    EXPECT_TRUE(log.contains("markLadderGameComplete httpRequestCompleted"));
    // The address and the form are logged, but the secret that went along with the request must
    // stay out of the log.
    EXPECT_FALSE(log.contains("mm-secret"));

    // A transfer that fails is false too.
    auto nowhere = make("http://127.0.0.1:1", loader.get(), "");
    outcomes.clear();
    // An empty loser list does not stop the report: one named winner is enough for an outcome.
    nowhere->markGameComplete("L", "t", "v", {"w"}, {}, 1, 2, 3, 4, 5, 6);
    ASSERT_TRUE(runUntil(main, [&] { return !outcomes.empty(); }));
    EXPECT_EQ(outcomes, std::vector<bool>{false});
    EXPECT_TRUE(log.contains("markLadderGameComplete httpRequestFailed "));
}

TEST_F(LadderReportsTest, NothingToReportSendsNothingAndTheOtherFormsAreOnlyLogged)
{
    auto reports = make(service.base(), loader.get(), "");
    // With both teams empty there is neither a request nor an outcome, not even a false one.
    reports->markGameComplete("L", "t", "v", {}, {}, 1, 2, 3, 4, 5, 6);
    reports->markGameAbandoned("L", true, "t", "v", {}, {});
    // The two list forms differ on an empty first list. Players disconnected with nobody named
    // sends nothing even though someone remains, while the abandoned form on the next line is
    // still sent for its remaining player alone.
    reports->markPlayersDisconnected("L", true, "t", "v", {}, {"still here"});
    reports->markGameAbandoned("L", true, "t", "v", {}, {"r"});
    reports->markPlayersDisconnected("L", false, "t", "v", {"gone"}, {"r"});
    ASSERT_TRUE(service.waitFor("/MM/PlayersDisconnected", 1));
    ASSERT_TRUE(service.waitFor("/MM/GameAbandoned", 1));
    // Both transfers have to be over before the outcomes are checked, otherwise an outcome still
    // on its way would be missed.
    runUntil(main, [&] { return log.contains("markLadderPlayersDisconnected httpRequestCompleted") &&
                               log.contains("markLadderGameAbandoned httpRequestCompleted"); });
    // Five calls were made and two requests came, so the first three sent nothing.
    EXPECT_EQ(service.requests().size(), 2u);
    // An empty secret sends no secret header at all, rather than an empty one.
    EXPECT_FALSE(service.requests("/MM/GameAbandoned")[0].hasSecret);
    EXPECT_EQ(service.requests("/MM/GameAbandoned")[0].body, "LobbyId=L&ApplyPenalty=true&GameType=t&Version=v&Remaining=r");
    EXPECT_TRUE(outcomes.empty());

    // Without a loader a completed game is true at once.
    auto offline = make(service.base(), nullptr, "");
    offline->markGameComplete("null", "t", "v", {"a", "b"}, {"c"}, 1, 2, 3, 4, 5, 6);
    // The queue has not been run since the call, so the outcome must have been given inside
    // markGameComplete itself.
    EXPECT_EQ(outcomes, std::vector<bool>{true});
}

TEST_F(LadderReportsTest, AResultArrivingAfterTheReportsAreGoneIsDropped)
{
    // Holding the answer keeps the request under way while the reports are destroyed. Waiting
    // until the service has seen it makes sure that it really left before the reset.
    service.hold("/MM/GameCompleted");
    auto reports = make(service.base(), loader.get(), "");
    reports->markGameComplete("L", "t", "v", {"w"}, {}, 1, 2, 3, 4, 5, 6);
    ASSERT_TRUE(service.waitFor("/MM/GameCompleted", 1));
    reports.reset();
    service.release();
    // The loader going aborts what is left; either way nothing is heard.
    loader.reset();
    // Run after the loader is gone, so that whatever it still posted gets its chance to show up in
    // the outcomes.
    main.runPending();
    EXPECT_TRUE(outcomes.empty());
}

TEST_F(LadderReportsTest, TheBeaconIsPostedAsJsonWithoutTheSecret)
{
    auto reports = make(service.base(), loader.get(), "mm-secret");
    // A null beacon is posted nowhere. It goes first, so the single request seen below has to be
    // the second one.
    reports->postBeacon(ky::Json());
    reports->postBeacon(ky::Json::parse(R"({"beacon":{"name":"G"},"port":7})"));
    ASSERT_TRUE(service.waitFor("/api/servers/beacon", 1));
    const auto seen = service.requests("/api/servers/beacon");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, R"({"beacon":{"name":"G"},"port":7})");
    EXPECT_EQ(seen[0].contentType, "application/json");
    // These reports do hold a secret, but it belongs to the matchmaking service and must not
    // travel to the community list.
    EXPECT_FALSE(seen[0].hasSecret);
}

}  // namespace
