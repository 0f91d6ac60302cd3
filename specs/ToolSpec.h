// ToolSpec: one weapon or build arm of a unit. One shared record per path,
// loaded through the spec library (loadSpec<ToolSpec>) from the "spec_id" of
// a unit spec's "tools" entry; read-only once parsed, from any thread. Users
// call isComplete after every load and treat an incomplete spec as a failed
// one.
#pragma once

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ky/StringRange.h"
#include "trelproto/codec/EnumTable.h"
#include "trelproto/records/ResourcesMessage.h"

namespace ky {
class Json;
}

enum class ToolType : int32_t { None = 0, BuildArm = 1, Weapon = 2 };
enum class ArcType : int32_t { Low = 0, High = 1, Both = 2 };  // the ballistic arc the weapon aims with
enum class AmmoSource : int32_t { Infinite = 0, Energy = 1, Metal = 2, Factory = 3, Time = 4 };

// Bits of a tool's "reclaim_types" mask.
enum ReclaimType : int32_t {
    RET_Unit = 1,
    RET_Wreckage = 2,
    RET_Feature = 4,
    RET_Friendly_Commander = 8,
};

template <> struct trelproto::EnumTable<ToolType> {
    static constexpr ToolType last = ToolType::Weapon;
    static constexpr std::string_view names[] = {"None", "BuildArm", "Weapon"};
    static constexpr std::string_view textPrefix = "TOOL_";
    static constexpr ToolType notInText[] = {ToolType::None};
};
template <> struct trelproto::EnumTable<ArcType> {
    static constexpr ArcType last = ArcType::Both;
    static constexpr std::string_view names[] = {"low", "high", "both"};
    static constexpr std::string_view textPrefix = "ARC_";
};
template <> struct trelproto::EnumTable<AmmoSource> {
    static constexpr AmmoSource last = AmmoSource::Time;
    static constexpr std::string_view names[] = {"infinite", "energy", "metal", "factory", "time"};
    static constexpr std::string_view textPrefix = "SOURCE_";
};

// One ammunition choice: the first entry whose mask shares a bit with the
// unit's world layer is the one fired.
struct ToolAmmoEntry {
    int32_t layer = 0;  // WorldLayer bits; -1 for every layer
    std::string path;   // an ammunition spec path; empty: no ammunition
};

struct ToolSpec {
    std::string id;  // the spec path
    ToolType tool_type = ToolType::None;
    ResourcesMessage construction_demand;  // a build arm's demand per second
    std::vector<ToolAmmoEntry> ammo;       // "ammo_id"
    int32_t target_layers = 0;             // WorldLayer bits
    std::string exclude_unit_types;        // a unit-type expression of units never targeted
    int32_t assist_layers = 0;
    int32_t reclaim_layers = 0;
    int32_t reclaim_types = 0;  // ReclaimType bits
    bool can_only_assist_with_buildable_items = false;
    ArcType arc_type = ArcType::Low;
    float max_firing_velocity = 0;
    float min_firing_velocity = 0;
    float firing_standard_deviation = 0;  // spread of the shots
    float rate_of_fire = 0;               // shots per second
    float reload_rate = 0;
    float max_range = 0;
    float yaw_rate = 0;  // angles and rates in radians (degrees in the file)
    float pitch_rate = 0;
    float yaw_range = 0;
    float pitch_range = 0;
    float firing_arc_yaw = 0;
    float firing_arc_pitch = 0;
    float default_firing_pitch = std::numeric_limits<float>::infinity();  // +infinity: none
    AmmoSource ammo_source = AmmoSource::Infinite;
    float ammo_capacity = 0;
    float ammo_demand = 0;
    float ammo_per_shot = 0;
    float idle_aim_delay = -1.0f;
    bool force_fire_from_muzzle = false;
    bool auto_attack = false;
    bool auto_repair = false;
    bool auto_reclaim = false;
    bool manual_fire = false;
    bool spread_fire = false;
    bool carpet_fire = false;
    bool carpet_wait_for_full_ammo = false;
    bool charge_ammo_when_targeting = false;
    bool auto_fire_when_charged = false;
    bool only_fire_once = false;
    bool start_fully_charged = true;
    bool self_destruct = false;
    bool no_busy_auto_attack = false;
    bool anti_entity_targets_units = true;
    float fire_delay = 0;
    std::string auto_task_type = "default";  // "default", "anti_entity" or "none"
    std::set<std::string> anti_entity_targets;  // ammunition ids without ".json"
    std::vector<std::string> target_priorities;  // unit-type expressions, highest first

    // Throws std::runtime_error "tool specs must be named" for an empty name,
    // before anything else. Loads no other spec. Malformed members never
    // throw: they fall back to the defaults of their readings, and bad list
    // entries are logged and skipped.
    static void parse(ToolSpec& spec, ky::StringRange name, const ky::Json& json);

    // The first failing check is logged at ERROR and gives false.
    bool isComplete() const;
};

// ORs the layer bits of each text of an array into `mask`; a text naming no
// layer and an element that is not a text are logged and skipped. Anything
// but an array changes nothing.
void parseTargetLayers(const ky::Json& json, int32_t& mask);
// The same walk over reclaim types.
void parseReclaimTypes(const ky::Json& json, int32_t& mask);

// Optional "RET_", then "Unit", "Wreckage", "Feature", "Friendly_Commander"
// in any letter case; false, leaving `out` alone, otherwise.
bool reclaimTypeFromString(std::string_view text, int32_t& out);
// Optional "SOURCE_", then one of the five sources in any letter case.
bool ammoSourceFromString(std::string_view text, AmmoSource& out);
