/*
 * Generates the geometry of a textured box, a line sphere, subdivided icosahedron spheres, a
 * finned sphere and a cube, and uploads it through a mesh factory. Pure functions compute
 * triangles, segments or vertices. Most builders feed these to IndexedVertices, which merges
 * byte-identical vertices and records 16-bit indices, and makeMesh turns the result into two
 * buffers and a one-group mesh. The box goes up as plain unindexed vertices, and the finned sphere
 * reaches its builder already indexed. Merging works only where shared corners are computed to the
 * same bits, so the generators' order of arithmetic matters as well as their shapes.
 */
#include "vorl/geometry/ProceduralMeshes.h"

#include "vorl/render/VertexFormat.h"
#include "vorl/resources/Material.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vorl {

using V3 = ky::Vec3<float>;

// Both vertex structs are uploaded as raw bytes, so their size has to equal the stride of the
// vertex format they are paired with.
static_assert(sizeof(BoxVertex) == 32);
// The exact size also rules out padding, whose indeterminate bytes would make BytesLess tell equal
// vertices apart.
static_assert(sizeof(PositionNormalVertex) == 24);

namespace {

// Vertices deduplicated on their exact bytes, numbered in order of first use.
template <class Vertex> struct BytesLess {
    // Any differing bit separates two vertices: 0.0 and -0.0 stay distinct here, while
    // PositionLess treats them as equal. The resulting order has no geometric meaning; it only has
    // to be consistent for the map.
    bool operator()(const Vertex& a, const Vertex& b) const { return std::memcmp(&a, &b, sizeof(Vertex)) < 0; }
};

template <class Vertex> struct IndexedVertices {
    std::vector<Vertex> vertices;
    std::vector<uint16_t> indices;
    // Maps each vertex to its place in vertices; the two grow together, so the size of vertices is
    // the next free number.
    std::map<Vertex, uint16_t, BytesLess<Vertex>> lookup;

    // Adding vertices X, Y, X leaves two entries in vertices and 0, 1, 0 in indices. Numbers are
    // 16 bits wide, so a mesh may hold at most 65536 distinct vertices.
    void add(const Vertex& v) {
        auto [it, inserted] = lookup.try_emplace(v, uint16_t(vertices.size()));
        if (inserted)
            vertices.push_back(v);
        indices.push_back(it->second);
    }
};

// The twelve unit vertices of the icosahedron: poles at -z and +z, two rings
// of five between them.
std::array<V3, 12> icosahedronVertices() {
    // The angle is 54 degrees. The steps below give d = 0.4472, the height of the rings, and e =
    // 0.8944, their radius; d² + e² = 1 puts the ring vertices on the unit sphere.
    const float a = std::cos(0.94247776f);
    const float b = 1.0f - 1.0f / (4.0f * (a * a));
    const float c = std::sqrt(b);
    const float h = 0.5f / a;
    float e = 1.0f / (c + 0.5f * h);
    const float d = e * h * 0.5f;
    // e changes meaning here, from a scale factor to the ring radius, so d has to be computed
    // before this line.
    e = e / (2.0f * a);

    std::array<V3, 12> v;
    v[0] = {0, 0, -1};
    for (int i = 1; i <= 5; ++i) {
        const float theta = float(i) * 1.2566371f;
        v[i] = {e * std::sin(theta), -e * std::cos(theta), -d};
    }
    for (int i = 6; i <= 10; ++i) {
        const float theta = float(i) * 1.2566371f;
        // Negating x and y turns this ring by 180 degrees, which with a spacing of 72 degrees
        // places its vertices midway between those of the lower ring.
        v[i] = {-e * std::sin(theta), e * std::cos(theta), d};
    }
    v[11] = {0, 0, 1};
    return v;
}

// Counter-clockwise seen from outside.
constexpr uint8_t kIcosahedronFaces[20][3] = {
    {0, 2, 1},  {0, 3, 2},  {0, 4, 3},  {0, 5, 4},  {0, 1, 5},  {1, 2, 9},  {2, 3, 10},
    {3, 4, 6},  {4, 5, 7},  {5, 1, 8},  {6, 4, 7},  {7, 5, 8},  {8, 1, 9},  {9, 2, 10},
    {10, 3, 6}, {6, 7, 11}, {7, 8, 11}, {8, 9, 11}, {9, 10, 11}, {10, 6, 11},
};

// Writes one component only, and so relies on a default-constructed V3 being zero in the other
// two.
V3 axis(int i, float length) {
    V3 v;
    v[i] = length;
    return v;
}

// vertexBytes must be the size of one element behind vertices and agree with format. Empty input,
// as from a wire sphere without segments, still creates both buffers, with zero counts and
// zero-length uploads.
ky::Ref<Mesh> makeMesh(MeshFactory& factory, int32_t format, const void* vertices, int32_t vertexCount,
                       int32_t vertexBytes, const std::vector<uint16_t>& indices, const Material& material,
                       int32_t primitiveType) {
    ky::Ref<VertexBuffer> vb = factory.createVertexBuffer(format, vertexCount, 0, 0);
    vb->setData(vertices, int64_t(vertexCount) * vertexBytes);
    ky::Ref<IndexBuffer> ib = factory.createIndexBuffer(IF_UInt16, int32_t(indices.size()), 0, 0);
    ib->setData(indices.data(), int64_t(indices.size()) * int64_t(sizeof(uint16_t)));
    // Every type other than PrimitiveLines is counted as a triangle list: 240 indices make 80
    // triangles, or 120 lines.
    const int32_t perPrimitive = primitiveType == PrimitiveLines ? 2 : 3;
    MeshMaterialGroup group;
    group.material = material;
    group.firstIndex = 0;
    group.primitiveCount = int32_t(indices.size()) / perPrimitive;
    group.primitiveType = primitiveType;
    return factory.createMesh(vb.get(), ib.get(), &group, 1);
}

ky::Ref<Mesh> makePositionMesh(MeshFactory& factory, const IndexedVertices<V3>& mesh, const Material& material,
                               int32_t primitiveType) {
    return makeMesh(factory, Position3, mesh.vertices.data(), int32_t(mesh.vertices.size()), int32_t(sizeof(V3)),
                    mesh.indices, material, primitiveType);
}

}  // namespace

std::array<BoxVertex, 36> boxVertices(const ky::AABB& box) {
    std::array<BoxVertex, 36> out;
    const V3 size = box.max - box.min;
    int k = 0;
    for (int f = 0; f < 6; ++f) {
        // a is the face's axis, and b and c follow it cyclically, so that b × c points along +a.
        // For f = 3 (-y) they are 1, 2 and 0.
        const int a = f / 2, b = (a + 1) % 3, c = (a + 2) % 3;
        const bool even = f % 2 == 0;
        const V3 n = axis(a, even ? 1.0f : -1.0f);
        V3 p0, u, v;
        if (even) {
            p0 = box.min + axis(a, size[a]);
            u = axis(b, size[b]);
            v = axis(c, size[c]);
        } else {
            // The negative face starts at the far end of c and runs back along it. Reversing that
            // one edge turns u × v to -a, which keeps the winding outward without a second vertex
            // order.
            p0 = box.min + axis(c, size[c]);
            u = axis(b, size[b]);
            v = axis(c, -size[c]);
        }
        // Two triangles share the diagonal from p0 to p0 + u + v; its ends are repeated because
        // the box has no index buffer.
        const BoxVertex quad[6] = {{p0, n, {0, 0}},         {p0 + u, n, {1, 0}}, {p0 + u + v, n, {1, 1}},
                                   {p0, n, {0, 0}},         {p0 + u + v, n, {1, 1}}, {p0 + v, n, {0, 1}}};
        for (const BoxVertex& q : quad)
            out[k++] = q;
    }
    return out;
}

int32_t wireSphereSegmentCount(float radius) {
    // Written as a negated comparison so that NaN, for which every comparison is false, is
    // rejected too.
    if (!(radius >= 0) || !std::isfinite(radius))
        return 0;
    const float t = std::trunc(radius);
    // The limit is tested while t is still a float, so a huge radius never reaches the integer
    // conversion. A radius of 4.7 gives 7 segments, 8.9 gives 11, and 9 or more gives 12.
    return t >= 9 ? 12 : int32_t(t) + 3;
}

std::vector<std::array<V3, 2>> wireSphereSegments(float r) {
    const int32_t count = wireSphereSegmentCount(r);
    if (count == 0)
        return {};
    const float step = 6.2831855f / float(count);
    std::vector<V3> circles[3];
    for (int32_t i = 0; i < count; ++i) {
        const float theta = float(i) * step;
        const float cs = std::cos(theta), sn = std::sin(theta);
        circles[0].push_back({r * cs, r * sn, 0});
        circles[1].push_back({0, r * cs, r * sn});
        circles[2].push_back({r * sn, 0, r * cs});
    }
    // Each circle is closed with its exact starting point instead of the cosine and sine of a full
    // turn, whose rounding would leave a tiny gap and an extra vertex after merging.
    circles[0].push_back({r, 0, 0});
    circles[1].push_back({0, r, 0});
    circles[2].push_back({0, 0, r});
    std::vector<std::array<V3, 2>> out;
    out.reserve(size_t(3 * count));
    for (const std::vector<V3>& points : circles)
        for (size_t i = 0; i + 1 < points.size(); ++i)
            out.push_back({points[i], points[i + 1]});
    return out;
}

std::array<Triangle, 80> subdividedIcosahedron(float radius) {
    const std::array<V3, 12> v = icosahedronVertices();
    std::array<Triangle, 80> out;
    int k = 0;
    for (const auto& f : kIcosahedronFaces) {
        const V3 A = v[f[0]], B = v[f[1]], C = v[f[2]];
        // The face across this edge adds the same two corners in the other order. Floating-point
        // addition is commutative, so both faces get a bit-identical midpoint, and the 12 corners
        // and 30 midpoints merge to 42 positions.
        const V3 q = (A + B).normalized();
        const V3 r = (B + C).normalized();
        const V3 s = (C + A).normalized();
        // Three corner triangles and the middle one, all keeping the winding of the parent.
        const Triangle split[4] = {{A, q, s}, {q, B, r}, {r, C, s}, {q, r, s}};
        for (const Triangle& t : split)
            out[k++] = {t[0] * radius, t[1] * radius, t[2] * radius};
    }
    return out;
}

void subdivideIcosahedronIndexed(std::vector<uint16_t>& indices, PositionIndexMap& positionMap, float radius) {
    for (const Triangle& t : subdividedIcosahedron(radius))
        for (const V3& p : t) {
            // The map's size is read before the insertion, so a new position gets the next number.
            // Neither container is cleared: a map that already has entries continues its
            // numbering, and indices are appended.
            auto [it, inserted] = positionMap.try_emplace(p, uint16_t(positionMap.size()));
            indices.push_back(it->second);
        }
}

FinnedSphere finnedSphere(float radius) {
    std::vector<uint16_t> indices;
    PositionIndexMap map;
    subdivideIcosahedronIndexed(indices, map, radius);
    // The map started empty, so its numbers run from 0 to size - 1 without holes, and inverting it
    // fills every slot.
    std::vector<V3> positions(map.size());
    for (const auto& [p, i] : map)
        positions[i] = p;
    const size_t triangleCount = indices.size() / 3;

    // Directed edge (from, to) -> position of its first index; the first
    // entry for a pair wins. The triangle across an edge holds it reversed.
    std::map<std::pair<uint16_t, uint16_t>, size_t> edges;
    // The stored value 3t + e gives back its triangle when divided by 3: entry 7 is edge 1 of
    // triangle 2.
    for (size_t t = 0; t < triangleCount; ++t)
        for (int e = 0; e < 3; ++e)
            edges.try_emplace({indices[3 * t + e], indices[3 * t + (e + 1) % 3]}, 3 * t + e);

    std::vector<V3> normals(triangleCount);
    for (size_t t = 0; t < triangleCount; ++t) {
        const V3& p0 = positions[indices[3 * t]];
        normals[t] = ky::cross(positions[indices[3 * t + 1]] - p0, positions[indices[3 * t + 2]] - p0).normalized();
    }
    // The normal across the edge from -> to; the closed sphere always has a
    // neighbour there, but a missing one falls back to the triangle's own.
    auto across = [&](size_t t, uint16_t from, uint16_t to) {
        // Looks up the edge reversed because neighbouring faces with the same winding run along
        // their shared edge in opposite directions.
        auto it = edges.find({to, from});
        return it == edges.end() ? normals[t] : normals[it->second / 3];
    };

    IndexedVertices<PositionNormalVertex> mesh;
    for (size_t t = 0; t < triangleCount; ++t) {
        const uint16_t ia = indices[3 * t], ib = indices[3 * t + 1], ic = indices[3 * t + 2];
        const V3 &A = positions[ia], &B = positions[ib], &C = positions[ic];
        const V3& N = normals[t];
        const V3 nab = across(t, ia, ib), nbc = across(t, ib, ic), nca = across(t, ic, ia);
        // The first row is the face, the others its fins. A fin has no area, since its first and
        // third vertices share a position and differ only in normal. The neighbour adds its own
        // fin for the same edge, and the two together form the quad joining both faces' copies of
        // that edge.
        const PositionNormalVertex tris[4][3] = {
            {{A, N}, {B, N}, {C, N}},
            {{B, N}, {A, N}, {B, nab}},
            {{C, N}, {B, N}, {C, nbc}},
            {{A, N}, {C, N}, {A, nca}},
        };
        for (const auto& tri : tris)
            for (const PositionNormalVertex& v : tri)
                mesh.add(v);
    }
    return {std::move(mesh.vertices), std::move(mesh.indices)};
}

std::array<Triangle, 12> cubeTriangles() {
    // P, Q, R, S of each face; triangles (P, Q, R) and (R, S, P).
    static constexpr float kFaces[6][4][3] = {
        {{1, -1, 1}, {-1, -1, 1}, {-1, 1, 1}, {1, 1, 1}},          // z = +1
        {{-1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}, {-1, 1, 1}},      // x = -1
        {{1, -1, -1}, {1, -1, 1}, {1, 1, 1}, {1, 1, -1}},          // x = +1
        {{1, 1, 1}, {-1, 1, 1}, {-1, 1, -1}, {1, 1, -1}},          // y = +1
        {{1, -1, -1}, {-1, -1, -1}, {-1, -1, 1}, {1, -1, 1}},      // y = -1
        {{1, 1, -1}, {-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}},      // z = -1
    };
    std::array<Triangle, 12> out;
    for (int f = 0; f < 6; ++f) {
        V3 c[4];
        for (int i = 0; i < 4; ++i)
            c[i] = {kFaces[f][i][0], kFaces[f][i][1], kFaces[f][i][2]};
        out[2 * f] = {c[0], c[1], c[2]};
        // Starting again at R and ending at P keeps the second triangle's winding the same as the
        // first's.
        out[2 * f + 1] = {c[2], c[3], c[0]};
    }
    return out;
}

ky::Ref<VertexBuffer> buildBoxVertexBuffer(MeshFactory& meshFactory, const ky::AABB& box) {
    const std::array<BoxVertex, 36> vertices = boxVertices(box);
    ky::Ref<VertexBuffer> vb = meshFactory.createVertexBuffer(Position3Normal3TexCoord2, 36, 0, 0);
    vb->setData(vertices.data(), int64_t(sizeof(vertices)));
    return vb;
}

// Consecutive segments share an end point, so a circle of n segments needs n vertices and 2n
// indices.
ky::Ref<Mesh> buildWireSphereMesh(MeshFactory& meshFactory, const Material& material, float radius) {
    IndexedVertices<V3> mesh;
    for (const auto& segment : wireSphereSegments(radius)) {
        mesh.add(segment[0]);
        mesh.add(segment[1]);
    }
    return makePositionMesh(meshFactory, mesh, material, PrimitiveLines);
}

ky::Ref<Mesh> buildSphereMesh(MeshFactory& meshFactory, const Material& material, float radius) {
    IndexedVertices<V3> mesh;
    for (const Triangle& t : subdividedIcosahedron(radius))
        for (const V3& p : t)
            mesh.add(p);
    return makePositionMesh(meshFactory, mesh, material, PrimitiveTriangles);
}

std::vector<Triangle> subdividedIcosahedron(float radius, int levels) {
    // Level n has 10·4^n + 2 positions: 40962 at level 6, which 16-bit indices can number, but
    // 163842 at level 7.
    levels = std::clamp(levels, 0, kMaxSphereLevels);
    const std::array<V3, 12> v = icosahedronVertices();
    std::vector<Triangle> faces;
    for (const auto& f : kIcosahedronFaces)
        faces.push_back({v[f[0]], v[f[1]], v[f[2]]});
    for (int level = 0; level < levels; ++level) {
        std::vector<Triangle> split;
        split.reserve(faces.size() * 4);
        for (const Triangle& t : faces) {
            // Midpoints are pushed out to the unit sphere at every level, before the next split
            // uses them. Level 1 yields the same triangles, in the same order, as the fixed
            // 80-triangle overload.
            const V3 q = (t[0] + t[1]).normalized();
            const V3 r = (t[1] + t[2]).normalized();
            const V3 s = (t[2] + t[0]).normalized();
            split.push_back({t[0], q, s});
            split.push_back({q, t[1], r});
            split.push_back({r, t[2], s});
            split.push_back({q, r, s});
        }
        faces = std::move(split);
    }
    // Scaling comes last, because the normalisation in each split would discard a radius applied
    // earlier.
    for (Triangle& t : faces)
        t = {t[0] * radius, t[1] * radius, t[2] * radius};
    return faces;
}

ky::Ref<Mesh> buildSphereMesh(MeshFactory& meshFactory, const Material& material, float radius, int levels) {
    IndexedVertices<V3> mesh;
    for (const Triangle& t : subdividedIcosahedron(radius, levels))
        for (const V3& p : t)
            mesh.add(p);
    return makePositionMesh(meshFactory, mesh, material, PrimitiveTriangles);
}

ky::Ref<Mesh> buildFinnedSphereMesh(MeshFactory& meshFactory, const Material& material, float radius) {
    const FinnedSphere sphere = finnedSphere(radius);
    // The material parameter is const, so freeze is called on a local copy, and that copy goes
    // into the mesh's group. The other builders pass their material on without freezing it.
    Material frozen = material;
    frozen.freeze();
    return makeMesh(meshFactory, Position3Normal3, sphere.vertices.data(), int32_t(sphere.vertices.size()),
                    int32_t(sizeof(PositionNormalVertex)), sphere.indices, frozen, PrimitiveTriangles);
}

// The 36 triangle corners merge to the cube's 8 positions; the vertices carry no normals that
// would keep the faces apart.
ky::Ref<Mesh> buildCubeMesh(MeshFactory& meshFactory, const Material& material) {
    IndexedVertices<V3> mesh;
    for (const Triangle& t : cubeTriangles())
        for (const V3& p : t)
            mesh.add(p);
    return makePositionMesh(meshFactory, mesh, material, PrimitiveTriangles);
}

}  // namespace vorl
