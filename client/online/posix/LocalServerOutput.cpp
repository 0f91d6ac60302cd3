// The local server's output on POSIX: two pipes (standard output, standard
// error) and one reader thread that polls both and a wake pipe.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "client/online/LocalServer.h"
#include "ky/ThreadName.h"

namespace client {

namespace {

// What the reader and the object share; the reader holds it for as long as
// it runs, which after a detach is longer than the object lives.
struct OutputState {
    std::mutex lock;
    std::condition_variable endedSignal;
    bool ended = false;  // both streams closed, or the reader was stopped
    std::string lastLine;       // not blank
    std::string lastLogLine;    // in the log's own form
    std::string lastErrorLine;  // a log line of level ERROR
};

void writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // the client's own stream is gone: the line is dropped
        data += n;
        size -= size_t(n);
    }
}

// One stream of the child: its read end, the client's stream it goes on to,
// and the part of a line read so far.
struct Stream {
    int fd = -1;
    int clientFd = -1;
    std::string pending;
};

void passOn(Stream& s, OutputState& state, std::string_view line)
{
    std::string out(line);
    out += '\n';
    writeAll(s.clientFd, out.data(), out.size());
    std::string kept = keptLocalServerLine(line);
    if (kept.empty())
        return;
    std::lock_guard<std::mutex> hold(state.lock);
    if (isLocalServerErrorLine(kept))
        state.lastErrorLine = kept;
    if (isLocalServerLogLine(kept))
        state.lastLogLine = kept;
    state.lastLine = std::move(kept);
}

// Reads what the stream has now; false once it has closed (or failed).
bool readStream(Stream& s, OutputState& state)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(s.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (n <= 0) {
            // A last line without its end of line still counts.
            if (!s.pending.empty())
                passOn(s, state, s.pending);
            s.pending.clear();
            return false;
        }
        s.pending.append(buffer, size_t(n));
        size_t start = 0;
        for (size_t end; (end = s.pending.find('\n', start)) != std::string::npos; start = end + 1)
            passOn(s, state, std::string_view(s.pending).substr(start, end - start));
        s.pending.erase(0, start);
        // A line without end is passed on in pieces.
        while (s.pending.size() >= kMaxLocalServerLine) {
            passOn(s, state, std::string_view(s.pending).substr(0, kMaxLocalServerLine));
            s.pending.erase(0, kMaxLocalServerLine);
        }
    }
}

void readUntilClosed(Stream out, Stream err, int wake, std::shared_ptr<OutputState> state)
{
    ky::setThreadName("LocalServerOutput");
    Stream* streams[2] = {&out, &err};
    for (;;) {
        pollfd fds[3] = {{out.fd, POLLIN, 0}, {err.fd, POLLIN, 0}, {wake, POLLIN, 0}};
        if (out.fd < 0 && err.fd < 0)
            break;
        const int n = ::poll(fds, 3, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        const bool stopping = fds[2].revents != 0;
        for (int i = 0; i < 2; ++i) {
            Stream& s = *streams[i];
            // On a stop what is there already is still read, then no more.
            if (s.fd < 0 || (!stopping && fds[i].revents == 0))
                continue;
            if (!readStream(s, *state) || stopping) {
                if (stopping && !s.pending.empty())
                    passOn(s, *state, s.pending);
                ::close(s.fd);
                s.fd = -1;
            }
        }
        if (stopping)
            break;
    }
    {
        std::lock_guard<std::mutex> hold(state->lock);
        state->ended = true;
        state->endedSignal.notify_all();
    }
    // Closed after `ended` is set: the object writes its stop only while the
    // reader has not ended, so into a pipe that still has its reader.
    ::close(wake);
}

class PosixLocalServerOutput final : public LocalServerOutput {
public:
    // Each pair is {read end, write end}, all close-on-exec.
    PosixLocalServerOutput(const int outPipe[2], const int errPipe[2], const int wakePipe[2])
        : outRead(outPipe[0]),
          outWrite(outPipe[1]),
          errRead(errPipe[0]),
          errWrite(errPipe[1]),
          wakeRead(wakePipe[0]),
          wakeWrite(wakePipe[1]),
          state(std::make_shared<OutputState>())
    {
    }
    ~PosixLocalServerOutput() override
    {
        closeWriteEnds();
        if (reader.joinable()) {
            // Stopped, not awaited: a process the child left behind may
            // hold its streams open for ever.
            {
                // Under the lock: the reader cannot end (and close its end)
                // between the look and the write.
                std::lock_guard<std::mutex> hold(state->lock);
                const char stop = 0;
                if (!state->ended)
                    writeAll(wakeWrite, &stop, 1);
            }
            reader.join();
        } else if (!readerStarted) {
            for (int fd : {outRead, errRead, wakeRead})
                ::close(fd);
        }
        // After a detach the reader still polls the wake pipe's read end:
        // closing the write end would stop it, and with it the child's
        // streams (the child's next line would end it). The descriptor stays
        // open for the client's life.
        if (!detached)
            ::close(wakeWrite);
    }

    ky::StreamRedirect childOutput() override { return {ky::StreamRedirect::Descriptor, outWrite}; }
    ky::StreamRedirect childError() override { return {ky::StreamRedirect::Descriptor, errWrite}; }

    void started() override
    {
        closeWriteEnds();
        if (readerStarted)
            return;
        readerStarted = true;
        for (int fd : {outRead, errRead})
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        reader = std::thread(readUntilClosed, Stream{outRead, 1, {}}, Stream{errRead, 2, {}}, wakeRead, state);
    }

    std::string lastLine() override
    {
        std::lock_guard<std::mutex> hold(state->lock);
        if (!state->lastErrorLine.empty())
            return state->lastErrorLine;
        return state->lastLogLine.empty() ? state->lastLine : state->lastLogLine;
    }

    bool waitForEnd(std::chrono::milliseconds limit) override
    {
        std::unique_lock<std::mutex> hold(state->lock);
        return state->endedSignal.wait_for(hold, limit, [this] { return state->ended; });
    }

    void detach() override
    {
        if (detached)
            return;
        detached = true;
        if (reader.joinable())
            reader.detach();
    }

private:
    void closeWriteEnds()
    {
        for (int* fd : {&outWrite, &errWrite})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }

    int outRead, outWrite, errRead, errWrite, wakeRead, wakeWrite;
    std::shared_ptr<OutputState> state;
    std::thread reader;
    bool readerStarted = false;
    bool detached = false;
};

}  // namespace

std::unique_ptr<LocalServerOutput> createLocalServerOutput()
{
    int pipes[3][2];
    int made = 0;
    for (; made < 3; ++made)
        if (::pipe2(pipes[made], O_CLOEXEC) != 0)
            break;
    if (made < 3) {
        for (int i = 0; i < made; ++i) {
            ::close(pipes[i][0]);
            ::close(pipes[i][1]);
        }
        return nullptr;
    }
    return std::make_unique<PosixLocalServerOutput>(pipes[0], pipes[1], pipes[2]);
}

}  // namespace client
