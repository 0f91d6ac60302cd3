// SimOrder: one order given to a group of units, as an entity with its own
// OrderHistory so that clients can show every queued order. The order
// handlers of its units hold references to it in their queues and ask the
// front order to invoke itself for their unit, which makes the task that
// carries it out. The order also carries what the units of the group share:
// their navigation group and the target lists that area tasks consume.
//
// Life: made by the issuing API (or a factory build) and held by the queues
// that took it; its history ends in the first record after its last unit
// left it, and the world then retires it.
//
// Threads: the sim thread only; the reference count is atomic.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ky/Ref.h"
#include "sim/world/SimEntity.h"
#include "trelproto/records/OrderKind.h"
#include "trelproto/records/TargetMessage.h"

class OrderHistory;
class SimTask;
class SimUnit;
namespace nav {
class Group;
}

// The flags an order is issued with, kept in its history.
namespace OrderFlags {
constexpr uint32_t Single = 1;          // every issuing path that does not group
constexpr uint32_t Blocking = 2;        // factory roll-off: the task is blocking, the order never pruned
constexpr uint32_t Group = 4;           // the units move as one formation group
constexpr uint32_t OrderMove = 8;       // every Move order: handed to the nav agent's move
constexpr uint32_t OverStructures = 16; // the move may cross structures
}  // namespace OrderFlags

class SimOrder final : public SimEntity {
public:
    static constexpr uint64_t kUnitsMask = 2;
    static constexpr uint64_t kTargetMask = 4;
    static constexpr uint64_t kTargetListMask = 8;
    static constexpr uint64_t kSpecPathMask = 16;
    // orderBits
    static constexpr uint8_t kCycles = 1;   // a patrol point: re-queued at the back when it ends
    static constexpr uint8_t kGrouped = 2;  // OrderFlags::Group

    // A new order now, with its history and first curve keys; the world's live
    // list keeps it until it retires.
    static ky::Ref<SimOrder> create(SimWorld* world, OrderKind kind, const TargetMessage& target,
                                    const std::string& specPath, uint32_t flags);
    // An order rebuilt from its loaded history (already in the HistoryWorld).
    // Throws std::runtime_error when its target curves hold nothing; the
    // refused history is left with the caller.
    static ky::Ref<SimOrder> createFromHistory(SimWorld* world, std::unique_ptr<OrderHistory>&& history);

    ~SimOrder() override;

    // SimEntity.
    std::string getDebugName() const override { return "Unknown SimOrder"; }
    void record(int32_t from, int32_t to) override;
    void prefetchPass(TickPhase phase) const override;
    void prefetchPassLinked(TickPhase phase) const override;
    void postRetireCleanup() override;
    void detachFromWorld() override;

    OrderHistory& orderHistory() const;
    OrderKind kind() const { return kind_; }
    uint32_t flags() const;
    bool cycles() const { return (orderBits & kCycles) != 0; }
    bool grouped() const { return (orderBits & kGrouped) != 0; }
    TargetMessage getTarget() const { return target; }
    const std::string& specPath() const { return specPath_; }

    void addUnit(SimUnit* unit);
    void removeUnit(SimUnit* unit);

    // A new task that carries the order out for `unit`, or null when the kind
    // has no task the unit can run; the caller pushes it. A kind without any
    // task (FactoryBuild, Ping, values beyond MassTeleport) is fatal here:
    // the issuing API refuses those kinds first.
    std::unique_ptr<SimTask> invoke(SimUnit* unit);
    // Whether invoke makes a task of some kind for `kind`.
    static bool kindHasTask(OrderKind kind);

    // The last entry of targetList becomes the target; false when it is empty.
    bool popNextTarget();

    // Target groups shared by the units of an area order. A new name is
    // stored with count 0 (returning 0); a known one has its targets
    // replaced and its count raised, returning the new count.
    int32_t storeTargetGroup(const std::string& name, std::vector<TargetMessage> targets);
    // Removes and returns the stored target nearest the reference's position
    // (the first of equals); the empty target for an unknown or empty group.
    TargetMessage takeClosestTarget(const std::string& name, const TargetMessage& reference);
    int32_t targetGroupSize(const std::string& name) const;   // 0 for an unknown name
    int32_t targetGroupCount(const std::string& name) const;  // -1 for an unknown name
    // The stored target at `index` (left in the group); the empty target
    // for an unknown name or an index past the end.
    TargetMessage targetGroupEntry(const std::string& name, size_t index) const;

    // The formation of a grouped order's units on the target's planet: made
    // by the first grouped invoke, dropped when the last unit has left.
    nav::Group* navGroup() const { return navGroup_.get(); }
    // A loaded game's: the order holds `group` (null: none) in place of
    // the one its units' invokes made, which is handed back.
    ky::Ref<nav::Group> takeNavGroup(ky::Ref<nav::Group> group);

    std::vector<SimUnit*> units;  // that hold the order; no duplicates, not counted
    TargetMessage target;
    std::vector<TargetMessage> targetList;  // consumed from the back

private:
    struct TargetGroup {
        std::vector<TargetMessage> targets;
        int32_t count = 0;
    };

    SimOrder(SimWorld* world, std::unique_ptr<OrderHistory> history, OrderKind kind, const TargetMessage& target,
             std::string specPath, uint32_t flags, bool fresh);
    // A grouped order puts the unit's agent into the order's formation (a
    // multi-position target also lays the formation out along its points,
    // once); any other order takes it out of the formation it was in.
    void joinGroup(SimUnit* unit);

    // What record last left as the "units" curve's last key: the list it
    // named (its length and a fingerprint of its pointers, with the count
    // of adds and removals then), and the curve's length and last key time
    // just after. Only record writes that curve after construction: while
    // the list and the curve are as left, the last key still names the units.
    struct RecordedUnits {
        bool valid = false;
        uint64_t changes = 0;
        size_t keys = 0;
        int32_t time = 0;
        size_t count = 0;
        uint64_t fingerprint = 0;
    };
    uint64_t unitsFingerprint() const;
    bool unitsAsRecorded(const OrderHistory& h, uint64_t fingerprint) const;
    void noteRecordedUnits(const OrderHistory& h, uint64_t fingerprint);

    std::map<std::string, TargetGroup> targetGroups;
    ky::Ref<nav::Group> navGroup_;
    RecordedUnits recorded_;
    uint64_t unitChanges_ = 0;  // adds and removals through addUnit and removeUnit
    OrderKind kind_;
    std::string specPath_;
    uint8_t orderBits = 0;
    bool recording = false;  // holds a Record tick request
};
