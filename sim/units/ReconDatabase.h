// ReconDatabase: what every army knows of every observable entity. Armies
// contribute observer items (their units' sensors, kept in one spatial tree
// per army, channel, layer and planet); entities contribute ReconRecords.
// Once per tick the recon phase makes the records whose start time has come
// active, re-evaluates every active record against the trees, merges the
// codes of allied armies, writes every changed record's codes to its history
// and shows radar-only contacts as blips, then tells each army's listeners
// which entities changed for it.
//
// Determinism: re-evaluation and writing run on the parallel-for workers,
// but everything whose order shows (blip entities and their ids, blips moved
// or parked, forget callbacks, listener id lists) happens afterwards on the
// sim thread in record creation order, so a tick's results are the same at
// any thread count.
//
// Threads: the sim thread; the recon phase spreads its two parallel steps
// over the world's parallel-for driver. Items and records change only
// outside the phase.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ky/Ref.h"
#include "ky/Vec.h"
#include "specs/ReconSpec.h"
#include "vorl/geometry/SwizzleTree.h"

class ReconObserverSet;
class ReconRecord;
class SimBlip;
class SimWorld;
namespace vorl { class AsyncParallelForDriver; }

// Which tree of an army an item lives in.
struct ReconTreeKey {
    ReconItemChannel channel = ReconItemChannel::Sight;
    ReconItemLayer layer = ReconItemLayer::SurfaceAndAir;
    int32_t planetId = -1;
    friend auto operator<=>(const ReconTreeKey&, const ReconTreeKey&) = default;
};

// One sensor area of an observer set. Owned by the database's item map.
struct ReconObserverItemState {
    uint64_t id = 0;
    ReconObserverSet* set = nullptr;
    int32_t armyIndex = -1;  // the set's, which never changes: the phase's hint test reads no set
    ReconItemLayer layer = ReconItemLayer::SurfaceAndAir;
    ReconItemChannel channel = ReconItemChannel::Sight;
    ReconItemShape shape = ReconItemShape::Sphere;
    ky::SwizzleTree<ReconObserverItemState>::Node* leaf = nullptr;  // null while inactive
    ky::SwizzleTree<ReconObserverItemState>* tree = nullptr;        // the tree holding the leaf
    ReconTreeKey key;          // the tree the leaf is in
    ky::Vec3<float> p0{};      // a sphere's centre, a capsule's segment start
    ky::Vec3<float> p1{};      // a capsule's segment end; p0 for a sphere
    float radius = 0;          // world units
    bool active = false;
};

// What the database keeps per army index.
class ArmyRecon {
public:
    using Listener = std::function<void(ArmyRecon&)>;
    using Tree = ky::SwizzleTree<ReconObserverItemState>;

    explicit ArmyRecon(int32_t armyIndex) : armyIndex(armyIndex) {}

    // Listeners run at the end of every recon phase in which some code of
    // this army changed, on the sim thread, with changedIds() filled, in the
    // order they were added. addListener returns the handle removeListener
    // takes (never 0); a listener must not add or remove listeners.
    uint64_t addListener(Listener listener)
    {
        listeners.emplace_back(++lastListenerId, std::move(listener));
        return lastListenerId;
    }
    // Unknown handles are ignored. Not during the recon phase's listener calls.
    void removeListener(uint64_t handle)
    {
        std::erase_if(listeners, [handle](const auto& l) { return l.first == handle; });
    }
    bool hasListeners() const { return !listeners.empty(); }
    // Entity ids whose code for this army changed this phase, in record
    // creation order (an id may repeat when it changed twice).
    const std::vector<uint32_t>& changedIds() const { return changedIds_; }

    const Tree* tree(const ReconTreeKey& key) const;
    int32_t celestialItems() const { return celestialItems_; }
    int32_t deepSpaceItems() const { return deepSpaceItems_; }

    const int32_t armyIndex;

private:
    friend class ReconDatabase;

    std::vector<std::pair<uint64_t, Listener>> listeners;  // {handle, listener}
    uint64_t lastListenerId = 0;
    std::vector<std::pair<uint64_t, uint32_t>> changed;  // {record serial, entity id}
    std::vector<uint32_t> changedIds_;
    std::map<ReconTreeKey, std::unique_ptr<Tree>> trees;
    int32_t celestialItems_ = 0;  // active items of layer celestial
    int32_t deepSpaceItems_ = 0;  // active items of channel deep_space
    std::mutex mutex;             // guards `changed` during the parallel re-evaluation
};

// Per army index, the other army indices toward which it is Allied or
// AlliedEco: whose vision it shares.
struct ReconAllies {
    int32_t armyIndex = -1;
    std::vector<int32_t> allies;
};
using ReconVisionSharing = std::vector<ReconAllies>;

class ReconDatabase {
public:
    static constexpr int32_t kBlipReuseMs = 5000;  // a parked blip waits this long before it is reused

    // `pool` spreads the phase's parallel steps; null runs them in order.
    ReconDatabase(SimWorld* world, vorl::AsyncParallelForDriver* pool);
    // Frees trees, items and army records; records and observer sets that
    // outlive it forget it.
    ~ReconDatabase();
    ReconDatabase(const ReconDatabase&) = delete;
    ReconDatabase& operator=(const ReconDatabase&) = delete;

    SimWorld* world() const { return world_; }

    // An army set up in the world: its index and entity id. Records of the
    // army get the id; blips are kept for every registered army.
    void registerArmy(int32_t armyIndex, uint32_t armyEntityId);
    // The army entity id of a registered index, else the entity id -1.
    uint32_t armyEntityId(int32_t armyIndex) const;
    // Made when missing (index >= 0). Not during the recon phase.
    ArmyRecon& getArmyRecon(int32_t armyIndex);
    ArmyRecon* findArmyRecon(int32_t armyIndex) const;
    size_t armyCount() const { return armies.size(); }

    // Observer items, through their set. Registration inserts an active item
    // at `position` and returns its id.
    uint64_t registerObserverItem(ReconObserverSet& set, const ReconObserverItem& spec,
                                  const ky::Vec3<float>& position);
    // New geometry and activity; activating inserts a leaf into the tree of
    // `key`, deactivating removes it, otherwise the leaf moves (and changes
    // tree when `key` differs). Unknown ids are logged and ignored.
    void updateSphereItem(ReconObserverSet& set, uint64_t itemId, const ReconTreeKey& key,
                          const ky::Vec3<float>& centre, float radius, bool active);
    void updateCapsuleItem(ReconObserverSet& set, uint64_t itemId, const ReconTreeKey& key,
                           const ky::Vec3<float>& start, const ky::Vec3<float>& end, float radius, bool active);
    void moveItemToPlanet(uint64_t itemId, int32_t oldPlanetId, int32_t newPlanetId);
    void unregisterObserverSet(ReconObserverSet& set);
    const ReconObserverItemState* findItem(uint64_t itemId) const;

    // The entity pass moves most units' items every tick, one tree update
    // each between the unit's other work, when the trees' nodes have long
    // left the caches. Between holdItemMoves and releaseItemMoves an update
    // that only moves an active item's leaf within its tree is kept, and
    // release applies every kept move tree by tree, over the pool when
    // there is one. Every other change to a tree applies the kept moves
    // first, so each tree takes the same updates in the same order and ends
    // the same; no tree is queried meanwhile (isVisibleTo checks). The sim
    // thread only; release not inside a parallel section.
    void holdItemMoves();
    void releaseItemMoves();

    // Whether an army sees a point of radius `radius` as a surface_and_air
    // record: mode 1 asks for sight, mode 0 for a radar contact; other modes
    // answer false.
    bool isVisibleTo(int32_t armyIndex, int32_t planetId, int mode, const ky::Vec3<float>& point,
                     float radius) const;
    // The army, or any army of `armies`, passes isVisibleTo.
    bool isVisibleToArmies(int32_t armyIndex, int32_t planetId, std::span<const int32_t> armies, int mode,
                           const ky::Vec3<float>& point, float radius) const;

    // The recon phase at the tick's end time t.
    void recon(const ReconVisionSharing& sharing, int32_t t);

    // The entity id behind an active blip, else the entity id -1 (parked or unknown).
    uint32_t getBlipEntity(const SimBlip* blip) const;
    // A blip rebuilt from a saved history: parked for its pair of armies,
    // free to be reused at once.
    void parkLoadedBlip(const ky::Ref<SimBlip>& blip);
    size_t activeBlipCount() const;
    size_t parkedBlipCount() const;

    // The registered record of an entity (the first made for its id), else null.
    ReconRecord* findRecord(uint32_t entityId) const;

    size_t pendingCount() const { return pending.size(); }
    size_t activeCount() const { return active.size(); }

private:
    friend class ReconRecord;
    friend class ReconObserverSet;

    struct Pending {
        ReconRecord* record;
        int32_t start;  // sim ms
    };
    struct BlipPair {
        uint32_t observableArmyId;
        uint32_t observerArmyId;
        friend auto operator<=>(const BlipPair&, const BlipPair&) = default;
    };
    struct Parked {
        int32_t time;  // sim ms
        ky::Ref<SimBlip> blip;
    };

    // Records.
    void addRecord(ReconRecord& record);
    void forgetRecord(ReconRecord& record);
    void addPending(ReconRecord& record, int32_t start);
    void removeFromLists(ReconRecord& record);
    void activatePending(int32_t t);
    // Phase steps.
    void reevaluate(ReconRecord& record);
    void mergeAllies(ReconRecord& record, const ReconVisionSharing& sharing);
    void storeCode(ReconRecord& record, int32_t armyIndex, uint32_t code);
    void storeChildCodes(ReconRecord& record, int32_t armyIndex, bool inSight);
    // Writes the record's codes without radar bits at t and decides its blip
    // changes; applyBlipChanges makes them.
    void writeRecord(ReconRecord& record, int32_t t);
    void applyBlipChanges(ReconRecord& record);
    // The phase's parallel steps over `count` records in fixed chunks
    // (vorl/threads/ParallelChunks.h), in order when the database has no pool.
    void forEachChunk(size_t count, const std::function<void(size_t chunk, size_t begin, size_t end)>& body);

    using ItemMap = std::unordered_map<uint64_t, std::unique_ptr<ReconObserverItemState>>;
    // The registered items by id (ids count up from 1), null once unregistered.
    using ItemIndex = std::vector<ReconObserverItemState*>;

    // Detection by one army of a shape on a planet (-1: space): 0, 4 or 8.
    // With a sight hint (an item id, 0 for none) the item that saw the shape
    // last is asked first, and the hint is left naming the item that sees it
    // now; the answer is the same as without.
    static uint32_t detectShape(int32_t planetId, ReconItemLayer layer, bool ignoreSight, bool ignoreRadar,
                                const ky::Vec3<float>& p0, const ky::Vec3<float>& p1, float radius,
                                const ArmyRecon& army, const ItemIndex* items = nullptr, uint64_t* sightHint = nullptr);
    // The record's sight hint for an observing army, made (0) when missing.
    static uint64_t& sightHint(ReconRecord& record, int32_t armyIndex);
    // Fetch the lines of a record the re-evaluation reads.
    static void fetchRecord(const ReconRecord* record);
    // Fetch the id index's slots of a record's hinted items, then the items.
    static void fetchHintSlots(const ReconRecord* record, const ItemIndex& items);
    static void fetchHintItems(const ReconRecord* record, const ItemIndex& items);
    // The record lies inside a radar jammer of its own army.
    bool jammedByOwnArmy(const ReconRecord& record) const;
    // Some item of the army's tree `key` touches the shape. A hint as for
    // detectShape.
    static bool covered(const ArmyRecon& army, const ReconTreeKey& key, const ky::Vec3<float>& p0,
                        const ky::Vec3<float>& p1, float radius, const ItemIndex* items = nullptr,
                        uint64_t* hint = nullptr);

    // Items.
    struct HeldMove {
        ky::SwizzleTreeCore::Node* leaf;
        ky::AABB box;
    };
    struct HeldTreeMoves {
        ArmyRecon::Tree* tree;
        std::vector<HeldMove> moves;  // in the order the updates came
    };
    void holdMove(ReconObserverItemState& item, const ky::AABB& box);
    // Applies the held moves, keeping the hold.
    void applyHeldMoves();
    void insertLeaf(ReconObserverItemState& item, const ReconTreeKey& key);
    void removeLeaf(ReconObserverItemState& item);
    void countItem(ReconObserverItemState& item, int delta);
    void updateItem(ReconObserverSet& set, uint64_t itemId, const ReconTreeKey& key, const ky::Vec3<float>& p0,
                    const ky::Vec3<float>& p1, float radius, bool active);

    // Blips.
    ky::Ref<SimBlip> createBlip(ReconRecord& record, uint32_t observerArmyId);
    void freeBlip(SimBlip* blip);

    SimWorld* world_;
    vorl::AsyncParallelForDriver* pool;
    std::unordered_set<ReconRecord*> records;     // every record made with this database
    std::unordered_set<ReconObserverSet*> sets;   // every set made with this database
    std::unordered_map<uint32_t, ReconRecord*> recordsByEntity;  // lookups only, never walked
    uint64_t nextRecordSerial = 1;
    std::vector<Pending> pending;
    std::vector<ReconRecord*> active;  // positions kept in the records; removal swaps the last in
    std::vector<ReconRecord*> changed;
    std::mutex changedMutex;
    // An upper bound on the active records whose forget callback is due:
    // raised when a record's forgetDue is set (in the phase's parallel
    // step) and when a record that carries it becomes active, cleared by
    // the phase's forget walk. At 0 no active record is due and the walk
    // over every active record is skipped.
    std::atomic<size_t> forgetsDue{0};
    uint64_t nextItemId = 1;
    ItemMap items;
    ItemIndex itemsById;  // the hint lookups of the recon phase, without hashing into `items`
    std::map<int32_t, std::unique_ptr<ArmyRecon>> armies;  // by army index
    std::map<int32_t, uint32_t> registeredArmies;          // army index -> army entity id
    std::unordered_map<const SimBlip*, uint32_t> activeBlips;  // blip -> entity id behind it
    std::map<BlipPair, std::deque<Parked>> parkedBlips;
    mutable std::mutex blipMutex;
    bool inPhase = false;
    bool loggedArmylessBlip = false;
    bool holdingMoves = false;
    bool movesHeld = false;                  // some list below is not empty
    std::vector<HeldTreeMoves> heldMoves;    // one per tree moved in, kept between holds
    size_t lastHeldTree = 0;                 // where the next move's tree is looked up first
};
