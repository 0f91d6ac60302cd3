/*
 * Accumulates the lights of one layer in an off-screen target and lets a second layer, the
 * resolver, read that target while it draws. Each layer is driven through its own binder:
 * beginViewport, then beginLayer, beginLight for each light and endLayer, with endViewport last.
 * The field's beginLayer acquires and clears the target, its endLayer switches the resolver on or
 * off, and the resolver's endLayer gives the target back, so the resolver has to sort directly
 * after the field. Setters mostly just mark the parameters dirty, and updateMaterial rebuilds them
 * when a target is next begun. After detach the binders have no owner and answer with null or
 * false.
 */
#include "render/lighting/RasRenLightDistanceField.h"

#include <bit>
#include <cmath>

#include "ky/Log.h"
#include "render/ras/HalObjects.h"
#include "render/scene/RasRen.h"
#include "render/scene/RasRenEffect.h"
#include "render/viewport/RasRenSceneViewport.h"
#include "render/ras/Rasterizer.h"
#include "render/ras/RenderTarget.h"
#include "vorl/render/TextureFormat.h"
#include "vorl/resources/BoundParameterBlock.h"

namespace vorl {

namespace {

ras::ShaderParameterRegistry* registryOf(RasRenLightingEnvironment* environment)
{
    RasRen* renderer = environment ? environment->getRenderer() : nullptr;
    return renderer ? &renderer->getRasterizer().getShaderParameterRegistry() : nullptr;
}

ky::Ref<RasRenEffect> effectOf(RasRenLightingEnvironment* environment, const std::string& name)
{
    RasRen* renderer = environment ? environment->getRenderer() : nullptr;
    return renderer ? renderer->findEffect(name, false) : ky::Ref<RasRenEffect>();
}

}  // namespace

// --- The field -------------------------------------------------------------

float RasRenLightDistanceField::resolveSortKey(float x)
{
    // Zero needs its own case, which also covers negative zero: adding 1 to the bits of -0 would
    // give a value below zero. The constant is 2 to the power -23, about 1.19e-7.
    if (x == 0.0f)
        return std::bit_cast<float>(uint32_t(0x34000000));
    // Steps to the next larger float, the smallest key that sorts after x. 1.0 (0x3F800000)
    // becomes 0x3F800001; for a negative number the bits have to go down instead, so -1.0
    // (0xBF800000) becomes 0xBF7FFFFF, about -0.99999994.
    uint32_t bits = std::bit_cast<uint32_t>(x);
    return std::bit_cast<float>(x < 0.0f ? bits - 1 : bits + 1);
}

RasRenLightDistanceField::RasRenLightDistanceField(RasRenLightingEnvironment* environment, ky::StringRange name)
    : environment(environment), name(name.begin(), name.end())
{
    binder = ky::Ref<LayerBinder>(new LayerBinder(environment, this));
    resolver = ky::Ref<Resolver>(new Resolver(environment, this));
}

RasRenLightDistanceField::~RasRenLightDistanceField()
{
    // A binder holds its field while its layer is listed, so a field that
    // ends here was never listed or is detached already: this releases
    // nothing the environment's own end is still walking through.
    if (binder->getEnvironment()) {
        binder->releaseLayer();
        resolver->binder->releaseLayer();
    }
    // The resolver can outlive the field when someone else holds a reference to it; its methods
    // test this pointer before they use the field.
    resolver->field = nullptr;
}

void RasRenLightDistanceField::releaseLayer()
{
    // Releasing the binder's layer can drop the last other reference to this field, and the
    // resolver is still needed after that call, so both are held until the end.
    ky::Ref<RasRenLightDistanceField> self(this);
    ky::Ref<Resolver> keep = resolver;
    binder->releaseLayer();
    keep->binder->releaseLayer();
}

void RasRenLightDistanceField::setEnabled(bool enabled)
{
    binder->setEnabled(enabled);
    resolver->binder->setEnabled(enabled);
}

void RasRenLightDistanceField::setSortKey(float key)
{
    // The two keys always move together; a field sorted without its resolver could be read before
    // it is filled.
    binder->setSortKey(key);
    resolver->binder->setSortKey(resolveSortKey(key));
}

void RasRenLightDistanceField::setResolution(float scale, bool relative)
{
    resolutionScale = scale;
    relativeToViewport = relative;
}

void RasRenLightDistanceField::setPrecision(int32_t bits)
{
    if (bits == precisionBits)
        return;
    precisionBits = bits;
    // A target of the old format must not go back under the new key.
    target = nullptr;
}

void RasRenLightDistanceField::setRange(float nearDistance, float farDistance)
{
    // Finds the scale and bias that take the near distance to 0 and the far one to 1. A range of 2
    // to 10 gives 0.125 and -0.25, so 6 lands on 0.5. A far distance below the near one is
    // accepted and gives a negative scale.
    const float span = farDistance - nearDistance;
    // The second test also catches NaN and spans so small that their reciprocal overflows.
    if (!(span != 0.0f) || !std::isfinite(1.0f / span)) {
        KY_LOG(Error) << "Light distance field \"" << name << "\": empty range " << nearDistance << " to "
                      << farDistance << " ignored";
        return;
    }
    const float scale = 1.0f / span;
    const float bias = -nearDistance / span;
    if (scale != rangeScale || bias != rangeBias) {
        rangeScale = scale;
        rangeBias = bias;
        dirty = true;
    }
}

void RasRenLightDistanceField::setResolve(bool enabled)
{
    resolveEnabled = enabled;
}

void RasRenLightDistanceField::setMaterial(Material m)
{
    // The new material has none of the ldf_ values yet, so it is marked dirty for updateMaterial
    // to set them before the next lights are drawn.
    material = m;
    dirty = true;
    if (environment)
        effect = material ? effectOf(environment, material->shaderName()) : ky::Ref<RasRenEffect>();
    resolver->setMaterial(m);
}

ren::LightLayer* RasRenLightDistanceField::getResolver()
{
    return resolver.get();
}

void RasRenLightDistanceField::setLayerValue(float value)
{
    // The value is also the sort key, and a NaN among the keys would leave the layers without a
    // consistent order.
    if (!std::isfinite(value)) {
        KY_LOG(Error) << "Light distance field \"" << name << "\": layer value " << value << " ignored";
        return;
    }
    if (value != layerValue) {
        layerValue = value;
        dirty = true;
    }
    // Called even when the value is unchanged, so a key set separately through setSortKey is
    // replaced again.
    setSortKey(value);
}

void RasRenLightDistanceField::setFlag(int32_t value)
{
    if (value != flag) {
        flag = value;
        dirty = true;
    }
}

void RasRenLightDistanceField::setSoftness(float value, int32_t mode)
{
    // Written as a negated comparison so that NaN becomes 0 along with negative values; a stored
    // NaN would differ from itself and mark the field dirty on every call.
    if (!(value > 0.0f))
        value = 0.0f;
    if (value != softness || mode != softnessMode) {
        softness = value;
        softnessMode = mode;
        dirty = true;
    }
}

ky::Vec4<float> RasRenLightDistanceField::layerParameters() const
{
    // The packing of "ldf_layer", which goes unchanged to both the field's and the resolver's
    // material; the two shaders depend on the same order.
    return {layerValue, float(flag), softness, float(softnessMode)};
}

RenderTargetKey RasRenLightDistanceField::targetKey() const
{
    RenderTargetKey key;
    // Precisions other than 16 and 32 fall back to the 8-bit format.
    key.colorFormat = precisionBits == 16 ? TF_R16F : precisionBits == 32 ? TF_R32F : TF_R8;
    key.depthFormat = TF_D0;
    key.srgb = false;
    if (currentViewport) {
        float x = resolutionScale;
        if (relativeToViewport)
            x *= currentViewport->getResolutionScale();
        const RasRenSceneViewport& v = *currentViewport;
        // No scale, no pixels (and no float-to-int of a NaN).
        if (!(x > 0.0f) || !std::isfinite(x))
            return key;
        // Scales both edges and then subtracts, so viewports that share an edge also share it
        // after rounding. With edges 101 and 204 at scale 0.5 the width is 102 - 50 = 52, where
        // scaling the width itself would give 51.
        key.width = int32_t(float(v.right) * x) - int32_t(float(v.left) * x);
        key.height = int32_t(float(v.bottom) * x) - int32_t(float(v.top) * x);
    }
    return key;
}

void RasRenLightDistanceField::updateMaterial()
{
    if (!dirty)
        return;
    if (material) {
        // The third component of ldf_range is the viewport's resolution scale divided by the scale
        // targetKey uses for the target. With a viewport scale of 2 and a resolution of 0.5 it is
        // 2 when relative to the viewport and 4 when not.
        const float s = currentViewport ? currentViewport->getResolutionScale() : 1.0f;
        const float b = relativeToViewport ? s : 1.0f;
        material.setVector("ldf_range", {rangeScale, rangeBias, s / (b * resolutionScale), 0.0f});
        const ky::Vec4<float> layer = layerParameters();
        material.setVector("ldf_layer", {layer.x, layer.y, layer.z, layer.w});
        boundParameters = material.getBoundParameters(registryOf(environment));
    } else {
        boundParameters = nullptr;
    }
    // The resolve reads the same layer settings (a material set since the
    // last update made a fresh copy without them).
    resolver->setLayerParameters(layerParameters());
    dirty = false;
}

RasRenEffect* RasRenLightDistanceField::beginTarget()
{
    RasRen* renderer = environment ? environment->getRenderer() : nullptr;
    // Reset before the early returns, so a layer that gets no target does not keep the count of
    // the last one.
    drawnCount = 0;
    if (!renderer || !currentViewport)
        return effect.get();
    const RenderTargetKey key = targetKey();
    // An empty viewport (or a scale of zero) has nothing to accumulate into:
    // no target, and beginLight skips the layer's lights.
    if (key.width <= 0 || key.height <= 0)
        return effect.get();
    target = currentViewport->acquireRenderTarget(key);
    // Remembered because the setters may change what targetKey returns while the target is still
    // held.
    heldKey = key;
    if (!target)
        return effect.get();
    ras::Rasterizer& rasterizer = renderer->getRasterizer();
    // The target bound before is kept for endTarget to put back. The clear to zero matters because
    // an acquired target may still hold an earlier layer's image.
    previousTarget = rasterizer.setRenderTarget(target);
    const float clear[4] = {0, 0, 0, 0};
    rasterizer.clear(ras::ClearColor, clear, 1.0f, 0);
    updateMaterial();
    return effect.get();
}

bool RasRenLightDistanceField::beginFieldLight(RasRenTechnique* technique)
{
    // Counted before the tests, so this is the number of lights offered to the layer, including
    // those refused below.
    ++drawnCount;
    if (!effect || !boundParameters || !technique || !target)
        return false;
    technique->bindParameters(boundParameters.get(), true, true);
    return true;
}

void RasRenLightDistanceField::endTarget()
{
    RasRen* renderer = environment ? environment->getRenderer() : nullptr;
    if (renderer && target)
        renderer->getRasterizer().setRenderTarget(previousTarget);
    previousTarget = nullptr;
    // With resolving off the resolver's enabled state is left alone, and the target stays held
    // until the viewport ends or the next one begins.
    if (!resolveEnabled)
        return;
    // Decided anew for each layer, so this overrides what setEnabled gave the resolver. Without
    // lights there is nothing to resolve, and the target goes back at once instead of waiting for
    // the resolver's endLayer.
    resolver->binder->setEnabled(drawnCount != 0);
    if (drawnCount == 0)
        releaseTarget();
}

void RasRenLightDistanceField::releaseTarget()
{
    // Makes repeated calls harmless, which matters because the viewport's begin and end and the
    // resolver's endLayer can each try to release the same target.
    if (!target)
        return;
    // Under the key it was acquired with: a resolution changed since then
    // must not file it under another size.
    if (currentViewport)
        currentViewport->releaseRenderTarget(heldKey, std::move(target));
    target = nullptr;
}

void RasRenLightDistanceField::detach()
{
    // The target is dropped and not handed back to the viewport, which is no longer used from here
    // on.
    environment = nullptr;
    currentViewport = nullptr;
    target = nullptr;
    previousTarget = nullptr;
}

// --- The field's binder ----------------------------------------------------

RasRenLightDistanceField::LayerBinder::LayerBinder(RasRenLightingEnvironment* environment,
                                                   RasRenLightDistanceField* owner)
    : RasRenLightLayerBinder(environment), field(owner), owner(owner)
{
}

void RasRenLightDistanceField::LayerBinder::detach()
{
    environment = nullptr;
    if (owner)
        owner->detach();
    // Last: the field may go with this reference, and its end finds this
    // binder detached.
    ky::Ref<RasRenLightDistanceField> drop = std::move(owner);
    owner = nullptr;
}

void RasRenLightDistanceField::LayerBinder::beginViewport(RasRenSceneViewport* viewport)
{
    if (!owner)
        return;
    // The release has to come before the new viewport is stored, since it returns the target
    // through currentViewport, the viewport it came from.
    owner->releaseTarget();
    owner->currentViewport = viewport;
}

void RasRenLightDistanceField::LayerBinder::endViewport()
{
    if (!owner)
        return;
    owner->releaseTarget();
    owner->currentViewport = nullptr;
}

RasRenEffect* RasRenLightDistanceField::LayerBinder::beginLayer()
{
    return owner ? owner->beginTarget() : nullptr;
}

RasRenEffect* RasRenLightDistanceField::LayerBinder::getEffect()
{
    return owner ? owner->effect.get() : nullptr;
}

void RasRenLightDistanceField::LayerBinder::endLayer()
{
    if (owner)
        owner->endTarget();
}

bool RasRenLightDistanceField::LayerBinder::beginLight(RasRenTechnique* technique)
{
    return owner && owner->beginFieldLight(technique);
}

// --- The resolver ----------------------------------------------------------

RasRenLightDistanceField::Resolver::Resolver(RasRenLightingEnvironment* environment, RasRenLightDistanceField* field)
    : environment(environment), field(field)
{
    binder = ky::Ref<LayerBinder>(new LayerBinder(environment, this));
    // Without a registry the index is not looked up; beginResolveLight binds the texture only for
    // an index of 0 or more.
    if (ras::ShaderParameterRegistry* registry = registryOf(environment))
        resultIndex = registry->getIndex("ldf_result");
}

RasRenLightDistanceField::Resolver::~Resolver()
{
    binder->releaseLayer();
}

void RasRenLightDistanceField::Resolver::setMaterial(const Material& m)
{
    if (m.get() == source.get())
        return;
    // An equal material is not taken over, which saves rebuilding the parameters and finding the
    // effect again. Two frozen materials that are different objects count as different without a
    // comparison.
    if (m && source && !(m.isFrozen() && source.isFrozen()) && m->equals(*source.get()))
        return;
    // source stays as it was handed in, for the comparisons above, while material goes on to get
    // the other shader: a material using "fog" is resolved with "fog_resolve".
    source = m;
    material = m;
    if (material) {
        const std::string shader = m->shaderName() + "_resolve";
        material.setShader(shader);
        boundParameters = material.getBoundParameters(registryOf(environment));
        effect = effectOf(environment, shader);
    } else {
        boundParameters = nullptr;
        effect = nullptr;
    }
}

void RasRenLightDistanceField::Resolver::setLayerParameters(const ky::Vec4<float>& p)
{
    if (!material)
        return;
    material.setVector("ldf_layer", {p.x, p.y, p.z, p.w});
    // Fetched again after the change, because beginResolveLight binds this block and not the
    // material itself.
    boundParameters = material.getBoundParameters(registryOf(environment));
}

bool RasRenLightDistanceField::Resolver::beginResolveLight(RasRenTechnique* technique)
{
    if (!effect || !boundParameters || !technique)
        return false;
    // The target is missing when the field is gone or never acquired one; the texture is then left
    // unset, but the light's parameters are still bound.
    if (field && field->target && resultIndex >= 0)
        if (ras::HalTextureBlock* textures = technique->getTextureBlock()) {
            ky::Ref<Texture> result = field->target->getColorTexture(0);
            textures->setTexture(resultIndex, result.get());
        }
    technique->bindParameters(boundParameters.get(), true, true);
    return true;
}

RasRenLightDistanceField::Resolver::LayerBinder::LayerBinder(RasRenLightingEnvironment* environment,
                                                             Resolver* owner)
    : RasRenLightLayerBinder(environment), resolver(owner), owner(owner)
{
}

void RasRenLightDistanceField::Resolver::LayerBinder::detach()
{
    environment = nullptr;
    if (owner)
        owner->environment = nullptr;
    // The reference is moved into a local so that the resolver, if this was the last one, ends
    // only when this function returns, after the binder has cleared its own members.
    ky::Ref<Resolver> drop = std::move(owner);
    owner = nullptr;
}

float RasRenLightDistanceField::Resolver::LayerBinder::defaultSortKey()
{
    // About -0.99999988, two float steps above -1 and so one step above what resolveSortKey gives
    // for -1.
    return std::bit_cast<float>(uint32_t(0xBF7FFFFE));
}

RasRenEffect* RasRenLightDistanceField::Resolver::LayerBinder::beginLayer()
{
    return owner ? owner->effect.get() : nullptr;
}

RasRenEffect* RasRenLightDistanceField::Resolver::LayerBinder::getEffect()
{
    return owner ? owner->effect.get() : nullptr;
}

void RasRenLightDistanceField::Resolver::LayerBinder::endLayer()
{
    // The resolver was the target's last reader in this viewport, so it can go back for others to
    // use.
    if (owner && owner->field)
        owner->field->releaseTarget();
}

bool RasRenLightDistanceField::Resolver::LayerBinder::beginLight(RasRenTechnique* technique)
{
    return owner && owner->beginResolveLight(technique);
}

}  // namespace vorl
