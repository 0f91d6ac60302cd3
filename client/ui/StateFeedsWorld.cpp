// The army, economy, spectator and celestial feeds of the UI bridge, and the
// views' per-frame push of them with the time feed.
#include <algorithm>
#include <cmath>

#include "client/game/Client.h"
#include "client/game/ClientContext.h"
#include "client/game/ClientGame.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/ui/StateFeeds.h"
#include "client/ui/UIBridge.h"
#include "ky/Log.h"
#include "planet/PlanetBP.h"
#include "trelproto/records/SystemConfig.h"

namespace client {

namespace {

// The world's armies in army-index order; indices whose army is missing are
// left out.
std::vector<const ClientArmy*> armiesInOrder(const ClientWorld& world)
{
    // The index is kept beside its army for the sort, because the economy key and the lists sent
    // to the pages depend on the order. Indices 2 and 0 come out as the army of 0, then the army
    // of 2, so a place in the result is not an army index.
    std::vector<std::pair<int32_t, const ClientArmy*>> found;
    for (const auto& [index, id] : world.armyMap)
        if (const ClientArmy* army = world.findArmy(id))
            found.emplace_back(index, army);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const ClientArmy*> out;
    out.reserve(found.size());
    for (const auto& [index, army] : found)
        out.push_back(army);
    return out;
}

// The world's planet slots that hold a planet, in slot order.
std::vector<const ClientPlanet*> slotPlanets(const ClientWorld& world)
{
    // pushCelestialData and pushCelestialHover both take their planets from here, so entry n of
    // one message and entry n of the other are the same planet as long as the slots have not
    // changed between them.
    std::vector<const ClientPlanet*> out;
    for (const ClientPlanet* planet : world.planets)
        if (planet)
            out.push_back(planet);
    return out;
}

}  // namespace

uint64_t thrustChangeKey(float thrust)
{
    // The negated test also catches NaN, which fails every comparison; a plain `thrust <= 0` would
    // let it through to the integer conversion.
    if (!(thrust > 0))
        return 0;
    // Converting a float of 2^64 or more to uint64_t is undefined, so infinity and huge values
    // stop at the cap. An ordinary 12.9 becomes 12, and changes within the same whole number do
    // not move the key.
    constexpr float kCap = 1.8e19f;  // below 2^64
    return uint64_t(std::min(thrust, kCap));
}

int32_t economyHandicapKey(const std::vector<float>& handicaps)
{
    int32_t key = 0;
    for (float h : handicaps) {
        // The fraction is dropped at each step, not once at the end: handicaps 1.5 and 1.5 give 1,
        // then 2.5 cut to 2, where a plain sum would give 3. The order of the armies therefore
        // matters to the key.
        const float sum = float(key) + h;
        // A sum outside what 32 bits hold (or NaN) keeps the key.
        if (std::isfinite(sum) && sum > -2147483648.0f && sum < 2147483648.0f)
            key = int32_t(sum);
    }
    return key;
}

void UIBridge::pushArmy(ClientArmy* army)
{
    // The timer is asked before the gate, so a call that comes too early leaves the gate open.
    // Once past both, the turn is spent even if the army turns out unchanged.
    if (!armyTimerDue())
        return;
    if (!takeSendGate(GateArmy))
        return;
    if (!army)
        return;
    // The added 1 keeps an army with no updates yet at version 1, apart from the 0 that update()
    // writes into the slots to force a resend. The sum is unsigned so that it wraps instead of
    // overflowing.
    const int32_t version = int32_t(uint32_t(army->updateCount()) + 1u);
    if (version == getSlotVersion(2))
        return;
    setSlotVersion(2, version);
    ky::Json description = ky::Json::makeObject();
    army->writeJson(description);
    sendVersionedMessage(2, version, "army", description);
}

void UIBridge::pushEconomyHandicaps(const ClientWorld& world)
{
    if (!takeSendGate(GateEconomyHandicaps))
        return;
    const std::vector<const ClientArmy*> armies = armiesInOrder(world);
    std::vector<float> handicaps;
    for (const ClientArmy* army : armies)
        handicaps.push_back(army->armyState().econ_handicap);
    // The key, not the list, decides whether anything is sent, so a change too small to move the
    // truncated sums is not pushed.
    const int32_t key = economyHandicapKey(handicaps);
    if (key == getSlotVersion(6))
        return;
    setSlotVersion(6, key);
    ky::Json list = ky::Json::makeArray();
    for (const ClientArmy* army : armies) {
        const float h = army->armyState().econ_handicap;
        // A handicap that is not finite is sent as 0 instead of being left out, which keeps the
        // later armies at their places in the list.
        list.push_back(std::isfinite(h) ? ky::Json(h) : ky::Json(0.0));
    }
    ky::Json payload = ky::Json::makeObject();
    payload.set("payload", list);
    sendVersionedMessage(6, key, "economy_handicaps", payload);
}

void UIBridge::pushSpectatorData(const ClientWorld& world)
{
    if (!spectatorTimerDue())
        return;
    if (!takeSendGate(GateSpectator))
        return;
    const std::vector<const ClientArmy*> armies = armiesInOrder(world);
    // Adding 1 per army lets a newly arrived army with no updates move the key. Update counts 3
    // and 5 give 4 + 6 = 10; a third army at 0 makes it 11.
    uint32_t key = 0;
    for (const ClientArmy* army : armies)
        key += uint32_t(army->updateCount()) + 1u;
    if (int32_t(key) == getSlotVersion(3))
        return;
    setSlotVersion(3, int32_t(key));
    ky::Json list = ky::Json::makeArray();
    for (const ClientArmy* army : armies) {
        ky::Json description = ky::Json::makeObject();
        army->writeJson(description);
        list.push_back(description);
    }
    ky::Json payload = ky::Json::makeObject();
    payload.set("armies", list);
    sendVersionedMessage(3, int32_t(key), "spectator_data", payload);
}

ky::Json celestialPlanetJson(const ClientWorld& world, const ClientPlanet& planet, const SystemConfig* system,
                             int32_t playerArmyId, uint64_t& changeKey)
{
    const PlanetState& s = planet.planetState();
    // The sign is tested before the cast, since a negative index would turn into a huge size_t.
    // With no configuration the fields below fall back to an empty name, 0 or false, so the object
    // keeps the same keys.
    const PlanetConfig* config = system && s.config_index >= 0 && size_t(s.config_index) < system->planet_configs.size()
                                     ? &system->planet_configs[size_t(s.config_index)]
                                     : nullptr;
    const PlanetBP* generation = planet.getPlanetParams();
    ky::Json p = ky::Json::makeObject();
    p.set("name", ky::Json(config ? config->name : std::string()));
    setFeedNumber(p, "celestial_data", "radius", config ? config->radius : 0.0f);
    p.set("biome", ky::Json(std::string(archetypeName(generation))));
    setFeedNumber(p, "celestial_data", "temp", generation ? generation->temperature : 0.0f);
    setFeedNumber(p, "celestial_data", "required_thrust_power", config ? config->required_thrust_power : 0.0f);
    p.set("starting_planet", ky::Json(config && config->starting_planet));
    p.set("respawn", ky::Json(config && config->respawn));
    p.set("start_destroyed", ky::Json(config && config->start_destroyed));
    setFeedNumber(p, "celestial_data", "min_spawn_delay", config ? config->min_spawn_delay : 0.0f);
    setFeedNumber(p, "celestial_data", "max_spawn_delay", config ? config->max_spawn_delay : 0.0f);
    p.set("index", ky::Json(s.config_index));
    p.set("id", ky::Json(planet.id()));
    p.set("metal_spots", ky::Json(double(planet.metalSpotCount)));

    // The player's share of thrust, read without entering any index.
    float thrust = 0;
    // The thrust list is indexed by army index while the player is known by entity id, so the army
    // map translates. With index 1 mapped to id 52 and player 52, the value taken is
    // army_thrust_power[1]. Without a player army it stays 0.
    for (size_t i = 0; i < s.army_thrust_power.size(); ++i) {
        auto it = world.armyMap.find(int32_t(i));
        if (playerArmyId != -1 && it != world.armyMap.end() && it->second == playerArmyId)
            thrust = s.army_thrust_power[i];
    }
    // Cleared here so that the number sent and the change key below are made from the same finite
    // value.
    if (!std::isfinite(thrust))
        thrust = 0;
    setFeedNumber(p, "celestial_data", "army_thrust_power", thrust);
    const int32_t weaponArmy = int32_t(s.weapon_info.controllingArmy);
    const int32_t weaponTarget = int32_t(s.weapon_info.targetPlanet);
    const int32_t weaponState = int32_t(s.weapon_info.state);
    // -1 stands for no army on both sides, so without the first test a viewer with no army would
    // appear to control each planet that nobody controls.
    const bool thrustControl = playerArmyId != -1 && playerArmyId == s.thrust_control_army;
    const bool weaponControl = playerArmyId != -1 && playerArmyId == weaponArmy;
    const bool target = s.target_planet != -1;
    p.set("thrust_control", ky::Json(thrustControl));
    p.set("weapon_control", ky::Json(weaponControl));
    p.set("weapon_active", ky::Json(weaponState != 0));
    p.set("weapon_firing", ky::Json(weaponState == 2));
    p.set("target", ky::Json(target));

    bool enemyControl = false, aiming = false;
    if (s.target_planet != -1 || weaponTarget != -1) {
        // The weapon's target wins over the planet's own target when both are set. A weapon target
        // alone fills in target_index while "target" stays false, and a target that cannot be
        // found leaves target_index out.
        const ClientPlanet* aimed = world.findPlanet(weaponTarget != -1 ? weaponTarget : s.target_planet);
        if (aimed) {
            const PlanetState& t = aimed->planetState();
            p.set("target_index", ky::Json(t.config_index));
            // This reads the weapon state of the planet aimed at, not of the planet being
            // described.
            aiming = int32_t(t.weapon_info.state) == 1;
            // The army steering the target counts as its controller first, and the one holding its
            // weapon only when nobody steers. With no controller, or no player army to compare
            // with, the target is not reported as enemy held.
            const int32_t controller =
                t.thrust_control_army != -1 ? t.thrust_control_army : int32_t(t.weapon_info.controllingArmy);
            if (controller != -1)
                if (const ClientArmy* player = world.findArmy(playerArmyId))
                    enemyControl = player->isHostileTo(controller);
        }
    }
    p.set("target_under_enemy_control", ky::Json(enemyControl));
    p.set("target_aiming", ky::Json(aiming));
    p.set("collision_imminent", ky::Json(s.collision_imminent));
    p.set("dead", ky::Json(s.dead));
    p.set("self_guided", ky::Json(s.self_guided));

    // Only what is added here can cause a resend, so a new field the pages must follow needs its
    // own term. Thrust 5.7 with a target and thrust control gives 5 + 0x40 + 0x80 = 0xC5.
    uint64_t k = thrustChangeKey(thrust);
    k += s.dead ? 0x20 : 0;
    k += target ? 0x40 : 0;
    k += thrustControl ? 0x80 : 0;
    k += weaponControl ? 0x100 : 0;
    k += weaponState != 0 ? 0x200 : 0;
    k += s.collision_imminent ? 0x400 : 0;
    k += s.self_guided ? 0x800 : 0;
    k += weaponState == 2 ? 0x1000 : 0;
    k += enemyControl ? 0x2000 : 0;
    k += aiming ? 0x4000 : 0;
    changeKey = k;
    return p;
}

void UIBridge::pushCelestialData(const ClientWorld& world, int32_t playerArmyId)
{
    if (!takeSendGate(GateCelestialData))
        return;
    // A bridge built from a Services value may have no game, and a game may have no configuration
    // yet; both give a null system, which celestialPlanetJson accepts.
    const SystemConfig* system =
        services.game && services.game->getContext().gameConfig ? services.game->getContext().gameConfig.get() : nullptr;
    FeedHash hash;
    ky::Json planets = ky::Json::makeArray();
    for (const ClientPlanet* planet : slotPlanets(world)) {
        uint64_t key = 0;
        // The object and its key come from one call, so the whole list is built before it is known
        // whether it will be sent. The keys are folded in slot order, and the same keys in another
        // order normally give another version.
        planets.push_back(celestialPlanetJson(world, *planet, system, playerArmyId, key));
        hash.add(key);
    }
    const int32_t version = hash.version();
    if (version == getSlotVersion(4))
        return;
    setSlotVersion(4, version);
    ky::Json payload = ky::Json::makeObject();
    payload.set("planets", planets);
    payload.set("name", ky::Json(system ? system->system_name : std::string()));
    sendVersionedMessage(4, version, "celestial_data", payload);
}

void UIBridge::pushCelestialHover(const ClientWorld& world)
{
    // Hover has no version slot: it is sent each time the gate opens, changed or not.
    if (!takeSendGate(GateCelestialHover))
        return;
    ky::Json planets = ky::Json::makeArray();
    for (const ClientPlanet* planet : slotPlanets(world)) {
        ky::Json p = ky::Json::makeObject();
        p.set("hover", ky::Json(planet->isHovered()));
        planets.push_back(p);
    }
    ky::Json payload = ky::Json::makeObject();
    payload.set("planets", planets);
    payload.set("is_sun_hover", ky::Json(false));
    sendMessage("celestial_hover", payload, 1);
}

void pushViewFeeds(UIBridge& bridge, int32_t viewIndex, ClientView& view, const ClientInterface& interface)
{
    Client* client = view.getClient();
    if (!client)
        return;
    // Time is pushed ahead of the view 0 test so that secondary views report theirs too; a client
    // without a history viewer sends none.
    if (HistoryViewer* viewer = client->timescope().getViewer())
        bridge.pushTime(viewIndex, client->timescope().getTimescope().time, viewer->currentTime(), viewer->simSpeed());
    // The feeds below share one set of gates, timers and slots per bridge. A second view would use
    // up the first one's turns and overwrite its versions.
    if (viewIndex != 0)
        return;
    const ClientWorld& world = client->getWorld();
    // The interface holds an army index, negative for none, while the world's lookups and the
    // planet feed want the entity id, so it is translated once here.
    const int32_t playerArmyId = interface.getPlayerArmy() < 0 ? -1 : world.armyEntityId(interface.getPlayerArmy());
    if (ClientArmy* army = playerArmyId == -1 ? nullptr : world.findArmy(playerArmyId))
        bridge.pushArmy(army);
    bridge.pushEconomyHandicaps(world);
    // Spectating: the viewer sees every army.
    const std::vector<bool>& vision = interface.armies.visionFlags();
    // all_of is true for an empty range, so without the first test a view with no vision flags yet
    // would count as a spectator.
    if (!vision.empty() && std::all_of(vision.begin(), vision.end(), [](bool b) { return b; }))
        bridge.pushSpectatorData(world);
    // One empty slot or one busy planet holds back both celestial feeds for this frame, so the
    // pages do not get a partial list. Their gates stay untouched and the next frame can try
    // again.
    bool ready = true;
    for (const ClientPlanet* planet : world.planets)
        ready = ready && planet && !planet->busy;
    if (ready) {
        bridge.pushCelestialData(world, playerArmyId);
        bridge.pushCelestialHover(world);
    }
}

}  // namespace client
