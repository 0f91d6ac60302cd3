// The QV program run as a child process: a home folder of its own (user
// data, configuration, the disk audio driver's file), SDL's offscreen video
// driver over Mesa and a 320×240 window, its standard input a pipe (the
// console), its standard output and error read together.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"

extern char** environ;

namespace qvtest {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it.
class Folder {
public:
    Folder() : root(fs::temp_directory_path() / ("qvclient-" + std::to_string(std::random_device()())))
    {
        fs::create_directories(root);
    }
    ~Folder()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    std::string path(const std::string& relative = "") const { return (root / relative).string(); }
    void write(const std::string& relative, const std::string& text) const
    {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative, std::ios::binary) << text;
    }
    std::string read(const std::string& relative) const
    {
        std::ifstream in(root / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    fs::path root;
};

// The user data folder QV uses under a home: XDG_DATA_HOME/<name>.
inline std::string userData(const Folder& home) { return home.path("data/Quorvant"); }

class QvRun {
public:
    // `program` defaults to the built QV; `env` entries ("NAME=value") are
    // added to (or replace) the child's environment.
    // Without `console` the child's standard input is closed.
    QvRun(const Folder& home, std::vector<std::string> arguments, const std::string& program = qvtest::clientProgram(),
          const std::vector<std::string>& env = {}, bool console = true)
    {
        // A small window: the offscreen driver renders on the CPU.
        if (!fs::exists(home.path("data/Quorvant/window_settings.json")))
            home.write("data/Quorvant/window_settings.json",
                       "{\"fullscreen\":false,\"maximized\":false,\"display\":0,\"size\":{\"width\":320,\"height\":240}}\n");
        int out[2], in[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> vars = {"XDG_DATA_HOME=" + home.path("data"), "XDG_CONFIG_HOME=" + home.path("config"),
                                         "SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=disk",
                                         "SDL_DISKAUDIOFILE=" + home.path("audio.raw")};
        vars.insert(vars.end(), env.begin(), env.end());
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            bool replaced = false;
            for (const std::string& v : vars)
                replaced |= entry.compare(0, v.find('=') + 1, v, 0, v.find('=') + 1) == 0;
            if (!replaced)
                environment.push_back(entry);
        }
        environment.insert(environment.end(), vars.begin(), vars.end());
        arguments.insert(arguments.begin(), program);
        std::vector<char*> argv, envp;
        for (std::string& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (console)
            posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        else
            posix_spawn_file_actions_addclose(&actions, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(in[0]);
        output_ = out[0];
        input = in[1];
    }
    ~QvRun()
    {
        if (started && !reaped) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (output_ >= 0)
            close(output_);
        if (input >= 0)
            close(input);
    }
    QvRun(const QvRun&) = delete;
    QvRun& operator=(const QvRun&) = delete;

    // Reads until `text` has been written; false when the output ends first,
    // or after two minutes (a guard against a hung child, not a timing).
    bool waitFor(const std::string& text)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (output.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readSome(int(left.count())))
                return false;
        }
        return true;
    }
    // One console line.
    void send(const std::string& line)
    {
        const std::string text = line + "\n";
        if (input >= 0 && write(input, text.data(), text.size()) < 0)
            closeInput();
    }
    // Ctrl+C: an orderly exit.
    void interrupt()
    {
        if (started && !reaped)
            kill(pid, SIGINT);
    }
    void closeInput()
    {
        if (input >= 0)
            close(input);
        input = -1;
    }
    // Closes the console, reads to the end and reaps: the exit code, -1
    // after a signal.
    int finish()
    {
        closeInput();
        while (readSome(120000)) {
        }
        int status = 0;
        waitpid(pid, &status, 0);
        reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    bool started = false;
    std::string output;

private:
    bool readSome(int timeoutMs)
    {
        pollfd p{output_, POLLIN, 0};
        const int ready = poll(&p, 1, timeoutMs);
        if (ready <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = read(output_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            return true;
        if (n <= 0)
            return false;
        output.append(buffer, size_t(n));
        return true;
    }

    pid_t pid = 0;
    int output_ = -1;
    int input = -1;
    bool reaped = false;
};

}  // namespace qvtest
