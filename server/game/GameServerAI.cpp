// GameServerImpl: AI brains and start locations.
#include "ai/AIBrain.h"
#include "ai/NeuralNetworkCollective.h"
#include "server/game/GameServerImpl.h"
#include "server/handles/SimHandle.h"

ky::Ref<AIHandle> GameServerImpl::createAIBrain(const ky::Ref<ArmyHandle>&, ky::Json) { return {}; }
void GameServerImpl::prepareStartLocation(uint64_t, int32_t, const ky::Vec3<float>&, float) {}

size_t GameServerImpl::neuralNetworkCollectiveCount()
{
    std::lock_guard<std::mutex> guard(serverMutex);
    return neuralNetworks.size();
}

void GameServerImpl::setSimSeed(uint32_t seed)
{
    std::lock_guard<std::mutex> guard(serverMutex);
    simServices.seed = seed;
}
