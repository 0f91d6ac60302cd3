// The inputs of the AI's attack networks: a group of units as a fixed vector
// of 77 statistics (counts by kind, health, economic value, speed, weapon
// damage and range), two such vectors as the 154 network inputs in [0, 1],
// and the pick of the strongest output. The layout is the contract between
// every caller and every trained network file: index i means the same thing
// for all of them (see kNeuralStat*).
//
// Callers: the land attack task, the network attack destination search and
// the air support search.
//
// Threads: the calling brain's tick; only reads the units, their specs and
// the sim time. The network calls that follow take the network's mutex.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "ky/Ref.h"

class SimUnit;
class SimWorld;

inline constexpr int kNeuralStatCount = 77;
inline constexpr int kNeuralInputCount = 2 * kNeuralStatCount;

using NeuralUnitStats = std::array<float, kNeuralStatCount>;
using NeuralNetInputs = std::array<float, kNeuralInputCount>;

// Entries of NeuralUnitStats. Counts, sums, means and extremes as named;
// "structures" are units of type Structure, "mobile" every other unit.
enum NeuralStat : int {
    kNeuralStatCommanders = 0,
    kNeuralStatStructures = 1,
    kNeuralStatAirDefenseStructures = 2,
    kNeuralStatSurfaceDefenseStructures = 3,
    kNeuralStatProductionStructures = 4,  // MetalProduction or EnergyProduction
    kNeuralStatConstructionStructures = 5,
    kNeuralStatTeleporterStructures = 6,
    kNeuralStatMobiles = 7,
    kNeuralStatFirstSet = 8,   // specs of the first expression set
    kNeuralStatSecondSet = 9,  // specs of the second expression set
    kNeuralStatAirDefenseMobiles = 10,
    kNeuralStatFighters = 11,
    kNeuralStatBombers = 12,  // Air and Bomber or Gunship, not Fighter
    kNeuralStatAirMissileDefense = 13,
    kNeuralStatFabbers = 14,
    kNeuralStatOtherBuilders = 15,        // mobile Construction, neither Fabber nor Commander
    kNeuralStatMobileDomains = 16,        // 16 to 19: Air, Surface, Orbital, Sub
    kNeuralStatStructureDomains = 20,     // 20 to 23
    kNeuralStatMobileHealthMean = 24,
    kNeuralStatMobileHealthSum = 25,
    kNeuralStatStructureHealthMean = 26,
    kNeuralStatStructureHealthSum = 27,
    kNeuralStatMobileValue = 28,
    kNeuralStatMobileBuildDemand = 29,
    kNeuralStatStructureValue = 30,
    kNeuralStatStructureBuildDemand = 31,
    kNeuralStatSlowestSpeed = 32,
    kNeuralStatFastestSpeed = 33,
    kNeuralStatMobileDpsMean = 34,
    kNeuralStatMobileDpsSum = 35,
    kNeuralStatStructureDpsMean = 36,
    kNeuralStatStructureDpsSum = 37,
    kNeuralStatMobileRangeMean = 38,
    kNeuralStatMobileRangeMax = 39,
    kNeuralStatStructureRangeMean = 40,
    kNeuralStatStructureRangeMax = 41,
    kNeuralStatUnits = 42,
    kNeuralStatArmedMobiles = 43,
    kNeuralStatArmedStructures = 44,
    // 45 to 76: per domain (Air, Surface, Orbital, Sub) eight damage rates:
    // mobile and structure against air, surface, underwater and orbital.
    kNeuralStatDomainDamage = 45,
};

// The statistics of the counted units (present, not dead, complete at the
// world's time). layerMask selects the weapons of entries 34 to 44 by their
// target layers; entries 45 to 76 take every weapon.
NeuralUnitStats gatherUnitNeuralNetData(SimWorld& world, std::span<const ky::Ref<SimUnit>> units, int32_t layerMask);

// Each pair (first[i], second[i]) as shares of its larger value: inputs i
// and 77 + i; a side alone reads 1, an absent side 0.
NeuralNetInputs getNeuralNetInputs(const NeuralUnitStats& first, const NeuralUnitStats& second);

// Every entry times `mod`, unless mod is exactly 1 (the personality's
// neural_data_mod on the acting side).
void scaleNeuralUnitStats(NeuralUnitStats& stats, float mod);

// The index of the largest value: the first on ties, 0 when empty; a NaN
// never wins.
int indexOfLargestOutput(std::span<const float> outputs);
