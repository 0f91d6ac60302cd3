// ServerScriptEnv: the JavaScript host of the server's game rules. It owns one
// V8 isolate, keeps the table of named modules (native ones the server
// installs, source ones made from "/server-script/<name>.js"), gives every
// module its own context with the common globals ("global", "require", the
// four timer functions and the global modules), runs "main" and reports every
// script exception as one "Script error: " line.
//
//   ServerScriptEnv env(host);
//   env.installModule("console", std::make_unique<ConsoleModule>());
//   if (!env.runScript("main")) ...
//
// The engine itself (V8's platform and its one-time initialisation) is started
// by the first environment and lives until the process exits: V8 cannot be
// initialised again once disposed, and a process (a test program) may make
// one environment after another.
//
// Limits (ScriptLimits.h): a script call that runs past Limits::callSeconds
// is stopped ("Script error: ... ran past the script time limit ..."), and
// an interval whose call was stopped is cleared. V8's heap and the array
// buffers are held to Limits::memoryBytes; when the heap reaches it the
// scripts are stopped for good (every later call fails at once, unlogged)
// and the host hears of it once, from a task on its main-thread queue.
//
// Threads: main thread only. Every entry from the server's own code into
// script code goes through ServerScriptEnv::Scope, which takes the isolate's
// v8::Locker first. Timer and file callbacks arrive as tasks on the host's
// main-thread queue.
#pragma once

#include <v8.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "ky/Json.h"

class ScriptWatchdog;
struct ScriptMemory;
namespace ky {
class AlarmClock;
class IntervalAlarm;
class TaskQueue;
}  // namespace ky

class ServerScriptEnv {
public:
    // What the environment needs from its owner (the server game, or a test).
    class Host {
    public:
        // The source of module `name`; false, with `source` unchanged, when
        // there is none.
        virtual bool readScript(const std::string& name, std::string& source) = 0;
        // The clock the timers run on.
        virtual ky::AlarmClock& alarmClock() = 0;
        // Where timer and file callbacks are delivered; drained on the main thread.
        virtual ky::TaskQueue& mainThreadQueue() = 0;
        // The debugger port option, -1 when absent.
        virtual int32_t debugPort() = 0;
        // The scripts' memory reached its limit: they are stopped for good.
        // Once, from a task on mainThreadQueue().
        virtual void scriptMemoryExhausted() {}
        virtual ~Host();
    };

    // What the scripts may cost.
    struct Limits {
        // Seconds one script call may run (its native waits not counted);
        // 0 or less: no limit.
        double callSeconds = 10;
        // V8's heap and the live array buffers, bytes.
        uint64_t memoryBytes = uint64_t(1) << 30;
    };

    using ErrorHandler = std::function<void(v8::TryCatch&)>;

    // The base of every module. A global module's name is a global variable in
    // every module context made after it was installed.
    class Module {
    public:
        explicit Module(bool isGlobal) : isGlobal(isGlobal) {}
        Module(const Module&) = delete;
        Module& operator=(const Module&) = delete;
        // Once, before load, with a fresh empty object.
        virtual void init(ServerScriptEnv& env, v8::Isolate* isolate, v8::Local<v8::Object> exports) = 0;
        // Inside the module's own context. A module that fails calls onError
        // with the TryCatch of the failure and returns.
        virtual void load(const ErrorHandler& onError) = 0;
        // Empty stands for undefined.
        virtual v8::Local<v8::Value> exports(v8::Isolate* isolate) = 0;
        // Runs inside an entered environment (Scope).
        virtual ~Module();

        const bool isGlobal;
        v8::Global<v8::Context> context;
        v8::Global<v8::ObjectTemplate> globalTemplate;
    };

    // The one entry sequence into script: locker, isolate, handle scope, main
    // context; left in reverse order. Nests.
    class Scope {
    public:
        explicit Scope(ServerScriptEnv& env);
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

        v8::Isolate* isolate() const { return isolate_; }
        v8::Local<v8::Context> context() const { return context_; }

    private:
        // The outermost scope is one script call: the watchdog's clock runs
        // while it lives, inside the lock.
        struct Call {
            explicit Call(ServerScriptEnv& env) : env(env) { env.enterScope(); }
            ~Call() { env.leaveScope(); }
            ServerScriptEnv& env;
        };

        v8::Isolate* isolate_;
        v8::Locker locker;
        v8::Isolate::Scope isolateScope;
        v8::HandleScope handles;
        v8::Local<v8::Context> context_;
        v8::Context::Scope contextScope;
        Call call;
    };

    // Native work a script call waits for (a replay read or written whole):
    // its time is not the call's.
    class NativeWork {
    public:
        explicit NativeWork(ServerScriptEnv& env);
        ~NativeWork();
        NativeWork(const NativeWork&) = delete;
        NativeWork& operator=(const NativeWork&) = delete;

    private:
        ServerScriptEnv& env;
    };

    // Nesting deeper than this is not converted (null, one ERROR line): far
    // beyond any game configuration, well inside the native stack.
    static constexpr int kMaxConversionDepth = 256;

    // Starts the engine when this is the first environment of the process.
    // Throws std::runtime_error("Failed to find icudtl.dat") when the ICU data
    // file is not beside the program.
    explicit ServerScriptEnv(Host& host);  // the default limits
    ServerScriptEnv(Host& host, Limits limits);
    // Cancels the timers, deletes the modules, disposes of the isolate.
    ~ServerScriptEnv();
    ServerScriptEnv(const ServerScriptEnv&) = delete;
    ServerScriptEnv& operator=(const ServerScriptEnv&) = delete;

    // Registers `module` under `name` (deleting an older one) and loads it;
    // null, with the module gone, when its load failed.
    Module* installModule(const std::string& name, std::unique_ptr<Module> module);
    // Reads the script through the host and installs it as a source module of
    // the same name. False when there is no such script or it failed.
    bool runScript(const std::string& name);
    // Null when no module has that name.
    Module* findModule(const std::string& name);
    // One ERROR line: "Script error: <resource>:<line>:<column>: <stack>".
    void reportError(v8::TryCatch& tryCatch);
    // Calls a function with no arguments and the main global as receiver,
    // when the handle holds one; an exception goes to onError.
    void callFunction(const v8::Global<v8::Value>& function, const ErrorHandler& onError);
    // One line per frame: "<function> in <script> line <l>:<c>".
    static void writeStackTrace(v8::Local<v8::StackTrace> trace, std::ostream& out);

    // Script value to JSON and back, inside an entered environment. A cycle or
    // nesting past kMaxConversionDepth converts to null with one ERROR line per
    // call. A property getter that throws leaves its exception pending for the
    // caller's TryCatch and the conversion stops there.
    ky::Json jsonFromValue(v8::Local<v8::Value> value);
    v8::Local<v8::Value> valueFromJson(const ky::Json& value);

    // Timers (also what the script functions call). Ids count 1, 2, 3 ...
    // across both kinds.
    double setTimeout(v8::Local<v8::Function> function, double delayMs);
    double setInterval(v8::Local<v8::Function> function, double periodMs);
    void clearTimer(double id);

    Host& getHost() { return host; }
    const Limits& getLimits() const { return limits; }
    // The scripts were stopped for good (their memory ran out).
    bool halted() const { return halted_; }
    v8::Isolate* getIsolate() { return isolate; }
    v8::Local<v8::Context> mainContext() { return context.Get(isolate); }

    // The environment of the isolate that is running the current callback.
    static ServerScriptEnv& fromIsolate(v8::Isolate* isolate);

    struct TimerEvent;

private:
    class SourceModule;
    struct Accessors;

    void enterScope();
    void leaveScope();
    // V8's near-heap-limit callback: stops the scripts, once, and lends the
    // heap the room to unwind them.
    static size_t nearHeapLimit(void* data, size_t currentLimit, size_t initialLimit);
    static void afterCollection(v8::Isolate* isolate, v8::GCType type, v8::GCCallbackFlags flags, void* data);

    v8::Local<v8::ObjectTemplate> makeGlobalTemplate(bool withModules);
    void shadowBuiltins(v8::Local<v8::Context> ctx);
    void addModuleAccessor(v8::Local<v8::ObjectTemplate> tmpl, const std::string& name);
    double addTimer(v8::Local<v8::Function> function, double ms, bool repeat);

    Host& host;
    const Limits limits;
    std::unique_ptr<ScriptMemory> memory;             // outlives the allocator
    v8::ArrayBuffer::Allocator* allocator = nullptr;  // owned; outlives the isolate
    std::unique_ptr<ScriptWatchdog> watchdog;         // outlives the isolate
    int scopeDepth = 0;
    bool halted_ = false;
    bool callStopped = false;  // the running call was stopped by the watchdog
    v8::Isolate* isolate = nullptr;
    v8::Global<v8::Context> context;
    v8::Global<v8::ObjectTemplate> globalTemplate;
    v8::Global<v8::Function> requireFunction, setTimeoutFunction, setIntervalFunction, clearTimerFunction;
    std::unordered_map<std::string, std::unique_ptr<Module>> modules;
    double nextTimerId = 1.0;
    std::unordered_map<double, std::shared_ptr<TimerEvent>> timeouts, intervals;
};

// The program's own directory joined with "icudtl.dat": scanning back from the
// end, the first '/', '\\' or ':' ends the directory (a ':' stays in it, and
// so does a separator that is the first character or follows a ':').
std::string icuDataPathFor(const std::string& programPath);
