// The navigation debug view: its shape functions through a recording mesh
// factory, the colour table and palette, the route walk, and the drawer's
// keys, picks, binding and teardown on the sphere planet with the null
// renderer's scene.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

#include "AgentSphere.h"
#include "nav/NavSpec.h"
#include "nav/debug/NavDebugDraw.h"
#include "nav/debug/NavDebugShapes.h"
#include "nav/path/FlowCell.h"
#include "nav/path/NavStructure.h"
#include "nav/path/Path.h"
#include "nav/path/PathGraph.h"
#include "nav/path/SearchSpace.h"
#include "nav/path/StructurePlacement.h"
#include "nav/path/Voxel.h"
#include "vorl/canvas/Canvas.h"
#include "vorl/platform/UIEvent.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/NullRenderer.h"
#include "vorl/render/Scene.h"
#include "vorl/tests/LogCapture.h"

namespace {

using V3 = ky::Vec3<float>;
namespace dc = nav::debugColor;

// A mesh factory that keeps every buffer's bytes, so a test can read back
// the segments and triangles a shape made.
struct RecordingBuffer : vorl::VertexBuffer {
    // Holds the uploaded data as plain bytes; read() decodes it later. A pointer from map() or
    // mapRange() points straight into this vector, so a setData() that reallocates would leave
    // such a pointer dangling.
    std::vector<uint8_t> bytes;
    // Replaces the contents and the size with them: a buffer created for 100 vertices (1200 bytes)
    // and then given 24 bytes is 24 bytes long.
    void setData(const void* d, int64_t n) override { bytes.assign((const uint8_t*)d, (const uint8_t*)d + n); }
    void* map() override { return bytes.data(); }
    void* mapRange(int64_t offset, int64_t) override { return bytes.data() + offset; }
    void unmap() override {}
    // Mapping keeps no state here: map() hands out the storage and unmap() does nothing, so there
    // is no mapped state to report.
    bool isMapped() override { return false; }
    void updateRange(int64_t offset, int64_t length, const void* d) override
    {
        // Writes into storage that must already reach offset + length; the factory sizes the
        // buffer at creation for this reason.
        std::memcpy(bytes.data() + offset, d, size_t(length));
    }
};
// Only whole uploads are recorded for indices; read() takes the bytes as 16-bit numbers.
struct RecordingIndices : vorl::IndexBuffer {
    std::vector<uint8_t> bytes;
    void setData(const void* d, int64_t n) override { bytes.assign((const uint8_t*)d, (const uint8_t*)d + n); }
};
// Holds references to its buffers, so the geometry stays readable after the builder that made it
// is gone. It reports no bounds, so whatever asks for them has to cope with null.
struct RecordingMesh : vorl::Mesh {
    ky::Ref<vorl::VertexBuffer> vb;
    ky::Ref<vorl::IndexBuffer> ib;
    std::vector<vorl::MeshMaterialGroup> groups;
    ky::Ref<vorl::VertexBuffer> vertexBuffer() override { return vb; }
    ky::Ref<vorl::IndexBuffer> indexBuffer() override { return ib; }
    const std::vector<vorl::MeshMaterialGroup>* materialGroups() override { return &groups; }
    const ky::AABB* boundingBox() override { return nullptr; }
    const vorl::BoundingSphere* boundingSphere() override { return nullptr; }
};
// Makes the recording classes and nothing else. read() and shown() cast back to those classes
// without a check, so they hold only for meshes that came from this factory.
struct RecordingFactory : vorl::MeshFactory {
    ky::Ref<vorl::VertexBuffer> createVertexBuffer(int32_t, int32_t count, int32_t, int32_t) override
    {
        auto* b = new RecordingBuffer;
        // Sized at once because map() and updateRange() need storage before any setData(). A
        // position is three 4-byte floats: 2 vertices make 24 bytes.
        b->bytes.resize(size_t(count) * 12);  // Position3 vertices
        return ky::Ref<vorl::VertexBuffer>(b);
    }
    ky::Ref<vorl::WrappedVertexBuffer> createWrappedVertexBuffer(int32_t) override { return nullptr; }
    ky::Ref<vorl::IndexBuffer> createIndexBuffer(int32_t, int32_t count, int32_t, int32_t) override
    {
        auto* b = new RecordingIndices;
        // Two bytes an index, the stride read() uses: the 36 indices of a box's 12 triangles take
        // 72 bytes.
        b->bytes.resize(size_t(count) * 2);
        return ky::Ref<vorl::IndexBuffer>(b);
    }
    ky::Ref<vorl::Mesh> createMesh(vorl::VertexBuffer* v, vorl::IndexBuffer* i, const vorl::MeshMaterialGroup* g,
                                   int32_t n) override
    {
        auto* m = new RecordingMesh;
        m->vb = v;
        m->ib = i;
        // Copies the groups, so the caller's array need not outlive the call.
        m->groups.assign(g, g + n);
        return ky::Ref<vorl::Mesh>(m);
    }
};

// A renderer whose only working part is the recording factory.
struct RecordingRenderer : vorl::ren::NullRenderer {
    // Hands out the address of a member, so the renderer has to outlive whatever keeps the factory
    // pointer.
    vorl::MeshFactory* getMeshFactory() override { return &factory; }
    RecordingFactory factory;
};

// A scene that keeps every mesh instance made in it, with its mesh, whether
// it was lit and its last transform; everything else goes to a null scene.
struct RecordingInstance : vorl::ren::MeshInstance {
    // The reference keeps the mesh alive for shown(), even if the code that made it lets go of it.
    ky::Ref<vorl::Mesh> mesh;
    bool lit = false;
    ky::Mat4 transform;
    bool removed = false;
    void setTransform(const ky::Mat4& t) override { transform = t; }
    void setDrawOrder(int32_t) override {}
    // Only notes the removal. The object itself lives on for as long as something holds a
    // reference to it.
    void removeFromScene() override { removed = true; }
    void setRenderMode(int32_t) override {}
    void setSortLayer(int32_t) override {}
    void setTransforms(const ky::Mat4*, int32_t) override {}
    void setInstanceTransforms(const ky::Mat4*, int32_t, int32_t) override {}
    void setMaterialByName(ky::StringRange, const vorl::Material&) override {}
    void setMaterial(int32_t, const vorl::Material&) override {}
    void setLODGroup(vorl::ren::LODGroup*, int32_t, int32_t) override {}
    void setDepthSort(bool, float) override {}
};
// Mesh instances are made here and never reach the inner scene; the other objects are the inner
// scene's own. A test can therefore cast a mesh instance to RecordingInstance, but not a text or a
// quad.
struct RecordingScene : vorl::ren::Scene {
    explicit RecordingScene(vorl::ren::Renderer& r) : inner(r.createScene()) {}
    vorl::ren::Renderer* getRenderer() override { return inner->getRenderer(); }
    ky::Ref<vorl::ren::LightingEnvironment> createLightingEnvironment() override
    {
        return inner->createLightingEnvironment();
    }
    ky::Ref<vorl::ren::MeshInstance> createMeshInstance(vorl::Mesh* mesh, vorl::ren::LightingEnvironment* lighting,
                                                        const ky::Mat4* transform, int32_t) override
    {
        auto* i = new RecordingInstance;
        i->mesh = mesh;
        // The lighting itself isn't kept, only whether there was one: a null environment means the
        // mesh was asked for unlit.
        i->lit = lighting != nullptr;
        // The transform is optional; without one the instance keeps its default-constructed matrix
        // until setTransform() is called.
        if (transform)
            i->transform = *transform;
        return ky::Ref<vorl::ren::MeshInstance>(i);
    }
    ky::Ref<vorl::ren::BatchedMeshGroup> createBatchedMeshGroup(vorl::Mesh* m, vorl::ren::LightingEnvironment* l,
                                                                const ky::Mat4* t, int32_t mode) override
    {
        return inner->createBatchedMeshGroup(m, l, t, mode);
    }
    ky::Ref<vorl::ren::TextInstance> createTextInstance(const V3& p, const V3& r, const V3& u, ky::StringRange text,
                                                        vorl::Font* font, const ky::Vec4<float>& c, const ky::Mat4* t,
                                                        int32_t flags) override
    {
        return inner->createTextInstance(p, r, u, text, font, c, t, flags);
    }
    ky::Ref<vorl::ren::UIQuadInstance> createUIQuadInstance(const vorl::ren::QuadCorner& c0,
                                                            const vorl::ren::QuadCorner& c1,
                                                            const vorl::ren::QuadCorner& c2,
                                                            const vorl::ren::QuadCorner& c3, vorl::Texture* texture,
                                                            const ky::Mat4* t, int32_t key) override
    {
        return inner->createUIQuadInstance(c0, c1, c2, c3, texture, t, key);
    }
    ky::Ref<vorl::ren::LODGroup> createLODGroup() override { return inner->createLODGroup(); }
    ky::Ref<vorl::ren::Occluder> createOccluder() override { return inner->createOccluder(); }
    void setTime(double seconds) override { inner->setTime(seconds); }

    ky::Ref<vorl::ren::Scene> inner;
};


// What a mesh holds, decoded to points. lines and lineColours run in parallel, so index i means
// the same line in both and they have to grow together. Triangles carry no colour, and shaders has
// one entry per material group, not one per primitive.
struct Primitives {
    std::vector<std::pair<V3, V3>> lines;
    std::vector<ky::Color> lineColours;  // each line's "Color", black when its material has none
    std::vector<std::array<V3, 3>> triangles;
    std::vector<std::string> shaders;
};

// Decodes a mesh from RecordingFactory by walking each material group through the index buffer
// into the vertex buffer. A mesh from another factory must not be passed, since the casts aren't
// checked.
Primitives read(vorl::Mesh* mesh)
{
    Primitives out;
    auto* m = static_cast<RecordingMesh*>(mesh);
    auto* vb = static_cast<RecordingBuffer*>(m->vb.get());
    auto* ib = static_cast<RecordingIndices*>(m->ib.get());
    // Takes a position in the index buffer, not a vertex number. If position 4 holds index 7, the
    // two index bytes are at 8 and the vertex's twelve at 84. Copying with memcpy avoids reading
    // floats through a byte pointer.
    auto vertex = [&](size_t k) {
        uint16_t i;
        std::memcpy(&i, ib->bytes.data() + 2 * k, 2);
        V3 v;
        std::memcpy(&v, vb->bytes.data() + 12 * size_t(i), 12);
        return v;
    };
    for (const vorl::MeshMaterialGroup& g : m->groups) {
        out.shaders.push_back(g.material ? g.material->shaderName() : "");
        // Reset for each group, so a group without a material or without a "Color" doesn't inherit
        // the colour of the one before.
        ky::Color colour = dc::kBlack;
        if (g.material) {
            const auto& vectors = g.material->parameters().vectors;
            if (auto it = vectors.find("Color"); it != vectors.end())
                colour = ky::Color{it->second[0], it->second[1], it->second[2], it->second[3]};
        }
        // firstIndex counts indices, not bytes or primitives. A line group with firstIndex 4 and
        // two primitives reads positions 4 and 5, then 6 and 7; triangles advance by three
        // instead.
        size_t k = size_t(g.firstIndex);
        for (int32_t p = 0; p < g.primitiveCount; ++p) {
            if (g.primitiveType == vorl::PrimitiveLines) {
                out.lines.push_back({vertex(k), vertex(k + 1)});
                out.lineColours.push_back(colour);
                k += 2;
            } else {
                out.triangles.push_back({vertex(k), vertex(k + 1), vertex(k + 2)});
                k += 3;
            }
        }
    }
    return out;
}

// Flushes the builder before listing its meshes, then joins them in order. Index i in the result
// counts across all the meshes, so a test can name a line by the order in which it was added.
Primitives readAll(vorl::PositionMeshBuilder& b)
{
    b.flush();
    Primitives all;
    for (const ky::Ref<vorl::Mesh>& m : b.getMeshes()) {
        Primitives p = read(m.get());
        all.lines.insert(all.lines.end(), p.lines.begin(), p.lines.end());
        all.lineColours.insert(all.lineColours.end(), p.lineColours.begin(), p.lineColours.end());
        all.triangles.insert(all.triangles.end(), p.triangles.begin(), p.triangles.end());
        all.shaders.insert(all.shaders.end(), p.shaders.begin(), p.shaders.end());
    }
    return all;
}

// What a list of the drawer's instances shows, read back from their meshes.
Primitives shown(const NavDebugDraw::InstanceList& list)
{
    // Works only on instances from a RecordingScene, hence with RecordingDrawerFixture and not
    // with DrawerFixture. Shader names are left out, so shaders stays empty here.
    Primitives all;
    for (const ky::Ref<vorl::ren::MeshInstance>& i : list) {
        const Primitives p = read(static_cast<RecordingInstance*>(i.get())->mesh.get());
        all.lines.insert(all.lines.end(), p.lines.begin(), p.lines.end());
        all.lineColours.insert(all.lineColours.end(), p.lineColours.begin(), p.lineColours.end());
        all.triangles.insert(all.triangles.end(), p.triangles.begin(), p.triangles.end());
    }
    return all;
}

// The lines of one colour whose ends are both corners of the box.
int edgesOf(const Primitives& p, const ky::Color& colour, const ky::OBB& box)
{
    // Both ends are compared with the eight corners, with a tolerance of 1e-3 for rounding. A full
    // outline gives 12. Only the ends are looked at, so a diagonal between two corners would count
    // as well, and an edge drawn twice counts twice.
    V3 k[8];
    box.corners(k);
    auto corner = [&](const V3& q) {
        for (const V3& c : k)
            if (ky::length(c - q) < 1e-3f)
                return true;
        return false;
    };
    int n = 0;
    for (size_t i = 0; i < p.lines.size(); ++i)
        n += p.lineColours[i] == colour && corner(p.lines[i].first) && corner(p.lines[i].second);
    return n;
}

float angle(const V3& a, const V3& b) { return ky::angleBetween(a, b); }

// Counts matching log lines, not occurrences: a line that holds the text twice still adds one.
int countLinesWith(const vorl::test::LogCapture& log, const std::string& text)
{
    int n = 0;
    for (const std::string& l : log.lines)
        n += l.find(text) != std::string::npos;
    return n;
}

// The first arrow gives three lines, a shaft and two barbs; the second has equal ends and so no
// direction to set barbs against, which leaves its shaft alone. That makes the four lines
// expected.
TEST(NavDebugShapesTest, ArrowsPointBackAlongTheShaftWithTwoEqualBarbs)
{
    RecordingFactory f;
    vorl::PositionMeshBuilder b(&f, true, 0, 0);
    b.setMaterial(nav::makeLineMaterial(dc::kAzure));
    const V3 tail{-10, 0, 100}, tip{0, 0, 100};  // the shaft lies across the radial direction
    nav::addArrow(b, tail, tip, 2);
    nav::addArrow(b, tip, tip, 2);  // no length: the shaft alone
    const Primitives p = readAll(b);
    ASSERT_EQ(p.lines.size(), 4u);
    EXPECT_EQ(p.lines[0], (std::pair<V3, V3>{tail, tip}));
    for (int i : {1, 2}) {
        // A barb runs from its free end to the tip, so first is the end that varies and second is
        // the shared point.
        const V3 barbEnd = p.lines[size_t(i)].first;
        EXPECT_EQ(p.lines[size_t(i)].second, tip);
        EXPECT_NEAR(ky::length(barbEnd - tip), 2.0f, 1e-4f);
        EXPECT_NEAR(angle(barbEnd - tip, tail - tip), 0.7853982f, 1e-4f) << "45 degrees off the way back";
    }
    // Barbs of length 2 at 45 degrees on opposite sides end 2 x 2 x sin 45 = 2.83 apart. Two barbs
    // on the same side would pass the length and angle checks above but end at the same point.
    EXPECT_GT(ky::length(p.lines[1].first - p.lines[2].first), 2.0f) << "one barb on each side";
    EXPECT_EQ(p.lines[3], (std::pair<V3, V3>{tip, tip}));
}

TEST(NavDebugShapesTest, OutlinesVoxelBoxesAndFlowArrows)
{
    RecordingFactory f;
    vorl::PositionMeshBuilder b(&f, true, 0, 0);
    nav::addColorBoxOutline(b, {0, 0, 0}, {1, 2, 3}, dc::kCyan);
    Primitives p = readAll(b);
    ASSERT_EQ(p.lines.size(), 12u);
    float total = 0;
    // Summing the lengths checks the edges without fixing their order: four along each axis, 4 x 1
    // + 4 x 2 + 4 x 3 = 24.
    for (const auto& [a, z] : p.lines)
        total += ky::length(z - a);
    EXPECT_FLOAT_EQ(total, 4 * (1 + 2 + 3.0f));
    EXPECT_EQ(p.shaders.front(), "solid_unlit");

    const float s = nav::voxelSize();
    // The negative x shows that a cell reaches from its index upwards: cell -1 spans -s to 0.
    // Scaled by 0.5 about its centre, the box spans -3s/4 to -s/4 in x and begins at 3.25s in z.
    const nav::Voxel v(nav::VoxelPos{-1, 2, 3}, 1000);
    vorl::PositionMeshBuilder vb(&f, true, 0, 0);
    vb.setMaterial(nav::makeLineMaterial(dc::kWhite));
    nav::addVoxelBox(vb, v, 0.5f);
    p = readAll(vb);
    ASSERT_EQ(p.lines.size(), 12u);
    // Starts inside out, with the minimum above and the maximum below any point drawn, so the
    // first point replaces both.
    V3 mn{1e9f, 1e9f, 1e9f}, mx{-1e9f, -1e9f, -1e9f};
    for (const auto& [a, z] : p.lines)
        for (const V3& q : {a, z}) {
            mn = V3{std::min(mn.x, q.x), std::min(mn.y, q.y), std::min(mn.z, q.z)};
            mx = V3{std::max(mx.x, q.x), std::max(mx.y, q.y), std::max(mx.z, q.z)};
        }
    EXPECT_FLOAT_EQ(mn.x, -s + s / 4);
    EXPECT_FLOAT_EQ(mx.x, -s / 4);
    EXPECT_FLOAT_EQ(mn.z, 3 * s + s / 4);

    // Flow arrows go by the cell's flags and the voxel's pathability.
    nav_agents::AgentSphere sphere;
    const nav::Voxel* ground = sphere.world->findVoxel(sphere.ground({1, 0, 0.2f}));
    ASSERT_TRUE(ground && ground->isPathableFor(0));
    nav::FlowCell cell;
    cell.direction = V3{0, 1, 0};
    cell.flags = nav::FlowCell::kDirectionValid;
    // Keeps the valid direction and adds the no-direction flag, so the case shows that the flag
    // decides the builder even when there is a direction and the ground is pathable.
    nav::FlowCell stuckCell = cell;
    stuckCell.flags |= nav::FlowCell::kNoDirection;
    struct Case {
        const nav::Voxel* voxel;
        const nav::FlowCell* cell;
        int builder;  // 0 stuck, 1 blocked, 2 open
    };
    // The bare voxel had no terrain added and stands for one that can't be walked; the sphere's
    // ground voxel was checked above to be pathable.
    const Case cases[] = {{ground, &cell, 2}, {&v, &cell, 1}, {ground, &stuckCell, 0}};
    for (const Case& c : cases) {
        // Fresh builders for each case, since readAll() returns everything a builder holds and
        // lines from an earlier case would spoil the zero counts.
        vorl::PositionMeshBuilder stuck(&f, true, 0, 0), blocked(&f, true, 0, 0), open(&f, true, 0, 0);
        for (auto* x : {&stuck, &blocked, &open})
            x->setMaterial(nav::makeLineMaterial(dc::kWhite));
        nav::addFlowArrow(stuck, blocked, open, *c.voxel, *c.cell);
        vorl::PositionMeshBuilder* all[] = {&stuck, &blocked, &open};
        for (int k = 0; k < 3; ++k) {
            const Primitives got = readAll(*all[k]);
            EXPECT_EQ(got.lines.size(), k == c.builder ? 3u : 0u) << "builder " << k;
            if (k == c.builder) {
                const V3 centre = nav::voxelCentre(c.voxel->pos);
                EXPECT_EQ(got.lines[0].first, centre);
                // The arrow starts at the voxel's centre and is three units long whatever the
                // voxel size: direction (0, 1, 0) puts the tip at centre + (0, 3, 0).
                EXPECT_EQ(got.lines[0].second, (centre + V3{0, 3, 0}));
            }
        }
    }
}

TEST(NavDebugShapesTest, SolidBoxesWireSpheresAndMaterials)
{
    RecordingRenderer r;
    struct Case {
        float alpha;
        const char* shader;
    };
    for (const Case& c : {Case{1, "solid"}, Case{0.5f, "solid_unlit_transparent_nohdr"}}) {
        // The size given for a cube is its full edge, so 3 puts each vertex 1.5 from the centre on
        // its largest axis. Six faces of two triangles make the 12.
        ky::Ref<vorl::Mesh> cube = nav::makeCubeMesh(r, dc::kYellow, 3, c.alpha);
        ASSERT_TRUE(cube);
        const Primitives p = read(cube.get());
        EXPECT_EQ(p.triangles.size(), 12u);
        EXPECT_EQ(p.shaders.front(), c.shader);
        for (const auto& t : p.triangles)
            for (const V3& q : t)
                EXPECT_FLOAT_EQ(std::max({std::fabs(q.x), std::fabs(q.y), std::fabs(q.z)}), 1.5f);
    }
    // A box takes half extents, unlike the cube: {1, 2, 3} reaches y = 2, where full sizes would
    // reach only 1.
    const Primitives box = read(nav::makeBoxMesh(r, dc::kOrange, {1, 2, 3}, 1).get());
    float maxY = 0;
    for (const auto& t : box.triangles)
        for (const V3& q : t)
            maxY = std::max(maxY, q.y);
    EXPECT_FLOAT_EQ(maxY, 2);
    // Three circles of min(trunc(radius) + 3, 12) segments.
    EXPECT_EQ(read(nav::makeSphereMesh(r, dc::kDarkGreen, 1, 1).get()).lines.size(), 12u);
    // Radius 1 gives min(1 + 3, 12) = 4 segments a circle, 12 lines in all. Radius 20 would give
    // 23, is capped at 12 and makes 36.
    EXPECT_EQ(read(nav::makeSphereMesh(r, dc::kDarkGreen, 20, 1).get()).lines.size(), 36u);
    const Primitives line = read(nav::makeLineMesh(r, {1, 2, 3}, {4, 5, 6}).get());
    ASSERT_EQ(line.lines.size(), 1u);
    EXPECT_EQ(line.shaders.front(), "solid_unlit");
    EXPECT_EQ(read(nav::makeArrowMesh(r, {0, 0, 50}, {0, 5, 50}, 1, dc::kRed).get()).lines.size(), 3u);
}

TEST(NavDebugShapesTest, CanvasArrowsAndBoxOutlines)
{
    vorl::Canvas canvas;
    nav::addCanvasArrow(canvas, {0, 0, 100}, {5, 0, 100}, 1);
    ASSERT_EQ(canvas.items.size(), 3u);
    for (const auto& item : canvas.items)
        EXPECT_EQ(static_cast<vorl::PolyLineItem&>(*item).colour, dc::kAzure);
    // Cleared so that the count of four below belongs to the box alone.
    canvas.clear();
    nav::addCanvasBoxOutline(canvas, {0, 0, 0}, {1, 1, 1}, dc::kCyan);
    ASSERT_EQ(canvas.items.size(), 4u);
    size_t segments = 0;
    // A polyline of n points has n - 1 segments. The first item's 10 points draw 9 edges in one
    // stroke, and the other three items add the remaining 3. An item without points would wrap the
    // unsigned subtraction.
    for (const auto& item : canvas.items)
        segments += static_cast<vorl::PolyLineItem&>(*item).points.size() - 1;
    EXPECT_EQ(static_cast<vorl::PolyLineItem&>(*canvas.items.front()).points.size(), 10u);
    EXPECT_EQ(segments, 12u);
}

TEST(NavDebugShapesTest, TheColourTableAndThePaletteWrap)
{
    // Palette colours are scaled by 0.8, alpha included: a red of 240 becomes 0.8 x 240 / 255 =
    // 0.753.
    const ky::Color alice = nav::paletteColor(0);
    EXPECT_FLOAT_EQ(alice.r, 0.8f * 240 / 255);
    EXPECT_FLOAT_EQ(alice.a, 0.8f);
    // There are 139 colours, 0 to 138, so index 139 is 0 again.
    EXPECT_EQ(nav::paletteColor(139), alice);
    EXPECT_FLOAT_EQ(nav::paletteColor(32).b, 0.8f * 139 / 255) << "DarkSeaGreen";
    EXPECT_FLOAT_EQ(nav::paletteColor(98).g, 0.8f * 106 / 255) << "Orange";
    EXPECT_FLOAT_EQ(nav::paletteColor(138).r, 0.8f * 154 / 255) << "YellowGreen is last";

    // Sector ids start at 1000; a palette of three still gives an entry.
    const std::vector<ky::Color> palette = {dc::kRed, dc::kGreen, dc::kAzure};
    // 1000 % 3 = 1, the green entry. Large sector ids go through the modulo, while index 2 below
    // is in range and comes back unchanged.
    EXPECT_EQ(nav::paletteEntry(palette, 1000), palette[1000 % 3]);
    EXPECT_EQ(nav::paletteEntry(palette, 2), dc::kAzure);
    // The empty case has to be caught before the modulo, which would divide by zero.
    EXPECT_EQ(nav::paletteEntry({}, 0), dc::kNoPaletteEntry) << "an empty palette has one fixed colour";
}

// The walk starts at a location, looks up its result, reports the waypoint and crosses the border
// to the next location. A result without a border marks the goal. The three chains end it in each
// possible way: at the goal, at a location with no result, and at one already visited.
TEST(NavDebugRouteTest, TheWalkStopsAtTheGoalAMissingResultOrARepeat)
{
    using nav::Location;
    auto border = [](Location a, Location b) {
        ky::Ref<nav::Border> x(new nav::Border);
        x->key = nav::BorderKey::between(0, a, b);
        return x;
    };
    const Location a{1000, 0}, b{1001, 0}, c{1002, 1}, goal{1003, 0};
    struct Case {
        const char* name;
        std::vector<std::pair<Location, Location>> chain;  // location -> next on the way
        size_t markers;
        const char* warning;
    };
    const Case cases[] = {
        {"to the goal", {{a, b}, {b, c}, {c, goal}}, 3, nullptr},
        {"missing", {{a, b}, {b, c}}, 2, "Missing a path result from sectorLoc[1001:0] -> to secctorLoc[1002:1]"},
        {"loops back", {{a, b}, {b, c}, {c, a}}, 3, "loop back to sectorLoc[1000:0]"},
    };
    for (const Case& k : cases) {
        // Built anew for each case, so the "missing" chain can't find the result for the third
        // location that the chain before it stored.
        std::map<std::pair<uint32_t, int32_t>, nav::PathResult> results;
        for (const auto& [from, to] : k.chain) {
            nav::PathResult& r = results[{from.sector, from.smallIsland}];
            r.location = from;
            r.border = border(from, to);
            r.waypoint = V3{float(from.sector), 0, 0};
        }
        // Only the first chain gets a goal result. Its walk marks three locations and then ends
        // quietly at the fourth, which has a location but no border and adds no marker.
        if (k.chain.back().second == goal)
            results[{goal.sector, goal.smallIsland}].location = goal;  // the goal's result has no border
        vorl::test::LogCapture log;
        std::vector<V3> markers;
        const size_t n = nav::walkRoute(
            a,
            [&](const Location& l) -> const nav::PathResult* {
                // Null is how the lookup says that a result is missing. In the second chain the
                // third location has none, so two markers are placed and the warning names that
                // step.
                auto it = results.find({l.sector, l.smallIsland});
                return it == results.end() ? nullptr : &it->second;
            },
            [&](const V3& w) { markers.push_back(w); });
        EXPECT_EQ(n, k.markers) << k.name;
        // The returned count has to agree with the calls made. In the loop the third location
        // leads back to the first, which is not marked again, so it stays at three.
        EXPECT_EQ(markers.size(), k.markers) << k.name;
        if (k.warning) {
            EXPECT_TRUE(log.contains(k.warning)) << k.name;
        } else {
            EXPECT_TRUE(log.lines.empty()) << k.name;
        }
    }
}

// The drawer on the sphere planet, drawing into the null renderer's scene.
struct DrawerFixture : nav_agents::AgentSphere {
    explicit DrawerFixture(const nav_sphere::SphereOptions& o = {.radius = 150, .cells = 24})
        : AgentSphere(o), scene(renderer.createScene()), drawer(scene.get())
    {
    }
    // The members go before the AgentSphere base, so the drawer dies while the world still exists.
    // Unbinding first clears the world's debugDraw pointer, which would otherwise point to a
    // destroyed drawer.
    ~DrawerFixture() { drawer.unbindWorld(); }

    vorl::UIEvent key(int32_t code, bool released = true)
    {
        vorl::UIEvent e;
        e.type = vorl::UIEvent::Key;
        e.a = code;
        // For a key event, a is the code and b is 1 on release and 0 on press.
        e.b = released ? 1 : 0;
        return e;
    }
    vorl::UIEvent rightClick(bool released = true)
    {
        vorl::UIEvent e;
        e.type = vorl::UIEvent::MouseButton;
        // A mouse event packs both into one number: the button from bit 8 up and the release in
        // bit 16.
        e.b = (vorl::MouseRight << 8) | (released ? 1 << 16 : 0);
        return e;
    }
    // Straight down onto the ground under `towards`.
    NavDebugRay rayOnto(const V3& towards)
    {
        // Starts 60 units above the highest ground, so the origin is outside the terrain whichever
        // way it is aimed, and looks at the planet's centre. The direction may have any length but
        // zero.
        const V3 n = ky::normalize(towards);
        return NavDebugRay{n * (sphere.maxGroundRadius() + 60), -n};
    }

    // Declared in the order they depend on each other: the scene is made from the renderer and the
    // drawer from the scene. They are destroyed in reverse, so the drawer goes first.
    vorl::ren::NullRenderer renderer;
    ky::Ref<vorl::ren::Scene> scene;
    NavDebugDraw drawer;
};

// A new drawer has its redraw requests set but no world. The first update() binds the world it is
// given and serves the requests; a later update() with a different world, or with null, unbinds
// the old one first.
TEST(NavDebugDrawTest, CreationDrawsEverythingOnceAndBindsLazily)
{
    DrawerFixture f;
    EXPECT_EQ(f.drawer.mode, 3);
    EXPECT_EQ(f.drawer.worldLayer, 71);
    EXPECT_EQ(f.drawer.viewFlags, NavDebugDraw::kAgentBoxes);
    EXPECT_TRUE(f.drawer.dropletsEnabled);
    EXPECT_TRUE(f.drawer.recolorRequested);
    EXPECT_TRUE(f.drawer.voxelBoxesRequested);
    EXPECT_TRUE(f.drawer.overlayFlags & NavDebugDraw::kRebuildWorldOverlay);
    EXPECT_TRUE(f.drawer.lighting);
    EXPECT_FALSE(f.drawer.handleInput(f.key('A'), {}) ) << "no world bound yet";

    f.addAgent(f.ground({1, 0, 0.2f}));
    f.drawer.update(f.world.get(), 0.1f);
    EXPECT_EQ(f.world->state->debugDraw, &f.drawer);
    EXPECT_FALSE(f.drawer.recolorRequested);
    EXPECT_FALSE(f.drawer.voxelBoxesRequested);
    EXPECT_EQ(f.drawer.agentBoxes.size(), 1u);
    EXPECT_FALSE(f.drawer.agentsCanvas->items.empty());

    // Another world: the old one is unbound first and its overlays leave.
    nav_agents::AgentSphere other;
    f.drawer.update(other.world.get(), 0.1f);
    EXPECT_EQ(f.world->state->debugDraw, nullptr);
    EXPECT_EQ(other.world->state->debugDraw, &f.drawer);
    // The second world has no agents, so a box still listed here would belong to the first.
    EXPECT_TRUE(f.drawer.agentBoxes.empty());
    // The second world is destroyed before the fixture. Unbinding it here keeps the fixture's
    // destructor from reaching into a world that is gone.
    f.drawer.update(nullptr, 0.1f);
    EXPECT_EQ(other.world->state->debugDraw, nullptr);
}

TEST(NavDebugDrawTest, KeysSwitchModesAndViewsOnRelease)
{
    DrawerFixture f;
    f.drawer.update(f.world.get(), 0.1f);
    struct Case {
        int32_t key;
        bool consumed;
    };
    const Case cases[] = {{'0', true}, {'5', true}, {'A', true}, {'B', true}, {'C', true}, {'D', true},
                          {'F', true}, {'G', true}, {'L', true}, {'S', false}, {45, false}, {61, false},
                          {'V', false}, {'Q', false}, {'8', false}};
    // Each key is pressed and then released. A toggle that acted on both would flip twice and end
    // where it began, which the flag checks below would show. The state carries over from key to
    // key: '0' and then '5' leaves mode 5.
    for (const Case& c : cases) {
        EXPECT_FALSE(f.drawer.handleInput(f.key(c.key, false), {})) << "presses do nothing: " << c.key;
        EXPECT_EQ(f.drawer.handleInput(f.key(c.key), {}), c.consumed) << c.key;
    }
    EXPECT_EQ(f.drawer.mode, 5);
    EXPECT_EQ(f.drawer.viewFlags, NavDebugDraw::kAgentAxes | NavDebugDraw::kAllAgents | NavDebugDraw::kGroupsOfAllAgents)
        << "boxes off; axes, all agents and the group overlay on";
    EXPECT_FALSE(f.drawer.dropletsEnabled);
    EXPECT_EQ(f.drawer.overlayFlags & (NavDebugDraw::kFlowField | NavDebugDraw::kRouteFlow),
              NavDebugDraw::kFlowField | NavDebugDraw::kRouteFlow);
    f.drawer.update(f.world.get(), 0.1f);  // the flow-field overlay with its sector arrows

    // Key 9 cycles the layer filter back to AnySurface in nine steps.
    vorl::test::LogCapture log;
    // Nine releases go once round the ring. The first lands on LandHorizontal and the ninth on
    // AnySurface, the value 71 it started from.
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(f.drawer.handleInput(f.key('9'), {}));
    EXPECT_EQ(f.drawer.worldLayer, 71);
    // The layer changes either way, but the lines are written only with logging on, so the text
    // can be checked only then. The capture begins after the earlier keys and holds just these
    // nine.
    if (nav::loggingEnabled()) {  // the navigation spec's "logging" switch
        ASSERT_EQ(log.lines.size(), 9u);
        EXPECT_NE(log.lines.front().find("nav: Debug Draw World Layer[LandHorizontal]"), std::string::npos);
        EXPECT_NE(log.lines.back().find("nav: Debug Draw World Layer[AnySurface]"), std::string::npos);
    }
}

TEST(NavDebugDrawTest, PicksSelectAgentsAndVoxels)
{
    DrawerFixture f;
    nav::Agent* a = f.addAgent(f.ground({1, 0, 0.2f}));
    nav::Agent* b = f.addAgent(f.ground({1, 0.1f, 0.2f}));
    f.drawer.update(f.world.get(), 0.1f);

    const NavDebugRay atA = f.rayOnto(a->body().getSurfacePosition());
    EXPECT_FALSE(f.drawer.handleInput(f.rightClick(false), atA)) << "only the release picks";
    EXPECT_EQ(f.world->state->debugAgent, nullptr);
    vorl::test::LogCapture log;
    // The pick takes effect although the call returns false: a right click is not consumed, so the
    // result says nothing about whether an agent was hit.
    EXPECT_FALSE(f.drawer.handleInput(f.rightClick(), atA));
    EXPECT_EQ(f.world->state->debugAgent, a);
    EXPECT_TRUE(a->mStatusFlags & nav::Agent::kDebugSelected);
    EXPECT_EQ(f.physics->debugWatched, &a->body());
    ASSERT_TRUE(f.drawer.pickedVoxel);
    std::ostringstream voxel;
    // Built with the position's own stream operator, so the expected text follows that format
    // rather than repeating it.
    voxel << "new debug voxel: [" << f.drawer.pickedVoxel->pos << "]";
    EXPECT_TRUE(log.contains(voxel.str()));

    // Selecting another agent has to undo the first one completely, both the agent's flag and the
    // watch on its body, or two would be marked at once.
    f.drawer.handleInput(f.rightClick(), f.rayOnto(b->body().getSurfacePosition()));
    EXPECT_EQ(f.world->state->debugAgent, b);
    EXPECT_FALSE(a->mStatusFlags & nav::Agent::kDebugSelected);
    EXPECT_FALSE(a->body().debugWatched);

    // A ray into the sky keeps the picked voxel.
    nav::Voxel* kept = f.drawer.pickedVoxel;
    // Starts 1000 units out, beyond the 150-unit planet, and points further away, so it meets
    // nothing. It calls pick() directly and needs no event.
    f.drawer.pick(NavDebugRay{V3{0, 0, 1000}, V3{0, 0, 1}});
    EXPECT_EQ(f.drawer.pickedVoxel, kept);
    f.drawer.update(f.world.get(), 0.1f);
    EXPECT_FALSE(f.drawer.pickedVoxelInstances.empty());
}

TEST(NavDebugDrawTest, IslandAndPathableModesDrawWithAnyPalette)
{
    DrawerFixture f;
    f.addAgent(f.ground({1, 0, 0.2f}));
    f.drawer.update(f.world.get(), 0.1f);
    for (int32_t mode : {'6', '7'}) {
        for (bool empty : {false, true}) {
            f.drawer.handleInput(f.key(mode), {});
            // Cleared after the key and before the draw, so that the draw itself meets an empty
            // palette. The boxes must still appear, in the fixed fallback colour.
            if (empty)
                f.drawer.palette.clear();
            f.drawer.drawVoxelBoxes();
            EXPECT_FALSE(f.drawer.voxelBoxInstances.empty()) << char(mode) << (empty ? " empty palette" : "");
        }
    }
}

TEST(NavDebugDrawTest, ADropletTestWaitsForAnAgentAndItsDropletsRunToTheGoalOrRespawn)
{
    // A smaller planet than the fixture's default, which leaves less ground for the droplets to
    // cross.
    DrawerFixture f({.radius = 80, .cells = 12});
    f.drawer.update(f.world.get(), 0.1f);
    const V3 goal = f.ground({0, 1, 0.2f});
    // Sets the point and the request by hand. The request is a latch: an update() that can't serve
    // it leaves it set, and the one that seeds the droplets clears it.
    f.drawer.dropletTestPoint = goal;
    f.drawer.dropletTestRequested = true;
    f.drawer.update(f.world.get(), 0.1f);
    EXPECT_TRUE(f.drawer.dropletTestRequested) << "no agent yet: the request waits";

    f.addAgent(f.ground({1, 0, 0.2f}));
    vorl::test::LogCapture log;
    f.drawer.update(f.world.get(), 0.1f);
    EXPECT_FALSE(f.drawer.dropletTestRequested);
    ASSERT_TRUE(f.drawer.inspectedSearchSpace);
    EXPECT_TRUE(f.drawer.inspectedSearchSpace->released()) << "seeding releases the space to its world";
    const size_t seeded = f.drawer.droplets.droplets.size();
    EXPECT_GT(seeded, 50u);
    // Another update is needed before the spheres are compared: the droplets exist from seeding,
    // and their spheres have to match them one for one.
    f.drawer.update(f.world.get(), 0.1f);
    EXPECT_EQ(f.drawer.dropletSpheres.size(), f.drawer.droplets.droplets.size());

    // One second a frame, for at most 60 frames. It ends early once the drawer lets go of the
    // search space.
    for (int frame = 0; frame < 60 && f.drawer.inspectedSearchSpace; ++frame)
        f.drawer.update(f.world.get(), 1.0f);
    EXPECT_GT(f.drawer.droplets.stepRecord, 0) << "droplets reached the goal";
    // What is left are the seeds that failed: each keeps its one finished,
    // logged droplet and one respawned copy, however many steps pass.
    std::map<int32_t, std::pair<int, int>> bySeed;  // finished, respawned
    for (const nav::Droplet& d : f.drawer.droplets.droplets) {
        // A seed's pair starts at {0, 0} on first use and the references change it in place. A
        // seed that failed once has one finished and one respawned droplet, so {1, 1}.
        auto& [finished, respawned] = bySeed[d.seedId];
        ((d.flags & nav::Droplet::kFinished) ? finished : respawned) += 1;
        EXPECT_NE(d.state, nav::Droplet::Moving) << "every moving droplet has arrived";
    }
    for (const auto& [seed, counts] : bySeed)
        EXPECT_EQ(counts, (std::pair<int, int>{1, 1})) << seed;
    // Both sides may be zero: if every droplet arrives, no seeds remain and nothing is logged.
    EXPECT_EQ(size_t(countLinesWith(log, "SearchSpace::updateDroplets - Droplet")), bySeed.size())
        << "one line per failing seed";
    EXPECT_EQ(f.drawer.dropletSpheres.size(), f.drawer.droplets.droplets.size());
    // Each failing seed leaves two droplets, so this also requires that fewer than half the seeds
    // failed: with 60 seeded, 10 failures leave 20, but 30 would leave 60 and fail.
    EXPECT_LT(f.drawer.droplets.droplets.size(), seeded);
}

// The drawer drawing into a scene that keeps what it is given, so that the
// overlays can be read back from their meshes.
struct RecordingDrawerFixture : nav_agents::AgentSphere {
    // The debug boxes are shared by the whole process and not owned by a world. They are cleared
    // here and again in the destructor, so that boxes from one test don't add lines to the overlay
    // of the next.
    RecordingDrawerFixture() : scene(new RecordingScene(renderer)), drawer(scene.get()) { nav::debugBoxes().clear(); }
    ~RecordingDrawerFixture()
    {
        // Unbinds while the base's world is still alive, and before the clear, so the registry is
        // emptied with no drawer bound.
        drawer.unbindWorld();
        nav::debugBoxes().clear();
    }

    // A structure standing on the ground under `towards`, 8 x 8 x 6.
    nav::NavStructure* structureAt(const V3& towards, uint32_t id)
    {
        PhysicsSpec spec;
        spec.type = PT_Structure;
        spec.shape = PS_Box;
        const V3 p = ground(towards);
        DynamicObj* d = physics->createDynamicObj(spec, id, p, nav_agents::frameAt(p, {0, 1, 0}), nullptr, false, true);
        // The body takes full sizes and the structure half sizes, so {8, 8, 6} here goes with
        // V3{4, 4, 3} below; change one and the other has to follow. The id serves both the body
        // and the structure and has to be free in this world.
        d->setExtents({8, 8, 6});
        return nav::addStructure(*world, std::make_unique<nav::NavStructure>(world->state->pathGraph.get(), d,
                                                                              V3{4, 4, 3}, int32_t(id), nullptr,
                                                                              nullptr));
    }
    vorl::UIEvent key(int32_t code)
    {
        vorl::UIEvent e;
        e.type = vorl::UIEvent::Key;
        e.a = code;
        e.b = 1;
        return e;
    }

    RecordingRenderer renderer;
    ky::Ref<RecordingScene> scene;
    NavDebugDraw drawer;
};

// Lines are told apart by colour and corners, and the total then shows that nothing else was
// drawn. The structure gives 12 yellow and 12 cyan edges, 24 in all; the footprint adds 4 azure
// and 8 cyan, 36 in all.
TEST(NavDebugOverlayTest, TheWorldOverlayOutlinesStructuresAndTheLastPlacementFootprint)
{
    RecordingDrawerFixture f;
    nav::NavStructure* st = f.structureAt({1, 0, 0.2f}, 500);
    ASSERT_TRUE(st);
    f.drawer.update(f.world.get(), 0.1f);
    ASSERT_FALSE(f.drawer.overlayFlags & NavDebugDraw::kFlowField);
    Primitives p = shown(f.drawer.worldOverlayMeshes);
    EXPECT_EQ(edgesOf(p, dc::kYellow, st->box), 12) << "the structure's navigation box";
    EXPECT_EQ(edgesOf(p, dc::kCyan, st->object->getObb()), 12) << "its body's box";
    EXPECT_EQ(p.lines.size(), 24u) << "with the flow field off, nothing else";

    // A placement test while the drawer is bound leaves its footprint under
    // key 10; the next update sees the registry grow and redraws.
    const V3 site = f.ground({1, 0.2f, 0.2f});
    ky::OBB box;
    box.center = site;
    box.halfExtents = V3{3, 3, 4};
    // Builds a frame that stands on the ground: up is the way out from the centre, the first axis
    // is y x up and the second up x first, which makes it right-handed. The second needs no
    // normalising, as it comes from two perpendicular unit vectors. A site on the y axis would
    // make the first cross product zero.
    const V3 up = ky::normalize(site);
    box.axes[2] = up;
    box.axes[0] = ky::normalize(ky::cross(V3{0, 1, 0}, up));
    box.axes[1] = ky::cross(up, box.axes[0]);
    std::vector<DynamicObj*> overlapped;
    nav::testStructurePlacement(*f.world, overlapped, WL_LandHorizontal, box, false);
    // Checked before at(), which throws if the key isn't there.
    ASSERT_EQ(nav::debugBoxes().count(10), 1u);
    const ky::OBB footprint = nav::debugBoxes().at(10);
    EXPECT_EQ(footprint.center, nav::makePlacementFootprint(box).center);
    f.drawer.update(f.world.get(), 0.1f);
    p = shown(f.drawer.worldOverlayMeshes);
    EXPECT_EQ(edgesOf(p, dc::kAzure, footprint), 4) << "its first face";
    EXPECT_EQ(edgesOf(p, dc::kCyan, footprint), 8) << "the other edges";
    EXPECT_EQ(edgesOf(p, dc::kYellow, st->box), 12) << "the structure stays";
    EXPECT_EQ(p.lines.size(), 36u);

    // Unbound, a placement test leaves the registry alone.
    f.drawer.unbindWorld();
    // Emptied after unbinding, so a box found below can only come from the second placement test.
    nav::debugBoxes().clear();
    nav::testStructurePlacement(*f.world, overlapped, WL_LandHorizontal, box, false);
    EXPECT_TRUE(nav::debugBoxes().empty());
}

TEST(NavDebugOverlayTest, RouteFlowArrowsShowEachFlowCellsState)
{
    RecordingDrawerFixture f;
    nav::Agent* a = f.addAgent(f.ground({1, 0, 0.2f}));
    ASSERT_TRUE(a->moveTo(f.ground({1, 0.5f, 0.2f}), nullptr, -1, nav_agents::kPi, nav::GoalBehavior::Point, true,
                          false, false, -1));
    // The order only asks for the move; these ticks give the path time to get its search space and
    // first flow cells.
    for (int i = 0; i < 5; ++i)
        f.step();
    nav::SearchSpace* space = a->mPath ? a->mPath->searchSpace : nullptr;
    ASSERT_TRUE(space);
    ASSERT_FALSE(space->flowCells.empty());

    // Cells set up in each state, first match counting; each keeps the
    // direction it was given.
    std::vector<nav::Voxel*> cellVoxels;
    // Any sector that already has flow cells will do. The test needs five pathable voxels in it
    // and overwrites their cells, so the directions the search found don't matter.
    const nav::Sector* sector = f.world->pathGraph()->getSector(space->flowCells.begin()->first);
    ASSERT_TRUE(sector);
    for (nav::Voxel* v : sector->voxels)
        if (v->isPathableFor(0) && cellVoxels.size() < 5)
            cellVoxels.push_back(v);
    ASSERT_EQ(cellVoxels.size(), 5u);
    // An arrow's colour depends on whether its cell's generation equals the integrator's. The
    // "earlier pass" case uses now + 1, which differs even when 255 wraps to 0.
    const uint8_t now = space->integrator->generation;
    struct Case {
        const char* what;
        uint8_t flags;
        bool parked;
        uint8_t generation;
        ky::Color colour;
    };
    const Case cases[] = {
        {"in the wave", nav::FlowCell::kInWave | nav::FlowCell::kNoDirection, true, now, dc::kGreen},
        {"a parked seed", nav::FlowCell::kNoDirection, true, now, dc::kMagenta},
        {"no direction found", nav::FlowCell::kNoDirection, false, now, dc::kOrange},
        {"this pass", 0, false, now, dc::kYellow},
        {"an earlier pass", 0, false, uint8_t(now + 1), dc::kRed},
    };
    for (size_t i = 0; i < 5; ++i) {
        nav::FlowCell* cell = space->findCell(cellVoxels[i]);
        ASSERT_TRUE(cell);
        // Overwrites the flags instead of adding to them, so nothing left by the search can change
        // the colour. The valid-direction flag goes on in each case. The first case also has no
        // direction and is parked, yet has to be green, so the wave is tested first.
        cell->flags = uint8_t(cases[i].flags | nav::FlowCell::kDirectionValid);
        cell->direction = V3{0, 0, 1};
        cell->generation = cases[i].generation;
        if (cases[i].parked)
            space->parkedSeeds[cellVoxels[i]->sectorId].push_back({0, cellVoxels[i]});
    }
    const std::vector<nav::FlowArrow> arrows = nav::routeFlowArrows(*space);
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(cases[i].what);
        const V3 centre = nav::voxelCentre(cellVoxels[i]->pos);
        // An arrow's tail is its voxel's centre, which is unique to the voxel and so identifies
        // the cell; the comparison is exact because both sides come from voxelCentre().
        auto it = std::find_if(arrows.begin(), arrows.end(),
                               [&](const nav::FlowArrow& x) { return x.tail == centre; });
        ASSERT_NE(it, arrows.end());
        EXPECT_EQ(it->tip, (centre + V3{0, 0, 3}));
        EXPECT_EQ(it->colour, cases[i].colour);
    }
    for (const nav::FlowArrow& x : arrows)
        EXPECT_NEAR(ky::length(x.tip - x.tail), 3.0f, 1e-4f);

    // Drawn for the focus agent's route with F on: the route's markers and
    // one three-line arrow per flow arrow, each in its colour.
    f.drawer.update(f.world.get(), 0.1f);
    EXPECT_TRUE(f.drawer.handleInput(f.key('F'), {}));
    // Marks the route as out of date, so the next update() redraws it with the cells edited above.
    f.drawer.invalidateRoute();
    f.drawer.update(f.world.get(), 0.1f);
    const std::vector<nav::FlowArrow> drawn = nav::routeFlowArrows(*space);
    // Also keeps the unsigned subtraction below from wrapping when too few instances were drawn.
    ASSERT_GE(f.drawer.routeInstances.size(), drawn.size());
    // Markers come first in the list and arrows after them, in the order routeFlowArrows() gives:
    // with 7 instances and 5 arrows, 0 and 1 are markers and 2 to 6 arrows.
    const size_t markers = f.drawer.routeInstances.size() - drawn.size();
    for (size_t i = 0; i < drawn.size(); ++i) {
        auto* arrow = static_cast<RecordingInstance*>(f.drawer.routeInstances[markers + i].get());
        const Primitives p = read(arrow->mesh.get());
        ASSERT_EQ(p.lines.size(), 3u);
        EXPECT_EQ(p.lines[0], (std::pair<V3, V3>{drawn[i].tail, drawn[i].tip}));
        EXPECT_EQ(p.lineColours[0], drawn[i].colour);
    }
    for (size_t i = 0; i < markers; ++i)
        EXPECT_EQ(read(static_cast<RecordingInstance*>(f.drawer.routeInstances[i].get())->mesh.get()).triangles.size(),
                  12u)
            << "route markers are cubes";
}

// After shutdown() the drawer holds no world, renderer, scene or instances, and it turns down
// input as it did before it was bound. The fixture's destructor still calls unbindWorld()
// afterwards, so that call has to do nothing when no world is bound.
TEST(NavDebugDrawTest, ShutdownForgetsTheSceneWithoutCallingIt)
{
    DrawerFixture f;
    f.addAgent(f.ground({1, 0, 0.2f}));
    f.drawer.update(f.world.get(), 0.1f);
    ASSERT_FALSE(f.drawer.agentBoxes.empty());
    f.drawer.shutdown();
    EXPECT_EQ(f.drawer.world, nullptr);
    EXPECT_EQ(f.drawer.renderer, nullptr);
    EXPECT_FALSE(f.drawer.scene);
    EXPECT_FALSE(f.drawer.lighting);
    EXPECT_TRUE(f.drawer.agentBoxes.empty());
    EXPECT_TRUE(f.drawer.voxelBoxInstances.empty());
    EXPECT_FALSE(f.drawer.handleInput(f.key('A'), {}));
}

}  // namespace
