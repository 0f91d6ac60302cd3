// vorl::RasRenTextInstance: one line of text placed in a scene: a UTF-8
// text, a font, a colour, a pen origin and the advance and up axes, all in
// the space of the instance's transform. The scene makes it
// (createTextInstance) and lists it; each frame its glyphs become quads of the
// quad batcher, one per code point, laid out by `layout`.
//
// The renderer's immediate text (vorl::RasRen::drawText) lays a temporary
// instance out the same way; that one has no scene.
//
// Threads: the setters on the owner's thread, without a lock; removeFromScene
// takes the scene's lock. The viewport reads the fields during its frame.
#pragma once

#include <cstdint>
#include <string>

#include "ky/Color.h"
#include "ky/Mat4.h"
#include "ky/Ref.h"
#include "ky/Utf.h"
#include "ky/Vec.h"
#include "vorl/fonts/Font.h"
#include "render/batching/CharBitmapCache.h"
#include "vorl/render/Scene.h"

namespace vorl {

class RasRenScene;

// Four bytes R, G, B, A as one word, red in the low byte: the colour word of
// vertex format Position3Color4bTexCoord2.
inline uint32_t packColor(const ky::Vec4<float>& rgba)
{
    const ky::Color4b c = ky::toColor4b({rgba.x, rgba.y, rgba.z, rgba.w});
    return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24;
}

class RasRenTextInstance : public ren::TextInstance {
public:
    // A null transform is the identity. The scene lists the instance itself.
    RasRenTextInstance(RasRenScene* scene, const ky::Vec3<float>& origin, const ky::Vec3<float>& advanceAxis,
                       const ky::Vec3<float>& upAxis, ky::StringRange text, Font* font, const ky::Vec4<float>& color,
                       const ky::Mat4* transform, int32_t batchKey);

    void setTransform(const ky::Mat4& m) override { transform = m; }
    void setBatchKey(int32_t key) override { batchKey = key; }
    void setDrawOrder(int32_t order) override { drawOrder = order; }
    // Through the scene (deferred to the frame's end inside a frame); nothing
    // without a scene.
    void removeFromScene() override;
    void setOrigin(const ky::Vec3<float>& o) override { origin = o; }
    void setAdvanceAxis(const ky::Vec3<float>& axis) override { advanceAxis = axis; }
    void setUpAxis(const ky::Vec3<float>& axis) override { upAxis = axis; }
    void setText(ky::StringRange t) override { text = t.toString(); }
    void setFont(Font* f) override
    {
        if (f != font.get())
            font = f;
    }
    void setColor(const ky::Vec4<float>& rgba) override { color = packColor(rgba); }

    // Calls emit(glyph, pen) for each code point of the text, the pen
    // starting at the origin and moving by the advance axis times each
    // glyph's advance. Nothing without a font.
    template <class Emit>
    void layout(CharBitmapCache& glyphs, Emit&& emit) const
    {
        if (!font)
            return;
        ky::Vec3<float> pen = origin;
        const char* p = text.data();
        const char* end = p + text.size();
        while (p < end) {
            const CharBitmap* g = glyphs.lookup(*font, ky::utf8DecodeNext(p, end));
            emit(*g, pen);
            pen += advanceAxis * g->advance;
        }
    }

    RasRenScene* scene;  // cleared when the scene dies
    ky::Mat4 transform;
    int32_t batchKey;
    int32_t drawOrder = 0;
    ky::Vec3<float> origin;
    ky::Vec3<float> advanceAxis;
    ky::Vec3<float> upAxis;
    std::string text;
    ky::Ref<Font> font;
    uint32_t color;  // packColor

protected:
    ~RasRenTextInstance() override = default;
};

}  // namespace vorl
