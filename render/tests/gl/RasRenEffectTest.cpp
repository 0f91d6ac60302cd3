// Effects and techniques on Mesa: the JSON keys and their defaults, the
// rasterizer-state variants, value names, selection, every failure line, and
// drawing through apply and bindParameters.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "ky/Json.h"
#include "render/scene/RasRenEffect.h"
#include "vorl/resources/BoundParameterBlock.h"
#include "vorl/resources/Material.h"
#include "GLTestUtil.h"
#include "vorl/tests/LogCapture.h"

namespace vorl {
namespace {

using gltest::GLFixture;
using gltest::ShaderFiles;
using Px = std::array<uint8_t, 4>;

// Parses effects from JSON strings against shader files placed on the test's own file system, then
// checks the techniques that come out. State checks compare pointers: a technique's state must be
// the very object the rasterizer returns for an equal description. The failure tests read the
// captured log and look at which techniques survive. The last two tests draw a triangle and read
// pixels back, so they depend on apply coming before the parameters and on the static pass flags,
// which TearDown puts back to false.
class Effects : public GLFixture {
protected:
    void SetUp() override
    {
        GLFixture::SetUp();
        // The base SetUp can leave the rasterizer null, in which case no shader files are placed.
        if (!rasterizer)
            return;
        files.place("tri.vs", gltest::kTriangleVs);
        files.place("color.ps", gltest::kColorPs);
        // The two stages disagree on the type of "a": the link fails.
        files.place("float.vs", "#version 330 core\nout float a;\nvoid main() { a = 1.0; gl_Position = vec4(0.0); }\n");
        // Both shaders compile on their own, float.vs writing a float and vec3.ps reading a vec3,
        // so the case gets past the two "Failed to load" lines and reaches the link step.
        files.place("vec3.ps", "#version 330 core\nin vec3 a;\nout vec4 o;\nvoid main() { o = vec4(a, 1.0); }\n");
    }
    void TearDown() override
    {
        // These flags are static and shared by all techniques, so a value left behind by one test
        // would change what the next test draws.
        RasRenTechnique::depthOnlyPass = false;
        RasRenTechnique::wireframe = false;
        GLFixture::TearDown();
    }

    // Returns the effect even when parse fails, so a caller that expects failure can still look at
    // the technique count and the flags.
    ky::Ref<RasRenEffect> effect(const std::string& json, bool expect = true)
    {
        ky::Ref<RasRenEffect> e = new RasRenEffect(*rasterizer, files.fs());
        EXPECT_EQ(e->parse(ky::Json::parse(json)), expect) << json;
        return e;
    }
    // One technique named T whose JSON members are `extra`.
    RasRenTechnique* technique(ky::Ref<RasRenEffect>& holder, const std::string& extra)
    {
        // `extra` lands inside the technique object right after the pixel value, so text that
        // isn't empty has to start with a comma. The closing "}]}" ends the technique, the list
        // and the effect.
        holder = effect(R"({"name": "e", "techniques": [{"name": "T", "vertex": "tri.vs", "pixel": "color.ps")" +
                        extra + "}]}");
        // The result is a raw pointer, null if the technique was rejected. The caller's holder
        // keeps the effect alive while the pointer is in use.
        return holder->findTechnique("T");
    }
    // The reference returned by the rasterizer ends with this statement, so the pointer from this
    // helper and the two below is meant for comparison, not for use as a state.
    ras::HalRasterizerState* rast(const ras::RasterizerStateDesc& d) { return rasterizer->createRasterizerState(d).get(); }
    ras::HalBlendState* blend(const ras::BlendStateDesc& d) { return rasterizer->createBlendState(d).get(); }
    ras::HalDepthState* depth(const ras::DepthStateDesc& d) { return rasterizer->createDepthState(d).get(); }
    // What a technique without a "rast" block gets: filled, all four channels written, back faces
    // culled. Tests copy it and change the field under test.
    static ras::RasterizerStateDesc defaultRast()
    {
        ras::RasterizerStateDesc d;
        d.solid = true;
        d.colorWriteMask = 0xF;
        d.cullMode = ras::CullBack;
        return d;
    }
    // The pass flags take effect per call: the same technique draws filled, without colour or as
    // lines depending on what they hold when this runs, so set them first.
    void draw(RasRenTechnique& t, float r, float g, float b, float a)
    {
        t.apply();
        setParameter(*t.getProgram(), "Color", r, g, b, a);
        setParameter(*t.getProgram(), "Depth", 0);
        setParameter(*t.getProgram(), "Flip", 0);
        rasterizer->drawPrimitive(ras::PrimitiveTriangles, 0, 1);
    }

    ShaderFiles files;
};

TEST_F(Effects, ATechniqueWithOnlyShadersTakesTheDefaultStatesAndItsVariants)
{
    ky::Ref<RasRenEffect> e = effect(R"({"name": "plain", "techniques": [{"vertex": "tri.vs", "pixel": "color.ps"}]})");
    EXPECT_EQ(e->getName(), "plain");
    // A technique without a "name" key is filed under the text "null", the same text a missing
    // value name gives in the log lines below.
    RasRenTechnique* t = e->findTechnique("null");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getName(), "null");
    // The default state slots are 0 for depth, 1 for the rasterizer and 2 for blending.
    EXPECT_EQ(t->getDepthState(), rasterizer->getDefaultState(0).get());
    EXPECT_EQ(t->getRasterizerState(), rasterizer->getDefaultState(1).get());
    EXPECT_EQ(t->getBlendState(), rasterizer->getDefaultState(2).get());
    ras::RasterizerStateDesc lines = defaultRast();
    // The wireframe variant turns off culling as well as filling; the other fields stay as in the
    // technique's own state.
    lines.solid = false;
    lines.cullMode = ras::CullNone;
    EXPECT_EQ(t->getWireframeState(), rast(lines));
    ras::RasterizerStateDesc off = defaultRast();
    // The colour-off variant keeps fill and culling and clears only the write mask.
    off.colorWriteMask = 0;
    EXPECT_EQ(t->getColorOffState(), rast(off));
    ASSERT_NE(t->getProgram(), nullptr);
    EXPECT_EQ(t->getParameterBlock(), t->getProgram()->getParameterBlock());
    EXPECT_EQ(t->getTextureBlock(), t->getProgram()->getTextureBlock());
    // Every flag is read, false by default.
    EXPECT_FALSE(e->lit || e->hdr || e->transparent || e->virtual_textured || e->horizon_occlusion);
}

TEST_F(Effects, EveryKeyReachesItsRecord)
{
    // Flags are read by truthiness: the number 1, the string "yes", an array holding 0 and an
    // object with a member all count as true.
    ky::Ref<RasRenEffect> e = effect(R"({"name": "all", "lit": true, "transparent": 1, "virtual_textured": "yes",
        "horizon_occlusion": [0], "hdr": {"x": 1}, "techniques": [{"name": "T", "vertex": "tri.vs", "pixel": "color.ps",
        "blend": {"enabled": true, "op": "max", "source": "inv_dst_color", "dest": "dst_alpha"},
        "depth": {"read": true, "write": false, "compare": "greaterequals"},
        "rast": {"cullmode": "front", "dither": true, "solid": true, "write_red": false, "write_green": false,
                 "write_blue": true, "write_alpha": false, "depth_bias": 2.9, "depth_bias_clamp": 0.25,
                 "slope_scaled_depth_bias": "1.5"}}]})");
    EXPECT_TRUE(e->lit && e->transparent && e->virtual_textured && e->horizon_occlusion && e->hdr);
    RasRenTechnique* t = e->findTechnique("T");
    ASSERT_NE(t, nullptr);
    ras::BlendStateDesc b;
    b.enabled = true;
    b.op = ras::BlendOpMax;
    b.source = ras::BlendInvDstColor;
    b.dest = ras::BlendDstAlpha;
    EXPECT_EQ(t->getBlendState(), blend(b));
    // The write field stays at the description's default, which is what "write": false has to
    // match.
    ras::DepthStateDesc d;
    d.testEnabled = true;
    d.compare = ras::CompareGreaterEquals;
    EXPECT_EQ(t->getDepthState(), depth(d));
    ras::RasterizerStateDesc r;
    r.solid = true;
    r.dither = true;
    r.cullMode = ras::CullFront;
    r.colorWriteMask = 0x2;  // blue only: red, green and alpha off
    r.depthBias = 2;         // 2.9 truncated
    r.depthBiasClamp = 0.25f;
    // The JSON gives this value as the string "1.5", so numeric text is converted too.
    r.slopeScaledDepthBias = 1.5f;
    EXPECT_EQ(t->getRasterizerState(), rast(r));
    // The green key alone clears bit 2.
    ky::Ref<RasRenEffect> g;
    // Keys left out of a "rast" block count as on for solid and for the channel writes, so the
    // mask is 0xF less 0x4, which is 0xB.
    RasRenTechnique* green = technique(g, R"(, "rast": {"cullmode": "back", "write_green": false})");
    ASSERT_NE(green, nullptr);
    ras::RasterizerStateDesc gr = defaultRast();
    gr.colorWriteMask = 0xB;
    EXPECT_EQ(green->getRasterizerState(), rast(gr));
    // A bias past the int range is clamped, not converted out of range.
    ky::Ref<RasRenEffect> far;
    RasRenTechnique* huge = technique(far, R"(, "rast": {"cullmode": "back", "depth_bias": -1e300})");
    ASSERT_NE(huge, nullptr);
    ras::RasterizerStateDesc hr = defaultRast();
    hr.depthBias = std::numeric_limits<int32_t>::min();
    EXPECT_EQ(huge->getRasterizerState(), rast(hr));
}

TEST_F(Effects, VariantsAreSharedAndAWireframeStateIsItsOwnVariant)
{
    ky::Ref<RasRenEffect> e = effect(R"({"name": "v", "techniques": [
        {"name": "A", "vertex": "tri.vs", "pixel": "color.ps", "rast": {"cullmode": "none", "depth_bias": -3}},
        {"name": "B", "vertex": "tri.vs", "pixel": "color.ps", "rast": {"cullmode": "none", "depth_bias": -3}},
        {"name": "W", "vertex": "tri.vs", "pixel": "color.ps", "rast": {"cullmode": "both", "solid": false}}]})");
    RasRenTechnique* a = e->findTechnique("A");
    RasRenTechnique* b = e->findTechnique("B");
    RasRenTechnique* w = e->findTechnique("W");
    ASSERT_TRUE(a && b && w);
    EXPECT_EQ(a->getRasterizerState(), b->getRasterizerState());
    EXPECT_EQ(a->getWireframeState(), b->getWireframeState());
    EXPECT_EQ(a->getColorOffState(), b->getColorOffState());
    EXPECT_NE(a->getWireframeState(), a->getRasterizerState());
    // A technique that already draws lines is its own wireframe variant, and its cull mode stays
    // "both" instead of becoming none.
    EXPECT_EQ(w->getWireframeState(), w->getRasterizerState());
    // A fresh description already has solid off and a zero write mask, so only the cull mode needs
    // setting to describe W without colour.
    ras::RasterizerStateDesc off;
    off.cullMode = ras::CullBoth;
    EXPECT_EQ(w->getColorOffState(), rast(off));
}

TEST_F(Effects, ADisabledBlendReadsNoFactors)
{
    ky::Ref<RasRenEffect> e;
    // With blending enabled, "nonsense" would reject the technique. Disabled, neither it nor
    // "src_alpha" is looked up.
    RasRenTechnique* t = technique(e, R"(, "blend": {"enabled": false, "source": "src_alpha", "op": "nonsense"})");
    ASSERT_NE(t, nullptr);
    ras::BlendStateDesc b;
    // One and zero replace whatever factors the JSON names, which makes a disabled block the same
    // object as the default blend state.
    b.source = ras::BlendOne;
    b.dest = ras::BlendZero;
    EXPECT_EQ(t->getBlendState(), blend(b));
    EXPECT_EQ(t->getBlendState(), rasterizer->getDefaultState(2).get());
}

// A value name its table lacks, or a name a block needs left out, drops the
// technique with a line naming it; the effect keeps its other techniques.
TEST_F(Effects, UnknownValueNamesRejectTheTechnique)
{
    // The cases show that lookups are exact ("Add" is not "add"), that a missing key is reported
    // as "null" and a number as its text, and that a "rast" block needs a cull mode even if it
    // only changes solid.
    struct Case {
        const char* members;
        const char* line;
    } cases[] = {
        {R"("blend": {"enabled": true, "op": "Add", "source": "one", "dest": "zero"})",
         "Unknown blend operation \"Add\" in \"op\" for technique T"},
        {R"("blend": {"enabled": true, "op": "add", "source": "inv_src", "dest": "zero"})",
         "Unknown blend factor \"inv_src\" in \"source\" for technique T"},
        {R"("blend": {"enabled": true, "op": "add", "source": "one"})",
         "Unknown blend factor \"null\" in \"dest\" for technique T"},
        {R"("depth": {"read": true, "compare": "lessequal"})",
         "Unknown comparison \"lessequal\" in \"compare\" for technique T"},
        {R"("depth": {"read": true})", "Unknown comparison \"null\" in \"compare\" for technique T"},
        {R"("rast": {"cullmode": 3})", "Unknown cull mode \"3\" in \"cullmode\" for technique T"},
        {R"("rast": {"solid": false})", "Unknown cull mode \"null\" in \"cullmode\" for technique T"},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        // The valid second technique lets parse succeed, so the loss of T is seen apart from a
        // failure of the whole effect.
        ky::Ref<RasRenEffect> e = effect(std::string(R"({"name": "e", "techniques": [
            {"name": "T", "vertex": "tri.vs", "pixel": "color.ps", )") + c.members + R"(},
            {"name": "Default", "vertex": "tri.vs", "pixel": "color.ps"}]})");
        EXPECT_EQ(e->findTechnique("T"), nullptr) << c.members;
        EXPECT_NE(e->findTechnique("Default"), nullptr);
        EXPECT_TRUE(log.contains(c.line)) << c.members;
        EXPECT_TRUE(log.contains("Technique in effect e failed"));
    }
}

TEST_F(Effects, SelectionFallsBackToDefaultAndKeepsItsChoiceOnAMiss)
{
    ky::Ref<RasRenEffect> e = effect(R"({"name": "s", "techniques": [
        {"name": "Default", "vertex": "tri.vs", "pixel": "color.ps"},
        {"name": "Prelight", "vertex": "tri.vs", "pixel": "color.ps"}]})");
    EXPECT_EQ(e->getCurrentTechnique(), nullptr);
    // An unknown name does not fall back to Default; only the empty name does.
    EXPECT_FALSE(e->selectTechnique("ShadowMap"));
    EXPECT_EQ(e->getCurrentTechnique(), nullptr);
    ASSERT_TRUE(e->selectTechnique(""));
    EXPECT_EQ(e->getCurrentTechnique()->getName(), "Default");
    ASSERT_TRUE(e->selectTechnique("Prelight"));
    EXPECT_FALSE(e->selectTechnique("prelight"));  // names are case-sensitive
    EXPECT_EQ(e->getCurrentTechnique()->getName(), "Prelight");
    EXPECT_EQ(e->techniqueCount(), 2u);
}

TEST_F(Effects, EveryFailureLogsItsLine)
{
    // `parses` is the result expected from parse: false when no technique survives, true for the
    // duplicate, where the first A remains.
    struct Case {
        const char* json;
        bool parses;
        const char* line;
    } cases[] = {
        {R"({"techniques": []})", false,
         "Failed to load an effect - invalid definition file. Effects must define a name and have at least one "
         "technique."},
        {R"({"name": "n"})", false, "Effects must define a name"},
        {R"({"name": "n", "techniques": {"vertex": "tri.vs"}})", false,
         "Invalid technique data (no technique list!) for technique n"},
        // Without shaders the technique is dropped, not the program.
        {R"({"name": "n", "techniques": [{"name": "A", "vertex": "tri.vs"}]})", false,
         "Techniques must specify vertex and pixel shaders"},
        {R"({"name": "n", "techniques": [{"name": "A", "vertex": "nope.vs", "pixel": "color.ps"}]})", false,
         "Failed to load vertex shader nope.vs for technique A"},
        {R"({"name": "n", "techniques": [{"name": "A", "vertex": "tri.vs", "pixel": "nope.ps"}]})", false,
         "Failed to load pixel shader nope.ps for technique A"},
        {R"({"name": "n", "techniques": [{"name": "A", "vertex": "float.vs", "pixel": "vec3.ps"}]})", false,
         "Failed to link shader program for technique A"},
        {R"({"name": "n", "techniques": [{"name": "A", "vertex": "tri.vs", "pixel": "color.ps"},
            {"name": "A", "vertex": "tri.vs", "pixel": "color.ps", "rast": {"cullmode": "none"}}]})",
         true, "Duplicate technique A for effect n"},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        ky::Ref<RasRenEffect> e = effect(c.json, c.parses);
        EXPECT_TRUE(log.contains(c.line)) << c.json;
        if (!c.parses) {
            EXPECT_EQ(e->techniqueCount(), 0u);
            EXPECT_FALSE(e->selectTechnique("A"));
        }
    }
    // The first of two equal names stays.
    ky::Ref<RasRenEffect> dup = effect(R"({"name": "n", "techniques": [{"name": "A", "vertex": "tri.vs", "pixel": "color.ps"},
        {"name": "A", "vertex": "tri.vs", "pixel": "color.ps", "rast": {"cullmode": "none"}}]})");
    // Only the second A sets a cull mode, so finding the default rasterizer state proves that the
    // first one was kept.
    EXPECT_EQ(dup->findTechnique("A")->getRasterizerState(), rasterizer->getDefaultState(1).get());
    // A failed shader path and the link failure are logged as failures of the effect's technique.
    test::LogCapture log;
    effect(R"({"name": "m", "techniques": [{"name": "A", "vertex": "tri.vs", "pixel": "nope.ps"}]})", false);
    EXPECT_TRUE(log.contains("Technique in effect m failed"));
}

TEST_F(Effects, ANewEffectIsLitAndHdrUntilParsed)
{
    ky::Ref<RasRenEffect> e = new RasRenEffect(*rasterizer, files.fs());
    EXPECT_TRUE(e->hdr && e->lit);
    EXPECT_FALSE(e->transparent || e->virtual_textured || e->horizon_occlusion);
    // The flags are written only after the name and technique list are checked. A definition that
    // passes without flag keys turns lit and hdr off, as the first test shows.
    EXPECT_FALSE(e->parse(ky::Json::parse(R"({"name": "x"})")));
    EXPECT_TRUE(e->hdr && e->lit);  // stopped at its first check
}

TEST_F(Effects, ApplyDrawsWithTheVariantThePassAsksFor)
{
    // No depth test and no culling, so neither earlier draws nor the triangle's winding can hide
    // it.
    ky::Ref<RasRenEffect> e = effect(R"({"name": "d", "techniques": [{"name": "Default", "vertex": "tri.vs",
        "pixel": "color.ps", "depth": {"read": false, "write": false, "compare": "always"},
        "rast": {"cullmode": "none"},
        "blend": {"enabled": true, "op": "add", "source": "src_alpha", "dest": "inv_src_alpha"}}]})");
    ASSERT_TRUE(e->selectTechnique(""));
    RasRenTechnique& t = *e->getCurrentTechnique();
    clearTo(0, 0, 0);
    draw(t, 1, 0, 0, 0.5f);  // half red over black
    Px half = pixel(16, 16);
    // 1 x 0.5 + 0 x 0.5 is 127.5 in bytes, which may round either way, hence the tolerance of 1.
    EXPECT_NEAR(half[0], 128, 1);
    EXPECT_EQ(half[1], 0);
    clearTo(0, 0, 1);
    RasRenTechnique::depthOnlyPass = true;
    draw(t, 1, 1, 1, 1);
    EXPECT_EQ(pixel(16, 16), (Px{0, 0, 255, 255}));  // no channel written
    RasRenTechnique::depthOnlyPass = false;
    RasRenTechnique::wireframe = true;
    draw(t, 1, 1, 1, 1);
    EXPECT_EQ(pixel(16, 16), (Px{0, 0, 255, 255}));  // the edges lie off the middle
    RasRenTechnique::wireframe = false;
    // With both flags off again the same technique fills the triangle; alpha 1 replaces the blue
    // entirely.
    draw(t, 0, 1, 0, 1);
    EXPECT_EQ(pixel(16, 16), (Px{0, 255, 0, 255}));
}

TEST_F(Effects, BindParametersCopiesAMaterialIntoTheProgram)
{
    ky::Ref<RasRenEffect> e = effect(R"({"name": "m", "techniques": [{"vertex": "tri.vs", "pixel": "color.ps",
        "depth": {"compare": "always"}}]})");
    RasRenTechnique& t = *e->findTechnique("null");
    Material m = MaterialData::create("m");
    m.setVector("Color", {0, 1, 0, 1});
    // The material carries Depth and Flip as well, the values draw() otherwise sets by hand.
    m.setVector("Depth", {0, 0, 0, 0});
    m.setVector("Flip", {0, 0, 0, 0});
    m.freeze();
    // The registry is the layout a material is bound for.
    ky::Ref<BoundParameterBlock> block = m.getBoundParameters(&rasterizer->getShaderParameterRegistry());
    clearTo(0, 0, 0);
    t.apply();
    t.bindParameters(block.get(), false, true);  // values not asked for
    setParameter(*t.getProgram(), "Color", 1, 0, 0, 1);
    // A null block changes nothing even with both flags on, so the red set by hand must survive to
    // the draw.
    t.bindParameters(nullptr, true, true);
    rasterizer->drawPrimitive(ras::PrimitiveTriangles, 0, 1);
    EXPECT_EQ(pixel(16, 16), (Px{255, 0, 0, 255}));
    // The second argument asks for the values, so the material's green replaces the red, without
    // another apply before the draw.
    t.bindParameters(block.get(), true, false);
    rasterizer->drawPrimitive(ras::PrimitiveTriangles, 0, 1);
    EXPECT_EQ(pixel(16, 16), (Px{0, 255, 0, 255}));
}

}  // namespace
}  // namespace vorl
