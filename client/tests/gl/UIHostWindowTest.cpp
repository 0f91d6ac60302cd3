// The host in a real window: SDL's offscreen driver over Mesa (320x240),
// the real main loop driving a small game. A page's view at (100, 50) is
// drawn as an interface quad over an HDR world viewport and read back from
// the window; SDL events pushed into the loop reach the page as DOM events
// with the kit's codes, at the view's own coordinates.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "client/ui/CoherentUI.h"
#include "client/ui/FileHandlers.h"
#include "client/ui/UIViewSurface.h"
#include "ky/Json.h"
#include "render/gl/GLRendererFactory.h"
#include "render/tests/gl/SquareMesh.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/platform/Game.h"
#include "vorl/platform/sdl/SDLPlatform.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/render/RenderChain.h"
#include "vorl/render/Renderer.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/tests/FsTestUtil.h"

namespace {

constexpr int32_t kWidth = 320, kHeight = 240;
constexpr int32_t kViewX = 100, kViewY = 50, kViewWidth = 160, kViewHeight = 120;

std::string text(const ky::Json& value)
{
    std::ostringstream out;
    value.write(out, -1);
    return out.str();
}

// A game of steps: each runs every frame until it says it is done; the last
// one quits. A step that takes more than a minute fails the run.
class HostGame : public vorl::Game, public Coherent::UI::ContextListener {
public:
    HostGame(vorl::Platform& platform, const std::string& sourceDir) : vorl::Game(platform), sourceDir(sourceDir) {}

    void setup() override
    {
        fs = platform->getFilesystem().get();
        world = renderer->createScene();
        // The world beneath: a chained HDR viewport over the whole window,
        // filled by a green unlit square.
        vorl::Material green(vorl::MaterialData::create("solid_unlit"));
        green.setVector("Color", {0, 1, 0, 1});
        square = vorl::gltest::squareMesh(*renderer->getMeshFactory(), green, {0, 0, 0}, {0, 0, 1}, 10, {0, 1, 0});
        const ky::Mat4 at;
        squareInstance = world->createMeshInstance(square.get(), nullptr, &at, 0);
        worldViewport = renderer->createSceneViewport(0, 0, kWidth, kHeight, world.get());
        worldViewport->setColor({0, 0, 0, 1});
        worldViewport->setProjection(ky::Mat4::orthographic(1, -4, 4, -4, 4, -100, 100));
        chain = renderer->createRenderChain(1.0f, true, nullptr, nullptr);
        worldViewport->setRenderChain(chain.get());
        atlas = std::make_unique<client::SynchronousFileHandler>("atlas", fs, "/ui", false);
        ui = std::make_unique<client::CoherentUI>(sourceDir + "/client/host", home.path("store"), this, *platform,
                                                  std::vector<client::CoherentUtilProtocol*>{atlas.get()}, false, 9999);
        page = std::make_unique<client::UIViewSurface>("main", renderer.get());
        page->setRect(kViewX, kViewY, kViewWidth, kViewHeight);
        renderer->addViewport(worldViewport.get());
        renderer->addViewport(page->getViewport());
        renderer->setFrameCapture(true, kWidth, kHeight);
        started = std::chrono::steady_clock::now();
    }
    ~HostGame() override
    {
        if (renderer)
            renderer->clearViewports();
        page.reset();
        ui.reset();
        squareInstance = nullptr;
        square = nullptr;
    }
    float frameInterval() override { return 1.0f / 60.0f; }
    bool isReady() override { return contextReady; }
    void onContextReady() override { contextReady = true; }

    void dispatch(vorl::UIEvent& event) override
    {
        if (ui && page && page->getView())
            ui->sendInputToView(event, page->getView(), kViewX, kViewY);
    }

    void updateAndPresent(vorl::Profiler&, float) override
    {
        ui->update();
        if (step < steps.size()) {
            if (std::chrono::steady_clock::now() - started > std::chrono::minutes(1)) {
                failure = "step " + std::to_string(step) + " took more than a minute";
                requestExit();
            } else if (steps[step]()) {
                ++step;
                started = std::chrono::steady_clock::now();
                if (step == steps.size())
                    requestExit();
            }
        }
        present();
    }

    // The page's value of `script`, once it answers (false until then).
    bool evaluated(const std::string& script, ky::Json& out)
    {
        if (!asked) {
            asked = true;
            answered = false;
            page->getView()->evaluate(script, [this](const ky::Json* v) {
                answered = true;
                answer = v ? *v : ky::Json();
            });
        }
        if (!answered)
            return false;
        asked = false;
        out = answer;
        return true;
    }

    std::string sourceDir;
    vorl::test::TempDir home;
    vorl::Filesystem* fs = nullptr;
    ky::Ref<vorl::ren::Scene> world;
    ky::Ref<vorl::Mesh> square;
    ky::Ref<vorl::ren::MeshInstance> squareInstance;
    ky::Ref<vorl::ren::SceneViewport> worldViewport;
    ky::Ref<vorl::ren::RenderChain> chain;
    std::unique_ptr<client::SynchronousFileHandler> atlas;
    std::unique_ptr<client::CoherentUI> ui;
    std::unique_ptr<client::UIViewSurface> page;
    bool contextReady = false;
    std::vector<std::function<bool()>> steps;
    size_t step = 0;
    std::chrono::steady_clock::time_point started;
    std::string failure;
    bool asked = false, answered = false;
    ky::Json answer;
};

void push(const SDL_Event& e)
{
    SDL_Event copy = e;
    SDL_PushEvent(&copy);
}

SDL_Event keyEvent(uint32_t type, SDL_Keycode sym, SDL_Scancode scancode)
{
    SDL_Event e{};
    e.type = type;
    e.key.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = scancode;
    return e;
}

SDL_Event textEvent(const char* utf8)
{
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    SDL_strlcpy(e.text.text, utf8, sizeof e.text.text);
    return e;
}

SDL_Event mouseEvent(uint32_t type, int32_t x, int32_t y)
{
    SDL_Event e{};
    e.type = type;
    if (type == SDL_MOUSEMOTION) {
        e.motion.x = x;
        e.motion.y = y;
    } else {
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = x;
        e.button.y = y;
    }
    return e;
}

TEST(UIHostWindow, APageDrawsOverTheWorldAndWindowInputReachesItsDom)
{
    vorl::test::TempDir home;
    setenv("XDG_DATA_HOME", home.path("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.path("config").c_str(), 1);
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    home.write("data/Quorvant/window_settings.json",
               "{\"fullscreen\":false,\"maximized\":false,\"display\":0,\"size\":{\"width\":320,\"height\":240}}\n");
    vorl::installGLRenderer();
    vorl::SDLPlatform platform("Quorvant");
    // The stock shaders (read when the loop makes the renderer) and the
    // interface's pages.
    platform.getFilesystem()->mount(qvtest::sourceDir() + "/render/media", "/", false);
    platform.getFilesystem()->mount(qvtest::sourceDir() + "/client/media", "/", false);
    HostGame game(platform, qvtest::sourceDir());

    std::vector<uint8_t> capture(size_t(kWidth) * kHeight * 4);
    int presentsAfterFrame = 0;
    ky::Json seen;
    game.steps = {
        [&] {
            game.ui->createView("coui://ui/test/input.html", kViewWidth, kViewHeight, game.page.get(), false, "");
            return true;
        },
        // The page's colour in the segment, then two more presents: the
        // capture reads one frame behind.
        [&] {
            const auto* p = static_cast<const uint8_t*>(game.page->getSegment().view);
            if (!p || game.page->getLoadCount() == 0 || p[0] != 51 || p[1] != 102 || p[2] != 153)
                return false;
            return ++presentsAfterFrame > 3;
        },
        [&] {
            game.getRenderer()->readFrameCapture(capture.data());
            return true;
        },
        // Window input, as SDL hands it to the platform.
        [&] {
            push(mouseEvent(SDL_MOUSEMOTION, 130, 70));
            push(mouseEvent(SDL_MOUSEBUTTONDOWN, 130, 70));
            push(mouseEvent(SDL_MOUSEBUTTONUP, 130, 70));
            push(keyEvent(SDL_KEYDOWN, SDLK_a, SDL_SCANCODE_A));
            push(textEvent("a"));
            push(keyEvent(SDL_KEYUP, SDLK_a, SDL_SCANCODE_A));
            push(keyEvent(SDL_KEYDOWN, SDLK_RSHIFT, SDL_SCANCODE_RSHIFT));
            push(keyEvent(SDL_KEYUP, SDLK_RSHIFT, SDL_SCANCODE_RSHIFT));
            push(keyEvent(SDL_KEYDOWN, SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER));
            push(textEvent("\xc3\xa9\xe2\x82\xac"));  // é€: two code points in one event
            // A precise wheel's part of a notch: 100 of 120 (the engine's
            // event, which SDL's integer steps never give).
            vorl::UIEvent wheel;
            wheel.type = vorl::UIEvent::MouseWheel;
            wheel.a = vorl::packMousePosition(130, 70);
            wheel.b = 100 * 256;
            game.dispatch(wheel);
            return true;
        },
        [&] {
            ky::Json out;
            if (!game.evaluated("window.seen", out))
                return false;
            // Done once the last key's text and the whole wheel have come:
            // the wheel's smooth scroll may come in pieces, and the browser
            // may or may not add a hover of its own, so no count will do.
            bool lastText = false;
            double wheel = 0;
            for (uint64_t i = 0; i < out.size(); ++i) {
                const ky::Json e = out.at(i);
                const std::string type = e.get("type").toString();
                if (type == "keypress" && e.get("charCode").toNumber() == 8364)
                    lastText = true;
                else if (type == "wheel")
                    wheel += e.get("deltaY").toNumber();
            }
            if (!lastText || wheel > -83.32)
                return false;
            seen = out;
            return true;
        },
    };
    platform.runGame(game);
    ASSERT_EQ(game.failure, "");

    // The capture's bytes B, G, R, A, top row first.
    auto at = [&](int x, int y) {
        const uint8_t* p = &capture[(size_t(y) * kWidth + size_t(x)) * 4];
        return std::vector<int>{p[2], p[1], p[0], p[3]};
    };
    EXPECT_EQ(at(kViewX + 10, kViewY + 10), (std::vector<int>{51, 102, 153, 255}));
    EXPECT_EQ(at(kViewX + kViewWidth - 2, kViewY + kViewHeight - 2), (std::vector<int>{51, 102, 153, 255}));
    // Around the page, on every side: the world.
    const std::vector<int> world = at(20, 20);
    EXPECT_LT(world[0], 30);
    EXPECT_GT(world[1], 100);
    EXPECT_EQ(at(kViewX - 2, kViewY + 10), world);
    EXPECT_EQ(at(kViewX + kViewWidth + 2, kViewY + 10), world);
    EXPECT_EQ(at(kViewX + 10, kViewY - 2), world);
    EXPECT_EQ(at(kViewX + 10, kViewY + kViewHeight + 2), world);

    // The events in order, as the page saw them.
    std::vector<std::string> lines;
    std::string all;
    for (uint64_t i = 0; i < seen.size(); ++i) {
        const ky::Json e = seen.at(i);
        const std::string type = e.get("type").toString();
        std::string line = type;
        if (type.rfind("mouse", 0) == 0)
            line += " " + text(e.get("x")) + "," + text(e.get("y")) + " button " + text(e.get("button"));
        else if (type == "keypress")
            line += " " + text(e.get("charCode"));
        else if (type == "wheel")
            line += " " + text(e.get("x")) + "," + text(e.get("y")) + " " + text(e.get("deltaY"));
        else
            line += " " + text(e.get("keyCode")) + " location " + text(e.get("location"));
        // The wheel went in first, straight to the view: it is checked
        // below. A hover at 0,0 is the browser's own, as the page appears.
        if (type != "wheel" && line != "mousemove 0,0 button 0")
            lines.push_back(line);
        else if (type == "wheel")
            all += line + "\n";
    }
    for (const std::string& l : lines)
        all += l + "\n";
    const std::vector<std::string> expected = {
        "mousemove 30,20 button 0",
        "mousedown 30,20 button 0",
        "mouseup 30,20 button 0",
        "keydown 65 location 0",
        "keypress 97",
        "keyup 65 location 0",
        "keydown 16 location 0",  // Right Shift: 16, as the kit's pages read it
        "keyup 16 location 0",
        "keydown 10 location 3",  // keypad Enter: 10, on the keypad
        "keypress 233",
        "keypress 8364",          // the text's second code point too
    };
    ASSERT_EQ(lines.size(), expected.size()) << all;
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]) << all;
    // The wheel: 100/120 of a notch upward, 100 pixels a notch.
    double delta = 0;
    for (uint64_t i = 0; i < seen.size(); ++i)
        if (seen.at(i).get("type").toString() == "wheel")
            delta += seen.at(i).get("deltaY").toNumber();
    EXPECT_NEAR(delta, -83.333, 0.01) << all;
    EXPECT_NE(all.find("wheel 30,20"), std::string::npos) << all;
}

}  // namespace
