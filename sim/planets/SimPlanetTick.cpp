// The per-tick life of a SimPlanet: impacts, destruction and respawn, its
// damage volumes and fires, the rolling refresh of its armed units'
// nearby-target lists, and the set of what is on it.
#include <algorithm>
#include <cmath>

#include "history/PlanetHistory.h"
#include "ky/Fatal.h"
#include "ky/Log.h"
#include "ky/Quat.h"
#include "ky/Random.h"
#include "ky/Saturate.h"
#include "physics/celestial/CelestialBody.h"
#include "physics/celestial/CelestialSystem.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "sim/armies/SimArmy.h"
#include "sim/components/DamageVolume.h"
#include "sim/components/FireManager.h"
#include "sim/entities/SimAudioVisualEffect.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/ReconDatabase.h"
#include "sim/units/ReconRecord.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimServices.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"
#include "trelproto/records/PlanetConfig.h"
#include "trelproto/records/SimResumeState.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/threads/ParallelChunks.h"

namespace {

constexpr int32_t kSelfGuidedDeathDelayMs = 670;
constexpr int32_t kHitDeathDelayMs = 2000;
constexpr int32_t kExplosionLifeMs = 25000;
constexpr const char* kPlanetExplosion = "/qv/effects/specs/planet_explosion_ent.json";
constexpr const char* kMeteorExplosion = "/qv/effects/specs/meteor_impact_explosion_ent.json";
constexpr const char* kMeteorExplosionAlt = "/qv/effects/specs/meteor_impact_explosion_alt_ent.json";
constexpr const char* kTitanExplosion = "/qv/effects/specs/titan_structure_impact_explosion_ent.json";

// The nearby-target refresh cuts a bucket's tree this many steps below its
// root, into at most 64 subtrees that walk their pairs apart over the
// driver: enough to keep eight threads busy when the subtrees differ.
constexpr int kRefreshSplitDepth = 6;

// The unit that owns a body, or null.
SimUnit* ownerUnit(const DynamicObj* body)
{
    SimEntity* owner = static_cast<SimEntity*>(body->owner());
    return owner ? owner->asUnit() : nullptr;
}

// The refresh's pairs read the table of bodies at scattered slots: each is
// fetched this many pairs ahead of its turn.
constexpr size_t kSlotAhead = 8;
// The table of bodies pays for its reads of every unit of the planet when a
// refresh's pairs meet each unit's body this many times over.
constexpr size_t kTablePairsPerUnit = 6;
// The copy of the tree of bodies pays for itself, made at two nodes a unit,
// when a refresh's pairs meet each unit's body this many times over.
constexpr size_t kCopyPairsPerUnit = 6;
// Without the table the rule reads a body's owner and then the owning
// unit's recon record, its own block: the refresh fetches each a few bodies
// ahead of the rule's turn.
constexpr size_t kBodyAhead = 16;
constexpr size_t kOwnerAhead = 8;
constexpr size_t kRecordAhead = 4;

void prefetchRuleReads(const DynamicObj* ownerAhead, const DynamicObj* recordAhead)
{
    if (ownerAhead)
        __builtin_prefetch(ownerAhead->owner());
    if (recordAhead)
        if (SimUnit* unit = ownerUnit(recordAhead))
            __builtin_prefetch(unit->reconRecord());
}
// The table is filled from the planet's units with each unit's lines
// fetched this many units ahead, and its recon record's this many.
constexpr size_t kUnitAhead = 16;
constexpr size_t kUnitRecordAhead = 8;
// The units are read over the driver in chunks of this many.
constexpr size_t kUnitChunk = 1024;
// The units are gathered from their map by this many walks over as many
// ranges of ids, advanced in turn: each step of a walk waits on a node of
// the map, and the walks' waits overlap.
constexpr size_t kUnitWalks = 8;

// A watch's finds are sorted by comparisons up to this many, and by their
// ids' bytes from there.
constexpr size_t kRadixFinds = 64;

// A unit's finds join its list with each target's count of references
// fetched a few targets ahead: the targets lie wherever they were allocated.
constexpr size_t kTargetAhead = 8;

void addTargets(SimUnit& unit, const std::vector<NearbyTargetFind>& found)
{
    const size_t n = found.size();
    for (size_t i = 0; i < n; ++i) {
        if (i + kTargetAhead < n)
            __builtin_prefetch(static_cast<const SimEntity*>(found[i + kTargetAhead].unit), 1);
        unit.addNearbyTarget(found[i].unit);
    }
}

// What the nearby-target rule reads of a body the table misses, from the
// body, its owner and the owner's record.
void readRuleBody(DynamicObj* body, NearbyTargetBody& e)
{
    e = NearbyTargetBody{};
    e.body = body;
    SimUnit* unit = ownerUnit(body);
    e.unit = unit;
    if (!unit)
        return;
    e.id = unit->id();
    const ReconRecord* record = unit->reconRecord();
    e.eligible = !unit->isDead() && unit->army() && record;
    e.armyIndex = unit->army() ? unit->army()->index() : 0;
    e.codes = record ? record->flags().firstWord() : 0;
}

// The shortest rotation taking +Z to the direction of v.
ky::Quat<float> fromZTo(const ky::Vec3<float>& v)
{
    const ky::Vec3<float> z{0, 0, 1};
    const ky::Vec3<float> n = ky::normalize(v);
    const float d = ky::dot(z, n);
    if (d < -0.999999f)
        return ky::Quat<float>{1, 0, 0, 0};  // half a turn about +X
    const ky::Vec3<float> c = ky::cross(z, n);
    ky::Quat<float> q{c.x, c.y, c.z, 1 + d};
    const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    return ky::Quat<float>{q.x / len, q.y / len, q.z / len, q.w / len};
}

}  // namespace

void SimPlanet::execute(int32_t from, int32_t to)
{
    SimWorld& w = *world();
    vorl::ProfileScope zone(*w.services->profiler, "SimPlanet::execute");
    PlanetHistory& h = planetHistory();

    if (!h.dead.empty() && h.dead.sample(from)) {
        if (celestialBody_)
            destroyPlanet(to);
        if (!h.respawn.empty() && h.respawn.sample(from))
            respawn(to);
    }
    if (!celestialBody_)
        return;

    const bool imminent = !h.collisionImminent.empty() && h.collisionImminent.sample(from);
    for (size_t i = 0; i < impacts.size();) {
        ImpactData& impact = impacts[i];
        if (impact.state == ImpactData::kImminent) {
            if (!imminent)
                h.collisionImminent.appendStep(&h, kCollisionImminentMask, to, true);
        } else if (impact.state == ImpactData::kHappened) {
            processImpact(from, to, impact);
        }
        if (impacts[i].state == ImpactData::kHandled) {
            impacts.erase(impacts.begin() + ptrdiff_t(i));
            continue;
        }
        ++i;
    }
    if (!celestialBody_)
        return;  // an impact's death has not come yet, but nothing below needs the body gone
    h.selfGuided.appendStep(&h, kSelfGuidedMask, from, celestialBody_->mSelfGuided != 0);

    superviseLaunch(from, imminent);
    updatePlanetWeapon(from, to);

    // Damage volumes, then fires: a blast lights trees the same tick.
    for (ky::Ref<DamageVolume>& v : pendingDamageVolumes)
        damageVolumes.push_back(std::move(v));
    pendingDamageVolumes.clear();
    for (size_t i = 0; i < damageVolumes.size();) {
        ky::Ref<DamageVolume> v = damageVolumes[i];
        v->update(from, to);
        if (v->done)
            damageVolumes.erase(damageVolumes.begin() + ptrdiff_t(i));
        else
            ++i;
    }
    if (fireManager_)
        fireManager_->update(from, to);

    updateNearbyTargets();
}

// --- impacts ----------------------------------------------------------------

void SimPlanet::queueImpact(const ImpactData& impact)
{
    // One entry per impactor body; impacts without one (weapon rounds) each keep their own.
    for (ImpactData& e : impacts) {
        if (impact.impactor && e.impactor == impact.impactor) {
            e = impact;
            return;
        }
    }
    impacts.push_back(impact);
}

void SimPlanet::processImpact(int32_t from, int32_t to, ImpactData& impact)
{
    if (from < impact.time)
        return;
    SimWorld& w = *world();
    PlanetHistory& h = planetHistory();
    SimPlanet* impactor = nullptr;
    for (const ky::Ref<SimPlanet>& p : w.planets)
        if (p->celestialBody_ && p->celestialBody_ == impact.impactor)
            impactor = p.get();
    // The army steering the impactor is credited with what dies.
    const int32_t killer = impactor ? impactor->thrustControlArmyIndex() : -1;

    float spread;
    const bool selfGuided = celestialBody_ && celestialBody_->mSelfGuided;
    if (selfGuided) {
        h.dead.appendStep(&h, kDeadMask, to + kSelfGuidedDeathDelayMs, true);
        spread = 0.67f;
    } else {
        std::vector<const char*> effects;
        const float radius = getRadius();
        if (impactor) {
            const float other = impactor->getRadius();
            if (radius < 0.67f * other) {
                effects.push_back(kPlanetExplosion);
            } else {
                const bool main = radius > other || (radius == other && impactor->id() < id());
                effects.push_back(main ? kMeteorExplosion : kMeteorExplosionAlt);
                effects.push_back(kPlanetExplosion);
            }
        } else {
            effects.push_back(kTitanExplosion);
            effects.push_back(kPlanetExplosion);
        }
        // Attributed to the world's first army; a world without armies shows
        // the explosions for nobody.
        SimArmy* first = w.armies.empty() ? nullptr : w.armies.front().get();
        const ky::Quat<float> orient = fromZTo(impact.position);
        for (const char* path : effects)
            SimAudioVisualEffect::create(&w, path, from, from + kExplosionLifeMs, this, first, impact.position,
                                         orient);
        h.dead.appendStep(&h, kDeadMask, to + kHitDeathDelayMs, true);
        spread = 2.0f;
    }
    killEntitiesOnPlanet(to, killer, spread);
    if (celestialBody_) {
        if (selfGuided) {
            celestialBody_->mOrbitalSpeedMult = 0.25f;
        } else {
            celestialBody_->mOrbitalSpeedMult = 0.5f;
            celestialBody_->setGravWell(celestialBody_->mGravWell);
        }
        celestialBody_->mCollisionChecks = 0;
    }
    impact.state = ImpactData::kHandled;
}

void SimPlanet::killEntitiesOnPlanet(int32_t time, int32_t killer, float spread)
{
    // Counted copies in id order: a removal may free what a raw pointer names.
    std::map<uint32_t, SimEntity*> onPlanet = entities;
    for (const auto& [id, u] : units)
        onPlanet.emplace(id, u);
    std::vector<ky::Ref<SimEntity>> going;
    going.reserve(onPlanet.size());
    const bool keepFeatures = respawns();
    for (const auto& [id, e] : onPlanet) {
        const bool goes = e->asUnit() || e->asProjectile() || e->asDynamicDecal() || (e->asFeature() && !keepFeatures);
        if (goes)
            going.emplace_back(e);
    }
    ky::Random draw = world()->random;  // a copy: the world's sequence stays where it is
    for (const ky::Ref<SimEntity>& e : going) {
        int32_t at = time;
        if (spread > 0) {
            SimUnit* u = e->asUnit();
            const bool commander = u && u->spec() && u->spec()->unit_types.contains(UnitType::Commander);
            if (!commander)
                at = ky::addMsSaturated(time, draw.uniform() * spread * 1000.0f);
        }
        e->removeFromGame(at, killer);
    }
}

void SimPlanet::destroyPlanet(int32_t time)
{
    KY_LOG(Info) << "SimPlanet [" << id() << "] destroyed.";
    SimWorld& w = *world();
    if (celestialBody_) {
        w.starSystem->removeBody(celestialBody_, time);
        celestialBody_ = nullptr;
    }
    for (const ky::Ref<SimArmy>& a : w.armies)
        a->addDestroyedPlanet(this);
    impacts.clear();
    if (!respawns()) {
        if (requestingExecute_) {
            unrequestTick(TickPhase::Execute);
            requestingExecute_ = false;
        }
        return;
    }
    // Respawns follow one another: after every respawn already scheduled.
    int32_t t = time;
    for (const ky::Ref<SimPlanet>& p : w.planets) {
        if (!p->respawns())
            continue;
        const auto& curve = p->planetHistory().respawn;
        if (!curve.empty() && curve.back().value)
            t = std::max(t, curve.back().time);
    }
    const float r = w.random.uniform() + 1.0f;
    const PlanetConfig& c = config();
    const float delay = (c.max_spawn_delay - c.min_spawn_delay) * (r - 1.0f) + c.min_spawn_delay;
    PlanetHistory& h = planetHistory();
    h.respawn.appendStep(&h, kRespawnMask, ky::addMsSaturated(t, delay * 1000.0f), true);
}

void SimPlanet::respawn(int32_t time)
{
    SimWorld& w = *world();
    PlanetHistory& h = planetHistory();
    h.dead.appendStep(&h, kDeadMask, time, false);
    h.respawn.appendStep(&h, kRespawnMask, time, false);
    const PlanetConfig& c = config();
    celestialBody_ = w.starSystem->addBody(int32_t(id()), c.position, c.velocity, c.mass, c.radius, false);
    bindCelestialBody(time, true);
    for (const ky::Ref<SimArmy>& a : w.armies)
        a->addRespawnedPlanet(this);
}

// --- what is on the planet ----------------------------------------------------

ky::AABB SimPlanet::weaponReachBounds(SimUnit& unit)
{
    const UnitCapsule capsule = unit.getWeaponCapsule(ky::Vec3<float>{0, 0, 0});
    ky::AABB box = ky::AABB::empty();
    box.extend(capsule.a);
    box.extend(capsule.b);
    const ky::Vec3<float> r{capsule.radius, capsule.radius, capsule.radius};
    box.min = box.min - r;
    box.max = box.max + r;
    return box;
}

void SimPlanet::addEntity(SimUnit* unit)
{
    units[unit->id()] = unit;
    // Arriving again takes a fresh draw: never two memberships.
    removeBucketLeaf(*unit);
    const UnitCapsule capsule = unit->getWeaponCapsule(ky::Vec3<float>{0, 0, 0});
    if (!(capsule.radius > 0) || !unit->hasDefaultAutoWeaponTask())
        return;
    SimWorld& w = *world();
    const int32_t bucket = int32_t(w.random.next() % uint32_t(kNearbyTargetBuckets));
    NearbyTargetBucket& b = nearbyTargetBuckets[bucket];
    auto watch = std::make_unique<NearbyTargetWatch>();
    watch->id = unit->id();
    watch->unit = unit;
    watch->bucket = bucket;
    watch->leaf = b.tree.insert(weaponReachBounds(*unit), watch.get(), ~0u);
    b.units.push_back(watch.get());
    watches_[unit->id()] = std::move(watch);
}

void SimPlanet::removeEntity(SimUnit* unit)
{
    units.erase(unit->id());
    entities.erase(unit->id());
    removeBucketLeaf(*unit);
}

void SimPlanet::updateNearbyTargetBounds(SimUnit& unit, const ky::AABB& box)
{
    auto it = watches_.find(unit.id());
    if (it != watches_.end())
        nearbyTargetBuckets[it->second->bucket].tree.update(it->second->leaf, box);
}

void SimPlanet::removeBucketLeaf(SimUnit& unit) { leaveBucket(unit.id()); }

void SimPlanet::writeNearbyTargetState(SimResumeState& s) const
{
    s.nearby_planets.push_back(id());
    s.nearby_next_buckets.push_back(uint32_t(nextBucket));
    for (int32_t b = 0; b < kNearbyTargetBuckets; ++b)
        for (const NearbyTargetWatch* watch : nearbyTargetBuckets[b].units) {
            // One that left without telling the planet is dropped unread.
            auto it = units.find(watch->id);
            if (it == units.end() || it->second != watch->unit)
                continue;
            s.nearby_watch_planets.push_back(id());
            s.nearby_watch_buckets.push_back(uint32_t(b));
            s.nearby_watch_units.push_back(watch->id);
        }
    for (const auto& [unitId, unit] : units)
        for (const ky::Ref<SimUnit>& target : unit->nearbyTargets()) {
            // A retired target is in no save: no loaded game can hold it,
            // and no search takes a dead unit.
            if (target->isRetired())
                continue;
            s.nearby_list_units.push_back(unitId);
            s.nearby_list_targets.push_back(target->id());
        }
}

bool SimPlanet::takeNearbyTargetState(const SimResumeState& s)
{
    const size_t planets = std::min(s.nearby_planets.size(), s.nearby_next_buckets.size());
    size_t at = planets;
    for (size_t i = 0; i < planets; ++i)
        if (s.nearby_planets[i] == id())
            at = i;
    if (at == planets)
        return false;
    nextBucket = int32_t(s.nearby_next_buckets[at] % uint32_t(kNearbyTargetBuckets));
    // The buckets the units joined on arrival make way for the recorded ones.
    std::vector<uint32_t> joined;
    for (const auto& [unitId, watch] : watches_)
        joined.push_back(unitId);
    for (uint32_t unitId : joined)
        leaveBucket(unitId);
    auto join = [this](SimUnit& unit, int32_t bucket) {
        NearbyTargetBucket& b = nearbyTargetBuckets[bucket];
        auto watch = std::make_unique<NearbyTargetWatch>();
        watch->id = unit.id();
        watch->unit = &unit;
        watch->bucket = bucket;
        watch->leaf = b.tree.insert(weaponReachBounds(unit), watch.get(), ~0u);
        b.units.push_back(watch.get());
        watches_[unit.id()] = std::move(watch);
    };
    auto armed = [](SimUnit& unit) {
        return unit.getWeaponCapsule(ky::Vec3<float>{0, 0, 0}).radius > 0 && unit.hasDefaultAutoWeaponTask();
    };
    const size_t watches =
        std::min({s.nearby_watch_planets.size(), s.nearby_watch_buckets.size(), s.nearby_watch_units.size()});
    for (size_t i = 0; i < watches; ++i) {
        if (s.nearby_watch_planets[i] != id())
            continue;
        const uint32_t unitId = s.nearby_watch_units[i];
        auto it = units.find(unitId);
        // A wreck keeps its place until its bucket's refresh drops it, as
        // it did in the saved game.
        if (it == units.end() || watches_.count(unitId) || s.nearby_watch_buckets[i] >= uint32_t(kNearbyTargetBuckets)) {
            KY_LOG(Error) << "SimPlanet [" << id() << "]: the loaded game's nearby-target watch of unit [" << unitId
                          << "] names no unit of the planet or no bucket; skipped";
            continue;
        }
        join(*it->second, int32_t(s.nearby_watch_buckets[i]));
    }
    for (const auto& [unitId, unit] : units)
        if (!watches_.count(unitId) && armed(*unit)) {
            KY_LOG(Error) << "SimPlanet [" << id() << "]: the loaded game's nearby-target state misses armed unit ["
                          << unitId << "]; it joins bucket " << unitId % uint32_t(kNearbyTargetBuckets);
            join(*unit, int32_t(unitId % uint32_t(kNearbyTargetBuckets)));
        }
    for (const auto& [unitId, unit] : units)
        unit->clearNearbyTargets();
    const size_t entries = std::min(s.nearby_list_units.size(), s.nearby_list_targets.size());
    for (size_t i = 0; i < entries; ++i) {
        auto owner = units.find(s.nearby_list_units[i]);
        if (owner == units.end())
            continue;  // another planet's unit
        SimEntity* e = world()->getEntity(s.nearby_list_targets[i]);
        if (SimUnit* target = e ? e->asUnit() : nullptr)
            owner->second->addNearbyTarget(target);
        else
            KY_LOG(Error) << "SimPlanet [" << id() << "]: the loaded game's nearby-target list of unit ["
                          << s.nearby_list_units[i] << "] names entity [" << s.nearby_list_targets[i]
                          << "], which is no unit; skipped";
    }
    return true;
}

void SimPlanet::leaveBucket(uint32_t unitId)
{
    auto it = watches_.find(unitId);
    if (it == watches_.end())
        return;
    NearbyTargetWatch* watch = it->second.get();
    NearbyTargetBucket& b = nearbyTargetBuckets[watch->bucket];
    b.tree.remove(watch->leaf);
    auto m = std::find(b.units.begin(), b.units.end(), watch);
    if (m != b.units.end())
        b.units.erase(m);
    watches_.erase(it);
}

int32_t SimPlanet::bucketOf(const SimUnit& unit) const { return bucketOf(unit.id()); }

int32_t SimPlanet::bucketOf(uint32_t unitId) const
{
    auto it = watches_.find(unitId);
    return it == watches_.end() ? -1 : it->second->bucket;
}

const std::vector<ky::Ref<SimUnit>>& SimPlanet::nearbyTargets(const SimUnit& unit) const
{
    return unit.nearbyTargets();
}

bool SimPlanet::isNearbyTarget(NearbyTargetWatch& watch, SimUnit& other) const
{
    SimUnit& watcher = *watch.unit;
    if (&other == &watcher || other.isDead() || !watcher.army() || !other.army())
        return false;
    const uint32_t mine = watcher.army()->index();
    const uint32_t theirs = other.army()->index();
    if (mine == theirs)
        return false;
    const std::vector<DiplomaticState>& table = watcher.army()->diplomacy;
    if (theirs < table.size() && table[theirs] != DiplomaticState::Hostile)
        return false;
    // The unit's own record is the one the recon database holds for it.
    const ReconRecord* record = other.reconRecord();
    if (!record)
        return false;
    const uint32_t code = record->code(int32_t(mine));
    return (code & kReconRadarBit) != 0 || reconLevel(code) == kReconInSight;
}

bool SimPlanet::isNearbyTarget(const NearbyTargetWatch& watch, const NearbyTargetBody& other)
{
    if (other.unit == watch.unit || !other.eligible || !watch.army)
        return false;
    const uint32_t mine = watch.armyIndex;
    const uint32_t theirs = other.armyIndex;
    if (mine == theirs)
        return false;
    const std::vector<DiplomaticState>& table = watch.army->diplomacy;
    if (theirs < table.size() && table[theirs] != DiplomaticState::Hostile)
        return false;
    // Armies past the first eight keep their codes in the record's words.
    const uint32_t code =
        mine < 8 ? (other.codes >> (4 * mine)) & 0xFu : other.unit->reconRecord()->code(int32_t(mine));
    return (code & kReconRadarBit) != 0 || reconLevel(code) == kReconInSight;
}

void SimPlanet::tabulateRefreshBodies(vorl::AsyncParallelForDriver* driver)
{
    refreshUnits_.clear();
    if (!units.empty()) {
        // The walks' ranges split the ids from the first to the last evenly.
        const uint64_t lowest = units.begin()->first;
        const uint64_t span = uint64_t(units.rbegin()->first) - lowest + 1;
        std::map<uint32_t, SimUnit*>::const_iterator at[kUnitWalks], end[kUnitWalks];
        for (size_t k = 0; k < kUnitWalks; ++k) {
            at[k] = units.lower_bound(uint32_t(lowest + span * k / kUnitWalks));
            end[k] = k + 1 < kUnitWalks ? units.lower_bound(uint32_t(lowest + span * (k + 1) / kUnitWalks)) : units.end();
        }
        for (bool going = true; going;) {
            going = false;
            for (size_t k = 0; k < kUnitWalks; ++k)
                if (at[k] != end[k]) {
                    if (at[k]->second)
                        refreshUnits_.push_back(at[k]->second);
                    ++at[k];
                    going = true;
                }
        }
    }
    // Each unit's reads go to its own place, over the driver when there is
    // one, and the table then takes them in the units' order.
    const size_t n = refreshUnits_.size();
    refreshReads_.resize(n);
    auto read = [this](size_t, size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            if (i + kUnitAhead < end)
                refreshUnits_[i + kUnitAhead]->prefetchNearbyTable();
            if (i + kUnitRecordAhead < end)
                if (const ReconRecord* record = refreshUnits_[i + kUnitRecordAhead]->reconRecord())
                    record->flags().prefetchFirstWord();
            SimUnit* unit = refreshUnits_[i];
            NearbyTargetBody& e = refreshReads_[i];
            e = NearbyTargetBody{};
            // A unit makes its body with itself as the owner, which a body
            // keeps for life: the unit's body is the one the pairs know it by.
            e.body = unit->dynamicObj();
            if (!e.body)
                continue;
            e.unit = unit;
            e.id = unit->id();
            const ReconRecord* record = unit->reconRecord();
            e.eligible = !unit->isDead() && unit->army() && record;
            e.armyIndex = unit->army() ? unit->army()->index() : 0;
            e.codes = record ? record->flags().firstWord() : 0;
        }
    };
    SimWorld& w = *world();
    w.inParallelSection.store(true, std::memory_order_relaxed);
    forEachChunk(driver, n, kUnitChunk, read);
    w.inParallelSection.store(false, std::memory_order_relaxed);
    size_t slots = 16;
    int bits = 4;
    while (slots < 2 * n + 1) {
        slots *= 2;
        ++bits;
    }
    refreshBodies_.assign(slots, NearbyTargetBody{});
    refreshBodyShift_ = 64 - bits;
    const size_t mask = slots - 1;
    for (const NearbyTargetBody& e : refreshReads_) {
        if (!e.body)
            continue;
        size_t s = refreshBodySlot(e.body);
        while (refreshBodies_[s].body && refreshBodies_[s].body != e.body)
            s = (s + 1) & mask;
        refreshBodies_[s] = e;
    }
}

void SimPlanet::orderFound(std::vector<NearbyTargetFind>& found, std::vector<NearbyTargetFind>& scratch)
{
    const size_t n = found.size();
    if (n < kRadixFinds) {
        std::sort(found.begin(), found.end(),
                  [](const NearbyTargetFind& a, const NearbyTargetFind& b) { return a.id < b.id; });
        return;
    }
    // A long list is sorted by its ids' bytes from the lowest, each byte
    // in one stable pass, passing over the bytes all its ids share: the
    // comparisons of a sort mostly guess wrong. Finds of one id hold one
    // unit, so whatever order they take the list is the same.
    uint32_t all = ~0u, any = 0;
    for (const NearbyTargetFind& f : found) {
        all &= f.id;
        any |= f.id;
    }
    const uint32_t varying = all ^ any;
    scratch.resize(n);
    NearbyTargetFind* from = found.data();
    NearbyTargetFind* to = scratch.data();
    for (int shift = 0; shift < 32; shift += 8) {
        if (((varying >> shift) & 0xFFu) == 0)
            continue;
        size_t start[256] = {};
        for (size_t i = 0; i < n; ++i)
            ++start[(from[i].id >> shift) & 0xFFu];
        size_t sum = 0;
        for (size_t& s : start) {
            const size_t count = s;
            s = sum;
            sum += count;
        }
        for (size_t i = 0; i < n; ++i)
            to[start[(from[i].id >> shift) & 0xFFu]++] = from[i];
        std::swap(from, to);
    }
    if (from != found.data())
        std::copy(from, from + n, found.data());
}

void SimPlanet::takeFoundUnlessFirst(NearbyTargetWatch& watch, std::vector<NearbyTargetFind>& found)
{
    // A unit whose list already holds its tick takes its answers there and
    // then: they join its own list alone.
    SimUnit& unit = *watch.unit;
    if (unit.takesTickForFirstTarget())
        return;
    addTargets(unit, found);
    found.clear();
}

void SimPlanet::gatherNearbyTargets(NearbyTargetBucket& b, vorl::AsyncParallelForDriver* driver)
{
    // Each subtree of the bucket's tree walks its pairs with the tree of
    // bodies on its own, over the driver: every watch lies in one subtree
    // and meets its bodies in that tree's order whichever walk finds them,
    // and the rule only reads.
    SimWorld& w = *world();
    for (size_t i = 0; i < b.units.size(); ++i)
        refreshFound_[i].clear();
    // Alone on this thread the walk takes the tree whole: the walks of
    // small subtrees each start again from the root of the tree of bodies.
    b.tree.subtreesAt(driver ? kRefreshSplitDepth : 0, refreshTops_);
    if (refreshWalks_.size() < refreshTops_.size())
        refreshWalks_.resize(refreshTops_.size());
    auto walk = [this, &b](size_t, size_t begin, size_t end) {
        for (size_t t = begin; t < end; ++t)
            gatherBelow(b, refreshTops_[t], refreshWalks_[t]);
    };
    w.inParallelSection.store(true, std::memory_order_relaxed);
    forEachChunk(driver, refreshTops_.size(), 1, walk);
    w.inParallelSection.store(false, std::memory_order_relaxed);
}

void SimPlanet::gatherBelow(NearbyTargetBucket& b, const ky::SwizzleTreeCore::Node* top, RefreshWalk& walk)
{
    // The walk only gathers the pairs; the rule then runs over them in the
    // walk's order, over the refresh's table of bodies when it has one.
    std::vector<std::pair<NearbyTargetWatch*, DynamicObj*>>& pairs = walk.pairs;
    pairs.clear();
    walk.watches.clear();
    auto gather = [&pairs](NearbyTargetWatch* watch, DynamicObj* obj) { pairs.emplace_back(watch, obj); };
    if (refreshCopied_)
        b.tree.forEachOverlappingPair(refreshBodyTree_, gather, top);
    else
        b.tree.forEachOverlappingPair(physics_->tree(), gather, top);
    // The pairs come in the order the walk pairs them with each watch: the
    // first kept is the watch's first target there.
    auto keep = [this, &walk](NearbyTargetWatch* watch, DynamicObj* obj, SimUnit* other, uint32_t otherId) {
        std::vector<NearbyTargetFind>& found = refreshFound_[watch->slot];
        if (found.empty()) {
            walk.watches.push_back(watch);
            refreshEarliest_[watch->slot] = obj;
        }
        found.push_back({other, otherId});
    };
    const size_t n = pairs.size();
    if (refreshTabled_) {
        NearbyTargetBody unlisted;
        for (size_t i = 0; i < n; ++i) {
            if (i + kSlotAhead < n)
                __builtin_prefetch(&refreshBodies_[refreshBodySlot(pairs[i + kSlotAhead].second)]);
            auto [watch, obj] = pairs[i];
            const NearbyTargetBody* other = refreshBody(obj);
            if (!other) {
                readRuleBody(obj, unlisted);
                other = &unlisted;
            }
            if (isNearbyTarget(*watch, *other))
                keep(watch, obj, other->unit, other->id);
        }
    } else {
        // Without the table the bodies and their owners are fetched a few
        // pairs ahead of their turn.
        for (size_t i = 0; i < n; ++i) {
            if (i + kBodyAhead < n)
                __builtin_prefetch(pairs[i + kBodyAhead].second);
            prefetchRuleReads(i + kOwnerAhead < n ? pairs[i + kOwnerAhead].second : nullptr,
                              i + kRecordAhead < n ? pairs[i + kRecordAhead].second : nullptr);
            auto [watch, obj] = pairs[i];
            SimUnit* other = ownerUnit(obj);
            if (other && isNearbyTarget(*watch, *other))
                keep(watch, obj, other, other->id());
        }
    }
    for (NearbyTargetWatch* watch : walk.watches) {
        orderFound(refreshFound_[watch->slot], walk.scratch);
        takeFoundUnlessFirst(*watch, refreshFound_[watch->slot]);
    }
}

void SimPlanet::takeFirstTargets(NearbyTargetBucket& b)
{
    // A unit's first target takes its execute tick, which puts it in the
    // execute list if it is not there yet: those first targets come in the
    // order of a pair walk that descends both trees at once, the order of
    // their first kept pairs in it. Each list is in target id order: the
    // pairs come in an order of the two trees' shapes, which a game rebuilt
    // from a save does not share, and a weapon's choice of target follows
    // its list's order.
    const size_t n = b.units.size();
    std::vector<size_t>& first = refreshFirst_;
    first.clear();
    for (size_t i = 0; i < n; ++i)
        if (!refreshFound_[i].empty())
            first.push_back(i);
    if (first.size() > 1) {
        // Each one's place in that walk, as the steps the walk takes down to
        // its first pair, in order of the steps.
        if (refreshKeys_.size() < n)
            refreshKeys_.resize(n);
        for (size_t i : first) {
            KY_CHECK(refreshEarliest_[i]->treeLeaf != nullptr);
            ky::SwizzleTreeCore::pairWalkKey(b.units[i]->leaf, refreshEarliest_[i]->treeLeaf, refreshKeys_[i]);
        }
        std::sort(first.begin(), first.end(), [this](size_t x, size_t y) { return refreshKeys_[x] < refreshKeys_[y]; });
    }
    for (size_t i : first) {
        SimUnit& unit = *b.units[i]->unit;
        addTargets(unit, refreshFound_[i]);
        refreshFound_[i].clear();
    }
}

void SimPlanet::updateNearbyTargets()
{
    SimWorld& w = *world();
    vorl::ProfileScope zone(*w.services->profiler, "SimPlanet::execute update nearby targets");
    NearbyTargetBucket& b = nearbyTargetBuckets[nextBucket];
    // The lists of the bucket start over. A watcher the unit set no longer
    // names has left without telling the planet (retired, torn down): it
    // leaves the bucket unread. The others' boxes follow their units.
    size_t kept = 0;
    for (size_t i = 0; i < b.units.size(); ++i) {
        NearbyTargetWatch* watch = b.units[i];
        const uint32_t id = watch->id;
        auto it = units.find(id);
        if (it == units.end() || it->second != watch->unit) {
            b.tree.remove(watch->leaf);
            watches_.erase(id);
            continue;
        }
        watch->slot = kept;
        b.units[kept++] = watch;
        watch->unit->clearNearbyTargets();
        watch->army = watch->unit->army();
        watch->armyIndex = watch->army ? watch->army->index() : 0;
        const ky::AABB box = weaponReachBounds(*watch->unit);
        if (!(box.min == watch->leaf->box.min) || !(box.max == watch->leaf->box.max))
            b.tree.update(watch->leaf, box);
    }
    b.units.resize(kept);
    vorl::AsyncParallelForDriver* driver = w.multithreaded ? w.services->parallelFor : nullptr;
    if (physics_ && !b.units.empty()) {
        if (refreshFound_.size() < kept) {
            refreshFound_.resize(kept);
            refreshEarliest_.resize(kept);
        }
        // The last refresh's pairs tell whether this one's pay for the table:
        // the buckets are alike, and either way every list is the same.
        refreshTabled_ = refreshPairs_ >= kTablePairsPerUnit * units.size();
        if (refreshTabled_)
            tabulateRefreshBodies(driver);
        // Either walk finds the same pairs in the same order.
        refreshCopied_ = refreshPairs_ >= kCopyPairsPerUnit * units.size();
        if (refreshCopied_)
            refreshBodyTree_.assign(physics_->tree());
        gatherNearbyTargets(b, driver);
        refreshPairs_ = 0;
        for (size_t t = 0; t < refreshTops_.size(); ++t)
            refreshPairs_ += refreshWalks_[t].pairs.size();
        takeFirstTargets(b);
    }
    nextBucket = (nextBucket + 1) % kNearbyTargetBuckets;
}
