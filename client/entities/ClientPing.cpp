/*
 * Plays a ping's effect and sound when its spec has loaded. The constructor takes colours and
 * orientation from the state, then fetchSpec starts a load that ends in onSpecLoaded; a watcher
 * runs fetchSpec again when it fires. In onSpecLoaded the vision test can end the run before
 * anything is reported, while the cinematic test comes after the watch list and holds back just
 * the effect and the cue.
 */
#include "client/entities/ClientPing.h"

#include <algorithm>
#include <cmath>

#include "client/audio/WorldAudioDriver.h"
#include "client/effects/ParticleEmitterSpec.h"
#include "client/entities/ClientArmy.h"
#include "client/game/ClientWorld.h"
#include "client/ui/DisplaySettings.h"
#include "client/ui/WatchList.h"
#include "client/units/PingSpec.h"
#include "client/units/SpecFetch.h"
#include "specs/SpecCallbacks.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/resources/SpecLib.h"

namespace client {

namespace {

// Red goes in the lowest byte and alpha in the highest: {255, 128, 0, 255} packs to 0xFF0080FF.
uint32_t packPingColor(const Color4b& c)
{
    return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24;
}

// The stream names a ping's army by its index (-1 none); the world's army
// map gives the army entity, which colours and vision go by.
const ClientArmy* armyOfIndex(const ClientWorld& world, int32_t index)
{
    const auto it = world.armyMap.find(index);
    return it == world.armyMap.end() ? nullptr : world.findArmy(it->second);
}

}  // namespace

ClientPing::ClientPing(ClientWorld& world, const PingState& state)
    : ClientEntity(world, state, 11),
      // The effects run in the planet's domain (the world's in space).
      particles(world.effectParticleWorld(state.planet))
{
    if (const ClientArmy* army = armyOfIndex(world, state.army)) {
        const LinearColor p = srgbColorToLinear(packPingColor(army->armyState().primary_color));
        const LinearColor q = srgbColorToLinear(packPingColor(army->armyState().secondary_color));
        particles.overrideColors = true;
        particles.primaryColor = {p.r, p.g, p.b, p.a};
        particles.secondaryColor = {q.r, q.g, q.b, q.a};
    }
    fetchSpec();
    const ky::Vec3<float> p = state.pos;
    // Turns +Z onto the direction from the origin to the ping: {0, 300, 400} gives {0, 0.6, 0.8}.
    // The tiny added term keeps the divisor above zero for a ping at the origin.
    orient = ky::Quat<float>::fromTo({0, 0, 1}, p * (1.0f / (std::sqrt(dot(p, p)) + 1.17549435e-38f)));
}

ClientPing::~ClientPing()
{
    // Both callbacks capture this, so they are cancelled before the object goes.
    if (fetch)
        fetch->cancel();
    fetch = nullptr;
    if (watcher)
        watcher->cancel();
    watcher = nullptr;
}

void ClientPing::fetchSpec()
{
    if (!world.specLib || !world.mainQueue || pingState().specid.empty())
        return;
    if (fetch)
        fetch->cancel();
    if (watcher)
        watcher->cancel();
    // The new watcher must exist before the fetch starts, because the fetch is handed a pointer to
    // it.
    watcher = new vorl::ChangeWatcher([this]() { fetchSpec(); }, *world.mainQueue);
    const SpecCallbacks& c = specCallbacks<PingSpec>();
    fetch = vorl::SpecFetchImpl<PingSpec>::start(
        *world.specLib, pingState().specid, c.create, c.parse, c.free, [this](const PingSpec* s) { onSpecLoaded(s); },
        *world.mainQueue, watcher.get());
}

void ClientPing::onSpecLoaded(const PingSpec* loaded)
{
    fetch = nullptr;
    // A failed load leaves the earlier spec, if there was one, in place.
    if (!loaded)
        return;
    spec = loaded;
    const PingState& s = pingState();
    const std::vector<int32_t>& vision = world.viewer.visionArmyIds;
    // With both indices at -1 the vision test is skipped. Otherwise the ping's army must be found
    // and its entity id, not its index, be in the vision list.
    if (world.viewer.viewerArmyId != -1 || s.army != -1) {
        const ClientArmy* army = armyOfIndex(world, s.army);
        if (!army || std::find(vision.begin(), vision.end(), army->id()) == vision.end())
            return;
    }
    if (WatchList* list = world.viewer.watchList ? world.viewer.watchList() : nullptr)
        list->onPing(id(), s.pos, s.planet);
    if (world.viewer.display && world.viewer.display->cinematic)
        return;
    if (spec->effectSpec != "null" && world.specLib && particles.world)
        if (const auto* fx = world.specLib->get<vorl::ParticleSystemSpec>(spec->effectSpec)) {
            particles.createSystem(fx, s.pos, orient);
            effectPlayed = true;
        }
    if (world.findPlanet(s.planet) && !spec->audioCue.empty())
        if (WorldAudioDriver* driver = world.audioDriver.get()) {
            driver->play(s.planet, spec->audioCue, s.pos, {0, 0, 0});
            cuePlayed = true;
        }
}

}  // namespace client
