/*
 * Takes a program from its command line to a running game and back to an exit code, while console
 * control events may ask it to stop. The event handler and the start-up code share two variables
 * under one mutex: the published game, and a flag for a stop that came while none was published.
 * engineMain reads the flag and publishes the game in one locked step, so an interrupt handled
 * earlier is seen there and a later one finds the game.
 */
#include "vorl/platform/EngineMain.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>

#include "ky/CommandLineOption.h"
#include "ky/CrashHandler.h"
#include "ky/Fatal.h"
#include "ky/Log.h"
#include "ky/LogSink.h"
#include "ky/Path.h"
#include "ky/ThreadName.h"
#include "vorl/platform/Game.h"
#include "vorl/platform/sdl/SDLPlatform.h"

namespace vorl {

// Platform halves, in vorl/posix/.
void installConsoleControl();
void waitForDebugger();

namespace {

ky::CommandLineOption helpOption("-h", "--help", ky::OptionKind::Flag, "Prints the list of command line options");
ky::CommandLineOption waitForDebuggerOption("", "--waitForDebugger", ky::OptionKind::Flag,
                                            "Spinwait process on startup forever, breaks when debugger attaches");
ky::CommandLineOption logWindowOption("", "--log-window", ky::OptionKind::Flag,
                                      "opens a separate log window at startup");

std::mutex currentGameMutex;
Game* currentGame = nullptr;
bool earlyExit = false;  // guarded by currentGameMutex

}  // namespace

void publishCurrentGame(Game* game)
{
    std::lock_guard<std::mutex> lock(currentGameMutex);
    currentGame = game;
}

bool earlyExitRequested()
{
    std::lock_guard<std::mutex> lock(currentGameMutex);
    return earlyExit;
}

void clearEarlyExit()
{
    std::lock_guard<std::mutex> lock(currentGameMutex);
    earlyExit = false;
}

bool consoleCtrlHandler(ConsoleControl type)
{
    switch (type) {
    case ConsoleControl::Interrupt:
    case ConsoleControl::Terminate: {
        std::lock_guard<std::mutex> lock(currentGameMutex);
        // The lock is held across requestExit, so publishCurrentGame(nullptr) waits for this call
        // and the game cannot be destroyed under it. An override of requestExit must not take this
        // mutex again: it is not recursive.
        if (currentGame)
            currentGame->requestExit();
        else
            earlyExit = true;
        return true;
    }
    case ConsoleControl::Break:
        std::abort();
    default:
        return false;
    }
}

void setDpiAware() {}

int32_t engineMain(int argc, const char* const* argv)
{
    // The log sinks are created further down, so parse errors are buffered here and logged once
    // those exist.
    std::ostringstream parseErrors;
    bool parsed = ky::parseCommandLine(argc, argv, parseErrors);

    ky::installCrashHandlers();

    // The two sinks live until the engine main returns.
    auto stdoutSink = std::make_unique<ky::LogSinkStream>(std::cout);
    auto debuggerSink = std::make_unique<ky::LogSinkDebugger>();
    ky::setLogBacklogLines(128);
    // --log-window: a program started from a terminal already has one, and a
    // desktop launch has nowhere to open a console; standard output stays.

    KY_LOG(Info) << "Started at " << ky::currentDateTimeString();

    if (!parsed) {
        KY_LOG(Error) << parseErrors.str();
        return 1;
    }
    if (helpOption.isSet) {
        ky::printUsage(std::cout);
        std::cout.flush();
        return 0;
    }
    if (waitForDebuggerOption.isSet)
        waitForDebugger();

    GameFactorySingleton* factory = GameFactorySingleton::instance();
    if (!factory)
        ky::fatal("No game factory");

    installConsoleControl();
    setDpiAware();

    auto platform = std::make_unique<SDLPlatform>(factory->name());
    std::string reasonPath = ky::joinNativePath(platform->getUserDataDirectory(), "crash_reason");
    ky::setCrashReasonPath(reasonPath);

    std::unique_ptr<Game> game(factory->createGame(*platform));
    if (game && !platform->isQuitRequested()) {
        bool skip;
        {
            std::lock_guard<std::mutex> lock(currentGameMutex);
            currentGame = game.get();
            skip = earlyExit;
            // A skipped game is still asked for its exitCode and torn down below, so an early
            // Ctrl+C yields 0 unless the game overrides exitCode.
            if (skip)
                currentGame = nullptr;
        }
        if (!skip) {
            ky::setThreadName("MainThread");
            platform->runGame(*game);
            publishCurrentGame(nullptr);
        }
        // Read while the game still exists. The game then goes before the platform, to which it
        // keeps a plain pointer.
        const int code = game->exitCode();
        game.reset();
        platform.reset();
        return code;
    }
    // Reached when the factory returned null or a quit was requested by the time the game was
    // built.
    game.reset();
    platform.reset();
    return 1;
}

}  // namespace vorl
