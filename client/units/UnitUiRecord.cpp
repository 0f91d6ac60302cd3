/*
 * Builds the JSON record of one unit by recursion: the exported function starts write at depth 0,
 * and write reaches itself again for a carried unit, and through writeToolDetails for a target.
 * Each level adds members in the order of how much the viewer may know and returns at the first
 * limit, so what was set before it stays. The tool helpers resolve the spec's indices to entries,
 * and a null from them leaves the matching members out. No state is kept between calls; the object
 * passed in takes all the results.
 */
#include "client/units/UnitUiRecord.h"

#include <cmath>

#include "client/effects/JsonConversions.h"
#include "client/entities/ClientArmy.h"
#include "client/entities/ClientAttachable.h"
#include "client/entities/ClientOrder.h"
#include "client/entities/ClientProjectile.h"
#include "client/game/ClientWorld.h"
#include "client/units/ClientUnit.h"
#include "client/units/ClientUnitSpec.h"
#include "specs/AmmoSpec.h"
#include "specs/SpecCallbacks.h"
#include "specs/ToolSpec.h"

namespace client {

namespace {

// Red goes in the lowest byte, alpha in the highest: 0x11, 0x22, 0x33, 0x44 give 0x44332211. Each
// channel is widened before its shift, so a high alpha does not run into the sign bit of an int.
uint32_t packed(const Color4b& c)
{
    return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24;
}

// The army's colours are stored as sRGB bytes; the record carries their linear values.
ky::Json colorOf(const Color4b& c)
{
    const LinearColor l = srgbColorToLinear(packed(c));
    return ky::colorToJson({l.r, l.g, l.b, l.a});
}

ky::Json resources(const ResourcesMessage& r)
{
    ky::Json o = ky::Json::makeObject();
    o.set("metal", ky::Json(double(r.metal)));
    o.set("energy", ky::Json(double(r.energy)));
    return o;
}

// The spec's live tool k: tool indices count only the tools that loaded
// complete as build arms or weapons.
const UnitToolEntry* liveTool(const ClientUnitSpec& spec, int32_t k)
{
    if (k < 0)
        return nullptr;
    for (const UnitToolEntry& t : spec.tools) {
        if (!t.toolSpec || !t.toolSpec->isComplete() ||
            (t.toolSpec->tool_type != ToolType::BuildArm && t.toolSpec->tool_type != ToolType::Weapon))
            continue;
        // Skipped entries do not count. With an incomplete tool, a build arm and a weapon in the
        // list, k = 1 passes the arm (k becomes 0) and returns the weapon.
        if (k-- == 0)
            return &t;
    }
    return nullptr;
}

const UnitToolEntry* buildArmTool(const ClientUnitSpec& spec)
{
    const UnitToolEntry* t = liveTool(spec, spec.buildArmIndex);
    // The index counts arms and weapons together, so it can land on a weapon; that is no build
    // arm.
    return t && t->toolSpec->tool_type == ToolType::BuildArm ? t : nullptr;
}

const UnitToolEntry* primaryWeaponTool(const ClientUnitSpec& spec)
{
    const UnitToolEntry* t = liveTool(spec, spec.primaryWeaponIndex);
    return t && t->toolSpec->tool_type == ToolType::Weapon ? t : nullptr;
}

const AmmoSpec* primaryAmmoSpec(const ClientWorld& world, const UnitToolEntry* weapon)
{
    if (!weapon || !world.specLib)
        return nullptr;
    // The first entry with a path decides: whatever its load returns is the answer, and later
    // entries are not tried.
    for (const ToolAmmoEntry& a : weapon->toolSpec->ammo)
        if (!a.path.empty())
            return loadSpec<AmmoSpec>(*world.specLib, a.path, nullptr);
    return nullptr;
}

bool firstOrderIsReclaim(const ClientWorld& world, const ClientUnit& unit)
{
    // Only the head of the queue counts. An empty queue, an id that finds no entity and an entity
    // that is no order all answer false.
    const UnitState& s = unit.unitState();
    ClientEntity* first = s.order_queue.empty() ? nullptr : world.findEntity(int32_t(s.order_queue[0]));
    ClientOrder* order = first ? first->asOrder() : nullptr;
    return order && order->kindState().kind == OrderKind::Reclaim;
}

// The first entity the unit holds, when it is a unit.
ClientUnit* payloadOf(const ClientUnit& unit)
{
    const ClientAttachable* node = unit.attachable.get();
    ky::Ref<ClientAttachable> first = node ? node->firstChild() : nullptr;
    return first ? first->getOwner().asUnit() : nullptr;
}

// Declared ahead because write and writeToolDetails call each other.
void write(const ClientWorld& world, const ClientUnit& unit, ky::Json& out, bool details, int depth);

void writeToolDetails(const ClientWorld& world, const ClientUnit& unit, const ClientUnitSpec& spec, ky::Json& out,
                      bool details, int depth)
{
    const UnitToolEntry* arm = buildArmTool(spec);
    const UnitToolEntry* weapon = primaryWeaponTool(spec);
    if (!arm && !weapon)
        return;
    const UnitState& s = unit.unitState();
    ky::Json tool = ky::Json::makeObject();
    if (arm) {
        const ResourcesMessage& demand = arm->toolSpec->construction_demand;
        // Reclaiming turns the metal flow round: a demand of 15 is reported as -15 here, while
        // build_arm_power below stays 15.
        tool.set("metal", ky::Json(double(firstOrderIsReclaim(world, unit) ? -demand.metal : demand.metal)));
        tool.set("energy", ky::Json(double(demand.energy)));
        tool.set("build_arm_power", ky::Json(double(demand.metal)));
        tool.set("build_arm_cost", ky::Json(double(demand.energy)));
    }
    // Without a weapon this is null too, so an "ammo" member implies the weapon members.
    const AmmoSpec* ammo = primaryAmmoSpec(world, weapon);
    if (ammo) {
        ky::Json a = ky::Json::makeObject();
        a.set("damage", ky::Json(double(ammo->damage)));
        a.set("splash_damage", ky::Json(double(ammo->splash_damage)));
        tool.set("ammo", a);
    }
    if (weapon) {
        const ToolSpec& w = *weapon->toolSpec;
        tool.set("projectiles_per_fire", ky::Json(double(weapon->projectiles_per_fire)));
        tool.set("rate_of_fire", ky::Json(double(w.rate_of_fire)));
        tool.set("reload_rate", ky::Json(double(w.reload_rate)));
        // Direct damage only: 2 shots a second of 50 damage with 3 projectiles each give 300.
        // Splash is left out, and a weapon without an ammo spec has 0.
        tool.set("dps", ky::Json(double(w.rate_of_fire * (ammo ? ammo->damage : 0.0f) *
                                        float(weapon->projectiles_per_fire))));
    }
    tool.set("build_target", ky::Json(s.build_target != -1));
    if (details) {
        bool aiming = false;
        for (int32_t t : s.weapon_target)
            aiming = aiming || t != -1;
        tool.set("weapon_target", ky::Json(aiming));
        // What it shoots, unless it builds something, which wins.
        ky::Json target;
        for (int32_t t : s.weapon_target)
            if (t != -1) {
                // The target is written without details, so its record does not go on to the
                // targets of its own tools.
                if (const ClientUnit* u = world.findUnit(t); u && u->getSpec() && depth + 1 < kMaxUiRecordDepth) {
                    target = ky::Json::makeObject();
                    write(world, *u, target, false, depth + 1);
                }
                // The first set target ends the search even when it gave no record.
                break;
            }
        if (s.build_target != -1) {
            if (const ClientUnit* u = world.findUnit(s.build_target)) {
                if (u->getSpec()) {
                    tool.set("build_target_reclaiming", ky::Json(firstOrderIsReclaim(world, unit)));
                    // Drops the weapon target's record before the depth test, so at the limit
                    // target_details is left out rather than showing the wrong unit. A build
                    // target still without its spec does not get here, and the weapon target
                    // stays.
                    target = ky::Json();
                    if (depth + 1 < kMaxUiRecordDepth) {
                        target = ky::Json::makeObject();
                        write(world, *u, target, false, depth + 1);
                    }
                }
            } else if (ClientEntity* e = world.findEntity(s.build_target); e && e->asProjectile()) {
                target = e->asProjectile()->toJson();  // a missile in its silo
            }
        }
        if (!target.isNull())
            tool.set("target_details", target);
    }
    out.set("tool_details", tool);
}

void write(const ClientWorld& world, const ClientUnit& unit, ky::Json& out, bool details, int depth)
{
    const ClientUnitSpec* spec = unit.getSpec();
    if (!spec)
        return;
    const UnitState& s = unit.unitState();
    // The code is in the low three bits: a visibility of 11 gives 3, a ghost.
    const int code = unit.visibility() & 7;
    const bool observed = code >= 1 && code <= 4;
    if (const ClientArmy* army = world.findArmy(s.army)) {
        ky::Json colours = ky::Json::makeObject();
        colours.set("primary_color", colorOf(army->armyState().primary_color));
        colours.set("secondary_color", colorOf(army->armyState().secondary_color));
        out.set("army", colours);
    }
    // Set before the return below, so an unseen unit's record has it as well, as false.
    out.set("ghost", ky::Json(code >= 1 && code <= 3));
    if (!observed)
        return;
    out.set("entity", ky::Json(double(unit.id())));
    out.set("spec_id", ky::Json(spec->id));
    out.set("name", ky::Json(spec->display_name));
    out.set("unit_name", ky::Json(spec->unit_name));
    ky::Json health = ky::Json::makeObject();
    // Whole points, rounded toward zero: 99.9 shows as 99, and a unit with 0.5 left shows 0. JSON
    // has no infinity or NaN, so these become 0.
    health.set("current", ky::Json(std::isfinite(s.health) ? std::trunc(double(s.health)) : 0.0));
    health.set("max", ky::Json(double(spec->max_health)));
    out.set("health", health);
    // The capacity test also guards the division. A mass teleporter gets the member only while it
    // holds some ammo.
    if (unit.ammoCapacity > 0 && (!spec->mass_teleporter || s.weapon_current_ammo > 0))
        out.set("ammo_fraction", ky::Json(double(s.weapon_current_ammo / unit.ammoCapacity)));
    out.set("metal_fraction", ky::Json(double(unit.reclaimProgress())));
    out.set("metal_cost", ky::Json(double(spec->build_metal_cost)));
    if (code != 4)
        return;
    out.set("production", resources(spec->production));
    out.set("consumption", resources(spec->consumption));
    writeToolDetails(world, unit, *spec, out, details, depth);
    // The payload is written with details whatever this level's flag says, so its targets are
    // followed in turn; the depth test is what ends such a chain.
    if (ClientUnit* payload = payloadOf(unit); payload && depth + 1 < kMaxUiRecordDepth) {
        ky::Json p = ky::Json::makeObject();
        write(world, *payload, p, true, depth + 1);
        out.set("payload_details", p);
    }
}

}  // namespace

// The unit itself is depth 0, so with a limit of 8 the deepest nested record is at depth 7.
void writeUnitUiRecord(const ClientWorld& world, const ClientUnit& unit, ky::Json& out, bool includeDetails)
{
    write(world, unit, out, includeDetails, 0);
}

}  // namespace client
