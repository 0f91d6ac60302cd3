/*
 * Puts the game behind its HTTP control server by forwarding the server's host operations to the
 * game that owns the state. Starting builds the settings, then the adaptor, then the server that
 * calls back into it. A profiler capture takes a detour: the server side gets a reference to a
 * shared request record, and the main thread's next update turns that record into a running
 * capture.
 */
#include "server/app/HttpControlAdaptor.h"

#include <cstdlib>
#include <stdexcept>

#include "ky/Log.h"
#include "ky/Probe.h"
#include "ky/Saturate.h"
#include "server/app/ServerOptions.h"
#include "server/game/GameServerImpl.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/platform/Platform.h"

namespace so = serveroptions;

std::unique_ptr<ServerGame::HttpControlAdaptor> ServerGame::HttpControlAdaptor::start(ServerGame& game)
{
    HttpControl::Settings settings;
    const char* listen = std::getenv("QV_HTTP_LISTEN");
    // An empty QV_HTTP_LISTEN counts as unset and gives the default address.
    settings.listeningPorts = listen && *listen ? listen : kDefaultListen;
    try {
        settings.documentRoot = game.platform->getFilesystem()->nativePath("/server-html", nullptr);
    } catch (const std::exception& e) {
        KY_LOG(Warn) << "HTTP control server: no \"/server-html\" to serve files from: " << e.what();
    }
    settings.allowCrashApi = so::allowCrashApi.isSet;

    // The adaptor must exist before the server, which takes it as its host. Plain new is used
    // because the constructor is private and std::make_unique could not call it.
    std::unique_ptr<HttpControlAdaptor> adaptor(new HttpControlAdaptor(game));
    try {
        adaptor->server = std::make_unique<HttpControl>(*adaptor, settings);
    } catch (const std::exception& e) {
        KY_LOG(Error) << e.what();
        return nullptr;
    }
    KY_LOG(Info) << "HTTP control server listening on " << settings.listeningPorts << " (port "
                 << adaptor->server->port() << ")";
    return adaptor;
}

// Members are destroyed in reverse order, so the server goes first, while the capture record its
// host operations hand out is still alive.
ServerGame::HttpControlAdaptor::~HttpControlAdaptor() = default;

void ServerGame::HttpControlAdaptor::stop()
{
    if (!server || !server->running())
        return;
    KY_LOG(Info) << "shutting down mongoose";
    server->stop();
}

void ServerGame::HttpControlAdaptor::startRequestedCapture()
{
    if (!capture.requested)
        return;
    // Clearing the flag makes one request start one capture; requests made between two updates
    // share this record and start a single capture.
    capture.requested = false;
    const uint32_t facilities =
        (capture.performance ? probe::kFacilityZones : 0u) | (capture.memory ? probe::kFacilityMemory : 0u);
    probe::startCapture(ky::saturatingInt32(capture.delayMs), ky::saturatingInt32(capture.durationMs), facilities);
}

ky::CriticalSection& ServerGame::HttpControlAdaptor::criticalSection() { return game.criticalSection; }

GameServer* ServerGame::HttpControlAdaptor::gameServer() { return game.gameServer.get(); }

void ServerGame::HttpControlAdaptor::increaseTimeScale() { game.increaseTimeScale(); }

void ServerGame::HttpControlAdaptor::decreaseTimeScale() { game.decreaseTimeScale(); }

void ServerGame::HttpControlAdaptor::shutdownSim() { game.shutdownSim(); }

void ServerGame::HttpControlAdaptor::writeReplayFile(const std::string& prefix, const std::string& name,
                                                     const std::string& type)
{
    game.writeReplayFile(prefix, name, type);
}

HttpControl::CaptureRequest& ServerGame::HttpControlAdaptor::captureRequest() { return capture; }
