/*
 * Checks how the builder in vorl/canvas/MeshBuilder.h packs vertices, indices and material groups
 * into meshes. A test feeds it primitives, flushes it, and reads the result from a recording
 * factory, which keeps the made meshes in order, or from the builder's own pending state. The
 * expected numbers pin the sharing of byte-equal vertices, the points where a mesh must end, and
 * what survives a flush. A material has to be set before the first primitive, and geometry reaches
 * the factory through a flush, either called by the test or forced by a limit, a new material or a
 * new kind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "vorl/canvas/MeshBuilder.h"
#include "vorl/tests/RecordingRenderer.h"

namespace {

using vorl::MeshBuilder;
using vorl::MeshBuilderVertex;
using vorl::test::RecordingMesh;
using vorl::test::RecordingMeshFactory;

vorl::Material material(const char* shader)
{
    vorl::Material m = vorl::MaterialData::create(shader);
    m.freeze();
    return m;
}

// The texture coordinate repeats x and y, so a change to either, even just to the sign of zero,
// alters the vertex bytes in two places.
MeshBuilderVertex vertex(float x, float y = 0, float z = 0, ky::Color4b c = {255, 255, 255, 255})
{
    return {{x, y, z}, c, {x, y}};
}

// A vertex no other call returns.
MeshBuilderVertex fresh()
{
    // The counter is shared by the whole process, so vertices stay distinct across tests too.
    // Float steps of 1 are exact up to 16777216; beyond that, adding 1 would return the same
    // vertex again. Arguments such as addLine(fresh(), fresh()) may be evaluated in either order,
    // so tests may rely on the vertices being different but not on which one comes first.
    static float next = 0;
    next += 1;
    return vertex(next, -next);
}

// Gives one number per mesh in the order the factory made them, so a comparison checks both how
// many meshes there are and where they were cut.
std::vector<size_t> indexCounts(const RecordingMeshFactory& f)
{
    std::vector<size_t> out;
    for (const auto& m : f.made)
        out.push_back(m->indices().size());
    return out;
}

TEST(MeshBuilderTest, SharesVerticesByTheirBytes)
{
    RecordingMeshFactory factory;
    MeshBuilder b(&factory, false, 2, 7);
    b.setMaterial(material("m"));
    const MeshBuilderVertex a = vertex(0), c = vertex(1), d = vertex(0, 1), e = vertex(1, 1);
    // The corners get 0, 1, 2 in the order first seen. The second triangle finds d as 2 and c as 1
    // and adds just e as 3, which gives 2, 1, 3.
    b.addTriangle(a, c, d);
    b.addTriangle(d, c, e);  // shares an edge
    EXPECT_EQ(b.pendingVertices().size(), 4u);
    EXPECT_EQ(b.pendingIndices(), (std::vector<uint16_t>{0, 1, 2, 2, 1, 3}));

    // Equal numbers with different bytes are different vertices.
    EXPECT_EQ(b.addVertex(vertex(-0.0f)), 4);
    // Alpha 254 instead of 255 is a one-byte difference and is enough for a new index.
    EXPECT_EQ(b.addVertex(vertex(0, 0, 0, {255, 255, 255, 254})), 5);
    // The same bytes as d, so the lookup returns the old index 2 and the vertex count stays at 6.
    EXPECT_EQ(b.addVertex(vertex(0, 1)), 2);

    b.flush();
    ASSERT_EQ(factory.made.size(), 1u);
    const RecordingMesh& mesh = *factory.made[0];
    EXPECT_EQ(mesh.vertices->format, vorl::Position3Color4bTexCoord2);
    // Vertices 4 and 5 are used by no index, yet they are written, because they were pending
    // together with the two triangles.
    EXPECT_EQ(mesh.vertices->count, 6);
    EXPECT_EQ(mesh.vertices->usage, 2);
    EXPECT_EQ(mesh.vertices->category, 7);
    EXPECT_EQ(mesh.indexBuffer_->format, vorl::IF_UInt16);
    EXPECT_EQ(mesh.indexBuffer_->count, 6);
    EXPECT_EQ(mesh.indexBuffer_->usage, 2);
    EXPECT_EQ(mesh.indexBuffer_->category, 7);
    // A vertex takes 24 bytes: 12 for the position, 4 for the colour, 8 for the texture
    // coordinate.
    ASSERT_EQ(mesh.vertices->bytes.size(), 6u * 24);
    // Position, then the colour bytes red first, then the texture coordinate.
    const uint8_t* v1 = mesh.vertices->bytes.data() + 24;
    float f[5];
    std::memcpy(f, v1, 12);
    // The texture coordinate starts at byte 16, after the colour at 12 to 15, so f[3] is its first
    // component and repeats the position's x.
    std::memcpy(f + 3, v1 + 16, 8);
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_EQ(f[1], 0.0f);
    EXPECT_EQ(f[3], 1.0f);
    EXPECT_EQ(v1[12], 255);
    const uint8_t* v5 = mesh.vertices->bytes.data() + 5 * 24;
    // Byte 15 is the last of the four colour bytes, the alpha that set vertex 5 apart.
    EXPECT_EQ(v5[15], 254);
    EXPECT_EQ(mesh.indices(), (std::vector<uint16_t>{0, 1, 2, 2, 1, 3}));
    ASSERT_EQ(mesh.groups.size(), 1u);
    EXPECT_EQ(mesh.groups[0].primitiveCount, 2);
    EXPECT_EQ(mesh.groups[0].primitiveType, vorl::PrimitiveTriangles);
    EXPECT_TRUE(mesh.groups[0].name.empty());

    // The lookup empties with the mesh.
    EXPECT_EQ(b.addVertex(vertex(1)), 0);

    // Vertices added by hand count against the 16-bit limit too.
    MeshBuilder many(&factory, false, 0, 0);
    many.setMaterial(material("m"));
    for (int i = 0; i < 65535; ++i)
        many.addVertex(fresh());
    // 65535 pending vertices plus 2 would be 65537, one more than 16-bit indices can address, so
    // the builder has to start over before it adds the line. Nothing pending was part of a
    // primitive, so no mesh comes from the first batch and the factory count rises by one, not
    // two.
    many.addLine(fresh(), fresh());
    many.flush();
    ASSERT_EQ(factory.made.size(), 2u);
    EXPECT_EQ(factory.made[1]->vertices->count, 2);  // unused hand-added vertices are dropped
    EXPECT_EQ(factory.made[1]->indices(), (std::vector<uint16_t>{0, 1}));
    many.setMaterial(material("m"));
    for (int i = 0; i < 65530; ++i)
        many.addVertex(fresh());
    many.addTriangle(fresh(), fresh(), fresh());
    // After the triangle 65533 vertices are pending, and four more would make 65537. The first
    // half of the quad alone would still fit at 65536, but the whole quad moves to the next mesh:
    // room for its four corners is claimed at once.
    many.addQuad(fresh(), fresh(), fresh(), fresh());
    many.flush();
    ASSERT_EQ(factory.made.size(), 4u);
    EXPECT_EQ(factory.made[2]->vertices->count, 65533);  // kept with the triangle
    EXPECT_EQ(factory.made[3]->vertices->count, 4);
}

TEST(MeshBuilderTest, IndicesFollowFirstSightOverManyRepeats)
{
    // Few distinct vertices drawn many times, against a plain map of the
    // bytes: the lookup grows and is emptied between meshes.
    std::mt19937 rng(7);
    // The 3000 values of k give 3000 different vertices, well below the 16-bit limit, so no mesh
    // ends in the middle of a round and the expected indices run on without a restart.
    std::uniform_int_distribution<int> pick(0, 2999);
    RecordingMeshFactory factory;
    MeshBuilder b(&factory, false, 0, 0);
    b.setMaterial(material("m"));
    for (int round = 0; round < 3; ++round) {
        std::map<std::vector<uint8_t>, int32_t> reference;
        for (int i = 0; i < 20000; ++i) {
            const int k = pick(rng);
            // Neighbours differ in one low bit or in the sign of zero.
            MeshBuilderVertex v = vertex(float(k >> 1), k & 1 ? -0.0f : 0.0f, 0, {uint8_t(k), 0, 0, 255});
            std::vector<uint8_t> bytes(24);
            std::memcpy(bytes.data(), &v, 24);
            // The map's size before insertion is the next free index, and emplace leaves an
            // existing entry alone. A first sighting thus gets 0, 1, 2 and so on, and a repeat
            // gets the number it had.
            const int32_t want = reference.emplace(bytes, int32_t(reference.size())).first->second;
            ASSERT_EQ(b.addVertex(v), want) << "round " << round << " draw " << i;
        }
        EXPECT_EQ(b.pendingVertices().size(), reference.size());
        // A flush makes a mesh only if there is a primitive, so one line is added to send the
        // round's vertices out. It comes after the size check because its white vertices are not
        // in the reference.
        b.addLine(vertex(0), vertex(1));
        b.flush();
    }
}

// Fills the pending mesh with `lines` segments and then `triangles`
// triangles (multi-group, so the kind change stays in one mesh), adds one
// more primitive and flushes.
TEST(MeshBuilderTest, KeepsEveryMeshWithin65536Indices)
{
    enum Add { Triangle, Line, Quad };
    // The meshes field holds the index count expected of each mesh, in order, after the final
    // flush.
    struct Case {
        int lines, triangles;
        Add add;
        std::vector<size_t> meshes;
    };
    // A mesh holds at most 65536 indices, and a primitive is never split across two meshes. A quad
    // counts as two triangles here: at 65532 its first triangle still fits, making 65535, and the
    // second opens a new mesh with 3. The four corners would have fitted at 65536 vertices, so it
    // is the index limit that cuts.
    const Case cases[] = {
        {32767, 0, Triangle, {65534, 3}},      // 65534 + 3 passes the limit
        {32765, 1, Triangle, {65536}},          // 65533 + 3 is the limit
        {32767, 0, Line, {65536}},              // 65534 + 2 is the limit
        {0, 21845, Line, {65535, 2}},           // 65535 + 2 passes it
        {0, 21844, Quad, {65535, 3}},           // 65532: the quad's two triangles part
        {0, 21843, Quad, {65535}},              // 65529 + 6
    };
    for (const Case& c : cases) {
        RecordingMeshFactory factory;
        MeshBuilder b(&factory, true, 0, 0);
        b.setMaterial(material("m"));
        for (int i = 0; i < c.lines; ++i)
            b.addLine(fresh(), fresh());
        for (int i = 0; i < c.triangles; ++i)
            b.addTriangle(fresh(), fresh(), fresh());
        switch (c.add) {
        case Triangle: b.addTriangle(fresh(), fresh(), fresh()); break;
        case Line: b.addLine(fresh(), fresh()); break;
        case Quad: b.addQuad(fresh(), fresh(), fresh(), fresh()); break;
        }
        b.flush();
        EXPECT_EQ(indexCounts(factory), c.meshes) << c.lines << " lines, " << c.triangles << " triangles";
        // After a cut the indices must start again from the new mesh's own vertices. An index
        // carried over from the mesh before would point past the end of the new vertex buffer.
        for (const auto& m : factory.made) {
            EXPECT_EQ(size_t(m->vertices->count), m->vertices->bytes.size() / 24);
            for (uint16_t i : m->indices())
                ASSERT_LT(i, m->vertices->count);
        }
    }
}

TEST(MeshBuilderTest, MaterialAndKindChangesByMode)
{
    const vorl::Material a = material("a");
    const vorl::Material b = material("b");
    // An expected group. The first field is an offset in indices while count is in primitives: a
    // group that follows one triangle starts at 3, and one that follows a single line starts at 2.
    // The material pointers refer to the two locals above, which outlive the table.
    struct Group {
        const vorl::Material* material;
        int32_t first, count, kind;
    };
    enum Step { TriA, MatA, MatB, Tri, Lines, Line };
    struct Case {
        const char* name;
        bool multiGroup;
        std::vector<Step> steps;
        std::vector<std::vector<Group>> meshes;  // after a final flush
    };
    const int T = vorl::PrimitiveTriangles, L = vorl::PrimitiveLines;
    // With one group per mesh, a change counts only once the group holds a primitive. In the third
    // case b is replaced by a before anything is drawn, and setting a again afterwards changes
    // nothing, so one mesh results. In multi-group mode the same changes split the index range
    // instead of the mesh, and a line drawn into a still empty triangle group turns that group
    // into lines rather than leaving an empty one behind.
    const Case cases[] = {
        {"one group: a new material ends the mesh", false, {TriA, MatB, Tri},
         {{{&a, 0, 1, T}}, {{&b, 0, 1, T}}}},
        {"one group: the same material does not", false, {TriA, MatA, Tri}, {{{&a, 0, 2, T}}}},
        {"one group: any material on an empty group", false, {MatB, MatA, Tri, MatA}, {{{&a, 0, 1, T}}}},
        {"one group: a new kind ends the mesh", false, {TriA, Line}, {{{&a, 0, 1, T}}, {{&a, 0, 1, L}}}},
        {"multi group: a new material opens a group", true, {TriA, MatB, Tri},
         {{{&a, 0, 1, T}, {&b, 3, 1, T}}}},
        {"multi group: a new kind opens a group", true, {TriA, Lines, Line, Line},
         {{{&a, 0, 1, T}, {&a, 3, 2, L}}}},
        {"multi group: a new group keeps the kind", true, {MatA, Line, MatB, Line},
         {{{&a, 0, 1, L}, {&b, 2, 1, L}}}},
        {"multi group: a trailing empty group is kept", true, {TriA, MatB},
         {{{&a, 0, 1, T}, {&b, 3, 0, T}}}},
    };
    for (const Case& c : cases) {
        RecordingMeshFactory factory;
        MeshBuilder builder(&factory, c.multiGroup, 0, 0);
        for (Step s : c.steps) {
            switch (s) {
            case TriA: builder.setMaterial(a); [[fallthrough]];
            case Tri: builder.addTriangle(fresh(), fresh(), fresh()); break;
            case MatA: builder.setMaterial(a); break;
            case MatB: builder.setMaterial(b); break;
            case Lines: builder.setPrimitiveType(vorl::PrimitiveLines); break;
            case Line: builder.addLine(fresh(), fresh()); break;
            }
        }
        builder.flush();
        ASSERT_EQ(factory.made.size(), c.meshes.size()) << c.name;
        for (size_t m = 0; m < c.meshes.size(); ++m) {
            const auto& groups = factory.made[m]->groups;
            ASSERT_EQ(groups.size(), c.meshes[m].size()) << c.name;
            for (size_t g = 0; g < groups.size(); ++g) {
                const Group& want = c.meshes[m][g];
                EXPECT_EQ(groups[g].material, *want.material) << c.name << " group " << g;
                EXPECT_EQ(groups[g].firstIndex, want.first) << c.name << " group " << g;
                EXPECT_EQ(groups[g].primitiveCount, want.count) << c.name << " group " << g;
                EXPECT_EQ(groups[g].primitiveType, want.kind) << c.name << " group " << g;
            }
        }
        // The builder reopens with the last material.
        ASSERT_EQ(builder.pendingGroups().size(), 1u);
        // The last material may belong to a group without primitives, as in the trailing empty
        // group case, where b is carried over. The kind is not carried over: it returns to
        // triangles even after lines.
        EXPECT_EQ(builder.pendingGroups()[0].material, *c.meshes.back().back().material) << c.name;
        EXPECT_EQ(builder.pendingGroups()[0].primitiveCount, 0);
        EXPECT_EQ(builder.pendingGroups()[0].primitiveType, T);
    }
}

TEST(MeshBuilderTest, FreezesMaterialsAndFlushesOnlyPrimitives)
{
    RecordingMeshFactory factory;
    MeshBuilder b(&factory, true, 0, 0);
    b.flush();  // no group
    vorl::Material m = vorl::MaterialData::create("m");
    m.setVector("Color", {1, 0, 0, 1});
    // The material is handed over unfrozen, and the builder's group must still hold a frozen one.
    b.setMaterial(m);
    EXPECT_TRUE(b.pendingGroups()[0].material.isFrozen());
    b.flush();  // one empty group
    EXPECT_TRUE(factory.made.empty());

    b.addLine(fresh(), fresh());
    b.flush();
    b.addLine(fresh(), fresh());
    b.flush();
    // Meshes pile up over successive flushes in the order they were made, and they are the same
    // objects the factory returned.
    EXPECT_EQ(b.getMeshes().size(), 2u);
    EXPECT_EQ(b.getMeshes()[0].get(), factory.made[0].get());
    // Unlike a flush, which reopens a group with the last material, clear leaves no group, so a
    // material has to be set again before the next primitive.
    b.clear();
    EXPECT_TRUE(b.getMeshes().empty());
    EXPECT_TRUE(b.pendingGroups().empty());
}

TEST(MeshBuilderTest, WithoutAFactoryGeometryIsDropped)
{
    MeshBuilder b(nullptr, false, 0, 0);
    b.setMaterial(material("m"));
    b.addQuad(fresh(), fresh(), fresh(), fresh());
    // With no factory there is no mesh to keep, but the rest of the flush still runs: the pending
    // vertices go and one group is reopened.
    b.flush();
    EXPECT_TRUE(b.getMeshes().empty());
    EXPECT_TRUE(b.pendingVertices().empty());
    EXPECT_EQ(b.pendingGroups().size(), 1u);
}

TEST(MeshBuilderTest, PositionBuilderWritesPositions)
{
    RecordingMeshFactory factory;
    vorl::PositionMeshBuilder b(&factory, false, 1, 3);
    b.setMaterial(material("m"));
    // The six line ends hold three distinct positions. The last line ends on the bytes of vertex
    // 0, so the indices close the loop with 2, 0.
    b.addLine({0, 0, 0}, {1, 0, 0});
    b.addLine({1, 0, 0}, {1, 1, 0});
    b.addLine({1, 1, 0}, {0, 0, 0});  // closed: three corners
    b.flush();
    ASSERT_EQ(factory.made.size(), 1u);
    const RecordingMesh& mesh = *factory.made[0];
    EXPECT_EQ(mesh.vertices->format, vorl::Position3);
    EXPECT_EQ(mesh.vertices->as<ky::Vec3<float>>(),
              (std::vector<ky::Vec3<float>>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}));
    EXPECT_EQ(mesh.indices(), (std::vector<uint16_t>{0, 1, 1, 2, 2, 0}));
    EXPECT_EQ(mesh.groups[0].primitiveType, vorl::PrimitiveLines);
    EXPECT_EQ(mesh.groups[0].primitiveCount, 3);
}

TEST(MeshBuilderDeathTest, APrimitiveBeforeAnyMaterialStops)
{
    RecordingMeshFactory factory;
    MeshBuilder b(&factory, false, 0, 0);
    // The statement runs in a child process that has to die with output matching the pattern. The
    // dot in the pattern is a regular expression wildcard.
    EXPECT_DEATH(b.addLine(fresh(), fresh()), "groups.empty");
}

}  // namespace
