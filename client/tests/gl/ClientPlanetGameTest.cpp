// The client's planets in a real game: a `server` child on loopback (the
// stock rules with --test-config: one planet of radius 250) and the client
// game joined to it. The game builds each configured planet with its own
// virtual-texture layout on the "BGTaskQueue" pool; view 0's world gets
// those builders, and its planet finishes itself there (physics, navigation,
// ready) and answers surface queries from the built ground. A view made
// again shares the same builders, and its planet finishes again.
//
// One server and one client game for the suite.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "cmake/TestPaths.h"
#include "ClientLogCapture.h"
#include "posix/ServerProcess.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/Client.h"
#include "client/game/ClientGame.h"
#include "client/game/ClientWorld.h"
#include "client/net/ServerLink.h"
#include "ky/CommandLineOption.h"
#include "ky/Json.h"
#include "nav/NavWorld.h"
#include "physics/world/PhysicsWorld.h"
#include "planet/PageAtlas.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetBuilder.h"
#include "planet/PlanetPageMapper.h"
#include "render/gl/GLRendererFactory.h"
#include "vorl/platform/Game.h"
#include "vorl/platform/sdl/SDLPlatform.h"
#include "vorl/profiler/Profiler.h"

namespace {

namespace fs = std::filesystem;
using client::ClientGame;
using Clock = std::chrono::steady_clock;
using servertest::ServerProcess;

class ClientPlanetGameTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        home = new fs::path(fs::temp_directory_path() / ("qvplanet-game-" + std::to_string(std::random_device()())));
        fs::create_directories(*home / "data/Quorvant");
        std::ofstream(*home / "data/Quorvant/window_settings.json")
            << "{\"fullscreen\":false,\"maximized\":false,\"display\":0,\"size\":{\"width\":320,\"height\":240}}\n";
        setenv("XDG_DATA_HOME", (*home / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (*home / "config").c_str(), 1);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);

        port = servertest::freePort();
        std::vector<std::string> args = {"--headless", "--test-config", "--port=" + std::to_string(port),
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
        connect();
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

    static void connect()
    {
        ky::Json args = ky::Json::makeArray();
        args.push_back(R"({"host": "127.0.0.1", "port": )" + std::to_string(port) + R"(, "display_name": "viewer"})");
        args.push_back("{}");
        game->callBinding("net.connect", args);
        ASSERT_TRUE(runUntil([] { return world() != nullptr; })) << server->text();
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
    // Frames until `done`; false past the bound (a hang, not a timing check).
    template <class F> static bool runUntil(F done, std::chrono::seconds bound = std::chrono::seconds(240))
    {
        const auto end = Clock::now() + bound;
        while (!done()) {
            if (Clock::now() > end)
                return false;
            frame();
        }
        return true;
    }
    static client::Client* world()
    {
        client::ClientView* view = game->findView(0);
        return view ? view->getClient() : nullptr;
    }
    // View 0's planet of the index, or null.
    static client::ClientPlanet* planet(int32_t index)
    {
        client::Client* c = world();
        return c ? c->getWorld().planetByIndex(index) : nullptr;
    }
    static std::string logText()
    {
        std::string text;
        for (const std::string& line : log->all())
            text += line + "\n";
        return text;
    }
    // The planet of index 0 is ready, or can never be (it has no builder).
    static bool planetSettled()
    {
        client::ClientPlanet* p = planet(0);
        return p && (!p->getBuilder() || (!p->busy && p->getNavWorld()));
    }

    static uint16_t port;
    static fs::path* home;
    static ServerProcess* server;
    static ClientLogCapture* log;
    static vorl::SDLPlatform* platform;
    static ClientGame* game;
};

uint16_t ClientPlanetGameTest::port = 0;
fs::path* ClientPlanetGameTest::home = nullptr;
ServerProcess* ClientPlanetGameTest::server = nullptr;
ClientLogCapture* ClientPlanetGameTest::log = nullptr;
vorl::SDLPlatform* ClientPlanetGameTest::platform = nullptr;
ClientGame* ClientPlanetGameTest::game = nullptr;

TEST_F(ClientPlanetGameTest, TheConfiguredPlanetIsBuiltFinishedAndAnswersQueries)
{
    ASSERT_TRUE(runUntil(planetSettled)) << logText() << server->text();
    ASSERT_NE(planet(0)->getBuilder(), nullptr) << logText();

    // The game built one planet of the configuration, laid out in a
    // virtual texture of the option's size (4096 unless set): 4096 pages of
    // 128 texels each way, 8 levels, 16 texels per unit.
    const auto& configured = game->getServerLink().getConfiguredPlanets();
    ASSERT_EQ(configured.size(), 1u);
    ASSERT_NE(configured[0]->builder, nullptr);
    EXPECT_TRUE(configured[0]->builder->succeeded());
    EXPECT_EQ(configured[0]->blueprint->radius, 250.0f);
    const PageAtlas& atlas = *configured[0]->atlas;
    EXPECT_EQ(atlas.maxWidth, 4096 * 128);
    EXPECT_EQ(atlas.maxHeight, 4096 * 128);
    EXPECT_EQ(atlas.textureParam, 8);
    EXPECT_EQ(atlas.pageSize, 128);
    EXPECT_EQ(atlas.texelsPerUnit, 16.0f);

    // View 0's world shares them; its planet took the builder of index 0
    // and finished on the pool: physics, navigation, ready.
    client::ClientWorld& w = world()->getWorld();
    ASSERT_EQ(w.planetBuilders.size(), 1u);
    EXPECT_EQ(w.planetBuilders[0], configured[0]->builder.get());
    client::ClientPlanet& p = *planet(0);
    EXPECT_EQ(p.getBuilder(), configured[0]->builder.get());
    ASSERT_NE(p.getPhysicsWorld(), nullptr);
    EXPECT_EQ(p.getPhysicsWorld()->planetRadius, 250.0f);
    EXPECT_NE(p.getPhysicsWorld()->collisionGeometry, nullptr);
    EXPECT_EQ(p.getOuterRadius(), 650.0f);
    p.readyEvent().wait();  // set: returns at once
    const std::string text = logText();
    for (const char* stage : {"ClientPlanet::finishPlanet - Nav Geom: ", "ClientPlanet::finishPlanet - Physics: ",
                              "ClientPlanet::finishPlanet - Nav Init: ", "ClientPlanet::finishPlanet - Cost stamps: "})
        EXPECT_NE(text.find(stage), std::string::npos) << stage;
    EXPECT_EQ(text.find("Unable to load nav spec"), std::string::npos);
    EXPECT_EQ(text.find("has no planet builder"), std::string::npos);

    // While the builder is idle, each frame gives its page mapper the usual
    // page limits back; a limit held open stays open.
    ASSERT_NE(p.getBuilder()->pageMapper, nullptr);
    qvent::PlanetPageMapper& mapper = *p.getBuilder()->pageMapper;
    mapper.setPageLimit(0, 5);
    mapper.setPageLimit(1, qvent::PlanetPageMapper::kPageLimitOpen);
    EXPECT_TRUE(runUntil([&] { return mapper.getPageLimit(0) == qvent::PlanetPageMapper::kVertexBudget; }));
    EXPECT_EQ(mapper.getPageLimit(1), qvent::PlanetPageMapper::kPageLimitOpen);
    mapper.setPageLimit(1, 7);
    EXPECT_TRUE(runUntil([&] { return mapper.getPageLimit(1) == qvent::PlanetPageMapper::kDynamicBudget; }));

    // The ground under points far above the surface, in every direction,
    // lies within the planet's height range; the nav world knows it.
    for (ky::Vec3<float> dir : {ky::Vec3<float>{0, 0, 1}, {1, 0, 0}, {0, -1, 0}, {0.6f, 0.0f, -0.8f}}) {
        const ky::Vec3<float> far = dir * 2000.0f;
        const ky::Vec3<float> ground = p.snapToSurface(far, 0);
        ASSERT_NE(ground, far) << "no ground under " << dir.x << "," << dir.y << "," << dir.z;
        const float r = ky::length(ground);
        EXPECT_GT(r, 200.0f);
        EXPECT_LT(r, 320.0f);
    }
}

TEST_F(ClientPlanetGameTest, AViewMadeAgainSharesTheBuildersAndItsPlanetFinishesAgain)
{
    ASSERT_TRUE(runUntil(planetSettled)) << logText();
    ASSERT_NE(planet(0)->getBuilder(), nullptr) << logText();
    const std::shared_ptr<client::ConfiguredPlanet> configured = game->getServerLink().getConfiguredPlanets().at(0);
    // The views go (their planets with them, each after its finishing);
    // the game keeps its builders, and a view made while the sim runs gets
    // a world over the same ones.
    game->destroyHolodecks();
    game->destroyViews();
    EXPECT_EQ(configured.use_count(), 2) << "held by the game and this test only";
    ASSERT_NE(game->getOrCreateView(0), nullptr);
    ASSERT_NE(world(), nullptr);
    EXPECT_EQ(world()->getWorld().configuredPlanets.size(), 1u);
    ASSERT_TRUE(runUntil(planetSettled)) << logText();
    EXPECT_EQ(planet(0)->getBuilder(), configured->builder.get());
    EXPECT_NE(planet(0)->getNavWorld(), nullptr);
    EXPECT_EQ(configured.use_count(), 3);
}

}  // namespace
