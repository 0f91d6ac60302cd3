// The state records: what a client entity knows of its simulated entity at
// the displayed time, one record per entity kind. Fixed fields are copied
// from the history once, when the state is filled; every other field is the
// history's curve of that name sampled at the displayed time and has a bit
// in the change mask, in the order listed (the comment gives the bit).
//
// Values keep the history's own types; ids and counts that the history keeps
// unsigned are signed here (-1, 0xFFFFFFFF in the history, is "none").
// A new-events range points into the state's own new-events list and is
// valid until the next sample.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "client/viewpoint/ViewpointObject.h"
#include "history/CurveKey.h"
#include "history/DynamicBrushHistory.h"
#include "history/StepCurve.h"
#include "ky/BitVec.h"
#include "ky/Mat4.h"
#include "ky/Quat.h"
#include "ky/Vec.h"
#include "trelproto/records/BuildOrderMessage.h"
#include "trelproto/records/OrbitalParameters.h"
#include "trelproto/records/OrderKind.h"
#include "trelproto/records/PlanetEnums.h"
#include "trelproto/records/PlanetWeaponInfo.h"
#include "trelproto/records/ResourcesMessage.h"
#include "trelproto/records/SnapshotEnums.h"
#include "trelproto/records/Stances.h"
#include "trelproto/records/TargetMessage.h"
#include "trelproto/records/TeleportableParameters.h"
#include "trelproto/records/UnitEvents.h"

namespace client {

// Four 8-bit components, the first in the lowest byte of the history's word.
struct Color4b {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    static Color4b fromPacked(uint32_t v)
    {
        // The casts keep the low eight bits of each shifted word: 0x80FF4020 gives r = 0x20, g =
        // 0x40, b = 0xFF and a = 0x80.
        return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    }
    friend bool operator==(const Color4b&, const Color4b&) = default;
};

// Events of one kind at the displayed time: the window last sampled and the
// events in it that the previous sample had not seen.
template <class E> struct EventWindow {
    // Baseline for the next update, which counts as new whatever is in its window but not in this
    // list. It is emptied when time steps back or jumps.
    std::vector<CurveKey<E>> remembered;
    std::vector<CurveKey<E>> fresh;  // the new events list
    // The span looks into this object's own vector, so one taken from a temporary copy of the
    // state dangles. It has size zero when nothing is new.
    std::span<const CurveKey<E>> newEvents() const { return {fresh.data(), fresh.size()}; }
};

// To test a field, shift by its number: bit 9, mask value 512, says that unit_count changed.
// Members without a number are set once and are not covered by the mask, even where they stand
// between numbered ones, as tag does.
struct ArmyState : ViewpointObjectState {
    std::string name;
    int32_t index = -1;
    Color4b primary_color;
    Color4b secondary_color;
    ResourcesMessage total_production;        // 0
    ResourcesMessage total_demand;            // 1
    ResourcesMessage net_production;          // 2
    ResourcesMessage cumulative_demand;       // 3
    ResourcesMessage cumulative_production;   // 4
    float cumulative_build_efficency = 0;     // 5
    // The only interpolated value of an army. While it moves between two different keys the
    // validity interval collapses to a single moment, for the whole record.
    ResourcesMessage current_resources;       // 6 (linear)
    ResourcesMessage total_storage;           // 7
    ResourcesMessage shared_resources;        // 8
    int32_t unit_count = 0;                   // 9
    int32_t units_created = 0;                // 10
    int32_t units_lost = 0;                   // 11
    int32_t metal_lost = 0;                   // 12
    int32_t enemy_units_destroyed = 0;        // 13
    int32_t enemy_commanders_destroyed = 0;   // 14
    int32_t enemy_metal_destroyed = 0;        // 15
    int32_t commands_given = 0;               // 16
    int32_t total_army_metal = 0;             // 17
    int32_t mobile_army_count = 0;            // 18
    int32_t fabber_army_count = 0;            // 19
    int32_t factory_army_count = 0;           // 20
    int32_t total_combat_units_in_combat = 0; // 21
    bool defeated = false;                    // 22
    // Compared as a whole: one changed entry sets bit 23, and the reader must find out which one
    // it was.
    std::vector<DiplomaticState> allies;      // 23: by army index
    std::string tag;
    float econ_handicap = 0;                  // 24
    int32_t bounty_army = -1;                 // 25
};

struct PlayerState : ViewpointObjectState {
    std::string name;
    int32_t army = -1;
    // Two identical lines at the same time remain two events, because each remembered line is
    // matched once.
    EventWindow<std::string> chat;            // 0: new chat
};

struct FeatureState : ViewpointObjectState {
    std::string specid;
    int32_t planet = -1;
    // Fixed for a feature: position and orientation are not touched by updates and have no bit,
    // unlike those of a unit.
    ky::Vec3<float> pos{};
    ky::Quat<float> orient{};
    float current_reclaim_value = 0;          // 0
    float total_reclaim_value = 0;            // 1
    float health = 0;                         // 2
    float max_health = 0;                     // 3
    ky::BitVec observability_flags;           // 4
    int32_t feature_flags = 0;                // 5
};

// The record with the most bits, 40 of them. Code that tests the mask must shift a 64-bit one,
// since bits 32 to 39 do not fit in 32 bits.
struct UnitState : ViewpointObjectState {
    std::string specid;
    int32_t army = -1;
    int32_t planet = -1;                                   // 0
    OrbitalParameters orbital_parameters;                  // 1
    std::vector<OrbitalParameters> celestial_itinerary;    // 2
    int32_t attach_parent = -1;                            // 3
    std::string attach_bone;                               // 4
    ky::Vec3<float> pos{};                                 // 5
    // Multiply by the units per second to get a speed per second: 0.05 at 10 units per second is
    // 0.5. It is zero before the first position key and from the last one on. During steady motion
    // the pos bit is set sample after sample, while this bit is set when another key segment gives
    // another slope.
    ky::Vec3<float> velocity{};                            // 6: per history unit, from the pos curve
    ky::Quat<float> orient{};                              // 7
    float current_reclaim_value = 0;                       // 8
    float total_reclaim_value = 0;                         // 9
    float health = 0;                                      // 10
    float max_health = 0;                                  // 11
    float built_frac = 0;                                  // 12
    MovementStance movement_stance{};                      // 13
    BuildStance build_stance{};                            // 14
    bool enable = false;                                   // 15
    // The elements stay unsigned, unlike the single ids in this record, so "none" would read
    // 0xFFFFFFFF here and not -1.
    std::vector<uint32_t> order_queue;                     // 16: order entity ids, front first
    std::vector<BuildOrderMessage> build_queue;            // 17
    EventWindow<UnitEvent> events;                         // 18: new events
    int32_t build_target = -1;                             // 19
    ky::BitVec observability_flags;                        // 20
    // Weapon i has bit 21 + i. All four curves need a key, even for a unit with fewer weapons, or
    // the sampler notes an empty curve for the unit.
    int32_t weapon_target[4] = {-1, -1, -1, -1};           // 21 to 24
    WeaponStance weapon_stance{};                          // 25
    // Weapon i has bit 26 + i for yaw and 30 + i for pitch, so weapon 2 uses 28 and 32.
    float weapon_yaw[4] = {0, 0, 0, 0};                    // 26 to 29
    float weapon_pitch[4] = {0, 0, 0, 0};                  // 30 to 33
    float weapon_current_ammo = 0;                         // 34
    EnergyStance energy_stance{};                          // 35
    int32_t linked_entity = -1;                            // 36
    TeleportableParameters teleportable_parameters;        // 37
    int32_t subgroup_index = 0;                            // 38
    bool mesh_hidden = false;                              // 39
};

// Bits 0 to 5 mean the same as in UnitState. From 6 on they differ, because a projectile has no
// derived velocity: bit 6 is the orientation here.
struct ProjectileState : ViewpointObjectState {
    std::string specid;
    int32_t army = -1;
    int32_t planet = -1;                                   // 0
    OrbitalParameters orbital_parameters;                  // 1
    std::vector<OrbitalParameters> celestial_itinerary;    // 2
    int32_t attach_parent = -1;                            // 3
    std::string attach_bone;                               // 4
    ky::Vec3<float> pos{};                                 // 5
    ky::Quat<float> orient{};                              // 6
    EventWindow<AmmoEvent> events;                         // 7: new events
    ky::BitVec observability_flags;                        // 8
    float built_frac = 0;                                  // 9
    bool mesh_hidden = false;                              // 10
    TargetMessage target;                                  // 11
    ProjectileStage stage{};                               // 12
};

// The kind, planet and order flags are fixed, although two of them stand after the curves.
struct OrderState : ViewpointObjectState {
    OrderKind kind{};
    // A set, so neither the order in which units were listed nor a repeated id can make two values
    // differ.
    std::set<uint32_t> units;                              // 0: entity ids
    TargetMessage target;                                  // 1
    std::vector<TargetMessage> area_targets;               // 2
    // Can change during the life of an order; in the other records the spec id is fixed.
    std::string specid;                                    // 3
    int32_t planet = -1;
    int32_t order_flags = 0;
};

// Both ends are interpolated from separate curves and have separate bits, so either can move while
// the other rests.
struct BeamState : ViewpointObjectState {
    std::string specid;
    int32_t army = -1;
    int32_t planet = -1;
    EventWindow<AmmoEvent> events;                         // 0: new events
    ky::Vec3<float> origin{};                              // 1
    ky::Vec3<float> termination{};                         // 2
    ky::BitVec observability_flags;                        // 3
};

// Placement is fixed; the observability flags are the one thing an update can change, apart from
// the retire time.
struct DynamicDecalState : ViewpointObjectState {
    std::string specid;
    int32_t planet = -1;
    ky::Vec3<float> position{};
    ky::Quat<float> orient{};
    int32_t army = -1;
    ky::BitVec observability_flags;                        // 0
};

struct PlanetState : ViewpointObjectState {
    int32_t config_index = 0;
    ky::Vec3<float> pos{};                                 // 0
    ky::Quat<float> orient{};                              // 1
    float min_ground_height = 0;                           // 2
    float max_ground_height = 0;                           // 3
    OrbitalParameters orbital_parameters;                  // 4
    std::vector<OrbitalParameters> celestial_itinerary;    // 5
    CelestialState celestial_state;                        // 6
    // Compared as a whole, so bit 7 does not tell which army's value changed.
    std::vector<float> army_thrust_power;                  // 7: by army index
    int32_t thrust_control_army = -1;                      // 8
    PlanetWeaponInfo weapon_info;                          // 9
    int32_t target_planet = -1;                            // 10
    bool collision_imminent = false;                       // 11
    bool dead = false;                                     // 12
    bool self_guided = false;                              // 13
    // Sampled from the planet's own velocity curve, not derived from pos as for a unit, so the two
    // need not agree.
    ky::Vec3<float> velocity{};                            // 14 (linear)
    bool respawn = false;                                  // 15
};

// No curves: the change mask of a brush is 0 at every update.
struct DynamicBrushState : ViewpointObjectState {
    // Copied as a plain integer, without the division by units per second that spawn and retire go
    // through.
    int32_t activation_time = 0;
    int32_t planet = -1;
    std::string specid;
    trelproto::BrushProjection projection = trelproto::BrushProjection::None;
    trelproto::BrushOp operation = trelproto::BrushOp::Add;
    ky::Mat4 transform{};
    float voxel_invalidate_radius = 0;
};

// Position and orientation take the first two bits and the events come third, whereas a beam has
// its events at bit 0.
struct AudioVisualEffectState : ViewpointObjectState {
    std::string specid;
    int32_t army = -1;
    int32_t planet = -1;
    ky::Vec3<float> pos{};                                 // 0
    ky::Quat<float> orient{};                              // 1
    EventWindow<AudioVisualEffectEvent> events;            // 2: new events
    ky::BitVec observability_flags;                        // 3
};

struct PingState : ViewpointObjectState {
    std::string specid;
    int32_t army = -1;
    int32_t planet = -1;
    ky::Vec3<float> pos{};
    // Fixed for a ping, with no bit; the other records that have these flags sample them from a
    // curve.
    ky::BitVec observability_flags;
};

// Both ids and the slot keep their values for the life of the info, so a reader needs to look at
// them only once.
struct FactoryObjectBindingState : ViewpointObjectState {
    int32_t entity_a = -1;
    int32_t entity_b = -1;
    uint8_t slot = 0;
};

// Which army sees which is fixed; planet and position follow the history. There is no velocity
// field, so motion shows only as bit 1.
struct BlipState : ViewpointObjectState {
    int32_t observable_army_id = -1;
    int32_t observer_army_id = -1;
    int32_t planet = -1;                                   // 0
    ky::Vec3<float> pos{};                                 // 1
};

}  // namespace client
