// The client game in this process joined to a real `server` (a child
// process on loopback, the stock rules with --test-config and a test
// script's additions) through the interface's bindings, as QV joins a game:
// it logs in as an observer, follows the AI game live, seeks back, pauses
// and goes live again, its stream's histories equal the reference reader's
// of the same records and its objects exist exactly for the entities alive
// at the displayed time; statistics, the landing message, server mods up
// and down, a refused login, ports and the LAN lookout against the server's
// beacon.
//
// One server and one client game for the suite. The suite runs in a network
// namespace of its own when it may make one, so that the server's beacon on
// UDP port 8192 meets no other; without one the lookout's test is skipped.
// Reads the stock script below the tree's root.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "cmake/TestPaths.h"
#include "ClientLogCapture.h"
#include "posix/ServerProcess.h"
#include "client/game/ClientGame.h"
#include "client/game/InterfaceStandIn.h"
#include "client/net/ServerLink.h"
#include "client/viewpoint/StatsViewpoint.h"
#include "client/viewpoint/ViewpointStandIn.h"
#include "history/EntityHistory.h"
#include "history/EntityHistoryFactory.h"
#include "history/HistoryWorld.h"
#include "ky/CommandLineOption.h"
#include "ky/Json.h"
#include "net/Socket.h"
#include "net/SocketFactory.h"
#include "render/gl/GLRendererFactory.h"
#include "server/testing/StreamReader.h"
#include "trelproto/records/ModFileData.h"
#include "vorl/fs/File.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/platform/Game.h"
#include "vorl/platform/sdl/SDLPlatform.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/resources/ModCollection.h"
#include "vorl/resources/ModCollectionImpl.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using client::ClientGame;
using Clock = std::chrono::steady_clock;

// The stock rules, then what these tests add: log the landing message and
// the mod acknowledgement, hand out the mod token, send the mods, and light
// the LAN beacon when asked.
std::string testScript(bool beacon)
{
    std::ifstream in(fs::path(qvtest::sourceDir()) / "server/media/server-script/main.js");
    std::stringstream stock;
    stock << in.rdbuf();
    return stock.str() + R"(
// --- The client game tests' additions --------------------------------------
(function () {
    var stockConnect = server.onConnect;
    server.onConnect = function (client, reconnected) {
        stockConnect(client, reconnected);
        var stockMessage = client.onMessage;
        client.onMessage = function (message) {
            var type = message && message.message_type;
            if (type === 'landing_location_selected')
                console.log('TEST landing from ' + client.name + ': ' + JSON.stringify(message.payload));
            else if (type === 'mod_data_received')
                console.log('TEST mod data received by ' + client.name);
            else if (type === 'send_mods')
                client.downloadModsFromServer();
            else if (type === 'mod_token')
                client.message({message_type: 'mod_token', payload: {auth_token: server.getMods().auth_token}});
            stockMessage(message);
        };
    };
)" + std::string(beacon ? "    server.beacon = {name: 'client test server', mode: 'observe'};\n" : "") + R"(
})();
)";
}

using servertest::freePort;
using servertest::ServerProcess;

// A network namespace of this process's own with its loopback up; false
// (nothing changed) where the process may not make one.
bool ownNetworkNamespace()
{
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq r{};
    std::strncpy(r.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(s, SIOCGIFFLAGS, &r) == 0;
    r.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = up && ioctl(s, SIOCSIFFLAGS, &r) == 0;
    close(s);
    return up;
}

class ServerGameTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        lanNamespace = ownNetworkNamespace();
        home = new fs::path(fs::temp_directory_path() / ("qvserver-game-" + std::to_string(std::random_device()())));
        fs::create_directories(*home / "data/Quorvant");
        fs::create_directories(*home / "scripts");
        std::ofstream(*home / "data/Quorvant/window_settings.json")
            << "{\"fullscreen\":false,\"maximized\":false,\"display\":0,\"size\":{\"width\":320,\"height\":240}}\n";
        std::ofstream(*home / "scripts/main.js") << testScript(lanNamespace);
        setenv("XDG_DATA_HOME", (*home / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (*home / "config").c_str(), 1);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);

        port = freePort();
        std::vector<std::string> args = {"--headless", "--test-config", "--port=" + std::to_string(port),
                                         "--scripturl=" + (*home / "scripts").string(),
                                         "--output-dir=" + (*home / "out").string(), "--time-limit", "900",
                                         "--gameover-timeout", "1", "--seed=7"};
        if (lanNamespace)
            args.push_back("--allow-lan");
        server = new ServerProcess(fs::path(qvtest::clientProgram()).parent_path() / "server", args, *home);
        ASSERT_TRUE(server->started);
        ASSERT_TRUE(server->waitFor("open in listen mode")) << server->text();

        log = new ClientLogCapture;
        static const char* const argv[] = {"client_tests", "--offline", "--no-audio"};
        std::ostringstream errors;
        ASSERT_TRUE(ky::parseCommandLine(3, argv, errors)) << errors.str();
        vorl::installGLRenderer();
        platform = new vorl::SDLPlatform("Quorvant");
        game = static_cast<ClientGame*>(vorl::GameFactorySingleton::instance()->createGame(*platform));
        game->createRenderer();
        game->setup();
        ASSERT_TRUE(runUntil([] { return game->isReady(); }));
        game->onReady();
    }
    static void TearDownTestSuite()
    {
        delete game;
        game = nullptr;
        delete platform;
        platform = nullptr;
        delete server;
        server = nullptr;
        delete log;
        std::error_code ec;
        fs::remove_all(*home, ec);
        delete home;
    }

    // The main loop's pass, with the real time since the last.
    static void frame()
    {
        static Clock::time_point last = Clock::now();
        const Clock::time_point now = Clock::now();
        const float dt = std::min(0.1f, std::chrono::duration<float>(now - last).count());
        last = now;
        platform->dispatchEvents();
        game->updateAndPresent(platform->getProfiler(), dt);
        platform->getProfiler().endFrame();
    }
    template <class F> static bool runUntil(F done, std::chrono::seconds bound = std::chrono::seconds(90))
    {
        const auto end = Clock::now() + bound;
        while (!done()) {
            if (Clock::now() > end)
                return false;
            frame();
        }
        return true;
    }
    static ky::Json call(const std::string& binding, std::vector<ky::Json> args = {})
    {
        ky::Json list = ky::Json::makeArray();
        for (const ky::Json& a : args)
            list.push_back(a);
        return game->callBinding(binding, list);
    }
    static client::ServerLink& link() { return game->getServerLink(); }
    static client::InterfaceStandIn& ui() { return game->getInterface(); }
    static size_t signals(const std::string& name)
    {
        size_t n = 0;
        for (const std::string& s : ui().signalsSent())
            n += s == name;
        return n;
    }
    static std::vector<ky::Json> messages(const std::string& type) { return ui().messagesOfType(type); }

    // Connected as an observer with the sim's stream running (each test
    // that needs it; a test that connected otherwise connects again).
    static void observe(const std::string& name = "observer")
    {
        client::ConnectionToServer* c = link().getConnection();
        if (c && c->isConnected() && c->getPlayerName() == name && link().getViewpointStandIn())
            return;
        const size_t created = signals("sim_created");
        call("net.connect", {R"({"host": "127.0.0.1", "port": )" + std::to_string(port) + R"(, "display_name": ")" +
                                 name + R"("})",
                             R"({"observer": true})"});
        ASSERT_TRUE(runUntil([&] { return signals("sim_created") > created && link().getViewpointStandIn(); }))
            << server->text();
    }

    static bool lanNamespace;
    static uint16_t port;
    static fs::path* home;
    static ServerProcess* server;
    static ClientLogCapture* log;
    static vorl::SDLPlatform* platform;
    static ClientGame* game;
};

bool ServerGameTest::lanNamespace = false;
uint16_t ServerGameTest::port = 0;
fs::path* ServerGameTest::home = nullptr;
ServerProcess* ServerGameTest::server = nullptr;
ClientLogCapture* ServerGameTest::log = nullptr;
vorl::SDLPlatform* ServerGameTest::platform = nullptr;
ClientGame* ServerGameTest::game = nullptr;

// The reference reader's histories as a timeline dump, at `endOfTime`.
std::string readerDump(const historytest::StreamReader& reader, uint64_t tableSize, int32_t endOfTime)
{
    QVEntityHistoryFactory factory;
    HistoryWorld world;
    world.endOfTime = endOfTime;
    std::vector<EntityHistory*> copies;
    for (uint64_t id = 0; id < tableSize; ++id)
        if (const EntityHistory* h = reader.history(uint32_t(id))) {
            copies.push_back(h->clone(&world));
            world.setHistory(uint32_t(id), copies.back());
        }
    std::ostringstream out;
    HistoryWorld::dumpTimeline(factory, world, out);
    for (EntityHistory* h : copies) {
        h->detachFromWorld();
        delete h;
    }
    return out.str();
}

// The stream's copy equals the reader's, and an object exists for exactly
// the entities alive at the displayed time that have one.
void expectStreamAndObjects(client::ViewpointStandIn& v, const historytest::StreamReader& reader,
                            ClientLogCapture& lines)
{
    const HistoryWorld& world = v.timescope().historyWorld();
    std::ostringstream mine;
    v.getViewpoint().dumpTimeline(mine);
    EXPECT_EQ(mine.str(), readerDump(reader, world.tableSize(), world.endOfTime));
    EXPECT_EQ(v.timescope().historyCount(), reader.heldCount());
    EXPECT_EQ(reader.faults, 0);

    const client::TimescopeTime& t = v.timescope().getTimescope();
    const int32_t low = int32_t(std::floor(t.timeUnits));
    const int32_t high = int32_t(std::ceil(t.timeUnits));
    std::set<int32_t> alive, shown;
    for (uint64_t id = 0; id < world.tableSize(); ++id) {
        const EntityHistory* h = world.history(uint32_t(id));
        if (!h || h->type() == 1 || h->type() == 12)
            continue;
        if (low >= h->spawnTime() && !(h->retireTime() != -1 && high > h->retireTime()))
            alive.insert(int32_t(id));
    }
    for (const auto& [id, object] : v.objects().living())
        shown.insert(id);
    // The sim writes no orbital parameters for a planet that orbits nothing
    // (the test system's one planet): a curve without keys, which the client
    // will not sample, so that planet has no object. It is logged; any other
    // entity alive without an object is a fault.
    std::set<int32_t> declined;
    for (int32_t id : alive) {
        if (shown.count(id))
            continue;
        const std::string line = "entity " + std::to_string(id) + " (type 8) has no keys in its orbital_parameters curve";
        if (lines.contains(line))
            declined.insert(id);
    }
    for (int32_t id : declined)
        alive.erase(id);
    EXPECT_EQ(shown, alive) << "at " << t.time << " s";
    EXPECT_LE(declined.size(), 1u);
    EXPECT_GT(alive.size(), 2u) << "two armies, a planet and the commanders at least";
}

// Feeds the reference reader every record the stream receives while it lives.
class Tap {
public:
    Tap(client::HistoryViewpoint& stream, historytest::StreamReader& reader) : stream(stream)
    {
        stream.recordTap = [&reader](const std::vector<uint8_t>& record) {
            try {
                reader.read(record);
            } catch (const std::exception&) {
                ++reader.faults;
            }
        };
    }
    ~Tap() { stream.recordTap = nullptr; }

private:
    client::HistoryViewpoint& stream;
};

TEST_F(ServerGameTest, AnObservedAIGameIsFollowedSoughtBackPausedAndLiveAgain)
{
    call("reset_game_state");  // a stream of its own, from its first record
    ASSERT_NO_FATAL_FAILURE(observe());
    client::ViewpointStandIn* v = link().getViewpointStandIn();
    historytest::StreamReader reader(link().getConnection()->historyFactory());
    // Set in the frame that made the stream, before its first record.
    client::HistoryViewpoint& ts = v->timescope();
    Tap tap(ts, reader);

    // Live: the displayed time follows the server's.
    ASSERT_TRUE(runUntil([&] { return ts.live && !ts.awaitingSync && ts.getTimescope().time > 4.0f; }))
        << server->text();
    expectStreamAndObjects(*v, reader, *log);

    // Back to one second: the stream starts there again.
    v->seekTimescope(1.0f, 0.0f);
    ASSERT_TRUE(runUntil([&] { return !ts.requestPending && !ts.awaitingSync; }));
    frame();
    frame();
    EXPECT_FLOAT_EQ(ts.getTimescope().time, 1.0f);
    EXPECT_FALSE(ts.live);
    expectStreamAndObjects(*v, reader, *log);

    // Playing from two seconds, then paused by the binding: the time stands.
    v->seekTimescope(2.0f, 1.0f);
    ASSERT_TRUE(runUntil([&] { return !ts.awaitingSync && ts.getTimescope().time > 2.2f; }));
    call("time.pause", {0});
    frame();
    const float paused = ts.getTimescope().time;
    for (int i = 0; i < 30; ++i)
        frame();
    EXPECT_EQ(ts.getTimescope().time, paused);
    expectStreamAndObjects(*v, reader, *log);

    // Live again: back at the server's time.
    v->resumeTimescope();
    v->goLive();
    client::HistoryViewer* viewer = ts.getViewer();
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(runUntil([&] {
        return !ts.awaitingSync && ts.getTimescope().time > viewer->currentTime() - 1.0f && ts.getTimescope().time > paused;
    }));
    expectStreamAndObjects(*v, reader, *log);
}

TEST_F(ServerGameTest, ArmyStatisticsForTwoTimesArriveInTheOrderAsked)
{
    ASSERT_NO_FATAL_FAILURE(observe());
    ASSERT_TRUE(runUntil([] { return link().getConnection()->historyViewer()->currentTime() > 3.5f; }));
    const size_t before = messages("async_result").size();
    const int32_t first = int32_t(call("stats.queryArmyStats", {0, 3.0}).toNumber(-1));
    const int32_t second = int32_t(call("stats.queryArmyStats", {0, 1.0}).toNumber(-1));
    ASSERT_TRUE(runUntil([&] { return messages("async_result").size() >= before + 2; })) << server->text();
    const std::vector<ky::Json> answers = messages("async_result");
    const ky::Json a = answers[before].get("payload");
    const ky::Json b = answers[before + 1].get("payload");
    EXPECT_EQ(a.get("tag").toNumber(-1), first);
    EXPECT_EQ(b.get("tag").toNumber(-1), second);
    EXPECT_TRUE(a.get("success").toBool(false));
    const ky::Json at3 = ky::Json::parse(a.get("result").toString());
    const ky::Json at1 = ky::Json::parse(b.get("result").toString());
    EXPECT_EQ(at3.get("time").toNumber(-1), 3.0);
    EXPECT_EQ(at1.get("time").toNumber(-1), 1.0);
    ASSERT_EQ(at3.get("armies").size(), 2u) << a.get("result").toString();
    EXPECT_EQ(at3.get("armies").at(0).get("name").toString(), "Warden");
    EXPECT_EQ(at3.get("armies").at(1).get("name").toString(), "Raider");
    EXPECT_GE(at3.get("armies").at(0).get("unit_count").toNumber(-1), 1);
}

TEST_F(ServerGameTest, TheLandingMessageReachesTheGameScript)
{
    ASSERT_NO_FATAL_FAILURE(observe("lander"));
    link().interfaceState.launchSite = {12.5f, -3, 250};
    link().interfaceState.launchPlanetIndex = 0;
    call("send_launch_message");
    call("launch_commander");
    EXPECT_TRUE(link().interfaceState.launched);
    ASSERT_TRUE(runUntil([] { return server->has("TEST landing from lander: "); })) << server->text();
    EXPECT_TRUE(server->has(R"(TEST landing from lander: {"location":{"x":12.5,"y":-3,"z":250},"planet_index":0})"))
        << server->text();
}

// One mod with an interface file, as the local server mods would pack it.
std::shared_ptr<modutil::LoadedRemoteModCollection> testMods(bool compress)
{
    (void)compress;  // the bundle format marks each file; these go plain
    ModFileData bundle;
    ModFileDataPackage package;
    auto file = [](const std::string& path, const std::string& text) {
        ModFileDataEntry e;
        e.fileName = path;
        e.fileBytes.assign(text.begin(), text.end());
        e.fileSize = uint32_t(text.size());
        return e;
    };
    package.entries.push_back(file("/modinfo.json", R"({"identifier": "com.test.banner", "context": "server",
        "display_name": "Banner", "author": "tests", "version": "1"})"));
    package.entries.push_back(file("/ui/mods/banner/banner.js", "var banner = 'from the server';\n"));
    bundle.packages.push_back(package);
    return modutil::loadRemoteModCollection(bundle, "server");
}

std::string readVirtual(vorl::Filesystem& fs, const std::string& path)
{
    std::unique_ptr<vorl::File> f = fs.open(path, nullptr);
    if (!f)
        return "<none>";
    std::string bytes(size_t(f->size()), '\0');
    f->read(bytes.data(), int64_t(bytes.size()));
    return bytes;
}

TEST_F(ServerGameTest, ServerModsGoUpWithTheTokenAndComeDownOnlyWithTheirConsent)
{
    ASSERT_NO_FATAL_FAILURE(observe("modder"));
    if (!link().hasModAuthToken()) {
        // Nothing to send with before the interface gave a token.
        ClientLogCapture lines;
        call("mods.sendModFileDataToServer", {""});
        EXPECT_TRUE(lines.contains("modsSendModFileDataToServer: Unable to send mod file data (No auth token)"));
    }
    bool compressAsked = false;
    link().localServerMods = [&](bool compress) {
        compressAsked = compress;
        return testMods(compress);
    };
    // Up with a wrong token: the server ignores it.
    call("mods.publishServerMods");
    EXPECT_TRUE(compressAsked) << "the server's replay version takes LZ4";
    call("mods.sendModFileDataToServer", {"not-the-token"});
    ASSERT_TRUE(runUntil([] { return server->has("Ignoring mod file data due to invalid authentication token"); }));
    EXPECT_FALSE(log->contains("not-the-token")) << "the token is never logged";

    // With the server's token: mounted there.
    const size_t tokens = messages("mod_token").size();
    call("conn_send_message", {R"({"message_type": "mod_token", "payload": {}})"});
    ASSERT_TRUE(runUntil([&] { return messages("mod_token").size() > tokens; }));
    const std::string token = messages("mod_token").back().get("payload").get("auth_token").toString();
    ASSERT_FALSE(token.empty());
    call("mods.sendModFileDataToServer", {token});
    ASSERT_TRUE(runUntil([] { return server->has("Successfully mounted mod bundle, 1 packages"); })) << server->text();
    EXPECT_FALSE(log->contains(token));
    link().localServerMods = nullptr;
    call("mods.publishServerMods");  // no local mods any more: nothing to send

    // Down, offered first: nothing mounts until the player accepts.
    vorl::Filesystem& fs = *platform->getFilesystem();
    const size_t offers = messages("server_mods_offered").size();
    call("conn_send_message", {R"({"message_type": "send_mods", "payload": {}})"});
    ASSERT_TRUE(runUntil([&] { return messages("server_mods_offered").size() > offers; }));
    EXPECT_EQ(messages("server_mods_offered").back().get("payload").get("mods").at(0).get("identifier").toString(),
              "com.test.banner");
    EXPECT_EQ(readVirtual(fs, "/ui/mods/banner/banner.js"), "<none>");
    EXPECT_EQ(call("mods.getMountedMods", {"Server", false}).toString(), R"({"mounted_mods":[]})");
    const size_t updated = signals("server_mod_info_updated");
    call("mods.acceptServerMods", {true});
    EXPECT_EQ(readVirtual(fs, "/ui/mods/banner/banner.js"), "var banner = 'from the server';\n");
    EXPECT_EQ(signals("server_mod_info_updated"), updated + 1);
    const ky::Json mounted = ky::Json::parse(call("mods.getMountedMods", {"SERVER", false}).toString());
    ASSERT_EQ(mounted.get("mounted_mods").size(), 1u);
    EXPECT_EQ(mounted.get("mounted_mods").at(0).get("display_name").toString(), "Banner");
    const ky::Json full = ky::Json::parse(call("mods.getMountedMods", {"server", true}).toString());
    EXPECT_EQ(full.get("mounted_mods").at(0).get("author").toString(), "tests");
    ASSERT_TRUE(runUntil([] { return server->has("TEST mod data received by modder"); })) << server->text();

    // Refused outright under "never": no offer, nothing new mounted.
    game->getContext().settingsStore.setValue("server_mods", "never");
    call("conn_send_message", {R"({"message_type": "send_mods", "payload": {}})"});
    ASSERT_TRUE(runUntil([] { return log->contains("The server's mods are refused: the setting server_mods is"); }));
    EXPECT_EQ(messages("server_mods_offered").size(), offers + 1);
    EXPECT_FALSE(link().hasOfferedServerMods());
    game->getContext().settingsStore.setValue("server_mods", "ask");

    // A reset drops what the server sent.
    call("reset_game_state");
    EXPECT_EQ(readVirtual(fs, "/ui/mods/banner/banner.js"), "<none>");
    EXPECT_EQ(call("mods.getMountedMods", {"server", false}).toString(), R"({"mounted_mods":[]})");
}

TEST_F(ServerGameTest, ALoginTheServerRefusesIsRejectedAndTheClientStaysUsable)
{
    // A client of the test's own holds the name; the server refuses a second
    // login with it and hangs up.
    struct Quiet : client::ConnectionToServerCallbacks {
        bool accepted = false;
        void connection_ConnectionFailed() override {}
        void connection_LoginAccepted(const std::string&, const std::string&, uint64_t) override { accepted = true; }
        void connection_LoginRejected() override {}
        void connection_Message(const ky::Json&) override {}
        void connection_Stats() override {}
        void connection_VisionBits(const BitsMessage&) override {}
        void connection_ControlBits(const BitsMessage&) override {}
        void connection_ModFileData(const ModFileData&) override {}
        void connection_GameConfig(const SystemConfig&) override {}
        void connection_SimCreated() override {}
        void connection_SimTerminated() override {}
        void connection_Disconnected() override {}
    } quiet;
    std::unique_ptr<net::SocketFactory> sockets = net::createSocketFactory();
    client::ConnectionToServer holder(*sockets, platform->getAlarmClock(), "127.0.0.1", port, "twin", "twin", "",
                                      "{}", quiet, platform->getMainThreadQueue());
    ASSERT_TRUE(runUntil([&] {
        holder.update(0.01f);
        return quiet.accepted;
    }));
    const size_t rejected = signals("login_rejected");
    call("net.connect", {R"({"host": "127.0.0.1", "port": )" + std::to_string(port) + R"(, "display_name": "twin"})",
                         "{}"});
    ASSERT_TRUE(runUntil([&] {
        holder.update(0.01f);
        return signals("login_rejected") > rejected;
    })) << server->text();
    EXPECT_TRUE(server->has("is connected with that name"));
    // And the next connection works.
    ASSERT_NO_FATAL_FAILURE(observe("after-twin"));
}

TEST_F(ServerGameTest, PortsAreRoundedAndRefusedOutsideTheirRange)
{
    const struct {
        const char* port;
        int expected;  // -1: refused, "connection_failed" at once
    } cases[] = {
        {"20545.4", 20545}, {"20545.5", 20546}, {"\"20545\"", 20545}, {"65535.4", 65535}, {"65537", -1},
        {"0", -1},          {"-3", -1},         {"1e400", -1},        {"\"not a port\"", -1}, {"null", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        const size_t failed = signals("connection_failed");
        call("net.connect", {std::string(R"({"host": "127.0.0.1", "port": )") + c.port + "}", "null"});
        if (c.expected < 0) {
            EXPECT_EQ(signals("connection_failed"), failed + 1);
            EXPECT_TRUE(log->contains("is not a port from 1 to 65535"));
        } else {
            ASSERT_NE(link().getConnection(), nullptr);
            EXPECT_EQ(link().getConnection()->getPort(), c.expected);
        }
    }
    // Parameters that are not JSON: refused the same way.
    const size_t failed = signals("connection_failed");
    call("net.connect", {"{host:", "{}"});
    EXPECT_EQ(signals("connection_failed"), failed + 1);
    call("reset_game_state");
}

TEST_F(ServerGameTest, ARefusedPortIsTriedThriceAndReportedToTheInterface)
{
    uint16_t closed = freePort();
    const size_t failed = signals("connection_failed");
    ClientLogCapture lines;
    call("net.connect", {R"({"host": "127.0.0.1", "port": )" + std::to_string(closed) + "}", "{}"});
    ASSERT_TRUE(runUntil([&] { return signals("connection_failed") > failed; }));
    EXPECT_EQ(lines.count("failed: Refused"), 3u);
    EXPECT_TRUE(lines.contains("client::ClientGame::connection_ConnectionFailed"));
    EXPECT_EQ(signals("connection_failed"), failed + 1);
}

TEST_F(ServerGameTest, PlayerDataIsForwardedWithTheContentList)
{
    // What the server logs of a login is not the player data; the connection
    // keeps the text it sends.
    const struct {
        const char* params;
        const char* playerData;
        bool warned;
        const char* sent;
    } cases[] = {
        {R"({"host": "127.0.0.1", "port": 9})", "null", false, R"({"with_content":[]})"},
        {R"({"host": "127.0.0.1", "port": 9})", "[1, 2]", true, R"({"with_content":[]})"},
        {R"({"host": "127.0.0.1", "port": 9})", "{not json", true, R"({"with_content":[]})"},
        {R"({"host": "127.0.0.1", "port": 9, "with_content": "QVExpansion1", "display_name": 7})",
         R"({"with_content": "x", "a": 1})", false, R"({"with_content":["QVExpansion1"],"a":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.playerData);
        ClientLogCapture lines;
        call("net.connect", {c.params, c.playerData});
        EXPECT_EQ(lines.contains("ERROR client::ClientGame::netConnect: Got non-object player data, discarding: "),
                  c.warned);
        ASSERT_NE(link().getConnection(), nullptr);
        EXPECT_EQ(link().getConnection()->getPlayerData(), c.sent);
    }
    EXPECT_EQ(link().getConnection()->getPlayerName(), "7");
    call("reset_game_state");
}

TEST_F(ServerGameTest, TheLookoutFindsTheServersBeacon)
{
    if (!lanNamespace)
        GTEST_SKIP() << "no network namespace of our own: the beacon's port would be shared";
    // The namespace has its loopback only: the request goes to it by unicast.
    link().lookoutAddress = 0x7f000001;
    const size_t found = messages("new_beacon").size();
    call("enable_lan_lookout");
    ASSERT_NE(link().getLanLookout(), nullptr);
    ASSERT_TRUE(runUntil([&] { return messages("new_beacon").size() > found; })) << server->text();
    const ky::Json beacon = messages("new_beacon").back().get("payload");
    EXPECT_EQ(beacon.get("host").toString(), "127.0.0.1");
    EXPECT_NE(beacon.toString().find("client test server"), std::string::npos) << beacon.toString();
    // It answers again every two seconds.
    const size_t updates = messages("update_beacon").size();
    ASSERT_TRUE(runUntil([&] { return messages("update_beacon").size() > updates; }));
    call("disable_lan_lookout");
    EXPECT_EQ(link().getLanLookout(), nullptr);
}

TEST_F(ServerGameTest, AReplayVersionOfTwoOrMoreTakesCompressedModDataAndAResetForgetsIt)
{
    call("reset_game_state");
    EXPECT_FALSE(link().getCompressedModData());
    link().connection_LoginAccepted("1.0", "b", 1);
    frame();
    EXPECT_FALSE(link().getCompressedModData());
    link().connection_LoginAccepted("1.0", "b", 2);
    frame();
    EXPECT_TRUE(link().getCompressedModData());
    call("reset_game_state");
    EXPECT_FALSE(link().getCompressedModData());
}

TEST_F(ServerGameTest, TheStatisticsOverlayShowsTheServersAndTheSimsProfilesWhileConnected)
{
    ASSERT_NO_FATAL_FAILURE(observe());
    client::ConnectionToServer* c = link().getConnection();
    // Modes 1 to 4 and back to 0 while connected.
    std::vector<int32_t> modes;
    for (int i = 0; i < 5; ++i) {
        call("game.toggleStatsPanel");
        modes.push_back(game->getStatsOverlayMode());
        if (modes.back() == 3) {
            EXPECT_EQ(game->lastFrame(), &c->getServerProfile());
        }
        if (modes.back() == 4) {
            EXPECT_EQ(game->lastFrame(), &c->getSimProfile());
            EXPECT_EQ(game->frameScale(), c->getSimProfileScale());
        }
    }
    EXPECT_EQ(modes, (std::vector<int32_t>{1, 2, 3, 4, 0}));
}

TEST_F(ServerGameTest, SimNoticesOfOneFrameApplyTerminationFirst)
{
    call("reset_game_state");
    // A sim that ends before its frame applied it: never applied, its
    // configuration dropped, "sim_terminated" still signalled.
    const size_t created = signals("sim_created"), terminated = signals("sim_terminated");
    SystemConfig config;
    config.system_name = "fleeting";
    link().connection_GameConfig(config);
    link().connection_SimCreated();
    link().connection_SimTerminated();
    frame();
    EXPECT_EQ(signals("sim_created"), created);
    EXPECT_EQ(signals("sim_terminated"), terminated + 1);
    EXPECT_EQ(game->getContext().gameConfig, nullptr);
    // A second creation before the frame keeps the newest configuration.
    config.system_name = "first";
    link().connection_GameConfig(config);
    link().connection_SimCreated();
    config.system_name = "second";
    link().connection_GameConfig(config);
    link().connection_SimCreated();
    frame();
    ASSERT_NE(game->getContext().gameConfig, nullptr);
    EXPECT_EQ(game->getContext().gameConfig->system_name, "second");
    // Ended, then made again, in one frame: the ending goes first.
    link().connection_SimTerminated();
    config.system_name = "third";
    link().connection_GameConfig(config);
    link().connection_SimCreated();
    frame();
    ASSERT_NE(game->getContext().gameConfig, nullptr);
    EXPECT_EQ(game->getContext().gameConfig->system_name, "third");
    call("reset_game_state");
    EXPECT_EQ(game->getContext().gameConfig, nullptr);
}

}  // namespace
