// The server program of the bench's own build tree, run as a child process
// for the benchmarks that measure the whole program: bench/.. holds
// server/server and its media/ copy. The program's output is discarded.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

inline std::filesystem::path serverProgram()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "server" / "server";
}

// A port nobody listens on now (another program may take it before the
// server binds it).
inline uint16_t freePort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t n = sizeof a;
    uint16_t port = 0;
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    if (s >= 0)
        close(s);
    return port;
}

// Starts the program with `arguments`; its pid, or -1.
inline pid_t spawnServer(std::vector<std::string> arguments)
{
    const std::string program = serverProgram().string();
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// Waits for the program to end: its exit code, -1 after a signal.
inline int waitForServer(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One default game to `seconds` of sim time (the stock rules, one small
// planet, --no-waiting): the program's wall seconds, or a negative number
// when it did not end cleanly. Tried again when the port was taken.
inline double playGame(int seconds, const std::vector<std::string>& extra = {})
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::vector<std::string> args = {"--headless",    "--no-waiting", "--no-players",       "--test-config",
                                         "--time-limit",  std::to_string(seconds), "--gameover-timeout", "0",
                                         "--port",        std::to_string(freePort())};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = spawnServer(args);
        if (pid < 0)
            return -1;
        const int code = waitForServer(pid);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (code == 0)
            return wall;
    }
    return -1;
}

// The descriptors a process holds open, and its resident memory in KiB.
inline int openDescriptors(pid_t pid)
{
    std::error_code ec;
    int n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

inline long residentKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// A connection to 127.0.0.1:port (blocking), or -1.
inline int connectLoopback(uint16_t port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        return s;
    if (s >= 0)
        close(s);
    return -1;
}

// Waits up to a minute for the program to take connections on `port`.
inline bool waitForPort(uint16_t port)
{
    for (int i = 0; i < 6000; ++i) {
        const int s = connectLoopback(port);
        if (s >= 0) {
            close(s);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace bench
