/*
 * Keeps what one base knows about building around its centre and refreshes it piece by piece. The
 * constructor finds the metal spots once; later refreshes rewrite just their placeable flags,
 * which the metal spot queries combine with the reservation list. Factory and deploy refreshes
 * read the site store, where asking for a new footprint registers it and yields nothing until it
 * has been searched, so an empty answer must be told apart from a searched one. The deploy
 * position refresh picks the points from which the deploy flags are then path tested.
 */
#include "ai/BaseManager.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ai/AIBrain.h"
#include "ai/AIDataFiles.h"
#include "ai/AIZone.h"
#include "ai/BuildItem.h"
#include "ai/FabberManager.h"
#include "ai/FactoryManager.h"
#include "ai/PlanetManager.h"
#include "ai/PlanetUtilities.h"
#include "ai/strategy/StrategicManager.h"
#include "history/PlanetHistory.h"
#include "ky/StringRange.h"
#include "nav/NavWorldQueries.h"
#include "physics/WorldLayer.h"
#include "physics/world/PhysicsWorld.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetBuilder.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"
#include "specs/UnitTypeDB.h"

namespace {

// Turns the base radius into outerRadius_, the half diagonal of a square whose half side is the
// radius: 100 gives about 141.4.
constexpr float kSqrt2 = 1.4142135f;
// Stands in while no fabber build item has the name updateFactoryData looks for.
constexpr float kDefaultFactoryBuffer = 5.0f;
// Compared with a squared length, so it stands for a move of 0.001 units.
constexpr float kDeployMoveEpsilonSq = 1e-6f;
constexpr uint32_t kLandLayers = WL_LandHorizontal;
constexpr uint32_t kNavalLayers = WL_DeepWater;
constexpr uint8_t kLandMoveType = 0;   // land-small
constexpr uint8_t kNavalMoveType = 6;  // deepwater
// The footprint whose sites serve as deploy positions.
constexpr BuildFootprint kDeployFootprint{30, 30, 5};

// Sizes 7 and 8 both give 4, so such specs share a footprint. The first test is negated because a
// comparison with NaN is false: NaN thus ends up at 0 instead of reaching the integer cast.
int32_t ceilHalf(float size)
{
    const float h = std::ceil(size * 0.5f);
    // Saturated: content sizes are bounded, but a NaN or huge one must not
    // be undefined here.
    if (!(h > -2.0e9f))
        return 0;
    return h > 2.0e9f ? 2000000000 : int32_t(h);
}

}  // namespace

// ---------------------------------------------------------------------------
// Footprints and records

BuildFootprint BuildFootprint::of(const UnitSpec& spec)
{
    return {ceilHalf(spec.placement_size.x), ceilHalf(spec.placement_size.y), ceilHalf(spec.mesh_bounds.z)};
}

bool BuildLocationData::matches(const BuildFootprint& f, float b, uint32_t l) const
{
    const float d = buffer - b;
    return footprint == f && d >= -0.001f && d <= 0.001f && layers == l;
}

// Takes the exact half sizes, unlike BuildFootprint::of: a size of 7 gives 3.5 here and 4 there.
// Placement checks and reservation tests for metal spots both use this box.
static ky::OBB extractorBox(const UnitSpec& spec, const ky::Vec3<float>& at, const ky::Quat<float>& orientation)
{
    ky::OBB box;
    box.center = at;
    box.halfExtents = {spec.placement_size.x * 0.5f, spec.placement_size.y * 0.5f, spec.mesh_bounds.z * 0.5f};
    setAxes(box, orientation);
    return box;
}

// ---------------------------------------------------------------------------
// Life

BaseManager::BaseManager(PlanetManager* planetManager, const ky::Vec3<float>& center, float radius, int32_t id)
    : baseId(id),
      planetManager_(planetManager),
      brain_(planetManager->brain()),
      center_(center),
      radius_(radius),
      outerRadius_(radius * kSqrt2)
{
    // The manager receives a base still under construction, though its members already have their
    // initial values. The factory refresh below relies on those too: its flags start true and may
    // be left so.
    factoryManager_ = new FactoryManager(this);
    initMetalSpots();
    updateFactoryData();
    updateDeployData();
}

BaseManager::~BaseManager()
{
    // Deleted in the destructor's body, while the base's own members still exist.
    delete factoryManager_;
    // The reservations stay with their owners; they only leave our list.
    while (!reservations_.empty())
        reservations_.nextItem()->unlink();
}

// If either extractor name fails to resolve, the spot list stays empty for the life of the base,
// and unusableMetalSpotFraction then reports 1.
void BaseManager::initMetalSpots()
{
    const UnitSpec* basic = brain_->specForFriendlyName("BasicMetalExtractor");
    const UnitSpec* advanced = brain_->specForFriendlyName("AdvancedMetalExtractor");
    if (!basic || !advanced) {
        brain_->log("One or both metal extractor names did not resolved to a spec. This is bad!", true);
        return;
    }
    metalSpots_ = findMetalSpotsToBuildOn(*basic, *advanced, int32_t(brain_->army()->index()),
                                          *planetManager_->planet(), center_, radius_);
}

// ---------------------------------------------------------------------------
// Refreshes

void BaseManager::updateMetalSpotData()
{
    AI_ZONE("BaseManager::updateMetalSpotData");
    const UnitSpec* basic = brain_->specForFriendlyName("BasicMetalExtractor");
    const UnitSpec* advanced = brain_->specForFriendlyName("AdvancedMetalExtractor");
    if (!basic || !advanced) {
        brain_->log("One or both metal extractor names did not resolved to a spec. This is bad!", true);
        return;
    }
    SimPlanet& planet = *planetManager_->planet();
    const int32_t army = int32_t(brain_->army()->index());
    std::vector<DynamicObj*> blockers;
    // Positions and orientations stay fixed; just the two flags change. Reservations aren't
    // considered here, so the queries test them separately at the moment they are asked.
    for (MetalSpotInfo& spot : metalSpots_) {
        blockers.clear();
        // Any answer other than kBlockedForNow counts as placeable. The blocker list is a required
        // output that isn't read, and is cleared before each check because both share it.
        spot.basicPlaceable = planet.checkStructurePlacement(extractorBox(*basic, spot.position, spot.orientation), *basic,
                                                             army, blockers, false) != kBlockedForNow;
        blockers.clear();
        spot.advancedPlaceable = planet.checkStructurePlacement(extractorBox(*advanced, spot.position, spot.orientation),
                                                                *advanced, army, blockers, false) != kBlockedForNow;
    }
}

void BaseManager::updateFactoryData()
{
    AI_ZONE("BaseManager::updateFactoryData");
    float buffer = kDefaultFactoryBuffer;
    for (const ky::Ref<BuildItem>& item : brain_->fabberBuilds()) {
        const ky::StringRange name(item->spec().name);
        // "Basic Bot Factory" has 17 characters, so length plus prefix makes this a whole-name
        // match that ignores case. The first such item sets the buffer for all five factory kinds
        // below.
        if (name.size() == 17 && name.startsWithNoCase("Basic Bot Factory")) {
            buffer = item->spec().placement_rules.buffer;
            break;
        }
    }
    struct Kind {
        const char* name;
        bool* flag;
    };
    const Kind kinds[] = {{"BasicVehicleFactory", &canPlaceVehicleFactory},
                          {"BasicBotFactory", &canPlaceBotFactory},
                          {"BasicAirFactory", &canPlaceAirFactory},
                          {"BasicNavalFactory", &canPlaceNavalFactory},
                          {"OrbitalLauncher", &canPlaceOrbitalLauncher}};
    std::vector<BuildLocation> sites;
    for (const Kind& k : kinds) {
        const UnitSpec* spec = brain_->specForFriendlyName(k.name);
        FabberManager* fabbers = planetManager_->fabberManager();
        // An unresolved name, or a spec the fabber manager says can't be built, rules the kind out
        // at once. Without a fabber manager the second test is skipped.
        if (!spec || (fabbers && !fabbers->isBuildableSpec(spec))) {
            *k.flag = false;
            continue;
        }
        const BuildFootprint footprint = BuildFootprint::of(*spec);
        const uint32_t layers = uint32_t(spec->spawn_layers);
        // Asking also registers the key, so the round robin will come to search it.
        getBuildLocations(sites, footprint, buffer, layers);
        // An empty list may just mean that the key hasn't been searched, so the flag is rewritten
        // only when the store confirms it has data. Until then it keeps its earlier value, which
        // is true for a new base.
        if (hasBuildLocationData(footprint, buffer, layers))
            *k.flag = !sites.empty();
    }
}

// Land factories also need the deploy flag, since their units must drive out, while air needs just
// a site. The orbital launcher flag plays no part here.
bool BaseManager::canBuildFactoryType(uint8_t unitType) const
{
    switch (unitType) {
    case 4:
        return canPlaceVehicleFactory && canDeployLand;
    case 5:
        return canPlaceBotFactory && canDeployLand;
    case 38:
        return canPlaceAirFactory;
    default:
        return ((canPlaceVehicleFactory || canPlaceBotFactory) && canDeployLand) || canPlaceAirFactory ||
               (canPlaceNavalFactory && canDeployNaval);
    }
}

void BaseManager::updateDeployData()
{
    AI_ZONE("BaseManager::updateDeployData");
    SimPlanet& planet = *planetManager_->planet();
    const int32_t now = brain_->world()->now();
    lastDeployUpdate_ = now;
    const PlanetHistory& h = planet.planetHistory();
    // Missing physics or builder data and negative radii all become 0, which reads as no liquid.
    const float water = planet.physics() ? std::max(planet.physics()->waterRadius, 0.0f) : 0.0f;
    const float lava = planet.builder() ? std::max(planet.builder()->lavaRadius, 0.0f) : 0.0f;
    // Land needs ground above both liquids, naval some ground below the water. With water at 500,
    // lava at 0 and ground from 480 to 520, 520 > 500 and 500 > 480 make both possible.
    const bool landPossible = planet.hasTerrain() && h.maxGroundHeight.sample(now) > std::max(water, lava);
    const bool navalPossible = water > h.minGroundHeight.sample(now);
    // Reset before the early return, so a planet with neither land nor sea leaves both false. The
    // loop below also depends on it, as it tests a flag's path while that flag is still false.
    canDeployLand = canDeployNaval = false;
    if (!landPossible && !navalPossible)
        return;

    // The intel positions (and their reachability per move type) come with
    // the strategic manager; none until it exists.
    std::vector<BuildLocation> sites;
    // Chooses where a path test starts: the stored deploy position if set, else the first known
    // site. The zero vector means "none" throughout.
    auto startFor = [&](const ky::Vec3<float>& deploy, uint32_t layers) {
        if (!isZero(deploy))
            return deploy;
        getBuildLocations(sites, kDeployFootprint, 0, layers);
        if (!sites.empty())
            return sites.front().position;
        // The store has data but no site: the zero vector makes the loop skip this kind, so its
        // flag stays false. Without data yet, the base centre serves as a provisional start.
        if (hasBuildLocationData(kDeployFootprint, 0, layers))
            return ky::Vec3<float>{};
        return center_;
    };
    const ky::Vec3<float> landStart = startFor(landDeployPosition_, kLandLayers);
    const ky::Vec3<float> navalStart = startFor(navalDeployPosition_, kNavalLayers);
    const float r = planetManager_->intelRadius();
    // The half diagonal of a square with half side r: an intel radius of 100 lets a path end about
    // 141.4 from the target.
    const float tolerance = std::sqrt(2.0f * r * r);

    const bool symmetrical = planet.builder() && planet.builder()->config && planet.builder()->config->symmetrical_starts;
    nav::NavWorld* nav = planet.navWorld();
    // Paths are tested just on planets with symmetrical starts and a nav world; elsewhere the
    // terrain answer above becomes the flag directly.
    if (symmetrical && nav) {
        for (const AIStartLocation& start : planetManager_->startCandidates) {
            // The target is the start candidate with z negated: (10, 20, 30) becomes (10, 20,
            // -30).
            ky::Vec3<float> target{start.position.x, start.position.y, -start.position.z};
            // One reachable candidate is enough, so a flag that is already true isn't tested
            // again. Each query gets its own copy of the target, so the land test can't disturb
            // the naval one.
            if (!canDeployLand && landPossible && !isZero(landStart)) {
                ky::Vec3<float> goal = target;
                canDeployLand = nav::canPathToDestinationWithFixup(*nav, landStart, goal, kLandMoveType, tolerance);
            }
            if (!canDeployNaval && navalPossible && !isZero(navalStart)) {
                ky::Vec3<float> goal = target;
                canDeployNaval = nav::canPathToDestinationWithFixup(*nav, navalStart, goal, kNavalMoveType, tolerance);
            }
            // A kind the terrain rules out counts as settled; otherwise an all-land planet would
            // run through every candidate waiting for a naval path.
            if ((canDeployLand || !landPossible) && (canDeployNaval || !navalPossible))
                break;
        }
        return;
    }
    canDeployLand = landPossible;
    canDeployNaval = navalPossible;
}

void BaseManager::updateDeployPosition(bool naval)
{
    ky::Vec3<float>& position = naval ? navalDeployPosition_ : landDeployPosition_;
    std::vector<BuildLocation> candidates;
    getBuildLocations(candidates, kDeployFootprint, 0, naval ? kNavalLayers : kLandLayers);
    if (candidates.empty()) {
        // Clearing the position sends updateDeployData back to the site store for its starting
        // point.
        position = {};
        return;
    }
    // Nearest the nearest enemy presence (the strategic manager's recorded
    // positions, which come first, do not exist yet); with no enemy known
    // every distance is infinite and the first candidate stands.
    const StrategicManager* strategy = planetManager_->strategicManager();
    // The first candidate is the fallback even if it is marginal; the loop passes over marginal
    // ones when looking for something nearer.
    ky::Vec3<float> best = candidates.front().position;
    float bestDistance = std::numeric_limits<float>::infinity();
    for (const BuildLocation& c : candidates) {
        if (c.marginal)
            continue;
        const float d = strategy ? strategy->closestEnemyDistance(c.position) : std::numeric_limits<float>::infinity();
        // The strict comparison keeps the earlier of two equally near sites and rejects infinite
        // distances.
        if (d < bestDistance) {
            best = c.position;
            bestDistance = d;
        }
    }
    // Smaller differences leave the stored position untouched, so it doesn't drift with rounding.
    if (ky::lengthSquared(best - position) >= kDeployMoveEpsilonSq)
        position = best;
}

// ---------------------------------------------------------------------------
// Metal spots

bool BaseManager::hasAvailableMetalSpot(bool basic)
{
    const UnitSpec* spec = brain_->specForFriendlyName("BasicMetalExtractor");
    UnitTypeDB* db = brain_->armyUnitTypeDB();
    if (!spec || !db)
        return false;
    SimPlanet* planet = planetManager_->planet();
    // Both unit queries run once, before the loop, as their answers don't depend on the spot.
    const bool anyFabber = brain_->army()->hasUnitOfTypes(db->getSpecsOfType(uint8_t(UnitType::Fabber)), true, planet);
    const bool navalOrAirFabber =
        brain_->army()->hasUnitOfTypes(db->evalExpressionCached("Fabber & (Naval | Air)"), true, planet);
    const bool isMain = planetManager_->mainBase() == this;
    for (const MetalSpotInfo& spot : metalSpots_) {
        if (overlapsReservation(extractorBox(*spec, spot.position, spot.orientation)))
            continue;
        // An underwater spot away from the main base is passed over when the army has fabbers here
        // but none that is naval or air. With no fabbers at all the rule is off, so the spot still
        // counts.
        if (spot.underwater && anyFabber && !isMain && !navalOrAirFabber)
            continue;
        if (basic ? spot.basicPlaceable : spot.advancedPlaceable)
            return true;
    }
    return false;
}

// Leaves out the underwater rule, so it can list spots that hasAvailableMetalSpot passes over;
// BuildCondition::checkBase tests each one by path instead. The result holds copies, which later
// refreshes don't update.
std::vector<MetalSpotInfo> BaseManager::availableMetalSpots(bool basic)
{
    std::vector<MetalSpotInfo> out;
    const UnitSpec* spec = brain_->specForFriendlyName(basic ? "BasicMetalExtractor" : "AdvancedMetalExtractor");
    if (!spec)
        return out;
    for (const MetalSpotInfo& spot : metalSpots_) {
        if ((basic ? spot.basicPlaceable : spot.advancedPlaceable) &&
            !overlapsReservation(extractorBox(*spec, spot.position, spot.orientation)))
            out.push_back(spot);
    }
    return out;
}

// A base without spots counts as fully unusable, 1, whereas an unresolved spec or missing type
// database gives 0.
float BaseManager::unusableMetalSpotFraction()
{
    if (metalSpots_.empty())
        return 1;
    const UnitSpec* spec = brain_->specForFriendlyName("BasicMetalExtractor");
    UnitTypeDB* db = brain_->armyUnitTypeDB();
    if (!spec || !db)
        return 0;
    SimPlanet* planet = planetManager_->planet();
    const bool anyFabber = brain_->army()->hasUnitOfTypes(db->getSpecsOfType(uint8_t(UnitType::Fabber)), true, planet);
    const bool navalOrAirFabber =
        brain_->army()->hasUnitOfTypes(db->evalExpressionCached("Fabber & (Naval | Air)"), true, planet);
    const bool isMain = planetManager_->mainBase() == this;
    size_t count = 0;
    for (const MetalSpotInfo& spot : metalSpots_) {
        // A spot must be free for both tiers to be usable here, which is stricter than
        // hasAvailableMetalSpot. The joined tests count a spot once however many apply: 2 bad
        // spots of 8 give 0.25.
        if (!spot.basicPlaceable || !spot.advancedPlaceable ||
            overlapsReservation(extractorBox(*spec, spot.position, spot.orientation)) ||
            (spot.underwater && anyFabber && !isMain && !navalOrAirFabber))
            ++count;
    }
    return count == 0 ? 0 : float(count) / float(metalSpots_.size());
}

// ---------------------------------------------------------------------------
// Reservations

std::unique_ptr<PlacementReservation> BaseManager::reservePlacement(const ky::OBB& box)
{
    // The list holds a bare link while the caller holds the object; its destructor unlinks it, so
    // dropping the pointer ends the reservation.
    auto r = std::make_unique<PlacementReservation>(box);
    r->insertBefore(&reservations_);
    return r;
}

bool BaseManager::overlapsReservation(const ky::OBB& box) const
{
    // The list is circular and its head is a plain link without a box, so the walk starts after
    // the head and stops on returning to it. An empty list ends at once.
    for (const ky::DListItem<PlacementReservation>* n = reservations_.nextItem(); n != &reservations_;
         n = n->nextItem()) {
        if (n->item()->box.overlaps(box))
            return true;
    }
    return false;
}
