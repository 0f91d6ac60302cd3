// vorl::engineMain: the start-up and shut-down sequence both programs share.
// It parses the options, installs the crash handlers, attaches the standard
// log sinks, finds the one game factory, creates the platform and the game,
// runs the main loop on the calling thread and tears everything down.
//
// Exit codes: 0 after a normal run, after --help, and after Ctrl+C before the
// loop; 1 when the options do not parse, when no game is made, and when a quit
// was requested before the loop. Fatal paths exit by their own means.
#pragma once

#include <cstdint>

namespace vorl {

class Game;

int32_t engineMain(int argc, const char* const* argv);

// What a console control event asks for. Interrupt is Ctrl+C (SIGINT),
// Break is Ctrl+Break (SIGQUIT), Terminate is SIGTERM.
enum class ConsoleControl { Interrupt, Break, Terminate, Other };

// Interrupt and Terminate ask the published game to exit, or, before a game
// is published, make the engine main skip the loop; Break aborts with a crash
// dump. Returns whether the event was handled.
bool consoleCtrlHandler(ConsoleControl type);

// Nothing to do on this platform: SDL reports window sizes in pixels.
void setDpiAware();

// The game that the console control handler reaches, under its mutex.
// Null withdraws it. The engine main publishes; tests may too.
void publishCurrentGame(Game* game);
// Whether Ctrl+C came while no game was published; clearing is for tests.
bool earlyExitRequested();
void clearEarlyExit();

}  // namespace vorl
