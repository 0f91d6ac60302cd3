// The client's area placement: a drag of structures (a circle, a rectangle,
// a line) turned into one build target per structure, laid out by the
// structure's area pattern and each dropped onto the planet's ground (or
// its orbital shell for an orbital structure).
//
// The frame is the target's orientation turned a quarter about its z axis:
// columns step about its x axis, rows about its y axis, each step one
// footprint plus twice the spacing, as an angle on the planet's radius. A
// pattern is rows of bits; column i takes the rows in turn and row j the
// bits in turn, starting from the middle row (and, for a circle, the middle
// bit), so a pattern is centred on the drag.
//
// The client view's area builds with a pattern lay out through here
// (client/view/ClientViewBuild.cpp, updateAreaFabPreview).
//
// Threads: any, while the collision geometry is not changed under it.
#pragma once

#include <cstdint>
#include <vector>

#include "ky/Vec.h"
#include "planet/StructurePlacement.h"
#include "trelproto/records/TargetMessage.h"

class CollisionGeometry;
class DynamicObj;
class UnitSpec;

namespace client {

class ClientPlanet;

// The planet as the filler needs it.
struct AreaGround {
    float radius = 0;   // the planet's built (else spec) radius
    float highest = 0;  // the ground's highest and lowest radii: the ray runs 5 beyond both
    float lowest = 0;
    const CollisionGeometry* collision = nullptr;  // null: ground cells find nothing
};

// Layer flags: an orbital structure stands on the shell 400 above the
// radius; a structure in deep water (0x20) also takes the water's surface
// (0x40) to the ground query.
inline constexpr int32_t kAreaOrbital = 0x100;
// More cells than this (a huge drag, a tiny footprint) are left out: logged.
inline constexpr int64_t kMaxAreaCells = 4096;

// Appends one copy of `target` per placed structure, with its position and
// orientation. A step of 0 or less (a footprint and spacing that add to
// nothing), a radius of 0 or less, or an empty pattern append nothing
// (logged); a circle narrower than one column is one column.
void fillStructureArea(const TargetMessage& target, const AreaGround& ground, const ky::Vec3<float>& halfExtents,
                       int32_t flags, float spacing, std::vector<TargetMessage>& out,
                       const std::vector<std::vector<bool>>& pattern);
// The same over a client planet: its radius, the builder's height range and
// its physics world's collision geometry (none before it is finished).
void fillStructureArea(const TargetMessage& target, ClientPlanet& planet, const ky::Vec3<float>& halfExtents,
                       int32_t flags, float spacing, std::vector<TargetMessage>& out,
                       const std::vector<std::vector<bool>>& pattern);

// The shared placement test (qvent::verifyStructurePlacement) for one
// structure of `spec` at the target, on the planet's navigation world: its
// box half the spec's placement size across and half its mesh bounds high
// (all zero without a spec), turned by the target's orientation, on the
// spec's spawn layers. A dead unit's body (its wreck) may be overlapped.
// The bodies met land in `overlaps`. Without a navigation world (a planet
// not finished yet): GroundInvalid.
//
// The client view's placement verdict (client/view/ClientViewBuild.cpp:
// the single ghost's ground and its snap beside a neighbour, and each area
// copy's ground) tests the ground through here. The standing structures it
// takes from its own index instead: the client's structure bodies never
// enter the physics world's tree this test's overlap half queries.
qvent::StructurePlacementResult checkStructurePlacement(const TargetMessage& target, ClientPlanet& planet,
                                                        const UnitSpec* spec, bool fullTest, bool ignoreLayerMismatch,
                                                        std::vector<DynamicObj*>& overlaps);

}  // namespace client
