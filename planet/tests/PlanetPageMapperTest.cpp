// The planet page mapper over hand-made brush geometries and a small paged
// buffer held in memory (chunks of a fixed size that close on every short
// grant): atoms and parts, static decal projection, the page gather and its
// batches, chunk edges, dynamic decals, and the decal budget per pass.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "ky/Mat4.h"
#include "planet/DecalDef.h"
#include "planet/PlanetPageMapper.h"
#include "vorl/geometry/ManifoldGeometry.h"
#include "vorl/render/NullRenderer.h"
#include "vorl/render/Scene.h"
#include "vorl/resources/Material.h"

namespace {

using qvent::PageBatch;
using qvent::PageChunk;
using qvent::PlanetPageMapper;
using PageVertex = PlanetPageMapper::PageVertex;
using Rect = vorl::CornerRect;
using V2 = ky::Vec2<float>;
using V3 = ky::Vec3<float>;

// The renderer's paged vertex buffer, in memory: chunks of `chunkSize`
// vertices; a grant shorter than asked closes its chunk; after `maxChunks`
// chunks every request is refused.
struct MemoryPagedBuffer {
    explicit MemoryPagedBuffer(uint64_t chunkSize, uint64_t maxChunks = 1000)
        : chunkSize(chunkSize), maxChunks(maxChunks)
    {
    }
    bool next(uint64_t wanted, PageChunk& out)
    {
        if (chunks.empty() || closed) {
            if (chunks.size() == maxChunks)
                return false;
            chunks.emplace_back(chunkSize);
            used = 0;
            closed = false;
        }
        uint64_t granted = std::min(wanted, chunkSize - used);
        out = {used, chunks.size(), chunks.back().data() + used, granted};
        used += granted;
        closed = granted < wanted || used == chunkSize;
        ++requests;
        return true;
    }
    qvent::PageChunkSource source()
    {
        return [this](uint64_t wanted, PageChunk& out) { return next(wanted, out); };
    }
    std::vector<PageVertex> drawn(const PageBatch& b) const
    {
        const std::vector<PageVertex>& c = chunks[size_t(b.buffer - 1)];
        return {c.begin() + std::ptrdiff_t(b.firstVertex),
                c.begin() + std::ptrdiff_t(b.firstVertex + 3 * b.triangleCount)};
    }

    uint64_t chunkSize, maxChunks;
    std::vector<std::vector<PageVertex>> chunks;
    uint64_t used = 0;
    bool closed = false;
    uint64_t requests = 0;
};

vorl::VertexP3N3G3B3C4T4 vertex(V3 p, V2 page, V3 normal = {0, 0, 1})
{
    vorl::VertexP3N3G3B3C4T4 v;
    v.position = p;
    v.normal = normal;
    v.texcoord0 = {p.x, p.y};
    v.texcoord1 = page;
    return v;
}

// A brush geometry: `cells` x `cells` quads over the world square
// [x0, x0 + side] x [0, side] at z = 0, mapped onto the page rectangle
// `page`, every triangle with `material`.
std::unique_ptr<vorl::ManifoldGeometry> grid(float x0, float side, Rect page, const vorl::Material& material,
                                             int cells = 4, V3 normal = {0, 0, 1})
{
    auto g = std::make_unique<vorl::ManifoldGeometry>(0);
    for (int j = 0; j <= cells; ++j)
        for (int i = 0; i <= cells; ++i) {
            float s = float(i) / float(cells), t = float(j) / float(cells);
            g->vertices.push_back(vertex({x0 + s * side, t * side, 0},
                                         {page.minX + s * (page.maxX - page.minX), page.minY + t * (page.maxY - page.minY)},
                                         normal));
        }
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i) {
            int a = j * (cells + 1) + i, b = a + 1, c = a + cells + 1, d = c + 1;
            vorl::ManifoldTriangle t1, t2;
            t1.index[0] = a, t1.index[1] = b, t1.index[2] = d;
            t2.index[0] = a, t2.index[1] = d, t2.index[2] = c;
            t1.material = t2.material = material;
            g->triangles.push_back(t1);
            g->triangles.push_back(t2);
        }
    for (const vorl::VertexP3N3G3B3C4T4& v : g->vertices)
        g->bounds.extend(v.position);
    return g;
}

vorl::Material named(const char* shader) { return vorl::MaterialData::create(shader); }

// A decal over the world box [x0, x1] x [0, 10] x [-1, 1], projecting along
// +z: decal u, v = world x, y over 10.
PlanetDecalDef decalOver(float x0, float x1, const vorl::Material& material, int32_t bias, bool baseOnly = false)
{
    PlanetDecalDef d;
    d.bounds = {{x0, 0, -1}, {x1, 10, 1}};
    d.matrix.m[0] = 0.1f;
    d.matrix.m[5] = 0.1f;
    d.material = material;
    d.bias = bias;
    d.baseOnly = baseOnly;
    return d;
}

using BrushList = std::vector<std::pair<const vorl::ManifoldGeometry*, bool>>;

struct PlanetPageMapperTest : ::testing::Test {
    vorl::ren::NullRenderer renderer;
    ky::Ref<vorl::ren::Scene> scene = renderer.createScene();
    vorl::Material ground = named("ground"), rock = named("rock"), paint = named("paint");
    // Two base brushes side by side, left and right halves of page space.
    std::unique_ptr<vorl::ManifoldGeometry> left = grid(0, 10, {0, 0, 0.5f, 1}, ground);
    std::unique_ptr<vorl::ManifoldGeometry> right = grid(10, 10, {0.5f, 0, 1, 1}, rock);
    BrushList brushes{{left.get(), true}, {right.get(), false}};
};

TEST_F(PlanetPageMapperTest, AtomsSkipEmptyBrushesAndGroupTrianglesByMaterial)
{
    vorl::ManifoldGeometry empty(0);
    auto flat = grid(0, 10, {0.2f, 0.2f, 0.2f, 0.8f}, ground);  // zero width in page space
    // One brush with a material and an equal copy, a frozen material and an
    // unfrozen one of equal contents, and a degenerate triangle of a
    // material of its own.
    auto mixed = grid(30, 10, {0, 0, 1, 1}, ground, 2);
    vorl::Material copy = named("ground");
    vorl::Material frozen = named("glass"), unfrozen = named("glass");
    frozen.freeze();
    ASSERT_TRUE(frozen.isFrozen());
    ASSERT_FALSE(unfrozen.isFrozen());
    vorl::Material lonely = named("lonely");
    mixed->triangles[1].material = copy;
    mixed->triangles[2].material = frozen;
    mixed->triangles[3].material = unfrozen;
    mixed->vertices.push_back(vertex({30, 0, 0}, {0.3f, 0.1f}));
    vorl::ManifoldTriangle sliver = mixed->triangles[0];
    sliver.index[0] = sliver.index[1] = sliver.index[2] = int32_t(mixed->vertices.size() - 1);
    sliver.material = lonely;
    mixed->triangles.push_back(sliver);

    PlanetPageMapper mapper(nullptr, scene);
    BrushList list{{&empty, true}, {flat.get(), true}, {mixed.get(), true}, {left.get(), true}};
    mapper.setup(list, {});
    ASSERT_EQ(mapper.getAtoms().size(), 2u);
    EXPECT_EQ(mapper.getNextBias(), 1) << "no static decals";
    const PlanetPageMapper::Atom* m = nullptr;
    for (const PlanetPageMapper::Atom& a : mapper.getAtoms()) {
        EXPECT_FALSE(a.decalData);
        if (a.parts.size() > 1)
            m = &a;
    }
    ASSERT_TRUE(m);
    EXPECT_EQ(m->bounds, mixed->bounds);
    ASSERT_EQ(m->parts.size(), 3u) << "ground with its copy, both glasses, and the lonely material";
    size_t vertices = 0;
    for (const PlanetPageMapper::Atom::Part& p : m->parts) {
        vertices += p.vertices.size();
        if (p.material == lonely) {
            EXPECT_TRUE(p.vertices.empty());
            EXPECT_EQ(p.rect, Rect::empty());
        }
        if (p.material == ground) {
            EXPECT_EQ(p.vertices.size(), 3u * 6);
        }
    }
    EXPECT_EQ(vertices, 3u * 8);
}

TEST_F(PlanetPageMapperTest, StaticDecalsProjectOntoTheBrushesTheyMeet)
{
    PlanetPageMapper mapper(nullptr, scene);
    const std::vector<PlanetDecalDef> decals{
        decalOver(2, 4, paint, 7),                    // on the left brush only
        decalOver(8, 12, paint, 3),                   // across both
        decalOver(14, 16, paint, 5, true),            // base only, over the right brush, which is not base
        decalOver(2, 4, vorl::Material(), 9),         // no material
    };
    mapper.setup(brushes, decals);
    EXPECT_EQ(mapper.getNextBias(), 9 + 2) << "the highest static bias plus 2";
    ASSERT_EQ(mapper.getAtoms().size(), 2u);
    size_t placements = 0;
    for (const PlanetPageMapper::Atom& a : mapper.getAtoms()) {
        ASSERT_TRUE(a.decalData);
        bool isLeft = a.rect.maxX <= 0.5f;
        EXPECT_EQ(a.decalData->placements.size(), isLeft ? 2u : 1u);
        for (const PlanetPageMapper::DecalPlacement& p : a.decalData->placements) {
            ++placements;
            EXPECT_TRUE(p.material == paint);
            EXPECT_EQ(p.vertices.size() % 3, 0u);
            for (const PageVertex& v : p.vertices) {
                // Decal u is world x over 10, page x the brush's own.
                float worldX = isLeft ? v.x * 20 : (v.x - 0.5f) * 20 + 10;
                EXPECT_NEAR(v.u, worldX * 0.1f, 1e-5f);
            }
            EXPECT_TRUE(p.bias == 7 || p.bias == 3);
        }
    }
    EXPECT_EQ(placements, 3u);

    // A decal whose brush triangles all face away from its axis makes no
    // placement.
    auto downward = grid(0, 10, {0, 0, 0.5f, 1}, ground, 4, {0, 0, -1});
    PlanetPageMapper away(nullptr, scene);
    away.setup(BrushList{{downward.get(), true}}, std::vector<PlanetDecalDef>{decalOver(2, 4, paint, 1)});
    ASSERT_EQ(away.getAtoms().size(), 1u);
    EXPECT_FALSE(away.getAtoms()[0].decalData);
}

TEST_F(PlanetPageMapperTest, APageDrawsItsTrianglesThenItsDecalsByBias)
{
    PlanetPageMapper mapper(nullptr, scene);
    mapper.setup(brushes, std::vector<PlanetDecalDef>{decalOver(1, 9, paint, 8), decalOver(1, 9, rock, 2)});
    MemoryPagedBuffer buffer(1 << 16);
    std::vector<PageBatch> batches;

    // Outside every atom: nothing, and true.
    EXPECT_TRUE(mapper.mapPage({2, 2, 3, 3}, buffer.source(), batches));
    EXPECT_TRUE(batches.empty());
    EXPECT_EQ(buffer.requests, 0u);

    // A page inside the left brush: its ground triangles, then the rock
    // decal (bias 2), then the paint decal (bias 8).
    ASSERT_TRUE(mapper.mapPage({0.1f, 0.1f, 0.2f, 0.2f}, buffer.source(), batches));
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_TRUE(batches[0].material == ground);
    EXPECT_TRUE(batches[1].material == rock);
    EXPECT_TRUE(batches[2].material == paint);
    for (size_t i = 1; i < batches.size(); ++i)
        EXPECT_EQ(batches[i].firstVertex, batches[i - 1].firstVertex + 3 * batches[i - 1].triangleCount);
    for (const PageVertex& v : buffer.drawn(batches[0])) {
        EXPECT_GE(v.x, 0.0f);
        EXPECT_LE(v.x, 0.5f) << "left brush only";
    }
    // A page that only touches the left brush's edge from the right meets
    // the right brush alone.
    batches.clear();
    ASSERT_TRUE(mapper.mapPage({0.5f, 0.4f, 0.6f, 0.5f}, buffer.source(), batches));
    ASSERT_FALSE(batches.empty());
    for (const PageBatch& b : batches)
        EXPECT_TRUE(b.material == rock);
}

TEST_F(PlanetPageMapperTest, ChunkEdgesAndRefusals)
{
    // One brush, one material: 128 triangles over its half of the page.
    auto big = grid(0, 10, {0, 0, 0.5f, 1}, ground, 8);
    PlanetPageMapper mapper(nullptr, scene);
    mapper.setup(BrushList{{big.get(), true}}, {});
    const Rect page{0, 0, 0.5f, 1};
    struct Case {
        const char* name;
        uint64_t chunkSize, maxChunks, prefill;  // vertices already used in the first chunk
        bool answer;
        std::vector<uint64_t> triangles;  // per batch
    };
    const Case cases[] = {
        {"one chunk", 1000, 10, 0, true, {128}},
        // Grants of 100: 33 triangles each, the 100th vertex in no batch,
        // the rest from a fresh chunk.
        {"grants of 100", 100, 10, 0, true, {33, 33, 33, 29}},
        // Two free vertices left: that grant is discarded.
        {"two left", 1000, 10, 998, true, {128}},
        {"refused after the first chunk", 100, 1, 0, false, {33}},
        // Chunks of two vertices never hold a triangle: refused, not a spin.
        {"chunks of two", 2, 1000, 0, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPagedBuffer buffer(c.chunkSize, c.maxChunks);
        if (c.prefill) {
            PageChunk ignored;
            buffer.next(c.prefill, ignored);
        }
        std::vector<PageBatch> batches;
        EXPECT_EQ(mapper.mapPage(page, buffer.source(), batches), c.answer);
        std::vector<uint64_t> triangles;
        std::vector<PageVertex> drawn;
        for (const PageBatch& b : batches) {
            triangles.push_back(b.triangleCount);
            std::vector<PageVertex> d = buffer.drawn(b);
            drawn.insert(drawn.end(), d.begin(), d.end());
        }
        EXPECT_EQ(triangles, c.triangles);
        if (c.answer) {
            // Every triangle once, whole.
            EXPECT_EQ(drawn.size(), 3u * 128);
            std::vector<PageVertex> expected = mapper.getAtoms()[0].parts[0].vertices;
            auto less = [](const PageVertex& a, const PageVertex& b) {
                return std::tie(a.x, a.y, a.u, a.v) < std::tie(b.x, b.y, b.u, b.v);
            };
            std::sort(drawn.begin(), drawn.end(), less);
            std::sort(expected.begin(), expected.end(), less);
            EXPECT_EQ(drawn, expected);
        }
    }
}

TEST_F(PlanetPageMapperTest, DynamicDecalsFollowTheStaticOnesAndChangeBetweenPages)
{
    PlanetPageMapper mapper(nullptr, scene);
    mapper.setup(brushes, std::vector<PlanetDecalDef>{decalOver(1, 9, paint, 4)});
    EXPECT_EQ(mapper.getNextBias(), 6);
    auto placementOn = [&](const Rect& r, const vorl::Material& m) {
        PlanetPageMapper::DecalPlacement p;
        p.material = m;
        p.rect = r;
        p.vertices = {{r.minX, r.minY, 0, 0}, {r.maxX, r.minY, 1, 0}, {r.minX, r.maxY, 0, 1}};
        return p;
    };
    const Rect page{0.1f, 0.1f, 0.2f, 0.2f};
    int32_t first = mapper.addDecal(placementOn(page, rock));
    int32_t second = mapper.addDecal(placementOn(page, rock));
    EXPECT_NE(first, second);
    EXPECT_EQ(mapper.getNextBias(), 8) << "each dynamic decal takes the next bias";
    int32_t gone = mapper.addDecal(placementOn(page, ground));
    mapper.removeDecal(gone);  // added and removed before the next page: absent

    MemoryPagedBuffer buffer(1 << 16);
    std::vector<PageBatch> batches;
    ASSERT_TRUE(mapper.mapPage(page, buffer.source(), batches));
    // Ground triangles, the static paint decal, then both dynamic rock
    // decals in one batch (equal materials in one chunk).
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_TRUE(batches[1].material == paint);
    EXPECT_TRUE(batches[2].material == rock);
    EXPECT_EQ(batches[2].triangleCount, 2u);

    mapper.removeDecal(first);
    batches.clear();
    ASSERT_TRUE(mapper.mapPage(page, buffer.source(), batches));
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[2].triangleCount, 1u);
}

TEST_F(PlanetPageMapperTest, EachPassGetsItsOwnDecalBudget)
{
    PlanetPageMapper mapper(nullptr, scene);
    mapper.setup(brushes, {});
    const Rect crowded{0.1f, 0.1f, 0.2f, 0.2f}, quiet{0.6f, 0.6f, 0.7f, 0.7f};
    auto placementOn = [&](const Rect& r) {
        PlanetPageMapper::DecalPlacement p;
        p.material = paint;
        p.rect = r;
        p.vertices = {{r.minX, r.minY, 0, 0}, {r.maxX, r.minY, 1, 0}, {r.minX, r.maxY, 0, 1}};
        return p;
    };
    for (int i = 0; i <= PlanetPageMapper::kDynamicBudget; ++i)
        mapper.addDecal(placementOn(crowded));
    mapper.addDecal(placementOn(quiet));
    MemoryPagedBuffer buffer(uint64_t(1) << 20);
    std::vector<PageBatch> batches;
    // One chunk per decal: the crowded page spends the whole budget and ends
    // its pass.
    EXPECT_FALSE(mapper.mapPage(crowded, buffer.source(), batches));
    EXPECT_LE(mapper.getDynamicBudget(), 0);
    // The next pass starts with a full budget: its pages are drawn.
    for (int pass = 0; pass < 3; ++pass) {
        batches.clear();
        EXPECT_TRUE(mapper.mapPage(quiet, buffer.source(), batches)) << pass;
        EXPECT_FALSE(batches.empty());
    }
}

// The engine maps a pass of pages, then draws them and tells each one done:
// the next page starts a pass with the whole budget again, so pages that
// each spend most of it still draw on every pass.
TEST_F(PlanetPageMapperTest, APassEndsWhenTheEngineTellsItsPagesDone)
{
    PlanetPageMapper mapper(nullptr, scene);
    mapper.setup(brushes, {});
    const Rect page{0.1f, 0.1f, 0.2f, 0.2f};
    for (int i = 0; i < 3 * PlanetPageMapper::kDynamicBudget / 4; ++i) {
        PlanetPageMapper::DecalPlacement p;
        p.material = paint;
        p.rect = page;
        p.vertices = {{0.1f, 0.1f, 0, 0}, {0.2f, 0.1f, 1, 0}, {0.1f, 0.2f, 0, 1}};
        mapper.addDecal(std::move(p));
    }
    MemoryPagedBuffer buffer(uint64_t(1) << 22);
    vorl::ren::VTPageRequest done;
    for (int pass = 0; pass < 3; ++pass) {
        std::vector<PageBatch> batches;
        EXPECT_TRUE(mapper.mapPage(page, buffer.source(), batches)) << pass;
        EXPECT_EQ(mapper.getDynamicBudget(), PlanetPageMapper::kDynamicBudget / 4) << pass;
        mapper.pageDone(done);
    }
}

// Both page limits take effect at the next pass: a small vertex limit ends
// a pass at the page that spends it (the page still draws), a small decal
// limit likewise, and one held open never ends a pass.
TEST_F(PlanetPageMapperTest, ThePageLimitsBoundEachPassFromTheNextOne)
{
    const Rect page{0.1f, 0.1f, 0.2f, 0.2f};
    auto crowded = [&](PlanetPageMapper& mapper) {
        for (int i = 0; i < 8; ++i) {
            PlanetPageMapper::DecalPlacement p;
            p.material = paint;
            p.rect = page;
            p.vertices = {{0.1f, 0.1f, 0, 0}, {0.2f, 0.1f, 1, 0}, {0.1f, 0.2f, 0, 1}};
            mapper.addDecal(std::move(p));
        }
    };
    struct Case {
        const char* name;
        int32_t which, value;
        bool ends;
    };
    for (const Case& c : {Case{"three vertices", 0, 3, true}, Case{"four decal chunks", 1, 4, true},
                          Case{"vertices held open", 0, PlanetPageMapper::kPageLimitOpen, false},
                          Case{"decals held open", 1, PlanetPageMapper::kPageLimitOpen, false}}) {
        SCOPED_TRACE(c.name);
        PlanetPageMapper mapper(nullptr, scene);
        mapper.setup(brushes, {});
        crowded(mapper);
        EXPECT_EQ(mapper.getPageLimit(0), PlanetPageMapper::kVertexBudget);
        EXPECT_EQ(mapper.getPageLimit(1), PlanetPageMapper::kDynamicBudget);
        MemoryPagedBuffer buffer(uint64_t(1) << 20);
        std::vector<PageBatch> batches;
        mapper.setPageLimit(c.which, c.value);
        EXPECT_EQ(mapper.getPageLimit(c.which), c.value);
        // The pass under way keeps the limits it began with.
        EXPECT_TRUE(mapper.mapPage(page, buffer.source(), batches));
        vorl::ren::VTPageRequest done;
        mapper.pageDone(done);
        batches.clear();
        EXPECT_EQ(mapper.mapPage(page, buffer.source(), batches), !c.ends);
        EXPECT_FALSE(batches.empty()) << "the page that spends a limit still draws";
    }
}

TEST_F(PlanetPageMapperTest, ADecalProjectedOntoGeometryGetsAnIdOrSaysWhyNot)
{
    PlanetPageMapper mapper(nullptr, scene);
    mapper.setup(brushes, {});
    auto downward = grid(0, 10, {0, 0, 0.5f, 1}, ground, 4, {0, 0, -1});
    const PlanetDecalDef over = decalOver(2, 4, paint, 0);
    int observed = 0;
    const PlanetPageMapper::TriangleObserver observer = [&](const Rect&) { ++observed; };
    EXPECT_EQ(mapper.addDecal(over, *left, {{30, 30, -1}, {31, 31, 1}}, observer), 0) << "no triangle meets the box";
    EXPECT_EQ(observed, 0);
    EXPECT_EQ(mapper.addDecal(over, *downward, over.bounds, observer), -1) << "every triangle faces away";
    EXPECT_GT(observed, 0);
    observed = 0;
    const int32_t bias = mapper.getNextBias();
    const int32_t id = mapper.addDecal(over, *left, over.bounds, observer);
    EXPECT_GT(id, 0);
    EXPECT_GT(observed, 0);
    EXPECT_EQ(mapper.getNextBias(), bias + 1);
    // The next page under it draws it over the ground.
    MemoryPagedBuffer buffer(1 << 16);
    std::vector<PageBatch> batches;
    ASSERT_TRUE(mapper.mapPage({0.1f, 0.1f, 0.2f, 0.2f}, buffer.source(), batches));
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_TRUE(batches[1].material == paint);
    for (const PageVertex& v : buffer.drawn(batches[1]))
        EXPECT_NEAR(v.u, v.x * 20 * 0.1f, 1e-5f) << "decal u is world x over 10";
}

TEST_F(PlanetPageMapperTest, DecalsQueuedFromAnotherThreadArriveWhole)
{
    PlanetPageMapper mapper(nullptr, scene);
    mapper.setup(brushes, {});
    const Rect page{0.6f, 0.1f, 0.7f, 0.2f};
    constexpr int kDecals = 200;
    std::thread client([&] {
        for (int i = 0; i < kDecals; ++i) {
            PlanetPageMapper::DecalPlacement p;
            p.material = paint;
            p.rect = page;
            p.vertices = {{0.6f, 0.1f, 0, 0}, {0.7f, 0.1f, 1, 0}, {0.6f, 0.2f, 0, 1}};
            int32_t id = mapper.addDecal(std::move(p));
            if (i % 2)
                mapper.removeDecal(id);
        }
    });
    MemoryPagedBuffer buffer(uint64_t(1) << 20);
    std::vector<PageBatch> batches;
    for (int i = 0; i < 20; ++i) {
        batches.clear();
        EXPECT_TRUE(mapper.mapPage(page, buffer.source(), batches));
    }
    client.join();
    batches.clear();
    ASSERT_TRUE(mapper.mapPage(page, buffer.source(), batches));
    uint64_t decalTriangles = 0;
    for (const PageBatch& b : batches)
        if (b.material == paint)
            decalTriangles += b.triangleCount;
    EXPECT_EQ(decalTriangles, uint64_t(kDecals / 2));
}

}  // namespace
