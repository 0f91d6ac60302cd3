#include "client/online/LocalServer.h"

#include "client/game/ClientOptions.h"
#include "client/online/OnlineServices.h"
#include "client/ui/UIBridge.h"
#include "ky/Log.h"
#include "ky/Subprocess.h"
#include "ky/SubprocessLauncher.h"
#include "ky/TaskQueue.h"
#include "ky/WhenHandle.h"

namespace co = clientoptions;

namespace client {

uint16_t localServerPortOf(const std::optional<std::string>& option)
{
    if (!option || option->empty() || option->size() > 5)
        return kDefaultLocalServerPort;
    uint32_t value = 0;
    for (char c : *option) {
        if (c < '0' || c > '9')
            return kDefaultLocalServerPort;
        value = value * 10 + uint32_t(c - '0');
    }
    // Port 0 would have the server choose one the client never learns.
    if (value < 1 || value > 65535)
        return kDefaultLocalServerPort;
    return uint16_t(value);
}

LocalServerOptions LocalServerOptions::fromClientOptions()
{
    auto text = [](const ky::CommandLineOption& option) -> std::optional<std::string> {
        if (!option.isSet)
            return std::nullopt;
        return co::value(option);
    };
    LocalServerOptions o;
    o.fullMemoryMinidump = co::enableFullMemoryMinidump.isSet;
    o.contentDev = co::contentDev.isSet;
    o.aiLog = co::aiLog.isSet;
    o.aiDebug = co::aiDebug.isSet;
    o.scriptUrl = text(co::scriptUrl);
    o.debugPort = text(co::serverDebugPort);
    o.port = text(co::localServerPort);
    return o;
}

std::vector<std::string> buildLocalServerArguments(const LocalServerLaunch& l)
{
    const LocalServerOptions& o = l.options;
    std::vector<std::string> a = {"--headless", "--allow-lan", "--game-mode", l.gameMode, "--enable-crash-reporting"};
    if (o.fullMemoryMinidump)
        a.push_back("--enable-full-memory-minidump");
    a.push_back("--disable-replays");
    a.insert(a.end(), {"--output-dir", l.userDataDirectory, "--download-dir", l.downloadDirectory});
    // Every local game writes into the one replay folder: each replay is
    // named by its time, so that a game does not take an earlier one's name.
    a.insert(a.end(), {"--replay-filename", "UTCTIMESTAMP"});
    if (l.zipMounts.size() > 0)
        a.insert(a.end(), {"--mount-zips", l.zipMounts.toString("[]")});
    if (o.contentDev)
        a.push_back("--content-dev");
    if (o.scriptUrl)
        a.insert(a.end(), {"--scripturl", *o.scriptUrl});
    if (l.loadReplay)
        a.insert(a.end(), {"--load-replay", l.replayName});
    if (l.useTrelNet)
        a.insert(a.end(), {"--trelnet-url", l.trelNetUrl, "--monitor-url", l.trelNetUrl});
    if (l.mtEnabled)
        a.push_back("--mt-enabled");
    // A member the configuration lacks leaves its option out: the server
    // would otherwise take the word null as an id or its secret.
    static const char* const kConfigOptions[][2] = {
        {"ServerId", "--server-id"}, {"ServerKey", "--trelnet-secret"}, {"LobbyId", "--lobby-id"}};
    for (const auto& [member, option] : kConfigOptions) {
        const ky::Json value = l.serverConfig.get(member);
        if (!value.isNull())
            a.insert(a.end(), {option, value.toString("null")});
    }
    if (o.debugPort)
        a.push_back("--debug-port=" + *o.debugPort);
    // The port the client reports is the one the child is told.
    if (o.port)
        a.push_back("--port=" + std::to_string(localServerPortOf(o.port)));
    if (o.aiLog)
        a.push_back("--ai-log");
    if (o.aiDebug)
        a.push_back("--ai-debug");
    return a;
}

std::string loggableCommandLine(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<std::string> shown = {program};
    for (size_t i = 0; i < arguments.size(); ++i) {
        shown.push_back(arguments[i]);
        if (arguments[i] == "--trelnet-secret" && i + 1 < arguments.size()) {
            shown.push_back("********");
            ++i;
        }
    }
    return ky::formatCommandLine(shown);
}

// --- The process and its provider -------------------------------------------

namespace {

class LocalServerProcessImpl final : public LocalServerProcess {
public:
    LocalServerProcessImpl(std::unique_ptr<ky::Subprocess> subprocess, uint16_t port,
                           std::unique_ptr<LocalServerOutput> output)
        : output(std::move(output)), subprocess(std::move(subprocess)), listenPort(port)
    {
    }
    // The subprocess's own destructor stops a child it still holds (before
    // the output goes: the reader then sees its streams close).
    ~LocalServerProcessImpl() override = default;

    std::unique_ptr<ky::WhenHandle> whenExited(std::function<void(int32_t)> callback, ky::TaskQueue& queue) override
    {
        if (!subprocess)
            return nullptr;
        return subprocess->whenExited(std::move(callback), queue);
    }
    bool hasExited() override { return subprocess && subprocess->status(); }
    uint16_t port() override { return listenPort; }
    void detach() override
    {
        if (!subprocess)
            return;
        subprocess->detach();
        subprocess.reset();
        if (output)
            output->detach();
    }
    std::string lastLine() override
    {
        if (!output)
            return {};
        // The exit is often learned before the reader has read the child's
        // last words; a process it left behind holding the streams gets a
        // short while, not the main thread.
        if (hasExited())
            output->waitForEnd(std::chrono::milliseconds(500));
        return output->lastLine();
    }

private:
    std::unique_ptr<LocalServerOutput> output;   // null: the client's own streams
    std::unique_ptr<ky::Subprocess> subprocess;  // null after detach
    const uint16_t listenPort;
};

class LocalServerProviderImpl final : public LocalServerProvider {
public:
    LocalServerProviderImpl(ky::SubprocessLauncher& launcher, std::string programPath)
        : launcher(launcher), programPath(std::move(programPath))
    {
    }

    std::unique_ptr<LocalServerProcess> start(const std::vector<std::string>& arguments, uint16_t port) override
    {
        ky::SubprocessOptions options;
        options.program = programPath;
        options.arguments.reserve(arguments.size() + 1);
        options.arguments.push_back(programPath);
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.standardInput.kind = ky::StreamRedirect::Inherit;
        // The child's output reaches the client's through a reader that
        // keeps its last line (the error page tells why a server stopped).
        std::unique_ptr<LocalServerOutput> output = createLocalServerOutput();
        if (output) {
            options.standardOutput = output->childOutput();
            options.standardError = output->childError();
        } else {
            options.standardOutput.kind = ky::StreamRedirect::Inherit;
            options.standardError.kind = ky::StreamRedirect::Inherit;
        }
        KY_LOG(Info) << "Starting local server: " << loggableCommandLine(programPath, arguments);
        std::unique_ptr<ky::Subprocess> child = launcher.start(options);
        if (output)
            output->started();
        if (!child) {
            KY_LOG(Error) << "Could not start the local server " << programPath;
            return nullptr;
        }
        return std::make_unique<LocalServerProcessImpl>(std::move(child), port, std::move(output));
    }

private:
    ky::SubprocessLauncher& launcher;
    const std::string programPath;
};

}  // namespace

std::unique_ptr<LocalServerProvider> createLocalServerProvider(ky::SubprocessLauncher& launcher, std::string programPath)
{
    return std::make_unique<LocalServerProviderImpl>(launcher, std::move(programPath));
}

std::unique_ptr<LocalServerProcess> makeLocalServerProcess(std::unique_ptr<ky::Subprocess> subprocess, uint16_t port,
                                                           std::unique_ptr<LocalServerOutput> output)
{
    return std::make_unique<LocalServerProcessImpl>(std::move(subprocess), port, std::move(output));
}

std::string keptLocalServerLine(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.size() > kMaxLocalServerLine)
        line = line.substr(0, kMaxLocalServerLine);
    if (line.find_first_not_of(" \t\r") == std::string_view::npos)
        return {};
    return std::string(line);
}

namespace {

// Where the text after a log line's time stamp starts; npos for a line that
// is no log line.
size_t afterLogStamp(std::string_view line)
{
    if (line.size() < 3 || line[0] != '[')
        return std::string_view::npos;
    size_t i = 1;
    while (i < line.size() && ((line[i] >= '0' && line[i] <= '9') || line[i] == ':' || line[i] == '.'))
        ++i;
    return i > 1 && i < line.size() && line[i] == ']' ? i + 1 : std::string_view::npos;
}

}  // namespace

bool isLocalServerLogLine(std::string_view line)
{
    return afterLogStamp(line) != std::string_view::npos;
}

bool isLocalServerErrorLine(std::string_view line)
{
    const size_t at = afterLogStamp(line);
    return at != std::string_view::npos && line.substr(at).rfind(" ERROR ", 0) == 0;
}

// --- The start call ----------------------------------------------------------

PendingLocalServerStartGame::PendingLocalServerStartGame(OnlineServices& services, int64_t endpoint,
                                                         LocalServerProvider* provider, LocalServerLaunch launchData,
                                                         OnStarted onStarted)
    : PendingAsyncCall(services, endpoint),
      provider(provider),
      serverConfig(launchData.serverConfig),
      // Built here, on the main thread: the worker reads nothing of the game.
      arguments(buildLocalServerArguments(launchData)),
      port(localServerPortOf(launchData.options.port)),
      onStarted(std::move(onStarted)),
      servicesAlive(services.aliveToken()),
      mainQueue(&services.mainThreadQueue())
{
    services.host().backgroundQueue().enqueue([this] { launch(); });
}

PendingLocalServerStartGame::~PendingLocalServerStartGame() = default;

void PendingLocalServerStartGame::cancel()
{
    std::lock_guard<std::mutex> hold(lock);
    cancelled = true;
    unlink();
}

void PendingLocalServerStartGame::launch()
{
    std::unique_lock<std::mutex> hold(lock);
    if (cancelled) {
        hold.unlock();
        delete this;
        return;
    }
    if (provider)
        process = provider->start(arguments, port);
    mainQueue->enqueue([this] { report(); });
}

void PendingLocalServerStartGame::report()
{
    std::unique_lock<std::mutex> hold(lock);
    // A cancel (the services' teardown included) drops the answer; a child
    // already started goes with the call.
    if (cancelled || servicesAlive.expired()) {
        hold.unlock();
        delete this;
        return;
    }
    hold.unlock();
    if (process) {
        ky::Json status = ky::Json::makeObject();
        status.set("ServerHostname", "localhost");
        status.set("ServerPort", int32_t(process->port()));
        if (!serverConfig.isNull()) {
            status.set("Ticket", serverConfig.get("Ticket"));
            status.set("LobbyId", serverConfig.get("LobbyId"));
        }
        const std::string text = status.toString("null");
        deliver([text](ky::Json& out) {
            out.set("success", true);
            out.set("result", text);
        });
        if (onStarted)
            onStarted(std::move(process));
    } else {
        deliver([](ky::Json& out) { out.set("result", ""); });
    }
    delete this;
}

}  // namespace client
