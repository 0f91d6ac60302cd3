// UnitSpec: the record's defaults, its parse in key order, the model
// entries that give navigation collision meshes, completeness and
// loadUnitSpec. Runs of plain keys are field tables; keys whose default or
// form depends on earlier values are read where they fall.
#include "specs/UnitSpec.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include "ky/ContentRanges.h"
#include "ky/JsonMath.h"
#include "ky/Log.h"
#include "physics/PhysicsSpec.h"
#include "physics/WorldLayer.h"
#include "physics/collision/CollisionMesh.h"
#include "specs/AttachableSpec.h"
#include "specs/DeathWeaponSpec.h"
#include "specs/EventResponseSpec.h"
#include "specs/FactorySpec.h"
#include "specs/FeatureSpec.h"
#include "specs/KeyTable.h"
#include "specs/NavCollisionMesh.h"
#include "specs/OrbitalThrusterSpec.h"
#include "specs/OrdersSpec.h"
#include "specs/PlanetPropertyRestrictions.h"
#include "specs/ScrollingUVSpec.h"
#include "specs/ShieldSpec.h"
#include "specs/SpecCallbacks.h"
#include "specs/TeleportableSpec.h"
#include "specs/TeleporterSpec.h"
#include "specs/ToolSpec.h"
#include "specs/TransporterSpec.h"
#include "specs/UseableSpec.h"
#include "specs/WreckageSpec.h"
#include "vorl/resources/ResourceSystem.h"
#include "vorl/resources/VexaResource.h"

using key_table::Field;
using key_table::readFields;

namespace {

// sqrt(2) times the navigation voxel size of 4: the placement margin of a
// structure whose file names no placement size. The navigation settings file
// does not change it.
constexpr float kPlacementMargin = 5.656854f;

// Json::get gives null for a missing key, so a key written as null is treated as if it were left
// out. Values such as false, 0 and the empty text count as present.
bool present(const ky::Json& v)
{
    return !v.isNull();
}

std::string jsonText(const ky::Json& v)
{
    std::ostringstream out;
    v.write(out);
    return out.str();
}

// The integer of a number limited to lo..hi: truncated toward zero, and a
// number past the 32-bit range limited like any other. An absent key or one
// that reads as no number keeps the current value (limited too).
int32_t limitedInt(const ky::Json& json, int32_t current, int32_t lo, int32_t hi)
{
    // The arithmetic stays in double until the limits are applied, because converting a double
    // outside the 32-bit range to int32_t is undefined.
    const double t = std::trunc(json.toNumber(double(current)));
    // NaN fails both comparisons below and would reach the conversion, which is undefined for it,
    // so it has to leave here.
    if (std::isnan(t))
        return std::clamp(current, lo, hi);
    // With limits -1 and 3, an input of 7.9 is truncated to 7 and limited to 3, -0.5 truncates to
    // 0, and -4 becomes -1.
    return t < double(lo) ? lo : t > double(hi) ? hi : int32_t(t);
}

// A UI number: present, the number truncated; then, present or not, limited
// to 0..999 with a message. Read in double so that a number past the 32-bit
// range is limited like any other, not kept at its old value.
void readDisplayNumber(const ky::Json& json, int32_t& value, const std::string& id, const char* what)
{
    // Starting from the current value means that an absent key still goes through the range check
    // below, so a default outside 0..999 would be limited and logged too.
    double v = value;
    if (present(json)) {
        const double t = std::trunc(json.toNumber(double(value)));
        if (!std::isnan(t))
            v = t;
    }
    // 12.7 has been truncated to 12 and is stored without a message. 1000 falls through to 999 and
    // -3 to 0, both with a message, while -0.5 truncates to zero and is accepted.
    if (v >= 0 && v <= 999) {
        value = int32_t(v);
        return;
    }
    value = v < 0 ? 0 : 999;
    KY_LOG_FLOOD(Error) << "Error in " << id << " : Invalid " << what << ". Use integer values in [0 999]";
}

// Rows keep their own lengths and are not padded: [[true, false], [true]] gives one row of two
// cells and one of a single cell. A cell that does not read as a truth value becomes false, and an
// empty row is kept as an empty row.
std::vector<std::vector<bool>> readPattern(const ky::Json& json)
{
    std::vector<std::vector<bool>> rows;
    for (uint64_t i = 0; i < json.size(); ++i) {
        ky::Json row = json.at(i);
        std::vector<bool>& out = rows.emplace_back();
        for (uint64_t j = 0; j < row.size(); ++j)
            out.push_back(row.at(j).toBool(false));
    }
    return rows;
}

// Starts from a fresh record, so the result replaces the old one as a whole: an object holding
// just "metal": 5 gives energy 0 and metal 5. A value that is no object gives the fresh record
// unchanged.
ResourcesMessage readResources(const ky::Json& v)
{
    ResourcesMessage r;
    if (v.type() == ky::Json::TYPE_Object) {
        r.energy = ky::readContentFloat(v, "energy", 0);
        r.metal = ky::readContentFloat(v, "metal", 0);
    }
    return r;
}

// The sub-spec references, in the order they are read. The mover, physics,
// structure and stamp parses are handed the unit's path, the rest no name.
struct Reference {
    const char* key;
    // A plain function pointer, so the entries can be instantiations of anonymous or lambdas
    // without captures. Whatever a reader needs has to come in through these arguments.
    void (*read)(UnitSpec& spec, const ky::Json& value, vorl::SpecLib& lib,
                 ky::RefNoCount<vorl::ChangeWatcher> watcher);
};

// The member to fill is a template argument rather than a parameter, which gives each
// instantiation the signature of Reference::read and lets it stand in the table directly.
template <class T, T* UnitSpec::*member>
void anonymous(UnitSpec& spec, const ky::Json& value, vorl::SpecLib& lib, ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    // Assigns in every case, so an absent key, or a sub-spec whose parse threw, leaves the pointer
    // null. The unit does not own the record it points to and must not delete it.
    spec.*member = specFromJson<T>(lib, "", value, watcher);
}

// To add a sub-spec, add a pointer member to UnitSpec and a row here. The rows are read in table
// order, before health, economy and tools, so a reader in this table cannot rely on those fields.
const Reference kReferences[] = {
    {"attachable", &anonymous<AttachableSpec, &UnitSpec::attachable>},
    {"factory", &anonymous<FactorySpec, &UnitSpec::factory>},
    {"navigation",
     [](UnitSpec& s, const ky::Json& v, vorl::SpecLib& lib, ky::RefNoCount<vorl::ChangeWatcher> w) {
         // Uses s.id, which UnitSpec::parse sets before it walks this table. The physics,
         // structure and build_stamp rows depend on it in the same way.
         s.navigation = getAgentSpec(lib, s.id, v, w);
     }},
    {"orbital_thruster", &anonymous<OrbitalThrusterSpec, &UnitSpec::orbital_thruster>},
    {"orders", &anonymous<OrdersSpec, &UnitSpec::orders>},
    {"physics",
     [](UnitSpec& s, const ky::Json& v, vorl::SpecLib& lib, ky::RefNoCount<vorl::ChangeWatcher> w) {
         s.physics = getPhysicsSpec(lib, s.id, v, w);
     }},
    {"structure",
     [](UnitSpec& s, const ky::Json& v, vorl::SpecLib& lib, ky::RefNoCount<vorl::ChangeWatcher> w) {
         s.structure = getStructureSpec(lib, s.id, v, w);
     }},
    {"build_stamp",
     [](UnitSpec& s, const ky::Json& v, vorl::SpecLib& lib, ky::RefNoCount<vorl::ChangeWatcher> w) {
         s.build_stamp = getBuildStampSpec(lib, s.id, v, w);
     }},
    {"teleporter", &anonymous<TeleporterSpec, &UnitSpec::teleporter>},
    {"teleportable", &anonymous<TeleportableSpec, &UnitSpec::teleportable>},
    {"mass_teleporter", &anonymous<MassTeleporterSpec, &UnitSpec::mass_teleporter>},
    {"transporter", &anonymous<TransporterSpec, &UnitSpec::transporter>},
    {"transportable", &anonymous<TransportableSpec, &UnitSpec::transportable>},
    {"death_weapon", &anonymous<DeathWeaponSpec, &UnitSpec::death_weapon>},
    {"useable", &anonymous<UseableSpec, &UnitSpec::useable>},
    {"scrolling_uv", &anonymous<ScrollingUVSpec, &UnitSpec::scrolling_uv>},
    {"wreckage", &anonymous<WreckageSpec, &UnitSpec::wreckage>},
    {"shield", &anonymous<ShieldSpec, &UnitSpec::shield>},
};

// The plain keys are split into several small tables because the keys read between them use
// earlier results. alt_area_build_separation, for example, defaults to the area_build_separation
// read by this table, so the tables cannot be merged without moving such reads.
const Field<UnitSpec> kAreaFields[] = {
    {"area_build_separation", &UnitSpec::area_build_separation},
};
const Field<UnitSpec> kAreaRadiusFields[] = {
    {"area_max_radius", &UnitSpec::area_max_radius},
    {"alt_area_max_radius", &UnitSpec::alt_area_max_radius},
};
const Field<UnitSpec> kOrientationFields[] = {
    {"legacy_orientation_hack", &UnitSpec::legacy_orientation_hack},
    {"flip_drag_orientation", &UnitSpec::flip_drag_orientation},
    {"maintain_priority_target", &UnitSpec::maintain_priority_target},
    {"stop_clears_nearby_targets", &UnitSpec::stop_clears_nearby_targets},
};
const Field<UnitSpec> kHealthFields[] = {
    {"max_health", &UnitSpec::max_health},
    {"wreckage_health_frac", &UnitSpec::wreckage_health_frac},
    {"passive_health_regen", &UnitSpec::passive_health_regen},
    {"atrophy_rate", &UnitSpec::atrophy_rate},
    {"atrophy_cool_down", &UnitSpec::atrophy_cool_down},
};
const Field<UnitSpec> kEconomyFields[] = {
    {"energy_efficiency_requirement", &UnitSpec::energy_efficiency_requirement},
    {"build_metal_cost", &UnitSpec::build_metal_cost},
};
const Field<UnitSpec> kCombatFields[] = {
    {"attack_range_frac", &UnitSpec::attack_range_frac},
    {"guard_radius", &UnitSpec::guard_radius},
    {"nearby_target_tick_update_interval", &UnitSpec::nearby_target_tick_update_interval},
};
const Field<UnitSpec> kFeatureFields[] = {
    {"force_snap_to_feature_orientation", &UnitSpec::force_snap_to_feature_orientation},
    {"feature_snap_ignores_pathability", &UnitSpec::feature_snap_ignores_pathability},
};

// Builds one entry per element of the list, loads each tool and picks the build arm, primary and
// secondary weapon indices. Most settings of an entry come from the unit's file, while the
// ammunition flag and the tool type come from the loaded ToolSpec, so the load has to come first.
void readTools(UnitSpec& spec, const ky::Json& tools, vorl::SpecLib& lib)
{
    // A present "tools" key replaces the list even when it is malformed, so a value that is no
    // array leaves the unit without tools.
    spec.tools.clear();
    if (tools.type() != ky::Json::TYPE_Array) {
        KY_LOG_FLOOD(Error) << spec.id << ": ignoring tools, not an array";
        return;
    }
    // All entries are created up front, so one whose tool fails to load keeps its place with its
    // spec_id and otherwise default settings. Code walking spec.tools must therefore expect
    // entries whose toolSpec is null or incomplete.
    spec.tools.resize(size_t(tools.size()));
    // Counts the build arms and weapons that loaded, in list order, and is what the three index
    // fields are taken from. It does not advance for an entry that was skipped, whereas i does.
    int32_t k = 0;
    int32_t firstWeapon = -1;
    bool primarySeen = false, secondarySeen = false, buildArmSeen = false;
    for (size_t i = 0; i < spec.tools.size(); ++i) {
        ky::Json e = tools.at(i);
        UnitToolEntry& t = spec.tools[i];
        t.spec_id = e.get("spec_id").toString("null");
        // No watcher: a change of a tool file does not reload the unit.
        t.toolSpec = loadSpec<ToolSpec>(lib, t.spec_id, nullptr);
        // Both tests are needed: a failed load gives null, but a file without a usable tool_type
        // gives a record that exists and is incomplete. The entry is skipped and the unit goes on
        // loading its other tools.
        if (!t.toolSpec || !t.toolSpec->isComplete()) {
            KY_LOG_FLOOD(Error) << "Unable to load tool spec: " << ky::escaped(t.spec_id);
            continue;
        }
        t.aim_bone = e.get("aim_bone").toString(t.aim_bone.c_str());
        // A record_index of 9 is stored as 3 and one of -5 as -1. A missing key keeps the entry's
        // own default.
        t.record_index = limitedInt(e.get("record_index"), t.record_index, -1, 3);
        t.hasAmmoCapacity = t.toolSpec->ammo_capacity > 0;
        t.show_range = e.get("show_range").toBool(true);
        // Without a fire_event key the tool uses the "Fired" event, so the default is a name
        // passed through the same reader as a written one.
        unitEventFromString(e.get("fire_event").toString("Fired"), t.fire_event);

        // Accepts a list of bones, a single bone, or nothing. An empty array, or a value of some
        // other type, leaves the list empty, which the limit on projectiles_per_fire below turns
        // into 0.
        ky::Json muzzle = e.get("muzzle_bone");
        if (muzzle.type() == ky::Json::TYPE_Array) {
            for (uint64_t j = 0; j < muzzle.size(); ++j)
                t.muzzle_bone.push_back(muzzle.at(j).toString());
        } else if (muzzle.type() == ky::Json::TYPE_String) {
            t.muzzle_bone.push_back(muzzle.toString());
        } else if (muzzle.isNull()) {
            // A missing key gives one unnamed bone instead of none. Without it the limit below
            // would be 0 and a tool that names no muzzle would have no projectiles per fire.
            t.muzzle_bone.emplace_back();
        }
        // Must come after the muzzle bones are collected, because their number is the upper limit:
        // a value of 5 with two bones becomes 2. The default is limited as well, and the cast is
        // bounded by INT32_MAX so that a huge list cannot overflow it.
        t.projectiles_per_fire = limitedInt(e.get("projectiles_per_fire"), t.projectiles_per_fire, 0,
                                            int32_t(std::min<size_t>(t.muzzle_bone.size(), INT32_MAX)));

        switch (t.toolSpec->tool_type) {
        case ToolType::BuildArm:
            // The first build arm wins. Later ones are counted without a message, unlike a second
            // primary or secondary weapon.
            if (!buildArmSeen) {
                spec.buildArmIndex = k;
                buildArmSeen = true;
            }
            ++k;
            break;
        case ToolType::Weapon:
            // Remembered as the fallback for the primary weapon, used after the loop when no
            // weapon is marked.
            if (firstWeapon == -1)
                firstWeapon = k;
            // The first weapon marked primary is kept, and another one is logged and ignored. The
            // secondary test below is independent of this one, so a single weapon may hold both
            // roles.
            if (e.get("primary_weapon").toBool(false)) {
                if (!primarySeen) {
                    spec.primaryWeaponIndex = k;
                    primarySeen = true;
                } else {
                    KY_LOG_FLOOD(Error) << "More than one primary weapon found in spec: " << spec.id;
                }
            }
            if (e.get("secondary_weapon").toBool(false)) {
                if (!secondarySeen) {
                    // There is no fallback for the secondary weapon: when none is marked, the
                    // index keeps the value it had before the loop.
                    spec.secondaryWeaponIndex = k;
                    secondarySeen = true;
                } else {
                    KY_LOG_FLOOD(Error) << "More than one secondary weapon found in spec: " << spec.id;
                }
            }
            ++k;
            break;
        default:
            KY_LOG_FLOOD(Error) << "Unknown tool type in unit spec: " << spec.id;
            break;
        }
    }
    // For a build arm, a weapon and a weapon marked primary, the build arm index is 0, firstWeapon
    // is 1 and the primary index is 2. Without the mark the primary index is 1. A unit without
    // weapons keeps the index it had.
    if (firstWeapon != -1 && !primarySeen)
        spec.primaryWeaponIndex = firstWeapon;
}

// Fills the map from event to response. An absent key leaves the map as it is, and a value that is
// no object is logged and changes nothing.
void readEvents(UnitSpec& spec, const ky::Json& events, vorl::SpecLib& lib, ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    if (!present(events))
        return;
    if (events.type() != ky::Json::TYPE_Object) {
        KY_LOG_FLOOD(Error) << spec.id << ": ignoring events, not an object";
        return;
    }
    for (auto m = events.object_begin(); m != events.object_end(); ++m) {
        UnitEvent event;
        // The variable is set by a successful read, so it must not be used after a failed one.
        // Unknown event names are passed over without a message.
        if (!unitEventFromString(m->first, event))
            continue;
        if (m->second.type() == ky::Json::TYPE_Object) {
            // A response that the library could not parse comes back null and is not stored, so
            // the pointers put into the map here are never null.
            if (const EventResponseSpec* r = specFromJson<EventResponseSpec>(lib, "", m->second, watcher))
                spec.events.emplace(event, r);
        } else {
            // A value such as null or false under a known event name takes the event out of the
            // map, which is how a file switches off a response.
            spec.events.erase(event);
        }
    }
}

// A number in the file is taken as the radius. Anything else leads to a radius derived from the
// mesh bounds and the recon observers, so both must have been read before this is called.
void readInfluenceRadius(UnitSpec& spec, ky::StringRange name, const ky::Json& value)
{
    if (value.type() == ky::Json::TYPE_Number) {
        spec.influence_radius = ky::contentFloat("influence_radius", value.toNumber(0), 0.0f);
        return;
    }
    if (present(value))
        KY_LOG_FLOOD(Error) << name.view() << ": invalid value for influence_radius (" << jsonText(value)
                            << ") -- must be a number";
    // Starts from the length of the bounds vector and lets a SurfaceAndAir observer enlarge it.
    // Bounds of {10, 10, 10} give about 17.3; an observer of radius 100 then raises that to 62.5,
    // while one of radius 20 gives 12.5 and changes nothing. A present value of the wrong type
    // ends up here too, after its message.
    float radius = ky::length(spec.mesh_bounds);
    for (const ReconObserverItem& item : spec.recon.observer)
        if (item.layer == ReconItemLayer::SurfaceAndAir)
            radius = std::max(radius, 0.625f * item.radius);
    spec.influence_radius = radius;
}

}  // namespace

EntitySpec::~EntitySpec() = default;

// Leaves out z, the height: bounds of {12, 30, 50} give 30.
float EntitySpec::maxHorizontalExtent() const
{
    ky::Vec3<float> b = getMeshBounds();
    return std::max(b.x, b.y);
}

// Looks in one model file for a navigation mesh and stores it under the entry's layer. An entry
// without such a mesh returns without a message, since the model itself is recorded by the caller.
void EntitySpec::parseModelEntry(EntitySpec& spec, const ky::Json& entry, vorl::SpecLib& lib,
                                 ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    int32_t layer = WL_Invalid;
    worldLayerFromString(layer, entry.get("layer").toString("null"), WL_Invalid);
    std::string filename = entry.get("filename").toString("null");
    // Without a resource system there is nothing to fetch from, and the spec simply gets no
    // navigation meshes; the rest of the parse goes on.
    if (filename.empty() || !lib.resourceSystem())
        return;
    // Waits for the file on the calling thread, so parsing a unit can take as long as loading its
    // models. The reference also has to stay alive until the end of the function, because nav
    // below points into this resource.
    ky::Ref<vorl::VexaResource> resource = lib.resourceSystem()->fetchBlocking<vorl::VexaResource>(filename, watcher);
    if (!resource)
        return;
    const vorl::VexaModel* nav = nullptr;
    // Matches names ending in "_nav" in any letter case, such as "hull_NAV", and stops at the
    // first. The length test comes first because the suffix is addressed from the end, and a
    // shorter name would put the pointer before its start.
    for (const auto& m : resource->models)
        if (m->name.size() >= 4 && ky::StringRange(m->name.data() + m->name.size() - 4, 4).startsWithNoCase("_nav")) {
            nav = m.get();
            break;
        }
    if (!nav)
        return;
    NavCollisionMeshData data = extractNavCollisionMesh(*nav);
    // The first mesh of a layer is kept, so the order of the entries in the file decides between
    // two. The key is the complete layer mask: two masks that differ but share a bit are separate
    // keys and do not clash.
    if (spec.navCollisionMeshes.count(layer)) {
        KY_LOG_FLOOD(Error) << "multiple models in spec with nav collision meshes with the same 'layer' " << spec.id
                            << " this is not supported.";
        return;
    }
    spec.navCollisionMeshes[layer] = CollisionMesh::create(data.positions, data.indices, layer);
}

UnitSpec::UnitSpec()
{
    // With one event per bucket allowed on average, the eight buckets requested next hold eight
    // events before the table has to grow.
    events.max_load_factor(1.0f);
    events.rehash(8);
}

UnitSpec::~UnitSpec() = default;

// Reads the keys in a fixed order, because later defaults come from earlier fields: mesh_bounds
// feeds the icon offset, placement size and influence radius, and several alternate settings copy
// their main one. A read may be moved only after checking which fields it uses. Sub-specs and
// tools are loaded along the way through the library.
void UnitSpec::parse(UnitSpec& spec, ky::StringRange name, const ky::Json& json, vorl::SpecLib& lib,
                     ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    // Tested before the record is written, since the id made from the name goes into messages and
    // into the sub-spec readers below.
    if (name.empty())
        throw std::runtime_error("unit specs must be named");
    spec.json = json;
    spec.id = name.toString();

    // Accepts a list of models or a single one. List order matters to parseModelEntry, which keeps
    // the first navigation mesh of a layer.
    if (ky::Json model = json.get("model"); present(model)) {
        spec.model = model;
        if (model.type() == ky::Json::TYPE_Array) {
            for (uint64_t i = 0; i < model.size(); ++i)
                parseModelEntry(spec, model.at(i), lib, watcher);
        } else {
            parseModelEntry(spec, model, lib, watcher);
        }
    }

    ky::Json displayName = json.get("display_name");
    spec.display_name = present(displayName) ? displayName.toString() : "{no display name}";
    ky::Json unitName = json.get("unit_name");
    // Falls back in two steps. With a display name of "Tank" and no unit name, the unit name
    // becomes "Tank". With neither, it gets its own placeholder instead of copying the one of the
    // display name, which is why the test looks at the JSON value and not at spec.display_name.
    spec.unit_name = present(unitName)      ? unitName.toString()
                     : present(displayName) ? spec.display_name
                                            : "{no unit name}";
    ky::Json description = json.get("description");
    spec.description = present(description) ? description.toString() : "{no description}";
    if (ky::Json r = json.get("replaceable_units"); r.type() == ky::Json::TYPE_Array)
        for (uint64_t i = 0; i < r.size(); ++i)
            spec.replaceable_units.insert(r.at(i).toString());
    readDisplayNumber(json.get("display_group"), spec.display_group, spec.id, "display_group");
    readDisplayNumber(json.get("display_index"), spec.display_index, spec.id, "display_index");

    // Comes ahead of the icon offset and the placement size, which take their defaults from these
    // bounds. An absent key keeps the default bounds, and those are then used in the same way.
    if (ky::Json b = json.get("mesh_bounds"); present(b))
        spec.mesh_bounds = ky::contentVec3("mesh_bounds", ky::jsonToVec3(b, {10, 10, 10}), {10, 10, 10});
    // The default is half the height, so bounds with z = 10 put the icon at 5.
    spec.icon_vertical_offset = ky::readContentFloat(json, "icon_vertical_offset", spec.mesh_bounds.z * 0.5f);
    if (ky::Json b = json.get("wreckage_mesh_bounds"); present(b))
        spec.wreckage_mesh_bounds = ky::contentVec3("wreckage_mesh_bounds", ky::jsonToVec3(b, {0, 0, 0}), {0, 0, 0});
    // Each axis gets the margin once: bounds of 10 by 20 give a default placement of about 15.66
    // by 25.66. The same vector also serves as the fallback when the file's own value is not
    // usable.
    ky::Vec2<float> placement{spec.mesh_bounds.x + kPlacementMargin, spec.mesh_bounds.y + kPlacementMargin};
    spec.placement_size =
        ky::contentVec2("placement_size", ky::jsonToVec2(json.get("placement_size"), placement), placement);
    readFields<UnitSpec>(spec, json, kAreaFields);
    // Uses the separation just read as its default, so a file giving only the main value gets the
    // same one for the alternate.
    spec.alt_area_build_separation =
        ky::readContentFloat(json, "alt_area_build_separation", spec.area_build_separation);
    readFields<UnitSpec>(spec, json, kAreaRadiusFields);
    if (ky::Json p = json.get("area_build_pattern"); p.type() == ky::Json::TYPE_Array)
        spec.area_build_pattern = readPattern(p);
    // An alternate pattern that is an array is used even when empty; an absent one, or one of
    // another type, copies the main pattern, which must already be read.
    if (ky::Json p = json.get("alt_area_build_pattern"); p.type() == ky::Json::TYPE_Array)
        spec.alt_area_build_pattern = readPattern(p);
    else
        spec.alt_area_build_pattern = spec.area_build_pattern;
    readFields<UnitSpec>(spec, json, kOrientationFields);
    spec.TEMP_texelinfo = ky::readContentFloat(json, "TEMP_texelinfo", 5.0);

    // A present key replaces the set instead of adding to it. If it ends up empty, isComplete
    // refuses the unit.
    if (ky::Json t = json.get("unit_types"); present(t)) {
        spec.unit_types = UnitTypeSet();
        unitTypeSetFromJson(t, spec.unit_types);
    }
    // Zeroed first so that the result holds just the orders the file lists; an absent key keeps
    // the default mask.
    if (ky::Json c = json.get("command_caps"); present(c)) {
        spec.command_caps = 0;
        orderTypeMaskFromJson(c, spec.command_caps);
    }
    if (ky::Json b = json.get("buildable_types"); present(b))
        spec.buildable_types = b.toString();
    if (ky::Json b = json.get("buildable_projectiles"); b.type() == ky::Json::TYPE_Array)
        for (uint64_t i = 0; i < b.size(); ++i)
            spec.buildable_projectiles.push_back(b.at(i).toString());
    // Null keeps the default directions, and a value that is no array leaves the list empty after
    // a message.
    if (ky::Json r = json.get("rolloff_dirs"); present(r)) {
        spec.rolloff_dirs.clear();
        if (r.type() == ky::Json::TYPE_Array) {
            for (uint64_t i = 0; i < r.size(); ++i) {
                ky::Vec3<float> d = ky::contentVec3("rolloff_dirs", ky::jsonToVec3(r.at(i), {1, 0, 0}), {1, 0, 0});
                // Scales the direction to length 1, so {0, 4, 0} becomes {0, 1, 0}. The tiny
                // addend vanishes in rounding for ordinary lengths, but for {0, 0, 0} it avoids
                // dividing zero by zero, and the result stays a zero vector instead of NaN.
                spec.rolloff_dirs.push_back(d / (ky::length(d) + 1.1754944e-38f));
            }
        } else {
            KY_LOG_FLOOD(Error) << spec.id << ": ignoring rolloffs, not an array";
        }
    }
    spec.wait_to_rolloff_time = ky::readContentFloat(json, "wait_to_rolloff_time", spec.wait_to_rolloff_time);
    spec.factory_cooldown_time = ky::readContentFloat(json, "factory_cooldown_time", 5.0);
    spec.spawn_layers = WL_Invalid;
    // WL_AnySurface is the fallback for a missing or unknown layer text, so a unit whose file says
    // nothing can spawn on any surface.
    worldLayerFromString(spec.spawn_layers, json.get("spawn_layers").toString("null"), WL_AnySurface);

    // Every row runs even when its key is absent, in which case the reader gets a null value. Most
    // of the facet pointers of a typical unit therefore end up null, and users have to test them.
    for (const Reference& r : kReferences)
        r.read(spec, json.get(r.key), lib, watcher);

    readFields<UnitSpec>(spec, json, kHealthFields);
    if (spec.passive_health_regen > 0)
        spec.passive_health_regen = 0;
    // A present key replaces the whole record, so a "storage" object naming just metal sets the
    // energy storage to 0. An absent key keeps the default of its member.
    for (auto [key, member] : {std::pair{"consumption", &UnitSpec::consumption},
                               std::pair{"production", &UnitSpec::production},
                               std::pair{"storage", &UnitSpec::storage}})
        if (ky::Json v = json.get(key); present(v))
            spec.*member = readResources(v);
    readFields<UnitSpec>(spec, json, kEconomyFields);
    // No watcher is passed on, unlike for events and sub-specs.
    if (ky::Json t = json.get("tools"); present(t))
        readTools(spec, t, lib);
    readFields<UnitSpec>(spec, json, kCombatFields);
    if (ky::Json g = json.get("guard_layer"); present(g)) {
        std::string text = g.toString();
        spec.guard_layer = WL_Invalid;
        if (!worldLayerFromString(spec.guard_layer, text, WL_Invalid)) {
            // Sets the layer again after a failed read, so an unknown text ends as WL_Invalid
            // whatever the reader left behind. An absent key does not come here and keeps the
            // default layer.
            spec.guard_layer = WL_Invalid;
            KY_LOG_FLOOD(Error) << spec.id << ": Unknown layer: " << text;
        }
    }
    if (ky::Json a = json.get("armor_type"); present(a))
        armorTypeFromString(a.toString(), spec.armor_type);
    spec.spawn_unit_on_death = json.get("spawn_unit_on_death").toString("");
    // A missing key is read as "None" and goes through the same reader as a written text.
    planetPropertyRestrictionsFromString(json.get("build_restrictions").toString("None"), spec.build_restrictions);
    readEvents(spec, json.get("events"), lib, watcher);
    // Both levels are tested for their type, so a malformed death or decals value is passed over
    // without a message. The decals keep their order in the file.
    if (ky::Json death = json.get("death"); death.type() == ky::Json::TYPE_Object)
        if (ky::Json decals = death.get("decals"); decals.type() == ky::Json::TYPE_Array)
            for (uint64_t i = 0; i < decals.size(); ++i)
                spec.deathDecals.push_back(decals.at(i).toString());
    // Fills the observer list that readInfluenceRadius uses at the end of the parse, so it cannot
    // move below that call.
    parseReconSpec(spec.recon, json.get("recon"));
    if (ky::Json f = json.get("feature_requirements"); present(f))
        featureTypesFromJson(f, spec.feature_requirements);
    readFields<UnitSpec>(spec, json, kFeatureFields);
    if (ky::Json t = json.get("area_build_type"); t.type() == ky::Json::TYPE_String)
        targetTypeFromString(t.toString(), spec.area_build_type);
    if (ky::Json t = json.get("alt_area_build_type"); t.type() == ky::Json::TYPE_String)
        targetTypeFromString(t.toString(), spec.alt_area_build_type);
    // Runs after both reads, because it needs to know whether the alternate type was given and
    // what the main one became. If the main type is Invalid as well, both stay Invalid.
    if (spec.alt_area_build_type == TargetType::Invalid)
        spec.alt_area_build_type = spec.area_build_type;
    spec.show_in_orbital_layer = json.get("show_in_orbital_layer").toBool(false);
    spec.enable_orbital_shell = json.get("enable_orbital_shell").toBool(false);
    spec.system_velocity_multiplier = ky::readContentFloat(json, "system_velocity_multiplier", 0);
    spec.gravwell_velocity_multiplier = ky::readContentFloat(json, "gravwell_velocity_multiplier", 0);
    spec.planetary_arrival_cooldown_time = ky::readContentFloat(json, "planetary_arrival_cooldown_time", 0);
    // Unlike the two flags above, which default to false, this one takes the member's initial
    // value as its default.
    spec.activates_control_point = json.get("activates_control_point").toBool(spec.activates_control_point);
    // Comes last because the derived radius depends on the mesh bounds and the recon observers
    // read earlier.
    readInfluenceRadius(spec, name, json.get("influence_radius"));
}

// Checks what parse lets through: a file without usable unit types parses without an exception and
// is refused here. The first failing check is logged and ends the test.
bool UnitSpec::isComplete() const
{
    if (id.empty()) {
        KY_LOG_FLOOD(Error) << "isComplete() check failed: Unit spec has no id!";
        return false;
    }
    if (unit_types.empty()) {
        KY_LOG_FLOOD(Error) << "isComplete() check failed: Unit spec has no unit types! [" << id << "]";
        return false;
    }
    return true;
}

// Gives a unit spec that passed isComplete, or null after a message naming the path and the
// caller's context. The returned record belongs to the library, so the caller must not delete it.
UnitSpec* loadUnitSpec(vorl::SpecLib& lib, const std::string& path, ky::StringRange context)
{
    UnitSpec* spec = loadSpec<UnitSpec>(lib, path, nullptr);
    if (spec && spec->isComplete())
        return spec;
    // Null covers a file whose parse threw as well as a missing one, so "not found" can also stand
    // for a broken file; the library's own message tells them apart. An incomplete record is not
    // freed here.
    KY_LOG_FLOOD(Error) << "Failed loading unit spec [" << path << "] during " << context.view() << ".  Spec "
                        << (spec ? "incomplete" : "not found") << ".";
    return nullptr;
}
