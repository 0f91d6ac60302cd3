/*
 * Collects quads by key and turns them into draw calls, one batch of up to 85 quads at a time.
 * selectKey finds or inserts a key, and addQuad or addQuadVertices stores a quad with a pointer to
 * it, so a key has to be selected before the first quad. flush orders the quads by their keys, has
 * the atlas copy small textures, and fills `vertices` while pendingDraws notes which quads belong
 * to which draw. submit uploads one batch and appends its draw calls to the caller's list.
 * drawText runs this whole path for one line of text and draws the result at once.
 */
#include "render/batching/RasRenQuadBatcher.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

#include "ky/Probe.h"
#include "vorl/fonts/Font.h"
#include "vorl/fonts/FontCache.h"
#include "vorl/profiler/Profiler.h"
#include "render/batching/CharBitmapCache.h"
#include "render/ras/HalObjects.h"
#include "render/scene/RasMesh.h"
#include "render/scene/RasRen.h"
#include "render/scene/RasRenEffect.h"
#include "render/batching/RasRenQuadAtlas.h"
#include "render/scene/RasRenTextInstance.h"
#include "render/scene/RasRenTexture.h"
#include "render/ras/Rasterizer.h"
#include "vorl/resources/BoundParameterBlock.h"

namespace vorl {

namespace {

using Transform2D = std::array<float, 6>;
constexpr Transform2D kIdentity{1, 0, 0, 0, 1, 0};

bool sameMaterial(const Material& a, const Material& b)
{
    // Two frozen materials match by address alone; if either is not frozen, their contents are
    // compared. Two null materials match.
    return MaterialEqual()(a, b);
}

// Value by value; a NaN equals nothing.
bool sameMatrix(const ky::Mat4* a, const ky::Mat4* b)
{
    // Null matches only null, so a draw without a transform is not merged with one whose matrix
    // happens to be the identity.
    if (a == nullptr || b == nullptr)
        return a == b;
    for (int i = 0; i < 16; ++i)
        if (!(a->m[i] == b->m[i]))
            return false;
    return true;
}

// The one renderer texture an atlased material draws, or null.
RasRenTexture* atlasedTexture(const Material& m, RasRen& renderer)
{
    const auto& textures = m->parameters().textures;
    // A quad carries one pair of texture coordinates and the atlas moves them for one texture, so
    // a material with two textures cannot use it.
    if (textures.size() != 1)
        return nullptr;
    Texture* t = textures.begin()->second.get();
    // The factory check is what makes the cast below valid: a texture from another factory need
    // not be a RasRenTexture.
    if (!t || t->factory() != static_cast<TextureFactory*>(&renderer))
        return nullptr;
    auto* r = static_cast<RasRenTexture*>(t);
    return r->autoAtlased() ? r : nullptr;
}

int64_t textureArea(const Material& m)
{
    // Each side is widened before the product, so large textures do not overflow 32 bits; null
    // textures count as nothing.
    int64_t area = 0;
    for (const auto& [name, t] : m->parameters().textures)
        if (t)
            area += int64_t(t->width()) * int64_t(t->height());
    return area;
}

// Quad storage kept on its thread between flushes: a frame's ten thousand
// quads would otherwise fault in fresh pages every frame. A batcher made
// while another lives takes storage of its own.
struct QuadScratch {
    std::vector<std::vector<RasRenQuadBatcher::Quad>> quads;
    std::vector<std::vector<uint32_t>> orders;
};
thread_local QuadScratch scratch;

template <class T>
std::vector<T> takeScratch(std::vector<std::vector<T>>& pool)
{
    if (pool.empty())
        return {};
    // The moved vector brings its capacity along, which is what the pool is for. It arrives empty
    // because giveScratch clears it first.
    std::vector<T> v = std::move(pool.back());
    pool.pop_back();
    return v;
}

template <class T>
void giveScratch(std::vector<std::vector<T>>& pool, std::vector<T>& v)
{
    v.clear();
    // At most four vectors of each kind stay with a thread; a further one frees its memory with
    // its batcher.
    if (pool.size() < 4)
        pool.push_back(std::move(v));
}

}  // namespace

bool RasRenQuadBatcher::QuadKey::operator==(const QuadKey& o) const
{
    // atlas, area and rank are left out here and in the hash. The first two follow from the
    // material, and flush rewrites rank while the key sits in the set, which must not disturb
    // lookups.
    return sameMaterial(material, o.material) && transform == o.transform && batchKey == o.batchKey &&
           drawOrder == o.drawOrder;
}

// Keys compare transforms by address, so the address is what is hashed.
size_t RasRenQuadBatcher::QuadKeyHash::operator()(const QuadKey& k) const
{
    uint64_t h = k.material ? k.material->hash() : 0;
    auto mix = [&](uint64_t v) { h = (h ^ v) * 0x100000001B3ull; };
    mix(uint64_t(reinterpret_cast<uintptr_t>(k.transform)));
    mix(uint32_t(k.batchKey));
    mix(uint32_t(k.drawOrder));
    return size_t(h);
}

size_t RasRenQuadBatcher::recentSlot(const MaterialData* material, const ky::Mat4* transform)
{
    // The multiplications carry differences in the low address bits upwards, and the shift keeps
    // the top six bits, so the slot is 0 to 63. Batch key and draw order are not mixed in:
    // selections that differ only there share a slot, and the later one replaces the earlier.
    uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(material)) ^
                 (uint64_t(reinterpret_cast<uintptr_t>(transform)) * 0x9E3779B97F4A7C15ull);
    h *= 0xBF58476D1CE4E5B9ull;
    return size_t(h >> 58) % kRecentKeys;
}

void RasRenQuadBatcher::forgetRecentKeys()
{
    // Has to run before `keys` is cleared, since the entries point at its nodes. Resetting an
    // entry also lets go of its material.
    for (RecentKey& r : recentKeys)
        if (r.key)
            r = RecentKey();
}

RasRenQuadBatcher::RasRenQuadBatcher(RasRen& renderer, std::vector<RasRenDrawCall>& output,
                                     QuadMaterialSet& materials)
    : renderer(&renderer), output(&output), materials(&materials), keys(8)
{
    keys.max_load_factor(1.0f);
    quads = takeScratch(scratch.quads);
    order = takeScratch(scratch.orders);
    for (QuadVertex& v : vertices)
        v = QuadVertex{{0, 0, 0}, 0xFF000000u, {0, 0}};
}

RasRenQuadBatcher::~RasRenQuadBatcher()
{
    // This late flush still writes to the output list, the material set and the renderer, so all
    // three must outlive the batcher.
    if (!quads.empty())
        flush();
    giveScratch(scratch.quads, quads);
    giveScratch(scratch.orders, order);
}

void RasRenQuadBatcher::selectKey(const Material& material, const ky::Mat4* transform, int32_t batchKey,
                                  int32_t drawOrder)
{
    // A run of glyphs with one frozen material ends here, without touching the table or the set.
    if (currentKey && currentKey->material.get() == material.get() && material.isFrozen() &&
        currentKey->transform == transform && currentKey->batchKey == batchKey && currentKey->drawOrder == drawOrder)
        return;
    RecentKey* recent = nullptr;
    if (material) {
        recent = &recentKeys[recentSlot(material.get(), transform)];
        // Slots are shared, so all four parts are compared; a mismatch costs no more than the full
        // lookup below.
        if (recent->key && recent->material.get() == material.get() && recent->transform == transform &&
            recent->batchKey == batchKey && recent->drawOrder == drawOrder) {
            currentKey = recent->key;
            return;
        }
    }
    QuadKey key;
    key.material = material;
    key.material.freeze();
    key.transform = transform;
    key.batchKey = batchKey;
    key.drawOrder = drawOrder;
    auto found = keys.find(key);
    if (found != keys.end()) {
        currentKey = &*found;
    } else {
        key.atlas = key.material && atlasedTexture(key.material, *renderer) != nullptr;
        key.area = key.material ? textureArea(key.material) : 0;
        // Elements of an unordered_set keep their address when it rehashes, so quads, recent
        // entries and currentKey may point at the key until the set is cleared.
        currentKey = &*keys.insert(std::move(key)).first;
    }
    if (recent)
        *recent = {material, transform, batchKey, drawOrder, currentKey};
}

void RasRenQuadBatcher::addQuad(const CharBitmap& g, const ky::Vec3<float>& origin, const ky::Vec3<float>& right,
                                const ky::Vec3<float>& up, uint32_t color)
{
    // With origin (10, 0, 0), right (1, 0, 0), up (0, 1, 0), offsets 2 and -3 and size 8 × 12, p
    // is (12, -3, 0) and the corners run (12, -3), (20, -3), (20, 9), (12, 9). They must go round
    // the quad in this way, because the index pattern in submit joins corners 0, 1, 2 and 2, 3, 0.
    const ky::Vec3<float> p = origin + right * g.xOffset + up * g.yOffset;
    const ky::Vec3<float> w = right * g.width;
    const ky::Vec3<float> h = up * g.height;
    auto corner = [&](const ky::Vec3<float>& at, float u, float v) {
        return QuadVertex{{at.x, at.y, at.z}, color, {u, v}};
    };
    quads.push_back({currentKey,
                     {corner(p, g.uMin, g.vMin), corner(p + w, g.uMax, g.vMin), corner(p + w + h, g.uMax, g.vMax),
                      corner(p + h, g.uMin, g.vMax)}});
}

void RasRenQuadBatcher::addQuadVertices(const QuadVertex corners[4])
{
    quads.push_back({currentKey, {corners[0], corners[1], corners[2], corners[3]}});
}

bool RasRenQuadBatcher::keyBefore(const QuadKey& x, const QuadKey& y)
{
    if (x.drawOrder != y.drawOrder)
        return x.drawOrder < y.drawOrder;
    // Within a draw order a null material sorts first. Equal materials, or two nulls, give false
    // both ways, as std::sort requires of equivalent keys.
    if (sameMaterial(x.material, y.material) || !x.material || !y.material)
        return !x.material && y.material;
    if (x.atlas != y.atlas)
        return !x.atlas;
    const int c = x.material->shaderName().compare(y.material->shaderName());
    if (c != 0)
        return c < 0;
    // Larger textures come first, so that flush hands them to the atlas before the smaller ones of
    // the same shader and draw order.
    if (x.atlas && x.area != y.area)
        return x.area > y.area;
    // The address only brings quads of one material together; which material comes first can
    // differ between runs. Transform and batch key are not compared at all, so keys that differ
    // only there share a rank and their quads stay interleaved as added.
    return std::less<const MaterialData*>()(x.material.get(), y.material.get());
}

void RasRenQuadBatcher::flush()
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenQuadBatcher::flush");
    probe::ScopedZone scope(zone);
    // The quad order depends on the keys alone: the keys are sorted, keys
    // that the order cannot tell apart share a rank, and the quads follow
    // their keys' ranks (stable, one of the orders the sort may give).
    std::vector<const QuadKey*> sortedKeys;
    sortedKeys.reserve(keys.size());
    for (const QuadKey& k : keys)
        sortedKeys.push_back(&k);
    std::sort(sortedKeys.begin(), sortedKeys.end(),
              [](const QuadKey* a, const QuadKey* b) { return keyBefore(*a, *b); });
    int32_t ranks = 0;
    for (size_t i = 0; i < sortedKeys.size(); ++i) {
        if (i > 0 && keyBefore(*sortedKeys[i - 1], *sortedKeys[i]))
            ++ranks;
        sortedKeys[i]->rank = ranks;
    }
    // A counting sort. For quads of ranks 1, 0, 1 the counts are {0, 1, 2} and the sums {0, 1, 3}:
    // rank 0 starts at 0 and rank 1 at 1, which gives the order 1, 0, 2. Each start moves on as
    // its rank fills, so quads of equal rank keep the order they were added in.
    std::vector<uint32_t> starts(size_t(ranks) + 2, 0);
    for (const Quad& q : quads)
        ++starts[size_t(q.key->rank) + 1];
    for (size_t r = 1; r < starts.size(); ++r)
        starts[r] += starts[r - 1];
    order.resize(quads.size());
    for (size_t i = 0; i < quads.size(); ++i)
        order[starts[size_t(quads[i].key->rank)]++] = uint32_t(i);

    RasRenQuadAtlas atlas(*renderer);
    const QuadKey* last = nullptr;
    for (uint32_t i : order) {
        const QuadKey* k = quads[i].key;
        if (k->atlas && k != last)
            for (const auto& [name, t] : k->material->parameters().textures)
                atlas.add(static_cast<RasRenTexture*>(t.get()));
        last = k;
    }
    // Entries have no texture until their page is uploaded, so this comes before the lookups in
    // the loop below.
    atlas.uploadAll();

    const QuadKey* previous = nullptr;
    Material resolved;
    Transform2D transform = kIdentity;
    std::pair<int16_t, int16_t>* range = nullptr;
    for (uint32_t index : order) {
        const Quad& q = quads[index];
        if (q.key != previous || !range) {
            const QuadKey& k = *q.key;
            // A batch that ends inside a key's quads goes on with the same
            // material and transform.
            if (q.key != previous) {
                resolved = Material();
                transform = kIdentity;
                const RasRenQuadAtlas::AtlasEntry* entry =
                    k.atlas ? atlas.find(atlasedTexture(k.material, *renderer)) : nullptr;
                if (entry && entry->texture) {
                    resolved = k.material;
                    // The first setTexture gives `resolved` data of its own, so the map being
                    // walked, the key's, does not change.
                    for (const auto& [name, t] : k.material->parameters().textures)
                        resolved.setTexture(name, entry->texture);
                    resolved.freeze();
                    transform = entry->transform;
                } else {
                    resolved = renderer->resolveMaterial(k.material);
                }
                materials->insert(resolved);
            }
            previous = q.key;
            PendingDraw* draw = nullptr;
            // Keys tell transforms apart by address, but here they are compared by value, so equal
            // matrices at different addresses end in one draw. The search covers this batch only,
            // and a draw may be picked up again after others came between.
            for (PendingDraw& p : pendingDraws)
                if (sameMaterial(p.material, resolved) && sameMatrix(p.transform, k.transform) &&
                    p.batchKey == k.batchKey && p.drawOrder == k.drawOrder) {
                    draw = &p;
                    break;
                }
            if (!draw) {
                pendingDraws.push_back({resolved, k.transform, k.batchKey, k.drawOrder, {}});
                draw = &pendingDraws.back();
            }
            // If quads 0 to 2 belong to draw A, 3 to B and 4 to A again, A ends with the ranges
            // [0, 3) and [4, 5). When the draw's last range ends at this very quad, it is simply
            // extended.
            const int16_t at = int16_t(quadCount);
            if (!draw->ranges.empty() && draw->ranges.back().first == draw->ranges.back().second)
                draw->ranges.back() = {at, at};
            else if (draw->ranges.empty() || draw->ranges.back().second != at)
                draw->ranges.push_back({at, at});
            range = &draw->ranges.back();
        }
        QuadVertex* out = vertices + 4 * quadCount;
        for (int c = 0; c < 4; ++c) {
            out[c] = q.v[c];
            // With the transform {0.5, 0, 0.25, 0, 0.5, 0} the corner (1, 1) becomes (0.75, 0.5).
            // Both inputs are read from the collected quad, so writing u' does not affect v'.
            const float u = q.v[c].texCoord[0];
            const float v = q.v[c].texCoord[1];
            out[c].texCoord[0] = transform[0] * u + transform[1] * v + transform[2];
            out[c].texCoord[1] = transform[3] * u + transform[4] * v + transform[5];
        }
        ++quadCount;
        range->second = int16_t(quadCount);
        // submit empties pendingDraws, which leaves `range` pointing at nothing; null makes the
        // next quad open a draw again, even under the same key.
        if (quadCount == kBatchQuads) {
            submit();
            range = nullptr;
        }
    }
    if (quadCount > 0)
        submit();
    renderer->getProfiler().addCounter("quads", int64_t(quads.size()));

    // Only the current key stays, for quads added after the flush.
    forgetRecentKeys();
    if (currentKey) {
        // currentKey points into the set, so the key is copied out before clear destroys it.
        QuadKey keep = *currentKey;
        keys.clear();
        currentKey = &*keys.insert(std::move(keep)).first;
    }
    quads.clear();
    order.clear();
}

void RasRenQuadBatcher::submit()
{
    ky::Ref<VertexBuffer> vb = renderer->acquireQuadVertexBuffer();
    ky::Ref<IndexBuffer> ib = renderer->acquireQuadIndexBuffer();
    // The indices depend on the quad count alone: o, o+1, o+2, o+2, o+3, o
    // for o = 0, 4, 8 and so on.
    static const std::array<uint16_t, kBatchQuads * 6> indices = [] {
        std::array<uint16_t, kBatchQuads * 6> out{};
        // The highest index is 4 · 84 + 3 = 339, well within 16 bits.
        for (int32_t q = 0; q < kBatchQuads; ++q) {
            const uint16_t o = uint16_t(4 * q);
            const uint16_t six[6] = {o, uint16_t(o + 1), uint16_t(o + 2), uint16_t(o + 2), uint16_t(o + 3), o};
            std::memcpy(out.data() + 6 * q, six, sizeof six);
        }
        return out;
    }();
    QuadVertex data[kBatchQuads * 4];
    int32_t n = 0;
    std::vector<int32_t> counts;
    counts.reserve(pendingDraws.size());
    // Each pending draw's quads in turn; one draw whose one range starts the
    // batch already lies in that order.
    const bool inOrder = pendingDraws.size() == 1 && pendingDraws[0].ranges.size() == 1 &&
                         pendingDraws[0].ranges[0].first == 0;
    // With A holding [0, 3) and [4, 5) and B holding [3, 4), the quads are copied in the order 0,
    // 1, 2, 4, 3 and the counts are 4 and 1. Each draw is then one unbroken stretch of the
    // buffers.
    for (const PendingDraw& p : pendingDraws) {
        int32_t quadsOfDraw = 0;
        for (const auto& [first, end] : p.ranges) {
            if (end <= first)
                continue;
            if (!inOrder)
                std::memcpy(data + 4 * n, vertices + 4 * first, size_t(end - first) * 4 * sizeof(QuadVertex));
            n += end - first;
            quadsOfDraw += end - first;
        }
        counts.push_back(quadsOfDraw);
    }
    if (n > 0) {
        vb->setData(inOrder ? vertices : data, int64_t(n) * 4 * int64_t(sizeof(QuadVertex)));
        ib->setData(indices.data(), int64_t(n) * 6 * int64_t(sizeof(uint16_t)));
    }
    // Null if the buffer is of another type; drawQuadDrawCalls passes over draw calls without a
    // vertex buffer.
    auto* vertexBuffer = dynamic_cast<RasMeshVertexBuffer*>(vb.get());
    ras::ShaderParameterRegistry& registry = renderer->getRasterizer().getShaderParameterRegistry();
    int32_t before = 0;
    for (size_t i = 0; i < pendingDraws.size(); ++i) {
        const int32_t count = counts[i];
        if (count == 0)
            continue;
        PendingDraw& p = pendingDraws[i];
        RasRenDrawCall d;
        ky::Ref<RasRenEffect> effect = p.material ? renderer->findEffect(p.material->shaderName(), false) : nullptr;
        // The renderer's table keeps the effect, the material set the block.
        d.effect = effect.get();
        // Without a transform the draw is placed by the identity.
        d.transforms = p.transform;
        d.transformCount = p.transform ? 1 : 0;
        d.renderMode = p.batchKey;
        d.parameters = p.material.getBoundParameters(&registry).get();
        d.vertexBuffer = vertexBuffer;
        d.indexBuffer = ib.get();
        // Six indices and two triangles per quad: after a draw of 4 quads, a draw of 1 starts at
        // index 24 and has 2 triangles.
        d.firstIndex = uint32_t(6 * before);
        d.primitiveCount = uint32_t(2 * count);
        d.primitiveType = ras::PrimitiveTriangles;
        d.sortLayer = p.drawOrder;
        // The same for every quad draw, so depth cannot order one quad draw against another.
        d.sortDepth = std::numeric_limits<float>::infinity();
        output->push_back(std::move(d));
        before += count;
    }
    pendingDraws.clear();
    quadCount = 0;
}

// --- immediate text ---

void drawQuadDrawCalls(ras::Rasterizer& rasterizer, const std::vector<RasRenDrawCall>& drawCalls,
                       std::string_view technique, const ky::Mat4& viewProjection)
{
    const int32_t wvp = rasterizer.getShaderParameterRegistry().getIndex("WorldViewProjTransform");
    // Consecutive draws of one effect and material (a text's batches) only
    // change buffers.
    const RasRenEffect* effect = nullptr;
    const BoundParameterBlock* parameters = nullptr;
    RasRenTechnique* t = nullptr;
    for (const RasRenDrawCall& d : drawCalls) {
        if (!d.effect || !d.vertexBuffer)
            continue;
        // The matrix is the same for all draws, so setting it once per run of an effect is enough.
        // Forgetting the parameters forces a new bind, as the last one went to another effect's
        // technique. The draw calls' own transforms are not read here.
        if (d.effect != effect) {
            effect = d.effect;
            parameters = nullptr;
            t = d.effect->selectTechnique(technique) ? d.effect->getCurrentTechnique() : nullptr;
            if (t)
                if (ras::HalParameterBlock* block = t->getParameterBlock())
                    block->setMatrix4(wvp, viewProjection.m);
        }
        if (!t)
            continue;
        // Null parameters are bound each time, since null also stands for nothing bound yet.
        if (d.parameters != parameters || !parameters) {
            t->bindParameters(d.parameters, true, true);
            parameters = d.parameters;
        }
        if (d.indexBuffer)
            rasterizer.setIndexBuffer(d.indexBuffer);
        rasterizer.setVertexBuffer(d.vertexBuffer);
        t->apply();
        if (d.indexBuffer)
            rasterizer.drawIndexedPrimitive(int32_t(d.primitiveType), 0, 0, d.vertexBuffer->vertexCount(),
                                            int32_t(d.firstIndex), int32_t(d.primitiveCount));
        else
            rasterizer.drawPrimitive(int32_t(d.primitiveType), int32_t(d.firstIndex), int32_t(d.primitiveCount));
    }
}

void RasRen::drawText(ky::StringRange text, std::string_view technique, const ky::Vec3<float>& origin,
                      const FontDesc& fontKey, const ky::Mat4& viewProjection)
{
    // Cleared before the early return, so that without a font cache no draw calls of an earlier
    // text remain listed.
    textDrawCalls.clear();
    if (!fontCache)
        return;
    // Declared ahead of the batcher and kept to the end of the function, because the draw calls
    // borrow their parameters from these materials.
    QuadMaterialSet materials;
    Font* font = fontCache->getFont(fontKey);
    // The draw calls point at the instance's transform: it lives until they
    // are drawn.
    ky::Ref<RasRenTextInstance> line(
        new RasRenTextInstance(nullptr, origin, {1, 0, 0}, {0, 1, 0}, text, font, {1, 1, 1, 1}, nullptr, 0));
    {
        RasRenQuadBatcher batcher(*this, textDrawCalls, materials);
        line->layout(*charBitmapCache, [&](const CharBitmap& g, const ky::Vec3<float>& pen) {
            // Selected for each glyph, as glyphs may differ in material; a repeated selection
            // returns early.
            batcher.selectKey(g.material, &line->transform, 0, 0);
            batcher.addQuad(g, pen, line->advanceAxis, line->upAxis, line->color);
        });
        batcher.flush();
    }
    drawQuadDrawCalls(*rasterizer, textDrawCalls, technique, viewProjection);
    // The materials go with the set; the draw calls stay listed until the
    // next call, their transform and parameter pointers unused from here.
    for (RasRenDrawCall& d : textDrawCalls) {
        d.transforms = nullptr;
        d.parameters = nullptr;
    }
}

}  // namespace vorl
