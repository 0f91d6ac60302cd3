/*
 * Sets up a script host's surroundings for tests: a fresh temporary directory mounted at "/", a
 * fake clock and a one-thread loader. Work posted to mainQueue runs on the caller's thread, inside
 * advance or finishLoads.
 */
#include "server/testing/ScriptTestHost.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>

#include "vorl/fs/MemoryFilesystemImpl.h"
#include "vorl/threads/ThreadPool.h"

ScriptTestHost::ScriptTestHost() : clock(ky::FakeAlarmClock::create())
{
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (int n = 0;; ++n) {
        auto candidate = base / ("qvscript-" + std::to_string(rd()) + "-" + std::to_string(n));
        // False means the name is already taken, so the loop tries another; other failures throw.
        if (std::filesystem::create_directory(candidate)) {
            root = candidate.string();
            break;
        }
    }
    fs = ky::Ref<vorl::Filesystem>(new vorl::MemoryFilesystemImpl(vorl::createNativeFilesystem(false)));
    fs->mount(root, "/", false);
    loader = std::make_unique<vorl::ThreadPool>(1, "QVLoaderPool");
}

ScriptTestHost::~ScriptTestHost()
{
    // The pool goes before the filesystem and directory its tasks may be reading.
    loader.reset();
    fs = nullptr;
    // With an error code, a failed removal cannot throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

void ScriptTestHost::writeFile(const std::string& relative, const std::string& bytes)
{
    const std::filesystem::path p = std::filesystem::path(root) / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

void ScriptTestHost::advance(double seconds)
{
    // The clock moves first, so work it queues runs in this same call.
    clock->advance(seconds);
    mainQueue.run();
}

void ScriptTestHost::finishLoads()
{
    // The pool has one thread: a task queued now runs after every read before it.
    std::promise<void> done;
    loader->enqueue([&done] { done.set_value(); });
    // Waiting also keeps done alive while the task holds a reference to it. Results the reads
    // posted to mainQueue are then run below.
    done.get_future().wait();
    mainQueue.run();
}

bool ScriptTestHost::readScript(const std::string& name, std::string& source)
{
    std::ifstream in(std::filesystem::path(root) / (name + ".js"), std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    source = text.str();
    return true;
}

ky::TaskQueue& ScriptTestHost::taskQueue() { return *loader; }
