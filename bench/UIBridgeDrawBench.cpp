// A panel's frame reaching its texture beside its anchor, in one run, on
// SDL's offscreen window over Mesa: client::UIBridge::Panel::onDraw of a
// 320x240 surface (the segment's size checked, the frame uploaded into the
// panel's texture, the canvas marked for its new pixels) beside a bare
// glTexSubImage2D of the same 320x240 bytes into a texture of the same
// format. Each iteration ends with glFinish on both sides, so the upload's
// whole cost is counted. Goal: within 1.2x.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "client/ui/CoherentUI.h"
#include "client/ui/UIBridge.h"
#include "ky/Json.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "render/gl/GLRasterizer.h"
#include "render/gl/GLRendererFactory.h"
#include "vorl/platform/Game.h"
#include "vorl/platform/sdl/SDLPlatform.h"
#include "vorl/render/Renderer.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kWidth = 320, kHeight = 240;

// The window, its renderer (without effects: nothing is drawn) and the GL
// functions under it; made once per program.
struct Window {
    fs::path home = fs::temp_directory_path() / ("qv-ui-draw-bench-" + std::to_string(getpid()));
    std::unique_ptr<vorl::SDLPlatform> platform;
    std::unique_ptr<vorl::Game> game;
    std::unique_ptr<vorl::ren::Renderer> renderer;
    vorl::ras::GLRasterizer* gl = nullptr;

    Window()
    {
        fs::create_directories(home / "data/QuorvantBench");
        std::ofstream(home / "data/QuorvantBench/window_settings.json")
            << "{\"fullscreen\":false,\"maximized\":false,\"display\":0,\"size\":{\"width\":320,\"height\":240}}\n";
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        if (!std::getenv("DISPLAY"))
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
        vorl::installGLRenderer();
        platform = std::make_unique<vorl::SDLPlatform>("QuorvantBench");
        game = std::make_unique<vorl::Game>(*platform);
        renderer.reset(game->makeRenderer());
        gl = dynamic_cast<vorl::ras::GLRasterizer*>(&platform->getRasterizer());
    }
    ~Window()
    {
        renderer.reset();
        game.reset();
        platform.reset();
        std::error_code ec;
        fs::remove_all(home, ec);
    }
};

Window& window()
{
    static Window* w = new Window;
    return *w;
}

// Keeps the handle the segment was made with.
struct Response : Coherent::UI::SurfaceResponse {
    void signal(int32_t h) override { handle = h; }
    int32_t handle = 0;
};

void BM_UIBridgePanelOnDraw320x240(benchmark::State& state)
{
    Window& w = window();
    if (!w.renderer || !w.gl) {
        state.SkipWithError("no GL");
        return;
    }
    ky::ThreadSafeTaskQueue queue;
    client::UIBridge::Services services;
    services.uiQueue = &queue;
    services.renderer = w.renderer.get();
    client::UIBridge bridge(services);
    bridge.resize(kWidth, kHeight);
    bridge.createPanel(ky::Json::parse(R"({"name": "bench"})"), 0);
    client::UIBridge::Panel& panel = *bridge.getPanel(0);
    Response response;
    panel.createSurface(true, kWidth, kHeight, response);
    if (response.handle == 0) {
        state.SkipWithError("no shared memory");
        return;
    }
    panel.onDraw(response.handle, true, kWidth, kHeight);  // the texture is made here
    for (auto _ : state) {
        panel.onDraw(response.handle, true, kWidth, kHeight);
        w.gl->glFunctions().glFinish();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
    state.SetLabel("ours: Panel::onDraw");
    panel.destroySurface(response.handle, true);
}

void BM_GlTexSubImage2D320x240(benchmark::State& state)
{
    Window& w = window();
    if (!w.renderer || !w.gl) {
        state.SkipWithError("no GL");
        return;
    }
    const vorl::ras::GLEntryPoints& gl = w.gl->glFunctions();
    // The panel's texture's format: sRGB with alpha, RGBA bytes.
    std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * 4, 0);
    GLuint name = 0;
    gl.glGenTextures(1, &name);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, name);
    // One level, complete, as the renderer makes its textures: the driver
    // need not reallocate on each upload.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    for (auto _ : state) {
        gl.glBindTexture(GL_TEXTURE_2D, name);
        gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
        gl.glFinish();
    }
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    gl.glDeleteTextures(1, &name);
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
    state.SetLabel("anchor: glTexSubImage2D");
}

}  // namespace

BENCHMARK(BM_UIBridgePanelOnDraw320x240);
BENCHMARK(BM_GlTexSubImage2D320x240);
BENCHMARK_MAIN();
