// The local server: the child's command line (a table), and the real
// `server` program started by "localserver.startGame" from a page, through
// the platform's launcher on a real background worker. It listens on
// 127.0.0.1 alone, its exit reaches the page as "local_server_exited" once,
// detach leaves it running and reset stops it.
#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "OnlineFixture.h"
#include "client/online/LocalServer.h"
#include "ky/SubprocessLauncher.h"
#include "vorl/threads/ThreadPool.h"

namespace {

namespace fs = std::filesystem;
using client::LocalServerLaunch;
using client::test::OnlineFixture;
using Args = std::vector<std::string>;

LocalServerLaunch baseLaunch()
{
    LocalServerLaunch l;
    l.gameMode = "G";
    l.userDataDirectory = "/home/p/.local/share/Quorvant";
    l.downloadDirectory = "/home/p/.local/share/Quorvant/download";
    l.trelNetUrl = "https://svc.example";
    return l;
}

const Args kBase = {"--headless",    "--allow-lan", "--game-mode", "G", "--enable-crash-reporting", "--disable-replays",
                    "--output-dir",  "/home/p/.local/share/Quorvant", "--download-dir",
                    "/home/p/.local/share/Quorvant/download", "--replay-filename", "UTCTIMESTAMP"};

Args plus(Args a, const Args& more)
{
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

TEST(LocalServerArguments, TheCommandLineFollowsTheLaunchInTheServersOrder)
{
    struct Case {
        const char* name;
        std::function<void(LocalServerLaunch&)> change;
        Args expected;
    };
    const Case kCases[] = {
        {"nothing", [](LocalServerLaunch&) {}, kBase},
        {"a port", [](LocalServerLaunch& l) { l.options.port = "25000"; }, plus(kBase, {"--port=25000"})},
        // The child is told the port the client reports.
        {"a bad port", [](LocalServerLaunch& l) { l.options.port = "80a"; }, plus(kBase, {"--port=20545"})},
        {"some of the configuration",
         [](LocalServerLaunch& l) { l.serverConfig = ky::Json::parse(R"({"ServerId": 12, "LobbyId": "L"})"); },
         plus(kBase, {"--server-id", "12", "--lobby-id", "L"})},
        {"two zip mounts",
         [](LocalServerLaunch& l) { l.zipMounts = ky::Json::parse(R"([["/a.zip", "/x/"], ["/b b.zip", "/"]])"); },
         plus(kBase, {"--mount-zips", R"([["/a.zip","/x/"],["/b b.zip","/"]])"})},
        {"a session", [](LocalServerLaunch& l) { l.useTrelNet = true; },
         plus(kBase, {"--trelnet-url", "https://svc.example", "--monitor-url", "https://svc.example"})},
        {"everything",
         [](LocalServerLaunch& l) {
             l.options = {true, true, true, true, "http://s/", "9229", "7000"};
             l.zipMounts = ky::Json::parse(R"([["/z.zip", "/"]])");
             l.loadReplay = true;
             l.replayName = "r 1";
             l.useTrelNet = true;
             l.mtEnabled = true;
             l.serverConfig = ky::Json::parse(R"({"ServerId": "S", "ServerKey": "K", "LobbyId": "L", "Ticket": "T"})");
         },
         {"--headless", "--allow-lan", "--game-mode", "G", "--enable-crash-reporting", "--enable-full-memory-minidump",
          "--disable-replays", "--output-dir", "/home/p/.local/share/Quorvant", "--download-dir",
          "/home/p/.local/share/Quorvant/download", "--replay-filename", "UTCTIMESTAMP", "--mount-zips", R"([["/z.zip","/"]])", "--content-dev",
          "--scripturl", "http://s/", "--load-replay", "r 1", "--trelnet-url", "https://svc.example", "--monitor-url",
          "https://svc.example", "--mt-enabled", "--server-id", "S", "--trelnet-secret", "K", "--lobby-id", "L",
          "--debug-port=9229", "--port=7000", "--ai-log", "--ai-debug"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LocalServerLaunch l = baseLaunch();
        c.change(l);
        EXPECT_EQ(client::buildLocalServerArguments(l), c.expected);
    }
    // The secret never shows in a log line.
    const std::string line = client::loggableCommandLine("/bin/server", {"--trelnet-secret", "K3y", "--port=1"});
    EXPECT_EQ(line.find("K3y"), std::string::npos);
    EXPECT_NE(line.find("--trelnet-secret ********"), std::string::npos);
}

TEST(LocalServerArguments, ThePortIsDecimalFromOneTo65535ElseTheDefault)
{
    const std::pair<std::optional<std::string>, uint16_t> kCases[] = {
        {std::nullopt, 20545}, {"", 20545},    {"8000", 8000},   {"1", 1},       {"65535", 65535},
        {"0", 20545},          {"65536", 20545}, {"80a", 20545}, {"-1", 20545},  {"99999999999", 20545},
        {" 80", 20545},
    };
    for (const auto& [text, port] : kCases) {
        SCOPED_TRACE(text.value_or("(none)"));
        EXPECT_EQ(client::localServerPortOf(text), port);
    }
}

// A /proc file's text; empty when its process ended while it was read
// (the read then fails with ESRCH, which the stream reports by throwing).
std::string readProcFile(std::ifstream& in)
{
    try {
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return std::string();
    }
}

// Children of this process whose command line holds `needle`.
std::vector<pid_t> childrenWith(const std::string& needle)
{
    std::vector<pid_t> out;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            const pid_t pid = atoi(e->d_name);
            if (pid <= 0)
                continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            const std::string text = readProcFile(stat);
            const size_t close = text.rfind(')');
            char state = 0;
            int ppid = 0;
            if (close == std::string::npos || sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) != 2 ||
                ppid != getpid() || state == 'Z')
                continue;
            std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline");
            const std::string line = readProcFile(cmd);
            if (line.find(needle) != std::string::npos)
                out.push_back(pid);
        }
        closedir(d);
    }
    return out;
}

// The children once one holds `needle`: a child just forked shows its
// parent's command line until its exec. Gives up after a minute.
std::vector<pid_t> waitForChildrenWith(const std::string& needle)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    std::vector<pid_t> found;
    while ((found = childrenWith(needle)).empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    return found;
}

// Whether a TCP connection to address:port is accepted.
bool accepts(uint32_t address, uint16_t port)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(port);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// An IPv4 address of this machine other than loopback; 0 when it has none.
uint32_t otherAddress()
{
    ifaddrs* list = nullptr;
    uint32_t found = 0;
    if (getifaddrs(&list) != 0)
        return 0;
    for (ifaddrs* i = list; i && !found; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET) {
            const uint32_t a = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
            if ((ntohl(a) >> 24) != 127)
                found = a;
        }
    freeifaddrs(list);
    return found;
}

class LocalServer : public OnlineFixture {
protected:
    void SetUp() override
    {
        OnlineFixture::SetUp();
        if (HasFatalFailure())
            return;
        program = (fs::path(qvtest::clientProgram()).parent_path() / "server").string();
        out = browser->home.path("local-server-out");
        fs::create_directories(out);
        localServerContext.userDataDirectory = out;
        localServerContext.downloadDirectory = out;
    }
    void TearDown() override
    {
        services.reset();
        worker.reset();
        OnlineFixture::TearDown();
    }
    // The real provider over the platform's launcher; launches on a worker.
    void useRealServer(uint16_t port)
    {
        worker = std::make_unique<vorl::ThreadPool>(1, "BGTaskQueue");
        backgroundQueue = worker.get();
        localServerOptions.port = std::to_string(port);
        services->localServerProvider =
            client::createLocalServerProvider(browser->platform->getSubprocessLauncher(), program);
    }
    ky::Json startAndWait(const std::string& args) { return callAndWait("localserver.startGame", args); }
    std::string status() { return callBinding("localserver.status", "").toString(); }

    std::string program, out;
    std::unique_ptr<vorl::ThreadPool> worker;
};

TEST_F(LocalServer, ALocalGameListensOnLoopbackAloneAndItsEndIsHeardOnce)
{
    EXPECT_EQ(status(), "null");
    const uint16_t port = servertest::freePort();
    useRealServer(port);
    const ky::Json started = startAndWait(", 'Config', false, ''");
    ASSERT_TRUE(started.get("success").toBool(false)) << started.toString("null");
    const ky::Json where = ky::Json::parse(started.get("result").toString());
    EXPECT_EQ(where.get("ServerHostname").toString(), "localhost");
    EXPECT_EQ(where.get("ServerPort").toNumber(), port);
    EXPECT_FALSE(where.has("Ticket"));
    ky::Json running = ky::Json::parse(status());
    EXPECT_FALSE(running.get("exited").toBool(true));
    EXPECT_EQ(running.get("port").toNumber(), port);
    EXPECT_EQ(running.get("last_line").type(), ky::Json::TYPE_String) << status();
    // The start-game event went out beside it, fire and forget.
    ASSERT_TRUE(runUntil([&] { return stub.count() == 1; }));
    const client::test::StubRequest event = stub.last();
    EXPECT_EQ(event.method, "POST");
    EXPECT_EQ(event.target, "/PlayerStatistics/EventStartGame");
    EXPECT_EQ(event.header("Content-Type"), "text/plain");
    EXPECT_EQ(event.header("User-Agent"), "QV/CURL/windows/Trelnet/1.2 dev");
    EXPECT_TRUE(event.has("X-Authorization"));
    EXPECT_EQ(event.header("X-Authorization"), "");
    // The real server, given its checked arguments as a vector.
    const std::vector<pid_t> children = waitForChildrenWith("--port=" + std::to_string(port));
    ASSERT_EQ(children.size(), 1u);
    ASSERT_TRUE(runUntil([&] { return accepts(htonl(INADDR_LOOPBACK), port); }));
    if (const uint32_t other = otherAddress()) {
        EXPECT_FALSE(accepts(other, port)) << "the local server answers on another address";
    }
    // It ends by itself: the page hears it once, and the status says so.
    kill(children[0], SIGTERM);
    ASSERT_TRUE(runUntil([&] { return signals("local_server_exited") == 1; }));
    EXPECT_TRUE(log.contains("sending local_server_exited signal"));
    // Its last words are read in before the status tells them: a log line
    // of its own (the server logs as it goes down).
    const ky::Json ended = ky::Json::parse(status());
    EXPECT_TRUE(ended.get("exited").toBool(false));
    EXPECT_EQ(ended.get("port").toNumber(), port);
    EXPECT_TRUE(client::isLocalServerLogLine(ended.get("last_line").toString())) << status();
    EXPECT_EQ(services->exitSignalsSent, 1);

    // A detached server runs on, and its end is nobody's business.
    ASSERT_TRUE(startAndWait(", 'Config', false, ''").get("success").toBool(false));
    const std::vector<pid_t> second = waitForChildrenWith("--port=" + std::to_string(port));
    ASSERT_EQ(second.size(), 1u);
    callBinding("localserver.detach", "");
    EXPECT_EQ(status(), "null");
    EXPECT_EQ(services->localServerExitWatch, nullptr);
    ASSERT_TRUE(runUntil([&] { return accepts(htonl(INADDR_LOOPBACK), port); }));
    kill(second[0], SIGKILL);
    ASSERT_TRUE(runUntil([&] { return !accepts(htonl(INADDR_LOOPBACK), port); }));

    // Reset stops the held one before it returns.
    ASSERT_TRUE(startAndWait(", 'Config', true, '{\"LobbyId\": \"L1\", \"Ticket\": \"t\"}'").get("success").toBool(false));
    ASSERT_TRUE(runUntil([&] { return accepts(htonl(INADDR_LOOPBACK), port); }));
    callBinding("localserver.reset", "");
    EXPECT_EQ(status(), "null");
    EXPECT_TRUE(childrenWith("--port=" + std::to_string(port)).empty());
    EXPECT_FALSE(accepts(htonl(INADDR_LOOPBACK), port));
    EXPECT_EQ(services->exitSignalsSent, 1);
    EXPECT_EQ(signals("local_server_exited"), 1);
}

TEST_F(LocalServer, StartsWithoutAServerOrCancelledAnswerNothingAndLeaveNoChild)
{
    // No server program: an empty "result" and no "success".
    const ky::Json none = startAndWait(", 'Config', false, ''");
    EXPECT_FALSE(none.has("success"));
    EXPECT_EQ(none.get("result").toString("x"), "");
    EXPECT_EQ(status(), "null");
    // A configuration that is no JSON starts nothing.
    EXPECT_EQ(callBinding("localserver.startGame", ", 'Config', false, '{oops'").toNumber(-1), 0);

    // Cancelled before the launch: nothing is started. Cancelled between
    // the launch and its report: the child is stopped. Neither answers.
    // The background queue is the test's here, run when the test says.
    services->localServerProvider =
        client::createLocalServerProvider(browser->platform->getSubprocessLauncher(), program);
    for (bool launchFirst : {false, true}) {
        SCOPED_TRACE(launchFirst ? "after the launch" : "before the launch");
        const uint16_t port = servertest::freePort();
        client::LocalServerLaunch launch;
        launch.gameMode = "Config";
        launch.options.port = std::to_string(port);
        launch.userDataDirectory = launch.downloadDirectory = out;
        bool handedOver = false;
        const size_t before = results().size();
        auto* call = new client::PendingLocalServerStartGame(*services, int64_t(panel->id),
                                                             services->localServerProvider.get(), launch,
                                                             [&](std::unique_ptr<client::LocalServerProcess>) {
                                                                 handedOver = true;
                                                             });
        EXPECT_EQ(call->getArguments(), client::buildLocalServerArguments(launch));
        if (launchFirst) {
            background.run();  // the launch; its report waits on the main queue
            EXPECT_EQ(waitForChildrenWith("--port=" + std::to_string(port)).size(), 1u);
        }
        call->cancel();
        background.run();
        queue.run();
        EXPECT_FALSE(handedOver);
        EXPECT_TRUE(childrenWith("--port=" + std::to_string(port)).empty());
        EXPECT_EQ(results().size(), before);
    }
    EXPECT_EQ(services->liveCalls(), 0u);
}

}  // namespace
