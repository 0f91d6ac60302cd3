// vorl::RasRenLightDistanceField, a group of lights accumulated off-screen
// into a one-channel target and composited in one step. It is two light
// layers of its environment: the field's own, whose lights draw with the
// field's material into a target borrowed from the viewport (reading
// "ldf_range"), and the resolver's, sorted right after it, whose lights draw
// into the lit image with the material's "_resolve" effect, reading the
// target as "ldf_result". The resolve layer gives the target back.
//
// Both materials also read "ldf_layer": (layer value, flag, softness,
// softness mode). The layer value is where the pair sorts among the
// environment's layers too, so fields composite over the lit image in the
// order of their values, after the default layer (at 0) for positive ones.
//
// Ownership: the field holds its binder and its resolver, the resolver its
// binder, and each binder its owner while its layer is in the environment.
// A binder's detach (its layer's release, or the environment's end) drops
// that reference, so neither pair keeps the other alive once the layers are
// gone, and all four forget the environment.
//
// Threads: the setters on the thread that owns the scene; the binders'
// viewport steps on the frame's thread.
#pragma once

#include <cstdint>
#include <string>

#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "vorl/render/LightingEnvironment.h"
#include "render/lighting/RasRenLightingEnvironment.h"
#include "render/viewport/RasRenTargetPool.h"
#include "vorl/resources/Material.h"

namespace vorl {

class BoundParameterBlock;
namespace ras {
class RenderTarget;
}

class RasRenLightDistanceField : public ren::LightDistanceField {
public:
    class LayerBinder;
    class Resolver;

    // The next float above x, so a key of x's resolve layer sorts after x.
    static float resolveSortKey(float x);

    // Makes the binder and the resolver; the environment's
    // createDistanceField adds their layers.
    RasRenLightDistanceField(RasRenLightingEnvironment* environment, ky::StringRange name);

    // vorl::ren::LightLayer
    void releaseLayer() override;
    void setEnabled(bool enabled) override;
    void setSortKey(float key) override;
    void setResolution(float scale, bool relativeToViewport) override;
    // vorl::ren::LightDistanceField
    void setPrecision(int32_t bits) override;
    // Equal ends are logged and keep the range.
    void setRange(float nearDistance, float farDistance) override;
    void setResolve(bool enabled) override;
    void setMaterial(Material material) override;
    void invalidate() override { dirty = true; }
    ren::LightLayer* getResolver() override;
    // The value sets the pair's sort key as setSortKey does.
    void setLayerValue(float value) override;
    void setFlag(int32_t flag) override;
    // A softness below 0 (or not a number) is 0: a hard edge.
    void setSoftness(float softness, int32_t mode) override;

    // The target of the current viewport: colour by precision, no depth.
    RenderTargetKey targetKey() const;
    void updateMaterial();
    // The field binder's layer steps. beginTarget answers the field's effect.
    RasRenEffect* beginTarget();
    void endTarget();
    void releaseTarget();
    bool beginFieldLight(RasRenTechnique* technique);
    // Forgets the environment, the viewport and the target (not returned).
    void detach();

    LayerBinder* getBinder() const { return binder.get(); }
    Resolver* getResolverObject() const { return resolver.get(); }
    RasRenLightingEnvironment* getEnvironment() const { return environment; }
    const std::string& getName() const { return name; }
    float getRangeScale() const { return rangeScale; }
    float getRangeBias() const { return rangeBias; }
    int32_t getPrecision() const { return precisionBits; }
    int32_t getDrawnCount() const { return drawnCount; }
    float getLayerValue() const { return layerValue; }
    int32_t getFlag() const { return flag; }
    float getSoftness() const { return softness; }
    int32_t getSoftnessMode() const { return softnessMode; }
    // What "ldf_layer" holds.
    ky::Vec4<float> layerParameters() const;
    bool isDirty() const { return dirty; }
    const Material& getMaterial() const { return material; }
    ras::RenderTarget* getTarget() const { return target.get(); }
    RasRenEffect* getEffect() const { return effect.get(); }

protected:
    ~RasRenLightDistanceField() override;

private:
    friend class LayerBinder;

    RasRenLightingEnvironment* environment;
    ky::Ref<LayerBinder> binder;
    std::string name;
    float rangeScale = 0.0f;
    float rangeBias = 1.0f;
    Material material;
    ky::Ref<BoundParameterBlock> boundParameters;
    bool dirty = true;
    int32_t precisionBits = 8;
    RasRenSceneViewport* currentViewport = nullptr;
    ky::Ref<ras::RenderTarget> target;
    RenderTargetKey heldKey;  // the target's
    ky::Ref<ras::RenderTarget> previousTarget;
    ky::Ref<Resolver> resolver;
    ky::Ref<RasRenEffect> effect;
    bool resolveEnabled = false;
    int32_t drawnCount = 0;
    float resolutionScale = 1.0f;
    bool relativeToViewport = true;
    float layerValue = 0.0f;
    int32_t flag = 0;
    float softness = 0.0f;
    int32_t softnessMode = 0;
};

class RasRenLightDistanceField::LayerBinder : public RasRenLightLayerBinder {
public:
    LayerBinder(RasRenLightingEnvironment* environment, RasRenLightDistanceField* owner);

    ren::LightLayer* getLayer() override { return field; }
    void detach() override;
    float defaultSortKey() override { return -1.0f; }
    void beginViewport(RasRenSceneViewport* viewport) override;
    void endViewport() override;
    RasRenEffect* beginLayer() override;
    RasRenEffect* getEffect() override;
    void endLayer() override;
    bool beginLight(RasRenTechnique* technique) override;

    // Whether the binder still holds its field (until detached).
    bool holdsOwner() const { return bool(owner); }

private:
    RasRenLightDistanceField* field;
    ky::Ref<RasRenLightDistanceField> owner;
};

class RasRenLightDistanceField::Resolver : public ren::LightLayer {
public:
    class LayerBinder;

    Resolver(RasRenLightingEnvironment* environment, RasRenLightDistanceField* field);

    // The field's part of the pair: all four do nothing.
    void releaseLayer() override {}
    void setEnabled(bool) override {}
    void setSortKey(float) override {}
    void setResolution(float, bool) override {}

    // The "_resolve" copy of m; nothing for the material kept or an equal one.
    void setMaterial(const Material& m);
    // "ldf_layer" of the kept copy, and its bound parameters again.
    void setLayerParameters(const ky::Vec4<float>& parameters);
    bool beginResolveLight(RasRenTechnique* technique);

    LayerBinder* getBinder() const { return binder.get(); }
    RasRenEffect* getEffect() const { return effect.get(); }
    RasRenLightingEnvironment* getEnvironment() const { return environment; }
    const Material& getMaterial() const { return material; }

protected:
    ~Resolver() override;

private:
    friend class RasRenLightDistanceField;

    RasRenLightingEnvironment* environment;
    ky::Ref<LayerBinder> binder;
    ky::Ref<RasRenEffect> effect;
    RasRenLightDistanceField* field;
    Material source;
    Material material;
    ky::Ref<BoundParameterBlock> boundParameters;
    int32_t resultIndex = -1;
};

class RasRenLightDistanceField::Resolver::LayerBinder : public RasRenLightLayerBinder {
public:
    LayerBinder(RasRenLightingEnvironment* environment, Resolver* owner);

    ren::LightLayer* getLayer() override { return resolver; }
    void detach() override;
    float defaultSortKey() override;
    RasRenEffect* beginLayer() override;
    RasRenEffect* getEffect() override;
    void endLayer() override;
    bool beginLight(RasRenTechnique* technique) override;

    bool holdsOwner() const { return bool(owner); }

private:
    Resolver* resolver;
    ky::Ref<Resolver> owner;
};

}  // namespace vorl
