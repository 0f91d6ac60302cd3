// Fixtures of the engine tests: a private user environment (XDG folders and
// PATH in a fresh temp directory), a log capture, and a simulated loop clock.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "vorl/platform/sdl/SDLPlatform.h"
#include "vorl/tests/LogCapture.h"

namespace vorl::enginetest {

// Points HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and PATH into a fresh temp
// directory for the fixture's life, so no test touches the real user's files.
class UserEnvironment {
public:
    UserEnvironment()
    {
        std::random_device rd;
        root = std::filesystem::temp_directory_path() / ("qvengine-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(root / "data");
        std::filesystem::create_directories(root / "config");
        std::filesystem::create_directories(root / "bin");
        save("HOME");
        save("XDG_DATA_HOME");
        save("XDG_CONFIG_HOME");
        save("PATH");
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("PATH", (root / "bin").c_str(), 1);
    }
    ~UserEnvironment()
    {
        for (auto& [name, value, had] : saved) {
            if (had)
                setenv(name.c_str(), value.c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    UserEnvironment(const UserEnvironment&) = delete;
    UserEnvironment& operator=(const UserEnvironment&) = delete;

    std::string path(const std::string& relative = "") const { return (root / relative).string(); }
    // Where a platform named `application` keeps its files.
    std::string dataDir(const std::string& application) const { return path("data/" + application); }

private:
    struct Saved {
        std::string name;
        std::string value;
        bool had;
    };
    void save(const char* name)
    {
        const char* v = std::getenv(name);
        saved.push_back({name, v ? v : "", v != nullptr});
    }

    std::filesystem::path root;
    std::vector<Saved> saved;
};

using vorl::test::LogCapture;

// Time moves only when the loop waits, yields, or a test game says so.
class FakeLoopClock : public LoopClock {
public:
    double now() override { return float(time); }
    bool waitForEvent(int32_t timeoutMs) override
    {
        waits.push_back(timeoutMs);
        time += timeoutMs / 1000.0;
        return false;
    }
    void yield() override { ++yields; }
    void start() override { time = 0; }

    void advance(double seconds) { time += seconds; }

    double time = 0;
    std::vector<int32_t> waits;
    int yields = 0;
};

}  // namespace vorl::enginetest
