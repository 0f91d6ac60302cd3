/*
 * Starts a game server as a child process, watches for its exit and tells the interface when it
 * ends. localServerStartGame copies the options it needs on the calling thread, turns them into an
 * argument list and queues the launch on the background pool; the result returns through the
 * main-thread queue to localServerStarted, which takes ownership and sets the exit watch. The game
 * is reached from queued work only through the shared token `alive`, checked on the main thread.
 * Replacing or resetting the child drops its watch first.
 */
#include "client/game/LocalServer.h"

#include "client/game/ClientGame.h"
#include "client/game/ClientOptions.h"
#include "client/ui/UIBridge.h"
#include "ky/Log.h"
#include "ky/Subprocess.h"
#include "ky/SubprocessLauncher.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "ky/WhenHandle.h"
#include "vorl/platform/Platform.h"

namespace client {

namespace co = clientoptions;

// ---- The child -------------------------------------------------------------------

LocalServerProcess::LocalServerProcess(std::unique_ptr<ky::Subprocess> subprocess) : subprocess(std::move(subprocess))
{
}

LocalServerProcess::~LocalServerProcess() = default;  // the subprocess stops and reaps a running child

std::unique_ptr<ky::WhenHandle> LocalServerProcess::whenExited(std::function<void(int32_t)> callback,
                                                               ky::TaskQueue& queue)
{
    // Null after detach as well, since detach gives the subprocess up; the callback is then never
    // registered.
    if (!subprocess)
        return nullptr;
    return subprocess->whenExited(std::move(callback), queue);
}

bool LocalServerProcess::hasExited()
{
    // A missing or detached child counts as exited, so true does not prove that the program has
    // ended.
    return !subprocess || subprocess->status();
}

uint16_t LocalServerProcess::port() const
{
    // Worked out from the launch option, not asked of the child, so it can be called before the
    // child listens.
    return co::localServerPort.isSet ? localServerPort(co::value(co::localServerPort)) : kDefaultLocalServerPort;
}

void LocalServerProcess::detach()
{
    if (!subprocess)
        return;
    // Released before the pointer is dropped, because destroying a subprocess that is still
    // attached stops the child. Afterwards this object no longer controls the program.
    subprocess->detach();
    subprocess.reset();
}

LocalServerProvider::LocalServerProvider(ky::SubprocessLauncher& launcher, std::string programPath)
    : launcher(launcher), programPath(std::move(programPath))
{
}

std::unique_ptr<LocalServerProcess> LocalServerProvider::start(const std::vector<std::string>& arguments) const
{
    ky::SubprocessOptions options;
    options.program = programPath;
    options.arguments.reserve(arguments.size() + 1);
    // By convention a program's first argument is its own path, hence the extra slot reserved
    // above; the real arguments follow it.
    options.arguments.push_back(programPath);
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.standardInput.kind = ky::StreamRedirect::Inherit;
    options.standardOutput.kind = ky::StreamRedirect::Inherit;
    options.standardError.kind = ky::StreamRedirect::Inherit;
    std::unique_ptr<ky::Subprocess> child = launcher.start(options);
    if (!child)
        return nullptr;
    return std::make_unique<LocalServerProcess>(std::move(child));
}

std::vector<std::string> localServerArguments(const LocalServerStart& start, const LocalServerEnvironment& env)
{
    std::vector<std::string> a = {"--headless", "--allow-lan", "--game-mode", start.gameMode, "--enable-crash-reporting"};
    if (env.fullMemoryMinidump)
        a.push_back("--enable-full-memory-minidump");
    a.insert(a.end(), {"--disable-replays", "--output-dir", env.userDataDirectory, "--download-dir",
                       env.downloadDirectory});
    // Both an empty text and an empty JSON array mean no mounts, and the option is then left out.
    if (!env.zipMountsJson.empty() && env.zipMountsJson != "[]")
        a.insert(a.end(), {"--mount-zips", env.zipMountsJson});
    if (env.contentDev)
        a.push_back("--content-dev");
    if (env.scriptUrlGiven)
        a.insert(a.end(), {"--scripturl", env.scriptUrl});
    if (start.loadReplay)
        a.insert(a.end(), {"--load-replay", start.replayName});
    if (start.useTrelNet)
        a.insert(a.end(), {"--trelnet-url", env.trelNetUrl, "--monitor-url", env.trelNetUrl});
    if (start.mtEnabled)
        a.push_back("--mt-enabled");
    // The three identifiers are passed together or not at all, depending on whether a server
    // configuration was given.
    if (!start.serverConfig.isNull()) {
        // A member that is missing travels as the text null.
        a.insert(a.end(), {"--server-id", start.serverConfig.get("ServerId").toString("null"), "--trelnet-secret",
                           start.serverConfig.get("ServerKey").toString("null"), "--lobby-id",
                           start.serverConfig.get("LobbyId").toString("null")});
    }
    // The two port options are joined to their values with an equals sign and take one list entry
    // each, unlike the name and value pairs above.
    if (env.debugPortGiven)
        a.push_back("--debug-port=" + env.debugPort);
    if (env.portGiven)
        a.push_back("--port=" + env.port);
    if (env.aiLog)
        a.push_back("--ai-log");
    if (env.aiDebug)
        a.push_back("--ai-debug");
    return a;
}

// Accepts plain decimal digits up to 65535; empty text, a sign, a space or a larger number gives
// the default port. "0" is accepted and returns 0.
uint16_t localServerPort(const std::string& text)
{
    if (text.empty())
        return kDefaultLocalServerPort;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return kDefaultLocalServerPort;
        value = value * 10 + uint32_t(c - '0');
        // Checked after every digit, so value is at most 65535 before the next multiplication and
        // cannot overflow 32 bits. For "65536" it goes 6, 65, 655, 6553, 65536, and the last step
        // returns the default.
        if (value > 65535)
            return kDefaultLocalServerPort;
    }
    return uint16_t(value);
}

// ---- The client game's steps -----------------------------------------------------

void ClientGame::createLocalServerProvider(const std::string& path)
{
    localServerProvider = std::make_shared<LocalServerProvider>(platform->getSubprocessLauncher(), path);
}

bool ClientGame::localServerStartGame(const LocalServerStart& start)
{
    if (!localServerProvider)
        return false;  // no program found at set-up; nothing is logged now
    // Everything the start task reads, copied here: the worker never touches
    // the game, which may be gone when it runs.
    LocalServerEnvironment env;
    env.userDataDirectory = platform->getUserDataDirectory();
    // Without a download manager the directory is empty text, yet "--download-dir" is still passed
    // with it.
    env.downloadDirectory = downloadManager ? downloadManager->systemPathFor("") : std::string();
    env.zipMountsJson = zipMounts.empty() ? std::string() : zipMountsJson().toString("[]");
    env.fullMemoryMinidump = co::enableFullMemoryMinidump.isSet;
    env.contentDev = co::contentDev.isSet;
    env.scriptUrlGiven = co::scriptUrl.isSet;
    env.scriptUrl = co::value(co::scriptUrl);
    env.debugPortGiven = co::serverDebugPort.isSet;
    env.debugPort = co::value(co::serverDebugPort);
    env.portGiven = co::localServerPort.isSet;
    env.port = co::value(co::localServerPort);
    env.aiLog = co::aiLog.isSet;
    env.aiDebug = co::aiDebug.isSet;
    // A client version named in the start request takes precedence over the game's own.
    env.trelNetUrl = getTrelNetUrl(start.clientVersion.empty() ? version : start.clientVersion);

    // The token is shared and points to the game's pointer, which reads null once the game is
    // gone, so queued tasks can outlive the game.
    std::shared_ptr<ClientGame*> token = alive;
    // The tasks hold this queue by reference, so it must outlive the background work.
    ky::ThreadSafeTaskQueue& main = platform->getMainThreadQueue();
    // The start task, on the background pool.
    getBackgroundTaskQueue().enqueue([token, &main, provider = localServerProvider,
                                      arguments = localServerArguments(start, env)] {
        // Held so that the task stays copyable; a task that never runs (the
        // queue ended with the program) stops the child with it.
        auto process = std::make_shared<std::unique_ptr<LocalServerProcess>>(provider->start(arguments));
        // The process-started step, on the main thread. A game that ended
        // meanwhile lets the child go with the task, which stops it.
        main.enqueue([token, process] {
            // A failed launch leaves *process null and ends here without a call to
            // localServerStarted.
            if (ClientGame* game = *token; game && *process)
                game->localServerStarted(std::move(*process));
        });
    });
    // True means only that the launch was queued, not that the child is running.
    return true;
}

void ClientGame::localServerStarted(std::unique_ptr<LocalServerProcess> process)
{
    // The previous child's watch goes before the child it watches.
    localServerExitWatch.reset();
    // The assignment destroys the previous process object, which stops a child still running, so
    // at most one local server is held.
    localServerProcess = std::move(process);
    if (!localServerProcess)
        return;
    std::shared_ptr<ClientGame*> token = alive;
    localServerExitWatch = localServerProcess->whenExited(
        [token](int32_t) {
            // The exit code is ignored: a normal end and a crash are reported alike. The token is
            // tested again because the game may have ended since the watch was set.
            if (ClientGame* game = *token)
                game->localServerExited();
        },
        platform->getMainThreadQueue());
}

void ClientGame::localServerExited()
{
    KY_LOG(Info) << "sending local_server_exited signal";
    // The process object is kept after the exit, so hasExited can still be asked until the next
    // start or reset.
    if (uiBridge)
        uiBridge->sendSignal("local_server_exited");
}

void ClientGame::localServerReset()
{
    // The watch goes first, as in localServerStarted, so that a deliberate stop is not watched as
    // an exit.
    localServerExitWatch.reset();
    localServerProcess.reset();  // stops the child and waits for it
}

}  // namespace client
