// The local game server: the `server` program started by the client as a
// child process for games hosted on the player's own machine.
//
//   client::LocalServerProvider   knows the program's path and starts it
//                                 from an argument vector (never a shell
//                                 line), its standard streams inherited
//   client::LocalServerProcess    one running child; destroying it stops the
//                                 child and waits for it, detach lets it run
//   client::LocalServerStart      what one start asks of the child; its
//                                 argument list (localServerArguments) is the
//                                 one place that fixes the child's command
//                                 line
//
// The client game starts a child in steps (LocalServer.cpp): the
// start task builds the arguments and starts the program on the background
// pool, the process-started step on the main thread makes the child the
// game's local server and asks to hear of its exit (the interface joins it
// with "net.connect"), and the exit notification tells every panel
// "local_server_exited".
//
// Threads: the provider's start runs on a background worker; everything
// else on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ky/Json.h"

namespace ky {
class Subprocess;
class SubprocessLauncher;
class TaskQueue;
class WhenHandle;
}  // namespace ky

namespace client {

// The port the child listens on when the client does not choose one.
inline constexpr uint16_t kDefaultLocalServerPort = 20545;

class LocalServerProcess {
public:
    explicit LocalServerProcess(std::unique_ptr<ky::Subprocess> subprocess);
    // Stops a child it still holds and waits for it.
    ~LocalServerProcess();
    LocalServerProcess(const LocalServerProcess&) = delete;
    LocalServerProcess& operator=(const LocalServerProcess&) = delete;

    // callback(exit code) as a task on the queue once the child has ended;
    // destroying the handle cancels the watch. Null after detach.
    std::unique_ptr<ky::WhenHandle> whenExited(std::function<void(int32_t)> callback, ky::TaskQueue& queue);
    bool hasExited();
    // The port the client told the child (localServerPort).
    uint16_t port() const;
    // The child runs on by itself; the object may then only be destroyed.
    void detach();

private:
    std::unique_ptr<ky::Subprocess> subprocess;
};

class LocalServerProvider {
public:
    // The launcher is the platform's and outlives the provider.
    LocalServerProvider(ky::SubprocessLauncher& launcher, std::string programPath);

    // The program with the arguments (the program path goes first as the
    // child's argv[0]); null when no child could be started (the launcher
    // logs why).
    std::unique_ptr<LocalServerProcess> start(const std::vector<std::string>& arguments) const;
    const std::string& getProgramPath() const { return programPath; }

private:
    ky::SubprocessLauncher& launcher;
    const std::string programPath;
};

// What one start asks of the child.
struct LocalServerStart {
    std::string gameMode;
    bool mtEnabled = false;
    // Null, or an object whose "ServerId", "ServerKey", "LobbyId" and
    // "Ticket" the start passes on.
    ky::Json serverConfig;
    bool useTrelNet = false;
    bool loadReplay = false;
    std::string replayName;
    std::string clientVersion;  // chooses the online service's address
};

// What of the client the arguments carry: its user data and download
// folders (native paths), its zip mounts as compact JSON ("[]" or empty:
// none) and the client's own options that the child shares.
struct LocalServerEnvironment {
    std::string userDataDirectory;
    std::string downloadDirectory;
    std::string zipMountsJson;
    bool fullMemoryMinidump = false;
    bool contentDev = false;
    bool scriptUrlGiven = false;
    std::string scriptUrl;
    bool debugPortGiven = false;
    std::string debugPort;  // the option's text, unchanged
    bool portGiven = false;
    std::string port;  // the option's text, unchanged
    bool aiLog = false;
    bool aiDebug = false;
    std::string trelNetUrl;  // used with useTrelNet
};

// The child's arguments after its program path, in order; values are
// passed unchanged, one argument each.
std::vector<std::string> localServerArguments(const LocalServerStart& start, const LocalServerEnvironment& env);

// The port of --local-server-port's text: decimal digits only, 0 to 65535;
// anything else (or no text) gives kDefaultLocalServerPort.
uint16_t localServerPort(const std::string& text);

}  // namespace client
