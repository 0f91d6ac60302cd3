/*
 * Gives brushes their own rectangles in one shared virtual texture and maps their second texture
 * coordinates into them. allocateRect measures and registers the brushes, pack then lays them out
 * together, lowering the density until they fit, and placeRect rewrites a geometry and its
 * materials through apply. After a pack, placeLate fits further brushes into `spare`, the room
 * that was left. The packer's free rectangles and used area are working state of one call, while
 * `rects` holds plain pointers to brushes that live elsewhere.
 */
#include "planet/PageAtlas.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "ky/Log.h"
#include "vorl/geometry/ManifoldGeometry.h"
#include "vorl/render/VirtualTexture.h"

namespace {

using V2 = ky::Vec2<float>;
using V3 = ky::Vec3<float>;

constexpr int64_t kMaxMargin = int64_t(1) << 24;
constexpr int kRepacks = 32;  // each shrinks the density by at least a tenth

int64_t powerOfTwoAtLeast(int64_t v)
{
    int64_t p = 1;
    while (p < v && p < (int64_t(1) << 31))
        p <<= 1;
    return p;
}

// The box of the second coordinates; max starts at the smallest positive
// float, not the lowest, as the page space never goes negative.
struct UvBox {
    V2 min{3.4028235e38f, 3.4028235e38f};
    V2 max{1.1754944e-38f, 1.1754944e-38f};
};

UvBox uvBoxOf(const vorl::ManifoldGeometry& g)
{
    UvBox b;
    // Vertices used only by triangles without a material count too, because apply maps them all
    // and each has to land inside the rectangle.
    for (const vorl::VertexP3N3G3B3C4T4& v : g.vertices) {
        b.min.x = std::min(b.min.x, v.texcoord1.x);
        b.min.y = std::min(b.min.y, v.texcoord1.y);
        b.max.x = std::max(b.max.x, v.texcoord1.x);
        b.max.y = std::max(b.max.y, v.texcoord1.y);
    }
    return b;
}

// Texels for `size` world units at `density`: at least 1, at most `limit`.
int64_t texels(float size, float density, int64_t limit)
{
    float t = std::ceil(size * density);
    // Written as a negation so that NaN also gives 1. The limit is compared as a float, before a
    // cast that would be undefined for huge values.
    if (!(t >= 1))
        return 1;
    return t >= float(limit) ? limit : int64_t(t);
}

}  // namespace

// Takes the free rectangle whose tighter side leaves the least over, or an exact fit at once. `r`
// comes in with its size and gets its place on success; on failure it is left as it was.
bool PageAtlas::Packer::insertFree(AtlasRect& r)
{
    const int64_t w = r.width(), h = r.height();
    size_t best = freeRects.size();
    int64_t bestScore = 0;
    for (size_t i = 0; i < freeRects.size(); ++i) {
        const AtlasRect& f = freeRects[i];
        if (f.width() < w || f.height() < h)
            continue;
        if (f.width() == w && f.height() == h) {
            r = f;
            freeRects[i] = freeRects.back();
            freeRects.pop_back();
            return true;
        }
        int64_t score = std::min(f.height() - h, f.width() - w);
        if (best == freeRects.size() || score < bestScore) {
            best = i;
            bestScore = score;
        }
    }
    if (best != freeRects.size()) {
        // A copy, because the slot is overwritten and push_back may move the list.
        const AtlasRect f = freeRects[best];
        r = {f.x0, f.y0, f.x0 + w, f.y0 + h};
        // The cut keeps the larger remainder whole: a 30 x 20 request in a free 100 x 60 leaves 70
        // and 40 over, so `right` is 70 x 60 and `under` 30 x 40. Exact fits have already
        // returned, so only `under` can be empty here, and only `right` in the other branch.
        if (f.height() == h || f.width() - w >= f.height() - h) {
            AtlasRect under{f.x0, f.y0 + h, f.x0 + w, f.y1}, right{f.x0 + w, f.y0, f.x1, f.y1};
            if (under.empty()) {
                freeRects[best] = right;
            } else {
                freeRects[best] = under;
                freeRects.push_back(right);
            }
        } else {
            AtlasRect right{f.x0 + w, f.y0, f.x1, f.y0 + h}, under{f.x0, f.y0 + h, f.x1, f.y1};
            if (right.empty()) {
                freeRects[best] = under;
            } else {
                freeRects[best] = right;
                freeRects.push_back(under);
            }
        }
        return true;
    }
    return false;
}

// Does not fail: without a fitting free rectangle the used area grows along its shorter side,
// which keeps it near square. packAt checks the limit afterwards.
void PageAtlas::Packer::insert(AtlasRect& r)
{
    if (insertFree(r))
        return;
    const int64_t w = r.width(), h = r.height();
    int64_t& W = usedWidth;
    int64_t& H = usedHeight;
    // A used area of 100 x 120 takes a 30 x 50 rectangle at (100, 0) and becomes 130 x 120, with
    // (100, 50) to (130, 120) left free. The free strips are cut from the old W and H, so those
    // change last.
    if (W < H) {
        r = {W, 0, W + w, h};
        if (h < H) {
            freeRects.push_back({W, h, W + w, H});
        } else if (h > H) {
            if (W > 0)
                freeRects.push_back({0, H, W, h});
            H = h;
        }
        W += w;
    } else {
        r = {0, H, w, H + h};
        if (w < W) {
            freeRects.push_back({w, H, W, H + h});
        } else if (w > W) {
            if (H > 0)
                freeRects.push_back({W, 0, w, H});
            W = w;
        }
        H += h;
    }
}

PageAtlas::PageAtlas(vorl::ren::VirtualTextureEngine* engine, int32_t pagesWide, int32_t pagesHigh,
                     int32_t textureParam, int32_t pageSize, float texelsPerUnit)
    : maxWidth(pagesWide * pageSize), maxHeight(pagesHigh * pageSize), textureParam(textureParam),
      pageSize(pageSize), texelsPerUnit(texelsPerUnit), packedTexelsPerUnit(texelsPerUnit), engine(engine)
{
    // 12 x 8 pages of 128 texels give 1536 / 128 = 12 and so a margin of 16 texels. No pages, or a
    // page size of 0 or below, give the largest margin.
    const int64_t quotient = pageSize > 0 ? std::max(maxWidth, maxHeight) / pageSize : 0;
    margin = quotient == 0 ? kMaxMargin : std::min(powerOfTwoAtLeast(quotient), kMaxMargin);
}

PageAtlas::~PageAtlas() = default;

void PageAtlas::allocateRect(BrushAtlasPlacement& brush, const vorl::ManifoldGeometry& g)
{
    if (brush.atlas || !measure(brush, g))
        return;
    const int64_t limit = std::max<int64_t>(1, std::max(maxWidth, maxHeight));
    brush.atlasRect = {0, 0, texels(brush.unitSize.x, texelsPerUnit, limit),
                       texels(brush.unitSize.y, texelsPerUnit, limit)};
    // The list holds the brush's address, so the brush has to stay where it is until forget drops
    // it.
    rects.push_back(&brush);
}

bool PageAtlas::measure(BrushAtlasPlacement& brush, const vorl::ManifoldGeometry& g)
{
    double worldArea = 0, uvArea = 0;
    for (const vorl::ManifoldTriangle& t : g.triangles) {
        if (!t.material)
            continue;
        const vorl::VertexP3N3G3B3C4T4 &a = g.vertices[size_t(t.index[0])], &b = g.vertices[size_t(t.index[1])],
                                       &c = g.vertices[size_t(t.index[2])];
        worldArea += 0.5f * ky::length(ky::cross(b.position - a.position, c.position - a.position));
        V2 e1 = b.texcoord1 - a.texcoord1, e2 = c.texcoord1 - a.texcoord1;
        uvArea += 0.5f * std::fabs(e1.x * e2.y - e1.y * e2.x);
    }
    const float A = float(worldArea), U = float(uvArea);
    if (!(A > 0) || !(U > 0))
        return false;
    // U above 1, as from overlapping charts, does not shrink L. Scaling by D then makes the
    // shorter side L and the longer one L times the box's ratio: A = 8, U = 0.32 and a box of 0.8
    // x 0.4 give L = 5, w = 5, h = 2.5, D = 2 and a unit size of 10 x 5.
    const float L = std::sqrt(A / std::min(1.0f, U));
    const UvBox box = uvBoxOf(g);
    const float du = box.max.x - box.min.x, dv = box.max.y - box.min.y;
    float w, h;
    if (du > dv) {
        w = L;
        h = dv * L / du;
    } else {
        w = du * L / dv;
        h = L;
    }
    const float D = L * L / (w * h);
    const V2 unit{D * w, D * h};
    // NaN or infinite coordinates from a mod's model: no rectangle.
    if (!std::isfinite(unit.x) || !std::isfinite(unit.y) || !(unit.x > 0) || !(unit.y > 0))
        return false;
    brush.unitSize = unit;
    return true;
}

bool PageAtlas::packAt(float density, int64_t& needed)
{
    const int64_t limit = std::max<int64_t>(1, std::max(maxWidth, maxHeight));
    uint64_t area = 0;
    for (BrushAtlasPlacement* b : rects) {
        // Sizes start again from unitSize, so a failed attempt leaves no trace in the next. The
        // margin is added right and below only, which is enough to part neighbours.
        b->atlasRect = {0, 0, texels(b->unitSize.x, density, limit), texels(b->unitSize.y, density, limit)};
        b->atlasRect.x1 += margin;
        b->atlasRect.y1 += margin;
        area += uint64_t(b->atlasRect.width()) * uint64_t(b->atlasRect.height());
    }
    // Equal heights keep their registration order, so a pack repeats.
    std::stable_sort(rects.begin(), rects.end(), [](const BrushAtlasPlacement* a, const BrushAtlasPlacement* b) {
        return a->atlasRect.height() > b->atlasRect.height();
    });
    // A starting square with a tenth of its area to spare: 90000 texels start at 317 x 317, and
    // insert enlarges it when they do not fit.
    const int64_t side = int64_t(std::ceil(float(std::sqrt(double(area) / 0.9))));
    packer.usedWidth = packer.usedHeight = side;
    packer.freeRects.clear();
    if (side != 0)
        packer.freeRects.push_back({0, 0, side, side});
    for (BrushAtlasPlacement* b : rects)
        packer.insert(b->atlasRect);
    const int64_t usedWidth = packer.usedWidth, usedHeight = packer.usedHeight;
    spare = std::move(packer.freeRects);
    packer.freeRects.clear();
    packer.usedWidth = packer.usedHeight = 0;
    int64_t ex = 0, ey = 0;
    // Margins come off before the extent is measured, so the outermost ones may hang over the
    // limit.
    for (BrushAtlasPlacement* b : rects) {
        b->atlasRect.x1 -= margin;
        b->atlasRect.y1 -= margin;
        ex = std::max(ex, b->atlasRect.x1);
        ey = std::max(ey, b->atlasRect.y1);
    }
    needed = std::max(ex, ey);
    if (ex > maxWidth || ey > maxHeight)
        return false;
    // The larger side serves both directions: an extent of 3000 x 1500 under a limit of 4096 x
    // 2048 gives a square of 4096, which is why the free room below is clipped to the limit.
    const int64_t w = ex >= maxWidth ? ex : powerOfTwoAtLeast(ex);
    const int64_t h = ey >= maxHeight ? ey : powerOfTwoAtLeast(ey);
    width = height = int32_t(std::max(w, h));
    invWidth = invHeight = 1.0f / float(width);
    packedTexelsPerUnit = density;
    // The room left inside the texture: the packer's free rectangles, and
    // the strips right of and under the used area.
    const int64_t tw = std::min<int64_t>(maxWidth, width), th = std::min<int64_t>(maxHeight, height);
    spare.push_back({usedWidth, 0, tw, th});
    spare.push_back({0, usedHeight, std::min(usedWidth, tw), th});
    for (AtlasRect& f : spare) {
        f.x1 = std::min(f.x1, tw);
        f.y1 = std::min(f.y1, th);
    }
    spare.erase(std::remove_if(spare.begin(), spare.end(), [](const AtlasRect& f) { return f.empty(); }),
                spare.end());
    return true;
}

void PageAtlas::pack()
{
    texture = nullptr;
    spare.clear();
    if (rects.empty()) {
        width = height = 0;
        invWidth = invHeight = 1;
        return;
    }
    // A local copy, so that a later pack starts from the wanted density again.
    float density = texelsPerUnit;
    bool packed = false;
    for (int attempt = 0; attempt < kRepacks && !packed; ++attempt) {
        int64_t passed = 0;
        packed = packAt(density, passed);
        // `passed` exceeds at least one limit, so its ratio to the smaller limit is below 1: 1536
        // needed at a limit of 1024 gives a factor of 0.6.
        if (!packed) {
            // The margins do not shrink with the density: aim a tenth lower
            // than the plain ratio, and again if that is not enough.
            density *= 0.9f * float(std::min(maxWidth, maxHeight)) / float(passed);
            if (!(density > 0))
                break;
            KY_LOG(Warn) << "PageAtlas::pack: " << rects.size() << " rectangles need " << passed
                         << " texels, past the limit of " << maxWidth << " x " << maxHeight << "; repacking at "
                         << density << " texels per unit";
        }
    }
    if (!packed) {
        KY_LOG(Error) << "PageAtlas::pack: " << rects.size() << " rectangles do not fit " << maxWidth << " x "
                      << maxHeight << " texels at any density; no brush is placed";
        // Empty rectangles make placeRect skip these brushes, and the width of 0 makes placeLate
        // refuse others.
        for (BrushAtlasPlacement* b : rects)
            b->atlasRect = {};
        spare.clear();
        width = height = 0;
        invWidth = invHeight = 1;
        return;
    }
    if (engine)
        texture = engine->createVirtualTexture(std::min(maxWidth, width), std::min(maxHeight, height), textureParam);
}

void PageAtlas::placeRect(BrushAtlasPlacement& brush, vorl::ManifoldGeometry& g, const ky::Color* color)
{
    if (brush.atlas || brush.atlasRect.empty())
        return;
    const AtlasRect& r = brush.atlasRect;
    V2 scale{float(r.width()) * invWidth, float(r.height()) * invHeight};
    V2 offset{float(r.x0) * invWidth, float(r.y0) * invHeight};
    const UvBox box = uvBoxOf(g);
    const float du = box.max.x - box.min.x, dv = box.max.y - box.min.y;
    // Maps the brush's own box onto its rectangle: u from 0.2 to 0.7 on texels 256 to 512 of 1024
    // gives scale 0.5 and offset 0.25 - 0.2 * 0.5 = 0.15. The offset uses the new scale, so it
    // comes second.
    scale = {scale.x / du, scale.y / dv};
    offset = {offset.x - box.min.x * scale.x, offset.y - box.min.y * scale.y};
    brush.uvScale = scale;
    brush.uvOffset = offset;
    // Set before apply, which does nothing for a brush without an atlas.
    brush.atlas = this;
    apply(brush, g, color);
}

bool PageAtlas::placeLate(BrushAtlasPlacement& brush, vorl::ManifoldGeometry& g, const ky::Color* color)
{
    if (brush.atlas || brush.noRoom || width == 0 || !measure(brush, g))
        return false;
    // Each halving of the density quarters the area; 64 of them take any
    // finite size down to one texel.
    float density = packedTexelsPerUnit;
    const int64_t limit = std::max<int64_t>(1, std::max(maxWidth, maxHeight));
    for (int attempt = 0; attempt < 64; ++attempt, density *= 0.5f) {
        const int64_t w = texels(brush.unitSize.x, density, limit), h = texels(brush.unitSize.y, density, limit);
        // Margins as the pack gives them, so that a late rectangle keeps the
        // same distance from its neighbours.
        AtlasRect r{0, 0, w + margin, h + margin};
        packer.freeRects = std::move(spare);
        // insertFree and not insert, since the texture exists and cannot grow. The free list is
        // only lent to the packer and comes back whether or not the rectangle fits.
        const bool fits = packer.insertFree(r);
        spare = std::move(packer.freeRects);
        packer.freeRects.clear();
        if (fits) {
            r.x1 -= margin;
            r.y1 -= margin;
            brush.atlasRect = r;
            rects.push_back(&brush);
            placeRect(brush, g, color);
            return true;
        }
        if (w == 1 && h == 1)
            break;
    }
    // Remembered, so that later calls return at once without another search or warning.
    brush.noRoom = true;
    KY_LOG(Warn) << "PageAtlas::placeLate: no room left in the " << width << " x " << height
                 << " texture for a brush of " << brush.unitSize.x << " x " << brush.unitSize.y
                 << " units; it keeps its own coordinates";
    return false;
}

void PageAtlas::apply(const BrushAtlasPlacement& brush, vorl::ManifoldGeometry& g, const ky::Color* color)
{
    if (!brush.atlas)
        return;
    const ky::Color4b c = color ? ky::toColor4b(*color) : ky::Color4b{};
    for (vorl::VertexP3N3G3B3C4T4& v : g.vertices) {
        v.texcoord1.x = brush.uvScale.x * v.texcoord1.x + brush.uvOffset.x;
        v.texcoord1.y = v.texcoord1.y * brush.uvScale.y + brush.uvOffset.y;
        if (color) {
            v.colour[0] = c.r;
            v.colour[1] = c.g;
            v.colour[2] = c.b;
            v.colour[3] = c.a;
        }
    }
    if (vorl::ren::VirtualTexture* texture = brush.atlas->texture.get())
        for (vorl::ManifoldTriangle& t : g.triangles)
            if (t.material)
                t.material = texture->prepareMaterial(t.material);
}

// Compares addresses and does not read the brushes. Their room is not returned to `spare`, so it
// stays taken until the next pack.
void PageAtlas::forget(const std::vector<const BrushAtlasPlacement*>& brushes)
{
    const std::unordered_set<const BrushAtlasPlacement*> going(brushes.begin(), brushes.end());
    rects.erase(std::remove_if(rects.begin(), rects.end(), [&](const BrushAtlasPlacement* r) { return going.count(r) > 0; }),
                rects.end());
}
