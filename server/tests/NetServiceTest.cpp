// The online-service worker on its own thread, through the real provider and
// curl loader against the fake service on loopback, on a fake alarm clock:
// redemptions and their records, status reports, increment batches,
// departures, the crash request, and the bounded shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ky/FakeAlarmClock.h"
#include "net/CurlHttpLoader.h"
#include "net/HttpLoader.h"
#include "server/online/GameServerProvider.h"
#include "server/online/NetService.h"
#include "server/tests/OnlineServiceFake.h"
#include "server/tests/ServerLogCapture.h"

using net::GSPResult;
using onlinetest::FakeOnlineService;
using onlinetest::runUntil;
using onlinetest::TestQueue;

namespace {

// The real provider, with the monitor's trust decided by the test (the fake
// is on loopback, which the provider always trusts).
class ProviderWithTrust final : public net::TrelNetGameServerProvider {
public:
    ProviderWithTrust(net::HttpTrelNetGameServerProvider& inner, bool trusted) : inner(inner), trusted(trusted) {}
    net::GSProviderPendingOperation* updateStatus(const net::GSStatusRecord& s, ky::Json& a, net::GSProviderCallback c,
                                                  ky::TaskQueue* q) override
    {
        return inner.updateStatus(s, a, std::move(c), q);
    }
    net::GSProviderPendingOperation* redeemGameTicket(const std::string& t, ky::Json& a, net::GSProviderCallback c,
                                                      ky::TaskQueue* q) override
    {
        return inner.redeemGameTicket(t, a, std::move(c), q);
    }
    net::GSProviderPendingOperation* matchStarted(const std::string& s, const std::string& m, std::string& l,
                                                  net::GSProviderCallback c, ky::TaskQueue* q) override
    {
        return inner.matchStarted(s, m, l, std::move(c), q);
    }
    net::GSProviderPendingOperation* incrementPlayerStatistics(std::vector<net::GSIncrement>& i,
                                                               std::vector<net::GSIncrementResult>& r,
                                                               net::GSProviderCallback c, ky::TaskQueue* q) override
    {
        return inner.incrementPlayerStatistics(i, r, std::move(c), q);
    }
    net::GSProviderPendingOperation* incrementTitleStatistic(const std::string& n, int32_t v,
                                                             net::GSProviderCallback c, ky::TaskQueue* q) override
    {
        return inner.incrementTitleStatistic(n, v, std::move(c), q);
    }
    net::GSProviderPendingOperation* recordLobbyEvent(const std::string& l, const std::string& e,
                                                      net::GSProviderCallback c, ky::TaskQueue* q) override
    {
        return inner.recordLobbyEvent(l, e, std::move(c), q);
    }
    net::GSProviderPendingOperation* playerLeft(const std::string& t, const std::string& s, net::GSProviderCallback c,
                                                ky::TaskQueue* q) override
    {
        return inner.playerLeft(t, s, std::move(c), q);
    }
    net::GSProviderPendingOperation* removePlayerFromGame(const std::string& t, net::GSProviderCallback c,
                                                          ky::TaskQueue* q) override
    {
        return inner.removePlayerFromGame(t, std::move(c), q);
    }
    net::GSProviderPendingOperation* fetchLadderMaps(ky::Json& a, net::GSProviderCallback c,
                                                     ky::TaskQueue* q) override
    {
        return inner.fetchLadderMaps(a, std::move(c), q);
    }
    bool monitorTrusted() const override { return trusted; }

private:
    net::HttpTrelNetGameServerProvider& inner;
    bool trusted;
};

class NetServiceTest : public ::testing::Test {
protected:
    ServerLogCapture log;  // first: whole before other threads log
    FakeOnlineService service;
    std::unique_ptr<net::HttpLoader> loader = net::createCurlHttpLoader("");
    net::HttpTrelNetGameServerProvider http{loader.get(), service.base() + "/mon", service.base() + "/svc",
                                            "k3y-secret", service.base() + "/maps/ladder/"};
    ProviderWithTrust provider{http, false};
    std::unique_ptr<ky::FakeAlarmClock> clock = ky::FakeAlarmClock::create();
    TestQueue main;
    std::unique_ptr<NetService> worker;
    bool readyHeard = false;

    void start(bool ladder = false)
    {
        worker = std::make_unique<NetService>(&provider, clock.get(), "srv-7", 20545, "1.0", "L&1",
                                              [this](bool ready) { readyHeard = ready; }, &main, ladder);
        ASSERT_TRUE(runUntil(main, [&] { return readyHeard; }));
    }

    // One redemption, run to its callback.
    ky::Ref<net::GSPlayerInfo> redeem(const std::string& ticket)
    {
        bool done = false;
        ky::Ref<net::GSPlayerInfo> player;
        auto handle = worker->redeemGameTicket(
            ticket,
            [&](ky::Ref<net::GSPlayerInfo> p) {
                player = std::move(p);
                done = true;
            },
            main);
        EXPECT_TRUE(runUntil(main, [&] { return done; }));
        return player;
    }

    // A round trip through the worker and the fake: whatever the worker
    // started before it has reached the fake by the time this returns.
    void settle()
    {
        static int n = 0;
        const std::string name = "settle" + std::to_string(n++);
        worker->recordLobbyEvent(name);
        for (int i = 0; i < 3000; ++i) {
            for (const auto& r : service.requests("/RecordLobbyEvent"))
                if (r.param("EventName") == name)
                    return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ADD_FAILURE() << "the worker never sent " << name;
    }

    // The fake clock delivers only when told: a report asked for while
    // another was in flight goes once that one's answer re-armed the alarm.
    bool syncUntil(const std::string& path, size_t n)
    {
        for (int i = 0; i < 10000; ++i) {
            clock->sync();
            if (service.requests(path).size() >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    bool shutDown(double seconds, bool& clean)
    {
        bool done = false;
        worker->shutdown(seconds, [&](bool c) {
            clean = c;
            done = true;
        }, &main);
        return runUntil(main, [&] { return done; });
    }
};

TEST_F(NetServiceTest, RedemptionsMakeOneRecordPerPlayerAndAnIdlessAnswerRefusesTheLogin)
{
    start();
    const std::string samePlayer =
        R"({"TicketIsValid":true,"UserInfo":{"TrelId":"P-1","TrelName":"pat","DisplayName":"Pat",)"
        R"("PlayerStatistics":{"wins":4,"wins":9,"elo":1500.7,"bad":"x"}}})";
    service.answer("/RedeemGameTicket", 200, samePlayer);
    ky::Ref<net::GSPlayerInfo> first = redeem("ticket-one");
    ky::Ref<net::GSPlayerInfo> second = redeem("ticket-two");
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), second.get());
    auto* record = static_cast<NetServicePlayer*>(first.get());
    EXPECT_EQ(record->trelId(), "P-1");
    EXPECT_EQ(record->displayName(), "Pat");
    EXPECT_EQ(record->ticket(), "ticket-one");
    const auto stats = record->statistics();
    EXPECT_EQ(stats.size(), 3u);
    EXPECT_EQ(stats.at("elo"), 1500);
    EXPECT_EQ(stats.at("bad"), 0);

    // Every refusal is a null record.
    const struct {
        int status;
        const char* text;
        const char* logLine;  // expected in the log, or empty
    } refusals[] = {
        {200, R"({"TicketIsValid":true,"UserInfo":{"TrelName":"nobody"}})", "has no TrelId: login refused"},
        {200, R"({"TicketIsValid":true,"UserInfo":{"TrelId":null}})", "has no TrelId: login refused"},
        {200, R"({"TicketIsValid":true,"UserInfo":{"TrelId":""}})", "has no TrelId: login refused"},
        {200, R"({"TicketIsValid":false,"UserInfo":{"TrelId":"P-2"}})", ""},
        {200, R"({"UserInfo":{"TrelId":"P-2"}})", ""},
        {401, "{}", ""},
        {500, R"({"TicketIsValid":true,"UserInfo":{"TrelId":"P-2"}})", ""},
        {200, "not json at all", "Error parsing Json response"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.text);
        service.answer("/RedeemGameTicket", r.status, r.text);
        const size_t errorsBefore = log.count(r.logLine);
        EXPECT_FALSE(redeem("t"));
        if (*r.logLine) {
            EXPECT_EQ(log.count(r.logLine), errorsBefore + 1);
        }
    }
    EXPECT_FALSE(log.contains("ticket-one"));

    // The last reference gone, the player's next login makes a new record.
    const NetServicePlayer* old = record;
    first = nullptr;
    second = nullptr;
    service.answer("/RedeemGameTicket", 200, samePlayer);
    ky::Ref<net::GSPlayerInfo> again = redeem("ticket-three");
    ASSERT_TRUE(again);
    EXPECT_EQ(static_cast<NetServicePlayer*>(again.get())->ticket(), "ticket-three");
    (void)old;
}

TEST_F(NetServiceTest, StatusGoesOutEvery120SecondsAndAtOnceOnAChange)
{
    start();
    clock->advance(119.9);
    settle();
    EXPECT_EQ(service.requests("/UpdateStatus_v2").size(), 0u);
    clock->advance(0.1);
    ASSERT_TRUE(service.waitFor("/UpdateStatus_v2", 1));
    ky::Json body = ky::Json::parse(service.requests("/UpdateStatus_v2")[0].body);
    EXPECT_EQ(body.get("State").toString(), "Initializing");
    EXPECT_EQ(body.get("ServerId").toString(), "srv-7");
    EXPECT_EQ(body.get("MaxPlayers").toNumber(), 1);
    EXPECT_FALSE(body.has("TitleData"));

    // A change while a report is in flight waits for its answer; two changes
    // then make one report, with both.
    service.hold("/UpdateStatus_v2");
    clock->advance(120);
    ASSERT_TRUE(syncUntil("/UpdateStatus_v2", 2));
    worker->setState("lobby");
    worker->setMaxPlayers(6);
    ky::Json title = ky::Json::makeObject();
    title.set("name", ky::Json("Game & Co"));
    worker->setTitleData(title);
    clock->sync();
    settle();
    EXPECT_EQ(service.requests("/UpdateStatus_v2").size(), 2u);
    service.release();
    ASSERT_TRUE(syncUntil("/UpdateStatus_v2", 3));
    body = ky::Json::parse(service.requests("/UpdateStatus_v2")[2].body);
    EXPECT_EQ(body.get("State").toString(), "lobby");
    EXPECT_EQ(body.get("MaxPlayers").toNumber(), 6);
    EXPECT_EQ(body.get("TitleData").toString(), R"({"name":"Game & Co"})");
    EXPECT_EQ(worker->gameState(), "lobby");

    // That report's firing set the next due time to now: one more follows as
    // soon as it is answered.
    ASSERT_TRUE(syncUntil("/UpdateStatus_v2", 4));
    settle();
    clock->sync();
    settle();
    EXPECT_EQ(service.requests("/UpdateStatus_v2").size(), 4u);

    // With nothing in flight a change goes out at once, and its pair after
    // it; then the 120-second rhythm resumes.
    worker->setState("playing");
    ASSERT_TRUE(syncUntil("/UpdateStatus_v2", 6));
    settle();
    clock->sync();
    settle();
    EXPECT_EQ(service.requests("/UpdateStatus_v2").size(), 6u);
    clock->advance(119.9);
    settle();
    EXPECT_EQ(service.requests("/UpdateStatus_v2").size(), 6u);
    clock->advance(0.1);
    ASSERT_TRUE(syncUntil("/UpdateStatus_v2", 7));
}

// The service hears the last state the scripts set before an exit: a change
// the alarm has not yet delivered goes out at the shutdown; one made while a
// report is in flight goes out once that report is answered, and the
// shutdown waits for it. Nothing unchanged is sent again.
TEST_F(NetServiceTest, TheShutdownSendsAChangeNotYetReported)
{
    auto lastState = [&] {
        auto reports = service.requests("/UpdateStatus_v2");
        return reports.empty() ? std::string() : ky::Json::parse(reports.back().body).get("State").toString();
    };
    bool clean = false;

    start();
    worker->setState("playing");  // the fake clock delivers nothing before the shutdown
    ASSERT_TRUE(shutDown(5, clean));
    EXPECT_TRUE(clean);
    ASSERT_EQ(service.requests("/UpdateStatus_v2").size(), 1u);
    EXPECT_EQ(lastState(), "playing");
    worker.reset();

    readyHeard = false;
    start();
    service.hold("/UpdateStatus_v2");
    clock->advance(120);
    ASSERT_TRUE(syncUntil("/UpdateStatus_v2", 2));
    worker->setState("over");
    bool done = false;
    worker->shutdown(5, [&](bool c) {
        clean = c;
        done = true;
    }, &main);
    main.runPending();
    EXPECT_FALSE(done);
    service.release();
    ASSERT_TRUE(runUntil(main, [&] { return done; }));
    EXPECT_TRUE(clean);
    ASSERT_EQ(service.requests("/UpdateStatus_v2").size(), 3u);
    EXPECT_EQ(lastState(), "over");
    worker.reset();

    // Nothing changed since the last report: the shutdown sends none.
    readyHeard = false;
    start();
    clock->advance(120);
    ASSERT_TRUE(syncUntil("/UpdateStatus_v2", 4));
    settle();
    ASSERT_TRUE(shutDown(5, clean));
    EXPECT_EQ(service.requests("/UpdateStatus_v2").size(), 4u);
}

TEST_F(NetServiceTest, ACrashRequestFromAnUnprotectedMonitorIsLoggedAndIgnored)
{
    service.answer("/UpdateStatus_v2", 200, R"({"msg":"please_crash"})");
    start();
    worker->setState("lobby");
    clock->sync();
    ASSERT_TRUE(log.waitFor("asked for a crash over an unprotected connection: ignored"));
    // The alarm was re-armed: the next report still goes out.
    worker->setState("playing");
    ASSERT_TRUE(syncUntil("/UpdateStatus_v2", 2));
}

// From a monitor reached over HTTPS or on this machine the request is
// honoured: the process ends through the fatal path.
TEST(NetServiceCrash, ACrashRequestFromATrustedMonitorEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            FakeOnlineService service;
            service.answer("/UpdateStatus_v2", 200, R"({"msg":"please_crash"})");
            std::unique_ptr<net::HttpLoader> loader = net::createCurlHttpLoader("");
            net::HttpTrelNetGameServerProvider http(loader.get(), service.base(), service.base(), "k", "");
            ASSERT_TRUE(http.monitorTrusted());
            std::unique_ptr<ky::FakeAlarmClock> clock = ky::FakeAlarmClock::create();
            TestQueue main;
            NetService worker(&http, clock.get(), "s", 1, "v", "l", nullptr, &main, false);
            worker.setState("lobby");
            for (int i = 0; i < 30000; ++i) {
                clock->sync();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        },
        "The update monitor asked very nicely for us to crash.");
}

TEST_F(NetServiceTest, IncrementsGoOutOnePlayerARequestAndLostOnesAreEachLogged)
{
    start();
    ky::Ref<net::GSPlayerInfo> a = redeem("ta");
    ky::Ref<net::GSPlayerInfo> b = redeem("tb");
    ASSERT_TRUE(a && b);
    a->incrementStatistic("kills", 2);
    b->incrementStatistic("kills", 5);
    a->incrementStatistic("kills", 3);
    clock->advance(0.1);
    ASSERT_TRUE(service.waitFor("/SetPlayerStatistics", 2));
    const auto sent = service.requests("/SetPlayerStatistics");
    EXPECT_EQ(sent[0].body, "{\"TrelId\":\"" + a->trelId() + "\",\"PlayerStatistics\":{\"kills\":5}}\n");
    EXPECT_EQ(sent[1].body, "{\"TrelId\":\"" + b->trelId() + "\",\"PlayerStatistics\":{\"kills\":5}}\n");
    // The service's answers become the records' statistics.
    for (int i = 0; i < 3000 && b->statistics().count("kills") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(a->statistics(), (std::map<std::string, int32_t>{{"kills", 5}}));
    EXPECT_EQ(b->statistics(), (std::map<std::string, int32_t>{{"kills", 5}}));

    // A refused batch loses its increments, each with its own line.
    service.answer("/SetPlayerStatistics", 500, "{}");
    a->incrementStatistic("wins", 1);
    a->incrementStatistic("deaths", 4);
    clock->advance(0.1);
    ASSERT_TRUE(log.waitFor("deaths 4"));
    EXPECT_EQ(log.count("Statistic increment lost (BadResponse): player " + a->trelId()), 2u);
    EXPECT_TRUE(log.contains("wins 1"));
    EXPECT_EQ(a->statistics(), (std::map<std::string, int32_t>{{"kills", 5}}));
}

TEST_F(NetServiceTest, DeparturesRemoveFromTheGameOnlyInTheLobby)
{
    start();
    service.answer("/RedeemGameTicket", 200, R"({"TicketIsValid":true,"UserInfo":{"TrelId":"P-9"}})");
    ky::Ref<net::GSPlayerInfo> p = redeem("first&ticket");
    ky::Ref<net::GSPlayerInfo> again = redeem("second-ticket");
    ASSERT_TRUE(p);
    p->leave(false);
    ASSERT_TRUE(service.waitFor("/PlayerLeft", 1));
    settle();
    EXPECT_EQ(service.requests("/RemovePlayerFromGame").size(), 0u);
    again->leave(true);
    ASSERT_TRUE(service.waitFor("/RemovePlayerFromGame", 1));
    ASSERT_TRUE(service.waitFor("/PlayerLeft", 2));  // the two go out side by side
    const auto left = service.requests("/PlayerLeft");
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[1].param("trelId"), p->trelId());
    EXPECT_EQ(left[1].param("serverId"), "srv-7");
    const auto removed = service.requests("/RemovePlayerFromGame")[0];
    EXPECT_EQ(removed.authorization, "first&ticket");  // the record keeps its first ticket
    EXPECT_FALSE(removed.hasSecret);
    EXPECT_FALSE(log.contains("first&ticket"));
    EXPECT_FALSE(log.contains("k3y-secret"));
}

TEST_F(NetServiceTest, ShutdownIsCleanWhenNothingWaitsAndHardPastItsLimit)
{
    start(true);
    // The ladder game's maps arrived.
    for (int i = 0; i < 3000 && worker->ladderMaps().size() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(worker->ladderMaps().at(0).toString(), "Bastion");
    bool clean = false;
    ASSERT_TRUE(shutDown(5, clean));
    EXPECT_TRUE(clean);
    worker.reset();

    // A redemption stuck at the service: the limit cancels it and the caller
    // hears null; records that outlive the worker do nothing.
    readyHeard = false;
    start();
    ky::Ref<net::GSPlayerInfo> survivor = redeem("s");
    ASSERT_TRUE(survivor);
    // One batch held at the service, one more queued behind it.
    service.hold("/SetPlayerStatistics");
    survivor->incrementStatistic("kills", 1);
    clock->advance(0.1);
    ASSERT_TRUE(service.waitFor("/SetPlayerStatistics", 1));
    survivor->incrementStatistic("deaths", 2);
    service.hold("/RedeemGameTicket");
    bool answered = false;
    ky::Ref<net::GSPlayerInfo> stuck;
    auto handle = worker->redeemGameTicket(
        "stuck",
        [&](ky::Ref<net::GSPlayerInfo> p) {
            stuck = std::move(p);
            answered = true;
        },
        main);
    ASSERT_TRUE(service.waitFor("/RedeemGameTicket", 2));
    bool done = false;
    worker->shutdown(5, [&](bool c) {
        clean = c;
        done = true;
    }, &main);
    bool secondDone = false;
    worker->shutdown(1, [&](bool) { secondDone = true; }, &main);  // changes nothing
    main.runPending();
    EXPECT_FALSE(done);
    clock->advance(5);
    ASSERT_TRUE(runUntil(main, [&] { return done && answered; }));
    EXPECT_FALSE(clean);
    EXPECT_FALSE(stuck);
    EXPECT_FALSE(secondDone);
    EXPECT_TRUE(log.contains("Statistic increment lost (Aborted): player " + survivor->trelId() + ", kills 1"));
    EXPECT_TRUE(log.contains("Statistic increment lost (shutdown): player " + survivor->trelId() + ", deaths 2"));
    const size_t requests = service.requests().size();
    worker.reset();
    service.release();
    survivor->incrementStatistic("kills", 1);
    survivor->leave(true);
    clock->advance(1);
    EXPECT_EQ(survivor->statistics().at("wins"), 3);
    EXPECT_EQ(service.requests().size(), requests);
    handle.reset();  // cancelling an answered redemption does nothing
}

// A connection reset while its redemption is in flight cancels it: the
// callback still runs once, with null.
TEST_F(NetServiceTest, ACancelledRedemptionAnswersNullOnce)
{
    start();
    service.hold("/RedeemGameTicket");
    int calls = 0;
    ky::Ref<net::GSPlayerInfo> player;
    auto handle = worker->redeemGameTicket(
        "t",
        [&](ky::Ref<net::GSPlayerInfo> p) {
            player = std::move(p);
            ++calls;
        },
        main);
    ASSERT_TRUE(service.waitFor("/RedeemGameTicket", 1));
    handle.reset();
    ASSERT_TRUE(runUntil(main, [&] { return calls > 0; }));
    service.release();
    bool clean = false;
    ASSERT_TRUE(shutDown(5, clean));
    EXPECT_TRUE(clean);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(player);
}

// Threads at once: logins on one side, scripts' increments and state changes
// on another, records dropped on a third, the worker answering; then the
// service goes with records still held (for ThreadSanitizer).
TEST_F(NetServiceTest, CallersOnManyThreadsAndRecordsThatOutliveTheWorker)
{
    start();
    std::vector<ky::Ref<net::GSPlayerInfo>> kept;
    std::mutex keptMutex;
    std::atomic<int> answers{0};
    std::vector<std::unique_ptr<OnlineServiceRequest>> handles;
    std::mutex handlesMutex;
    std::thread logins([&] {
        for (int i = 0; i < 40; ++i) {
            auto h = worker->redeemGameTicket(
                "t" + std::to_string(i % 7),
                [&](ky::Ref<net::GSPlayerInfo> p) {
                    if (p) {
                        p->incrementStatistic("logins", 1);
                        std::lock_guard<std::mutex> guard(keptMutex);
                        kept.push_back(std::move(p));
                    }
                    ++answers;
                },
                main);
            std::lock_guard<std::mutex> guard(handlesMutex);
            handles.push_back(std::move(h));
        }
    });
    std::thread scripts([&] {
        for (int i = 0; i < 200; ++i) {
            worker->setState(i % 2 ? "lobby" : "playing");
            worker->incrementTitleStatistic("ticks", 1);
            (void)worker->ladderMaps();
            clock->advance(0.05);
        }
    });
    std::thread droppers([&] {
        for (int i = 0; i < 200; ++i) {
            std::lock_guard<std::mutex> guard(keptMutex);
            if (!kept.empty()) {
                kept.back()->leave(worker->gameState() == "lobby");
                kept.pop_back();
            }
        }
    });
    ASSERT_TRUE(runUntil(main, [&] { return answers.load() == 40; }));
    logins.join();
    scripts.join();
    droppers.join();
    main.runPending();
    worker.reset();
    for (const auto& p : kept) {
        p->incrementStatistic("after", 1);
        p->leave(true);
        EXPECT_FALSE(p->trelId().empty());
    }
    kept.clear();
    handles.clear();
}

}  // namespace
