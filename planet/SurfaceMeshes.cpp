// The meshes made from a planet's surfel grid: the closed terrain chunks the
// CSG starts from, and the water surface in the same chunk layout.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <utility>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "ky/Color.h"
#include "ky/Heap.h"
#include "vorl/threads/EachItem.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetSurface.h"
#include "planet/csg/PositionKeys.h"
#include "planet/specs/PlanetArchetypeSpec.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

// The chunk layout shared by terrain and water: a chunks per face edge, c
// surfels per chunk edge.
struct ChunkLayout {
    int32_t a = 0;
    int32_t c = 0;

    ChunkLayout(float radius, float chunkSize, int32_t resolution)
    {
        float perEdge = std::ceil(2.0f * radius / chunkSize);
        // The radius is validated (PlanetBP::gridError) and the chunk size is
        // ours; this only keeps a broken caller from converting out of range.
        a = perEdge >= 1.0f && perEdge <= float(PlanetBP::kMaxTerrainChunksPerEdge) ? int32_t(perEdge) : 1;
        c = (resolution + a - 1) / a;
    }

    size_t count() const { return size_t(6) * size_t(a) * size_t(a); }
    int32_t chunkOf(int32_t q, int32_t n) const { return int32_t(std::floor(float(q) / float(n) * float(a))); }
    size_t index(int32_t face, int32_t cx, int32_t cy) const
    {
        return size_t(cx) + size_t(a) * (size_t(cy) + size_t(a) * size_t(face));
    }
};

void resetChunks(std::vector<std::unique_ptr<vorl::ManifoldGeometry>>& out, size_t count)
{
    out.clear();
    out.reserve(count);
    for (size_t i = 0; i < count; ++i)
        out.push_back(std::make_unique<vorl::ManifoldGeometry>(uint32_t(0)));
}

vorl::VertexP3N3G3B3C4T4 frameVertex(const ky::Vec3<float>& position, const ky::Mat3& frame)
{
    vorl::VertexP3N3G3B3C4T4 v;
    v.position = position;
    v.tangent = {frame.m[0], frame.m[1], frame.m[2]};
    v.binormal = {frame.m[3], frame.m[4], frame.m[5]};
    v.normal = {frame.m[6], frame.m[7], frame.m[8]};
    return v;
}

// Calls visit(face, x, y, c00, c10, c01, c11) for every quad of the grid,
// face by face, x outer and y inner: the order in which chunks receive their
// triangles, which the CSG and the renderer meshes inherit.
template <class Visit>
void forEachQuad(const PlanetSurface& surface, Visit&& visit)
{
    const int32_t n = surface.resolution;
    for (int32_t face = 0; face < 6; ++face)
        for (int32_t x = 0; x + 1 < n; ++x)
            for (int32_t y = 0; y + 1 < n; ++y)
                visit(face, x, y, surface.surfel(face, x, y), surface.surfel(face, x + 1, y),
                      surface.surfel(face, x, y + 1), surface.surfel(face, x + 1, y + 1));
}

// forEachQuad's quads chunk by chunk: visit(face, x, y, c00, c10, c01, c11)
// for each quad of a chunk in forEachQuad's order (x outer, y inner), so
// every chunk receives its triangles in the same order. With a driver the
// chunks are taken by its threads, one at a time: visit may touch only the
// quad's own chunk.
template <class Visit>
void forEachQuadByChunk(const PlanetSurface& surface, const ChunkLayout& layout, vorl::AsyncParallelForDriver* driver,
                        Visit&& visit)
{
    const int32_t n = surface.resolution;
    const size_t a = size_t(layout.a);
    // The quad rows of each chunk row: chunkOf never falls as q grows.
    std::vector<int32_t> begin(a, 0), end(a, 0);
    for (int32_t q = 0; q + 1 < n; ++q) {
        const size_t c = size_t(layout.chunkOf(q, n));
        if (end[c] == 0)
            begin[c] = q;
        end[c] = q + 1;
    }
    auto chunk = [&](size_t i) {
        const size_t cx = i % a, cy = i / a % a;
        const int32_t face = int32_t(i / (a * a));
        for (int32_t x = begin[cx]; x < end[cx]; ++x)
            for (int32_t y = begin[cy]; y < end[cy]; ++y)
                visit(face, x, y, surface.surfel(face, x, y), surface.surfel(face, x + 1, y),
                      surface.surfel(face, x, y + 1), surface.surfel(face, x + 1, y + 1));
    };
    forEachItem(driver, layout.count(), chunk);
}

// Reserves in each chunk room for exactly its quads (six vertices and two
// triangles each), counted from `takes(c00, c10, c01, c11)`, so that the
// chunks are filled without the slack of growing by appends.
template <class Takes>
void reserveQuads(const PlanetSurface& surface, const ChunkLayout& layout,
                  std::vector<std::unique_ptr<vorl::ManifoldGeometry>>& out, Takes&& takes)
{
    const int32_t n = surface.resolution;
    std::vector<size_t> quads(out.size(), 0);
    forEachQuad(surface, [&](int32_t face, int32_t x, int32_t y, const Surfel& c00, const Surfel& c10,
                             const Surfel& c01, const Surfel& c11) {
        if (takes(c00, c10, c01, c11))
            ++quads[layout.index(face, layout.chunkOf(x, n), layout.chunkOf(y, n))];
    });
    for (size_t i = 0; i < out.size(); ++i) {
        out[i]->vertices.reserve(6 * quads[i]);
        out[i]->triangles.reserve(2 * quads[i]);
        ky::adviseHugePages(out[i]->vertices);
        ky::adviseHugePages(out[i]->triangles);
    }
}

// Reserves in each terrain chunk room for its quads and for the walls that
// close it: a chunk of qx by qy quads, linked edge to edge, has 2·(qx + qy)
// open edges, each closed by one wall of three vertices. closeChunk then
// adds the walls in place instead of copying the chunk into an array of the
// final size (it still does for a chunk whose linking left other edges open).
void reserveTerrainChunks(const PlanetSurface& surface, const ChunkLayout& layout,
                          std::vector<std::unique_ptr<vorl::ManifoldGeometry>>& out)
{
    const int32_t n = surface.resolution;
    // The quad rows of each chunk row, in the chunks of forEachQuadByChunk.
    std::vector<size_t> rows(size_t(layout.a), 0);
    for (int32_t q = 0; q + 1 < n; ++q)
        ++rows[size_t(layout.chunkOf(q, n))];
    for (int32_t face = 0; face < 6; ++face)
        for (int32_t cy = 0; cy < layout.a; ++cy)
            for (int32_t cx = 0; cx < layout.a; ++cx) {
                const size_t qx = rows[size_t(cx)], qy = rows[size_t(cy)];
                const size_t quads = qx * qy;
                const size_t walls = quads > 0 ? 2 * (qx + qy) : 0;
                vorl::ManifoldGeometry& chunk = *out[layout.index(face, cx, cy)];
                chunk.vertices.reserve(6 * quads + 3 * walls);
                chunk.triangles.reserve(2 * quads + walls);
                ky::adviseHugePages(chunk.vertices);
                ky::adviseHugePages(chunk.triangles);
            }
}

// Appends quad (c00, c10, c01, c11) as the triangles (c11, c01, c00) and
// (c10, c11, c00): diagonal c00 to c11, both counter-clockwise seen from
// outside. vertex(surfel, frame) makes each corner; one frame call serves both.
template <class MakeVertex>
void addQuad(vorl::ManifoldGeometry& chunk, const Surfel& c00, const Surfel& c10, const Surfel& c01, const Surfel& c11,
             bool useDirection, const vorl::Material& material, MakeVertex&& vertex)
{
    std::array<ky::Mat3, 4> frames = quadCornerFrames(c00, c10, c01, c11, useDirection);
    vorl::VertexP3N3G3B3C4T4 v00 = vertex(c00, frames[0]), v10 = vertex(c10, frames[1]), v01 = vertex(c01, frames[2]),
                             v11 = vertex(c11, frames[3]);
    chunk.addTriangle(v11, v01, v00, material, 0);
    chunk.addTriangle(v10, v11, v00, material, 0);
}

}  // namespace

std::array<ky::Mat3, 4> quadCornerFrames(const Surfel& c00, const Surfel& c10, const Surfel& c01, const Surfel& c11,
                                         bool useDirection)
{
    const Surfel* corners[4] = {&c00, &c10, &c01, &c11};
    ky::Vec3<float> positions[4], normals[4];
    for (int k = 0; k < 4; ++k) {
        positions[k] = corners[k]->position;
        normals[k] = useDirection ? corners[k]->direction : corners[k]->normal;
    }
    std::array<ky::Mat3, 4> frames;
    vorl::computeQuadTangentFrames(positions, normals, frames.data());
    return frames;
}

uint8_t waterDepthByte(float waterDistance)
{
    float f = std::floor(waterDistance * (-1.0f / 128.0f) * 255.0f + 0.5f);
    if (!(f > 0.0f))  // NaN too
        return 0;
    return f >= 255.0f ? 255 : uint8_t(f);
}

void PlanetSurface::createSurfaceMeshes(vorl::Profiler& profiler, float chunkSize,
                                        std::vector<std::unique_ptr<vorl::ManifoldGeometry>>& out,
                                        vorl::AsyncParallelForDriver* driver) const
{
    vorl::ProfileScope zone(profiler, "Create Surface Meshes");
    const int32_t n = resolution;
    const ChunkLayout layout(radius, chunkSize, n);
    resetChunks(out, layout.count());
    reserveTerrainChunks(*this, layout, out);

    forEachQuadByChunk(*this, layout, driver, [&](int32_t face, int32_t x, int32_t y, const Surfel& c00,
                                                  const Surfel& c10, const Surfel& c01, const Surfel& c11) {
        const int32_t cx = layout.chunkOf(x, n), cy = layout.chunkOf(y, n);
        const float originX = float(cx * layout.c), originY = float(cy * layout.c), size = float(layout.c);
        vorl::Material material = c00.material;
        material.freeze();  // once for both triangles
        addQuad(*out[layout.index(face, cx, cy)], c00, c10, c01, c11, false, material,
                [&](const Surfel& s, const ky::Mat3& frame) {
                    vorl::VertexP3N3G3B3C4T4 v = frameVertex(s.position, frame);
                    ky::Color4b colour = ky::toColor4b(s.color);
                    v.colour[0] = colour.r;
                    v.colour[1] = colour.g;
                    v.colour[2] = colour.b;
                    v.colour[3] = colour.a;
                    v.texcoord0 = {2.0f * float(s.x), 2.0f * float(s.y)};
                    // Every corner measured from the quad's own chunk, so
                    // corners at chunk borders may lie just outside 0..1.
                    v.texcoord1 = {(float(s.x) - originX) / size, (float(s.y) - originY) / size};
                    return v;
                });
    });

    vorl::ProfileScope connectivity(profiler, "Connectivity");
    // Each chunk is linked and closed from its own triangles alone, so the
    // chunks come out the same whichever thread takes which.
    auto connect = [&out](size_t i) {
        vorl::ManifoldGeometry& chunk = *out[i];
        linkChunk(chunk);
        closeChunk(chunk);
    };
    // Handed out one chunk at a time: border chunks are smaller than the rest.
    forEachItem(driver, out.size(), connect);
}

namespace {

using position_keys::mix;
using position_keys::positionKey;
using position_keys::slotCountFor;

// The neighbours of computeEdgeNeighbors from the positions alone, or false
// (leaving the neighbours as they were) when the geometry is not one where
// the two must agree: see PlanetSurface::linkChunk.
bool linkByPositions(vorl::ManifoldGeometry& g)
{
    constexpr uint32_t kFree = ~0u;
    const size_t vertexCount = g.vertices.size();
    // Corner positions, numbered by value in first-seen order.
    std::vector<uint32_t> positionOf(vertexCount);
    std::vector<std::array<uint32_t, 3>> keys;
    std::vector<ky::Vec3<float>> distinct;
    {
        const size_t slots = slotCountFor(vertexCount);
        std::vector<uint32_t> table(slots, kFree);
        for (size_t v = 0; v < vertexCount; ++v) {
            const ky::Vec3<float>& p = g.vertices[v].position;
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
                return false;
            const std::array<uint32_t, 3> key = positionKey(p);
            size_t at = mix((uint64_t(key[0]) << 32 | key[1]) ^ mix(key[2])) & (slots - 1);
            while (table[at] != kFree && keys[table[at]] != key)
                at = (at + 1) & (slots - 1);
            if (table[at] == kFree) {
                table[at] = uint32_t(keys.size());
                keys.push_back(key);
                distinct.push_back(p);
            }
            positionOf[v] = table[at];
        }
    }
    // No two distinct positions within the neighbour search's tolerance: a
    // pair that close differs by less than 0.002 on x, so a sweep in x meets
    // every such pair. The test is the search's own.
    std::vector<std::pair<float, uint32_t>> alongX(distinct.size());
    for (uint32_t k = 0; k < alongX.size(); ++k)
        alongX[k] = {distinct[k].x, k};
    std::sort(alongX.begin(), alongX.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t k = 0; k < alongX.size(); ++k) {
        const ky::Vec3<float>& a = distinct[alongX[k].second];
        for (size_t j = k + 1; j < alongX.size(); ++j) {
            if (alongX[j].first - alongX[k].first >= 0.002f)
                break;
            if (ky::length(a - distinct[alongX[j].second]) < 0.001f)
                return false;
        }
    }
    // Every directed edge, listed under the position it leaves, by the
    // position it goes to; one that occurs twice leaves the linking to the
    // search. A grid position leaves six edges, and positions are numbered
    // as the triangles meet them, so the lists of neighbouring triangles lie
    // side by side: a table keyed by both numbers would scatter them.
    const size_t triangleCount = g.triangles.size();
    std::vector<std::array<uint32_t, 3>> corners(triangleCount);
    std::vector<uint32_t> first(distinct.size() + 1, 0);
    for (size_t i = 0; i < triangleCount; ++i) {
        const vorl::ManifoldTriangle& t = g.triangles[i];
        std::array<uint32_t, 3>& c = corners[i];
        for (int k = 0; k < 3; ++k) {
            const int32_t v = t.index[k];
            if (v < 0 || size_t(v) >= vertexCount)
                return false;
            c[size_t(k)] = positionOf[size_t(v)];
        }
        if (c[0] == c[1] || c[1] == c[2] || c[2] == c[0])
            return false;
        for (uint32_t from : c)
            ++first[from + 1];
    }
    for (size_t p = 1; p < first.size(); ++p)
        first[p] += first[p - 1];
    struct Edge {
        uint32_t to;
        int32_t triangle;
    };
    std::vector<Edge> edges(3 * triangleCount);
    {
        std::vector<uint32_t> next(first.begin(), first.end() - 1);
        for (size_t i = 0; i < triangleCount; ++i) {
            const std::array<uint32_t, 3>& c = corners[i];
            for (size_t k = 0; k < 3; ++k)
                edges[next[c[k]]++] = {c[(k + 1) % 3], int32_t(i)};
        }
    }
    for (size_t p = 0; p + 1 < first.size(); ++p) {
        Edge* const begin = edges.data() + first[p];
        Edge* const end = edges.data() + first[p + 1];
        // A handful each: inserted in place.
        for (Edge* e = begin + 1; e < end; ++e) {
            const Edge moved = *e;
            Edge* at = e;
            for (; at > begin && at[-1].to > moved.to; --at)
                *at = at[-1];
            *at = moved;
        }
        for (Edge* e = begin + 1; e < end; ++e)
            if (e[-1].to == e->to)
                return false;
    }
    auto triangleOf = [&](uint32_t from, uint32_t to) {
        const Edge* const end = edges.data() + first[from + 1];
        const Edge* e = std::lower_bound(static_cast<const Edge*>(edges.data() + first[from]), end, to,
                                         [](const Edge& a, uint32_t b) { return a.to < b; });
        return e != end && e->to == to ? e->triangle : -1;
    };
    for (size_t i = 0; i < triangleCount; ++i) {
        const std::array<uint32_t, 3>& c = corners[i];
        for (size_t k = 0; k < 3; ++k)
            g.triangles[i].neighbour[k] = triangleOf(c[(k + 1) % 3], c[k]);
    }
    return true;
}

}  // namespace

void PlanetSurface::linkChunk(vorl::ManifoldGeometry& geometry)
{
    if (linkByPositions(geometry))
        return;
    geometry.buildTriangleTree();
    geometry.computeEdgeNeighbors();
    // The tree served the neighbour search only: nothing casts into a chunk.
    geometry.triangleTree = vorl::BVHTree();
}

void PlanetSurface::closeChunk(vorl::ManifoldGeometry& geometry)
{
    // Room for exactly the walls first, unless the chunk was made with just
    // that room: a chunk grown by appends would keep up to twice its size.
    size_t walls = 0;
    for (const vorl::ManifoldTriangle& t : geometry.triangles)
        if (t.neighbour[0] >= 0 || t.neighbour[1] >= 0 || t.neighbour[2] >= 0)
            walls += size_t(t.neighbour[0] == -1) + size_t(t.neighbour[1] == -1) + size_t(t.neighbour[2] == -1);
    const bool exactRoom = geometry.vertices.capacity() - geometry.vertices.size() == 3 * walls &&
                           geometry.triangles.capacity() - geometry.triangles.size() == walls;
    if (!exactRoom) {
        std::vector<vorl::VertexP3N3G3B3C4T4> vertices;
        vertices.reserve(geometry.vertices.size() + 3 * walls);
        vertices.assign(geometry.vertices.begin(), geometry.vertices.end());
        geometry.vertices.swap(vertices);
        std::vector<vorl::ManifoldTriangle> triangles;
        triangles.reserve(geometry.triangles.size() + walls);
        triangles.assign(geometry.triangles.begin(), geometry.triangles.end());
        geometry.triangles.swap(triangles);
    }
    // The loop also meets the walls it appends; they have no neighbours and
    // are skipped.
    for (size_t i = 0; i < geometry.triangles.size(); ++i) {
        const vorl::ManifoldTriangle t = geometry.triangles[i];
        if (t.neighbour[0] < 0 && t.neighbour[1] < 0 && t.neighbour[2] < 0)
            continue;
        for (int k = 0; k < 3; ++k) {
            if (t.neighbour[k] != -1)
                continue;
            const vorl::VertexP3N3G3B3C4T4 p = geometry.vertices[size_t(t.index[k])];
            const vorl::VertexP3N3G3B3C4T4 q = geometry.vertices[size_t(t.index[(k + 1) % 3])];
            vorl::VertexP3N3G3B3C4T4 centre = p;
            centre.position = {0, 0, 0};
            centre.normal = ky::cross(q.position - p.position, -p.position).normalized();
            geometry.addTriangle(centre, q, p, vorl::Material(), 0);
        }
    }
}

void PlanetSurface::genWater(std::vector<std::unique_ptr<vorl::ManifoldGeometry>>& out, float level,
                             vorl::AsyncParallelForDriver* driver) const
{
    const int32_t n = resolution;
    const ChunkLayout layout(radius, TerrainChunkSize, n);
    resetChunks(out, layout.count());
    // The builder calls this only for archetypes with water; without an
    // archetype there is no water material, and no water.
    const PlanetArchetypeSpec* archetype = params->archetype;
    if (!archetype)
        return;
    vorl::Material material = archetype->waterMaterial;
    material.freeze();  // once, not per triangle
    const float waterRadius = radius + level * params->height_range;
    auto wet = [](const Surfel& c00, const Surfel& c10, const Surfel& c01, const Surfel& c11) {
        return !(c00.waterDistance > 0 && c10.waterDistance > 0 && c01.waterDistance > 0 && c11.waterDistance > 0);
    };
    reserveQuads(*this, layout, out, wet);

    forEachQuadByChunk(*this, layout, driver, [&](int32_t face, int32_t x, int32_t y, const Surfel& c00,
                                                  const Surfel& c10, const Surfel& c01, const Surfel& c11) {
        if (!wet(c00, c10, c01, c11))
            return;  // dry
        addQuad(*out[layout.index(face, layout.chunkOf(x, n), layout.chunkOf(y, n))], c00, c10, c01, c11, true, material,
                [&](const Surfel& s, const ky::Mat3& frame) {
                    vorl::VertexP3N3G3B3C4T4 v = frameVertex(s.direction * waterRadius, frame);
                    v.colour[0] = waterDepthByte(s.waterDistance);
                    return v;
                });
    });
}
