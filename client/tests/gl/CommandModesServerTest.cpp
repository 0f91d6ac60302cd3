// Command modes and stances reaching the real server: the client game in
// this process (SDL's offscreen window over Mesa, 320 x 240, no audio)
// connected over loopback to the `server` program, whose script gives this
// client control of no army, so the server names every live unit id it
// receives as it filters it out. The pages' bindings "set_command_mode" and
// "set_order_state" go through the focused holodeck's view.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "ClientLogCapture.h"
#include "client/game/ClientGame.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/game/Client.h"
#include "client/game/Holodeck.h"
#include "client/camera/PlanetCameraController.h"
#include "client/camera/SpaceCameraController.h"
#include "client/ui/ClientCursor.h"
#include "client/view/HolodeckCamera.h"
#include "vorl/platform/KeyCodes.h"
#include "vorl/platform/UIEvent.h"
#include "client/tests/posix/ServerProcess.h"
#include "ky/CommandLineOption.h"
#include "ky/Json.h"
#include "render/gl/GLRendererFactory.h"
#include "vorl/platform/Game.h"
#include "vorl/platform/sdl/SDLPlatform.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/render/NullRenderer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using client::ClientGame;
using servertest::ServerProcess;

std::string commandTestScript()
{
    std::ifstream in(fs::path(qvtest::sourceDir()) / "server/media/server-script/main.js");
    std::stringstream stock;
    stock << in.rdbuf();
    return stock.str() + R"(
// --- The command tests' addition: this client controls no army -------------
(function () {
    var stockConnect = server.onConnect;
    server.onConnect = function (client, reconnected) {
        stockConnect(client, reconnected);
        client.setControlBits([false, false]);
    };
})();
)";
}

// What the platform dispatches its window's events to: the client game.
// The platform takes its game when it runs one; this one ends its run at
// once, so the test's frames stay the test's.
class WindowEvents : public vorl::Game {
public:
    WindowEvents(vorl::Platform& platform, ClientGame& game) : Game(platform), game(game) {}
    vorl::ren::Renderer* makeRenderer() override { return new vorl::ren::NullRenderer; }
    void dispatch(vorl::UIEvent& e) override { game.dispatch(e); }
    void setup() override { requestExit(); }
    ClientGame& game;
};

class CommandModesServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        home = new fs::path(fs::temp_directory_path() / ("qvcommands-" + std::to_string(std::random_device()())));
        fs::create_directories(*home / "data/Quorvant");
        fs::create_directories(*home / "scripts");
        std::ofstream(*home / "data/Quorvant/window_settings.json")
            << "{\"fullscreen\":false,\"maximized\":false,\"display\":0,\"size\":{\"width\":320,\"height\":240}}\n";
        std::ofstream(*home / "scripts/main.js") << commandTestScript();
        setenv("XDG_DATA_HOME", (*home / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (*home / "config").c_str(), 1);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);

        const uint16_t port = servertest::freePort();
        std::vector<std::string> args = {"--headless", "--test-config", "--port=" + std::to_string(port),
                                         "--scripturl=" + (*home / "scripts").string(),
                                         "--output-dir=" + (*home / "out").string(), "--time-limit", "900",
                                         "--gameover-timeout", "1", "--seed=11"};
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
        call("net.connect",
             {R"({"host": "127.0.0.1", "port": )" + std::to_string(port) + R"(, "display_name": "player"})", "{}"});
        ASSERT_TRUE(runUntil([] { return world() && commanders().size() == 2; })) << server->text();
    }
    static void TearDownTestSuite()
    {
        delete windowEvents;
        windowEvents = nullptr;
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
    static client::Client* world()
    {
        client::ClientView* view = game->findView(0);
        return view ? view->getClient() : nullptr;
    }
    // The commanders' unit ids, lowest first.
    static std::vector<int32_t> commanders()
    {
        std::vector<int32_t> ids;
        for (const auto& [id, entity] : world()->getWorld().entities) {
            client::ClientUnit* u = entity->asUnit();
            if (u && u->unitState().specid == "/qv/units/commander/commander.json")
                ids.push_back(id);
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    static bool serverNamed(int32_t id, const std::string& command)
    {
        return server->has("Filtering unit id " + std::to_string(id) + " (army") &&
               server->has(" from " + command + " command issued by");
    }

    static size_t occurrences(const std::string& text)
    {
        const std::string all = server->text();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++n;
        return n;
    }

    static inline fs::path* home = nullptr;
    static inline ServerProcess* server = nullptr;
    static inline ClientLogCapture* log = nullptr;
    static inline vorl::SDLPlatform* platform = nullptr;
    static inline ClientGame* game = nullptr;
    static inline WindowEvents* windowEvents = nullptr;
};

TEST_F(CommandModesServer, StopAndStancesReachTheServerWithTheSelectedIds)
{
    const std::vector<int32_t> ids = commanders();
    client::ClientInterface& interface = game->getClientInterface();
    interface.selection = {ids[0], ids[1], 999999};  // the last is no unit

    // No focused holodeck: no view, nothing sent.
    call("set_order_state", {"energy", "auto"});
    EXPECT_TRUE(log->contains("client::ClientInterface::handleEnergyStance no view"));

    const int32_t holodeck = int32_t(call("game.createHolodeck", {"{}"}).toNumber(-1));
    ASSERT_GE(holodeck, 0);
    game->focusHolodeck(holodeck);

    call("set_command_mode", {"attack"});
    EXPECT_EQ(interface.commands.getCommandMode(), 3);
    call("set_command_mode", {"stop"});
    EXPECT_EQ(interface.commands.getCommandMode(), 0) << "stop never stays set";
    ASSERT_TRUE(runUntil([&] { return server->has("recvCmd stop"); })) << server->text();
    ASSERT_TRUE(runUntil([&] { return serverNamed(ids[0], "IssueStop") && serverNamed(ids[1], "IssueStop"); }))
        << server->text();

    call("set_order_state", {"energy", "auto"});
    ASSERT_TRUE(runUntil([&] { return server->has("recvCmd setEnergyStance"); })) << server->text();
    call("set_order_state", {"movement", "roam"});
    ASSERT_TRUE(runUntil([&] { return server->has("recvCmd setMovementStance"); })) << server->text();

    // Names that are no stances, kinds that are no kinds, values of the
    // wrong type: logged, nothing sent.
    call("set_order_state", {"weapon", "fire"});
    EXPECT_TRUE(log->contains("client::ClientInterface::handleWeaponStance fire not found"));
    call("set_order_state", {"mood", "happy"});
    EXPECT_TRUE(log->contains("!!! order not found."));
    call("set_command_mode", {7});
    EXPECT_TRUE(log->contains("set_command_mode: refused, the mode is not a string"));
    call("set_command_mode", {"no such mode"});
    EXPECT_EQ(interface.commands.getCommandMode(), 0);
    // The weapon stance that is one, last, so that every line above had
    // its chance to reach the server before it: no weapon stance came
    // before this one.
    EXPECT_FALSE(server->has("recvCmd setWeaponStance"));
    call("set_order_state", {"weapon", "hold fire"});
    ASSERT_TRUE(runUntil([&] { return server->has("recvCmd setWeaponStance"); })) << server->text();

    // An empty selection sends nothing: the build stance never arrives,
    // though the movement stance sent after it with a selection does.
    interface.selection.clear();
    call("set_order_state", {"build", "continuous"});
    call("set_command_mode", {"stop"});
    interface.selection = {ids[0]};
    call("set_order_state", {"movement", "maneuver"});
    ASSERT_TRUE(runUntil([&] { return occurrences("recvCmd setMovementStance") == 2; })) << server->text();
    EXPECT_FALSE(server->has("recvCmd setBuildStance"));
    EXPECT_EQ(occurrences("recvCmd stop"), 1);
    game->destroyHolodeck(holodeck);
}

// Input events through the game's own dispatch (the platform's turning of
// SDL events into these is the holodeck camera input test's) reach the
// focused holodeck's camera, whose space view zooms and pans; an unfocused
// holodeck's camera gets none.
TEST_F(CommandModesServer, DispatchedInputZoomsAndPansTheFocusedHolodecksCamera)
{
    auto make = [] {
        return int32_t(call("game.createHolodeck", {R"({"left": 0, "top": 0, "right": 1, "bottom": 1})"}).toNumber(-1));
    };
    const int32_t focused = make();
    const int32_t other = make();
    ASSERT_TRUE(focused >= 0 && other >= 0);
    game->focusHolodeck(focused);
    client::Camera& camera = game->findHolodeck(focused)->getViewCamera().getCamera();
    client::Camera& otherCamera = game->findHolodeck(other)->getViewCamera().getCamera();
    // A holodeck takes its planet camera once the view's planets are ready,
    // which may come in the middle of the test on a busy machine: wait for
    // both to take theirs, then put them in space for good, holding the
    // controllers the test reads.
    auto onPlanet = [](client::Camera& c) {
        return dynamic_cast<client::PlanetCameraController*>(c.activeController()) != nullptr;
    };
    ASSERT_TRUE(runUntil([&] { return onPlanet(camera) && onPlanet(otherCamera); }, std::chrono::seconds(240)));
    const auto space = std::make_shared<client::SpaceCameraController>(nullptr);
    const auto otherSpace = std::make_shared<client::SpaceCameraController>(nullptr);
    camera.setController(space, 0);
    otherCamera.setController(otherSpace, 0);
    ASSERT_TRUE(runUntil([&] { return !camera.isBlending() && camera.getViewport().right > 0; }));
    ASSERT_EQ(camera.activeController(), space.get());
    ASSERT_EQ(otherCamera.activeController(), otherSpace.get());
    const float height = space->distance;

    auto send = [](uint32_t type, int32_t a, int32_t b) {
        vorl::UIEvent e;
        e.type = type;
        e.a = a;
        e.b = b;
        game->dispatch(e);
    };
    send(vorl::UIEvent::MouseMotion, vorl::packMousePosition(160, 120), 0);
    send(vorl::UIEvent::MouseWheel, vorl::packMousePosition(160, 120), 120 * 256);
    ASSERT_TRUE(runUntil([&] { return space->distance < height * 0.86f; }, std::chrono::seconds(20)));
    EXPECT_EQ(otherSpace->distance, height);

    const float x = camera.getCurrentPose().position.x;
    send(vorl::UIEvent::Key, vorl::KeyRight, 0);
    ASSERT_TRUE(runUntil([&] { return camera.getCurrentPose().position.x > x + 100; }, std::chrono::seconds(20)));
    send(vorl::UIEvent::Key, vorl::KeyRight, 1);
    EXPECT_EQ(otherCamera.getCurrentPose().position.x, 0);
    game->destroyHolodeck(other);
    game->destroyHolodeck(focused);
}

// The stock image of a cursor name, decoded as the cursor decodes it.
std::vector<uint8_t> stockCursorPixels(const std::string& name)
{
    std::ifstream in(fs::path(qvtest::sourceDir()) / "client/media/ui/main/shared/img/icons" / (name + ".png"),
                     std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    client::ClientCursor::Image image;
    std::string why;
    EXPECT_TRUE(client::ClientCursorImpl::decodeCursor(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                                       image, why))
        << name << ": " << why;
    return image.pixels;
}

// What the spectator's pointer shows over the focused holodeck, by the
// game's cursor image: the ping image in ping mode, even with a selection;
// the default in any other mode with nothing under the pointer.
TEST_F(CommandModesServer, TheSpectatorsCursorFollowsThePingMode)
{
    client::ClientCursor& cursor = *game->getCursor();
    client::ClientInterface& interface = game->getClientInterface();
    ASSERT_TRUE(interface.isObserver());
    interface.selection = commanders();
    const int32_t holodeck = int32_t(call("game.createHolodeck", {R"({"left": 0, "top": 0, "right": 1, "bottom": 1})"}).toNumber(-1));
    ASSERT_GE(holodeck, 0);
    game->focusHolodeck(holodeck);
    const std::vector<uint8_t> ping = stockCursorPixels("icons_command_ping");
    ASSERT_FALSE(ping.empty());
    call("set_command_mode", {"ping"});
    ASSERT_TRUE(runUntil([&] { return cursor.currentImage().pixels == ping; }, std::chrono::seconds(20)));
    EXPECT_EQ(*cursor.currentName()->text, "icons_command_ping");
    call("set_command_mode", {"attack"});
    ASSERT_TRUE(runUntil([&] { return cursor.currentName() == cursor.defaultName(); }, std::chrono::seconds(20)));
    EXPECT_EQ(cursor.currentImage().pixels, stockCursorPixels("cursor"));
    // Over the interface's panels every choice ends as the default.
    call("set_command_mode", {"ping"});
    interface.commands.cursor.apply(&cursor, client::InterfaceCursor::Ping, true);
    EXPECT_EQ(cursor.currentName(), cursor.defaultName());
    call("set_command_mode", {""});
    interface.selection.clear();
    game->destroyHolodeck(holodeck);
}

// The window's own events (SDL's, turned into the engine's by the real
// platform) through the game's dispatch: from the space view the wheel
// zooms toward the planet under the pointer and, at the least distance,
// dives into it; on the planet the up arrow held orbits the camera around
// it and the wheel zooms in.
TEST_F(CommandModesServer, WindowInputDivesIntoOrbitsAndZoomsOnThePlanet)
{
    const int32_t id = int32_t(call("game.createHolodeck", {R"({"left": 0, "top": 0, "right": 1, "bottom": 1})"}).toNumber(-1));
    ASSERT_GE(id, 0);
    game->focusHolodeck(id);
    client::HolodeckCamera& cam = game->findHolodeck(id)->getViewCamera();
    client::Camera& camera = cam.getCamera();
    if (!windowEvents) {
        windowEvents = new WindowEvents(*platform, *game);
        platform->runGame(*windowEvents);
    }
    ASSERT_TRUE(runUntil([&] {
        return !camera.isBlending() && camera.getViewport().right > 0 && game->findView(0)->arePlanetsReady() &&
               !game->findHolodeck(id)->getPlanets().empty();
    })) << server->text();
    client::CameraPlanet* planet = game->findHolodeck(id)->getPlanets()[0];
    // Above the planet in the space view, as the page's controls put it.
    call("camera.focusPlanet", {0});
    ASSERT_TRUE(call("camera.setMode", {"planet"}).toBool(false));
    ASSERT_TRUE(runUntil([&] { return !camera.isBlending(); }));
    ASSERT_TRUE(call("camera.setMode", {"space"}).toBool(false));
    ASSERT_TRUE(runUntil([&] { return !camera.isBlending(); }));
    const int32_t planetId = planet->entityId();
    auto sdlEvent = [](uint32_t type) {
        SDL_Event e{};
        e.type = type;
        return e;
    };
    // The planet's pixel in this frame's camera.
    auto planetPixel = [&] {
        const ky::Mat4& p = camera.getProjection();
        const ky::Vec3<float> v =
            ky::Mat4::inverse(camera.getCameraToWorld()).transformPoint(game->findHolodeck(id)->getPlanets()[0]->position());
        const client::CameraViewport& vp = camera.getViewport();
        const float x = p.m[0] * v.x / -v.z, y = p.m[5] * v.y / -v.z;
        return std::pair<int32_t, int32_t>(vp.left + int32_t((x + 1) / 2 * float(vp.width())),
                                           vp.bottom - int32_t((y + 1) / 2 * float(vp.height())));
    };
    auto kind = [&] { return camera.activeController() ? camera.activeController()->getKind() : -1; };
    ASSERT_EQ(kind(), client::kCameraSpace);
    ASSERT_TRUE(runUntil([&] {
        if (kind() == client::kCameraPlanet)
            return true;
        const auto [x, y] = planetPixel();
        SDL_Event motion = sdlEvent(SDL_MOUSEMOTION);
        motion.motion.x = x;
        motion.motion.y = y;
        platform->handleEvent(motion);
        SDL_Event wheel = sdlEvent(SDL_MOUSEWHEEL);
        wheel.wheel.y = 1;
        platform->handleEvent(wheel);
        return false;
    }, std::chrono::seconds(60)));
    EXPECT_EQ(camera.activeController()->getPlanetId(), planetId);
    auto& onPlanet = static_cast<client::PlanetCameraController&>(*camera.activeController());
    // The dive ends its blend and its zoom before the orbit.
    ASSERT_TRUE(runUntil([&] {
        return !camera.isBlending() && std::fabs(onPlanet.distance - onPlanet.zoomGoal) < 0.01f * onPlanet.zoomGoal;
    }));

    // The planet camera's pose is in the planet's frame, centred on it.
    auto fromPlanet = [&] { return camera.getCurrentPose().position; };
    const ky::Vec3<float> before = fromPlanet();
    SDL_Event up = sdlEvent(SDL_KEYDOWN);
    up.key.keysym.sym = SDLK_UP;
    platform->handleEvent(up);
    const bool orbited = runUntil([&] {
        const ky::Vec3<float> now = fromPlanet();
        const float c = ky::dot(now, before) / (ky::length(now) * ky::length(before));
        return c < std::cos(10 * 3.14159265f / 180);
    }, std::chrono::seconds(30));
    up.type = SDL_KEYUP;
    platform->handleEvent(up);
    ASSERT_TRUE(orbited);
    EXPECT_NEAR(ky::length(fromPlanet()), ky::length(before), 0.1f * ky::length(before)) << "an orbit, not a zoom";

    const float goal = onPlanet.zoomGoal;
    SDL_Event wheel = sdlEvent(SDL_MOUSEWHEEL);
    wheel.wheel.y = 1;
    platform->handleEvent(wheel);
    ASSERT_TRUE(runUntil([&] { return onPlanet.zoomGoal < goal; }, std::chrono::seconds(20)));
    game->destroyHolodeck(id);
}

TEST(CommandModeTables, NamesAndValues)
{
    client::CommandModes modes;
    const std::pair<const char*, int32_t> kCommands[] = {
        {"move", 1},     {"patrol", 2},        {"attack", 3},  {"assist", 4},           {"repair", 5},
        {"reclaim", 6},  {"capture", 7},       {"special_move", 10}, {"unload", 11},    {"load", 12},
        {"use", 13},     {"link_teleporters", 14}, {"fire_secondary_weapon", 15}, {"ping", 16},
        {"stop", 17},    {"mass_teleport", 18},
    };
    EXPECT_EQ(modes.commandNames.size(), std::size(kCommands));
    for (const auto& [name, mode] : kCommands)
        EXPECT_EQ(modes.commandNames.at(name), mode) << name;
    EXPECT_EQ(modes.lookupWeaponStance("fire at will"), 0);
    EXPECT_EQ(modes.lookupWeaponStance("return fire"), 1);
    EXPECT_EQ(modes.lookupWeaponStance("hold fire"), 2);
    EXPECT_EQ(modes.lookupMovementStance("hold position"), 0);
    EXPECT_EQ(modes.lookupMovementStance("maneuver"), 1);
    EXPECT_EQ(modes.lookupMovementStance("roam"), 2);
    EXPECT_EQ(modes.lookupEnergyStance("consume"), 0);
    EXPECT_EQ(modes.lookupEnergyStance("conserve"), 1);
    EXPECT_EQ(modes.lookupEnergyStance("auto"), 2);
    EXPECT_EQ(modes.lookupBuildStance("normal"), 0);
    EXPECT_EQ(modes.lookupBuildStance("continuous"), 1);
    EXPECT_EQ(modes.lookupWeaponStance("Hold Fire"), std::nullopt) << "names are exact";
    EXPECT_EQ(modes.stanceKinds.at("weapon"), 0);
    EXPECT_EQ(modes.stanceKinds.at("build"), 3);
}

}  // namespace
