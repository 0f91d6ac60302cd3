// The shapes of the navigation debug view: colour materials, solid cubes and
// boxes, wire spheres, single lines and arrows as meshes of their own, and
// outlines, arrows, voxel boxes and flow arrows added to a position mesh
// builder or a canvas. Also the named-colour table the view draws sector and
// island colours from.
//
// Arrows are drawn for a planet centred at the origin: the two barbs lie in
// the plane of the shaft and the radial direction at the tip.
//
// Threads: whichever thread owns the builder, canvas or renderer passed in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ky/Color.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "vorl/canvas/MeshBuilder.h"
#include "vorl/geometry/OBB.h"
#include "vorl/resources/Material.h"

namespace vorl {
class Canvas;
class Mesh;
}  // namespace vorl

namespace vorl::ren {
class Renderer;
}

namespace nav {

struct FlowCell;
struct Voxel;

namespace debugColor {
constexpr ky::Color kWhite{1, 1, 1, 1};
constexpr ky::Color kRed{1, 0, 0, 1};
constexpr ky::Color kGreen{0, 1, 0, 1};
constexpr ky::Color kYellow{1, 1, 0, 1};
constexpr ky::Color kCyan{0, 1, 1, 1};
constexpr ky::Color kMagenta{1, 0, 1, 1};
constexpr ky::Color kBlack{0, 0, 0, 1};
constexpr ky::Color kAzure{0, 0.5f, 1, 1};
constexpr ky::Color kNavy{0, 0, 0.5f, 1};
constexpr ky::Color kOrange{1, 0.5f, 0, 1};
constexpr ky::Color kPaleYellow{1, 1, 0.5f, 1};
constexpr ky::Color kDarkGreen{0, 128 / 255.0f, 0, 1};
constexpr ky::Color kDeepOrange{1, 106 / 255.0f, 0, 1};
constexpr ky::Color kDarkViolet{148 / 255.0f, 0, 211 / 255.0f, 1};
// What an empty palette shows in place of an entry.
constexpr ky::Color kNoPaletteEntry{0.5f, 0.5f, 0.5f, 1};
}  // namespace debugColor

// Below alpha 1 an unlit transparent colour; at 1 the lit "solid" shader.
vorl::Material makeColorMaterial(const ky::Color& colour, float alpha);
// The unlit colour of lines and arrows.
vorl::Material makeLineMaterial(const ky::Color& colour);

// Meshes of their own; null when the renderer has no mesh factory.
ky::Ref<vorl::Mesh> makeCubeMesh(vorl::ren::Renderer& renderer, const ky::Color& colour, float edge, float alpha);
ky::Ref<vorl::Mesh> makeBoxMesh(vorl::ren::Renderer& renderer, const ky::Color& colour,
                                const ky::Vec3<float>& halfExtents, float alpha);
// Three circles of the radius in the XY, YZ and ZX planes.
ky::Ref<vorl::Mesh> makeSphereMesh(vorl::ren::Renderer& renderer, const ky::Color& colour, float radius, float alpha);
// One deep orange segment.
ky::Ref<vorl::Mesh> makeLineMesh(vorl::ren::Renderer& renderer, const ky::Vec3<float>& from,
                                 const ky::Vec3<float>& to);
ky::Ref<vorl::Mesh> makeArrowMesh(vorl::ren::Renderer& renderer, const ky::Vec3<float>& tail,
                                  const ky::Vec3<float>& tip, float barb, const ky::Color& colour);

// Builder shapes: the colour forms become the builder's material first.
void addColorLine(vorl::PositionMeshBuilder& builder, const ky::Vec3<float>& a, const ky::Vec3<float>& b,
                  const ky::Color& colour);
void addBoxOutline(vorl::PositionMeshBuilder& builder, const ky::Vec3<float>& min, const ky::Vec3<float>& max);
void addColorBoxOutline(vorl::PositionMeshBuilder& builder, const ky::Vec3<float>& min, const ky::Vec3<float>& max,
                        const ky::Color& colour);
// The 12 edges of an oriented box between its corners (ky::OBB::corners):
// the four of the first face (c0c1, c1c2, c2c3, c3c0) in `firstFace`, the
// other eight in `rest`.
void addColorObbOutline(vorl::PositionMeshBuilder& builder, const ky::OBB& box, const ky::Color& firstFace,
                        const ky::Color& rest);
// The shaft tail-tip and two barbs `barb` long; only the shaft when tail and
// tip coincide.
void addArrow(vorl::PositionMeshBuilder& builder, const ky::Vec3<float>& tail, const ky::Vec3<float>& tip,
              float barb);
// The voxel's cell outline, scaled about its centre.
void addVoxelBox(vorl::PositionMeshBuilder& builder, const Voxel& voxel, float scale);
void addColorVoxelBox(vorl::PositionMeshBuilder& builder, const Voxel& voxel, const ky::Color& colour, float scale);
// A 3-long arrow along the cell's direction from the voxel centre, into the
// stuck builder (no direction found), the open one (pathable for land-small)
// or the blocked one.
void addFlowArrow(vorl::PositionMeshBuilder& stuck, vorl::PositionMeshBuilder& blocked,
                  vorl::PositionMeshBuilder& open, const Voxel& voxel, const FlowCell& cell);

// Canvas shapes: poly-line items.
void addCanvasArrow(vorl::Canvas& canvas, const ky::Vec3<float>& tail, const ky::Vec3<float>& tip, float barb);
void addCanvasBoxOutline(vorl::Canvas& canvas, const ky::Vec3<float>& min, const ky::Vec3<float>& max,
                         const ky::Color& colour);

// The two barb ends of an arrow (the barbs run from them to the tip); false
// for a shaft of length 0.
bool arrowBarbs(const ky::Vec3<float>& tail, const ky::Vec3<float>& tip, float barb, ky::Vec3<float>& left,
                ky::Vec3<float>& right);

// Entries of the named-colour table.
constexpr size_t kPaletteColors = 139;
// 0.8 x entry (n mod 139), all four channels.
ky::Color paletteColor(uint32_t n);
// Entry `index` of a drawer palette taken modulo its size (sector ids and
// island positions run past it); an empty palette gives one fixed colour.
ky::Color paletteEntry(const std::vector<ky::Color>& palette, size_t index);

}  // namespace nav
