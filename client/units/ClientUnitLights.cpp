// client::ClientUnit's lights: the range lights that paint the planet's
// fog-of-war, radar and range layers, and the headlights and lamps of its
// model. All run on the main thread but updateLightingPostAnim, which the
// post-update workers run and which touches only the unit's own lights.
#include <algorithm>
#include <cmath>

#include "client/entities/ClientArmy.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientGame.h"
#include "client/game/ClientWorld.h"
#include "client/units/ClientUnit.h"
#include "client/world/RenderDomain.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "physics/WorldLayer.h"
#include "specs/ToolSpec.h"
#include "specs/UnitType.h"
#include "trelproto/records/OrderKind.h"
#include "vorl/render/LightingEnvironment.h"

namespace client {

namespace {

// Looked up in spec->unit_types by updateRangeLights: a spec that contains it shows its radar,
// weapon, build and orbital ranges only while the viewer's showMobileRanges is set.
constexpr uint8_t kMobile = 13;

// Distance from the origin when given a point. updateRangeLights uses it so on the ground point
// and the unit's translation, which takes the planet's centre as the origin.
float length(const ky::Vec3<float>& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// The world-to-view matrix of an eye at `eye` looking along `forward` with
// `up` (both need not be unit length): right-handed, the view looks down -z.
ky::Mat4 lookAlong(const ky::Vec3<float>& eye, ky::Vec3<float> forward, const ky::Vec3<float>& up)
{
    // The added constant is the smallest normal float. It vanishes next to any ordinary length,
    // but for a zero vector it makes the product 0 instead of 0 / 0, so no NaN enters the matrix.
    forward = forward * (1.0f / (length(forward) + 1.1754944e-38f));
    ky::Vec3<float> side{forward.y * up.z - forward.z * up.y, forward.z * up.x - forward.x * up.z,
                         forward.x * up.y - forward.y * up.x};
    // forward x up is shorter than 1 unless the two are perpendicular, hence the second
    // normalisation. If they are parallel, side comes out zero and the matrix is degenerate, so
    // callers must pass directions that differ.
    side = side * (1.0f / (length(side) + 1.1754944e-38f));
    // side x forward needs no normalisation, as both are unit length and perpendicular. With
    // forward (0, 0, -1) and up (0, 1, 0), side is (1, 0, 0) and u is (0, 1, 0), so the rotation
    // part is the identity.
    const ky::Vec3<float> u{side.y * forward.z - side.z * forward.y, side.z * forward.x - side.x * forward.z,
                            side.x * forward.y - side.y * forward.x};
    ky::Mat4 v;
    v(0, 0) = side.x, v(0, 1) = side.y, v(0, 2) = side.z;
    v(1, 0) = u.x, v(1, 1) = u.y, v(1, 2) = u.z;
    v(2, 0) = -forward.x, v(2, 1) = -forward.y, v(2, 2) = -forward.z;
    // The last column is minus the rotation applied to the eye, so the eye itself maps to the
    // origin. The third row already holds -forward, which is why its term below has a plus sign.
    v(0, 3) = -(side.x * eye.x + side.y * eye.y + side.z * eye.z);
    v(1, 3) = -(u.x * eye.x + u.y * eye.y + u.z * eye.z);
    v(2, 3) = forward.x * eye.x + forward.y * eye.y + forward.z * eye.z;
    return v;
}

}  // namespace

// Scales a radius linearly from 0 at the required efficiency to full at efficiency 1. With radius
// 200 and requirement 0.5, an efficiency of 0.75 gives 0.25 * 200 / 0.5 = 100.
float ClientUnit::poweredRadius(float radius, float efficiency, float requirement)
{
    // A requirement of 1 (or more) is met only at full efficiency: the full
    // radius then, rather than 0 / 0.
    if (!(requirement < 1))
        return radius;
    // The divisor is above zero here, because the test above has returned for a requirement of 1
    // or more and also for NaN.
    return (efficiency - requirement) * radius / (1 - requirement);
}

// Builds the world-to-clip matrix of a headlight as projection * orientation * view. It uses
// nothing but its arguments, so the workers running updateLightingPostAnim can call it without
// touching shared state.
ky::Mat4 ClientUnit::headlightTransform(const HeadlightSpec& light, const ky::Mat4& bone)
{
    // The offset is given in the bone's space, so the bone's whole matrix moves it, while the
    // directions below come from its rotation columns alone.
    const ky::Vec3<float> p = bone.transformPoint(light.offset);
    const ky::Vec3<float> z{bone(0, 2), bone(1, 2), bone(2, 2)}, y{bone(0, 1), bone(1, 1), bone(2, 1)};
    // The light looks along the bone's -z with the bone's -y as up. The spec's orientation
    // multiplies from the left, so it turns the light about its own position in view space and
    // does not move it.
    const ky::Mat4 view = ky::Quat<float>::toMat4(light.orientation) * lookAlong(p, z * -1.0f, y * -1.0f);
    const float n = light.nearDistance, f = light.farDistance;
    ky::Mat4 projection;
    // A perspective frustum given by its size at the near plane: with near distance 1 and near
    // width 1, the scale is 2, so the edge at x = 0.5 lands on 1. The width, the height and the
    // difference of near and far must not be zero.
    projection(0, 0) = 2 * n / light.nearWidth;
    projection(1, 1) = 2 * n / light.nearHeight;
    // Maps depth to -1 at the near plane and 1 at the far one. For near 1 and far 10 the two terms
    // are -11/9 and -20/9: z = -1 gives -1 with w = 1, and z = -10 gives 10 with w = 10.
    projection(2, 2) = (n + f) / (n - f);
    projection(2, 3) = 2 * n * f / (n - f);
    projection(3, 2) = -1;
    projection(3, 3) = 0;
    return projection * view;
}

// The surface point under the unit, snapped anew only after groundPointDirty has been set.
// updateRangeLights and updateOverlays both read it, so they can share one snap.
ky::Vec3<float> ClientUnit::groundPoint()
{
    if (groundPointDirty)
        if (ClientPlanet* planet = world.findPlanet(unitState().planet)) {
            // The flag is cleared only once a planet was found. Without one the last cached point
            // is returned and the next call tries again.
            groundPointCache = planet->snapToSurface(worldPosition(), 0);
            groundPointDirty = false;
        }
    return groundPointCache;
}

// Gives up the headlights, lamps and range lights. rebuildLights calls it before making new ones,
// since the spec or the planet whose environment made the old lights may have changed.
void ClientUnit::releaseLights()
{
    // The shadow registrations go first, while the light objects still exist to be named. Every
    // headlight is passed, whether or not it was registered as a shadow caster.
    for (ky::Ref<vorl::ren::LightInstance>& light : headlights)
        if (light)
            world.removeShadowCastingLight(*light);
    for (auto* list : {&headlights, &lamps}) {
        for (ky::Ref<vorl::ren::LightInstance>& light : *list)
            vorl::ren::dropLight(light);
        list->clear();
    }
    for (auto* light : {&visionLight, &radarLight, &weaponRangeLight, &buildRangeLight, &orbitalRangeLight})
        vorl::ren::dropLight(*light);
}

// Makes the lights afresh from the spec and the planet's default aspect. Without a spec the
// present lights stay; with a spec but no planet or aspect they are released and none are made.
// New range lights stay dark until updateRangeLights runs with armyInVision true.
void ClientUnit::rebuildLights()
{
    if (!spec)
        return;
    releaseLights();
    ClientPlanet* planet = world.findPlanet(unitState().planet);
    RenderDomain::Aspect* aspect = planet ? planet->getDefaultAspect() : nullptr;
    if (!aspect)
        return;
    vorl::ren::LightingEnvironment& environment = aspect->getLightingEnvironment();
    // Both radii are maxima gathered over the observer items below, so they must start from zero
    // on each rebuild.
    visionRadius = radarRadius = 0;
    // Made on first use, off, in the layer of the world key's field; none
    // while the planet has no such field.
    auto rangeLight = [&](ky::Ref<vorl::ren::LightInstance>& light, size_t layer) {
        if (light)
            return true;
        vorl::ren::LightDistanceField* field = aspect->findDistanceField(world.layerName(layer).get());
        if (!field)
            return false;
        light = environment.createLight();
        if (!light)
            return false;
        light->setLayer(field);
        light->setEnabled(false);
        return true;
    };
    for (const ReconObserverItem& item : spec->recon.observer) {
        // An item that uses energy counts only if the unit is powered at this moment, so the
        // stored radii reflect the power state at the time of the rebuild.
        if (item.layer != ReconItemLayer::SurfaceAndAir || (item.uses_energy && !powered))
            continue;
        ky::Ref<vorl::ren::LightInstance>* light = nullptr;
        float* radius = nullptr;
        bool* needsPower = nullptr;
        size_t layer = 0;
        if (item.channel == ReconItemChannel::Sight)
            light = &visionLight, radius = &visionRadius, needsPower = &visionNeedsPower, layer = ClientWorld::LayerFow;
        else if (item.channel == ReconItemChannel::Radar)
            light = &radarLight, radius = &radarRadius, needsPower = &radarNeedsPower, layer = ClientWorld::LayerRadar;
        else
            continue;
        // Several items of a channel share one light with the largest radius. Radii of 100 without
        // energy and 250 with energy give 250 and needsPower true, and updateRangeLights then
        // scales the whole 250 by efficiency.
        if (!rangeLight(*light, layer))
            continue;
        // The needs-power flag is that of the item that gave the largest
        // radius.
        if (item.radius > *radius)
            *needsPower = item.uses_energy;
        *radius = std::max(*radius, item.radius);
        (*light)->setRadius(*radius);
    }

    orbitalRange = 0;
    float weaponRange = 0, buildRange = 0;
    for (const UnitToolEntry& tool : spec->tools) {
        // The spec's parse loaded every tool (and watches its file): a tool
        // that failed stays failed until the spec is read again.
        const ToolSpec* t = tool.toolSpec;
        if (!t) {
            KY_LOG(Warn) << "Unable to load tool spec: " << tool.spec_id;
            continue;
        }
        if (t->tool_type == ToolType::Weapon && t->max_range > 0) {
            // A weapon that reaches both orbital and other layers feeds both range lights.
            // rangeLight stands last in each condition, so a light is made only for a weapon that
            // will use it. show_range governs the non-orbital light alone.
            if ((t->target_layers & WL_Orbital) != 0 && rangeLight(orbitalRangeLight, ClientWorld::LayerToolOrbitalCoverage)) {
                orbitalRange = std::max(orbitalRange, t->max_range);
                orbitalRangeLight->setRadius(orbitalRange);
            }
            if ((t->target_layers & ~WL_Orbital) != 0 && tool.show_range &&
                rangeLight(weaponRangeLight, ClientWorld::LayerTool)) {
                weaponRange = std::max(weaponRange, t->max_range);
                weaponRangeLight->setRadius(weaponRange);
            }
        } else if (t->tool_type == ToolType::BuildArm) {
            // Layers for order kinds follow one another from LayerOrderKinds, so the kind's value
            // is added as an index.
            if (rangeLight(buildRangeLight, ClientWorld::LayerOrderKinds + size_t(OrderKind::Build))) {
                buildRange = std::max(buildRange, t->max_range);
                buildRangeLight->setRadius(buildRange);
            }
            // Set even where the planet has no build field. With several build arms the last one
            // in the list decides: a metal demand of 40 gives a rate of 2.
            buildEffectRate = t->construction_demand.metal / 20;
        }
    }

    const ky::Mat4 m = worldTransform();
    if (spec->headlights.empty() && spec->lamps.empty()) {
        // Passing false for armyInVision turns vision and the other ranges off, so this leaves
        // whatever range lights were made dark.
        updateRangeLights(m, false);
        return;
    }
    const RendererSwitches& options = rendererSwitches();
    if (options.headlights)
        for (const HeadlightSpec& h : spec->headlights) {
            ky::Ref<vorl::ren::LightInstance> light = environment.createLight();
            if (!light)
                continue;
            light->setDiffuse(h.color);
            light->setGobo(h.gobo.get());
            light->setDebug(h.debug);
            // With "trel" a headlight with a shadow resolution casts shadows.
            if (options.extraBrightHeadlights && h.shadowResolution != 0)
                world.addShadowCastingLight(environment, *light, h.shadowResolution);
            headlights.push_back(std::move(light));
        }
    for (const LampSpec& l : spec->lamps) {
        ky::Ref<vorl::ren::LightInstance> light = environment.createLight();
        if (!light)
            continue;
        light->setDiffuse(l.color);
        light->setRadius(l.radius);
        light->setDebug(l.debug);
        lamps.push_back(std::move(light));
    }
    updateRangeLights(m, false);
}

// Switches the range lights and places them under the unit. Radii found by rebuildLights are the
// input; the power-scaled and orbital ones are worked out again here because efficiency and ground
// height change.
void ClientUnit::updateRangeLights(const ky::Mat4& m, bool armyInVision)
{
    ClientPlanet* planet = world.findPlanet(unitState().planet);
    if (!planet)
        return;
    const UnitState& s = unitState();
    const bool alive = s.health > 0;
    // Vision needs a finished unit but no selection. The other ranges below need selection, yet
    // show for a unit still being built.
    const bool visionOn = armyInVision && alive && s.built_frac >= 1 && !teleportingAway;
    const bool showMobile = world.viewer.showMobileRanges;
    const bool othersOn = armyInVision && alive && isSelectedNow && !teleportingAway &&
                          (spec ? !spec->unit_types.contains(kMobile) || showMobile : showMobile);
    const bool anyOther = radarLight || weaponRangeLight || buildRangeLight || orbitalRangeLight;
    if (!((visionOn && visionLight) || (othersOn && anyOther))) {
        // Nothing to place: the lights that exist only go dark.
        for (auto* light : {&visionLight, &radarLight, &weaponRangeLight, &buildRangeLight, &orbitalRangeLight})
            if (*light)
                (*light)->setEnabled(false);
        return;
    }
    // Asked for only after the early return, so a unit with no visible range does not cause a
    // surface snap.
    const ky::Vec3<float> g = groundPoint();
    const float f = length(g);
    const float r = planet->getOuterRadius();
    // The height missing between the ground and the outer radius. Ground at 480 under an outer
    // radius of 500 gives a lift of 20; ground at 510 gives 0, never a negative sweep.
    const float lift = std::max(f, r) - f;
    const ky::Vec3<float> t = m.translation();
    const ky::Vec3<float> offset = t * (lift / (length(t) + 1.1754944e-38f));
    // Without an army the efficiency counts as full, and without a spec the requirement is 0, so
    // poweredRadius then returns radius times efficiency.
    const float efficiency = army ? army->energyEfficiency() : 1.0f;
    const float requirement = spec ? spec->energy_efficiency_requirement : 0.0f;
    // The range reaches up from the ground point to the planet's outer
    // radius: a capsule along the unit's direction.
    auto place = [&](vorl::ren::LightInstance& light, bool sweep) {
        light.setPosition(g.x, g.y, g.z);
        if (sweep)
            light.setSweep(offset.x, offset.y, offset.z);
    };
    if (visionLight) {
        visionLight->setEnabled(visionOn);
        if (visionOn) {
            visionLight->setRadius(visionNeedsPower && powered ? poweredRadius(visionRadius, efficiency, requirement)
                                                               : visionRadius);
            place(*visionLight, true);
        }
    }
    if (radarLight) {
        radarLight->setEnabled(othersOn);
        if (othersOn) {
            radarLight->setRadius(radarNeedsPower && powered ? poweredRadius(radarRadius, efficiency, requirement)
                                                             : radarRadius);
            place(*radarLight, true);
        }
    }
    // These two keep the radius rebuildLights gave them and have no sweep, so only their switch
    // and position change here.
    for (vorl::ren::LightInstance* light : {weaponRangeLight.get(), buildRangeLight.get()})
        if (light) {
            light->setEnabled(othersOn);
            if (othersOn)
                place(*light, false);
        }
    if (orbitalRangeLight) {
        orbitalRangeLight->setEnabled(othersOn);
        if (othersOn) {
            // Scales the range from the outer radius down to the ground by the ratio of their
            // distances from the centre: ground 480, outer radius 500 and range 100 give about 96.
            // The small addend keeps the divisor above zero.
            orbitalRangeLight->setRadius(f / (std::max(f, r) + 0.0001f) * orbitalRange);
            place(*orbitalRangeLight, false);
        }
    }
}

// Moves headlights and lamps with the animated bones, so it must run after the pose for the frame
// is ready.
void ClientUnit::updateLightingPostAnim()
{
    if (headlights.empty() && lamps.empty())
        return;
    static const uint32_t zone = probe::registerZoneName("client::ClientUnit::updateLightingPostAnim");
    probe::ScopedZone scope(zone);
    const UnitState& s = unitState();
    const bool on = s.health > 0 && s.built_frac >= 1 && powered && !teleportingAway;
    const ky::Mat4 m = worldTransform();
    const std::vector<ky::Mat4>& bones = animation.getBoneMatrices();
    const vorl::AnimSkeleton* skeleton = model ? model->skeleton.get() : nullptr;
    // Finds a light's parent matrix, falling back to the unit's own transform for an empty name, a
    // missing skeleton, an unknown bone or an index beyond the current pose. It returns
    // references, which stay valid because m and bones outlive the loops below.
    auto boneMatrix = [&](const std::string& name) -> const ky::Mat4& {
        if (name.empty() || !skeleton)
            return m;
        const int32_t b = skeleton->findBone(name);
        return b >= 0 && size_t(b) < bones.size() ? bones[size_t(b)] : m;
    };
    // Lights pair with spec entries by index. Both sizes are checked, since the light list may be
    // shorter, for instance empty when the headlights option is off.
    for (size_t j = 0; j < headlights.size() && spec && j < spec->headlights.size(); ++j) {
        vorl::ren::LightInstance& light = *headlights[j];
        light.setEnabled(on);
        if (on)
            light.setTransform(headlightTransform(spec->headlights[j], boneMatrix(spec->headlights[j].bone)), 0);
    }
    for (size_t k = 0; k < lamps.size() && spec && k < spec->lamps.size(); ++k) {
        vorl::ren::LightInstance& light = *lamps[k];
        light.setEnabled(on);
        if (on) {
            const ky::Vec3<float> p = boneMatrix(spec->lamps[k].bone).transformPoint(spec->lamps[k].offset);
            light.setPosition(p.x, p.y, p.z);
        }
    }
}

}  // namespace client
