// vorl::RasRenUIQuadInstance: one textured quadrilateral of an interface
// placed in a scene under a transform: four corners, each with its position,
// colour and texture coordinate, drawn through the quad batcher beside text
// glyphs. Its material is effect "textured_unlit_transparent_nohdr" with the
// texture as "Texture"; the corner colours multiply the texture as given (a
// corner colour of 0 is transparent black).
//
// Threads: the setters on the owner's thread, without a lock; removeFromScene
// takes the scene's lock. The viewport reads the fields during its frame.
#pragma once

#include <cstdint>

#include "ky/Mat4.h"
#include "ky/Ref.h"
#include "vorl/render/Scene.h"
#include "vorl/render/Texture.h"
#include "vorl/resources/Material.h"

namespace vorl {

class RasRenScene;

class RasRenUIQuadInstance : public ren::UIQuadInstance {
public:
    static constexpr const char* kEffect = "textured_unlit_transparent_nohdr";

    // A null transform is the identity. The scene lists the instance itself.
    RasRenUIQuadInstance(RasRenScene* scene, const ren::QuadCorner& c0, const ren::QuadCorner& c1,
                         const ren::QuadCorner& c2, const ren::QuadCorner& c3, Texture* texture,
                         const ky::Mat4* transform, int32_t batchKey);

    void setTransform(const ky::Mat4& m) override { transform = m; }
    void setBatchKey(int32_t key) override { batchKey = key; }
    void setDrawOrder(int32_t order) override { drawOrder = order; }
    // Through the scene (deferred to the frame's end inside a frame); nothing
    // without a scene.
    void removeFromScene() override;
    void setCorners(const ren::QuadCorner c[4]) override;
    // Also rewrites the material's "Texture" when the texture is the one held.
    void setTexture(Texture* t) override;

    RasRenScene* scene;  // cleared when the scene dies
    ky::Mat4 transform;
    int32_t batchKey;
    int32_t drawOrder = 0;
    ren::QuadCorner corners[4];
    ky::Ref<Texture> texture;
    Material material;

protected:
    ~RasRenUIQuadInstance() override = default;
};

}  // namespace vorl
