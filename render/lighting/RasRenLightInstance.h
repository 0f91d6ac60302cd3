// vorl::RasRenLightInstance and vorl::RasRenFogInstance: one light and one
// spherical fog volume of a lighting environment. Setters store the value and
// set change flags; the environment's beginFrame calls update, which copies
// what changed into the instance's record. Rendering reads only records.
//
// Shapes: setDirection makes a directional light; setPosition and setRadius
// a point light (a capsule stays one); setSweep a capsule, or a point light
// again for a zero sweep; setTransform a box, or a projective box when the
// matrix has a projective part (m[3], m[7], m[11], m[15] not 0, 0, 0, 1).
// A new light is of shape 0 and never drawn until one of those is called.
//
// Volume proxies: a light drawn on its own (not instanced, or with a shadow
// map) gets a mesh instance of the scene over its volume, render mode 3 so
// the viewport never draws it in its buckets; the lighting pass draws it with
// the light's technique. A fog always has one (the sphere).
//
// A light whose layer belongs to no binder of its environment is logged once
// and lit in the default layer; setting a layer of this environment later
// moves it there.
//
// Threads: setters take no lock and must not run while the scene's
// beginFrame runs; release and construction take the environment's lock.
#pragma once

#include <cstdint>

#include "ky/Mat4.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/Scene.h"

namespace vorl {

class RasRenLightingEnvironment;

class RasRenLightInstance : public ren::LightInstance {
public:
    enum ChangeFlag : uint32_t {
        ChangedState = 0x1,  // enabled, debug, instanced and shape
        ChangedColors = 0x2,
        ChangedShape = 0x4,
        ChangedVolume = 0x8,
        ChangedProxy = 0x10,
        ChangedShadowMatrix = 0x40,
        ChangedShadowMap = 0x200,
        ChangedLayer = 0x400,
        ChangedGobo = 0x800,
    };

    // Appends itself to the environment's new lights.
    explicit RasRenLightInstance(RasRenLightingEnvironment* environment);

    // vorl::ren::LightInstance
    void releaseLight() override;
    void setEnabled(bool enabled) override;
    void setDiffuse(const ky::Vec4<float>& color) override;
    void setSpecular(const ky::Vec4<float>& color) override;
    void setDirection(float x, float y, float z) override;
    void setPosition(float x, float y, float z) override;
    // The flags argument is not used by this renderer.
    void setTransform(const ky::Mat4& worldToLight, const ky::Mat4& volume, int32_t flags) override;
    using ren::LightInstance::setTransform;
    void setSweep(float x, float y, float z) override;
    void setRadius(float radius) override;
    void setShadowMap(ren::ShadowMap* map) override;
    void setGobo(Texture* texture) override;
    void setInstanced(bool instanced) override;
    void setLayer(ren::LightLayer* layer) override;
    void setDebug(bool debug) override;

    // Copies the changes into the record, registering the light first.
    void update();
    bool hasChanges() const { return flags != 0; }

    RasRenLightingEnvironment* getEnvironment() const { return environment; }
    int32_t getIndex() const { return index; }
    int32_t getShape() const { return shape; }
    ren::MeshInstance* getVolumeProxy() const { return volumeProxy.get(); }
    uint32_t getFlags() const { return flags; }

    // Shape parameters: directional (x, y, z, 0) in m[0..3]; point and
    // capsule: position m[0..2], radius m[3], unit sweep axis m[4..6], sweep
    // length m[7]; boxes the world-to-light matrix.
    ky::Mat4 parameters;

protected:
    ~RasRenLightInstance() override = default;

private:
    friend class RasRenLightingEnvironment;

    void updateVolumeProxy();
    void dropVolumeProxy();
    ky::Ref<ren::MeshInstance> makeVolumeProxy(Mesh* mesh);

    RasRenLightingEnvironment* environment;
    int32_t index = -1;
    int32_t shape = 0;
    bool enabled = true;
    bool debug = false;
    bool instanced = true;
    bool badLayerLogged = false;
    ky::Vec4<float> diffuse{0, 0, 0, 1};
    ky::Vec4<float> specular{0, 0, 0, 1};
    ky::Mat4 volumeTransform;
    ky::Ref<ren::ShadowMap> shadowMap;
    ky::Ref<Texture> gobo;
    ky::Ref<ren::LightLayer> layer;
    ky::Ref<ren::MeshInstance> volumeProxy;
    bool hasShadowMap = false;
    uint32_t flags = ~0u;
};

class RasRenFogInstance : public ren::FogInstance {
public:
    // Appends itself to the environment's new fogs.
    explicit RasRenFogInstance(RasRenLightingEnvironment* environment);

    // vorl::ren::FogInstance
    void releaseFog() override;
    void setEnabled(bool enabled) override;
    void setDensity(float density) override;
    void setColor(const ky::Vec4<float>& color) override;
    void setCenter(float x, float y, float z) override;
    void setRadius(float radius) override;

    // Copies the values into the record, registering the fog first, and
    // moves the record's volume proxy. A missing proxy is left for
    // makeMissingProxy, made outside the environment's lock.
    void update();
    // Makes the record's proxy through the scene when it has none; takes the
    // scene's lock, so never under the environment's.
    void makeMissingProxy();
    bool hasChanges() const { return dirty; }

    RasRenLightingEnvironment* getEnvironment() const { return environment; }
    int32_t getIndex() const { return index; }

protected:
    ~RasRenFogInstance() override = default;

private:
    friend class RasRenLightingEnvironment;

    ky::Mat4 volumeTransform() const;

    RasRenLightingEnvironment* environment;
    int32_t index = -1;
    ky::Vec4<float> color{0, 0, 0, 1};
    ky::Vec3<float> center;
    float density = 0;
    float radius = 0;
    bool enabled = true;
    bool dirty = true;
    bool released = false;  // released before it was registered
};

}  // namespace vorl
