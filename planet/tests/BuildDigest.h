// A digest of a built planet and of its navigation world, field by field, so
// that two builds (at other thread counts, or before and after a change to
// the builder) can be compared by one number: every surfel field, each
// brush's geometry, polygon lists and result mesh, the result brushes, and
// every voxel with its sector, islands, borders and cost records.
//
// Floats count by their bits (so -0.0 and 0.0 differ); pointers count by what
// they name (a spec by its path, a voxel by its index, a material by its
// shader and parameters), never by address; hash maps are walked in an order
// of their own keys. No gtest here: the benchmarks report the digest too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "ky/AABB.h"
#include "ky/Color.h"
#include "ky/Mat4.h"
#include "ky/Vec.h"
#include "nav/NavWorld.h"
#include "nav/path/Location.h"
#include "nav/path/PathGraph.h"
#include "nav/path/Voxel.h"
#include "planet/PlanetBuilder.h"
#include "planet/PlanetSurface.h"
#include "planet/csg/Brush.h"
#include "planet/csg/Csg.h"
#include "planet/specs/TerrainBiomeSpec.h"
#include "specs/FeatureSpec.h"
#include "vorl/geometry/CsgPolygon.h"
#include "vorl/geometry/ManifoldGeometry.h"
#include "vorl/resources/Material.h"

namespace build_digest {

// 64 bits over a stream of words: each word is mixed in by a multiply and a
// rotation, and the length closes the stream, so reordered or missing words
// change the result.
class Digest {
public:
    // From one given state, different words always lead to different states: the add, the xor, the
    // odd multiplier and the shifted xor can each be undone. Two streams that first differ at one
    // word therefore differ right after it, and can meet again only by a chance collision further
    // on.
    void word(uint64_t w)
    {
        h ^= w + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 29;
        ++words;
    }
    void u32(uint32_t v) { word(v); }
    // The cast to 32 bits first stops sign extension: -1 goes in as 0x00000000FFFFFFFF, the same
    // word u32 gives for those bits.
    void i32(int32_t v) { word(uint32_t(v)); }
    void f32(float v)
    {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        word(bits);
    }
    // Whole 8-byte words in the machine's byte order, then one closing word even when nothing is
    // left over. Eleven bytes give two words: the first eight bytes, then the last three with 11
    // in the top byte. An empty range gives a single zero word.
    void bytes(const void* data, size_t n)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            word(w);
        }
        uint64_t tail = 0;
        if (n > i)  // an empty part's data may be null
            std::memcpy(&tail, p + i, n - i);
        // At most seven bytes remain, so on a little-endian machine the top byte is free for the
        // length. It tells "abc" from "abc" followed by a zero byte, though it holds only the low
        // 8 bits of n.
        word(tail ^ (uint64_t(n) << 56));
    }
    void text(std::string_view s)
    {
        // The full length goes first, so the pair "ab", "c" does not read as "a", "bc".
        word(s.size());
        bytes(s.data(), s.size());
    }
    void vec(const ky::Vec2<float>& v) { f32(v.x), f32(v.y); }
    void vec(const ky::Vec3<float>& v) { f32(v.x), f32(v.y), f32(v.z); }
    void vec(const ky::Vec4<float>& v) { f32(v.x), f32(v.y), f32(v.z), f32(v.w); }
    void color(const ky::Color& c) { f32(c.r), f32(c.g), f32(c.b), f32(c.a); }
    void box(const ky::AABB& b) { vec(b.min), vec(b.max); }
    void mat(const ky::Mat4& m)
    {
        for (float f : m.m)
            f32(f);
    }

    // Leaves the running state alone, so it can be read midway and the stream continued.
    uint64_t value() const
    {
        uint64_t v = h ^ (words * 0xC4CEB9FE1A85EC53ull);
        v ^= v >> 33;
        v *= 0xFF51AFD7ED558CCDull;
        return v ^ (v >> 33);
    }

private:
    uint64_t h = 0x84222325CBF29CE4ull;
    uint64_t words = 0;
};

// A leading 0 or 1 keeps a missing material apart from one with no parameters.
inline void addMaterial(Digest& d, const vorl::Material& m)
{
    if (!m) {
        d.word(0);
        return;
    }
    d.word(1);
    d.text(m->shaderName());
    const vorl::MaterialParameters& p = m->parameters();
    for (const auto& [name, value] : p.vectors) {
        d.text(name);
        for (float f : value)
            d.f32(f);
    }
    for (const auto& [name, value] : p.matrices) {
        d.text(name);
        for (float f : value)
            d.f32(f);
    }
    for (const auto& [name, texture] : p.textures) {
        d.text(name);
        // A texture counts by its parameter name and by being set, not by which texture it is.
        d.word(texture ? 1 : 0);
    }
    d.word(m->flags());
}

// Fields are listed by hand, so one added to Surfel stays out of the digest until it is added here
// too.
inline void addSurfel(Digest& d, const Surfel& s)
{
    d.i32(s.face), d.i32(s.x), d.i32(s.y);
    d.vec(s.position), d.vec(s.direction), d.vec(s.normal);
    d.f32(s.height), d.f32(s.elevation);
    d.color(s.color);
    d.f32(s.distanceToWater), d.f32(s.distanceToLand), d.f32(s.waterDistance);
    d.f32(s.biomeDistance), d.f32(s.poleDistance);
    d.vec(s.pendingWeight), d.vec(s.weight);
    d.f32(s.layerMask);
    // The count goes before the entries, as for the other lists here, so that an entry cannot pass
    // for the field that follows it. The order of the features counts.
    d.word(s.features.size());
    for (const FeatureInstance& f : s.features) {
        d.mat(f.transform);
        d.text(f.spec ? std::string_view(f.spec->name) : std::string_view("<none>"));
    }
    d.text(s.biome ? std::string_view(s.biome->specPath) : std::string_view("<none>"));
    addMaterial(d, s.material);
}

inline void addGeometry(Digest& d, const vorl::ManifoldGeometry& g)
{
    // Padding bytes could differ between equal meshes. The check stops the compile when the vertex
    // changes size, so that hashing it as raw bytes is thought through again.
    static_assert(sizeof(vorl::VertexP3N3G3B3C4T4) == 68, "a vertex is hashed as its bytes");
    d.word(g.vertices.size());
    d.bytes(g.vertices.data(), g.vertices.size() * sizeof(vorl::VertexP3N3G3B3C4T4));
    d.word(g.triangles.size());
    for (const vorl::ManifoldTriangle& t : g.triangles) {
        // Neighbour links count as well as corners, so linking a mesh's edges changes the digest.
        // Compare planets either both before or both after the navigation pass.
        for (int k = 0; k < 3; ++k)
            d.i32(t.index[k]), d.i32(t.neighbour[k]);
        addMaterial(d, t.material);
        d.word(t.tag);
    }
    d.box(g.bounds);
}

inline void addPolygons(Digest& d, const vorl::CsgPolygonSet& set)
{
    d.word(set.polygons.size());
    for (const vorl::CsgPolygon& p : set.polygons) {
        for (const auto& v : p.vertex)
            d.vec(v);
        d.vec(p.normal);
        d.f32(p.d);
        d.word(p.sourceTriangle);
        d.word(p.label);
    }
    d.box(set.bounds);
}

inline uint64_t surfaceDigest(const PlanetSurface& surface)
{
    Digest d;
    d.f32(surface.plateSize), d.f32(surface.radius);
    d.word(surface.surfels.size());
    for (const Surfel& s : surface.surfels)
        addSurfel(d, s);
    return d.value();
}

// The brush's solid is not part of the digest, so a build that frees it early still matches one
// that keeps it.
inline void addBrush(Digest& d, const Brush& b)
{
    d.text(b.spec ? std::string_view(b.spec->specPath) : std::string_view("<none>"));
    d.i32(b.time), d.i32(b.lastTime);
    // One bit for each flag: a brush that is initialised, mirrored and uses its colour gives 1 + 8
    // + 256 = 265. The next free bit is 9.
    d.word(uint64_t(b.initialised) | uint64_t(b.changed) << 1 | uint64_t(b.weightHard) << 2 |
           uint64_t(b.mirrored) << 3 | uint64_t(b.flooded) << 4 | uint64_t(b.pathable) << 5 |
           uint64_t(b.mergeable) << 6 | uint64_t(b.noFeatures) << 7 | uint64_t(b.useColor) << 8);
    d.i32(int32_t(b.proj)), d.i32(int32_t(b.op)), d.i32(b.twinId);
    d.vec(b.weight), d.vec(b.weightScale);
    d.mat(b.transform);
    d.vec(b.position), d.vec(b.scale);
    d.f32(b.rotation), d.f32(b.height);
    d.color(b.color);
    addGeometry(d, b.geometry);
    addPolygons(d, b.polygons);
    addPolygons(d, b.visibleSet());
    addPolygons(d, b.hidden);
    addGeometry(d, b.resultGeometry);
    // Children count by their number alone.
    d.word(b.children.size());
}

inline uint64_t csgDigest(const Csg& csg)
{
    Digest d;
    d.word(csg.brushes.size());
    for (const auto& b : csg.brushes)
        addBrush(d, *b);
    d.word(csg.resultBrushes.size());
    for (const auto& r : csg.resultBrushes) {
        d.word(r->brushes.size());
        for (const Brush* b : r->brushes) {
            // Starts one past the last valid index, which then stands for a brush that is not in
            // the list: with 12 brushes, 0 to 11 are real and 12 means not found.
            uint64_t index = csg.brushes.size();
            for (size_t i = 0; i < csg.brushes.size(); ++i)
                if (csg.brushes[i].get() == b)
                    index = i;
            d.word(index);
        }
        // Beyond its list of brushes, whatever a result brush holds counts only through the mesh
        // it assembles into this scratch geometry.
        vorl::ManifoldGeometry merged(0);
        r->assemble(merged);
        addGeometry(d, merged);
    }
    return d.value();
}

// The surface, the terrain chunks and water pieces, the CSG and the radius
// range of a finished build.
inline uint64_t planetDigest(const PlanetBuilder& builder)
{
    Digest d;
    // Each part closes its own digest and enters here as one word, so when two planets differ,
    // comparing surfaceDigest and csgDigest narrows down where.
    d.word(builder.surface ? surfaceDigest(*builder.surface) : 0);
    d.word(builder.terrainChunks.size());
    for (const auto& g : builder.terrainChunks)
        addGeometry(d, *g);
    d.word(builder.waterGeometries.size());
    for (const auto& g : builder.waterGeometries)
        addGeometry(d, *g);
    d.word(builder.csg ? csgDigest(*builder.csg) : 0);
    d.f32(builder.minRadius), d.f32(builder.maxRadius), d.f32(builder.waterRadius);
    return d.value();
}

inline uint64_t navDigest(const nav::NavWorld& world)
{
    Digest d;
    const std::vector<nav::Voxel>& voxels = world.voxels;
    auto indexOf = [&](const nav::Voxel* v) { return uint64_t(world.voxelIndex(v)); };
    d.word(voxels.size());
    for (const nav::Voxel& v : voxels) {
        // Each coordinate is cut to 16 bits before the shift, so a negative one cannot spill into
        // the others: (-1, 2, 3) packs to 0x00030002FFFF.
        d.word(uint64_t(uint16_t(v.pos.x)) | uint64_t(uint16_t(v.pos.y)) << 16 | uint64_t(uint16_t(v.pos.z)) << 32);
        d.u32(v.sectorId);
        d.i32(v.sectorIndex);
        d.word(uint64_t(v.borderFlags) << 8 | v.flags);
        // Island 3 with cost 10 and flags 1 packs to 0x30A01. Cost and flags must each fit in 8
        // bits to stay apart.
        for (const nav::VoxelMoveEntry& e : v.moveEntries)
            d.word(uint64_t(uint32_t(e.smallIsland)) << 16 | uint64_t(e.cost) << 8 | e.flags);
        for (uint32_t n : v.neighbours)
            d.u32(n);
        // Cost records, in their list order.
        auto it = world.modifications.find(v.pos);
        // Looking records up voxel by voxel avoids the map's own order, which may differ between
        // equal worlds. All ones means no entry, and cannot be mistaken for an empty list, which
        // gives 0.
        if (it == world.modifications.end()) {
            d.word(~0ull);
            continue;
        }
        d.word(it->second.size());
        for (const nav::CostModification& m : it->second) {
            d.i32(m.ownerId);
            d.word(uint64_t(m.kind) << 8 | m.cost);
            d.word(m.moveTypes.size());
            // The element count is passed as a byte count, so this covers the whole list only
            // while a move type is one byte.
            d.bytes(m.moveTypes.data(), m.moveTypes.size());
        }
    }
    // Entries at positions without a voxel are never reached by the lookups above; the total at
    // least shows their number.
    d.word(world.modifications.size());

    const nav::PathGraphImpl* graph = world.pathGraph();
    if (!graph)
        return d.value();
    auto location = [&](const nav::Location& l) { d.u32(l.sector), d.i32(l.smallIsland); };
    d.word(graph->sectorsById.size());
    for (const ky::Ref<nav::Sector>& s : graph->sectorsById) {
        // An empty slot still adds a word. Sector ids go in as 32 bits, so none can equal this
        // 64-bit marker.
        if (!s) {
            d.word(~0ull);
            continue;
        }
        d.u32(s->id);
        d.i32(s->cell.x), d.i32(s->cell.y), d.i32(s->cell.z);
        d.word(s->voxels.size());
        for (const nav::Voxel* v : s->voxels)
            d.word(indexOf(v));
        d.word(s->borders.size());
        for (const ky::Ref<nav::Border>& b : s->borders) {
            d.u32(b->key.moveType);
            location(b->key.lo), location(b->key.hi);
            d.word(b->flags);
            d.word(b->centreVoxel ? indexOf(b->centreVoxel) : ~0ull);
            d.word(b->voxels.size());
            for (const nav::Voxel* v : b->voxels)
                d.word(indexOf(v));
        }
    }
    // Borders were hashed in full under their sectors; here their number is enough to show one
    // that no sector lists.
    d.word(graph->borders.size());
    for (size_t m = 0; m < graph->islandSets.size(); ++m) {
        // The set is copied and sorted because its own order may differ between equal graphs.
        // Large islands below keep their stored order, so that order has to be repeatable.
        std::vector<nav::Location> small(graph->islandSets[m].begin(), graph->islandSets[m].end());
        std::sort(small.begin(), small.end());
        // The flag sits above the 32-bit size: a set with 5 locations gives 0x100000005, and one
        // that is present but empty still differs from one that is absent.
        d.word(uint64_t(graph->hasIslandSet[m]) << 32 | small.size());
        for (const nav::Location& l : small)
            location(l);
        d.word(uint64_t(graph->hasLargeIslands[m]) << 32 | graph->largeIslands[m].size());
        for (const nav::LargeIsland& island : graph->largeIslands[m]) {
            d.word(island.locations.size());
            for (const nav::Location& l : island.locations)
                location(l);
        }
    }
    return d.value();
}

}  // namespace build_digest
