// The system editor's metal-spot icons in the real client on Mesa (320 x
// 240, the stock icon atlas drawn by its page in the real browser): a fully
// built planet in the planet camera shows an icon at its spots, the editing
// icon while spots are edited, and none once the spots are gone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ClientLogCapture.h"
#include "client/camera/Camera.h"
#include "client/camera/PlanetCameraController.h"
#include "client/editor/SystemEditorPlanet.h"
#include "client/editor/SystemEditorView.h"
#include "client/game/ClientGame.h"
#include "client/ui/ClientIconAtlas.h"
#include "ky/CommandLineOption.h"
#include "ky/Json.h"
#include "render/gl/GLRendererFactory.h"
#include "vorl/platform/Game.h"
#include "vorl/platform/sdl/SDLPlatform.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/render/Renderer.h"

namespace {

namespace fs = std::filesystem;
using client::ClientGame;
using Clock = std::chrono::steady_clock;

class SystemEditorMetalSpotIcons : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        home = new fs::path(fs::temp_directory_path() / ("qveditor-icons-" + std::to_string(std::random_device()())));
        fs::create_directories(*home / "data/Quorvant");
        std::ofstream(*home / "data/Quorvant/window_settings.json")
            << "{\"fullscreen\":false,\"maximized\":false,\"display\":0,\"size\":{\"width\":320,\"height\":240}}\n";
        setenv("XDG_DATA_HOME", (*home / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (*home / "config").c_str(), 1);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        log = new ClientLogCapture;
        static const char* const argv[] = {"client_tests", "--offline", "--no-audio"};
        std::ostringstream errors;
        ASSERT_TRUE(ky::parseCommandLine(int(std::size(argv)), argv, errors)) << errors.str();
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
        delete log;
        std::error_code ec;
        fs::remove_all(*home, ec);
        delete home;
    }
    static void frame()
    {
        platform->dispatchEvents();
        game->updateAndPresent(platform->getProfiler(), 1.0f / 60.0f);
        platform->getProfiler().endFrame();
    }
    // Frames until `done`, or 90 seconds (a guard against a hang, not a
    // timing).
    template <class F> static bool runUntil(F done)
    {
        const auto end = Clock::now() + std::chrono::seconds(90);
        while (!done()) {
            if (Clock::now() > end)
                return false;
            frame();
        }
        return true;
    }

    static inline fs::path* home = nullptr;
    static inline ClientLogCapture* log = nullptr;
    static inline vorl::SDLPlatform* platform = nullptr;
    static inline ClientGame* game = nullptr;
};

TEST_F(SystemEditorMetalSpotIcons, AFullyBuiltPlanetShowsItsSpotsAsIcons)
{
    const client::ClientIconAtlas& atlas = game->getIconAtlas();
    ASSERT_TRUE(runUntil([&] { return atlas.getTexture() && atlas.getDrawCount() > 0; }));
    const size_t preview = atlas.findIcon("metal_spot_preview"), splat = atlas.findIcon("metal_splat_02");
    EXPECT_NE(preview, 0u) << "the stock atlas has both icons";
    EXPECT_NE(splat, 0u);
    EXPECT_NE(preview, splat);

    game->startSystemEditor();
    client::SystemEditorView* editor = game->getSystemEditor();
    ASSERT_TRUE(editor);
    editor->resetSystem(R"({"planets": [{"name": "P", "planet": {"biome": "barren", "radius": 300, "seed": 7}}]})");
    client::SystemEditorPlanet& p = *editor->world.planets.at(0);
    editor->selectedPlanet = &p;
    editor->updateSelectedPlanetIndex();
    editor->previewSelectedPlanet(-1, true);
    ASSERT_TRUE(p.builder) << "the client's background pool builds it";
    // Built, and its navigation data made (the spots stand on it).
    ASSERT_TRUE(runUntil([&] { return p.navWorld && !p.navGenPending; }));
    EXPECT_EQ(p.buildStatus, 2u);
    ASSERT_FALSE(p.metalSpots.empty());
    // The planet camera on the selected planet (the view makes it anew).
    editor->camera.reset();
    ASSERT_TRUE(runUntil([&] { return editor->camera && !editor->camera->isBlending(); }));
    // Down from the celestial band, where the planet's detail shows.
    auto* planetCamera = dynamic_cast<client::PlanetCameraController*>(editor->camera->activeController());
    ASSERT_TRUE(planetCamera);
    ASSERT_TRUE(planetCamera->setZoomBand("orbital", true));
    ASSERT_TRUE(runUntil([&] { return planetCamera->band == 2 && !editor->camera->isBlending(); }));

    vorl::ren::Renderer* renderer = game->getRenderer();
    renderer->setFrameCapture(true, 320, 240);
    auto capture = [&] {
        for (int i = 0; i < 3; ++i)
            frame();
        std::vector<uint8_t> pixels(320 * 240 * 4);
        renderer->readFrameCapture(pixels.data());
        return pixels;
    };
    auto differing = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        size_t n = 0;
        for (size_t i = 0; i + 3 < a.size(); i += 4)
            n += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2];
        return n;
    };
    // The camera glides on to its band's distance and the exposure follows:
    // frames until two in a row are the same (a bound, not a timing).
    std::vector<uint8_t> last = capture();
    bool still = false;
    for (int i = 0; i < 100 && !still; ++i) {
        std::vector<uint8_t> next = capture();
        still = differing(next, last) == 0;
        last = std::move(next);
    }
    ASSERT_TRUE(still);
    const std::vector<uint8_t> splats = capture();
    EXPECT_EQ(differing(capture(), splats), 0u) << "a still frame";
    const std::vector<ky::Vec3<float>> spots = p.metalSpots;
    p.metalSpots.clear();
    const std::vector<uint8_t> none = capture();
    const size_t shown = differing(splats, none);
    EXPECT_GT(shown, 20u) << "the spots' icons show";
    p.metalSpots = spots;
    p.editingMetalSpots = true;  // the editing icon, the same spots
    const std::vector<uint8_t> editing = capture();
    const size_t changed = differing(editing, splats);
    EXPECT_GT(changed, 20u) << "the editing icon is another";
    EXPECT_GT(differing(editing, none), 20u);
    RecordProperty("icon_pixels", std::to_string(shown) + " " + std::to_string(changed));
    p.editingMetalSpots = false;
    EXPECT_EQ(differing(capture(), splats), 0u) << "and back";
    renderer->setFrameCapture(false, 320, 240);
}

}  // namespace
