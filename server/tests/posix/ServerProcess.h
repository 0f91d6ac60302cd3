// For tests: the built server program run as a child process, with its own
// user data folder and extra environment settings. A thread of its own reads
// standard output and standard error together as they come, so a chatty game
// never blocks on a full pipe, and the test waits on lines of it.
//
// The file that includes this names QV_SERVER_PROGRAM (server/CMakeLists.txt
// defines it for that file).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace servertest {

// A folder of its own under the temporary folder, removed with everything in it.
class TempFolder {
public:
    explicit TempFolder(const std::string& stem = "qvserver")
        : root(std::filesystem::temp_directory_path() / (stem + "-" + std::to_string(std::random_device()())))
    {
        std::filesystem::create_directories(root);
    }
    ~TempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string path(const std::string& relative = "") const { return (root / relative).string(); }

private:
    std::filesystem::path root;
};

// A port the kernel just handed out on 127.0.0.1 and took back.
inline uint16_t freeLoopbackPort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

class ServerProcess {
public:
    // `environment` entries ("NAME=value") are added to this process's own;
    // XDG_DATA_HOME becomes `dataHome`.
    ServerProcess(const std::string& dataHome, const std::vector<std::string>& options,
                  const std::vector<std::string>& environment = {})
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("XDG_DATA_HOME=", 0) != 0)
                env.emplace_back(*e);
        env.push_back("XDG_DATA_HOME=" + dataHome);
        env.insert(env.end(), environment.begin(), environment.end());
        std::vector<std::string> arguments{std::string(QV_SERVER_PROGRAM)};
        arguments.insert(arguments.end(), options.begin(), options.end());
        std::vector<char*> argv, envp;
        for (std::string& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        started = posix_spawn(&pid, QV_SERVER_PROGRAM, &actions, nullptr, argv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        reader = std::thread([this, fd = fds[0]] {
            char buffer[4096];
            for (;;) {
                const ssize_t n = read(fd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR)
                    continue;
                std::lock_guard<std::mutex> guard(mutex);
                if (n <= 0) {
                    ended = true;
                    changed.notify_all();
                    break;
                }
                output_.append(buffer, size_t(n));
                changed.notify_all();
            }
            close(fd);
        });
    }
    ~ServerProcess()
    {
        if (started && !reaped) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (reader.joinable())
            reader.join();
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Until the output holds `text`; false once the output ended without it.
    // The bound (10 minutes) only keeps a hung build from hanging the suite.
    bool waitFor(const std::string& text)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::minutes(10), [&] {
            return output_.find(text) != std::string::npos || ended;
        }) && output_.find(text) != std::string::npos;
    }
    bool outputHolds(const std::string& text)
    {
        std::lock_guard<std::mutex> guard(mutex);
        return output_.find(text) != std::string::npos;
    }

    // The exit code once the program ended and its output closed; -1 after
    // a signal.
    int finish()
    {
        if (!reaped) {
            int status = 0;
            waitpid(pid, &status, 0);
            reaped = true;
            signalled = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (reader.joinable())
            reader.join();
        return exitCode;
    }
    // Whether the program has ended (reaps it then).
    bool exited()
    {
        if (reaped)
            return true;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != pid)
            return false;
        reaped = true;
        signalled = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    }

    std::string output()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return output_;
    }

    bool started = false;
    pid_t pid = -1;
    int signalled = 0;  // the signal that ended it, 0 for none
    int exitCode = -1;  // as exited() found it

private:
    std::thread reader;
    std::mutex mutex;
    std::condition_variable changed;
    std::string output_;
    bool ended = false;
    bool reaped = false;
};

}  // namespace servertest
