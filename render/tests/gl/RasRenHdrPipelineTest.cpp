// The HDR stage on Mesa with the stock "Post" effect: its targets for each
// source size, the blur weights, and the composed picture for known inputs
// against the exposure, bloom and tone curve of the stock shaders, worked
// out here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "render/lighting/RasRenHdrPipeline.h"
#include "render/ras/HalObjects.h"
#include "render/scene/RasRenEffect.h"
#include "vorl/render/TextureFormat.h"
#include "render/gl/GLTexture.h"
#include "PostChainFixture.h"
#include "vorl/tests/FsTestUtil.h"
#include "vorl/tests/LogCapture.h"

namespace vorl {
namespace {

constexpr int kOut = 32;

// The stock content's model (post/hdr.glsl, bloom_source.ps, hdr_compose.ps).
struct StockHdr {
    static constexpr float kBloomWeight = 0.3f;
    static float luma(const float* c) { return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]; }
    static float exposure(float adapted) { return std::clamp(0.18f / std::max(adapted, 1e-4f), 0.25f, 8.0f); }
    // One channel of the picture for a uniform scene c, adapted luminance a.
    static float compose(const float* c, int channel, float adapted, bool bloom)
    {
        const float e = exposure(adapted);
        const float exposedLuma = luma(c) * e;
        float bright = exposedLuma > 1 ? c[channel] * e * (exposedLuma - 1) / exposedLuma : 0;
        // A uniform image stays uniform under the clamped blur: each direction
        // multiplies by the sum of the 13 taps.
        std::array<float, 8> w = RasRenHdrPipeline::blurWeights();
        const float taps = w[0] + 2 * (w[2] + w[4] + w[6]);
        const float x = c[channel] * e + (bloom ? bright * taps * taps * kBloomWeight : 0);
        return x / (1 + x);
    }
};

class HdrPipeline : public gltest::PostChainFixture {
protected:
    void SetUp() override
    {
        if (!startChain(qvtest::sourceDir() + "/render/media", kOut, kOut, true, false))
            return;  // skipped
        // As the program runs: companion A is sRGB, written encoded and read
        // back decoded.
        rasterizer->setFramebufferSrgb(rasterizer->isGammaCorrectPipeline());
    }
    RasRenHdrPipeline& hdr() { return static_cast<RasRenHdrPipeline&>(*chain->hdrStage().at(0)); }
    // The lit colour of every G-buffer pixel.
    void fillScene(const float* c)
    {
        const float rgba[4] = {c[0], c[1], c[2], 1};
        rasterizer->setRenderTarget(chain->getGBuffer());
        chain->getGBuffer()->setDrawBufferMask(1);
        rasterizer->clear(ras::ClearColor, rgba, 1.0f, 0);
        chain->getGBuffer()->setDrawBufferMask(15);
    }
    std::array<int, 3> frame(float timeMs)
    {
        hdr().apply(timeMs, nullptr);
        chain->runFinalStage(nullptr);
        std::vector<uint8_t> px = read(output.get(), 0);
        const uint8_t* p = &px[(size_t(kOut / 2) * kOut + kOut / 2) * 4];
        // Every pixel of a uniform scene is the same.
        EXPECT_EQ(std::vector<uint8_t>(px.begin(), px.begin() + 4), std::vector<uint8_t>(p, p + 4));
        return {p[0], p[1], p[2]};
    }
    float adaptedLuminance()
    {
        float v[1] = {-1};
        EXPECT_TRUE(hdr().getRunningAverageTarget(hdr().getRunningIndex())->readPixels(0, v));
        return v[0];
    }
    static void expectNear(const std::array<int, 3>& got, const float* c, float adapted, bool bloom)
    {
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(got[size_t(i)], StockHdr::compose(c, i, adapted, bloom) * 255, 2.0) << "channel " << i;
    }

    static int32_t fmt(Texture* t) { return static_cast<ras::GLTexture*>(t)->format(); }
    static int32_t fmt(const ky::Ref<Texture>& t) { return fmt(t.get()); }
};

TEST_F(HdrPipeline, ReadsTheLitColourWritesCompanionAAndHasItsLuminanceChain)
{
    ASSERT_EQ(chain->hdrStage().size(), 1u);
    EXPECT_EQ(hdr().getSourceTexture(), chain->getGBuffer()->getColorTexture(0).get());
    EXPECT_EQ(hdr().getDestination(), chain->getCompanionA());
    EXPECT_EQ(chain->finalStage()[0]->getSourceTexture(), chain->getCompanionA()->getColorTexture(0).get());
    std::vector<int32_t> sides;
    for (const auto& t : hdr().getLuminanceTargets()) {
        sides.push_back(t->getWidth());
        EXPECT_EQ(t->getHeight(), t->getWidth());
        EXPECT_EQ(t->getColorCount(), 2);
        EXPECT_EQ(fmt(t->getColorTexture(0)), TF_R16F);
        EXPECT_EQ(fmt(t->getColorTexture(1)), TF_R8);
    }
    EXPECT_EQ(sides, (std::vector<int32_t>{243, 81, 27, 9, 3}));
    EXPECT_EQ(hdr().getAverageTarget()->getWidth(), 1);
    EXPECT_EQ(fmt(hdr().getAverageTarget()->getColorTexture(0)), TF_R32F);
}

TEST_F(HdrPipeline, TheDownsampleChainFollowsTheSourceSize)
{
    struct Case {
        int w, h;
        std::vector<std::array<int, 2>> downsample;
        std::array<int, 2> bloom;
    };
    const Case cases[] = {
        {1920, 1080, {{960, 540}, {480, 270}, {240, 135}}, {960, 540}},
        {256, 256, {{256, 256}}, {256, 256}},
        {257, 300, {{128, 150}}, {128, 150}},
        {32, 32, {{32, 32}}, {32, 32}},
    };
    for (const Case& c : cases) {
        const int32_t format = TF_RGBA16F;
        const bool srgb = false;
        ky::Ref<ras::RenderTarget> source = rasterizer->createRenderTarget(1, &format, &srgb, TF_D0, c.w, c.h, 1, 7);
        hdr().setup(source.get(), chain->getCompanionA());
        std::vector<std::array<int, 2>> got;
        for (const auto& t : hdr().getDownsampleTargets()) {
            got.push_back({t->getWidth(), t->getHeight()});
            EXPECT_EQ(fmt(t->getColorTexture(0)), TF_RGBA16F);
        }
        EXPECT_EQ(got, c.downsample) << c.w << " x " << c.h;
        ASSERT_TRUE(hdr().getBloomTarget());
        EXPECT_EQ(hdr().getBloomTarget()->getWidth(), c.bloom[0]) << c.w;
        EXPECT_EQ(hdr().getBloomTarget()->getHeight(), c.bloom[1]) << c.w;
    }
}

TEST_F(HdrPipeline, TheBlurWeightsTextureHoldsTheFourPairs)
{
    const float expected[8] = {0.249339f, 0, 0.371273f, 1.407333f, 0.114693f, 3.294215f, 0.013725f, 5.201813f};
    const std::array<float, 8> w = RasRenHdrPipeline::blurWeights();
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(w[size_t(i)], expected[i], 1e-6) << i;
    Texture* t = hdr().getBlurWeightsTexture();
    ASSERT_TRUE(t);
    EXPECT_EQ(fmt(t), TF_RG32F);
    rasterizer->setTexture(0, t, true);
    float texels[8] = {};
    gl().glBindTexture(GL_TEXTURE_2D, GLuint(t->nativeHandle()));
    gl().glGetTexImage(GL_TEXTURE_2D, 0, GL_RG, GL_FLOAT, texels);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(texels[i], w[size_t(i)]) << i;
}

// The two blur passes over one bright texel in the middle of the bloom
// image and one in its corner: the picture is the 13-tap Gaussian in each
// direction, the taps beyond the edge reading the edge texel (the source
// is clamped), and nothing lands anywhere else.
TEST_F(HdrPipeline, TheBloomBlurIsTheThirteenTapGaussianClampedAtTheEdges)
{
    ras::RenderTarget* bloom = hdr().getBloomTarget();
    ras::RenderTarget* first = hdr().getDownsampleTargets().at(0).get();
    ASSERT_TRUE(bloom && first);
    const int w = bloom->getWidth(), h = bloom->getHeight();
    ASSERT_EQ(w, kOut);
    ASSERT_EQ(h, kOut);
    const int cx = 16, cy = 20;  // apart from the corner by more than the 6-texel reach
    std::vector<uint16_t> texels(size_t(w) * size_t(h) * 4, 0);
    for (int i = 0; i < w * h; ++i)
        texels[size_t(i) * 4 + 3] = 0x3C00;  // alpha 1
    for (int at : {0, cy * w + cx})
        for (int c = 0; c < 3; ++c)
            texels[size_t(at) * 4 + size_t(c)] = 0x3C00;  // 1.0 as a half
    bloom->getColorTexture(0)->setBits(0, texels.data(), 0, 0);

    ras::ShaderParameterRegistry& registry = rasterizer->getShaderParameterRegistry();
    const int32_t weightsIndex = registry.getIndex("BlurWeightsTexture");
    auto weights = [&](RasRenTechnique& t) {
        t.getTextureBlock()->setTexture(weightsIndex, hdr().getBlurWeightsTexture());
    };
    const PassRect full;
    chain->drawPostPassWithSetup("BloomHorizontal13", bloom->getColorTexture(0).get(), first, full, weights);
    chain->drawPostPassWithSetup("BloomVertical13", first->getColorTexture(0).get(), bloom, full, weights);
    std::vector<uint8_t> bytes = read(bloom, 0, 8);

    auto half = [](uint16_t v) {
        const int e = (v >> 10) & 31, m = v & 1023;
        const float f = e == 0 ? std::ldexp(float(m), -24) : std::ldexp(float(m | 1024), e - 25);
        return (v & 0x8000) ? -f : f;
    };
    float tap[7];
    for (int i = 0; i < 7; ++i)
        tap[i] = 1.25f * std::exp(-float(i * i) / 8.0f) / std::sqrt(8.0f * 3.14159265f);
    // From a bright edge texel, a pixel d texels in gets every tap that
    // reaches d or more texels out, the clamped ones read the edge.
    float beyond[8] = {};
    for (int i = 6; i >= 0; --i)
        beyond[i] = beyond[i + 1] + tap[i];
    auto centre = [&](int d) { return std::abs(d) <= 6 ? tap[std::abs(d)] : 0.0f; };
    auto corner = [&](int d) { return d <= 6 ? beyond[d] : 0.0f; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float expected = centre(x - cx) * centre(y - cy) + corner(x) * corner(y);
            uint16_t px[4];
            std::memcpy(px, &bytes[(size_t(y) * size_t(w) + size_t(x)) * 8], sizeof px);
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(half(px[c]), expected, expected * 3e-3f + 1e-5f) << x << ", " << y << " channel " << c;
        }
}

TEST_F(HdrPipeline, TheExposureFollowsTheSceneLuminanceAndBloomAddsAboveIt)
{
    struct Case {
        float color[3];
        int debugView;
        bool bloom;
    };
    // A dim scene and one twice as bright give the same picture; a very
    // bright one exceeds the exposure's lower limit and blooms, unless the
    // "nobloom" view is on.
    const Case cases[] = {
        {{0.4f, 0.2f, 0.1f}, 0, false},
        {{0.8f, 0.4f, 0.2f}, 0, false},
        {{16, 16, 16}, 0, true},
        {{16, 16, 16}, 10, false},
        {{3, 1, 0.5f}, 0, true},
    };
    float time = 1.0e5f;
    for (const Case& c : cases) {
        chain->setDebugView(c.debugView);
        fillScene(c.color);
        // Frames long enough apart that the exposure adapts completely; the
        // bloom follows one frame later, from the last frame's exposure.
        frame(time += 1.0e5f);
        std::array<int, 3> got = frame(time += 1.0e5f);
        const float luminance = StockHdr::luma(c.color);
        EXPECT_NEAR(adaptedLuminance(), luminance, luminance * 0.01f);
        expectNear(got, c.color, luminance, c.bloom);
    }
}

// A planet on black, as the game's views from orbit show it: a quarter of
// the frame lit ground, a quarter the same ground in shadow (lit by the
// ambient light alone, a seventh of the sun's), the rest empty space. The
// exposure is the ground's, not the frame's: the shadows stay clearly
// darker than the lit ground (at least half the scene's own ratio), the lit
// ground is neither blown out nor dim, no bloom hazes it, and space stays
// black. A frame of nothing but black keeps the exposure of a luminance of
// 1 and stays black.
TEST_F(HdrPipeline, APlanetOnBlackKeepsItsShadowsDarkAndSpaceBlack)
{
    const float black[3] = {0, 0, 0};
    const float lit[3] = {0.6f, 0.55f, 0.45f};
    float shadow[3];
    for (int i = 0; i < 3; ++i)
        shadow[i] = lit[i] / 7;
    fillScene(black);
    // The patches: drawn into the fixture's own output (8-bit, in [0, 1])
    // and copied into the lit colour of the G-buffer, its top eighth (the
    // copy counts rows from the top, the read-back from the bottom).
    auto patch = [&](const float* c, int x) {
        const float rgba[4] = {c[0], c[1], c[2], 1};
        ky::Ref<ras::RenderTarget> previous = rasterizer->setRenderTarget(output);
        rasterizer->clear(ras::ClearColor, rgba, 1.0f, 0);
        rasterizer->setRenderTarget(previous);
        chain->getGBuffer()->setDrawBufferMask(1);
        output->blitTo(0, chain->getGBuffer(), 0, 1, 0, 0, x, 0, kOut / 2, kOut / 4, 0);
        chain->getGBuffer()->setDrawBufferMask(15);
    };
    patch(lit, 0);
    patch(shadow, kOut / 2);
    float time = 1.0e5f;
    frame(time += 1.0e5f);
    hdr().apply(time += 1.0e5f, nullptr);
    chain->runFinalStage(nullptr);
    const std::vector<uint8_t> px = read(output.get(), 0);
    auto at = [&](int x, int top) {
        const uint8_t* p = &px[(size_t(kOut - 1 - top) * kOut + size_t(x)) * 4];
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    auto luma = [](const std::array<int, 3>& p) { return 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]; };
    const std::array<int, 3> ground = at(kOut / 4, kOut / 8), shade = at(3 * kOut / 4, kOut / 8);
    // The ground's own log-average (its two halves alike) is what the
    // exposure follows.
    const float groundAverage = std::sqrt(StockHdr::luma(lit) * StockHdr::luma(shadow));
    EXPECT_NEAR(adaptedLuminance(), groundAverage, groundAverage * 0.1f);
    EXPECT_GE(luma(ground), 3.5f * luma(shade)) << ground[0] << " " << shade[0];
    EXPECT_LT(*std::max_element(ground.begin(), ground.end()), 190) << ground[0];
    EXPECT_GT(luma(ground), 40) << ground[0];
    for (int y : {kOut / 2, kOut - 1})
        for (int x : {0, kOut / 2, kOut - 1}) {
            const std::array<int, 3> space = at(x, y);
            EXPECT_LE(*std::max_element(space.begin(), space.end()), 1) << x << ", " << y;
        }

    fillScene(black);
    frame(time += 1.0e5f);
    const std::array<int, 3> none = frame(time += 1.0e5f);
    EXPECT_NEAR(adaptedLuminance(), 1.0f, 0.01f);
    EXPECT_LE(*std::max_element(none.begin(), none.end()), 1);
}

TEST_F(HdrPipeline, TheExposureAdaptsFromThePreviousFrame)
{
    const float dim[3] = {0.4f, 0.2f, 0.1f}, grey[3] = {1, 1, 1};
    fillScene(dim);
    frame(1.0e5f);
    const int first = hdr().getRunningIndex();
    // 200 ms later the average has moved part of the way towards the new
    // scene's: the running average read last frame's.
    fillScene(grey);
    std::array<int, 3> got = frame(1.0e5f + 200);
    EXPECT_NE(hdr().getRunningIndex(), first);
    const float from = StockHdr::luma(dim);
    const float adapted = from + (1 - from) * (1 - std::exp(-200 * 0.0015f));
    EXPECT_NEAR(adaptedLuminance(), adapted, 0.01f);
    expectNear(got, grey, adapted, false);
    frame(1.0e5f + 201);
    EXPECT_EQ(hdr().getRunningIndex(), first);
}

// The stage over a copy of the stock content with one shader edited: each
// test starts its chain after its edit.
class HdrPipelineEdited : public HdrPipeline {
protected:
    void SetUp() override {}
    // Replaces `from` with `to` in the shader file; false (the test skips)
    // without a window.
    bool start(const std::string& shader, const std::string& from, const std::string& to)
    {
        std::filesystem::copy(qvtest::sourceDir() + "/render/media", media.path(), std::filesystem::copy_options::recursive);
        const std::string path = media.path() + "/shaders/" + shader;
        std::ifstream in(path);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << shader << " lacks " << from;
        if (at != std::string::npos)
            text.replace(at, from.size(), to);
        std::ofstream(path, std::ios::trunc) << text;
        if (!startChain(media.path().c_str(), kOut, kOut, true, false))
            return false;
        rasterizer->setFramebufferSrgb(rasterizer->isGammaCorrectPipeline());
        return true;
    }
    int linesWith(const std::string& text) const
    {
        int n = 0;
        for (const std::string& l : log.lines)
            n += l.find(text) != std::string::npos;
        return n;
    }

    test::LogCapture log;
    test::TempDir media;
};

// The stock shaders read every parameter the stage sets: the check logs
// nothing. A bloom pass whose shader no longer reads its luminance weights
// (their values written into it) is named with the uniform it left unused,
// once, and the stage goes on: the picture is the stock one, bloom and all.
TEST_F(HdrPipelineEdited, AnUnusedUniformIsNamedAndTheStageGoesOn)
{
    if (!start("post/bloom_source.ps", "dot(c, u_PostBrightParams.rgb)", "dot(c, vec3(0.299, 0.587, 0.114))"))
        GTEST_SKIP() << "no GL";
    const float bright[3] = {3, 1, 0.5f};
    fillScene(bright);
    frame(1.0e5f);
    frame(2.0e5f);
    const std::array<int, 3> got = frame(3.0e5f);
    EXPECT_TRUE(hdr().isComplete());
    EXPECT_EQ(linesWith("RasRenHdrPipeline: shader post/bloom_source.ps (technique BloomGlowSourceCopy) does not use "
                        "uniform u_PostBrightParams"),
              1);
    EXPECT_EQ(linesWith("RasRenHdrPipeline:"), 1) << "nothing else: the other passes read all they are given";
    const float luminance = StockHdr::luma(bright);
    EXPECT_NEAR(adaptedLuminance(), luminance, luminance * 0.01f);
    expectNear(got, bright, luminance, true);
}

// A pass whose shader does not compile has no technique: the check names
// it as an error and the stage copies the scene untone-mapped, where it
// used to leave its destination unwritten (the frame went black, or kept
// an old picture) with nothing logged about the stage.
TEST_F(HdrPipelineEdited, AMissingPassIsAnErrorAndTheSceneIsCopiedAsItIs)
{
    if (!start("post/hdr_compose.ps", "c = c / (1.0 + c);", "c = c / (1.0 + notDeclared);"))
        GTEST_SKIP() << "no GL";
    const float scene[3] = {0.5f, 0.25f, 0.125f};
    fillScene(scene);
    const std::array<int, 3> got = frame(1.0e5f);
    EXPECT_FALSE(hdr().isComplete());
    EXPECT_EQ(linesWith("RasRenHdrPipeline: the \"Post\" effect has no technique \"HdrCompose\""), 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(got[size_t(i)], scene[i] * 255, 2.0) << "channel " << i;
    frame(2.0e5f);
    EXPECT_EQ(linesWith("RasRenHdrPipeline: the \"Post\" effect"), 1) << "once";
}

}  // namespace
}  // namespace vorl
