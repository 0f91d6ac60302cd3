/*
 * Keeps each army's observer items in box trees and counters, moves observable records from
 * pending to active, and answers whether an army detects a shape. Item changes insert, remove or
 * move a leaf; while moves are held, plain moves wait in per-tree lists until applyHeldMoves runs
 * them. Detection goes through detectShape, which asks the counters first and then the trees
 * through covered. Items and records change only while inPhase is false, and isVisibleTo requires
 * that no held move is waiting.
 */
#include "sim/units/ReconDatabase.h"

#include <algorithm>

#include "ky/Fatal.h"
#include "ky/Log.h"
#include "sim/units/ReconObserverSet.h"
#include "sim/units/ReconRecord.h"
#include "sim/units/SimBlip.h"
#include "sim/world/SimWorld.h"
#include "vorl/geometry/GeometricTests.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "vorl/threads/ParallelChunks.h"

namespace {

// The box around a segment, grown by the radius on each axis: (0, 0, 0) to (10, 0, 0) with radius
// 2 gives (-2, -2, -2) to (12, 2, 2). A sphere passes its centre twice.
ky::AABB boxOf(const ky::Vec3<float>& p0, const ky::Vec3<float>& p1, float radius)
{
    ky::AABB box = ky::AABB::empty();
    box.extend(p0);
    box.extend(p1);
    ky::Vec3<float> r{radius, radius, radius};
    box.min = box.min - r;
    box.max = box.max + r;
    return box;
}

// The two ends alone decide this, so a capsule of zero length takes the sphere paths.
bool isSphere(const ky::Vec3<float>& p0, const ky::Vec3<float>& p1) { return p0 == p1; }

// An item against a record's shape: two spheres touch at the sum of their
// radii; a sphere against a capsule must come strictly closer; capsules
// touching each other overlap.
bool itemTouches(const ReconObserverItemState& item, const ky::Vec3<float>& p0, const ky::Vec3<float>& p1,
                 float radius)
{
    const bool recordSphere = isSphere(p0, p1);
    if (item.shape == ReconItemShape::Sphere) {
        if (recordSphere) {
            float sum = item.radius + radius;
            // Both sides are squared, which spares the root: radii 3 and 2 touch at distance 5, as
            // 25 <= 25.
            return ky::lengthSquared(item.p0 - p0) <= sum * sum;
        }
        return vorl::sphereOverlapsCapsule(item.p0, item.radius, p0, p1, radius);
    }
    // The overlap test takes the sphere first, so the roles swap: the record is the sphere, the
    // item the capsule.
    if (recordSphere)
        return vorl::sphereOverlapsCapsule(p0, radius, item.p0, item.p1, item.radius);
    return vorl::capsulesOverlap(item.p0, item.p1, item.radius, p0, p1, radius);
}

}  // namespace

const ArmyRecon::Tree* ArmyRecon::tree(const ReconTreeKey& key) const
{
    auto it = trees.find(key);
    return it == trees.end() ? nullptr : it->second.get();
}

ReconDatabase::ReconDatabase(SimWorld* world, vorl::AsyncParallelForDriver* pool) : world_(world), pool(pool) {}

ReconDatabase::~ReconDatabase()
{
    recordsByEntity.clear();
    // Records and sets can outlive the database, so each drops its back pointer. A record also
    // leaves its pending and active state, because the lists behind them go away.
    for (ReconRecord* r : records) {
        r->database_ = nullptr;
        r->pending = false;
        r->activeIndex = -1;
    }
    for (ReconObserverSet* s : sets)
        s->database_ = nullptr;
    items.clear();
    itemsById.clear();
    armies.clear();
    activeBlips.clear();
    parkedBlips.clear();
}

// --- armies -----------------------------------------------------------------

void ReconDatabase::registerArmy(int32_t armyIndex, uint32_t armyEntityId)
{
    if (armyIndex < 0) {
        KY_LOG(Error) << "ReconDatabase::registerArmy refused army index [" << armyIndex << "]";
        return;
    }
    // Registering an index again replaces its id. Records made before the registration are brought
    // up to date by the loop below.
    registeredArmies[armyIndex] = armyEntityId;
    getArmyRecon(armyIndex);
    for (ReconRecord* r : records)
        if (r->armyIndex_ == armyIndex)
            r->armyEntityId_ = armyEntityId;
}

uint32_t ReconDatabase::armyEntityId(int32_t armyIndex) const
{
    auto it = registeredArmies.find(armyIndex);
    return it == registeredArmies.end() ? kReconNoEntity : it->second;
}

ArmyRecon& ReconDatabase::getArmyRecon(int32_t armyIndex)
{
    KY_CHECK(armyIndex >= 0);
    KY_CHECK(!inPhase);
    // operator[] adds an empty slot for a new index, which is filled right away. Use findArmyRecon
    // for a lookup that must not change the map.
    std::unique_ptr<ArmyRecon>& slot = armies[armyIndex];
    if (!slot)
        slot = std::make_unique<ArmyRecon>(armyIndex);
    return *slot;
}

ArmyRecon* ReconDatabase::findArmyRecon(int32_t armyIndex) const
{
    auto it = armies.find(armyIndex);
    return it == armies.end() ? nullptr : it->second.get();
}

// --- records ----------------------------------------------------------------

void ReconDatabase::addRecord(ReconRecord& record)
{
    KY_CHECK(!inPhase);
    record.serial = nextRecordSerial++;
    records.insert(&record);
    // emplace keeps the first record of an entity id; a later one with the same id is in records
    // but can't be found by id.
    if (record.entityId_ != kReconNoEntity)
        recordsByEntity.emplace(record.entityId_, &record);
    // An army not registered yet gives kReconNoEntity here, and registerArmy fills in the id
    // later.
    if (record.armyIndex_ >= 0)
        record.armyEntityId_ = armyEntityId(record.armyIndex_);
}

void ReconDatabase::forgetRecord(ReconRecord& record)
{
    records.erase(&record);
    // The entry may belong to another record with the same id, so it goes only when it points at
    // this one.
    auto it = recordsByEntity.find(record.entityId_);
    if (it != recordsByEntity.end() && it->second == &record)
        recordsByEntity.erase(it);
}

ReconRecord* ReconDatabase::findRecord(uint32_t entityId) const
{
    auto it = recordsByEntity.find(entityId);
    return it == recordsByEntity.end() ? nullptr : it->second;
}

void ReconDatabase::addPending(ReconRecord& record, int32_t start)
{
    KY_CHECK(!inPhase);
    pending.push_back({&record, start});
    record.pending = true;
}

void ReconDatabase::removeFromLists(ReconRecord& record)
{
    KY_CHECK(!inPhase);
    if (record.pending) {
        auto it = std::find_if(pending.begin(), pending.end(), [&](const Pending& p) { return p.record == &record; });
        if (it != pending.end())
            pending.erase(it);
        record.pending = false;
    }
    if (record.activeIndex >= 0) {
        size_t i = size_t(record.activeIndex);
        ReconRecord* last = active.back();
        // The last record fills the gap and learns its new position. If the record is itself the
        // last, it overwrites its own slot, and the -1 set after that still takes it off the list;
        // setting -1 earlier would be undone.
        active[i] = last;
        last->activeIndex = int64_t(i);
        active.pop_back();
        record.activeIndex = -1;
    }
}

void ReconDatabase::activatePending(int32_t t)
{
    // Records that stay are packed to the front in their old order. With starts 100, 300, 200 and
    // t = 200, the first and third become active and the second moves to index 0.
    size_t kept = 0;
    for (size_t i = 0; i < pending.size(); ++i) {
        Pending p = pending[i];
        if (p.start <= t) {
            p.record->pending = false;
            p.record->activeIndex = int64_t(active.size());
            active.push_back(p.record);
            // A record can arrive with its forget already due. Counting it here keeps the count
            // from reading 0 while an active record is due.
            if (p.record->forgetDue)
                forgetsDue.fetch_add(1, std::memory_order_relaxed);
        } else {
            pending[kept++] = p;
        }
    }
    pending.resize(kept);
}

// --- observer items ---------------------------------------------------------

void ReconDatabase::countItem(ReconObserverItemState& item, int delta)
{
    // The counters hold active items only, so each +1 must be matched by a -1 when the item is
    // deactivated or unregistered. A celestial item on the deep space channel counts in both.
    ArmyRecon& army = getArmyRecon(item.set->armyIndex_);
    if (item.layer == ReconItemLayer::Celestial)
        army.celestialItems_ += delta;
    if (item.channel == ReconItemChannel::DeepSpace)
        army.deepSpaceItems_ += delta;
}

void ReconDatabase::holdItemMoves()
{
    KY_CHECK(!inPhase);
    holdingMoves = true;
}

void ReconDatabase::releaseItemMoves()
{
    applyHeldMoves();
    holdingMoves = false;
}

void ReconDatabase::holdMove(ReconObserverItemState& item, const ky::AABB& box)
{
    // A unit's items mostly share its planet's trees: the tree of the last
    // move is asked first.
    size_t k = lastHeldTree;
    // The first test also covers an empty list, where lastHeldTree names no entry.
    if (k >= heldMoves.size() || heldMoves[k].tree != item.tree) {
        k = 0;
        while (k < heldMoves.size() && heldMoves[k].tree != item.tree)
            ++k;
        if (k == heldMoves.size())
            heldMoves.push_back({item.tree, {}});
        lastHeldTree = k;
    }
    // A leaf moved twice is listed twice; applying the moves in order leaves it at the last box.
    heldMoves[k].moves.push_back({item.leaf, box});
    movesHeld = true;
}

// Nodes a tree's moves fetch ahead of their update: a leaf's node lies
// wherever its tree's chunks put it.
constexpr size_t kHeldLeafAhead = 4;

void ReconDatabase::applyHeldMoves()
{
    if (!movesHeld)
        return;
    // Trees share no nodes: each takes its own moves in their order on one
    // thread, whatever the others do.
    auto apply = [this](size_t, size_t begin, size_t end) {
        for (size_t t = begin; t < end; ++t) {
            HeldTreeMoves& held = heldMoves[t];
            const size_t n = held.moves.size();
            for (size_t i = 0; i < n; ++i) {
                // Near the end nothing lies far enough ahead to fetch: with n = 10 the last fetch
                // is at i = 5, for move 9.
                if (i + kHeldLeafAhead < n)
                    __builtin_prefetch(held.moves[i + kHeldLeafAhead].leaf);
                held.tree->update(held.moves[i].leaf, held.moves[i].box);
            }
            // The tree's entry stays in heldMoves, so the next hold finds it again instead of
            // adding one.
            held.moves.clear();
        }
    };
    // Without a pool, or when a parallel section is already running, the trees are done one after
    // another on this thread. The flag is raised around the spread work so that other code can
    // tell.
    if (pool && !world_->inParallelSection.load(std::memory_order_relaxed)) {
        world_->inParallelSection.store(true, std::memory_order_relaxed);
        ::forEachChunk(pool, heldMoves.size(), 1, apply);
        world_->inParallelSection.store(false, std::memory_order_relaxed);
    } else {
        apply(0, 0, heldMoves.size());
    }
    movesHeld = false;
}

void ReconDatabase::insertLeaf(ReconObserverItemState& item, const ReconTreeKey& key)
{
    // The key is stored even for space, where leaf and tree stay null.
    item.key = key;
    // Items in space have no tree: detection there asks only the counters.
    if (key.planetId == -1)
        return;
    applyHeldMoves();
    ArmyRecon& army = getArmyRecon(item.set->armyIndex_);
    std::unique_ptr<ArmyRecon::Tree>& tree = army.trees[key];
    if (!tree)
        tree = std::make_unique<ArmyRecon::Tree>();
    item.tree = tree.get();
    item.leaf = tree->insert(boxOf(item.p0, item.p1, item.radius), &item, 1);
}

void ReconDatabase::removeLeaf(ReconObserverItemState& item)
{
    // Inactive items and items in space have no leaf.
    if (!item.leaf)
        return;
    // A held move may still point at this leaf. Applying the moves first keeps them from later
    // updating a node that was removed.
    applyHeldMoves();
    item.tree->remove(item.leaf);
    item.leaf = nullptr;
    item.tree = nullptr;
}

uint64_t ReconDatabase::registerObserverItem(ReconObserverSet& set, const ReconObserverItem& spec,
                                             const ky::Vec3<float>& position)
{
    KY_CHECK(!inPhase);
    if (set.armyIndex_ < 0) {
        KY_LOG(Error) << "ReconDatabase::registerObserverItem refused an observer of army index [" << set.armyIndex_
                      << "]";
        return 0;
    }
    auto owned = std::make_unique<ReconObserverItemState>();
    ReconObserverItemState& item = *owned;
    item.id = nextItemId++;
    // countItem and insertLeaf reach the army through item.set, so it is assigned before either
    // runs.
    item.set = &set;
    item.armyIndex = set.armyIndex_;
    item.layer = spec.layer;
    item.channel = spec.channel;
    item.shape = spec.shape;
    item.p0 = item.p1 = position;
    item.radius = spec.radius;
    item.active = true;
    countItem(item, +1);
    insertLeaf(item, ReconTreeKey{spec.channel, spec.layer, set.planetId_});
    // Slots are indexed by id and ids start at 1, so the first item grows the index to size 2 and
    // slot 0 stays null.
    if (itemsById.size() <= item.id)
        itemsById.resize(size_t(item.id) + 1, nullptr);
    itemsById[item.id] = &item;
    items.emplace(item.id, std::move(owned));
    // The entry carries the item's address for updateItem. It holds until the item is
    // unregistered, because the map owns the item through a pointer.
    set.items_.push_back({item.id, spec.layer, spec.channel, &spec, &item});
    if (spec.shape == ReconItemShape::Sphere)
        set.hasSphereItems_ = true;
    else
        set.hasCapsuleItems_ = true;
    return item.id;
}

void ReconDatabase::updateItem(ReconObserverSet& set, uint64_t itemId, const ReconTreeKey& key,
                               const ky::Vec3<float>& p0, const ky::Vec3<float>& p1, float radius, bool active)
{
    KY_CHECK(!inPhase);
    // Through the set's own entry rather than the map of every item: a unit
    // moves its few items every tick.
    ReconObserverItemState* state = nullptr;
    for (const ReconObserverSet::Item& entry : set.items_)
        if (entry.itemId == itemId) {
            state = entry.state;
            break;
        }
    if (!state || state->set != &set) {
        KY_LOG(Error) << "ReconDatabase::updateItem unknown item [" << itemId << "]";
        return;
    }
    ReconObserverItemState& item = *state;
    // The shape is stored before the activity is looked at: an inactive item keeps its latest
    // shape, and insertLeaf below builds its box from these fields.
    item.p0 = p0;
    item.p1 = p1;
    item.radius = radius;
    if (active != item.active) {
        item.active = active;
        if (active) {
            countItem(item, +1);
            insertLeaf(item, key);
        } else {
            countItem(item, -1);
            removeLeaf(item);
            // removeLeaf leaves the key as it was, so the new one is set here.
            item.key = key;
        }
        return;
    }
    if (!item.active)
        return;
    // A different key means a different tree. If the new key's planet is -1, insertLeaf adds no
    // leaf and the item ends up in space.
    if (item.leaf && !(key == item.key)) {
        removeLeaf(item);
        insertLeaf(item, key);
    } else if (item.leaf && holdingMoves) {
        holdMove(item, boxOf(p0, p1, radius));
    } else if (item.leaf) {
        item.tree->update(item.leaf, boxOf(p0, p1, radius));
    } else {
        // An item that stays in space comes here too; insertLeaf then only stores the key.
        insertLeaf(item, key);  // from space onto a planet through the key
    }
}

void ReconDatabase::updateSphereItem(ReconObserverSet& set, uint64_t itemId, const ReconTreeKey& key,
                                     const ky::Vec3<float>& centre, float radius, bool active)
{
    updateItem(set, itemId, key, centre, centre, radius, active);
}

void ReconDatabase::updateCapsuleItem(ReconObserverSet& set, uint64_t itemId, const ReconTreeKey& key,
                                      const ky::Vec3<float>& start, const ky::Vec3<float>& end, float radius,
                                      bool active)
{
    updateItem(set, itemId, key, start, end, radius, active);
}

void ReconDatabase::moveItemToPlanet(uint64_t itemId, int32_t, int32_t newPlanetId)
{
    KY_CHECK(!inPhase);
    auto it = items.find(itemId);
    if (it == items.end())
        return;
    ReconObserverItemState& item = *it->second;
    // The leaf goes whatever planet the caller names as the old one: a leaf
    // left behind would point at an item that moved on.
    removeLeaf(item);
    ReconTreeKey key{item.channel, item.layer, newPlanetId};
    if (item.active)
        insertLeaf(item, key);
    else
        item.key = key;
}

void ReconDatabase::unregisterObserverSet(ReconObserverSet& set)
{
    KY_CHECK(!inPhase);
    for (const ReconObserverSet::Item& entry : set.items_) {
        auto it = items.find(entry.itemId);
        if (it == items.end())
            continue;
        ReconObserverItemState& item = *it->second;
        // An inactive item has already given up its count and its leaf; counting it down again
        // would take the counters too low.
        if (item.active) {
            countItem(item, -1);
            removeLeaf(item);
        }
        // Ids are not reused, so an old hint with this id finds null rather than a freed item.
        itemsById[entry.itemId] = nullptr;
        items.erase(it);
    }
    set.items_.clear();
    set.hasSphereItems_ = set.hasCapsuleItems_ = false;
}

const ReconObserverItemState* ReconDatabase::findItem(uint64_t itemId) const
{
    auto it = items.find(itemId);
    return it == items.end() ? nullptr : it->second.get();
}

// --- detection --------------------------------------------------------------

bool ReconDatabase::covered(const ArmyRecon& army, const ReconTreeKey& key, const ky::Vec3<float>& p0,
                            const ky::Vec3<float>& p1, float radius, const ItemIndex* items, uint64_t* hint)
{
    const ArmyRecon::Tree* tree = army.tree(key);
    if (!tree)
        return false;
    const bool sphere = isSphere(p0, p1);
    const ky::Sphere ball{p0, radius};
    const ky::Capsule capsule{p0, p1, radius};
    if (items && hint && *hint != 0) {
        // The hinted item answers yes exactly when the query would have
        // reached it and accepted it: it is still a leaf of this tree, its
        // box passes the query's test and it touches the shape.
        const ReconObserverItemState* item = *hint < items->size() ? (*items)[*hint] : nullptr;
        // The key and army are compared because the item may have moved to another tree since the
        // hint was stored. An id beyond the index gives null and falls through to the query.
        if (item && item->leaf && item->key == key && item->armyIndex == army.armyIndex &&
            (sphere ? item->leaf->box.overlapsSphere(ball.center, ball.radius)
                    : vorl::capsuleOverlapsAabb(capsule, item->leaf->box)) &&
            itemTouches(*item, p0, p1, radius))
            return true;
    }
    const ReconObserverItemState* seen = nullptr;
    // The tree only compares boxes, so itemTouches has the final word. Returning false stops the
    // query at the first item that touches.
    auto visit = [&](ReconObserverItemState* item) {
        if (!itemTouches(*item, p0, p1, radius))
            return true;
        seen = item;
        return false;
    };
    // The query gives false when the visitor stopped it, hence the negation: a stopped query means
    // the shape is covered.
    const bool found = sphere ? !tree->querySphere(ball, visit, ~0u) : !tree->queryCapsule(capsule, visit, ~0u);
    // The hint is rewritten on a miss as well, and 0 makes the next call skip the shortcut.
    if (hint)
        *hint = seen ? seen->id : 0;
    return found;
}

uint32_t ReconDatabase::detectShape(int32_t planetId, ReconItemLayer layer, bool ignoreSight, bool ignoreRadar,
                                    const ky::Vec3<float>& p0, const ky::Vec3<float>& p1, float radius,
                                    const ArmyRecon& army, const ItemIndex* items, uint64_t* sightHint)
{
    // In space, one active celestial or deep space item of the army is enough, whatever its
    // position, and the ignore flags are not asked.
    if (planetId == -1)
        return army.celestialItems_ > 0 || army.deepSpaceItems_ > 0 ? kReconInSight : kReconUnknown;
    // A celestial item shows orbital shapes in the same way, before any tree is searched.
    if (layer == ReconItemLayer::Orbital && army.celestialItems_ > 0)
        return kReconInSight;
    if (!ignoreSight &&
        covered(army, {ReconItemChannel::Sight, layer, planetId}, p0, p1, radius, items, sightHint))
        return kReconInSight;
    // The deep space counter is asked before the radar tree, which saves a query. The hint belongs
    // to the sight tree, so the radar query gets none.
    if (!ignoreRadar && ((layer == ReconItemLayer::SurfaceAndAir && army.deepSpaceItems_ > 0) ||
                         covered(army, {ReconItemChannel::Radar, layer, planetId}, p0, p1, radius)))
        return kReconRadarBit;
    return kReconUnknown;
}

bool ReconDatabase::jammedByOwnArmy(const ReconRecord& record) const
{
    if (record.planetId_ == -1)
        return false;
    const ArmyRecon* own = findArmyRecon(record.armyIndex_);
    // Only jammers in the tree for the record's own layer and planet count. An army without an
    // entry here jams nothing.
    return own && covered(*own, {ReconItemChannel::RadarJammer, record.layer_, record.planetId_},
                          record.segmentStart_, record.segmentEnd_, record.radius_);
}

bool ReconDatabase::isVisibleTo(int32_t armyIndex, int32_t planetId, int mode, const ky::Vec3<float>& point,
                                float radius) const
{
    KY_CHECK(!movesHeld);  // the trees would answer for where the items were
    const ArmyRecon* army = findArmyRecon(armyIndex);
    if (!army || (mode != 0 && mode != 1))
        return false;
    // Mode 0 leaves out sight, which would otherwise answer first and hide a radar contact; mode 1
    // leaves out radar. Passing the point as both ends makes the shape a sphere.
    uint32_t code = detectShape(planetId, ReconItemLayer::SurfaceAndAir, mode == 0, mode == 1, point, point, radius,
                                *army);
    return mode == 1 ? code == kReconInSight : (code & kReconRadarBit) != 0;
}

bool ReconDatabase::isVisibleToArmies(int32_t armyIndex, int32_t planetId, std::span<const int32_t> others,
                                      int mode, const ky::Vec3<float>& point, float radius) const
{
    // The army itself is asked first, then the others in order until one of them sees the point.
    // Indices without an ArmyRecon count as seeing nothing.
    if (isVisibleTo(armyIndex, planetId, mode, point, radius))
        return true;
    for (int32_t other : others)
        if (isVisibleTo(other, planetId, mode, point, radius))
            return true;
    return false;
}
