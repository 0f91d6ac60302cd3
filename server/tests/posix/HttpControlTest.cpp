// The HTTP control server on real civetweb, on 127.0.0.1 port 0, in front of
// a real game server. The host stands in for the server game: it holds a
// critical section of its own and does what the server game's speed steps,
// sim shut-down and replay write do, recording the writes.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GameServerFixture.h"
#include "ky/Json.h"
#include "ky/Probe.h"
#include "posix/HttpTestClient.h"
#include "server/app/ServerGame.h"
#include "server/http/HttpControl.h"
#include "server/tests/ServerLogCapture.h"
#include "vorl/tests/FsTestUtil.h"

namespace {

using servertest::HttpAnswer;
using servertest::httpRequest;
using servertest::rawHttpExchange;

class ControlHost : public HttpControl::Host {
public:
    struct Write {
        std::string prefix, name, type;
        bool pausedWhileWriting;
    };

    explicit ControlHost(GameServer* server) : server(server) {}

    ky::CriticalSection& criticalSection() override
    {
        asked.fetch_add(1);
        asked.notify_all();
        return section;
    }
    GameServer* gameServer() override { return server; }
    void increaseTimeScale() override { server->setSimSpeed(ServerGame::timeScaleUp(server->getSimSpeed())); }
    void decreaseTimeScale() override { server->setSimSpeed(ServerGame::timeScaleDown(server->getSimSpeed())); }
    void shutdownSim() override { server->simShutdown(); }
    void writeReplayFile(const std::string& prefix, const std::string& name, const std::string& type) override
    {
        writes.push_back({prefix, name, type, server->isPaused()});
    }
    HttpControl::CaptureRequest& captureRequest() override { return capture; }

    ky::CriticalSection section;
    std::atomic<int> asked{0};  // commands that reached for the section
    GameServer* server;
    std::vector<Write> writes;
    HttpControl::CaptureRequest capture;
};

class HttpControlTest : public testing::Test {
protected:
    void start(bool allowCrashApi = false, int requestTimeoutMs = HttpControl::Settings{}.requestTimeoutMs)
    {
        HttpControl::Settings settings;
        settings.listeningPorts = "127.0.0.1:0";
        settings.requestTimeoutMs = requestTimeoutMs;
        settings.documentRoot = files.path();
        settings.allowCrashApi = allowCrashApi;
        control = std::make_unique<HttpControl>(host, settings);
        port = uint16_t(control->port());
        ASSERT_NE(port, 0);
    }
    void TearDown() override
    {
        if (control && control->running())
            control->stop();
    }
    HttpAnswer post(const std::string& path, const std::string& body = "")
    {
        return httpRequest(port, "POST", path, {}, body);
    }
    HttpAnswer get(const std::string& path) { return httpRequest(port, "GET", path); }
    ky::Json status() { return ky::Json::parse(get("/api/status").body); }

    GameServerFixture game;
    ControlHost host{game.server.get()};
    vorl::test::TempDir files;
    std::unique_ptr<HttpControl> control;
    uint16_t port = 0;
};

std::string jsonAnswer(const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

TEST_F(HttpControlTest, WithoutASimStatusIsProbingAloneAndSimCommandsSayNoSim)
{
    start();
    EXPECT_EQ(get("/api/status").raw, jsonAnswer(R"({"probing":false})"));
    for (const char* path : {"/api/sim_toggle_pause", "/api/sim_save_replay", "/api/sim_step", "/api/sim_faster",
                             "/api/sim_slower", "/api/sim_reset_speed", "/api/sim_terminate"})
        EXPECT_EQ(post(path).raw, jsonAnswer(R"({"result":false,"detail":"no sim"})")) << path;
    EXPECT_TRUE(host.writes.empty());
    // History statistics need no sim.
    const HttpAnswer stats = get("/api/stats/history");
    EXPECT_EQ(stats.status, 200);
    EXPECT_EQ(ky::Json::parse(stats.body).type(), ky::Json::TYPE_Object) << stats.raw;
}

TEST_F(HttpControlTest, SimCommandsSteerTheGameServer)
{
    game.createSim();
    start();
    ky::Json s = status();
    EXPECT_FALSE(s.get("probing").toBool(true));
    EXPECT_EQ(s.get("sim").get("time").toNumber(-1), game.server->currentTime());
    EXPECT_TRUE(s.get("sim").get("paused").toBool(false));
    EXPECT_EQ(s.get("sim").get("speed").toNumber(), 1.0);

    const std::string ok = jsonAnswer(R"({"result":true})");
    EXPECT_EQ(post("/api/sim_toggle_pause").raw, ok);
    EXPECT_FALSE(game.server->isPaused());
    EXPECT_EQ(post("/api/sim_toggle_pause").raw, ok);
    EXPECT_TRUE(game.server->isPaused());

    EXPECT_EQ(post("/api/sim_faster").raw, ok);
    EXPECT_FLOAT_EQ(game.server->getSimSpeed(), 1.2f);
    EXPECT_EQ(post("/api/sim_faster").raw, ok);
    EXPECT_EQ(post("/api/sim_slower").raw, ok);
    EXPECT_FLOAT_EQ(game.server->getSimSpeed(), 1.2f);
    EXPECT_FLOAT_EQ(float(status().get("sim").get("speed").toNumber()), 1.2f);
    EXPECT_EQ(post("/api/sim_reset_speed").raw, ok);
    EXPECT_EQ(game.server->getSimSpeed(), 1.0f);
    // The operator's steps keep to their range however often they come.
    for (int i = 0; i < 200; ++i)
        post("/api/sim_faster");
    EXPECT_EQ(game.server->getSimSpeed(), ServerGame::kMaxTimeScale);
    EXPECT_EQ(post("/api/sim_reset_speed").raw, ok);

    // The query string is not part of the path; a trailing "/" makes a file path.
    files.write("api/sim_step/index.html", "the operator's page");
    const int32_t before = game.server->stageEndTime();
    EXPECT_EQ(post("/api/sim_step?count=3").raw, ok);
    game.step(0);  // runs the ticks asked for
    const int32_t stepped = game.server->stageEndTime();
    EXPECT_EQ(stepped, before + 100);
    const HttpAnswer file = get("/api/sim_step/");
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, "the operator's page");
    post("/api/sim_step/");
    game.step(0);
    EXPECT_EQ(game.server->stageEndTime(), stepped);
    EXPECT_EQ(get("/api/Status").status, 404);  // case counts

    EXPECT_EQ(post("/api/sim_terminate").raw, ok);
    game.settleUpdates();
    EXPECT_TRUE(game.noticed("shutdown"));
    EXPECT_EQ(post("/api/sim_step").raw, jsonAnswer(R"({"result":false,"detail":"no sim"})"));
    EXPECT_EQ(get("/api/status").raw, jsonAnswer(R"({"probing":false})"));
}

// The save pauses while it writes and leaves the sim as it found it; it
// answers as the other commands do.
TEST_F(HttpControlTest, SaveReplayWritesPausedAndKeepsThePauseStateItFound)
{
    game.createSim();
    start();
    for (const bool paused : {true, false}) {
        game.server->setPaused(paused);
        host.writes.clear();
        EXPECT_EQ(post("/api/sim_save_replay").raw, jsonAnswer(R"({"result":true})"));
        ASSERT_EQ(host.writes.size(), 1u);
        EXPECT_EQ(host.writes[0].prefix, "replay");
        EXPECT_EQ(host.writes[0].name, "save");
        EXPECT_EQ(host.writes[0].type, "");
        EXPECT_TRUE(host.writes[0].pausedWhileWriting);
        EXPECT_EQ(game.server->isPaused(), paused);
    }
}

// State changes take POST only; a page of another origin is refused
// whatever it asks; tools (no Origin) and the API's own page pass.
TEST_F(HttpControlTest, MethodsAndOriginsThatMayNotSteerTheGame)
{
    game.createSim();
    start();
    const std::string self = "Origin: http://127.0.0.1:" + std::to_string(port);
    const std::string postRequired = R"({"result":false,"detail":"POST required"})";
    const std::string foreign = R"({"result":false,"detail":"foreign origin"})";
    const struct {
        const char* method;
        const char* path;
        std::string origin;  // a header line, or none
        int status;
        std::string body;  // empty: any
    } cases[] = {
        {"GET", "/api/sim_toggle_pause", "", 405, postRequired},
        {"PUT", "/api/sim_terminate", "", 405, postRequired},
        {"HEAD", "/api/sim_step", "", 405, postRequired},
        {"GET", "/api/startProbe", "", 405, postRequired},
        {"GET", "/api/status", "", 200, ""},
        {"POST", "/api/status", "", 200, ""},
        {"GET", "/api/stats/history", "", 200, ""},
        {"POST", "/api/sim_toggle_pause", "Origin: http://evil.example", 403, foreign},
        {"GET", "/api/status", "Origin: http://evil.example", 403, foreign},
        {"POST", "/api/sim_toggle_pause", "Origin: null", 403, foreign},
        {"POST", "/api/sim_toggle_pause", "Origin: https://127.0.0.1:" + std::to_string(port), 403, foreign},
        {"POST", "/api/sim_toggle_pause", "Origin: http://127.0.0.1:" + std::to_string(port) + ".evil.example", 403,
         foreign},
        {"POST", "/api/sim_toggle_pause", self, 200, R"({"result":true})"},
        {"POST", "/api/sim_toggle_pause", "Origin: HTTP://127.0.0.1:" + std::to_string(port), 403, foreign},
    };
    for (const auto& c : cases) {
        const bool before = game.server->isPaused();
        std::vector<std::string> headers;
        if (!c.origin.empty())
            headers.push_back(c.origin);
        const HttpAnswer answer = httpRequest(port, c.method, c.path, headers);
        const std::string what = std::string(c.method) + " " + c.path + " " + c.origin;
        EXPECT_EQ(answer.status, c.status) << what << "\n" << answer.raw;
        if (!c.body.empty() && std::string(c.method) != "HEAD") {
            EXPECT_EQ(answer.body, c.body) << what;
        }
        if (c.status != 200) {
            EXPECT_EQ(game.server->isPaused(), before) << what;
        }
    }
    EXPECT_NE(httpRequest(port, "GET", "/api/sim_step").raw.find("\r\nAllow: POST\r\n"), std::string::npos);
    // A request without a Host has no origin of its own to match.
    EXPECT_EQ(rawHttpExchange(port, "POST /api/sim_step HTTP/1.0\r\nOrigin: http://127.0.0.1\r\n"
                                    "Content-Length: 0\r\n\r\n")
                  .status,
              403);
}

// DNS rebinding: a page whose name its owner's DNS turned to 127.0.0.1
// sends that name as its Host (and an Origin to match). Only loopback names
// and addresses reach a loopback server; the port may be left out.
TEST_F(HttpControlTest, OnlyHostsThatNameTheLoopbackReachALoopbackServer)
{
    ServerLogCapture log;
    game.createSim();
    files.write("page.html", "the operator's page");
    start();
    const std::string p = ":" + std::to_string(port);
    const std::string foreignHost = R"({"result":false,"detail":"foreign host"})";
    const struct {
        std::string host;
        bool allowed;
    } cases[] = {
        {"127.0.0.1" + p, true},
        {"127.0.0.1", true},
        {"localhost" + p, true},
        {"LocalHost", true},
        {"127.45.6.7" + p, true},
        {"[::1]" + p, true},
        {"[::1]", true},
        {"[0:0:0:0:0:0:0:1]" + p, true},
        {"localhost:1", true},  // the port is not what is checked
        {"rebound.example" + p, false},
        {"rebound.example", false},
        {"localhost.rebound.example" + p, false},
        {"127.0.0.1.rebound.example" + p, false},
        {"localhost." + p, false},
        {"0.0.0.0" + p, false},
        {"10.1.2.3" + p, false},
        {"128.0.0.1" + p, false},
        {"127.0.0.256" + p, false},
        {"127.1" + p, false},
        {"0177.0.0.1" + p, false},
        {"[::2]" + p, false},
        {"[::1" + p, false},
        {"::1", false},
        {"[::ffff:127.0.0.1]" + p, false},
        {"localhost:", false},
        {"localhost:80a", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const std::string origin = "http://" + c.host;
        for (const char* request : {"POST /api/sim_toggle_pause", "GET /api/status", "GET /page.html"}) {
            const bool before = game.server->isPaused();
            const HttpAnswer answer = rawHttpExchange(port, std::string(request) + " HTTP/1.1\r\nHost: " + c.host +
                                                                "\r\nOrigin: " + origin + "\r\nContent-Length: 0\r\n\r\n");
            const std::string what = std::string(request) + " for host \"" + c.host + "\"";
            if (c.allowed) {
                EXPECT_EQ(answer.status, 200) << what << "\n" << answer.raw;
            } else {
                EXPECT_EQ(answer.status, 403) << what << "\n" << answer.raw;
                EXPECT_EQ(answer.body, foreignHost) << what;
                EXPECT_EQ(game.server->isPaused(), before) << what;
            }
        }
    }
    // One line per refused host, however often it asks.
    EXPECT_EQ(log.count("refused a request for host \"rebound.example" + p + "\""), 1u);
    EXPECT_EQ(log.count("refused a request for host \"\""), 1u);
    EXPECT_EQ(log.count("refused a request for host \"127.0.0.1" + p + "\""), 0u);
    // A tool's HTTP/1.0 request without a Host still passes.
    EXPECT_EQ(rawHttpExchange(port, "GET /api/status HTTP/1.0\r\n\r\n").status, 200);
}

// Where the server listens decides which addresses are its own; loopback
// names always are, other names never. (Tests bind loopback only, so the
// other listeners are checked without a socket.)
TEST(HttpControlHostCheck, HostsAllowedByWhereTheServerListens)
{
    const struct {
        const char* listening;
        const char* host;
        bool allowed;
    } cases[] = {
        {"127.0.0.1:8080", "localhost:8080", true},
        {"127.0.0.1:8080", "192.168.1.5:8080", false},
        {"[::1]:8080", "[::1]:8080", true},
        {"[::1]:8080", "127.0.0.1:8080", true},
        {"192.168.1.5:8080", "192.168.1.5:8080", true},
        {"192.168.1.5:8080", "192.168.1.5", true},
        {"192.168.1.5:8080", "localhost:8080", true},
        {"192.168.1.5:8080", "127.0.0.1:8080", true},
        {"192.168.1.5:8080", "192.168.1.6:8080", false},
        {"192.168.1.5:8080", "qv-host.lan:8080", false},
        {"192.168.1.5:8080s", "192.168.1.5:8080", true},
        {"127.0.0.1:8080,192.168.1.5:9090", "192.168.1.5:9090", true},
        {"127.0.0.1:8080, 10.0.0.2:9090r", "10.0.0.2", true},
        {"[fe80::1:2]:8080", "[FE80:0:0:0:0:0:1:2]:8080", true},
        {"[fe80::1:2]:8080", "[fe80::1:3]:8080", false},
        {"0.0.0.0:8080", "203.0.113.9:8080", true},
        {"0.0.0.0:8080", "[2001:db8::9]:8080", true},
        {"0.0.0.0:8080", "qv-host.lan:8080", false},
        {"8080", "192.168.1.5:8080", true},
        {"8080", "rebound.example:8080", false},
        {"+8080", "[2001:db8::9]", true},
        {"[::]:8080", "10.0.0.7", true},
        {"[::]:8080", "localhost", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HttpControl::HostCheck(c.listening).allows(c.host), c.allowed) << c.listening << " / " << c.host;
}

TEST_F(HttpControlTest, StartProbeBodies)
{
    start();
    const std::string ok = jsonAnswer(R"({"result":true})");
    const struct {
        std::string body;
        bool answered;
        bool memory, performance;
        float delayMs, durationMs;
        bool callStacks;
    } cases[] = {
        {"", false, false, false, 0, 0, true},                          // no body
        {std::string(1 << 20, ' '), false, false, false, 0, 0, true},   // 1 MiB: one byte too many
        {R"({"collectPerf": true, "delay": 2.5})", true, false, true, 2500, 1000, true},
        {R"({"collectMem": true, "duration": 0.25, "trackCallStacks": false})", true, true, false, 0, 250, false},
        {"[1, 2]", true, false, false, 0, 1000, true},                  // no members: every default
    };
    for (const auto& c : cases) {
        host.capture = {};
        host.capture.delayMs = host.capture.durationMs = -7;  // untouched unless stored
        const HttpAnswer answer = post("/api/startProbe", c.body);
        EXPECT_EQ(answer.raw, c.answered ? ok : "") << c.body.substr(0, 40);
        EXPECT_EQ(host.capture.requested, c.answered) << c.body.substr(0, 40);
        if (!c.answered)
            continue;
        EXPECT_EQ(host.capture.memory, c.memory) << c.body;
        EXPECT_EQ(host.capture.performance, c.performance) << c.body;
        EXPECT_EQ(host.capture.delayMs, c.delayMs) << c.body;
        EXPECT_EQ(host.capture.durationMs, c.durationMs) << c.body;
        EXPECT_EQ(host.capture.callStacks, c.callStacks) << c.body;
    }

    // Text that is not JSON: the ERROR line, no reply, nothing asked for.
    host.capture = {};
    EXPECT_EQ(post("/api/startProbe", "{\"collectPerf\": tru").raw, "");
    EXPECT_FALSE(host.capture.requested);
    EXPECT_TRUE(game.log.contains("/api/startProbe error: ")) << "no error line";

    // A body that ends before its length asks for a capture as the settings stand.
    host.capture = {};
    host.capture.durationMs = 42;
    const HttpAnswer shortBody = rawHttpExchange(
        port,
        "POST /api/startProbe HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"delay\": 9",
        /*halfClose=*/true);
    EXPECT_EQ(shortBody.raw, ok);
    EXPECT_TRUE(host.capture.requested);
    EXPECT_EQ(host.capture.durationMs, 42);
    EXPECT_EQ(host.capture.delayMs, 0);

    // While a capture runs: probing, and startProbe answers nothing.
    ASSERT_TRUE(probe::startCapture(0, -1, files.path("running.tpf")));
    EXPECT_TRUE(status().get("probing").toBool(false));
    host.capture = {};
    EXPECT_EQ(post("/api/startProbe", R"({"collectPerf": true})").raw, "");
    EXPECT_FALSE(host.capture.requested);
    probe::stopCapture();
    EXPECT_FALSE(status().get("probing").toBool(true));
}

// Commands that wait for the critical section while the exit, holding it,
// stops the server give up rather than hold the stop up: none runs.
TEST_F(HttpControlTest, StoppingInsideTheCriticalSectionReleasesWaitingCommands)
{
    game.createSim();
    start();
    const int32_t before = game.server->stageEndTime();
    const int clients = 6;
    std::vector<HttpAnswer> answers(clients);
    std::vector<std::thread> threads;
    {
        ky::CriticalSectionLock exiting(host.section);
        for (int i = 0; i < clients; ++i)
            threads.emplace_back([&, i] {
                answers[i] = i % 2 ? post("/api/sim_step") : get("/api/status");
            });
        for (int n = host.asked.load(); n < clients; n = host.asked.load())
            host.asked.wait(n);
        control->stop();
        EXPECT_FALSE(control->running());
    }
    for (std::thread& t : threads)
        t.join();
    // civetweb writes nothing more once its stop has begun: the connections
    // close unanswered.
    for (const HttpAnswer& a : answers)
        EXPECT_EQ(a.raw, "");
    game.step(0);
    EXPECT_EQ(game.server->stageEndTime(), before);
    EXPECT_FALSE(servertest::acceptsConnections("127.0.0.1", port));
    control->stop();  // again: nothing
}

// Many commands at once from several clients all run, one at a time.
TEST_F(HttpControlTest, ConcurrentCommandsEachRunOnce)
{
    game.createSim();
    start();
    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 5; ++k)
                if (post("/api/sim_toggle_pause").raw == jsonAnswer(R"({"result":true})"))
                    answered.fetch_add(1);
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(answered.load(), 40);
    EXPECT_TRUE(game.server->isPaused());  // an even number of toggles from paused
}

// A hundred connections that never finish their request hold a worker each;
// the control server has workers to spare, so a status request is answered
// while every one of them is still held, and each is later ended by the
// request time-out rather than held for good.
TEST_F(HttpControlTest, UnfinishedRequestsNeverStarveTheOthersAndTimeOut)
{
    start(false, 2000);
    std::vector<std::unique_ptr<servertest::HeldRequest>> held;
    for (int i = 0; i < 100; ++i) {
        held.push_back(std::make_unique<servertest::HeldRequest>(port));
        ASSERT_TRUE(held.back()->connected) << i;
    }
    const HttpAnswer answer = get("/api/status");
    EXPECT_EQ(answer.status, 200) << answer.raw;
    int open = 0;
    for (const auto& h : held)
        open += h->stillOpen();
    EXPECT_EQ(open, 100) << "the held connections were ended before the status was answered";
    // Each held one ends, unanswered but for civetweb's own refusal.
    for (const auto& h : held)
        EXPECT_EQ(h->waitForEnd().find("200 OK"), std::string::npos);
}

TEST_F(HttpControlTest, CrashPathsAreFilesWithoutTheCrashApi)
{
    start();
    for (const char* path : {"/api/crash", "/api/die", "/api/throw"})
        EXPECT_EQ(post(path).status, 404) << path;
}

class HttpControlDeathTest : public testing::Test {};

// Each crash path ends the process its own way; a test process of its own
// for each (the death test's threadsafe style starts one).
TEST_F(HttpControlDeathTest, CrashPathsEndTheProcessWithTheCrashApi)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* path;
        const char* message;
    } cases[] = {
        {"/api/die", "HTTP API requested that server die\\(\\)"},
        {"/api/throw", "HTTP API requested that server throw an exception"},
        {"/api/crash", ""},
    };
    for (const auto& c : cases) {
        EXPECT_DEATH(
            {
                ControlHost host(nullptr);
                HttpControl::Settings settings;
                settings.listeningPorts = "127.0.0.1:0";
                settings.allowCrashApi = true;
                HttpControl control(host, settings);
                httpRequest(uint16_t(control.port()), "POST", c.path);
            },
            c.message)
            << c.path;
    }
}

TEST(HttpControl, AnAddressThatCannotBeBoundIsAClearError)
{
    ControlHost host(nullptr);
    HttpControl::Settings first;
    first.listeningPorts = "127.0.0.1:0";
    HttpControl taken(host, first);
    HttpControl::Settings second;
    second.listeningPorts = "127.0.0.1:" + std::to_string(taken.port());
    try {
        HttpControl again(host, second);
        ADD_FAILURE() << "a second server on one port";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(second.listeningPorts), std::string::npos) << e.what();
    }
    // The operator's default is the loopback address.
    EXPECT_EQ(HttpControl::Settings().listeningPorts, "127.0.0.1:8080");
    taken.stop();
}

}  // namespace
