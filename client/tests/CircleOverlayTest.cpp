// The highlight circle's states: which material each name and hover step
// leaves on the quad, the hover colour, the quad's size, and the canvas it
// hangs under. What the materials draw is read back in pixels by the GL
// test (CircleOverlayDrawTest).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "client/game/CircleOverlay.h"
#include "client/game/ClientWorld.h"

namespace {

using client::CircleOverlay;

// Drives a highlight circle through state names, hover steps and alpha values, then reads back the
// number, flags and material it is left with. A name or number picks the state, the state picks
// the material on the quad, and hiding covers both quad and canvas. Steps on one overlay build on
// each other, so their order is part of what is tested. A material is identified by its shader
// name, or by its address where the question is whether a new one was made.
std::string shaderOf(const CircleOverlay& o)
{
    return o.getQuad().material ? o.getQuad().material->shaderName() : "";
}

TEST(CircleOverlay, ANewOverlayIsHiddenAndSizedByItsRadius)
{
    client::ClientWorld world(nullptr, nullptr);
    {
        // The inner block ends the overlay's life before the world's, so that the world's canvas
        // can be checked once the overlay is gone.
        CircleOverlay o(world, 500);
        EXPECT_EQ(o.getExtent(), 1750.0f);
        const vorl::QuadItem& q = o.getQuad();
        // The corners run x first, then y, and lie beyond the extent: for radius 500 the extent is
        // 1750 and the corners are at 2250, which is 1750 + 500.
        EXPECT_EQ(q.corners[0], (ky::Vec3<float>{-2250, -2250, 0}));
        EXPECT_EQ(q.corners[1], (ky::Vec3<float>{2250, -2250, 0}));
        EXPECT_EQ(q.corners[2], (ky::Vec3<float>{-2250, 2250, 0}));
        EXPECT_EQ(q.corners[3], (ky::Vec3<float>{2250, 2250, 0}));
        EXPECT_EQ(q.texCoords[3], (ky::Vec2<float>{1, 1}));
        EXPECT_TRUE(q.hidden && o.getCanvas().hidden);
        EXPECT_FALSE(q.material);
        ASSERT_EQ(world.overlayCanvas->items.size(), 1u);
        EXPECT_EQ(world.overlayCanvas->items.front().get(), &o.getCanvas());
    }
    EXPECT_TRUE(world.overlayCanvas->items.empty()) << "taken out with the overlay";
}

TEST(CircleOverlay, NamesAndHoverStepsLeaveTheirMaterial)
{
    const std::string base = "solid_unlit_transparent_nohdr_circle";
    struct Step {
        const char* name;  // a state name, or "hover on" / "hover off"
        int32_t state;
        std::string shader;
        bool shown;
    };
    // Each inner list is played on one fresh overlay, so a row's expectation depends on the rows
    // above it. Hovering moves state 3 to 4 and back, and leaves states 0, 1, 2 and 5 as they are.
    const std::vector<std::vector<Step>> runs = {
        {{"potential_target", 3, base + "_red", true},
         {"hover on", 4, base + "_red_hover", true},
         {"hover off", 3, base + "_red", true}},
        {{"selected", 1, base, true}, {"hover on", 1, base, true}, {"hover off", 1, base, true}},
        {{"source", 2, base + "_orange", true}, {"hover on", 2, base + "_orange", true}},
        {{"target", 5, base + "_red", true}, {"hover on", 5, base + "_red", true}},
        // Unknown and differently cased names hide; the material stays.
        {{"selected", 1, base, true}, {"Selected", 0, base, false}, {"planet", 0, base, false}},
        {{"hover on", 0, "", false}, {"none", 0, "", false}},
    };
    for (const auto& run : runs) {
        client::ClientWorld world(nullptr, nullptr);
        CircleOverlay o(world, 100);
        for (const Step& s : run) {
            // Copied to a std::string because comparing the char pointer with a literal would
            // compare addresses, not text.
            const std::string name = s.name;
            if (name == "hover on" || name == "hover off")
                o.setHovered(name == "hover on");
            else
                o.setStateByName(name);
            EXPECT_EQ(o.getState(), s.state) << s.name;
            EXPECT_EQ(shaderOf(o), s.shader) << s.name;
            EXPECT_EQ(!o.getQuad().hidden, s.shown) << s.name;
            EXPECT_EQ(!o.getCanvas().hidden, s.shown) << s.name;
            // The two branches differ in value category, so the result is a temporary map that the
            // const reference keeps alive; the iterator and end() below both belong to it.
            const auto& vectors = o.getQuad().material ? o.getQuad().material->parameters().vectors
                                                       : decltype(o.getQuad().material->parameters().vectors){};
            auto colour = vectors.find("Color");
            if (s.state == 4) {
                ASSERT_NE(colour, vectors.end()) << s.name;
                EXPECT_EQ(colour->second, (vorl::MaterialVector{0, 1, 1, 0.5f}));
            } else {
                EXPECT_EQ(colour, vectors.end()) << s.name;
            }
        }
    }
}

// Needs an overlay that already has a material. Without a "Color" it returns -1, which no alpha
// clamped to 0..1 can equal.
float hoverAlpha(const CircleOverlay& o)
{
    const auto& vectors = o.getQuad().material->parameters().vectors;
    auto colour = vectors.find("Color");
    return colour == vectors.end() ? -1.0f : colour->second[3];
}

// The hover look's alpha: set in the hover state, it is a new material at
// once, clamped to 0..1; outside it only the value is kept, and entering the
// hover state starts from 0.5 again.
TEST(CircleOverlay, AlphaReachesTheHoverMaterialOnlyInTheHoverState)
{
    client::ClientWorld world(nullptr, nullptr);
    CircleOverlay o(world, 100);
    // Hovering has an effect from this state alone, so the overlay must be put here before the
    // hover material can appear.
    o.setStateByName("potential_target");
    o.setHovered(true);
    struct Case {
        float set;
        float alpha;
    };
    for (const Case c : {Case{0.8f, 0.8f}, Case{1.7f, 1.0f}, Case{-2.0f, 0.0f}, Case{NAN, 0.0f}, Case{0.65f, 0.65f}}) {
        vorl::MaterialData* before = o.getQuad().material.get();
        o.setAlpha(c.set);
        EXPECT_EQ(o.getAlpha(), c.alpha) << c.set;
        EXPECT_EQ(hoverAlpha(o), c.alpha) << c.set;
        EXPECT_EQ(shaderOf(o), "solid_unlit_transparent_nohdr_circle_red_hover");
        // The NaN row is left out: it follows -2, both give 0, and whether an unchanged alpha
        // makes a new material is left open.
        if (std::isfinite(c.set)) {
            EXPECT_NE(o.getQuad().material.get(), before) << "a new material each time";
        }
    }
    o.setHovered(false);
    vorl::MaterialData* red = o.getQuad().material.get();
    // 0.9 differs from the 0.5 expected after the next hover, so a kept value that leaked into the
    // new hover look would show.
    o.setAlpha(0.9f);
    EXPECT_EQ(o.getQuad().material.get(), red) << "the red look has no alpha";
    EXPECT_EQ(hoverAlpha(o), -1.0f);
    o.setHovered(true);
    EXPECT_EQ(hoverAlpha(o), 0.5f) << "a new hover starts at 0.5";
}

TEST(CircleOverlay, TheSameStateTwiceMakesNoNewMaterialUnlessForced)
{
    client::ClientWorld world(nullptr, nullptr);
    CircleOverlay o(world, 100);
    o.setStateByName("source");
    vorl::MaterialData* first = o.getQuad().material.get();
    o.setStateByName("source");
    EXPECT_EQ(o.getQuad().material.get(), first);
    // The state is already Source, so the force flag is the one thing that can bring a new
    // material here.
    o.setState(CircleOverlay::Source, true);
    EXPECT_NE(o.getQuad().material.get(), first);
    // A number outside the table hides, as state 0 does.
    o.setState(9, false);
    EXPECT_EQ(o.getState(), 0);
    EXPECT_TRUE(o.getQuad().hidden);
}

}  // namespace
