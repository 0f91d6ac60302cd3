// The ambient stage on Mesa with the stock "Post" effect: the projection
// values its passes get, its targets, and the obscurance of depth buffers the
// test draws: a flat plane (facing the camera or tilted) has none, a crease
// has some along its fold, and the compose darkens only the lit colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "ky/Json.h"
#include "ky/Mat4.h"
#include "render/ras/HalObjects.h"
#include "render/scene/RasRen.h"
#include "render/scene/RasRenEffect.h"
#include "render/viewport/RasRenRenderChain.h"
#include "render/lighting/RasRenSSAOPipeline.h"
#include "render/viewport/RasRenSceneViewport.h"
#include "vorl/render/Scene.h"
#include "vorl/render/TextureFormat.h"
#include "PostChainFixture.h"

namespace vorl {
namespace {

// Runs the ambient stage on a small G-buffer whose contents are fully known, then reads the
// targets back as bytes. The fixture builds a scene viewport and an effect that writes nothing but
// depth; drawGBuffer clears the colour attachments and draws a chosen depth shape over them. Each
// drawing test fills the G-buffer first and runs the stage second, because the stage writes its
// result into that same G-buffer. The projection test is separate and needs no GL objects.
constexpr int W = 64, H = 48;

// A file that can't be opened gives an empty string, not an error.
std::string readText(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(AmbientOcclusionProjection, ComesFromTheScaledRectangleAndTheProjection)
{
    float p[16] = {};
    p[0] = 0.5625f;
    p[5] = 1;
    p[8] = 0.1f;
    p[9] = -0.2f;
    RasRenSSAOPipeline::Projection info;
    ASSERT_TRUE(RasRenSSAOPipeline::projection(p, 0, 0, 1280, 720, 0.5f, info));
    EXPECT_EQ(info.width, 640);
    EXPECT_EQ(info.height, 360);
    // With p[0] = 0.5625 the first term is -2 / 360, equal to the second, as expected of square
    // pixels. The last two carry the off-centre terms: (1 - p[8]) / p[0] and (1 + p[9]) / p[5].
    const float clip[4] = {-0.2f, -1, 1, 1};
    const float proj[4] = {-2 / (640 * 0.5625f), -2.0f / 360, (1 - 0.1f) / 0.5625f, 1 - 0.2f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(info.clipInfo[i], clip[i]) << i;
        EXPECT_FLOAT_EQ(info.projInfo[i], proj[i]) << i;
    }
    // Each corner is scaled and truncated on its own.
    ASSERT_TRUE(RasRenSSAOPipeline::projection(p, 3, 3, 10, 10, 0.5f, info));
    // Corner 3 scales to 1.5 and becomes 1, corner 10 becomes 5. Scaling the extent of 7 instead
    // would give 3.
    EXPECT_EQ(info.width, 4);  // 5 - 1
    // No pixels, or a projection that divides by zero: nothing to draw with.
    struct Case {
        int x0, y0, x1, y1;
        float scale, p0;
    };
    // In order: no width, no height, a zero scale, a single pixel whose far corner truncates from
    // 0.5 to 0, a scale that isn't a number, and a zero p[0], which the projection terms divide
    // by.
    for (const Case& c : {Case{0, 0, 0, 720, 1, 1}, Case{0, 0, 1280, 0, 1, 1}, Case{0, 0, 1280, 720, 0, 1},
                          Case{0, 0, 1, 1, 0.5f, 1}, Case{0, 0, 1280, 720, NAN, 1}, Case{0, 0, 1280, 720, 1, 0}}) {
        p[0] = c.p0;
        EXPECT_FALSE(RasRenSSAOPipeline::projection(p, c.x0, c.y0, c.x1, c.y1, c.scale, info))
            << c.x1 << " x " << c.y1 << " at " << c.scale;
    }
}

class AmbientOcclusion : public gltest::PostChainFixture {
protected:
    void SetUp() override
    {
        // TearDown still runs after a skip, so it has to cope with the references below being
        // null.
        if (!startChain(qvtest::sourceDir() + "/render/media", W, H, false, true))
            return;  // skipped
        scene = renderer->createScene();
        ky::Ref<ren::SceneViewport> v = renderer->createSceneViewport(0, 0, W, H, scene.get());
        viewport = ky::Ref<RasRenSceneViewport>(dynamic_cast<RasRenSceneViewport*>(v.get()));
        // 90 degrees vertically, near 0.2, far at infinity: the clip info's.
        ky::Mat4 projection;
        // Window depth is 1 - 0.2 / distance under this matrix, so a depth of 0.9 lies 2 units
        // away and 0.95 lies 4 units away.
        projection.m[0] = float(H) / float(W);
        projection.m[5] = 1;
        projection.m[10] = -1;
        projection.m[11] = -1;
        projection.m[14] = -0.4f;
        projection.m[15] = 0;
        viewport->setProjection(projection);

        // Window depth as a function of the pixel: x + y u + z v + w |u - 0.5|.
        files.place("post/quad.vs", readText(qvtest::sourceDir() + "/render/media/shaders/post/quad.vs"));
        files.place("depth.ps", R"(#version 330 core
uniform vec4 u_DepthPlane;
in vec2 v_TexCoord;
out vec4 fragColor;
void main()
{
    gl_FragDepth = u_DepthPlane.x + u_DepthPlane.y * v_TexCoord.x + u_DepthPlane.z * v_TexCoord.y +
                   u_DepthPlane.w * abs(v_TexCoord.x - 0.5);
    fragColor = vec4(1.0);
}
)");
        depthEffect = new RasRenEffect(*rasterizer, files.fs());
        // The "always" compare lets each shape replace whatever depth was there, and the masked
        // colour writes keep the cleared attachments intact.
        ASSERT_TRUE(depthEffect->parse(ky::Json::parse(R"({"name": "depth", "techniques": [{"name": "Default",
            "vertex": "post/quad.vs", "pixel": "depth.ps", "depth": {"read": true, "write": true, "compare": "always"},
            "rast": {"cullmode": "none", "write_red": false, "write_green": false, "write_blue": false,
            "write_alpha": false}}]})")));
    }
    void TearDown() override
    {
        // Members are destroyed only after TearDown returns, so these references are dropped by
        // hand before the base fixture takes down its own objects.
        depthEffect = nullptr;
        viewport = nullptr;
        scene = nullptr;
        PostChainFixture::TearDown();
    }
    RasRenSSAOPipeline& ssao() { return *chain->getAmbientOcclusion(); }
    // White lit colour, grey albedo, depth 0.25 and a normal; then the
    // depth buffer.
    void drawGBuffer(float base, float du, float dv, float fold)
    {
        ras::RenderTarget* g = chain->getGBuffer();
        const float colors[4][4] = {{1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 1}, {0.25f, 0, 0, 1}, {0.5f, 0.5f, 1, 1}};
        rasterizer->setRenderTarget(g);
        // One clear takes one colour, so the mask picks a single attachment each time round.
        for (int i = 0; i < 4; ++i) {
            g->setDrawBufferMask(1 << i);
            rasterizer->clear(ras::ClearColor, colors[i], 1.0f, 0);
        }
        // Bits 0 to 3 enable all four attachments again; otherwise only the last would stay
        // writable.
        g->setDrawBufferMask(15);
        // The registry name goes without the "u_" that the shader's uniform has.
        const int32_t index = rasterizer->getShaderParameterRegistry().getIndex("DepthPlane");
        chain->drawPass(depthEffect.get(), "Default", nullptr, g, PassRect{}, [&](RasRenTechnique& t) {
            const float plane[4] = {base, du, dv, fold};
            t.getParameterBlock()->setFloat4(index, plane);
        });
    }
    // The least red value of a column range of the last blur target.
    int leastVisibility(int x0, int x1)
    {
        std::vector<uint8_t> px = read(ssao().getBlurTargetB(), 0);
        int least = 255;
        for (int y = 0; y < H; ++y)
            for (int x = x0; x < x1; ++x)
                least = std::min(least, int(px[(size_t(y) * W + size_t(x)) * 4]));
        return least;
    }

    gltest::ShaderFiles files;
    ky::Ref<ren::Scene> scene;
    ky::Ref<RasRenSceneViewport> viewport;
    ky::Ref<RasRenEffect> depthEffect;
};

TEST_F(AmbientOcclusion, WorksInPlaceOnTheGBufferWithFullSizeTargets)
{
    ASSERT_EQ(chain->ambientStage().size(), 1u);
    ASSERT_EQ(chain->getAmbientOcclusion(), chain->ambientStage()[0].get());
    // The stage's destination is also what the final stage samples, so no copy is needed between
    // them.
    EXPECT_EQ(ssao().getDestination(), chain->getGBuffer());
    EXPECT_EQ(chain->finalStage()[0]->getSourceTexture(), chain->getGBuffer()->getColorTexture(0).get());
    for (ras::RenderTarget* t : {ssao().getReconstructionTarget(), ssao().getObscuranceTarget(),
                                 ssao().getBlurTargetA(), ssao().getBlurTargetB()}) {
        ASSERT_TRUE(t);
        EXPECT_EQ(t->getWidth(), W);
        EXPECT_EQ(t->getHeight(), H);
        EXPECT_EQ(t->getDepthFormat(), TF_D0);
    }
    // Five levels take 64 x 48 down to 4 x 3.
    EXPECT_EQ(ssao().getReconstructionTarget()->getLevels(), 5);
    EXPECT_EQ(ssao().getBlurTargetB()->getLevels(), 1);
}

TEST_F(AmbientOcclusion, AFlatPlaneHasNoneAndACreaseHasSomeAlongItsFold)
{
    struct Case {
        const char* name;
        float base, du, dv, fold;
        bool occluded;
    };
    // Only the depth buffer differs between cases. The crease has depth 0.95 at the middle and
    // 0.95 - 0.2 * 0.5 = 0.85 at the edges, about 4 and 1.3 units away: a valley, which its sides
    // occlude. The tilted case is still flat in space, since window depth that is linear across
    // the screen describes a plane.
    const Case cases[] = {
        {"facing", 0.9f, 0, 0, 0, false},
        {"tilted", 0.85f, 0.1f, 0.02f, 0, false},
        {"crease", 0.95f, 0, 0, -0.2f, true},
    };
    for (const Case& c : cases) {
        drawGBuffer(c.base, c.du, c.dv, c.fold);
        chain->runAmbientStage(viewport.get());
        // Columns 30 to 33 straddle the fold at u = 0.5; the sides are the outermost eight
        // columns.
        const int fold = leastVisibility(W / 2 - 2, W / 2 + 2);
        const int sides = std::min(leastVisibility(0, 8), leastVisibility(W - 8, W));
        std::vector<uint8_t> lit = read(chain->getGBuffer(), 0);
        // The lit colour started white, so this byte is the compose factor itself.
        const int litFold = lit[(size_t(H / 2) * W + W / 2) * 4];
        if (c.occluded) {
            EXPECT_LT(fold, 200) << c.name;
            EXPECT_LT(litFold, 220) << c.name;
        } else {
            // 252 instead of 255 leaves room for small rounding losses.
            EXPECT_GE(std::min(fold, sides), 252) << c.name;
            EXPECT_GE(litFold, 252) << c.name;
        }
        // The other attachments are multiplied by one.
        std::vector<uint8_t> albedo = read(chain->getGBuffer(), 1);
        EXPECT_EQ(albedo[0], 128) << c.name;
        std::vector<uint8_t> depth = read(chain->getGBuffer(), 2);
        float d = 0;
        // This attachment's first four bytes are one float. 0.25 has an exact binary form, so
        // multiplying by one must return it unchanged.
        std::copy(depth.begin(), depth.begin() + 4, reinterpret_cast<uint8_t*>(&d));
        EXPECT_EQ(d, 0.25f) << c.name;
    }
    // The "ssao" view shows the last blur target.
    chain->setDebugView(11);
    chain->drawDebugViews();
    std::vector<uint8_t> view = read(output.get(), 0);
    std::vector<uint8_t> blur = read(ssao().getBlurTargetB(), 0);
    EXPECT_EQ(view[(size_t(H / 2) * W + W / 2) * 4], blur[(size_t(H / 2) * W + W / 2) * 4]);
    EXPECT_LT(int(view[(size_t(H / 2) * W + W / 2) * 4]), 200);
}

TEST_F(AmbientOcclusion, AViewportOfNoPixelsLeavesTheGBufferAlone)
{
    // The crease would darken the centre pixel if the stage ran, so an untouched 255 shows that
    // both the zero-width viewport and the null one drew nothing.
    drawGBuffer(0.95f, 0, 0, -0.2f);
    viewport->setRect(0, 0, 0, H);
    chain->runAmbientStage(viewport.get());
    chain->runAmbientStage(nullptr);
    std::vector<uint8_t> lit = read(chain->getGBuffer(), 0);
    EXPECT_EQ(lit[(size_t(H / 2) * W + W / 2) * 4], 255);
}

}  // namespace
}  // namespace vorl
