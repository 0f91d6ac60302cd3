// client::ClientEntity: the base of every client entity, the mirror of one
// simulated entity that a client viewpoint streams. client::Client's object
// factory makes one per history by type code; the viewpoint samples the
// history into the kind's state record and calls stateChanged (the entity's
// `update`) with the mask of the fields that changed. The base files the
// entity by id in its world, keeps its place in the world's frame list
// (`updateList`) and its leaf in a spatial tree (the world's, or the tree of
// the planet it is on).
//
// Kinds tell each other apart by the as... casts, never by run-time type
// information. Every operation's default is what a kind that does not
// override it gets: nothing, false, null, "Unknown ClientEntity" and
// 0xFFFFFFFF (no army).
//
// Frame list: kinds join it (setInFrameList) while they have per-frame work.
// Removal moves the list's last member into the leaver's slot, so the list
// has no holes, every member's index is its slot and the order is not stable.
// An entity leaves during the parallel post-update only by raising its
// drop-after-frame flag (leaveUpdateList); client::Client takes it out after
// the loop.
//
// Threads: the thread that runs the client views, except postUpdate
// (parallel-for workers, batches of 10), which touches only the entity's own
// data and what it locks itself, never the frame list, the id map or a tree.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "client/viewpoint/ViewpointObject.h"
#include "ky/AABB.h"
#include "ky/BitVec.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "vorl/geometry/SwizzleTree.h"

namespace ky {
struct Frustum;
}
struct EventResponseSpec;

namespace client {

class ClientArmy;
class ClientBeam;
class ClientBlip;
class ClientFeature;
class ClientOrder;
class ClientEntity;
class ClientPlanet;
class ClientProjectile;
class ClientUnit;
class ClientWorld;
class ClientDynamicDecal;
class CameraShake;
// The camera pass and the view flags of client::Client's camera step, which
// runs with the camera each view is seen through in the frame.
struct CameraPass;
struct ViewFlags;

using EntityTree = ky::SwizzleTree<ClientEntity>;

// Army colours are packed 8-bit RGBA (r in the lowest byte); the linear
// colour has the sRGB curve on r, g and b, none on alpha.
struct LinearColor {
    float r = 0, g = 0, b = 0, a = 0;
};
LinearColor srgbColorToLinear(uint32_t rgba8);

// The 4-bit observability code of an army index in codes packed eight to a
// 32-bit word, low nibble first; 0 for an index beyond the words.
uint8_t armyObservabilityCode(const uint32_t* words, uint64_t wordCount, int64_t armyIndex);
// The codes of the viewer's vision armies in an entity's packed codes,
// folded into `from`: the highest level of any (4, in plain sight, ends
// the fold) with bit 3 if any code has it. Ids that name no army of the
// world count for nothing; no vision armies leave `from`.
uint8_t visionObservabilityCode(const ClientWorld& world, const ky::BitVec& codes, uint8_t from = 0);

// The response's camera shake, `elapsed` seconds in, at `position` (in the
// frame of the planet with the id), filed on that planet (the views' camera
// step reads its list in world space); null when the response has no
// shake or the world has no such planet. Main thread.
ky::Ref<CameraShake> fileCameraShake(ClientWorld& world, int32_t planetId, const EventResponseSpec& response,
                                     float elapsed, const ky::Vec3<float>& position);

// Adds timed keys to a list kept in time order (the events an entity has
// yet to play); a key goes after those of its time already there.
template <class Key, class Keys> void insertInTimeOrder(std::vector<Key>& list, const Keys& keys)
{
    for (const Key& key : keys) {
        if (list.empty() || key.time >= list.back().time) {
            list.push_back(key);
            continue;
        }
        list.insert(std::upper_bound(list.begin(), list.end(), key.time,
                                     [](const auto& time, const Key& k) { return time < k.time; }),
                    key);
    }
}

class ClientEntity : public ViewpointObject {
public:
    static constexpr uint32_t kNoArmy = 0xFFFFFFFF;

    // Files the entity under its state's id unless another entity has the id
    // filed (that one keeps it). In no list and no tree.
    ClientEntity(ClientWorld& world, const ViewpointObjectState& state, int32_t typeCode);
    ~ClientEntity() override;
    ClientEntity(const ClientEntity&) = delete;
    ClientEntity& operator=(const ClientEntity&) = delete;

    int32_t id() const { return entityId; }
    // The history type code the factory made the entity for.
    int32_t typeCode() const { return type; }
    // The army index of the entity's army, -1 for none.
    virtual int32_t armyIndex() const { return -1; }

    virtual std::string_view name() const { return "Unknown ClientEntity"; }
    // The frame steps (client::Client). frameUpdate: the displayed time and
    // step in seconds, whether it is one of the viewer's army's units and
    // whether it is selected (false for other kinds). The base records them
    // for the world's views.
    virtual void frameUpdate(float time, float step, bool ownArmy, bool selected);
    virtual void updateCamera(const CameraPass&, const ViewFlags&) {}
    virtual void updateCameraOffscreen(const CameraPass&, const ViewFlags&) {}
    virtual void postUpdate() {}
    // The viewer's army or its vision set changed.
    virtual void updateObservability() {}
    virtual bool intersectsFrustum(const ky::Frustum&) const { return false; }
    virtual bool containsPoint(const ky::Vec3<float>&) const { return false; }
    virtual bool isAlive() const { return false; }
    virtual bool isReclaimable() const { return false; }
    // The entity id of the owning army.
    virtual uint32_t ownerArmyId() const { return kNoArmy; }
    virtual ClientUnit* asUnit() { return nullptr; }
    virtual ClientFeature* asFeature() { return nullptr; }
    virtual ClientArmy* asArmy() { return nullptr; }
    virtual ClientOrder* asOrder() { return nullptr; }
    virtual ClientBeam* asBeam() { return nullptr; }
    virtual ClientProjectile* asProjectile() { return nullptr; }
    virtual ClientDynamicDecal* asDynamicDecal() { return nullptr; }
    virtual ClientBlip* asBlip() { return nullptr; }
    // Not a slot of its own: the planet is told apart by the world's planet
    // list, and this answers for it.
    virtual ClientPlanet* asPlanet() { return nullptr; }

    // Joins (appends) or leaves (swap with last) the frame list; clears the
    // drop-after-frame flag either way.
    void setInFrameList(bool on);
    // In the list for the next camera and post-update passes, out right
    // after that post-update.
    void stayForOneFrame();

    // Moves the leaf (if any) to the box in the tree it is in.
    void moveSpatialLeaf(const ky::AABB& box);
    // Into the tree of the planet (null: the world's) with the category mask
    // (0: out of every tree). The leaf stays and is moved while the tree is
    // the same; changing trees reinserts it. A change while the tree is
    // being enumerated ends the process.
    void updateSpatialLeaf(ClientPlanet* planet, const ky::AABB& box, uint32_t mask);
    EntityTree::Node* spatialLeaf() const { return leaf; }
    int32_t treePlanetIndex() const { return treePlanet; }
    // The planet that owned the tree is going: its tree is cleared, the
    // leaf is forgotten.
    void forgetSpatialLeaf()
    {
        leaf = nullptr;
        treePlanet = -1;
    }

    // Slot in the world's frame list, -1 when not a member.
    int64_t updateIndex = -1;
    // The drop-after-frame flag: raised in postUpdate by an entity with
    // nothing more to do per frame.
    bool leaveUpdateList = false;
    // Slot in the world's unit list, -1 when not a member.
    int64_t unitListIndex = -1;
    // What the last frameUpdate was given (read by the world's views).
    float lastTime = 0;
    bool ownArmy = false, selected = false;

protected:
    ClientWorld& world;
    const ViewpointObjectState& state;

private:
    // The tree the leaf is in now (null when the world lost that planet).
    EntityTree* currentTree() const;

    const int32_t entityId;
    const int32_t type;
    EntityTree::Node* leaf = nullptr;
    int32_t treePlanet = -1;  // the planet index of the tree holding the leaf, -1 the world's
};

}  // namespace client
