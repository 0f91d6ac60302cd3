// The sim module on real parts, for its tests and its benchmark: a real
// script environment with the module installed, a real game server over the
// sim's test content (with the planet tests' archetype written as
// "/qv/terrain/earth.json"), and a host that builds planets with real planet
// builders. Every report (build ends, encodings, the game server's notices)
// arrives on one blocking queue that the caller drains, so it waits for a
// build without sleeping.
//
//   SimModuleHarness h;
//   h.start();
//   h.script("sim.planets = [{generator: {biome: 'earth', radius: 100}}]; sim.create();");
//   h.pumpUntil([&] { return h.module().isSimReady(); });
//   h.stop();
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ky/Event.h"
#include "ky/FakeAlarmClock.h"
#include "ky/Log.h"
#include "ky/Json.h"
#include "ky/WhenHandle.h"
#include "net/MsgPipe.h"
#include "net/SocketFactory.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetBuilder.h"
#include "planet/specs/PlanetArchetypeSpec.h"
#include "planet/tests/PlanetTestContent.h"
#include "server/game/GameServerImpl.h"
#include "server/script/ConsoleModule.h"
#include "server/script/ScriptValues.h"
#include "server/script/ServerScriptEnv.h"
#include "server/script/SimModule.h"
#include "server/testing/ScriptTestHost.h"
#include "sim/testing/TestContent.h"
#include "vorl/profiler/Profiler.h"
#include "net/tests/NetTestUtil.h"
#include "specs/tests/LogCapture.h"
#include "vorl/threads/ThreadPool.h"

namespace simmodule_test {

// Messages in memory, for the records a save carries.
class MemoryPipe : public net::MsgPipe {
public:
    std::unique_ptr<ky::WhenHandle> whenSendable(ky::Task callback, ky::TaskQueue& queue) override
    {
        return std::make_unique<ky::AlwaysWhenHandle>(std::move(callback), queue);
    }
    bool send(const std::vector<uint8_t>& message) override
    {
        messages.push_back(message);
        return true;
    }
    void sendEndOfStream() override { ended = true; }
    std::unique_ptr<ky::WhenHandle> whenRecvable(ky::Task callback, ky::TaskQueue& queue) override
    {
        return std::make_unique<ky::AlwaysWhenHandle>(std::move(callback), queue);
    }
    bool recv(std::vector<uint8_t>& message) override
    {
        if (messages.empty())
            return false;
        message = std::move(messages.front());
        messages.pop_front();
        return true;
    }
    bool atEndOfStream() override { return messages.empty(); }
    bool failed() override { return false; }

    std::deque<std::vector<uint8_t>> messages;
    bool ended = false;
};

class SimModuleHarness : public SimModule::Host, public GameServer::Driver {
public:
    // False when an engine part would not start.
    bool start()
    {
        planet_test::PlanetTestContent planet;
        planet.archetypePath = "/qv/terrain/earth.json";
        planet.biomePath = "/qv/terrain/earth/biome.json";
        planet.writeTo(content);
        sockets = net::createSocketFactory();
        realClock = ky::FakeAlarmClock::create();
        simClock = ky::FakeAlarmClock::create();
        backgroundPool = std::make_unique<vorl::ThreadPool>(2, "SimModuleTestPool");
        server = std::make_unique<GameServerImpl>(&profiler, backgroundPool.get(), nullptr, nullptr,
                                                  &content.specLib(), sockets.get(), 0, realClock.get(), &reports,
                                                  simClock.get(), 1, "test-version", "test-build", false, false);
        server->setSimSeed(7);
        server->setDriver(this);
        env = std::make_unique<ServerScriptEnv>(scriptHost);
        if (!env->installModule("console", std::make_unique<ConsoleModule>()))
            return false;
        sim = static_cast<SimModule*>(env->installModule("sim", std::make_unique<SimModule>(*this)));
        return sim != nullptr;
    }

    ~SimModuleHarness() override { stop(); }

    // Stops the sim and lets everything go; a second call does nothing.
    void stop()
    {
        // The sim goes first, as the server game lets it go: shut down and
        // waited for.
        if (server && server->hasSim()) {
            sim = nullptr;  // its notices go nowhere now
            const int before = simShutdowns;
            try {
                server->simShutdown();
                pumpUntil([&] { return simShutdowns > before; });
            } catch (const std::exception&) {
            }
        }
        sim = nullptr;
        clients.clear();
        env.reset();
        sim = nullptr;
        if (server)
            server->setDriver(nullptr);
        server.reset();
        reports.runPending();
        encodePool.runPending();
        backgroundPool.reset();
    }

    SimModule& module() { return *sim; }

    // Runs a script as a module of its own; false when it threw. The first
    // script of a test is the module "setup", whose exports later scripts
    // and evaluations read as require('setup').
    bool script(const std::string& source)
    {
        const std::string name = scripts++ == 0 ? std::string("setup") : "test" + std::to_string(scripts);
        scriptHost.writeScript(name, source);
        return env->runScript(name);
    }
    // The JSON text of an expression's value.
    std::string eval(const std::string& expression)
    {
        const std::string name = "eval" + std::to_string(++scripts);
        scriptHost.writeScript(name, "exports = JSON.stringify(" + expression + ");");
        if (!env->runScript(name))
            return "<failed>";
        ServerScriptEnv::Scope scope(*env);
        return scriptString(scope.isolate(), env->findModule(name)->exports(scope.isolate()));
    }

    // Calls f(isolate, value) with the value of a script expression, inside
    // the environment.
    template <class F> auto withValue(const std::string& expression, F&& f)
    {
        ServerScriptEnv::Scope scope(*env);
        v8::Isolate* isolate = scope.isolate();
        v8::Local<v8::String> source =
            v8::String::NewFromUtf8(isolate, ("(" + expression + ")").c_str()).ToLocalChecked();
        v8::Local<v8::Value> value =
            v8::Script::Compile(scope.context(), source).ToLocalChecked()->Run(scope.context()).ToLocalChecked();
        return f(isolate, value);
    }

    // Drains reports until `done` holds; false, with `failure` saying what
    // was pending, when nothing more arrives for a long while (a build that
    // never reports).
    bool pumpUntil(const std::function<bool()>& done)
    {
        for (;;) {
            drain();
            if (done())
                return true;
            if (server)
                server->simSync();
            drain();
            if (done())
                return true;
            if (!reports.runOne()) {
                std::ostringstream state;
                if (sim) {
                    state << "planetsReady " << module().arePlanetsReady() << " creating " << module().isCreating()
                          << " simReady " << module().isSimReady() << " hasSim " << server->hasSim() << " encodes held "
                          << encodePool.pending() << " builds " << buildsStarted << "\n";
                    for (uint32_t i = 0; i < module().planetArray().length(); ++i) {
                        const PlanetElement& p = module().planetArray()[i];
                        state << " planet " << i << " builder " << bool(p.builder) << " idle "
                              << (p.builder ? p.builder->isIdle() : false) << " retired " << p.retiredBuilders.size()
                              << " encoding " << p.encoding << " server " << bool(p.serverConfig) << " blueprint "
                              << bool(p.blueprint) << " cancelled " << p.buildCancelled << "\n";
                    }
                }
                failure = "no report arrived within 60 s; " + state.str() + "errors logged:\n" + errorText();
                return false;
            }
        }
    }
    // Runs reports and (unless held) encodings until neither has any left.
    void drain()
    {
        do {
            reports.runPending();
            if (!holdEncodes)
                encodePool.runPending();
        } while (reports.pending() > 0 || (!holdEncodes && encodePool.pending() > 0));
    }
    // Every report that is due now, with the sim thread's work before it.
    void settle()
    {
        for (int i = 0; i < 3; ++i) {
            if (server)
                server->simSync();
            drain();
        }
    }

    // Lines at ERROR that hold `text`.
    int errorLines(const std::string& text)
    {
        int n = 0;
        for (const std::string& line : log.all())
            n += line.find(" ERROR ") != std::string::npos && line.find(text) != std::string::npos;
        return n;
    }
    std::string errorText()
    {
        std::string out;
        for (const std::string& line : log.all())
            if (line.find(" ERROR ") != std::string::npos)
                out += line + "\n";
        return out;
    }

    // SimModule::Host
    GameServer& gameServer() override { return *server; }
    ky::TaskQueue& threadPool() override { return encodePool; }
    ky::TaskQueue& mainThreadQueue() override { return reports; }
    uint32_t* randomState() override { return &random; }
    ky::Ref<GameServer::Connection> clientConnection(v8::Local<v8::Object> client) override
    {
        for (auto& [object, connection] : clients)
            if (object == client)
                return connection;
        return {};
    }
    std::unique_ptr<PlanetBuilder> buildPlanet(std::shared_ptr<const PlanetBP> blueprint,
                                               std::function<void()> done) override
    {
        ++buildsStarted;
        PlanetBuilder::Services services;
        services.specLibrary = &content.specLib();
        services.taskQueue = backgroundPool.get();
        auto builder = PlanetBuilder::create(std::move(blueprint), services);
        if (builder)
            builder->doneEvent().whenSet(std::move(done), reports)->detach();
        return builder;
    }
    const PlanetArchetypeSpec* loadPlanetArchetype(const std::string& name) override
    {
        return ::loadPlanetArchetype(content.specLib(), ky::Json("/qv/terrain/" + name + ".json"));
    }
    void shutdownSim() override
    {
        try {
            server->simShutdown();
        } catch (const std::exception& e) {
            KY_LOG(Info) << "simShutdown(): " << e.what();
        }
    }
    void shutdownHistoryServer() override
    {
        ++historyShutdowns;
        server->shutdownHistoryServer();
    }

    // GameServer::Driver
    void onClientConnected(GameServer::Connection*) override {}
    void onClientReconnected(GameServer::Connection*) override {}
    void onClientDisconnected(GameServer::Connection*) override {}
    void onClientMessage(GameServer::Connection*, const std::string&) override {}
    void onModDataUpdated(GameServer::Connection*, const ModUpload&) override {}
    void onSimCreated(int32_t resumed) override
    {
        if (sim)
            sim->onSimCreated(resumed != 0);
    }
    void onSimShutdown() override
    {
        ++simShutdowns;
        if (sim)
            sim->onSimShutdown();
    }
    void toggleNavDebug() override { ++navToggles; }
    void setNavDebugGoal(const ky::Vec3<float>&) override {}
    void mountContent(const std::vector<std::string>&) override {}

    std::string failure;  // of the last pumpUntil that gave up
    spectest::LogCapture log;  // planet builds log from their own threads
    SimTestContent content;
    ScriptTestHost scriptHost;
    nettest::TestQueue reports;
    nettest::TestQueue encodePool;
    bool holdEncodes = false;  // true: encodings wait until the test runs encodePool
    std::unique_ptr<net::SocketFactory> sockets;
    std::unique_ptr<ky::FakeAlarmClock> realClock, simClock;
    vorl::Profiler profiler;
    std::unique_ptr<vorl::ThreadPool> backgroundPool;
    std::unique_ptr<GameServerImpl> server;
    std::unique_ptr<ServerScriptEnv> env;
    SimModule* sim = nullptr;
    std::vector<std::pair<v8::Global<v8::Object>, ky::Ref<GameServer::Connection>>> clients;
    uint32_t random = 1;
    int scripts = 0;
    int buildsStarted = 0;
    int historyShutdowns = 0;
    int navToggles = 0;
    int simShutdowns = 0;  // notices of a finished shutdown
};

}  // namespace simmodule_test
