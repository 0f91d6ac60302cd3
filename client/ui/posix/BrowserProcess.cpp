/*
 * Launches a browser child, exchanges NUL-terminated JSON messages with it over a socket pair, and
 * provides the memory files used for shared pixels. start builds the child's descriptors and
 * signal state, then runs readLoop on its own thread. That thread fills inbox and sets ended under
 * lock, while take and wait consume them from the caller's side. send writes straight to the
 * socket and never touches the lock. The segment functions at the end stand apart, sharing no
 * state with the process class.
 */
#include "client/ui/posix/BrowserProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "ky/Log.h"
#include "ky/ThreadName.h"

extern char** environ;

namespace client::chromium {

namespace {

// Called through syscall, so no libc wrapper is needed. An unreaped child keeps its pid, so this
// works even when the child has already exited.
int openPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// waitid's id type for a pidfd; older libc headers do not name it.
constexpr idtype_t kPidfdIdType = static_cast<idtype_t>(3);

// Ties both spawn objects to a scope, so each return path of start destroys them.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
};

}  // namespace

std::unique_ptr<BrowserProcess> BrowserProcess::start(const std::string& program,
                                                      const std::vector<std::string>& arguments, bool showOutput,
                                                      std::string& error)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        error = std::string("socketpair failed, ") + std::strerror(errno);
        return nullptr;
    }
    SpawnSetup setup;
    // The child's end becomes both 3 (it reads commands) and 4 (it writes
    // answers); dup2 clears close-on-exec on the copies.
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    if (!showOutput) {
        posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&setup.actions, pair[1], 3);
    posix_spawn_file_actions_adddup2(&setup.actions, pair[1], 4);
    // The actions run in the child in the order they were added, so this must come last. With a
    // pair of 7 and 8, 8 is first copied to 3 and 4, then everything from 5 up is closed.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 5);
    // An exec keeps blocked and ignored signals. The one set is used twice: empty, so that nothing
    // is blocked, then full, so that every signal gets its default action.
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&setup.attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&setup.attributes, &signals);
    // Group 0 makes the child leader of a new group whose id is its own pid; the destructor's kill
    // of -childPid depends on that.
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> args;
    args.push_back(program);
    args.insert(args.end(), arguments.begin(), arguments.end());
    // These pointers refer into args, which must not change until posix_spawn has returned.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    // Closed on success and failure alike. While this copy stayed open, the reader would never see
    // end of file when the browser closes its end.
    close(pair[1]);
    // posix_spawn returns the error number itself, hence rc and not errno.
    if (rc != 0) {
        close(pair[0]);
        error = "posix_spawn of " + program + " failed, " + std::strerror(rc);
        return nullptr;
    }
    std::unique_ptr<BrowserProcess> process(new BrowserProcess);
    process->childPid = pid;
    process->pipeFd = pair[0];
    process->pidFd = openPidfd(pid);
    process->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Only our end becomes non-blocking; the child's 3 and 4 still block. Both drain and send
    // count on EAGAIN to know when to stop.
    fcntl(process->pipeFd, F_SETFL, fcntl(process->pipeFd, F_GETFL) | O_NONBLOCK);
    if (process->pidFd < 0 || process->wakeFd < 0) {
        error = std::string("pidfd_open or eventfd failed, ") + std::strerror(errno);
        return nullptr;  // the destructor kills and reaps the child
    }
    // Started last, since the loop uses all three descriptors. The raw pointer stays valid because
    // the destructor joins the thread.
    process->reader = std::thread([p = process.get()] { p->readLoop(); });
    return process;
}

BrowserProcess::~BrowserProcess()
{
    if (childPid > 0) {
        // The whole group: the browser's zygotes and renderers too.
        ::kill(-childPid, SIGKILL);
        ::kill(childPid, SIGKILL);
    }
    if (reader.joinable()) {
        const uint64_t one = 1;
        if (write(wakeFd, &one, sizeof one) < 0) {
            // The reader still stops when the child's end shows on the pidfd.
        }
        reader.join();
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!reaped && childPid > 0) {
            int ignored = 0;
            while (waitpid(childPid, &ignored, 0) < 0 && errno == EINTR) {
            }
        }
    }
    // Closed only after the join, because the reader polls these descriptors until it stops.
    for (int fd : {pipeFd, pidFd, wakeFd})
        if (fd >= 0)
            close(fd);
}

// The deadline is fixed on entry, so partial progress does not extend it. It is looked at only
// when the socket is full.
bool BrowserProcess::send(const std::string& message, int32_t timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const char* data = message.c_str();
    size_t left = message.size() + 1;  // the terminating NUL is the protocol's separator
    while (left > 0) {
        // With MSG_NOSIGNAL a vanished browser gives an error here instead of a SIGPIPE that would
        // end the client.
        const ssize_t n = ::send(pipeFd, data, left, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            left -= size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return false;
            pollfd p{pipeFd, POLLOUT, 0};
            // The cast rounds down, so 0.4 ms left would become 0 and poll would spin; adding one
            // makes it wait 1 ms.
            const int wait = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
            poll(&p, 1, wait);
            continue;
        }
        return false;
    }
    return true;
}

void BrowserProcess::readLoop()
{
    ky::setThreadName("UIKitPipe");
    std::string pending;
    std::vector<char> buffer(1 << 20);
    bool pipeOpen = true, childAlive = true;
    // Reads until the socket is empty, then cuts at each NUL. An incomplete tail stays in pending:
    // from "{}", NUL, "[1" one message is queued and "[1" waits for the next read. Parsing happens
    // before the lock is taken, so a large message does not hold up take.
    auto drain = [&] {
        for (;;) {
            const ssize_t n = read(pipeFd, buffer.data(), buffer.size());
            if (n > 0) {
                pending.append(buffer.data(), size_t(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                pipeOpen = false;
            break;
        }
        // Whole messages, parsed here so the main thread only delivers.
        size_t start = 0;
        std::deque<Incoming> parsed;
        for (size_t end; (end = pending.find('\0', start)) != std::string::npos; start = end + 1) {
            Incoming in;
            try {
                in.message = ky::Json::parse(ky::StringRange(pending.data() + start, pending.data() + end));
            } catch (const std::exception& e) {
                in.error = e.what();
            }
            parsed.push_back(std::move(in));
        }
        pending.erase(0, start);
        if (!parsed.empty()) {
            std::lock_guard<std::mutex> guard(lock);
            for (Incoming& in : parsed)
                inbox.push_back(std::move(in));
            arrived.notify_all();
        }
    };
    for (;;) {
        pollfd fds[3] = {{pipeFd, POLLIN, 0}, {pidFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const nfds_t count = childAlive ? 3 : 1;
        if (!pipeOpen)
            fds[0].fd = -1;
        if (poll(fds, count, childAlive ? -1 : 0) < 0 && errno != EINTR)
            break;
        if (fds[0].revents)
            drain();
        if (count > 2 && fds[2].revents)
            break;
        // Tested before the closed pipe below, so when both show in one pass the real exit code is
        // kept.
        if (count > 1 && fds[1].revents) {
            childAlive = false;
            // Whatever it wrote before it ended is still in the socket.
            drain();
            siginfo_t si;
            std::memset(&si, 0, sizeof si);
            int rc;
            do
                rc = waitid(kPidfdIdType, id_t(pidFd), &si, WEXITED);
            while (rc < 0 && errno == EINTR);
            std::lock_guard<std::mutex> guard(lock);
            reaped = true;
            // An exit with code 3 gives 3; an end by signal gives -1.
            status = (rc == 0 && si.si_code == CLD_EXITED) ? si.si_status : -1;
            ended = true;
            arrived.notify_all();
            break;
        }
        if (!pipeOpen) {
            // The browser closed its pipe but lives on: it can take no more
            // commands, which ends it for us.
            std::lock_guard<std::mutex> guard(lock);
            // The child is not waited for here, so reaped stays false and the destructor does it.
            ended = true;
            status = -1;
            arrived.notify_all();
            break;
        }
    }
}

// Appends to out without clearing it. Since ended is set only after the last messages are queued,
// true means that nothing more will follow.
bool BrowserProcess::take(std::deque<Incoming>& out)
{
    std::lock_guard<std::mutex> guard(lock);
    while (!inbox.empty()) {
        out.push_back(std::move(inbox.front()));
        inbox.pop_front();
    }
    return ended;
}

// Also true once the browser has ended, even with an empty queue, so a waiting caller notices the
// end at once.
bool BrowserProcess::wait(int32_t timeoutMs)
{
    std::unique_lock<std::mutex> guard(lock);
    return arrived.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return !inbox.empty() || ended; });
}

// Reads 0 until the end is recorded, so it means something only after take has returned true.
int32_t BrowserProcess::exitCode() const
{
    std::lock_guard<std::mutex> guard(lock);
    return status;
}

bool runningAsRoot() { return geteuid() == 0; }

// The regular-file test matters because directories usually carry execute permission too.
bool isExecutable(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

int32_t createSegment(const std::string& name, uint64_t size, int32_t& error)
{
    error = 0;
    const int fd = memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        error = errno;
        return 0;
    }
    // The size must be set before the seals, which forbid any later change. The contents stay
    // writable. A 640 x 480 surface takes 640 * 480 * 4 = 1228800 bytes.
    if (ftruncate(fd, off_t(size)) != 0 || fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        error = errno;
        close(fd);
        return 0;
    }
    return fd;
}

uint64_t segmentSize(int32_t handle)
{
    struct stat st;
    if (handle <= 0 || fstat(handle, &st) != 0)
        return 0;
    return uint64_t(st.st_size);
}

// The mapping outlives the descriptor, so the handle may be closed while the view is in use.
// Release it with unmapSegment and the same size.
void* mapSegment(int32_t handle, uint64_t size, bool writable)
{
    if (handle <= 0 || size == 0)
        return nullptr;
    void* view = mmap(nullptr, size_t(size), writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, handle, 0);
    return view == MAP_FAILED ? nullptr : view;
}

void unmapSegment(void* view, uint64_t size)
{
    if (view)
        munmap(view, size_t(size));
}

// Handle 0 means none; skipping it also keeps standard input from being closed.
void closeSegment(int32_t handle)
{
    if (handle > 0)
        close(handle);
}

}  // namespace client::chromium
