// nav::NavSpec: the tuning of the navigation subsystems that is not per unit,
// read from "/qv/specs/nav.json": goal radii, goal collisions, formation
// spacing and speeds, thresholds of the navigation geometry, the voxel size
// and the per-tick path-search budgets.
//
// The spec library owns the one record of the process and every planet
// shares it; when the file changes each planet takes the newly parsed record.
// The parse also sets the process-wide values below, which code without a
// world reads.
//
// Distances are world units, angles radians (degrees in the file), budgets
// counts per sim tick. Fields are named after their JSON keys; the *_sq
// fields are the squares of the field before them, kept by the parse.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "nav/MoveType.h"

namespace ky {
class Json;
}

namespace vorl {
class ChangeWatcher;
class SpecLib;
}  // namespace vorl

namespace nav {

inline constexpr const char* kNavSpecPath = "/qv/specs/nav.json";

// One movement type's entry of "formation_move_type_data".
struct FormationMoveTypeData {
    float size = 5.0f;     // formation grid cell size
    float cushion = 2.0f;  // formation cushion
    float radius = 0;      // clearance that grows structure boxes and stamps for this type
};

struct NavSpec {
    float goal_default_radius = 2.5f;        // arrival radius of a move that gives none
    float goal_default_radius_large = 15.0f;  // the same for amphibious-large and hover-large
    float goal_default_angle = 3.14159274f;   // radians
    float goal_near_radius = 50.0f;
    float goal_near_radius_sq = 2500.0f;
    float goal_collision_cushion = 2.0f;
    float goal_collision_radius = 300.0f;
    float goal_collision_radius_sq = 90000.0f;
    float orbital_arrival_radius = 100.0f;      // kept; nothing reads it yet
    float orbital_arrival_unit_radius = 7.5f;   // kept; nothing reads it yet
    float formation_slot_dist_min = 10.0f;
    float formation_slot_dist_min_sq = 100.0f;
    float formation_slot_speed_multiplier_min = 0.1f;
    float formation_slot_speed_multiplier_max = 1.5f;
    // Indexed by MoveType; empty where the file gives no entry.
    std::array<std::optional<FormationMoveTypeData>, 10> formation_move_type_data{};
    float formation_sub_group_merge_radius = 100.0f;
    float flock_velocity_scalar = 0.25f;  // the flock_* values are kept; nothing reads them yet
    float flock_velocity_radius = 40.0f;
    float flock_velocity_radius_sq = 1600.0f;
    float flock_cohesion_scalar = 0.1f;
    float flock_cohesion_radius = 40.0f;
    float flock_cohesion_radius_sq = 1600.0f;
    float flock_separation_scalar = 0.25f;
    float flock_separation_radius = 20.0f;
    float flock_separation_radius_sq = 400.0f;
    float steering_move_through_goal_cushion = 10.0f;
    float pathable_stair_step_height = 2.0f;    // kept; nothing reads it yet
    float pathable_ceiling_height = 10.0f;      // kept; nothing reads it yet
    float pathable_min_up_dot_product = 0.75f;  // kept; nothing reads it yet
    float pathable_mesh_vertical_dot_product = 0.6f;  // land triangles at or below this n.up are steep
    float pathable_deep_water_depth = 3.0f;           // water at least this deep is deep water
    float voxel_size = 4.0f;  // only 4 is accepted: the grid's derived sizes are built for it
    int32_t voxel_world_integration_budget = 80000;  // voxels per sim tick, all planets together
    int32_t voxel_world_flood_runner_budget = 10000;  // borders per sim tick, all planets together

    // Reads every key over the record's current values, which are the
    // defaults of the keys the file leaves out; then sets the process-wide
    // values. A value of the wrong type, or not finite, keeps its default;
    // never fails, never throws.
    static void parse(NavSpec& spec, const ky::Json& json);
    // The spec library's form.
    void parse(ky::StringRange path, const ky::Json& json, vorl::SpecLib& lib,
               ky::RefNoCount<vorl::ChangeWatcher> watcher);

    // The entry of a movement type, null without one (or for a value above 9).
    const FormationMoveTypeData* formationData(MoveType type) const;
    // Its clearance radius; 0 without an entry.
    float moveTypeRadius(MoveType type) const;
};

// The shared record from the spec library, or null after logging "Unable to
// load nav spec at [/qv/specs/nav.json]." at ERROR. Planets load it before
// they build their navigation geometry, so the geometry already sees the
// file's slope threshold.
NavSpec* loadNavSpec(vorl::SpecLib& lib, ky::RefNoCount<vorl::ChangeWatcher> watcher);

// Process-wide values, set by every parse and readable from any thread.
float voxelSize();           // world units per voxel edge: 4
float voxelSizeInv();        // 1 / voxelSize()
float meshSlopeThreshold();  // "pathable_mesh_vertical_dot_product", 0.6 before any parse
bool loggingEnabled();       // "logging"; true before any parse; gates nav::logf

}  // namespace nav
