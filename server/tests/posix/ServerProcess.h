// For tests: the built server program run as a child process, with its own
// user data folder and extra environment settings. A thread of its own reads
// standard output and standard error together as they come, so a chatty game
// never blocks on a full pipe, and the test waits on lines of it.
//
// Two forms of a run: ServerProcess, whose output is read under its lock, and
// ServerRun, the run tests' form, which may start under another program
// (prlimit --nofile=128 <server> ...), keeps what its last wait collected in
// `output`, and tells what the kernel says of the running process (its open
// descriptors). Folder is a TempFolder that writes files.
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

#include <gtest/gtest.h>

#include "cmake/TestPaths.h"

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

// 127.0.0.1 at `port` (0: the kernel's choice), for bind and connect.
inline sockaddr_in loopbackAddress(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A free loopback port below the kernel's ephemeral range (32768 up). A port
// the kernel hands out for a bind to 0 goes back to its pool once closed, and
// the next bind to 0 or outgoing connection of any other test may take it
// before this test's server binds it ("bind() of port 38109 failed:
// AddressInUse", seen with six sanitized runs side by side). One drawn from
// 20000-31999 is only ever taken by a test that drew the same number.
inline uint16_t freeLoopbackPort()
{
    static std::mt19937 draw(uint32_t(std::random_device{}()) ^ uint32_t(getpid()));
    static std::mutex drawing;
    std::lock_guard<std::mutex> hold(drawing);
    for (int tries = 0; tries < 500; ++tries) {
        const uint16_t port = uint16_t(20000 + draw() % 12000);
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0)
            break;
        sockaddr_in a = loopbackAddress(port);
        const bool free = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        if (free)
            return port;
    }
    // Nothing free there: the kernel's choice.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopbackAddress(0);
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
        std::vector<std::string> arguments{qvtest::serverProgram()};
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
        started = posix_spawn(&pid, qvtest::serverProgram().c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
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

// A TempFolder that writes files into itself.
class Folder : public TempFolder {
public:
    void write(const std::string& relative, const std::string& text) const
    {
        const std::filesystem::path file(path(relative));
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
};

inline uint16_t freePort() { return freeLoopbackPort(); }

inline bool acceptsOnLoopback(uint16_t port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopbackAddress(port);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// One run of the server. Output is standard output and standard error
// together, read as it comes by a thread of the run's own (so a program
// that logs much never blocks on a full pipe while the test does something
// else); `output` holds what the last wait or finish collected.
class ServerRun {
public:
    // `launcher` runs first with the server's path and arguments after its
    // own (prlimit --nofile=64 <server> ...); empty runs the server itself.
    ServerRun(const Folder& home, std::vector<std::string> arguments, std::vector<std::string> launcher = {})
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("XDG_DATA_HOME=", 0) != 0)
                env.emplace_back(*e);
        env.push_back("XDG_DATA_HOME=" + home.path("data"));
        arguments.insert(arguments.begin(), qvtest::serverProgram());
        arguments.insert(arguments.begin(), launcher.begin(), launcher.end());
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
        started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out = fds[0];
        reader = std::thread([this] { readOutput(); });
    }
    ~ServerRun()
    {
        if (started && !reaped) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (reader.joinable())
            reader.join();
        if (out >= 0)
            close(out);
    }
    ServerRun(const ServerRun&) = delete;
    ServerRun& operator=(const ServerRun&) = delete;

    // Reads until a line holding `text` has arrived; false at the end of
    // output. A program still silent about it after kHangBound is killed
    // (so the wait fails): the bound only keeps a hung build from hanging
    // the suite and is no timing.
    bool waitFor(const std::string& text)
    {
        std::unique_lock<std::mutex> lock(mutex);
        auto deadline = std::chrono::steady_clock::now() + kHangBound;
        for (;;) {
            if (!pending.empty())
                deadline = std::chrono::steady_clock::now() + kHangBound;
            output += pending;
            pending.clear();
            if (output.find(text) != std::string::npos)
                return true;
            if (ended)
                return false;
            if (arrived.wait_until(lock, deadline) == std::cv_status::timeout && !ended && pending.empty()) {
                output += "\n[killed by the test: no progress for " + std::to_string(kHangBound.count()) + " s]\n";
                kill(pid, SIGKILL);
                arrived.wait(lock, [this] { return ended; });
                output += pending;
                pending.clear();
                return false;
            }
        }
    }

    // Reads to the end and reaps: the exit code, -1 after a signal.
    int finish()
    {
        waitFor("\x01never");
        int status = 0;
        waitpid(pid, &status, 0);
        reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string commandLine() const
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The descriptors the process holds open now.
    int openDescriptors() const
    {
        std::error_code ec;
        int n = 0;
        for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
            ++n;
        return n;
    }

    // How many lines of the output so far hold `text`.
    int countLines(const std::string& text) const
    {
        int n = 0;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);)
            n += line.find(text) != std::string::npos;
        return n;
    }

    static constexpr std::chrono::seconds kHangBound{120};

    bool started = false;
    pid_t pid = -1;
    std::string output;

private:
    void readOutput()
    {
        for (;;) {
            char buffer[4096];
            const ssize_t n = read(out, buffer, sizeof buffer);
            std::lock_guard<std::mutex> lock(mutex);
            if (n > 0) {
                pending.append(buffer, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                ended = true;
                arrived.notify_all();
                return;
            }
            arrived.notify_all();
        }
    }

    int out = -1;
    bool reaped = false;
    std::thread reader;
    std::mutex mutex;
    std::condition_variable arrived;
    std::string pending;  // read, not yet in output; under mutex
    bool ended = false;   // under mutex
};

// Positions of the texts in the output, in the order given: -1 when absent.
inline std::vector<long> positions(const std::string& output, const std::vector<std::string>& texts)
{
    std::vector<long> at;
    for (const std::string& t : texts) {
        const size_t p = output.find(t);
        at.push_back(p == std::string::npos ? -1 : long(p));
    }
    return at;
}

// Every text is in the output, each after the one before it.
inline void expectInOrder(const std::string& output, const std::vector<std::string>& texts)
{
    const std::vector<long> at = positions(output, texts);
    for (size_t i = 0; i < at.size(); ++i) {
        EXPECT_GE(at[i], 0) << texts[i] << "\n" << output;
        if (i > 0) {
            EXPECT_LT(at[i - 1], at[i]) << texts[i] << "\n" << output;
        }
    }
}

// A headless run of the scripts in home's "scripts" folder.
inline std::vector<std::string> scriptedRun(const Folder& home, uint16_t port)
{
    return {"--headless", "--port=" + std::to_string(port), "--output-dir=" + home.path("out"),
            "--scripturl=" + home.path("scripts")};
}

}  // namespace servertest
