// observer: watches one game on a local server to its end, as a client of
// the real protocol (server/observer/ObserverClient.h): progress per sim
// minute, the result, the replay, and the check of its own copy of the game
// against the replay. Exit code 0 when the game ended and the copy equals
// the replay (or the server wrote none, or --no-verify), 1 otherwise, 2 for
// a bad command line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "ky/WaitMinder.h"
#include "net/SocketFactory.h"
#include "server/observer/ObserverClient.h"

namespace {

void usage(FILE* out)
{
    std::fprintf(out,
                 "usage: observer [--port N] [--name NAME] [--connect-timeout S] [--sim-timeout S] [--no-verify]\n"
                 "                [--difference-dir DIR]\n"
                 "  --port N                 the game port on 127.0.0.1 (default 20545)\n"
                 "  --name NAME              the login name (default observer)\n"
                 "  --connect-timeout S      keep trying to log in for S seconds (default 60)\n"
                 "  --sim-timeout S          wait S seconds after the login for the game's sim (default 600)\n"
                 "  --no-verify              do not compare the stream with the replay at game over\n"
                 "  --difference-dir DIR     when the stream's copy differs, write the first differing entity's\n"
                 "                           timelines there (stream-<id>.txt, replay-<id>.txt)\n");
}

// Succeeds only when strtod consumes the text up to its terminator and the value lies within low
// and high, both included; otherwise out keeps its old value. "80x" stops at the x and is refused.
// The range test is written as a negated conjunction so that "nan", which compares false with
// everything, is refused too.
bool readNumber(const char* text, double low, double high, double& out)
{
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (!end || *end || !(v >= low && v <= high))
        return false;
    out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    ObserverOptions options;
    double connectTimeout = 60;
    // A value that is missing, empty where text is needed, or out of range makes its branch's
    // condition false, so the argument falls through to the last else. "--port 70000" is therefore
    // reported as a bad argument and ends with exit code 2.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        double value = 0;
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (arg == "--port" && hasValue && readNumber(argv[i + 1], 1, 65535, value)) {
            // The range 1 to 65535 was checked before, so the conversion to 16 bits cannot
            // overflow.
            options.port = uint16_t(value);
            ++i;
        } else if (arg == "--name" && hasValue && argv[i + 1][0]) {
            options.name = argv[++i];
        } else if (arg == "--connect-timeout" && hasValue && readNumber(argv[i + 1], 0, 86400, value)) {
            connectTimeout = value;
            ++i;
        } else if (arg == "--sim-timeout" && hasValue && readNumber(argv[i + 1], 0, 86400, value)) {
            options.simTimeout = value;
            ++i;
        } else if (arg == "--difference-dir" && hasValue && argv[i + 1][0]) {
            options.differenceDir = argv[++i];
        } else if (arg == "--no-verify") {
            options.verify = false;
        } else {
            std::fprintf(stderr, "observer: bad argument: %s\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }

    std::unique_ptr<net::SocketFactory> sockets = net::createSocketFactory();
    std::unique_ptr<ky::WaitMinder> clock = ky::WaitMinder::create();
    // The steady clock keeps the wait independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(connectTimeout);
    ObserverResult result;
    // Each attempt gets a fresh client, while the socket factory and the clock are shared by all
    // attempts. The deadline is tested after the run, so a timeout of 0 still makes one attempt.
    // Once a login succeeded there is no retry, whatever the run's outcome.
    for (;;) {
        ObserverClient observer(*sockets, *clock, options);
        result = observer.run();
        if (result.loggedIn || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (!result.failure.empty())
        std::fprintf(stderr, "observer: %s\n", result.failure.c_str());
    // An unverified copy counts as success only with --no-verify or without a replay; a failure
    // text or a game that did not end gives 1 in either case.
    const bool ok = result.gameOver && result.failure.empty() && (result.verified || !options.verify || result.replay.empty());
    return ok ? 0 : 1;
}
