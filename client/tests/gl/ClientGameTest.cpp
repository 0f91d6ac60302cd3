// The client game in this process, on the real platform: SDL's offscreen
// window over Mesa (320×240), the renderer, audio on SDL's disk driver, the
// build's media folder, a home folder of its own. Made once for the suite
// (offline, logs forwarded) and driven as the main loop drives it: set-up,
// readiness, frames. The interface calls its bindings by name.
#include <civetweb.h>

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <zip.h>

#include "cmake/TestPaths.h"
#include "ClientLogCapture.h"
#include "client/audio/AudioWrapper.h"
#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/editor/SystemEditorPlanet.h"
#include "client/editor/SystemEditorView.h"
#include "client/game/Holodeck.h"
#include "client/game/CameraTuning.h"
#include "client/game/ClientContext.h"
#include "client/game/ClientGame.h"
#include "client/game/ClientOptions.h"
#include "client/game/FatalErrors.h"
#include "client/game/InterfaceStandIn.h"
#include "client/ui/ClientIconAtlas.h"
#include "client/ui/CoherentUI.h"
#include "client/ui/UIBridge.h"
#include "client/game/ManualCrashReport.h"
#include "client/net/ServerLink.h"
#include "ky/CommandLineOption.h"
#include "ky/Json.h"
#include "ky/Log.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "net/tests/StopHttpServer.h"
#include "vorl/canvas/Canvas.h"
#include "vorl/canvas/StatsOverlay.h"
#include "vorl/platform/CrashReporting.h"
#include "vorl/threads/ThreadPool.h"
#include "ky/Event.h"
#include "vorl/console/ConsoleRegistry.h"
#include "vorl/fs/File.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/fs/MemoryFilesystem.h"
#include "render/gl/GLRendererFactory.h"
#include "vorl/platform/Game.h"
#include "vorl/platform/sdl/SDLPlatform.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/render/Renderer.h"
#include "vorl/resources/Material.h"

// Values compare as their compact text, for the checks below.
namespace ky {
inline bool operator==(const Json& a, const Json& b)
{
    std::ostringstream x, y;
    a.write(x, -1);
    b.write(y, -1);
    return x.str() == y.str();
}
inline void PrintTo(const Json& value, std::ostream* out) { value.write(*out, -1); }
}  // namespace ky

namespace {

namespace fs = std::filesystem;
using client::ClientGame;

class ClientGameTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        home = new fs::path(fs::temp_directory_path() / ("qvgame-" + std::to_string(std::random_device()())));
        fs::create_directories(*home / "data/Quorvant");
        std::ofstream(*home / "data/Quorvant/window_settings.json")
            << "{\"fullscreen\":false,\"maximized\":false,\"display\":0,\"size\":{\"width\":320,\"height\":240}}\n";
        setenv("XDG_DATA_HOME", (*home / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (*home / "config").c_str(), 1);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", (*home / "audio.raw").c_str(), 1);
        log = new ClientLogCapture;
        static const char* const argv[] = {"client_tests", "--offline", "--forwardlogs", "--hacks"};
        std::ostringstream errors;
        ASSERT_TRUE(ky::parseCommandLine(4, argv, errors)) << errors.str();
        vorl::installGLRenderer();  // as the program's main does
        platform = new vorl::SDLPlatform("Quorvant");
        vorl::GameFactorySingleton* factory = vorl::GameFactorySingleton::instance();
        ASSERT_NE(factory, nullptr);
        ASSERT_EQ(factory->name(), "Quorvant");
        game = static_cast<ClientGame*>(factory->createGame(*platform));
        game->createRenderer();
        game->setup();
        ASSERT_TRUE(runUntil([] { return game->isReady(); }));
        game->onReady();
        // A page that keeps what the client sends the panels.
        recorder = game->getUIBridge()->createPanel(
            ky::Json::parse(R"({"name": "recorder", "src": "coui://ui/test/recorder.html", "noInput": true,
                                "left": 0, "top": 0, "width": 0.1, "height": 0.1})"),
            0);
        ASSERT_TRUE(runUntil([] {
            const client::UIBridge::Panel* p = game->getUIBridge()->getPanel(uint64_t(recorder));
            return p && p->ready;
        }));
        // The main page shows its version and has opened its menu.
        client::UIBridge& ui = *game->getUIBridge();
        ASSERT_TRUE(runUntil([&] {
            const client::UIBridge::Panel* menu = ui.findPanel("menu");
            return menu && menu->drawCount > 0 && pageSays(0, "document.body.dataset.ready === 'true'");
        }));
    }
    static void TearDownTestSuite()
    {
        delete game;
        game = nullptr;
        delete platform;
        platform = nullptr;
        delete log;
        std::error_code ec;
        fs::remove_all(*home, ec);
        delete home;
    }

    // The main loop's pass: its tasks and events, then a frame.
    static void frame()
    {
        platform->dispatchEvents();
        game->updateAndPresent(platform->getProfiler(), 1.0f / 120.0f);
        platform->getProfiler().endFrame();
    }
    // Frames until `done`, or a minute (a guard against a hang, not a timing).
    template <class F>
    static bool runUntil(F done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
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
    static std::string userData(const std::string& relative = "") { return (*home / "data/Quorvant" / relative).string(); }
    // Whether a panel's page answers `script` with true (false until then).
    static bool pageSays(uint64_t panel, const std::string& script)
    {
        const client::UIBridge::Panel* p = game->getUIBridge()->getPanel(panel);
        if (!p || !p->view)
            return false;
        bool done = false, yes = false;
        p->view->evaluate(script, [&](const ky::Json* value) {
            done = true;
            yes = value && value->toBool(false);
        });
        while (!done) {
            game->getUiHost()->update();
            if (!done)
                game->getUiHost()->getViewContext()->waitForActivity(20);
        }
        return yes;
    }
    // The messages the recorder page has received so far, of one type, oldest
    // first, read back from the page. Only the kit is pumped meanwhile: the
    // main thread's tasks wait for the next frame.
    static std::vector<ky::Json> messagesOfType(const std::string& type)
    {
        Coherent::UI::View* view = game->getUIBridge()->getPanel(uint64_t(recorder))->view;
        bool done = false;
        ky::Json got;
        view->evaluate("JSON.stringify(window.got)", [&](const ky::Json* value) {
            done = true;
            if (value)
                got = ky::Json::parse(value->toString("[]"));
        });
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!done && std::chrono::steady_clock::now() < end) {
            game->getUiHost()->update();
            if (!done)
                game->getUiHost()->getViewContext()->waitForActivity(20);
        }
        EXPECT_TRUE(done);
        std::vector<ky::Json> out;
        for (uint64_t i = 0; i < got.size(); ++i) {
            if (got.at(i).get("event").toString() != "message")
                continue;
            const ky::Json message = ky::Json::parse(got.at(i).get("text").toString());
            if (message.get("message_type").toString() == type)
                out.push_back(message);
        }
        return out;
    }
    static vorl::MemoryFilesystem& memoryFs() { return *platform->getFilesystem()->asMemoryFilesystem(); }
    static std::string readVirtual(const std::string& path)
    {
        std::unique_ptr<vorl::File> f = platform->getFilesystem()->open(path, nullptr);
        if (!f)
            return "<none>";
        std::string bytes(size_t(f->size()), '\0');
        f->read(bytes.data(), int64_t(bytes.size()));
        return bytes;
    }

    static fs::path* home;
    static ClientLogCapture* log;
    static vorl::SDLPlatform* platform;
    static ClientGame* game;
    static int64_t recorder;  // the recorder page's panel
};

fs::path* ClientGameTest::home = nullptr;
ClientLogCapture* ClientGameTest::log = nullptr;
vorl::SDLPlatform* ClientGameTest::platform = nullptr;
ClientGame* ClientGameTest::game = nullptr;
int64_t ClientGameTest::recorder = -1;

TEST_F(ClientGameTest, OfflineTheInterfacesReadinessAloneMakesTheGameReady)
{
    EXPECT_TRUE(game->communityModsHaveSettled());
    EXPECT_TRUE(game->communityModsAreUnavailable());
    EXPECT_TRUE(game->isUiHostReady());
    EXPECT_EQ(game->frameInterval(), 0.008333334f);
    client::UIBridge& ui = *game->getUIBridge();
    EXPECT_EQ(ui.getScreenWidth(), 320);
    EXPECT_EQ(ui.getScreenHeight(), 240);
    // The main page is the root panel, id 0, without pointer input.
    const client::UIBridge::Panel* main = ui.getPanel(0);
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->isRoot());
    EXPECT_EQ(main->panelName, "main");
    EXPECT_EQ(main->url, "coui://ui/main/main.html");
    EXPECT_TRUE(main->noInput);
    EXPECT_FALSE(main->layoutOnly);
    // The icon atlases' pages list their icons.
    ASSERT_TRUE(runUntil([] {
        return game->getIconAtlas().getIconCount() > 0 && game->getSpecialIconAtlas().getIconCount() > 0;
    }));
    EXPECT_EQ(game->getIconAtlas().getView()->url(), "atlas://icon_atlas/icon_atlas.html");
    EXPECT_EQ(game->getSpecialIconAtlas().getView()->url(), "atlas://special_icon_atlas/special_icon_atlas.html");
    // Eleven lines, in order.
    EXPECT_EQ(ui.getScriptPrefix(), "gActiveContent = \"QVExpansion1\";\ngSessionBackup = {};\ngPanelPageId = undefined;\n"
                                "gNoMods = false;\ngVersion = \"unknown\";\ngBuild = \"unknown\";\n"
                                "gBuildID = \"20190216000000\";\ngBuildId = \"20190216000000\";\ngOffline = true;\n"
                                "gModsOffline = true;\ngModsUrl = \"\";\n");
    EXPECT_TRUE(log->contains("client::ClientGame::ContextReady"));
    // The audio back end is the mixer, on the disk driver.
    ASSERT_NE(game->getAudio(), nullptr);
    EXPECT_EQ(game->getAudio()->getVersion(), "1.0.0");
}

// The statistics overlay in the window's top right corner, read back from
// the frames the renderer presents: white text there, nothing elsewhere;
// hidden again after three toggles (modes 1, 2, 0 while not connected).
TEST_F(ClientGameTest, TheStatisticsOverlayIsDrawnInTheWindowsTopRightCorner)
{
    ASSERT_TRUE(runUntil([] { return game->getStatsOverlay() != nullptr; }));
    int32_t w = 0, h = 0;
    game->getWindowSize(w, h);
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 240);
    vorl::ren::Renderer* renderer = game->getRenderer();
    renderer->setFrameCapture(true, w, h);
    std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 4);
    // Bright pixels of the frame before the last (top row first), per
    // quadrant: 0 top left, 1 top right, 2 bottom left, 3 bottom right. The
    // overlay's lines are right-aligned from the top right corner; in a
    // window this small its widest lines run off the left edge and its last
    // ones reach the bottom half.
    const auto brightness = [&] {
        for (int i = 0; i < 3; ++i)
            frame();
        renderer->readFrameCapture(pixels.data());
        std::array<int, 4> bright{};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = &pixels[(size_t(y) * size_t(w) + size_t(x)) * 4];
                if (p[0] > 160 && p[1] > 160 && p[2] > 160)
                    ++bright[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];
            }
        return bright;
    };
    // Hidden until toggled: the interface's own pages (the main page's
    // banner over the bottom quarter) are all there is, and nothing bright
    // lies in the top half. A panel's surface can show blank (white) for a
    // frame or two before its page first paints, so the frames are read
    // until the pages have painted; an overlay drawn while hidden would stay.
    std::array<int, 4> pages = brightness();
    for (int i = 0; i < 100 && (pages[0] != 0 || pages[1] != 0); ++i)
        pages = brightness();
    EXPECT_EQ(pages[0], 0);
    EXPECT_EQ(pages[1], 0);

    call("game.toggleStatsPanel");
    EXPECT_EQ(game->getStatsOverlayMode(), 1);
    EXPECT_TRUE(game->getStatsOverlay()->isVisible());
    EXPECT_EQ(game->getStatsOverlay()->title, "client - unknown");
    const std::array<int, 4> shown = brightness();
    EXPECT_GT(shown[0] + shown[1] + shown[2] + shown[3], pages[2] + pages[3] + 1000) << "the frame's profile";

    // The rasterizer's GPU memory by category: the report's lines from the
    // top right corner down.
    call("game.toggleStatsPanel");
    EXPECT_EQ(game->getStatsOverlayMode(), 2);
    EXPECT_EQ(game->getStatsOverlay()->title, "GPU Memory - unknown");
    const std::array<int, 4> memory = brightness();
    EXPECT_GT(memory[1], 100);
    const vorl::ProfileNode* report = game->lastFrame();
    EXPECT_EQ(report->memoryView, 1u);
    EXPECT_FALSE(report->counters.empty());  // the window's own targets and glyphs at least
    for (const auto& [name, bytes] : report->counters)
        EXPECT_GT(bytes, 0) << name;

    call("game.toggleStatsPanel");
    EXPECT_EQ(game->getStatsOverlayMode(), 0);
    EXPECT_FALSE(game->getStatsOverlay()->isVisible());
    const std::array<int, 4> hidden = brightness();
    EXPECT_EQ(hidden[0], 0);
    EXPECT_EQ(hidden[1], 0);
    renderer->setFrameCapture(false, 0, 0);
}

// Overlapping holodecks stack by z-index, equal ones by id (the higher id
// on top, whatever the order they were made in), read back from the
// presented frame: each holodeck's canvas fills its part of the window with
// its own colour; the window's middle shows the top one's.
TEST_F(ClientGameTest, OverlappingHolodecksStackByZIndexThenById)
{
    int32_t w = 0, h = 0;
    game->getWindowSize(w, h);
    ASSERT_EQ(w, 320);
    vorl::ren::Renderer* renderer = game->getRenderer();
    renderer->setFrameCapture(true, w, h);
    std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 4);
    call("game.hideUI");
    // Red fills the left 5/8 of the window, green the right 5/8; they
    // overlap in the middle quarter.
    struct Deck {
        float left;
        vorl::MaterialVector colour;
    };
    const Deck red{0, {1, 0, 0, 1}}, green{0.375f, {0, 1, 0, 1}};
    const auto make = [&](const Deck& d, float z) {
        std::ostringstream json;
        json << R"({"left": )" << d.left << R"(, "top": 0, "width": 0.625, "height": 1, "zIndex": )" << z << "}";
        const int32_t id = int32_t(call("game.createHolodeck", {json.str()}).toNumber(-1));
        client::Holodeck* holodeck = game->findHolodeck(id);
        EXPECT_NE(holodeck, nullptr);
        ky::Ref<vorl::QuadItem> fill(new vorl::QuadItem);
        fill->corners[0] = {0, 0, 0};
        fill->corners[1] = {0.625f * float(w), 0, 0};
        fill->corners[2] = {0, float(h), 0};
        fill->corners[3] = {0.625f * float(w), float(h), 0};
        vorl::Material m = vorl::MaterialData::create("solid_unlit_transparent_nohdr");
        m.setVector("Color", d.colour);
        fill->material = m;
        holodeck->getCanvas()->add(fill);
        return id;
    };
    // The colour at a window pixel (BGRA bytes, top row first) as 'r',
    // 'g' or '-'.
    const auto at = [&](int x, int y) {
        const uint8_t* p = &pixels[(size_t(y) * size_t(w) + size_t(x)) * 4];
        return p[2] > 150 && p[1] < 60 ? 'r' : p[1] > 150 && p[2] < 60 ? 'g' : '-';
    };
    struct Case {
        const char* what;
        float zRed, zGreen;
        bool redHigherId;  // red is made first, with the higher id when set
        char middle;
    };
    const Case cases[] = {
        {"red higher", 1, 0, false, 'r'},
        {"green higher", -1, 2, true, 'g'},
        {"equal, green the higher id", 0.5f, 0.5f, false, 'g'},
        {"equal, red the higher id though made first", 0, 0, true, 'r'},
    };
    for (const Case& c : cases) {
        // Two free ids, the one to come first freed last.
        const int32_t a = int32_t(call("game.createHolodeck", {"{}"}).toNumber(-1));
        const int32_t b = int32_t(call("game.createHolodeck", {"{}"}).toNumber(-1));
        const int32_t low = std::min(a, b), high = std::max(a, b);
        game->destroyHolodeck(c.redHigherId ? low : high);
        game->destroyHolodeck(c.redHigherId ? high : low);
        const int32_t redId = make(red, c.zRed), greenId = make(green, c.zGreen);
        EXPECT_EQ(redId > greenId, c.redHigherId) << c.what;
        for (int i = 0; i < 3; ++i)
            frame();
        renderer->readFrameCapture(pixels.data());
        EXPECT_EQ(at(w / 2, h / 2), c.middle) << c.what;
        EXPECT_EQ(at(w / 8, h / 2), 'r') << c.what;
        EXPECT_EQ(at(w - w / 8, h / 2), 'g') << c.what;
        game->destroyHolodeck(redId);
        game->destroyHolodeck(greenId);
    }
    call("game.showUI");
    renderer->setFrameCapture(false, 0, 0);
    call("game.cleanupViews");
}

TEST_F(ClientGameTest, MemoryFilesAreLaidOverTheContentMemberByMember)
{
    ClientLogCapture seen;
    // A string mounts, false hides, anything else is logged and skipped; so is
    // a path the memory layer refuses, without ending the call.
    EXPECT_EQ(call("file.mountMemoryFiles",
                   {R"({"/ui/test/a.txt": "alpha \"quoted\"", "/shaders/post.json": false, "/ui/test/n.txt": 5,
                        "/nomod/x.txt": "refused", "/ui/test/b.txt": "beta"})"}),
              ky::Json(true));
    EXPECT_EQ(readVirtual("/ui/test/a.txt"), "alpha \"quoted\"");
    EXPECT_EQ(readVirtual("/ui/test/b.txt"), "beta");
    EXPECT_FALSE(platform->getFilesystem()->exists("/shaders/post.json"));
    EXPECT_FALSE(platform->getFilesystem()->exists("/ui/test/n.txt"));
    EXPECT_TRUE(seen.contains("File item value must be a string (for file contents) or false (to suppress the file)"));
    EXPECT_TRUE(seen.contains("ClientGame::fileMountMemoryFiles: skipped /nomod/x.txt"));
    // An array takes its objects and logs the rest.
    EXPECT_EQ(call("file.mountMemoryFiles", {R"([{"/ui/test/c.txt": "gamma"}, 3])"}), ky::Json(true));
    EXPECT_EQ(readVirtual("/ui/test/c.txt"), "gamma");
    EXPECT_TRUE(seen.contains("ClientGame::fileMountMemoryFiles: Array item must be an object"));
    // Neither: false, nothing changes. Not JSON at all: the same.
    for (const char* refused : {"\"text\"", "12", "{not json"})
        EXPECT_EQ(call("file.mountMemoryFiles", {refused}), ky::Json(false)) << refused;
    EXPECT_TRUE(seen.contains("Argument must be an object or array of objects"));

    call("file.unmountAllMemoryFiles");
    EXPECT_FALSE(platform->getFilesystem()->exists("/ui/test/a.txt"));
    EXPECT_TRUE(platform->getFilesystem()->exists("/shaders/post.json"));
}

// A zip archive with two files and a directory, made with libzip.
std::string makeZip(const fs::path& path)
{
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    static const char one[] = "first file";
    zip_file_add(z, "one.txt", zip_source_buffer(z, one, sizeof one - 1, 0), 0);
    zip_dir_add(z, "sub", 0);
    zip_file_add(z, "sub/empty.txt", zip_source_buffer(z, "", 0, 0), 0);
    zip_file_set_comment(z, 0, "the first", 9, 0);
    zip_close(z);
    return path.string();
}

TEST_F(ClientGameTest, ZipOverlaysAreRecordedAndReplayedAfterARemount)
{
    makeZip(userData("download/pack.zip"));
    // The root without its slash mounts under "/" + root and is recorded as
    // given; mounting it again moves it to the end.
    EXPECT_EQ(call("zip.mount", {"/download/pack.zip", "packs/one", true}), ky::Json(true));
    EXPECT_EQ(call("zip.mount", {"/download/pack.zip", "/packs/two", false}), ky::Json(true));
    EXPECT_EQ(call("zip.mount", {"/download/pack.zip", "packs/one", false}), ky::Json(true));
    EXPECT_EQ(call("zip.mount", {"/download/none.zip", "packs/three", false}), ky::Json(false));
    EXPECT_EQ(game->zipMountsJson().toString(),
              R"([["/download/pack.zip","/packs/two"],["/download/pack.zip","packs/one"]])");
    EXPECT_EQ(readVirtual("/packs/one/one.txt"), "first file");
    EXPECT_EQ(readVirtual("/packs/two/sub/empty.txt"), "");

    // Many at once: every element is tried; any failure makes it false.
    ClientLogCapture seen;
    EXPECT_EQ(call("zip.mountMany", {R"([{"path": "/download/pack.zip", "root": "packs/four"}, 7,
                                         {"path": "", "root": "x"}, {"path": "/download/pack.zip"}])"}),
              ky::Json(false));
    EXPECT_TRUE(seen.contains("ClientGame::zipMountMany: Array item must be an object"));
    EXPECT_TRUE(seen.contains("ClientGame::zipMountMany: path cannot be empty"));
    EXPECT_TRUE(seen.contains("ClientGame::zipMountMany: root cannot be empty"));
    EXPECT_EQ(readVirtual("/packs/four/one.txt"), "first file");
    EXPECT_EQ(call("zip.mountMany", {"[]"}), ky::Json(true));
    EXPECT_EQ(call("zip.mountMany", {"{}"}), ky::Json(false));

    // A remount of the content replays the record.
    EXPECT_EQ(call("content.mountUntilReset", {""}), ky::Json(true));
    EXPECT_EQ(game->getActiveContentId(), "");
    EXPECT_EQ(readVirtual("/packs/one/one.txt"), "first file");
    EXPECT_EQ(readVirtual("/packs/four/one.txt"), "first file");
    // Unmounting every memory file empties the record too.
    call("file.unmountAllMemoryFiles");
    EXPECT_TRUE(game->zipMountsJson().isNull());
    EXPECT_EQ(call("content.mountUntilReset", {"QVExpansion1"}), ky::Json(true));
    EXPECT_FALSE(platform->getFilesystem()->exists("/packs/one/one.txt"));
}

TEST_F(ClientGameTest, AZipArchivesCatalogueListsItsEntries)
{
    makeZip(userData("download/catalogue.zip"));
    std::ofstream(userData("download/text.zip")) << "just some text, long enough to be looked at";
    std::ofstream(userData("download/empty.zip"));
    EXPECT_EQ(call("zip.catalog", {"/download/catalogue.zip"}).toString(),
              R"([{"name":"one.txt","size":10,"crc32":)" + std::to_string(15728186) +
                  R"(,"comment":"the first"},{"name":"sub/"},{"name":"sub/empty.txt"}])");
    for (const char* nothing : {"/download/missing.zip", "/download/text.zip", "/download/empty.zip"})
        EXPECT_EQ(call("zip.catalog", {nothing}), ky::Json("")) << nothing;
}

TEST_F(ClientGameTest, ActiveContentIsKeptInTheBootSettingsAndRemounted)
{
    const std::string path = userData("boot_settings.json");
    fs::remove(path);
    EXPECT_EQ(ClientGame::resolveContentName("BEST"), "QVExpansion1");
    EXPECT_EQ(ClientGame::resolveContentName("QVExpansion1"), "QVExpansion1");
    EXPECT_EQ(ClientGame::resolveContentName("best"), "");
    EXPECT_EQ(ClientGame::resolveContentName(""), "");

    call("content.setActive", {""});
    EXPECT_EQ(game->getActiveContentId(), "");
    ASSERT_TRUE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    EXPECT_EQ(ClientGame::readBootSettings(path).get("active_content").toString("none"), "");
    EXPECT_EQ(messagesOfType("active_content_updated").back().get("payload").toString("none"), "");
    // The same id again neither writes nor remounts.
    fs::remove(path);
    call("content.setActive", {""});
    EXPECT_FALSE(fs::exists(path));
    // An id without a row is logged; the mounts stay.
    ClientLogCapture seen;
    EXPECT_EQ(call("content.mountUntilReset", {"NoSuchContent"}), ky::Json(false));
    EXPECT_TRUE(seen.contains("Requested mounting of content that has no mapping: NoSuchContent"));
    EXPECT_EQ(game->getActiveContentId(), "");
    call("content.setActive", {"QVExpansion1"});
    EXPECT_EQ(game->getActiveContentId(), "QVExpansion1");
    EXPECT_EQ(game->getActiveContent(), "QVExpansion1");
}

TEST_F(ClientGameTest, AMalformedBootSettingsFileIsKeptAsideBeforeItIsWrittenOver)
{
    const std::string path = userData("other_boot.json");
    for (const char* text : {"{\"locale\": ", "[1, 2]", "\"text\""}) {
        std::ofstream(path) << text;
        fs::remove(path + ".bad");
        ClientLogCapture seen;
        EXPECT_EQ(ClientGame::readBootSettings(path).toString(), "{}") << text;
        EXPECT_TRUE(seen.contains("Ignoring invalid boot config at path: " + path));
        std::ifstream bad(path + ".bad");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(bad), std::istreambuf_iterator<char>()), text);
    }
    std::ofstream(path) << "{\"locale\": \"fr\"}";
    EXPECT_EQ(ClientGame::readBootSettings(path).get("locale").toString(), "fr");
    fs::remove(path);
    EXPECT_EQ(ClientGame::readBootSettings(path).toString(), "{}");  // missing: quietly empty
}

TEST_F(ClientGameTest, TheLocaleComesFromTheBootSettingsElseEnglish)
{
    EXPECT_EQ(call("loc.getCurrentLocale"), ky::Json("en-US"));
    call("loc.setCurrentLocale", {"de"});
    EXPECT_EQ(call("loc.getCurrentLocale"), ky::Json("de"));
    EXPECT_EQ(ClientGame::readBootSettings(userData("boot_settings.json")).get("locale").toString(), "de");
    fs::remove(userData("boot_settings.json"));
    call("loc.setCurrentLocale", {"de"});  // already the locale: nothing written
    EXPECT_FALSE(fs::exists(userData("boot_settings.json")));
    call("loc.setCurrentLocale", {"en-US"});
    EXPECT_EQ(client::steamLanguageToLocale("koreana"), "ko");
    EXPECT_EQ(client::steamLanguageToLocale("schinese"), "zh-CN");
    EXPECT_EQ(client::steamLanguageToLocale("klingon"), "");
}

TEST_F(ClientGameTest, SetupInfoDescribesTheClientAndItsMachine)
{
    const ky::Json info = ky::Json::parse(call("game.getSetupInfo").toString());
    std::vector<std::string> keys;
    for (auto m = info.object_begin(); m != info.object_end(); ++m)
        keys.push_back(m->first);
    std::vector<std::string> expected = {"message_type", "version", "build", "buildid", "nomods", "cores", "memory"};
    if (platform->getFreeMemoryMB() >= 0)
        expected.push_back("free_memory");
    for (const char* k : {"fmod_version", "os", "graphics_vendor", "opengl_version", "opengl_renderer",
                          "opengl_shader_version", "dev_mode", "allow_offline_play", "use_trelnetdev", "use_devnet",
                          "trelnet_url", "net_url", "local_server_available", "local_server_recommended"})
        expected.push_back(k);
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(info.get("message_type").toString(), "setup_info");
    EXPECT_EQ(info.get("os").toString(), "linux");
    EXPECT_EQ(info.get("fmod_version").toString(), "1.0.0");
    EXPECT_EQ(info.get("graphics_vendor").toString(), "other");  // Mesa
    EXPECT_EQ(info.get("opengl_renderer").toString().rfind("llvmpipe", 0), 0u) << info;
    EXPECT_EQ(info.get("trelnet_url").toString(), client::kLiveTrelNetUrl);  // the version "unknown"
    EXPECT_EQ(info.get("cores").toNumber(), platform->getCpuCount());
    EXPECT_FALSE(info.has("has_steam"));
    EXPECT_FALSE(info.has("username"));
    EXPECT_EQ(game->getSystemInformation().get("cores").toString(), std::to_string(platform->getCpuCount()));
}

TEST_F(ClientGameTest, MemoryIsTextTheInterfaceKeepsAcrossPages)
{
    EXPECT_EQ(call("memory.store", {"page.a", "1", true}), ky::Json(""));
    EXPECT_EQ(call("memory.store", {"page.a", "2", true}), ky::Json("1"));
    EXPECT_EQ(call("memory.store", {"page.a", "3", false}), ky::Json(""));
    EXPECT_EQ(call("memory.load", {"page.a"}), ky::Json("3"));
    call("memory.store", {"page.b", "x", false});
    call("memory.store", {"other", "y", false});
    EXPECT_EQ(call("memory.clear", {"page."}), ky::Json(2));
    EXPECT_EQ(call("memory.list", {""}), ky::Json(R"(["other"])"));
    EXPECT_EQ(call("memory.list", {"page"}), ky::Json("[]"));
    EXPECT_EQ(call("memory.load", {"page.a"}), ky::Json(""));
    EXPECT_EQ(call("memory.clear", {""}), ky::Json(1));
    EXPECT_EQ(call("memory.clear", {""}), ky::Json(0));
}

TEST_F(ClientGameTest, TheCrashReasonIsTheFirstWordOfItsFile)
{
    std::ofstream(userData("crash_reason")) << "  opengl_driver and more\n";
    EXPECT_EQ(call("game.getCrashReason"), ky::Json("opengl_driver"));
    call("game.clearCrashReason");
    EXPECT_FALSE(fs::exists(userData("crash_reason")));
    EXPECT_EQ(call("game.getCrashReason"), ky::Json(""));
    call("game.clearCrashReason");  // no file: no error
}

TEST_F(ClientGameTest, AManualCrashReportWritesADumpAndTheProgramGoesOn)
{
    // Crash reporting is set up (no --devmode): the dump goes to the log
    // folder with the cause and the stack.
    const std::string dump = client::uploadCurrentStack("[COUI/ContextError] InternalError: test");
    ASSERT_FALSE(dump.empty());
    std::ifstream in(dump);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Manually triggered dump: [COUI/ContextError] InternalError: test"), std::string::npos);
    EXPECT_EQ(fs::path(dump).parent_path(), fs::path(userData("log")));
    // With an uploader, it is started for the dump with the two annotations
    // among its arguments.
    vorl::crashreport::setUploader("https://uploads.invalid:6098/post", "/bin/true", 10);
    const std::string uploaded = client::uploadCurrentStack("cause two");
    const std::vector<std::string> args = vorl::crashreport::uploaderArguments(uploaded);
    EXPECT_NE(std::find(args.begin(), args.end(), "ManuallyTriggered=true"), args.end());
    EXPECT_NE(std::find(args.begin(), args.end(), "ManuallyTriggeredCause=cause two"), args.end());
    vorl::crashreport::setUploader("", "", 10);
    // Without crash reporting: only the ERROR line.
    client::setManualCrashReporting({});
    ClientLogCapture seen;
    EXPECT_EQ(client::uploadCurrentStack("again"), "");
    EXPECT_TRUE(seen.contains("breakpadutil::uploadCurrentStack: Attempting to upload stack before breakpadutil has "
                              "been initialized."));
    client::setManualCrashReporting({userData("log"), &platform->getSubprocessLauncher()});
    // The context's error kinds, their names and the fatal errors they raise.
    const struct {
        int32_t kind;
        const char* name;
        const vorl::FatalError* fatal;
    } kinds[] = {{0, "Success", nullptr},
                 {1, "InternalError", &client::fatalerrors::cilantro},
                 {2, "UnknownError", nullptr},
                 {3, "MissingComponent", &client::fatalerrors::rosemary},
                 {4, "VersionMismatch", &client::fatalerrors::rosemary},
                 {5, "GPUProcessCrash", &client::fatalerrors::parsley},
                 {6, "GPUProcessDeviceMismatch", &client::fatalerrors::parsley},
                 {7, "UnknownError", nullptr},
                 {-1, "UnknownError", nullptr}};
    for (const auto& k : kinds) {
        EXPECT_STREQ(ClientGame::contextErrorName(k.kind), k.name) << k.kind;
        EXPECT_EQ(ClientGame::contextErrorFatal(k.kind), k.fatal) << k.kind;
    }
    // An interface context error of kind 0 only logs.
    game->contextError(0, "fine");
    EXPECT_TRUE(seen.contains("[COUI/ContextError] Success: fine"));
    game->contextError(2, "odd");
    EXPECT_TRUE(seen.contains("[COUI/ContextError] UnknownError: odd"));
}

TEST_F(ClientGameTest, TheGraphicsWatchersSwitchTheRendererByTheirValues)
{
    const struct {
        const char* key;
        const char* value;
        std::function<bool()> on;
        bool expected;
    } cases[] = {
        {"graphics.headlights", "Off", [] { return client::rendererSwitches().headlights; }, true},
        {"graphics.headlights", "off", [] { return client::rendererSwitches().headlights; }, false},
        {"graphics.headlights", "trel", [] { return client::rendererSwitches().extraBrightHeadlights; }, true},
        {"graphics.headlights", "TREL", [] { return client::rendererSwitches().extraBrightHeadlights; }, false},
        {"graphics.aa", "FXAA", [] { return client::rendererSwitches().antiAliasing[1]; }, true},
        {"graphics.aa", "msaa", [] { return client::rendererSwitches().antiAliasing[0]; }, false},
        {"graphics.ao", "OFF", [] { return client::rendererSwitches().ambientOcclusion[0]; }, false},
        {"graphics.ao", "", [] { return client::rendererSwitches().ambientOcclusion[1]; }, true},
        {"graphics.hdr", "On", [] { return client::rendererSwitches().hdr[3]; }, true},
        {"graphics.hdr", "1", [] { return client::rendererSwitches().hdr[0]; }, false},
    };
    vorl::SettingsStore& settings = game->getContext().settingsStore;
    for (const auto& c : cases) {
        settings.setValue(c.key, c.value);
        EXPECT_EQ(c.on(), c.expected) << c.key << " = " << c.value;
    }
    // Set-up created every key with its default.
    std::string graphics, scale;
    settings.watch("graphics", [&](const std::string& v) { graphics = v; }, "ignored");
    settings.watch("ui.ui_scale", [&](const std::string& v) { scale = v; }, "ignored");
    EXPECT_EQ(graphics, "high");
    EXPECT_EQ(scale, "1.0");
}

TEST_F(ClientGameTest, ConsoleLinesRunTheirCommandsByName)
{
    ClientLogCapture seen;
    call("console_exec", {"SERVER pause 1"});  // no holodeck: nothing is sent
    call("console_exec", {"no_such_command a"});
    EXPECT_TRUE(seen.contains("exec: no_such_command a"));
    EXPECT_TRUE(seen.contains("console handler no_such_command not found"));
    call("console_exec", {"viz"});
    EXPECT_TRUE(seen.contains("Insufficient arguments to viz command. Syntax: viz <type>"));
    const struct {
        const char* line;
        const char* capture;
    } profiles[] = {
        {"profile", "capture of 1000 ms after 1000 ms into profile.tpf"},
        {"profile duration=5", "capture of 100 ms after 1000 ms"},
        {"profile duration=99999 delay=-5", "capture of 60000 ms after -5 ms"},
        {"profile delay=20000 file=abc", "capture of 1000 ms after 15000 ms into abc.tpf"},
        {"profile duration delay=x", "capture of 1000 ms after 1000 ms"},
    };
    for (const auto& p : profiles) {
        call("console_exec", {p.line});
        EXPECT_TRUE(seen.contains(p.capture)) << p.line;
    }
    // --hacks registers the crash triggers.
    const auto names = vorl::ConsoleRegistry::instance().commandNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "debug_crash"), names.end());
}

TEST_F(ClientGameTest, TheConsoleLogKeepsTheLast256LinesAndForwardsEveryLineInOrder)
{
    for (int i = 0; i < 300; ++i)
        KY_LOG(Info) << "console line " << i;
    const ky::Json history = game->getLogHistory();
    EXPECT_EQ(history.get("message_type").toString(), "log_history");
    const ky::Json lines = history.get("messages");
    ASSERT_EQ(lines.size(), 256u);
    // Other threads (the loader pool, the mixer) may log between our lines:
    // the history is the last 256 lines whatever logged them, so ours in it
    // run without a gap up to the last one, and the others make up the rest.
    std::vector<int> ours;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string text = lines.at(i).toString();
        const size_t at = text.find("console line ");
        if (at != std::string::npos)
            ours.push_back(std::stoi(text.substr(at + 13)));
    }
    ASSERT_FALSE(ours.empty());
    EXPECT_EQ(ours.back(), 299);
    EXPECT_EQ(ours.front(), 300 - int(ours.size()));
    for (size_t i = 1; i < ours.size(); ++i)
        EXPECT_EQ(ours[i], ours[i - 1] + 1) << i;
    EXPECT_GE(ours.size(), 250u);
    // Forwarded through the main thread: one message per line, in log order.
    frame();
    std::vector<std::string> forwarded;
    for (const ky::Json& m : messagesOfType("log_message")) {
        const std::string text = m.get("payload").get("message").toString();
        if (text.find("console line ") != std::string::npos)
            forwarded.push_back(text);
    }
    ASSERT_EQ(forwarded.size(), 300u);
    for (int i = 0; i < 300; ++i)
        EXPECT_NE(forwarded[size_t(i)].find("console line " + std::to_string(i) + "\n"), std::string::npos) << i;
}

TEST_F(ClientGameTest, LinesLoggedOnEveryThreadReachTheConsoleWhole)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                KY_LOG(Info) << "thread " << t << " line " << i;
        });
    for (std::thread& t : threads)
        t.join();
    frame();
    const ky::Json lines = game->getLogHistory().get("messages");
    ASSERT_EQ(lines.size(), 256u);
    int forwarded = 0;
    for (const ky::Json& m : messagesOfType("log_message"))
        forwarded += m.get("payload").get("message").toString().find(" line ") != std::string::npos &&
                     m.get("payload").get("message").toString().find("thread ") != std::string::npos;
    EXPECT_EQ(forwarded, 800);
}

TEST_F(ClientGameTest, FileTokensNameOnlyTheirOwnEntries)
{
    const std::string a = game->makeFileToken("/home/player/replay.qvr");
    EXPECT_EQ(a.rfind("file:", 0), 0u);
    EXPECT_EQ(game->makeFileToken("/home/player/replay.qvr"), a);
    EXPECT_EQ(game->resolveFileToken(a), std::make_pair(std::string("/home/player/replay.qvr"), true));
    const struct {
        const char* text;
        std::string path;
        bool resolved;
    } cases[] = {{"file:x", "", false},        {"file:", "", false},    {"file:-1", "", false},
                 {"file:99", "", false},        {"file:99999999999", "", false},
                 {"C:/a.txt", "C:/a.txt", false}, {"FILE:0", "FILE:0", false}};
    for (const auto& c : cases)
        EXPECT_EQ(game->resolveFileToken(c.text), std::make_pair(c.path, c.resolved)) << c.text;
}

// The unit spec tag goes straight after the base list's path: a tag whose
// list is missing fails that list alone.
TEST_F(ClientGameTest, TheUnitSpecTagNamesTheTaggedUnitList)
{
    ClientLogCapture seen;
    game->applyUnitSpecTag("_missing");
    EXPECT_EQ(game->getContext().unitSpecTag, "_missing");
    EXPECT_EQ(seen.count("Failed to load unit list"), 1u);
    ASSERT_NE(game->getContext().plainUnitTypes, nullptr);
    game->applyUnitSpecTag("");
    EXPECT_EQ(seen.count("Failed to load unit list"), 1u);
    EXPECT_EQ(game->getContext().unitSpecTag, "");
}

TEST_F(ClientGameTest, ResettingTheGameStateAnyNumberOfTimesEndsClean)
{
    ClientLogCapture seen;
    for (int i = 0; i < 3; ++i)
        call("reset_game_state");
    EXPECT_EQ(seen.count("client::ClientGame::resetGameStateInternal"), 3u);
    EXPECT_EQ(seen.count("Mouse constraint cleared."), 3u);
    EXPECT_EQ(seen.count("Audio: cue mods reset"), 3u);
    EXPECT_EQ(game->getActiveContentId(), game->getActiveContent());
    // The spec library was rebuilt after each remount.
    EXPECT_NE(game->getContext().specLib, nullptr);
    EXPECT_NE(game->getContext().plainUnitTypes, nullptr);
    // A content set that cannot be mounted is reported and leaves the rest.
    game->resetGameStateInternal("Unknown");
    EXPECT_TRUE(seen.contains("Requested mounting of content that has no mapping: Unknown"));
    frame();
}

// The download server: civetweb on loopback serving the test data.
class Files {
public:
    Files()
    {
        const std::string root = qvtest::testData();
        // One worker: civetweb's file serving formats dates with gmtime, which its
        // workers would share.
        const char* options[] = {"listening_ports", "127.0.0.1:0", "document_root", root.c_str(), "num_threads", "1",
                                 nullptr};
        mg_callbacks callbacks{};
        server = mg_start(&callbacks, nullptr, options);
        mg_server_port ports[1];
        if (server && mg_get_server_ports(server, 1, ports) >= 1)
            port = ports[0].port;
    }
    ~Files()
    {
        if (server)
            nettest::stopHttpServer(server);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    mg_context* server = nullptr;
    int port = 0;
};

TEST_F(ClientGameTest, DownloadsStartedByTheInterfaceReportToItBesideTheFramesWork)
{
    // The HTTP loader's completions run in the frame's work item while the
    // main thread presents; the results reach the interface on the main
    // thread, with "message_type" added.
    Files files;
    ASSERT_NE(files.port, 0);
    const ky::Json started = ky::Json::parse(
        call("download.start", {files.url("/community-mods/js/main.js"), "mods/main:copy.js", 5}).toString());
    EXPECT_EQ(started.get("file").toString(), "modsmaincopy.js");
    EXPECT_EQ(started.get("state").toString(), "downloading");
    const auto complete = [] {
        for (const ky::Json& m : messagesOfType("download"))
            if (m.get("file").toString() == "modsmaincopy.js" && m.get("state").toString() == "complete")
                return true;
        return false;
    };
    ASSERT_TRUE(runUntil(complete));
    std::ifstream in(userData("download/modsmaincopy.js"));
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()).find("started = true"),
              std::string::npos);
    EXPECT_EQ(ky::Json::parse(call("download.status", {"modsmaincopy.js"}).toString()).get("state").toString(),
              "complete");
    EXPECT_EQ(call("download.list"), ky::Json("[]"));
    EXPECT_EQ(call("download.move", {"a", "b"}), ky::Json(false));
    EXPECT_EQ(ky::Json::parse(call("download.delete", {"modsmaincopy.js"}).toString()).get("state").toString(),
              "deleted");
    EXPECT_FALSE(fs::exists(userData("download/modsmaincopy.js")));

    // An event from another thread is taken on the main thread.
    const size_t before = messagesOfType("download").size();
    std::thread([] {
        ky::Json event = ky::Json::makeObject();
        event.set("file", "elsewhere");
        event.set("state", "complete");
        game->onDownloadEvent(event);
    }).join();
    EXPECT_EQ(messagesOfType("download").size(), before);
    frame();
    ASSERT_EQ(messagesOfType("download").size(), before + 1);
    EXPECT_EQ(messagesOfType("download").back().get("file").toString(), "elsewhere");
}

// What the server link and the game tell the interface reaches its pages
// through the bridge: a server's message as it came, the lookout's lost
// beacon, the game's display mode; read back from the recorder page.
TEST_F(ClientGameTest, TheServerLinksAndTheGamesMessagesReachThePages)
{
    const ky::Json note = ky::Json::parse(R"({"message_type": "server_note", "text": "hello", "n": [1, 2]})");
    game->getServerLink().connection_Message(note);
    game->getServerLink().lookout_LostBeacon(0x7F000001u);
    game->requestDisplayMode();
    ASSERT_TRUE(runUntil([] {
        return !messagesOfType("server_note").empty() && !messagesOfType("lost_beacon").empty() &&
               !messagesOfType("display_mode").empty();
    }));
    EXPECT_EQ(messagesOfType("server_note").back().toString(), note.toString());
    EXPECT_EQ(messagesOfType("lost_beacon").back().get("host").toString(), "127.0.0.1");
    const std::string mode = messagesOfType("display_mode").back().get("mode").toString();
    EXPECT_TRUE(mode == "WINDOWED" || mode == "FULLSCREEN") << mode;
    // The game's own record of what its interface was told has them too.
    EXPECT_FALSE(game->getInterface().messagesOfType("server_note").empty());
}

// Loads queued on the loader pool while the content is remounted never see
// a half-built filesystem: the remount holds the pool.
TEST_F(ClientGameTest, LoadsBesideARemountAlwaysFindTheStockFiles)
{
    std::atomic<int> loaded{0}, missing{0};
    ky::RefNoCount<vorl::Filesystem> files = platform->getFilesystem();
    std::atomic<bool> queueing{true};
    std::thread loader([&] {
        for (int i = 0; i < 400; ++i)
            game->getLoaderPool().enqueue([&] {
                if (files->open("/shaders/post.json", nullptr))
                    ++loaded;
                else
                    ++missing;
            });
        queueing = false;
    });
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(call("content.mountUntilReset", {i % 2 ? "" : "QVExpansion1"}), ky::Json(true));
    loader.join();
    ky::Event drained(false);
    game->getLoaderPool().enqueue([&] { drained.set(true); });
    drained.wait();
    EXPECT_EQ(loaded, 400);
    EXPECT_EQ(missing, 0);
}

TEST_F(ClientGameTest, AResizeTheInterfaceDoesNotTakeResizesTheGame)
{
    vorl::UIEvent resize;
    resize.type = vorl::UIEvent::Resize;
    resize.a = 200;
    resize.b = 150;
    game->dispatch(resize);
    int32_t w = 0, h = 0;
    game->getWindowSize(w, h);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 150);
    EXPECT_EQ(game->getUIBridge()->getScreenWidth(), 200);
    EXPECT_EQ(game->getUIBridge()->getScreenHeight(), 150);
    resize.a = 320;
    resize.b = 240;
    game->dispatch(resize);
    frame();
}

TEST_F(ClientGameTest, WebPagesOpenOnlyOverHttp)
{
    ClientLogCapture seen;
    call("web.launchPage", {"file:///etc/passwd"});
    EXPECT_TRUE(seen.contains("Non-HTTP/HTTPS URL passed to openBrowser: file:///etc/passwd"));
}

TEST_F(ClientGameTest, BindingsNeverLetAnErrorOut)
{
    ClientLogCapture seen;
    for (const ClientGame::Binding& b : ClientGame::bindingTable()) {
        if (std::string(b.name) == "console_exec" || std::string(b.name) == "reset_game_state")
            continue;  // they run commands and remounts: covered above
        // Values of every wrong kind.
        for (const ky::Json& args : {ky::Json::makeArray(), ky::Json::parse(R"([null, {}, [1], -1e300])"),
                                     ky::Json::parse(R"(["{", "}", "x"])")})
            EXPECT_NO_THROW(game->callBinding(b.name, args)) << b.name;
    }
    EXPECT_TRUE(game->callBinding("no.such.binding", ky::Json::makeArray()).isNull());
    EXPECT_TRUE(seen.contains("No binding no.such.binding"));
    call("file.unmountAllMemoryFiles");
    call("memory.clear", {""});
    call("content.mountUntilReset", {"QVExpansion1"});
}

// The camera tuning as the settings screens set it: each speed logged and
// stored as given (zero and negative too), a value that is no finite number
// refused; the edge-scroll texts by exact match; pole lock off only for
// "off"; options into the settings store.
TEST_F(ClientGameTest, CameraSettingsAreStoredAsGivenAndNonNumbersRefused)
{
    client::CameraTuning& t = client::cameraTuning();
    struct Speed {
        const char* binding;
        const char* logText;
        float* value;
    };
    const Speed speeds[] = {
        {"set_camera_mouse_pan_speed", "Setting camera mouse pan speed to ", &t.mousePanSpeed},
        {"set_camera_key_pan_speed", "Setting camera key pan speed to ", &t.keyPanSpeed},
        {"set_camera_zoom_speed", "Setting camera zoom speed to ", &t.zoomSpeed},
        {"set_camera_friction", "Setting camera friction to ", &t.friction},
    };
    for (const Speed& s : speeds) {
        call(s.binding, {2.5});
        EXPECT_EQ(*s.value, 2.5f) << s.binding;
        EXPECT_TRUE(log->contains(std::string(s.logText) + "2.5x")) << s.binding;
        call(s.binding, {-0.125});
        EXPECT_EQ(*s.value, -0.125f) << s.binding;
        call(s.binding, {0});
        EXPECT_EQ(*s.value, 0.0f) << s.binding;
        for (const ky::Json& bad : {ky::Json("fast"), ky::Json(1e300), ky::Json()}) {
            call(s.binding, {bad});
            EXPECT_EQ(*s.value, 0.0f) << s.binding;
        }
        EXPECT_TRUE(log->contains(std::string(s.binding) + ": refused, the speed is not a finite number"));
        call(s.binding, {1});
    }

    struct Edge {
        const char* text;
        bool edgeScroll, mouseLock;
    };
    const Edge edges[] = {
        {"on", true, true},
        {"off (mouselock)", false, true},
        {"On", false, true},  // unchanged
        {"off (no mouselock)", false, false},
        {"off (no mouselock) ", false, false},
        {"on", true, true},
        {"", true, true},
    };
    for (const Edge& e : edges) {
        call("set_camera_edge_scroll", {e.text});
        EXPECT_EQ(t.edgeScroll, e.edgeScroll) << '"' << e.text << '"';
        EXPECT_EQ(game->isMouseLocked(), e.mouseLock) << '"' << e.text << '"';
        EXPECT_TRUE(log->contains(std::string("Setting camera edge scroll to ") + e.text));
    }
    EXPECT_TRUE(log->contains("Unrecognized option for edge scroll, not changing"));
    call("set_camera_edge_scroll", {"off (no mouselock)"});

    for (auto [text, locked] : {std::pair{"OFF", true}, {"off", false}, {"", true}, {"off", false}}) {
        call("set_camera_pole_lock", {text});
        EXPECT_EQ(t.planetPoleLock, locked) << '"' << text << '"';
    }
    EXPECT_TRUE(log->contains("Setting planet pole lock to OFF"));

    const unsigned maps = t.keyMapGeneration;
    call("set_camera_key_map", {R"({"pan_left": "a"})"});
    EXPECT_EQ(t.keyMapJson, R"({"pan_left": "a"})");
    for (const char* bad : {"[1]", "nope", ""})
        call("set_camera_key_map", {bad});
    EXPECT_EQ(t.keyMapGeneration, maps + 1) << "only the object was taken";
    EXPECT_TRUE(log->contains("set_camera_key_map: refused"));

    std::string seen;
    game->getContext().settingsStore.watch("test.camera_option", [&seen](const std::string& v) { seen = v; }, "a");
    call("set_option", {"test.camera_option", "b"});
    EXPECT_EQ(seen, "b");
    EXPECT_TRUE(log->contains("Setting option test.camera_option to 'b'"));

    call("game.allowKeyboard", {false});
    EXPECT_FALSE(game->isKeyboardAllowed());
    call("game.allowKeyboard", {true});
    EXPECT_TRUE(game->isKeyboardAllowed());
}

// The game scripts' "remove_target_planets" and "update_target_planets"
// on the system editor's planets, through "execute": indices past the
// planets, negative or no numbers are skipped, a repeated index removes its
// planet once, the blueprint goes after every removal; the updates take only
// lists of one length. Without the editor both do nothing.
TEST_F(ClientGameTest, TargetPlanetCommandsActOnTheEditorsPlanetsByIndex)
{
    call("execute", {"remove_target_planets", "[0]"});
    call("execute", {"update_target_planets", R"({"targets": [0], "data": [{"name": "Z"}]})"});
    call("start_system_editor");
    client::SystemEditorView* editor = game->getSystemEditor();
    ASSERT_NE(editor, nullptr);
    const auto names = [&] {
        std::string s;
        for (client::SystemEditorPlanet* p : editor->world.planets)
            s += p->config->name;
        return s;
    };
    const auto reset = [&] {
        call("execute", {"remove_all_planets", "{}"});
        for (const char* n : {"A", "B", "C"})
            call("execute", {"add_planet", std::string(R"({"name": ")") + n + R"("})"});
        ASSERT_EQ(names(), "ABC");
    };
    struct Case {
        const char* command;
        const char* value;
        const char* left;
        bool blueprint;
    };
    const Case cases[] = {
        {"remove_target_planets", "[0, 5]", "BC", true},
        {"remove_target_planets", "[1, 1]", "AC", true},
        {"remove_target_planets", "[2, 0]", "B", true},
        {"remove_target_planets", R"([-1, 1e40, "x", null])", "ABC", true},
        {"remove_target_planets", "[1.9]", "AC", true},
        {"remove_target_planets", "[]", "ABC", false},
        {"remove_target_planets", "{}", "ABC", false},
        {"update_target_planets", R"({"targets": [2, 0], "data": [{"name": "X"}, {"name": "Y"}]})", "YBX", true},
        {"update_target_planets", R"({"targets": [1, 7], "data": [{"name": "X"}, {"name": "Y"}]})", "AXC", true},
        {"update_target_planets", R"({"targets": [0, 1], "data": [{"name": "X"}]})", "ABC", false},
        {"update_target_planets", R"({"targets": [], "data": []})", "ABC", false},
        {"update_target_planets", R"({"targets": 0, "data": {"name": "X"}})", "ABC", false},
    };
    for (const Case& c : cases) {
        reset();
        const size_t before = messagesOfType("system_blueprint").size();
        call("execute", {c.command, c.value});
        EXPECT_EQ(names(), c.left) << c.command << " " << c.value;
        EXPECT_EQ(messagesOfType("system_blueprint").size() > before, c.blueprint) << c.command << " " << c.value;
    }
    call("reset_game_state");
    EXPECT_EQ(game->getSystemEditor(), nullptr);
}

// The pages' audio and video play at the master category's volume times the
// video volume scale: read back from a video element of a real page, as a
// volume setting and the scale change. Volumes outside [0, 1] are ignored.
TEST_F(ClientGameTest, PagesMediaFollowTheMasterVolumeTimesTheVideoScale)
{
    const uint64_t page = uint64_t(recorder);
    ASSERT_TRUE(pageSays(page, "!!document.body.appendChild(document.createElement('video'))"));
    const auto volumeIs = [&](const char* v) {
        return runUntil([&] { return pageSays(page, std::string("document.querySelector('video').volume === ") + v); });
    };
    struct Step {
        const char* binding;
        const char* category;
        double value;
        const char* volume;  // the video's, after the step
    };
    const Step steps[] = {
        {"set_volume", "master", 0.5, "0.5"},
        {"audio.setVideoVolumeScale", "", 0.5, "0.25"},
        {"set_volume", "master", 1.5, "0.25"},   // out of bounds: ignored
        {"set_volume", "master", -0.1, "0.25"},  // likewise
        {"set_volume", "music", 0.1, "0.25"},    // another category
        {"set_volume", "master", 0, "0"},
        {"set_volume", "master", 1, "0.5"},
        {"audio.setVideoVolumeScale", "", 1, "1"},
    };
    for (const Step& s : steps) {
        if (*s.category)
            call(s.binding, {s.category, s.value});
        else
            call(s.binding, {s.value});
        EXPECT_TRUE(volumeIs(s.volume)) << s.binding << " " << s.category << " " << s.value;
    }
    pageSays(page, "!document.querySelector('video').remove()");
}

// The window holds the mouse exactly while mouse lock is on and the top
// constraint flag is true; popping an empty stack is a warning. (The frame
// asks the platform, whose event pass grabs the window; SDL's offscreen
// windows never report a grab, so the platform's request is read.)
TEST_F(ClientGameTest, TheTopConstraintFlagDecidesWhetherTheWindowHoldsTheMouse)
{
    auto held = [&] {
        frame();
        return platform->getInputState().grabCursor;
    };
    struct Step {
        const char* binding;
        ky::Json arg;
        bool held;
    };
    const Step steps[] = {
        {"set_camera_edge_scroll", "on", false},  // mouse lock on, stack empty
        {"push_mouse_constraint_flag", true, true},
        {"push_mouse_constraint_flag", false, false},
        {"pop_mouse_constraint_flag", ky::Json(), true},
        {"set_camera_edge_scroll", "off (no mouselock)", false},
        {"set_camera_edge_scroll", "off (mouselock)", true},
        {"clear_mouse_constraint_flags", ky::Json(), false},
        {"pop_mouse_constraint_flag", ky::Json(), false},
        {"push_mouse_constraint_flag", true, true},
        {"reset_game_state", ky::Json(), false},  // empties the stack; mouse lock stays
        {"push_mouse_constraint_flag", true, true},
    };
    for (const Step& s : steps) {
        if (s.arg.type() == ky::Json::TYPE_Null)
            call(s.binding);
        else
            call(s.binding, {s.arg});
        EXPECT_EQ(held(), s.held) << s.binding << " " << s.arg.toString("null");
    }
    EXPECT_TRUE(game->isMouseLocked());
    EXPECT_TRUE(log->contains("Attempted to pop empty mouse constraint flag."));
    EXPECT_TRUE(log->contains("Mouse constraint pushed: 1"));
    EXPECT_TRUE(log->contains("Mouse constraint pushed: 0"));
    // With --nomouselock the window never holds the mouse.
    clientoptions::nomouselock.isSet = true;
    call("set_camera_edge_scroll", {"on"});
    EXPECT_FALSE(held());
    clientoptions::nomouselock.isSet = false;
    EXPECT_TRUE(held()) << "the same stack, the option gone";
    call("clear_mouse_constraint_flags");
    call("set_camera_edge_scroll", {"off (no mouselock)"});
    EXPECT_FALSE(held());
}

}  // namespace

namespace {

// A controller that leaves the camera's pose as the test puts it.
class StillController final : public client::CameraController {
public:
    StillController() : CameraController(client::kCameraSpace) {}
    void update(float) override {}
    ky::Mat4 worldToFrame() const override { return ky::Mat4(); }
};

// The positional sounds are heard from the focused holodeck's camera, as
// the disk driver's mix shows: an impact at the camera, far from the
// origin, is loud; the same impact at the origin, far from the camera, is
// not heard.
TEST_F(ClientGameTest, PositionalSoundsAreHeardFromTheFocusedHolodecksCamera)
{
    const int32_t id = int32_t(call("game.createHolodeck", {R"({"left": 0, "top": 0, "right": 1, "bottom": 1})"})
                                   .toNumber(-1));
    ASSERT_GE(id, 0);
    game->focusHolodeck(id);
    client::Camera& camera = game->findHolodeck(id)->getCamera();
    camera.setController(std::make_shared<StillController>(), 0);
    const ky::Vec3<float> at{60000, 0, 0};
    auto place = [&] {
        client::CameraPose& pose = camera.targetPose();
        pose.position = at;
        pose.forward = {0, 1, 0};
        pose.up = {0, 0, 1};
    };
    place();
    ASSERT_TRUE(runUntil([&] {
        place();
        return ky::length(camera.getCameraToWorld().translation() - at) < 1;
    }));
    const std::string file = (*home / "audio.raw").string();
    auto size = [&] {
        std::error_code ec;
        const uint64_t n = fs::file_size(file, ec);
        return ec ? uint64_t(0) : n;
    };
    // The loudest sample of what the mix gained over half a second of
    // frames after the cue.
    auto peakAfter = [&](const ky::Vec3<float>& where) {
        const uint64_t before = size();
        call("audio.playSoundAtLocation", {"/SE/Impacts/ground_impact", double(where.x), double(where.y),
                                           double(where.z)});
        EXPECT_TRUE(runUntil([&] {
            place();
            return size() >= before + uint64_t(0.5 * 48000 * 2 * sizeof(float));
        }));
        std::ifstream in(file, std::ios::binary);
        in.seekg(std::streamoff(before));
        std::vector<float> mix(size_t(size() - before) / sizeof(float));
        in.read(reinterpret_cast<char*>(mix.data()), std::streamsize(mix.size() * sizeof(float)));
        float peak = 0;
        for (float v : mix)
            peak = std::max(peak, std::fabs(v));
        return peak;
    };
    const float quiet = peakAfter(at + ky::Vec3<float>{0, 100000, 0});  // nothing near the camera
    const float near = peakAfter(at + ky::Vec3<float>{0, 50, 0});
    const float origin = peakAfter({0, 0, 0});
    EXPECT_GT(near, 0.05f) << "heard at the camera";
    EXPECT_GT(near, 10 * std::max(quiet, 1e-3f));
    EXPECT_LT(origin, near / 10) << "the origin is 60000 units away: " << origin << " against " << near;
    game->destroyHolodeck(id);
}

}  // namespace
