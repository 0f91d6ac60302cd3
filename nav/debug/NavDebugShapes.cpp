/*
 * Turns debug shapes into geometry in two forms: triangle or line meshes built through a
 * PositionMeshBuilder, and polyline items added to a Canvas. The make functions each build a
 * finished mesh and can return null, while the add functions append to a builder or canvas the
 * caller owns, so many shapes can share one. Plain add functions draw in whatever material the
 * builder already has, and the colour variants set it for each line. Mesh and canvas arrows both
 * take their head from arrowBarbs, which treats the direction from the world origin to the tip as
 * up. Voxel shapes scale integer voxel positions by voxelSize, and the palette functions wrap
 * their index instead of failing.
 */
#include "nav/debug/NavDebugShapes.h"

#include <array>
#include <cmath>

#include "ky/Mat4.h"
#include "nav/NavSpec.h"
#include "nav/path/FlowCell.h"
#include "nav/path/Voxel.h"
#include "nav/path/VoxelPos.h"
#include "vorl/canvas/Canvas.h"
#include "vorl/geometry/ProceduralMeshes.h"
#include "vorl/render/Mesh.h"
#include "vorl/render/Renderer.h"

namespace nav {

using V3 = ky::Vec3<float>;

namespace {

// Added to a length before dividing, so a zero vector normalises to zero instead of NaN; for
// ordinary lengths it is too small to change the result.
constexpr float kFltMin = 1.1754944e-38f;

// Named colours as 0xRRGGBB, in table order.
constexpr std::array<uint32_t, kPaletteColors> kNamedColors = {
    0xF0F8FF, 0x00FFFF, 0x7FFFD4, 0xF0FFFF, 0xF5F5DC, 0xFFE4C4, 0x000000, 0xFFEBCD, 0x0000FF, 0x8A2BE2,  // AliceBlue..BlueViolet
    0xA52A2A, 0xDEB887, 0x5F9EA0, 0x7FFF00, 0xD2691E, 0xFF7F50, 0x6495ED, 0xFFF8DC, 0xDC143C, 0x00FFFF,  // Brown..Cyan
    0x00008B, 0x008B8B, 0xB8860B, 0xA9A9A9, 0x006400, 0xBDB76B, 0x8B008B, 0x556B2F, 0xFF8C00, 0x9932CC,  // DarkBlue..DarkOrchid
    0x8B0000, 0xE9967A, 0x8FBC8B, 0x483D8B, 0x2F4F4F, 0x00CED1, 0x9400D3, 0xFF1493, 0x00BFFF, 0x696969,  // DarkRed..DimGray
    0x1E90FF, 0xB22222, 0xFFFAF0, 0x228B22, 0xFF00FF, 0xDCDCDC, 0xF8F8FF, 0xFFD700, 0xDAA520, 0x808080,  // DodgerBlue..Gray
    0x008000, 0xADFF2F, 0xF0FFF0, 0xFF69B4, 0xCD5C5C, 0x4B0082, 0xFFFFF0, 0xF0E68C, 0xE6E6FA, 0xFFF0F5,  // Green..LavenderBlush
    0x7CFC00, 0xFFFACD, 0xADD8E6, 0xF08080, 0xE0FFFF, 0xFAFAD2, 0x90EE90, 0xD3D3D3, 0xFFB6C1, 0xFFA07A,  // LawnGreen..LightSalmon
    0x20B2AA, 0x87CEFA, 0x778899, 0xB0C4DE, 0xFFFFE0, 0x00FF00, 0x32CD32, 0xFAF0E6, 0xFF00FF, 0x800000,  // LightSeaGreen..Maroon
    0x66CDAA, 0x0000CD, 0xBA55D3, 0x9370DB, 0x3CB371, 0x7B68EE, 0x00FA9A, 0x48D1CC, 0xC71585, 0x191970,  // MediumAquamarine..MidnightBlue
    0xF5FFFA, 0xFFE4E1, 0xFFE4B5, 0xFFDEAD, 0x000080, 0xFDF5E6, 0x808000, 0x6B8E23, 0xFF6A00, 0xFF4500,  // MintCream..OrangeRed
    0xDA70D6, 0xEEE8AA, 0x98FB98, 0xAFEEEE, 0xDB7093, 0xFFEFD5, 0xFFDAB9, 0xCD853F, 0xFFC0CB, 0xDDA0DD,  // Orchid..Plum
    0xB0E0E6, 0x800080, 0xFF0000, 0xBC8F8F, 0x4169E1, 0x8B4513, 0xFA8072, 0xF4A460, 0x2E8B57, 0xFFF5EE,  // PowderBlue..SeaShell
    0xA0522D, 0xC0C0C0, 0x87CEEB, 0x6A5ACD, 0x708090, 0xFFFAFA, 0x00FF7F, 0x4682B4, 0xD2B48C, 0x008080,  // Sienna..Teal
    0xD8BFD8, 0xFF6347, 0x40E0D0, 0xEE82EE, 0xF5DEB3, 0xFFFFFF, 0xF5F5F5, 0xFFFF00, 0x9ACD32,            // Thistle..YellowGreen
};

// Alpha is passed separately so that a caller can keep the colour's own alpha or override it.
vorl::MaterialVector vec(const ky::Color& c, float a) { return {c.r, c.g, c.b, a}; }

void startLines(vorl::PositionMeshBuilder& b, const ky::Color& colour)
{
    b.setMaterial(makeLineMaterial(colour));
    b.setPrimitiveType(vorl::PrimitiveLines);
}

// Flushes first so that pending geometry reaches the mesh list. Only the first mesh is returned,
// so callers here keep one material and one primitive type per builder. The result is null when
// nothing was built.
ky::Ref<vorl::Mesh> firstMesh(vorl::PositionMeshBuilder& b)
{
    b.flush();
    const auto& meshes = b.getMeshes();
    return meshes.empty() ? nullptr : meshes.front();
}

ky::Ref<vorl::Mesh> solidBox(vorl::ren::Renderer& renderer, const vorl::Material& material, const V3& h)
{
    vorl::PositionMeshBuilder b(renderer.getMeshFactory(), false, 0, 0);
    b.setMaterial(material);
    b.setPrimitiveType(vorl::PrimitiveTriangles);
    // The cube's triangles face inward; swapping two corners turns them out.
    for (const auto& t : vorl::cubeTriangles()) {
        auto s = [&](const V3& p) { return V3{p.x * h.x, p.y * h.y, p.z * h.z}; };
        b.addTriangle(s(t[0]), s(t[2]), s(t[1]));
    }
    return firstMesh(b);
}

// The 12 edges of an axis-aligned box, corner pairs by bit (x 1, y 2, z 4).
template <class Fn> void boxEdges(const V3& mn, const V3& mx, Fn&& edge)
{
    auto corner = [&](int i) { return V3{(i & 1) ? mx.x : mn.x, (i & 2) ? mx.y : mn.y, (i & 4) ? mx.z : mn.z}; };
    static constexpr int kEdges[12][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}, {4, 5}, {5, 7},
                                          {7, 6}, {6, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const auto& e : kEdges)
        edge(corner(e[0]), corner(e[1]));
}

void voxelCell(const Voxel& voxel, float scale, V3& mn, V3& mx)
{
    const float s = voxelSize();
    mn = V3{float(voxel.pos.x) * s, float(voxel.pos.y) * s, float(voxel.pos.z) * s};
    mx = mn + V3{s, s, s};
    if (scale != 1) {
        const V3 c = (mn + mx) * 0.5f;
        const float h = s * 0.5f * scale;
        mn = c - V3{h, h, h};
        mx = c + V3{h, h, h};
    }
}

ky::Ref<vorl::PolyLineItem> polyLine(std::vector<V3> points, const ky::Color& colour)
{
    ky::Ref<vorl::PolyLineItem> item(new vorl::PolyLineItem);
    item->points = std::move(points);
    item->colour = colour;
    return item;
}

}  // namespace

vorl::Material makeColorMaterial(const ky::Color& colour, float alpha)
{
    if (alpha < 1) {
        vorl::Material m = vorl::MaterialData::create("solid_unlit_transparent_nohdr");
        m.setVector("Color", vec(colour, alpha));
        return m;
    }
    vorl::Material m = vorl::MaterialData::create("solid");
    m.setVector("DiffuseColor", vec(colour, colour.a));
    return m;
}

vorl::Material makeLineMaterial(const ky::Color& colour)
{
    vorl::Material m = vorl::MaterialData::create("solid_unlit");
    m.setVector("Color", vec(colour, colour.a));
    return m;
}

// Takes the full edge length, unlike makeBoxMesh, which takes half extents: an edge of 2 becomes
// half extents of 1.
ky::Ref<vorl::Mesh> makeCubeMesh(vorl::ren::Renderer& renderer, const ky::Color& colour, float edge, float alpha)
{
    const float h = edge * 0.5f;
    return solidBox(renderer, makeColorMaterial(colour, alpha), V3{h, h, h});
}

ky::Ref<vorl::Mesh> makeBoxMesh(vorl::ren::Renderer& renderer, const ky::Color& colour, const V3& halfExtents,
                                float alpha)
{
    return solidBox(renderer, makeColorMaterial(colour, alpha), halfExtents);
}

ky::Ref<vorl::Mesh> makeSphereMesh(vorl::ren::Renderer& renderer, const ky::Color& colour, float radius, float alpha)
{
    vorl::MeshFactory* f = renderer.getMeshFactory();
    // The factory is dereferenced below, so a renderer without one yields a null mesh.
    if (!f)
        return nullptr;
    vorl::Material m = vorl::MaterialData::create("solid_unlit");
    m.setVector("Color", vec(colour, alpha));
    return vorl::buildWireSphereMesh(*f, m, radius);
}

ky::Ref<vorl::Mesh> makeLineMesh(vorl::ren::Renderer& renderer, const V3& from, const V3& to)
{
    vorl::PositionMeshBuilder b(renderer.getMeshFactory(), false, 0, 0);
    startLines(b, debugColor::kDeepOrange);
    b.addLine(from, to);
    return firstMesh(b);
}

ky::Ref<vorl::Mesh> makeArrowMesh(vorl::ren::Renderer& renderer, const V3& tail, const V3& tip, float barb,
                                  const ky::Color& colour)
{
    vorl::PositionMeshBuilder b(renderer.getMeshFactory(), false, 0, 0);
    startLines(b, colour);
    addArrow(b, tail, tip, barb);
    return firstMesh(b);
}

// Sets the material for every line so that colours can change within one builder. The builder
// keeps this colour afterwards, which matters to a later call that sets no material.
void addColorLine(vorl::PositionMeshBuilder& builder, const V3& a, const V3& b, const ky::Color& colour)
{
    builder.setMaterial(makeLineMaterial(colour));
    builder.setPrimitiveType(vorl::PrimitiveLines);
    builder.addLine(a, b);
}

// Sets no material, so the caller must have chosen one on the builder.
void addBoxOutline(vorl::PositionMeshBuilder& builder, const V3& min, const V3& max)
{
    builder.setPrimitiveType(vorl::PrimitiveLines);
    boxEdges(min, max, [&](const V3& a, const V3& b) { builder.addLine(a, b); });
}

void addColorBoxOutline(vorl::PositionMeshBuilder& builder, const V3& min, const V3& max, const ky::Color& colour)
{
    boxEdges(min, max, [&](const V3& a, const V3& b) { addColorLine(builder, a, b, colour); });
}

void addColorObbOutline(vorl::PositionMeshBuilder& builder, const ky::OBB& box, const ky::Color& firstFace,
                        const ky::Color& rest)
{
    // These pairs rely on the order of OBB::corners, which differs from the bit numbering in
    // boxEdges: 0 to 3 run round one face, 4 to 7 round the opposite one, and corner i + 4 faces
    // corner i. The first four edges must stay first, because e < 4 picks the firstFace colour.
    static constexpr int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                          {6, 7}, {7, 4}, {2, 6}, {3, 7}, {1, 5}, {0, 4}};
    V3 k[8];
    box.corners(k);
    for (int e = 0; e < 12; ++e)
        addColorLine(builder, k[kEdges[e][0]], k[kEdges[e][1]], e < 4 ? firstFace : rest);
}

// Computes the free ends of the two head lines, each barb long and swept back 45 degrees when the
// shaft is level. For tail (-3, 10, 0), tip (0, 10, 0) and barb 1, left is about (-0.71, 10,
// -0.71) and right (-0.71, 10, 0.71). Returns false and leaves both outputs untouched when tail
// equals tip.
bool arrowBarbs(const V3& tail, const V3& tip, float barb, V3& left, V3& right)
{
    const float l = ky::length(tail - tip);
    if (l == 0)
        return false;
    const V3 d = (tail - tip) / l;
    // Up is taken from the tip's position relative to the origin, so heads lie flat on the ground
    // of a planet centred there. If the shaft runs along up, or the tip is at the origin, the
    // cross products vanish: left falls on the shaft's line and right on the tip, so no head
    // shows.
    const V3 u = tip / (ky::length(tip) + kFltMin);
    const V3 v = ky::cross(d, u) + d;
    const V3 w = v / (ky::length(v) + kFltMin);
    left = tip + w * barb;
    // Crossing w with up turns it a quarter turn, which puts the second barb on the other side of
    // the shaft.
    right = tip - ky::cross(w, u) * barb;
    return true;
}

void addArrow(vorl::PositionMeshBuilder& builder, const V3& tail, const V3& tip, float barb)
{
    builder.setPrimitiveType(vorl::PrimitiveLines);
    builder.addLine(tail, tip);
    V3 left, right;
    if (arrowBarbs(tail, tip, barb, left, right)) {
        builder.addLine(left, tip);
        builder.addLine(right, tip);
    }
}

void addVoxelBox(vorl::PositionMeshBuilder& builder, const Voxel& voxel, float scale)
{
    V3 mn, mx;
    voxelCell(voxel, scale, mn, mx);
    addBoxOutline(builder, mn, mx);
}

void addColorVoxelBox(vorl::PositionMeshBuilder& builder, const Voxel& voxel, const ky::Color& colour, float scale)
{
    V3 mn, mx;
    voxelCell(voxel, scale, mn, mx);
    addColorBoxOutline(builder, mn, mx, colour);
}

// The three builders stand for three colours, and their materials must be set by the caller. The
// missing-direction flag is tested first, so such a cell goes to stuck whether or not its voxel is
// pathable. A zero direction leaves a line of no length without barbs.
void addFlowArrow(vorl::PositionMeshBuilder& stuck, vorl::PositionMeshBuilder& blocked,
                  vorl::PositionMeshBuilder& open, const Voxel& voxel, const FlowCell& cell)
{
    const float s = voxelSize();
    const V3 tail{float(voxel.pos.x) * s + s / 2, float(voxel.pos.y) * s + s / 2, float(voxel.pos.z) * s + s / 2};
    vorl::PositionMeshBuilder& b = (cell.flags & FlowCell::kNoDirection) ? stuck
                                   : voxel.isPathableFor(0)             ? open
                                                                        : blocked;
    addArrow(b, tail, tail + cell.direction * 3.0f, 1.0f);
}

void addCanvasArrow(vorl::Canvas& canvas, const V3& tail, const V3& tip, float barb)
{
    canvas.add(polyLine({tail, tip}, debugColor::kAzure));
    V3 left, right;
    if (arrowBarbs(tail, tip, barb, left, right)) {
        canvas.add(polyLine({left, tip}, debugColor::kAzure));
        canvas.add(polyLine({right, tip}, debugColor::kAzure));
    }
}

void addCanvasBoxOutline(vorl::Canvas& canvas, const V3& mn, const V3& mx, const ky::Color& colour)
{
    auto c = [&](int i) { return V3{(i & 1) ? mx.x : mn.x, (i & 2) ? mx.y : mn.y, (i & 4) ? mx.z : mn.z}; };
    // Round the bottom face, up, round the top face: ten points, nine edges.
    canvas.add(polyLine({c(0), c(1), c(3), c(2), c(0), c(4), c(5), c(7), c(6), c(4)}, colour));
    // The path above already holds the upright from corner 0 to 4, so these three bring its nine
    // edges to twelve with none drawn twice.
    canvas.add(polyLine({c(1), c(5)}, colour));
    canvas.add(polyLine({c(3), c(7)}, colour));
    canvas.add(polyLine({c(2), c(6)}, colour));
}

// Any n is valid because it wraps round the table. Channels are dimmed to 80 percent and alpha is
// fixed at 0.8: n = 8 reads 0x0000FF and gives (0, 0, 0.8, 0.8).
ky::Color paletteColor(uint32_t n)
{
    const uint32_t rgb = kNamedColors[n % kPaletteColors];
    const float r = float((rgb >> 16) & 0xFF) / 255.0f, g = float((rgb >> 8) & 0xFF) / 255.0f,
                b = float(rgb & 0xFF) / 255.0f;
    return ky::Color{0.8f * r, 0.8f * g, 0.8f * b, 0.8f};
}

ky::Color paletteEntry(const std::vector<ky::Color>& palette, size_t index)
{
    // Guards the modulo below against division by zero. With entries present the index wraps, so
    // index 7 in a palette of 5 gives entry 2.
    if (palette.empty())
        return debugColor::kNoPaletteEntry;
    return palette[index % palette.size()];
}

}  // namespace nav
