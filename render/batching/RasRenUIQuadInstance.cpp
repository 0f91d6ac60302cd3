/*
 * Holds one textured quad of a scene: its corners, transform and batch key, and a material built
 * around its texture.
 */
#include "render/batching/RasRenUIQuadInstance.h"

#include "render/scene/RasRenScene.h"

namespace vorl {

RasRenUIQuadInstance::RasRenUIQuadInstance(RasRenScene* scene, const ren::QuadCorner& c0,
                                           const ren::QuadCorner& c1, const ren::QuadCorner& c2,
                                           const ren::QuadCorner& c3, Texture* texture, const ky::Mat4* transform,
                                           int32_t batchKey)
    : scene(scene), transform(transform ? *transform : ky::Mat4()), batchKey(batchKey), corners{c0, c1, c2, c3},
      texture(texture), material(MaterialData::createWithTexture(kEffect, "Texture", ky::Ref<Texture>(texture)))
{
}

// An instance made without a scene has nothing to leave.
void RasRenUIQuadInstance::removeFromScene()
{
    if (scene)
        scene->removeUIQuadInstance(this);
}

// The corners are copied, so the caller's array may go afterwards.
void RasRenUIQuadInstance::setCorners(const ren::QuadCorner c[4])
{
    for (int i = 0; i < 4; ++i)
        corners[i] = c[i];
}

void RasRenUIQuadInstance::setTexture(Texture* t)
{
    if (t != texture.get())
        texture = t;
    // The material holds the texture as well, so both have to change together.
    material.setTexture("Texture", ky::Ref<Texture>(t));
}

}  // namespace vorl
