// PlanetSurface: a planet's ground as a grid of surface elements (Surfel),
// laid over the sphere by a cube-sphere mapping: six faces of N × N surfels,
// surfel (face, x, y) at index x + N·(y + N·face).
//
// Face f has the outward axis A = cubeFaceAxis(f), the in-face axis
// Q = cubeFaceAxis((f + 2) mod 6) along which x grows, and R = A × Q along
// which y grows. The first and last rows and columns of a face lie exactly on
// its edges, so border surfels of neighbouring faces share positions (each
// face keeps its own copies). Neighbour lookups go through
// vorl::CubeSphereGrid::cellIndex, which works on the (N - 1)² quads of a face
// and never names a surfel whose x or y is N - 1.
//
// The surfel vector is sized once, at construction, and never resized, so
// pointers and indices to surfels stay valid for the surface's life.
//
// Threads: no lock. The planet builder's thread owns it; the surfel jobs run
// one per face on the pool and touch their own face's surfels. The visits call
// their callbacks on the calling thread, one at a time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ky/AABB.h"
#include "ky/Color.h"
#include "ky/Mat3.h"
#include "ky/Mat4.h"
#include "ky/Random.h"
#include "ky/Vec.h"
#include "vorl/geometry/BVHTree.h"
#include "vorl/geometry/ManifoldGeometry.h"
#include "vorl/resources/Material.h"

namespace ky {
class Json;
}

namespace vorl {
class AsyncParallelForDriver;
class Profiler;
class SpecLib;
}  // namespace vorl

class Brush;
struct BrushSpec;
struct FeatureSpec;
struct PlanetBP;
struct TerrainBiomeSpec;

struct FeatureInstance {
    ky::Mat4 transform;                // the feature's world transform
    const FeatureSpec* spec = nullptr;  // owned by the spec library
};

// One surface element. A new one is all zero: numbers 0, pointers null, no
// features, an empty material.
struct Surfel {
    int32_t face = 0;  // cube face 0..5
    int32_t x = 0;     // column on the face, 0..N-1
    int32_t y = 0;     // row on the face, 0..N-1
    // World position, planet centre at the origin: radius·direction on the bare
    // sphere, direction·(radius + height·height_range) once heights are set.
    ky::Vec3<float> position{};
    ky::Vec3<float> direction{};  // unit vector from the centre through the surfel
    ky::Vec3<float> normal{};     // unit surface normal
    float height = 0;     // terrain height above radius, in units of height_range
    float elevation = 0;  // height relative to the water level, -1..1
    ky::Color color{0, 0, 0, 0};  // terrain vertex colour, RGBA 0..1
    // Distances over the surfel grid, world units: to the nearest surfel below
    // the water level (0 below it), to the nearest above it (0 above it), and
    // their difference, positive on land and negative under water.
    float distanceToWater = 0;
    float distanceToLand = 0;
    float waterDistance = 0;
    float biomeDistance = 0;  // distance to the nearest biome boundary
    float poleDistance = 0;   // surface distance to the nearer pole
    ky::Vec4<float> pendingWeight{};  // brush weight splatted in the current pass
    ky::Vec4<float> weight{};         // committed brush weight
    float layerMask = 0;  // 0..1, mask of the biome layer being placed; visitByLayerMask's key
    std::vector<FeatureInstance> features;
    const TerrainBiomeSpec* biome = nullptr;  // owned by the spec library
    vorl::Material material;  // the biome's terrain material
};

// World units per terrain chunk edge.
constexpr float TerrainChunkSize = 480.0f;

// Tangent frames at the four corners of a quad, in the order c00, c10, c01,
// c11: columns tangent, bitangent and normal, the normal being the corner's
// `normal`, or its `direction` with useDirection (water).
std::array<ky::Mat3, 4> quadCornerFrames(const Surfel& c00, const Surfel& c10, const Surfel& c01, const Surfel& c11,
                                         bool useDirection);

// The red channel of a water vertex: floor(-waterDistance / 128 × 255 + 0.5)
// limited to 0..255: 0 on land and at the shore, 255 from about 128 world
// units below it.
uint8_t waterDepthByte(float waterDistance);

// Calls faceJob(face) for the six cube faces: on the driver's threads when
// there is a driver, else in face order on this thread. Each job must touch
// only its own face's slots.
void forEachCubeFace(vorl::AsyncParallelForDriver* driver, const std::function<void(int32_t)>& faceJob);

class PlanetSurface {
public:
    using SurfelVisitor = std::function<void(PlanetSurface&, Surfel&, ky::Random&)>;
    using FeatureVisitor = std::function<void(const FeatureInstance&)>;

    // Sizes the grid from the parameters' radius and plate_size: 6·N² zeroed
    // surfels. Throws std::runtime_error with PlanetBP::gridError's text when
    // the grid is refused (a caller is expected to have validated first).
    explicit PlanetSurface(std::shared_ptr<const PlanetBP> params);
    ~PlanetSurface();
    PlanetSurface(const PlanetSurface&) = delete;
    PlanetSurface& operator=(const PlanetSurface&) = delete;

    int64_t surfelIndex(int32_t face, int32_t x, int32_t y) const
    {
        return int64_t(x) + int64_t(resolution) * (int64_t(y) + int64_t(resolution) * face);
    }
    Surfel& surfel(int32_t face, int32_t x, int32_t y) { return surfels[size_t(surfelIndex(face, x, y))]; }
    const Surfel& surfel(int32_t face, int32_t x, int32_t y) const
    {
        return surfels[size_t(surfelIndex(face, x, y))];
    }

    // Places every surfel on the sphere of `sphereRadius`: face, x, y,
    // direction and position = sphereRadius·direction. Rows are great-circle
    // arcs between equal-angle points of the face's two opposite edges, in
    // double precision. Other fields are left as they are. With a driver,
    // the faces are made on its threads.
    void genSurface(float sphereRadius, vorl::AsyncParallelForDriver* driver = nullptr);

    // Rebuilds surfelTree over the current positions: one point box per
    // surfel, primitive i = surfel i. A position holding NaN leaves its box
    // empty on that axis, so the tree skips that surfel.
    void updateBVH();

    // Calls `visit` once per surfel in descending layerMask order, fixed
    // before the first call, all calls sharing one ky::Random seeded with
    // `seed`. Equal keys come in an order fixed by the sort; NaN keys last.
    void visitByLayerMask(int32_t seed, const SurfelVisitor& visit);

    // Calls `visit` with every feature instance (face, then x, then y, then
    // list order) and logs the count at INFO: n + " features generated.".
    void forEachFeature(const FeatureVisitor& visit) const;

    // Surface queries and brush coverage (planet/csg/SurfaceQueries.cpp).
    // surfaceTriangles from the current surfel positions, with their
    // tree; until they are built heightAt answers -radius everywhere.
    void buildSurfaceGeometry();
    // Frees surfaceTriangles and surfelTree, which serve brushes alone
    // (placement, coverage, projection and surfel collection): heightAt then
    // answers -radius everywhere again and the surfel queries find nothing,
    // until buildSurfaceGeometry and updateBVH run again.
    void releaseBrushQueries();
    // Terrain height above `radius` along the direction of p, world units.
    float heightAt(const ky::Vec3<float>& p) const;
    // Adds value × the 3×3 kernel to pendingWeight of the surfel and its eight
    // neighbours, carried onto adjoining faces by the quad lookup. With
    // `touched`, the box is grown by the position of every surfel written.
    void splatWeight(const Surfel& s, const ky::Vec4<float>& value, ky::AABB* touched = nullptr);
    // Splats the brush's weight onto s when the brush covers it (always for
    // weightHard); true when it splatted. `inverse` takes planet space to the
    // brush spec's model space.
    bool applyBrushWeight(const Surfel& s, const Brush& brush, const ky::Mat4& inverse, ky::AABB* touched = nullptr);
    // applyBrushWeight for every surfel under the brush model's bounds placed
    // by `transform`; `touched` as splatWeight has it.
    void applyBrushCoverage(const Brush& brush, const ky::Mat4& transform, const ky::Mat4& inverse,
                            ky::AABB* touched = nullptr);
    // The summed pendingWeight (and weight with includeWeight) of the surfels
    // under a candidate brush of `spec` placed by `transform`, in the surfel
    // tree's walk order; with a driver, the casts of a large candidate run
    // on its threads and the sum is the same. `weighted`, when given, are
    // boxes that together hold the position of every surfel with some weight:
    // the walk passes over what lies outside them, where it would only have
    // summed zeros.
    void sampleBrushCoverage(ky::Vec4<float>& out, const BrushSpec& spec, bool includeWeight,
                             const ky::Mat4& transform, const ky::Mat4& inverse,
                             vorl::AsyncParallelForDriver* driver = nullptr,
                             const std::vector<ky::AABB>* weighted = nullptr) const;
    // Whether `threshold` is at least every component of the coverage
    // sampleBrushCoverage gives with the same arguments (false for a NaN
    // anywhere). Where no surfel under the candidate holds a negative
    // weight, the casts stop once a running sum passes the threshold.
    bool brushCoverageWithin(float threshold, const BrushSpec& spec, bool includeWeight, const ky::Mat4& transform,
                             const ky::Mat4& inverse, vorl::AsyncParallelForDriver* driver = nullptr,
                             const std::vector<ky::AABB>* weighted = nullptr) const;

    // Cuts the surfel grid into 6·a·a chunks, a = ceil(2·radius / chunkSize),
    // chunk (face, cx, cy) at cx + a·(cy + a·face), and makes each chunk's
    // quads two triangles with vertices of their own (diagonal c00 to c11,
    // counter-clockwise from outside), then closes every chunk with walls to
    // the planet centre (closeChunk) so each is a closed solid for the CSG.
    // `out` is resized to the chunk count; chunks without quads stay empty.
    // The chunks keep no triangle tree.
    // Runs in the profiler scope "Create Surface Meshes", the closing in
    // "Connectivity" inside it; with a driver the chunks are filled and
    // closed on its threads, each from its own quads, so they are the same
    // without.
    void createSurfaceMeshes(vorl::Profiler& profiler, float chunkSize,
                             std::vector<std::unique_ptr<vorl::ManifoldGeometry>>& out,
                             vorl::AsyncParallelForDriver* driver = nullptr) const;
    // Appends, for every open edge of every triangle that has a neighbour at
    // all, a triangle from the edge to the planet centre (no material, tag
    // 0). Needs the edge neighbours computed; the appended triangles are not
    // in the triangle tree and have no neighbours.
    static void closeChunk(vorl::ManifoldGeometry& geometry);
    // The edge neighbours vorl::ManifoldGeometry::computeEdgeNeighbors gives
    // the geometry, which needs no triangle tree here. Where every two
    // distinct corner positions lie 0.001 or more apart, every triangle has
    // three distinct corners and no directed edge occurs twice, a corner
    // matches only its own position and each edge at most one other
    // triangle, so the neighbours follow from the positions alone; any other
    // geometry is linked by computeEdgeNeighbors over a tree built for it.
    // The tree is not kept.
    static void linkChunk(vorl::ManifoldGeometry& geometry);

    // The water surface at radius + level·height_range in the chunks of
    // createSurfaceMeshes (chunk size TerrainChunkSize): two triangles for
    // every quad with a corner at or below the shore (waterDistance <= 0),
    // with the archetype's water material and each corner's depth byte in
    // the red channel. `out` is emptied and refilled; dry chunks stay empty.
    // Without an archetype that has water, every chunk stays empty. With a
    // driver the chunks are filled on its threads, each alike.
    void genWater(std::vector<std::unique_ptr<vorl::ManifoldGeometry>>& out, float level,
                  vorl::AsyncParallelForDriver* driver = nullptr) const;

    // The surface fields as the "surfels" object of a planet source: one
    // array per field ("height", "w_d", "biomeDistance", "poleDistance",
    // "elevation", "biomes") with an entry per surfel, non-finite distances
    // and elevations written as 1, and "biomeInfo" naming biome k by its spec
    // path; with features also "featureInfo" and "features" (index and
    // transform pairs). Biomes and features are numbered in first-seen order.
    // A surfel without a biome is written as biome -1, which reads back as
    // none. `out` becomes a new object.
    void writeSurfelJson(ky::Json& out, bool withFeatures) const;
    // Fills the surfels from such an object, each position raised by its
    // height, biomes and features loaded by path. An object that is no
    // object, has a field array of another length than the surfel count or
    // no "biomeInfo" array changes nothing. Indices out of range leave a
    // surfel without a biome or skip the feature entry; fields the JSON does
    // not hold (normal, distances to water and land, weights, layer mask) are
    // left as they are.
    void readSurfelJson(const ky::Json& surfels, vorl::SpecLib& specLibrary);

    int32_t resolution = 0;  // N, surfels per face edge
    float plateSize = 0;     // world units between neighbouring surfels (about)
    float radius = 0;        // world units
    std::vector<Surfel> surfels;  // 6·N·N, index x + N·(y + N·face)
    std::shared_ptr<const PlanetBP> params;  // kept alive by the surface
    vorl::BVHTree surfelTree;  // built by updateBVH; primitive i = surfel i; nodes only
    // Two triangles per surfel quad for ray casts, built by the surface
    // queries. Only corner positions are read, so the triangles are not
    // stored: quads (face, x, y) come face by face, x then y, and quad q
    // holds triangles 2q (corners c11, c01, c00) and 2q + 1 (c10, c11, c00),
    // tagged with c00's surfel index; corner i is surfel i's position when
    // the queries were built. The tree's primitive p is triangle p, its box
    // the triangle's grown by 0.1 as vorl::ManifoldGeometry's tree has it;
    // like that tree it keeps its nodes only.
    struct SurfaceTriangles {
        std::vector<ky::Vec3<float>> corners;
        vorl::BVHTree tree;
    };
    SurfaceTriangles surfaceTriangles;
    // The surfel indices of triangle p's corners a, b, c.
    void surfaceTriangle(uint64_t p, int32_t corners[3]) const;
    // The distance to the nearest surface triangle the ray hits, the least
    // of those vorl::rayCastTriangleTree over a geometry of those triangles
    // answers; +infinity when it hits none.
    float nearestSurfaceHit(const ky::Ray& ray) const;
};
