// The replay of a long stock game for the benchmarks: this build's server
// program (bench/../server/server) plays the stock rules on the stock system,
// two AI armies, --seed 4, to --time-limit 900, headless on the simulated
// clock, once; the file stays in <build>/bench/fixtures/ for the next runs
// (some 40 s to make). A stock game ends when a commander dies, before its
// 15-minute limit: seed 4 plays the longest of seeds 1-19 (10:11; seed 1,
// used before, 7:23, the others 7:03-9:14). The stock rules enable saves
// from the first tick, so the file is a save too, resumable at its end.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace stockreplay {

inline std::filesystem::path buildTree()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
}

// The replay's path, made first when missing; empty when the program is
// missing or did not end its game cleanly.
inline std::string fifteenMinutes()
{
    const std::filesystem::path folder = buildTree() / "bench" / "fixtures" / "stock15-seed4";
    const std::filesystem::path replay = folder / "replay.qvr.gz";
    if (std::filesystem::exists(replay))
        return replay.string();
    const std::string program = (buildTree() / "server" / "server").string();
    if (!std::filesystem::exists(program))
        return {};
    std::filesystem::create_directories(folder);
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    std::vector<std::string> args = {program,        "--headless",        "--no-waiting", "--no-players",
                                     "--seed",       "4",                 "--time-limit", "900",
                                     "--gameover-timeout", "0",           "--port",       std::to_string(ntohs(a.sin_port)),
                                     "--output-dir", folder.string()};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (folder / "server.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        !std::filesystem::exists(replay)) {
        std::filesystem::remove(replay);
        return {};
    }
    return replay.string();
}

}  // namespace stockreplay
