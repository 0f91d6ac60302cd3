/*
 * Hands out shared search spaces, one per goal voxel and movement type or per target agent and
 * movement type, and updates the active ones within the tick's budgets. A request looks in the map
 * first and builds a space only when no usable one is there. Release is in two steps: the space is
 * flagged and moved to the released list, and the next updateSearchSpaces drops its map entry. The
 * active and released lists share one link per space, so it must leave one before joining the
 * other, and activeCount has to follow. Cell vectors circulate between the spaces and CellPool,
 * filed by capacity.
 */
#include "nav/path/SearchSpaceRegistry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "ky/Log.h"
#include "ky/Probe.h"
#include "nav/Agent.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "nav/NavWorldQueries.h"
#include "nav/path/PathGraph.h"
#include "nav/path/SearchSpace.h"
#include "nav/path/Voxel.h"
#include "physics/world/DynamicObj.h"
#include "vorl/profiler/Profiler.h"

namespace nav {

namespace {

// Without a profiler the amount is dropped, so callers need not test for one.
void count(NavWorld& world, const char* name, int64_t amount)
{
    if (world.state && world.state->profiler)
        world.state->profiler->addCounter(name, amount);
}

// Clean cells to copy from. Cleared one at a time, a cell is stored member
// by member, five narrow stores for its twenty bytes; copied from here, the
// same bytes go in wide stores. A released space clears every used cell of
// every vector it held, and a followed target that moves to another voxel
// releases its space's cells before it integrates again.
const std::array<FlowCell, 64> kCleanCells{};

}  // namespace

// Works in blocks of up to 64: 150 cells go as 64, 64 and 22.
void CellPool::clearCells(FlowCell* cells, size_t count)
{
    // Copying the bytes is only valid while FlowCell stays trivially copyable; a member that
    // breaks this stops the build here.
    static_assert(std::is_trivially_copyable_v<FlowCell>);
    while (count > 0) {
        const size_t n = std::min(count, kCleanCells.size());
        std::memcpy(cells, kCleanCells.data(), n * sizeof(FlowCell));
        cells += n;
        count -= n;
    }
}

// Looks from the class that fits up to twice that class, so a small sector does not tie up a very
// large vector: with want at 3, classes 3 to 6 are tried. Pooled vectors must come in clean,
// because resize sets only the cells it adds and keeps the others as they are.
std::vector<FlowCell> CellPool::take(size_t length, bool& made)
{
    const size_t want = std::max<size_t>(classOf(length), 1);
    const size_t most = std::min(byClass.size(), 2 * want + 1);
    for (size_t k = want; k < most; ++k) {
        std::vector<std::vector<FlowCell>>& vectors = byClass[k];
        if (vectors.empty())
            continue;
        std::vector<FlowCell> cells = std::move(vectors.back());
        vectors.pop_back();
        --held;
        // Within its room: nothing moves, and the cells added are new.
        cells.resize(length);
        made = false;
        return cells;
    }
    std::vector<FlowCell> cells;
    // Room is made for the whole class, not just the length, so that give files the vector under
    // the same class or above and it can serve any sector of that class.
    cells.reserve(want * kClassCells);
    cells.resize(length);
    made = true;
    return cells;
}

// The class is the capacity rounded down, so a vector in class k has room for at least k *
// kClassCells cells; a room of two and a half classes is filed under 2. A vector too small for
// class 1, or larger than the largest sector needs, is freed on return.
void CellPool::give(std::vector<FlowCell> cells, size_t largest)
{
    const size_t k = cells.capacity() / kClassCells;
    if (k == 0 || k > std::max<size_t>(classOf(largest), 1))
        return;
    if (k >= byClass.size())
        byClass.resize(k + 1);
    byClass[k].push_back(std::move(cells));
    ++held;
}

// The first argument is the total wanted, not the number to add: with 6 held and 10 wanted, 4 are
// added. The new vectors have room but no cells; take makes the cells when it sets the length.
size_t CellPool::fill(size_t vectors, size_t cells)
{
    const size_t added = vectors > held ? vectors - held : 0;
    const size_t k = std::max<size_t>(classOf(cells), 1);
    if (added > 0 && k >= byClass.size())
        byClass.resize(k + 1);
    for (size_t i = 0; i < added; ++i) {
        std::vector<FlowCell> room;
        room.reserve(k * kClassCells);
        byClass[k].push_back(std::move(room));
    }
    held += added;
    return added;
}

SearchSpaceRegistry::SearchSpaceRegistry() = default;

SearchSpaceRegistry::~SearchSpaceRegistry()
{
    // Set before anything is dropped, so that the dying spaces free their cells and do not hand
    // them to the pool.
    dying = true;
    // Off both lists first, so that no dying space counts itself off or
    // walks a list whose other members are gone.
    for (ky::DListItem<SearchSpace, void>* head : {&activeSpaces, &releasedSpaces})
        while (!head->empty()) {
            SearchSpace* s = head->nextItem()->item();
            s->unlink();
            s->flags &= uint8_t(~SearchSpace::kActive);
        }
    activeCount = 0;
    // Dropping these references destroys the spaces nobody else holds. Their destructors still
    // read this registry, so the maps are emptied here, while its members are whole.
    positionSpaces.clear();
    agentSpaces.clear();
}

// Position goals have a map per movement type, because their key is only the voxel. Agent goals
// share one map, because their key already holds the movement type.
SearchSpaceMap& SearchSpaceRegistry::mapOf(const SearchSpace& space)
{
    return (space.flags & SearchSpace::kTargetAgent) ? agentSpaces : positionSpaces[space.moveType];
}

namespace {

// Both createSearchSpace overloads refuse the request when this fails, before they look in a map.
bool requesterUsable(NavWorld& world, const SearchRequester& agent)
{
    if (!agent.groundVoxel) {
        KY_LOG(Error) << "Attempted to create a search space with a NULL ground last voxel!";
        return false;
    }
    if (!world.ownsVoxel(agent.groundVoxel)) {
        KY_LOG(Error) << "Attempted to create a search space with a ground last voxel not owned by this nav world!";
        return false;
    }
    return true;
}

}  // namespace

// Returns the existing space for the goal or builds one, and null when the goal cannot be served.
// arrivalRadius, when given, is written only on success. The fix-ups use the requester's own
// movement type, while the map and the new space use the moveType argument.
ky::Ref<SearchSpace> createSearchSpace(NavWorld& world, const SearchRequester& agent, const ky::Vec3<float>& goal,
                                       uint8_t moveType, float radius, float* arrivalRadius)
{
    if (!requesterUsable(world, agent))
        return nullptr;
    if (moveType >= kGroundMoveTypes)
        return nullptr;  // air and orbital movers fly straight; they have no voxels to search
    if (!std::isfinite(goal.x) || !std::isfinite(goal.y) || !std::isfinite(goal.z)) {
        // The fix-ups would hand such a goal on unchanged, and every flow
        // direction toward it would be NaN.
        KY_LOG(Warn) << "Attempted to create a search space toward a goal that is not a finite position!";
        return nullptr;
    }
    SearchSpaceRegistry& reg = world.state->searchSpaces;
    // The key comes from the goal as asked for, before the fix-ups move it, so a later request for
    // the same place finds the space.
    const VoxelPos key = voxelPosOf(goal);
    SearchSpaceMap& map = reg.positionSpaces[moveType];
    const float ownRadius = agent.goalRadius;
    if (auto it = map.find(key); it != map.end()) {
        SearchSpace& s = *it->second;
        if (!s.released()) {
            // The share costs the requester the goal offset of this very
            // request only; its own goal radius is left as it was.
            const float d = ownRadius - s.goalOffset;
            if (d <= 0)
                return nullptr;
            if (arrivalRadius)
                *arrivalRadius = d;
            return it->second;
        }
        // A released space stays in the map until the next tick. It leaves its list before the
        // erase, which may destroy it.
        s.unlink();
        map.erase(it);
    }
    const uint8_t t = agent.moveType;
    ky::Vec3<float> g1 = goal;
    fixupGoalOutsideStructure(world, agent.position, t, g1);
    const float defaultRadius = defaultGoalRadius(world, t);
    ky::Vec3<float> g2 = g1;
    Voxel* goalVoxel = goalFixupTowardSource(world, agent.groundVoxel, t, g2, radius, radius > defaultRadius);
    if (!goalVoxel)
        return nullptr;
    float offset = 0;
    if (ownRadius > defaultRadius && !(g2 == g1)) {
        const float l1 = ky::length(g1);
        // Scaling g1 to the length of g2 leaves out the difference in distance from the origin, so
        // only the sideways shift counts. From (0, 100, 0) to (3, 104, 0), g1 becomes about (0,
        // 104.04, 0) and the offset is about 3, so a radius below about 4 is refused.
        const ky::Vec3<float> lifted = l1 > 0 ? g1 * (ky::length(g2) / l1) : g1;
        offset = ky::length(g2 - lifted);
        if (ownRadius < offset + 1)
            return nullptr;
    }
    // A goal moved by an offset has already kept at least about 1 above, so this refuses small
    // radii without one: 0.5 fails, 0.6 passes.
    if (ownRadius - offset <= 0.5f)
        return nullptr;
    if (arrivalRadius)
        *arrivalRadius = ownRadius - offset;
    ky::Ref<SearchSpace> space(new SearchSpace(world, key, moveType, g2, goalVoxel, offset));
    // The map's reference is what keeps the space alive after the caller drops its own.
    map[key] = space;
    space->markActive();
    return space;
}

// Unlike a position goal, an existing space is shared whatever the requester's radius, and the
// goal offset is 0. The target passed to the constructor sets kTargetAgent, by which mapOf later
// finds the right map.
ky::Ref<SearchSpace> createSearchSpace(NavWorld& world, const SearchRequester& agent, Agent& target,
                                       uint8_t moveType, float radius)
{
    if (!requesterUsable(world, agent) || moveType >= kGroundMoveTypes)
        return nullptr;
    SearchSpaceRegistry& reg = world.state->searchSpaces;
    // The id is split into two halves beside the movement type: 0x00012345 for type 1 gives (1,
    // 0x2345, 1). A half of 0x8000 or more turns negative but still differs from every other half.
    const VoxelPos key{int16_t(target.mId >> 16), int16_t(target.mId & 0xFFFFu), int16_t(moveType)};
    SearchSpaceMap& map = reg.agentSpaces;
    if (auto it = map.find(key); it != map.end()) {
        if (!it->second->released())
            return it->second;
        it->second->unlink();
        map.erase(it);
    }
    ky::Vec3<float> p = target.body().getSurfacePosition();
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
        return nullptr;
    const float defaultRadius = defaultGoalRadius(world, agent.moveType);
    // The fix-up may change p, and the changed position becomes the space's goal.
    Voxel* goalVoxel = goalFixupTowardSource(world, agent.groundVoxel, agent.moveType, p, radius, radius > defaultRadius);
    if (!goalVoxel)
        return nullptr;
    ky::Ref<SearchSpace> space(new SearchSpace(world, key, moveType, p, goalVoxel, 0, &target));
    map[key] = space;
    space->markActive();
    return space;
}

// Does not touch the requesters: a caller must have emptied or detached them first, as releasePath
// and destroySearchSpacesInSectors do.
void releaseSearchSpace(NavWorld& world, SearchSpace& s)
{
    SearchSpaceRegistry& reg = world.state->searchSpaces;
    if (s.active() && s.isLinked()) {
        s.unlink();
        s.flags &= uint8_t(~SearchSpace::kActive);
        --reg.activeCount;
    }
    // From here on the space is neither shared with new requests nor made active again, since
    // createSearchSpace and markActive both test this flag.
    s.flags |= SearchSpace::kReleased;
    s.unlink();
    s.insertBefore(reg.releasedSpaces.nextItem());
}

// A space is hit when its goal voxel or any sector marked for integration lies in the given set.
void destroySearchSpacesInSectors(const std::set<uint32_t>& sectorIds, SearchSpaceMap& map)
{
    // The hits first: releasing never erases from the map, but keeping the
    // spaces referenced makes the pass safe whatever the release does.
    std::vector<ky::Ref<SearchSpace>> hits;
    for (const auto& [key, ref] : map) {
        SearchSpace& s = *ref;
        bool hit = s.goalVoxel && sectorIds.count(s.goalVoxel->sectorId);
        for (auto it = sectorIds.begin(); !hit && it != sectorIds.end(); ++it)
            hit = s.markedSectors.count(*it) != 0;
        if (hit)
            hits.push_back(ref);
    }
    for (const ky::Ref<SearchSpace>& ref : hits) {
        SearchSpace& s = *ref;
        // Done for released spaces too, so they let go of their sector pointers while they wait to
        // be erased.
        s.clear();
        if (s.released())
            continue;
        // The paths are detached before the release, because the release alone would leave them
        // pointing at a space about to go.
        s.detachPaths();
        s.releaseResults();
        releaseSearchSpace(*s.world, s);
    }
}

// Passes changed voxels to the integrators of the spaces that have marked their sector, and leaves
// all other spaces as they are.
void reseedChangedVoxels(const std::map<uint32_t, std::vector<Voxel*>>& changed, SearchSpaceMap& map)
{
    for (const auto& [key, ref] : map) {
        SearchSpace& s = *ref;
        if (s.released())
            continue;
        bool stop = false;
        for (const auto& [sectorId, voxels] : changed) {
            if (stop)
                break;
            if (!s.markedSectors.count(sectorId))
                continue;
            for (Voxel* v : voxels) {
                // Tested before every voxel, so a space that is released or loses its sectors
                // partway through is left alone from then on; stop then ends the sector loop as
                // well.
                if (s.released() || s.markedSectors.empty()) {
                    stop = true;
                    break;
                }
                // The range test comes first because the movement type indexes moveEntries.
                if (s.moveType >= kGroundMoveTypes || !v->moveEntries[s.moveType].present())
                    continue;
                if (!s.markedSectors.count(v->sectorId) || v->isBlocked() || !v->moveEntries[s.moveType].open())
                    continue;
                if (!s.integrator)
                    s.integrator = std::make_unique<IntegratorImpl>(*s.world, s);
                // A space whose integration was complete may have left the active list, so it has
                // to rejoin for the new work to be done.
                if (s.integrator->voxelChanged(*v))
                    s.markActive();
            }
        }
    }
}

// The blocked sectors go first: spaces released for them are then skipped by the reseeding and
// cost no further work.
void notifySearchSpaces(NavWorld& world, const std::set<uint32_t>& blockedSectors,
                        const std::map<uint32_t, std::vector<Voxel*>>& changed)
{
    if (!world.state)
        return;
    SearchSpaceRegistry& reg = world.state->searchSpaces;
    if (!blockedSectors.empty()) {
        for (auto& [m, map] : reg.positionSpaces)
            destroySearchSpacesInSectors(blockedSectors, map);
        destroySearchSpacesInSectors(blockedSectors, reg.agentSpaces);
    }
    if (!changed.empty()) {
        for (auto& [m, map] : reg.positionSpaces)
            reseedChangedVoxels(changed, map);
        reseedChangedVoxels(changed, reg.agentSpaces);
    }
}

// Rises in steps of a half and stops at 3: a pressure of 0.7 gives 1.5, 1.9 gives 2.5, and
// anything from 2 up gives 3.
float pressureBoost(float pressure)
{
    const float q = std::floor(2.0f * pressure) / 2.0f;
    return 1.0f + (q > 2.0f ? 2.0f : q);
}

// Both budgets are changed in place: raised by the boost, then lowered by what the spaces spend,
// so the caller is left with the remainder. With dt 0 nothing happens, and released spaces stay
// listed too.
void updateSearchSpaces(NavWorld& world, float dt, int32_t& voxelBudget, int32_t& borderBudget)
{
    if (dt == 0 || !world.state)
        return;
    static const uint32_t zone = probe::registerZoneName("nav::NavWorld::tick Update SearchSpaces");
    probe::ScopedZone scope(zone);
    SearchSpaceRegistry& reg = world.state->searchSpaces;

    // Released spaces leave their registry entry (when it still holds them).
    while (!reg.releasedSpaces.empty()) {
        SearchSpace* s = reg.releasedSpaces.prevItem()->item();
        // Unlinked before the lookup, since erasing the entry may destroy the space, and so that
        // the loop advances even when the entry holds another one.
        s->unlink();
        SearchSpaceMap& map = reg.mapOf(*s);
        auto it = map.find(s->key);
        if (it != map.end() && it->second.get() == s)
            map.erase(it);  // may destroy s
    }

    // Pressure grows only while the number of active spaces is growing; a steady number lets it
    // fall. It can reach 4 while the boost tops out at 2, so after a long rush the full boost
    // lasts a while longer.
    if (reg.activeCount > reg.previousActiveCount)
        reg.pressure = std::min(reg.pressure + dt, 4.0f);
    else
        reg.pressure = std::max(reg.pressure - dt, 0.0f);
    const float boost = pressureBoost(reg.pressure);
    reg.updatingSpaces += reg.activeCount;
    count(world, "updating spaces", reg.activeCount);
    voxelBudget = int32_t(float(voxelBudget) * boost);
    borderBudget = int32_t(float(borderBudget) * boost);
    reg.previousActiveCount = reg.activeCount;
    if (reg.activeSpaces.empty())
        return;

    PathGraphImpl* graph = world.pathGraph();
    const size_t poolSize = reg.cellPool.size();
    size_t n = poolSize < 10 ? 10 - poolSize : 0;
    // Estimates the sectors the last update's voxels filled, rounded up: 900 voxels at an average
    // of 200 per sector make 5.
    if (reg.voxelsIntegrated > 0 && graph && graph->averageVoxelsPerSector > 0)
        n = std::max(n, size_t((uint64_t(reg.voxelsIntegrated) + graph->averageVoxelsPerSector - 1) /
                               graph->averageVoxelsPerSector));
    // Cleared after the estimate has used it; the loop below counts afresh for the next tick.
    reg.voxelsIntegrated = 0;
    if (n > poolSize && graph) {
        // Room for the average sector: the pool's cells are made as they
        // are taken, each vector only as long as its sector.
        const size_t add = reg.cellPool.fill(n, size_t(graph->averageVoxelsPerSector));
        reg.createdVecs += int64_t(add);
        count(world, "created vecs", int64_t(add));
    }

    // From the back, where the longest active space stands, toward the front, where markActive
    // adds new ones.
    ky::DListItem<SearchSpace, void>* at = reg.activeSpaces.prevItem();
    while (at != &reg.activeSpaces) {
        if (voxelBudget < 1 && borderBudget < 1)
            break;
        // Read before the update, because s may leave the list there and lose its links.
        ky::DListItem<SearchSpace, void>* newer = at->prevItem();
        SearchSpace* s = at->item();
        // The reference keeps the space alive through an update that
        // releases it.
        ky::Ref<SearchSpace> keep(s);
        const bool floodWaits = int64_t(s->floodRunner->frontierSize()) > int64_t(borderBudget);
        const bool integrationWaits =
            int64_t(s->integrator ? s->integrator->waveSize() : 0) > int64_t(voxelBudget);
        // A space is passed over only when both its fronts are larger than what is left. It keeps
        // its place, and smaller spaces after it can still use the rest.
        if (!(floodWaits && integrationWaits)) {
            // A budget at or below zero is passed as 0, and only what the update took is charged:
            // 500 given and 380 left costs 120.
            const int32_t givenV = std::max(voxelBudget, 0), givenW = std::max(borderBudget, 0);
            int32_t v = givenV, w = givenW;
            // The second test matters when the update released the space: releaseSearchSpace has
            // then already counted it off and put it on the released list, where it must stay.
            if (!s->update(v, w) && s->active()) {
                s->flags &= uint8_t(~SearchSpace::kActive);
                --reg.activeCount;
                s->unlink();
            }
            reg.voxelsIntegrated += givenV - v;
            voxelBudget -= givenV - v;
            borderBudget -= givenW - w;
        }
        at = newer;
    }
}

}  // namespace nav
