// client::ClientAttachable: one entity's node in the attachment tree, for
// units and projectiles that hang on other units or projectiles (a unit in a
// transport, a shell held at the bone that fires it). A node knows its owner,
// the node it hangs from (its holder) with the holder's bone to hang at, and
// the nodes hanging from it, in attachment order.
//
// When a holder moves, its owner calls refreshChildren and every node below
// has its owner's world transform recomputed, depth first. The transform
// itself (the holder's bone or world matrix times the owner's local one) is
// the owner's: this keeps the tree and says when.
//
// The owner holds the only long-lived reference besides its holder's
// children entry, and calls detachAll in its destructor, so no child keeps
// pointing at a dying owner.
//
// Threads: the thread that runs the client views. The counts are atomic; the
// tree is not locked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ky/Counted.h"
#include "ky/Ref.h"

namespace client {

class ClientEntity;
class ClientWorld;

class ClientAttachable : public ky::Counted {
public:
    explicit ClientAttachable(ClientEntity& owner) : owner(owner) {}

    // Hangs this node from the holder at the bone, leaving the old holder.
    // A holder at or below this node would make a cycle: refused (logged),
    // the node stays where it was.
    void attach(ClientAttachable& holder, const std::string& bone);
    // Leaves the holder, if any, and recomputes the owner's transform.
    void detach();
    // Re-parents by the holder's entity id (0xFFFFFFFF / -1: none). Nothing
    // happens while the holder's id is unchanged: a new bone alone waits
    // for the next change of holder.
    void attachTo(ClientWorld& world, uint32_t holderId, const std::string& bone);
    // The owner's teardown: leaves the holder, then lets every child go,
    // last first, each recomputing its owner's transform.
    void detachAll();

    void refreshOwner();
    // Each child's owner, then each child's subtree.
    void refreshChildren();
    void refreshSubtree();

    ky::Ref<ClientAttachable> firstChild() const { return children.empty() ? nullptr : children.front(); }
    // The first entry of the node, if it is a child; its order kept.
    void removeChild(ClientAttachable& node);

    ClientEntity& getOwner() const { return owner; }
    ClientAttachable* getHolder() const { return holder.get(); }
    const std::string& getBone() const { return bone; }
    const std::vector<ky::Ref<ClientAttachable>>& getChildren() const { return children; }
    bool isDetached() const { return detached; }

    // The node of the entity, for the kinds that can be held: a unit's, else
    // a projectile's; null for any other kind or an entity without one.
    static ClientAttachable* nodeOf(ClientEntity& entity);

private:
    ClientEntity& owner;
    ky::Ref<ClientAttachable> holder;
    std::string bone;
    std::vector<ky::Ref<ClientAttachable>> children;
    bool detached = false;
};

}  // namespace client
