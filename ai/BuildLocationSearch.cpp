// BaseManager: where at a base a structure goes. Metal extractors take the
// base's free metal spots, control modules the planet's free control points,
// everything else a site of the footprint store filtered by the build item's
// placement rules (cached per item for 5 to 6 s) and sorted for the builder.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "ai/AIBrain.h"
#include "ai/AIZone.h"
#include "ai/BaseManager.h"
#include "ai/BuildCondition.h"
#include "ai/BuildItem.h"
#include "ai/PlanetManager.h"
#include "ai/strategy/InfluenceMap.h"
#include "ai/strategy/StrategicManager.h"
#include "nav/AgentQueries.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/ReconRecord.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/FeatureSpec.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"
#include "specs/UnitTypeDB.h"
#include "trelproto/records/SnapshotEnums.h"

namespace {

constexpr int32_t kCacheLifetime = 5000;  // ms, plus 0 to 999 drawn per refresh
// Holds for sites up to 5000 from the centre. Further out the perimeter term turns negative, but
// the order stays right, because the sort only compares scores and the constant is the same in
// each.
constexpr float kPerimeterConstant = 25000000.0f;  // 5000²: perimeter scores stay positive
constexpr float kCentreWeight = 0.25f;
constexpr float kBuilderWeight = 0.75f;

ky::OBB makeBox(const ky::Vec3<float>& at, const ky::Quat<float>& q, const ky::Vec3<float>& half)
{
    ky::OBB box;
    box.center = at;
    box.halfExtents = half;
    setAxes(box, q);
    return box;
}

// Width and depth come from the placement size, height from the mesh, all halved because a box
// stores half extents. Sites on metal spots and control points are tested with this box, sites of
// the footprint store with the rounded one below.
ky::Vec3<float> exactHalf(const UnitSpec& spec)
{
    return {spec.placement_size.x * 0.5f, spec.placement_size.y * 0.5f, spec.mesh_bounds.z * 0.5f};
}

// The whole-number half extents of the store's key, so the box tested here has the same size as
// the one the store checks its sites with.
ky::Vec3<float> roundedHalf(const BuildFootprint& f)
{
    return {float(f.halfX), float(f.halfY), float(f.halfZ)};
}

// A unit the army can see now: low three bits 1 to 4, or the bit of 8.
bool seenBy(SimUnit& unit, uint32_t armyIndex)
{
    const ReconRecord* recon = unit.reconRecord();
    if (!recon)
        return false;
    const uint32_t code = recon->code(int32_t(armyIndex));
    const uint32_t low = code & 7u;
    // Code 5 has low bits 5 and fails. Code 13 is 8 + 5 and passes through the bit of 8. No recon
    // record at all means not seen.
    return (low >= 1 && low <= 4) || (code & 8u) != 0;
}

}  // namespace

// Gives 0 when the unit has no spec, its arm index lies outside the tool list, or the tool there
// is not a build arm. canReach hands that 0 on as the allowed distance, so such a unit gets no
// extra reach.
float buildArmRange(const SimUnit& unit)
{
    const UnitSpec* spec = unit.spec();
    if (!spec || spec->buildArmIndex < 0 || size_t(spec->buildArmIndex) >= spec->tools.size())
        return 0;
    const ToolSpec* tool = spec->tools[size_t(spec->buildArmIndex)].toolSpec;
    return tool && tool->tool_type == ToolType::BuildArm ? tool->max_range : 0;
}

// Lower is better, since sortLocations sorts ascending. The distances are squared. A site 100 from
// the centre and 20 from the builder scores 0.25 * 10000 + 0.75 * 400 = 2800. With perimeter set,
// the centre part becomes 0.25 * (25000000 - 10000), so a larger distance from the centre lowers
// the score.
float buildLocationScore(bool perimeter, const ky::Vec3<float>& p, const ky::Vec3<float>& c,
                         const ky::Vec3<float>& r)
{
    const float dc = ky::lengthSquared(p - c);
    return kCentreWeight * (perimeter ? kPerimeterConstant - dc : dc) + kBuilderWeight * ky::lengthSquared(p - r);
}

// False without a nav world or a nav agent, so a builder that lacks an agent finds no site of any
// kind.
bool BaseManager::canReach(SimUnit* builder, const ky::Vec3<float>& point) const
{
    nav::NavWorld* nav = planetManager_->planet()->navWorld();
    nav::Agent* agent = builder->navAgent();
    if (!nav || !agent)
        return false;
    // The query gets its own copy, so the caller's point stays as it was and the structure is
    // still placed on the site itself.
    ky::Vec3<float> goal = point;
    return nav::canPathToDestinationWithFixup(*nav, *agent, goal, buildArmRange(*builder));
}

// Types 0 and 2 favour sites near the centre, 1 and 3 sites far from it. 0 and 1 measure from this
// base, 2 and 3 from the main base. Any other type returns early and leaves the list in the order
// it came.
void BaseManager::sortLocations(std::vector<BuildLocation>& list, int32_t placementType,
                                const ky::Vec3<float>& reference)
{
    ky::Vec3<float> c = center_;
    switch (placementType) {
    case 0:
    case 1:
        break;
    case 2:
    case 3:
        // Without a main base the rules measure from this base's centre.
        if (BaseManager* main = planetManager_->mainBase())
            c = main->center();
        break;
    default:
        return;
    }
    const bool perimeter = placementType == 1 || placementType == 3;
    // Scores are worked out once per site and the sort moves indices only, so scores and sites
    // stay matched by their old position until the sorted copy is built.
    std::vector<float> scores(list.size());
    for (size_t i = 0; i < list.size(); ++i)
        scores[i] = buildLocationScore(perimeter, list[i].position, c, reference);
    // Stable, with list order deciding equal scores: the same sites in the
    // same order on every run.
    std::vector<size_t> order(list.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return scores[a] < scores[b]; });
    std::vector<BuildLocation> sorted;
    sorted.reserve(list.size());
    for (size_t i : order)
        sorted.push_back(list[i]);
    list = std::move(sorted);
}

// The returned reference is the cache entry's own list. The next call for the same item filters,
// sorts or refills it in place, so copy the list to keep it. Entries are found by the item's
// address alone, so one item must be asked for with the same footprint and layers each time.
const std::vector<BuildLocation>& BaseManager::buildLocations(const BuildFootprint& footprint, uint32_t layers,
                                                              const ky::Vec3<float>& reference, const BuildItem& item)
{
    AI_ZONE("BaseManager::buildLocations");
    const AIPlacementSpec& rules = item.spec().placement_rules;
    const int32_t now = brain_->world()->now();
    const ky::Vec3<float> half = roundedHalf(footprint);
    const float buffer = rules.buffer;
    // Without reservations no site is covered: no box to make for each.
    const bool reserved = reservations_.nextItem() != &reservations_;
    // The buffer widens the box sideways only, the height stays as it is. With a half width of 10
    // and a buffer of 3, a site counts as covered if a reservation touches the box of half width
    // 13.
    auto overlapsReserved = [&](const BuildLocation& l) {
        return overlapsReservation(makeBox(l.position, l.orientation, {half.x + buffer, half.y + buffer, half.z}));
    };
    const bool hasUnitCountRules = !rules.unit_count_rules.empty();

    auto it = locationCache_.find(&item);
    if (it != locationCache_.end()) {
        BuildLocationCacheEntry& entry = it->second;
        // An expired entry is still served while the planet's buildSearchDone flag is set, if the
        // item has unit count rules, which puts off the costly counting. An item without an entry
        // goes on to the full search even with the flag set.
        if (now < entry.expiry || (hasUnitCountRules && planetManager_->buildSearchDone)) {
            // Reservations may be newer than the entry. Covered sites leave the cached list
            // itself, so a site freed again returns only with the next refresh.
            if (reserved)
                std::erase_if(entry.locations, overlapsReserved);
            // A hit is sorted again because the reference point, the builder's position, differs
            // from call to call.
            sortLocations(entry.locations, int32_t(rules.placement_type), reference);
            return entry.locations;
        }
    } else {
        BuildLocationCacheEntry fresh;
        fresh.item = const_cast<BuildItem*>(&item);
        it = locationCache_.emplace(&item, std::move(fresh)).first;
    }
    // With now at 10000 and a draw of 250 the entry holds until 15250. The random part keeps
    // entries filled in the same tick from all expiring together. The sum is made in 64 bits and
    // capped, so a late world time cannot wrap to a negative expiry.
    BuildLocationCacheEntry& entry = it->second;
    // The brain's own generator: brains tick as parallel jobs.
    entry.expiry = int32_t(std::min<int64_t>(int64_t(now) + kCacheLifetime + int64_t(brain_->nextRandom() % 1000),
                                             INT32_MAX));

    // The first request for a footprint only registers it with the store and yields no sites. That
    // empty list is cached like any other, so the item sees the store's result only after this
    // entry expires.
    getBuildLocations(entry.locations, footprint, buffer, layers);
    if (reserved)
        std::erase_if(entry.locations, overlapsReserved);

    // A radius of 0 or a compare type of none switches the threat rule off.
    if (rules.threatRadius > 0 && rules.threatCompareType != kCompareNone) {
        AI_ZONE("buildLocations::threatRules");
        StrategicManager* strategy = planetManager_->strategicManager();
        // Without a strategy manager or a map the threat reads as 0 and the comparison still
        // decides, so the rule is not skipped.
        InfluenceMap* map = strategy ? strategy->influenceMap() : nullptr;
        std::erase_if(entry.locations, [&](const BuildLocation& l) {
            const float threat = map ? map->getThreatForPosition(l.position, rules.threatRadius,
                                                                 int32_t(DiplomaticState::Hostile),
                                                                 rules.threatInfluenceType)
                                     : 0.0f;
            return !compare(threat, rules.threatValue, CompareType(rules.threatCompareType));
        });
    }

    UnitTypeDB* db = &brain_->world()->sharedUnitTypes();
    SimArmy& army = *brain_->army();
    for (const AIUnitCountRule& rule : rules.unit_count_rules) {
        AI_ZONE("buildLocations::unitCountRules");
        // Written as a negation so that a range that is not a number is skipped as well as one of
        // 0 or less.
        if (!(rule.range > 0) || rule.compare_type == kCompareNone || !db)
            continue;
        const UnitSpecSet& specs = db->evalExpressionCached(rule.unit_type_string);
        // An expression that matches no unit type drops the rule. It does not count as zero units
        // found.
        if (!specs.any())
            continue;
        // Counts go only as far as they decide the comparison: one past the
        // rule's count.
        const double limit = std::max(0.0, std::floor(double(rule.count))) + 1.0;
        // With a rule count of 3 the limit is 4: the fourth match ends the walk, as 4 and any
        // higher count compare alike with 3. A negative rule count gives a limit of 1. Each rule
        // works on the sites the earlier rules left.
        std::erase_if(entry.locations, [&](const BuildLocation& l) {
            uint32_t count = 0;
            planetManager_->enumUnitsAroundPoint(l.position, rule.range, layers, [&](SimUnit* u) {
                if (!u->spec() || !specs.contains(u->spec()) || !u->army())
                    return true;
                // Passes over units whose army does not stand in the rule's relation to this one,
                // and units this army cannot see now. The count is what the army knows, not what
                // is there.
                if (!army.hasDiplomaticState(u->army()->index(), rule.alliance) || !seenBy(*u, army.index()))
                    return true;
                ++count;
                return double(count) < limit;
            });
            return !compare(float(count), rule.count, CompareType(rule.compare_type));
        });
        // Set only when a rule was really counted, not for a skipped one. The flag is read at the
        // cache check alone, so the item's remaining rules still run in this call.
        planetManager_->buildSearchDone = true;
    }

    sortLocations(entry.locations, int32_t(rules.placement_type), reference);
    return entry.locations;
}

// Finds one site for the item and fills box, position and orientation. A false return can leave
// box and orientation untouched, so read them only after true.
bool BaseManager::findPlaceToBuild(SimUnit* builder, BuildItem& item, ky::OBB& box, ky::Vec3<float>& position,
                                   ky::Quat<float>& orientation)
{
    AI_ZONE("BaseManager::findPlaceToBuild");
    const UnitSpec* spec = brain_->specForFriendlyName(item.spec().to_build);
    if (!spec || !builder)
        return false;
    SimPlanet& planet = *planetManager_->planet();
    if (!planet.allowsSurfaceRequirements(uint32_t(spec->build_restrictions)))
        return false;
    const ky::Vec3<float> from = builder->getPosition(brain_->world()->now());
    // A zero position stands for "nothing found" until a site is taken, and the return at the end
    // tests for it.
    position = {};
    const int32_t army = int32_t(brain_->army()->index());

    // The nearest reachable feature site (spot or control point) that the
    // structure can stand on now.
    auto takeNearest = [&](auto sites) {
        // The list is taken by value, so dropping and sorting sites leaves the source list alone.
        std::erase_if(sites, [&](const auto& s) { return !canReach(builder, s.position); });
        if (sites.empty())
            return false;
        std::stable_sort(sites.begin(), sites.end(), [&](const auto& a, const auto& b) {
            return ky::lengthSquared(a.position - from) < ky::lengthSquared(b.position - from);
        });
        std::vector<DynamicObj*> blockers;
        for (const auto& s : sites) {
            const ky::OBB exact = makeBox(s.position, s.orientation, exactHalf(*spec));
            blockers.clear();
            // Marginal sites are accepted too, only worse results are passed over. The blocker
            // list is a scratch output, emptied before each check.
            if (planet.checkStructurePlacement(exact, *spec, army, blockers, false) <= kPlaceableMarginal) {
                box = exact;
                position = s.position;
                orientation = s.orientation;
                break;
            }
        }
        // True says only that some site can be reached. If none of them could be built on,
        // position is still zero and the final test returns false.
        return true;
    };

    if (spec->feature_requirements == FEATURETYPE_Metal_Spot) {
        if (!takeNearest(availableMetalSpots(spec->unit_types.contains(UnitType::Basic))))
            return false;
    } else if (spec->feature_requirements == FEATURETYPE_Control_Point) {
        if (!takeNearest(planetManager_->availableControlPoints()))
            return false;
    } else {
        const BuildFootprint footprint = BuildFootprint::of(*spec);
        const uint32_t layers = uint32_t(spec->spawn_layers);
        // A copy: a reach test must not see the cache change under it.
        const std::vector<BuildLocation> list = buildLocations(footprint, layers, from, item);
        if (list.empty())
            return false;
        const bool air = builder->spec() && builder->spec()->unit_types.contains(UnitType::Air);
        for (const BuildLocation& l : list) {
            // Sites come in score order and the reach test runs one by one, so no path is tested
            // for sites behind the one that ends the loop.
            if (!canReach(builder, l.position))
                continue;
            // The list may be seconds old and units may have moved onto the site since, so it is
            // checked again now. Only a site blocked at the moment is passed over, a marginal one
            // stays.
            const ky::OBB rounded = makeBox(l.position, l.orientation, roundedHalf(footprint));
            if (validateBuildPosition(rounded, item.spec().placement_rules.buffer, int32_t(layers), planet, false) ==
                kBlockedForNow)
                continue;
            // Stored before the test for the builder's own position, so a site under the builder
            // serves as a fallback. Later sites overwrite it, and if the builder stands inside all
            // of them the last one holds.
            box = rounded;
            position = l.position;
            orientation = l.orientation;
            if (air)
                break;
            // A ground builder standing on the footprint would block its own
            // build: it takes a later site when there is one.
            const ky::Vec3<float> d = from - rounded.center;
            bool outside = false;
            for (int a = 0; a < 3; ++a) {
                const float along = ky::dot(d, rounded.axes[a]);
                const float h = rounded.halfExtents[a];
                if (along > h || along < -h)
                    outside = true;
            }
            if (outside)
                break;
        }
    }
    return !(position.x == 0 && position.y == 0 && position.z == 0);
}

// Adds a box for each metal spot the builder can reach and the structure can stand on, in the
// order the spots are listed. The boxes are appended without clearing, and the result only tells
// whether the list holds anything, so pass it in empty.
bool BaseManager::findPlaceToAreaBuild(SimUnit* builder, BuildItem& item, std::vector<ky::OBB>& boxes)
{
    AI_ZONE("BaseManager::findPlaceToAreaBuild");
    const UnitSpec* spec = brain_->specForFriendlyName(item.spec().to_build);
    if (!spec || !builder || spec->feature_requirements != FEATURETYPE_Metal_Spot)
        return false;
    std::vector<MetalSpotInfo> spots = availableMetalSpots(spec->unit_types.contains(UnitType::Basic));
    std::erase_if(spots, [&](const MetalSpotInfo& s) { return !canReach(builder, s.position); });
    if (spots.empty())
        return false;
    SimPlanet& planet = *planetManager_->planet();
    const int32_t army = int32_t(brain_->army()->index());
    std::vector<DynamicObj*> blockers;
    for (const MetalSpotInfo& s : spots) {
        const ky::OBB exact = makeBox(s.position, s.orientation, exactHalf(*spec));
        blockers.clear();
        if (planet.checkStructurePlacement(exact, *spec, army, blockers, false) <= kPlaceableMarginal)
            boxes.push_back(exact);
    }
    return !boxes.empty();
}

// Asks the footprint store directly, so threat rules, unit counts and reservations play no part.
// An item that builds nothing needs no site and gets true. The first call for a new footprint
// registers it and gives false, and that lasts until the store has searched it.
bool BaseManager::hasBuildLocationsFor(BuildItem& item)
{
    if (item.spec().to_build.empty())
        return true;
    const UnitSpec* spec = brain_->specForFriendlyName(item.spec().to_build);
    if (!spec)
        return false;
    std::vector<BuildLocation> sites;
    getBuildLocations(sites, BuildFootprint::of(*spec), item.spec().placement_rules.buffer,
                      uint32_t(spec->spawn_layers));
    return !sites.empty();
}
