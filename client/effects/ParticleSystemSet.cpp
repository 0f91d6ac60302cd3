/*
 * Places particle systems in a world and tracks them through handles threaded on each system's own
 * circular list. A system registers itself with its world as it is constructed, and the world does
 * the deleting: ending one here means killing or deactivating it, and its handles turn empty at a
 * later world update. Owners create systems, call setTransform as they move and finish with moveTo
 * or destruction, which share endSystems.
 */
#include "client/effects/ParticleSystemSet.h"

#include <algorithm>

namespace vorl {

// Expects a node linked only to itself, since prev and next are overwritten without detaching;
// operator= calls unlink first for that reason.
void ParticleSystemHandle::link(ParticleSystem* system)
{
    target = system;
    if (!system)
        return;
    ParticleSystemHandleNode& head = system->handles;
    prev = &head;
    next = head.next;
    head.next->prev = this;
    head.next = this;
}

void ParticleSystemHandle::unlink()
{
    // In an empty handle both neighbours are the handle itself, so the destructor may call this
    // without a test.
    prev->next = next;
    next->prev = prev;
    prev = next = this;
    target = nullptr;
}

ParticleSystemSet::ParticleSystemSet(ParticleWorld* w) : world(w) {}

ParticleSystemSet::~ParticleSystemSet()
{
    endSystems();
}

void ParticleSystemSet::endSystems()
{
    for (ParticleSystemHandle& h : ownedSystems)
        if (h)
            h->kill();
    for (ParticleSystemHandle& h : attachedSystems)
        if (h)
            h->active = false;
}

void ParticleSystemSet::moveTo(ParticleWorld* w)
{
    if (w == world)
        return;
    // Must precede the clears: dropping a handle only unlinks it, and the system would run on.
    endSystems();
    ownedSystems.clear();
    attachedSystems.clear();
    otherSystems.clear();
    world = w;
}

ParticleSystem* ParticleSystemSet::make(const ParticleSystemSpec* spec)
{
    if (!spec || !world)
        return nullptr;
    auto* s = new ParticleSystem(spec, world->physics, world, world->getRenderSystem(), world->getLightingEnvironment());
    if (overrideColors) {
        s->colors[1] = primaryColor;
        s->colors[2] = secondaryColor;
    }
    return s;
}

ParticleSystemHandle ParticleSystemSet::createSystem(const ParticleSystemSpec* spec, const ky::Vec3<float>& position,
                                                     const ky::Quat<float>& orientation)
{
    ParticleSystem* s = make(spec);
    if (!s)
        return {};
    s->setParentTransform(ky::Quat<float>::toMat4(orientation, position));
    return ParticleSystemHandle(s);
}

ParticleSystemHandle ParticleSystemSet::createAttachedSystem(const ParticleSystemSpec* spec,
                                                             const ky::Vec3<float>& position,
                                                             const ky::Quat<float>& orientation)
{
    ParticleSystem* s = make(spec);
    if (!s)
        return {};
    s->setLocalTransform(position, orientation);
    attachedSystems.emplace_back(s);
    return ParticleSystemHandle(s);
}

void ParticleSystemSet::setTransform(const ky::Mat4& transform)
{
    for (auto* list : {&ownedSystems, &attachedSystems}) {
        for (ParticleSystemHandle& h : *list)
            if (h)
                h->setParentTransform(transform);
        list->erase(std::remove_if(list->begin(), list->end(), [](const ParticleSystemHandle& h) { return !h; }),
                    list->end());
    }
}

}  // namespace vorl
