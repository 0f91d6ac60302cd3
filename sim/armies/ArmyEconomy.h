// ArmyEconomy: one army's energy and metal: what is produced and demanded,
// stored and storable, and passed to economic allies. Units, tasks and
// weapons take part by linking nodes (flow nodes for production and demand,
// storage nodes for capacity, listeners for notifications); once per tick the
// "economies" phase settles every economy together and writes the results to
// the army's history, which is all that clients and the AI read.
//
// All amounts are ResourcesMessage pairs {energy, metal}; node amounts are per
// second, the phase's per-tick amounts are for the whole tick.
//
// Threads: the phase runs alone on the sim thread and takes no lock. Nodes
// and listeners are linked and unlinked by their owners, some from parallel
// phases, always through link/unlink here, which take the economy's mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "history/LinearCurve.h"
#include "history/StepCurve.h"
#include "ky/DListItem.h"
#include "sim/world/CurveBinding.h"
#include "trelproto/records/ResourcesMessage.h"

class ArmyEconomy;
class SimArmy;
class SimWorld;

// A list member of one economy. It unlinks itself (under the economy's
// mutex) when it is destroyed, so an owner that dies while linked leaves no
// dangling link; an economy that goes first forgets its members.
template <class T>
class ArmyEconomyMember : public ky::DListItem<T> {
public:
    ArmyEconomyMember() = default;
    ~ArmyEconomyMember();
    ArmyEconomyMember(const ArmyEconomyMember&) = delete;
    ArmyEconomyMember& operator=(const ArmyEconomyMember&) = delete;

    ArmyEconomy* economy() const { return economy_; }

private:
    friend class ArmyEconomy;
    ArmyEconomy* economy_ = nullptr;
};

class ArmyEconomy : public ky::DListItem<ArmyEconomy> {
public:
    // Production and demand. The economy writes `effective` and `efficiency`
    // every tick the node counts in.
    struct Node : ArmyEconomyMember<Node> {
        int32_t startTime = 0;         // sim ms; the node counts in ticks that start at or after it
        ResourcesMessage demand;       // per second
        ResourcesMessage production;   // per second
        ResourcesMessage effective;    // what the node got (or made) per second, last tick
        ResourcesMessage efficiency{1, 1};
        size_t walkSlot = 0;  // the economy's: where the node stands in its walk order

        // A converter turns one resource into the other: it demands energy
        // and makes metal, or demands metal and makes energy.
        bool hasActiveFlow() const
        {
            return (demand.energy != 0 && production.metal != 0) || (demand.metal != 0 && production.energy != 0);
        }
    };
    struct StorageNode : ArmyEconomyMember<StorageNode> {
        ResourcesMessage capacity;
        size_t walkSlot = 0;  // the economy's: where the node stands in its walk order
    };
    struct Listener : ArmyEconomyMember<Listener> {
        std::function<void()> callback;
    };

    struct Bindings {
        CurveBinding<StepCurve<ResourcesMessage>> totalProduction;
        CurveBinding<StepCurve<ResourcesMessage>> totalDemand;
        CurveBinding<StepCurve<ResourcesMessage>> netProduction;
        CurveBinding<LinearCurve<ResourcesMessage>> currentResources;
        CurveBinding<StepCurve<ResourcesMessage>> totalStorage;
        CurveBinding<StepCurve<ResourcesMessage>> sharedResources;
    };

    // For each economy, the economies it passes excess to, in army order.
    using SharingMap = std::unordered_map<const ArmyEconomy*, std::vector<ArmyEconomy*>>;

    // Links at the back of the world's economy list. A fresh economy writes a
    // zero first key at the current time to each bound curve; one rebuilt
    // from a loaded history writes nothing. `army` gives the econ handicap
    // (none: 1).
    ArmyEconomy(SimWorld* world, SimArmy* army, const Bindings& bindings, bool fresh);
    // Unlinks from the world's list and forgets its members, which stay with
    // their owners.
    ~ArmyEconomy();
    ArmyEconomy(const ArmyEconomy&) = delete;
    ArmyEconomy& operator=(const ArmyEconomy&) = delete;

    // Under the mutex; a member already in a list is moved here. Unlinking a
    // member of another economy (or none) does nothing.
    void link(Node& node);
    void link(StorageNode& node);
    void addEfficiencyListener(Listener& listener);
    // One-shot: called once at the next tick whose settlement can resume stalled consumers.
    void addResumeListener(Listener& listener);
    template <class T> void unlink(ArmyEconomyMember<T>& member);

    // Adds to (or, negative, takes from) the stored amounts now, each within
    // [0, total storage]: gains beyond capacity are lost.
    void addToStorage(const ResourcesMessage& amount);
    // The amounts of every linked storage node summed as they stand (a
    // node's negative amount counts as it is); under the mutex.
    ResourcesMessage storageCapacity();

    // The economies phase for the tick [from, to] over the world's list.
    static void updateEconomies(int32_t from, int32_t to, ky::DListItem<ArmyEconomy>& economies,
                                const SharingMap& sharing);

    SimWorld* const world;
    SimArmy* const army;
    const Bindings bindings;

    ResourcesMessage efficiency{1, 1};  // fraction of demand met last tick, each in [0, 1]
    // The last tick's amounts (whole tick, not per second).
    ResourcesMessage demand;
    ResourcesMessage production;
    ResourcesMessage capacity;
    ResourcesMessage stored;
    ResourcesMessage net;
    ResourcesMessage excess;
    ResourcesMessage shared;  // received positive, given negative
    // Raised by units that pause on a stalled economy by their consumption,
    // lowered by it when they resume; compared with the tick's amounts.
    ResourcesMessage waitingDemand;
    bool canResume = false;
    bool stalled = false;

private:
    template <class T> void linkInto(ky::DListItem<T>& head, ArmyEconomyMember<T>& member);
    template <class T> void forget(ky::DListItem<T>& head);
    float handicap() const;
    void gather(float dt, int32_t from);
    void recordTick(float dt, int32_t from, int32_t to);
    void callResumeListeners();

    // The flow and the storage nodes in list order, null where one has
    // left, so that the phase walks them from an array (reading ahead)
    // rather than from node to node across the heap. Closed up by the phase
    // once half are gaps.
    template <class T> struct Walk {
        std::vector<T*> slots;
        size_t gaps = 0;
    };
    template <class T> Walk<T>& walkOf();
    template <class T, class F> void forEachInWalk(F&& f);
    template <class T> void closeWalkGaps();

    std::mutex mutex;  // guards the four member lists and the walk order
    ky::DListItem<Listener> efficiencyListeners;
    ky::DListItem<Listener> resumeListeners;
    ky::DListItem<Node> nodes;
    ky::DListItem<StorageNode> storageNodes;
    Walk<Node> nodeWalk_;
    Walk<StorageNode> storageWalk_;
};

template <> inline ArmyEconomy::Walk<ArmyEconomy::Node>& ArmyEconomy::walkOf<ArmyEconomy::Node>() { return nodeWalk_; }
template <> inline ArmyEconomy::Walk<ArmyEconomy::StorageNode>& ArmyEconomy::walkOf<ArmyEconomy::StorageNode>()
{
    return storageWalk_;
}

template <class T> constexpr bool kWalkedEconomyMember =
    std::is_same_v<T, ArmyEconomy::Node> || std::is_same_v<T, ArmyEconomy::StorageNode>;

template <class T>
ArmyEconomyMember<T>::~ArmyEconomyMember()
{
    if (economy_)
        economy_->unlink(*this);
}

template <class T>
void ArmyEconomy::unlink(ArmyEconomyMember<T>& member)
{
    std::lock_guard<std::mutex> hold(mutex);
    if (member.economy_ != this)
        return;
    static_cast<ky::DListItem<T>&>(member).unlink();
    member.economy_ = nullptr;
    if constexpr (kWalkedEconomyMember<T>) {
        Walk<T>& walk = walkOf<T>();
        walk.slots[static_cast<T&>(member).walkSlot] = nullptr;
        ++walk.gaps;
    }
}
