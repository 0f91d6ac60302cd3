// The system editor's build fixture: a view over the stock content (server
// and client media) on the null renderer, real planet builders on a
// "BGTaskQueue" pool, their completions on a main-thread queue that a test
// runs by hand, and the messages the view sends.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ClientLogCapture.h"
#include "client/editor/SystemEditorPlanet.h"
#include "client/editor/SystemEditorView.h"
#include "client/game/ClientContext.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "planet/PlanetBuilder.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/render/NullRenderer.h"
#include "vorl/render/NullResources.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/threads/ThreadPool.h"

namespace editor_test {

using client::SystemEditorPlanet;
using client::SystemEditorView;

// The main-thread queue, with a wait for the next task that a worker
// enqueues (the navigation jobs' completions).
class MainQueue final : public ky::TaskQueue {
public:
    void enqueue(ky::Task task) override
    {
        queue.enqueue(std::move(task));
        std::lock_guard<std::mutex> hold(lock);
        ++enqueued;
        arrived.notify_all();
    }
    void run()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            seen = enqueued;
        }
        queue.run();
    }
    // Until a task came that the last run did not see.
    void waitForTask()
    {
        std::unique_lock<std::mutex> hold(lock);
        arrived.wait(hold, [this] { return enqueued != seen; });
    }

private:
    ky::ThreadSafeTaskQueue queue;
    std::mutex lock;
    std::condition_variable arrived;
    uint64_t enqueued = 0, seen = 0;
};

// A test file names its own fixture, giving the tree's root:
//   struct MyTests : editor_test::SystemEditorBuildFixture {
//       MyTests() : SystemEditorBuildFixture(qvtest::sourceDir()) {}
//   };
class SystemEditorBuildFixture : public ::testing::Test {
protected:
    explicit SystemEditorBuildFixture(const std::string& sourceDir)
    {
        const std::filesystem::path root(sourceDir);
        disk = vorl::createNativeFilesystem(false);
        disk->mount((root / "server" / "media").string(), "/", false);
        disk->mount((root / "client" / "media").string(), "/", false);
        resources = std::make_unique<vorl::ResourceSystemImpl>(disk, loads);
        // The metal spot's feature spec names its model.
        vexa = vorl::ResourceFormatRegistration(*resources, ".vexa", std::make_unique<vorl::VexaResourceFormat>(false));
        context.specLib =
            std::make_unique<vorl::SpecLib>(disk, resources.get(), nullptr, &meshes, nullptr, loads, nullptr);
        view = std::make_unique<SystemEditorView>(
            context, renderer, [this](const ky::Json& m) { sent.push_back(m); }, &mainQueue, &threads);
    }
    ~SystemEditorBuildFixture() override
    {
        view.reset();
        mainQueue.run();
        loads.run();
        context.specLib.reset();
        vexa = vorl::ResourceFormatRegistration();
        resources.reset();
        loads.run();
    }
    // Every running build ends and its completion runs on the main thread,
    // and so do the navigation jobs that full builds start.
    void settle()
    {
        for (SystemEditorPlanet* p : view->world.planets)
            if (p->builder)
                p->builder->doneEvent().wait();
        mainQueue.run();
        auto pending = [&] {
            for (SystemEditorPlanet* p : view->world.planets)
                if (p->navGenPending)
                    return true;
            return false;
        };
        while (pending()) {
            mainQueue.waitForTask();
            mainQueue.run();
        }
    }
    SystemEditorPlanet& add(const std::string& biome, float x, float radius = 150)
    {
        view->addPlanet(ky::Json::parse(R"({"position_x": )" + std::to_string(x) + R"(, "planet": {"biome": ")" +
                                        biome + R"(", "radius": )" + std::to_string(radius) + "}}"));
        return *view->world.planets.back();
    }
    ky::Json lastReady() const
    {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->get("message_type").toString() == "planets_are_ready")
                return *it;
        return ky::Json();
    }

    ClientLogCapture log;
    ky::ThreadSafeTaskQueue loads;
    MainQueue mainQueue;
    vorl::ThreadPool threads{2, "BGTaskQueue"};
    ky::Ref<vorl::Filesystem> disk;
    std::unique_ptr<vorl::ResourceSystemImpl> resources;
    vorl::ResourceFormatRegistration vexa;
    vorl::NullMeshFactory meshes;
    vorl::ren::NullRenderer renderer;
    client::ClientContext context;
    std::vector<ky::Json> sent;
    std::unique_ptr<SystemEditorView> view;
};

}  // namespace editor_test
