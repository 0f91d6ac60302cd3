// The real `server` program as a child process of a test, started from an
// argument vector (no shell), its output read as it comes, and a free
// loopback port for it to listen on.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace servertest {

namespace fs = std::filesystem;

// The kernel's choice of a free port, closed again for the server to take.
inline uint16_t freePort()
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

// The server program, its output read as it comes.
class ServerProcess {
public:
    ServerProcess(const fs::path& program, std::vector<std::string> args, const fs::path& home)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("XDG_DATA_HOME=", 0) != 0)
                env.emplace_back(*e);
        env.push_back("XDG_DATA_HOME=" + (home / "server-data").string());
        args.insert(args.begin(), program.string());
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        reader = std::thread([this, fd = fds[0]] {
            char buffer[4096];
            ssize_t n;
            while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
                if (n <= 0)
                    continue;
                std::lock_guard<std::mutex> hold(lock);
                output.append(buffer, size_t(n));
                grew.notify_all();
            }
            close(fd);
            std::lock_guard<std::mutex> hold(lock);
            ended = true;
            grew.notify_all();
        });
    }
    ~ServerProcess()
    {
        if (started) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (reader.joinable())
            reader.join();
    }
    bool has(const std::string& text)
    {
        std::lock_guard<std::mutex> hold(lock);
        return output.find(text) != std::string::npos;
    }
    // Until the output holds `text` (a two-minute guard against a hang).
    bool waitFor(const std::string& text)
    {
        std::unique_lock<std::mutex> hold(lock);
        return grew.wait_for(hold, std::chrono::minutes(2),
                             [&] { return ended || output.find(text) != std::string::npos; }) &&
               output.find(text) != std::string::npos;
    }
    std::string text()
    {
        std::lock_guard<std::mutex> hold(lock);
        return output;
    }

    bool started = false;

private:
    pid_t pid = -1;
    std::thread reader;
    std::mutex lock;
    std::condition_variable grew;
    std::string output;
    bool ended = false;
};

}  // namespace servertest
