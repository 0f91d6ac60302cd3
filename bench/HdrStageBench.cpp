// The HDR stage of a render chain on Mesa at 320 × 240: runHdrStage beside
// the same thirteen passes issued directly through the chain's full-screen
// pass, with the same targets, textures and parameters, in the same order.
// Each round ends with glFinish. The window is SDL's offscreen one (EGL)
// unless a display is set.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "vorl/fs/Filesystem.h"
#include "render/ras/HalObjects.h"
#include "render/scene/RasRen.h"
#include "render/scene/RasRenEffect.h"
#include "render/lighting/RasRenHdrPipeline.h"
#include "render/viewport/RasRenRenderChain.h"
#include "vorl/render/TextureFormat.h"
#include "render/gl/GLRasterizer.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "GLBenchWindow.h"

namespace {

using namespace vorl;

constexpr int kWidth = 320, kHeight = 240;

// The stock content beside this build's programs: <build>/media.
std::string mediaRoot()
{
    // The error_code overload keeps a failed link read from throwing: exe is then empty and the
    // result is the relative path "media". Otherwise two parent_path calls drop the program's name
    // and its directory, so <build>/bench/program gives <build>/media.
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return (exe.parent_path().parent_path() / "media").string();
}

// Owns the window, renderer and chain that both benchmarks share. The constructor builds them and
// runs both paths once per warm-up round; after that runHdrStage or direct() draws a round and
// finish() waits for it.
struct Stage {
    Stage()
    {
        // Without a rasterizer the constructor stops here, leaving chain and hdr null, which each
        // benchmark tests before it draws or calls finish().
        if (!device.rasterizer)
            return;
        ras::Rasterizer& r = *device.rasterizer;
        fs = createNativeFilesystem(false);
        fs->mount(mediaRoot(), "/", false);
        renderer = std::make_unique<RasRen>(r, r.getPresenter(), fs.get(), device.profiler, parallelFor);
        renderer->loadEffects("/shaders/post.json");
        const int32_t format = TF_A8R8G8B8;
        const bool srgb = false;
        output = r.createRenderTarget(1, &format, &srgb, TF_D0, kWidth, kHeight, 1, 7);
        auto single = [&](uint8_t value) {
            ky::Ref<Texture> t = r.getTextureFactory()->createTexture2D(TF_R8, 1, 1, 1, 0, false, 0);
            t->setBits(0, &value, 0, 0);
            return t;
        };
        weighting = single(255);
        dither = single(128);
        ky::Ref<ren::RenderChain> made = renderer->createRenderChain(1, true, weighting, dither);
        chain = ky::Ref<RasRenRenderChain>(static_cast<RasRenRenderChain*>(made.get()));
        // The output is set before updateTargets, and the G-buffer and HDR stage are fetched only
        // after it.
        chain->setOutputTarget(output);
        chain->updateTargets();
        const float lit[4] = {0.6f, 0.4f, 0.3f, 1};
        r.setRenderTarget(chain->getGBuffer());
        // Mask 1 lets the clear write colour buffer 0 alone; 15 (bits 0 to 3) then opens four
        // buffers for drawing.
        chain->getGBuffer()->setDrawBufferMask(1);
        r.clear(ras::ClearColor, lit, 1.0f, 0);
        chain->getGBuffer()->setDrawBufferMask(15);
        // Borrowed from the chain, so it is valid only while the chain holds the stage.
        hdr = static_cast<RasRenHdrPipeline*>(chain->hdrStage().at(0).get());
        ras::ShaderParameterRegistry& registry = r.getShaderParameterRegistry();
        // direct() names parameters by position in this list, so its order must match the numbers
        // there: 0 is HdrAvgLuminance, 4 is BlurWeightsTexture.
        for (const char* name : {"HdrAvgLuminance", "PostAlphaTexture", "PostBrightParams", "Bloom",
                                 "BlurWeightsTexture", "ExposureWeighting", "DitherTexture"})
            index.push_back(registry.getIndex(name));
        // Programs, textures and targets reach GL at their first use.
        for (int i = 0; i < 3; ++i) {
            chain->runHdrStage(nullptr);
            direct(16);
        }
        // Drains the warm-up's GL work so that none of it lands in the first timed round.
        finish();
    }
    ~Stage()
    {
        // The chain, target and textures are let go before the renderer, and all of them before
        // device, which is declared first and so destroyed last.
        chain = nullptr;
        output = nullptr;
        weighting = nullptr;
        dither = nullptr;
        renderer.reset();
    }
    // Blocks until GL has completed the issued commands; without it a round would time little more
    // than their submission.
    void finish() { device.rasterizer->glFunctions().glFinish(); }

    static Texture* color(ras::RenderTarget* t, int i) { return t->getColorTexture(i).get(); }
    // p is a position in index, not a registry index; the lookup happens here.
    void texture(RasRenTechnique& t, int p, Texture* v) { t.getTextureBlock()->setTexture(index[size_t(p)], v); }
    void vector(RasRenTechnique& t, int p, const float* v) { t.getParameterBlock()->setFloat4(index[size_t(p)], v); }

    // The stage's passes, issued here.
    void direct(float dt)
    {
        const PassRect full;
        RasRenRenderChain& c = *chain;
        // first and bloom are used in turn: first takes the downsample, bloom the glow copy, first
        // the horizontal blur, bloom the vertical one. Each pass overwrites what an earlier one
        // left, so the order matters.
        ras::RenderTarget* first = hdr->getDownsampleTargets().front().get();
        ras::RenderTarget* bloom = hdr->getBloomTarget();
        c.drawPostPass("Downsample", hdr->getSourceTexture(), first, full);
        // running has not moved yet, so the glow copy gets the average written by the previous
        // round.
        Texture* adapted = color(hdr->getRunningAverageTarget(running), 0);
        c.drawPostPassWithSetup("BloomGlowSourceCopy", color(first, 0), bloom, full, [&](RasRenTechnique& t) {
            const float luma[4] = {0.299f, 0.587f, 0.114f, 0};
            vector(t, 2, luma);
            texture(t, 0, adapted);
        });
        Texture* weights = hdr->getBlurWeightsTexture();
        c.drawPostPassWithSetup("BloomHorizontal13", color(bloom, 0), first, full,
                                [&](RasRenTechnique& t) { texture(t, 4, weights); });
        c.drawPostPassWithSetup("BloomVertical13", color(first, 0), bloom, full,
                                [&](RasRenTechnique& t) { texture(t, 4, weights); });
        const auto& lum = hdr->getLuminanceTargets();
        c.drawPostPassWithSetup("Luminance", hdr->getSourceTexture(), lum[0].get(), full,
                                [&](RasRenTechnique& t) { texture(t, 5, weighting.get()); });
        // Reads two colour textures of from, 0 as the source and 1 as PostAlphaTexture, so each
        // luminance target needs both.
        auto reduce = [&](ras::RenderTarget* from, ras::RenderTarget* to) {
            c.drawPostPassWithSetup("LuminanceDownsample", color(from, 0), to, full,
                                    [&](RasRenTechnique& t) { texture(t, 1, color(from, 1)); });
        };
        // Each target is reduced into the next, and the last into the average target. Thirteen
        // passes in all means six luminance targets: five reductions here, one after the loop, and
        // seven other passes.
        for (size_t i = 1; i < lum.size(); ++i)
            reduce(lum[i - 1].get(), lum[i].get());
        reduce(lum.back().get(), hdr->getAverageTarget());
        // Swaps the two running averages so that the pass never samples the texture it writes. If
        // running was 0 it becomes 1: target 0 is read as previous and target 1 is written.
        running = (running + 1) % 2;
        Texture* previous = color(hdr->getRunningAverageTarget(1 - running), 0);
        c.drawPostPassWithSetup("RunningAvg", color(hdr->getAverageTarget(), 0), hdr->getRunningAverageTarget(running),
                                full, [&](RasRenTechnique& t) {
                                    texture(t, 0, previous);
                                    const float params[4] = {dt, 0, 0, 0};
                                    vector(t, 2, params);
                                });
        // Unlike the glow copy, the composition uses the average just written in this round.
        Texture* now = color(hdr->getRunningAverageTarget(running), 0);
        c.drawPostPassWithSetup("HdrCompose", hdr->getSourceTexture(), hdr->getDestination(), full,
                                [&](RasRenTechnique& t) {
                                    texture(t, 0, now);
                                    texture(t, 3, color(bloom, 0));
                                    texture(t, 6, dither.get());
                                });
    }

    bench::GLBenchWindow device;
    ky::Ref<Filesystem> fs;
    AsyncParallelForDriver parallelFor{1};
    std::unique_ptr<RasRen> renderer;
    ky::Ref<ras::RenderTarget> output;
    ky::Ref<Texture> weighting, dither;
    ky::Ref<RasRenRenderChain> chain;
    RasRenHdrPipeline* hdr = nullptr;
    std::vector<int32_t> index;
    int running = 0;
};

Stage& stage()
{
    // Built on the first call and kept for later ones, so setup and warm-up stay outside the timed
    // loops and both benchmarks draw into the same targets.
    static Stage s;
    return s;
}

void BM_HdrStage(benchmark::State& state)
{
    Stage& s = stage();
    if (!s.chain || !s.hdr) {
        state.SkipWithError("no GL context");
        return;
    }
    for (auto _ : state) {
        s.chain->runHdrStage(nullptr);
        // Inside the timed loop, so each iteration covers the drawing as well as the calls that
        // issue it.
        s.finish();
    }
}

void BM_HdrPassesIssuedDirectly(benchmark::State& state)
{
    Stage& s = stage();
    if (!s.chain || !s.hdr) {
        state.SkipWithError("no GL context");
        return;
    }
    for (auto _ : state) {
        // The same step the warm-up passes; each call also flips running, so successive iterations
        // alternate between the two average targets.
        s.direct(16);
        s.finish();
    }
}

BENCHMARK(BM_HdrStage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HdrPassesIssuedDirectly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
