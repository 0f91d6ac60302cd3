// The interface kit beside what it is built on, in one run, on SDL's
// offscreen window over Mesa and the real Chromium headless shell:
//   - Md5 over 64 MiB beside OpenSSL's MD5 (within 1.3x);
//   - a 1280x720 page change reaching an uploaded texture (the screencast
//     frame decoded into the view's segment, uploaded and drawn) beside
//     Chromium's own screenshot call after the same change of the same page
//     on a connection of the bench's own (within 1.3x);
//   - an idle frame with the interface (the host's update and the page's
//     quad drawn) beside the same frame without it: at most 2 ms of the main
//     thread's time (the CPU column);
//   - a page's binding call and its answer, a hundred in a row inside the
//     page, beside a hundred bare evaluations on the same pipe (within 1.5x).
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "client/ui/CoherentUI.h"
#include "client/ui/FileHandlers.h"
#include "client/ui/Md5.h"
#include "client/ui/UIViewSurface.h"
#include "client/ui/chromium/DevToolsConnection.h"
#include "client/ui/posix/BrowserProcess.h"
#include "ky/Json.h"
#include "render/gl/GLRendererFactory.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/platform/Game.h"
#include "vorl/platform/sdl/SDLPlatform.h"
#include "vorl/render/Renderer.h"

namespace {

namespace fs = std::filesystem;

// ---- Md5 ----

const std::vector<uint8_t>& bytes64MiB()
{
    // Filled on the first call and shared by both Md5 benchmarks, so they digest identical bytes.
    // 64u << 20 is 67,108,864.
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> d(64u << 20);
        uint32_t x = 2463534242u;
        for (uint8_t& b : d) {
            // An xorshift step. A nonzero state never becomes zero under it, while a zero seed
            // would stay zero and fill the buffer with zeros. Only the low byte of each state is
            // kept.
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = uint8_t(x);
        }
        return d;
    }();
    return data;
}

void BM_Md5_Ours(benchmark::State& state)
{
    // Taken ahead of the timed loop, so the first call's fill of the buffer is not measured.
    const std::vector<uint8_t>& data = bytes64MiB();
    for (auto _ : state) {
        // A new object each round, so every iteration digests the 64 MiB from the initial state;
        // its construction and finish() count in the time.
        client::Md5 md5;
        md5.update(data.data(), data.size());
        benchmark::DoNotOptimize(md5.finish());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Md5_Ours)->Unit(benchmark::kMillisecond);

void BM_Md5_OpenSsl(benchmark::State& state)
{
    const std::vector<uint8_t>& data = bytes64MiB();
    for (auto _ : state) {
        // EVP_MAX_MD_SIZE has room for the largest digest OpenSSL produces; MD5 fills the first 16
        // bytes and sets n to 16.
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_Digest(data.data(), data.size(), digest, &n, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Md5_OpenSsl)->Unit(benchmark::kMillisecond);

// ---- The kit ----

const char kPage[] = "<!DOCTYPE html><html><body style=\"margin:0;width:1280px;height:720px;background:rgb(0,0,0)\">"
                     "<div style=\"font:40px sans-serif;color:white;padding:40px\">Quorvant interface frame</div>"
                     "</body></html>";

// The kit hands its address to CoherentUI and pumps until ready turns true. In Kit it is declared
// before ui, so it outlives the object that calls it.
class Listener : public Coherent::UI::ContextListener {
public:
    void onContextReady() override { ready = true; }
    bool ready = false;
};

// The window, the renderer, the interface and one loaded 1280x720 page, shared by the frame and
// binding benchmarks. Construction leaves the page painted and its viewport added to the renderer,
// and a benchmark that changes the viewports has to leave the page's in place for the next.
struct Kit {
    // The process id in the name keeps two runs at the same time out of each other's files.
    fs::path home = fs::temp_directory_path() / ("qv-ui-bench-" + std::to_string(getpid()));
    std::unique_ptr<vorl::SDLPlatform> platform;
    std::unique_ptr<vorl::Game> game;  // owns the renderer
    vorl::ren::Renderer* renderer = nullptr;
    Listener listener;
    std::unique_ptr<client::CoherentUI> ui;
    std::unique_ptr<client::UIViewSurface> page;
    int colour = 0;

    Kit()
    {
        fs::create_directories(home / "data/Quorvant");
        fs::create_directories(home / "files/ui");
        // The stream is a temporary, so the file is flushed and closed at the end of the
        // statement, before the platform below is made.
        std::ofstream(home / "data/Quorvant/window_settings.json")
            << "{\"fullscreen\":false,\"maximized\":false,\"display\":0,\"size\":{\"width\":320,\"height\":240}}\n";
        std::ofstream(home / "files/ui/frame.html") << kPage;
        // Set before the platform exists, and overwriting any earlier value, so that code
        // following the XDG convention puts its data under the temporary home instead of the
        // user's.
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        // SDL reads this variable when its video starts, so it must be set by now. With a DISPLAY
        // the choice of driver is left as it was.
        if (!std::getenv("DISPLAY"))
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
        vorl::installGLRenderer();
        platform = std::make_unique<vorl::SDLPlatform>("Quorvant");
        platform->getFilesystem()->mount(qvtest::sourceDir() + "/render/media", "/", false);
        platform->getFilesystem()->mount((home / "files").string(), "/", false);
        game = std::make_unique<vorl::Game>(*platform);
        game->createRenderer();
        renderer = game->getRenderer();
        ui = std::make_unique<client::CoherentUI>("", (home / "store").string(), &listener, *platform,
                                                  std::vector<client::CoherentUtilProtocol*>{}, false, 9999);
        // The view is created only after the context has reported itself ready.
        pumpUntil([&] { return listener.ready; });
        page = std::make_unique<client::UIViewSurface>("bench", renderer);
        page->setRect(0, 0, 320, 240);
        ui->createView("coui://ui/frame.html", 1280, 720, page.get(), false, "");
        // getView() is tested first because the line after dereferences it. Waiting for a load and
        // for a first frame keeps the page's start-up out of the first benchmark's time.
        pumpUntil([&] { return page->getView() && page->getLoadCount() > 0 && page->getFrameCount() > 0; });
        // Returns its first argument unchanged, so the binding benchmark measures the round trip
        // and hardly any work. A call without arguments would fail at at(0).
        page->getView()->bindCall("bench.echo", [](Coherent::UI::BindingCall& call) {
            call.setResult(call.arguments().at(0));
        });
        renderer->addViewport(page->getViewport());
    }
    // Takes things down in the reverse of their making: the viewports leave the renderer before
    // the page goes, the page before the interface, and the game, which owns the renderer, before
    // its platform. The error_code form of remove_all keeps a failed delete from throwing out of
    // the destructor.
    ~Kit()
    {
        renderer->clearViewports();
        page.reset();
        ui.reset();
        game.reset();
        platform.reset();
        std::error_code ec;
        fs::remove_all(home, ec);
    }

    // Runs the interface on the calling thread until done() holds or a minute has passed, and
    // returns the same way in both cases. done() is asked again after update(), so an update that
    // has just met the condition is not followed by a needless wait.
    template <class F>
    void pumpUntil(F done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!done() && std::chrono::steady_clock::now() < end) {
            ui->update();
            if (!done())
                ui->getViewContext()->waitForActivity(5);
        }
    }
    // Turns the asynchronous evaluate into a blocking one: the callback stores the value and
    // raises done while pumpUntil runs the interface. A null value leaves the default-constructed
    // Json as the answer.
    ky::Json evaluate(const std::string& script)
    {
        bool done = false;
        ky::Json out;
        page->getView()->evaluate(script, [&](const ky::Json* v) {
            done = true;
            if (v)
                out = *v;
        });
        pumpUntil([&] { return done; });
        return out;
    }
    std::string nextColour()
    {
        // 37 and 256 share no factor, so all 256 values come round before one repeats and two in a
        // row always differ: 37, 74, 111, 148, 185, 222, then 259 % 256 = 3. Setting the same
        // colour again might bring no new frame to wait for.
        colour = (colour + 37) % 256;
        return "rgb(" + std::to_string(colour) + ",64,128)";
    }
};

Kit& kit()
{
    static Kit* k = new Kit;  // one browser and one window per program
    return *k;
}

void BM_UIFrame_PageChangeToUploadedTexture(benchmark::State& state)
{
    Kit& k = kit();
    for (auto _ : state) {
        // Read before the script is sent, so the frame that the change causes cannot be counted
        // already and then waited for in vain.
        const int32_t before = k.page->getFrameCount();
        k.page->getView()->executeScript("document.body.style.background = '" + k.nextColour() + "'");
        k.pumpUntil([&] { return k.page->getFrameCount() > before; });
        // The upload happens at the texture's bind, in the frame.
        k.renderer->beginFrame();
        k.renderer->present();
    }
}
// Much of the work is done in the browser's process, which this thread's CPU time would not show,
// hence real time.
BENCHMARK(BM_UIFrame_PageChangeToUploadedTexture)->Unit(benchmark::kMillisecond)->UseRealTime();

// Chromium's own screenshot of the same page after the same change, on a
// browser and connection of the bench's own.
struct RawBrowser {
    std::unique_ptr<client::chromium::DevToolsConnection> connection;
    std::string session;
    int colour = 0;

    RawBrowser(const fs::path& home)
    {
        std::string error;
        // Its own profile directory keeps this browser apart from the kit's, which runs at the
        // same time.
        std::vector<std::string> args = {"--remote-debugging-pipe", "--no-first-run", "--disable-background-networking",
                                         "--force-color-profile=srgb", "--hide-scrollbars",
                                         "--user-data-dir=" + (home / "raw").string()};
        // Chromium refuses to start as root with its sandbox on.
        if (client::chromium::runningAsRoot())
            args.push_back("--no-sandbox");
        connection = std::make_unique<client::chromium::DevToolsConnection>(
            client::chromium::BrowserProcess::start("/usr/lib/chromium/chromium-headless-shell", args, false, error),
            15000);
        // A page is created, then attached to for a session id. Calls to the browser itself pass
        // an empty session, calls to the page pass that id.
        ky::Json target = call("Target.createTarget", ky::Json::parse("{\"url\":\"about:blank\"}"), "");
        ky::Json attach = ky::Json::makeObject();
        attach.set("targetId", target.get("targetId"));
        attach.set("flatten", true);
        session = call("Target.attachToTarget", attach, "").get("sessionId").toString();
        call("Page.enable", ky::Json(), session);
        // The same 1280x720 at scale 1 as the kit's view, so both sides paint equally many pixels.
        call("Emulation.setDeviceMetricsOverride",
             ky::Json::parse("{\"width\":1280,\"height\":720,\"deviceScaleFactor\":1,\"mobile\":false}"), session);
        ky::Json nav = ky::Json::makeObject();
        std::string url = "data:text/html,";  // appended: GCC 12 warns falsely on string&& + char*
        // The HTML goes into the address unescaped, so kPage must stay free of '#', which would
        // start a fragment and cut the page short; its colours are written as rgb() or by name.
        url += kPage;
        nav.set("url", url);
        call("Page.navigate", nav, session);
    }
    // Sends one command and pumps the connection until its answer arrives or a minute passes. A
    // null result gives back a default-constructed Json.
    ky::Json call(const std::string& method, const ky::Json& params, const std::string& s)
    {
        bool done = false;
        ky::Json out;
        connection->call(method, params, s, [&](const ky::Json* r, const std::string&) {
            done = true;
            if (r)
                out = *r;
        });
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!done && std::chrono::steady_clock::now() < end) {
            bool ended = false;
            connection->pump(ended);
            if (!done)
                connection->wait(5);
        }
        return out;
    }
};

void BM_UIFrame_ChromiumScreenshot(benchmark::State& state)
{
    Kit& k = kit();
    static RawBrowser* raw = new RawBrowser(k.home);
    for (auto _ : state) {
        raw->colour = (raw->colour + 37) % 256;
        ky::Json change = ky::Json::makeObject();
        change.set("expression", "document.body.style.background = 'rgb(" + std::to_string(raw->colour) + ",64,128)'");
        // The answer is awaited before the screenshot is asked for, so the change is made by then;
        // this round trip is part of the measured time.
        raw->call("Runtime.evaluate", change, raw->session);
        ky::Json shot = raw->call("Page.captureScreenshot", ky::Json::parse("{\"format\":\"png\"}"), raw->session);
        benchmark::DoNotOptimize(shot);
    }
}
BENCHMARK(BM_UIFrame_ChromiumScreenshot)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IdleFrame_WithUI(benchmark::State& state)
{
    Kit& k = kit();
    // Cleared first because the kit has already added the page's viewport; adding it again would
    // draw the quad twice.
    k.renderer->clearViewports();
    k.renderer->addViewport(k.page->getViewport());
    for (auto _ : state) {
        k.ui->update();
        k.renderer->beginFrame();
        k.renderer->present();
    }
}
BENCHMARK(BM_IdleFrame_WithUI)->Unit(benchmark::kMicrosecond);

void BM_IdleFrame_WithoutUI(benchmark::State& state)
{
    Kit& k = kit();
    k.renderer->clearViewports();
    for (auto _ : state) {
        k.renderer->beginFrame();
        k.renderer->present();
    }
    // Put back for whichever benchmark uses the kit next.
    k.renderer->addViewport(k.page->getViewport());
}
BENCHMARK(BM_IdleFrame_WithoutUI)->Unit(benchmark::kMicrosecond);

constexpr int kCalls = 100;

void BM_Binding_HundredCallsFromThePage(benchmark::State& state)
{
    Kit& k = kit();
    // Each call is awaited before the next starts, so the hundred never overlap. The echoes add up
    // to 0 + 1 + ... + 99 = 4950, which is the script's value.
    const std::string script = "(async () => { let s = 0; for (let i = 0; i < " + std::to_string(kCalls) +
                               "; ++i) s += await engine.call('bench.echo', i); return s; })()";
    for (auto _ : state)
        benchmark::DoNotOptimize(k.evaluate(script));
    // Counts single calls, so the items per second compare directly with the bare evaluations'.
    state.SetItemsProcessed(int64_t(state.iterations()) * kCalls);
}
BENCHMARK(BM_Binding_HundredCallsFromThePage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Binding_HundredBareEvaluations(benchmark::State& state)
{
    Kit& k = kit();
    for (auto _ : state)
        for (int i = 0; i < kCalls; ++i)
            benchmark::DoNotOptimize(k.evaluate("1"));
    state.SetItemsProcessed(int64_t(state.iterations()) * kCalls);
}
BENCHMARK(BM_Binding_HundredBareEvaluations)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
