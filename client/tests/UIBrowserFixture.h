// The test program's one interface browser: the real platform (SDL, no
// window), the real host on Chromium's headless shell, the tree's interface
// pages mounted at "/" and a temp directory of the test's own files at
// "/ui/tmp" ("coui://ui/tmp/..."). Made on first use, ended with the
// program. Waiting loops pump the kit and wait on it, never sleep, and give
// up after a minute (a guard against a hang, not a timing). The tests that
// draw ask it for a GL renderer: SDL's offscreen window over Mesa, 320 x
// 240, made on first use.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/ui/CoherentUI.h"
#include "client/ui/FileHandlers.h"
#include "client/ui/UIBridge.h"
#include "client/ui/UIViewSurface.h"
#include "ky/Json.h"
#include "render/gl/GLRendererFactory.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/platform/Game.h"
#include "vorl/platform/sdl/SDLPlatform.h"
#include "vorl/render/Renderer.h"
#include "vorl/tests/FsTestUtil.h"
#include "vorl/tests/LogCapture.h"

namespace client::test {

// A view without a renderer: frames stay in its segment. Records its errors
// and the fatal errors it would raise.
class ProbeView : public UIViewSurface {
public:
    explicit ProbeView(std::string name) : UIViewSurface(std::move(name), nullptr) {}
    void onViewError(const Coherent::UI::ViewError& error) override
    {
        errors.push_back(error.kind);
        UIViewSurface::onViewError(error);
    }
    void onScriptAlert(const std::u16string& message, const std::u16string& url) override
    {
        ++alerts;
        UIViewSurface::onScriptAlert(message, url);
    }
    // After createView, which sets the platform's box: record instead.
    void recordFatalErrors()
    {
        fatalErrorHandler = [this](const vorl::FatalError& e) { fatal.push_back(e.code); };
    }
    std::vector<int32_t> errors;
    std::vector<std::string> fatal;
    int alerts = 0;
};

class ContextRecord : public Coherent::UI::ContextListener {
public:
    void onContextReady() override { ready = true; }
    void onContextError(const Coherent::UI::ContextError& e) override { errors.push_back(e.kind); }
    bool ready = false;
    std::vector<int32_t> errors;
};

class UIBrowser {
public:
    // The program's one browser, started on first use.
    // `sourceDir`: the tree's root (qvtest::sourceDir()).
    static UIBrowser& shared(const std::string& sourceDir)
    {
        static UIBrowser* browser = [&] {
            auto* b = new UIBrowser(sourceDir, CoherentUIOptions{});
            ::testing::AddGlobalTestEnvironment(new Ender(b));
            return b;
        }();
        return *browser;
    }

    UIBrowser(const std::string& sourceDir, const CoherentUIOptions& options) : sourceDir(sourceDir)
    {
        setenv("XDG_DATA_HOME", home.path("data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", home.path("config").c_str(), 1);
        // The window, when a test draws: made with the platform's video,
        // only then.
        home.write("data/QuorvantUITest/window_settings.json",
                   "{\"fullscreen\":false,\"maximized\":false,\"display\":0,\"size\":{\"width\":320,\"height\":240}}\n");
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        platform = std::make_unique<vorl::SDLPlatform>("QuorvantUITest");
        filesystem = platform->getFilesystem().get();
        filesystem->mount(sourceDir + "/client/media", "/", false);
        filesystem->mount(files.path(), "/ui/tmp", false);
        atlas = std::make_unique<SynchronousFileHandler>("atlas", filesystem, "/ui", false);
        uncached = std::make_unique<SynchronousFileHandler>("uncached", filesystem, "", true);
        ui = std::make_unique<CoherentUI>(sourceDir + "/client/host", home.path("store"), &context, *platform,
                                          std::vector<CoherentUtilProtocol*>{atlas.get(), uncached.get()}, false,
                                          9999, options);
        ready = runUntil([this] { return context.ready; });
    }
    ~UIBrowser()
    {
        ui.reset();
        game.reset();
        platform.reset();
    }

    // The window's renderer, with the stock effects and the panels' own;
    // null when there is no GL.
    vorl::ren::Renderer* renderer()
    {
        if (!game) {
            filesystem->mount(sourceDir + "/render/media", "/", false);
            vorl::installGLRenderer();
            game = std::make_unique<vorl::Game>(*platform);
            game->createRenderer();
            if (game->getRenderer())
                game->getRenderer()->loadEffects(UIBridge::kEffectList);
        }
        return game->getRenderer();
    }

    // Pumps the kit until `done`; false after a minute without it.
    bool runUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (;;) {
            ui->update();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            ui->getViewContext()->waitForActivity(20);
        }
    }

    // A view of `url`, once loaded; null when it never loaded.
    std::unique_ptr<ProbeView> open(const std::string& url, int32_t width = 64, int32_t height = 48,
                                    const std::string& name = "probe")
    {
        auto view = std::make_unique<ProbeView>(name);
        ui->createView(url, width, height, view.get(), false, "");
        view->recordFatalErrors();
        if (!runUntil([&] { return view->getView() && view->getLoadCount() > 0; }))
            return nullptr;
        return view;
    }

    // The script's value (its promise's, when it gives one); null when it
    // threw or never answered.
    ky::Json evaluate(Coherent::UI::View* view, const std::string& script, bool& answered)
    {
        ky::Json out;
        bool done = false;
        answered = false;
        view->evaluate(script, [&](const ky::Json* value) {
            done = true;
            if (value) {
                out = *value;
                answered = true;
            }
        });
        runUntil([&] { return done; });
        return out;
    }
    ky::Json evaluate(Coherent::UI::View* view, const std::string& script)
    {
        bool answered = false;
        return evaluate(view, script, answered);
    }

    std::string sourceDir;
    vorl::test::TempDir home;
    vorl::test::TempDir files;  // "coui://ui/tmp/"
    std::unique_ptr<vorl::SDLPlatform> platform;
    std::unique_ptr<vorl::Game> game;  // owns the renderer, once asked for
    vorl::Filesystem* filesystem = nullptr;
    std::unique_ptr<SynchronousFileHandler> atlas, uncached;
    ContextRecord context;
    std::unique_ptr<CoherentUI> ui;
    bool ready = false;

private:
    class Ender : public ::testing::Environment {
    public:
        explicit Ender(UIBrowser* b) : browser(b) {}
        void TearDown() override { delete browser; }
        UIBrowser* browser;
    };
};

}  // namespace client::test
