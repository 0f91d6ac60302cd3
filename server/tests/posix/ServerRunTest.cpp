// The server program run headless as a child process: it starts, runs the
// script "main", opens the game port on the loopback address and, on SIGINT,
// exits in order with code 0. Each run has its own user data folder and
// output folder; its port is one the kernel just handed out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "history/EntityHistoryFactory.h"
#include "ky/Json.h"
#include "ky/WaitMinder.h"
#include "net/SocketFactory.h"
#include "posix/HttpTestClient.h"
#include "posix/ServerProcess.h"
#include "server/testing/TestClient.h"
#include "server/tests/OnlineServiceFake.h"

namespace {

namespace fs = std::filesystem;
using servertest::acceptsOnLoopback;
using servertest::expectInOrder;
using servertest::Folder;
using servertest::freePort;
using servertest::scriptedRun;
using servertest::ServerRun;

TEST(ServerRun, HeadlessRunsMainListensOnLoopbackAndExitsInOrderOnSigint)
{
    Folder home;
    const uint16_t port = freePort();
    ServerRun run(home, {"--headless", "--port=" + std::to_string(port), "--output-dir=" + home.path("out"),
                         "--trelnet-secret=hunter2", "--server-password", "pw123", "--frobnicate"});
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.waitFor("open in listen mode 3")) << run.output;
    EXPECT_TRUE(acceptsOnLoopback(port));
    // The process list shows neither secret.
    const std::string shown = run.commandLine();
    EXPECT_EQ(shown.find("hunter2"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("pw123"), std::string::npos) << shown;
    EXPECT_NE(shown.find("--trelnet-secret="), std::string::npos) << shown;

    kill(run.pid, SIGINT);
    EXPECT_EQ(run.finish(), 0) << run.output;
    expectInOrder(run.output, {"Loaded buildID ", "Initializing V8 with ", "Server script main started",
                               "Game port " + std::to_string(port) + " open in listen mode 3", "Starting exit process",
                               "Shutting down script environment", "Shutting down server", "requesting exit"});
    EXPECT_EQ(run.output.find("hunter2"), std::string::npos);
    EXPECT_EQ(run.output.find("pw123"), std::string::npos);

    // The log file in the output folder holds the same run.
    std::string logText;
    for (const auto& entry : fs::directory_iterator(home.path("out"))) {
        EXPECT_EQ(entry.path().filename().string().rfind("server-", 0), 0u) << entry.path();
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        logText += text.str();
    }
    EXPECT_NE(logText.find("Server script main started"), std::string::npos) << logText;
    EXPECT_NE(logText.find("requesting exit"), std::string::npos) << logText;
    EXPECT_EQ(logText.find("hunter2"), std::string::npos);
}

// An operator's setting in this process's environment, which each run inherits.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value) : name(name) { setenv(name, value.c_str(), 1); }
    ~ScopedEnvironment() { unsetenv(name); }

private:
    const char* name;
};

// --http on the operator's address (QV_HTTP_LISTEN): the control API answers
// there and nowhere else, steers the sim the script made, writes a save that
// leaves the sim running, and stops with the exit before the scripts go.
TEST(ServerRun, TheHttpControlApiAnswersOnTheOperatorsAddressAndStopsWithTheExit)
{
    Folder home;
    home.write("scripts/main.js", R"(
        sim.systemName = 'http test';
        sim.planets = [{name: 'Home', generator: {biome: 'earth', radius: 150, detail: 'quick'}}];
        sim.onReady = function () { console.log('sim ready'); };
        sim.create();
    )");
    const uint16_t httpPort = freePort();
    const std::string listen = "127.0.0.1:" + std::to_string(httpPort);
    ScopedEnvironment setting("QV_HTTP_LISTEN", listen);
    std::vector<std::string> arguments = scriptedRun(home, freePort());
    arguments.push_back("--http");
    ServerRun run(home, arguments);
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.waitFor("sim ready")) << run.output;
    EXPECT_FALSE(servertest::acceptsConnections("127.0.0.2", httpPort));  // not every address

    const auto status = [&] { return ky::Json::parse(servertest::httpRequest(httpPort, "GET", "/api/status").body); };
    EXPECT_TRUE(status().get("sim").get("paused").toBool(false));
    EXPECT_EQ(servertest::httpRequest(httpPort, "POST", "/api/sim_toggle_pause").body, R"({"result":true})");
    EXPECT_FALSE(status().get("sim").get("paused").toBool(true));
    EXPECT_EQ(servertest::httpRequest(httpPort, "POST", "/api/sim_save_replay").body, R"({"result":true})");
    EXPECT_FALSE(status().get("sim").get("paused").toBool(true));
    EXPECT_EQ(servertest::httpRequest(httpPort, "GET", "/api/sim_terminate").status, 405);
    // The next update starts the capture asked for, into the output folder.
    EXPECT_EQ(servertest::httpRequest(httpPort, "POST", "/api/startProbe", {}, R"({"collectPerf": true, "duration": 0.2})")
                  .body,
              R"({"result":true})");
    ASSERT_TRUE(run.waitFor("Trelprobe capture written.")) << run.output;
    EXPECT_NE(run.output.find("Performing profile capture to " + home.path("out") + "/quick_"), std::string::npos)
        << run.output;

    kill(run.pid, SIGINT);
    EXPECT_EQ(run.finish(), 0) << run.output;
    expectInOrder(run.output, {"HTTP control server listening on " + listen, "sim ready",
                               "Writing replay file " + (fs::path(home.path("out")) / "save.qvr.gz").string(),
                               "Starting exit process", "shutting down mongoose", "Shutting down script environment",
                               "Shutting down server", "requesting exit"});
    EXPECT_TRUE(fs::exists(home.path("out/save.qvr.gz")));
    EXPECT_FALSE(servertest::acceptsConnections("127.0.0.1", httpPort));
}

TEST(ServerRun, AFailingMainLeavesThePortClosedAndExits)
{
    Folder home;
    home.write("scripts/main.js", "console.log('about to fail');\nnull.boom();");
    const uint16_t port = freePort();
    ServerRun run(home, scriptedRun(home, port));
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.finish(), 1) << run.output;
    EXPECT_NE(run.output.find("Script error: main:2:5: TypeError: Cannot read properties of null"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("open in listen mode"), std::string::npos) << run.output;
    expectInOrder(run.output, {"about to fail", "Starting exit process", "Shutting down script environment",
                               "Shutting down server", "requesting exit"});
}

TEST(ServerRun, ExitWithTimersArmedAndLoadsQueued)
{
    Folder home;
    home.write("scripts/main.js", R"(
        var ticks = 0;
        setInterval(function () { ticks++; }, 1);
        setTimeout(function () { console.log('never: the exit comes first'); }, 3600000);
        for (var i = 0; i < 50; i++)
            file.load('/server-script/main.js', function (text) { ticks += text.length; });
        console.log('armed');
    )");
    const uint16_t port = freePort();
    ServerRun run(home, scriptedRun(home, port));
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.waitFor("open in listen mode 3")) << run.output;
    kill(run.pid, SIGTERM);
    EXPECT_EQ(run.finish(), 0) << run.output;
    EXPECT_NE(run.output.find("armed"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Shutting down script environment"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("requesting exit"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("never:"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Script error"), std::string::npos) << run.output;
}

// The scripts' "sim" module through the server game: a planet of the stock
// earth archetype is built and encoded, the sim is made from it, and a
// shutdown the script asks for runs through the server game.
TEST(ServerRun, TheSimModuleBuildsASystemAndStopsItsSim)
{
    Folder home;
    home.write("scripts/main.js", R"(
        sim.systemName = 'run test';
        sim.planets = [{name: 'Home', generator: {biome: 'earth', radius: 150, detail: 'quick'}}];
        sim.onReady = function () {
            console.log('sim ready: paused ' + sim.paused + ', planet valid ' + sim.planets[0].valid);
            sim.shutdown();
        };
        sim.onShutdown = function () { console.log('sim stopped'); };
        sim.create();
    )");
    ServerRun run(home, scriptedRun(home, freePort()));
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.waitFor("sim stopped")) << run.output;
    kill(run.pid, SIGINT);
    EXPECT_EQ(run.finish(), 0) << run.output;
    EXPECT_NE(run.output.find("sim ready: paused true, planet valid true"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Script error"), std::string::npos) << run.output;
}

// The game's seed: --seed's, or one drawn and logged; either way the one the
// replay's information file names, so that any game can be played again.
TEST(ServerRun, TheGameSeedIsLoggedAndWrittenInTheReplaysInformationFile)
{
    const struct {
        std::vector<std::string> arguments;
        const char* line;  // null: drawn
    } cases[] = {
        {{"--seed=4000000123"}, "Game seed 4000000123 (--seed)"},
        {{}, nullptr},
    };
    for (const auto& c : cases) {
        Folder home;
        home.write("scripts/main.js", R"(
            sim.systemName = 'seed test';
            sim.planets = [{name: 'Home', generator: {biome: 'earth', radius: 150, detail: 'quick'}}];
            sim.onReady = function () {
                server.writeReplay('seeded', 'replay');
                console.log('written ' + server.checkReplayReady('seeded.qvr.gz', 'seeded.qvr.info.json'));
                server.exit();
            };
            sim.create();
        )");
        std::vector<std::string> arguments = scriptedRun(home, freePort());
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ServerRun run(home, arguments);
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.finish(), 0) << run.output;
        ASSERT_NE(run.output.find("written true"), std::string::npos) << run.output;
        std::string seed;
        if (c.line) {
            EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
            seed = "4000000123";
        } else {
            const size_t at = run.output.find("Game seed ");
            ASSERT_NE(at, std::string::npos) << run.output;
            std::istringstream(run.output.substr(at + 10)) >> seed;
            EXPECT_NE(run.output.find("Game seed " + seed + " (drawn)"), std::string::npos) << run.output;
        }
        std::ifstream in(home.path("out/seeded.qvr.info.json"));
        std::stringstream text;
        text << in.rdbuf();
        const ky::Json info = ky::Json::parse(text.str());
        EXPECT_EQ(info.get("seed").toNumber(-1), std::stod(seed)) << text.str();
    }
}

// Version strings and the log threshold, read at construction; each run is
// ended by SIGINT once its port is open.
TEST(ServerRun, VersionStringsAndTheLogThreshold)
{
    const struct {
        std::vector<std::string> arguments;
        const char* buildIdLine;
        bool labelled;  // lines at INFO carry the time stamp and level
    } cases[] = {
        {{}, "Loaded buildID 20181219000000", true},
        {{"--version=1.2"}, "Loaded buildID 201812191.2", true},
        {{"--build-id=77", "--version=1.2"}, "Loaded version 77", true},
        {{"--log-threshold=x"}, "Loaded buildID ", false},
        {{"--log-threshold=9"}, "Loaded buildID ", true},
        {{"--log-threshold=-3"}, "Loaded buildID ", false},
    };
    for (const auto& c : cases) {
        Folder home;
        const uint16_t port = freePort();
        std::vector<std::string> arguments = {"--headless", "--port=" + std::to_string(port),
                                              "--output-dir=" + home.path("out")};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ServerRun run(home, arguments);
        ASSERT_TRUE(run.started);
        ASSERT_TRUE(run.waitFor("open in listen mode 3")) << run.output;
        kill(run.pid, SIGINT);
        EXPECT_EQ(run.finish(), 0) << run.output;
        EXPECT_NE(run.output.find(c.buildIdLine), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find(" INFO Loaded version") != std::string::npos, c.labelled) << run.output;
    }
}

// The "server" module in the program: a real client logs in, its message
// reaches the script and the script's answer reaches it; its going ends the
// game through the script.
TEST(ServerRun, ScriptsHearAClientThroughTheServerModule)
{
    Folder home;
    home.write("scripts/main.js", R"(
        server.onConnect = function (client, reconnected) {
            console.log('client ' + client.name + ' ' + reconnected + ' ' + server.clients.length);
            client.onMessage = function (m) { client.message({echo: m}); };
            client.onDisconnect = function () {
                console.log('client gone');
                server.writeReplay('../escape', '');
                server.exit();
            };
        };
        console.log('outside the output folder: ' + server.checkReplayReady('/etc/passwd', ''));
    )");
    const uint16_t port = freePort();
    ServerRun run(home, scriptedRun(home, port));
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.waitFor("open in listen mode 3")) << run.output;

    std::unique_ptr<net::SocketFactory> sockets = net::createSocketFactory();
    std::unique_ptr<ky::WaitMinder> clock = ky::WaitMinder::create();
    QVEntityHistoryFactory histories;
    {
        servertest::TestClient client(*sockets, *clock, histories);
        ASSERT_TRUE(client.login(port, "observer"));
        ASSERT_TRUE(run.waitFor("client observer false 1")) << run.output;
        ClientCommand text;
        text.set(ClientCommand::Message, std::string(R"({"hello": 1})"));
        ASSERT_TRUE(client.send(text));
        ServerMessage answer;
        ASSERT_TRUE(client.waitForMember(ServerMessage::Message, &answer));
        EXPECT_EQ(std::get<ServerMessage::Message>(answer.value), R"({"echo":{"hello":1}})");
        client.closeSocket();
    }
    EXPECT_EQ(run.finish(), 0) << run.output;
    expectInOrder(run.output, {"outside the output folder: false", "client gone", "Refused the replay name",
                               "Script requested exit:", "Starting exit process", "requesting exit"});
    EXPECT_FALSE(fs::exists(home.path("escape.qvr.gz")));
}

// The server module's host on a private server: no online service, so the
// ladder maps are null; a write needs a history, and a failed one leaves no
// file behind.
TEST(ServerRun, TheServerModulesHostOnAPrivateServer)
{
    Folder home;
    home.write("scripts/main.js", R"(
        console.log('ladder maps ' + JSON.stringify(server.getLadderMaps()));
        server.maxClients = 4;
        console.log('max clients ' + server.maxClients);
        server.setGameState('lobby');
        server.disableWriteReplay();
        server.writeReplay();
        console.log('after the switched-off write');
        server.writeReplay('final', 'ranked');
        console.log('ready ' + server.checkReplayReady('final.qvr.gz', 'final.qvr.info.json'));
        server.exit();
    )");
    ServerRun run(home, scriptedRun(home, freePort()));
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.finish(), 0) << run.output;
    expectInOrder(run.output, {"ladder maps null", "max clients 4", "Setting game state to: lobby",
                               "Script requested disableWriteReplay", "after the switched-off write",
                               "Writing replay file " + (fs::path(home.path("out")) / "final.qvr.gz").string(),
                               "Error writing replay or header JSON", "ready false", "Script requested exit:"});
    EXPECT_EQ(run.output.find("Writing replay file " + (fs::path(home.path("out")) / "replay.qvr.gz").string()),
              std::string::npos)
        << run.output;
    EXPECT_FALSE(fs::exists(home.path("out/final.qvr.gz")));
    EXPECT_FALSE(fs::exists(home.path("out/final.qvr.info.json")));
}

}  // namespace

// The options that make a scripted run an official server of the fake
// online service.
std::vector<std::string> officialRun(const Folder& home, uint16_t port, const onlinetest::FakeOnlineService& service,
                                     const std::string& secret)
{
    std::vector<std::string> arguments = scriptedRun(home, port);
    for (std::string a : std::vector<std::string>{"--trelnet-url=" + service.base() + "/svc",
                                                  "--monitor-url=" + service.base() + "/mon",
                                                  "--trelnet-secret=" + secret, "--server-id=srv-run",
                                                  "--lobby-id=lobby-run"})
        arguments.push_back(a);
    return arguments;
}

// A game client that logs in with a ticket, once the official server's port
// takes players.
class TicketClient {
public:
    bool login(ServerRun& run, uint16_t port, const std::string& ticket)
    {
        LoginAcceptance acceptance;
        return run.waitFor("open in listen mode 2") && client.connect(port) &&
               client.sendLogin({"someone", ticket, "{}"}) && client.waitForAcceptance(acceptance);
    }

private:
    std::unique_ptr<net::SocketFactory> sockets = net::createSocketFactory();
    std::unique_ptr<ky::WaitMinder> clock = ky::WaitMinder::create();
    QVEntityHistoryFactory histories;
    servertest::TestClient client{*sockets, *clock, histories};
};

// An official server against fakes of its services: the port takes players
// once the online-service worker is ready, a login's ticket is redeemed into
// the player's record, the scripts' state and increments reach the service,
// a ladder result is posted and its outcome reaches the script, and the exit
// lets the worker finish cleanly. No secret or ticket reaches the output, the
// log file or the traffic log.
TEST(ServerRun, AnOfficialServerTalksToItsOnlineServices)
{
    onlinetest::FakeOnlineService service;
    Folder home;
    home.write("scripts/main.js", R"(
        server.beacon = {name: 'run game'};
        server.onConnect = function (client) {
            console.log('player ' + client.name + ' online ' + client.isTrelnetUser +
                        ' wins ' + client.statistics.wins);
            client.incrementStatistic('kills', 2);
            client.incrementStatistic('kills', 3);
            server.setGameState('playing');
            server.onLadderGameMarkedComplete = function (ok) {
                console.log('ladder reported ' + ok);
                server.exit();
            };
            server.markLadderGameComplete([client], [], 'ranked 1v1', 600, 610, 1, 2, 3, 4);
        };
    )");
    const uint16_t port = freePort();
    const std::string secret = "S3CRET-for-the-run";
    const std::string ticket = "tkt&9=zz";
    std::vector<std::string> arguments = officialRun(home, port, service, secret);
    arguments.push_back("--matchmaking-url=" + service.base());
    arguments.push_back("--log-network-traffic=" + home.path("traffic.log"));
    ServerRun run(home, arguments);
    ASSERT_TRUE(run.started);
    TicketClient client;
    ASSERT_TRUE(client.login(run, port, ticket)) << run.output;
    ASSERT_TRUE(run.waitFor("Trelnet shutdown")) << run.output;
    EXPECT_EQ(run.finish(), 0) << run.output;

    // A race in the program's threads, in a build that looks for them.
    EXPECT_EQ(run.output.find("WARNING: ThreadSanitizer"), std::string::npos) << run.output;
    const std::string player = onlinetest::FakeOnlineService::idFor(ticket);
    expectInOrder(run.output, {"Game port " + std::to_string(port) + " open in listen mode 1",
                               "Game port " + std::to_string(port) + " open in listen mode 2",
                               "player someone online true wins 3", "ladder reported true",
                               "Starting exit process", "Shutting down server", "Shutting down trelnet",
                               "Trelnet shutdown cleanly", "requesting exit"});
    const auto redeemed = service.requests("/GameServer/RedeemGameTicket");
    ASSERT_EQ(redeemed.size(), 1u);
    EXPECT_EQ(redeemed[0].param("ticket"), ticket);
    EXPECT_EQ(redeemed[0].secret, secret);
    bool playing = false, titled = false;
    for (const auto& r : service.requests("/Monitor/UpdateStatus_v2")) {
        playing = playing || r.body.find("\"State\":\"playing\"") != std::string::npos;
        titled = titled || r.body.find(R"("TitleData":"{\"name\":\"run game\"}")") != std::string::npos;
    }
    EXPECT_TRUE(playing);
    EXPECT_TRUE(titled);
    const auto increments = service.requests("/PlayerStatistics/SetPlayerStatistics");
    ASSERT_EQ(increments.size(), 1u);
    EXPECT_EQ(increments[0].body, "{\"TrelId\":\"" + player + "\",\"PlayerStatistics\":{\"kills\":5}}\n");
    const auto ladder = service.requests("/MM/GameCompleted");
    ASSERT_EQ(ladder.size(), 1u);
    EXPECT_EQ(ladder[0].body.rfind("LobbyId=lobby-run&GameType=ranked%201v1&Version=", 0), 0u) << ladder[0].body;
    EXPECT_NE(ladder[0].body.find("&Team0=" + player + "&WinningTeam=0&Duration=600"), std::string::npos);
    EXPECT_EQ(ladder[0].secret, secret);

    std::string logs = run.output;
    for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
        if (!entry.is_regular_file() || entry.path().extension() == ".js")
            continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        logs += text.str();
    }
    EXPECT_NE(logs.find("recv("), std::string::npos) << "the traffic log holds the game port's traffic";
    for (const std::string& hidden : {secret, ticket, std::string("tkt%26"), std::string("X-SecretKey"),
                                      std::string("X-Authorization")})
        EXPECT_EQ(logs.find(hidden), std::string::npos) << hidden;
}

// The traffic log belongs to official servers: one that cannot be opened
// ends the set-up before the port opens; a private server never opens one.
TEST(ServerRun, TheTrafficLogOnlyOnOfficialServers)
{
    onlinetest::FakeOnlineService service;
    {
        Folder home;
        std::vector<std::string> arguments = officialRun(home, freePort(), service, "x");
        arguments.push_back("--log-network-traffic=" + home.path("missing/dir/traffic.log"));
        ServerRun run(home, arguments);
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.finish(), 1) << run.output;
        EXPECT_NE(run.output.find("Could not open " + home.path("missing/dir/traffic.log")), std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("open in listen mode"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("requesting exit"), std::string::npos) << run.output;
    }
    {
        Folder home;
        std::vector<std::string> arguments = scriptedRun(home, freePort());
        arguments.push_back("--lobby-id=l");  // without the rest: a private server
        arguments.push_back("--log-network-traffic=" + home.path("traffic.log"));
        ServerRun run(home, arguments);
        ASSERT_TRUE(run.started);
        ASSERT_TRUE(run.waitFor("open in listen mode 3")) << run.output;
        kill(run.pid, SIGINT);
        EXPECT_EQ(run.finish(), 0) << run.output;
        EXPECT_FALSE(fs::exists(home.path("traffic.log")));
        EXPECT_EQ(run.output.find("Shutting down trelnet"), std::string::npos) << run.output;
    }
}

// A private server's beacon goes to the community list with the region the
// operator named; a null beacon posts nothing.
TEST(ServerRun, APrivateServersBeaconReachesTheCommunityList)
{
    onlinetest::FakeOnlineService service;
    Folder home;
    home.write("scripts/main.js", R"(
        server.beacon = {name: 'open game'};
        server.beacon = null;
        console.log('beacons set');
    )");
    const uint16_t port = freePort();
    std::vector<std::string> arguments = scriptedRun(home, port);
    arguments.push_back("--community-servers-url=" + service.base() + "/api/servers/beacon");
    arguments.push_back("--community-server-region=eu-west");
    arguments.push_back("--version=9.1");
    ServerRun run(home, arguments);
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.waitFor("open in listen mode 3")) << run.output;
    ASSERT_TRUE(service.waitFor("/api/servers/beacon", 1));
    kill(run.pid, SIGINT);
    EXPECT_EQ(run.finish(), 0) << run.output;
    const auto posts = service.requests("/api/servers/beacon");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body, R"({"beacon":{"name":"open game","region":"eu-west"},"port":)" + std::to_string(port) +
                                 R"(,"version":"9.1"})");
    EXPECT_FALSE(posts[0].hasSecret);
}

// A departure the service never answers: the exit waits its 5 seconds for the
// worker, cancels what is left and goes on.
TEST(ServerRun, AnOfficialServersExitStopsAStuckWorkerAtItsLimit)
{
    onlinetest::FakeOnlineService service;
    service.hold("/GameServer/PlayerLeft");
    Folder home;
    home.write("scripts/main.js", "server.onConnect = function () { server.exit(); };");
    const uint16_t port = freePort();
    ServerRun run(home, officialRun(home, port, service, "x"));
    ASSERT_TRUE(run.started);
    TicketClient client;
    ASSERT_TRUE(client.login(run, port, "a-ticket")) << run.output;
    ASSERT_TRUE(run.waitFor("Trelnet shutdown")) << run.output;
    service.release();
    EXPECT_EQ(run.finish(), 0) << run.output;
    expectInOrder(run.output, {"Shutting down server", "GameServer/PlayerLeft", "Shutting down trelnet",
                               "Trelnet shutdown hard", "requesting exit"});
}
