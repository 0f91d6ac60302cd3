// AmmoSpec: what a weapon sends out: a projectile with its flight model, a
// beam, or a point-blank area blast. One shared record per "*_ammo.json"
// path, loaded through the spec library (loadSpec<AmmoSpec>) and read-only
// once parsed, from any thread. Users call isComplete after every load and
// treat an incomplete spec as a failed one.
//
// Sub-spec pointers (stages, events, attachable, transporter, impact, damage
// volume) point into the spec library, which owns them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ky/Json.h"
#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "ky/Vec.h"
#include "specs/ArmorType.h"
#include "specs/ReconSpec.h"
#include "trelproto/codec/EnumTable.h"
#include "trelproto/records/UnitEvents.h"

namespace vorl {
class ChangeWatcher;
class SpecLib;
}  // namespace vorl

struct AttachableSpec;
struct DamageVolumeSpec;
struct EventResponseSpec;
struct PlanetImpactSpec;
struct StageSpec;
struct TransporterSpec;

enum class AmmoType : int32_t { None = 0, PBAOE = 1, Beam = 2, Projectile = 3 };
enum class FlightType : int32_t { Ballistic = 0, Direct = 1, Seeking = 2, Staged = 3, None = 4 };
enum class InterplanetaryType : int32_t { None = 0, GravWell = 1, System = 2 };
enum class DamageTarget : int32_t { HitPoints = 0, Metal = 1 };  // what the damage reduces
enum class CollisionCheck : int32_t { Enemies = 0, Target = 1, Ground = 2 };
enum class CollisionResponse : int32_t { Impact = 0, Destroy = 1 };

template <> struct trelproto::EnumTable<AmmoType> {
    static constexpr AmmoType last = AmmoType::Projectile;
    static constexpr std::string_view names[] = {"None", "PBAOE", "Beam", "Projectile"};
    static constexpr std::string_view textPrefix = "AMMO_";
    static constexpr AmmoType notInText[] = {AmmoType::None};
};
template <> struct trelproto::EnumTable<FlightType> {
    static constexpr FlightType last = FlightType::None;
    static constexpr std::string_view names[] = {"Ballistic", "Direct", "Seeking", "Staged", "None"};
    static constexpr std::string_view textPrefix = "FLIGHT_";
    static constexpr FlightType notInText[] = {FlightType::None};
};
template <> struct trelproto::EnumTable<InterplanetaryType> {
    static constexpr InterplanetaryType last = InterplanetaryType::System;
    static constexpr std::string_view names[] = {"None", "GravWell", "System"};
    static constexpr std::string_view textPrefix = "INTER_";
};
template <> struct trelproto::EnumTable<DamageTarget> {
    static constexpr DamageTarget last = DamageTarget::Metal;
    static constexpr std::string_view names[] = {"HitPoints", "Metal"};
};
template <> struct trelproto::EnumTable<CollisionCheck> {
    static constexpr CollisionCheck last = CollisionCheck::Ground;
    static constexpr std::string_view names[] = {"Enemies", "Target", "Ground"};
};
template <> struct trelproto::EnumTable<CollisionResponse> {
    static constexpr CollisionResponse last = CollisionResponse::Destroy;
    static constexpr std::string_view names[] = {"Impact", "Destroy"};
};

struct AmmoSpec {
    std::string id;  // the spec path
    ky::Json model;  // the projectile's model description, for its users
    std::string display_name;
    std::string description;
    bool has_notifications = false;
    AmmoType ammo_type = AmmoType::None;
    FlightType flight_type = FlightType::None;
    int32_t flight_layer = 128;  // WorldLayer bits; Air
    InterplanetaryType interplanetary_type = InterplanetaryType::None;
    ky::Json physics;  // a PhysicsSpec reference, resolved by the weapon for ballistic projectiles
    DamageTarget damage_target = DamageTarget::HitPoints;
    float damage = 0;  // of a direct hit
    float splash_damage = 0;
    float splash_radius = 0;
    float full_damage_splash_radius = 0;  // absent: splash_radius
    std::map<ArmorType, float> armor_damage_map;  // damage multiplier by the target unit's armour
    float lifetime = 0;
    float initial_velocity = 0;  // the weapon's muzzle speed
    float max_velocity = 0;
    float accel_rate = 0;
    ky::Vec3<float> local_forward{0, -1, 0};  // the model's forward axis
    float turn_rate = 0;  // radians per second (degrees in the file)
    float ground_target_area_spread = 0;
    bool splash_damage_orbital = false;  // the damage volume is centred 400 above the planet's radius
    bool splash_damages_allies = false;
    std::string spawn_unit_on_death;  // a unit spec path
    bool spawn_unit_on_death_with_velocity = false;
    CollisionCheck collision_check = CollisionCheck::Enemies;
    CollisionResponse collision_response = CollisionResponse::Impact;
    float collision_bounds = 1.0f;
    float cruise_height = 8.0f;
    int32_t stage_on_planet_handoff = -1;  // a stage index; -1 for none
    std::vector<const StageSpec*> stages;
    ky::Json fx_trail;
    std::string fx_beam_spec;  // "null" when absent, as are the three below
    std::string fx_collision_spec;
    std::string audio_loop;
    std::string collision_audio;
    std::map<AmmoEvent, const EventResponseSpec*> events;
    std::vector<std::string> impact_decals;
    ReconSpec recon;
    float build_metal_cost = -1.0f;  // -1 when the file gives none
    float atrophy_rate = 0;
    float atrophy_cool_down = 0;
    const AttachableSpec* attachable = nullptr;
    const TransporterSpec* transporter = nullptr;
    const PlanetImpactSpec* planet_impact_spec = nullptr;
    std::string sim_fire_effect;  // audio-visual effect spec paths
    std::string sim_impact_effect;
    float system_velocity_multiplier = 0;
    float gravwell_velocity_multiplier = 0;
    float burn_damage = 0;
    float burn_radius = 0;
    const DamageVolumeSpec* damage_volume = nullptr;
    float influence_radius = 20.0f;
    std::string signal_type;

    // Throws std::runtime_error "ammo specs must be named" for an empty name,
    // before anything else. Malformed members never throw: they fall back to
    // the defaults of their readings, and bad list entries are logged and
    // skipped. `watcher` goes to every sub-spec load.
    static void parse(AmmoSpec& spec, ky::StringRange name, const ky::Json& json, vorl::SpecLib& lib,
                      ky::RefNoCount<vorl::ChangeWatcher> watcher);

    // The first failing check is logged at ERROR and gives false.
    bool isComplete() const;
};

// "_ammo.json" anywhere in the path, byte for byte: how orders, factories and
// the AI tell ammunition build items from units.
bool isAmmoSpecPath(ky::StringRange path);

// Optional "FLIGHT_", then "Ballistic", "Direct", "Seeking" or "Staged" in any
// letter case; false, leaving `out` alone, otherwise.
bool flightTypeFromString(std::string_view text, FlightType& out);
