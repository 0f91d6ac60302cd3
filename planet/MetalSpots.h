// Where a planet's metal spots go. A planet source that lists "metal_spots"
// has each listed direction dropped onto the ground; otherwise spots are
// placed at random in clusters around the sample points, steered by the
// description's metal_density, metal_clusters, metal_spot_limit, symmetry and
// random_seed. Each spot reaches the caller as a box (the metal spot
// feature's placement size, widened to A = max(h.x, h.y) sqrt 2 + 1 across,
// turned to the ground normal), and the function returns the share of the
// surface the handed-out spots cover, which the sim keeps as the planet's
// metal density.
//
// Random placement:
// - Cluster sizes are drawn per sample point (one draw each) from a table
//   of weights for sizes 1 to 4 shaped by metal_clusters (0.5 gives 10, 8,
//   5, 3) and a size-0 entry that grows as metal_density falls; a density of
//   0 leaves only the size-0 entry. The density is taken within [0, 1].
// - A cluster tries up to 30 times its size: a direction within half the
//   spacing angle of its point, a cast onto the base terrain, ground that
//   amphibious movers can use, no overlap with a spot already placed, and a
//   placement footprint (lowered to the water surface over the sea floor)
//   that meets no structure and offers its layers.
// - Extra points (the start locations) get a cluster of three each.
// - A limit other than -1 shuffles the spots and keeps the first `limit`
//   (all for other negative limits); the shuffle's seed comes from the
//   platform's random device unless the caller sets one.
// - With terrain-and-CSG symmetry and symmetrical metal, only sample points
//   with z >= 0 start clusters and every spot is handed out twice, the second
//   time mirrored to (x, y, -z).
// Draws are taken in a fixed order from one ky::Random seeded with
// random_seed, so a seed, a planet and a sample set give one placement; only
// a limit's survivors and their order vary between runs.
//
// Errors: a metal spot spec that does not load logs "Unable to load metal
// spot spec." and places nothing; a placement size that is no positive size
// logs "Unable to find a valid metal spot placement size.", places boxes of
// half size 1 and reports a share of 0.
//
// The sim thread during planet set-up; reads the navigation world and the
// collision geometry, keeps nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "ky/Vec.h"
#include "vorl/geometry/OBB.h"

struct PlanetBP;

namespace nav {
class NavWorld;
}

namespace vorl {
class SpecLib;
}

namespace qvent {

struct MetalSpotParams {
    const PlanetBP* config = nullptr;  // description, archetype (for the spot spec's path) and source
    float spacing = 0;                 // world units between sample points; sets the cluster spread
    float planetRadius = 0;
    float minRadius = 0;         // lowest ground; the casts end 5 below
    float maxSurfaceRadius = 0;  // highest ground; the casts start 5 above
    float waterRadius = 0;       // 0 without water
    float surfaceArea = 0;       // 4 pi planetRadius^2
    // The limit's shuffle seed; unset draws one from the random device.
    std::optional<uint32_t> limitShuffleSeed{};
    // When set, counts the segment casts issued, the floor of the placement's cost.
    uint64_t* castCount = nullptr;
};

// Called once per spot box.
using MetalSpotCallback = std::function<void(ky::OBB)>;

// The listed spots when the planet source has any, else random spots.
float placeMetalSpots(vorl::SpecLib& lib, nav::NavWorld& world, MetalSpotParams params,
                      const std::vector<ky::Vec3<float>>& samplePoints, const std::vector<ky::Vec3<float>>& extraPoints,
                      MetalSpotCallback spotCallback);

// The source's "metal_spots" directions dropped onto usable ground; never
// tested against each other, mirrored or limited. Share: spots x size.x x
// size.y x 2 / surface area.
float placeListedMetalSpots(vorl::SpecLib& lib, nav::NavWorld& world, MetalSpotParams params,
                            MetalSpotCallback spotCallback);

// Share: handed-out spots (mirrored ones included) x max(size.x, size.y)^2 /
// surface area.
float placeRandomMetalSpots(vorl::SpecLib& lib, nav::NavWorld& world, MetalSpotParams params,
                            const std::vector<ky::Vec3<float>>& samplePoints,
                            const std::vector<ky::Vec3<float>>& extraPoints, MetalSpotCallback spotCallback);

// The cluster table of metal_clusters and metal_density for `sampleCount`
// sample points, in draw order: (weight, cluster size).
struct MetalClusterEntry {
    uint32_t weight;
    int32_t size;
    bool operator==(const MetalClusterEntry&) const = default;
};
std::vector<MetalClusterEntry> metalClusterTable(float metalClusters, float metalDensity, size_t sampleCount);

}  // namespace qvent
