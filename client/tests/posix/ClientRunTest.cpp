// The QV program run as a child process on SDL's offscreen driver and Mesa:
// it starts through the engine main with the "Quorvant" factory, opens its
// window, becomes ready, runs its frames and quits on the console's "exit";
// bad command lines, the fatal-error options, the local store lock, the
// version files, the log threshold, the boot settings and the community-mod
// downloads (from civetweb on loopback) as a player or operator meets them.
#include <civetweb.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "net/tests/StopHttpServer.h"
#include "posix/QvRun.h"

namespace {

using qvtest::Folder;
using qvtest::QvRun;
namespace fs = std::filesystem;

// Everything the client logs up to its readiness: the globals script is the
// last thing said before the first frame's work.
constexpr const char kReady[] = "gModsUrl = ";

TEST(ClientRun, OfflineStartsBecomesReadyAndQuitsOnTheConsolesExit)
{
    Folder home;
    // A local server program that exists (any file does).
    QvRun run(home, {"--offline", std::string("--local-server=") + qvtest::clientProgram()});
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.waitFor(kReady)) << run.output;
    run.send("help");
    ASSERT_TRUE(run.waitFor("Available Commands: ")) << run.output;
    run.send("exit");
    EXPECT_EQ(run.finish(), 0) << run.output;

    // The start in order: the factory's game, its version files, the log
    // file, the content, audio on the disk driver, the interface's readiness
    // and the globals script.
    size_t at = 0;
    const std::string localServer = "Using local server at " + qvtest::clientProgram() + "\n";
    for (const char* step : {"Loaded build_id 20190216", "Loaded build ", "Loaded version ", "Requires SSE4.1",
                             "Log file ", "Mounting ", "FMOD Version 1.0.0", localServer.c_str(),
                             "client::ClientGame::ContextReady", "gActiveContent = \"QVExpansion1\";\n",
                             "gSessionBackup = {};\ngPanelPageId = undefined;\ngNoMods = false;\n",
                             "gOffline = true;\ngModsOffline = true;\ngModsUrl = \"\";\n", "exec: help", "exec: exit"}) {
        const size_t found = run.output.find(step, at);
        ASSERT_NE(found, std::string::npos) << step << " missing after offset " << at << " in:\n" << run.output;
        at = found;
    }
    EXPECT_EQ(run.output.find("No game factory"), std::string::npos);
    // The console lists the client's commands in name order.
    EXPECT_NE(run.output.find("Available Commands: \nexit\nhelp\nprofile\nset\nviz\n"), std::string::npos)
        << run.output;
    // The log file holds the same run.
    std::vector<fs::path> logs;
    for (const auto& e : fs::directory_iterator(home.path("data/Quorvant/log")))
        logs.push_back(e.path());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].filename().string().rfind("QV-", 0), 0u) << logs[0];
}

TEST(ClientRun, WithoutStandardInputTheClientRunsAndQuitsOnCtrlC)
{
    Folder home;
    QvRun run(home, {"--offline"}, qvtest::clientProgram(), {}, false);
    ASSERT_TRUE(run.waitFor(kReady)) << run.output;
    run.interrupt();
    EXPECT_EQ(run.finish(), 0) << run.output;
}

TEST(ClientRun, ACommandLineTheParserRefusesEndsTheProgramWithItsMessage)
{
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{"--coherent-log-level=verbose"}, "verbose is not valid for option --coherent-log-level"},
        {{"--no-such-option"}, "Unknown command line option --no-such-option"},
        {{"--log-threshold"}, "Missing value for --log-threshold option"},
    };
    for (const auto& c : cases) {
        Folder home;
        QvRun run(home, c.arguments);
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.finish(), 1) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("ContextReady"), std::string::npos) << run.output;
    }
    // The severity name is upper-cased before it is judged.
    Folder home;
    QvRun run(home, {"--offline", "--coherent-log-level=warning"});
    ASSERT_TRUE(run.waitFor(kReady)) << run.output;
    run.send("exit");
    EXPECT_EQ(run.finish(), 0) << run.output;
}

TEST(ClientRun, FatalErrorsAreListedAndRaisedByTheirCodeWord)
{
    {
        // The listing, then a code no record has (the case differs): the
        // client goes on starting.
        Folder home;
        QvRun run(home, {"--offline", "--list-errors", "--simulate-error=Sage"});
        ASSERT_TRUE(run.waitFor(kReady)) << run.output;
        run.send("exit");
        EXPECT_EQ(run.finish(), 0) << run.output;
        const std::string kb = "https://support.quorvant.net/kb/";
        size_t at = run.output.find("7 error(s) registered:");
        ASSERT_NE(at, std::string::npos) << run.output;
        for (const std::string& line :
             {"  [sage] " + kb + "faq.php?id=12 - Could not contact the Steam client.",
              "  [chive] " + kb + "?a=search&q=chive - Could not find the resource directory.",
              "  [basil] " + kb + "faq.php?id=9 - ", "  [mint] " + kb + "faq.php?id=15 - ",
              "  [cilantro] " + kb + "faq.php?id=18 - ", "  [rosemary] " + kb + "faq.php?id=21 - ",
              "  [parsley] " + kb + "faq.php?id=24 - User interface acceleration crashed."}) {
            const size_t found = run.output.find(line, at);
            ASSERT_NE(found, std::string::npos) << line << "\n" << run.output;
            at = found;
        }
        EXPECT_EQ(run.output.find("Duplicate error for code"), std::string::npos);
        EXPECT_NE(run.output.find("Unable to find error with code 'Sage'", at), std::string::npos) << run.output;
    }
    {
        Folder home;
        QvRun run(home, {"--offline", "--simulate-error=sage"});
        EXPECT_EQ(run.finish(), 1) << run.output;
        EXPECT_NE(run.output.find("Quorvant: Fatal error 'sage': Could not contact the Steam client. Try restarting "
                                  "Steam and launching the game again."),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("ContextReady"), std::string::npos);
    }
    {
        // Steam never runs here: a run that insists on it ends in "sage".
        Folder home;
        QvRun run(home, {"--offline"}, qvtest::clientProgram(), {"SteamAppId=4"});
        EXPECT_EQ(run.finish(), 1) << run.output;
        EXPECT_NE(run.output.find("Fatal error 'sage'"), std::string::npos) << run.output;
    }
}

TEST(ClientRun, OneLocalStoreTakesOneCopyOfTheClient)
{
    Folder home;
    QvRun first(home, {"--offline"});
    ASSERT_TRUE(first.waitFor(kReady)) << first.output;
    {
        QvRun second(home, {"--offline"});
        EXPECT_EQ(second.finish(), 1) << second.output;
        EXPECT_NE(second.output.find("Another copy of QV using the same localstore is already running"),
                  std::string::npos)
            << second.output;
    }
    {
        QvRun other(home, {"--offline", "--localstorageurl=second"});
        ASSERT_TRUE(other.waitFor(kReady)) << other.output;
        other.send("exit");
        EXPECT_EQ(other.finish(), 0) << other.output;
        EXPECT_TRUE(fs::is_directory(home.path("data/Quorvant/second")));
    }
    first.send("exit");
    EXPECT_EQ(first.finish(), 0) << first.output;
    EXPECT_TRUE(fs::is_directory(home.path("data/Quorvant/localstore")));
}

// The program in an install folder of its own (a hard link, so that the
// running program's path is there), with the build's media beside it.
class Install {
public:
    Install()
    {
        fs::create_directories(folder.path("bin"));
        fs::create_hard_link(qvtest::clientProgram(), folder.path("bin/QV"));
        fs::create_directory_symlink(fs::path(qvtest::clientProgram()).parent_path().parent_path() / "media",
                                     folder.path("media"));
    }
    std::string program() const { return folder.path("bin/QV"); }
    Folder folder;
};

TEST(ClientRun, VersionFilesGiveTheVersionBuildAndBuildId)
{
    const struct {
        const char* versionFile;  // null: absent
        const char* buildFile;
        const char* buildIdFile;
        std::vector<std::string> arguments;
        const char* version;
        const char* build;
        const char* buildId;
    } cases[] = {
        {nullptr, nullptr, nullptr, {}, "unknown", "unknown", "20190216000000"},
        {"1.2.3 beta\n", "12345\n", nullptr, {}, "1.2.3", "12345", "2019021612345"},
        {"1.2.3\n", "12345", "77001\n", {"--version=9.9-pte"}, "9.9-pte", "12345", "77001"},
    };
    for (const auto& c : cases) {
        Install install;
        if (c.versionFile)
            install.folder.write("version.txt", c.versionFile);
        if (c.buildFile)
            install.folder.write("build.txt", c.buildFile);
        if (c.buildIdFile)
            install.folder.write("buildid.txt", c.buildIdFile);
        Folder home;
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back("--offline");
        QvRun run(home, arguments, install.program());
        ASSERT_TRUE(run.waitFor(kReady)) << run.output;
        run.send("exit");
        EXPECT_EQ(run.finish(), 0) << run.output;
        EXPECT_NE(run.output.find(std::string("Loaded build_id ") + c.buildId + "\n"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(std::string("Loaded build ") + c.build + "\n"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(std::string("Loaded version ") + c.version + "\n"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(std::string("gVersion = \"") + c.version + "\";"), std::string::npos);
        // No "server" beside this copy of the program.
        EXPECT_NE(run.output.find("No local server available"), std::string::npos);
    }
}

TEST(ClientRun, TheLogThresholdIsTheOptionsNonNegativeRemainderModuloSix)
{
    // Lines below the threshold carry the time stamp and the level's label.
    const struct {
        const char* value;
        bool labelled;
    } cases[] = {{"-1", true}, {"6", false}, {"4", true}, {"3", false}};
    for (const auto& c : cases) {
        Folder home;
        QvRun run(home, {"--offline", std::string("--log-threshold=") + c.value});
        ASSERT_TRUE(run.waitFor(kReady)) << run.output;
        run.send("exit");
        EXPECT_EQ(run.finish(), 0) << run.output;
        // An INFO line logged after the threshold is set.
        const size_t line = run.output.find("Log file ");
        ASSERT_NE(line, std::string::npos) << run.output;
        const bool labelled = line >= 6 && run.output.compare(line - 6, 6, " INFO ") == 0;
        EXPECT_EQ(labelled, c.labelled) << c.value << "\n" << run.output.substr(line > 40 ? line - 40 : 0, 80);
    }
}

TEST(ClientRun, AMalformedBootSettingsFileIsLoggedAndKeptAside)
{
    Folder home;
    const std::string broken = "{\"locale\": \"de\", \"active_content\": ";
    home.write("data/Quorvant/boot_settings.json", broken);
    QvRun run(home, {"--offline"});
    ASSERT_TRUE(run.waitFor(kReady)) << run.output;
    run.send("exit");
    EXPECT_EQ(run.finish(), 0) << run.output;
    EXPECT_NE(run.output.find("Ignoring invalid boot config at path: " + home.path("data/Quorvant/boot_settings.json")),
              std::string::npos)
        << run.output;
    EXPECT_EQ(home.read("data/Quorvant/boot_settings.json.bad"), broken);
    // The empty settings resolve "BEST": the expansion.
    EXPECT_NE(run.output.find("gActiveContent = \"QVExpansion1\";"), std::string::npos);
}

TEST(ClientRun, CommandLineMountsGoOverTheStockContentAndABadOneIsLogged)
{
    Folder home;
    home.write("ui/main/custom.txt", "mine");
    fs::create_directories(home.path("data/Quorvant/mods"));
    QvRun run(home, {"--offline", "--uiurl=" + home.path("ui"), "--qvurl=" + home.path("qv"), "--shaderurl=relative/gl"});
    ASSERT_TRUE(run.waitFor(kReady)) << run.output;
    run.send("exit");
    EXPECT_EQ(run.finish(), 0) << run.output;
    for (const std::string& line :
         {"Mounting " + home.path("ui") + "/ as /ui/", "Mounting " + home.path("qv") + "/ as /qv/",
          std::string("You are using a deprecated --qvurl, you should be using --content-dev"),
          std::string("Could not mount relative/gl as /shaders/: system_path must be absolute"),
          // No "client_mods" folder, but a "mods" one.
          "Mounting " + home.path("data/Quorvant/mods") + "/ as /client_mods/",
          "Mounting " + home.path("data/Quorvant/download") + "/ as /download/"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    // The command line's "/qv/" comes after the stock "/" (so it is searched
    // first).
    EXPECT_LT(run.output.find("as /\n"), run.output.find("as /qv/\n"));
}

TEST(ClientRun, WithoutItsFontsTheClientSaysSoAndQuits)
{
    // An install whose media folder holds everything but the fonts.
    Install install;
    fs::remove(install.folder.path("media"));
    const fs::path media = fs::path(qvtest::clientProgram()).parent_path().parent_path() / "media";
    fs::create_directories(install.folder.path("media"));
    for (const auto& entry : fs::directory_iterator(media))
        if (entry.path().filename() != "fonts")
            fs::create_directory_symlink(entry.path(), install.folder.path("media") + "/" + entry.path().filename().string());
    Folder home;
    QvRun run(home, {"--offline"}, install.program());
    EXPECT_EQ(run.finish(), 0) << run.output;
    EXPECT_NE(run.output.find("creating font engine failed"), std::string::npos) << run.output;
}

// The community mod service: civetweb on 127.0.0.1 serving the three test
// scripts under /community-mods/js/.
class ModService {
public:
    ModService()
    {
        const std::string root = qvtest::testData();
        // One worker: civetweb's file serving formats dates with gmtime,
        // which its workers would share.
        const char* options[] = {"listening_ports", "127.0.0.1:0", "document_root", root.c_str(), "num_threads", "1",
                                 nullptr};
        mg_callbacks callbacks{};
        server = mg_start(&callbacks, nullptr, options);
        mg_server_port ports[1];
        if (server && mg_get_server_ports(server, 1, ports) >= 1)
            port = ports[0].port;
    }
    ~ModService()
    {
        if (server)
            nettest::stopHttpServer(server);
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
    mg_context* server = nullptr;
    int port = 0;
};

TEST(ClientRun, CommunityModsDownloadedAtLaunchSettleTheClientsReadiness)
{
    ModService service;
    ASSERT_NE(service.port, 0);
    Folder home;
    // No slash at the end: one is added.
    QvRun run(home, {"--mods-url=" + service.base()});
    ASSERT_TRUE(run.waitFor(kReady)) << run.output;
    run.send("exit");
    EXPECT_EQ(run.finish(), 0) << run.output;
    const std::string base = service.base() + "/community-mods/js/";
    for (const auto& [remote, local] : {std::pair<std::string, std::string>{"jszip.custom.min.js", "community-mods-jszip.custom.min.js"},
                                        {"main.js", "community-mods-main.js"},
                                        {"community-mods-manager.js", "community-mods-manager.js"}}) {
        EXPECT_NE(run.output.find("Launch download " + base + remote + " > " + local + " complete"), std::string::npos)
            << local << "\n" << run.output;
        Folder served;
        std::ifstream in(qvtest::testData() + "/community-mods/js/" + remote, std::ios::binary);
        const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(home.read("data/Quorvant/download/" + local), expected) << local;
        EXPECT_TRUE(fs::exists(home.path("data/Quorvant/download/" + local + ".dlmeta")));
    }
    EXPECT_NE(run.output.find("gModsOffline = false;\ngModsUrl = \"" + service.base() + "/\";"), std::string::npos)
        << run.output;
}

TEST(ClientRun, CommunityModsThatFailToDownloadLeaveTheClientReadyAndTheModsOffline)
{
    // A port nothing listens on any more: every download fails.
    int closedPort = 0;
    {
        ModService gone;
        closedPort = gone.port;
    }
    Folder home;
    const std::string url = "http://127.0.0.1:" + std::to_string(closedPort) + "/";
    QvRun run(home, {"--mods-url=" + url});
    ASSERT_TRUE(run.waitFor(kReady)) << run.output;
    run.send("exit");
    EXPECT_EQ(run.finish(), 0) << run.output;
    EXPECT_NE(run.output.find("Launch download " + url + "community-mods/js/main.js > community-mods-main.js failed"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("gModsOffline = true;\ngModsUrl = \"" + url + "\";"), std::string::npos) << run.output;
}

}  // namespace
