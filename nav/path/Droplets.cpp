/*
 * Droplets trace the flow field of the one search space the debug drawer inspects, so that faults
 * in the field show up as droplets that stop or circle. Seeding puts a droplet on each open voxel
 * of the goal's large island, finishes the space's integration and takes a first step of zero
 * seconds. Each later step drops the droplets onto the collision surface, reads the flow cell
 * beneath them and moves them along it until they come near the goal. The seed table keeps every
 * droplet's starting state, from which failed and looping ones are put back.
 */
#include "nav/path/Droplets.h"

#include <utility>

#include "ky/Log.h"
#include "nav/MoveType.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "nav/debug/NavDebugDraw.h"
#include "nav/path/FloodRunner.h"
#include "nav/path/FlowCell.h"
#include "nav/path/PathGraph.h"
#include "nav/path/SearchSpace.h"
#include "nav/path/SearchSpaceRegistry.h"
#include "nav/path/Voxel.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/collision/CollisionMesh.h"
#include "physics/world/PhysicsWorld.h"

namespace nav {

using V3 = ky::Vec3<float>;

namespace {

// Added to a length before dividing, so a zero vector gives zero instead of NaN; far too small to
// alter an ordinary length.
constexpr float kGuard = 1.1754944e-38f;

// The drawer that inspects `space` with droplets on, or null.
NavDebugDraw* inspectingDrawer(const SearchSpace& space)
{
    NavDebugDraw* d = space.world && space.world->state ? space.world->state->debugDraw : nullptr;
    return d && d->dropletsEnabled && d->inspectedSearchSpace.get() == &space ? d : nullptr;
}

// The range test on the move type must stay ahead of the indexing into the voxel's entries.
bool openFor(const Voxel& v, uint8_t m)
{
    return !v.isBlocked() && m < kGroundMoveTypes && v.moveEntries[m].present() &&
           !(v.moveEntries[m].flags & VoxelMoveFlags::Blocked);
}

Location locationOf(const Voxel& v, uint8_t m)
{
    return Location{v.sectorId, m < kGroundMoveTypes ? v.moveEntries[m].smallIsland : -1};
}

bool hasLocation(const Location& l) { return l.sector != kNoVoxel && l.smallIsland != -1; }

}  // namespace

void DropletField::clear()
{
    droplets.clear();
    seeds.clear();
    stepRecord = -1;
}

bool DropletField::anyUnfinished() const
{
    for (const Droplet& d : droplets)
        if (!(d.flags & Droplet::kFinished))
            return true;
    return false;
}

// Every early return comes before clear(), so a refused call leaves the earlier droplets in place.
void DropletField::seed(SearchSpace& space)
{
    if (!inspectingDrawer(space) || !space.goalVoxel || space.target.get())
        return;
    const uint8_t m = space.moveType;
    const Location goal = locationOf(*space.goalVoxel, m);
    if (!hasLocation(goal) || !openFor(*space.goalVoxel, m))
        return;
    PathGraphImpl* graph = space.pathGraph();
    if (!graph)
        return;
    const LargeIsland* island = graph->connectedLocations(goal, m);
    if (!island)
        return;
    // Requested for all of the goal's connected locations before runToCompletion, so that the
    // finished field covers the sectors where droplets are about to stand.
    for (const Location& l : island->locations) {
        if (space.floodRunner)
            space.floodRunner->requestRun(l);
        if (!space.findPathResult(l))
            KY_LOG(Error) << "SearchSpace::updateDroplets - Failed to generate a path result for location [Sector: "
                          << l.sector << ",  Small Island:" << l.smallIsland << "]";
    }
    clear();
    nextId = 0;
    const int32_t goalIsland = graph->largeIslandOf(goal, m);
    const float s = voxelSize();
    for (const ky::Ref<Sector>& sector : graph->sectorsById) {
        if (!sector)
            continue;
        for (const Voxel* v : sector->voxels) {
            if (!openFor(*v, m))
                continue;
            const Location l = locationOf(*v, m);
            if (!hasLocation(l) || graph->largeIslandOf(l, m) != goalIsland)
                continue;
            Droplet d;
            d.seedId = d.sequenceId = nextId++;
            // Voxel centre: with a voxel size of 4, pos.x 3 gives 3 * 4 + 2 = 14. Up starts as the
            // direction away from the origin, until a ray hit supplies a triangle normal.
            d.position = V3{float(v->pos.x) * s + s / 2, float(v->pos.y) * s + s / 2, float(v->pos.z) * s + s / 2};
            d.up = d.position / (ky::length(d.position) + kGuard);
            d.location = l;
            d.layerMask = moveTypeLayerMask(m);
            d.surfaceId = int32_t(v->sectorId);
            droplets.push_back(d);
            // Copied before any step, so a respawn starts again from the voxel centre.
            seeds[d.seedId] = d;
        }
    }
    space.runToCompletion();
    // Zero seconds moves nothing along the flow, but snaps each droplet to the ground and fills in
    // its up and flow.
    step(space, 0);
    releaseSearchSpace(*space.world, space);
}

bool DropletField::step(SearchSpace& space, float seconds)
{
    // The seeds survive when the drawer stops inspecting this space; only the live droplets go.
    if (!inspectingDrawer(space)) {
        droplets.clear();
        return false;
    }
    if (space.flowCells.empty())
        return false;
    const PhysicsWorld* physics = space.world->state->physicsWorld;
    const CollisionGeometry* geometry = physics ? physics->collisionGeometry.get() : nullptr;
    std::vector<std::pair<int32_t, uint32_t>> respawn;
    // A failed droplet stays where it stopped as a finished marker, while the respawn queued by
    // the caller sends out a second one from the same seed.
    auto fail = [&](Droplet& d, uint32_t reason) {
        d.state = reason;
        d.sequenceId = nextId++;
        d.flags |= Droplet::kFinished;
    };
    // One step of one droplet; false when it leaves the field.
    auto advance = [&](Droplet& d) {
        if (d.flags & Droplet::kFinished)
            return true;
        const uint32_t previous = d.state;
        V3 p = d.position;
        ky::Ref<CollisionMesh> mesh;
        const CollisionTriangle* triangle = nullptr;
        const CollisionSegment seg{d.position + d.up * 10.0f, d.position - d.up * 10.0f};
        // The ray runs from 10 units above to 10 below along the droplet's up. Without collision
        // geometry each unfinished droplet takes this branch.
        if (!geometry || !geometry->rayHitTest(p, mesh, triangle, seg, d.up, 5, d.layerMask, true)) {
            respawn.emplace_back(d.seedId, Droplet::NoGround);
            // A respawned droplet carries its failure reason as state, so a repeat failure leaves
            // quietly: one log line and one marker per seed, not one for every retry.
            if (previous != Droplet::Moving)
                return false;
            KY_LOG(Error) << "SearchSpace::updateDroplets - Droplet at location [Sector: " << d.location.sector
                          << ",  Small Island:" << d.location.smallIsland << "] failed rayHitTest";
            fail(d, Droplet::NoGround);
            return true;
        }
        d.position = p;
        if (triangle && ky::lengthSquared(triangle->normal) > 0)
            d.up = triangle->normal;
        if (mesh)
            d.surfaceId = mesh->mId;
        const Voxel* v = space.world->findVoxel(d.position);
        const FlowCell* cell = v ? space.getFlow(*v) : nullptr;
        if (!cell) {
            respawn.emplace_back(d.seedId, Droplet::NoFlow);
            if (previous != Droplet::Moving)
                return false;
            KY_LOG(Error) << "SearchSpace::updateDroplets - Droplet failed to fetch voxel flow dir";
            fail(d, Droplet::NoFlow);
            return true;
        }
        d.flow = cell->direction;
        // Removes the part of the flow along up, leaving motion along the surface: flow (1, 1, 0)
        // with up (0, 1, 0) becomes (1, 0, 0). Flow parallel to a unit up leaves the droplet
        // standing still.
        const V3 along = d.flow - d.up * ky::dot(d.flow, d.up);
        d.direction = along / (ky::length(along) + kGuard);
        d.position += d.direction * (seconds * 10);
        ++d.steps;
        if (d.state == Droplet::Moving) {
            // Judged against the longest arrival so far: with a record of 400 steps, a droplet is
            // flagged on step 801. The widening keeps the doubling from overflowing.
            if (stepRecord > 300 && d.steps > uint32_t(int64_t(stepRecord) * 2)) {
                KY_LOG(Error) << "SearchSpace::updateDroplets - Droplet at location [Sector: " << d.location.sector
                              << ",  Small Island:" << d.location.smallIsland << "] appears to be stuck in a loop.";
                respawn.emplace_back(d.seedId, Droplet::Looping);
                d.state = Droplet::Looping;
                d.sequenceId = nextId++;
                // Kept in the seed record, so both this droplet and its respawned copy leave on
                // coming within 5 units of the point, and another copy is queued.
                seeds[d.seedId].loopPoint = d.position;
            }
        } else if (d.state == Droplet::Looping && previous != Droplet::Moving) {
            if (ky::lengthSquared(seeds[d.seedId].loopPoint - d.position) < 25) {
                respawn.emplace_back(d.seedId, Droplet::Looping);
                return false;
            }
        }
        // Arrival within 5 units of the goal removes the droplet without a respawn.
        if (ky::lengthSquared(d.position - space.goalPosition) < 25) {
            stepRecord = std::max(stepRecord, int32_t(d.steps));
            return false;
        }
        return true;
    };
    // Survivors are compacted in order as the walk goes: erasing one at a time
    // moved the whole tail for every droplet that left, which made a step
    // quadratic in the droplets (thousands on a small planet, all of the
    // failing ones leaving and coming back every step).
    size_t kept = 0;
    // `kept` never passes `i`, so no unread droplet is overwritten.
    for (size_t i = 0; i < droplets.size(); ++i) {
        Droplet& d = droplets[i];
        if (!advance(d))
            continue;
        if (kept != i)
            droplets[kept] = d;
        ++kept;
    }
    droplets.resize(kept);
    // Appended only after the walk, since growing the vector during it could invalidate the
    // reference being advanced and would step newcomers at once.
    for (const auto& [seedId, reason] : respawn) {
        auto it = seeds.find(seedId);
        if (it == seeds.end())
            continue;
        Droplet d = it->second;
        d.sequenceId = nextId++;
        d.state = reason;
        droplets.push_back(d);
    }
    // Finished markers count here too; anyUnfinished tells whether something can still move.
    return !droplets.empty();
}

}  // namespace nav
