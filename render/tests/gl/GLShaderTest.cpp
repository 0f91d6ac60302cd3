// Shaders and programs on Mesa: include expansion and its bounds, compile
// errors, rebuilding after a file changes, link and reflection into the
// parameter registry, and the parameter and texture blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorl/render/Texture.h"
#include "vorl/render/TextureFormat.h"
#include "GLTestUtil.h"
#include "vorl/tests/LogCapture.h"

namespace vorl::ras {
namespace {

using gltest::GLFixture;
using gltest::Hook;
using gltest::ShaderFiles;
using Px = std::array<uint8_t, 4>;

// Each test places shader text in a temporary filesystem, builds shaders and programs from it
// through the rasterizer, and judges the result by expanded text, captured log lines, hooked GL
// calls or pixels read back. Shaders covers single files and their reloads; Programs covers what a
// link reports and how parameter and texture blocks reach GL at a draw. An edit made after a build
// takes two steps: files.settle() passes the change to the filesystem, then queue.run() carries
// out the tasks posted for the rasterizer. A hook counts from its construction, so it is created
// after the calls that should not count.
class Shaders : public GLFixture {
protected:
    // Loads `path` into a fresh builder; the expanded text, or "<failed>".
    std::string expand(const std::string& path)
    {
        // Built directly instead of through createVertexShader, so each call starts with an empty
        // object and only the loading step is tested.
        ky::Ref<GlHalVertexShader> s = new GlHalVertexShader(*rasterizer, files.fs(), path);
        return s->loadSource(path) ? s->expandedSource() : std::string("<failed>");
    }
    // Destroyed with the fixture object, which is after TearDown has reset the rasterizer, so the
    // filesystem outlives the rasterizer that watches its files.
    ShaderFiles files;
};

TEST_F(Shaders, IncludesArePastedBetweenLineDirectives)
{
    files.place("x", "b\n");
    files.place("y", "no line end");
    files.place("main", "a\n#include \"x\"\nc\n");
    EXPECT_EQ(expand("main"), "a\n#line 1 1\r\nb\n#line 2 0\r\n\nc\n");
    // Twice the same file: source strings 1 and 2; a text without a line end gets one.
    files.place("twice", "#include \"x\" tail\n#include \"x\"\n\n#include \"y\"");
    EXPECT_EQ(expand("twice"),
              "#line 1 1\r\nb\n#line 1 0\r\n tail\n#line 1 2\r\nb\n#line 2 0\r\n\n\n#line 1 3\r\nno line end\r\n"
              "#line 4 0\r\n");
    // Recognised anywhere; included texts are not scanned.
    files.place("nested", "#include \"x\"\n");
    // The directive is expanded even behind "//", so the first "#line" lands inside the comment.
    // The include within the pasted text comes out as plain text, which also means that files
    // including each other cannot recurse.
    files.place("inner", "// #include \"nested\"\n");
    EXPECT_EQ(expand("inner"), "// #line 1 1\r\n#include \"x\"\n#line 1 0\r\n\n");
    // A text without includes comes back unchanged, with no "#line" added.
    files.place("plain", "void main() {}\n");
    EXPECT_EQ(expand("plain"), "void main() {}\n");
}

TEST_F(Shaders, LoadsFailWithinTheirBounds)
{
    test::LogCapture log;
    // Both size limits are inclusive: a text of exactly the limit loads and one more byte fails.
    // Spaces are enough as content because nothing here is compiled.
    files.place("max", std::string(size_t(kMaxShaderFile), ' '));
    files.place("over", std::string(size_t(kMaxShaderFile) + 1, ' '));
    files.place("inc_max", std::string(size_t(kMaxShaderInclude), ' '));
    files.place("inc_over", std::string(size_t(kMaxShaderInclude) + 1, ' '));
    files.place("uses_max", "#include \"inc_max\"");
    files.place("uses_over", "#include \"inc_over\"");
    files.place("open_quote", "#include \"x");
    files.place("no_quote", "#include x");
    files.place("up", "#include \"../secret\"");
    files.place("backslash", "#include \"a\\b\"");
    files.place("rooted", "#include \"/shaders/max\"");
    files.place("missing", "#include \"nothing\"");
    // Forty pastes of 128 KiB: more than the expanded bound.
    std::string many;
    // The file itself is only 40 × 19 = 760 bytes, and each include is exactly at its own limit,
    // so only the sum of the pasted texts can make this case fail.
    for (int i = 0; i < 40; ++i)
        many += "#include \"inc_max\"\n";
    files.place("many", many);
    struct Case {
        const char* path;
        bool loads;
    };
    // "absent" is the one path that is never placed, so it covers a main file that cannot be
    // opened; "missing" covers an include that cannot.
    const Case cases[] = {{"max", true},         {"over", false},     {"uses_max", true},  {"uses_over", false},
                          {"open_quote", false}, {"no_quote", false}, {"up", false},       {"backslash", false},
                          {"rooted", false},     {"missing", false},  {"many", false},     {"absent", false}};
    for (const Case& c : cases)
        EXPECT_EQ(expand(c.path) != "<failed>", c.loads) << c.path;
    // Only "over" may log this line. An include that is too large and an expansion that grows too
    // large must not be reported as a file that is too large.
    EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                            [](const std::string& l) { return l.find("Shader file too large.") != std::string::npos; }),
              1);
    EXPECT_TRUE(log.contains("include \"../secret\" refused"));
}

TEST_F(Shaders, ACompileErrorLogsTheSourceAndIsTriedAgainOnlyAfterAChange)
{
    test::LogCapture log;
    files.place("bad.vs", "#version 330 core\nvoid main() { gl_Position = nope; }\n");
    // The name nope is undeclared, so the text loads but does not compile, and the caller gets
    // null.
    EXPECT_FALSE(rasterizer->createVertexShader(files.fs(), "bad.vs"));
    EXPECT_TRUE(log.contains("Error compiling shader bad.vs:\n#version 330 core\nvoid main() { gl_Position = nope; }"));
    log.lines.clear();
    // Hooked after the first attempt, so the count shows only what later calls compile.
    Hook<&GLEntryPoints::glCompileShader> compile(gl());
    // The failure is remembered for the path: asking again gives null without compiling or
    // logging, so a caller that retries every frame does not flood the log.
    EXPECT_FALSE(rasterizer->createVertexShader(files.fs(), "bad.vs"));
    EXPECT_EQ(compile.calls(), 0);
    EXPECT_TRUE(log.lines.empty());
    files.place("bad.vs", "#version 330 core\nvoid main() { gl_Position = vec4(0.0); }\n");
    files.settle();
    queue.run();
    EXPECT_TRUE(rasterizer->createVertexShader(files.fs(), "bad.vs"));
    // One compile covers both the change handled by the queue and the create call after it.
    EXPECT_EQ(compile.calls(), 1);
    EXPECT_TRUE(log.contains("Reloading shader") == false);
    // A missing file: its own line, and null.
    EXPECT_FALSE(rasterizer->createPixelShader(files.fs(), "gone.ps"));
    EXPECT_TRUE(log.contains("Failed to load shader file: gone.ps"));
}

TEST_F(Shaders, AChangedFileRebuildsTheShaderAndRelinksItsProgramsOnce)
{
    auto program = triangleProgram(files);
    ASSERT_TRUE(program);
    clearTo(0, 0, 0);
    drawTriangle(*program, 1, 0, 0, 1);
    EXPECT_EQ(pixel(3, 3), (Px{255, 0, 0, 255}));

    test::LogCapture log;
    // Hooked after the first link, so only relinks are counted.
    Hook<&GLEntryPoints::glLinkProgram> links(gl());
    // The term 0.0 * u_Color keeps the uniform in use while the output stays green whatever colour
    // is set.
    const std::string green = "#version 330 core\nuniform vec4 u_Color;\nout vec4 o;\n"
                              "void main() { o = vec4(0.0, 1.0, 0.0, 1.0) + 0.0 * u_Color; }\n";
    files.place("color.ps", green);
    // One added line end changes the text but not the behaviour, so both shaders of the program
    // are due for a rebuild in the same run of the queue.
    files.place("tri.vs", std::string(gltest::kTriangleVs) + "\n");
    files.settle();
    queue.run();
    EXPECT_TRUE(log.contains("Reloading shader tri.vs"));
    EXPECT_TRUE(log.contains("Reloading shader color.ps"));
    EXPECT_EQ(links.calls(), 1);  // both shaders of one program: one relink
    clearTo(0, 0, 0);
    // The colour asked for is still red. A green pixel therefore proves that the program object
    // held since the start now runs the new shader.
    drawTriangle(*program, 1, 0, 0, 1);
    EXPECT_EQ(pixel(3, 3), (Px{0, 255, 0, 255}));

    // A broken edit keeps the last good shader and relinks nothing.
    links.reset();
    files.place("color.ps", "#version 330 core\nvoid main() { broken }\n");
    files.settle();
    queue.run();
    EXPECT_TRUE(log.contains("Error compiling shader color.ps"));
    EXPECT_EQ(links.calls(), 0);
    clearTo(0, 0, 0);
    drawTriangle(*program, 1, 0, 0, 1);
    EXPECT_EQ(pixel(3, 3), (Px{0, 255, 0, 255}));
    // It is still watched: the next good edit goes through.
    files.place("color.ps", gltest::kColorPs);
    files.settle();
    queue.run();
    EXPECT_EQ(links.calls(), 1);
    clearTo(0, 0, 0);
    // Blue comes from u_Color, which the green shader ignored, so this pixel shows that the
    // restored text is in use.
    drawTriangle(*program, 0, 0, 1, 1);
    EXPECT_EQ(pixel(3, 3), (Px{0, 0, 255, 255}));
}

TEST_F(Shaders, AFailedRelinkKeepsTheLastGoodProgram)
{
    // The three vertices are (-1, -1), (3, -1) and (-1, 3), a triangle that covers the whole
    // window without any vertex buffer.
    const char vs[] = "#version 330 core\nout float shade;\nvoid main() {\n"
                      "    shade = 1.0;\n"
                      "    gl_Position = vec4(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0, 0.0, 1.0);\n}\n";
    const char ps[] = "#version 330 core\nin float shade;\nout vec4 o;\nvoid main() { o = vec4(0.0, shade, 0.0, 1.0); }\n";
    files.place("shade.vs", vs);
    files.place("shade.ps", ps);
    auto program = rasterizer->createShaderProgram(rasterizer->createVertexShader(files.fs(), "shade.vs"),
                                                   rasterizer->createPixelShader(files.fs(), "shade.ps"));
    ASSERT_TRUE(program);
    GLuint good = static_cast<GlHalShaderProgram*>(program.get())->glName();
    // Compiles, but no longer links with the pixel shader.
    std::string broken = vs;
    // The counts 16 and 12 are the lengths of the searched texts and must change with them, or
    // part of the old declaration would stay behind. The output becomes a vec3 while the pixel
    // shader still reads a float: each shader compiles, but the pair cannot link.
    broken.replace(broken.find("out float shade;"), 16, "out vec3 shade; ");
    broken.replace(broken.find("shade = 1.0;"), 12, "shade = vec3(1.0);");
    test::LogCapture log;
    files.place("shade.vs", broken);
    files.settle();
    queue.run();
    EXPECT_TRUE(log.contains("Failed to relink program " + std::to_string(good)));
    // The GL name must survive the failed attempt, as the draw below still uses the same program
    // object.
    EXPECT_EQ(static_cast<GlHalShaderProgram*>(program.get())->glName(), good);
    clearTo(0, 0, 0);
    rasterizer->setShaderProgram(program.get());
    rasterizer->drawPrimitive(PrimitiveTriangles, 0, 1);
    EXPECT_EQ(pixel(3, 3), (Px{0, 255, 0, 255}));
}

TEST_F(Shaders, ShadersAndProgramsHeldPastTheRasterizerLetGoOfIt)
{
    auto program = triangleProgram(files);
    ASSERT_TRUE(program);
    ky::Ref<HalVertexShader> vs = rasterizer->createVertexShader(files.fs(), "tri.vs");
    files.place("tri.vs", std::string(gltest::kTriangleVs) + " ");
    files.settle();  // a reload is posted for a rasterizer about to go
    // The reload is still waiting in the queue here. Running it afterwards must not reach the
    // destroyed rasterizer, and neither may the second edit.
    rasterizer.reset();
    queue.run();
    files.place("tri.vs", gltest::kTriangleVs);
    files.settle();
    queue.run();
    // Both objects are released with no rasterizer left, while the GL context still exists. There
    // is no expectation to check; the test passes by getting through without a crash.
    program = nullptr;
    vs = nullptr;
}

class Programs : public GLFixture {
protected:
    // Call this once per test: the file names are fixed, and a second call would place new text
    // without settling the change. A failed link comes back as a null Ref.
    ky::Ref<GlHalShaderProgram> link(const std::string& vs, const std::string& ps)
    {
        files.place("p.vs", vs);
        files.place("p.ps", ps);
        auto v = rasterizer->createVertexShader(files.fs(), "p.vs");
        auto p = rasterizer->createPixelShader(files.fs(), "p.ps");
        auto program = rasterizer->createShaderProgram(v, p);
        return static_cast<GlHalShaderProgram*>(program.get());
    }
    // Names are looked up without the "u_" prefix that the shader text carries.
    int32_t index(const char* name) { return rasterizer->getShaderParameterRegistry().getIndex(name); }
    ShaderFiles files;
};

// Every input and uniform feeds an output, because GL reports only active ones and a linker may
// drop the rest. Indexing u_Bones by an attribute keeps all three matrices active.
const char kAttributesVs[] = R"(#version 330 core
in vec3 a_Position;
in vec2 a_TexCoord1;
in vec4 a_Color;
in ivec2 a_Bones;
uniform mat4 u_Bones[3];
uniform float u_;
out vec2 uv;
void main()
{
    uv = a_TexCoord1 + a_Color.xy + vec2(a_Bones) + u_;
    gl_Position = u_Bones[a_Bones.x] * vec4(a_Position, 1.0);
}
)";
// Three sampler kinds that need a unit each, next to plain uniforms that need none. Only u_Albedo
// has a "_size" companion.
const char kSamplersPs[] = R"(#version 330 core
in vec2 uv;
uniform sampler2D u_Albedo;
uniform vec4 u_Albedo_size;
uniform samplerCube u_Sky;
uniform isamplerBuffer u_Data;
uniform vec3 u_Tint;
uniform int u_Mode;
out vec4 o;
void main()
{
    o = texture(u_Albedo, uv) * u_Albedo_size + texture(u_Sky, vec3(uv, 1.0)) + vec4(texelFetch(u_Data, 0))
        + vec4(u_Tint, float(u_Mode));
}
)";

TEST_F(Programs, LinkReflectsAttributesUniformsAndSamplerUnits)
{
    auto program = link(kAttributesVs, kSamplersPs);
    ASSERT_TRUE(program);
    // Keyed by name because GL does not promise an order for active attributes. The size is
    // checked first, since looking up a missing name would add an empty entry.
    std::map<std::string, ShaderAttribute> attributes;
    for (const ShaderAttribute& a : program->attributes())
        attributes[a.name] = a;
    ASSERT_EQ(attributes.size(), 4u);
    EXPECT_EQ(attributes["a_Position"].semantic, SemanticPosition);
    EXPECT_EQ(attributes["a_Position"].componentCount, 3);
    EXPECT_EQ(attributes["a_TexCoord1"].semantic, SemanticTexCoord);
    EXPECT_EQ(attributes["a_TexCoord1"].semanticIndex, 1);
    EXPECT_EQ(attributes["a_Color"].componentCount, 4);
    EXPECT_EQ(attributes["a_Bones"].componentType, ComponentInt32);
    EXPECT_EQ(attributes["a_Bones"].componentCount, 2);
    for (const auto& [n, a] : attributes)
        EXPECT_GE(a.location, 0) << n;

    const auto& uniforms = program->uniforms();
    ASSERT_TRUE(uniforms.count("Bones"));
    EXPECT_EQ(uniforms.at("Bones").arraySize, 3);
    EXPECT_TRUE(uniforms.count(""));  // "u_" alone
    // Which sampler gets which unit is left open. Sorting checks only that the units are distinct
    // and packed from 0.
    std::vector<int32_t> units;
    for (const char* s : {"Albedo", "Sky", "Data"}) {
        ASSERT_TRUE(uniforms.count(s)) << s;
        units.push_back(uniforms.at(s).textureUnit);
    }
    std::sort(units.begin(), units.end());
    EXPECT_EQ(units, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(uniforms.at("Albedo").sizeParameterIndex, index("Albedo_size"));
    EXPECT_EQ(uniforms.at("Sky").sizeParameterIndex, -1);
    EXPECT_EQ(uniforms.at("Tint").textureUnit, -1);
    // A relink hands out the same units again.
    std::map<std::string, int32_t> before;
    // Copied out first, because uniforms refers to the program's own table, which the relink may
    // fill anew.
    for (const auto& [n, u] : uniforms)
        before[n] = u.textureUnit;
    ASSERT_TRUE(program->link());
    for (const auto& [n, u] : program->uniforms())
        EXPECT_EQ(u.textureUnit, before[n]) << n;
}

TEST_F(Programs, AFailedLinkLogsTwoLinesAndGivesNothing)
{
    test::LogCapture log;
    // A float output meets a vec3 input: both shaders compile alone, so the failure can only come
    // from the link.
    auto program = link("#version 330 core\nout float a;\nvoid main() { a = 1.0; gl_Position = vec4(0.0); }\n",
                        "#version 330 core\nin vec3 a;\nout vec4 o;\nvoid main() { o = vec4(a, 1.0); }\n");
    EXPECT_FALSE(program);
    EXPECT_TRUE(log.contains("Failed to link shader program: vertex shader p.vs and pixel shader p.ps"));
    EXPECT_GE(log.lines.size(), 2u);
}

TEST_F(Programs, ParameterBlocksSendEachValueByItsUniformsType)
{
    auto program = link(kAttributesVs, kSamplersPs);
    ASSERT_TRUE(program);
    rasterizer->setShaderProgram(program.get());
    HalParameterBlock& block = *program->getParameterBlock();
    std::vector<std::string> sent;
    // A hook keeps its state in statics belonging to its entry point, so only one per entry point
    // may live at a time. A second would save the wrapper as the original and call itself without
    // end.
    Hook<&GLEntryPoints::glUniform3f> u3(gl(), [&](GLint, float x, float y, float z) {
        sent.push_back("3f " + std::to_string(int(x)) + std::to_string(int(y)) + std::to_string(int(z)));
    });
    Hook<&GLEntryPoints::glUniform1i> u1i(gl(), [&](GLint, GLint v) { sent.push_back("1i " + std::to_string(v)); });
    Hook<&GLEntryPoints::glUniform1f> u1f(gl(), [&](GLint, float v) { sent.push_back("1f " + std::to_string(int(v))); });
    Hook<&GLEntryPoints::glUniformMatrix4fv> m4(gl(), [&](GLint, GLsizei n, GLboolean, const float*) {
        sent.push_back("m4 x" + std::to_string(n));
    });
    float v[4] = {1, 2, 3, 4};
    int32_t iv[4] = {7, 8, 9, 10};
    block.setFloat4(index("Tint"), v);  // vec3: three components
    block.setInt4(index("Mode"), iv);
    block.setFloat4(index(""), v);   // float
    block.setFloat4(index("Mode"), v);  // the kind stays int: the int value goes out
    block.setInt4(index("Tint"), iv);   // stored, never sent as int
    float matrices[5 * 16] = {};
    block.setMatrix4Array(index("Bones"), matrices, 5);  // three in the uniform
    block.setFloat4(index("NotInThisProgram"), v);
    // Zero primitives draw nothing but still send the pending parameters.
    rasterizer->drawPrimitive(PrimitiveTriangles, 0, 0);
    std::sort(sent.begin(), sent.end());
    // The list is exact after sorting, so it also shows what was not sent: no second value for
    // Mode or Tint, and nothing for the name this program lacks. "3f 123" drops the fourth float,
    // and "m4 x3" is five matrices cut to the array's three.
    EXPECT_EQ(sent, (std::vector<std::string>{"1f 1", "1i 7", "3f 123", "m4 x3"}));
    const auto* item = static_cast<GlHalParameterBlock&>(block).item(index("Tint"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->kind, GlHalParameterBlock::KindVec3);
}

TEST_F(Programs, TextureBlocksBindTheirSamplersAndSetSizeCompanions)
{
    auto program = link(kAttributesVs, kSamplersPs);
    ASSERT_TRUE(program);
    auto& params = static_cast<GlHalParameterBlock&>(*program->getParameterBlock());
    auto texture = rasterizer->createTexture2D(TF_A8R8G8B8, 4, 2, 1, 0, false, 0);
    HalTextureBlock& block = *program->getTextureBlock();
    rasterizer->setShaderProgram(program.get());
    // An empty draw uses up the flags left by setup, so the flag checked below comes from
    // setTexture alone.
    rasterizer->drawPrimitive(PrimitiveTriangles, 0, 0);
    block.setTexture(index("Albedo"), texture.get());
    const auto* size = params.item(index("Albedo_size"));
    ASSERT_NE(size, nullptr);
    // Width, height and their reciprocals: 4, 2, 1/4 and 1/2.
    EXPECT_EQ(size->floats, (std::vector<float>{4, 2, 0.25f, 0.5f}));
    EXPECT_EQ(rasterizer->dirtyStateFlags() & DirtyTextureBlock, uint32_t(DirtyTextureBlock));
    rasterizer->drawPrimitive(PrimitiveTriangles, 0, 0);
    int32_t unit = program->uniforms().at("Albedo").textureUnit;
    EXPECT_EQ(rasterizer->textureUnit(unit).object, static_cast<Texture*>(texture.get()));
    block.setTexture(index("Albedo"), texture.get());  // the same: not dirty again
    EXPECT_EQ(rasterizer->dirtyStateFlags() & DirtyTextureBlock, 0u);
    block.setTexture(index("Albedo"), nullptr);
    EXPECT_EQ(size->floats, (std::vector<float>{1, 1, 1, 1}));
}

TEST_F(Programs, ATexturedTriangleSamplesItsTexelsExactly)
{
    // Dividing by 32, the window's size, spreads the image once over the window. Pixel 4 has its
    // centre at 4.5 / 32 = 0.14, in the first texel, and pixel 20 at 20.5 / 32 = 0.64, in the
    // second.
    const char ps[] = R"(#version 330 core
uniform sampler2D u_Image;
out vec4 o;
void main() { o = texture(u_Image, gl_FragCoord.xy / 32.0); }
)";
    auto program = link(gltest::kTriangleVs, ps);
    ASSERT_TRUE(program);
    auto texture = rasterizer->createTexture2D(TF_A8R8G8B8, 2, 2, 1, 0, false, 0);
    // The bytes are in red, green, blue, alpha order, whatever the format's name suggests. The
    // first row, red and green, is the bottom one, as GL counts rows and window pixels upwards.
    const uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    texture->setBits(0, texels, 0, 0);
    program->getTextureBlock()->setTexture(index("Image"), texture.get());
    clearTo(0, 0, 0);
    rasterizer->setShaderProgram(program.get());
    rasterizer->drawPrimitive(PrimitiveTriangles, 0, 1);
    EXPECT_EQ(pixel(4, 4), (Px{255, 0, 0, 255}));
    EXPECT_EQ(pixel(20, 4), (Px{0, 255, 0, 255}));
    EXPECT_EQ(pixel(4, 20), (Px{0, 0, 255, 255}));
    EXPECT_EQ(pixel(20, 20), (Px{255, 255, 255, 255}));
}

}  // namespace
}  // namespace vorl::ras
