// The mesh factory: attribute lists of the vertex formats, bounds and bone
// counts, groups that do not fit their index buffer, and meshes drawn on Mesa
// through the vertex layouts, one buffer or several.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "render/scene/RasMesh.h"
#include "vorl/render/VertexFormat.h"
#include "GLTestUtil.h"
#include "vorl/tests/LogCapture.h"

namespace vorl {
namespace {

using gltest::GLFixture;
using gltest::Hook;
using gltest::ShaderFiles;
using Px = std::array<uint8_t, 4>;

// The factory needs no context to make buffers: they reach GL at first use.
struct Factory {
    // Members are built in this order and destroyed in reverse: the rasterizer takes the profiler
    // and queue in its constructor and the factory takes the rasterizer, so moving one above what
    // it is built from would hand over an object that doesn't exist yet.
    Profiler profiler;
    ky::ThreadSafeTaskQueue queue;
    ras::GLRasterizer rasterizer{profiler, queue};
    RasMeshFactory factory{rasterizer};
};

TEST(RasMeshFactory, AttributeListsFollowTheFormatTable)
{
    Factory f;
    // One row per attribute, in the order the factory must list them. Offsets are bytes from the
    // start of the vertex; semantic and type are the factory's raw codes, compared as plain
    // numbers.
    struct Expected {
        const char* name;
        int32_t offset, semantic, index, type, count;
    };
    // The size assertion returns from this lambda alone. A list of the wrong length therefore
    // never gets indexed past the expected rows, and the formats after it are still checked.
    auto check = [&](int32_t format, std::vector<Expected> expected) {
        const auto& list = f.factory.attributes(format);
        ASSERT_EQ(list.size(), expected.size()) << format;
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].name, expected[i].name) << format;
            // In the factory's lists, location carries the byte offset within the vertex, not a
            // shader location.
            EXPECT_EQ(list[i].location, expected[i].offset) << expected[i].name;
            EXPECT_EQ(list[i].semantic, expected[i].semantic) << expected[i].name;
            EXPECT_EQ(list[i].semanticIndex, expected[i].index) << expected[i].name;
            EXPECT_EQ(list[i].componentType, expected[i].type) << expected[i].name;
            EXPECT_EQ(list[i].componentCount, expected[i].count) << expected[i].name;
        }
    };
    // Three position floats take 12 bytes and the packed colour 4, so the first coordinate pair
    // starts at 16 and the second, 8 bytes on, at 24. The colour counts as one component, unlike
    // the four separate weights of the next format.
    check(Position3Color4bTexCoord4, {{"a_Position", 0, 0, 0, 0, 3},
                                      {"a_Color", 12, 4, 0, 9, 1},
                                      {"a_TexCoord", 16, 5, 0, 0, 2},
                                      {"a_TexCoord1", 24, 5, 1, 0, 2}});
    // Weights and bones take four bytes each, which puts the normal at 20 and the coordinates at
    // 32. The vertex ends at 40 bytes, the stride the bone count test below relies on.
    check(Position3Weights4bBones4bNormal3TexCoord2, {{"a_Position", 0, 0, 0, 0, 3},
                                                      {"a_Weights", 12, 6, 0, 9, 4},
                                                      {"a_Bones", 16, 7, 0, 7, 4},
                                                      {"a_Normal", 20, 1, 0, 0, 3},
                                                      {"a_TexCoord", 32, 5, 0, 0, 2}});
    // Float colours take 16 bytes each, so they lie at 12 and 28 and push the three coordinate
    // pairs to 44, 52 and 60.
    check(Position3Color8fTexCoord6, {{"a_Position", 0, 0, 0, 0, 3},
                                      {"a_FColor", 12, 8, 0, 0, 4},
                                      {"a_FColor1", 28, 8, 1, 0, 4},
                                      {"a_TexCoord", 44, 5, 0, 0, 2},
                                      {"a_TexCoord1", 52, 5, 1, 0, 2},
                                      {"a_TexCoord2", 60, 5, 2, 0, 2}});
    check(Position3Normal3Tan3Bin3Color4TexCoord4, {{"a_Position", 0, 0, 0, 0, 3},
                                                    {"a_Normal", 12, 1, 0, 0, 3},
                                                    {"a_Tangent", 24, 2, 0, 0, 3},
                                                    {"a_Binormal", 36, 3, 0, 0, 3},
                                                    {"a_Color", 48, 4, 0, 9, 1},
                                                    {"a_TexCoord", 52, 5, 0, 0, 2},
                                                    {"a_TexCoord1", 60, 5, 1, 0, 2}});
    check(TexCoord4, {{"a_TexCoord", 0, 5, 0, 0, 2}, {"a_TexCoord1", 8, 5, 1, 0, 2}});
    // This format is accepted but has no attributes: an empty list, not the fatal error of a
    // format outside the table.
    check(Matrix, {});
}

TEST(RasMeshFactory, SetDataRecomputesBoundsAndBoneCount)
{
    Factory f;
    auto positions = f.factory.createVertexBuffer(Position3, 4, 0, 0);
    auto* pv = static_cast<RasMeshVertexBuffer*>(positions.get());
    std::vector<float> p = {1, 2, 3, -1, 0, 5, 3, 2, 1, 99, 99, 99};
    // Three whole vertices and a partial fourth: the bounds read three.
    positions->setData(p.data(), 3 * 12 + 5);
    // The fourth vertex is all 99 and only 5 of its 12 bytes are passed, so counting it would show
    // up in the maximum.
    EXPECT_EQ(pv->bounds().min, (ky::Vec3<float>{-1, 0, 1}));
    EXPECT_EQ(pv->bounds().max, (ky::Vec3<float>{3, 2, 5}));
    // The centre is the middle of the box: (-1 + 3) / 2, (0 + 2) / 2 and (1 + 5) / 2. The second
    // vertex lies (-2, -1, 2) from it, which is a distance of 3.
    EXPECT_EQ(pv->sphere().centre, (ky::Vec3<float>{1, 1, 3}));
    EXPECT_FLOAT_EQ(pv->sphere().radius, 6);  // twice the farthest vertex's distance, 3
    EXPECT_EQ(pv->boneCount(), 1);
    // Setting no bytes must clear what the previous call computed, not leave stale bounds behind.
    positions->setData(p.data(), 0);
    EXPECT_TRUE(pv->bounds().isEmpty());
    EXPECT_EQ(pv->sphere().radius, 0);

    auto coords = f.factory.createVertexBuffer(TexCoord4, 2, 0, 0);
    auto* cv = static_cast<RasMeshVertexBuffer*>(coords.get());
    std::vector<float> c(8, 0.5f);
    coords->setData(c.data(), 32);
    // Without positions there is nothing to bound, and the radius is -1. That keeps it distinct
    // from the 0 of a position buffer that holds no vertices.
    EXPECT_EQ(cv->sphere().radius, -1);
    EXPECT_TRUE(cv->bounds().isEmpty());
    EXPECT_EQ(cv->boneCount(), 1);

    auto skinned = f.factory.createVertexBuffer(Position3Weights4bBones4bNormal3TexCoord2, 3, 0, 0);
    auto* sv = static_cast<RasMeshVertexBuffer*>(skinned.get());
    std::vector<uint8_t> bytes(3 * 40, 0);
    // The count is the highest index plus one, so the 11 in the second vertex gives 12, however
    // few different bones are used.
    const uint8_t bones[3][4] = {{0, 1, 2, 3}, {11, 4, 0, 0}, {7, 7, 7, 7}};
    for (int v = 0; v < 3; ++v)
        std::memcpy(&bytes[size_t(v * 40 + 16)], bones[v], 4);
    skinned->setData(bytes.data(), int64_t(bytes.size()));
    EXPECT_EQ(sv->boneCount(), 12);
    skinned->setData(bytes.data(), 0);
    // A skinned format with no vertices counts 0 bones, while the formats without bone indices
    // above report 1.
    EXPECT_EQ(sv->boneCount(), 0);
}

TEST(RasMeshFactory, OneListPerFormatWhateverThreadAsksFirst)
{
    Factory f;
    std::vector<const std::vector<ras::ShaderAttribute>*> seen(4);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it while the threads run;
    // everything else is shared by reference and outlives them through the joins below.
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&, t] {
            auto b = f.factory.createVertexBuffer(Position3Normal3TexCoord2, 1, 0, 0);
            seen[t] = &static_cast<RasMeshVertexBuffer*>(b.get())->attributes();
            EXPECT_EQ(static_cast<RasMeshVertexBuffer*>(b.get())->attributes().size(), 3u);
        });
    for (auto& t : threads)
        t.join();
    // Four threads asked for the same format, possibly at once, and the list was still built a
    // single time.
    EXPECT_EQ(f.factory.builtLists(), 1);
}

TEST(RasMeshFactoryDeathTest, FormatsOutsideTheTableAreFatal)
{
    Factory f;
    // Each statement runs in a child process, so its abort doesn't end the test run. The two lines
    // cover a format above the table and one below it, through both ways of making a buffer.
    EXPECT_DEATH(f.factory.createVertexBuffer(15, 1, 0, 0), "Invalid vertex format");
    EXPECT_DEATH(f.factory.createWrappedVertexBuffer(-1), "Invalid vertex format");
}

TEST(RasMeshFactory, GroupsOutsideTheirIndexBufferAreDropped)
{
    Factory f;
    // The capture has to exist before createMesh, which logs the dropped groups.
    test::LogCapture log;
    auto vb = f.factory.createVertexBuffer(Position3, 3, 0, 0);
    auto ib = f.factory.createIndexBuffer(IF_UInt16, 12, 0, 0);
    std::vector<MeshMaterialGroup> groups(5);
    // Four triangles from index 0 use all 12 indices, an exact fit. The next group starts at 3 and
    // would end at 15, so it goes.
    groups[0] = {"whole", MaterialData::create("Solid"), 0, 4, PrimitiveTriangles};
    groups[1] = {"past the end", MaterialData::create("Solid"), 3, 4, PrimitiveTriangles};
    groups[2] = {"bad type", MaterialData::create("Solid"), 0, 1, 7};
    // Five lines from index 2 end at 2 + 5 * 2 = 12, again exactly at the end, so the group stays.
    groups[3] = {"lines", MaterialData::create("Solid"), 2, 5, PrimitiveLines};
    groups[4] = {"negative", MaterialData::create("Solid"), -1, 1, PrimitivePoints};
    auto mesh = f.factory.createMesh(vb.get(), ib.get(), groups.data(), int32_t(groups.size()));
    const auto* kept = mesh->materialGroups();
    ASSERT_EQ(kept->size(), 2u);
    EXPECT_EQ((*kept)[0].name, "whole");
    EXPECT_EQ((*kept)[1].name, "lines");
    // Making the mesh froze the group's material.
    EXPECT_TRUE((*kept)[0].material.isFrozen());
    EXPECT_TRUE(log.contains("group \"past the end\" (type 2, indices 3 to 15 of 12) dropped"));
    EXPECT_TRUE(log.contains("group \"bad type\""));
    EXPECT_TRUE(log.contains("group \"negative\""));
    EXPECT_EQ(mesh->vertexBuffer().get(), vb.get());
    EXPECT_EQ(mesh->indexBuffer().get(), ib.get());
    // The addresses are compared: the mesh hands out its vertex buffer's sphere and keeps no copy
    // that could fall out of step.
    EXPECT_EQ(mesh->boundingSphere(), &static_cast<RasMeshVertexBuffer*>(vb.get())->sphere());
}

class MeshDraws : public GLFixture {
protected:
    // Both sources must be in the test filesystem before the shaders are created, since those are
    // loaded by name.
    ky::Ref<ras::HalShaderProgram> program(const char* vsName, const char* vs, const char* psName, const char* ps)
    {
        files.place(vsName, vs);
        files.place(psName, ps);
        return rasterizer->createShaderProgram(rasterizer->createVertexShader(files.fs(), vsName),
                                               rasterizer->createPixelShader(files.fs(), psName));
    }
    ShaderFiles files;
};

const char kColorVs[] = R"(#version 330 core
in vec3 a_Position;
in vec4 a_Color;
out vec4 colour;
void main() { colour = a_Color; gl_Position = vec4(a_Position, 1.0); }
)";
// Reads the second coordinate pair only, so a layout that bound the buffer's first pair would show
// as the wrong colour.
const char kCoordVs[] = R"(#version 330 core
in vec3 a_Position;
in vec2 a_TexCoord1;
out vec4 colour;
void main() { colour = vec4(a_TexCoord1, 1.0, 1.0); gl_Position = vec4(a_Position, 1.0); }
)";
const char kPassPs[] = R"(#version 330 core
in vec4 colour;
out vec4 o;
void main() { o = colour; }
)";

TEST_F(MeshDraws, AMeshDrawsThroughItsBuffersAndLayouts)
{
    RasMeshFactory factory(*rasterizer);
    // One buffer: positions and packed colours.
    struct V {
        float p[3];
        uint8_t c[4];
        float t[2];
    };
    // The struct is uploaded as raw bytes, so padding would shift the attributes: 12 for the
    // position, 4 for the colour, 8 for the coordinates.
    static_assert(sizeof(V) == 24);
    // The corners reach to 3, so this one triangle covers the whole clip square from -1 to 1 and
    // any pixel can be read back.
    const V tri[3] = {{{-1, -1, 0}, {10, 200, 30, 255}, {}},
                      {{3, -1, 0}, {10, 200, 30, 255}, {}},
                      {{-1, 3, 0}, {10, 200, 30, 255}, {}}};
    auto vb = factory.createVertexBuffer(Position3Color4bTexCoord2, 3, 0, ras::MemoryDebug);
    vb->setData(tri, sizeof tri);
    auto ib = factory.createIndexBuffer(IF_UInt16, 3, 0, ras::MemoryDebug);
    const uint16_t indices[3] = {0, 1, 2};
    ib->setData(indices, sizeof indices);
    MeshMaterialGroup group{"g", MaterialData::create("Solid"), 0, 1, PrimitiveTriangles};
    auto mesh = factory.createMesh(vb.get(), ib.get(), &group, 1);
    auto coloured = program("c.vs", kColorVs, "c.ps", kPassPs);
    ASSERT_TRUE(coloured);
    clearTo(0, 0, 0);
    rasterizer->setShaderProgram(coloured.get());
    rasterizer->setVertexBuffer(mesh->vertexBuffer().get());
    rasterizer->setIndexBuffer(mesh->indexBuffer());
    rasterizer->drawIndexedPrimitive(ras::PrimitiveTriangles, 0, 0, 3, 0, 1);
    EXPECT_EQ(pixel(6, 6), (Px{10, 200, 30, 255}));

    // Two buffers: the layout is chosen for both formats, and each is bound
    // for its own attributes.
    const float positions[9] = {-1, -1, 0, 3, -1, 0, -1, 3, 0};
    // Each vertex has 0, 0 in the first pair and 0.2, 0.6 in the second. Equal values at all
    // corners keep the interpolated colour constant: 0.2 * 255 = 51 and 0.6 * 255 = 153.
    const float coords[12] = {0, 0, 0.2f, 0.6f, 0, 0, 0.2f, 0.6f, 0, 0, 0.2f, 0.6f};
    auto pb = factory.createVertexBuffer(Position3, 3, 0, 0);
    pb->setData(positions, sizeof positions);
    auto cb = factory.createVertexBuffer(TexCoord4, 3, 0, 0);
    cb->setData(coords, sizeof coords);
    auto twoStreams = program("t.vs", kCoordVs, "c.ps", kPassPs);
    ASSERT_TRUE(twoStreams);
    clearTo(0, 0, 0);
    rasterizer->setShaderProgram(twoStreams.get());
    // The index buffer set for the first draw stays bound and serves this one too.
    rasterizer->setVertexBuffers({pb.get(), cb.get()});
    std::vector<GLuint> disabled;
    Hook<&ras::GLEntryPoints::glDisableVertexAttribArray> off(rasterizer->entryPoints(),
                                                               [&](GLuint l) { disabled.push_back(l); });
    // Has to be read before the draw, which is where the enabled arrays change.
    uint64_t before = rasterizer->enabledAttributes();
    rasterizer->drawIndexedPrimitive(ras::PrimitiveTriangles, 0, 0, 3, 0, 1);
    Px px = pixel(6, 6);
    EXPECT_EQ(px[0], 51);   // 0.2
    EXPECT_EQ(px[1], 153);  // 0.6
    EXPECT_EQ(px[2], 255);
    // The first program's colour array is off now; positions stay on.
    auto* layout = static_cast<ras::GlHalVertexLayout*>(twoStreams->getVertexLayout());
    ASSERT_NE(layout->selected(), nullptr);
    // The position and the second pair: the first pair is in the buffer, but the program doesn't
    // read it.
    EXPECT_EQ(layout->selected()->size(), 2u);
    EXPECT_NE((*layout->selected())[0].source, (*layout->selected())[1].source);
    uint64_t now = 0;
    for (const auto& b : *layout->selected())
        now |= 1ull << b.location;
    EXPECT_EQ(rasterizer->enabledAttributes(), now);
    std::vector<GLuint> expectedOff;
    // Expects one disable call, in ascending order, for each array that was on and is no longer
    // needed. A redundant call for an array already off would fail the comparison.
    for (GLuint l = 0; l < 64; ++l)
        if ((before & ~now) & (1ull << l))
            expectedOff.push_back(l);
    EXPECT_EQ(disabled, expectedOff);
    // A source with no element for an attribute leaves its array disabled.
    clearTo(0, 0, 0);
    // With the coordinate buffer gone, a_TexCoord1 has no source, and the same program's layout
    // must shrink to the position alone.
    rasterizer->setVertexBuffer(pb.get());
    rasterizer->drawIndexedPrimitive(ras::PrimitiveTriangles, 0, 0, 3, 0, 1);
    EXPECT_EQ(layout->selected()->size(), 1u);
    EXPECT_EQ(rasterizer->enabledAttributes(), 1ull << (*layout->selected())[0].location);
}

}  // namespace
}  // namespace vorl
