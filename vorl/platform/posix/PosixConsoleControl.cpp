// Console control on Linux: a thread that waits for SIGINT (Ctrl+C), SIGQUIT
// (Ctrl+\, our Ctrl+Break) and SIGTERM and hands them to the console control
// handler, outside any signal handler, so it may lock and log.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "ky/CrashHandler.h"
#include "ky/ThreadName.h"
#include "vorl/platform/EngineMain.h"

namespace vorl {

void installConsoleControl()
{
    static std::atomic<bool> installed{false};
    if (installed.exchange(true))
        return;
    // Blocked on this thread, and so on every thread it starts from now on:
    // the signals can then only reach the waiting thread.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGQUIT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        ky::setThreadName("ConsoleControl");
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0)
                continue;
            ConsoleControl type = signal == SIGINT    ? ConsoleControl::Interrupt
                                  : signal == SIGQUIT ? ConsoleControl::Break
                                  : signal == SIGTERM ? ConsoleControl::Terminate
                                                      : ConsoleControl::Other;
            consoleCtrlHandler(type);
        }
    }).detach();
}

namespace {

bool debuggerAttached()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("TracerPid:", 0) == 0)
            return std::atoi(line.c_str() + 10) != 0;
    }
    return false;
}

}  // namespace

void waitForDebugger()
{
    while (!debuggerAttached())
        usleep(100 * 1000);
    raise(SIGTRAP);
}

}  // namespace vorl
