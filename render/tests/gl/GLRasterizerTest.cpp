// The OpenGL rasterizer on Mesa: start-up lines, options and capabilities,
// the state cache's flush against real GL calls, the HAL states' minimal GL
// traffic, and frames drawn into the window and read back exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ky/Log.h"
#include "vorl/render/TextureFormat.h"
#include "render/gl/GlHalStates.h"
#include "GLTestUtil.h"
#include "vorl/tests/LogCapture.h"

namespace vorl::ras {
namespace {

using gltest::GLFixture;
using gltest::Hook;
using gltest::Options;
using gltest::ShaderFiles;

// The index of the first captured line containing `text`, or -1.
int lineOf(const test::LogCapture& log, const std::string& text)
{
    // -1 lies below any real index, so a check that one line comes after another also fails when
    // the later one is missing. With repeated lines the earliest counts.
    for (size_t i = 0; i < log.lines.size(); ++i)
        if (log.lines[i].find(text) != std::string::npos)
            return int(i);
    return -1;
}

// Holds back the rasterizer that the fixture would otherwise create, so that a test can install
// options and a log capture first and then call start() itself.
class StartUp : public GLFixture {
protected:
    StartUp() { autoStart = false; }
};

TEST_F(StartUp, LogsTheDriverAndDecidesVendorAndCapabilitiesOnMesa)
{
    test::LogCapture log;
    start();
    const char* order[] = {"HAL initializing...",
                           "OpenGL Vendor: Mesa/X.org",
                           "OpenGL Renderer: llvmpipe",
                           "OpenGL Version: ",
                           "OpenGL Shader Language Version: 4.",
                           "Vendor flag set to \"Other\".",
                           ("Supported rasterizer capabilities: Gamma correct pipeline, Ranged mapping, Advanced "
                            "instancing, Advanced shaders, Compute shaders, Persistent buffer mapping"),
                           "Unsupported rasterizer capabilities: ",
                           "Buffer textures enabled."};
    // Starting at -1, the strict comparison asks for presence and order at once: a text that is
    // not found yields -1 and fails.
    int previous = -1;
    for (const char* text : order) {
        int at = lineOf(log, text);
        EXPECT_GT(at, previous) << text;
        previous = at;
    }
    EXPECT_EQ(rasterizer->getVendor(), Rasterizer::VendorOther);
    // Seven bits are set. The option cases in the next test give the meaning of some: 0x02 is
    // ranged mapping, 0x10 compute shaders, 0x20 the gamma correct pipeline.
    EXPECT_EQ(rasterizer->getCapabilities(), 0x7Fu);
    EXPECT_TRUE(rasterizer->isGammaCorrectPipeline());
    EXPECT_FALSE(rasterizer->isMrtSrgbDisabled());
    EXPECT_EQ(rasterizer->getShadingLanguageVersion().substr(0, 2), "4.");
    EXPECT_NE(rasterizer->getRendererString().find("llvmpipe"), std::string::npos);
    EXPECT_EQ(lineOf(log, "overrides"), -1);
    int32_t w = 0, h = 0;
    rasterizer->getBackBufferSize(w, h);
    EXPECT_EQ(w, kSize);
    EXPECT_EQ(h, kSize);
}

TEST_F(StartUp, OptionsForceCapabilitiesAndTheVendor)
{
    // One set of command line options and what start() makes of it. The vendor numbers are those
    // of vendorFromString(), where 3 means no match.
    struct Case {
        std::vector<std::string> args;
        uint32_t capabilities;
        int32_t vendor;
        std::string errorLine;  // empty: no override line
        bool mrtSrgbDisabled;
    };
    // A disabled capability drops its bit: 0x7F without 0x10 is 0x6F. A disable beats an enable of
    // the same name, which is then reported as unused. Lists are split at the comma without
    // trimming, so " Ranged mapping" keeps its space, matches nothing and is printed after two
    // spaces. Names that no override accepts end up in the same report.
    const Case cases[] = {
        {{}, 0x7F, 3, "", false},
        {{"--gl-force-disable-capabilities", "Compute shaders"}, 0x6F, 3, "", false},
        {{"--gl-force-disable-capabilities", "Ranged mapping", "--gl-force-enable-capabilities", "Ranged mapping"},
         0x7D,
         3,
         "Unused enabled capabilities overrides: Ranged mapping",
         false},
        {{"--gl-force-enable-capabilities", "Compute shaders, Ranged mapping"},
         0x7F,
         3,
         "Unused enabled capabilities overrides:  Ranged mapping",
         false},
        {{"--gl-force-disable-capabilities", "Buffer textures,Nonsense"},
         0x7F,
         3,
         "Unused disabled capabilities overrides: Buffer textures, Nonsense",
         false},
        {{"--gl-disable-srgb"}, 0x5F, 3, "", false},
        {{"--gl-vendor", "Intel"}, 0x7F, 2, "", false},
        {{"--gl-vendor", "AMD NVIDIA"}, 0x7F, 0, "", false},
        {{"--gl-disable-mrt-srgb"}, 0x7F, 3, "", true},
        {{"--gl-force-mrt-srgb-capable"}, 0x7F, 3, "", false},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& a : c.args)
            label += a + " ";
        SCOPED_TRACE(label);
        // The options must be in place before start() reads them, and the rasterizer is reset at
        // the end of the round so that it goes before they do.
        Options options(c.args);
        test::LogCapture log;
        start();
        EXPECT_EQ(rasterizer->getCapabilities(), c.capabilities);
        EXPECT_EQ(rasterizer->getVendor(), c.vendor);
        EXPECT_EQ(rasterizer->isGammaCorrectPipeline(), (c.capabilities & 0x20) != 0);
        EXPECT_EQ(rasterizer->isMrtSrgbDisabled(), c.mrtSrgbDisabled);
        if (c.errorLine.empty())
            EXPECT_EQ(lineOf(log, "overrides"), -1);
        else
            EXPECT_GE(lineOf(log, c.errorLine), 0) << c.errorLine;
        rasterizer.reset();
    }
    {
        Options options({"--gl-vendor", "Intel"});
        test::LogCapture log;
        start();
        // The real vendor is still logged, and before the override, so a log shows both even
        // though the flag and vendorString() follow the option.
        int real = lineOf(log, "OpenGL Vendor: Mesa/X.org");
        EXPECT_GE(real, 0);
        EXPECT_GT(lineOf(log, "OpenGL Vendor OVERRIDE: Intel"), real);
        EXPECT_GE(lineOf(log, "Vendor flag set to Intel."), 0);
        EXPECT_EQ(rasterizer->vendorString(), "Intel");
    }
}

TEST(GLEntryPoints, TheFirstMissingRequiredFunctionIsNamedAndOptionalOnesMayBeMissing)
{
    // Static, so that the lookup can read it without a capture while the test changes it between
    // loads.
    static const char* missing = nullptr;
    auto lookup = [](const char* name) -> void* {
        // Any non-null address passes for a function here; load() stores the pointers and nothing
        // calls them.
        static int stand = 0;
        if (missing && std::string(name) == missing)
            return nullptr;
        return std::string(name) == "glDebugMessageCallback" ? nullptr : &stand;
    };
    GLEntryPoints table;
    missing = "glFenceSync";
    // load() hands back the name of a required function it could not find, and an empty string
    // when none is missing. glDebugMessageCallback is withheld in every round, yet does not get
    // named.
    EXPECT_EQ(table.load(lookup), "glFenceSync");
    missing = "glClear";
    EXPECT_EQ(table.load(lookup), "glClear");
    missing = nullptr;
    EXPECT_EQ(table.load(lookup), "");
    EXPECT_EQ(table.glDebugMessageCallback, nullptr);
    EXPECT_NE(table.glGetStringi, nullptr);
}

TEST(GLRasterizerVendor, FirstMatchWinsAndCaseCounts)
{
    // The match is a case-sensitive search. A case-blind search for the short name that opens the
    // first row would also hit the letters "ati" inside "Corporation". A row with two names gets
    // the flag that is tested first, 0 before 1.
    const std::pair<const char*, int32_t> cases[] = {
        {"ATI Technologies Inc.", 0}, {"AMD", 0},       {"NVIDIA Corporation", 1}, {"NVidia", 1},
        {"Intel Open Source", 2},    {"Mesa/X.org", 3}, {"AMD and NVIDIA", 0},     {"nvidia", 3},
        {"intel", 3},                {"", 3},
    };
    for (const auto& [vendor, flag] : cases)
        EXPECT_EQ(GLRasterizer::vendorFromString(vendor), flag) << vendor;
}

TEST(GLRasterizerDebugOutput, LinesAndLevelsBySeverityAndType)
{
    // The inputs of a message and its outcome. Where kept is false, line and level are not
    // compared.
    struct Case {
        GLenum type, severity;
        bool verbose;
        bool kept;
        int32_t level;
        const char* line;
    };
    // The level depends on type and severity together: medium is an error for GL_DEBUG_TYPE_ERROR
    // but plain info for deprecated behaviour, and a high performance message is a warning.
    // Notifications are dropped unless verbose is set, and then are info even for errors. Unknown
    // numbers are kept and printed as UNKNOWN.
    const Case cases[] = {
        {GL_DEBUG_TYPE_ERROR, GL_DEBUG_SEVERITY_HIGH, false, true, ky::LOG_Error, "OpenGL ERROR, HIGH severity: m"},
        {GL_DEBUG_TYPE_ERROR, GL_DEBUG_SEVERITY_MEDIUM, false, true, ky::LOG_Error,
         "OpenGL ERROR, MEDIUM severity: m"},
        {GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR, GL_DEBUG_SEVERITY_LOW, false, true, ky::LOG_Info,
         "OpenGL UNDEFINED BEHAVIOR, LOW severity: m"},
        {GL_DEBUG_TYPE_ERROR, GL_DEBUG_SEVERITY_NOTIFICATION, false, false, 0, ""},
        {GL_DEBUG_TYPE_ERROR, GL_DEBUG_SEVERITY_NOTIFICATION, true, true, ky::LOG_Info,
         "OpenGL ERROR, NOTIFICATION severity: m"},
        {GL_DEBUG_TYPE_PERFORMANCE, GL_DEBUG_SEVERITY_HIGH, false, true, ky::LOG_Warn,
         "OpenGL PERFORMANCE, HIGH severity: m"},
        {GL_DEBUG_TYPE_OTHER, GL_DEBUG_SEVERITY_NOTIFICATION, false, false, 0, ""},
        {GL_DEBUG_TYPE_PUSH_GROUP, GL_DEBUG_SEVERITY_NOTIFICATION, true, true, ky::LOG_Info,
         "OpenGL GROUP PUSH, NOTIFICATION severity: m"},
        {GL_DEBUG_TYPE_POP_GROUP, GL_DEBUG_SEVERITY_MEDIUM, false, true, ky::LOG_Info,
         "OpenGL GROUP POP, MEDIUM severity: m"},
        {GL_DEBUG_TYPE_MARKER, 0x1234, false, true, ky::LOG_Info, "OpenGL MARKER, UNKNOWN severity: m"},
        {0x1234, GL_DEBUG_SEVERITY_LOW, false, true, ky::LOG_Info, "OpenGL UNKNOWN, LOW severity: m"},
        {GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR, GL_DEBUG_SEVERITY_MEDIUM, false, true, ky::LOG_Info,
         "OpenGL DEPRECATED BEHAVIOR, MEDIUM severity: m"},
        {GL_DEBUG_TYPE_PORTABILITY, GL_DEBUG_SEVERITY_LOW, false, true, ky::LOG_Info,
         "OpenGL PORTABILITY, LOW severity: m"},
    };
    for (const Case& c : cases) {
        std::string line;
        int32_t level = 0;
        bool kept = GLRasterizer::debugMessageLine(c.type, c.severity, "m", c.verbose, line, level);
        EXPECT_EQ(kept, c.kept) << c.line;
        if (kept) {
            EXPECT_EQ(line, c.line);
            EXPECT_EQ(level, c.level) << c.line;
        }
    }
}

TEST_F(StartUp, DebugOutputReachesTheLogOnlyWithTheOption)
{
    auto debugEnabled = [&] {
        GLint on = 0;
        gl().glGetIntegerv(GL_DEBUG_OUTPUT, &on);
        return on != 0;
    };
    start();
    EXPECT_FALSE(debugEnabled());
    rasterizer.reset();
    Options options({"--gl-debug"});
    start();
    EXPECT_TRUE(debugEnabled());
    ASSERT_NE(gl().glDebugMessageInsert, nullptr);
    test::LogCapture log;
    // A length of -1 tells GL that the text ends at its zero byte. The log is examined straight
    // after the inserts, so the callback has to have run by the time they return.
    gl().glDebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_ERROR, 1, GL_DEBUG_SEVERITY_HIGH, -1,
                              "from the test");
    // Dropped as a notification: the debug option alone turns the output on, not the verbose
    // lines.
    gl().glDebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_OTHER, 2,
                              GL_DEBUG_SEVERITY_NOTIFICATION, -1, "quiet");
    EXPECT_GE(lineOf(log, "OpenGL ERROR, HIGH severity: from the test"), 0);
    EXPECT_EQ(lineOf(log, "quiet"), -1);
    // Debug groups reach the stream (their push and pop are notifications).
    std::vector<std::string> groups;
    Hook<&GLEntryPoints::glPushDebugGroup> push(gl(), [&](GLenum source, GLuint, GLsizei length, const GLchar* m) {
        EXPECT_EQ(source, GLenum(GL_DEBUG_SOURCE_APPLICATION));
        EXPECT_EQ(length, -1);
        groups.push_back(m);
    });
    Hook<&GLEntryPoints::glPopDebugGroup> pop(gl());
    rasterizer->pushDebugGroup("Shadows");
    rasterizer->popDebugGroup();
    EXPECT_EQ(groups, std::vector<std::string>{"Shadows"});
    EXPECT_EQ(pop.calls(), 1);
}

// Setters record what changed and mark it dirty; a draw sends the dirty units and states. These
// tests compare the marks with the GL calls that follow.
class StateCache : public GLFixture {};

TEST_F(StateCache, TheFirstDrawSendsEveryUnitAndEveryStateOnce)
{
    ShaderFiles files;
    auto program = triangleProgram(files);
    ASSERT_TRUE(program);
    Hook<&GLEntryPoints::glActiveTexture> active(gl());
    Hook<&GLEntryPoints::glDepthFunc> depthFunc(gl());
    Hook<&GLEntryPoints::glUseProgram> use(gl());
    // Every unit is dirty from construction; the back buffer's build sent the
    // units its attachments were made on, and the first draw sends the rest.
    ras::GLRasterizer fresh(profiler, queue);
    // fresh has been constructed and nothing more, so no GL work has cleared any of its 64 unit
    // bits.
    EXPECT_EQ(fresh.dirtyUnitMask(), ~0ull);
    uint64_t dirty = rasterizer->dirtyUnitMask();
    EXPECT_EQ(dirty, ~0ull & ~3ull);  // units 0 and 1: colour and depth
    drawTriangle(*program, 1, 0, 0, 1);
    // 64 units less the two already sent leave 62, with one glActiveTexture each.
    EXPECT_EQ(active.calls(), 62);
    EXPECT_EQ(rasterizer->dirtyUnitMask(), 0u);
    EXPECT_EQ(use.calls(), 1);
    EXPECT_EQ(rasterizer->dirtyStateFlags(), 0u);
    active.reset();
    use.reset();
    drawTriangle(*program, 1, 0, 0, 1);
    EXPECT_EQ(active.calls(), 0);
    EXPECT_EQ(use.calls(), 0);
    EXPECT_EQ(depthFunc.calls(), 0);  // GL_LESS is the new context's already
    // After the frame ends the program and texture block go out again.
    rasterizer->endScene();
    // The program object itself has not changed; the end of the scene just marks it, and that
    // costs one glUseProgram at the next draw.
    EXPECT_EQ(rasterizer->dirtyStateFlags(), uint32_t(DirtyProgram | DirtyTextureBlock));
    drawTriangle(*program, 1, 0, 0, 1);
    EXPECT_EQ(use.calls(), 1);
}

TEST_F(StateCache, BindingsAreRecordedOnceAndFlushedInOrder)
{
    ShaderFiles files;
    auto program = triangleProgram(files);
    ASSERT_TRUE(program);
    // Flushes everything left over from start-up, so the flags and calls that follow stem from
    // this test alone.
    drawTriangle(*program, 1, 0, 0, 1);

    DepthStateDesc d;
    d.testEnabled = true;
    d.writeEnabled = false;
    d.compare = CompareAlways;
    auto depth = rasterizer->createDepthState(d);
    EXPECT_EQ(rasterizer->createDepthState(d), depth);  // same bytes, same object
    RasterizerStateDesc r;
    r.solid = true;
    r.colorWriteMask = 0x0F;
    r.cullMode = CullNone;
    auto raster = rasterizer->createRasterizerState(r);
    RasterizerStateDesc biased = r;
    biased.slopeScaledDepthBias = 1.5f;
    EXPECT_NE(rasterizer->createRasterizerState(biased), raster);

    // The hooks append to one shared list, which makes the order across different GL functions
    // visible. glDepthMask is not hooked, so switching depth writes off leaves no entry.
    std::vector<std::string> calls;
    Hook<&GLEntryPoints::glDepthFunc> depthFunc(gl(), [&](GLenum) { calls.push_back("depth"); });
    Hook<&GLEntryPoints::glEnable> enable(gl(), [&](GLenum) { calls.push_back("enable"); });
    Hook<&GLEntryPoints::glDisable> disable(gl(), [&](GLenum cap) {
        calls.push_back(cap == GL_CULL_FACE ? "cull off" : "disable");
    });
    Hook<&GLEntryPoints::glUseProgram> use(gl(), [&](GLuint) { calls.push_back("program"); });
    Hook<&GLEntryPoints::glUniform4f> uniform4(gl(), [&](GLint, float, float, float, float) {
        calls.push_back("parameters");
    });
    // Setting the same state twice marks it once and sends nothing; GL hears of it at the draw.
    rasterizer->setDepthState(depth.get());
    rasterizer->setDepthState(depth.get());
    rasterizer->setRasterizerState(raster.get());
    EXPECT_EQ(rasterizer->dirtyStateFlags(), uint32_t(DirtyDepth | DirtyRasterizer));
    rasterizer->invalidateState(36);  // bit 36 mod 32: the program
    rasterizer->setShaderProgram(program.get());  // already bound: nothing
    EXPECT_EQ(rasterizer->dirtyStateFlags(), uint32_t(DirtyDepth | DirtyRasterizer | DirtyProgram));
    // Bit 5 is the one above the program's bit 4. The parameters come last in the list below
    // because glUniform4f writes to the program in use, so glUseProgram has to come first.
    rasterizer->invalidateState(5);
    rasterizer->drawPrimitive(PrimitiveTriangles, 0, 1);
    const std::vector<std::string> expected = {"depth", "cull off", "program", "parameters"};
    EXPECT_EQ(calls, expected);
    calls.clear();
    rasterizer->setDepthState(depth.get());
    EXPECT_EQ(rasterizer->dirtyStateFlags(), 0u);
    rasterizer->drawPrimitive(PrimitiveTriangles, 0, 1);
    EXPECT_TRUE(calls.empty());
}

TEST_F(StateCache, ApplyNowSendsAUnitAtOnceAndNotAgain)
{
    auto texture = rasterizer->createTexture2D(vorl::TF_A8R8G8B8, 2, 2, 1, 7, false, 0);
    ShaderFiles files;
    auto program = triangleProgram(files);
    drawTriangle(*program, 1, 0, 0, 1);
    std::vector<GLenum> units;
    // Hooked after the first draw, whose own unit changes would otherwise fill the list.
    Hook<&GLEntryPoints::glActiveTexture> active(gl(), [&](GLenum u) { units.push_back(u); });
    // With true as the last argument the unit goes to GL inside the call and leaves no dirty bit;
    // with false it waits for the next draw. That is why bit 9 alone is set afterwards and the
    // draw adds just GL_TEXTURE9.
    rasterizer->setTexture(5, texture.get(), true);
    EXPECT_EQ(units, std::vector<GLenum>{GL_TEXTURE5});
    EXPECT_NE(texture->nativeHandle(), 0u);  // made at its first binding
    rasterizer->setTexture(5, texture.get(), false);  // the same pointer: nothing
    rasterizer->setTexture(9, texture.get(), false);
    EXPECT_EQ(rasterizer->dirtyUnitMask(), 1ull << 9);
    rasterizer->drawPrimitive(PrimitiveTriangles, 0, 1);
    EXPECT_EQ(units, (std::vector<GLenum>{GL_TEXTURE5, GL_TEXTURE9}));
}

// apply() compares a state with the values last sent, kept in glState(), and makes a GL call just
// for a difference. The first test counts those calls.
class HalStates : public GLFixture {};

TEST_F(HalStates, EachStateSendsOnlyWhatDiffersFromTheLastApplied)
{
    Hook<&GLEntryPoints::glEnable> enable(gl());
    Hook<&GLEntryPoints::glDisable> disable(gl());
    Hook<&GLEntryPoints::glBlendFunc> blendFunc(gl());
    Hook<&GLEntryPoints::glBlendEquation> blendEquation(gl());
    Hook<&GLEntryPoints::glCullFace> cullFace(gl());
    Hook<&GLEntryPoints::glColorMask> colorMask(gl());
    Hook<&GLEntryPoints::glStencilFuncSeparate> stencilFunc(gl());
    Hook<&GLEntryPoints::glStencilOpSeparate> stencilOp(gl());
    Hook<&GLEntryPoints::glPolygonMode> polygon(gl());
    // Reads and resets in one go, so a comparison covers the calls since the one before it.
    auto counts = [&] {
        std::vector<int> out = {enable.calls(),  disable.calls(),     blendFunc.calls(), blendEquation.calls(),
                                cullFace.calls(), colorMask.calls(),  stencilFunc.calls(), stencilOp.calls(),
                                polygon.calls()};
        enable.reset(); disable.reset(); blendFunc.reset(); blendEquation.reset(); cullFace.reset();
        colorMask.reset(); stencilFunc.reset(); stencilOp.reset(); polygon.reset();
        return out;
    };
    counts();
    // enable, disable, blendFunc, blendEquation, cullFace, colorMask, stencilFunc, stencilOp, polygonMode
    BlendStateDesc on;
    on.enabled = true;
    on.source = BlendSrcAlpha;
    on.dest = BlendInvSrcAlpha;
    on.op = BlendOpSubtract;
    auto blendOn = rasterizer->createBlendState(on);
    blendOn->apply();
    EXPECT_EQ(counts(), (std::vector<int>{1, 0, 1, 1, 0, 0, 0, 0, 0}));
    blendOn->apply();
    EXPECT_EQ(counts(), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Switching blending off also sends the factors and the equation back to their defaults, hence
    // three calls; the state applied before had changed them.
    BlendStateDesc off = on;
    off.enabled = false;  // the factors are ignored: GL_ONE, GL_ZERO, GL_FUNC_ADD
    rasterizer->createBlendState(off)->apply();
    EXPECT_EQ(counts(), (std::vector<int>{0, 1, 1, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(rasterizer->glState().blendSource, GLenum(GL_ONE));
    EXPECT_EQ(rasterizer->glState().blendDest, GLenum(GL_ZERO));

    RasterizerStateDesc r;
    r.solid = true;
    r.colorWriteMask = 0x0F;
    r.cullMode = CullFront;
    rasterizer->createRasterizerState(r)->apply();  // dither off, culling on, front
    EXPECT_EQ(counts(), (std::vector<int>{1, 1, 0, 0, 1, 0, 0, 0, 0}));
    r.cullMode = CullNone;
    // Disabling culling returns the face to GL_BACK, which costs a glCullFace here and saves one
    // when CullBack is applied next: that needs just glEnable.
    rasterizer->createRasterizerState(r)->apply();
    EXPECT_EQ(counts(), (std::vector<int>{0, 1, 0, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(rasterizer->glState().cullFace, GLenum(GL_BACK));
    r.cullMode = CullBack;
    rasterizer->createRasterizerState(r)->apply();
    EXPECT_EQ(counts(), (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Culling is unchanged, so the closed mask and the fill mode that is no longer solid account
    // for the two calls.
    r.colorWriteMask = 0;
    r.solid = false;
    rasterizer->createRasterizerState(r)->apply();
    EXPECT_EQ(counts(), (std::vector<int>{0, 0, 0, 0, 0, 1, 0, 0, 1}));
    EXPECT_EQ(rasterizer->glState().colorMask, 0);

    StencilStateDesc differ;
    differ.enabled = true;
    // Two different faces take a function call and an operation call each. Once the back equals
    // the front, one of each is enough.
    differ.front = {StencilEqual, StencilKeep, StencilReplace, StencilKeep, 1, 0xFF};
    differ.back = {StencilAlways, StencilZero, StencilKeep, StencilKeep, 2, 0xFF};
    rasterizer->createStencilState(differ)->apply();
    EXPECT_EQ(counts(), (std::vector<int>{1, 0, 0, 0, 0, 0, 2, 2, 0}));
    StencilStateDesc equal = differ;
    equal.back = equal.front;
    rasterizer->createStencilState(equal)->apply();
    EXPECT_EQ(counts(), (std::vector<int>{0, 0, 0, 0, 0, 0, 1, 1, 0}));
    StencilStateDesc disabled = equal;
    // Unlike blending, a disabled stencil leaves its functions and operations as they were, so
    // glDisable is the single call.
    disabled.enabled = false;
    rasterizer->createStencilState(disabled)->apply();
    EXPECT_EQ(counts(), (std::vector<int>{0, 1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(HalStates, ValuesOutsideTheirTablesFallBackAndLog)
{
    test::LogCapture log;
    // The fallbacks for compare, blend operation, stencil function and stencil operation are GL's
    // own initial values; a blend factor falls back to GL_ONE, which is the initial source factor.
    EXPECT_EQ(glCompareFunc(99), GLenum(GL_LESS));
    EXPECT_EQ(glBlendFactor(-1), GLenum(GL_ONE));
    EXPECT_EQ(glBlendOp(4), GLenum(GL_FUNC_ADD));
    EXPECT_EQ(glStencilFunc(8), GLenum(GL_ALWAYS));
    EXPECT_EQ(glStencilOp(8), GLenum(GL_KEEP));
    EXPECT_EQ(glCompareFunc(CompareGreaterEquals), GLenum(GL_GEQUAL));
    EXPECT_EQ(glStencilFunc(StencilLessEqual), GLenum(GL_LEQUAL));
    EXPECT_GE(lineOf(log, "Compare function 99 is not a known value"), 0);
    DepthStateDesc d;
    d.compare = 1000;
    rasterizer->createDepthState(d)->apply();
    EXPECT_EQ(rasterizer->glState().depthFunc, GLenum(GL_LESS));
}

// Checks the states by the pixels they leave. The test triangle reaches from corner to corner of
// the window, so the position of the pixel read does not matter to the result.
class Frames : public GLFixture {};

TEST_F(Frames, TrianglesReadBackExactlyUnderBlendDepthMaskAndCulling)
{
    ShaderFiles files;
    auto program = triangleProgram(files);
    ASSERT_TRUE(program);
    using Px = std::array<uint8_t, 4>;

    clearTo(0, 0, 1);
    EXPECT_EQ(pixel(3, 3), (Px{0, 0, 255, 255}));
    drawTriangle(*program, 1, 0, 0, 1, 0.5f);
    EXPECT_EQ(pixel(3, 3), (Px{255, 0, 0, 255}));
    EXPECT_EQ(pixel(kSize - 1, kSize - 1), (Px{255, 0, 0, 255}));
    // Depth: the default compare is less; 0.8 lies behind 0.5.
    drawTriangle(*program, 0, 1, 0, 1, 0.8f);
    EXPECT_EQ(pixel(3, 3), (Px{255, 0, 0, 255}));
    DepthStateDesc greater;
    greater.testEnabled = true;
    greater.writeEnabled = true;
    greater.compare = CompareGreater;
    auto depthGreater = rasterizer->createDepthState(greater);
    rasterizer->setDepthState(depthGreater.get());
    drawTriangle(*program, 0, 1, 0, 1, 0.8f);
    EXPECT_EQ(pixel(3, 3), (Px{0, 255, 0, 255}));
    // Default states go by number: 0 depth, 1 rasterizer, 2 blend. The cast is unchecked and must
    // match the number.
    rasterizer->setDepthState(static_cast<HalDepthState*>(rasterizer->getDefaultState(0).get()));

    // Blending: one + one adds; source alpha over inverse source alpha.
    BlendStateDesc add;
    add.enabled = true;
    add.source = BlendOne;
    add.dest = BlendOne;
    auto blendAdd = rasterizer->createBlendState(add);
    // Cleared so that depth is back at 1 and colour at blue; red plus blue gives 255, 0, 255, and
    // alpha 1 + 1 is clamped.
    clearTo(0, 0, 1);
    rasterizer->setBlendState(blendAdd.get());
    drawTriangle(*program, 1, 0, 0, 1);
    EXPECT_EQ(pixel(5, 9), (Px{255, 0, 255, 255}));
    BlendStateDesc over;
    over.enabled = true;
    over.source = BlendSrcAlpha;
    over.dest = BlendInvSrcAlpha;
    auto blendOver = rasterizer->createBlendState(over);
    clearTo(0, 0, 1);
    rasterizer->setBlendState(blendOver.get());
    // Alpha 0 weighs the red by 0 and the blue by 1, which leaves the blue as it was.
    drawTriangle(*program, 1, 0, 0, 0);
    EXPECT_EQ(pixel(5, 9), (Px{0, 0, 255, 255}));
    clearTo(0, 0, 1);  // the invisible triangle still wrote depth
    drawTriangle(*program, 1, 0, 0, 0.5f);
    Px half = pixel(5, 9);
    EXPECT_EQ(half[0], 128);
    EXPECT_EQ(half[2], 127);  // llvmpipe: 255 × (1 − 128/255)
    rasterizer->setBlendState(static_cast<HalBlendState*>(rasterizer->getDefaultState(2).get()));

    // Colour mask: green and alpha only.
    RasterizerStateDesc masked;
    masked.solid = true;
    // 0x4 lets green through and 0x1 alpha; 0x0F opens all four channels. The white triangle
    // therefore arrives as green on black.
    masked.colorWriteMask = 0x4 | 0x1;
    masked.cullMode = CullBack;
    auto greenOnly = rasterizer->createRasterizerState(masked);
    clearTo(0, 0, 0);
    rasterizer->setRasterizerState(greenOnly.get());
    drawTriangle(*program, 1, 1, 1, 1);
    EXPECT_EQ(pixel(7, 7), (Px{0, 255, 0, 255}));

    // Culling, by mode and winding.
    struct Cull {
        int32_t mode;
        bool clockwise;
        bool drawn;
    };
    // Counter-clockwise triangles are front faces. A mode outside the known ones, 77, acts like
    // CullBack: it draws the front face and drops the clockwise one.
    const Cull culls[] = {{CullBack, false, true},  {CullBack, true, false},  {CullFront, false, false},
                          {CullFront, true, true},  {CullBoth, false, false}, {CullNone, false, true},
                          {CullNone, true, true},   {77, false, true},        {77, true, false}};
    for (const Cull& c : culls) {
        RasterizerStateDesc r;
        r.solid = true;
        r.colorWriteMask = 0x0F;
        r.cullMode = c.mode;
        auto state = rasterizer->createRasterizerState(r);
        rasterizer->setRasterizerState(state.get());
        clearTo(0, 0, 0);
        drawTriangle(*program, 1, 1, 0, 1, 0, c.clockwise);
        Px expected = c.drawn ? Px{255, 255, 0, 255} : Px{0, 0, 0, 255};
        EXPECT_EQ(pixel(16, 16), expected) << "mode " << c.mode << " clockwise " << c.clockwise;
    }
}

TEST_F(Frames, ClearWorksUnderAClosedColourMaskAndAReadOnlyDepthState)
{
    ShaderFiles files;
    auto program = triangleProgram(files);
    using Px = std::array<uint8_t, 4>;
    RasterizerStateDesc closed;
    closed.solid = true;
    closed.colorWriteMask = 0;
    closed.cullMode = CullNone;
    auto noColour = rasterizer->createRasterizerState(closed);
    DepthStateDesc readOnly;
    readOnly.testEnabled = true;
    readOnly.writeEnabled = false;
    readOnly.compare = CompareLess;
    auto noWrites = rasterizer->createDepthState(readOnly);
    clearTo(0, 0, 0);
    rasterizer->setRasterizerState(noColour.get());
    rasterizer->setDepthState(noWrites.get());
    // glClear obeys the colour and depth masks GL holds at that moment, so this draw is needed to
    // get the closed masks into GL. clearTo() then has to open them for its clear and put the
    // bound state back.
    drawTriangle(*program, 1, 0, 0, 1);  // applies both states
    EXPECT_EQ(pixel(4, 4), (Px{0, 0, 0, 255}));
    clearTo(0, 1, 0);
    EXPECT_EQ(pixel(4, 4), (Px{0, 255, 0, 255}));
    EXPECT_FALSE(rasterizer->glState().depthWrite);  // the bound state is back
    // Nothing more gets through the mask, and depth was cleared to 1.
    drawTriangle(*program, 1, 0, 0, 1, 0.9f);
    EXPECT_EQ(pixel(4, 4), (Px{0, 255, 0, 255}));
    rasterizer->setRasterizerState(static_cast<HalRasterizerState*>(rasterizer->getDefaultState(1).get()));
    // Passes at the same 0.9 as the draw before it, because that one, with depth writes off, left
    // the cleared 1 in place.
    drawTriangle(*program, 1, 0, 0, 1, 0.9f);
    EXPECT_EQ(pixel(4, 4), (Px{255, 0, 0, 255}));
}

TEST_F(Frames, SrgbWritesEncodeWhenThePipelineIsGammaCorrect)
{
    // The gamma choice is made at start(), so the fixture's own rasterizer is replaced.
    rasterizer.reset();
    start(true);
    ShaderFiles files;
    auto program = triangleProgram(files);
    clearTo(0, 0, 0);
    drawTriangle(*program, 0.5f, 0, 1, 1);
    auto px = pixel(2, 2);
    EXPECT_EQ(px[0], 187);  // 0.5 encoded (0.7354 × 255 = 187.5, llvmpipe rounds down); 128 unencoded
    EXPECT_EQ(px[2], 255);
}

TEST_F(Frames, DrawsCountTheirPrimitives)
{
    ShaderFiles files;
    auto program = triangleProgram(files);
    rasterizer->setShaderProgram(program.get());
    counter("tris");  // starts a fresh frame
    rasterizer->drawPrimitive(PrimitiveTriangles, 0, 10);
    rasterizer->drawPrimitiveInstanced(PrimitiveTriangles, 0, 10, 5);
    rasterizer->drawPrimitive(PrimitiveLines, 0, 4);
    rasterizer->drawPrimitive(PrimitivePoints, 0, 3);
    // Counters belong to the frame being recorded; lastFrame() has them once endFrame() closes it.
    profiler.endFrame();
    const ProfileNode* frame = profiler.lastFrame();
    std::map<std::string, int64_t> totals;
    for (const auto& [name, amount] : frame->counters)
        totals[name] += amount;
    // The three plain draws count under "draw prim" and the instanced one under the batch
    // counters. Triangles come to 10 + 10 = 20: here the instanced draw adds its primitives once,
    // not times its 5 instances, while the indexed version of the call counts them for each
    // instance.
    EXPECT_EQ(totals["draw prim"], 3);
    EXPECT_EQ(totals["tris"], 20);
    EXPECT_EQ(totals["lines"], 4);
    EXPECT_EQ(totals["points"], 3);
    EXPECT_EQ(totals["draw batches"], 1);
    EXPECT_EQ(totals["draw batch total"], 5);
}

}  // namespace
}  // namespace vorl::ras
