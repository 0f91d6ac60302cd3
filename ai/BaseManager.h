// BaseManager: one AI base on a planet: a centre and a radius inside which
// the AI builds. It keeps the metal spots within its reach, a store of
// candidate sites per footprint (searched once in the planet manager's
// round robin, re-checked every 30 s), a per-build-item cache of those sites
// filtered by the item's placement rules, the reservations of sites that
// platoons are about to build on, whether each basic factory kind can be
// placed here, and whether land and naval units made here can reach the
// enemy (the deploy flags) with the land and naval deploy positions.
//
// Threads: the owning brain's tick only; no locks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "ai/PlanetUtilities.h"
#include "ky/Counted.h"
#include "ky/DListItem.h"
#include "ky/Quat.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "vorl/geometry/OBB.h"

class AIBrain;
class BuildItem;
class FactoryManager;
class PlanetManager;
class SimUnit;
class UnitSpec;
struct AIPlacementSpec;

// A structure's footprint in whole units: ceil of half its placement size
// across, ceil of half its mesh height up. Specs that round to the same half
// sizes share one record of the store.
struct BuildFootprint {
    int32_t halfX = 0, halfY = 0, halfZ = 0;

    static BuildFootprint of(const UnitSpec& spec);
    bool operator==(const BuildFootprint&) const = default;
};

// One record of a base's site store: every site the search found for one
// (footprint, buffer, layers) key, and those the last check left placeable.
struct BuildLocationData {
    BuildFootprint footprint;
    float buffer = 0;
    uint32_t layers = 0;  // WorldLayer mask: the spec's spawn layers
    std::vector<BuildLocation> allLocations;
    std::vector<BuildLocation> validLocations;  // not blocked at the last check, in allLocations' order
    int32_t lastUpdate = -1;                     // sim ms of the last search or check; -1 never searched

    // Same half sizes and layers, buffers within 0.001.
    bool matches(const BuildFootprint& f, float b, uint32_t l) const;
};

// A footprint a platoon is about to build on. Whoever asked for it owns it;
// destroying it unlinks it from its base, which frees the site at once for
// the metal spot and control point answers (the site cache frees it at its
// next refresh).
class PlacementReservation : public ky::DListItem<PlacementReservation> {
public:
    explicit PlacementReservation(const ky::OBB& b) : box(b) {}
    ~PlacementReservation() { unlink(); }
    PlacementReservation(const PlacementReservation&) = delete;
    PlacementReservation& operator=(const PlacementReservation&) = delete;

    const ky::OBB box;
};

// The sites of one build item's placement rules, filtered and sorted, and
// until when they may be reused.
struct BuildLocationCacheEntry {
    int32_t expiry = 0;  // sim ms
    std::vector<BuildLocation> locations;
    ky::Ref<BuildItem> item;  // the key's item, held so its address is never reused for another
};

// The "max_range" of the unit's build arm, 0 without one: how near a
// builder must get to a site (the reach of the site searches and conditions).
float buildArmRange(const SimUnit& unit);

// A site's sort key at p (lowest first), for a reference centre c and the
// builder's position r: 0.25 of its squared distance from c (or of 5000²
// less it, for the perimeter rules) and 0.75 of its squared distance from r.
float buildLocationScore(bool perimeter, const ky::Vec3<float>& p, const ky::Vec3<float>& c,
                         const ky::Vec3<float>& r);

class BaseManager : public ky::Counted {
public:
    static constexpr int32_t kActive = 0;
    static constexpr int32_t kDeactivated = 3;  // a dead base

    // Only the planet manager makes bases (PlanetManager::createAIBase).
    BaseManager(PlanetManager* planetManager, const ky::Vec3<float>& center, float radius, int32_t baseId);
    ~BaseManager() override;
    BaseManager(const BaseManager&) = delete;
    BaseManager& operator=(const BaseManager&) = delete;

    PlanetManager* planetManager() const { return planetManager_; }
    AIBrain* brain() const { return brain_; }
    const ky::Vec3<float>& center() const { return center_; }
    float radius() const { return radius_; }
    float outerRadius() const { return outerRadius_; }
    // Unique within the brain; build conditions key their cached answers by it.
    const int32_t baseId;
    // 0 active .. 3 deactivated, written by the strategic manager; a base at
    // 3 is dead, one at 0 or 1 is offered new work.
    int32_t activityState = kActive;
    bool isLive() const { return activityState != kDeactivated; }
    bool isUsable() const { return activityState == 0 || activityState == 1; }
    // The base's own factory manager (created and deleted with the base).
    FactoryManager* factoryManager() const { return factoryManager_; }
    const std::vector<MetalSpotInfo>& metalSpots() const { return metalSpots_; }
    const ky::Vec3<float>& landDeployPosition() const { return landDeployPosition_; }
    const ky::Vec3<float>& navalDeployPosition() const { return navalDeployPosition_; }
    int32_t lastDeployUpdate() const { return lastDeployUpdate_; }
    int32_t lastBuildLocationUpdate() const { return lastBuildLocationUpdate_; }
    const std::vector<BuildLocationData>& buildLocationData() const { return buildLocationData_; }

    // Whether a factory can be placed here and its products can leave:
    // 4 vehicles, 5 bots (both need land deployment), 38 air, any other
    // value any kind (naval with naval deployment).
    bool canBuildFactoryType(uint8_t unitType) const;
    bool canPlaceVehicleFactory = true, canPlaceBotFactory = true, canPlaceAirFactory = true,
         canPlaceNavalFactory = true, canPlaceOrbitalLauncher = true;
    bool canDeployLand = true, canDeployNaval = true;

    // Refreshes the planet manager's tick drives.
    void updateMetalSpotData();
    void updateFactoryData();
    void updateDeployData();
    // Run every 10 s with (landDeployPosition, 1) and (navalDeployPosition, 32).
    void updateDeployPosition(bool naval);

    // Metal spots: a free one for a basic (or advanced) extractor that the
    // army's fabbers may use; every free one; the share not usable (0..1).
    bool hasAvailableMetalSpot(bool basic);
    std::vector<MetalSpotInfo> availableMetalSpots(bool basic);
    float unusableMetalSpotFraction();

    // A footprint to be built on: the caller owns it and destroys it when
    // the build is over or replaced.
    std::unique_ptr<PlacementReservation> reservePlacement(const ky::OBB& box);
    // Whether `box` overlaps any reservation of this base.
    bool overlapsReservation(const ky::OBB& box) const;

    // Build sites. findPlaceToBuild: one placement for the item and builder
    // (box, position, orientation written only with a found position).
    bool findPlaceToBuild(SimUnit* builder, BuildItem& item, ky::OBB& box, ky::Vec3<float>& position,
                          ky::Quat<float>& orientation);
    // The boxes of every usable metal spot for an area build of extractors,
    // appended; true when `boxes` is not empty.
    bool findPlaceToAreaBuild(SimUnit* builder, BuildItem& item, std::vector<ky::OBB>& boxes);
    // The item's sites, filtered by its rules and sorted for `reference`;
    // the list belongs to the cache, valid until the next call for the same
    // item on this base.
    const std::vector<BuildLocation>& buildLocations(const BuildFootprint& footprint, uint32_t layers,
                                                     const ky::Vec3<float>& reference, const BuildItem& item);
    bool hasBuildLocationsFor(BuildItem& item);

    // The site store. getBuildLocations registers a new key (answered empty
    // until the round robin has searched it).
    void getBuildLocations(std::vector<BuildLocation>& out, const BuildFootprint& footprint, float buffer,
                           uint32_t layers);
    bool hasBuildLocationData(const BuildFootprint& footprint, float buffer, uint32_t layers) const;
    // One search or check of the next record due, round robin.
    void updateBuildLocationData();
    // Probes ahead, a slice per tick, the grid of the record the round robin
    // will search next, so that its search casts little in the tick it runs.
    void probeNextSearch();

private:
    void initMetalSpots();
    void findValidBuildLocations(BuildLocationData& record);
    void validateBuildLocations(BuildLocationData& record);
    BuildLocationData* findRecord(const BuildFootprint& footprint, float buffer, uint32_t layers);
    const BuildLocationData* findRecord(const BuildFootprint& footprint, float buffer, uint32_t layers) const;
    void sortLocations(std::vector<BuildLocation>& list, int32_t placementType, const ky::Vec3<float>& reference);
    bool canReach(SimUnit* builder, const ky::Vec3<float>& point) const;

    PlanetManager* const planetManager_;
    AIBrain* const brain_;
    const ky::Vec3<float> center_;
    ky::Vec3<float> landDeployPosition_, navalDeployPosition_;
    const float radius_, outerRadius_;
    FactoryManager* factoryManager_ = nullptr;  // owned
    std::vector<BuildLocationData> buildLocationData_;
    std::vector<MetalSpotInfo> metalSpots_;
    ky::DListItem<PlacementReservation> reservations_;  // list head
    // Keyed by the build item (kept alive by the key), so a reload's new
    // items never meet an old item's answer; walked only by key.
    std::map<const BuildItem*, BuildLocationCacheEntry> locationCache_;
    uint64_t buildLocationCursor_ = 0;
    int32_t lastDeployUpdate_ = 0, lastBuildLocationUpdate_ = 0;
    SiteProbes siteProbes_;  // of the next unsearched record
};
