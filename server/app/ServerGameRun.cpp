// ServerGame's running life: the per-frame update, the operator's keys, the
// game server's notices and the staged exit.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "ky/FakeAlarmClock.h"
#include "ky/Json.h"
#include "ky/Log.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "net/HttpLoader.h"
#include "server/app/HttpControlAdaptor.h"
#include "server/app/ServerGame.h"

#include "nav/debug/NavDebugDraw.h"
#include "server/app/ServerOptions.h"
#include "server/app/ServerGameWindow.h"
#include "server/app/SimModuleAdaptor.h"
#include "server/game/GameServerImpl.h"
#include "server/online/NetService.h"
#include "vorl/platform/CrashReporting.h"
#include "vorl/platform/KeyCodes.h"
#include "vorl/platform/Platform.h"

namespace so = serveroptions;

// Under --no-waiting the interval is 0, so no pause is asked for between updates; otherwise it is
// about 33 ms, 30 updates a second.
float ServerGame::frameInterval() { return so::noWaiting.isSet ? 0.0f : 1.0f / 30.0f; }

void ServerGame::update(float seconds)
{
    ky::CriticalSectionLock lock(criticalSection);
    // Inside the section, where the control server writes the request.
    if (httpControl)
        httpControl->startRequestedCapture();
    const float before = elapsedTime;
    elapsedTime += seconds;
    // Relaxed order is enough: the sockets' threads read this one number and infer nothing from it
    // about other data.
    trafficLogTime.store(elapsedTime, std::memory_order_relaxed);
    if (httpLoader)
        httpLoader->pump();
    // Each update moves the simulated clock by the same 0.1, whatever real time `seconds` reports,
    // so simulated time follows the number of updates.
    if (simulatedClock)
        simulatedClock->advance(0.1);
    if (window) {
        window->step(seconds);
        window->refresh(statusText());
    }
    if (simulatedClock && gameServer)
        gameServer->simSync();
    // Reports when the step crosses a whole minute: from 59.98 to 60.01 the truncated quotients go
    // from 0 to 1. A long step that crosses several minutes still reports once.
    if (std::trunc(before / 60.0f) != std::trunc(elapsedTime / 60.0f))
        reportMemoryAndRate();
}

// Takes no lock itself; update calls it inside the critical section, which keeps the game server
// in place between the calls.
std::string ServerGame::statusText()
{
    if (!gameServer)
        return {};
    std::string text;
    if (gameServer->hasSim()) {
        text = std::to_string(gameServer->currentTime());
        if (gameServer->isPaused())
            text += " paused";
    } else {
        text = "no sim";
    }
    // With a beacon, a paused sim at 1500 ms gives "1500 paused", two empty lines, then "beacon
    // enabled".
    text += "\n\n";
    if (gameServer->hasLanBeacon())
        text += "\nbeacon enabled\n";
    return text;
}

void ServerGame::reportMemoryAndRate()
{
    const int32_t freeMb = platform->getFreeMemoryMB();
    // A negative figure counts as no reading: nothing is logged and the annotation keeps its
    // previous value.
    if (freeMb >= 0) {
        KY_LOG(Info) << "System Free Memory " << freeMb << " MB";
        vorl::crashreport::setAnnotation("SystemFreeMemoryInMB", std::to_string(freeMb));
    }
    // The game server reports no tick rate yet: the rate stays unannotated.
    vorl::crashreport::setAnnotation("ServerRate", "");
}

float ServerGame::timeScaleUp(float speed)
{
    // Zero times 1.2 would stay zero, so a stopped sim starts from 0.001 and its first step gives
    // 0.0012. Near the top the step is cut short: 90 becomes 100, not 108, while a speed of 150
    // comes back unchanged.
    const float s = speed == 0.0f ? 0.001f : speed;
    return s >= kMaxTimeScale ? s : std::min(s * 1.2f, kMaxTimeScale);
}

float ServerGame::timeScaleDown(float speed)
{
    // The lower bound also keeps 0 at 0, where clamping alone would raise it to 0.001. A step from
    // 0.0011 ends at 0.001, and one from 1.2 returns to 1.
    return speed <= kMinTimeScale ? speed : std::max(speed / 1.2f, kMinTimeScale);
}

void ServerGame::increaseTimeScale()
{
    if (!gameServer)
        return;
    const float speed = timeScaleUp(gameServer->getSimSpeed());
    gameServer->setSimSpeed(speed);
    char line[64];
    // One decimal is for reading only: a speed of 0.0012 is logged as 0.0 although the sim is not
    // stopped.
    std::snprintf(line, sizeof line, "timeScale[%.1f] ++ Increased by 20 percent ++", double(speed));
    KY_LOG(Info) << line;
}

void ServerGame::decreaseTimeScale()
{
    if (!gameServer)
        return;
    const float speed = timeScaleDown(gameServer->getSimSpeed());
    gameServer->setSimSpeed(speed);
    char line[64];
    std::snprintf(line, sizeof line, "timeScale[%.1f] -- Decreased by 20 percent --", double(speed));
    KY_LOG(Info) << line;
}

void ServerGame::dispatch(vorl::UIEvent& event)
{
    ky::CriticalSectionLock lock(criticalSection);
    if (window)
        window->dispatch(event);
    // The window has had the event by now; from here on only keys count, and without a game server
    // no key does anything, not even the overlay's.
    if (event.type != vorl::UIEvent::Key || event.b != 0 || !gameServer)
        return;
    switch (event.a) {
    case 'd':
        gameServer->dumpHistory(std::cerr);
        break;
    case 'k':
        shutdownSim();
        break;
    case 's':
        gameServer->setPaused(!gameServer->isPaused());
        break;
    case vorl::KeyF1 + 10:  // F11
        toggleNavDebug();
        break;
    case vorl::KeyPause: {
        const bool pause = !gameServer->isPaused();
        gameServer->setPaused(pause);
        KY_LOG(Info) << (pause ? "time *PAUSED*" : "time un-paused");
        break;
    }
    case vorl::KeyHome: {
        // Pause and speed are separate settings, so returning to normal running has to reset both.
        gameServer->setPaused(false);
        gameServer->setSimSpeed(1.0f);
        char line[32];
        std::snprintf(line, sizeof line, "timeScale[%.1f]", 1.0);
        KY_LOG(Info) << line;
        break;
    }
    case vorl::KeyPageUp:
        increaseTimeScale();
        break;
    case vorl::KeyEnd:
        // The sim is left paused after the step, so pressing End repeatedly advances it one step
        // at a time.
        gameServer->setPaused(true);
        KY_LOG(Info) << "tick sim once";
        gameServer->step();
        break;
    case vorl::KeyPageDown:
        decreaseTimeScale();
        break;
    case ' ':
        if (window)
            window->toggleStatsOverlay();
        break;
    default:
        break;
    }
}

// Only starts the shut-down; its end arrives later through onSimShutdown. The callers here hold
// the critical section, which that notice also takes, so it cannot clear the flag before it is
// set. When simShutdown throws, the flag is not set by this call and the exit does not wait on its
// account.
void ServerGame::shutdownSim()
{
    if (!gameServer)
        return;
    try {
        gameServer->simShutdown();
        simShutdownPending = true;
    } catch (const std::exception& e) {
        KY_LOG(Info) << "simShutdown(): " << e.what();
    }
}

void ServerGame::requestExit()
{
    // The console-control thread: the exit runs on the main thread.
    platform->getMainThreadQueue().enqueue([this] { exit(); });
}

void ServerGame::exit()
{
    ky::CriticalSectionLock lock(criticalSection);
    if (exitStarted)
        return;
    KY_LOG(Info) << "Starting exit process";
    exitStarted = true;
    if (gameServer) {
        try {
            // A failure to close the port is logged and goes no further, since an exception here
            // would leave exitStarted set and the remaining stages never run.
            gameServer->setListenMode(0);
        } catch (const std::exception& e) {
            KY_LOG(Error) << "Closing the game port: " << e.what();
        }
        gameServer->stopLanBeacon();
    }
    continueExit();
}

void ServerGame::exitFailed()
{
    ky::CriticalSectionLock lock(criticalSection);
    if (!failed)
        KY_LOG(Info) << "The game cannot go on: the server exits with code 1";
    // Set even when an orderly exit is already under way, so a failure during that exit still
    // turns the exit code into 1. The exit() below then returns at once.
    failed = true;
    exit();
}

// Runs the exit as stages that are entered again. Each stage either releases its object and falls
// through, or arranges a later call and returns; a null pointer marks a stage as done. The order
// is script environment, simulation, game server, online service, quit. Since exit() starts it
// only once, a single chain of calls is ever active.
void ServerGame::continueExit()
{
    ky::CriticalSectionLock lock(criticalSection);
    // Reached on every re-entry, so stop() is called again at each later stage.
    if (httpControl)
        httpControl->stop();
    if (scriptEnv) {
        // One main-thread task later, so that no script code is on the stack.
        platform->getMainThreadQueue().enqueue([this] {
            ky::CriticalSectionLock inner(criticalSection);
            KY_LOG(Info) << "Shutting down script environment";
            // These pointers are borrowed from the environment and must be cleared before it goes.
            // The game server outlives it and may still deliver notices, which then find null and
            // are dropped.
            fileAdaptor.module = nullptr;
            serverAdaptor.module = nullptr;
            if (simAdaptor)
                simAdaptor->module = nullptr;
            scriptEnv.reset();
            continueExit();
        });
        return;
    }
    if (gameServer) {
        if (gameServer->hasSim())
            shutdownSim();
        // Also true when the operator's 'k' began the shut-down earlier: the exit then waits for
        // that notice, even if the second simShutdown call above throws.
        if (simShutdownPending) {
            exitAfterSimShutdown = true;
            return;  // onSimShutdown resumes
        }
        KY_LOG(Info) << "Shutting down server";
        // Detached first, so that the game server has no driver to call back while it is being
        // destroyed.
        gameServer->setDriver(nullptr);
        gameServer.reset();
    }
    if (netService) {
        // Guards against a second shutdown request while the first is still running. The report
        // resets netService before it continues, so the next pass skips this stage and reaches the
        // quit.
        if (netServiceStopping)
            return;  // the worker's report resumes
        netServiceStopping = true;
        KY_LOG(Info) << "Shutting down trelnet";
        netService->shutdown(
            5,
            [this](bool clean) {
                ky::CriticalSectionLock inner(criticalSection);
                KY_LOG(Info) << "Trelnet shutdown " << (clean ? "cleanly" : "hard");
                netService.reset();
                continueExit();
            },
            &platform->getMainThreadQueue());
        return;
    }
    KY_LOG(Info) << "requesting exit";
    platform->requestQuit();
}

void ServerGame::onClientConnected(GameServer::Connection* connection)
{
    ky::CriticalSectionLock lock(criticalSection);
    // The module is null once the exit has removed the script environment; the notice is then
    // dropped.
    if (serverAdaptor.module)
        serverAdaptor.module->clientConnected(connection);
}

// The module tells a known connection from a new one itself.
void ServerGame::onClientReconnected(GameServer::Connection* connection) { onClientConnected(connection); }

void ServerGame::onClientDisconnected(GameServer::Connection* connection)
{
    ky::CriticalSectionLock lock(criticalSection);
    if (serverAdaptor.module)
        serverAdaptor.module->disconnect(connection);
}

void ServerGame::onClientMessage(GameServer::Connection* connection, const std::string& text)
{
    ky::CriticalSectionLock lock(criticalSection);
    ky::Json message;
    try {
        message = ky::Json::parse(text);
    } catch (const std::exception&) {
        // The text comes from a client, so the log line is rate-limited and both name and text are
        // escaped.
        KY_LOG_LIMITED(Error) << "Invalid message received from connection "
                              << ky::escaped(connection ? connection->displayName() : std::string()) << ": "
                              << ky::escaped(text);
        // Bad text is not swallowed: the module is still called, with a null message in place of
        // the parsed one.
        message = ky::Json();
    }
    if (serverAdaptor.module)
        serverAdaptor.module->dispatchClientMessage(connection, message);
}

void ServerGame::onModDataUpdated(GameServer::Connection* connection, const ModUpload& upload)
{
    ky::CriticalSectionLock lock(criticalSection);
    // Mounting comes before the notice, so scripts hear of the mod only once its data is
    // available. A failed load tells them nothing, and without a module the data is still mounted.
    if (!gameServer || !gameServer->loadAndMountModFileData(upload) || !serverAdaptor.module)
        return;
    ky::Json payload = ky::Json::makeObject();
    payload.set("auth_token", ky::Json(upload.authToken));
    ky::Json message = ky::Json::makeObject();
    // The notice takes the form of a message from the client, so it reaches the scripts by the
    // same path as onClientMessage.
    message.set("message_type", ky::Json("mod_data_updated"));
    message.set("payload", payload);
    serverAdaptor.module->dispatchClientMessage(connection, message);
}

void ServerGame::onSimCreated(int32_t resumed)
{
    ky::CriticalSectionLock lock(criticalSection);
    if (simAdaptor && simAdaptor->module)
        simAdaptor->module->onSimCreated(resumed != 0);
}

void ServerGame::onSimCreateFailed()
{
    ky::CriticalSectionLock lock(criticalSection);
    exitFailed();
}

void ServerGame::onSimShutdown()
{
    ky::CriticalSectionLock lock(criticalSection);
    // Cleared before continueExit runs, which would otherwise see a shut-down still pending and
    // return to wait for a notice that has already come.
    simShutdownPending = false;
    if (simAdaptor && simAdaptor->module)
        simAdaptor->module->onSimShutdown();
    if (exitAfterSimShutdown)
        continueExit();
}

// A game can go no further: its sim stops as the operator's would, and the
// scripts hear of it as they do of any shut-down.
void ServerGame::onSimOutOfTime()
{
    ky::CriticalSectionLock lock(criticalSection);
    if (gameServer && gameServer->hasSim())
        shutdownSim();
}

// NAV debugging draws into the server window, which a headless server lacks.
void ServerGame::toggleNavDebug()
{
    ky::CriticalSectionLock lock(criticalSection);
    if (navDebugDraw) {
        KY_LOG(Info) << "disabling NAV Debugging ";
        // The window was given a plain pointer to the drawing, so it must let go before the
        // drawing is destroyed.
        if (window)
            window->setNavDebug(nullptr, nullptr);
        navDebugDraw.reset();
        return;
    }
    if (headless || !window || !gameServer)
        return;
    ky::Ref<PlanetHandle> planet = gameServer->defaultPlanet();
    if (!planet) {
        KY_LOG(Info) << "can't enable NAV Debugging, because we don't have a planet yet.";
        return;
    }
    KY_LOG(Info) << "enabling NAV Debugging ";
    // When no drawing is made the pointer stays null, so debugging counts as off and the next
    // toggle tries again.
    navDebugDraw = planet->createNavDebug(window->getWorldScene());
    if (navDebugDraw)
        window->setNavDebug(navDebugDraw.get(), planet);
}

void ServerGame::setNavDebugGoal(const ky::Vec3<float>&) { ky::CriticalSectionLock lock(criticalSection); }

// The leading :: is needed to reach the free function; the bare name would find this member, which
// takes only the names.
void ServerGame::mountContent(const std::vector<std::string>& names)
{
    ky::CriticalSectionLock lock(criticalSection);
    ::mountContent(*platform->getFilesystem(), mountSettings, names);
}
