// An X server of a test's own (Xvfb, 320x240, its screen kept in a file the
// test reads as pixels) and the tools a test runs on it (xdotool), for the
// tests that play QV in a real window as a player would.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace xtest {

namespace fs = std::filesystem;

// Runs `arguments` (a program on the PATH first) with `display` as DISPLAY;
// its exit code and standard output.
struct ToolRun {
    int code = -1;
    std::string output;
};
inline ToolRun tool(const std::vector<std::string>& arguments, const std::string& display)
{
    ToolRun run;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return run;
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0)
            environment.emplace_back(*e);
    environment.push_back("DISPLAY=" + display);
    std::vector<std::string> args = arguments;
    std::vector<char*> argv, envp;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = 0;
    const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char buffer[4096];
    for (ssize_t n; started && (n = read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        run.output.append(buffer, size_t(n));
    }
    close(out[0]);
    int status = 0;
    if (started && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.code = WEXITSTATUS(status);
    return run;
}

// An X server of its own: the first free display, its screen as an XWD
// file in a folder of the test's.
class XServer {
public:
    explicit XServer(const std::string& folder)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        fs::create_directories(folder);
        screenFile = folder + "/Xvfb_screen0";
        // -displayfd: the server picks a free display and writes its number
        // there once it accepts clients.
        std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "320x240x24",
                                         "-fbdir", folder, "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The write end survives the exec as the descriptor named (a dup2
        // onto itself clears its close-on-exec flag).
        posix_spawn_file_actions_adddup2(&actions, fds[1], fds[1]);
        const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        posix_spawn_file_actions_adddup2(&actions, devnull, 2);
        started = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(devnull);
        close(fds[1]);
        std::string number;
        char c = 0;
        for (ssize_t n; started && (n = read(fds[0], &c, 1)) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || c == '\n')
                break;
            number += c;
        }
        close(fds[0]);
        if (!number.empty())
            display = ":" + number;
    }
    ~XServer()
    {
        if (started) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    using Rgb = std::array<int, 3>;
    // The screen as it is now (an XWD file: a header, a colour map, then
    // rows of 32-bit pixels); empty when unreadable.
    std::vector<Rgb> screen(int& width, int& height) const
    {
        std::ifstream in(screenFile, std::ios::binary);
        const std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto field = [&](size_t i) {
            const auto* p = reinterpret_cast<const unsigned char*>(d.data() + i * 4);
            return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
        };
        width = height = 0;
        if (d.size() < 100)
            return {};
        const size_t header = field(0), w = field(4), h = field(5), bitsPerPixel = field(11), rowBytes = field(12),
                     colours = field(19);
        const size_t start = header + colours * 12;
        if (bitsPerPixel != 32 || w == 0 || h == 0 || d.size() < start + h * rowBytes)
            return {};
        std::vector<Rgb> pixels(w * h);
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) {
                const auto* p = reinterpret_cast<const unsigned char*>(d.data() + start + y * rowBytes + x * 4);
                pixels[y * w + x] = {p[2], p[1], p[0]};
            }
        width = int(w);
        height = int(h);
        return pixels;
    }

    bool started = false;
    std::string display;

private:
    pid_t pid = 0;
    std::string screenFile;
};

}  // namespace xtest
