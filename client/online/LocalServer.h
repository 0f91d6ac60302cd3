// The local game server: the `server` program beside the client, run as a
// child process for games on the player's own machine.
//
//   LocalServerProvider        knows the program and starts it from an
//                              argument vector (never a shell line), with
//                              the client's standard streams
//   LocalServerProcess         one child: its exit, its port, its last log
//                              line, detach; the object stops a child it
//                              still holds when it goes
//   LocalServerOutput          the child's standard output and error, passed
//                              on line by line to the client's own, the last
//                              line kept (the interface's error page shows it)
//   PendingLocalServerStartGame  the interface's start: the arguments are
//                              built on the main thread, the launch runs on
//                              the background queue, the answer (address and
//                              port, or an empty "result") comes back on the
//                              main thread
//
// The child listens on 127.0.0.1 alone unless the game is hosted for the LAN
// (the server opens every address only once it announces the game there).
//
// Threads: the provider's start runs on a background worker; everything
// else on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/online/PendingCalls.h"
#include "ky/Json.h"
#include "ky/SubprocessLauncher.h"

namespace ky {
class Subprocess;
class TaskQueue;
class WhenHandle;
}  // namespace ky

namespace client {

struct LocalServerContext;

// The server's own default game port, and what a bad --local-server-port gives.
inline constexpr uint16_t kDefaultLocalServerPort = 20545;

// The port of --local-server-port's text: decimal digits only, 1 to 65535;
// not given, empty or anything else: kDefaultLocalServerPort.
uint16_t localServerPortOf(const std::optional<std::string>& option);

// The client options the child's command line carries; read once on the
// main thread (fromClientOptions) and copied into each start.
struct LocalServerOptions {
    bool fullMemoryMinidump = false;  // --enable-full-memory-minidump
    bool contentDev = false;          // --content-dev
    bool aiLog = false;               // --ai-log
    bool aiDebug = false;             // --ai-debug
    std::optional<std::string> scriptUrl;    // --scripturl
    std::optional<std::string> debugPort;    // --server-debug-port
    std::optional<std::string> port;         // --local-server-port
    static LocalServerOptions fromClientOptions();
};

// Everything one start's command line is made of.
struct LocalServerLaunch {
    std::string gameMode;
    bool mtEnabled = false;
    ky::Json serverConfig;  // null, or {"ServerId", "ServerKey", "LobbyId", "Ticket"}
    bool useTrelNet = false;
    bool loadReplay = false;
    std::string replayName;
    std::string trelNetUrl;  // the online service's base address
    std::string userDataDirectory;
    std::string downloadDirectory;
    ky::Json zipMounts;  // [[zip, root], ...]; empty or null: none
    LocalServerOptions options;
};

// The arguments after the program path, in the server's order. A member of
// serverConfig that is missing leaves its option out.
std::vector<std::string> buildLocalServerArguments(const LocalServerLaunch& launch);
// The arguments for a log line: the value after "--trelnet-secret" masked.
std::string loggableCommandLine(const std::string& program, const std::vector<std::string>& arguments);

// The child's two output streams. Each goes through a pipe of its own to a
// reader thread that writes every complete line on to the client's stream
// of the same number (so the client's log shows the server's as before) and
// keeps the line that best tells why a server stopped: its last ERROR log
// line ("[hh:mm:ss.mmm] ERROR text"; a server that cannot go on says why
// at ERROR, then logs its shutdown at INFO), else its last log line (an
// option's help text printed after it is no reason), else its last line
// that is not blank. A line longer than kMaxLocalServerLine is passed on in
// pieces, and kept only that far.
//
// Threads: the reader writes the line; the main thread reads it. After the
// child's exit `waitForEnd` waits for the reader to have seen both streams
// close, so that a child's last words are in before anyone asks for them.
inline constexpr size_t kMaxLocalServerLine = 4096;

class LocalServerOutput {
public:
    virtual ~LocalServerOutput() = default;
    // The ends the child's standard output and error are given.
    virtual ky::StreamRedirect childOutput() = 0;
    virtual ky::StreamRedirect childError() = 0;
    // Once the launcher has run (whether a child started or not): the
    // client's copies of the child's ends close, and the reader starts.
    virtual void started() = 0;
    // The last ERROR line, else the last log line, else the last line.
    virtual std::string lastLine() = 0;
    // True once both streams have closed (the reader has read all there
    // was), or false after `limit` (a process the child left behind may
    // still hold them).
    virtual bool waitForEnd(std::chrono::milliseconds limit) = 0;
    // The reader goes on by itself for as long as the client runs, after
    // this object is gone; the object may then only be destroyed.
    virtual void detach() = 0;
};

// Null when the pipes cannot be made: the child then writes to the client's
// own streams directly, and no line is kept.
std::unique_ptr<LocalServerOutput> createLocalServerOutput();

// The line a reader keeps of `line` (one line, its end of line gone): the
// text without a trailing carriage return, cut at kMaxLocalServerLine bytes;
// empty when it holds nothing but blanks.
std::string keptLocalServerLine(std::string_view line);
// Whether `line` is one of the log's own: it opens with the time stamp in
// brackets ("[07:42:56.000] INFO …"); and whether it is one of its ERROR
// lines.
bool isLocalServerLogLine(std::string_view line);
bool isLocalServerErrorLine(std::string_view line);

class LocalServerProcess {
public:
    virtual ~LocalServerProcess() = default;
    // `callback(exitCode)` as a task on `queue` once the child has ended;
    // destroying the handle cancels the watch.
    virtual std::unique_ptr<ky::WhenHandle> whenExited(std::function<void(int32_t)> callback, ky::TaskQueue& queue) = 0;
    virtual bool hasExited() = 0;
    virtual uint16_t port() = 0;
    // The child runs on by itself; the object may then only be destroyed.
    virtual void detach() = 0;
    // The last line the child logged (LocalServerOutput::lastLine), or empty
    // when it wrote none (or its output went to the client's streams
    // directly).
    // Once the child has exited, what it wrote last is read in first.
    virtual std::string lastLine() = 0;
};

class LocalServerProvider {
public:
    virtual ~LocalServerProvider() = default;
    // Null when no process could be made. Any thread.
    virtual std::unique_ptr<LocalServerProcess> start(const std::vector<std::string>& arguments, uint16_t port) = 0;
};

// `launcher` outlives the provider.
std::unique_ptr<LocalServerProvider> createLocalServerProvider(ky::SubprocessLauncher& launcher,
                                                               std::string programPath);
// A process object over a child the caller started (the provider's own);
// `output` (may be null) is the child's output, kept with it.
std::unique_ptr<LocalServerProcess> makeLocalServerProcess(std::unique_ptr<ky::Subprocess> subprocess, uint16_t port,
                                                           std::unique_ptr<LocalServerOutput> output = nullptr);

class PendingLocalServerStartGame final : public PendingAsyncCall {
public:
    using OnStarted = std::function<void(std::unique_ptr<LocalServerProcess>)>;

    // Builds the arguments now and queues the launch on the background
    // queue. `provider` may be null (no server program): the answer is then
    // the failure result.
    PendingLocalServerStartGame(OnlineServices& services, int64_t endpoint, LocalServerProvider* provider,
                                LocalServerLaunch launch, OnStarted onStarted);
    ~PendingLocalServerStartGame() override;

    // Drops the answer: a launch not yet run starts nothing; a child already
    // started is stopped when the report comes back.
    void cancel() override;
    void abandon() override { cancel(); }

    const std::vector<std::string>& getArguments() const { return arguments; }

private:
    void launch();
    void report();

    std::mutex lock;  // cancelled and process, between the worker and the main thread
    LocalServerProvider* provider;
    ky::Json serverConfig;
    std::vector<std::string> arguments;
    uint16_t port;
    OnStarted onStarted;
    bool cancelled = false;
    std::unique_ptr<LocalServerProcess> process;
    std::weak_ptr<bool> servicesAlive;
    ky::TaskQueue* mainQueue;
};

}  // namespace client
