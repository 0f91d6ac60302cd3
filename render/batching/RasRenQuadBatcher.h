// vorl::RasRenQuadBatcher: turns textured quads (text glyphs, interface
// quads) into the fewest draw calls. Quads are collected under keys of
// material, transform, batch key and draw order; a flush sorts them (draw
// order first, then so that equal materials lie together), packs the small
// auto-atlased textures they use into atlas pages (vorl::RasRenQuadAtlas),
// writes them into the renderer's pooled buffers of 85 quads and appends one
// draw call per batch for each run of quads that share a material, a
// transform value, a batch key and a draw order.
//
//   RasRenQuadBatcher batcher(renderer, drawCalls, materials);
//   batcher.selectKey(glyph.material, &transform, batchKey, drawOrder);
//   batcher.addQuad(glyph, pen, right, up, color);
//   batcher.flush();
//
// The batch key becomes the draw calls' render mode and the draw order their
// sort layer. The draw calls borrow: the caller's material set keeps their
// materials (and so their parameter blocks) alive, the renderer's quad pools
// their buffers until its next beginFrame, and the keys' transform pointers
// must stay valid while the draw calls are drawn.
//
// Callers: the renderer's immediate text (vorl::RasRen::drawText) and the
// scene viewport's genQuadDrawCalls, which turns its scenes' text and UI
// quad instances into draw calls.
//
// Threads: one; the render thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ky/Mat4.h"
#include "ky/Vec.h"
#include "render/viewport/RasRenDrawCall.h"
#include "vorl/render/Scene.h"
#include "vorl/resources/Material.h"

namespace vorl {

class RasRen;
struct CharBitmap;
namespace ras {
class Rasterizer;
}

struct MaterialHash {
    size_t operator()(const Material& m) const { return m ? size_t(m->hash()) : 0; }
};
struct MaterialEqual {
    bool operator()(const Material& a, const Material& b) const
    {
        if (!a || !b)
            return !a && !b;
        return a.get() == b.get() || (!(a.isFrozen() && b.isFrozen()) && a->equals(*b.get()));
    }
};
// The materials a flush resolved; the caller keeps them while it draws.
using QuadMaterialSet = std::unordered_set<Material, MaterialHash, MaterialEqual>;

class RasRenQuadBatcher {
public:
    static constexpr int32_t kBatchQuads = 85;

    // The layout of vertex format Position3Color4bTexCoord2.
    using QuadVertex = ren::QuadCorner;

    struct QuadKey {
        Material material;  // frozen
        const ky::Mat4* transform = nullptr;
        int32_t batchKey = 0;
        int32_t drawOrder = 0;
        // The material's one texture parameter holds an auto-atlased texture.
        bool atlas = false;
        int64_t area = 0;       // the material's texture pixels, for the order
        mutable int32_t rank = 0;  // the key's place in a flush's quad order
        bool operator==(const QuadKey& o) const;
    };
    struct QuadKeyHash {
        size_t operator()(const QuadKey& k) const;
    };
    struct Quad {
        const QuadKey* key;
        QuadVertex v[4];
    };

    RasRenQuadBatcher(RasRen& renderer, std::vector<RasRenDrawCall>& output, QuadMaterialSet& materials);
    // Flushes what is still collected.
    ~RasRenQuadBatcher();
    RasRenQuadBatcher(const RasRenQuadBatcher&) = delete;
    RasRenQuadBatcher& operator=(const RasRenQuadBatcher&) = delete;

    void selectKey(const Material& material, const ky::Mat4* transform, int32_t batchKey, int32_t drawOrder);
    // A glyph's quad from the pen along the right and up axes; the caller
    // moves the pen. Colour: packColor's word.
    void addQuad(const CharBitmap& glyph, const ky::Vec3<float>& origin, const ky::Vec3<float>& right,
                 const ky::Vec3<float>& up, uint32_t color);
    // A quad of ready corners, in corner order.
    void addQuadVertices(const QuadVertex corners[4]);
    void flush();

    // Whether a sorts before b in a flush.
    static bool quadBefore(const Quad& a, const Quad& b) { return keyBefore(*a.key, *b.key); }
    static bool keyBefore(const QuadKey& x, const QuadKey& y);

private:
    struct PendingDraw {
        Material material;
        const ky::Mat4* transform;
        int32_t batchKey;
        int32_t drawOrder;
        std::vector<std::pair<int16_t, int16_t>> ranges;  // quads [first, end) of `vertices`
    };
    void submit();

    // A key recently selected, found again by its material's address
    // without freezing and hashing. The entry holds the material: data that
    // more than one holds is copied before any change, so an address seen
    // here names the same contents while it stays listed.
    struct RecentKey {
        Material material;
        const ky::Mat4* transform = nullptr;
        int32_t batchKey = 0;
        int32_t drawOrder = 0;
        const QuadKey* key = nullptr;
    };
    static constexpr size_t kRecentKeys = 64;
    static size_t recentSlot(const MaterialData* material, const ky::Mat4* transform);
    void forgetRecentKeys();

    RasRen* renderer;
    std::vector<RasRenDrawCall>* output;
    QuadMaterialSet* materials;
    std::unordered_set<QuadKey, QuadKeyHash> keys;
    const QuadKey* currentKey = nullptr;
    RecentKey recentKeys[kRecentKeys];
    std::vector<Quad> quads;
    // A flush's order: quad indices by their keys' ranks.
    std::vector<uint32_t> order;
    std::vector<PendingDraw> pendingDraws;
    QuadVertex vertices[kBatchQuads * 4];
    int32_t quadCount = 0;
};

// Draws quad draw calls at once, in order, through the technique named of
// each one's effect (an empty name: "Default"), "WorldViewProjTransform"
// set to `viewProjection`; a draw call without the effect or technique is
// skipped. The immediate text draws its line this way.
void drawQuadDrawCalls(ras::Rasterizer& rasterizer, const std::vector<RasRenDrawCall>& drawCalls,
                       std::string_view technique, const ky::Mat4& viewProjection);

}  // namespace vorl
