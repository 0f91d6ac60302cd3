// Groups and formations. A formation move order gathers the agents it moves
// into one nav::Group; the group splits them into sub-groups of agents that
// joined near each other and whose movement types can share one path. A
// sub-group moves a virtual anchor along one path (ground) or one flight
// line (air and orbit), lays its members out on a grid of slots behind the
// anchor (nav/FormationGrid.h) and each tick places every member's slot and
// tells the member's agent, through its FormationSlot, whether to steer to
// it and how fast.
//
//   ky::Ref<nav::Group> g(new nav::Group(world, target));  // the order's reference
//   g->linkIntoWorld();
//   for (nav::Agent* a : agents) { g->addAgent(*a); a->moveTo(target, ...); }
//   ...  // world.tick runs g->update(dt) before the agents
//
// The agents keep their own goals and movement; they read their slot through
// mSubGroup and mFormationSlot, which only this code sets and clears.
//
// Members are kept in agent id order, so every walk over them (the first
// member, the leader choice, the slot updates) is the same in every run.
//
// Threads: groups belong to one navigation world and run inside its tick;
// orders call addAgent, setFormationShape and removeAgent from the sim's
// task phases, which never overlap that tick. Nothing is locked.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "ky/Counted.h"
#include "ky/DListItem.h"
#include "ky/Quat.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "nav/FormationGrid.h"
#include "nav/MoveType.h"

class CollisionMesh;
struct CollisionTriangle;

namespace nav {

class Agent;
class NavWorld;
class Path;
class SubGroup;
struct AgentSpec;

// The pairing rule of movement types: equal types, or one of the listed
// pairs (land-small with amphibious or hover, amphibious with hover,
// deepwater with underwater, air with orbital), combine into the more
// restrictive one. False, `out` untouched, for every other pair.
bool combineMoveTypes(MoveType& out, MoveType a, MoveType b);
bool moveTypesCompatible(MoveType a, MoveType b);

// One member's record, owned by its sub-group; the agent keeps a raw pointer.
struct FormationSlot {
    static constexpr uint8_t kFollow = 0x01;  // the agent steers to its slot
    static constexpr uint8_t kFixed = 0x02;   // slotPosition is final for this arrival
    static constexpr uint8_t kAhead = 0x08;   // the agent is at or ahead of its slot

    uint8_t flags = 0;
    Agent* agent = nullptr;  // not owned
    ky::Vec3<float> slotPosition{};
    ky::Vec3<float> leadPosition{};  // slotPosition + (aheadPoint - anchor)
    uint32_t row = 0;
    uint8_t sizeClass = 0;           // 0 to 6: a block of sizeClass + 1 cells on a side
    ky::Vec3<float> offset{};        // right, forward and up components from the anchor
    float speedMultiplier = 1.0f;    // factor on the agent's move_speed while following
};

// A sub-group's members by agent id, in id order. A sorted array rather
// than a tree: the slot updates walk every member every tick, and one
// contiguous run of entries spares them a node chase per member. The slot
// records themselves never move, since the agents point at them.
class SlotMap {
public:
    using Entry = std::pair<uint32_t, std::unique_ptr<FormationSlot>>;
    using iterator = std::vector<Entry>::iterator;
    using const_iterator = std::vector<Entry>::const_iterator;

    iterator begin() { return entries.begin(); }
    iterator end() { return entries.end(); }
    const_iterator begin() const { return entries.begin(); }
    const_iterator end() const { return entries.end(); }
    size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }
    void clear() { entries.clear(); }
    iterator find(uint32_t id);
    const_iterator find(uint32_t id) const;
    // The slot held under `id`, an empty one made in its place when none is.
    std::unique_ptr<FormationSlot>& operator[](uint32_t id);
    iterator erase(iterator it) { return entries.erase(it); }

private:
    std::vector<Entry> entries;
};

class Group : public ky::Counted, public ky::DListItem<Group, NavWorld> {
public:
    static constexpr uint8_t kShaped = 0x01;

    Group(NavWorld& world, const ky::Vec3<float>& target);
    ~Group() override;
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;

    // Appends the group at the tail of its world's group list, which the
    // world's tick walks. Once; the destructor unlinks it.
    void linkIntoWorld();

    // Puts the agent into a sub-group of this group (leaving another group
    // first). Null when the nearest sub-group's movement type cannot be
    // shared with the agent's: the agent then moves on its own.
    SubGroup* addAgent(Agent& agent);
    // Takes the agent out of its sub-group; an emptied sub-group is
    // destroyed. False when the agent is not listed in its sub-group.
    bool removeAgent(Agent& agent);
    // A target frame (local X right, Y forward, Z up) and the drawn shape of
    // a multi-position target; sub-groups then lay out on the shape.
    void setFormationShape(const ky::Vec3<float>& position, const ky::Quat<float>& orientation,
                           std::vector<ky::Vec3<float>> positions);
    // A member's move started toward `position`: every sub-group plans anew
    // unless the group already heads there.
    void retarget(const ky::Vec3<float>& position);
    // The group's share of the world's agent phase; dt in seconds.
    void update(float dt);
    // One merge pass over one cursor sub-group.
    void mergeSubGroups();

    bool shaped() const { return shapeFlags & kShaped; }
    // Unlinks and frees a sub-group, clearing its members' pointers.
    void destroySubGroup(SubGroup* sub);

    ky::Vec3<float> target{};
    int32_t nextSubGroupId = 1;
    SubGroup* mergeCursor = nullptr;
    int32_t subGroupCount = 0;
    ky::DListItem<SubGroup> subGroups;  // head; new sub-groups go to the tail
    NavWorld* world;                    // not owned
    std::vector<ky::Vec2<float>> shapeAngles;  // (polar, azimuth) of the shape points in the target chart
    std::vector<ky::Vec3<float>> shapePoints;
    ky::Vec3<float> targetPosition{};
    ky::Quat<float> targetOrientation{};
    // Minimum backward, minimum lateral, maximum backward, maximum lateral
    // offset of the shape points from targetPosition, truncated toward zero.
    float shapeBounds[4] = {0, 0, 0, 0};
    float shapeLength = 0;
    uint8_t shapeFlags = 0;

    template <class Fn> void forEachSubGroup(Fn&& fn);
};

class SubGroup : public ky::DListItem<SubGroup> {
public:
    enum State : uint8_t { Plan = 0, Travel = 1, Arrived = 2, Settled = 3 };
    static constexpr uint8_t kReorient = 0x01;
    static constexpr uint8_t kMoveThrough = 0x02;
    static constexpr uint8_t kCaughtUp = 0x04;
    static constexpr uint8_t kAllInSlot = 0x08;
    static constexpr uint8_t kMembersChanged = 0x10;
    static constexpr uint8_t kSlotsUnassigned = 0x20;

    explicit SubGroup(Group& group);
    // Clears every member's pointers, then releases the contact, the path
    // and the group reference; unlink first (Group::destroySubGroup does).
    ~SubGroup();
    SubGroup(const SubGroup&) = delete;
    SubGroup& operator=(const SubGroup&) = delete;

    // True when the movement type stays; false when it changed and the
    // sub-group went back to planning.
    bool voteForMoveType();
    // False to retry next tick.
    bool plan();
    void relayout();
    void replan(bool reorient);
    void updateSlowestMember();
    bool isCompatibleWith(const SubGroup& other) const;

    // Anchor motion and slot placement; false from a move means the slots
    // are not updated this tick.
    bool moveAnchorGround(float dt);
    bool moveAnchorAir(float dt);
    void updateSlotsGround();
    void updateSlotsAir();
    void updateSlots() { isFlying() ? updateSlotsAir() : updateSlotsGround(); }
    // Where a following agent steers.
    ky::Vec3<float> slotTarget(const FormationSlot& slot) const;
    void turnToward(ky::Vec3<float> direction, float dt);
    bool enterVoxel(const ky::Vec3<float>& point);
    void updateSlotSpeed(FormationSlot& slot, const ky::Vec3<float>& aheadVector);

    size_t memberCount() const { return members.size(); }
    FormationSlot* findSlot(const Agent& agent) const;
    bool isFlying() const { return uint8_t(moveType) >= uint8_t(MoveType::Air); }
    NavWorld& world() const { return *group->world; }
    Agent* firstAgent() const;

    int32_t id;
    uint8_t state = Plan;
    uint8_t flags = kReorient | kMembersChanged | kSlotsUnassigned;
    ky::Ref<Group> group;
    uint32_t layer = 0;
    const AgentSpec* slowestSpec = nullptr;  // not owned
    MoveType moveType = MoveType::LandSmall;
    ky::Vec3<float> anchor{};
    ky::Vec3<float> aheadPoint{};
    ky::Vec3<float> right{1, 0, 0};
    ky::Vec3<float> forward{0, 1, 0};
    ky::Vec3<float> up{0, 0, 1};
    ky::Vec3<float> goal{};
    float remaining = 0;  // from anchor to goal
    float extent = 0;     // the larger of the formation's width and depth
    float speed = 0;      // of the anchor, units per second
    float lookahead = 0;
    ky::Ref<Path> path;   // ground sub-groups only
    ky::Ref<CollisionMesh> contact;
    const CollisionTriangle* contactTriangle = nullptr;
    // By agent id: a stable, run-independent member order.
    SlotMap members;
    FormationGrid grid;
};

template <class Fn> void Group::forEachSubGroup(Fn&& fn)
{
    for (ky::DListItem<SubGroup>* n = subGroups.nextItem(); n != &subGroups;) {
        ky::DListItem<SubGroup>* next = n->nextItem();
        fn(*n->item());
        n = next;
    }
}

// The approximate inverse square root of the slot check: the bit-pattern
// guess 0x5f3759df - (bits >> 1) refined by one Newton step.
float approxInverseSqrt(float x);

}  // namespace nav
