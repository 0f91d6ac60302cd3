// ServerGame::HttpControlAdaptor: the server game as the host of its HTTP
// control server (--http), and the profiler capture that server asks for.
//
// The server listens where the operator's setting QV_HTTP_LISTEN (the
// environment, in civetweb's "listening_ports" form: "127.0.0.1:9000",
// "[::1]:8080", "0.0.0.0:8080") says, else on 127.0.0.1:8080; the files it
// serves are those of "/server-html".
//
// Threads: start, stop and startRequestedCapture on the main thread under the
// server critical section; the Host operations on civetweb's threads, inside
// the same section (HttpControl takes it).
#pragma once

#include <memory>
#include <string>

#include "server/app/ServerGame.h"
#include "server/http/HttpControl.h"

class ServerGame::HttpControlAdaptor : public HttpControl::Host {
public:
    static constexpr const char* kDefaultListen = "127.0.0.1:8080";

    // The running control server, or null (with an ERROR line) when civetweb
    // cannot start, for example on a port already taken: the game goes on
    // without it.
    static std::unique_ptr<HttpControlAdaptor> start(ServerGame& game);
    ~HttpControlAdaptor() override;

    // The exit's first step: "shutting down mongoose", then civetweb's stop,
    // while it runs.
    void stop();
    // The update's first step: the capture a request asked for since the
    // last update starts, with its delay and duration in whole milliseconds.
    void startRequestedCapture();

    // HttpControl::Host
    ky::CriticalSection& criticalSection() override;
    GameServer* gameServer() override;
    void increaseTimeScale() override;
    void decreaseTimeScale() override;
    void shutdownSim() override;
    void writeReplayFile(const std::string& prefix, const std::string& name, const std::string& type) override;
    HttpControl::CaptureRequest& captureRequest() override;

private:
    explicit HttpControlAdaptor(ServerGame& game) : game(game) {}

    ServerGame& game;
    HttpControl::CaptureRequest capture;
    std::unique_ptr<HttpControl> server;
};
