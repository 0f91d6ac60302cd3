// SimPlayer: one player of the game, an entity of its own (type 1) whose
// history holds the player's name, army and the chat lines the player sent.
// The server makes one when a player joins; the world's player list names
// it until the sim is torn down.
//
// Threads: the sim thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ky/Ref.h"
#include "sim/world/SimEntity.h"

class PlayerHistory;

class SimPlayer final : public SimEntity {
public:
    // A player spawned now, appended to the world's player list. `armyId`
    // is the army's entity id (-1: a spectator).
    static ky::Ref<SimPlayer> create(SimWorld* world, const std::string& name, uint32_t armyId);
    // A player rebuilt from its loaded history, appended to the player list.
    static ky::Ref<SimPlayer> createFromHistory(SimWorld* world, std::unique_ptr<PlayerHistory> history);
    ~SimPlayer() override;

    std::string getDebugName() const override { return "Unknown SimPlayer"; }
    void detachFromWorld() override;
    void postRetireCleanup() override;

    PlayerHistory& playerHistory() const;

private:
    SimPlayer(SimWorld* world, std::unique_ptr<PlayerHistory> history);
    void leavePlayerList();
};
