// Runs one of the built programs as a child process and collects what it
// writes, for the tests that check a program's command line from outside.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "ky/Subprocess.h"
#include "ky/SubprocessLauncher.h"
#include "ky/WaitMinder.h"
#include "vorl/threads/WorkerThread.h"

namespace vorl::programtest {

struct ProgramRun {
    bool started = false;
    int32_t exitCode = 0;  // -1 when the child died of a signal
    std::string output;    // standard output and standard error, interleaved
};

// Blocks until the child has ended; its output is read to the end first, so
// a child that writes more than a pipe holds cannot stall the run.
inline ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments)
{
    ProgramRun run;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return run;
    {
        // The minder goes before the reaper it posts to.
        WorkerThread reaper("SubprocessReaper");
        std::unique_ptr<ky::WaitMinder> minder = ky::WaitMinder::create();
        std::unique_ptr<ky::SubprocessLauncher> launcher = ky::SubprocessLauncher::create(*minder, reaper);
        ky::SubprocessOptions options;
        options.program = program;
        options.arguments.push_back(program);
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.standardOutput = {ky::StreamRedirect::Descriptor, fds[1]};
        options.standardError = {ky::StreamRedirect::SameAsOutput, 0};
        std::unique_ptr<ky::Subprocess> child = launcher->start(options);
        close(fds[1]);
        if (child) {
            run.started = true;
            char buffer[4096];
            for (;;) {
                ssize_t n = read(fds[0], buffer, sizeof buffer);
                if (n > 0)
                    run.output.append(buffer, size_t(n));
                else if (n == 0 || errno != EINTR)
                    break;
            }
            run.exitCode = child->wait();
        }
    }
    close(fds[0]);
    return run;
}

}  // namespace vorl::programtest
