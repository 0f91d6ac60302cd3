// Render chains on Mesa with the stock "Post" effect: the G-buffer's formats
// and sRGB flags, the wiring of the elements, exact pixels of the full-screen
// pass, the final stage and the debug views, debug quads, frame capture, and
// outputs that scale to no pixels.
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "vorl/fs/Filesystem.h"
#include "render/scene/RasRen.h"
#include "render/scene/RasRenEffect.h"
#include "render/viewport/RasRenRenderChain.h"
#include "render/scene/RasRenTexture.h"
#include "vorl/render/TextureFormat.h"
#include "render/gl/GLTexture.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "GLTestUtil.h"

namespace vorl {

// Wires elements of a test's own into a chain's stages.
class RasRenRenderChainTestAccess {
public:
    using Stage = std::vector<ky::Ref<RasRenRenderChainElement>>;
    // Takes the three lists by value and moves them in, replacing whatever elements the chain had,
    // including its own final element. wireStages then has to run again, because the sources and
    // destinations set by an earlier wiring belong to the old lists. An empty list stands for a
    // stage with no elements.
    static void wire(RasRenRenderChain& chain, Stage ambient, Stage hdr, Stage final)
    {
        chain.ambientElements = std::move(ambient);
        chain.hdrElements = std::move(hdr);
        chain.finalElements = std::move(final);
        chain.wireStages();
    }
};

namespace {

// An element that only says what it reads and whether it works in place.
class WiredElement : public RasRenRenderChainElement {
public:
    // The two flags are inherited members, so they are set in the body, where the base constructor
    // has already run. They must hold their values before the element is wired, since the wiring
    // tests expect different targets for different flags.
    WiredElement(RasRen& renderer, RasRenRenderChain& chain, bool readsG, bool worksInPlace)
        : RasRenRenderChainElement(renderer, chain)
    {
        gBufferSource = readsG;
        inPlace = worksInPlace;
    }
    // Draws nothing: the wiring test compares sources and destinations and runs no stage.
    void apply(float, RasRenSceneViewport*) override {}
};

using Px = std::array<uint8_t, 4>;
// An even side puts the middle of the target on a pixel edge, so a half-size quad covers pixels 0
// to 15 and leaves 16 to 31 untouched.
constexpr int kOut = 32;  // the output target's side

class RenderChains : public gltest::GLFixture {
protected:
    // Builds the renderer with the post effect list and a small output target. The chain is left
    // to each test, because several of them need it before it has any size.
    void SetUp() override
    {
        GLFixture::SetUp();
        // A skip raised in the base SetUp returns from that function alone, so this one has to
        // return by itself before it uses the rasterizer.
        if (!window || !context)
            return;  // skipped
        // Covers a fixture that turned autoStart off to set its options first, as
        // RenderChainsMrtSrgbOff does.
        if (!rasterizer)
            start();
        fs = createNativeFilesystem();
        fs->mount(qvtest::sourceDir() + "/render/media", "/", false);
        renderer = std::make_unique<RasRen>(*rasterizer, rasterizer->getPresenter(), fs.get(), profiler, parallelFor);
        renderer->loadEffects("/shaders/post.json");
        const int32_t format = TF_A8R8G8B8;
        const bool srgb = false;
        // One colour attachment without sRGB and no depth. With no sRGB encoding on write, a value
        // of 0.5 is stored as 0.5 * 255 = 127.5, rounded to 128, which is the grey the tests
        // expect.
        output = rasterizer->createRenderTarget(1, &format, &srgb, TF_D0, kOut, kOut, 1, 7);
    }
    // The chain goes before the renderer that made it, and chain, output and renderer all go
    // before the base fixture is torn down.
    void TearDown() override
    {
        chain = nullptr;
        output = nullptr;
        renderer.reset();
        GLFixture::TearDown();
    }

    // Returns a chain ready to draw. The output target has to be set before updateTargets, which
    // takes the size from it: 32 pixels at scale 1 give a G-buffer 32 wide, at scale 0.5 one 16
    // wide.
    ky::Ref<RasRenRenderChain> makeChain(bool hdr = false, float scale = 1)
    {
        ky::Ref<ren::RenderChain> made = renderer->createRenderChain(scale, hdr, nullptr, nullptr);
        ky::Ref<RasRenRenderChain> c(dynamic_cast<RasRenRenderChain*>(made.get()));
        EXPECT_TRUE(c);
        c->setOutputTarget(output);
        c->updateTargets();
        return c;
    }
    // A texture of one colour, or of four texels (rows bottom first); the
    // bytes of each are red, green, blue, alpha.
    ky::Ref<Texture> texture(std::vector<uint32_t> texels, int side)
    {
        // The caller passes side * side texels. On a little-endian machine 0xFF00FFFF lies in
        // memory as FF FF 00 FF, which is red and green at full strength, so yellow.
        auto t = rasterizer->createTexture2D(TF_A8R8G8B8, side, side, 1, 7, false, 0);
        t->setBits(0, texels.data(), 0, 0);
        t->setAddressMode(1, 1);
        return t;
    }
    // Leaves the target bound, so whatever draws next without binding its own target lands there.
    void clear(ras::RenderTarget* target, float r, float g, float b)
    {
        rasterizer->setRenderTarget(target);
        clearTo(r, g, b);
    }
    // Each G-buffer attachment cleared on its own.
    void fillGBuffer(RasRenRenderChain& c)
    {
        // Each attachment gets a value that can be told apart in a debug view: red in 0, green in
        // 1, zero in the depth attachment 2, blue in 3.
        const float colors[4][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1}};  // depth 0: near
        rasterizer->setRenderTarget(c.getGBuffer());
        for (int i = 0; i < 4; ++i) {
            // A clear writes one colour to the enabled attachments, so the masks 1, 2, 4 and 8 let
            // each of the four take its own colour.
            c.getGBuffer()->setDrawBufferMask(1 << i);
            rasterizer->clear(ras::ClearColor, colors[i], 1.0f, 0);
        }
        // Bits 0 to 3 together enable all four attachments again. Without this the target would
        // keep the last mask, 8, and later draws would reach attachment 3 alone.
        c.getGBuffer()->setDrawBufferMask(15);
    }
    // Reads the whole output back and picks one pixel, with x and y counted from the bottom left.
    // A row is 32 * 4 = 128 bytes, so at(31, 0) starts at byte 124 and at(0, 1) at byte 128.
    Px at(int x, int y)
    {
        std::vector<uint8_t> px(size_t(kOut) * kOut * 4);
        gl().glFinish();
        EXPECT_TRUE(output->readPixels(0, px.data()));
        const uint8_t* p = &px[(size_t(y) * kOut + size_t(x)) * 4];
        return Px{p[0], p[1], p[2], p[3]};
    }
    // The cast holds for textures made by the GL rasterizer, not for the renderer's own wrappers.
    // Declaring this overload hides the base fixture's gl() by name, so the using-declaration
    // below brings that one back.
    static ras::GLTexture* gl(const ky::Ref<Texture>& t) { return static_cast<ras::GLTexture*>(t.get()); }
    using GLFixture::gl;

    // The renderer is given both fs and parallelFor. They are declared ahead of it because members
    // are destroyed in reverse order, so they outlive it even where TearDown has not released it.
    ky::Ref<Filesystem> fs;
    AsyncParallelForDriver parallelFor{1};
    std::unique_ptr<RasRen> renderer;
    ky::Ref<ras::RenderTarget> output;
    ky::Ref<RasRenRenderChain> chain;
    const Px red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255},
        black{0, 0, 0, 255}, yellow{255, 255, 0, 255}, grey{128, 128, 128, 255};
};

TEST_F(RenderChains, TheGBufferAndCompanionsHaveTheirFormatsAndShareDepth)
{
    // HDR changes attachment 0 alone: it goes from sRGB bytes to half floats, while the other
    // three attachments and both companions keep their formats in either mode.
    struct Case {
        bool hdr;
        int32_t color0;
        GLenum internal0;
    } cases[] = {{false, TF_A8R8G8B8, GL_SRGB8_ALPHA8}, {true, TF_RGBA16F, GL_RGBA16F}};
    for (const Case& c : cases) {
        chain = makeChain(c.hdr);
        ras::RenderTarget* g = chain->getGBuffer();
        ASSERT_TRUE(g);
        EXPECT_EQ(g->getColorCount(), 4);
        EXPECT_EQ(g->getWidth(), kOut);
        EXPECT_EQ(g->getDepthFormat(), TF_D24S8);
        EXPECT_EQ(gl(g->getColorTexture(0))->format(), c.color0);
        EXPECT_EQ(gl(g->getColorTexture(0))->glFormat().internalFormat, c.internal0);
        EXPECT_EQ(gl(g->getColorTexture(1))->glFormat().internalFormat, GLenum(GL_SRGB8_ALPHA8));
        EXPECT_EQ(gl(g->getColorTexture(2))->format(), TF_R32F);
        EXPECT_EQ(gl(g->getColorTexture(3))->glFormat().internalFormat, GLenum(GL_RGBA8));
        // The companions own a colour texture each but share the G-buffer's depth texture, so a
        // pass that writes a companion still has the scene's depth attached.
        for (ras::RenderTarget* companion : {chain->getCompanionA(), chain->getCompanionB()}) {
            ASSERT_TRUE(companion);
            EXPECT_EQ(companion->getColorCount(), 1);
            EXPECT_EQ(gl(companion->getColorTexture(0))->glFormat().internalFormat, GLenum(GL_SRGB8_ALPHA8));
            EXPECT_EQ(companion->getDepthTexture(), g->getDepthTexture());
        }
        // Two separate textures are needed for ping-pong: a pass may not sample the texture it is
        // writing.
        EXPECT_NE(chain->getCompanionA()->getColorTexture(0), chain->getCompanionB()->getColorTexture(0));
    }
    // The same size again makes nothing; half the scale makes half the size.
    ras::RenderTarget* g = chain->getGBuffer();
    chain->updateTargets();
    EXPECT_EQ(chain->getGBuffer(), g);
    // The new scale takes effect at once, without a call to updateTargets: 32 * 0.5 = 16 pixels.
    chain->setResolutionScale(0.5f);
    EXPECT_NE(chain->getGBuffer(), g);
    EXPECT_EQ(chain->getGBuffer()->getWidth(), kOut / 2);
}

// Runs the same setup with a command-line option in force. The option has to exist before the
// rasterizer starts, so autoStart is cleared first and the start is left to RenderChains::SetUp.
class RenderChainsMrtSrgbOff : public RenderChains {
protected:
    void SetUp() override
    {
        autoStart = false;
        options = std::make_unique<gltest::Options>(std::vector<std::string>{"--gl-disable-mrt-srgb"});
        RenderChains::SetUp();
    }
    void TearDown() override
    {
        // The options stay in place until everything started under them has been torn down.
        RenderChains::TearDown();
        options.reset();
    }
    std::unique_ptr<gltest::Options> options;
};

// The option reaches attachment 1 alone; attachment 0 keeps its sRGB format.
TEST_F(RenderChainsMrtSrgbOff, TheAlbedoIsLinearWhenMrtSrgbIsOff)
{
    chain = makeChain();
    ras::RenderTarget* g = chain->getGBuffer();
    EXPECT_EQ(gl(g->getColorTexture(0))->glFormat().internalFormat, GLenum(GL_SRGB8_ALPHA8));
    EXPECT_EQ(gl(g->getColorTexture(1))->glFormat().internalFormat, GLenum(GL_RGBA8));
}

// A chain made with default settings has a single element, in its final stage. Filling the
// G-buffer red and the output black first means that a red output can only have come through that
// element.
TEST_F(RenderChains, TheFinalElementReadsTheLitColourAndWritesTheOutput)
{
    chain = makeChain();
    ASSERT_EQ(chain->finalStage().size(), 1u);
    EXPECT_TRUE(chain->ambientStage().empty());
    EXPECT_TRUE(chain->hdrStage().empty());
    RasRenRenderChainElement& finalize = *chain->finalStage()[0];
    EXPECT_EQ(finalize.getSourceTexture(), chain->getGBuffer()->getColorTexture(0).get());
    EXPECT_EQ(finalize.getDestination(), output.get());
    EXPECT_FALSE(static_cast<RasRenPostFinalize&>(finalize).antialiases());

    fillGBuffer(*chain);
    clear(output.get(), 0, 0, 0);
    EXPECT_EQ(chain->runFinalStage(nullptr), output);
    EXPECT_EQ(at(0, 0), red);
    EXPECT_EQ(at(31, 31), red);

    // Antialiasing takes effect when the targets are next made.
    chain->setAntialiasing(true);
    // The size is unchanged here, so updateTargets makes nothing and the element still reports no
    // antialiasing. The change of scale then remakes the targets, after which the element is
    // fetched from finalStage() again instead of through the earlier reference.
    chain->updateTargets();
    EXPECT_FALSE(static_cast<RasRenPostFinalize&>(*chain->finalStage()[0]).antialiases());
    chain->setResolutionScale(0.5f);
    EXPECT_TRUE(static_cast<RasRenPostFinalize&>(*chain->finalStage()[0]).antialiases());
    // The remade G-buffer does not hold the colours of the old one, so it is filled again before
    // the stage runs.
    fillGBuffer(*chain);
    clear(output.get(), 0, 0, 0);
    chain->runFinalStage(nullptr);
    EXPECT_EQ(at(5, 5), red);  // flat colour: FXAA leaves it as it is
}

// Checks the wiring rules one layout at a time: an element reads what the one before it wrote, an
// element working in place writes the target it reads, and the last element writes the output.
TEST_F(RenderChains, ElementsReadThePreviousResultAndTheLastWritesTheOutput)
{
    chain = makeChain();
    ras::RenderTarget* g = chain->getGBuffer();
    ras::RenderTarget* a = chain->getCompanionA();
    ras::RenderTarget* b = chain->getCompanionB();
    auto element = [&](bool readsG, bool inPlace) {
        return ky::Ref<RasRenRenderChainElement>(new WiredElement(*renderer, *chain, readsG, inPlace));
    };
    auto colour = [](ras::RenderTarget* t) { return t->getColorTexture(0).get(); };
    // Ambient occlusion reads the G-buffer and works in place on it.
    auto ao = element(true, true);
    auto fin = element(false, false);
    // Working in place, ao uses up no companion: its result stays in the G-buffer, and the final
    // element reads it from there.
    RasRenRenderChainTestAccess::wire(*chain, {ao}, {}, {fin});
    EXPECT_EQ(ao->getSourceTexture(), colour(g));
    EXPECT_EQ(ao->getDestination(), g);
    EXPECT_EQ(fin->getSourceTexture(), colour(g));
    EXPECT_EQ(fin->getDestination(), output.get());
    // HDR reads the lit colour and writes companion A, which the final reads.
    auto hdr = element(true, false);
    // A new final element for each layout, so that the pointers checked on it can only come from
    // the latest wiring.
    fin = element(false, false);
    RasRenRenderChainTestAccess::wire(*chain, {ao}, {hdr}, {fin});
    EXPECT_EQ(ao->getDestination(), g);
    EXPECT_EQ(hdr->getSourceTexture(), colour(g));
    EXPECT_EQ(hdr->getDestination(), a);
    EXPECT_EQ(fin->getSourceTexture(), colour(a));
    EXPECT_EQ(fin->getDestination(), output.get());
    // Two steps ping-pong through the companions; B stands in for the
    // G-buffer once it has been read.
    auto first = element(false, false);
    auto second = element(false, false);
    fin = element(false, false);
    RasRenRenderChainTestAccess::wire(*chain, {}, {first, second}, {fin});
    EXPECT_EQ(first->getSourceTexture(), colour(g));
    EXPECT_EQ(first->getDestination(), a);
    EXPECT_EQ(second->getSourceTexture(), colour(a));
    EXPECT_EQ(second->getDestination(), b);
    EXPECT_EQ(fin->getSourceTexture(), colour(b));
    EXPECT_EQ(fin->getDestination(), output.get());
    // A final stage of two: only the last writes the output.
    auto sharpen = element(false, false);
    fin = element(false, false);
    RasRenRenderChainTestAccess::wire(*chain, {}, {}, {sharpen, fin});
    EXPECT_EQ(sharpen->getDestination(), a);
    EXPECT_EQ(fin->getSourceTexture(), colour(a));
    EXPECT_EQ(fin->getDestination(), output.get());
}

TEST_F(RenderChains, TheFullScreenPassPlacesTheUnitQuadAndItsSource)
{
    chain = makeChain();
    // Rows bottom first: red, green / blue, white.
    auto four = texture({0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF}, 2);
    clear(output.get(), 0.5f, 0.5f, 0.5f);
    // A default PassRect covers the whole output. The centre of pixel 0 samples at 0.5 / 32 =
    // 0.016 and that of pixel 31 at 0.984, so each corner pixel falls well inside its own texel of
    // the 2 x 2 source.
    chain->drawPostPass("Default", four.get(), output.get(), PassRect{});
    EXPECT_EQ(at(0, 0), red);
    EXPECT_EQ(at(31, 0), green);
    EXPECT_EQ(at(0, 31), blue);
    EXPECT_EQ(at(31, 31), white);

    // (-1, -1, 1, 1): the lower left quarter only.
    auto one = texture({0xFF00FFFF}, 1);
    clear(output.get(), 0.5f, 0.5f, 0.5f);
    // The rectangle is x, y, width and height in device coordinates. From -1 to -1 + 1 = 0 is half
    // of the 2 units across, so pixels 0 to 15; pixel 16 keeps the grey of the clear.
    chain->drawPostPass("Default", one.get(), output.get(), PassRect{-1, -1, 1, 1});
    EXPECT_EQ(at(0, 0), yellow);
    EXPECT_EQ(at(15, 15), yellow);
    EXPECT_EQ(at(16, 15), grey);
    EXPECT_EQ(at(15, 16), grey);

    // The setup callback gets the technique before the draw; a name the
    // effect lacks draws nothing and calls nothing.
    int calls = 0;
    RasRenTechnique* seen = nullptr;
    // Keeps the technique's address to compare with what findTechnique returns: the callback must
    // be given the effect's own technique, not a copy, or values set on it would not reach the
    // draw.
    auto setup = [&](RasRenTechnique& t) {
        ++calls;
        seen = &t;
    };
    clear(output.get(), 0.5f, 0.5f, 0.5f);
    chain->drawPostPassWithSetup("NoSuchTechnique", one.get(), output.get(), PassRect{}, setup);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(at(20, 20), grey);
    chain->drawPostPassWithSetup("CopyRed", four.get(), output.get(), PassRect{}, setup);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, chain->getPostEffect()->findTechnique("CopyRed"));
    EXPECT_EQ(at(0, 0), white);   // red shown as grey
    EXPECT_EQ(at(31, 0), black);  // green has no red
}

TEST_F(RenderChains, DebugViewsShowTheGBuffer)
{
    chain = makeChain();
    auto yellowTexture = texture({0xFF00FFFF}, 1);
    // A quad over the top left quarter (pixels, origin top left).
    chain->addDebugQuad(0, 0, kOut / 2, kOut / 2, yellowTexture.get(), "Default");
    // A view mode and the colour expected in each quarter of the output. Mode 4 shows the
    // attachments side by side and modes 5 to 7 one of them across the whole output; in those four
    // the debug quad does not appear, as the top left stays white, green, blue and white.
    struct Case {
        int32_t mode;
        Px bottomLeft, bottomRight, topLeft, topRight;
    } cases[] = {
        {4, red, green, white, blue},  // depth 0 (near) shows white
        {5, green, green, green, green},
        {6, blue, blue, blue, blue},
        {7, white, white, white, white},
        // The rest draw the normal picture: the debug quad over the output.
        {0, black, black, yellow, black},
        {1, black, black, yellow, black},
        {3, black, black, yellow, black},
        {8, black, black, yellow, black},
        {9, black, black, yellow, black},
        {10, black, black, yellow, black},
        {11, black, black, yellow, black},  // no ambient occlusion pass
        {12, black, black, yellow, black},  // no virtual texture page cache
    };
    // Both targets are refilled for each mode, so a picture left by the mode before cannot satisfy
    // the checks. The points 4 and 27 lie well inside the quarters, away from the edge between
    // pixels 15 and 16.
    for (const Case& c : cases) {
        chain->setDebugView(c.mode);
        fillGBuffer(*chain);
        clear(output.get(), 0, 0, 0);
        chain->drawDebugViews();
        EXPECT_EQ(at(4, 4), c.bottomLeft) << c.mode;
        EXPECT_EQ(at(27, 4), c.bottomRight) << c.mode;
        EXPECT_EQ(at(4, 27), c.topLeft) << c.mode;
        EXPECT_EQ(at(27, 27), c.topRight) << c.mode;
    }
}

// The quad's arguments are left, top, right and bottom in pixels from the top left, while at()
// counts rows from the bottom. The quad (0, 16, 16, 32) therefore spans -1 to 0 on both device
// axes and fills rows 0 to 15 of the readback.
TEST_F(RenderChains, DebugQuadsConvertPixelsToDeviceCoordinates)
{
    auto yellowTexture = texture({0xFF00FFFF}, 1);
    auto blueTexture = texture({0xFFFF0000}, 1);
    // Added before the chain has any size: it waits for one instead of
    // dividing by zero.
    ky::Ref<ren::RenderChain> made = renderer->createRenderChain(1, false, nullptr, nullptr);
    chain = dynamic_cast<RasRenRenderChain*>(made.get());
    int early = chain->addDebugQuad(0, kOut / 2, kOut / 2, kOut, blueTexture.get(), "Default");  // bottom left
    chain->setOutputTarget(output);
    chain->updateTargets();
    // Added once the chain has a size, so it can be converted straight away. It covers the whole
    // output, whatever became of the earlier quad.
    int whole = chain->addDebugQuad(0, 0, kOut, kOut, yellowTexture.get(), "Default");
    EXPECT_NE(early, whole);
    chain->removeDebugQuad(early);
    chain->removeDebugQuad(12345);  // not registered: nothing
    clear(output.get(), 0, 0, 0);
    chain->drawDebugViews();
    EXPECT_EQ(at(0, 0), yellow);
    EXPECT_EQ(at(31, 31), yellow);

    chain->removeDebugQuad(whole);
    // In the first chain the early quad was removed before anything was drawn. This chain keeps
    // it, so the draw shows that a quad added without a size is converted correctly once there is
    // one.
    made = renderer->createRenderChain(1, false, nullptr, nullptr);
    chain = dynamic_cast<RasRenRenderChain*>(made.get());
    chain->addDebugQuad(0, kOut / 2, kOut / 2, kOut, blueTexture.get(), "Default");
    chain->setOutputTarget(output);
    chain->updateTargets();
    clear(output.get(), 0, 0, 0);
    chain->drawDebugViews();
    EXPECT_EQ(at(2, 2), blue);
    EXPECT_EQ(at(15, 15), blue);
    EXPECT_EQ(at(16, 2), black);
    EXPECT_EQ(at(2, 16), black);

    // The overlay, a native texture name, over the lower left quarter after
    // the debug quads.
    auto overlay = texture({0xFF00FFFF}, 1);
    rasterizer->setTexture(0, overlay.get(), true);  // made at its first binding
    // Unbinding leaves the GL texture in existence, so its name is still valid when it is handed
    // over below.
    rasterizer->setTexture(0, nullptr, true);
    // The chain receives a bare number, which cannot hold a reference, so the local overlay has to
    // live until the views have been drawn.
    chain->setOverlayTexture(int32_t(overlay->nativeHandle()));
    clear(output.get(), 0, 0, 0);
    chain->drawDebugViews();
    EXPECT_EQ(at(2, 2), yellow);
    EXPECT_EQ(at(15, 15), yellow);
    EXPECT_EQ(at(20, 20), black);
}

// Capture targets are made by the first accepted request. A later request of another size, while
// capture is on, changes nothing: 800 x 600 still leaves 640 x 360.
TEST_F(RenderChains, CaptureKeepsItsFirstSizeAndAlternatesTargets)
{
    chain = makeChain();
    chain->setCapture(true, 0, 360);  // no pixels: refused
    EXPECT_FALSE(chain->isCaptureEnabled());
    EXPECT_FALSE(chain->getCaptureTarget(0));
    chain->setCapture(true, 640, 360);
    chain->setCapture(true, 800, 600);
    ASSERT_TRUE(chain->getCaptureTarget(0) && chain->getCaptureTarget(1));
    EXPECT_EQ(chain->getCaptureTarget(0)->getWidth(), 640);
    EXPECT_EQ(chain->getCaptureTarget(1)->getHeight(), 360);
    EXPECT_EQ(chain->getCaptureWidth(), 640);
    // The index starts at 0 and each drawDebugViews call moves it to the other target, so three
    // frames give 0, 1, 0, 1 and both targets have been written.
    std::vector<int32_t> indices{chain->getCaptureIndex()};
    for (int frame = 0; frame < 3; ++frame) {
        clear(output.get(), 1, 0, 0);
        chain->drawDebugViews();
        indices.push_back(chain->getCaptureIndex());
    }
    EXPECT_EQ(indices, (std::vector<int32_t>{0, 1, 0, 1}));
    // The output's picture landed in the capture target, which the
    // rasterizer reads back as blue, green, red, alpha (A8B8G8R8).
    std::vector<uint8_t> px(size_t(640) * 360 * 4);
    gl().glFinish();
    ASSERT_TRUE(chain->getCaptureTarget(0)->readPixels(0, px.data()));
    // The first pixel read as blue 0, green 0, red 255, alpha 255 is the red of the cleared
    // output.
    EXPECT_EQ((Px{px[0], px[1], px[2], px[3]}), (Px{0, 0, 255, 255}));
    // Turning capture off releases both targets, and the size passed with it does not matter.
    chain->setCapture(false, 0, 0);
    EXPECT_FALSE(chain->isCaptureEnabled());
    EXPECT_FALSE(chain->getCaptureTarget(0));
    EXPECT_FALSE(chain->getCaptureTarget(1));
}

TEST_F(RenderChains, AnOutputOfNoPixelsMakesNoTargets)
{
    chain = makeChain();
    auto yellowTexture = texture({0xFF00FFFF}, 1);
    chain->addDebugQuad(0, 0, kOut, kOut, yellowTexture.get(), "Default");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each scale fails in its own way: 0 gives no pixels, -1 gives -32, NaN compares false with
    // everything, infinity has no integer size, and 0.01 gives 32 * 0.01 = 0.32, less than one
    // pixel.
    for (float scale : {0.0f, -1.0f, nan, std::numeric_limits<float>::infinity(), 0.01f}) {
        chain->setResolutionScale(scale);
        EXPECT_FALSE(chain->getGBuffer()) << scale;
        EXPECT_FALSE(chain->getCompanionA()) << scale;
        EXPECT_EQ(chain->getWidth(), 0) << scale;
        EXPECT_TRUE(chain->finalStage().empty()) << scale;
        clear(output.get(), 0, 0, 0);
        // With no targets and no elements the stages must return without drawing. The views are
        // run both in a G-buffer mode and in the normal one, where the registered yellow quad
        // would show if it were drawn with a width of 0.
        chain->runAmbientStage(nullptr);
        chain->runHdrStage(nullptr);
        chain->runFinalStage(nullptr);
        chain->setDebugView(5);
        chain->drawDebugViews();
        chain->setDebugView(0);
        chain->drawDebugViews();
        EXPECT_EQ(at(16, 16), black) << scale;
    }
    // A usable scale brings the targets back, so the refused values leave no lasting state. Taking
    // the output away drops them again.
    chain->setResolutionScale(1);
    EXPECT_TRUE(chain->getGBuffer());
    chain->setOutputTarget(nullptr);
    chain->updateTargets();
    EXPECT_FALSE(chain->getGBuffer());
}

TEST_F(RenderChains, RendererTexturesArriveAsTheirRasterizerTextures)
{
    ky::Ref<Texture> own = renderer->createTexture2D(TF_A8R8G8B8, 128, 1, 1, 7, false, 0);  // too wide to atlas
    ky::Ref<Texture> raw = rasterizer->createTexture2D(TF_R8, 4, 4, 1, 7, false, 0);
    ky::Ref<ren::RenderChain> made = renderer->createRenderChain(1, true, own, raw);
    chain = dynamic_cast<RasRenRenderChain*>(made.get());
    // The chain unwraps a texture made by the renderer to the rasterizer texture behind it, and
    // takes one that already comes from the rasterizer as it is.
    EXPECT_NE(chain->getExposureWeighting(), own.get());
    EXPECT_EQ(chain->getExposureWeighting(), dynamic_cast<RasRenTexture*>(own.get())->getRasterizerTexture().get());
    EXPECT_EQ(chain->getDither(), raw.get());
    EXPECT_TRUE(chain->isHdr());
}

TEST_F(RenderChains, WithoutAPostEffectEveryPassDrawsNothing)
{
    // A renderer with no effect list loaded has no post effect to find. The chain still makes its
    // targets, which fillGBuffer relies on, but its passes leave the output black although the
    // G-buffer is red.
    RasRen bare(*rasterizer, rasterizer->getPresenter(), fs.get(), profiler, parallelFor);  // no lists loaded
    ky::Ref<ren::RenderChain> made = bare.createRenderChain(1, false, nullptr, nullptr);
    chain = dynamic_cast<RasRenRenderChain*>(made.get());
    EXPECT_FALSE(chain->getPostEffect());
    chain->setOutputTarget(output);
    chain->updateTargets();
    fillGBuffer(*chain);
    clear(output.get(), 0, 0, 0);
    chain->runFinalStage(nullptr);
    chain->setDebugView(5);
    chain->drawDebugViews();
    EXPECT_EQ(at(16, 16), black);
    // The fixture's chain would otherwise live on until TearDown, after the local renderer that
    // made it has been destroyed at the end of this scope.
    chain = nullptr;
}

}  // namespace
}  // namespace vorl
