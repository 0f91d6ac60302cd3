// The interface's online calls over the real parts: a page in the program's
// one browser calls the "trelnet." bindings, the real HTTP loader carries
// them to a civetweb stub on 127.0.0.1 that records each request's line,
// headers and body and answers as the test scripts it, and the page gets
// the answers as "async_result" events through the real UI bridge.
#include <civetweb.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "OnlineFixture.h"

std::string client::test::onlineSourceDir() { return qvtest::sourceDir(); }

namespace {

using client::test::OnlineFixture;
using client::test::StubRequest;

class OnlineCalls : public OnlineFixture {};

// Every request binding: its arguments after the endpoint, and what reaches
// the service. Query values are percent-encoded.
TEST_F(OnlineCalls, EachBindingSendsItsRequestLineHeadersAndBody)
{
    services->sessionTicket = "T1";
    struct Case {
        const char* binding;
        const char* args;  // after the endpoint, as script values
        const char* method;
        const char* target;  // path and query
        bool authorized;
        const char* body;  // null: a GET without one
    };
    const Case kCases[] = {
        {"trelnet.getCurrentClientVersion", "", "GET", "/launcher/clientversion?titleid=4", false, nullptr},
        {"trelnet.getGameServerRegions", "", "GET", "/GameAcquisition/GetGameServerRegions?TitleId=4&BuildVersion=1.2%20dev", true, nullptr},
        {"trelnet.getPlayerRating", ", 'Ladder1v1'", "GET", "/MatchMaking/GetPlayerDisplayRating?gameMode=Ladder1v1", true, nullptr},
        {"trelnet.getTitleData", ", 'a b&c'", "GET", "/GameClient/GetTitleData?TitleId=4&Keys=a%20b%26c", true, nullptr},
        {"trelnet.getReplays", ", 'Recent', ''", "GET", "/GC/GetReplayList?MaxResults=100&QueryType=Recent", true, nullptr},
        {"trelnet.getReplays", ", 'Player', '77'", "GET", "/GC/GetReplayList?MaxResults=100&QueryType=Player&FilterTrelId=77", true, nullptr},
        {"trelnet.getFriends", "", "GET", "/GameClient/GetTrelFriendsList?IncludeSteamFriends=false", true, nullptr},
        {"trelnet.renameFriend", ", '{ \"Id\" : 3 }'", "POST", "/GameClient/RenameFriend", true, R"({"Id":3})"},
        {"trelnet.addFriendTag", ", '{\"Tag\":\"x\"}'", "POST", "/GameClient/AddFriendTag", true, R"({"Tag":"x"})"},
        {"trelnet.removeFriendTag", ", '[1, 2]'", "POST", "/GameClient/RemoveFriendTag", true, "[1,2]"},
        {"trelnet.setFriendTags", ", '{}'", "POST", "/GameClient/SetFriendTags", true, "{}"},
        {"trelnet.getUserCustomData", ", '[\"k1\",\"k2\"]'", "POST", "/GameClient/GetUserCustomData", true, R"({"Keys":["k1","k2"]})"},
        {"trelnet.updateUserCustomData", ", '{\"k\":1}'", "POST", "/GameClient/UpdateUserCustomData", true, R"({"Data":{"k":1}})"},
        {"trelnet.matchmake", ", 'eu', 'Ladder1v1', true", "POST", "/GameAcquisition/Matchmake", true,
         R"({"BuildVersion":"1.2 dev","Region":"eu","GameMode":"Ladder1v1","EnableQueue":true})"},
        {"trelnet.joinGame", ", 'L9'", "POST", "/GameAcquisition/Matchmake", true, R"({"LobbyId":"L9"})"},
        {"trelnet.startGame", ", 'us', 'FFA'", "POST", "/GameAcquisition/StartGame", true,
         R"({"BuildVersion":"1.2 dev","Region":"us","GameMode":"FFA"})"},
        {"trelnet.startReplay", ", 'us', 'FFA', 'R1'", "POST", "/GameAcquisition/StartGame", true,
         R"({"BuildVersion":"1.2 dev","Region":"us","GameMode":"FFA","ReplayLobbyId":"R1"})"},
        {"trelnet.removePlayerFromGame", "", "POST", "/GameAcquisition/RemovePlayerFromGame", true, ""},
        {"trelnet.getGameWithPlayer", "", "GET", "/GameAcquisition/GetGameWithPlayer", true, nullptr},
        {"trelnet.call", ", '/Any/Path?x=1', false", "GET", "/Any/Path?x=1", true, nullptr},
        {"trelnet.call", ", '/Any/Post', true", "POST", "/Any/Post", true, ""},
        {"trelnet.authenticateWithTrelNetLogin", ", 'ann', 'pw'", "POST", "/GC/Authenticate", false,
         R"({"TitleId":4,"AuthMethod":"TrelCredentials","TrelName":"ann","Password":"pw"})"},
        {"trelnet.createTrelNetAccount", ", 'ann', 'a@b.c', 'pw', 'pw'", "POST", "/GC/RegisterUser", false,
         R"({"TitleId":4,"UserName":"ann","Email":"a@b.c","Password":"pw","ConfirmPassword":"pw"})"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.binding) + c.args);
        stub.reply("/", 200, R"({"SessionTicket":"T1"})");
        const size_t before = stub.count();
        const ky::Json result = callAndWait(c.binding, c.args);
        ASSERT_EQ(stub.count(), before + 1);
        const StubRequest r = stub.last();
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.target, c.target);
        EXPECT_EQ(r.header("User-Agent"), "QV/CURL/linux/TrelNet/1.2 dev");
        if (c.authorized)
            EXPECT_EQ(r.header("X-Authorization"), "T1");
        else
            EXPECT_FALSE(r.has("X-Authorization"));
        if (c.body) {
            EXPECT_EQ(r.header("Content-Type"), "application/json");
            EXPECT_EQ(r.body, c.body);
        } else {
            EXPECT_FALSE(r.has("Content-Type"));
            EXPECT_EQ(r.body, "");
        }
        EXPECT_TRUE(result.get("success").toBool(false));
        EXPECT_EQ(result.get("code").toNumber(), 200);
    }
    EXPECT_EQ(services->liveCalls(), 0u);
}

// What a reply becomes in the page's result object, logins included.
TEST_F(OnlineCalls, RepliesBecomeResultObjectsAndLoginsKeepTheirTicket)
{
    struct Case {
        const char* name;
        const char* binding;
        const char* args;
        int status;
        const char* body;
        bool ticketGiven;
        bool success;
        const char* result;      // the "result" text
        const char* ticketAfter;  // the services' session ticket afterwards
    };
    const Case kCases[] = {
        {"299 succeeds", "trelnet.getFriends", "", 299, R"({"a":1})", false, true, R"({"a":1})", "old"},
        {"300 does not", "trelnet.getFriends", "", 300, "x", false, false, "x", "old"},
        {"500 does not", "trelnet.getFriends", "", 500, "y", false, false, "y", "old"},
        {"404 body as sent", "trelnet.getFriends", "", 404, R"({"Message": "none"})", false, false,
         R"({"Message": "none"})", "old"},
        {"login keeps the new ticket", "trelnet.authenticateWithTrelNetLogin", ", 'a', 'p'", 200,
         R"({"SessionTicket":"new","Name":"a"})", false, true, R"({"SessionTicket":"new","Name":"a"})", "new"},
        {"login without a ticket shows the stored one", "trelnet.authenticateWithTrelNetLogin", ", 'a', 'p'", 200,
         R"({"Name":"a"})", false, true, R"({"Name":"a","SessionTicket":"old"})", "old"},
        {"failed login re-serialised", "trelnet.authenticateWithTrelNetLogin", ", 'a', 'p'", 401,
         R"({ "Message" : "bad" })", false, false, R"({"Message":"bad"})", "old"},
        {"failed login with --ticket", "trelnet.authenticateWithTrelNetLogin", ", 'a', 'p'", 401, R"({"Message":"bad"})",
         true, false, R"({"ErrorCode":-5,"Message":"Ticket authorization failure"})", "old"},
        {"reply that is no JSON", "trelnet.createTrelNetAccount", ", 'a', 'e', 'p', 'p'", 200, "<html>", false, false,
         nullptr, "old"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        services->sessionTicket = "old";
        setTicketOption(c.ticketGiven, "cmd");
        stub.reply("/", c.status, c.body);
        const ky::Json result = callAndWait(c.binding, c.args);
        EXPECT_EQ(result.get("success").toBool(false), c.success);
        EXPECT_EQ(result.has("success"), c.success);
        EXPECT_EQ(result.get("code").toNumber(), c.status);
        if (c.result) {
            EXPECT_EQ(result.get("result").toString(), c.result);
        } else {
            const ky::Json error = ky::Json::parse(result.get("result").toString());
            EXPECT_EQ(error.get("ErrorCode").toNumber(), -3);
            EXPECT_FALSE(error.get("Message").toString().empty());
        }
        EXPECT_EQ(services->sessionTicket, c.ticketAfter);
    }
    // The command-line ticket login sends --ticket's value, and without
    // the option an empty one.
    setTicketOption(true, "cmdline-ticket");
    stub.reply("/", 200, R"({"SessionTicket":"from-service"})");
    callAndWait("trelnet.authenticateWithCmdLineTicket", "");
    EXPECT_EQ(stub.last().target, "/GC/UserInfo");
    EXPECT_EQ(stub.last().method, "GET");
    EXPECT_EQ(stub.last().header("X-Authorization"), "cmdline-ticket");
    EXPECT_EQ(services->sessionTicket, "from-service");
    setTicketOption(false, "");
    callAndWait("trelnet.authenticateWithCmdLineTicket", "");
    EXPECT_TRUE(stub.last().has("X-Authorization"));
    EXPECT_EQ(stub.last().header("X-Authorization"), "");
    // A later request carries the ticket the last login stored.
    callAndWait("trelnet.getFriends", "");
    EXPECT_EQ(stub.last().header("X-Authorization"), "from-service");
}

// Calls that cannot be sent answer with {"Message"} (no "code") and send
// nothing; bad JSON starts no call at all.
TEST_F(OnlineCalls, CallsThatCannotBeSentFailClearlyAndSendNothing)
{
    struct Case {
        const char* name;
        const char* url;  // the service's base address
        const char* binding;
        const char* args;
        const char* message;  // a part of the "Message"
        int32_t errorCode;    // 0: none
    };
    const Case kCases[] = {
        {"no address", "", "trelnet.getFriends", "", "No online service address", 0},
        {"plain http elsewhere", "http://example.com", "trelnet.getFriends", "", "plain http://", 0},
        {"a user part", "https://me@example.com", "trelnet.getFriends", "", "user part", 0},
        {"a path without its slash", nullptr, "trelnet.call", ", 'evil.example/x', false", "must begin with", 0},
        {"a path with a line break", nullptr, "trelnet.call", ", '/x HTTP/1.1\\r\\nHost: evil', false", "line break", 0},
        {"steam without a store", nullptr, "trelnet.authenticateWithSteamTicket", "", "Could not get an authentication ticket",
         -4},
        {"steam link without a store", nullptr, "trelnet.linkSteamRequest", ", 'a', 'p'", "Make sure the Steam client", -4},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        baseUrl = c.url ? c.url : stub.url();
        const size_t before = stub.count();
        const ky::Json result = callAndWait(c.binding, c.args);
        EXPECT_FALSE(result.has("success"));
        EXPECT_FALSE(result.has("code"));
        const ky::Json error = ky::Json::parse(result.get("result").toString());
        EXPECT_NE(error.get("Message").toString().find(c.message), std::string::npos) << error.get("Message").toString();
        EXPECT_EQ(error.get("ErrorCode").toNumber(0), c.errorCode);
        EXPECT_EQ(stub.count(), before);
    }
    baseUrl = stub.url();
    // Text that is not JSON: tag 0, logged, nothing sent.
    for (const char* binding : {"trelnet.renameFriend", "trelnet.getUserCustomData", "trelnet.updateUserCustomData"}) {
        SCOPED_TRACE(binding);
        const size_t before = stub.count();
        EXPECT_EQ(callBinding(binding, ", '{not json'").toNumber(-1), 0);
        EXPECT_EQ(stub.count(), before);
        EXPECT_TRUE(log.contains(std::string(binding) + ": the argument is not JSON"));
    }
    // A transfer that fails (nobody listens) gives the loader's text alone.
    baseUrl = "http://127.0.0.1:" + std::to_string(closedPort());
    const ky::Json failed = callAndWait("trelnet.getFriends", "");
    EXPECT_FALSE(failed.has("code"));
    EXPECT_FALSE(ky::Json::parse(failed.get("result").toString()).get("Message").toString().empty());
    EXPECT_EQ(services->liveCalls(), 0u);
}

// Eight requests run at once; the rest wait and start in the order made,
// each from the end of a finished one.
TEST_F(OnlineCalls, EightRunAtOnceAndTheRestStartInOrder)
{
    stub.reply("/", 200, "{}");
    std::vector<double> tags;
    for (int i = 1; i <= 10; ++i)
        tags.push_back(callBinding("trelnet.call", ", '/hold/" + std::to_string(i) + "', false").toNumber());
    ASSERT_TRUE(runUntil([&] { return stub.held() == 8; }));
    EXPECT_EQ(services->runningTrelNetCalls, 8);
    ASSERT_EQ(services->waitingTrelNetCalls.size(), 2u);
    // A waiting call that is cancelled leaves the queue without a result.
    services->waitingTrelNetCalls.back()->cancel();
    EXPECT_EQ(services->waitingTrelNetCalls.size(), 1u);
    EXPECT_EQ(services->runningTrelNetCalls, 8);
    // The first answer lets the ninth start.
    stub.release(1);
    ASSERT_TRUE(runUntil([&] { return results().size() == 1 && stub.held() == 8; }));
    EXPECT_EQ(results()[0].get("tag").toNumber(), tags[0]);
    EXPECT_TRUE(services->waitingTrelNetCalls.empty());
    EXPECT_EQ(stub.targets()[8], "/hold/9");
    stub.release(100);
    ASSERT_TRUE(runUntil([&] { return results().size() == 9; }));
    EXPECT_EQ(services->runningTrelNetCalls, 0);
    for (const ky::Json& r : results())
        EXPECT_NE(r.get("tag").toNumber(), tags[9]);  // the cancelled call never answers
    EXPECT_EQ(services->liveCalls(), 0u);
}

// The services' end takes every live call with it: no result arrives
// after, and the next services start from nothing.
TEST_F(OnlineCalls, CallsDoNotOutliveTheirServices)
{
    stub.reply("/", 200, "{}");
    std::vector<double> held;
    for (int i = 1; i <= 10; ++i)
        held.push_back(callBinding("trelnet.call", ", '/hold/" + std::to_string(i) + "', false").toNumber());
    ASSERT_TRUE(runUntil([&] { return stub.held() == 8; }));
    services.reset();
    stub.release(100);
    // The aborted transfers come back to a relay that finds no call.
    ASSERT_TRUE(runUntil([&] { return stub.answered() == 8; }));
    makeServices();
    const ky::Json later = callAndWait("trelnet.getFriends", "");
    EXPECT_TRUE(later.get("success").toBool(false));
    for (const ky::Json& r : results())
        for (double tag : held)
            EXPECT_NE(r.get("tag").toNumber(), tag);
    EXPECT_EQ(stub.count(), 9u);  // the two waiting calls never went out
}

}  // namespace
