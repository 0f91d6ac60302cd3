// PageAtlas: the client's layout of a planet's brushes in its virtual
// texture. Each brush of the CSG result gets a rectangle sized from its
// surface area (about texelsPerUnit texels per world unit along its shorter
// side) with the aspect of its second texture coordinates; the rectangles
// are packed into one square texture, which the renderer's virtual-texture
// engine creates; then each brush's second coordinates are remapped into its
// rectangle, its biome colour written into its vertices and its materials
// swapped for the virtual texture's versions.
//
// The brush keeps its part as a BrushAtlasPlacement. The CSG's order per
// computation: allocateRect for every brush not yet placed, pack, placeRect
// for those brushes; later computations of the same brushes only apply again
// (their result geometries are rebuilt from the brushes' own vertices).
// A brush that comes after the pack (a crater, a brush of an edit) is placed
// by placeLate into the texture's room left over by the pack, so that no
// placed rectangle moves under the coordinates its brush keeps and the
// texture the page mapper draws stays.
//
// Limits: a pack whose side would pass the texture's limits (pagesWide x
// pageSize by pagesHigh x pageSize) is repacked at a lower texel density, and
// the new density logged, so that every rectangle lies inside the texture
// the renderer makes. A rectangle is cut to the limit before packing.
//
// Threads: the CSG computation's thread, after its parallel steps.
#pragma once

#include <cstdint>
#include <vector>

#include "ky/Color.h"
#include "ky/Ref.h"
#include "ky/Vec.h"

namespace vorl {
class ManifoldGeometry;
namespace ren {
class VirtualTexture;
class VirtualTextureEngine;
}  // namespace ren
}  // namespace vorl

class PageAtlas;

// Texels {x0, y0, x1, y1}, x1 and y1 exclusive. 64-bit, so that a used
// area grown past every limit cannot overflow before the limit check.
struct AtlasRect {
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int64_t width() const { return x1 - x0; }
    int64_t height() const { return y1 - y0; }
    bool empty() const { return x0 >= x1 || y0 >= y1; }
    bool operator==(const AtlasRect&) const = default;
};

// One brush's place in the atlas.
struct BrushAtlasPlacement {
    PageAtlas* atlas = nullptr;  // set once placed
    ky::Vec2<float> uvScale{1, 1};
    ky::Vec2<float> uvOffset{0, 0};
    AtlasRect atlasRect;
    // The rectangle's size per texel density (texels / texelsPerUnit), kept
    // for a repack at a lower density.
    ky::Vec2<float> unitSize{0, 0};
    // placeLate found no room even at one texel: it tries no more (and logs
    // once).
    bool noRoom = false;
};

class PageAtlas {
public:
    // The free-rectangle packer: a used area that grows when nothing fits.
    struct Packer {
        int64_t usedWidth = 0, usedHeight = 0;
        std::vector<AtlasRect> freeRects;
        // Moves `r` (at the origin) to its place.
        void insert(AtlasRect& r);
        // The same inside the free list alone: false (and `r` unmoved) when
        // no free rectangle holds it.
        bool insertFree(AtlasRect& r);
    };

    // The limits are pagesWide x pageSize by pagesHigh x pageSize texels.
    // `engine` may be null (no renderer): packs then make no texture.
    PageAtlas(vorl::ren::VirtualTextureEngine* engine, int32_t pagesWide, int32_t pagesHigh, int32_t textureParam,
              int32_t pageSize, float texelsPerUnit);
    ~PageAtlas();
    PageAtlas(const PageAtlas&) = delete;
    PageAtlas& operator=(const PageAtlas&) = delete;

    // Sizes and registers the brush's rectangle; nothing for a placed brush
    // or one whose material-carrying triangles span no world or coordinate
    // area.
    void allocateRect(BrushAtlasPlacement& brush, const vorl::ManifoldGeometry& resultGeometry);
    // Packs every registered rectangle and makes the texture; an empty
    // registry empties the atlas.
    void pack();
    // Maps the brush's coordinate box onto its rectangle and applies it;
    // nothing for a placed brush or one without a rectangle.
    void placeRect(BrushAtlasPlacement& brush, vorl::ManifoldGeometry& resultGeometry, const ky::Color* color);
    // Remaps the second coordinates by the brush's scale and offset, writes
    // `color` (when given) into every vertex and swaps each set material for
    // the texture's version. Nothing for a brush that is not placed.
    static void apply(const BrushAtlasPlacement& brush, vorl::ManifoldGeometry& resultGeometry,
                      const ky::Color* color);
    // A brush with no rectangle, after a pack that made a texture: sized
    // as allocateRect sizes it at the pack's density, halved until it fits
    // the room the pack left (down to one texel a side), registered, placed
    // and applied as placeRect does. Nothing moves, the texture stays.
    // False when the brush is placed already, spans no area, the atlas is
    // empty or no room is left (logged once per brush).
    bool placeLate(BrushAtlasPlacement& brush, vorl::ManifoldGeometry& resultGeometry, const ky::Color* color);
    // Drops the brushes' rectangles from the registry (their CSG is going):
    // a later pack must not reach them.
    void forget(const std::vector<const BrushAtlasPlacement*>& brushes);

    int32_t width = 0, height = 0;  // the packed size; equal once packed, 0 when empty
    int32_t maxWidth, maxHeight;
    int32_t textureParam;
    int32_t pageSize;
    int64_t margin;  // texels added to each rectangle's width and height while packing; at most 2^24
    float texelsPerUnit;
    float packedTexelsPerUnit;  // the density of the last pack; below texelsPerUnit after a repack
    float invWidth = 1, invHeight = 1;
    Packer packer;
    // The texture's room the last pack left, in the pack's coordinates
    // (margins included), inside the texture: what placeLate fills.
    std::vector<AtlasRect> spare;
    std::vector<BrushAtlasPlacement*> rects;  // registered since the last empty pack; not owned
    ky::Ref<vorl::ren::VirtualTexture> texture;

private:
    // Packs at `density`; false when the packed extent (in `needed`) passes
    // the limits.
    bool packAt(float density, int64_t& needed);
    // The rectangle's size per texel density for `g`; false (nothing set)
    // when its material-carrying triangles span no world or coordinate area.
    static bool measure(BrushAtlasPlacement& brush, const vorl::ManifoldGeometry& g);

    vorl::ren::VirtualTextureEngine* engine;
};
