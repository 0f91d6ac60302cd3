// vorl::ren::LightingEnvironment, the lights, fogs, shadow maps and light
// layers of one scene.
//
// The renderer's interfaces name a light's, fog's and layer's own release
// releaseLight, releaseFog and releaseLayer, so that they do not hide the
// reference count's release.
//
// Threads: the frame's thread.
#pragma once

#include <cstdint>

#include "ky/Counted.h"
#include "ky/Mat4.h"
#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "ky/Vec.h"
#include "vorl/resources/Material.h"

namespace vorl {
class Texture;
}

namespace vorl::ren {

class ShadowMap : public ky::Counted {
public:
    // A depth texture; the caller owns the reference.
    virtual ky::Ref<Texture> getTexture() = 0;
    virtual void setFeedback(bool enabled) = 0;

protected:
    ~ShadowMap() override = default;
};

class LightLayer : public ky::Counted {
public:
    virtual void releaseLayer() = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual void setSortKey(float key) = 0;
    virtual void setResolution(float scale, bool relativeToViewport) = 0;

protected:
    ~LightLayer() override = default;
};

class LightDistanceField : public LightLayer {
public:
    virtual void setPrecision(int32_t bits) = 0;
    virtual void setRange(float nearDistance, float farDistance) = 0;
    virtual void setResolve(bool enabled) = 0;
    virtual void setMaterial(Material material) = 0;
    virtual void invalidate() = 0;
    // Borrowed.
    virtual LightLayer* getResolver() = 0;
    // What the field's material reads besides its range: the layer's value
    // (also where the pair sorts among the environment's layers), its flag
    // (non-zero: the edge of what the lights reach is drawn, zero: what they
    // do not reach is covered) and the softness of that edge with its mode
    // (0: smooth, 1: linear; 0 softness: a hard edge). A renderer that
    // draws no fields ignores them.
    virtual void setLayerValue(float) {}
    virtual void setFlag(int32_t) {}
    virtual void setSoftness(float, int32_t) {}

protected:
    ~LightDistanceField() override = default;
};

class LightInstance : public ky::Counted {
public:
    virtual void releaseLight() = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual void setDiffuse(const ky::Vec4<float>& color) = 0;
    virtual void setSpecular(const ky::Vec4<float>& color) = 0;
    virtual void setDirection(float x, float y, float z) = 0;
    virtual void setPosition(float x, float y, float z) = 0;
    // A box light: the world-to-light matrix and its volume transform.
    virtual void setTransform(const ky::Mat4& worldToLight, const ky::Mat4& volume, int32_t flags) = 0;
    // The two-matrix form with the matrix's inverse as volume transform.
    virtual void setTransform(const ky::Mat4& worldToLight, int32_t flags)
    {
        setTransform(worldToLight, ky::Mat4::inverse(worldToLight), flags);
    }
    virtual void setSweep(float x, float y, float z) = 0;
    virtual void setRadius(float radius) = 0;
    virtual void setShadowMap(ShadowMap* map) = 0;
    virtual void setGobo(Texture* texture) = 0;
    virtual void setInstanced(bool instanced) = 0;
    virtual void setLayer(LightLayer* layer) = 0;
    virtual void setDebug(bool debug) = 0;

protected:
    ~LightInstance() override = default;
};

// Switches a held light off, gives it back to its environment and lets go of
// it; nothing when none is held.
inline void dropLight(ky::Ref<LightInstance>& light)
{
    if (!light)
        return;
    light->setEnabled(false);
    light->releaseLight();
    light = nullptr;
}

class FogInstance : public ky::Counted {
public:
    virtual void releaseFog() = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual void setDensity(float density) = 0;
    virtual void setColor(const ky::Vec4<float>& color) = 0;
    virtual void setCenter(float x, float y, float z) = 0;
    virtual void setRadius(float radius) = 0;

protected:
    ~FogInstance() override = default;
};

class LightingEnvironment : public ky::Counted {
public:
    // A lookup texture from four RGBA colours; null when the renderer is gone.
    virtual ky::Ref<Texture> createAmbientLookup(const ky::Vec4<float> colors[4]) = 0;
    virtual void setAmbient(const ky::Vec3<float>& direction, const ky::Vec3<float>& centre, Texture* lookup) = 0;
    virtual ky::Ref<ShadowMap> createShadowMap(int32_t depthBits, int32_t width, int32_t height) = 0;
    virtual ky::Ref<LightDistanceField> createDistanceField(ky::StringRange name) = 0;
    virtual ky::Ref<LightInstance> createLight() = 0;
    virtual ky::Ref<FogInstance> createFog() = 0;
    // Null for none.
    virtual void setPrimaryLight(LightInstance* light) = 0;
    virtual void setPrimaryFog(FogInstance* fog) = 0;

protected:
    ~LightingEnvironment() override = default;
};

}  // namespace vorl::ren
