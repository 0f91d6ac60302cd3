/*
 * Lights and fogs keep their own copy of each property and hand it to the environment through a
 * record found by index. Construction queues the object with the environment, the first update
 * gives it a record and index, and release queues that record's removal. A light collects change
 * bits in its setters, so its update copies just the groups that were touched; a fog has a single
 * dirty flag and copies everything. Light volume proxies are made or dropped inside the setters
 * and passed on by update, while a fog's proxy lives in its record and is made by
 * makeMissingProxy, which needs update to have run first.
 */
#include "render/lighting/RasRenLightInstance.h"

#include <cmath>

#include "ky/Log.h"
#include "render/scene/RasRen.h"
#include "render/lighting/RasRenLightingEnvironment.h"
#include "render/lighting/RasRenShadowMap.h"
#include "render/lighting/RasRenLightingShared.h"
#include "render/scene/RasRenScene.h"

namespace vorl {

namespace {

// NaN components always differ.
bool differs(const ky::Vec4<float>& a, const ky::Vec4<float>& b)
{
    return !(a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w);
}

// Scale by r, then move to (x, y, z).
ky::Mat4 sphereTransform(float x, float y, float z, float r)
{
    ky::Mat4 m;
    // The scale goes on the diagonal and the translation in elements 12 to 14, so a centre of (1,
    // 2, 3) with radius 4 puts 4 in elements 0, 5 and 10 and 1, 2, 3 in the translation.
    m.m[0] = r;
    m.m[5] = r;
    m.m[10] = r;
    m.m[12] = x;
    m.m[13] = y;
    m.m[14] = z;
    return m;
}

}  // namespace

// --- Lights ----------------------------------------------------------------

RasRenLightInstance::RasRenLightInstance(RasRenLightingEnvironment* environment) : environment(environment)
{
    if (environment) {
        ky::CriticalSectionLock hold(environment->lock());
        // The list takes a counted reference, so the light stays alive until it is registered even
        // if its creator lets go. The index stays -1 until the first update.
        environment->newLights.push_back(ky::Ref<RasRenLightInstance>(this));
    }
}

void RasRenLightInstance::releaseLight()
{
    // With the flags cleared and no index yet, update returns at once, so a light released before
    // its first frame never gets a record.
    enabled = false;
    flags = 0;
    RasRenLightingEnvironment* e = environment;
    if (!e)
        return;
    // The index moves under the environment's lock while frames remove
    // other records.
    ky::CriticalSectionLock hold(e->lock());
    if (index >= 0)
        e->queueLightRemoval(index);
}

void RasRenLightInstance::setEnabled(bool value)
{
    if (value != enabled) {
        enabled = value;
        flags |= ChangedState;
    }
}

void RasRenLightInstance::setInstanced(bool value)
{
    if (value != instanced) {
        instanced = value;
        flags |= ChangedState;
    }
}

void RasRenLightInstance::setDebug(bool value)
{
    if (value != debug) {
        debug = value;
        flags |= ChangedState;
    }
}

void RasRenLightInstance::setDiffuse(const ky::Vec4<float>& color)
{
    if (differs(color, diffuse)) {
        diffuse = color;
        flags |= ChangedColors;
    }
}

void RasRenLightInstance::setSpecular(const ky::Vec4<float>& color)
{
    if (differs(color, specular)) {
        specular = color;
        flags |= ChangedColors;
    }
}

void RasRenLightInstance::setDirection(float x, float y, float z)
{
    parameters.m[0] = x;
    parameters.m[1] = y;
    parameters.m[2] = z;
    parameters.m[3] = 0;
    shape = LightShapeDirectional;
    flags |= ChangedState | ChangedShape;
}

void RasRenLightInstance::setPosition(float x, float y, float z)
{
    parameters.m[0] = x;
    parameters.m[1] = y;
    parameters.m[2] = z;
    // The shape is settled before updateVolumeProxy, which reads it to decide whether a proxy is
    // wanted.
    shape = shape == LightShapeCapsule ? LightShapeCapsule : LightShapePoint;
    updateVolumeProxy();
    flags |= ChangedState | ChangedShape;
}

void RasRenLightInstance::setRadius(float radius)
{
    parameters.m[3] = radius;
    shape = shape == LightShapeCapsule ? LightShapeCapsule : LightShapePoint;
    updateVolumeProxy();
    flags |= ChangedState | ChangedShape;
}

void RasRenLightInstance::setSweep(float x, float y, float z)
{
    float length = std::sqrt(x * x + y * y + z * z);
    // The added term is the smallest normal float. It keeps a zero sweep from dividing by zero:
    // the scale is then huge but finite, and the axis comes out as (0, 0, 0). For ordinary lengths
    // it vanishes in rounding: (0, 3, 4) has length 5 and gives the axis (0, 0.6, 0.8).
    float scale = 1 / (length + 1.17549435e-38f);
    parameters.m[4] = x * scale;
    parameters.m[5] = y * scale;
    parameters.m[6] = z * scale;
    parameters.m[7] = length;
    shape = length != 0 ? LightShapeCapsule : LightShapePoint;
    updateVolumeProxy();
    flags |= ChangedState | ChangedShape;
}

void RasRenLightInstance::setTransform(const ky::Mat4& worldToLight, const ky::Mat4& volume, int32_t)
{
    parameters = worldToLight;
    const float* m = worldToLight.m;
    bool projective = m[3] != 0 || m[7] != 0 || m[11] != 0 || m[15] != 1;
    shape = projective ? LightShapeProjectiveBox : LightShapeBox;
    // Stored before makeVolumeProxy is called, since that creates the mesh instance from this
    // member.
    volumeTransform = volume;
    if (instanced && shape == LightShapeProjectiveBox && !hasShadowMap) {
        dropVolumeProxy();
    } else if (!volumeProxy && environment) {
        volumeProxy = makeVolumeProxy(environment->getRenderer()
                                          ? environment->getRenderer()->getLighting().getBoxMesh()
                                          : nullptr);
        flags |= ChangedProxy;
    }
    flags |= ChangedState | ChangedShape | ChangedVolume;
    // The matrix is also what the shadow map renders with, so it is passed on again whenever the
    // transform changes.
    if (hasShadowMap)
        flags |= ChangedShadowMatrix;
}

void RasRenLightInstance::setShadowMap(ren::ShadowMap* map)
{
    if (map == shadowMap.get())
        return;
    shadowMap = ky::Ref<ren::ShadowMap>(map);
    hasShadowMap = map != nullptr;
    // A matrix change still pending has no map left to receive it.
    if (!map)
        flags &= ~uint32_t(ChangedShadowMatrix);
    flags |= ChangedShadowMap;
}

void RasRenLightInstance::setGobo(Texture* texture)
{
    if (texture == gobo.get())
        return;
    RasRen* renderer = environment ? environment->getRenderer() : nullptr;
    gobo = renderer ? renderer->getLighting().rasterizerTexture(texture) : ky::Ref<Texture>(texture);
    flags |= ChangedGobo;
}

void RasRenLightInstance::setLayer(ren::LightLayer* value)
{
    if (value == layer.get())
        return;
    layer = ky::Ref<ren::LightLayer>(value);
    flags |= ChangedLayer;
}

ky::Ref<ren::MeshInstance> RasRenLightInstance::makeVolumeProxy(Mesh* mesh)
{
    RasRenScene* scene = environment ? environment->getScene() : nullptr;
    // A null result leaves volumeProxy empty, so the next setter that wants a proxy tries again.
    if (!scene || !mesh)
        return nullptr;
    return scene->createMeshInstance(mesh, nullptr, &volumeTransform, 3);
}

void RasRenLightInstance::dropVolumeProxy()
{
    if (volumeProxy) {
        // Dropping the reference alone is not relied on to take the instance out of the scene; it
        // is removed explicitly first. The flag makes update clear the record's reference as well.
        volumeProxy->removeFromScene();
        volumeProxy = nullptr;
    }
    flags |= ChangedProxy;
}

void RasRenLightInstance::updateVolumeProxy()
{
    // Instanced lights without a shadow map need no mesh of their own. The test uses instanced and
    // hasShadowMap as they stand at this call.
    if (instanced && !hasShadowMap &&
        (shape == LightShapePoint || shape == LightShapeProjectiveBox || shape == LightShapeCapsule)) {
        dropVolumeProxy();
        return;
    }
    const float* p = parameters.m;
    // Only position and radius enter the transform, for capsules too; the sweep axis and length
    // stay in the parameters.
    volumeTransform = sphereTransform(p[0], p[1], p[2], p[3]);
    if (!volumeProxy && environment && environment->getRenderer())
        volumeProxy = makeVolumeProxy(environment->getRenderer()->getLighting().getCapsuleMesh());
    flags |= ChangedVolume | ChangedProxy;
}

void RasRenLightInstance::update()
{
    RasRenLightingEnvironment* e = environment;
    // A light that already has an index passes even with no flags set, and then copies nothing.
    if (!e || (flags == 0 && index < 0))
        return;
    ky::CriticalSectionLock hold(e->lock());
    // Registration comes first because the record is looked up by the index it returns. All flags
    // start set, so a new record receives every group on its first update.
    if (index < 0)
        index = e->addLightRecord(this);
    RasRenLightingEnvironment::LightRecord& r = e->lightRecords[size_t(index)];
    if (flags & ChangedState) {
        r.enabled = enabled;
        r.debug = debug;
        r.instanced = instanced;
        r.shape = shape;
    }
    if (flags & ChangedColors) {
        r.diffuse = diffuse;
        r.specular = specular;
    }
    if (flags & ChangedShape)
        r.shapeParameters = parameters;
    if (flags & ChangedVolume) {
        r.volumeTransform = volumeTransform;
        if (volumeProxy)
            volumeProxy->setTransform(volumeTransform);
    }
    if (flags & ChangedProxy)
        r.volumeProxy = volumeProxy;
    if (flags & ChangedShadowMap)
        r.shadowMap = shadowMap;
    // This must follow the copies of the shape parameters and the shadow map, as it reads both
    // from the record. A map of another class is skipped.
    if ((flags & ChangedShadowMatrix) && r.shadowMap)
        if (auto* map = dynamic_cast<RasRenShadowMap*>(r.shadowMap.get()))
            map->setLightMatrix(r.shapeParameters);
    if (flags & ChangedLayer) {
        int32_t target = e->findLayer(layer.get());
        if (target < 0) {
            // Thrown here, the error would leave the scene's frame half done
            // and come back every frame: the light is lit in the default
            // layer until it is given one of this environment's layers.
            if (!badLayerLogged) {
                badLayerLogged = true;
                KY_LOG(Error) << "Invalid light layer provided.  (Wrong environment?)";
            }
            target = e->getDefaultLayer();
        } else {
            // A valid layer rearms the message, so a later bad one is logged again.
            badLayerLogged = false;
        }
        // The light leaves its old layer before joining the new one, and a light already in the
        // target layer is left where it is.
        if (target != r.layer) {
            e->removeLightFromLayer(index);
            e->addLightToLayer(index, target);
        }
    }
    if (flags & ChangedGobo)
        r.gobo = gobo;
    flags = 0;
}

// --- Fogs ------------------------------------------------------------------

RasRenFogInstance::RasRenFogInstance(RasRenLightingEnvironment* environment) : environment(environment)
{
    if (environment) {
        ky::CriticalSectionLock hold(environment->lock());
        environment->newFogs.push_back(ky::Ref<RasRenFogInstance>(this));
    }
}

void RasRenFogInstance::releaseFog()
{
    RasRenLightingEnvironment* e = environment;
    if (!e)
        return;
    ky::CriticalSectionLock hold(e->lock());
    if (index >= 0)
        e->queueFogRemoval(index);
    else
        released = true;  // never registered: the next frame skips it
}

void RasRenFogInstance::setEnabled(bool value)
{
    if (value != enabled) {
        enabled = value;
        dirty = true;
    }
}

void RasRenFogInstance::setDensity(float value)
{
    // Written as a negated equality so that NaN counts as a change every time.
    if (!(value == density)) {
        density = value;
        dirty = true;
    }
}

void RasRenFogInstance::setColor(const ky::Vec4<float>& value)
{
    if (differs(value, color)) {
        color = value;
        dirty = true;
    }
}

void RasRenFogInstance::setCenter(float x, float y, float z)
{
    if (!(x == center.x && y == center.y && z == center.z)) {
        center = {x, y, z};
        dirty = true;
    }
}

void RasRenFogInstance::setRadius(float value)
{
    if (!(value == radius)) {
        radius = value;
        dirty = true;
    }
}

ky::Mat4 RasRenFogInstance::volumeTransform() const
{
    return sphereTransform(center.x, center.y, center.z, radius);
}

void RasRenFogInstance::update()
{
    RasRenLightingEnvironment* e = environment;
    // A fog released before registration is stopped here; one that has a record is still updated
    // until its queued removal is carried out.
    if (!e || (released && index < 0))
        return;
    ky::CriticalSectionLock hold(e->lock());
    if (index < 0)
        index = e->addFogRecord(this);
    RasRenLightingEnvironment::FogRecord& r = e->fogRecords[size_t(index)];
    // All values are copied whichever setter ran, so no per-field flags are needed.
    r.color = color;
    r.density = density;
    r.enabled = enabled;
    r.center = center;
    r.radius = radius;
    if (r.volumeProxy)
        r.volumeProxy->setTransform(volumeTransform());
    dirty = false;
}

void RasRenFogInstance::makeMissingProxy()
{
    RasRenLightingEnvironment* e = environment;
    if (!e)
        return;
    RasRenScene* scene = e->getScene();
    RasRen* renderer = e->getRenderer();
    if (!scene || !renderer)
        return;
    ky::Mat4 transform;
    {
        // The first locked section checks that a proxy is needed and takes the transform; the lock
        // is then dropped while the scene creates the instance.
        ky::CriticalSectionLock hold(e->lock());
        if (index < 0 || size_t(index) >= e->fogRecords.size() || e->fogRecords[size_t(index)].volumeProxy)
            return;
        transform = volumeTransform();
    }
    ky::Ref<ren::MeshInstance> proxy =
        scene->createMeshInstance(renderer->getLighting().getSphereMesh(), nullptr, &transform, 3);
    if (!proxy)
        return;
    {
        ky::CriticalSectionLock hold(e->lock());
        // The state is checked afresh because the records may have changed while the lock was
        // open. Comparing the record's fog with this one catches an index that now belongs to
        // another fog.
        if (index >= 0 && size_t(index) < e->fogRecords.size() && e->fogRecords[size_t(index)].fog.get() == this &&
            !e->fogRecords[size_t(index)].volumeProxy) {
            e->fogRecords[size_t(index)].volumeProxy = std::move(proxy);
            return;
        }
    }
    proxy->removeFromScene();  // the record went or got one meanwhile
}

}  // namespace vorl
