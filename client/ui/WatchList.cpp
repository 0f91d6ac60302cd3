/*
 * Turns reports about units, pings and projectiles into throttled messages for the UI pages. The
 * on... operations filter each report through per-kind type sets and merge it into shared state:
 * pending alerts by key, combats per planet, and unit counts with a changed flag. update() sets
 * the displayed time and, when that time moves past the latest seen, flushes this state through
 * the send functions, which clear what they have sent. The same two times decide lookingAtPast(),
 * which the operations test before acting, so update() has to run for each displayed time or
 * reports are judged against an old one.
 */
#include "client/ui/WatchList.h"

#include <cmath>
#include <limits>

#include "client/ui/UIBridge.h"
#include "ky/Log.h"

namespace client {

namespace {

// True when the sets have at least one type in common. An empty set shares nothing, not even with
// another empty set.
bool shares(const UnitTypeSet& a, const UnitTypeSet& b) { return (a.lo & b.lo) != 0 || (a.hi & b.hi) != 0; }

// Left squared so that callers compare without a root: 200 units is the limit 40000.
float distanceSquared(const ky::Vec3<float>& a, const ky::Vec3<float>& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

ky::Json xyz(const ky::Vec3<float>& v)
{
    ky::Json o = ky::Json::makeObject();
    o.set("x", v.x);
    o.set("y", v.y);
    o.set("z", v.z);
    return o;
}

// Watch types run from 0 to 14, so a factor of 16 keeps the keys of one id apart from the next
// id's: id 5 with EnemySighted (4) gives 84, and id 6 starts at 96. A watch type of 16 or more
// would collide. The id is widened before the multiplication so that a large one cannot overflow
// 32 bits.
int64_t alertKey(int32_t id, int32_t watchType) { return int64_t(id) * 16 + watchType; }

}  // namespace

// ---- Unit counts ---------------------------------------------------------------

const UnitType UnitCounts::kCountedTypes[9] = {
    UnitType::Commander, UnitType::Tank,    UnitType::Bot,     UnitType::Naval,    UnitType::Air,
    UnitType::Orbital,   UnitType::Fabber,  UnitType::Factory, UnitType::Advanced,
};

// Puts all nine counted types in place at 0. add() and remove() only walk existing entries, so a
// type missing here would never be counted.
UnitCounts::UnitCounts()
{
    typeCounts.reserve(9);
    for (UnitType type : kCountedTypes)
        typeCounts.emplace_back(uint8_t(type), 0);
}

UnitCounts::UnitCounts(const std::vector<WatchUnit>& units) : UnitCounts()
{
    for (const WatchUnit& u : units)
        add(u);
}

// A unit raises every counted type it has: one that is Bot, Fabber and Advanced adds 1 to three
// entries, so the type counts can sum to more than the number of units.
void UnitCounts::add(const WatchUnit& unit)
{
    // The insert doubles as the duplicate test; a second add of the same id leaves the counts and
    // the changed flag alone.
    if (!members.insert(unit.id).second)
        return;
    changed = true;
    ++specCounts[unit.specId];
    for (auto& [type, count] : typeCounts)
        if (unit.types.contains(type))
            ++count;
}

// Only the id is remembered, so the spec and types to subtract come from the record passed in.
// They must equal those given to add(), or the counts drift.
void UnitCounts::remove(const WatchUnit& unit)
{
    // Callers offer a unit to every set it might be in; one that does not hold it is left
    // unchanged and causes no message.
    if (members.erase(unit.id) == 0)
        return;
    --specCounts[unit.specId];
    for (auto& [type, count] : typeCounts)
        if (unit.types.contains(type))
            --count;
    changed = true;
}

ky::Json UnitCounts::toJson() const
{
    ky::Json specs = ky::Json::makeObject();
    for (const auto& [spec, count] : specCounts)
        specs.set(spec, count);
    ky::Json types = ky::Json::makeObject();
    for (const auto& [type, count] : typeCounts)
        if (count > 0)
            types.set(std::to_string(type), count);
    ky::Json o = ky::Json::makeObject();
    o.set("spec_counts", specs);
    o.set("type_counts", types);
    return o;
}

// ---- The watch list --------------------------------------------------------------

WatchList::WatchList()
{
    // A unit that is a fabber or factory is tracked when idle unless it is also of type Offense.
    idleTrackedTypes.insert(uint8_t(UnitType::Fabber));
    idleTrackedTypes.insert(uint8_t(UnitType::Factory));
    idleExcludedTypes.insert(uint8_t(UnitType::Offense));
}

bool WatchList::setAlertTypes(int kind, const std::string& include, const std::string& exclude)
{
    if (kind < 0 || kind >= kAlertKinds) {
        KY_LOG(Error) << "client::WatchList::setAlertTypes: no alert kind " << kind;
        return false;
    }
    // Both texts are parsed into locals before either set is touched, so a bad exclude text cannot
    // leave a new include set beside the old exclude set.
    ky::Json in, out;
    try {
        in = ky::Json::parse(include);
        out = ky::Json::parse(exclude);
    } catch (const std::exception& e) {
        KY_LOG(Error) << "client::WatchList::setAlertTypes: a type list is not JSON (" << e.what()
                      << "); the alert types stay as they were";
        return false;
    }
    includeSets[kind] = UnitTypeSet();
    unitTypeSetFromJson(in, includeSets[kind]);
    excludeSets[kind] = UnitTypeSet();
    unitTypeSetFromJson(out, excludeSets[kind]);
    return true;
}

// Exclusion wins over inclusion. A kind whose include set is empty, as it is before setAlertTypes
// fills it, passes no unit.
bool WatchList::passes(int kind, const WatchUnit& unit) const
{
    return shares(unit.types, includeSets[kind]) && !shares(unit.types, excludeSets[kind]);
}

// The key must already be pending: the lookup would otherwise create an alert with default id and
// watch type.
void WatchList::refresh(int64_t key, const ky::Vec3<float>& location, int32_t planetId)
{
    Alert& a = pendingAlerts[key];
    a.location = location;
    a.planetId = planetId;
}

void WatchList::addEvent(int32_t unitId, int32_t watchType, const WatchUnit& unit, float magnitude)
{
    if (!unit.hasSpec || lookingAtPast())
        return;
    const int64_t key = alertKey(unitId, watchType);
    auto it = pendingAlerts.find(key);
    // A repeat before the next flush moves the pending alert but keeps the rest of the first
    // report. Damage to 0.8 and then 0.6 of full health goes out as one alert with magnitude 0.8,
    // at the later place.
    if (it != pendingAlerts.end()) {
        it->second.location = unit.position;
        it->second.planetId = unit.planetId;
        return;
    }
    Alert a;
    a.id = unitId;
    a.watchType = watchType;
    a.unitTypes = unit.types;
    a.payloadTypes = unit.payloadTypes;
    a.location = unit.position;
    a.planetId = unit.planetId;
    a.armyId = unit.armyId;
    a.magnitude = magnitude;
    a.specId = unit.specId;
    a.hostile = unit.hostile;
    a.allied = unit.allied;
    a.energyRequirementMet = unit.energyRequirementMet;
    a.ammoCount = unit.ammo;
    a.maxAmmoCount = unit.maxAmmo;
    pendingAlerts.emplace(key, std::move(a));
}

bool WatchList::idleTracked(const WatchUnit& unit) const
{
    return shares(unit.types, idleTrackedTypes) && !shares(unit.types, idleExcludedTypes);
}

// Meant for units that pass idleTracked(): whatever is not a fabber is taken for a factory. A unit
// that is both goes with the fabbers.
std::map<int32_t, UnitCounts>& WatchList::idleMapOf(const WatchUnit& unit)
{
    return unit.types.contains(UnitType::Fabber) ? idleFabbers : idleFactories;
}

// Searches every planet in both maps, for callers that cannot rely on the unit's current planet
// being the one it was counted under.
void WatchList::removeFromIdleCounts(const WatchUnit& unit)
{
    for (auto* map : {&idleFabbers, &idleFactories})
        for (auto& [planet, counts] : *map)
            counts.remove(unit);
}

void WatchList::onUnitBuilt(const WatchUnit& unit)
{
    if (!unit.hasSpec)
        return;
    // Kept even while looking at the past: the set only grows.
    if (builtSpecs.insert(unit.specId).second)
        builtSpecsChanged = true;
    if (lookingAtPast())
        return;
    if (passes(Creation, unit))
        addEvent(unit.id, UnitCreated, unit, 0);
}

void WatchList::onUnitIdle(const WatchUnit& unit)
{
    if (!unit.hasSpec || lookingAtPast())
        return;
    // The count is kept whatever the Idle alert sets say; those decide only the alert below.
    if (idleTracked(unit))
        idleMapOf(unit)[unit.planetId].add(unit);
    if (passes(Idle, unit))
        addEvent(unit.id, UnitIdle, unit, 0);
}

void WatchList::onUnitBusy(const WatchUnit& unit)
{
    if (!unit.hasSpec || lookingAtPast())
        return;
    if (idleTracked(unit))
        idleMapOf(unit)[unit.planetId].remove(unit);
}

void WatchList::onUnitArrived(const WatchUnit& unit)
{
    if (!unit.hasSpec || lookingAtPast())
        return;
    // The unit may still be counted under the planet it came from, which its record no longer
    // names. It is taken out everywhere first, then counted as idle on the planet it reached until
    // onUnitBusy takes it out.
    removeFromIdleCounts(unit);
    if (idleTracked(unit))
        idleMapOf(unit)[unit.planetId].add(unit);
    if (passes(Arrival, unit))
        addEvent(unit.id, UnitArrived, unit, 0);
}

void WatchList::onUnitDeparted(const WatchUnit& unit)
{
    if (!unit.hasSpec || lookingAtPast() || unit.visionState != WatchUnit::kFullyVisible)
        return;
    if (idleTracked(unit))
        idleMapOf(unit)[unit.planetId].remove(unit);
    if (passes(Departure, unit))
        addEvent(unit.id, UnitDeparted, unit, 0);
}

void WatchList::onUnitHealthChanged(const WatchUnit& unit)
{
    if (!unit.hasSpec || lookingAtPast() || !(unit.health > 0))
        return;
    // Must come before lastHealth is updated below, since trackDamage measures the loss from that
    // entry. It also runs ahead of the Damage filter, so combats form even for types that raise no
    // alert.
    trackDamage(unit);
    if (!passes(Damage, unit))
        return;
    auto it = lastHealth.find(unit.id);
    const float previous = it == lastHealth.end() ? 1.0f : it->second;
    const float now = unit.healthFraction();
    // The remembered fraction stays put on a small change, so slow losses add up: from 1.0, a drop
    // to 0.995 is quiet, and a further drop to 0.989 is 0.011 below 1.0 and raises the alert.
    if (std::fabs(now - previous) < kDamageThreshold)
        return;
    // Repair raises no alert but still moves the baseline, so later damage is measured from the
    // repaired health.
    if (now < previous)
        addEvent(unit.id, UnitDamaged, unit, now);
    lastHealth[unit.id] = now;
}

void WatchList::onUnitAmmoChanged(const WatchUnit& unit)
{
    if (!unit.hasSpec || lookingAtPast() || !(unit.health > 0))
        return;
    const float now = unit.ammoFraction();
    if (passes(Ammo, unit)) {
        auto it = lastAmmo.find(unit.id);
        const float previous = it == lastAmmo.end() ? 0.0f : it->second;
        // Falling but not yet empty says nothing; a small change says
        // nothing unless it fills the unit up. Held back, the fraction last
        // told stays.
        if (previous > now && now > 0)
            return;
        // Reaching exactly 1 from any other fraction is told even when the step is tiny: 0.995 to
        // 1 passes, 0.995 to 0.999 does not. An unchanged fraction stays quiet, full or empty.
        // Running dry, say 0.3 to 0, passes both tests.
        if ((previous == now || now < 1) && std::fabs(previous - now) < kAmmoThreshold)
            return;
        addEvent(unit.id, AmmoChanged, unit, 0);
    }
    // A unit the sets pass over is still remembered: once the interface
    // asks for its kind, the next change is measured from where it stands.
    lastAmmo[unit.id] = now;
}

void WatchList::onUnitDied(const WatchUnit& unit, int32_t watchType)
{
    if (!unit.hasSpec || lookingAtPast())
        return;
    // A dead unit leaves the selection groups, the selection and the idle counts here; each set
    // that held it is marked changed and goes out again.
    for (auto& [group, counts] : selectionGroups)
        counts.remove(unit);
    for (UnitCounts& counts : selectionCounts)
        counts.remove(unit);
    removeFromIdleCounts(unit);
    // Drops the per-unit memory, which would otherwise keep entries for dead units. The alert
    // below is built from the record alone, so it loses nothing.
    forgetUnit(unit.id);
    if (passes(Death, unit))
        addEvent(unit.id, watchType, unit, 0);
}

void WatchList::onTargetDestroyed(const WatchUnit& unit)
{
    if (!unit.hasSpec || lookingAtPast())
        return;
    if (passes(Damage, unit) || passes(Sight, unit))
        forgetUnit(unit.id);
    if (passes(TargetDestroyed, unit))
        addEvent(unit.id, TargetKilled, unit, 0);
}

void WatchList::onUnitSighted(const WatchUnit& unit)
{
    if (!unit.hasSpec || lookingAtPast())
        return;
    // Lets through a living unit with some build progress, or one whose construction has barely
    // begun, whatever its health. A unit with no health at half built is ignored.
    if (!((unit.health > 0 && unit.builtFrac > 0) || unit.builtFrac < 0.0001f))
        return;
    // Raised for the first sighted unit of each army and not again. It comes before the vision and
    // Sight tests, so neither can hold it back.
    if (sightedArmies.insert(unit.armyId).second)
        addEvent(unit.id, ArmySighted, unit, 0);
    if (unit.visionState != WatchUnit::kFullyVisible || !passes(Sight, unit))
        return;
    // Distance is measured from the last place reported, which quiet sightings do not move. A unit
    // going 150 units and then 60 more in a straight line is reported at 210, since 44100 is not
    // below 40000. A change of planet is reported at any distance.
    auto it = lastSighting.find(unit.id);
    if (it != lastSighting.end() && it->second.planetId == unit.planetId &&
        distanceSquared(it->second.position, unit.position) < kSightingDistanceSquared)
        return;
    lastSighting[unit.id] = {unit.position, unit.planetId};
    addEvent(unit.id, EnemySighted, unit, 0);
}

WatchList::Alert* WatchList::newPendingAlert(int32_t id, int32_t watchType, const ky::Vec3<float>& position,
                                             int32_t planetId, int32_t armyId)
{
    const int64_t key = alertKey(id, watchType);
    if (pendingAlerts.count(key)) {
        refresh(key, position, planetId);
        return nullptr;
    }
    // The pointer returned stays valid while other alerts are added, because map nodes do not
    // move, but sendWatchList clears the map, so callers fill in the rest at once.
    Alert& a = pendingAlerts[key];
    a.id = id;
    a.watchType = watchType;
    a.location = position;
    a.planetId = planetId;
    a.armyId = armyId;
    return &a;
}

void WatchList::onPing(int32_t pingId, const ky::Vec3<float>& position, int32_t planetId)
{
    // Pings have no army and pass through no type sets.
    if (!lookingAtPast())
        newPendingAlert(pingId, Ping, position, planetId, -1);
}

void WatchList::onProjectileSighted(int32_t projectileId, const ky::Vec3<float>& position, int32_t planetId,
                                    int32_t armyId, const std::string& ammoSpecId, float magnitude)
{
    if (lookingAtPast())
        return;
    // Null means the projectile is already pending with its spec and magnitude set; only its place
    // was refreshed.
    if (Alert* a = newPendingAlert(projectileId, ProjectileSighted, position, planetId, armyId)) {
        a->specId = ammoSpecId;
        a->magnitude = magnitude;
    }
}

void WatchList::forgetUnit(int32_t unitId)
{
    lastHealth.erase(unitId);
    lastSighting.erase(unitId);
    lastAmmo.erase(unitId);
}

void WatchList::trackDamage(const WatchUnit& unit)
{
    if (!unit.hasSpec || lookingAtPast())
        return;
    auto it = lastHealth.find(unit.id);
    // A unit never seen damaged counts from full health when built, from
    // nothing while under construction (its missing health is not damage).
    const float previous = it != lastHealth.end() ? it->second : (unit.builtFrac >= 1 ? 1.0f : 0.0f);
    const float now = unit.healthFraction();
    // Repair and unchanged health stop here, as only a loss feeds a combat.
    if (!(previous > now))
        return;
    // The lost share of health priced in metal: a 100 metal unit falling from 1.0 to 0.9 loses 10.
    // Losses below 0.25 metal are dropped.
    const float metal = (previous - now) * unit.metalCost;
    if (!(metal >= kMinCombatMetal))
        return;
    std::vector<Combat>& list = combats[unit.planetId];
    // Expired combats go before the search, so new damage cannot revive one and they do not use up
    // the planet's limit. Age is taken at the last flush, not at the current time.
    std::erase_if(list, [this](const Combat& c) { return lastFlushTime - c.lastEventTime > c.lifespan; });
    Combat* nearest = nullptr;
    float nearestDistance = std::numeric_limits<float>::infinity();
    for (Combat& c : list) {
        const float d = distanceSquared(c.averageLocation, unit.position);
        if (!nearest || d < nearestDistance) {
            nearest = &c;
            nearestDistance = d;
        }
    }
    // With room left, damage 200 units or more from every combat's average place opens a new one.
    // Once the planet has six, it joins the nearest however far away, which keeps the list
    // bounded.
    if (!nearest || (list.size() < kCombatsPerPlanet && !(nearestDistance < kCombatJoinDistanceSquared))) {
        Combat c;
        c.combatId = ++combatCounter;
        c.planetId = unit.planetId;
        c.lastLocation = c.averageLocation = unit.position;
        c.lastEventTime = currentTime;
        c.lifespan = kCombatLifespan;
        c.changed = true;
        list.push_back(std::move(c));
        // Taken after the push, because growing the vector may move its elements and leave earlier
        // pointers dangling.
        nearest = &list.back();
    }
    Combat& c = *nearest;
    c.lastLocation = unit.position;
    // Running mean, using the count before this sample: x of 100, 200 and 300 gives 100, then (100
    // × 1 + 200) / 2 = 150, then (150 × 2 + 300) / 3 = 200. The count must be raised after this
    // line.
    c.averageLocation = (c.averageLocation * float(c.sampleCount) + unit.position) / float(c.sampleCount + 1);
    ++c.sampleCount;
    c.lastEventTime = currentTime;
    c.lifespan = kCombatLifespan;
    c.changed = true;
    c.metalLost += metal;
    const bool dead = !(unit.health > 0);
    if (dead)
        ++c.unitsLost;
    ky::Json hit = ky::Json::makeObject();
    hit.set("id", unit.id);
    hit.set("spec_id", unit.specId);
    hit.set("army_idx", unit.armyIndex);
    hit.set("built_frac", unit.builtFrac);
    hit.set("health_frac", now);
    hit.set("metal_lost", metal);
    hit.set("dead", dead);
    // One entry per hit, so a unit hit several times between messages is listed several times.
    c.damagedEntities.push_back(hit);
}

// ---- Counts' owners -----------------------------------------------------------------

void WatchList::setSelectionCounts(UnitCounts counts)
{
    // At most one entry is kept; the vector being empty means that no selection has been set yet.
    selectionCounts.clear();
    selectionCounts.push_back(std::move(counts));
}

bool WatchList::setSelectionGroup(uint64_t group, UnitCounts counts)
{
    if (group > kMaxGroupNumber) {
        KY_LOG(Error) << "client::WatchList::setSelectionGroup: group " << group << " is above "
                      << kMaxGroupNumber << "; refused";
        return false;
    }
    // The counts may arrive with the flag already cleared; setting it makes sure the replaced
    // group is sent, even when it is now empty.
    counts.changed = true;
    selectionGroups[group] = std::move(counts);
    return true;
}

// ---- The per-frame step and the sends ---------------------------------------------

void WatchList::update(UIBridge* bridge, float t, bool playerHasArmy, bool worldView, int32_t focusPlanetId)
{
    // Without a bridge only the displayed time moves. The latest time and the pending state stay,
    // to be sent once a bridge is there.
    if (!bridge) {
        currentTime = t;
        return;
    }
    update([bridge](const ky::Json& m) { bridge->sendJsonMessage(m); }, t, playerHasArmy, worldView,
           focusPlanetId);
}

void WatchList::update(const Send& send, float t, bool playerHasArmy, bool worldView, int32_t focusPlanetId)
{
    currentTime = t;
    // Also taken when t equals the latest time, as in a pause. Nothing but the counts goes out
    // here, and without the flush interval; their changed flags prevent repeats.
    if (!(t > latestTime)) {
        // Paused, or showing the past.
        if (!playerHasArmy) {
            sendSelectionGroupCounts(send);
            sendSelectionCounts(send, worldView, focusPlanetId);
        }
        return;
    }
    latestTime = t;
    // After a flush at 5.00, a frame at 5.06 sends nothing and one at 5.12 flushes. Whatever
    // gathers in between waits in the pending state.
    if (!(t - lastFlushTime >= kFlushInterval))
        return;
    lastFlushTime = t;
    sendWatchList(send);
    sendCombatList(send);
    sendBuiltSpecList(send);
    sendSelectionGroupCounts(send);
    sendSelectionCounts(send, worldView, focusPlanetId);
    sendIdleUnitCounts(send, worldView, focusPlanetId);
}

ky::Json WatchList::unitTypesToJson(const UnitTypeSet& types)
{
    ky::Json a = ky::Json::makeArray();
    // Highest word first. The cast through uint32_t keeps just 32 bits, and the signed result
    // makes a word with its top bit set negative: bit 31 alone ends the array with -2147483648.
    a.push_back(int32_t(uint32_t(types.hi >> 32)));
    a.push_back(int32_t(uint32_t(types.hi)));
    a.push_back(int32_t(uint32_t(types.lo >> 32)));
    a.push_back(int32_t(uint32_t(types.lo)));
    return a;
}

ky::Json WatchList::alertToJson(const Alert& a)
{
    ky::Json o = ky::Json::makeObject();
    o.set("id", a.id);
    o.set("watch_type", a.watchType);
    o.set("unit_types", unitTypesToJson(a.unitTypes));
    if (!a.payloadTypes.empty())
        o.set("payload_types", unitTypesToJson(a.payloadTypes));
    o.set("location", xyz(a.location));
    o.set("planet_id", a.planetId);
    o.set("army_id", a.armyId);
    o.set("spec_id", a.specId);
    o.set("magnitude", a.magnitude);
    o.set("is_allied", a.allied);
    o.set("is_hostile", a.hostile);
    o.set("energy_requirement_met", a.energyRequirementMet);
    o.set("ammo_count", a.ammoCount);
    o.set("max_ammo_count", a.maxAmmoCount);
    return o;
}

void WatchList::sendWatchList(const Send& send)
{
    if (pendingAlerts.empty())
        return;
    ky::Json list = ky::Json::makeArray();
    for (const auto& [key, alert] : pendingAlerts)
        list.push_back(alertToJson(alert));
    // Cleared before the send, so an alert raised while the message is being handled is kept for
    // the next flush.
    pendingAlerts.clear();
    ky::Json m = makeUIMessage("watch_list");
    m.set("list", list);
    send(m);
}

void WatchList::sendCombatList(const Send& send)
{
    if (combats.empty())
        return;
    ky::Json list = ky::Json::makeArray();
    for (auto& [planet, planetCombats] : combats)
        for (Combat& c : planetCombats) {
            // An expired combat is not announced as over; the message carries its last event time
            // and lifespan instead.
            if (!c.changed)
                continue;
            ky::Json o = ky::Json::makeObject();
            o.set("combat_id", c.combatId);
            o.set("planet_id", c.planetId);
            o.set("last_location", xyz(c.lastLocation));
            o.set("average_location", xyz(c.averageLocation));
            o.set("last_event_time", c.lastEventTime);
            o.set("lifespan", c.lifespan);
            o.set("units_lost", c.unitsLost);
            o.set("metal_lost", c.metalLost);
            o.set("damaged_entities", c.damagedEntities);
            list.push_back(o);
            c.changed = false;
            // Each message lists only the damage since the one before.
            c.damagedEntities = ky::Json::makeArray();
        }
    if (list.size() == 0)
        return;
    ky::Json m = makeUIMessage("combat_list");
    m.set("list", list);
    send(m);
}

void WatchList::sendBuiltSpecList(const Send& send)
{
    if (!builtSpecsChanged)
        return;
    builtSpecsChanged = false;
    if (builtSpecs.empty())
        return;
    // The message carries the whole set each time, not just the specs added since the last one.
    ky::Json list = ky::Json::makeArray();
    for (const std::string& spec : builtSpecs)
        list.push_back(spec);
    ky::Json m = makeUIMessage("built_spec_list");
    m.set("list", list);
    send(m);
}

void WatchList::sendSelectionGroupCounts(const Send& send)
{
    ky::Json list = ky::Json::makeArray(selectionGroups.size());
    bool any = false;
    for (auto& [group, counts] : selectionGroups) {
        if (!counts.changed)
            continue;
        counts.changed = false;
        // The position in the list is the group number. An unchanged group is not written, so a
        // gap there means no news, not an empty group.
        list.set(group, counts.toJson());
        any = true;
    }
    if (!any)
        return;
    ky::Json m = makeUIMessage("selection_group_counts");
    m.set("list", list);
    send(m);
}

void WatchList::sendSelectionCounts(const Send& send, bool worldView, int32_t focusPlanetId)
{
    // The flag is cleared only when the message goes out, so a change made while there is no world
    // view is sent once there is one.
    if (!worldView || selectionCounts.empty() || !selectionCounts.back().changed)
        return;
    selectionCounts.back().changed = false;
    ky::Json m = makeUIMessage("selection_instance_counts");
    m.set("counts", selectionCounts.back().toJson());
    m.set("focus_planet_id", focusPlanetId);
    send(m);
}

void WatchList::sendIdleUnitCounts(const Send& send, bool worldView, int32_t focusPlanetId)
{
    if (!worldView)
        return;
    ky::Json fabber = ky::Json::makeObject(), factory = ky::Json::makeObject();
    bool any = false;
    for (auto [map, out] : {std::pair{&idleFabbers, &fabber}, std::pair{&idleFactories, &factory}})
        for (auto& [planet, counts] : *map) {
            if (!counts.changed)
                continue;
            // A planet whose last idle unit left keeps its entry and was marked changed by the
            // removal, so its zero counts are sent once and the page can drop the old number.
            counts.changed = false;
            out->set(std::to_string(planet), counts.toJson());
            any = true;
        }
    if (!any)
        return;
    // Both objects are present even if only one has news; a planet absent from them has not
    // changed.
    ky::Json m = makeUIMessage("idle_unit_counts");
    m.set("fabber", fabber);
    m.set("factory", factory);
    m.set("focus_planet_id", focusPlanetId);
    send(m);
}

}  // namespace client
