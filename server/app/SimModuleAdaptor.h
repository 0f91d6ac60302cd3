// ServerGame::SimModuleAdaptor: the server game's side of the "sim" script
// module. Planet builds start here with the server's spec library and pools
// and report back on the main thread; sim shutdowns go through the server
// game under its critical section; everything else is the game server's.
//
// Threads: main thread (the scripts'), except mainThreadQueue, which the
// module's encoding tasks also call on the background pool.
#pragma once

#include "server/app/ServerGame.h"
#include "server/script/SimModule.h"

class ServerGame::SimModuleAdaptor : public SimModule::Host {
public:
    explicit SimModuleAdaptor(ServerGame& game) : game(game) {}

    GameServer& gameServer() override;
    ky::TaskQueue& threadPool() override;
    ky::TaskQueue& mainThreadQueue() override;
    uint32_t* randomState() override;
    ky::Ref<GameServer::Connection> clientConnection(v8::Local<v8::Object> client) override;
    std::unique_ptr<PlanetBuilder> buildPlanet(std::shared_ptr<const PlanetBP> blueprint,
                                               std::function<void()> done) override;
    const PlanetArchetypeSpec* loadPlanetArchetype(const std::string& name) override;
    void shutdownSim() override;
    void shutdownHistoryServer() override;
    void gameCannotStart() override;

    ServerGame& game;
    SimModule* module = nullptr;  // borrowed from the environment; null until set-up installs it
};
