#include "client/game/ConsoleInput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "ky/WaitMinder.h"
#include "ky/WhenHandle.h"

namespace client {

namespace {

// Whether the program was started with a standard input, looked at before
// anything can open a file: a launcher that closed it leaves descriptor 0
// free, and the first file the program opens would take it. It is filled
// with /dev/null then, so that no file of ours is ever read as the console.
bool startedWithStandardInput()
{
    if (fcntl(STDIN_FILENO, F_GETFD) != -1)
        return true;
    const int fd = open("/dev/null", O_RDONLY);
    if (fd != STDIN_FILENO && fd >= 0)
        close(fd);
    return false;
}
const bool hasStandardInput = startedWithStandardInput();

class PosixConsoleInput : public ConsoleInput {
public:
    PosixConsoleInput(ky::WaitMinder& minder, ky::TaskQueue& queue, LineHandler handler)
        : state(std::make_shared<State>())
    {
        state->handler = std::move(handler);
        std::weak_ptr<State> weak = state;
        state->watch = minder.whenSignaled(
            STDIN_FILENO, [weak] { if (auto s = weak.lock()) s->readAvailable(); }, queue, false);
    }
    ~PosixConsoleInput() override
    {
        // The handle first: once it is gone no new delivery is queued, and a
        // queued one finds the state gone.
        std::unique_ptr<ky::WhenHandle> watch = std::move(state->watch);
        watch.reset();
        state.reset();
    }

private:
    struct State {
        LineHandler handler;
        std::unique_ptr<ky::WhenHandle> watch;
        std::string pending;  // the start of a line not yet ended

        void readAvailable()
        {
            char buffer[4096];
            // Readiness said input is waiting (or the input ended): this read
            // returns what is there without blocking.
            ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                watch->rearm();
                return;
            }
            if (n <= 0) {
                if (!pending.empty())
                    handler(pending);
                pending.clear();
                watch->detach();
                return;
            }
            pending.append(buffer, size_t(n));
            size_t start = 0;
            for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
                std::string line = pending.substr(start, end - start);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                handler(line);
                if (!watch)
                    return;  // the handler ended the console
            }
            pending.erase(0, start);
            // A console line of no end is not a command: keep a bounded part.
            if (pending.size() > 65536)
                pending.clear();
            watch->rearm();
        }
    };
    std::shared_ptr<State> state;
};

}  // namespace

std::unique_ptr<ConsoleInput> ConsoleInput::create(ky::WaitMinder& minder, ky::TaskQueue& mainThreadQueue,
                                                   LineHandler handler)
{
    // A program started without standard input (closed by its launcher) has
    // no console.
    if (!hasStandardInput)
        return nullptr;
    return std::make_unique<PosixConsoleInput>(minder, mainThreadQueue, std::move(handler));
}

}  // namespace client
