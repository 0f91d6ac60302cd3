#include "ai/strategy/InfluenceMap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "ai/AIBrain.h"
#include "ai/AIZone.h"
#include "ai/PlanetManager.h"
#include "ai/PlanetUtilities.h"
#include "ai/strategy/StrategicManager.h"
#include "history/ArmyHistory.h"
#include "history/EntityHistory.h"
#include "history/PlanetHistory.h"
#include "ky/Log.h"
#include "physics/world/PhysicsWorld.h"
#include "physics/celestial/CelestialBody.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/OrderSupport.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/Buildable.h"
#include "sim/units/ReconDatabase.h"
#include "sim/units/ReconObservability.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"
#include "vorl/geometry/GeometricTests.h"

namespace {

constexpr float kRadarOnlyRadius = 5.0f;
constexpr float kWatchRadius = 1.0f;       // the sphere an ally must observe at a remembered spot
constexpr float kMoveThresholdSq = 16.0f;  // a Mobile item's leaf moves after 4 units
constexpr int32_t kLostHoldMs = 240000;    // a lost Mobile item keeps full weight this long
constexpr int32_t kLostFadeMs = 60000;     // then fades to nothing over this
constexpr float kOuterMargin = 400.0f;     // the planet's outer radius above the built radius
constexpr int kSight = 1, kRadar = 0;      // ReconDatabase::isVisibleToArmies modes

bool hasType(const SimUnit& unit, UnitType type)
{
    return unit.spec() && unit.spec()->unit_types.contains(type);
}

bool isLandAirNaval(const SimUnit& unit)
{
    return hasType(unit, UnitType::Land) || hasType(unit, UnitType::Air) || hasType(unit, UnitType::Naval);
}

uint64_t fnv1a(float value)
{
    if (value == 0.0f)
        value = 0.0f;  // -0 keys as 0
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    uint64_t h = 0xcbf29ce484222325ull;
    for (int i = 0; i < 4; ++i) {
        h ^= (bits >> (8 * i)) & 0xffu;
        h *= 0x100000001b3ull;
    }
    return h;
}

void setBox(ky::AABB& box, const ky::Vec3<float>& p, float r)
{
    box.min = {p.x - r, p.y - r, p.z - r};
    box.max = {p.x + r, p.y + r, p.z + r};
}

ky::AABB boxOf(const InfluenceItem& item)
{
    ky::AABB box;
    setBox(box, item.position, item.radius);
    return box;
}

void fromSpec(InfluenceItem& item, AIBrain& brain, const SimUnit& unit)
{
    if (!unit.spec())
        return;
    const AISpecInfo& info = brain.getSpecInfo(unit.spec());
    item.threat = info.values;
    item.radius = info.influenceRadius;
}

float sumOf(const ThreatValues& values, InfluenceType type)
{
    if (type == InfluenceType::All) {
        float s = 0;
        for (float v : values)
            s += v;
        return s;
    }
    const uint32_t t = static_cast<uint32_t>(type);
    return t < kInfluenceTypeCount ? values[t] : 0.0f;
}

}  // namespace

float InfluenceItem::value(InfluenceType type) const { return sumOf(threat, type); }

InfluenceMap::InfluenceMap(StrategicManager* owner)
    : brain(owner->brain()), owner(owner), planetManager(owner->planetManager()),
      cellSums(size_t(DirectionGrid::kCellCount))
{
    for (int32_t c = 0; c < DirectionGrid::kCellCount; ++c) {
        CellSums& cs = cellSums[size_t(c)];
        cs.cosCone = std::cos(double(grid.cellAngle(c)));
        cs.sinCone = std::sin(double(grid.cellAngle(c)));
    }
    ownArmyIndex = int32_t(brain->army()->index());
    if (ReconDatabase* db = brain->world()->reconDatabase.get()) {
        listenerHandle = db->getArmyRecon(ownArmyIndex).addListener(
            [this](ArmyRecon& recon) { onReconChange(recon.changedIds()); });
    }
}

InfluenceMap::~InfluenceMap()
{
    if (listenerHandle != 0) {
        if (ReconDatabase* db = brain->world()->reconDatabase.get()) {
            if (ArmyRecon* recon = db->findArmyRecon(ownArmyIndex))
                recon->removeListener(listenerHandle);
        }
    }
    threatsForAreaCache.clear();
    threatsInAreaCache.clear();
    sumsCache.clear();
    tree.clear();
    grid.clear();
    for (const ky::Ref<InfluenceItem>& item : items_)
        item->leaf = nullptr;
    items_.clear();
}

SimPlanet* InfluenceMap::planet() const { return planetManager->planet(); }

InfluenceItem* InfluenceMap::findItem(const SimUnit* unit) const
{
    for (const ky::Ref<InfluenceItem>& item : items_) {
        if (item->unit.get() == unit)
            return item.get();
    }
    return nullptr;
}

bool InfluenceMap::isAllied(const SimArmy* army) const
{
    return army && brain->army()->isAlliedWith(army->index());
}

bool InfluenceMap::isHostile(const SimArmy* army) const
{
    return army && brain->army()->isHostileTo(army->index());
}

bool InfluenceMap::passesFilter(const SimArmy* army, int32_t state) const
{
    if (state == int32_t(DiplomaticState::Hostile))
        return isHostile(army);
    if (state == int32_t(DiplomaticState::Allied))
        return isAllied(army);
    return army && army != brain->army() && brain->army()->hasDiplomaticState(army->index(), DiplomaticState(state));
}

void InfluenceMap::buildAllies()
{
    allies.clear();
    const SimWorld& world = *brain->world();
    for (const ky::Ref<SimArmy>& a : world.armies) {
        if (a.get() != brain->army() && brain->army()->isAlliedWithOther(a->index()))
            allies.push_back(int32_t(a->index()));
    }
}

bool InfluenceMap::watchedByAllies(const ky::Vec3<float>& position, int mode) const
{
    const ReconDatabase* db = brain->world()->reconDatabase.get();
    return db && db->isVisibleToArmies(ownArmyIndex, int32_t(planet()->id()), allies, mode, position, kWatchRadius);
}

// ---------------------------------------------------------------------------
// Maintenance

InfluenceItem* InfluenceMap::addItem(SimUnit* unit, int32_t time)
{
    const uint32_t code = observabilityCode(unit, uint32_t(ownArmyIndex));
    const bool inSight = reconLevel(code) == kReconInSight;
    if (inSight && unit->isDead())
        return nullptr;
    ky::Ref<InfluenceItem> item(new InfluenceItem);
    item->unit = unit;
    item->army = unit->army();
    item->position = unit->getPosition(brain->world()->now());
    item->direction = item->position.normalized();
    item->observability = uint8_t(code);
    item->factoryBuilt = hasType(*unit, UnitType::FactoryBuild);
    item->seen = inSight;
    item->lastSeenTime = inSight ? time : -1;
    if (inSight) {
        fromSpec(*item, *brain, *unit);
    } else {
        item->threat[uint32_t(InfluenceType::Economy)] = 1.0f;
        item->threat[uint32_t(InfluenceType::AntiSurface)] = 5.0f;
        item->threat[uint32_t(InfluenceType::AntiAir)] = 5.0f;
        item->radius = kRadarOnlyRadius;
    }
    item->leaf = tree.insert(boxOf(*item), item.get(), ~0u);
    grid.insert(item.get());
    touchCell(*item);
    maxItemRadius = std::max(maxItemRadius, item->radius);
    items_.push_back(item);
    return item.get();
}

void InfluenceMap::addUnit(SimUnit* unit, int32_t time)
{
    if (unit)
        addItem(unit, time);
}

void InfluenceMap::removeAt(size_t index)
{
    InfluenceItem& item = *items_[index];
    if (item.leaf) {
        tree.remove(item.leaf);  // fatal while a query enumerates the tree
        item.leaf = nullptr;
    }
    touchCell(item);
    grid.remove(&item);
    items_.erase(items_.begin() + std::ptrdiff_t(index));
}

void InfluenceMap::removeUnit(SimUnit* unit)
{
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i]->unit.get() == unit) {
            removeAt(i);
            return;
        }
    }
}

void InfluenceMap::removeArmy(SimArmy* army)
{
    for (size_t i = 0; i < items_.size();) {
        if (items_[i]->army == army)
            removeAt(i);
        else
            ++i;
    }
}

void InfluenceMap::removeUnitsAround(const ky::Vec3<float>& point, float radius)
{
    std::vector<SimUnit*> hit;
    tree.querySphere(
        ky::Sphere{point, radius},
        [&](InfluenceItem* item) {
            if (ky::lengthSquared(item->position - point) <= radius * radius &&
                item->threat[uint32_t(InfluenceType::Commander)] <= 0.0f)
                hit.push_back(item->unit.get());
            return true;
        },
        ~0u);
    for (SimUnit* unit : hit)
        removeUnit(unit);
}

SimPlanet* InfluenceMap::destinationPlanet(const SimUnit& unit) const
{
    const CelestialBody* body = unit.celestialBody();
    if (!body)
        return nullptr;
    const CelestialBody* destination = nullptr;
    if (!body->mRoute.empty())
        destination = body->mRoute.front();
    else if (body->mTarget)
        destination = body->mTarget;
    else
        destination = body->mGravWell;
    if (!destination || destination->mId < 0)
        return nullptr;
    return brain->world()->getPlanet(uint32_t(destination->mId));
}

void InfluenceMap::onReconChange(const std::vector<uint32_t>& ids)
{
    AI_ZONE("InfluenceMap::onReconChange");
    SimWorld& world = *brain->world();
    const int32_t now = world.now();
    SimPlanet* const here = planet();
    buildAllies();
    for (uint32_t id : ids) {
        SimEntity* entity = world.getEntity(id);
        SimUnit* unit = entity ? entity->asUnit() : nullptr;
        if (!unit || !unit->army())
            continue;
        const ArmyHistory& armyHistory = unit->army()->armyHistory();
        if (!armyHistory.defeated.empty() && armyHistory.defeated.sample(now))
            continue;
        if (unit->planet() == here) {
            const uint32_t code = observabilityCode(unit, uint32_t(ownArmyIndex));
            const uint32_t level = reconLevel(code);
            InfluenceItem* item = findItem(unit);
            if (item) {
                const uint32_t stored = reconLevel(item->observability);
                bool removed = false;
                if (stored >= 1 && stored <= 3) {
                    if (level == kReconUnknown)
                        removed = true;
                    else if ((item->observability & kReconRadarBit) && !(code & kReconRadarBit) &&
                             watchedByAllies(item->position, kRadar))
                        removed = true;
                }
                if (!removed && level == kReconForgotten)
                    removed = true;
                if (removed)
                    removeUnit(unit);
                else
                    item->observability = uint8_t(code);
            } else {
                if (level == kReconInSight)
                    owner->addSeenEnemySpec(unit->spec());
                addItem(unit, now);
            }
            if (isLandAirNaval(*unit))
                owner->addPresentArmy(unit->army(), now);
        } else if (!unit->planet()) {
            if (destinationPlanet(*unit) != here)
                continue;
            if (isLandAirNaval(*unit))
                owner->addPresentArmy(unit->army(), now);
            if (!findItem(unit))
                addItem(unit, now);
        }
    }
}

// ---------------------------------------------------------------------------
// Refresh

void InfluenceMap::accumulate(const InfluenceItem& item)
{
    const float w = item.weight();
    const bool onPlanet = item.unit && item.unit->planet() == planet();
    const bool ally = isAllied(item.army);
    const bool enemy = !ally && isHostile(item.army);
    for (uint32_t t = 0; t < kInfluenceTypeCount; ++t) {
        const float v = w * item.threat[t];
        if (ally) {
            planetAllyTotals[t] += v;
            if (onPlanet)
                planetAllyTotalsOnPlanet[t] += v;
        } else if (enemy) {
            planetEnemyTotals[t] += v;
            if (onPlanet)
                planetEnemyTotalsOnPlanet[t] += v;
        }
    }
}

void InfluenceMap::update()
{
    SimWorld& world = *brain->world();
    const int32_t now = world.now();
    SimPlanet* const here = planet();
    clearCaches();
    buildAllies();
    planetEnemyTotals.fill(0);
    planetAllyTotals.fill(0);
    planetEnemyTotalsOnPlanet.fill(0);
    planetAllyTotalsOnPlanet.fill(0);

    // An item handed to another map of this brain: done after the walk, so
    // that map's listener-free additions never change this walk.
    struct Handoff {
        PlanetManager* to;
        ky::Ref<SimUnit> unit;
    };
    std::vector<Handoff> handoffs;

    for (size_t i = 0; i < items_.size();) {
        InfluenceItem& item = *items_[i];
        SimUnit* const unit = item.unit.get();
        const uint32_t level = reconLevel(item.observability);
        const bool radar = (item.observability & kReconRadarBit) != 0;
        const bool mobile = hasType(*unit, UnitType::Mobile);

        if (level == kReconUnknown && !radar) {
            if (watchedByAllies(item.position, kSight) || watchedByAllies(item.position, kRadar)) {
                removeAt(i);  // not where it is remembered
                continue;
            }
            if (item.lostTime == 0) {
                item.lostTime = now;
            } else if (mobile) {
                if (int64_t(now) >= int64_t(item.lostTime) + kLostHoldMs + kLostFadeMs) {
                    removeAt(i);
                    continue;
                }
                if (int64_t(now) > int64_t(item.lostTime) + kLostHoldMs) {
                    item.age = std::clamp(float(now - item.lostTime - kLostHoldMs) / float(kLostFadeMs), 0.0f, 1.0f);
                    touchCell(item);
                }
            }
            accumulate(item);
            ++i;
            continue;
        }
        if (level == kReconGhostDead || level == kReconForgotten) {
            removeAt(i);
            continue;
        }

        const int32_t retire = unit->history() ? unit->history()->retireTime() : -1;
        if (retire != -1 && retire <= now) {
            removeAt(i);
            continue;
        }
        if (unit->isDead()) {
            if (level == kReconInSight) {
                removeAt(i);
                continue;
            }
            accumulate(item);  // the death is not known to the AI yet
            ++i;
            continue;
        }

        bool refreshPosition = true;
        if (level == kReconInSight && !item.seen) {
            item.seen = true;
            item.lastSeenTime = now;
            item.lostTime = 0;
            item.age = 0;
            fromSpec(item, *brain, *unit);
            maxItemRadius = std::max(maxItemRadius, item.radius);
            touchCell(item);
        } else if (level == kReconInSight || radar) {
            if (item.lostTime != 0) {
                item.lastSeenTime = now;
                item.lostTime = 0;
                item.age = 0;
                touchCell(item);
            } else if (level == kReconInSight) {
                item.lastSeenTime = now;
            }
        } else {
            refreshPosition = false;  // a ghost without radar: go straight to the position step
        }

        if (refreshPosition && unit->planet() != here) {
            SimPlanet* elsewhere = unit->planet();
            bool keep = false;
            if (item.army == brain->army()) {
                elsewhere = nullptr;  // own units are filed by their planet manager
            } else if (!elsewhere) {
                SimPlanet* destination = destinationPlanet(*unit);
                if (destination == here)
                    keep = true;  // on its way here: counts toward the system totals only
                elsewhere = destination;
            }
            if (keep) {
                accumulate(item);
                ++i;
                continue;
            }
            if (elsewhere) {
                if (PlanetManager* pm = brain->planetManagerFor(elsewhere))
                    handoffs.push_back({pm, item.unit});
            }
            removeAt(i);
            continue;
        }

        if (unit->planet() == here) {
            const ky::Vec3<float> p = unit->getPosition(now);
            if (mobile && ky::lengthSquared(p - item.position) >= kMoveThresholdSq) {
                item.position = p;
                item.direction = p.normalized();
                tree.update(item.leaf, boxOf(item));
                touchCell(item);
                grid.move(&item);
                touchCell(item);
            }
        }
        accumulate(item);
        ++i;
    }

    for (const Handoff& h : handoffs) {
        StrategicManager* other = h.to->strategicManager();
        if (!other || other == owner)
            continue;
        if (isLandAirNaval(*h.unit))
            other->addPresentArmy(h.unit->army(), now);
        if (!other->influenceMap()->findItem(h.unit.get()))
            other->influenceMap()->addUnit(h.unit.get(), now);
    }
}

void InfluenceMap::clearCaches()
{
    lastArea[0] = lastArea[1] = LastArea{};
    threatsForAreaCache.clear();
    threatsInAreaCache.clear();
    lastSums = LastSums{};
    sumsCache.clear();
}

void InfluenceMap::logTotals()
{
    const std::string prefix = brain->name() + " " + planet()->config().name;
    auto line = [](const char* title, const ThreatValues& values) {
        std::ostringstream out;
        out << title;
        for (uint32_t t = 0; t < kInfluenceTypeCount; ++t)
            out << (t ? ", " : "") << influenceTypeName(InfluenceType(t)) << ":" << values[t];
        return out.str();
    };
    KY_LOG(Info) << prefix << line(" planetEnemyTotals: ", planetEnemyTotals);
    KY_LOG(Info) << prefix << line(" planetEnemyTotalsOnPlanet: ", planetEnemyTotalsOnPlanet);
}

// ---------------------------------------------------------------------------
// Area lists

uint64_t InfluenceMap::areaKey(const ky::Vec3<float>& position, float radius)
{
    uint64_t h = fnv1a(position.x);
    for (float v : {position.y, position.z, radius})
        h ^= fnv1a(v) + 0x9E3779B97F4A7C15ull + (h << 12) + (h >> 4);
    return h;
}

bool InfluenceMap::capsuleMeetsBox(const ky::Capsule& capsule, const ky::Vec3<float>& position, float radius)
{
    // The item's centre inside the capsule, or near enough that the ball
    // its box holds (of the item's radius) reaches in by a clear margin: its
    // box meets it. Otherwise the full test of the box.
    const ky::Vec3<float> d = capsule.p1 - capsule.p0;
    const float len2 = ky::dot(d, d);
    const float t = len2 > 0 ? std::clamp(ky::dot(position - capsule.p0, d) / len2, 0.0f, 1.0f) : 0.0f;
    const ky::Vec3<float> off = position - (capsule.p0 + d * t);
    const float dist2 = ky::dot(off, off);
    if (dist2 < capsule.radius * capsule.radius * 0.999f)
        return true;
    if (radius > 0 && capsule.radius >= 0) {
        const float reach = (capsule.radius + radius) * 0.9999f;
        if (dist2 < reach * reach)
            return true;
    }
    ky::AABB box;
    setBox(box, position, radius);
    return vorl::capsuleOverlapsAabb(capsule, box);
}

bool InfluenceMap::filterForArea(const InfluenceItem& item, const ky::Vec3<float>& position, float radius,
                                 bool reach, int32_t now) const
{
    // Only the item's own fields but for factory-built units: reading every
    // listed unit would cost a cache miss each.
    const float r = planet()->getRadius();
    if (!(r > 0))
        return false;
    const float a = ky::angleBetween(position, item.position);
    if (!(reach ? a <= item.radius / r + radius / r : a <= radius / r))
        return false;
    if (item.factoryBuilt) {
        const Buildable* build = item.unit->buildable();
        if (!build || !build->isCompleteAt(now))
            return false;
    }
    return true;
}

ky::Capsule InfluenceMap::areaCapsule(const ky::Vec3<float>& position, float radius) const
{
    SimPlanet* const here = planet();
    const ky::Vec3<float> dir = ky::normalize(position);
    const float outer = (here->physics() ? here->physics()->planetRadius : here->getRadius()) + kOuterMargin;
    return ky::Capsule{dir * here->getMinGroundHeight(), dir * outer, radius};
}

// The rules an area query admits an item by, prepared once per query: the
// item's box meets the query's capsule (as the tree of boxes answered), its
// direction passes the angle rule, and a factory-built unit is complete.
// The angle rule is compared as cosines, exactly only for items within a
// hair of the edge.
struct InfluenceMap::AreaTest {
    static constexpr float kEdge = 1e-5f;

    AreaTest(const InfluenceMap& map, const ky::Vec3<float>& position, float radius, bool reach, int32_t now)
        : map(map), position(position), radius(radius), reach(reach), now(now),
          planetRadius(map.planet()->getRadius()), capsule(map.areaCapsule(position, radius)),
          q(position.normalized())
    {
        walkAngle = (reach ? map.maxItemRadius / planetRadius : 0.0f) + radius / planetRadius;
        const double a = double(radius) / double(planetRadius);
        cosRadius = a >= 3.141592653589793 ? -1.0 : std::cos(a);
        auto along = [this](const ky::Vec3<float>& p) {
            return double(p.x) * double(q.x) + double(p.y) * double(q.y) + double(p.z) * double(q.z);
        };
        low = along(capsule.p0);
        high = along(capsule.p1);
    }

    bool admits(const InfluenceItem& item)
    {
        return admits(item, item.direction, item.position, item.radius, item.factoryBuilt);
    }
    // With the item's fields as given (a copy of them beside others).
    bool admits(const InfluenceItem& item, const ky::Vec3<float>& direction, const ky::Vec3<float>& at,
                float itemRadius, bool factoryBuilt)
    {
        const float c = ky::dot(q, direction);
        const float bound = cosineFor(itemRadius);
        if (c < bound - kEdge || !capsuleMeetsBox(capsule, at, itemRadius))
            return false;
        if (c > bound + kEdge && !factoryBuilt)
            return true;
        return map.filterForArea(item, position, radius, reach, now);
    }

    // cos(limit) for the last few item radii.
    float cosineFor(float itemRadius)
    {
        for (const Limit& l : limits) {
            if (l.itemRadius == itemRadius)
                return l.cosine;
        }
        const float limit = reach ? itemRadius / planetRadius + radius / planetRadius : radius / planetRadius;
        Limit& l = limits[nextLimit++ % limits.size()];
        l = {itemRadius, limit >= 3.14159265f ? -2.0f : std::cos(limit)};
        return l.cosine;
    }

    const InfluenceMap& map;
    const ky::Vec3<float> position;
    const float radius;
    const bool reach;
    const int32_t now;
    const float planetRadius;
    const ky::Capsule capsule;
    const ky::Vec3<float> q;  // the position's direction
    float walkAngle = 0;      // the farthest from q an admitted item's direction may lie
    double cosRadius = 1;     // of the query's radius as an angle
    double low = 0, high = 0; // the capsule's segment, as distances along q
    struct Limit {
        float itemRadius = -1, cosine = 0;
    };
    std::array<Limit, 4> limits{};
    size_t nextLimit = 0;
};

const InfluenceMap::ItemList& InfluenceMap::areaList(const ky::Vec3<float>& position, float radius, bool reach)
{
    auto& cache = reach ? threatsForAreaCache : threatsInAreaCache;
    // A repeat of the last area: its key compared exactly (-0 as 0, as the key does).
    LastArea& last = lastArea[reach ? 1 : 0];
    if (last.list && last.radius == radius && last.position == position)
        return *last.list;
    const auto [it, inserted] = cache.try_emplace(areaKey(position, radius));
    ItemList& out = it->second;
    last = LastArea{position, radius, &out};
    if (!inserted)
        return out;
    if (!(planet()->getRadius() > 0))
        return out;
    AreaTest test(*this, position, radius, reach, brain->world()->now());
    grid.forEachNear(position, test.walkAngle, [&](InfluenceItem* item) {
        if (test.admits(*item))
            out.emplace_back(item);
    });
    return out;
}

// ---------------------------------------------------------------------------
// Area sums

bool InfluenceMap::SumKey::operator==(const SumKey& other) const
{
    auto bits = [](float v) {
        if (v == 0.0f)
            v = 0.0f;
        uint32_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    return bits(position.x) == bits(other.position.x) && bits(position.y) == bits(other.position.y) &&
           bits(position.z) == bits(other.position.z) && bits(radius) == bits(other.radius) &&
           reach == other.reach && state == other.state;
}

size_t InfluenceMap::SumKeyHash::operator()(const SumKey& key) const
{
    uint64_t h = areaKey(key.position, key.radius);
    h ^= (uint64_t(uint32_t(key.state)) << 1 | (key.reach ? 1u : 0u)) + 0x9E3779B97F4A7C15ull + (h << 12) + (h >> 4);
    return size_t(h);
}

void InfluenceMap::touchCell(const InfluenceItem& item)
{
    if (item.gridCell >= 0)
        cellSums[size_t(item.gridCell)].dirty = true;
}

void InfluenceMap::refreshCell(int32_t cell, float planetRadius, int32_t now)
{
    CellSums& cs = cellSums[size_t(cell)];
    cs.entries.clear();
    cs.armies.clear();
    cs.pending.clear();
    bool any = false, finite = true;
    float minRadius = std::numeric_limits<float>::infinity(), minDistance = minRadius, maxDistance = 0;
    for (InfluenceItem* item : grid.items(cell)) {
        cs.entries.push_back({item, item->direction, item->position, item->radius, item->factoryBuilt});
        if (item->factoryBuilt && !item->buildDone) {
            const Buildable* build = item->unit->buildable();
            if (!build || !build->isCompleteAt(now)) {
                cs.pending.push_back(item);
                continue;
            }
            item->buildDone = true;
        }
        CellSums::ArmySum* sum = nullptr;
        for (CellSums::ArmySum& a : cs.armies) {
            if (a.army == item->army) {
                sum = &a;
                break;
            }
        }
        if (!sum) {
            cs.armies.push_back({item->army, {}});
            sum = &cs.armies.back();
        }
        const float w = item->weight();
        for (uint32_t t = 0; t < kInfluenceTypeCount; ++t)
            sum->values[t] += double(w * item->threat[t]);
        const float d = ky::length(item->position);
        finite = finite && std::isfinite(d) && std::isfinite(item->radius) && item->radius >= 0;
        minRadius = std::min(minRadius, item->radius);
        minDistance = std::min(minDistance, d);
        maxDistance = std::max(maxDistance, d);
        any = true;
    }
    cs.summable = any && finite;
    cs.minRadius = minRadius;
    cs.minDistance = minDistance;
    cs.maxDistance = maxDistance;
    cs.planetRadius = planetRadius;
    if (cs.summable) {
        cs.slackCone = double(grid.cellAngle(cell)) - double(minRadius) / double(planetRadius);
        cs.cosSlack = std::cos(cs.slackCone);
        cs.sinSlack = std::sin(cs.slackCone);
    }
    cs.dirty = false;
}

// Whether every summed item of the cell passes the test: its direction
// within the angle rule and its box meeting the capsule, each with a margin
// far above the rounding of the item-by-item test, so that test would admit
// each one.
bool InfluenceMap::cellInside(int32_t cell, const CellSums& cs, const ky::Vec3<float>& d, const AreaTest& test) const
{
    constexpr double kMargin = 1e-4;
    const ky::Vec3<float>& centre = grid.cellCentre(cell);
    const double cosT = std::clamp(double(d.x) * centre.x + double(d.y) * centre.y + double(d.z) * centre.z, -1.0, 1.0);
    const double sinT = std::sqrt(1.0 - cosT * cosT);
    // The cell's farthest direction from d, which must lie within a right angle.
    const double cosFar = cosT * cs.cosCone - sinT * cs.sinCone;
    if (!(cosFar > 0))
        return false;
    const double sinFar = sinT * cs.cosCone + cosT * cs.sinCone;
    // That angle, less the least influence radius when the query counts the
    // items' reach, within the query's radius.
    const double slack = test.reach ? cs.slackCone : double(grid.cellAngle(cell));
    const double cosS = test.reach ? cs.cosSlack : cs.cosCone, sinS = test.reach ? cs.sinSlack : cs.sinCone;
    if (!(slack < 0 && cosT >= cosS) && !(cosT * cosS - sinT * sinS >= test.cosRadius + kMargin))
        return false;
    // Every centre projects onto the capsule's segment, within its radius
    // plus the item's half box.
    if (!(double(cs.minDistance) * cosFar >= test.low && double(cs.maxDistance) <= test.high))
        return false;
    return double(cs.maxDistance) * sinFar <= (double(test.radius) + double(cs.minRadius)) * (1.0 - kMargin) - 1e-3;
}

const InfluenceMap::AreaSums& InfluenceMap::areaSums(const ky::Vec3<float>& position, float radius, bool reach,
                                                     int32_t state)
{
    const SumKey key{position, radius, reach, state};
    if (lastSums.sums && lastSums.key == key)
        return *lastSums.sums;
    const auto [it, inserted] = sumsCache.try_emplace(key);
    AreaSums& out = it->second;
    lastSums = LastSums{key, &out};
    if (!inserted)
        return out;
    const float r = planet()->getRadius();
    if (!(r > 0))
        return out;
    const int32_t now = brain->world()->now();
    AreaTest test(*this, position, radius, reach, now);
    // The filter of each army, looked up once per query.
    struct Pass {
        const SimArmy* army;
        bool passes;
    };
    std::array<Pass, 8> memo{};
    size_t memoCount = 0;
    auto passes = [&](const SimArmy* army) {
        for (size_t i = 0; i < memoCount; ++i) {
            if (memo[i].army == army)
                return memo[i].passes;
        }
        const bool p = passesFilter(army, state);
        if (memoCount < memo.size())
            memo[memoCount++] = {army, p};
        return p;
    };
    auto add = [&](const InfluenceItem& item) {
        if (!passes(item.army))
            return;
        const float w = item.weight();
        for (uint32_t t = 0; t < kInfluenceTypeCount; ++t)
            out[t] += double(w * item.threat[t]);
    };
    const bool wholeCells = radius >= 0;
    grid.forEachCellNear(position, test.walkAngle, [&](int32_t cell, const ky::Vec3<float>& d) {
        CellSums& cs = cellSums[size_t(cell)];
        if (cs.dirty || cs.planetRadius != r)
            refreshCell(cell, r, now);
        if (wholeCells && cs.summable && cellInside(cell, cs, d, test)) {
            for (const CellSums::ArmySum& a : cs.armies) {
                if (!passes(a.army))
                    continue;
                for (uint32_t t = 0; t < kInfluenceTypeCount; ++t)
                    out[t] += a.values[t];
            }
            for (InfluenceItem* item : cs.pending) {
                if (test.admits(*item)) {
                    add(*item);
                    cs.dirty = true;  // complete now: the next refresh sums it
                }
            }
            return;
        }
        for (const CellSums::Entry& e : cs.entries) {
            if (test.admits(*e.item, e.direction, e.position, e.radius, e.factoryBuilt))
                add(*e.item);
        }
    });
    return out;
}

const InfluenceMap::ItemList& InfluenceMap::threatsForArea(const ky::Vec3<float>& position, float radius)
{
    AI_ZONE("InfluenceMap::threatsForArea");
    return areaList(position, radius, true);
}

const InfluenceMap::ItemList& InfluenceMap::threatsInArea(const ky::Vec3<float>& position, float radius)
{
    AI_ZONE("InfluenceMap::threatsInArea");
    return areaList(position, radius, false);
}

// ---------------------------------------------------------------------------
// Sums and lists

namespace {

float sumOf(const std::array<double, kInfluenceTypeCount>& sums, InfluenceType type)
{
    if (type == InfluenceType::All) {
        double s = 0;
        for (double v : sums)
            s += v;
        return float(s);
    }
    const uint32_t t = static_cast<uint32_t>(type);
    return t < kInfluenceTypeCount ? float(sums[t]) : 0.0f;
}

ThreatData dataOf(const std::array<double, kInfluenceTypeCount>& sums)
{
    ThreatData out;
    for (uint32_t t = 0; t < kInfluenceTypeCount; ++t)
        out.values[t] = float(sums[t]);
    return out;
}

}  // namespace

float InfluenceMap::getThreatForPosition(const ky::Vec3<float>& position, float radius, int32_t state,
                                         InfluenceType type)
{
    AI_ZONE("InfluenceMap::getThreatForPosition");
    return sumOf(areaSums(position, radius, true, state), type);
}

float InfluenceMap::getThreatAtPosition(const ky::Vec3<float>& position, float radius, int32_t state,
                                        InfluenceType type)
{
    AI_ZONE("InfluenceMap::getThreatAtPosition");
    return sumOf(areaSums(position, radius, false, state), type);
}

ThreatData InfluenceMap::getThreatDataForPosition(const ky::Vec3<float>& position, float radius, int32_t state)
{
    AI_ZONE("InfluenceMap::getThreatDataForPosition");
    return dataOf(areaSums(position, radius, true, state));
}

ThreatData InfluenceMap::getThreatDataAtPosition(const ky::Vec3<float>& position, float radius)
{
    AI_ZONE("InfluenceMap::getThreatDataAtPosition");
    return dataOf(areaSums(position, radius, false, int32_t(DiplomaticState::Allied)));
}

namespace {

void appendThreats(const InfluenceMap& map, const InfluenceMap::ItemList& list, InfluenceType type,
                   bool skipKnownDead, std::vector<ThreatEntry>& out)
{
    for (const ky::Ref<InfluenceItem>& item : list) {
        if (!(item->age < 1.0f) || !map.passesFilter(item->army, int32_t(DiplomaticState::Hostile)))
            continue;
        const float v = item->value(type);
        if (!(v > 0.0f))
            continue;
        if (skipKnownDead && item->seen && item->unit->isDead())
            continue;
        ThreatEntry e;
        if (item->seen)
            e.unit = item->unit;
        e.position = item->position;
        e.type = type;
        e.threat = item->weight() * v;
        out.push_back(std::move(e));
    }
    // Stable: equal threats keep the order they were listed in.
    std::stable_sort(out.begin(), out.end(),
                     [](const ThreatEntry& a, const ThreatEntry& b) { return a.threat > b.threat; });
}

}  // namespace

void InfluenceMap::getThreatsForPosition(const ky::Vec3<float>& position, float radius, InfluenceType type,
                                         std::vector<ThreatEntry>& out)
{
    AI_ZONE("InfluenceMap::getThreatsForPosition");
    appendThreats(*this, areaList(position, radius, true), type, true, out);
}

void InfluenceMap::getThreatsAtPosition(const ky::Vec3<float>& position, float radius, InfluenceType type,
                                        std::vector<ThreatEntry>& out)
{
    AI_ZONE("InfluenceMap::getThreatsAtPosition");
    appendThreats(*this, areaList(position, radius, false), type, false, out);
}

// ---------------------------------------------------------------------------
// Totals

float InfluenceMap::getTotalPlanetEnemyThreat(InfluenceType type) const
{
    AI_ZONE("InfluenceMap::getTotalPlanetEnemyThreat");
    return sumOf(planetEnemyTotals, type);
}

float InfluenceMap::getTotalPlanetAllyThreat(InfluenceType type) const
{
    AI_ZONE("InfluenceMap::getTotalPlanetAllyThreat");
    return sumOf(planetAllyTotals, type);
}

float InfluenceMap::getTotalPlanetEnemyThreatOnPlanet(InfluenceType type) const
{
    AI_ZONE("InfluenceMap::getTotalPlanetEnemyThreatOnPlanet");
    return sumOf(planetEnemyTotalsOnPlanet, type);
}

float InfluenceMap::getTotalPlanetThreatOnPlanet() const
{
    AI_ZONE("InfluenceMap::getTotalPlanetThreatOnPlanet");
    return sumOf(planetEnemyTotalsOnPlanet, InfluenceType::AntiPlanet);
}

float InfluenceMap::getTotalPlanetAllyThreatOnPlanet(InfluenceType type) const
{
    AI_ZONE("InfluenceMap::getTotalPlanetAllyThreatOnPlanet");
    // One category only: All reads 0 here.
    const uint32_t t = static_cast<uint32_t>(type);
    return t < kInfluenceTypeCount ? planetAllyTotalsOnPlanet[t] : 0.0f;
}

float InfluenceMap::getTotalPlanetThreatForArmy(const SimArmy* army, InfluenceType type) const
{
    AI_ZONE("InfluenceMap::getTotalPlanetThreatForArmy");
    float sum = 0;
    for (const ky::Ref<InfluenceItem>& item : items_) {
        if (item->army == army)
            sum += item->weight() * item->value(type);
    }
    return sum;
}

bool InfluenceMap::armyHasPlanetThreat(const SimArmy* army, InfluenceType type) const
{
    AI_ZONE("InfluenceMap::armyHasPlanetThreat");
    for (const ky::Ref<InfluenceItem>& item : items_) {
        if (item->army == army && item->age < 1.0f && item->value(type) > 0.0f)
            return true;
    }
    return false;
}

float InfluenceMap::getClosestThreatDistForArmy(const SimArmy* army, const ky::Vec3<float>& position,
                                                InfluenceType type) const
{
    AI_ZONE("InfluenceMap::getClosestThreatDistForArmy");
    float best = std::numeric_limits<float>::infinity();
    for (const ky::Ref<InfluenceItem>& item : items_) {
        if (item->army != army || !(item->age < 1.0f) || !(item->value(type) > 0.0f))
            continue;
        const float d = surfaceDistance(position, item->position, *planet());
        if (d < best)
            best = d;
    }
    return best;
}

float InfluenceMap::sumThreat(const std::function<bool(SimUnit*)>& predicate) const
{
    float sum = 0;
    for (const ky::Ref<InfluenceItem>& item : items_) {
        if (item->age < 1.0f && isHostile(item->army) && item->seen && item->unit && predicate(item->unit.get()))
            sum += item->weight() * item->threat[uint32_t(InfluenceType::Economy)];
    }
    return sum;
}

InfluenceItemSnapshot InfluenceMap::snapshot(const InfluenceItem& item)
{
    InfluenceItemSnapshot s;
    if (item.seen)
        s.unit = item.unit;
    s.position = item.position;
    s.threat = item.threat;
    s.age = item.age;
    return s;
}
