/*
 * Drives a StatsOverlay against a recording renderer and checks the scene objects it leaves
 * behind: one viewport, one background box and one text instance per line. The fixture supplies
 * the renderer, a font with round metrics and a profiler frame of fixed times, so that positions
 * and frame rates can be worked out by hand. A test builds the overlay, points its provider at a
 * frame, calls update and then reads the recorded instances. Construction makes the box and
 * viewport, update places the box and replaces the texts, and setVisible decides whether the
 * renderer lists the viewport for drawing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ky/Ticks.h"
#include "vorl/canvas/MeshBuilder.h"
#include "vorl/canvas/StatsOverlay.h"
#include "vorl/profiler/ProfileNode.h"
#include "vorl/profiler/ProfilerDataProvider.h"
#include "vorl/tests/FontTestUtil.h"
#include "vorl/tests/RecordingRenderer.h"

namespace {

using vorl::test::RecordedInstance;

// A finished frame of known times, as a profiler would hand it over.
class FixedFrame : public vorl::ProfilerDataProvider {
public:
    // Hands out the address of the member, so a test can edit root between two updates and the
    // next update sees the change.
    const vorl::ProfileNode* lastFrame() override { return &root; }
    // Multiplies the frame's time before the rate is printed: a 1/60 s frame at scale 2 reads as
    // 30 fps.
    float frameScale() override { return scale; }
    vorl::ProfileNode root;
    float scale = 1;
};

const char kSim[] = "simulate";
const char kNet[] = "network";

// Overlays are locals of the test bodies, so they are destroyed before the renderer that their
// destructor still takes the viewport out of.
struct OverlayFixture : testing::Test {
    OverlayFixture()
    {
        // Line height 22, ascent 17.
        vorl::test::StockFonts fonts;
        // Has to come before createFont, so that the font is made with these metrics. 1700 + 500 =
        // 2200 units come to 22 pixels, which puts the ascent of 1700 at 17.
        fonts.replace("/fonts/DejaVuSans.ttf",
                      vorl::test::withVerticalMetrics(vorl::test::dejaVuBytes("DejaVuSans.ttf"), 1700, -500, 0));
        font = fonts.engine()->createFont({"sansserif", 22});
        // The scopes take a half and a quarter of the frame, which leaves a quarter unaccounted
        // for and gives the overlay a remainder line to print.
        frame.root.time = uint64_t(ky::secondsToTicks(1.0 / 60));
        frame.root.children[kSim].time = frame.root.time / 2;
        frame.root.children[kNet].time = frame.root.time / 4;
    }
    // Valid only once an overlay has been built on renderer, since that creates the scene; before
    // that, at(0) throws.
    vorl::test::RecordingScene& scene() { return *renderer.scenes.at(0); }
    std::vector<const RecordedInstance*> texts() { return scene().liveTexts(); }

    vorl::test::RecordingRenderer renderer;
    ky::Ref<vorl::Font> font;
    FixedFrame frame;
};

TEST_F(OverlayFixture, BackgroundBoxAndViewportAtConstruction)
{
    vorl::StatsOverlay overlay(&renderer, {0, 0, 1280, 720}, font);
    ASSERT_EQ(renderer.viewports.size(), 1u);
    const vorl::test::RecordingViewport& viewport = *renderer.viewports[0];
    EXPECT_EQ(viewport.scene, &scene());
    EXPECT_EQ(viewport.rect[2], 1280);
    EXPECT_EQ(viewport.projection, ky::Mat4::orthographic(1, 0, 1280, 0, 720, -1, 1));
    EXPECT_TRUE(viewport.colorSet);
    EXPECT_EQ(viewport.color, (ky::Vec4<float>{0, 0, 0, 0}));
    // A new overlay starts hidden: its viewport exists but is not listed until setVisible(true).
    EXPECT_TRUE(renderer.drawn.empty());

    ASSERT_EQ(renderer.meshFactory.made.size(), 1u);
    const vorl::test::RecordingMesh& box = *renderer.meshFactory.made[0];
    EXPECT_EQ(box.vertices->usage, 0);
    EXPECT_EQ(box.vertices->category, 13);
    const auto vertices = box.vertices->as<vorl::MeshBuilderVertex>();
    ASSERT_EQ(vertices.size(), 4u);
    // A unit square whose positions double as texture coordinates. Its size on screen comes only
    // from the instance transform, which is still the identity here and is set by update.
    const ky::Vec2<float> corners[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(vertices[i].position, (ky::Vec3<float>{corners[i].x, corners[i].y, -0.1f})) << i;
        EXPECT_EQ(vertices[i].texCoord, corners[i]) << i;
        EXPECT_EQ(vertices[i].color, (ky::Color4b{255, 255, 255, 255})) << i;
    }
    EXPECT_EQ(box.indices(), (std::vector<uint16_t>{0, 1, 2, 2, 3, 0}));
    ASSERT_EQ(box.groups.size(), 1u);
    EXPECT_EQ(box.groups[0].material->shaderName(), "solid_unlit_transparent_nohdr");
    EXPECT_EQ(box.groups[0].material->parameters().vectors.at("Color"), (vorl::MaterialVector{0, 0, 0, 0.75f}));

    const auto live = scene().live();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0]->mesh, &box);
    // Below the texts' draw order of 0, which keeps the background apart from the lines on top of
    // it.
    EXPECT_EQ(live[0]->drawOrder, -1);
    EXPECT_EQ(live[0]->transform, ky::Mat4());
    EXPECT_EQ(live[0]->flags, 0);
}

TEST_F(OverlayFixture, LaysTheTextOutFromTheTopRightCorner)
{
    vorl::StatsOverlay overlay(&renderer, {0, 0, 1280, 720}, font);
    overlay.title = "server";
    overlay.provider = &frame;
    overlay.update();

    // The title, then the frame line, the two scopes and what they leave.
    const auto t = texts();
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[0]->text, "server");
    // rfind with position 0 can match only at the start, so this is a prefix test. The number is
    // padded to five characters, hence the leading space.
    EXPECT_EQ(t[1]->text.rfind(" 60.0fps, ", 0), 0u) << t[1]->text;
    float widest = 0;
    // Starts at 1 because entry 0 is the title, which does not count towards the width.
    for (size_t i = 1; i < t.size(); ++i)
        widest = std::max(widest, font->measureText(t[i]->text));
    EXPECT_FLOAT_EQ(overlay.getMaxWidth(), widest);
    const float x = 1280 - 4 - widest;
    // The first baseline is the top edge less the margin and the ascent, 720 - 4 - 17 = 699; each
    // further line is 22 lower.
    const float baselines[] = {699, 677, 655, 633, 611};
    for (size_t i = 0; i < t.size(); ++i) {
        EXPECT_FLOAT_EQ(t[i]->position.x, x) << i;
        EXPECT_FLOAT_EQ(t[i]->position.y, baselines[i]) << i;
        EXPECT_EQ(t[i]->position.z, 0);
        EXPECT_EQ(t[i]->right, (ky::Vec3<float>{1, 0, 0}));
        EXPECT_EQ(t[i]->up, (ky::Vec3<float>{0, 1, 0}));
        EXPECT_EQ(t[i]->font.get(), font.get());
        EXPECT_EQ(t[i]->color, (ky::Vec4<float>{1, 1, 1, 1}));
        EXPECT_EQ(t[i]->transform, ky::Mat4());
        EXPECT_EQ(t[i]->flags, 0);
        EXPECT_EQ(t[i]->drawOrder, 0);
    }

    // The box: 4 pixels around the widest line, five lines high, its top right
    // corner the viewport's.
    const ky::Mat4& box = scene().live()[0]->transform;
    // The mesh is a unit square, so its corners (0, 0) and (1, 1) map to the box's lower left and
    // upper right on screen.
    const ky::Vec3<float> low = box.transformPoint({0, 0, 0});
    const ky::Vec3<float> high = box.transformPoint({1, 1, 0});
    EXPECT_FLOAT_EQ(low.x, x - 4);
    EXPECT_FLOAT_EQ(low.y, 720 - 5 * 22 - 8);
    EXPECT_FLOAT_EQ(high.x, 1280);
    EXPECT_FLOAT_EQ(high.y, 720);

    // A narrower frame keeps the width; the old texts go.
    const std::vector<const RecordedInstance*> before = t;
    // Without scopes there is no remainder line either, which leaves the title and the frame line.
    frame.root.children.clear();
    overlay.update();
    for (const RecordedInstance* r : before)
        EXPECT_TRUE(r->removed);
    const auto narrower = texts();
    ASSERT_EQ(narrower.size(), 2u);
    EXPECT_FLOAT_EQ(narrower[1]->position.x, x);
    EXPECT_LT(font->measureText(narrower[1]->text), widest);
    const ky::Mat4& smaller = scene().live()[0]->transform;
    EXPECT_FLOAT_EQ(smaller.transformPoint({0, 0, 0}).x, x - 4);
    // Unlike the width, the height follows the current line count: 720 - 44 - 8 = 668.
    EXPECT_FLOAT_EQ(smaller.transformPoint({0, 0, 0}).y, 720 - 2 * 22 - 8);

    // The title is not measured.
    overlay.title = std::string(200, 'W');
    overlay.update();
    EXPECT_FLOAT_EQ(texts()[0]->position.x, x);

    // Without a provider the texts go and none come.
    overlay.provider = nullptr;
    overlay.update();
    EXPECT_TRUE(texts().empty());
}

TEST_F(OverlayFixture, FrameRateLine)
{
    struct Case {
        double seconds;
        float scale;
        const char* starts;
    };
    const Case cases[] = {
        {1.0 / 60, 1, " 60.0fps, "},
        {1.0 / 60, 2, " 30.0fps, "},
        {0.004, 1, "250.0fps, "},
        {2, 1, "  0.5fps, "},
        {0, 1, "  inf"},
    };
    // Each case gets its own renderer and overlay, because the overlay keeps its widest width and
    // scenes[0] must belong to this case.
    for (const Case& c : cases) {
        vorl::test::RecordingRenderer r;
        vorl::StatsOverlay overlay(&r, {0, 0, 640, 480}, font);
        FixedFrame f;
        f.root.time = uint64_t(ky::secondsToTicks(c.seconds));
        f.scale = c.scale;
        overlay.provider = &f;
        overlay.update();
        const auto t = r.scenes[0]->liveTexts();
        // A title that was never set still takes entry 0, so the frame line is entry 1.
        ASSERT_EQ(t.size(), 2u) << c.starts;
        EXPECT_EQ(t[1]->text.rfind(c.starts, 0), 0u) << t[1]->text;
    }

    // A tree marked as a memory view prints the memory report instead.
    vorl::StatsOverlay overlay(&renderer, {0, 0, 640, 480}, font);
    // The frame keeps its time and scopes from the fixture, so the flag alone has to switch the
    // report.
    frame.root.memoryView = 1;
    frame.root.counters["textures"] = 3 << 20;
    overlay.provider = &frame;
    overlay.update();
    const auto t = texts();
    ASSERT_GE(t.size(), 2u);
    for (const RecordedInstance* r : t)
        EXPECT_EQ(r->text.find("fps"), std::string::npos) << r->text;
}

TEST_F(OverlayFixture, VisibilityAndRectangle)
{
    {
        vorl::StatsOverlay overlay(&renderer, {0, 0, 0, 0}, font);
        overlay.provider = &frame;
        vorl::ren::Viewport* viewport = renderer.viewports[0].get();
        // Hiding an overlay that is already hidden does nothing, and so does showing it twice
        // below: only a change of state reaches the renderer.
        overlay.setVisible(false);
        EXPECT_EQ(renderer.addCalls, 0);
        overlay.setVisible(true);
        overlay.setVisible(true);
        EXPECT_EQ(renderer.addCalls, 1);
        EXPECT_EQ(renderer.drawn, (std::vector<vorl::ren::Viewport*>{viewport}));
        EXPECT_TRUE(overlay.isVisible());

        overlay.setRect({0, 0, 1920, 1080});
        EXPECT_EQ(renderer.viewports[0]->rect[2], 1920);
        EXPECT_EQ(renderer.viewports[0]->rect[3], 1080);
        EXPECT_EQ(renderer.viewports[0]->projection, ky::Mat4::orthographic(1, 0, 1920, 0, 1080, -1, 1));
        EXPECT_EQ(renderer.addCalls, 2);  // handed over again, still listed once
        EXPECT_EQ(renderer.drawn.size(), 1u);
        // setRect changes the viewport at once, but the box moves to the new corner only with the
        // next update.
        overlay.update();
        const ky::Vec3<float> corner = scene().live()[0]->transform.transformPoint({1, 1, 0});
        EXPECT_FLOAT_EQ(corner.x, 1920);
        EXPECT_FLOAT_EQ(corner.y, 1080);

        overlay.setVisible(false);
        EXPECT_TRUE(renderer.drawn.empty());
        // While hidden, a new rectangle must not hand the viewport over, or the overlay would
        // reappear; the count stays at 2.
        overlay.setRect({0, 0, 800, 600});
        EXPECT_EQ(renderer.addCalls, 2);
        // Shown again so that the destructor, run at the end of this block, has a listed viewport
        // to remove.
        overlay.setVisible(true);
    }
    // Destroyed while visible: taken out of the drawn list.
    EXPECT_TRUE(renderer.drawn.empty());
}

// The windowed renderer hands out no scenes, viewports or factory yet.
class NothingToDrawWith : public vorl::ren::NullRenderer {
public:
    vorl::MeshFactory* getMeshFactory() override { return nullptr; }
    ky::Ref<vorl::ren::Scene> createScene() override { return nullptr; }
    ky::Ref<vorl::ren::SceneViewport> createSceneViewport(int32_t, int32_t, int32_t, int32_t,
                                                          vorl::ren::Scene*) override
    {
        return nullptr;
    }
};

TEST_F(OverlayFixture, RenderersWithNothingToDrawWith)
{
    NothingToDrawWith empty;
    vorl::ren::NullRenderer null;
    // The casts give both list elements one type; a braced list of two different pointer types
    // would not deduce.
    for (vorl::ren::Renderer* r : {static_cast<vorl::ren::Renderer*>(&empty), static_cast<vorl::ren::Renderer*>(&null)}) {
        vorl::StatsOverlay overlay(r, {0, 0, 320, 240}, font);
        overlay.provider = &frame;
        overlay.setVisible(true);
        overlay.setRect({0, 0, 640, 480});
        overlay.update();
        // The second update starts from whatever state the first one left without a scene.
        overlay.update();
        // The width comes from measuring with the font, so it is known even when nothing can be
        // drawn.
        EXPECT_GT(overlay.getMaxWidth(), 0);
    }
}

}  // namespace
