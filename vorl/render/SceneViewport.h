// vorl::ren::Viewport, a part of the window the renderer draws each frame,
// and vorl::ren::SceneViewport, the viewport that draws scenes through a
// camera. A viewport made by the renderer is drawn only after addViewport.
//
// Threads: the frame's thread.
#pragma once

#include <cstdint>
#include <vector>

#include "ky/Counted.h"
#include "ky/Mat4.h"
#include "ky/Ref.h"
#include "ky/Vec.h"

namespace ky {
struct Frustum;
}

namespace vorl {
class Texture;
}

namespace vorl::ren {

class RenderChain;
class Scene;

class Viewport : public ky::Counted {
public:
    // Pixels; right and bottom exclusive.
    virtual void setRect(int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;

protected:
    ~Viewport() override = default;
};

struct SceneSpec {
    ky::Ref<Scene> scene;
    ky::Mat4 transform;
    bool cullDistantGroups = false;
};

class SceneViewport : public virtual Viewport {
public:
    virtual void setRenderChain(RenderChain* chain) = 0;
    virtual void setColor(const ky::Vec4<float>& rgba) = 0;
    virtual void setSkybox(Texture* texture, const ky::Vec4<float>& orientation, const ky::Vec4<float>& color) = 0;
    virtual void setScene(Scene* scene) = 0;
    virtual void setView(const ky::Mat4& view) = 0;
    virtual void setScenes(const std::vector<SceneSpec>& scenes) = 0;
    virtual void setFrustum(const ky::Frustum& frustum) = 0;
    virtual void setProjection(const ky::Mat4& projection) = 0;
    virtual void setDebugView(int32_t mode) = 0;
    virtual void toggleVirtualTextureDebugView() = 0;
    virtual bool toggleVirtualTextureOverlay() = 0;
    virtual void flushVirtualTextures() = 0;
    virtual void setNormalFittingTexture(Texture* texture) = 0;

protected:
    ~SceneViewport() override = default;
};

}  // namespace vorl::ren
