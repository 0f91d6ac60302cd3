/*
 * Edits the two-way links of the attachment tree, a node's holder and that holder's children list,
 * and has the node's owner recompute its transform after a change. attachTo resolves an entity id
 * through nodeOf and hands over to attach, while detachAll builds on detach. Methods that unlink a
 * node first take a local reference to it, because erasing a children entry can drop a count that
 * kept it alive.
 */
#include "client/entities/ClientAttachable.h"

#include <algorithm>

#include "client/entities/ClientProjectile.h"
#include "client/game/ClientWorld.h"
#include "ky/Log.h"

namespace client {

ClientAttachable* ClientAttachable::nodeOf(ClientEntity& entity)
{
    if (ClientUnit* unit = entity.asUnit())
        return unit->attachable.get();
    // A projectile has a node once its ammunition spec has an "attachable"
    // part.
    if (ClientProjectile* projectile = entity.asProjectile())
        return projectile->attachedEffect().get();
    return nullptr;
}

void ClientAttachable::attach(ClientAttachable& newHolder, const std::string& boneName)
{
    // Walking up from the holder must not meet this node: hanging from
    // ourselves or a descendant would loop every refresh forever.
    for (const ClientAttachable* n = &newHolder; n; n = n->holder.get())
        if (n == this) {
            KY_LOG(Warn) << "ClientAttachable::attach - entity " << owner.id() << " refused holder entity "
                         << newHolder.owner.id() << ": it hangs below it";
            return;
        }
    ky::Ref<ClientAttachable> keep(this);  // the old holder's entry may be the last but the owner's
    if (holder) {
        holder->removeChild(*this);
        holder = nullptr;
    }
    holder = &newHolder;
    bone = boneName;
    newHolder.children.emplace_back(this);
    refreshOwner();
}

void ClientAttachable::detach()
{
    if (holder) {
        ky::Ref<ClientAttachable> keep(this);
        holder->removeChild(*this);
        holder = nullptr;
    }
    refreshOwner();
}

void ClientAttachable::attachTo(ClientWorld& world, uint32_t holderId, const std::string& boneName)
{
    constexpr uint32_t kNone = 0xFFFFFFFF;
    // With no holder, only the "none" id returns here. If entity 7 was not found on one call, a
    // later call with 7 therefore looks it up again.
    if (holder ? uint32_t(holder->owner.id()) == holderId : holderId == kNone)
        return;
    if (holder) {
        ky::Ref<ClientAttachable> keep(this);
        holder->removeChild(*this);
        holder = nullptr;
        // The lookups below may fail, so the owner is given its unattached transform now; a
        // successful attach refreshes it once more.
        refreshOwner();
    }
    if (holderId == kNone)
        return;
    ClientEntity* target = world.findEntity(int32_t(holderId));
    if (!target)
        return;
    ClientAttachable* node = nodeOf(*target);
    if (!node)
        return;
    attach(*node, boneName);
}

void ClientAttachable::detachAll()
{
    // detach's own reference ends when it returns, while this one lasts through the loop over the
    // children.
    ky::Ref<ClientAttachable> keep(this);
    detach();
    while (!children.empty()) {
        ky::Ref<ClientAttachable> child = std::move(children.back());
        children.pop_back();
        // The holder is cleared before the refresh, so the child's owner no longer sees this node
        // as its holder when it recomputes.
        child->holder = nullptr;
        child->refreshOwner();
    }
    detached = true;
}

void ClientAttachable::refreshOwner()
{
    if (ClientUnit* unit = owner.asUnit())
        unit->updateWorldTransform();
    else if (ClientProjectile* projectile = owner.asProjectile())
        projectile->render.transform = projectile->worldTransform();
}

void ClientAttachable::refreshChildren()
{
    // An index and a freshly read size stay in bounds if a refresh alters the list, and the local
    // reference keeps the current child alive. Parents go before children because a child's
    // transform builds on its holder's.
    for (size_t i = 0; i < children.size(); ++i) {
        ky::Ref<ClientAttachable> child = children[i];
        child->refreshOwner();
        for (size_t j = 0; j < child->children.size(); ++j)
            ky::Ref<ClientAttachable>(child->children[j])->refreshSubtree();
    }
}

void ClientAttachable::refreshSubtree()
{
    refreshOwner();
    for (size_t i = 0; i < children.size(); ++i)
        ky::Ref<ClientAttachable>(children[i])->refreshSubtree();
}

void ClientAttachable::removeChild(ClientAttachable& node)
{
    auto it = std::find_if(children.begin(), children.end(),
                           [&](const ky::Ref<ClientAttachable>& c) { return c.get() == &node; });
    if (it != children.end())
        children.erase(it);
}

}  // namespace client
