// IntelManager: a fixed lattice of IntelPositions spread evenly over one
// planet (a golden-angle spiral), and what the AI army knows at each: when
// it last saw or sensed the spot, the hostile units and threat around it
// (from the influence map), their network statistics, the nearest reachable
// point per movement type, and the scores that rank spots for scouting and
// attacking. Path requests search the lattice; scouts and orbital recon
// pick targets from it.
//
// Spacing S = the planet's intel radius, clamp(2π R 0.0325, 100, 200);
// lattice neighbours are positions closer than S √2 over the surface. They
// are found through a grid over the positions' directions, which gives the
// same sets, in the same (index) order, as testing all pairs.
//
// Refresh rates: visibility each position once a second (ten slices),
// threats each position once in 20 s (200 slots), layer positions one
// position a tick; scores lazily, at most once per sim time.
//
// Threads: the owning brain's AI step. No locks.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <list>
#include <utility>
#include <vector>

#include "ai/strategy/InfluenceMap.h"
#include "ai/strategy/NeuralNetInputs.h"
#include "ky/BitVec.h"
#include "ky/Counted.h"
#include "ky/Ref.h"
#include "ky/Vec.h"

class StrategicManager;

inline constexpr float kLowestScore = std::numeric_limits<float>::lowest();
inline constexpr int kIntelMoveTypes = 10;  // ground 0-7, air 8, orbital 9

class IntelPosition : public ky::Counted {
public:
    // States: 0 only friendly threat, 1 enemy threat nowhere above the
    // friendly threat of its type, 2 enemy above friendly in some type, 3 nothing.
    static constexpr int32_t kFriendly = 0, kContested = 1, kHostile = 2, kEmpty = 3;

    ky::Vec3<float> position{};
    uint32_t metalSpots = 0;
    bool isStart = false;
    int32_t lastSightTime = -1, lastRadarTime = -1;  // sim ms; -1 never
    float scoutScore = 0;
    bool hasCommander = false, hasStructures = false;
    float attackScore = kLowestScore, adjustedAttackScore = kLowestScore;
    ky::BitVec armies;         // army entity ids of the hostile units counted here
    int32_t enemyLayers = 0;   // WorldLayer bits of those units
    int32_t clearedLayers = 0; // set by attack platoons; cleared at each threat refresh
    NeuralUnitStats surfaceStats{}, airStats{};
    ThreatValues enemyThreat{}, alliedThreat{};
    std::array<uint8_t, kIntelMoveTypes> layerConnected{};
    std::array<ky::Vec3<float>, kIntelMoveTypes> layerPosition{};
    std::vector<IntelPosition*> neighbours;  // borrowed, in lattice order
    float enemyThreatTotal = 0, alliedThreatTotal = 0;
    int32_t state = kEmpty;

    // Air and orbital entries hold 1 and the position itself.
    void resetLayers();
};

struct IntelClaim {
    ky::Vec3<float> position{};
    float radius = 0;
};

// The intel spacing of a planet of this radius: clamp(2π r 0.0325, 100, 200).
float intelSpacing(float planetRadius);
// The positions [first, second) that a tick at `now` refreshes: visibility
// in ten slices a second (the last one to the end), threats in 200 slots of
// 20 s (the last one to the end).
std::pair<size_t, size_t> intelVisibilitySlice(size_t count, int32_t now);
std::pair<size_t, size_t> intelThreatSlice(size_t count, int32_t now);
// The scout score of a position at `now`; q in [0, 1] grows with its
// distance from the bases. Positions never sensed score double, and with
// metal priority a start position four times, scaled by its metal spots.
float intelScoutScore(const IntelPosition& p, float q, int32_t now, bool priorityMetalSpots);

// The lattice's directions: point i of n on the unit sphere.
ky::Vec3<float> intelLatticeDirection(int64_t i, int64_t n);
// The number of positions for a lattice radius and spacing, saturated.
int64_t intelLatticeCount(float radius, float spacing);
// neighbours[i]: every j != i with angleBetween(p_i, p_j) × surfaceRadius
// below maxDistance, ascending. Through a grid of directions; the second
// form tests all pairs (the reference the grid is checked and measured against).
std::vector<std::vector<uint32_t>> intelNeighbours(const std::vector<ky::Vec3<float>>& points, float surfaceRadius,
                                                   float maxDistance);
std::vector<std::vector<uint32_t>> intelNeighboursAllPairs(const std::vector<ky::Vec3<float>>& points,
                                                           float surfaceRadius, float maxDistance);

class IntelManager {
public:
    using ClaimList = std::list<IntelClaim>;  // stable addresses: a task keeps its claim's iterator

    explicit IntelManager(StrategicManager* owner);
    ~IntelManager();
    IntelManager(const IntelManager&) = delete;
    IntelManager& operator=(const IntelManager&) = delete;

    // Lays the lattice; once, when the strategic manager is built.
    void generateIntelDataPositions();
    void scanStaticInfo();
    void updateVisibility();
    void updateThreats();
    void updateLayerPositions();
    // The four steps above in order, the scan only until it has run once.
    void tick();

    // 0 scouting, 1 and 2 attacking.
    void rank(int32_t mode);
    ky::Vec3<float> findScoutTarget(const ky::Vec3<float>& from, uint8_t moveType);
    ClaimList::iterator addScoutClaim(const ky::Vec3<float>& position, float radius);
    void removeScoutClaim(ClaimList::iterator claim) { scoutClaims.erase(claim); }
    ky::Vec3<float> findOrbitalReconTarget(const IntelClaim* current);
    void computeAttackScores();
    IntelPosition* nearestIntelPosition(const ky::Vec3<float>& point) const;
    void logIntelPositions();

    // The intel spacing S and the neighbour distance S √2.
    float spacing() const { return spacing_; }
    float neighbourDistance() const;
    const std::vector<ky::Ref<IntelPosition>>& positions() const { return positions_; }
    const std::vector<IntelPosition*>& ranked() const { return ranked_; }
    int32_t latestRadarTime() const { return latestRadarTime_; }
    int32_t latestSightTime() const { return latestSightTime_; }
    bool scanned() const { return scanned_; }
    ClaimList scoutClaims, orbitalClaims;

    // The strategic manager's haveFullPlanetIntel cache and isAloneOnPlanet latch.
    int32_t fullIntelCheckTime = -1;
    bool fullIntelAnswer = false;
    bool explored = false;
    // Every position was sensed once: the economy manager sets it, and
    // nothing clears it.
    bool complete = false;

private:
    void computeScoutScores();
    float scoutScoreOf(const IntelPosition& p, const ky::Vec3<float>& baseCentre, int32_t now) const;

    StrategicManager* const owner;
    float spacing_ = 100;
    int32_t latestRadarTime_ = -1, latestSightTime_ = -1;
    int32_t lastScoutScoring = -1, lastAttackScoring = -1;
    std::array<int32_t, 3> lastSortTime{-1, -1, -1};
    int32_t lastSortMode = 3;
    size_t layerCursor = 0;
    bool scanned_ = false;
    std::vector<ky::Ref<IntelPosition>> positions_;
    std::vector<IntelPosition*> ranked_;
};
