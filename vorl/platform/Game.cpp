/*
 * Implements the parts of a game that the engine supplies: its resources, renderer and worker
 * threads, plus the registration of the program's single factory. The constructor builds only what
 * loading needs; the renderer waits for createRenderer, and the background pool and parallel-for
 * driver start on first request. Both take their size from workerThreadCount, which applies the
 * machine's core count and the command line cap.
 */
#include "vorl/platform/Game.h"

#include <algorithm>

#include "ky/CommandLineOption.h"
#include "ky/Cores.h"
#include "ky/Fatal.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "vorl/platform/Platform.h"
#include "vorl/platform/RendererFactory.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/render/Renderer.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/platform/sdl/SDLWindowWrapper.h"
#include "vorl/threads/ThreadPool.h"

namespace vorl {

namespace {

// Initialised with a constant, so it is already null before any static factory's constructor runs,
// whatever the order of the source files.
GameFactorySingleton* registeredFactory = nullptr;

}  // namespace

const char* const Game::kEffectLists[7] = {
    "/shaders/post.json",     "/shaders/content.json", "/shaders/impostors.json", "/shaders/misc.json",
    "/shaders/particle.json", "/shaders/scene.json",   "/shaders/vtex.json",
};

// The resource system is built on *loaderPool, so loaderPool must stay declared before it in the
// class: members are initialised in declaration order, not in the order written here.
Game::Game(Platform& platform)
    : platform(&platform),
      loaderPool(std::make_unique<ThreadPool>(1, "QVLoaderPool")),
      resourceSystem(std::make_unique<ResourceSystemImpl>(platform.getFilesystem(), *loaderPool))
{
}

Game::~Game()
{
    // Users go before what they use: the resource system must be gone before the loader pool it
    // was given. Members of a derived game are destroyed even earlier, before this body runs.
    parallelForDriver.reset();
    backgroundPool.reset();
    renderer.reset();
    resourceSystem.reset();
    loaderPool.reset();
}

ren::Renderer* Game::makeRenderer()
{
    // The window first: without an installed factory it is the fatal error.
    SDLWindowWrapper& window = platform->getWindow();
    RendererFactory* factory = installedRendererFactory();
    if (!factory)
        platform->fatalError("No renderer is installed in this program");
    // Asking for the driver here starts its threads if nothing has used it yet, so making a
    // default renderer has that side effect.
    return factory->makeRenderer(platform->getRasterizer(), window, platform->getFilesystem(), platform->getProfiler(),
                                 getParallelForDriver());
}

void Game::requestExit()
{
    platform->requestQuit();
}

void Game::updateAndPresent(Profiler&, float seconds)
{
    update(seconds);
    present();
}

void Game::present()
{
    if (!renderer)
        return;
    renderer->beginFrame();
    renderer->present();
}

void Game::createRenderer()
{
    static const uint32_t zone = probe::registerZoneName("vorl::Game::createRenderer");
    probe::ScopedZone scope(zone);
    // The old renderer goes first: two renderers must never hold the window's
    // resources at once.
    renderer.reset();
    renderer.reset(makeRenderer());
    static const uint32_t loadZone = probe::registerZoneName("vorl::Game::createRenderer Load Effects");
    probe::ScopedZone loadScope(loadZone);
    // An override of makeRenderer may return null; such a game loads no effects, and present then
    // does nothing.
    if (!renderer)
        return;
    for (const char* list : kEffectLists)
        renderer->loadEffects(list);
}

ky::TaskQueue& Game::getBackgroundTaskQueue()
{
    // The check takes no lock, so the first call must not race with another. The size is fixed at
    // creation, and the parallel-for driver has its own threads on top of these.
    if (!backgroundPool) {
        int32_t n = workerThreadCount();
        KY_LOG(Info) << "Starting background thread pool with " << n << " threads";
        backgroundPool = std::make_unique<ThreadPool>(n, "BGTaskQueue");
    }
    return *backgroundPool;
}

AsyncParallelForDriver& Game::getParallelForDriver()
{
    if (!parallelForDriver) {
        int32_t n = workerThreadCount();
        KY_LOG(Info) << "Starting async parallel for driver with " << n << " threads";
        parallelForDriver = std::make_unique<AsyncParallelForDriver>(n);
    }
    return *parallelForDriver;
}

GameFactorySingleton::GameFactorySingleton(const char* name) : factoryName(name)
{
    if (registeredFactory)
        ky::fatal("Multiple GameFactorySingletons?");
    registeredFactory = this;
}

GameFactorySingleton::~GameFactorySingleton()
{
    if (registeredFactory == this)
        registeredFactory = nullptr;
}

GameFactorySingleton* GameFactorySingleton::instance()
{
    return registeredFactory;
}

int32_t workerThreadCountFor(uint32_t hardwareThreads, bool capSet, int32_t cap)
{
    // For example, 8 hardware threads give 6 workers, 5 and 4 both give 3, 2 gives 1, and a count
    // of 0 or 1 gives 1.
    uint32_t count = hardwareThreads >= 5 ? hardwareThreads - 2 : hardwareThreads >= 2 ? hardwareThreads - 1 : 1;
    if (capSet) {
        // Unsigned on purpose: a negative cap reads as huge and never lowers
        // the count.
        count = std::min(count, uint32_t(cap));
        // Only a cap of 0 leads here, since the count before capping is at least 1. A cap of 4
        // turns 6 workers into 4, while -1 becomes 4294967295 and leaves 6.
        if (count == 0) {
            // A pool of no threads cannot exist; one thread keeps the program
            // working with the smallest pool the operator could have meant.
            KY_LOG(Warn) << "--max-threads " << cap << " allows no worker thread; using 1";
            count = 1;
        }
    }
    return int32_t(count);
}

int32_t workerThreadCount()
{
    int32_t cap = 0;
    bool capSet = false;
    // A program that does not define the option gets null here and runs uncapped.
    if (ky::CommandLineOption* option = ky::CommandLineOption::find("--max-threads", ky::OptionKind::Integer)) {
        if (option->isSet) {
            capSet = true;
            if (!option->intValue(cap))
                capSet = false;  // beyond 32 bits: no meaningful cap
        }
    }
    return workerThreadCountFor(unsigned(ky::usableCoreCount()), capSet, cap);
}

}  // namespace vorl
