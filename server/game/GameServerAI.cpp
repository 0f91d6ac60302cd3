// GameServerImpl: AI brains and start locations.
//
// Brains are built on "SimThread", between ticks: the tick reads the brain
// list there without a lock, and a brain's constructor reads the sim world.
// Other threads read the list only under brainListMutex, which "SimThread"
// takes to change it.
#include <cmath>
#include <stdexcept>

#include "ai/AIBrain.h"
#include "ai/NeuralNetworkCollective.h"
#include "ky/Event.h"
#include "ky/Log.h"
#include "ky/Path.h"
#include "ky/Probe.h"
#include "server/game/GameServerImpl.h"
#include "server/handles/SimHandle.h"
#include "server/handles/SimHandleImpl.h"
#include "sim/armies/SimArmy.h"
#include "sim/components/DamageVolume.h"
#include "sim/features/SimFeature.h"
#include "sim/planets/SimPlanet.h"
#include "sim/world/Sim.h"
#include "specs/FeatureSpec.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/threads/WorkerThread.h"

namespace {

// A directory of the virtual filesystem; a native path nothing is mounted
// at counts as missing.
bool directoryExists(vorl::Filesystem& fs, const std::string& path)
{
    try {
        return fs.exists(path);
    } catch (const std::exception&) {
        // Any standard exception counts as missing, so a bad ai_path costs a brain its own
        // networks but does not stop buildAIBrain.
        return false;
    }
}

}  // namespace

ky::Ref<AIHandle> GameServerImpl::createAIBrain(const ky::Ref<ArmyHandle>& army, ky::Json personality)
{
    if (!army)
        return {};
    // Only the id travels to "SimThread"; buildAIBrain looks the army up again there and gives
    // null if it has gone.
    const uint32_t armyId = army->getId();
    if (personality.type() != ky::Json::TYPE_Object)
        personality = ky::Json::makeObject();
    checkNotOnSimThread("GameServerImpl::createAIBrain");
    ky::Event done;
    ky::Ref<AIHandle> handle;
    {
        // The lock covers just the check and the post. The task takes the same mutex to make the
        // handle, so holding it across done.wait() would deadlock.
        std::lock_guard<std::mutex> guard(serverMutex);
        if (!simExists.load())
            return {};
        // Capturing locals by reference works because this frame stays in done.wait() until the
        // task has finished with them.
        simThread_->enqueue([this, armyId, &personality, &handle, &done] {
            vorl::ProfileScope scope(*simProfiler_, kScenarioScope);
            // Declared before `made` and the lock, so it is destroyed after them: the caller wakes
            // once the handle is written and the mutex is free. Paths that build no brain wake it
            // too.
            SetEventOnExit set{done};
            ky::Ref<AIBrain> made = buildAIBrain(armyId, personality);
            // Made here, before any shutdown that follows can detach the list.
            if (made && simExists.load()) {
                std::lock_guard<std::mutex> guard(serverMutex);
                handle = makeAIHandle(made);
            }
        });
    }
    done.wait();
    return handle;
}

ky::Ref<AIBrain> GameServerImpl::buildAIBrain(uint32_t armyId, const ky::Json& personality)
{
    if (!sim_)
        return {};
    SimArmy* army = sim_->world().getArmy(armyId);
    if (!army) {
        KY_LOG(Error) << "GameServerImpl::createAIBrain: no army of id " << armyId;
        return {};
    }
    const std::string aiPath = personality.get("ai_path").toString("");
    // Must be read before the push_back below. It needs no lock, as this thread is the only writer
    // of the list.
    const bool first = aiBrains_.empty();
    // The fallback when the personality names no ai_path or its directory is missing: the brain
    // then shares the first collective.
    ky::Ref<NeuralNetworkCollective> networks = neuralNetworks.empty() ? nullptr : neuralNetworks.front();
    if (!aiPath.empty()) {
        const std::string dir = ky::joinPath(aiPath, "/neural_networks/", 0);
        vorl::Filesystem& fs = specLib_->filesystem();
        if (directoryExists(fs, dir)) {
            // Nothing looks for an earlier collective of the same directory, so two brains with
            // one ai_path get two collectives.
            networks = new NeuralNetworkCollective(&fs, sim_->world().gameSeed, dir,
                                                   NeuralNetworkCollective::kDefaultExtension);
            // Appended, so an existing front() remains the fallback for later brains; in an empty
            // list this one becomes it.
            neuralNetworks.push_back(networks);
        }
    }
    if (!networks) {
        // Sim creation makes the default collective; a sim it refused has none.
        KY_LOG(Error) << "GameServerImpl::createAIBrain: no neural networks for the army " << armyId;
        return {};
    }
    ky::Ref<AIBrain> brain(new AIBrain(&sim_->world(), army, networks, personality, first));
    // The brain is constructed before the lock is taken, so readers of the list wait for the
    // push_back alone.
    std::lock_guard<std::mutex> list(brainListMutex);
    aiBrains_.push_back(brain);
    return brain;
}

std::vector<ky::Ref<AIBrain>> GameServerImpl::aiBrainsSnapshot()
{
    std::lock_guard<std::mutex> list(brainListMutex);
    return aiBrains_;
}

void GameServerImpl::prepareStartLocation(uint64_t planetIndex, int32_t, const ky::Vec3<float>& position,
                                          float radius)
{
    static const uint32_t zone = probe::registerZoneName("GameServerImpl::prepareStartLocation");
    probe::ScopedZone scope(zone);
    checkNotOnSimThread("GameServerImpl::prepareStartLocation");
    if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z) ||
        !std::isfinite(radius)) {
        KY_LOG(Error) << "GameServerImpl::prepareStartLocation: refused a position or radius that is not finite";
        return;
    }
    ky::Event done;
    {
        std::lock_guard<std::mutex> guard(serverMutex);
        if (!simExists.load())
            return;
        simThread_->enqueue([this, planetIndex, &position, radius, &done] {
            vorl::ProfileScope scenario(*simProfiler_, kScenarioScope);
            SetEventOnExit set{done};
            // An index past the end or an empty planet slot makes no volume, yet the caller is
            // still woken.
            if (sim_ && planetIndex < sim_->world().planets.size() && sim_->world().planets[planetIndex]) {
                // The planet holds its pending volumes.
                auto* volume = new DamageVolume(sim_->world().planets[planetIndex].get(), -1);
                volume->segmentStart = position;
                volume->segmentEnd = position;
                volume->radius = 0;
                // The radius starts at 0 and grows by half the requested one per unit of time: 100
                // gives a velocity of 50, reaching 100 after two units. Zero or less does not
                // grow.
                volume->radiusVelocity = radius > 0 ? radius * 0.5f : 0;
                volume->radiusAccel = 0;
                volume->setBurnableDamage(0, 0, radius, radius, [](SimFeature& feature) {
                    return feature.spec() && feature.spec()->damageable;
                });
            }
        });
    }
    done.wait();
}

size_t GameServerImpl::neuralNetworkCollectiveCount()
{
    size_t n = 0;
    // n stays 0 when there is no sim, since the function is then not run.
    const_cast<GameServerImpl*>(this)->runOnSimThreadForTest([&](Sim&) { n = neuralNetworks.size(); });
    return n;
}

void GameServerImpl::setSimSeed(uint32_t seed)
{
    std::lock_guard<std::mutex> guard(serverMutex);
    simServices.seed = seed;
}

uint32_t GameServerImpl::gameSeed()
{
    std::lock_guard<std::mutex> guard(serverMutex);
    // The optional is tested for presence, not value, so a made seed of 0 still wins over the
    // configured one.
    return madeSeed ? *madeSeed : simServices.seed;
}
