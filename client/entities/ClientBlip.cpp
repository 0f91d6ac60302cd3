/*
 * Turns a sensed contact into one screen icon, a spatial-tree leaf for picking and a small
 * interface record. Construction converts the army colours and decides visibility, and later state
 * or vision changes re-decide whether the blip is in the frame list and where its leaf lies. Each
 * frame has two steps: frameUpdate refreshes the space icon groups, then postUpdate stages the
 * icon into the planet's or the space group.
 */
#include "client/entities/ClientBlip.h"

#include <algorithm>
#include <cmath>

#include "client/effects/JsonConversions.h"
#include "client/entities/ClientArmy.h"
#include "client/entities/DirectIcons.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientWorld.h"
#include "client/ui/ClientIconAtlas.h"
#include "ky/Log.h"

namespace client {

namespace {

bool isFiniteVec3(const ky::Vec3<float>& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Red goes in the lowest byte, the order srgbColorToLinear unpacks: r=1, g=2, b=3, a=4 gives
// 0x04030201.
uint32_t packBlipColor(const Color4b& c)
{
    return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24;
}

}  // namespace

ClientBlip::ClientBlip(ClientWorld& world, const BlipState& state) : ClientEntity(world, state, 13)
{
    if (const ClientArmy* army = world.findArmy(state.observable_army_id)) {
        // The colours are converted once, here; no other method of the class assigns them.
        primary = srgbColorToLinear(packBlipColor(army->armyState().primary_color));
        secondary = srgbColorToLinear(packBlipColor(army->armyState().secondary_color));
        // Must come before setInFrameList, because isShown reads the cached flag.
        visibleToViewer = computeVisibleToViewer();
        setInFrameList(isShown());
    } else {
        KY_LOG(Warn) << "ClientBlip received a blip but can't find army [" << state.observable_army_id << "]";
    }
    refreshSpatialLeaf();
}

ClientBlip::~ClientBlip() = default;

// With observer 1 and observable army 2, vision {1} gives true, while {1, 2} and {3} give false.
bool ClientBlip::computeVisibleToViewer() const
{
    const std::vector<int32_t>& vision = world.viewer.visionArmyIds;
    const BlipState& s = blipState();
    const auto has = [&](int32_t id) { return std::find(vision.begin(), vision.end(), id) != vision.end(); };
    return !has(s.observable_army_id) && has(s.observer_army_id);
}

bool ClientBlip::isShown() const { return isFiniteVec3(blipState().pos) && visibleToViewer; }

void ClientBlip::stateChanged(uint64_t mask, const TimescopeTime&)
{
    // A new position can turn finite or stop being so, which changes isShown; a planet change
    // alone only affects which tree holds the leaf.
    if (mask & kPositionBit) {
        setInFrameList(isShown());
        refreshSpatialLeaf();
    } else if (mask & kPlanetBit) {
        refreshSpatialLeaf();
    }
}

void ClientBlip::updateObservability()
{
    visibleToViewer = computeVisibleToViewer();
    setInFrameList(isShown());
}

void ClientBlip::refreshSpatialLeaf()
{
    const BlipState& s = blipState();
    const ky::Vec3<float> p = s.pos;
    ky::AABB box;
    box.min = {p.x - kHalfBox, p.y - kHalfBox, p.z - kHalfBox};
    box.max = {p.x + kHalfBox, p.y + kHalfBox, p.z + kHalfBox};
    // A finite position gives mask 6 in space and 10 on a planet.
    const uint32_t mask = (isFiniteVec3(p) ? 2u : 0u) | (s.planet == -1 ? 4u : 8u);
    updateSpatialLeaf(world.findPlanet(s.planet), box, mask);
}

bool ClientBlip::isHostileTo(int32_t armyId) const
{
    const ClientArmy* army = world.findArmy(blipState().observable_army_id);
    return army && army->isHostileTo(armyId);
}

void ClientBlip::writeUiRecord(ky::Json& out) const
{
    ky::Json army = ky::Json::makeObject();
    army.set("primary_color", ky::colorToJson({primary.r, primary.g, primary.b, primary.a}));
    army.set("secondary_color", ky::colorToJson({secondary.r, secondary.g, secondary.b, secondary.a}));
    out.set("army", army);
    out.set("blip", true);
    out.set("name", "Blip");
}

void ClientBlip::frameUpdate(float time, float step, bool own, bool isSelected)
{
    ClientEntity::frameUpdate(time, step, own, isSelected);
    spaceGroups.refresh(world);
}

void ClientBlip::postUpdate()
{
    const BlipState& s = blipState();
    ClientPlanet* planet = world.findPlanet(s.planet);
    // Planet -1 means space. Another id whose planet is not found draws nothing, since falling
    // through would stage the blip into the space group.
    if (s.planet != -1 && !planet)
        return;
    const ClientIconAtlas* atlas = world.viewer.iconAtlas;
    // The planet's groups were made on the main thread; workers only stage
    // into them, under the planet's lock.
    vorl::ParticleSystemDirectGroup<vorl::ParticleDirect::ScreenIcon>* icons =
        planet ? planet->iconGroups().blip.get() : spaceGroups.icons();
    if (!atlas || !icons)
        return;
    vorl::ParticleDirect::ScreenIcon r;
    r.position[0] = s.pos.x, r.position[1] = s.pos.y, r.position[2] = s.pos.z;
    r.sizePx = float(atlas->getIconSize());
    const auto [u, v] = atlas->getIconUV(0);
    r.uv[0] = u, r.uv[1] = v;
    r.zero = 0;
    r.one = 1.0f;
    const float pc[4] = {primary.r, primary.g, primary.b, primary.a};
    const float sc[4] = {secondary.r, secondary.g, secondary.b, secondary.a};
    std::copy(pc, pc + 4, r.primary);
    std::copy(sc, sc + 4, r.secondary);
    // The lock must belong to the group's owner: the planet's for its blip group, the world's
    // shared one for the space group, as several workers may stage at once.
    icons->stage(planet ? planet->lock : world.sharedLock, r);
}

}  // namespace client
