// For tests: a script environment's host on real parts. Scripts are the
// files "<name>.js" of a folder the test fills; the timers run on a fake
// alarm clock that moves only when told; the file module reads through a
// memory filesystem over the native one, with the test's folder mounted at
// "/", on a one-thread loader pool like the server's.
//
//   ScriptTestHost host;
//   host.writeScript("main", "console.log('up')");
//   ServerScriptEnv env(host);
//   env.runScript("main");
//   host.advance(0.5);  // due timers fire, queued callbacks run
//
// Threads: the test's thread is the main thread. Destroy the environment
// before the host.
#pragma once

#include <memory>
#include <string>

#include "ky/FakeAlarmClock.h"
#include "ky/Ref.h"
#include "vorl/fs/Filesystem.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "server/script/FileModule.h"
#include "server/script/ServerScriptEnv.h"

namespace vorl {
class ThreadPool;
}

class ScriptTestHost : public ServerScriptEnv::Host, public FileModule::Host {
public:
    ScriptTestHost();
    ~ScriptTestHost() override;

    // Writes <folder>/<relative>, making its folders.
    void writeFile(const std::string& relative, const std::string& bytes);
    void writeScript(const std::string& name, const std::string& source) { writeFile(name + ".js", source); }
    const std::string& folder() const { return root; }

    // Runs the main-thread tasks queued so far, and those they queue.
    void runMainThread() { mainQueue.run(); }
    // Moves the clock, then runs what became due.
    void advance(double seconds);
    // Waits until every read queued on the loader pool so far has ended,
    // then runs the main-thread tasks.
    void finishLoads();

    bool readScript(const std::string& name, std::string& source) override;
    ky::AlarmClock& alarmClock() override { return *clock; }
    ky::TaskQueue& mainThreadQueue() override { return mainQueue; }
    int32_t debugPort() override { return port; }
    ky::TaskQueue& taskQueue() override;
    ky::Ref<vorl::Filesystem> filesystem() override { return fs; }

    int32_t port = -1;

private:
    std::string root;
    std::unique_ptr<ky::FakeAlarmClock> clock;
    ky::ThreadSafeTaskQueue mainQueue;
    ky::Ref<vorl::Filesystem> fs;
    std::unique_ptr<vorl::ThreadPool> loader;
};
