// The local server's command line and port: every option in its place, one
// argument each, values unchanged (blanks, quotes and shell characters
// included: nothing goes through a shell); missing server-config members
// travel as null; port texts outside 0 to 65535 give the default. The child
// itself runs in the page game test (gl/ClientPageGameTest.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/game/LocalServer.h"
#include "ky/Json.h"

namespace {

using client::LocalServerEnvironment;
using client::LocalServerStart;
using Args = std::vector<std::string>;

TEST(LocalServer, TheArgumentsCarryEachOptionInOrderWithValuesUnchanged)
{
    LocalServerEnvironment env;
    env.userDataDirectory = "/home/a b/.local/share/Quorvant";
    env.downloadDirectory = "/home/a b/.local/share/Quorvant/download";

    LocalServerStart plain;
    plain.gameMode = "Config";
    const Args base = {"--headless", "--allow-lan", "--game-mode", "Config", "--enable-crash-reporting",
                       "--disable-replays", "--output-dir", env.userDataDirectory, "--download-dir",
                       env.downloadDirectory};
    EXPECT_EQ(client::localServerArguments(plain, env), base);

    LocalServerEnvironment all = env;
    all.zipMountsJson = R"([["/z/a.zip","/"]])";
    all.fullMemoryMinidump = all.contentDev = all.aiLog = all.aiDebug = true;
    all.scriptUrlGiven = all.debugPortGiven = all.portGiven = true;
    all.scriptUrl = "http://x/$(rm -rf ~); `id`";
    all.debugPort = "9000";
    all.port = "80a";
    all.trelNetUrl = "https://api.quorvant.net";
    LocalServerStart full;
    full.gameMode = "Ladder 1v1";
    full.mtEnabled = full.useTrelNet = full.loadReplay = true;
    full.replayName = "my \"best\" game";
    full.serverConfig = ky::Json::parse(R"({"ServerId": "srv-1", "ServerKey": 42, "Ticket": "t"})");
    const Args want = {"--headless", "--allow-lan", "--game-mode", "Ladder 1v1", "--enable-crash-reporting",
                       "--enable-full-memory-minidump", "--disable-replays", "--output-dir", env.userDataDirectory,
                       "--download-dir", env.downloadDirectory, "--mount-zips", R"([["/z/a.zip","/"]])",
                       "--content-dev", "--scripturl", "http://x/$(rm -rf ~); `id`", "--load-replay",
                       "my \"best\" game", "--trelnet-url", "https://api.quorvant.net", "--monitor-url",
                       "https://api.quorvant.net", "--mt-enabled", "--server-id", "srv-1", "--trelnet-secret", "42",
                       "--lobby-id", "null", "--debug-port=9000", "--port=80a", "--ai-log", "--ai-debug"};
    EXPECT_EQ(client::localServerArguments(full, all), want);

    // No zip mounts: no option for them.
    LocalServerEnvironment none = env;
    none.zipMountsJson = "[]";
    EXPECT_EQ(client::localServerArguments(plain, none), base);
}

TEST(LocalServer, PortTextsOutsideTheirRangeGiveTheDefault)
{
    const struct {
        const char* text;
        uint16_t port;
    } cases[] = {{"8000", 8000}, {"0", 0}, {"65535", 65535}, {"0065535", 65535}, {"65536", 20545},
                 {"80a", 20545}, {"-1", 20545}, {"", 20545}, {" 80", 20545}, {"99999999999999999999", 20545}};
    for (const auto& c : cases)
        EXPECT_EQ(client::localServerPort(c.text), c.port) << c.text;
}

}  // namespace
