// UnitSpec: the read-only description of one kind of unit, read from its
// JSON file under "/qv/" with its "base_spec" chain merged: names and texts,
// unit types and order capabilities, size and placement, health and economy,
// tools, event responses and the sub-specs of its other facets. The spec
// library creates, parses, owns, shares and frees it; the sim, the AI, the
// server, the client and the unit-type database read it and never write it.
//
// Threads: written only while the library loads it (on the requesting
// thread, with nested requests for its sub-specs, tools and models); any
// thread may read it afterwards. Sub-spec pointers stay valid while the
// library keeps them; the unit spec frees none of them.
//
// The sim takes unit specs through loadUnitSpec, which hands out only
// complete ones.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ky/Json.h"
#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "ky/Vec.h"
#include "specs/ArmorType.h"
#include "specs/ReconSpec.h"
#include "specs/UnitType.h"
#include "trelproto/records/ResourcesMessage.h"
#include "trelproto/records/TargetMessage.h"
#include "trelproto/records/UnitEvents.h"

class CollisionMesh;
struct AttachableSpec;
struct DeathWeaponSpec;
struct EventResponseSpec;
struct FactorySpec;
struct MassTeleporterSpec;
struct OrbitalThrusterSpec;
struct OrdersSpec;
struct PhysicsSpec;
struct ScrollingUVSpec;
struct ShieldSpec;
struct TeleportableSpec;
struct TeleporterSpec;
struct ToolSpec;
struct TransportableSpec;
struct TransporterSpec;
struct UseableSpec;
struct WreckageSpec;

namespace nav {
struct AgentSpec;
struct CostStampSpec;
struct StructureSpec;
}  // namespace nav

namespace vorl {
class ChangeWatcher;
class SpecLib;
}  // namespace vorl

class EntitySpec {
public:
    virtual ~EntitySpec();
    // The extents of the entity's model (x, y across the ground, z up).
    virtual ky::Vec3<float> getMeshBounds() const = 0;
    // The larger of the x and y extents; the AI sizes footprints by half of it.
    float maxHorizontalExtent() const;

    // Reads one "model" entry: the first model whose name ends in "_nav" of
    // the entry's "filename" becomes the navigation collision mesh of the
    // entry's "layer" (the first one per layer stays). Throws what
    // extractNavCollisionMesh throws.
    static void parseModelEntry(EntitySpec& spec, const ky::Json& entry, vorl::SpecLib& lib,
                                ky::RefNoCount<vorl::ChangeWatcher> watcher);

    std::string id;  // the path the library loaded the spec from; names it in messages
    ky::Json model;  // "model" as written: one entry object or an array of them
    std::map<int32_t, ky::Ref<CollisionMesh>> navCollisionMeshes;  // WorldLayer value -> mesh
};

struct UnitToolEntry {
    std::string spec_id;  // ToolSpec path
    std::string aim_bone = "bone_root";
    int32_t record_index = 0;  // recorded tool channel 0 to 3; -1 for none
    bool hasAmmoCapacity = false;
    bool show_range = true;
    UnitEvent fire_event = UnitEvent::Fired;
    int32_t projectiles_per_fire = 1;  // at most muzzle_bone.size()
    std::vector<std::string> muzzle_bone;
    const ToolSpec* toolSpec = nullptr;  // owned by the library; null when it failed to load
};

class UnitSpec : public EntitySpec {
public:
    UnitSpec();
    ~UnitSpec() override;

    ky::Vec3<float> getMeshBounds() const override { return mesh_bounds; }

    // Fills a freshly created spec. Throws std::runtime_error "unit specs must
    // be named" for an empty name; everything else is logged and skipped.
    static void parse(UnitSpec& spec, ky::StringRange name, const ky::Json& json, vorl::SpecLib& lib,
                      ky::RefNoCount<vorl::ChangeWatcher> watcher);

    // An id and at least one unit type; logs why not.
    bool isComplete() const;

    // Names and texts.
    std::string unit_name;
    std::string display_name;
    std::string description;
    std::unordered_set<std::string> replaceable_units;  // unit spec paths
    int32_t display_group = 0;  // 0 to 999
    int32_t display_index = 0;  // 0 to 999

    // Size and placement; world units.
    ky::Vec3<float> mesh_bounds{10, 10, 10};
    ky::Vec3<float> wreckage_mesh_bounds{10, 10, 10};
    float icon_vertical_offset = 0;
    ky::Vec2<float> placement_size{0, 0};
    float area_build_separation = 2.0f;
    float alt_area_build_separation = 2.0f;
    float area_max_radius = 0;
    float alt_area_max_radius = 0;
    std::vector<std::vector<bool>> area_build_pattern;
    std::vector<std::vector<bool>> alt_area_build_pattern;
    bool legacy_orientation_hack = false;
    bool flip_drag_orientation = false;
    bool maintain_priority_target = true;
    bool stop_clears_nearby_targets = false;
    float TEMP_texelinfo = 0;
    int32_t spawn_layers = 0;  // WorldLayer bits

    // Sub-specs, owned by the library; null when absent or failed to load.
    AttachableSpec* attachable = nullptr;
    FactorySpec* factory = nullptr;
    OrbitalThrusterSpec* orbital_thruster = nullptr;
    nav::AgentSpec* navigation = nullptr;
    OrdersSpec* orders = nullptr;
    PhysicsSpec* physics = nullptr;
    nav::StructureSpec* structure = nullptr;
    nav::CostStampSpec* build_stamp = nullptr;
    TeleporterSpec* teleporter = nullptr;
    TeleportableSpec* teleportable = nullptr;
    MassTeleporterSpec* mass_teleporter = nullptr;
    TransporterSpec* transporter = nullptr;
    TransportableSpec* transportable = nullptr;
    DeathWeaponSpec* death_weapon = nullptr;
    UseableSpec* useable = nullptr;
    ScrollingUVSpec* scrolling_uv = nullptr;
    WreckageSpec* wreckage = nullptr;
    ShieldSpec* shield = nullptr;

    // Types and capabilities.
    UnitTypeSet unit_types;
    uint32_t command_caps = 0;  // bit n: OrderKind n
    std::string buildable_types;  // unit-type expression
    std::vector<std::string> buildable_projectiles;  // ammunition spec paths

    // Factory output.
    std::vector<ky::Vec3<float>> rolloff_dirs;  // unit length (or zero)
    float wait_to_rolloff_time = 0;  // seconds
    float factory_cooldown_time = 0;  // seconds

    // Health and economy; rates per second.
    float max_health = 0;
    float wreckage_health_frac = 0.5f;
    float passive_health_regen = 0;  // never above 0 after parse
    float atrophy_rate = 0;
    float atrophy_cool_down = 0;  // seconds
    ResourcesMessage consumption;
    ResourcesMessage production;
    ResourcesMessage storage;
    float energy_efficiency_requirement = 0;
    float build_metal_cost = 0;

    // Tools and combat. A tool index counts only the tools that loaded, were
    // complete and are build arms or weapons: it indexes the live tools a
    // simulated unit builds from these entries, not `tools`.
    std::vector<UnitToolEntry> tools;
    int32_t primaryWeaponIndex = -1;
    int32_t secondaryWeaponIndex = -1;
    int32_t buildArmIndex = -1;
    float attack_range_frac = 1.0f;
    float guard_radius = 0;
    int32_t guard_layer = 0;  // WorldLayer bits
    int32_t nearby_target_tick_update_interval = 10;  // ticks
    ArmorType armor_type = ArmorType::None;
    int32_t build_restrictions = 0;  // PlanetPropertyRestrictions bits

    // Events, death and recon.
    std::unordered_map<UnitEvent, const EventResponseSpec*> events;  // responses owned by the library
    std::vector<std::string> deathDecals;  // decal spec paths
    std::string spawn_unit_on_death;  // unit spec path
    ReconSpec recon;

    // Features, areas and orbit.
    int32_t feature_requirements = 0;  // FeatureType bits
    bool force_snap_to_feature_orientation = false;
    bool feature_snap_ignores_pathability = false;
    TargetType area_build_type = TargetType::Invalid;
    TargetType alt_area_build_type = TargetType::Invalid;
    bool show_in_orbital_layer = false;
    bool enable_orbital_shell = false;
    bool activates_control_point = false;
    float system_velocity_multiplier = 0;
    float gravwell_velocity_multiplier = 0;
    float planetary_arrival_cooldown_time = 0;  // seconds
    float influence_radius = 20.0f;  // world units
    ky::Json json;  // the whole spec after base_spec inheritance
};

// The complete unit spec at `path`, or null, logging why ("not found" or
// "incomplete", naming `context`, the caller) on every call. The library
// owns what it returns.
UnitSpec* loadUnitSpec(vorl::SpecLib& lib, const std::string& path, ky::StringRange context);
