// FileModule: the global module "file": server scripts read files and
// directory listings of the virtual filesystem, in the background ("load",
// with a callback) or at once ("loadBlocking"), and lay memory files over it
// or hide files ("mountMemoryFiles", "unmountAllMemoryFiles").
//
// A listing reaches "load"'s callback as the compact JSON text of the names
// and "loadBlocking"'s caller as an array; a path that does not open gives the
// empty string or undefined. Memory files may not be laid over the server's
// own code ("/server-script/") or its certificate file ("/nomod/").
//
// Threads: script functions, completions and the destructor on the main
// thread; reading on the host's task queue, which touches no script value and
// shares only the control block. The destructor waits for a read in progress
// and drops the callbacks of loads still pending, unrun.
#pragma once

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "ky/Ref.h"
#include "vorl/fs/Filesystem.h"
#include "server/script/ServerScriptEnv.h"

namespace ky {
class TaskQueue;
}

class FileModule : public ServerScriptEnv::Module {
public:
    class Host {
    public:
        // Where reading runs (the server's one-thread loader pool).
        virtual ky::TaskQueue& taskQueue() = 0;
        virtual ky::Ref<vorl::Filesystem> filesystem() = 0;
        virtual ~Host();
    };

    explicit FileModule(Host& host);
    ~FileModule() override;

    void init(ServerScriptEnv& env, v8::Isolate* isolate, v8::Local<v8::Object> offered) override;
    void load(const ServerScriptEnv::ErrorHandler& onError) override;
    v8::Local<v8::Value> exports(v8::Isolate* isolate) override { return exportsObject.Get(isolate); }

private:
    struct Callbacks;
    struct ControlBlock {
        std::mutex mutex;
        FileModule* owner = nullptr;  // cleared by the destructor; guarded by mutex
        int inFlight = 0;             // load tasks reading now; guarded by mutex
        std::condition_variable idle;
    };
    struct PendingLoad {
        std::string path;
        v8::Global<v8::Function> callback;
        std::string data;  // written by the load task, read by the completion
        std::list<std::shared_ptr<PendingLoad>>::iterator position;
    };

    static void loadTask(std::shared_ptr<ControlBlock> control, std::shared_ptr<PendingLoad> pending);
    void completeLoad(const std::shared_ptr<PendingLoad>& pending);

    Host& host;
    std::shared_ptr<ControlBlock> control;
    ServerScriptEnv* env = nullptr;
    v8::Isolate* isolate = nullptr;
    v8::Global<v8::Object> exportsObject;
    std::list<std::shared_ptr<PendingLoad>> pendingLoads;
};
