// SimResumeState: what a running sim holds beyond its histories that the
// next tick reads, so that a game saved between two ticks and rebuilt plays
// on as the one that never stopped: the game's seed (celestial bodies draw
// from it by id), the world's two random generators and, per army, the
// economy's efficiencies of the last tick and the combat units that fought
// within the last 30 s, and per planet the rolling refresh of its armed
// units' nearby-target lists: which tenth each unit is in, whose turn is
// next and what every list holds. A save stream carries it once, after its
// HistoryHeader and before the snapshots.
//
// Per unit besides: its navigation agent's motion, goal and path, and the
// tasks of its two stacks with their schedules and whatever state each kind
// keeps; per planet the navigation searches whole and the structures' mesh
// numbers; and the order in which each tick pass visits the entities.
// Per navigation world besides: its formations whole, and where each
// flier's goal is filed in its goal grid.
//
// A stream without it (an older save) rebuilds with the new game's seed and
// generators, full efficiencies, no unit in combat and every nearby-target
// list refreshed at once. A record of an older build without the agent and
// task lists loads with empty lists: agents start at rest where their bodies
// stand and tasks start afresh, as before.
#pragma once

#include <cstdint>
#include <vector>

#include <string>

#include "ky/Vec.h"
#include "trelproto/codec/MathCodecs.h"
#include "trelproto/codec/RecordCodec.h"
#include "trelproto/codec/WireType.h"
#include "trelproto/records/FormationResumeState.h"
#include "trelproto/records/OrbitalParameters.h"
#include "trelproto/records/TargetMessage.h"

// One unit's navigation agent between two ticks: what it carries from one
// navigation step to the next. Flags and the state are the agent's own bits.
struct NavAgentResume {
    uint32_t unit = 0xFFFFFFFF;
    ky::Vec3<float> heading{};
    ky::Vec3<float> right{};
    ky::Vec3<float> up{};
    ky::Vec3<float> ground_up{0, 0, 1};
    ky::Vec3<float> desired_velocity{};
    ky::Vec3<float> dodge_vector{};
    float speed = 0;       // units per second
    float turn_rate = 0;   // radians per second
    float turn_timer = 0;  // seconds
    float phase_timer = 0; // seconds
    float proximity_radius = -1;
    uint32_t state = 7;  // Stopped
    uint32_t goal_behavior = 0;
    uint32_t move_flags = 0;
    uint32_t status_flags = 0;
    uint32_t placement_flags = 0;
    uint32_t park_counter = 0;
    bool parked = false;  // it held a parking stamp
    int32_t dodge_count = 0;
    bool on_mesh_correction = false;
    bool clamped = false;
    ky::Vec3<float> goal_position{};
    float goal_radius = 0;
    float goal_angle = 0;
    float goal_distance = 0;
    uint32_t goal_flags = 0;
    uint32_t goal_target = 0xFFFFFFFF;  // the unit whose agent the goal follows
    bool updating = false;  // in its navigation world's update set
    // The ground triangle it last placed itself on: -2 its body's, -1 none,
    // else an index into its body's ground mesh.
    int32_t ground_record = -2;
    // The voxel it counts itself in, which lags its body until that one is
    // no longer usable: an index into its world's voxels; -2 the one a load
    // finds under it, -1 none.
    int32_t voxel = -2;
    // Its path as it follows the flow: what the next tick reuses of the last
    // one's direction, and whether the search behind it had finished (a
    // rebuilt search is run to its end before the first tick).
    bool has_path = false;
    bool path_recompute = true;
    bool path_cached = false;  // it held its voxel's flow cell
    bool path_at_goal = false;
    bool path_settled = false;
    ky::Vec3<float> path_last_flow{};
    ky::Vec3<float> path_desired{0, 0, 1};
    ky::Vec3<float> path_output{0, 0, 1};
    // Its path whole: 0 in records of older builds (the load asks for a
    // moving agent's path again), 1 when it had none, 2 when the fields
    // below hold it. The search it follows is named by its number among
    // its planet's searches (-1: none, it asks again at its next update).
    // Locations are sector and small island pairs: where it attached, where
    // it stands and the route it holds (-1 -1: none).
    uint32_t path_kept = 0;
    int32_t path_search = -1;
    uint32_t path_state = 0;
    uint32_t path_move_type = 0;
    std::vector<int32_t> path_locations;
    int32_t path_voxel = -1;  // its current voxel
    uint32_t path_sector = 0;  // the sector of its voxel; 0 none
    float path_cost = 0;
    ky::Vec3<float> path_goal_copy{};
    float path_arrival_radius = 0;
    ky::Vec3<float> path_requested_goal{};
    uint32_t path_requested_target = 0xFFFFFFFF;
    float path_requested_radius = -1;
    bool path_has_owner = false;
    int32_t path_owner_voxel = -1;
    ky::Vec3<float> path_owner_position{};
    uint32_t path_owner_move_type = 0;
    float path_owner_goal_radius = 0;
    // Its goal's entry in its world's goal grid: the cell (x, y, z), the
    // level and its place on the world's list of filed goals; empty when
    // not filed.
    std::vector<int32_t> goal_grid;
    friend bool operator==(const NavAgentResume& a, const NavAgentResume& b) { return trelproto::recordEquals(a, b); }
};

// One search of a planet's navigation world between two ticks, whole: its
// goal, its flood (crossed border voxels, pending and reached locations, the
// two frontiers), its route results, its cost integration (seeds, waves,
// parked seeds) and every flow cell it wrote, so that a search in flight
// goes on where it stood. Voxels are indices into the world's voxels,
// locations sector and small island pairs, borders their keys (movement
// type, the two locations; -1 in the first: no border).
struct NavSearchResume {
    uint32_t planet = 0xFFFFFFFF;
    uint32_t number = 0;  // among the planet's searches, as its paths name it
    bool follows_agent = false;  // in the world's map of agent searches
    int32_t key_x = 0;
    int32_t key_y = 0;
    int32_t key_z = 0;
    uint32_t move_type = 0;
    uint32_t flags = 0;
    ky::Vec3<float> goal_position{};
    int32_t goal_voxel = -1;
    float goal_offset = 0;
    uint32_t target = 0xFFFFFFFF;  // the unit whose agent it follows
    int32_t active_rank = -1;    // from the newest on the active list; -1 off it
    int32_t released_rank = -1;  // the same on the released list
    std::vector<uint32_t> requesters;  // the units whose paths use it, by id
    uint32_t flood_state = 0;
    uint32_t flood_ticks = 0;
    int32_t flood_current = 0;
    std::vector<int32_t> flood_visited;  // x, y, z of each crossed border voxel
    std::vector<float> flood_visited_costs;
    std::vector<int32_t> flood_pending;
    std::vector<int32_t> flood_reached;
    std::vector<int32_t> frontier0_locations;
    std::vector<float> frontier0_values;  // cost and waypoint of each node
    std::vector<int32_t> frontier1_locations;
    std::vector<float> frontier1_values;
    std::vector<uint32_t> marked_sectors;
    std::vector<int32_t> route_locations;
    std::vector<int32_t> route_borders;
    std::vector<int32_t> route_cost_ints;
    std::vector<float> route_values;  // cost and waypoint of each result
    std::vector<uint32_t> route_flags;
    uint32_t integrator_state = 0;
    uint32_t level = 0;
    uint32_t stop_level = 0xFFFFFFFF;
    uint32_t level_cap = 0xFFFFFFFF;
    bool restart = false;
    uint32_t generation = 0;
    bool seeds_need_sort = false;
    std::vector<uint32_t> seed_levels;
    std::vector<int32_t> seed_voxels;
    std::vector<int32_t> wave;
    std::vector<int32_t> next_wave;
    std::vector<int32_t> repair_wave;
    std::vector<uint32_t> parked_sectors;  // per parked seed, in sector order
    std::vector<uint32_t> parked_levels;
    std::vector<int32_t> parked_voxels;
    // Per sector with cells: its id and its cell count; then every cell
    // that is not as a new one: its sector's position in that list and its
    // index, its direction and cost, and generation | flags << 8 | links << 16.
    std::vector<uint32_t> cell_sectors;
    std::vector<uint32_t> cell_counts;
    std::vector<uint32_t> cell_slots;
    std::vector<float> cell_values;
    std::vector<uint32_t> cell_bits;
    friend bool operator==(const NavSearchResume& a, const NavSearchResume& b) { return trelproto::recordEquals(a, b); }
};

// The values one part of the sim keeps between two ticks, in the order its
// kind writes and reads them: a unit's tool (a weapon or a build arm: its
// targets, its aim as it turns, its firing state), a projectile in flight,
// or the physics body of a unit or projectile.
struct ResumeValues {
    uint32_t unit = 0xFFFFFFFF;  // the entity: the tool's unit, the projectile
    uint32_t index = 0;  // in the unit's tool list; 0 for a projectile
    std::vector<int32_t> ints;
    std::vector<float> floats;
    std::vector<TargetMessage> targets;
    friend bool operator==(const ResumeValues& a, const ResumeValues& b) { return trelproto::recordEquals(a, b); }
};

// One task of a unit's stack between two ticks. A rebuilt stack takes the
// records back only when it holds tasks of the same kinds in the same
// order; each kind reads back the values it wrote, in its own order.
struct TaskResume {
    uint32_t unit = 0xFFFFFFFF;
    uint32_t stack = 0;  // 0 the order stack, 1 the background stack
    uint32_t index = 0;  // from the bottom of the stack
    std::string kind;
    int32_t last_run_time = -1;   // ms
    int32_t next_plan_time = -1;  // ms
    int32_t result = 0;
    int32_t child_result = 0;
    std::vector<int32_t> ints;
    std::vector<float> floats;
    std::vector<TargetMessage> targets;
    std::vector<std::string> strings;  // spec paths
    friend bool operator==(const TaskResume& a, const TaskResume& b) { return trelproto::recordEquals(a, b); }
};

struct SimResumeState {
    bool recorded = false;  // false: the fields say nothing
    uint32_t game_seed = 0;
    // The history table's size, retired slots at its end included: the id
    // the next entity takes. 0 in older records (the table as loaded).
    uint64_t table_size = 0;
    // Each generator whole: its xorshift state (never 0) and the pending
    // second value of its last gaussian pair.
    uint32_t random_state = 1;
    uint32_t random_has_spare = 0;  // 0 or 1
    float random_spare_v = 0;
    float random_spare_s = 0;
    uint32_t seed_source_state = 1;
    uint32_t seed_source_has_spare = 0;
    float seed_source_spare_v = 0;
    float seed_source_spare_s = 0;
    // Per army, by its entity id.
    std::vector<uint32_t> army_ids;
    std::vector<float> energy_efficiency;  // each in [0, 1]
    std::vector<float> metal_efficiency;
    // One entry per combat unit in combat: its army's entity id, its own id
    // and the sim ms of its latest fight, in army then unit id order.
    std::vector<uint32_t> in_combat_armies;
    std::vector<uint32_t> in_combat_units;
    std::vector<int32_t> in_combat_times;
    // Per planet, by its entity id: the bucket refreshed next.
    std::vector<uint32_t> nearby_planets;
    std::vector<uint32_t> nearby_next_buckets;
    // Every armed unit in a bucket: its planet, its bucket and its id, in
    // planet, bucket and arrival order.
    std::vector<uint32_t> nearby_watch_planets;
    std::vector<uint32_t> nearby_watch_buckets;
    std::vector<uint32_t> nearby_watch_units;
    // Every entry of a unit's nearby-target list: the unit's id and the
    // target's, in unit id and list order.
    std::vector<uint32_t> nearby_list_units;
    std::vector<uint32_t> nearby_list_targets;
    // Per planet with a navigation world, by its entity id: its search
    // pressure, the active search count it compares with, and the random
    // state of its circling fliers.
    std::vector<uint32_t> nav_planets;
    std::vector<float> nav_pressure;
    std::vector<int32_t> nav_previous_active;
    std::vector<uint32_t> nav_random;
    // Per planet with a collision geometry, by its entity id: the id its
    // next structure mesh takes; and every structure's mesh id, by its unit.
    std::vector<uint32_t> mesh_planets;
    std::vector<int32_t> mesh_next_ids;
    std::vector<uint32_t> structure_mesh_units;
    std::vector<int32_t> structure_mesh_ids;
    // Every unit's agent, and every task, in unit id order.
    std::vector<NavAgentResume> agents;
    // Every navigation search, by planet, then as its registry holds them.
    std::vector<NavSearchResume> searches;
    std::vector<TaskResume> tasks;
    std::vector<ResumeValues> tools;
    std::vector<ResumeValues> projectiles;
    // Every physics body of a unit or projectile, by its entity (index 0).
    std::vector<ResumeValues> bodies;
    // Every unit's status bits and engagement anchor (index 0).
    std::vector<ResumeValues> units;
    // Every unit with sensors, by its id (index 0): per sensor of its set,
    // in the set's order, where it stands (two points, six floats), its
    // radius, and whether it is active (ints). A unit moves its sensors only
    // in the ticks it moves, from its body's height then. Empty in older
    // records: the load puts them where the body stands.
    std::vector<ResumeValues> sensors;
    // Every unit with a recon record, by its id: the record's layer and its
    // shape (its segment's two ends, six floats). A unit at rest keeps the
    // layer it was last seen moving in, which its body may since have left.
    // Empty in older records: the load takes both from the body.
    std::vector<uint32_t> recon_units;
    std::vector<uint32_t> recon_layers;
    std::vector<float> recon_segments;

    // Units and rounds in space, by entity id: each one's celestial body as
    // it moves (its history records the body's orbital parameters, not its
    // state) and its side of the line from its well to its target, which
    // the next tick compares with to see a crossing. Empty in older records:
    // the load plans their orbits again from where they stand.
    std::vector<uint32_t> orbit_units;
    std::vector<CelestialState> orbit_states;
    std::vector<float> orbit_line_sides;
    // The units and rounds of orbit_units whose target is the sun, in id
    // order: a state names the sun (id -1, 0xFFFFFFFF) as it names no body.
    // Empty in older records, where such a target with no route left reads
    // as none.
    std::vector<uint32_t> orbit_sun_targets;
    // Per unit or round of orbit_units: its true anomaly after the saved
    // tick. A leg started in that tick put the body there, which the leg's
    // clock offset holds only rounded. Empty in older records: such a leg
    // is checked by its solve, more loosely.
    std::vector<float> orbit_anomalies;
    // Per planet with a celestial body, by its entity id: its line side and
    // what it turns to face (a direction in its own frame and a turn rate,
    // four floats; the body it faces, 0xFFFFFFFF none), which its history
    // does not record either. Empty in older records: a planet restored from
    // its recorded movement takes the side it stands on, and turns as its
    // spin turns it.
    std::vector<uint32_t> orbit_planets;
    std::vector<float> planet_line_sides;
    std::vector<float> planet_facings;
    std::vector<uint32_t> planet_face_targets;
    // Per planet of orbit_planets: where it stood before its last tick's
    // step (three floats). A body that moves before its well in the tick
    // solved its orbit about that place. Empty in older records: such a
    // body's records are checked against where its well stands now.
    std::vector<float> planet_prev_positions;

    // The entities of each tick pass in the order the pass visits them:
    // what an entity does in its turn (a shot, an order) takes the next id.
    std::vector<uint32_t> plan_order;
    std::vector<uint32_t> execute_order;
    std::vector<uint32_t> record_order;
    // The planets whose formations the record keeps (every one with a
    // navigation world; none in older records), and their groups.
    std::vector<uint32_t> formations_kept;
    std::vector<FormationGroupResume> formations;
};

template <class V> void visitFields(NavAgentResume& m, V&& v)
{
    using trelproto::ScalarKind;
    v("unit", m.unit, ScalarKind::UInt32);
    v("heading", m.heading);
    v("right", m.right);
    v("up", m.up);
    v("ground_up", m.ground_up);
    v("desired_velocity", m.desired_velocity);
    v("dodge_vector", m.dodge_vector);
    v("speed", m.speed);
    v("turn_rate", m.turn_rate);
    v("turn_timer", m.turn_timer);
    v("phase_timer", m.phase_timer);
    v("proximity_radius", m.proximity_radius);
    v("state", m.state, ScalarKind::VarUInt);
    v("goal_behavior", m.goal_behavior, ScalarKind::VarUInt);
    v("move_flags", m.move_flags, ScalarKind::VarUInt);
    v("status_flags", m.status_flags, ScalarKind::VarUInt);
    v("placement_flags", m.placement_flags, ScalarKind::VarUInt);
    v("park_counter", m.park_counter, ScalarKind::VarUInt);
    v("parked", m.parked);
    v("dodge_count", m.dodge_count, ScalarKind::VarInt);
    v("on_mesh_correction", m.on_mesh_correction);
    v("clamped", m.clamped);
    v("goal_position", m.goal_position);
    v("goal_radius", m.goal_radius);
    v("goal_angle", m.goal_angle);
    v("goal_distance", m.goal_distance);
    v("goal_flags", m.goal_flags, ScalarKind::VarUInt);
    v("goal_target", m.goal_target, ScalarKind::UInt32);
    v("updating", m.updating);
    v("ground_record", m.ground_record, ScalarKind::VarInt);
    v("voxel", m.voxel, ScalarKind::VarInt);
    v("has_path", m.has_path);
    v("path_recompute", m.path_recompute);
    v("path_cached", m.path_cached);
    v("path_at_goal", m.path_at_goal);
    v("path_settled", m.path_settled);
    v("path_last_flow", m.path_last_flow);
    v("path_desired", m.path_desired);
    v("path_output", m.path_output);
    v("path_kept", m.path_kept, ScalarKind::VarUInt);
    v("path_search", m.path_search, ScalarKind::VarInt);
    v("path_state", m.path_state, ScalarKind::VarUInt);
    v("path_move_type", m.path_move_type, ScalarKind::VarUInt);
    v("path_locations", m.path_locations);
    v("path_voxel", m.path_voxel, ScalarKind::VarInt);
    v("path_sector", m.path_sector, ScalarKind::VarUInt);
    v("path_cost", m.path_cost);
    v("path_goal_copy", m.path_goal_copy);
    v("path_arrival_radius", m.path_arrival_radius);
    v("path_requested_goal", m.path_requested_goal);
    v("path_requested_target", m.path_requested_target, ScalarKind::UInt32);
    v("path_requested_radius", m.path_requested_radius);
    v("path_has_owner", m.path_has_owner);
    v("path_owner_voxel", m.path_owner_voxel, ScalarKind::VarInt);
    v("path_owner_position", m.path_owner_position);
    v("path_owner_move_type", m.path_owner_move_type, ScalarKind::VarUInt);
    v("path_owner_goal_radius", m.path_owner_goal_radius);
    v("goal_grid", m.goal_grid);
}

template <class V> void visitFields(NavSearchResume& m, V&& v)
{
    using trelproto::ScalarKind;
    v("planet", m.planet, ScalarKind::UInt32);
    v("number", m.number, ScalarKind::VarUInt);
    v("follows_agent", m.follows_agent);
    v("key_x", m.key_x, ScalarKind::VarInt);
    v("key_y", m.key_y, ScalarKind::VarInt);
    v("key_z", m.key_z, ScalarKind::VarInt);
    v("move_type", m.move_type, ScalarKind::VarUInt);
    v("flags", m.flags, ScalarKind::VarUInt);
    v("goal_position", m.goal_position);
    v("goal_voxel", m.goal_voxel, ScalarKind::VarInt);
    v("goal_offset", m.goal_offset);
    v("target", m.target, ScalarKind::UInt32);
    v("active_rank", m.active_rank, ScalarKind::VarInt);
    v("released_rank", m.released_rank, ScalarKind::VarInt);
    v("requesters", m.requesters);
    v("flood_state", m.flood_state, ScalarKind::VarUInt);
    v("flood_ticks", m.flood_ticks, ScalarKind::VarUInt);
    v("flood_current", m.flood_current, ScalarKind::VarInt);
    v("flood_visited", m.flood_visited);
    v("flood_visited_costs", m.flood_visited_costs);
    v("flood_pending", m.flood_pending);
    v("flood_reached", m.flood_reached);
    v("frontier0_locations", m.frontier0_locations);
    v("frontier0_values", m.frontier0_values);
    v("frontier1_locations", m.frontier1_locations);
    v("frontier1_values", m.frontier1_values);
    v("marked_sectors", m.marked_sectors);
    v("route_locations", m.route_locations);
    v("route_borders", m.route_borders);
    v("route_cost_ints", m.route_cost_ints);
    v("route_values", m.route_values);
    v("route_flags", m.route_flags);
    v("integrator_state", m.integrator_state, ScalarKind::VarUInt);
    v("level", m.level, ScalarKind::UInt32);
    v("stop_level", m.stop_level, ScalarKind::UInt32);
    v("level_cap", m.level_cap, ScalarKind::UInt32);
    v("restart", m.restart);
    v("generation", m.generation, ScalarKind::VarUInt);
    v("seeds_need_sort", m.seeds_need_sort);
    v("seed_levels", m.seed_levels);
    v("seed_voxels", m.seed_voxels);
    v("wave", m.wave);
    v("next_wave", m.next_wave);
    v("repair_wave", m.repair_wave);
    v("parked_sectors", m.parked_sectors);
    v("parked_levels", m.parked_levels);
    v("parked_voxels", m.parked_voxels);
    v("cell_sectors", m.cell_sectors);
    v("cell_counts", m.cell_counts);
    v("cell_slots", m.cell_slots);
    v("cell_values", m.cell_values);
    v("cell_bits", m.cell_bits);
}

template <class V> void visitFields(ResumeValues& m, V&& v)
{
    using trelproto::ScalarKind;
    v("unit", m.unit, ScalarKind::UInt32);
    v("index", m.index, ScalarKind::VarUInt);
    v("ints", m.ints);
    v("floats", m.floats);
    v("targets", m.targets);
}

template <class V> void visitFields(TaskResume& m, V&& v)
{
    using trelproto::ScalarKind;
    v("unit", m.unit, ScalarKind::UInt32);
    v("stack", m.stack, ScalarKind::VarUInt);
    v("index", m.index, ScalarKind::VarUInt);
    v("kind", m.kind);
    v("last_run_time", m.last_run_time, ScalarKind::VarInt);
    v("next_plan_time", m.next_plan_time, ScalarKind::VarInt);
    v("result", m.result, ScalarKind::VarInt);
    v("child_result", m.child_result, ScalarKind::VarInt);
    v("ints", m.ints);
    v("floats", m.floats);
    v("targets", m.targets);
    v("strings", m.strings);
}

template <> struct trelproto::CodecTraits<NavAgentResume> : trelproto::RecordCodec<NavAgentResume> {};
template <> struct trelproto::CodecTraits<NavSearchResume> : trelproto::RecordCodec<NavSearchResume> {};
template <> struct trelproto::CodecTraits<TaskResume> : trelproto::RecordCodec<TaskResume> {};
template <> struct trelproto::CodecTraits<ResumeValues> : trelproto::RecordCodec<ResumeValues> {};
extern template struct trelproto::RecordCodec<ResumeValues>;
extern template struct trelproto::RecordCodec<NavAgentResume>;
extern template struct trelproto::RecordCodec<NavSearchResume>;
extern template struct trelproto::RecordCodec<TaskResume>;

template <class V> void visitFields(SimResumeState& m, V&& v)
{
    using trelproto::ScalarKind;
    v("recorded", m.recorded);
    v("game_seed", m.game_seed, ScalarKind::UInt32);
    v("table_size", m.table_size, ScalarKind::VarUInt);
    v("random_state", m.random_state, ScalarKind::UInt32);
    v("random_has_spare", m.random_has_spare, ScalarKind::VarUInt);
    v("random_spare_v", m.random_spare_v);
    v("random_spare_s", m.random_spare_s);
    v("seed_source_state", m.seed_source_state, ScalarKind::UInt32);
    v("seed_source_has_spare", m.seed_source_has_spare, ScalarKind::VarUInt);
    v("seed_source_spare_v", m.seed_source_spare_v);
    v("seed_source_spare_s", m.seed_source_spare_s);
    v("army_ids", m.army_ids);
    v("energy_efficiency", m.energy_efficiency);
    v("metal_efficiency", m.metal_efficiency);
    v("in_combat_armies", m.in_combat_armies);
    v("in_combat_units", m.in_combat_units);
    v("in_combat_times", m.in_combat_times);
    v("nearby_planets", m.nearby_planets);
    v("nearby_next_buckets", m.nearby_next_buckets);
    v("nearby_watch_planets", m.nearby_watch_planets);
    v("nearby_watch_buckets", m.nearby_watch_buckets);
    v("nearby_watch_units", m.nearby_watch_units);
    v("nearby_list_units", m.nearby_list_units);
    v("nearby_list_targets", m.nearby_list_targets);
    v("nav_planets", m.nav_planets);
    v("nav_pressure", m.nav_pressure);
    v("nav_previous_active", m.nav_previous_active);
    v("nav_random", m.nav_random);
    v("mesh_planets", m.mesh_planets);
    v("mesh_next_ids", m.mesh_next_ids);
    v("structure_mesh_units", m.structure_mesh_units);
    v("structure_mesh_ids", m.structure_mesh_ids);
    v("agents", m.agents);
    v("searches", m.searches);
    v("tasks", m.tasks);
    v("tools", m.tools);
    v("projectiles", m.projectiles);
    v("bodies", m.bodies);
    v("units", m.units);
    v("sensors", m.sensors);
    v("recon_units", m.recon_units);
    v("recon_layers", m.recon_layers);
    v("recon_segments", m.recon_segments);
    v("orbit_units", m.orbit_units);
    v("orbit_states", m.orbit_states);
    v("orbit_line_sides", m.orbit_line_sides);
    v("orbit_sun_targets", m.orbit_sun_targets);
    v("orbit_anomalies", m.orbit_anomalies);
    v("orbit_planets", m.orbit_planets);
    v("planet_line_sides", m.planet_line_sides);
    v("planet_facings", m.planet_facings);
    v("planet_face_targets", m.planet_face_targets);
    v("planet_prev_positions", m.planet_prev_positions);
    v("plan_order", m.plan_order);
    v("execute_order", m.execute_order);
    v("record_order", m.record_order);
    v("formations_kept", m.formations_kept);
    v("formations", m.formations);
}

template <> struct trelproto::CodecTraits<SimResumeState> : trelproto::RecordCodec<SimResumeState> {};
extern template struct trelproto::RecordCodec<SimResumeState>;

inline bool operator==(const SimResumeState& a, const SimResumeState& b) { return trelproto::recordEquals(a, b); }
