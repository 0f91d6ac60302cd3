// PlanetManager: the AI brain's manager of one planet. It holds the brain's
// units on that planet, founds the bases and keeps one as the main base,
// picks the base that holds most of the army's economy and places the rally
// points where new factory units gather, keeps the AI teleporters and the
// control points, and answers spatial questions about the planet (nearest
// base, the base holding a point, nearest teleporter, units around a point)
// with per-tick caches. Its tick drives the bases' round-robin updates.
//
// The fabber, factory, platoon and strategic managers that act on its units
// are owned here once they exist; until then the builders are kept as plain
// lists for the economy figures, and the strategic answers are neutral
// (marked where they are read).
//
// Threads: the owning brain's tick only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ai/AIStartLocation.h"
#include "ai/InfluenceType.h"
#include "ai/PlanetUtilities.h"
#include "ky/Counted.h"
#include "ky/Quat.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "vorl/geometry/SwizzleTree.h"

class AIBrain;
class AITeleporter;
class BaseManager;
class LandUnitRequest;
class OrbitalReconRequest;
class OrbitalUnitRequest;
class DynamicObj;
class SimPlanet;
class SimUnit;
class StrategicManager;

class PlanetManager : public ky::Counted {
public:
    // Threat states: 0 none, 3 its planet is on its way to smash into
    // another, 4 its planet is threatened, 5 inactive (gone).
    static constexpr int32_t kStateNone = 0;
    static constexpr int32_t kStateSmashing = 3;
    static constexpr int32_t kStateThreatened = 4;
    static constexpr int32_t kStateGone = 5;

    PlanetManager(AIBrain* brain, SimPlanet* planet);
    ~PlanetManager() override;

    // One step after every sim tick; a full update once a second.
    void tick(bool fullUpdate);
    // Takes a completed unit: records itself in the unit's AIUnitInfo, finds
    // (or founds, or revives) the unit's base and files a builder with the
    // fabbers or that base's factories.
    void addUnit(SimUnit* unit);
    void removeUnit(SimUnit* unit);
    // Moves a unit of the army from whichever planet manager held it to this one.
    void transferUnit(SimUnit* unit);
    // Lets go of every unit; the manager is gone afterwards.
    void shutdown();
    // State 5, or the planet dead now.
    bool isGone() const;
    // Not a gas giant (the planet's terrain flag at construction).
    bool hasTerrain() const { return hasTerrain_; }
    // The manager's state at INFO, one line per part.
    void dump();

    AIBrain* brain() const { return brain_; }
    SimPlanet* planet() const { return planet_.get(); }
    int32_t id() const { return id_; }  // unique within the brain, from 0
    const std::string& name() const { return name_; }  // "<brain> <planet>"
    int32_t state = kStateNone;
    bool isMainEcoBase = false;
    // The planet's platoons and its pool of unclaimed units.
    class PlatoonManager* platoonManager() const { return platoonManager_.get(); }
    // The planet's strategy: influence, intel and path requests; null after shutdown.
    StrategicManager* strategicManager() const { return strategicManager_.get(); }
    // The planet's fabbers, each in a platoon of its own.
    class FabberManager* fabberManager() const { return fabberManager_.get(); }
    // Unit ids in the order they came; fabbers are mobile builders, factories
    // built structures with a build arm.
    const std::vector<uint32_t>& units() const { return units_; }
    const std::vector<uint32_t>& fabbers() const { return fabbers_; }
    const std::vector<uint32_t>& factories() const { return factories_; }
    // Active instances per shared-count name of build items on this planet.
    std::map<std::string, int32_t> sharedCounts;
    int32_t activeCountForInstance(const std::string& name) const;
    // Full updates run so far, for tests of the brain's cadence.
    int64_t fullUpdates = 0;
    int64_t ticks = 0;

    // --- Bases and rally points
    // In creation order, dead ones included.
    const std::vector<ky::Ref<BaseManager>>& bases() const { return bases_; }
    std::vector<ky::Ref<BaseManager>> getBases() const;
    BaseManager* mainBase() const { return mainBase_; }
    BaseManager* mostValuableBase() const { return mostValuableBase_; }
    BaseManager* startBase() const { return startBase_; }
    bool hasLiveBase() const;
    // Founds a base (the first of a planet becomes its main base).
    BaseManager* createAIBase(const ky::Vec3<float>& location, float radius);
    void setMainBase(BaseManager* base);
    void evaluateNeedToMoveMainBase();
    void chooseMostValuableBase();
    void updateRallyPoints();
    // Where new factory units gather; zero = none.
    const ky::Vec3<float>& landRallyPoint() const { return landRallyPoint_; }
    const ky::Vec3<float>& navalRallyPoint() const { return navalRallyPoint_; }
    const ky::Vec3<float>& orbitalRallyPoint() const { return orbitalRallyPoint_; }
    int32_t lastRallyUpdate() const { return lastRallyUpdate_; }
    // True once the wait for an expansion site ran out without finding one.
    bool expansionBlocked() const { return expansionBlocked_; }
    // A new base's radius: 0.0325 of the circumference within [100, 200].
    float baseRadius() const { return baseRadius_; }
    float outerBaseRadius() const { return outerBaseRadius_; }
    float intelRadius() const { return intelRadius_; }
    float circumference() const { return circumference_; }
    // The factory units of the live bases, base by base.
    std::vector<SimUnit*> getFactories() const;
    uint32_t numFactories() const;

    // --- Control points a control module may stand on
    const std::vector<ControlPointSite>& controlPoints() const { return controlPoints_; }
    void updateControlPointStatus();
    // Not blocked and overlapping no base's reservation.
    std::vector<ControlPointSite> availableControlPoints();

    // --- Interplanetary requests (PlanetNeeds.cpp): this planet's calls for
    // help, evaluated on full updates while the brain has other planets.
    void evaluateReconNeed();
    void evaluateLandUnitNeed();
    void evaluateOrbitalUnitNeed();
    // The request exists and is not satisfied.
    bool hasOpenReconRequest() const;
    bool hasOpenLandRequest() const;
    bool hasOpenOrbitalRequest() const;
    OrbitalReconRequest* reconRequest() const { return reconRequest_.get(); }
    LandUnitRequest* landRequest() const { return landRequest_.get(); }
    OrbitalUnitRequest* orbitalRequest() const { return orbitalRequest_.get(); }

    // --- Teleporters
    const std::vector<ky::Ref<AITeleporter>>& teleporters() const { return teleporters_; }

    // --- Start location: the candidates on this planet that passed the terrain test.
    std::vector<AIStartLocation> startCandidates;
    void setStartBase(BaseManager* base) { startBase_ = base; }

    // --- Spatial queries (planet-relative positions)
    // Nearest by surface distance, dead bases included; null without bases.
    BaseManager* findClosestBase(const ky::Vec3<float>& p);
    // The live base whose sphere holds p (strictly), nearest first; or null.
    BaseManager* findBaseContaining(const ky::Vec3<float>& p);
    AITeleporter* findClosestTeleporter(const ky::Vec3<float>& p);
    // The units (any army) whose physics objects lie around p, in the
    // physics tree's order; air and orbital layers search the column above p.
    // Stops at the first callback that returns false.
    void enumUnitsAroundPoint(const ky::Vec3<float>& p, float radius, uint32_t layers,
                              const std::function<bool(SimUnit*)>& callback);
    // Cached until the next tick.
    const std::vector<DynamicObj*>& findObjectsSphere(const ky::Vec3<float>& p, float radius);
    const std::vector<DynamicObj*>& findObjectsCapsule(const ky::Vec3<float>& p, float radius);
    // The distance the AI measures along this planet's surface.
    float surfaceDistanceTo(const ky::Vec3<float>& a, const ky::Vec3<float>& b) const;

    // Set when a site search applied unit count rules this tick.
    bool buildSearchDone = false;

private:
    // Query caches: the exact point and radius (zeros of either sign alike)
    // are the key, so two queries never share an answer.
    struct QueryKey {
        float x, y, z, r;
        bool operator==(const QueryKey&) const = default;
    };
    struct QueryKeyHash {
        size_t operator()(const QueryKey& k) const;
    };
    static QueryKey queryKey(const ky::Vec3<float>& p, float radius);
    // The strategic manager's preferred factory kind (68: none), and whether
    // the army has a preferred factory here.
    uint8_t preferredFactoryKind() const;
    bool hasPreferredFactories(uint8_t kind) const;
    // The army's own weight in a category within `radius` of p.
    float ownInfluenceAt(const ky::Vec3<float>& p, float radius, InfluenceType type);

    AIBrain* const brain_;
    ky::Ref<SimPlanet> planet_;
    const int32_t id_;
    std::string name_;
    bool hasTerrain_ = false;
    float circumference_ = 0, baseRadius_ = 0, outerBaseRadius_ = 0, intelRadius_ = 0;
    std::vector<uint32_t> units_, fabbers_, factories_;

    std::vector<ky::Ref<BaseManager>> bases_;
    ky::SwizzleTree<BaseManager> baseTree_;
    BaseManager* mainBase_ = nullptr;          // borrowed from bases_
    BaseManager* mostValuableBase_ = nullptr;  // borrowed from bases_
    BaseManager* startBase_ = nullptr;         // borrowed from bases_
    uint64_t buildLocationCursor_ = 0, deployCursor_ = 0;
    ky::Vec3<float> landRallyPoint_, navalRallyPoint_, orbitalRallyPoint_;
    int32_t lastRallyUpdate_ = 0;
    int32_t expansionWait_ = 0, moveMainBaseWait_ = 0;
    bool expansionBlocked_ = false;
    std::vector<ControlPointSite> controlPoints_;
    std::vector<ky::Ref<AITeleporter>> teleporters_;
    // Looked up only, never walked.
    std::unordered_map<QueryKey, std::vector<DynamicObj*>, QueryKeyHash> sphereQueryCache_, capsuleQueryCache_;
    // The expansion step of a full update: a new base when the strategic
    // manager wants one and finds a site.
    void expand();
    // The unit leaves the lists above (and nothing else).
    void eraseFromLists(SimUnit* unit);
    // Shutdown: the requests are cancelled and no platoon heads here any more.
    void cancelRequests();
    ky::Ref<OrbitalReconRequest> reconRequest_;
    ky::Ref<LandUnitRequest> landRequest_;
    ky::Ref<OrbitalUnitRequest> orbitalRequest_;
    std::unique_ptr<class PlatoonManager> platoonManager_;
    std::unique_ptr<StrategicManager> strategicManager_;
    std::unique_ptr<class FabberManager> fabberManager_;
};
