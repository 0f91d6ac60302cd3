/*
 * Turns the loaded unit specs into the JSON that pages use to describe units. unitSpecsPayload
 * walks the plain unit types, has unitSpecJson fill one object per unit, and stores each under its
 * spec id, with the projectiles a unit can build beside it at the top level. rebuildUnitSpecs
 * keeps the finished message as text in the bridge, and sendUnitSpecs delivers that text as it
 * stands, so a rebuild has to come before a send for pages to see new specs.
 */
#include "client/ui/UnitSpecFeed.h"

#include <string>

#include "client/game/ClientContext.h"
#include "client/game/ClientGame.h"
#include "client/holodeck/OrderTargets.h"
#include "client/ui/UIBridge.h"
#include "client/units/ClientUnitSpec.h"
#include "client/units/UnitTypeNames.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "nav/AgentSpec.h"
#include "specs/AmmoSpec.h"
#include "specs/SpecCallbacks.h"
#include "specs/TeleporterSpec.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"
#include "specs/UnitSpecSet.h"
#include "specs/UnitType.h"
#include "specs/UnitTypeDB.h"

namespace client {

namespace {

// The spec's members of the set, in index order.
template <class F> void forEachMember(const UnitSpecSet& set, F f)
{
    // A set without an index counts as empty.
    if (!set.index)
        return;
    const uint32_t n = set.index->size();
    for (uint32_t i = 0; i < n; ++i)
        if (set.containsPosition(i))
            if (const UnitSpec* spec = set.index->specAt(i))
                f(*spec);
}

// Gives null for an empty path or a spec that fails to load, so one bad file costs its own entry
// and not the whole payload.
const AmmoSpec* ammo(vorl::SpecLib& lib, const std::string& path)
{
    if (path.empty())
        return nullptr;
    try {
        return loadSpec<AmmoSpec>(lib, path, nullptr);
    } catch (const std::exception& e) {
        KY_LOG(Error) << "unit_specs: no ammunition spec " << path << ": " << e.what();
        return nullptr;
    }
}

// Merges `entry` into the payload's member `key` (its members win), or
// stores it there.
void mergeInto(ky::Json& payload, const std::string& key, const ky::Json& entry)
{
    if (payload.has(key)) {
        ky::Json existing = payload.get(key);
        existing.apply(entry);
    } else {
        payload.set(key, entry);
    }
}

}  // namespace

ky::Json economyJson(const ResourcesMessage& pair)
{
    ky::Json j = ky::Json::makeObject();
    j.set("metal", ky::Json(pair.metal));
    j.set("energy", ky::Json(pair.energy));
    return j;
}

ky::Json navigationJson(const nav::AgentSpec& spec)
{
    ky::Json j = ky::Json::makeObject();
    j.set("moveSpeed", ky::Json(spec.move_speed));
    j.set("turnSpeed", ky::Json(spec.turn_speed));
    j.set("turnInPlace", ky::Json(spec.turn_in_place));
    return j;
}

ky::Json ammoSpecJson(const AmmoSpec& spec, const std::string& id)
{
    ky::Json j = ky::Json::makeObject();
    j.set("id", ky::Json(id));
    // Units and projectiles share the payload's top level; this flag tells a page which kind it
    // holds.
    j.set("projectile", ky::Json(true));
    j.set("name", ky::Json(spec.display_name));
    j.set("description", ky::Json(spec.description));
    j.set("cost", ky::Json(spec.build_metal_cost));
    j.set("damage", ky::Json(spec.damage));
    return j;
}

// Adds to `out` and leaves a key out where the unit has nothing to say, so pages must allow for
// missing keys. The context's specLib must not be null; unitSpecsPayload checks that first.
void unitSpecJson(const UnitSpec& spec, ClientContext& context, ky::Json& out)
{
    vorl::SpecLib& lib = *context.specLib;
    out.set("id", ky::Json(spec.id));
    out.set("cost", ky::Json(spec.build_metal_cost));
    out.set("max_health", ky::Json(spec.max_health));
    out.set("name", ky::Json(spec.display_name));
    out.set("unit_name", ky::Json(spec.unit_name));
    out.set("description", ky::Json(spec.description));
    if (const ClientUnitSpec* client = ClientUnitSpec::get(lib, spec.id); client && client->hasSiName)
        out.set("sicon_override", ky::Json(client->siName));
    out.set("structure", ky::Json(spec.unit_types.contains(UnitType::Structure)));
    out.set("titan", ky::Json(spec.unit_types.contains(UnitType::Titan)));
    ky::Json commands = ky::Json::makeArray();
    // Each set bit among the low 16 becomes an order name: caps of 5 give the names of kinds 0 and
    // 2.
    for (int32_t bit = 0; bit < 16; ++bit)
        if (spec.command_caps & (1u << bit))
            commands.push_back(ky::Json(orderKindToString(bit)));
    out.set("commands", commands);
    out.set("types", unitTypeSetToJson(spec.unit_types));

    if (!spec.buildable_types.empty() && context.taggedUnitTypes) {
        // NoBuild types never show as buildable.
        const UnitSpecSet& set = context.taggedUnitTypes->evalExpressionCached(spec.buildable_types + " - NoBuild");
        ky::Json build = ky::Json::makeArray();
        forEachMember(set, [&](const UnitSpec& s) { build.push_back(ky::Json(s.id)); });
        if (build.size() > 0)
            out.set("build", build);
    }
    // The ids are listed even when a spec fails to load, so the second array can be shorter than
    // the first; match them by id, not by position.
    if (!spec.buildable_projectiles.empty()) {
        ky::Json ids = ky::Json::makeArray(), specs = ky::Json::makeArray();
        for (const std::string& id : spec.buildable_projectiles) {
            ids.push_back(ky::Json(id));
            if (const AmmoSpec* a = ammo(lib, id))
                specs.push_back(ammoSpecJson(*a, id));
        }
        out.set("projectiles", ids);
        out.set("projectile_specs", specs);
    }
    // An index that is negative or past the end gives null, which the callers take as having no
    // such tool.
    const auto tool = [&](int32_t index) -> const UnitToolEntry* {
        return index >= 0 && size_t(index) < spec.tools.size() ? &spec.tools[size_t(index)] : nullptr;
    };
    if (const UnitToolEntry* weapon = tool(spec.primaryWeaponIndex)) {
        out.set("projectiles_per_fire", ky::Json(weapon->projectiles_per_fire));
        if (const ToolSpec* w = weapon->toolSpec) {
            out.set("rate_of_fire", ky::Json(w->rate_of_fire));
            // A weapon without ammunition demand gets none of these three keys.
            if (w->ammo_demand != 0) {
                out.set("ammo_demand", ky::Json(w->ammo_demand));
                out.set("ammo_capacity", ky::Json(w->ammo_capacity));
                out.set("ammo_per_shot", ky::Json(w->ammo_per_shot));
            }
            if (!w->ammo.empty())
                if (const AmmoSpec* a = ammo(lib, w->ammo.front().path)) {
                    out.set("damage", ky::Json(a->damage));
                    // In single precision, as the game shows it.
                    const float dps = a->damage * w->rate_of_fire * float(weapon->projectiles_per_fire);
                    out.set("dps", ky::Json(dps));
                }
        }
    }
    if (const UnitToolEntry* arm = tool(spec.buildArmIndex); arm && arm->toolSpec)
        out.set("build_arm", economyJson(arm->toolSpec->construction_demand));
    out.set("production", economyJson(spec.production));
    out.set("consumption", economyJson(spec.consumption));
    out.set("storage", economyJson(spec.storage));
    if (spec.teleporter) {
        ky::Json t = ky::Json::makeObject();
        t.set("energy_demand", ky::Json(spec.teleporter->energy_demand));
        out.set("teleporter", t);
    }
    if (spec.navigation)
        out.set("navigation", navigationJson(*spec.navigation));
}

ky::Json unitSpecsPayload(ClientContext& context)
{
    ky::Json payload = ky::Json::makeObject();
    // Without unit types or a spec library the payload is an empty object, not null.
    if (!context.plainUnitTypes || !context.specLib)
        return payload;
    forEachMember(context.plainUnitTypes->allSpecs(), [&](const UnitSpec& spec) {
        ky::Json s = ky::Json::makeObject();
        unitSpecJson(spec, context, s);
        mergeInto(payload, spec.id, s);
        // Projectiles are repeated under their own ids, so a page can look one up without knowing
        // its unit. Two units sharing a projectile meet in the same entry, which mergeInto
        // handles.
        const ky::Json projectiles = s.get("projectile_specs");
        for (uint64_t i = 0; i < projectiles.size(); ++i) {
            const ky::Json q = projectiles.at(i);
            mergeInto(payload, q.get("id").toString("null"), q);
        }
    });
    return payload;
}

// --- The bridge's cached message ---------------------------------------------

void UIBridge::rebuildUnitSpecs()
{
    static const uint32_t zone = probe::registerZoneName("client::UIBridge::rebuildUnitSpecs");
    probe::ScopedZone scope(zone);
    // Without a game the cached text is a bare object, with no message type in it.
    if (!services.game) {
        unitSpecMessage = "{}";
        return;
    }
    ky::Json message = makeUIMessage("unit_specs");
    message.set("payload", unitSpecsPayload(services.game->getContext()));
    // Turned into text once, so sending to many panels costs no further JSON work.
    unitSpecMessage = message.toString("null");
}

void UIBridge::sendUnitSpecs(int64_t panelId)
{
    if (!onUiThread()) {
        // Only the id is captured; the message is read later on the UI thread, and so is whatever
        // the cache holds by then.
        post([panelId](UIBridge& b) { b.sendUnitSpecs(panelId); });
        return;
    }
    for (size_t i = 0; i < panels.size(); ++i)
        if (panelId == -1 || int64_t(i) == panelId)
            deliver(*panels[i], "unit_specs", unitSpecMessage, true);
}

}  // namespace client
