/*
 * Turns an entity's history into a state record sampled at the displayed time, and works out how
 * long that sample holds. For each kind, fixed() copies the constants and curves() lists the
 * curves. Two visitors walk that list: Sampler writes the fields and Bracketer bounds their
 * validity. KindInfo binds them to a history it refers to but does not own: its constructor fills
 * the state, update() resamples it and returns a change mask, and validInterval() relies on what
 * the latest of these left behind. Bit numbers come solely from the call order in curves().
 */
#include "client/viewpoint/ObjectInfos.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "client/viewpoint/ObjectStates.h"
#include "history/ArmyHistory.h"
#include "history/AudioVisualEffectHistory.h"
#include "history/BeamHistory.h"
#include "history/BlipHistory.h"
#include "history/DynamicBrushHistory.h"
#include "history/DynamicDecalHistory.h"
#include "history/EventCurve.h"
#include "history/FactoryObjectBindingHistory.h"
#include "history/FeatureHistory.h"
#include "history/LinearCurve.h"
#include "history/OrderHistory.h"
#include "history/PingHistory.h"
#include "history/PlanetHistory.h"
#include "history/PlayerHistory.h"
#include "history/ProjectileHistory.h"
#include "history/StepCurve.h"
#include "history/UnitHistory.h"

namespace client {

namespace {

// Event windows reach this far back, history units.
constexpr float kEventWindowUnits = 500;

// ---- Value comparison: a float counts as changed when it differs or either
// side is NaN; records and containers by their equality.

inline bool differs(float a, float b) { return !(a == b); }
inline bool differs(const ky::Vec3<float>& a, const ky::Vec3<float>& b)
{
    return differs(a.x, b.x) || differs(a.y, b.y) || differs(a.z, b.z);
}
// Compares numbers, not rotations: q and -q turn a body the same way yet count as different.
inline bool differs(const ky::Quat<float>& a, const ky::Quat<float>& b)
{
    return differs(a.x, b.x) || differs(a.y, b.y) || differs(a.z, b.z) || differs(a.w, b.w);
}
inline bool differs(const ResourcesMessage& a, const ResourcesMessage& b)
{
    return differs(a.energy, b.energy) || differs(a.metal, b.metal);
}
// Takes the types without an overload of their own. For an exact match the non-template overloads
// win, so a float never lands here, but a std::vector<float> does and is compared by the vector's
// own ==.
template <class T> bool differs(const T& a, const T& b) { return !(a == b); }

// Brings a history value to the field's type. An unsigned id of 0xFFFFFFFF becomes -1 in an
// int32_t field, which is how "none" arrives in the states.
template <class S, class T> S convert(const T& v)
{
    if constexpr (std::is_same_v<S, T>)
        return v;
    else
        return S(v);
}

// ---- Key searches: binary, over the key times.

template <class Key> size_t firstAfter(const std::vector<Key>& keys, int32_t t)
{
    // With key times 10, 20, 20, 30 and t = 20 the result is 3, so among keys sharing a time the
    // last one is current. The result is 0 when t lies before the first key and keys.size() when
    // no key is later. The keys must be sorted by time.
    return size_t(std::upper_bound(keys.begin(), keys.end(), t, [](int32_t x, const Key& k) { return x < k.time; }) -
                  keys.begin());
}
// With times 10, 20, 20, 30 and t = 20 the result is 1: keys at t itself are included, which makes
// this the lower end of a window.
template <class Key> size_t firstAtOrAfter(const std::vector<Key>& keys, int32_t t)
{
    return size_t(std::lower_bound(keys.begin(), keys.end(), t, [](const Key& k, int32_t x) { return k.time < x; }) -
                  keys.begin());
}

int32_t floorUnits(float units)
{
    // Widened to double because INT32_MAX has no exact float. Values beyond the int32_t range are
    // clamped, since casting them directly would be undefined.
    const double f = std::floor(double(units));
    return f <= double(INT32_MIN) ? INT32_MIN : f >= double(INT32_MAX) ? INT32_MAX : int32_t(f);
}
int32_t ceilUnits(float units)
{
    const double f = std::ceil(double(units));
    return f <= double(INT32_MIN) ? INT32_MIN : f >= double(INT32_MAX) ? INT32_MAX : int32_t(f);
}

// The bracket of a key list at a: (time of the last key at or before a, or
// -1; time of the key after it, or -1).
template <class Key> std::pair<int32_t, int32_t> keyBracket(const std::vector<Key>& keys, int32_t a, size_t* at)
{
    const size_t n = firstAfter(keys, a);
    *at = n;
    // -1 means "no key on this side", which Bracketer::take reads as no bound. Keys at 10, 20, 30
    // give (20, 30) for a = 20, (-1, 10) for a = 5 and (30, -1) for a = 30.
    const int32_t prev = n == 0 ? -1 : keys[n - 1].time;
    const int32_t next = n == keys.size() ? -1 : keys[n].time;
    return {prev, next};
}

// The derived velocity: the slope of the key segment that holds the floor of
// t, per history unit; zero outside the keys and across a jump.
ky::Vec3<float> slopeAt(const LinearCurve<ky::Vec3<float>>& curve, float t)
{
    const auto& keys = curve.keys();
    const size_t n = firstAfter(keys, floorUnits(t));
    // n == 0 covers an empty curve and a time before the first key; n == keys.size() covers a time
    // at or past the last key, where no segment lies ahead to take a slope from.
    if (n == 0 || n == keys.size() || keys[n].time == keys[n - 1].time)
        return {0, 0, 0};
    // Subtracted in 64 bits, so key times at opposite ends of the int32_t range cannot overflow.
    // Keys at 100 and 200 whose x goes from 0 to 50 give 0.5 per unit.
    const float dt = float(int64_t(keys[n].time) - keys[n - 1].time);
    const ky::Vec3<float>& a = keys[n - 1].value;
    const ky::Vec3<float>& b = keys[n].value;
    return {(b.x - a.x) / dt, (b.y - a.y) / dt, (b.z - a.z) / dt};
}

// The keys of the event window at the time: [floor(t - max(500, step)),
// ceil(t)].
template <class E> void eventWindow(const EventCurve<E>& curve, const TimescopeTime& time, std::vector<CurveKey<E>>& out)
{
    const auto& keys = curve.keys();
    // At time 1000.4 with a step of 10 the window starts at 500; with a step of 800 it starts at
    // 200, so a long frame does not skip events. A negative step leaves the 500 in force.
    const int32_t from = floorUnits(time.timeUnits - std::max(kEventWindowUnits, time.stepUnits));
    // Rounding up lets in an event at the next whole unit: at 1000.4 one keyed 1001 already
    // belongs to the window.
    const int32_t to = ceilUnits(time.timeUnits);
    const size_t a = firstAtOrAfter(keys, from);
    // The max keeps the end from falling before the start, as assign() needs an ordered range.
    const size_t b = std::max(a, firstAfter(keys, to));
    out.assign(keys.begin() + ptrdiff_t(a), keys.begin() + ptrdiff_t(b));
}

// Window keys that the remembered list lacks (same time and value match),
// walking both in time order.
template <class E>
void freshEvents(const std::vector<CurveKey<E>>& window, const std::vector<CurveKey<E>>& remembered,
                 std::vector<CurveKey<E>>& out)
{
    out.clear();
    // One index into the remembered list is enough because both lists are sorted by time, so the
    // walk is linear in their lengths.
    size_t r = 0;
    for (const CurveKey<E>& k : window) {
        while (r < remembered.size() && remembered[r].time < k.time)
            ++r;
        if (r < remembered.size() && remembered[r].time == k.time && remembered[r].value == k.value) {
            // Each remembered event accounts for one window event only. Two identical events at
            // time 40 against a single remembered one leave the second as fresh.
            ++r;
            continue;
        }
        // Contents are compared rather than a last-seen time, so an event that enters the history
        // late, say at 700 when 1000 has been shown, is still reported while it is inside the
        // window.
        out.push_back(k);
    }
}

// ---- Sampling: fills (construct) or refreshes (update) a state, one field
// per call, in the kind's bit order.
struct Sampler {
    // Held by reference: the time must outlive the sampler, which KindInfo ensures by creating
    // samplers as locals.
    const TimescopeTime& time;
    // True while the info is being made. Fields are then written without comparison and the mask
    // stays 0.
    bool construct;
    uint64_t mask = 0;
    // Bit of the next curve. Each visiting method must advance it exactly once, whether or not the
    // field was written.
    int bit = 0;
    const char* emptyCurve = nullptr;

    template <class S, class T> void set(S& field, const T& value)
    {
        // Converted before the comparison because differs() takes two values of one type.
        S v = convert<S>(value);
        if (construct) {
            field = std::move(v);
        } else if (differs(field, v)) {
            field = std::move(v);
            // The one is 64 bits wide because a unit's bits run up to 39, beyond what an int can
            // be shifted by.
            mask |= uint64_t(1) << bit;
        }
        ++bit;
    }
    template <class C> bool sampleable(const C& curve, const char* name)
    {
        if (!curve.empty())
            return true;
        // Keeps the first name only; later empty curves do not replace it.
        if (!emptyCurve)
            emptyCurve = name;
        // set() is not reached for an empty curve, so the bit is advanced here. Without this,
        // later curves would report under their predecessors' bits.
        ++bit;
        return false;
    }

    template <class T, class S> void step(const StepCurve<T>& curve, S& field, const char* name)
    {
        if (sampleable(curve, name))
            set(field, curve.sample(time.timeUnits));
    }
    template <class T, class S> void linear(const LinearCurve<T>& curve, S& field, const char* name)
    {
        if (sampleable(curve, name))
            set(field, curve.sample(time.timeUnits));
    }
    // Needs no sampleable() check: slopeAt gives zero for an empty curve, and in the unit's list
    // the pos entry just before has already noted the missing keys.
    void velocity(const LinearCurve<ky::Vec3<float>>& pos, ky::Vec3<float>& field)
    {
        set(field, slopeAt(pos, time.timeUnits));
    }
    template <class E> void events(const EventCurve<E>& curve, EventWindow<E>& w)
    {
        // An empty event curve is ordinary and does not set emptyCurve. For a new info the whole
        // window counts as new.
        if (construct) {
            eventWindow(curve, time, w.remembered);
            w.fresh = w.remembered;
        } else if (time.stepUnits < 0 || time.discontinuous) {
            // After a step back or a jump both lists are emptied and the bit stays clear. The next
            // ordinary update compares with an empty list and so reports its whole window as new.
            w.remembered.clear();
            w.fresh.clear();
        } else {
            std::vector<CurveKey<E>> window;
            eventWindow(curve, time, window);
            // Must run before the move below, while remembered still holds the previous window.
            freshEvents(window, w.remembered, w.fresh);
            w.remembered = std::move(window);
            // The bit announces arrivals, not departures: when the new events list goes from two
            // entries to none, it stays clear.
            if (!w.fresh.empty())
                mask |= uint64_t(1) << bit;
        }
        ++bit;
    }
};

// ---- Brackets: the interval in which every field keeps its sampled value.
struct Bracketer {
    int32_t a;
    // Latest start among the curves seen so far; begins at the spawn time.
    int64_t lo;
    // 64 bits keep "no bound" above any key time and let a + 1 be formed without overflow.
    int64_t hi;  // INT64_MAX: no bound
    bool changing = false;

    // Intersects the interval with one curve's bracket. Starting from 50 with no upper bound,
    // (100, 200) and then (120, -1) leave 120 to 200.
    void take(std::pair<int32_t, int32_t> b)
    {
        // Once something changes at a, no further bracket can undo it, so the remaining curves are
        // skipped.
        if (changing)
            return;
        if (b.first >= 0)
            lo = std::max<int64_t>(lo, b.first);
        if (b.second >= 0 && b.second < hi)
            hi = b.second;
        if (lo >= hi)
            changing = true;
    }
    // The field and name are ignored; they are parameters so that curves() can call either visitor
    // in the same way.
    template <class T, class S> void step(const StepCurve<T>& curve, S&, const char*)
    {
        if (changing)
            return;
        size_t n;
        take(curve.empty() ? std::pair<int32_t, int32_t>{-1, -1} : keyBracket(curve.keys(), a, &n));
    }
    template <class T, class S> void linear(const LinearCurve<T>& curve, S&, const char*)
    {
        // Without keys there is nothing to bound the interval, so it is left as it is.
        if (changing || curve.empty())
            return;
        size_t n;
        const auto b = keyBracket(curve.keys(), a, &n);
        // Between two keys of different values the value changes now.
        if (b.first >= 0 && b.second >= 0 && differs(curve.keys()[n - 1].value, curve.keys()[n].value))
            take({a, a});
        else
            take(b);
    }
    void velocity(const LinearCurve<ky::Vec3<float>>& pos, ky::Vec3<float>&)
    {
        if (changing || pos.empty())
            return;
        size_t n;
        // The slope is constant within a key segment, so the bracket is enough here, even between
        // different positions. The pos entry deals with the moving position itself.
        take(keyBracket(pos.keys(), a, &n));
    }
    template <class E> void events(const EventCurve<E>& curve, const EventWindow<E>& w)
    {
        if (changing)
            return;
        // New events belong to one sample only. Ending the interval at a + 1 brings on another
        // sample, which replaces the list.
        if (!w.fresh.empty()) {
            // Taken off the list at the next sample.
            hi = std::min<int64_t>(hi, int64_t(a) + 1);
            if (lo >= hi)
                changing = true;
            return;
        }
        size_t n;
        // Only the neighbouring keys count. Old events dropping out of the window alter the
        // remembered list but not the new events, so they set no bound.
        take(curve.empty() ? std::pair<int32_t, int32_t>{-1, -1} : keyBracket(curve.keys(), a, &n));
    }
};

// ---- The kinds: fixed fields, then the curves in bit order.

void fixed(const ArmyHistory& h, ArmyState& s)
{
    // Reached from the constructor alone, as are the other fixed() overloads: a later change to
    // these history members would not show in the state.
    s.name = h.name;
    s.index = int32_t(h.index);
    s.primary_color = Color4b::fromPacked(h.primaryColor);
    s.secondary_color = Color4b::fromPacked(h.secondaryColor);
    s.tag = h.tag;
}
template <class V> void curves(const ArmyHistory& h, ArmyState& s, V& v)
{
    // A call's position is its bit: total_production is 0, current_resources 6, bounty_army 25.
    // Inserting a call in the middle renumbers those after it, so the numbers in ObjectStates.h
    // must change with it.
    v.step(h.totalProduction, s.total_production, "total_production");
    v.step(h.totalDemand, s.total_demand, "total_demand");
    v.step(h.netProduction, s.net_production, "net_production");
    v.step(h.cumulativeDemand, s.cumulative_demand, "cumulative_demand");
    v.step(h.cumulativeProduction, s.cumulative_production, "cumulative_production");
    v.step(h.cumulativeBuildEfficency, s.cumulative_build_efficency, "cumulative_build_efficency");
    v.linear(h.currentResources, s.current_resources, "current_resources");
    v.step(h.totalStorage, s.total_storage, "total_storage");
    v.step(h.sharedResources, s.shared_resources, "shared_resources");
    v.step(h.unitCount, s.unit_count, "unit_count");
    v.step(h.unitsCreated, s.units_created, "units_created");
    v.step(h.unitsLost, s.units_lost, "units_lost");
    v.step(h.metalLost, s.metal_lost, "metal_lost");
    v.step(h.enemyUnitsDestroyed, s.enemy_units_destroyed, "enemy_units_destroyed");
    v.step(h.enemyCommandersDestroyed, s.enemy_commanders_destroyed, "enemy_commanders_destroyed");
    v.step(h.enemyMetalDestroyed, s.enemy_metal_destroyed, "enemy_metal_destroyed");
    v.step(h.commandsGiven, s.commands_given, "commands_given");
    v.step(h.totalArmyMetal, s.total_army_metal, "total_army_metal");
    v.step(h.mobileArmyCount, s.mobile_army_count, "mobile_army_count");
    v.step(h.fabberArmyCount, s.fabber_army_count, "fabber_army_count");
    v.step(h.factoryArmyCount, s.factory_army_count, "factory_army_count");
    v.step(h.totalCombatUnitsInCombat, s.total_combat_units_in_combat, "total_combat_units_in_combat");
    v.step(h.defeated, s.defeated, "defeated");
    v.step(h.allies, s.allies, "allies");
    v.step(h.econHandicap, s.econ_handicap, "econ_handicap");
    v.step(h.bountyArmy, s.bounty_army, "bounty_army");
}

void fixed(const PlayerHistory& h, PlayerState& s)
{
    s.name = h.name;
    s.army = int32_t(h.army);
}
// Chat is the only curve and events() does not note empty curves, so a silent player still gets a
// complete state.
template <class V> void curves(const PlayerHistory& h, PlayerState& s, V& v) { v.events(h.chat, s.chat); }

void fixed(const FeatureHistory& h, FeatureState& s)
{
    s.specid = h.specid;
    s.planet = int32_t(h.planet);
    s.pos = h.pos;
    s.orient = h.orient;
}
template <class V> void curves(const FeatureHistory& h, FeatureState& s, V& v)
{
    v.linear(h.currentReclaimValue, s.current_reclaim_value, "current_reclaim_value");
    v.linear(h.totalReclaimValue, s.total_reclaim_value, "total_reclaim_value");
    v.linear(h.health, s.health, "health");
    v.linear(h.maxHealth, s.max_health, "max_health");
    v.step(h.observabilityFlags, s.observability_flags, "observability_flags");
    v.step(h.featureFlags, s.feature_flags, "feature_flags");
}

void fixed(const UnitHistory& h, UnitState& s)
{
    s.specid = h.specid;
    s.army = int32_t(h.army);
}
template <class V> void curves(const UnitHistory& h, UnitState& s, V& v)
{
    // Sampler keeps the bare pointer to a name, so names need static lifetime; one built on the
    // fly in the loops would dangle.
    static const char* const targets[4] = {"weapon_target[0]", "weapon_target[1]", "weapon_target[2]",
                                           "weapon_target[3]"};
    static const char* const yaws[4] = {"weapon_yaw[0]", "weapon_yaw[1]", "weapon_yaw[2]", "weapon_yaw[3]"};
    static const char* const pitches[4] = {"weapon_pitch[0]", "weapon_pitch[1]", "weapon_pitch[2]",
                                           "weapon_pitch[3]"};
    v.step(h.planet, s.planet, "planet");
    v.step(h.orbitalParameters, s.orbital_parameters, "orbital_parameters");
    v.step(h.celestialItinerary, s.celestial_itinerary, "celestial_itinerary");
    v.step(h.attachParent, s.attach_parent, "attach_parent");
    v.step(h.attachBone, s.attach_bone, "attach_bone");
    v.linear(h.pos, s.pos, "pos");
    // Takes bit 6 without having a curve of its own in the history; it reads the position keys a
    // second time.
    v.velocity(h.pos, s.velocity);
    v.linear(h.orient, s.orient, "orient");
    v.linear(h.currentReclaimValue, s.current_reclaim_value, "current_reclaim_value");
    v.linear(h.totalReclaimValue, s.total_reclaim_value, "total_reclaim_value");
    v.linear(h.health, s.health, "health");
    v.linear(h.maxHealth, s.max_health, "max_health");
    v.linear(h.builtFrac, s.built_frac, "built_frac");
    v.step(h.movementStance, s.movement_stance, "movement_stance");
    v.step(h.buildStance, s.build_stance, "build_stance");
    v.step(h.enable, s.enable, "enable");
    v.step(h.orderQueue, s.order_queue, "order_queue");
    v.step(h.buildQueue, s.build_queue, "build_queue");
    v.events(h.events, s.events);
    v.step(h.buildTarget, s.build_target, "build_target");
    v.step(h.observabilityFlags, s.observability_flags, "observability_flags");
    // Separate loops group the bits by quantity, not by weapon: weapon 1 has target bit 22, yaw
    // bit 27 and pitch bit 31.
    for (int i = 0; i < 4; ++i)
        v.step(h.weaponTarget[i], s.weapon_target[i], targets[i]);
    v.step(h.weaponStance, s.weapon_stance, "weapon_stance");
    for (int i = 0; i < 4; ++i)
        v.linear(h.weaponYaw[i], s.weapon_yaw[i], yaws[i]);
    for (int i = 0; i < 4; ++i)
        v.linear(h.weaponPitch[i], s.weapon_pitch[i], pitches[i]);
    v.linear(h.weaponCurrentAmmo, s.weapon_current_ammo, "weapon_current_ammo");
    v.step(h.energyStance, s.energy_stance, "energy_stance");
    v.step(h.linkedEntity, s.linked_entity, "linked_entity");
    v.step(h.teleportableParameters, s.teleportable_parameters, "teleportable_parameters");
    v.step(h.subgroupIndex, s.subgroup_index, "subgroup_index");
    v.step(h.meshHidden, s.mesh_hidden, "mesh_hidden");
}

void fixed(const ProjectileHistory& h, ProjectileState& s)
{
    s.specid = h.specid;
    s.army = int32_t(h.army);
}
template <class V> void curves(const ProjectileHistory& h, ProjectileState& s, V& v)
{
    v.step(h.planet, s.planet, "planet");
    v.step(h.orbitalParameters, s.orbital_parameters, "orbital_parameters");
    v.step(h.celestialItinerary, s.celestial_itinerary, "celestial_itinerary");
    v.step(h.attachParent, s.attach_parent, "attach_parent");
    v.step(h.attachBone, s.attach_bone, "attach_bone");
    v.linear(h.pos, s.pos, "pos");
    v.linear(h.orient, s.orient, "orient");
    v.events(h.events, s.events);
    v.step(h.observabilityFlags, s.observability_flags, "observability_flags");
    v.linear(h.builtFrac, s.built_frac, "built_frac");
    v.step(h.meshHidden, s.mesh_hidden, "mesh_hidden");
    v.step(h.target, s.target, "target");
    v.step(h.stage, s.stage, "stage");
}

void fixed(const OrderHistory& h, OrderState& s)
{
    s.kind = h.kind;
    s.planet = int32_t(h.planet);
    s.order_flags = int32_t(h.orderFlags);
}
template <class V> void curves(const OrderHistory& h, OrderState& s, V& v)
{
    v.step(h.units, s.units, "units");
    v.step(h.target, s.target, "target");
    v.step(h.areaTargets, s.area_targets, "area_targets");
    // The spec id is a curve for orders, while the other kinds that have one copy it in fixed().
    v.step(h.specid, s.specid, "specid");
}

void fixed(const BeamHistory& h, BeamState& s)
{
    s.specid = h.specid;
    s.army = int32_t(h.army);
    s.planet = int32_t(h.planet);
}
template <class V> void curves(const BeamHistory& h, BeamState& s, V& v)
{
    v.events(h.events, s.events);
    v.linear(h.origin, s.origin, "origin");
    v.linear(h.termination, s.termination, "termination");
    v.step(h.observabilityFlags, s.observability_flags, "observability_flags");
}

void fixed(const DynamicDecalHistory& h, DynamicDecalState& s)
{
    s.specid = h.specid;
    s.planet = int32_t(h.planet);
    s.position = h.position;
    s.orient = h.orient;
    s.army = int32_t(h.army);
}
template <class V> void curves(const DynamicDecalHistory& h, DynamicDecalState& s, V& v)
{
    v.step(h.observabilityFlags, s.observability_flags, "observability_flags");
}

void fixed(const PlanetHistory& h, PlanetState& s) { s.config_index = int32_t(h.configIndex); }
template <class V> void curves(const PlanetHistory& h, PlanetState& s, V& v)
{
    v.linear(h.pos, s.pos, "pos");
    v.linear(h.orient, s.orient, "orient");
    v.step(h.minGroundHeight, s.min_ground_height, "min_ground_height");
    v.step(h.maxGroundHeight, s.max_ground_height, "max_ground_height");
    v.step(h.orbitalParameters, s.orbital_parameters, "orbital_parameters");
    v.step(h.celestialItinerary, s.celestial_itinerary, "celestial_itinerary");
    v.step(h.celestialState, s.celestial_state, "celestial_state");
    v.step(h.armyThrustPower, s.army_thrust_power, "army_thrust_power");
    v.step(h.thrustControlArmy, s.thrust_control_army, "thrust_control_army");
    v.step(h.weaponInfo, s.weapon_info, "weapon_info");
    v.step(h.targetPlanet, s.target_planet, "target_planet");
    v.step(h.collisionImminent, s.collision_imminent, "collision_imminent");
    v.step(h.dead, s.dead, "dead");
    v.step(h.selfGuided, s.self_guided, "self_guided");
    // Planets have velocity keys of their own, so this goes through linear() and not through the
    // slope of pos.
    v.linear(h.velocity, s.velocity, "velocity");
    v.step(h.respawn, s.respawn, "respawn");
}

void fixed(const DynamicBrushHistory& h, DynamicBrushState& s)
{
    s.activation_time = int32_t(h.activationTime);
    s.planet = int32_t(h.planet);
    s.specid = h.specid;
    s.projection = h.projection;
    s.operation = h.operation;
    s.transform = h.transform;
    s.voxel_invalidate_radius = h.voxelInvalidateRadius;
}
// With no calls the mask stays 0, no empty curve is noted, and the validity interval rests on
// spawn and retire alone. The same goes for pings and factory bindings.
template <class V> void curves(const DynamicBrushHistory&, DynamicBrushState&, V&) {}

void fixed(const AudioVisualEffectHistory& h, AudioVisualEffectState& s)
{
    s.specid = h.specid;
    s.army = int32_t(h.army);
    s.planet = int32_t(h.planet);
}
template <class V> void curves(const AudioVisualEffectHistory& h, AudioVisualEffectState& s, V& v)
{
    v.linear(h.pos, s.pos, "pos");
    v.linear(h.orient, s.orient, "orient");
    v.events(h.events, s.events);
    v.step(h.observabilityFlags, s.observability_flags, "observability_flags");
}

void fixed(const PingHistory& h, PingState& s)
{
    s.specid = h.specid;
    s.army = int32_t(h.army);
    s.planet = int32_t(h.planet);
    s.pos = h.pos;
    s.observability_flags = h.observabilityFlags;
}
template <class V> void curves(const PingHistory&, PingState&, V&) {}

void fixed(const FactoryObjectBindingHistory& h, FactoryObjectBindingState& s)
{
    s.entity_a = int32_t(h.entityA);
    s.entity_b = int32_t(h.entityB);
    s.slot = h.slot;
}
template <class V> void curves(const FactoryObjectBindingHistory&, FactoryObjectBindingState&, V&) {}

void fixed(const BlipHistory& h, BlipState& s)
{
    s.observable_army_id = int32_t(h.observableArmyId);
    s.observer_army_id = int32_t(h.observerArmyId);
}
template <class V> void curves(const BlipHistory& h, BlipState& s, V& v)
{
    v.step(h.planet, s.planet, "planet");
    v.linear(h.pos, s.pos, "pos");
}

float seconds(int32_t units, int32_t unitsPerSecond)
{
    // -1 passes through as "not set", and a zero rate gives the same answer instead of a division
    // by zero. 50 units at 10 per second give 5.0.
    return units == -1 || unitsPerSecond == 0 ? -1.0f : float(units) / float(unitsPerSecond);
}

// One info class per kind: H the history, S its state.
template <class H, class S> class KindInfo final : public ViewpointObjectInfo {
public:
    // Both the member and s.history refer to the caller's history, which must therefore outlive
    // the info.
    KindInfo(const H& h, const TimescopeTime& time) : ViewpointObjectInfo(h), kind(h)
    {
        s.id = int32_t(h.id());
        s.spawn = seconds(h.spawnTime(), time.unitsPerSecond);
        s.retire = seconds(h.retireTime(), time.unitsPerSecond);
        s.history = &h;
        fixed(h, s);
        Sampler sampler{time, true};
        curves(h, s, sampler);
        // Null when each step and linear curve had a key. Otherwise the field concerned still has
        // its default value.
        emptyCurve_ = sampler.emptyCurve;
    }

    const ViewpointObjectState& state() const override { return s; }

    uint64_t update(const TimescopeTime& time) override
    {
        // Read again because an entity can be given its retire time after the info was made. A
        // change of it sets no bit in the mask.
        s.retire = seconds(kind.retireTime(), time.unitsPerSecond);
        Sampler sampler{time, false};
        curves(kind, s, sampler);
        // Overwritten at each update, so a name noted earlier goes away once the curve has keys.
        emptyCurve_ = sampler.emptyCurve;
        return sampler.mask;
    }

    std::pair<int32_t, int32_t> validInterval(int32_t a) const override
    {
        const int32_t spawn = kind.spawnTime();
        const int32_t retire = kind.retireTime();
        // Before the spawn nothing changes until the spawn time; the curves are not consulted.
        if (a < spawn)
            return {-1, spawn};
        // Past the retire time the answer is open-ended. The test for retire >= 0 keeps the -1 of
        // a living entity from counting as a time in the past.
        if (retire >= 0 && retire < a)
            return {retire, -1};
        Bracketer b{a, spawn, retire == -1 ? INT64_MAX : int64_t(retire)};
        // The cast is needed because curves() takes a mutable state for Sampler's sake; Bracketer
        // does not write to it. It does read the new events lists, so a should be the time of the
        // latest sample.
        curves(kind, const_cast<S&>(s), b);
        // An empty interval (a, a) tells the caller that the state holds for this moment only.
        if (b.changing)
            return {a, a};
        // One step curve keyed at 100 and 200, spawn 50 and no retire time: a = 150 gives (100,
        // 200) and a = 250 gives (200, -1).
        return {int32_t(b.lo), b.hi == INT64_MAX ? -1 : int32_t(b.hi)};
    }

private:
    const H& kind;
    S s;
};

template <class H, class S>
std::unique_ptr<ViewpointObjectInfo> make(const EntityHistory& h, const TimescopeTime& time)
{
    // The cast is unchecked, so H must be the class that belongs to the history's type code; the
    // switch in createInfo ensures this.
    return std::make_unique<KindInfo<H, S>>(static_cast<const H&>(h), time);
}

}  // namespace

std::unique_ptr<ViewpointObjectInfo> QVObjectInfoFactory::createInfo(const EntityHistory& history,
                                                                     const TimescopeTime& time)
{
    // A new kind needs a state record, its fixed() and curves() overloads and a case here. The
    // case label and the first template argument must name the same history class.
    switch (history.type()) {
    case ArmyHistory::kType: return make<ArmyHistory, ArmyState>(history, time);
    case PlayerHistory::kType: return make<PlayerHistory, PlayerState>(history, time);
    case FeatureHistory::kType: return make<FeatureHistory, FeatureState>(history, time);
    case UnitHistory::kType: return make<UnitHistory, UnitState>(history, time);
    case ProjectileHistory::kType: return make<ProjectileHistory, ProjectileState>(history, time);
    case OrderHistory::kType: return make<OrderHistory, OrderState>(history, time);
    case BeamHistory::kType: return make<BeamHistory, BeamState>(history, time);
    case DynamicDecalHistory::kType: return make<DynamicDecalHistory, DynamicDecalState>(history, time);
    case PlanetHistory::kType: return make<PlanetHistory, PlanetState>(history, time);
    case DynamicBrushHistory::kType: return make<DynamicBrushHistory, DynamicBrushState>(history, time);
    case AudioVisualEffectHistory::kType:
        return make<AudioVisualEffectHistory, AudioVisualEffectState>(history, time);
    case PingHistory::kType: return make<PingHistory, PingState>(history, time);
    case FactoryObjectBindingHistory::kType:
        return make<FactoryObjectBindingHistory, FactoryObjectBindingState>(history, time);
    case BlipHistory::kType: return make<BlipHistory, BlipState>(history, time);
    // Callers must be ready for null.
    default: return nullptr;
    }
}

}  // namespace client
