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
// A stream without it (an older save) rebuilds with the new game's seed and
// generators, full efficiencies, no unit in combat and every nearby-target
// list refreshed at once.
#pragma once

#include <cstdint>
#include <vector>

#include "trelproto/codec/RecordCodec.h"
#include "trelproto/codec/WireType.h"

struct SimResumeState {
    bool recorded = false;  // false: the fields say nothing
    uint32_t game_seed = 0;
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
};

template <class V> void visitFields(SimResumeState& m, V&& v)
{
    using trelproto::ScalarKind;
    v("recorded", m.recorded);
    v("game_seed", m.game_seed, ScalarKind::UInt32);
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
}

template <> struct trelproto::CodecTraits<SimResumeState> : trelproto::RecordCodec<SimResumeState> {};
extern template struct trelproto::RecordCodec<SimResumeState>;

inline bool operator==(const SimResumeState& a, const SimResumeState& b) { return trelproto::recordEquals(a, b); }
