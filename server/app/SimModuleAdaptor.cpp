/*
 * Passes the script module's calls on to the ServerGame it refers to, reading that object's
 * members afresh on each call. A planet build uses two queues: the builder gets the background
 * queue and the parallel-for driver for its work, while the done callback is delivered through the
 * platform's main-thread queue. The finished builder object passes to the caller as a unique_ptr.
 */
#include "server/app/SimModuleAdaptor.h"

#include "ky/Event.h"
#include "ky/Json.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "ky/WhenHandle.h"
#include "planet/PlanetBuilder.h"
#include "planet/specs/PlanetArchetypeSpec.h"
#include "server/game/GameServerImpl.h"
#include "vorl/platform/Platform.h"

GameServer& ServerGame::SimModuleAdaptor::gameServer() { return *game.gameServer; }

ky::TaskQueue& ServerGame::SimModuleAdaptor::threadPool() { return game.getBackgroundTaskQueue(); }

ky::TaskQueue& ServerGame::SimModuleAdaptor::mainThreadQueue() { return game.scriptQueue; }

// A pointer into the game, not a copy: what the module writes through it changes the game's own
// state.
uint32_t* ServerGame::SimModuleAdaptor::randomState() { return &game.randomState; }

ky::Ref<GameServer::Connection> ServerGame::SimModuleAdaptor::clientConnection(v8::Local<v8::Object> client)
{
    return game.serverAdaptor.module ? game.serverAdaptor.module->clientConnection(client)
                                     : ky::Ref<GameServer::Connection>();
}

std::unique_ptr<PlanetBuilder> ServerGame::SimModuleAdaptor::buildPlanet(std::shared_ptr<const PlanetBP> blueprint,
                                                                         std::function<void()> done)
{
    PlanetBuilder::Services services;
    services.specLibrary = game.specLib.get();
    // No mesh factory: the server draws no planets until its window exists.
    services.taskQueue = &game.getBackgroundTaskQueue();
    services.parallelForDriver = &game.getParallelForDriver();
    std::unique_ptr<PlanetBuilder> builder = PlanetBuilder::create(std::move(blueprint), services);
    // Without a builder, done is never called; the null return is the caller's only sign.
    if (!builder)
        return nullptr;
    // One delivery on the main thread once the build has ended, and nothing
    // kept here: the handle lets go at once.
    builder->doneEvent().whenSet(std::move(done), game.platform->getMainThreadQueue())->detach();
    return builder;
}

const PlanetArchetypeSpec* ServerGame::SimModuleAdaptor::loadPlanetArchetype(const std::string& name)
{
    // The leading :: is needed: without it the name would find this method, not the free function.
    return ::loadPlanetArchetype(*game.specLib, ky::Json("/qv/terrain/" + name + ".json"));
}

void ServerGame::SimModuleAdaptor::shutdownSim()
{
    ky::CriticalSectionLock lock(game.criticalSection);
    game.shutdownSim();
}

void ServerGame::SimModuleAdaptor::shutdownHistoryServer() { game.gameServer->shutdownHistoryServer(); }

void ServerGame::SimModuleAdaptor::gameCannotStart() { game.exitFailed(); }
