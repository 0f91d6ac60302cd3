/*
 * Creates players, new or loaded, and keeps the world's player list in step with them. The
 * constructor adds the player, so both ways of making one are covered, and cleanup, detaching and
 * destruction each take it off again.
 */
#include "sim/entities/SimPlayer.h"

#include <algorithm>

#include "history/PlayerHistory.h"
#include "sim/world/SimWorld.h"

ky::Ref<SimPlayer> SimPlayer::create(SimWorld* world, const std::string& name, uint32_t armyId)
{
    auto history =
        std::make_unique<PlayerHistory>(world->historyWorld, world->nextEntityId(), world->now(), name, armyId);
    return ky::Ref<SimPlayer>(new SimPlayer(world, std::move(history)));
}

ky::Ref<SimPlayer> SimPlayer::createFromHistory(SimWorld* world, std::unique_ptr<PlayerHistory> history)
{
    return ky::Ref<SimPlayer>(new SimPlayer(world, std::move(history)));
}

SimPlayer::SimPlayer(SimWorld* world, std::unique_ptr<PlayerHistory> history) : SimEntity(world, std::move(history))
{
    world->players.push_back(this);
}

SimPlayer::~SimPlayer() { leavePlayerList(); }

PlayerHistory& SimPlayer::playerHistory() const { return static_cast<PlayerHistory&>(*history()); }

void SimPlayer::leavePlayerList()
{
    // Without a world there is no list to leave.
    if (!world())
        return;
    auto& list = world()->players;
    // Removing a player that is no longer listed changes nothing, so the repeated calls are
    // harmless. The others keep their order.
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void SimPlayer::postRetireCleanup()
{
    leavePlayerList();
    SimEntity::postRetireCleanup();
}

void SimPlayer::detachFromWorld()
{
    // The list is reached through world(), so this comes before the base class detaches.
    leavePlayerList();
    SimEntity::detachFromWorld();
}
