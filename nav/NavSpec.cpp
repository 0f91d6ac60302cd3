/*
 * Turns the navigation JSON into a NavSpec record and publishes a few of its values as
 * process-wide atomics for code that holds no record. A table of member pointers drives most float
 * fields; the voxel size, the two budgets and the formation entries have their own steps. Numbers
 * are read as doubles, replaced by the current value when unusable, and narrowed with clamping.
 * The atomics for voxel size and slope are stored last, from the finished record.
 */
#include "nav/NavSpec.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <string>

#include "ky/Json.h"
#include "ky/Log.h"
#include "vorl/resources/SpecLib.h"

namespace nav {

namespace {

std::atomic<float> gVoxelSize{4.0f};
std::atomic<float> gVoxelSizeInv{0.25f};
// The spec's default, so that geometry built before the first parse is split
// by slope exactly as geometry built after it.
std::atomic<float> gMeshSlopeThreshold{0.6f};
std::atomic<bool> gLogging{true};

constexpr float kBuiltInVoxelSize = 4.0f;

// The number a key holds, or `def` when it holds none (wrong type, a string
// that is not wholly a number) or a value that is not finite.
double numberOr(const ky::Json& json, const char* key, double def)
{
    // The finite check also covers numbers that toNumber accepts but that would spread through
    // later arithmetic, such as an infinity.
    double v = json.get(key).toNumber(def);
    return std::isfinite(v) ? v : def;
}

float toFloat(double v)
{
    // Casting a double outside float's range is undefined in C++, so 1e39 becomes infinity here
    // instead of reaching the cast.
    constexpr double kMax = std::numeric_limits<float>::max();
    if (v > kMax)
        return std::numeric_limits<float>::infinity();
    if (v < -kMax)
        return -std::numeric_limits<float>::infinity();
    return float(v);
}

int32_t toInt32(double v)
{
    // Drops the fraction towards zero, so 2.9 gives 2 and -2.9 gives -2. The clamps then keep the
    // cast in range: 3e9 gives 2147483647. NaN would slip past both comparisons, so callers pass
    // values that went through numberOr.
    v = std::trunc(v);
    if (v >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (v <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

enum class Kind : uint8_t { Plain, Angle };

// One row of the float table. The member pointers let a single loop in parse read, convert and
// square the fields, so a new plain float key needs only a row here.
struct FloatKey {
    const char* key;
    float NavSpec::*field;
    float NavSpec::*square;  // null when none is kept
    Kind kind = Kind::Plain;
};

// In file-reading order.
constexpr FloatKey kFloatKeys[] = {
    {"goal_default_radius", &NavSpec::goal_default_radius, nullptr},
    {"goal_default_radius_large", &NavSpec::goal_default_radius_large, nullptr},
    {"goal_default_angle", &NavSpec::goal_default_angle, nullptr, Kind::Angle},
    {"goal_near_radius", &NavSpec::goal_near_radius, &NavSpec::goal_near_radius_sq},
    {"goal_collision_cushion", &NavSpec::goal_collision_cushion, nullptr},
    {"goal_collision_radius", &NavSpec::goal_collision_radius, &NavSpec::goal_collision_radius_sq},
    {"formation_slot_dist_min", &NavSpec::formation_slot_dist_min, &NavSpec::formation_slot_dist_min_sq},
    {"formation_slot_speed_multiplier_min", &NavSpec::formation_slot_speed_multiplier_min, nullptr},
    {"formation_slot_speed_multiplier_max", &NavSpec::formation_slot_speed_multiplier_max, nullptr},
    {"orbital_arrival_radius", &NavSpec::orbital_arrival_radius, nullptr},
    {"orbital_arrival_unit_radius", &NavSpec::orbital_arrival_unit_radius, nullptr},
    {"formation_sub_group_merge_radius", &NavSpec::formation_sub_group_merge_radius, nullptr},
    {"flock_velocity_scalar", &NavSpec::flock_velocity_scalar, nullptr},
    {"flock_velocity_radius", &NavSpec::flock_velocity_radius, &NavSpec::flock_velocity_radius_sq},
    {"flock_cohesion_scalar", &NavSpec::flock_cohesion_scalar, nullptr},
    {"flock_cohesion_radius", &NavSpec::flock_cohesion_radius, &NavSpec::flock_cohesion_radius_sq},
    {"flock_separation_scalar", &NavSpec::flock_separation_scalar, nullptr},
    {"flock_separation_radius", &NavSpec::flock_separation_radius, &NavSpec::flock_separation_radius_sq},
    {"steering_move_through_goal_cushion", &NavSpec::steering_move_through_goal_cushion, nullptr},
    {"pathable_stair_step_height", &NavSpec::pathable_stair_step_height, nullptr},
    {"pathable_ceiling_height", &NavSpec::pathable_ceiling_height, nullptr},
    {"pathable_min_up_dot_product", &NavSpec::pathable_min_up_dot_product, nullptr},
    {"pathable_mesh_vertical_dot_product", &NavSpec::pathable_mesh_vertical_dot_product, nullptr},
    {"pathable_deep_water_depth", &NavSpec::pathable_deep_water_depth, nullptr},
};

constexpr float kRadiansToDegrees = 57.295776f;  // in float, so that pi comes back as exactly 180
constexpr double kDegreesToRadians = 0.01745329238474369;

// The derived sizes of the voxel grid (half voxel, sector edge, diagonal)
// are fixed for a voxel of 4, so any other size would move voxel centres and
// sector cells off the grid: it is refused and 4 kept.
void readVoxelSize(NavSpec& spec, const ky::Json& json)
{
    ky::Json value = json.get("voxel_size");
    double v = numberOr(json, "voxel_size", spec.voxel_size);
    // Compares the whole part only: 4.7 is accepted and stored as 4, while 3.9 and 5 are refused.
    // A missing or non-numeric value falls back to the record's own size, so a record at 4 passes
    // without a warning.
    if (std::trunc(v) == kBuiltInVoxelSize) {
        spec.voxel_size = kBuiltInVoxelSize;
        return;
    }
    ky::LogPrinter line(ky::LOG_Warn);
    line.stream() << "NavSpec: \"voxel_size\" " << value.toString("null")
                  << " refused; the voxel grid keeps its size " << kBuiltInVoxelSize;
    spec.voxel_size = kBuiltInVoxelSize;
}

void readFormationData(NavSpec& spec, const ky::Json& json)
{
    ky::Json data = json.get("formation_move_type_data");
    if (data.type() != ky::Json::TYPE_Object)
        return;
    for (auto it = data.object_begin(); it != data.object_end(); ++it) {
        const ky::Json& entry = it->second;
        if (entry.type() != ky::Json::TYPE_Object)
            continue;
        MoveType type;
        // A key that names no movement type skips its entry and leaves the others to be read.
        if (!moveTypeFromString(type, std::string(it->first), MoveType::LandSmall))
            continue;
        // Starts from the struct's defaults, not from the entry already in the record. An entry
        // holding only a radius of 3 therefore becomes size 5, cushion 2, radius 3, whatever was
        // there before. Movement types the file leaves out keep the entry they had.
        FormationMoveTypeData d;
        d.size = toFloat(numberOr(entry, "size", d.size));
        d.cushion = toFloat(numberOr(entry, "cushion", d.cushion));
        d.radius = toFloat(numberOr(entry, "radius", d.radius));
        spec.formation_move_type_data[size_t(type)] = d;
    }
}

}  // namespace

void NavSpec::parse(NavSpec& spec, const ky::Json& json)
{
    // Only a boolean or a number switches logging; any other value keeps it.
    ky::Json logging = json.get("logging");
    if (logging.type() == ky::Json::TYPE_Boolean || logging.type() == ky::Json::TYPE_Number)
        gLogging.store(logging.toBool(gLogging.load()));

    for (const FloatKey& k : kFloatKeys) {
        float& field = spec.*k.field;
        if (k.kind == Kind::Angle) {
            // The fallback is turned into degrees because the result is converted back below.
            // Without the key, the default angle goes from 3.14159274 to 180 and returns as
            // 3.14159274.
            double degrees = numberOr(json, k.key, field * kRadiansToDegrees);
            field = toFloat(degrees * kDegreesToRadians);
        } else {
            field = toFloat(numberOr(json, k.key, field));
        }
        // Recomputed even when the key is absent, so the square always matches its field: a near
        // radius of 50 gives 2500.
        if (k.square)
            spec.*k.square = field * field;
    }
    readVoxelSize(spec, json);
    // An int32_t fits a double exactly, so a budget the file leaves out comes back unchanged.
    spec.voxel_world_integration_budget =
        toInt32(numberOr(json, "voxel_world_integration_budget", spec.voxel_world_integration_budget));
    spec.voxel_world_flood_runner_budget =
        toInt32(numberOr(json, "voxel_world_flood_runner_budget", spec.voxel_world_flood_runner_budget));
    readFormationData(spec, json);

    // Must follow readVoxelSize, which has set the size to 4 by now, so the division gives 0.25
    // and cannot meet a zero. These are separate stores, not one transaction, but the two voxel
    // values stay the same across parses, so a reader on another thread cannot pair mismatched
    // ones.
    gVoxelSize.store(spec.voxel_size);
    gVoxelSizeInv.store(1.0f / spec.voxel_size);
    gMeshSlopeThreshold.store(spec.pathable_mesh_vertical_dot_product);
}

void NavSpec::parse(ky::StringRange, const ky::Json& json, vorl::SpecLib&, ky::RefNoCount<vorl::ChangeWatcher>)
{
    // The path, library and watcher play no part in the result; both forms read the same keys.
    parse(*this, json);
}

const FormationMoveTypeData* NavSpec::formationData(MoveType type) const
{
    size_t i = size_t(type);
    // The range check comes first because the enum value is used directly as an array index.
    if (i >= formation_move_type_data.size() || !formation_move_type_data[i])
        return nullptr;
    // Points into the record itself, so it is valid only as long as the record, and a later parse
    // into the same record can change what it shows.
    return &*formation_move_type_data[i];
}

float NavSpec::moveTypeRadius(MoveType type) const
{
    const FormationMoveTypeData* d = formationData(type);
    return d ? d->radius : 0.0f;
}

NavSpec* loadNavSpec(vorl::SpecLib& lib, ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    NavSpec* spec = lib.get<NavSpec>(kNavSpecPath, watcher);
    if (!spec)
        KY_LOG(Error) << "Unable to load nav spec at [" << kNavSpecPath << "].";
    return spec;
}

// Relaxed loads give a whole value but no ordering: seeing a new threshold here does not mean that
// the record's other fields, written by the same parse, are visible to this thread.
float voxelSize() { return gVoxelSize.load(std::memory_order_relaxed); }
float voxelSizeInv() { return gVoxelSizeInv.load(std::memory_order_relaxed); }
float meshSlopeThreshold() { return gMeshSlopeThreshold.load(std::memory_order_relaxed); }
bool loggingEnabled() { return gLogging.load(std::memory_order_relaxed); }

}  // namespace nav
