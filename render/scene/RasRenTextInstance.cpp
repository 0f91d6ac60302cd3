/*
 * Keeps its own copy of a text line and its placement for later layout, and leaves removal to the
 * scene.
 */
#include "render/scene/RasRenTextInstance.h"

#include "render/scene/RasRenScene.h"

namespace vorl {

// The text is copied, so the caller's characters may go afterwards; opaque red (1, 0, 0, 1) is
// stored as 0xFF0000FF.
RasRenTextInstance::RasRenTextInstance(RasRenScene* scene, const ky::Vec3<float>& origin,
                                       const ky::Vec3<float>& advanceAxis, const ky::Vec3<float>& upAxis,
                                       ky::StringRange text, Font* font, const ky::Vec4<float>& color,
                                       const ky::Mat4* transform, int32_t batchKey)
    : scene(scene), transform(transform ? *transform : ky::Mat4()), batchKey(batchKey), origin(origin),
      advanceAxis(advanceAxis), upAxis(upAxis), text(text.toString()), font(font), color(packColor(color))
{
}

void RasRenTextInstance::removeFromScene()
{
    // Outside a frame the scene can drop its reference during this call, so no member is touched
    // afterwards.
    if (scene)
        scene->removeTextInstance(this);
}

}  // namespace vorl
