// Render domains over the real renderer on Mesa: aspects by layer symbol
// (null is the default aspect, never a keyed one), every piece made once
// and kept, the particle world given the lighting environment in either
// order, distance-field entries made only on request, the visit order, and
// a domain torn down while its environment still holds a fog, lights and a
// distance field, between frames and in the middle of one. A renderer that
// makes no scene is refused with the domain's message.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "client/effects/AnimationWorld.h"
#include "vorl/resources/VexaRecords.h"
#include "client/effects/ParticleWorld.h"
#include "client/effects/RenderWorld.h"
#include "client/world/RenderDomain.h"
#include "ky/SymbolTable.h"
#include "render/scene/RasRen.h"
#include "render/tests/gl/GLTestUtil.h"
#include "vorl/canvas/Canvas.h"
#include "vorl/canvas/CanvasScenePresence.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/NullRenderer.h"
#include "vorl/render/Presenter.h"
#include "vorl/render/RenderChain.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace vorl {
namespace {

// RasRen takes a presenter by reference, so the fixture needs one; with an empty present() a frame
// ends without being handed on anywhere.
struct NoPresent : Presenter {
    void present() override {}
};

// Interning gives one symbol for equal names, so two calls with "AR" return handles to the same
// object. The aspect lookups below compare keys by that pointer.
ky::Ref<ky::Symbol> symbol(const char* name)
{
    return ky::SymbolTable::instance()->intern(name);
}

class RenderDomainGL : public gltest::GLFixture {
protected:
    // GTEST_SKIP returns from here only. GoogleTest skips the test body but still runs TearDown,
    // which then finds the renderer, chain and viewport null.
    void SetUp() override
    {
        GLFixture::SetUp();
        if (!rasterizer)
            GTEST_SKIP() << "no GL";
        // The shader folder has to be placed before the lists are loaded, because the renderer
        // reads them through files.fs().
        files.placeFolder(qvtest::sourceDir() + "/render/media/shaders");
        renderer = std::make_unique<RasRen>(*rasterizer, presenter, files.fs(), profiler, driver);
        for (const char* list : {"/shaders/post.json", "/shaders/misc.json", "/shaders/scene.json"})
            renderer->loadEffects(list);
        chain = renderer->createRenderChain(1.0f, false, nullptr, nullptr);
    }
    void TearDown() override
    {
        // The viewport and chain came from the renderer, so their handles are dropped before it.
        // The renderer in turn goes before the base class takes down the rasterizer it was built
        // on.
        viewport = nullptr;
        chain = nullptr;
        renderer.reset();
        GLFixture::TearDown();
    }
    // Makes `scene` the one thing drawn: the list is cleared before the new viewport is added. The
    // projection spans -4 to 4 on both axes, so the fog and light of radius 3 that fill() places
    // near the origin fit inside.
    void show(ren::Scene& scene)
    {
        viewport = renderer->createSceneViewport(0, 0, kSize, kSize, &scene);
        viewport->setColor({0, 0, 0, 1});
        viewport->setProjection(ky::Mat4::orthographic(1, -4, 4, -4, 4, -100, 100));
        viewport->setRenderChain(chain.get());
        renderer->clearViewports();
        renderer->addViewport(viewport.get());
    }
    void frame()
    {
        renderer->beginFrame();
        renderer->present();
    }

    // The renderer is built on references to the presenter, the files and the driver. Members are
    // destroyed in reverse order, so these three must stay declared before it.
    NoPresent presenter;
    gltest::ShaderFiles files;
    AsyncParallelForDriver driver{2};
    std::unique_ptr<RasRen> renderer;
    ky::Ref<ren::RenderChain> chain;
    ky::Ref<ren::SceneViewport> viewport;
};

TEST_F(RenderDomainGL, AspectsAreKeptBySymbolAndNullIsTheDefault)
{
    // The domain is a local of the test body and holds pieces made by the renderer; it is gone
    // before TearDown resets that renderer.
    client::RenderDomain domain(&driver, *renderer, nullptr);
    int visits = 0;
    domain.forEachAspect([&](client::RenderDomain::Aspect&) { ++visits; });
    EXPECT_EQ(visits, 0) << "a new domain has no aspect, and a visit makes none";
    EXPECT_FALSE(domain.hasDefaultAspect());

    const ky::Ref<ky::Symbol> ar = symbol("AR"), orbital = symbol("AR_orbital");
    client::RenderDomain::Aspect& a = domain.getSceneAspect(ar);
    EXPECT_EQ(&domain.getSceneAspect(symbol("AR")), &a) << "the same interned name, the same aspect";
    EXPECT_EQ(a.getKey(), ar.get());
    // `a` is held by reference while further aspects are added and is used again below, so adding
    // an aspect must not move the ones already there.
    client::RenderDomain::Aspect& b = domain.getSceneAspect(orbital);
    EXPECT_NE(&a, &b);
    client::RenderDomain::Aspect& d = domain.getSceneAspect(nullptr);
    EXPECT_EQ(&d, &domain.getAspect());
    EXPECT_EQ(d.getKey(), nullptr);
    EXPECT_EQ(domain.keyedAspectCount(), 2u) << "null is not a key of the map";

    std::vector<client::RenderDomain::Aspect*> order;
    domain.forEachAspect([&](client::RenderDomain::Aspect& x) { order.push_back(&x); });
    // Three visits are the default aspect plus "AR" and "AR_orbital". Only the first place is
    // checked, so a test may not rely on the order of the keyed ones.
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0], &d) << "the default aspect first";
    EXPECT_EQ(a.sceneIfMade(), nullptr) << "a visit or a lookup makes no piece";

    // Every piece once, the scene first; the canvas keeps what hangs under it.
    ren::Scene& scene = a.getScene();
    EXPECT_EQ(&a.getScene(), &scene);
    Canvas& canvas = a.getCanvas();
    ky::Ref<Canvas> ring(new Canvas);
    canvas.add(ring);
    EXPECT_EQ(&a.getCanvas(), &canvas) << "a second request must not replace the canvas";
    ASSERT_EQ(canvas.items.size(), 1u) << "the ring hung before is still there";
    // Only the canvas was asked for, yet the presence exists too: getCanvas() makes both. fill()
    // depends on this.
    ASSERT_NE(a.presenceIfMade(), nullptr);
    EXPECT_EQ(&a.getRenderWorld(), &a.getRenderWorld());
    EXPECT_EQ(a.getRenderWorld().getScene(), &scene);
    EXPECT_EQ(&a.getAnimationWorld(), &a.getAnimationWorld());
    EXPECT_EQ(a.getAnimationWorld().getScene(), &scene);
    EXPECT_NE(&b.getScene(), &scene) << "each layer draws in a scene of its own";
}

TEST_F(RenderDomainGL, TheParticleWorldGetsTheEnvironmentInEitherOrder)
{
    client::RenderDomain domain(&driver, *renderer, nullptr);
    client::RenderDomain::Aspect& first = domain.getSceneAspect(symbol("celestial"));
    // Asking for the particle world must not make the environment as a side effect, hence the null
    // on the next line.
    ParticleWorld& early = first.getParticleWorld();
    EXPECT_EQ(early.getLightingEnvironment(), nullptr);
    ren::LightingEnvironment& later = first.getLightingEnvironment();
    EXPECT_EQ(early.getLightingEnvironment(), &later) << "the world made first gets the environment when it comes";
    EXPECT_EQ(&first.getLightingEnvironment(), &later);

    // The default aspect is separate from the "celestial" one and starts with nothing made, so the
    // opposite order can be tried in the same domain.
    client::RenderDomain::Aspect& second = domain.getAspect();
    ren::LightingEnvironment& environment = second.getLightingEnvironment();
    EXPECT_EQ(second.getParticleWorld().getLightingEnvironment(), &environment);
    EXPECT_EQ(second.getParticleWorld().getScene(), &second.getScene());
}

TEST_F(RenderDomainGL, DistanceFieldsAreMadeOnlyOnRequest)
{
    client::RenderDomain domain(&driver, *renderer, nullptr);
    client::RenderDomain::Aspect& a = domain.getAspect();
    const ky::Ref<ky::Symbol> radar = symbol("RADAR"), fow = symbol("FOW");
    EXPECT_EQ(a.findDistanceField(radar), nullptr);
    int entries = 0;
    a.forEachDistanceField([&](ky::RefNoCount<ky::Symbol>, ren::LightDistanceField&, ren::LightInstance&) {
        ++entries;
    });
    EXPECT_EQ(entries, 0) << "a find makes nothing";
    EXPECT_EQ(a.lightingIfMade(), nullptr) << "nor the environment";

    ren::LightInstance& light = a.getLightInstance(radar);
    ren::LightDistanceField* field = a.findDistanceField(radar);
    ASSERT_NE(field, nullptr) << "the light's request made the whole entry";
    EXPECT_EQ(&a.getDistanceField(radar), field);
    EXPECT_EQ(&a.getLightInstance(radar), &light);
    EXPECT_NE(a.lightingIfMade(), nullptr);
    // This entry is started from the field and the "RADAR" one from its light; either request is
    // enough to make an entry.
    a.getDistanceField(fow);
    std::vector<std::string> names;
    a.forEachDistanceField([&](ky::RefNoCount<ky::Symbol> name, ren::LightDistanceField&, ren::LightInstance&) {
        names.push_back(name->name());
    });
    // Two, not more: "RADAR" was asked for several times through both getters and still counts
    // once.
    EXPECT_EQ(names.size(), 2u);
    show(a.getScene());
    frame();
    frame();
}

// What a planet's domain holds when its game ends: a fog the environment
// keeps as its primary one (the caller's handle already gone), a light, a
// distance field with its light, a particle world lit by the environment
// and a canvas with a quad, all drawn for two frames first.
void fill(client::RenderDomain& domain)
{
    client::RenderDomain::Aspect& a = domain.getAspect();
    ren::LightingEnvironment& environment = a.getLightingEnvironment();
    {
        ky::Ref<ren::FogInstance> fog = environment.createFog();
        fog->setCenter(0, 0, 0);
        fog->setRadius(3);
        fog->setDensity(0.5f);
        fog->setColor({1, 1, 1, 1});
        environment.setPrimaryFog(fog.get());
    }
    {
        ky::Ref<ren::LightInstance> lamp = environment.createLight();
        lamp->setPosition(0, 0, 1);
        lamp->setRadius(3);
        lamp->setDiffuse({1, 1, 1, 1});
        environment.setPrimaryLight(lamp.get());
    }
    // Asking for the light also makes the distance field it belongs to, so the one call puts both
    // in the domain.
    a.getLightInstance(symbol("FOW")).setEnabled(true);
    a.getParticleWorld();
    ky::Ref<QuadItem> quad(new QuadItem);
    quad->material = Material(MaterialData::create("vertex_lit"));
    a.getCanvas().add(quad);
    // The pointer is used unchecked, which holds only because getCanvas() on the line before has
    // made the presence.
    a.presenceIfMade()->update();
    a.getRenderWorld().update();
    // A second aspect with a fog, in a scene no viewport shows. The temporary handle from
    // createFog() lives until the end of the whole statement, so the raw pointer is valid during
    // the call; after it the environment alone keeps the fog.
    domain.getSceneAspect(symbol("AR")).getLightingEnvironment().setPrimaryFog(
        domain.getSceneAspect(symbol("AR")).getLightingEnvironment().createFog().get());
}

TEST_F(RenderDomainGL, ADomainWithAFogGoesWithoutADanglingPiece)
{
    struct Case {
        const char* why;
        bool viewportKeepsScene;  // the viewport still draws the scene after the domain goes
        bool inFrame;             // the domain goes between beginFrame and present
    };
    const Case cases[] = {
        {"between frames, the viewport dropped first", false, false},
        {"between frames, the viewport still on the scene", true, false},
        {"in the middle of a frame", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Held by pointer so that each case can choose the moment the domain is destroyed.
        auto domain = std::make_unique<client::RenderDomain>(&driver, *renderer, nullptr);
        fill(*domain);
        show(domain->getAspect().getScene());
        frame();
        frame();
        if (!c.viewportKeepsScene)
            viewport->setScene(nullptr);
        // Here the frame has begun with the domain's scene in the viewport, and present() runs
        // after the domain is gone.
        if (c.inFrame) {
            renderer->beginFrame();
            domain.reset();
            renderer->present();
        } else {
            domain.reset();
        }
        // The viewport is still in the renderer's list, so this frame goes through it after the
        // teardown, with or without a scene.
        frame();
        // The renderer is shared by the cases, so the viewport is dropped and the list emptied
        // before the next one. The last frame runs with no viewport.
        viewport = nullptr;
        renderer->clearViewports();
        frame();
    }
}

// A renderer that makes no scene: the one failure a domain reports.
class NoScenes : public ren::NullRenderer {
public:
    ky::Ref<ren::Scene> createScene() override { return nullptr; }
};

// A plain TEST with no fixture: it needs no GL and runs even where the others are skipped.
TEST(RenderDomain, ARendererWithoutScenesIsRefused)
{
    NoScenes none;
    client::RenderDomain domain(nullptr, none, nullptr);
    // Neither the domain nor its aspect needs a scene yet, so both are made outside the try; the
    // error comes with the first piece.
    client::RenderDomain::Aspect& a = domain.getAspect();
    // The same aspect is asked for each piece in turn, so every request after the first also shows
    // that an earlier failure does not change the message.
    for (int piece = 0; piece < 4; ++piece) {
        try {
            if (piece == 0)
                a.getScene();
            else if (piece == 1)
                a.getCanvas();
            else if (piece == 2)
                a.getRenderWorld();
            else
                a.getLightingEnvironment();
            ADD_FAILURE() << "piece " << piece << " made without a scene";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to create a scene. Should never fail.") << piece;
        }
    }
    // The failed canvas request (piece 1) must leave no canvas behind for a later caller to find.
    EXPECT_EQ(a.canvasIfMade(), nullptr);
}

}  // namespace
}  // namespace vorl
