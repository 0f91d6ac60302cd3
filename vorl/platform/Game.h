// vorl::Game: what the main loop drives, and the game factories through which
// each program contributes its one game to the engine main.
//
// Each program registers exactly one factory during static initialisation:
//
//   static vorl::GameClassFactorySingleton<ServerGame> factory("QV Server");
//
// A second registration is fatal ("Multiple GameFactorySingletons?").
//
// Threads: everything here runs on the main thread, except requestExit, which
// the console control handler may call from its own thread while the loop runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vorl/platform/UIEvent.h"

namespace ky {
class TaskQueue;
}

namespace vorl {

class AsyncParallelForDriver;
class Platform;
class Profiler;
class ResourceSystemImpl;
class ThreadPool;
namespace ren {
class Renderer;
}

class Game : public UIEventDispatcher {
public:
    // Stores the platform, creates the loader pool "QVLoaderPool" (one thread)
    // and then the resource system over the platform's filesystem.
    explicit Game(Platform& platform);
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    void dispatch(UIEvent&) override {}
    // Destroys the parallel-for driver, the background pool, the renderer, the
    // resource system and the loader pool, in that order.
    virtual ~Game();
    // New renderer, owned by the caller: the installed renderer factory's
    // (vorl/platform/RendererFactory.h) over the window.
    virtual ren::Renderer* makeRenderer();
    // Asks the platform to quit. Safe from the console control thread.
    virtual void requestExit();
    virtual void setup() {}
    // Seconds between updates; 0 updates after every dispatch pass.
    virtual float frameInterval() { return 0; }
    virtual void updateAndPresent(Profiler& profiler, float seconds);
    virtual void update(float) {}
    // beginFrame then present on the renderer.
    virtual void present();
    virtual bool isReady() { return true; }
    virtual void onReady() {}
    // The program's exit code once the game has run: 0 unless it failed.
    virtual int exitCode() const { return 0; }

    // Makes the renderer (replacing any earlier one) and loads the shared
    // effect lists; the loop calls it once before setup.
    void createRenderer();
    // Created on first use with workerThreadCount threads ("BGTaskQueue").
    ky::TaskQueue& getBackgroundTaskQueue();
    AsyncParallelForDriver& getParallelForDriver();

    Platform& getPlatform() { return *platform; }
    ResourceSystemImpl& getResourceSystem() { return *resourceSystem; }
    ren::Renderer* getRenderer() { return renderer.get(); }

    // The effect lists createRenderer loads, in load order.
    static const char* const kEffectLists[7];

protected:
    Platform* platform;  // not owned
    std::unique_ptr<ThreadPool> loaderPool;
    std::unique_ptr<ResourceSystemImpl> resourceSystem;
    std::unique_ptr<ren::Renderer> renderer;
    std::unique_ptr<ThreadPool> backgroundPool;
    std::unique_ptr<AsyncParallelForDriver> parallelForDriver;
};

class GameFactory {
public:
    virtual ~GameFactory() = default;
    // Titles the window, names the user data directory, prefixes fatal texts.
    virtual std::string name() = 0;
    // A new game, or null.
    virtual Game* createGame(Platform& platform) = 0;
};

// Registers itself as the program's one factory.
class GameFactorySingleton : public GameFactory {
public:
    explicit GameFactorySingleton(const char* name);
    ~GameFactorySingleton() override;
    std::string name() override { return factoryName; }

    // The registered factory, or null.
    static GameFactorySingleton* instance();

private:
    std::string factoryName;
};

template <class T>
class GameClassFactorySingleton : public GameFactorySingleton {
public:
    explicit GameClassFactorySingleton(const char* name) : GameFactorySingleton(name) {}
    Game* createGame(Platform& platform) override { return new T(platform); }
};

class GameFunctionFactorySingleton : public GameFactorySingleton {
public:
    using CreateFunction = Game* (*)(Platform&);
    GameFunctionFactorySingleton(const char* name, CreateFunction create)
        : GameFactorySingleton(name), create(create) {}
    Game* createGame(Platform& platform) override { return create(platform); }

private:
    CreateFunction create;
};

// Hardware threads − 2 at 5 or more, − 1 at 2 to 4, else 1; capped by
// --max-threads when that option exists and is set (compared unsigned, so a
// negative value never lowers it). Never below 1: a cap of 0 is refused with a
// WARN line.
int32_t workerThreadCount();
// The rule itself, for a given hardware thread count and optional cap.
int32_t workerThreadCountFor(uint32_t hardwareThreads, bool capSet, int32_t cap);

}  // namespace vorl
