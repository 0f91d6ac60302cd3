#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ky/Event.h"
#include "ky/Fatal.h"
#include "ky/Log.h"
#include "ky/SecretOptions.h"
#include "ky/Subprocess.h"
#include "ky/SubprocessLauncher.h"
#include "ky/WaitMinder.h"
#include "ky/WhenHandle.h"

extern char** environ;

namespace ky {
namespace {

// The libc wrapper's header is not C++-safe here; the system call is the same.
int openPidfd(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// waitid's id type for a pidfd; older libc headers do not name it.
constexpr idtype_t kPidfdIdType = static_cast<idtype_t>(3);

// The launcher's state, shared with every subprocess and reaper task so that
// they may outlive the launcher object.
struct LauncherShared {
    std::mutex mutex;  // before any event's or the minder's mutex, never after
    bool shuttingDown = false;
    WaitMinder* minder;        // not owned
    TaskQueue* reaperQueue;    // not owned
};

// One started child. Guarded by the launcher mutex, except exited (its own).
struct ProcessInfo {
    pid_t pid = 0;
    int pidfd = -1;  // -1 once reaped
    bool detached = false;
    std::int32_t exitCode = 0;  // valid once exited is set
    Event exited{false};
    std::unique_ptr<WhenHandle> exitWatch;

    bool reaped() const { return pidfd < 0; }
};

void reap(const std::shared_ptr<LauncherShared>& shared, const std::shared_ptr<ProcessInfo>& info) {
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (info->reaped())
        return;
    siginfo_t si;
    std::memset(&si, 0, sizeof si);
    int rc;
    do
        rc = waitid(kPidfdIdType, static_cast<id_t>(info->pidfd), &si, WEXITED);
    while (rc < 0 && errno == EINTR);
    info->exitCode = (rc == 0 && si.si_code == CLD_EXITED) ? si.si_status : -1;
    // A child ended by a signal says which: "exit code=-1" alone cannot
    // tell a crash from a kill.
    const bool signalled = rc == 0 && (si.si_code == CLD_KILLED || si.si_code == CLD_DUMPED);
    KY_LOG(Info) << "Subprocess " << info->pid << " reaped (exit code=" << info->exitCode
                 << (signalled ? ", signal " + std::to_string(si.si_status) : std::string()) << ")";
    // Non-persistent and delivered, so the minder no longer watches the pidfd;
    // dropping the registration first still keeps the order safe.
    info->exitWatch.reset();
    close(info->pidfd);
    info->pidfd = -1;
    info->exited.set(true);
}

class PosixSubprocess final : public Subprocess {
public:
    PosixSubprocess(std::shared_ptr<LauncherShared> shared, std::shared_ptr<ProcessInfo> info)
        : shared(std::move(shared)), info(std::move(info)) {}

    ~PosixSubprocess() override {
        std::shared_ptr<ProcessInfo> doomed;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (!info || info->reaped())
                return;
            ::kill(info->pid, SIGKILL);
            doomed = info;
        }
        doomed->exited.wait();  // the reaper needs the launcher mutex
    }

    bool status() override {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (!info)
            fatal("Subprocess::status() after Subprocess::detach()");
        return info->reaped();
    }

    std::unique_ptr<WhenHandle> whenExited(std::function<void(std::int32_t)> callback, TaskQueue& queue) override {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (!info)
            fatal("Subprocess::whenExited() after Subprocess::detach()");
        std::shared_ptr<ProcessInfo> record = info;
        return info->exited.whenSet([record, callback = std::move(callback)] { callback(record->exitCode); }, queue);
    }

    std::int32_t wait() override {
        std::shared_ptr<ProcessInfo> record;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (!info)
                fatal("Subprocess::wait() after Subprocess::detach()");
            record = info;
        }
        record->exited.wait();
        std::lock_guard<std::mutex> lock(shared->mutex);
        return record->exitCode;
    }

    void kill() override {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (!info)
            fatal("Subprocess::kill() after Subprocess::detach()");
        // Not reaped means the pid still names our child (a zombie at worst),
        // so the signal cannot reach a stranger that reused the number.
        if (!info->reaped())
            ::kill(info->pid, SIGKILL);
    }

    void detach() override {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (!info)
            return;
        info->detached = true;
        info.reset();
    }

private:
    std::shared_ptr<LauncherShared> shared;
    std::shared_ptr<ProcessInfo> info;  // null once detached
};

// Descriptors duplicated for the child, closed again once it is spawned.
struct DescriptorSet {
    int fds[3] = {-1, -1, -1};  // -1: the child gets /dev/null
    ~DescriptorSet() {
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
    }
};

bool isOpen(std::intptr_t fd) {
    return fd >= 0 && fd <= 0x7fffffff && fcntl(static_cast<int>(fd), F_GETFD) >= 0;
}

// Resolves stdin, stdout and stderr in that order. Each real source is
// duplicated above 2, so that placing one stream cannot clobber the source of
// another (a caller may hand stdout as the child's stdin). False when a
// redirection is unsupported or names no open descriptor.
bool resolveStreams(const SubprocessOptions& options, DescriptorSet& out) {
    const StreamRedirect* redirects[3] = {&options.standardInput, &options.standardOutput, &options.standardError};
    int sources[3] = {-1, -1, -1};
    for (int i = 0; i < 3; ++i) {
        const StreamRedirect& r = *redirects[i];
        switch (r.kind) {
        case StreamRedirect::Inherit:
            // A parent without this stream hands on none.
            sources[i] = isOpen(i) ? i : -1;
            break;
        case StreamRedirect::Descriptor:
        case StreamRedirect::NativeHandle:
            if (!isOpen(r.value))
                return false;
            sources[i] = static_cast<int>(r.value);
            break;
        case StreamRedirect::SameAsOutput:
            if (i != 2)
                return false;
            sources[i] = sources[1];
            break;
        case 5:
            return false;
        default:
            sources[i] = -1;
            break;
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (sources[i] < 0)
            continue;
        out.fds[i] = fcntl(sources[i], F_DUPFD_CLOEXEC, 3);
        if (out.fds[i] < 0)
            return false;
    }
    return true;
}

// posix_spawn's file actions and attributes, destroyed on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
};

class PosixSubprocessLauncher final : public SubprocessLauncher {
public:
    PosixSubprocessLauncher(WaitMinder& minder, TaskQueue& reaperQueue) {
        shared->minder = &minder;
        shared->reaperQueue = &reaperQueue;
    }

    ~PosixSubprocessLauncher() override {
        std::vector<std::shared_ptr<ProcessInfo>> dying;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->shuttingDown = true;
            for (const auto& info : children) {
                if (info->detached || info->reaped())
                    continue;
                ::kill(info->pid, SIGKILL);
                dying.push_back(info);
            }
        }
        for (const auto& info : dying)
            info->exited.wait();
    }

    std::unique_ptr<Subprocess> start(const SubprocessOptions& options) override {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->shuttingDown)
            fatal("SubprocessLauncher::start() called concurrently with SubprocessLauncher::~SubprocessLauncher()");

        DescriptorSet streams;
        if (!resolveStreams(options, streams))
            return nullptr;

        SpawnSetup setup;
        for (int i = 0; i < 3; ++i) {
            if (streams.fds[i] >= 0)
                posix_spawn_file_actions_adddup2(&setup.actions, streams.fds[i], i);
            else
                posix_spawn_file_actions_addopen(&setup.actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
        }
        // Exactly the three streams: nothing else of ours leaks into the child.
        posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
        // A clean signal state: ignored signals (SIGPIPE) and blocked masks of
        // our threads would otherwise survive the exec.
        sigset_t signals;
        sigemptyset(&signals);
        posix_spawnattr_setsigmask(&setup.attributes, &signals);
        sigfillset(&signals);
        posix_spawnattr_setsigdefault(&setup.attributes, &signals);
        posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        std::vector<std::string> args = options.arguments;
        if (args.empty())
            args.push_back(options.program);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        pid_t pid = 0;
        const int rc = posix_spawn(&pid, options.program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                                   environ);
        if (rc != 0) {
            KY_LOG(Error) << "posix_spawn failed, " << std::strerror(rc);
            return nullptr;
        }
        // A local server gets its online key on its command line: the log shows
        // it masked.
        const std::string commandLine = formatCommandLine(maskSecretArguments(args));
        KY_LOG(Info) << "Created subprocess " << pid << " from cmd line " << commandLine;

        // Not reaped yet, so the pid cannot have been reused: the pidfd is ours.
        const int pidfd = openPidfd(pid);
        if (pidfd < 0) {
            const int err = errno;
            if (err == ESRCH) {
                // Only when SIGCHLD is ignored: the kernel has already reaped
                // the child, its status is lost, and its pid may name a
                // stranger by now, so it must not be signalled.
                KY_LOG(Info) << "Subprocess " << pid << " reaped (exit code=-1)";
                auto gone = std::make_shared<ProcessInfo>();
                gone->pid = pid;
                gone->exitCode = -1;
                gone->exited.set(true);
                children.push_back(gone);
                return std::make_unique<PosixSubprocess>(shared, gone);
            }
            KY_LOG(Error) << "pidfd_open failed, " << std::strerror(err);
            ::kill(pid, SIGKILL);
            int ignored;
            while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
            }
            return nullptr;
        }

        auto info = std::make_shared<ProcessInfo>();
        info->pid = pid;
        info->pidfd = pidfd;
        children.push_back(info);
        std::shared_ptr<LauncherShared> state = shared;
        info->exitWatch = shared->minder->whenSignaled(
            pidfd, [state, info] { reap(state, info); }, *shared->reaperQueue, false);
        return std::make_unique<PosixSubprocess>(shared, info);
    }

private:
    std::shared_ptr<LauncherShared> shared = std::make_shared<LauncherShared>();
    std::vector<std::shared_ptr<ProcessInfo>> children;  // start order; kept until destruction
};

}  // namespace

std::unique_ptr<SubprocessLauncher> SubprocessLauncher::create(WaitMinder& minder, TaskQueue& reaperQueue) {
    return std::make_unique<PosixSubprocessLauncher>(minder, reaperQueue);
}

}  // namespace ky
