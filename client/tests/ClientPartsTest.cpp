// The client's parts that need no window: its option table and its readers,
// the fatal-error registry, the start-up tables, the settings store, the
// service endpoints, the loader pool's stall beside loads, and the download
// manager against civetweb on loopback.
#include <civetweb.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "cmake/TestPaths.h"
#include "ClientLogCapture.h"
#include "client/game/ClientGame.h"
#include "client/game/ClientOptions.h"
#include "client/game/FatalErrors.h"
#include "client/game/SettingsStore.h"
#include "client/game/StartupTables.h"
#include "client/game/TaskQueueStall.h"
#include "client/online/DownloadManager.h"
#include "ky/CommandLineOption.h"
#include "ky/Event.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "net/CurlHttpLoader.h"
#include "net/HttpLoader.h"
#include "net/tests/StopHttpServer.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/threads/ThreadPool.h"

namespace {

namespace fs = std::filesystem;

bool parse(std::vector<const char*> args, std::string* errors = nullptr)
{
    args.insert(args.begin(), "client_tests");
    std::ostringstream err;
    const bool ok = ky::parseCommandLine(int(args.size()), args.data(), err);
    if (errors)
        *errors = err.str();
    return ok;
}

TEST(ClientOptions, TheLogThresholdIsTheNonNegativeRemainderModuloSix)
{
    const struct {
        const char* text;
        bool read;
        int32_t threshold;
    } cases[] = {{"-1", true, 5}, {"6", true, 0}, {"4", true, 4}, {"13", true, 1}, {"-7", true, 5},
                 {"-2147483648", true, 4}, {"x", false, 0}, {"", false, 0}, {"3 ", false, 0}};
    for (const auto& c : cases) {
        int32_t t = -99;
        EXPECT_EQ(clientoptions::logThresholdFor(c.text, t), c.read) << c.text;
        if (c.read) {
            EXPECT_EQ(t, c.threshold) << c.text;
        }
    }
}

TEST(ClientOptions, TheUiKitsLogLevelIsOneOfItsSixSeveritiesInAnyCase)
{
    const struct {
        const char* value;
        int32_t severity;  // -1: refused
    } cases[] = {{"TRACE", 0}, {"debug", 1}, {"Info", 2}, {"warning", 3}, {"assertfailure", 4}, {"ERROR", 5},
                 {"verbose", -1}, {"", -1}, {"WARN", -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(clientoptions::validateCoherentLogLevel(c.value), c.severity >= 0) << c.value;
        if (c.severity >= 0) {
            EXPECT_EQ(clientoptions::coherentLogSeverity(c.value), c.severity);
        } else {
            EXPECT_THROW(clientoptions::coherentLogSeverity(c.value), std::runtime_error);
        }
    }
    std::string errors;
    EXPECT_FALSE(parse({"--coherent-log-level=verbose"}, &errors));
    EXPECT_NE(errors.find("verbose is not valid for option --coherent-log-level"), std::string::npos) << errors;
    EXPECT_TRUE(parse({"--coherent-log-level", "warning", "--offline"}));
    EXPECT_EQ(clientoptions::value(clientoptions::coherentLogLevel), "warning");
    EXPECT_TRUE(clientoptions::offline.isSet);
    EXPECT_TRUE(parse({}));
}

TEST(ClientOptions, ASecondOptionOfTheSameNameStopsTheRegistration)
{
    try {
        ky::CommandLineOption again("", "--offline", ky::OptionKind::Flag, "again");
        FAIL() << "registered twice";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Duplicate command line argument registered. Short=, Long=--offline");
    }
}

TEST(FatalErrorRegistry, SevenRecordsInOrderWithTheirSupportLinks)
{
    std::vector<std::string> codes;
    for (const client::RegisteredFatalError* e : client::fatalErrorRegistry())
        codes.push_back(e->code);
    EXPECT_EQ(codes, (std::vector<std::string>{"sage", "chive", "basil", "mint", "cilantro", "rosemary", "parsley"}));
    EXPECT_EQ(client::fatalerrors::sage.link, "https://support.quorvant.net/kb/faq.php?id=12");
    EXPECT_EQ(client::fatalerrors::basil.link, "https://support.quorvant.net/kb/faq.php?id=9");
    EXPECT_EQ(client::fatalerrors::chive.link, "https://support.quorvant.net/kb/?a=search&q=chive");
    EXPECT_EQ(client::findFatalError("rosemary"), &client::fatalerrors::rosemary);
    EXPECT_EQ(client::findFatalError("Sage"), nullptr);
    EXPECT_EQ(client::findFatalError(""), nullptr);
}

TEST(StartupTables, NamesLookedUpExactly)
{
    EXPECT_EQ(client::graphicsVendorName(0), "amdati");
    EXPECT_EQ(client::graphicsVendorName(3), "other");
    EXPECT_EQ(client::graphicsVendorName(7), "unknown");
    EXPECT_EQ(client::graphicsVendorName(-1), "unknown");
    EXPECT_EQ(client::renderDebugViewMode("wireframe"), 1);
    EXPECT_EQ(client::renderDebugViewMode("Wireframe"), 0);
    EXPECT_EQ(client::renderDebugViewMode("vtc"), 12);
    EXPECT_EQ(client::renderDebugViewModes().size(), 13u);
    EXPECT_STREQ(client::kCameraKeyActions[0], "move_forward");
    EXPECT_STREQ(client::kCameraKeyActions[19], "right_alt");
    const auto& content = client::extraContentTable();
    ASSERT_EQ(content.size(), 1u);
    EXPECT_EQ(content.at("QVExpansion1").devDirectory, "content_ex1");
    EXPECT_EQ(content.at("QVExpansion1").releaseDirectory, "qv_ex1");
    static const char* const states[8] = {"unknown", "unknown",  "downloading", "complete",
                                          "failed",  "canceled", "deleted",     "unknown"};
    for (int32_t s = -1; s <= 6; ++s)
        EXPECT_STREQ(client::downloadStatusName(s), states[s + 1]) << s;
}

TEST(SettingsStore, WatchersHearTheValueAtOnceAndEveryRealChange)
{
    vorl::SettingsStore store;
    std::vector<std::string> a, b;
    // A key nobody watches is made by a set; a later watch hears its value,
    // not its own default.
    store.setValue("graphics.shadows", "low");
    const uint32_t first = store.watch("graphics.shadows", [&](const std::string& v) { a.push_back(v); }, "high");
    EXPECT_EQ(a, (std::vector<std::string>{"low"}));
    // A new key takes the default; ids count up across keys.
    const uint32_t second = store.watch("ui.ui_scale", [&](const std::string& v) { b.push_back(v); }, "1.0");
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(b, (std::vector<std::string>{"1.0"}));
    store.setValue("graphics.shadows", "low");  // the same value: nobody is called
    store.setValue("graphics.shadows", "");     // the empty text is a value of its own
    store.setValue("graphics.shadows", "high");
    EXPECT_EQ(a, (std::vector<std::string>{"low", "", "high"}));
    // Two watchers of one key both hear; a watcher may set another key and
    // watch its own from inside a notification (the new one hears only the
    // changes after).
    std::vector<std::string> c;
    store.watch("graphics.shadows",
                [&](const std::string& v) {
                    store.setValue("ui.ui_scale", v == "ultra" ? "2.0" : "1.0");
                    if (v == "ultra")
                        store.watch("graphics.shadows", [&](const std::string& w) { c.push_back(w); }, "");
                },
                "");
    store.setValue("graphics.shadows", "ultra");
    EXPECT_EQ(a.back(), "ultra");
    EXPECT_EQ(b.back(), "2.0");
    EXPECT_EQ(c, (std::vector<std::string>{"ultra"}));  // its immediate call
    store.setValue("graphics.shadows", "low");
    EXPECT_EQ(c, (std::vector<std::string>{"ultra", "low"}));

    // A watcher that replaces the value it hears (a locked display mode
    // stored back): the watchers after it end on the stored value, and
    // hear it once.
    std::vector<std::string> before, after;
    store.watch("graphics.display_mode", [&](const std::string& v) { before.push_back(v); }, "fullscreen");
    store.watch("graphics.display_mode",
                [&](const std::string&) { store.setValue("graphics.display_mode", "fullscreen"); }, "");
    store.watch("graphics.display_mode", [&](const std::string& v) { after.push_back(v); }, "");
    store.setValue("graphics.display_mode", "windowed");
    EXPECT_EQ(before, (std::vector<std::string>{"fullscreen", "windowed", "fullscreen"}));
    EXPECT_EQ(after, (std::vector<std::string>{"fullscreen", "fullscreen"}));
}

TEST(ServiceEndpoints, TestBuildsMoveOnlyMatchmakingToDevelopment)
{
    ASSERT_TRUE(parse({}));
    const struct {
        const char* version;
        const char* online;
        const char* matchmaking;
    } cases[] = {
        {"1.4.2", client::kLiveTrelNetUrl, client::kLiveMatchmakingUrl},
        {"", client::kDevTrelNetUrl, client::kDevMatchmakingUrl},
        {"1.2-pte", client::kLiveTrelNetUrl, client::kDevMatchmakingUrl},
        {"5dev", client::kLiveTrelNetUrl, client::kDevMatchmakingUrl},
        {"5-toolchain", client::kLiveTrelNetUrl, client::kDevMatchmakingUrl},
        {"5-PTE", client::kLiveTrelNetUrl, client::kLiveMatchmakingUrl},  // suffixes are case-sensitive
    };
    for (const auto& c : cases) {
        EXPECT_EQ(client::getTrelNetUrl(c.version), c.online) << c.version;
        EXPECT_EQ(client::getMatchmakingUrl(c.version), c.matchmaking) << c.version;
    }
    ASSERT_TRUE(parse({"--devnet"}));
    EXPECT_TRUE(client::useDevService());
    EXPECT_EQ(client::getTrelNetUrl("1.4.2"), client::kDevTrelNetUrl);
    EXPECT_EQ(client::getMatchmakingUrl("1.4.2"), client::kDevMatchmakingUrl);
    ASSERT_TRUE(parse({"--devnet", "--net-url=http://localhost:8080", "--matchmaking-url", "http://localhost:9"}));
    EXPECT_EQ(client::getTrelNetUrl(""), "http://localhost:8080");
    EXPECT_EQ(client::getMatchmakingUrl(""), "http://localhost:9");
    ASSERT_TRUE(parse({}));
    EXPECT_FALSE(client::useDevService());

    EXPECT_EQ(client::ClientGame::userAgentHeader("linux", "Steam", "1.4.2"), "User-Agent: QV/CURL/linux/Steam/1.4.2");
    const struct {
        bool available;
        int32_t cpus, ram, free;
        bool recommended;
    } machines[] = {{true, 4, 8192, 1024, false}, {true, 4, 8192, -1, true}, {true, 4, 8192, 0, true},
                    {true, 4, 7500, 2048, true},  {true, 3, 16384, 8000, false}, {true, 8, 7499, 8000, false},
                    {false, 16, 65536, 30000, false}};
    for (const auto& m : machines)
        EXPECT_EQ(client::ClientGame::localServerRecommended(m.available, m.cpus, m.ram, m.free), m.recommended)
            << m.cpus << " " << m.ram << " " << m.free;
}

// The stall holds the loader pool's thread while loads keep being queued:
// none runs while it lives, all run after, in order.
TEST(LoaderPool, AStallHoldsTheLoadsAndADrainWaitsForThem)
{
    vorl::ThreadPool pool(1, "QVLoaderPool");
    std::atomic<int> ran{0};
    std::atomic<bool> stalled{false};
    std::atomic<int> ranWhileStalled{0};
    std::thread loader([&] {
        for (int i = 0; i < 2000; ++i)
            pool.enqueue([&] {
                if (stalled)
                    ++ranWhileStalled;
                ++ran;
            });
    });
    for (int round = 0; round < 20; ++round) {
        client::TaskQueueStall stall(pool);
        stalled = true;
        std::this_thread::yield();
        stalled = false;
    }
    loader.join();
    ky::Event drained(false);
    pool.enqueue([&] { drained.set(true); });
    drained.wait();
    EXPECT_EQ(ran, 2000);
    EXPECT_EQ(ranWhileStalled, 0);
}

// Downloads against civetweb serving the test data on loopback, through the
// real HTTP loader, results on a queue the test runs.
class Downloads : public ::testing::Test, public client::DownloadHandler {
protected:
    void SetUp() override
    {
        fs::create_directories(home);
        const std::string root = qvtest::testData();
        // One worker: civetweb's file serving formats dates with gmtime, which its
        // workers would share.
        const char* options[] = {"listening_ports", "127.0.0.1:0", "document_root", root.c_str(), "num_threads", "1",
                                 nullptr};
        mg_callbacks callbacks{};
        server = mg_start(&callbacks, nullptr, options);
        mg_server_port ports[1];
        ASSERT_TRUE(server && mg_get_server_ports(server, 1, ports) >= 1);
        port = ports[0].port;
        // "/slow": 10 of 1000 announced bytes, the rest never (until TearDown).
        mg_set_request_handler(
            server, "/slow",
            [](mg_connection* c, void* self) -> int {
                auto* d = static_cast<Downloads*>(self);
                mg_printf(c, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n0123456789");
                std::unique_lock<std::mutex> hold(d->slowLock);
                const int ticket = ++d->slowStarts;
                d->slowChanged.notify_all();
                d->slowChanged.wait(hold, [d, ticket] { return d->slowReleased >= ticket || d->slowStopping; });
                return 200;
            },
            this);
        loader = net::createCurlHttpLoader("");
        filesystem = vorl::createNativeFilesystem(false);
        client::DownloadManager::Host host;
        host.handler = this;
        host.httpLoader = [this] { return loader.get(); };
        host.mainThreadQueue = &queue;
        host.userAgentHeader = [] { return std::string("User-Agent: QV/CURL/linux/Download/test"); };
        host.userDataDirectory = home.string();
        manager = std::make_unique<client::DownloadManager>(host);
        manager->attachFilesystem(*filesystem);
    }
    void TearDown() override
    {
        {
            // Every "/slow" handler ends, also one that starts after a
            // release another handler took: the server stops only then.
            std::lock_guard<std::mutex> hold(slowLock);
            slowStopping = true;
            slowChanged.notify_all();
        }
        manager.reset();
        loader.reset();
        if (server)
            nettest::stopHttpServer(server);
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    void onDownloadEvent(ky::Json event) override { events.push_back(event); }
    // A "/slow" handler not seen before has sent its first bytes. Handlers
    // are counted, so one released but not yet ended is not taken for the
    // next one.
    bool slowBegun()
    {
        std::unique_lock<std::mutex> hold(slowLock);
        const bool begun =
            slowChanged.wait_for(hold, std::chrono::minutes(1), [this] { return slowStarts > slowSeen; });
        slowSeen = slowStarts;
        return begun;
    }
    // Ends the "/slow" handlers begun so far (the server has one worker),
    // their bodies unsent.
    void releaseSlow()
    {
        std::lock_guard<std::mutex> hold(slowLock);
        slowReleased = slowStarts;
        slowChanged.notify_all();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    // Pumps the loader and runs its results until `file` has an event in a
    // state other than downloading.
    ky::Json finished(const std::string& file)
    {
        for (int i = 0; i < 100000; ++i) {
            loader->pump();
            queue.run();
            for (const ky::Json& e : events)
                if (e.get("file").toString() == file && e.get("state").toString() != "downloading")
                    return e;
            std::this_thread::yield();
        }
        return ky::Json();
    }
    std::string read(const std::string& file)
    {
        std::ifstream in(home / "download" / file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path home = fs::temp_directory_path() / ("qvdownloads-" + std::to_string(std::random_device()()));
    std::mutex slowLock;
    std::condition_variable slowChanged;
    int slowStarts = 0, slowSeen = 0, slowReleased = 0;
    bool slowStopping = false;
    mg_context* server = nullptr;
    int port = 0;
    std::unique_ptr<net::HttpLoader> loader;
    ky::Ref<vorl::Filesystem> filesystem;
    ky::ThreadSafeTaskQueue queue;
    std::unique_ptr<client::DownloadManager> manager;
    std::vector<ky::Json> events;
};

TEST_F(Downloads, AFileIsFetchedNamedSafelyAndDescribed)
{
    EXPECT_EQ(client::sanitizeDownloadFileName("a/b:c.zip"), "abc.zip");
    EXPECT_EQ(client::sanitizeDownloadFileName("../../etc/passwd"), "....etcpasswd");
    EXPECT_EQ(client::sanitizeDownloadFileName("x;\"|*?,=[]\\y"), "xy");
    const ky::Json started = manager->start(url("/community-mods/js/main.js"), "mods/../main.js", 5, 5);
    EXPECT_EQ(started.get("state").toString(), "downloading");
    EXPECT_EQ(started.get("file").toString(), "mods..main.js");
    const ky::Json done = finished("mods..main.js");
    EXPECT_EQ(done.get("state").toString(), "complete");
    EXPECT_EQ(done.get("source").toString(), url("/community-mods/js/main.js"));
    EXPECT_NE(read("mods..main.js").find("QvTestCommunityMods.started = true"), std::string::npos);
    EXPECT_EQ(done.get("size").toNumber(), double(read("mods..main.js").size()));
    // The info file beside it holds the record.
    std::ifstream info(home / "download" / "mods..main.js.dlmeta");
    EXPECT_EQ(ky::Json::read(info).get("state").toString(), "complete");
    EXPECT_FALSE(manager->anyDownloading());
    // Its digest and the time it completed come with it.
    EXPECT_EQ(done.get("md5").toString().size(), 32u);
    EXPECT_GT(done.get("timestamp").toNumber(), 1.6e9);
    // A missing file's error page is no download: failed, nothing written.
    EXPECT_EQ(manager->start(url("/no/such/file.js"), "missing.js", 5, 5).get("state").toString(), "downloading");
    EXPECT_EQ(finished("missing.js").get("state").toString(), "failed");
    EXPECT_FALSE(fs::exists(home / "download" / "missing.js"));
    EXPECT_FALSE(fs::exists(home / "download" / "missing.js.part"));
    // Nothing listening: failed.
    const std::string nowhere = "http://127.0.0.1:1/never.js";
    manager->start(nowhere, "never.js", 5, 5);
    EXPECT_EQ(finished("never.js").get("state").toString(), "failed");
}

TEST_F(Downloads, DataAddressesDecodeAtOnceAndFilesAreCheckedAndDeleted)
{
    const ky::Json data = manager->start("data:text/plain;base64,UUV2\nMg==", "inline.txt", 5, 5);
    EXPECT_EQ(data.get("state").toString(), "complete");
    EXPECT_EQ(data.get("size").toNumber(), 4);
    EXPECT_EQ(data.get("expected").toNumber(), 4);
    EXPECT_EQ(read("inline.txt"), "QEv2");
    EXPECT_EQ(data.get("md5").toString(), "bec73661608334475d03099c7c60c8bc");
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(manager->start("data:text/plain,plain", "plain.txt", 5, 5).get("state").toString(), "failed");
    EXPECT_EQ(client::decodeBase64Lenient("YWJj"), "abc");
    EXPECT_EQ(client::decodeBase64Lenient("Y W\tJ j = ="), "abc");
    EXPECT_EQ(client::decodeBase64Lenient("YQ"), "a");

    // A name without a record makes one, in the unknown state with no source.
    const ky::Json unknown = manager->progress("nothing.bin");
    EXPECT_EQ(unknown.get("state").toString(), "unknown");
    EXPECT_EQ(unknown.get("source").toString(), "");
    // An empty file on disk is complete.
    std::ofstream(home / "download" / "empty.bin");
    const ky::Json empty = manager->status("empty.bin");
    EXPECT_EQ(empty.get("state").toString(), "complete");
    EXPECT_EQ(empty.get("size").toNumber(), 0);
    EXPECT_EQ(empty.get("md5").toString(), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(manager->remove("inline.txt").get("state").toString(), "deleted");
    EXPECT_FALSE(fs::exists(home / "download" / "inline.txt"));
    EXPECT_FALSE(fs::exists(home / "download" / "inline.txt.dlmeta"));
    EXPECT_EQ(manager->remove("inline.txt").get("state").toString(), "deleted");  // nothing left: as it was
}

// Names that would leave the folder or hold control characters are refused
// by every operation, and nothing is kept for them.
TEST_F(Downloads, NamesThatAreNoFileNamesAreRefused)
{
    for (const char* name : {"", ".", "..", "/", "./.", "a\nb", "tab\tname", "\x7f"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(manager->start(url("/community-mods/js/main.js"), name, 5, 5).get("state").toString(), "failed");
        EXPECT_EQ(manager->status(name).get("state").toString(), "failed");
        EXPECT_EQ(manager->cancel(name).get("state").toString(), "failed");
        EXPECT_EQ(manager->remove(name).get("state").toString(), "failed");
    }
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(manager->anyDownloading());
    EXPECT_TRUE(fs::exists(home / "download"));
    EXPECT_TRUE(fs::is_empty(home / "download"));
}

// A download cancelled mid-body, a restart, a body over the cap, and the
// manager's end with a transfer running.
TEST_F(Downloads, CancelledRestartedAndOversizedDownloadsLeaveNoPartialFile)
{
    manager->start(url("/slow"), "slow.bin", 5, 5);
    ASSERT_TRUE(slowBegun());
    manager->cancel("slow.bin");
    EXPECT_EQ(finished("slow.bin").get("state").toString(), "canceled");
    releaseSlow();
    EXPECT_FALSE(fs::exists(home / "download" / "slow.bin"));
    EXPECT_FALSE(fs::exists(home / "download" / "slow.bin.part"));

    // A restart stops the running transfer and reports the new address.
    events.clear();
    manager->start(url("/slow"), "again.bin", 5, 5);
    ASSERT_TRUE(slowBegun());
    const ky::Json restarted = manager->start(url("/community-mods/js/main.js"), "again.bin", 5, 5);
    releaseSlow();
    EXPECT_EQ(restarted.get("source").toString(), url("/community-mods/js/main.js"));
    const ky::Json done = finished("again.bin");
    EXPECT_EQ(done.get("state").toString(), "complete");
    EXPECT_EQ(done.get("source").toString(), url("/community-mods/js/main.js"));
    for (int i = 0; i < 100; ++i) {  // the stopped transfer's abort, if it comes, is dropped
        loader->pump();
        queue.run();
    }
    EXPECT_EQ(manager->status("again.bin").get("state").toString(), "complete");
    EXPECT_NE(read("again.bin").find("QvTestCommunityMods"), std::string::npos);

    // Over the cap: failed, nothing under its name.
    client::DownloadManager::Host host;
    host.handler = this;
    host.httpLoader = [this] { return loader.get(); };
    host.mainThreadQueue = &queue;
    host.userDataDirectory = home.string();
    host.maxDownloadBytes = 16;
    manager = std::make_unique<client::DownloadManager>(host);
    manager->attachFilesystem(*filesystem);
    manager->start(url("/community-mods/js/main.js"), "big.js", 5, 5);
    EXPECT_EQ(finished("big.js").get("state").toString(), "failed");
    EXPECT_FALSE(fs::exists(home / "download" / "big.js"));
    EXPECT_EQ(manager->start("data:;base64,QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=", "big.txt", 5, 5).get("state").toString(),
              "failed");
    EXPECT_FALSE(fs::exists(home / "download" / "big.txt"));

    // The manager's end takes a running transfer with it; nothing reaches
    // the handler afterwards.
    manager->start(url("/slow"), "late.bin", 5, 5);
    const size_t seen = events.size();
    manager.reset();
    for (int i = 0; i < 100; ++i) {
        loader->pump();
        queue.run();
    }
    EXPECT_EQ(events.size(), seen);
}

}  // namespace
