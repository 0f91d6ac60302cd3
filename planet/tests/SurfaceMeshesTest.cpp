// The terrain chunk meshes: the chunk layout, the vertices made from surfels,
// the triangles' order and winding, and the closing that makes every chunk a
// closed solid.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "planet/PlanetBP.h"
#include "planet/PlanetSurface.h"
#include "planet/specs/PlanetArchetypeSpec.h"
#include "vorl/geometry/ManifoldGeometry.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/resources/Material.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

using Chunks = std::vector<std::unique_ptr<vorl::ManifoldGeometry>>;

// A placed surface whose surfels have normals, a material and a colour, as
// the builder's phases leave them before the chunks are made.
std::unique_ptr<PlanetSurface> surfaceOf(float radius, float plateSize)
{
    auto bp = std::make_shared<PlanetBP>();
    bp->radius = radius;
    bp->plate_size = plateSize;
    auto surface = std::make_unique<PlanetSurface>(bp);
    surface->genSurface(radius);
    vorl::Material material = vorl::MaterialData::create("terrain_test");
    for (Surfel& s : surface->surfels) {
        // A gentle relief, so the chunks are no part of a sphere.
        float h = 1.0f + 0.02f * std::sin(float(s.x * 7 + s.y * 3 + s.face));
        s.position = s.direction * (radius * h);
        s.normal = s.direction;
        s.color = {0.25f, 0.5f, 0.75f, 1.0f};
        s.material = material;
    }
    return surface;
}

Chunks chunksOf(const PlanetSurface& surface, vorl::Profiler* profiler = nullptr)
{
    vorl::Profiler own;
    Chunks chunks;
    surface.createSurfaceMeshes(profiler ? *profiler : own, TerrainChunkSize, chunks);
    return chunks;
}

bool isTerrain(const vorl::ManifoldTriangle& t) { return bool(t.material); }

ky::Vec3<float> corner(const vorl::ManifoldGeometry& g, const vorl::ManifoldTriangle& t, int k)
{
    return g.vertices[size_t(t.index[k])].position;
}

TEST(SurfaceMeshesTest, ChunkCountsAndEveryQuadOnce)
{
    struct Case {
        float radius, plateSize;
        size_t chunks;
    } cases[] = {
        {240, 8, 6},    // a = 1: one chunk per face
        {400, 40, 24},  // a = 2
        {500, 25, 54},  // a = 3
        {100, 4, 6},
    };
    for (const Case& c : cases) {
        std::unique_ptr<PlanetSurface> surface = surfaceOf(c.radius, c.plateSize);
        Chunks chunks = chunksOf(*surface);
        ASSERT_EQ(chunks.size(), c.chunks) << c.radius;
        const int32_t n = surface->resolution;
        // Each quad once: two terrain triangles, six vertices of their own,
        // identified by the (face, x, y) of their first corner.
        std::map<std::tuple<int, int, int>, int> quads;
        size_t terrain = 0;
        for (size_t i = 0; i < chunks.size(); ++i) {
            int face = int(i / (c.chunks / 6));
            for (const vorl::ManifoldTriangle& t : chunks[i]->triangles) {
                if (!isTerrain(t))
                    continue;
                ++terrain;
                const vorl::VertexP3N3G3B3C4T4& last = chunks[i]->vertices[size_t(t.index[2])];  // c00 of both
                ++quads[{face, int(last.texcoord0.x / 2), int(last.texcoord0.y / 2)}];
            }
        }
        EXPECT_EQ(terrain, size_t(6) * size_t(n - 1) * size_t(n - 1) * 2) << c.radius;
        EXPECT_EQ(quads.size(), size_t(6) * size_t(n - 1) * size_t(n - 1));
        for (const auto& [quad, count] : quads)
            ASSERT_EQ(count, 2) << std::get<0>(quad) << ' ' << std::get<1>(quad) << ' ' << std::get<2>(quad);
    }
}

// The chunk coordinates (texcoord1) of quad (face 0, x, 0)'s corners, found in
// chunk `chunk`: {first corner's, second corner's}.
std::pair<float, float> chunkCoordinates(const Chunks& chunks, size_t chunk, int32_t x)
{
    for (const vorl::ManifoldTriangle& t : chunks[chunk]->triangles) {
        if (!isTerrain(t))
            continue;
        const vorl::VertexP3N3G3B3C4T4& c00 = chunks[chunk]->vertices[size_t(t.index[2])];
        if (c00.texcoord0.x != 2.0f * float(x) || c00.texcoord0.y != 0.0f)
            continue;
        // Triangle (c10, c11, c00): its first corner is c10.
        const vorl::VertexP3N3G3B3C4T4& first = chunks[chunk]->vertices[size_t(t.index[0])];
        if (first.texcoord0.x == 2.0f * float(x + 1) && first.texcoord0.y == 0.0f)
            return {c00.texcoord1.x, first.texcoord1.x};
    }
    ADD_FAILURE() << "quad " << x << " is not in chunk " << chunk;
    return {NAN, NAN};
}

TEST(SurfaceMeshesTest, QuadsGoToTheChunkOfTheirFirstCorner)
{
    {
        // N = 40, a = 2, c = 20: quad 19 is the last of chunk 0, whose
        // right corner (surfel 20) lies at chunk coordinate 1; quad 20 starts
        // chunk 1 at 0.
        std::unique_ptr<PlanetSurface> surface = surfaceOf(250, 12.5f);
        ASSERT_EQ(surface->resolution, 40);
        Chunks chunks = chunksOf(*surface);
        EXPECT_EQ(chunkCoordinates(chunks, 0, 19), (std::pair<float, float>{19.0f / 20.0f, 1.0f}));
        EXPECT_EQ(chunkCoordinates(chunks, 1, 20), (std::pair<float, float>{0.0f, 1.0f / 20.0f}));
    }
    {
        // N = 40, a = 3, c = 14: quad 27 falls in chunk 2 (floor(2.025)),
        // whose origin is 28, so its corners lie just outside 0..1.
        std::unique_ptr<PlanetSurface> surface = surfaceOf(500, 25);
        ASSERT_EQ(surface->resolution, 40);
        Chunks chunks = chunksOf(*surface);
        std::pair<float, float> coords = chunkCoordinates(chunks, 2, 27);
        EXPECT_FLOAT_EQ(coords.first, -1.0f / 14.0f);
        EXPECT_EQ(coords.second, 0.0f);
        EXPECT_FLOAT_EQ(chunkCoordinates(chunks, 1, 26).second, 13.0f / 14.0f);  // chunk 1 stops short of 1
    }
    {
        // N = 3, a = 3: two quads per row fill chunks 0 and 1; chunk 2 of
        // each row and the whole third row stay empty.
        std::unique_ptr<PlanetSurface> surface = surfaceOf(500, 400);
        Chunks chunks = chunksOf(*surface);
        ASSERT_EQ(chunks.size(), 54u);
        for (size_t i = 0; i < chunks.size(); ++i) {
            size_t cx = i % 3, cy = (i / 3) % 3;
            EXPECT_EQ(chunks[i]->triangles.empty(), cx == 2 || cy == 2) << i;
            if (cx == 2 || cy == 2) {
                EXPECT_TRUE(chunks[i]->vertices.empty());
            }
        }
    }
}

TEST(SurfaceMeshesTest, TerrainVerticesCarryTheSurfelFields)
{
    std::unique_ptr<PlanetSurface> surface = surfaceOf(100, 20);  // N = 10
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Surfel& s = surface->surfel(3, 0, 0);
    s.color = {1.5f, -0.5f, 0.5f, nan};
    Chunks chunks = chunksOf(*surface);
    // Quad (3, 0, 0) is the first of face 3's only chunk; its second
    // triangle (c10, c11, c00) ends in c00.
    const vorl::ManifoldGeometry& g = *chunks[3];
    ASSERT_GE(g.triangles.size(), 2u);
    const vorl::VertexP3N3G3B3C4T4& v = g.vertices[size_t(g.triangles[1].index[2])];
    EXPECT_EQ(v.position, s.position);
    EXPECT_LT(ky::length(v.normal - s.normal), 1e-6f);
    EXPECT_NEAR(ky::dot(v.tangent, v.normal), 0.0f, 1e-5f);
    EXPECT_NEAR(ky::dot(v.binormal, v.normal), 0.0f, 1e-5f);
    EXPECT_NEAR(ky::length(v.tangent), 1.0f, 1e-5f);
    // The tangent follows the row (x), the bitangent runs from row 1 to row 0.
    EXPECT_GT(ky::dot(v.tangent, surface->surfel(3, 1, 0).position - s.position), 0.0f);
    EXPECT_GT(ky::dot(v.binormal, s.position - surface->surfel(3, 0, 1).position), 0.0f);
    EXPECT_EQ(v.colour[0], 255);
    EXPECT_EQ(v.colour[1], 0);
    EXPECT_EQ(v.colour[2], 128);
    EXPECT_EQ(v.colour[3], 0);
    EXPECT_EQ(v.texcoord0, (ky::Vec2<float>{0, 0}));
    const vorl::VertexP3N3G3B3C4T4& c11 = g.vertices[size_t(g.triangles[1].index[1])];
    EXPECT_EQ(c11.texcoord0, (ky::Vec2<float>{2, 2}));
    EXPECT_EQ(c11.texcoord1, (ky::Vec2<float>{0.1f, 0.1f}));
    EXPECT_EQ(c11.colour[2], 191);  // 0.75 × 255 + 0.5 = 191.75
    EXPECT_TRUE(g.triangles[0].material.isFrozen());
}

TEST(SurfaceMeshesTest, AddTriangleStoresTheCornersReversed)
{
    vorl::ManifoldGeometry g(0u);
    vorl::VertexP3N3G3B3C4T4 a, b, c;
    a.position = {1, 0, 0};
    b.position = {0, 2, 0};
    c.position = {0, 0, -3};
    vorl::Material material = vorl::MaterialData::create("add_triangle_test");
    g.addTriangle(a, b, c, material, 77);
    g.addTriangle(g.vertices[0], g.vertices[1], g.vertices[2], vorl::Material(), 0);  // corners of its own
    ASSERT_EQ(g.vertices.size(), 6u);
    EXPECT_EQ(g.vertices[0].position, c.position);
    EXPECT_EQ(g.vertices[2].position, a.position);
    const vorl::ManifoldTriangle& t = g.triangles[0];
    EXPECT_EQ((std::vector<int32_t>{t.index[0], t.index[1], t.index[2]}), (std::vector<int32_t>{2, 1, 0}));
    EXPECT_EQ((std::vector<int32_t>{t.neighbour[0], t.neighbour[1], t.neighbour[2]}), (std::vector<int32_t>{-1, -1, -1}));
    EXPECT_EQ(t.tag, 77u);
    EXPECT_TRUE(t.material.isFrozen());
    EXPECT_FALSE(material.isFrozen()) << "the caller's handle is left alone";
    EXPECT_FALSE(g.triangles[1].material);
    EXPECT_EQ(g.vertices[5].position, c.position);
    EXPECT_EQ(g.bounds.min, (ky::Vec3<float>{0, 0, -3}));
    EXPECT_EQ(g.bounds.max, (ky::Vec3<float>{1, 2, 0}));
}

// Every chunk is a closed, outward-wound solid: each directed edge (by its
// corner positions) meets its reverse exactly once, terrain faces outward,
// and the enclosed volume is positive.
TEST(SurfaceMeshesTest, ClosedChunksAreOutwardWoundSolids)
{
    for (auto [radius, plateSize] : {std::pair{240.0f, 8.0f}, std::pair{500.0f, 25.0f}}) {
        std::unique_ptr<PlanetSurface> surface = surfaceOf(radius, plateSize);
        vorl::Profiler profiler;
        Chunks chunks = chunksOf(*surface, &profiler);
        for (size_t i = 0; i < chunks.size(); ++i) {
            const vorl::ManifoldGeometry& g = *chunks[i];
            using Key = std::array<float, 6>;
            std::map<Key, int> edges;
            double volume = 0;
            size_t walls = 0;
            for (const vorl::ManifoldTriangle& t : g.triangles) {
                ky::Vec3<float> p[3] = {corner(g, t, 0), corner(g, t, 1), corner(g, t, 2)};
                for (int k = 0; k < 3; ++k) {
                    const ky::Vec3<float>& from = p[k];
                    const ky::Vec3<float>& to = p[(k + 1) % 3];
                    ++edges[{from.x, from.y, from.z, to.x, to.y, to.z}];
                }
                ky::Vec3<double> a{p[0].x, p[0].y, p[0].z}, b{p[1].x, p[1].y, p[1].z}, c{p[2].x, p[2].y, p[2].z};
                volume += ky::dot(a, ky::cross(b, c)) / 6.0;
                if (isTerrain(t)) {
                    ASSERT_GT(ky::dot(ky::cross(p[1] - p[0], p[2] - p[0]), p[0]), 0.0f) << "terrain faces outward";
                } else {
                    ++walls;
                }
            }
            EXPECT_GT(walls, 0u) << i;
            for (const auto& [edge, count] : edges) {
                Key reverse{edge[3], edge[4], edge[5], edge[0], edge[1], edge[2]};
                auto it = edges.find(reverse);
                ASSERT_TRUE(it != edges.end() && it->second == count && count == 1) << "chunk " << i << " is open";
            }
            EXPECT_GT(volume, 0.0) << i;
        }
    }
}

// The chunks are made at their final size, walls included, and drop the
// tree of their neighbour search.
TEST(SurfaceMeshesTest, ChunksKeepNoRoomToGrowAndNoTree)
{
    for (auto [radius, plateSize] : {std::pair{240.0f, 8.0f}, std::pair{500.0f, 25.0f}}) {
        Chunks chunks = chunksOf(*surfaceOf(radius, plateSize));
        for (size_t i = 0; i < chunks.size(); ++i) {
            const vorl::ManifoldGeometry& g = *chunks[i];
            EXPECT_EQ(g.vertices.capacity(), g.vertices.size()) << i;
            EXPECT_EQ(g.triangles.capacity(), g.triangles.size()) << i;
            EXPECT_TRUE(g.triangleTree.nodes.empty()) << i;
        }
    }
}

// Terrain and water chunks filled and closed on driver threads hold the bytes
// the calling thread alone makes: the same vertices, and the same triangles
// in the same order. Three chunks per face edge, rows of uneven length.
TEST(SurfaceMeshesTest, ChunksMadeOnDriverThreadsAreTheSame)
{
    std::unique_ptr<PlanetSurface> surface = surfaceOf(700, 9);
    PlanetArchetypeSpec archetype;
    archetype.hasWater = true;
    archetype.waterMaterial = vorl::MaterialData::create("water_test");
    auto bp = std::make_shared<PlanetBP>(*surface->params);
    bp->archetype = &archetype;
    bp->height_range = 20;
    surface->params = bp;
    for (Surfel& s : surface->surfels)
        s.waterDistance = float((s.x * 5 + s.y * 3 + s.face) % 11) - 5.0f;  // wet and dry patches
    auto same = [](const Chunks& a, const Chunks& b) {
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) {
            SCOPED_TRACE(i);
            const vorl::ManifoldGeometry& x = *a[i];
            const vorl::ManifoldGeometry& y = *b[i];
            ASSERT_EQ(x.vertices.size(), y.vertices.size());
            EXPECT_EQ(std::memcmp(x.vertices.data(), y.vertices.data(),
                                  x.vertices.size() * sizeof(vorl::VertexP3N3G3B3C4T4)),
                      0);
            ASSERT_EQ(x.triangles.size(), y.triangles.size());
            for (size_t t = 0; t < x.triangles.size(); ++t) {
                const vorl::ManifoldTriangle &p = x.triangles[t], &q = y.triangles[t];
                EXPECT_TRUE(std::equal(p.index, p.index + 3, q.index) &&
                            std::equal(p.neighbour, p.neighbour + 3, q.neighbour) && p.tag == q.tag &&
                            bool(p.material) == bool(q.material) &&
                            (!p.material || p.material->shaderName() == q.material->shaderName()))
                    << t;
            }
        }
    };
    vorl::Profiler profiler;
    Chunks terrain, water;
    surface->createSurfaceMeshes(profiler, TerrainChunkSize, terrain);
    surface->genWater(water, 0.25f);
    ASSERT_EQ(terrain.size(), 6u * 9u);
    size_t wet = 0;
    for (const auto& g : water)
        wet += g->triangles.size();
    ASSERT_GT(wet, 0u);
    for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        vorl::AsyncParallelForDriver driver(threads);
        Chunks terrainOnThreads, waterOnThreads;
        surface->createSurfaceMeshes(profiler, TerrainChunkSize, terrainOnThreads, &driver);
        surface->genWater(waterOnThreads, 0.25f, &driver);
        same(terrainOnThreads, terrain);
        same(waterOnThreads, water);
    }
}

TEST(SurfaceMeshesTest, ProfilerScopesNest)
{
    std::unique_ptr<PlanetSurface> surface = surfaceOf(100, 20);
    vorl::Profiler profiler;
    chunksOf(*surface, &profiler);
    profiler.endFrame();
    const vorl::ProfileNode* frame = profiler.lastFrame();
    auto child = [](const vorl::ProfileNode* node, const char* name) -> const vorl::ProfileNode* {
        for (const auto& [key, value] : node->children)
            if (std::strcmp(key, name) == 0)
                return &value;
        return nullptr;
    };
    const vorl::ProfileNode* meshes = child(frame, "Create Surface Meshes");
    ASSERT_NE(meshes, nullptr);
    EXPECT_NE(child(meshes, "Connectivity"), nullptr);
    EXPECT_EQ(child(frame, "Connectivity"), nullptr);
}

}  // namespace

namespace {

// The neighbours the tree search gives a copy of `g`.
std::vector<std::array<int32_t, 3>> searchedNeighbours(const vorl::ManifoldGeometry& g)
{
    vorl::ManifoldGeometry copy(0u);
    copy.vertices = g.vertices;
    copy.triangles = g.triangles;
    copy.buildTriangleTree();
    copy.computeEdgeNeighbors();
    std::vector<std::array<int32_t, 3>> out;
    for (const vorl::ManifoldTriangle& t : copy.triangles)
        out.push_back({t.neighbour[0], t.neighbour[1], t.neighbour[2]});
    return out;
}

std::vector<std::array<int32_t, 3>> neighboursOf(const vorl::ManifoldGeometry& g)
{
    std::vector<std::array<int32_t, 3>> out;
    for (const vorl::ManifoldTriangle& t : g.triangles)
        out.push_back({t.neighbour[0], t.neighbour[1], t.neighbour[2]});
    return out;
}

// A w × h grid of quads at spacing 2 on a bumpy sheet, each quad two
// triangles with corners of their own, as a terrain chunk has them.
void fillGrid(vorl::ManifoldGeometry& g, int32_t w, int32_t h)
{
    auto at = [](int32_t x, int32_t y) {
        vorl::VertexP3N3G3B3C4T4 v;
        v.position = {2.0f * float(x), 2.0f * float(y), 0.3f * std::sin(float(x * 5 + y * 3))};
        return v;
    };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            g.addTriangle(at(x, y), at(x + 1, y), at(x + 1, y + 1), vorl::Material(), 0);
            g.addTriangle(at(x, y), at(x + 1, y + 1), at(x, y + 1), vorl::Material(), 0);
        }
}

}  // namespace

// Closing a chunk adds its walls in the room the chunk was made with when
// that is exactly the walls' room, and otherwise moves the chunk to arrays of
// exactly its closed size: the walls are the same either way, and no chunk
// keeps room it does not fill.
TEST(SurfaceMeshesTest, ClosingLeavesNoRoomWhateverRoomTheChunkHad)
{
    constexpr int32_t w = 5, h = 3;
    constexpr size_t walls = 2 * (w + h);
    auto closed = [](size_t wallRoom) {
        auto g = std::make_unique<vorl::ManifoldGeometry>(0u);
        g->vertices.reserve(6 * w * h + 3 * wallRoom);
        g->triangles.reserve(2 * w * h + wallRoom);
        fillGrid(*g, w, h);
        PlanetSurface::linkChunk(*g);
        PlanetSurface::closeChunk(*g);
        return g;
    };
    const auto plain = closed(0);
    ASSERT_EQ(plain->triangles.size(), 2 * w * h + walls);
    for (size_t room : {walls - 1, walls, walls + 1}) {
        const auto g = closed(room);
        EXPECT_EQ(g->vertices.capacity(), g->vertices.size()) << room;
        EXPECT_EQ(g->triangles.capacity(), g->triangles.size()) << room;
        ASSERT_EQ(g->vertices.size(), plain->vertices.size()) << room;
        EXPECT_EQ(std::memcmp(g->vertices.data(), plain->vertices.data(),
                              g->vertices.size() * sizeof(vorl::VertexP3N3G3B3C4T4)),
                  0)
            << room;
        ASSERT_EQ(g->triangles.size(), plain->triangles.size()) << room;
        for (size_t i = 0; i < g->triangles.size(); ++i) {
            const vorl::ManifoldTriangle& a = g->triangles[i];
            const vorl::ManifoldTriangle& b = plain->triangles[i];
            EXPECT_TRUE(std::equal(a.index, a.index + 3, b.index) &&
                        std::equal(a.neighbour, a.neighbour + 3, b.neighbour))
                << room << " " << i;
        }
    }
}

// Linking a chunk by its positions gives the neighbours of the tree search,
// also where corners that are not the same lie closer than its tolerance,
// where an edge is shared by more than two triangles, where a triangle has a
// repeated corner or a corner off the grid is not finite: those are linked
// by the search itself.
TEST(SurfaceMeshesTest, ChunksAreLinkedAsTheNeighbourSearchLinksThem)
{
    struct Case {
        const char* name;
        void (*change)(vorl::ManifoldGeometry&);
    };
    const Case cases[] = {
        {"a plain grid", [](vorl::ManifoldGeometry&) {}},
        {"a corner moved 0.0004 off its neighbours' copies",
         [](vorl::ManifoldGeometry& g) { g.vertices[7].position.y += 0.0004f; }},
        {"a corner moved 0.0015 off its neighbours' copies",
         [](vorl::ManifoldGeometry& g) { g.vertices[7].position.x += 0.0015f; }},
        {"-0 against +0", [](vorl::ManifoldGeometry& g) {
             for (vorl::VertexP3N3G3B3C4T4& v : g.vertices)
                 if (v.position.x == 0.0f)
                     v.position.x = (&v - g.vertices.data()) % 2 ? -0.0f : 0.0f;
         }},
        {"an edge three triangles share", [](vorl::ManifoldGeometry& g) {
             const vorl::ManifoldTriangle t = g.triangles[4];
             g.addTriangle(g.vertices[size_t(t.index[2])], g.vertices[size_t(t.index[1])],
                           g.vertices[size_t(t.index[0])], vorl::Material(), 0);
             g.addTriangle(g.vertices[size_t(t.index[0])], g.vertices[size_t(t.index[1])],
                           g.vertices[size_t(t.index[2])], vorl::Material(), 0);
         }},
        {"a triangle with a repeated corner",
         [](vorl::ManifoldGeometry& g) { g.vertices[10].position = g.vertices[11].position; }},
        {"a corner that is not a number", [](vorl::ManifoldGeometry& g) { 
             g.vertices[20].position.z = std::numeric_limits<float>::quiet_NaN();
         }},
    };
    for (const Case& c : cases) {
        vorl::ManifoldGeometry g(0u);
        fillGrid(g, 9, 7);
        c.change(g);
        const auto expected = searchedNeighbours(g);
        PlanetSurface::linkChunk(g);
        EXPECT_EQ(neighboursOf(g), expected) << c.name;
        EXPECT_TRUE(g.triangleTree.nodes.empty()) << c.name;
    }

    // The chunks of a surface, before their walls.
    std::unique_ptr<PlanetSurface> surface = surfaceOf(240.0f, 8.0f);
    Chunks chunks = chunksOf(*surface);
    size_t linked = 0;
    for (const auto& chunk : chunks) {
        vorl::ManifoldGeometry g(0u);
        g.vertices = chunk->vertices;
        for (const vorl::ManifoldTriangle& t : chunk->triangles)
            if (isTerrain(t))
                g.triangles.push_back(t);
        const auto expected = searchedNeighbours(g);
        PlanetSurface::linkChunk(g);
        EXPECT_EQ(neighboursOf(g), expected);
        for (const auto& n : expected)
            linked += size_t(n[0] >= 0) + size_t(n[1] >= 0) + size_t(n[2] >= 0);
    }
    EXPECT_GT(linked, 0u);
}
