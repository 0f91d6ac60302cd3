// The client's console commands, the console line runner, and the log sink
// that keeps the last lines for the interface console.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

#include "client/game/ClientGame.h"
#include "client/game/Holodeck.h"
#include "client/game/ClientOptions.h"
#include "client/ui/UIBridge.h"
#include "client/game/StartupTables.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/console/ConsoleRegistry.h"
#include "vorl/platform/Platform.h"

namespace co = clientoptions;

namespace client {

namespace {

constexpr uint64_t kConsoleLines = 256;

// At every space; two spaces in a row give an empty word.
std::vector<std::string> splitWords(const std::string& line)
{
    std::vector<std::string> words;
    if (line.empty())
        return words;
    size_t start = 0;
    for (;;) {
        const size_t space = line.find(' ', start);
        words.push_back(line.substr(start, space == std::string::npos ? std::string::npos : space - start));
        if (space == std::string::npos)
            return words;
        start = space + 1;
    }
}

// The integer after the word's first "=", or `fallback` when there is none
// that reads whole.
int32_t valueAfterEquals(const std::string& word, int32_t fallback)
{
    int32_t n = fallback;
    if (!ky::StringRange(word.substr(word.find('=') + 1)).parseInt(n))
        return fallback;
    return n;
}

}  // namespace

void ClientGame::registerConsoleCommands()
{
    vorl::ConsoleRegistry& registry = vorl::ConsoleRegistry::instance();
    std::shared_ptr<ClientGame*> token = alive;
    // The commands outlive no game: each finds the game through its token.
    registry.registerCommand("exit", [token](const std::vector<std::string>&) {
        if (*token)
            (*token)->exit();
        return true;
    });
    registry.registerCommand("help", [token](const std::vector<std::string>&) {
        return *token ? (*token)->listConsoleCommands() : true;
    });
    registry.registerCommand("viz", [token](const std::vector<std::string>& words) {
        return *token ? (*token)->vizCommand(words) : true;
    });
    registry.registerCommand("profile", [token](const std::vector<std::string>& words) {
        return *token ? (*token)->profileCommand(words) : true;
    });
    if (co::hacks.isSet) {
        registry.registerCommand("debug_abort", [](const std::vector<std::string>&) -> bool { std::abort(); });
        registry.registerCommand("debug_crash", [](const std::vector<std::string>&) -> bool {
            // The crash reporter's test: a read through a null pointer.
            volatile int* nowhere = nullptr;
            return *nowhere != 0;
        });
    }
}

bool ClientGame::listConsoleCommands()
{
    std::string text = "Available Commands: \n";
    for (const std::string& name : vorl::ConsoleRegistry::instance().commandNames())
        text += name + "\n";
    KY_LOG(Info) << text;
    return true;
}

bool ClientGame::vizCommand(const std::vector<std::string>& words)
{
    if (words.empty()) {
        KY_LOG(Error) << "Insufficient arguments to viz command. Syntax: viz <type>";
        return true;
    }
    // The visualisation switch gives the mode and the parameter to the system
    // editor's and every holodeck's renderer once they exist.
    const int32_t mode = renderDebugViewMode(words[0]);
    const std::string parameter = words.size() > 1 ? words[1] : std::string();
    KY_LOG(Debug) << "viz " << words[0] << " (mode " << mode << ") " << parameter;
    return true;
}

bool ClientGame::profileCommand(const std::vector<std::string>& words)
{
    int32_t duration = 1000, delay = 1000;
    std::string file = "profile";
    for (const std::string& word : words) {
        const bool hasValue = word.find('=') != std::string::npos;
        if (word.find("duration") != std::string::npos) {
            if (hasValue)
                duration = std::clamp(valueAfterEquals(word, 1000), 100, 60000);
        } else if (word.find("delay") != std::string::npos) {
            if (hasValue)
                delay = std::min(valueAfterEquals(word, 1000), 15000);
        } else if (word.find("file") != std::string::npos && hasValue) {
            file = word.substr(word.find('=') + 1);
        }
    }
    file += ".tpf";
    KY_LOG(Info) << "profile: capture of " << duration << " ms after " << delay << " ms into " << file;
    probe::startCapture(delay, duration, file);
    return true;
}

void ClientGame::debugProbe(int32_t durationMs)
{
    if (durationMs == 0) {
        probe::stopCapture();
        return;
    }
    probe::startCapture(0, durationMs);
}

namespace {

// "renderer.setVisualization"'s own render scale, for the whole process:
// "rs-" and "rs+" step it from 1.0.
float visualizationScale = 1.0f;

}  // namespace

float ClientGame::rendererVisualizationScale() { return visualizationScale; }

void ClientGame::setRendererVisualization(const std::string& command, const std::string& value)
{
    if (command == "rs-" || command == "rs+") {
        visualizationScale = command == "rs-" ? std::max(visualizationScale * 0.5f, 0.01f)
                                              : std::min(visualizationScale * 1.5f, 4.0f);
        setResolutionScale(visualizationScale);
        return;
    }
    // "tid" passes its value as a decimal integer, every other command its
    // index among the renderer's debug views (0: none of them).
    int32_t parameter = 0;
    if (command == "tid") {
        char* end = nullptr;
        const long n = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || n < INT32_MIN || n > INT32_MAX) {
            KY_LOG(Error) << "renderer.setVisualization: tid needs a decimal integer, not '" << value << "'";
            return;
        }
        parameter = int32_t(n);
    } else {
        parameter = renderDebugViewMode(command);
    }
    // The binding (setVisualization in ClientBindings.cpp) hands the command
    // on to the system editor's and every holodeck's viewport and render
    // chain after this check.
    KY_LOG(Debug) << "renderer.setVisualization " << command << " " << parameter;
}

void ClientGame::consoleExec(const std::string& line)
{
    KY_LOG(Info) << "exec: " << line;
    std::vector<std::string> words = splitWords(line);
    if (words.empty())
        return;
    std::string first = words[0];
    for (char& c : first)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (first == "server") {
        // The second word and the rest go to the server through the focused
        // holodeck's view; without one, or without a command, nothing goes.
        if (focusedHolodeck && words.size() >= 2)
            focusedHolodeck->getView().sendConsoleCommand(words[1], {words.begin() + 2, words.end()});
        return;
    }
    const std::string name = words[0];
    words.erase(words.begin());
    vorl::ConsoleRegistry::instance().runCommand(name, words);
}

ClientGame::LogSinkConsole::LogSinkConsole(ClientGame& game)
    : ky::LogSinkMemory(kConsoleLines), game(game), alive(game.alive)
{
}

ClientGame::LogSinkConsole::~LogSinkConsole()
{
    detach();
}

void ClientGame::LogSinkConsole::write(const std::string& line)
{
    ky::LogSinkMemory::write(line);
    if (!co::forwardlogs.isSet || !interfaceExists.load(std::memory_order_acquire))
        return;
    // Any thread logs; the interface is only ever told on the main thread,
    // one task per line, in the order the log wrote them.
    std::shared_ptr<ClientGame*> token = alive;
    game.platform->getMainThreadQueue().enqueue([token, line] {
        if (*token && (*token)->uiBridge)
            (*token)->uiBridge->sendLogMessage(line);
    });
}

ky::Json ClientGame::getLogHistory() const
{
    ky::Json history = ky::Json::makeObject();
    history.set("message_type", "log_history");
    ky::Json messages = ky::Json::makeArray();
    if (co::forwardlogs.isSet && consoleLogSink)
        for (const std::string& line : consoleLogSink->copyLines())
            messages.push_back(line);
    history.set("messages", messages);
    return history;
}

}  // namespace client
