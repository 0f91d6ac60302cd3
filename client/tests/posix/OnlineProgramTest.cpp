// The QV program with a page of the test's own as its main page: the page
// logs in at a civetweb stub (--net-url), starts a local game, and hears it
// stop. The local server is the real `server` beside QV, listening on
// 127.0.0.1 alone.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "OnlineFixture.h"
#include "posix/QvRun.h"

namespace {

using qvtest::Folder;
using qvtest::QvRun;

const char kPage[] = R"(<!DOCTYPE html><html><body><script>
engine.on('async_result', function (t) {
    var r = JSON.parse(t);
    console.log('QVTEST result ' + t);
    if (r.tag === window.loginTag && r.success)
        engine.call('localserver.startGame', gPanelPageId, 'Config', false, '').then(function (tag) { window.startTag = tag; });
    else if (r.tag === window.startTag && r.success)
        console.log('QVTEST started ' + JSON.parse(r.result).ServerPort);
});
engine.on('process_signal', function (s) { console.log('QVTEST signal ' + s); });
engine.call('panel.ready', gPanelPageId, []);
engine.call('trelnet.authenticateWithTrelNetLogin', gPanelPageId, 'ann', 'pw').then(function (tag) { window.loginTag = tag; });
</script></body></html>)";

// A /proc file's text; empty when its process ended while it was read
// (the read then fails with ESRCH, which the stream reports by throwing).
std::string readProcText(std::ifstream& in)
{
    try {
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return std::string();
    }
}

// Processes anywhere whose command line holds `needle`.
std::vector<pid_t> processesWith(const std::string& needle)
{
    std::vector<pid_t> out;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            const pid_t pid = atoi(e->d_name);
            if (pid <= 0)
                continue;
            std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline");
            std::string line = readProcText(cmd);
            for (char& c : line)
                if (c == '\0')
                    c = ' ';
            if (line.find(needle) != std::string::npos && line.find("--headless") != std::string::npos)
                out.push_back(pid);
        }
        closedir(d);
    }
    return out;
}

bool acceptsOnLoopback(uint16_t port)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

TEST(OnlineProgram, APageInQvLogsInStartsALocalGameOnLoopbackAndHearsItStop)
{
    client::test::ServiceStub stub;
    ASSERT_NE(stub.port, 0);
    stub.reply("/", 200, R"({"SessionTicket":"qv-ticket"})");
    Folder home;
    home.write("ui/main/main.html", kPage);
    const uint16_t port = servertest::freePort();
    QvRun run(home, {"--offline", "--uiurl=" + home.path("ui"), "--net-url=" + stub.url(),
                     "--local-server-port=" + std::to_string(port)});
    ASSERT_TRUE(run.waitFor("QVTEST started " + std::to_string(port))) << run.output;
    // The login went to the stub, and the start-game event carried its ticket.
    bool sawLogin = false, sawEvent = false;
    for (const client::test::StubRequest& r : stub.all()) {
        sawLogin = sawLogin || (r.target == "/GC/Authenticate" && r.body.find("\"TrelName\":\"ann\"") != std::string::npos);
        sawEvent = sawEvent || (r.target == "/PlayerStatistics/EventStartGame" && r.header("X-Authorization") == "qv-ticket");
    }
    EXPECT_TRUE(sawLogin);
    EXPECT_TRUE(run.waitFor("Starting local server: "));
    EXPECT_EQ(run.output.find("pw\""), std::string::npos);  // the password is never logged
    const std::string needle = "--port=" + std::to_string(port);
    std::vector<pid_t> server;
    ASSERT_TRUE(run.waitFor("open in listen mode 3")) << run.output;
    server = processesWith(needle);
    ASSERT_EQ(server.size(), 1u);
    EXPECT_TRUE(acceptsOnLoopback(port));
    kill(server[0], SIGTERM);
    EXPECT_TRUE(run.waitFor("QVTEST signal local_server_exited")) << run.output;
    EXPECT_TRUE(run.waitFor("sending local_server_exited signal"));
    for (const client::test::StubRequest& r : stub.all())
        sawEvent = sawEvent || (r.target == "/PlayerStatistics/EventStartGame" && r.header("X-Authorization") == "qv-ticket");
    EXPECT_TRUE(sawEvent);
    run.send("exit");
    EXPECT_EQ(run.finish(), 0) << run.output;
}

}  // namespace
