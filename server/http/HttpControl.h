// HttpControl: the operator's HTTP control server (--http), on civetweb. The
// paths of its command table answer JSON; every other path is served by
// civetweb as a file of the document root (the operator's page).
//
//   HttpControl::Settings settings;               // 127.0.0.1:8080 unless told otherwise
//   settings.documentRoot = "/srv/qv/server-html";
//   HttpControl control(host, settings);          // throws std::runtime_error when civetweb can't start
//   ...
//   control.stop();                               // also from inside host.criticalSection()
//
// Commands, chosen by the decoded path without its query string, compared
// byte for byte:
//   "/api/status"            {"probing": bool} and, while a sim exists, "sim": {"time", "paused", "speed"}
//   "/api/stats/history"     the game server's history statistics
//   "/api/sim_toggle_pause", "/api/sim_step", "/api/sim_faster", "/api/sim_slower",
//   "/api/sim_reset_speed", "/api/sim_terminate", "/api/sim_save_replay"
//                            {"result": true}, or {"result": false, "detail": "no sim"} without a sim
//   "/api/startProbe"        asks for a profiler capture; the body is its JSON settings. No
//                            reply while a capture runs, for a body of no bytes or of 1 MiB or
//                            more, or for one that is not JSON
//   "/api/crash", "/api/die", "/api/throw"
//                            end the process, each its own way; commands only with allowCrashApi
// A reply is "HTTP/1.1 200 OK" with a Content-Type and a Content-Length, and
// civetweb closes the connection after it; the refusals below and a command
// that threw (500 {"result": false, "detail": "internal error"}) are alike
// but for their status.
//
// Safety: the server listens on the loopback address unless the operator
// names another. Commands that change the game (all but status and history
// statistics) take POST only, else 405 {"result": false, "detail": "POST
// required"}; a request whose Origin is not "http://" + its Host (a page of
// another site in the operator's browser) gets 403 {"result": false,
// "detail": "foreign origin"}. Requests without an Origin are tools', and
// pass. Every request, a file's too, must name in its Host the address the
// server listens on or a loopback name ("localhost", 127.0.0.0/8, [::1], with
// or without a port), else 403 {"result": false, "detail": "foreign host"},
// logged once per host: a page whose name an attacker's DNS turned to this
// address (DNS rebinding) sends its own name, and its Origin then matches.
// On every address ("0.0.0.0:8080", "+8080") any address is its own; names
// other than "localhost" never are. Requests without a Host (HTTP/1.0
// tools; browsers always send one) pass.
//
// Connections: one request each (no keep-alive); a request not read whole
// within Settings::requestTimeoutMs is dropped, and workerThreads of them can
// be read at once, so slow or unfinished requests never hold the others up
// for long.
//
// Threads: civetweb calls the commands on its own worker threads; each runs
// inside the host's critical section, taken for the whole command. stop()
// may run inside that section: a command still waiting for it then gives up,
// unanswered, instead of holding civetweb's stop up for ever. civetweb's
// stop takes up to 2 seconds: its listening thread polls in steps that long.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ky/CriticalSection.h"

struct mg_connection;
struct mg_context;
class GameServer;

class HttpControl {
public:
    // The profiler capture a request asks for; the server game's next update
    // starts it. Written and read inside the host's critical section.
    struct CaptureRequest {
        bool requested = false;
        bool memory = false;
        bool performance = false;
        float delayMs = 0;
        float durationMs = 0;
        // Asked for with the rest; the profiler records zones only, so the
        // capture leaves it unused.
        bool callStacks = true;
    };

    // What the commands act on: the server game. Every call comes from a
    // civetweb thread inside criticalSection().
    class Host {
    public:
        virtual ky::CriticalSection& criticalSection() = 0;
        // The game server, null once it is gone.
        virtual GameServer* gameServer() = 0;
        // The server game's speed steps and sim shut-down.
        virtual void increaseTimeScale() = 0;
        virtual void decreaseTimeScale() = 0;
        virtual void shutdownSim() = 0;
        virtual void writeReplayFile(const std::string& prefix, const std::string& name, const std::string& type) = 0;
        virtual CaptureRequest& captureRequest() = 0;
        virtual ~Host();
    };

    struct Settings {
        // civetweb's "listening_ports" form: "127.0.0.1:8080", "127.0.0.1:0", "[::1]:8080", ...
        std::string listeningPorts = "127.0.0.1:8080";
        std::string documentRoot;  // native folder; empty serves no files
        bool allowCrashApi = false;
        // civetweb serves each connection on a worker of its own until the
        // request is answered: a client that never finishes one holds a
        // worker until the time-out ends it. Enough workers that a hundred
        // such clients leave room for the operator's, and a time-out that
        // ends them within seconds, keep any from starving the others.
        int workerThreads = 128;
        int requestTimeoutMs = 5000;  // from a connection's accept to its whole request, and per write
    };

    // Which Host headers name this server, from its "listening_ports": a
    // loopback name or address always, an address it listens on, and on a
    // wildcard address (a bare port, "+port", 0.0.0.0, [::]) any address.
    // Names other than "localhost" never do.
    class HostCheck {
    public:
        explicit HostCheck(std::string_view listeningPorts);
        // `host` is the header's value, with or without its port.
        bool allows(std::string_view host) const;

    private:
        bool anyAddress = false;
        std::vector<std::array<uint8_t, 4>> ipv4;
        std::vector<std::array<uint8_t, 16>> ipv6;
    };

    HttpControl(Host& host, const Settings& settings);
    ~HttpControl();
    HttpControl(const HttpControl&) = delete;
    HttpControl& operator=(const HttpControl&) = delete;

    // Returns once civetweb's threads have ended; later calls do nothing.
    void stop();
    bool running() const { return context != nullptr; }
    // The first listening socket's port (the one the kernel chose for port 0); 0 when stopped.
    int port() const;

private:
    static int beginRequest(mg_connection* connection) noexcept;
    static int logMessage(const mg_connection* connection, const char* message) noexcept;
    int handle(mg_connection* connection);

    // 403 "foreign host", and a log line the first time a host is refused.
    void refuseHost(mg_connection* connection, const char* hostHeader);

    Host& host;
    Settings settings;
    HostCheck hostCheck;
    // The hosts refused so far, for their one log line each; bounded.
    std::mutex refusedMutex;
    std::set<std::string> refusedHosts;
    std::atomic<bool> stopping{false};
    mg_context* context = nullptr;
};
