/*
 * Runs the server's scripts in one V8 isolate: it starts the engine, loads each module into a
 * context of its own and drives timers from the host's alarm clock. Calls into scripts go through
 * a Scope, which locks and enters the isolate and, at the outermost level, starts the watchdog's
 * time limit. A script reaches other modules through "require" or through global accessors, and
 * both look in the one table of modules. Running out of memory halts the scripts for good, while
 * running out of time stops only the current call. Timers and modules must be gone before the
 * isolate is disposed, and the isolate before its allocator and watchdog.
 */
#include "server/script/ServerScriptEnv.h"

#include <libplatform/libplatform.h>

#include <cstdlib>
#include <mutex>
#include <ostream>
#include <stdexcept>

#include "ky/AlarmClock.h"
#include "ky/Fatal.h"
#include "ky/Log.h"
#include "ky/NativeFile.h"
#include "ky/Path.h"
#include "ky/SpecialDir.h"
#include "ky/WhenHandle.h"
#include "server/script/ScriptLimits.h"
#include "server/script/ScriptValues.h"

namespace {

// The engine is process-wide: V8 refuses a second initialisation after
// V8::Dispose, so the first environment starts it and the process's exit
// shuts it down. Both under engineMutex.
std::mutex engineMutex;
// Non-null also means that the engine is running; startEngine and shutDownEngine both test it.
v8::Platform* enginePlatform = nullptr;  // owned; freed at exit
// Counts environments from startEngine to leaveEngine, so that shutDownEngine can tell whether an
// isolate may still exist.
int liveEnvironments = 0;

void shutDownEngine()
{
    std::lock_guard<std::mutex> lock(engineMutex);
    // An environment still alive (a program that exits from inside one) keeps
    // the engine: disposing under it would crash the exit.
    if (!enginePlatform || liveEnvironments > 0)
        return;
    // V8 uses the platform until it is disposed itself, so the platform object is deleted last.
    v8::V8::Dispose();
    v8::V8::DisposePlatform();
    delete enginePlatform;
    enginePlatform = nullptr;
}

void startEngine(const std::string& icuPath)
{
    std::lock_guard<std::mutex> lock(engineMutex);
    // Counted before the early return, so that the second and later environments are included too.
    ++liveEnvironments;
    if (enginePlatform)
        return;
    // The system's ICU serves V8; the call is kept so that an engine built
    // with a data file of its own reads it.
    v8::V8::InitializeICU(icuPath.c_str());
    std::unique_ptr<v8::Platform> platform = v8::platform::NewDefaultPlatform();
    v8::V8::InitializePlatform(platform.get());
    if (!v8::V8::Initialize())
        ky::fatal("V8 failed to initialise");
    // Ownership passes to the global only once V8 runs. The exit handler is registered just once,
    // since later calls return above.
    enginePlatform = platform.release();
    std::atexit(shutDownEngine);
}

void leaveEngine()
{
    std::lock_guard<std::mutex> lock(engineMutex);
    --liveEnvironments;
}

// For the short fixed names in this file only: a string that cannot be made ends the process.
// Names that come from scripts or modules go through makeScriptString, which can fail.
v8::Local<v8::String> name(v8::Isolate* isolate, const char* text)
{
    return v8::String::NewFromUtf8(isolate, text, v8::NewStringType::kInternalized).ToLocalChecked();
}

}  // namespace

// The getters and functions the global templates hand out.
struct ServerScriptEnv::Accessors {
    static void global(v8::Local<v8::String>, const v8::PropertyCallbackInfo<v8::Value>& info)
    {
        // Module contexts each have a global object of their own, so the answer depends on which
        // context is running.
        v8::Local<v8::Context> current = info.GetIsolate()->GetCurrentContext();
        if (!current.IsEmpty())
            info.GetReturnValue().Set(current->Global());
    }

    static void function(v8::Local<v8::String>, const v8::PropertyCallbackInfo<v8::Value>& info)
    {
        ServerScriptEnv& env = fromIsolate(info.GetIsolate());
        // The number is a slot chosen in makeGlobalTemplate; this array must keep the order in
        // which the constructor fills the same four handles.
        const int which = info.Data().As<v8::Int32>()->Value();
        const v8::Global<v8::Function>* kept[] = {&env.requireFunction, &env.setTimeoutFunction,
                                                  &env.setIntervalFunction, &env.clearTimerFunction};
        info.GetReturnValue().Set(kept[which]->Get(info.GetIsolate()));
    }

    // The module is looked up by its name at each read and never bound to the accessor, so a
    // module removed after a failed load reads as undefined instead of leaving a stale pointer.
    static void module(v8::Local<v8::String> property, const v8::PropertyCallbackInfo<v8::Value>& info)
    {
        v8::Isolate* isolate = info.GetIsolate();
        ServerScriptEnv& env = fromIsolate(isolate);
        Module* m = env.findModule(scriptUtf8(isolate, property));
        if (!m)
            return;
        v8::Local<v8::Value> exports = m->exports(isolate);
        if (!exports.IsEmpty())
            info.GetReturnValue().Set(exports);
    }

    // Object::SetAccessor wants a getter that takes a Name, the template's one that takes a
    // String; the keys registered here are strings, so the cast holds.
    static void moduleByName(v8::Local<v8::Name> property, const v8::PropertyCallbackInfo<v8::Value>& info)
    {
        module(property.As<v8::String>(), info);
    }

    // Returns the module's exports, loading its script on first use. A refused name, a script that
    // cannot be read and a failed load all give the caller undefined, not an exception.
    static void require(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        if (info.Length() < 1)
            return;
        v8::Isolate* isolate = info.GetIsolate();
        ServerScriptEnv& env = fromIsolate(isolate);
        // A symbol has no implicit string conversion, so it is turned away before scriptString.
        if (info[0]->IsSymbol()) {
            KY_LOG(Error) << "require: a module name must have a string form";
            return;
        }
        const std::string moduleName = scriptString(isolate, info[0]);
        // Names are file names under "/server-script/": nothing may climb out
        // of it or name another root.
        if (moduleName.find("..") != std::string::npos || moduleName.find('\\') != std::string::npos ||
            (!moduleName.empty() && moduleName[0] == '/')) {
            KY_LOG(Error) << "require: refused module name \"" << ky::escaped(moduleName)
                          << "\": names may not hold \"..\" or \"\\\" or begin with \"/\"";
            return;
        }
        // A module already in the table is not run again, even when it is still loading: if a
        // requires b and b requires a, b gets the exports a has at that moment.
        Module* m = env.findModule(moduleName);
        if (!m && env.runScript(moduleName))
            m = env.findModule(moduleName);
        if (!m)
            return;
        v8::Local<v8::Value> exports = m->exports(isolate);
        if (!exports.IsEmpty())
            info.GetReturnValue().Set(exports);
    }

    static void setTimer(const v8::FunctionCallbackInfo<v8::Value>& info, bool repeat)
    {
        if (info.Length() < 1 || !info[0]->IsFunction())
            return;
        // A missing delay or one that is not a number counts as 0, so setTimeout(f, "100") is due
        // at once.
        const double ms = info.Length() >= 2 && info[1]->IsNumber() ? info[1].As<v8::Number>()->Value() : 0.0;
        ServerScriptEnv& env = fromIsolate(info.GetIsolate());
        const double id = env.addTimer(info[0].As<v8::Function>(), ms, repeat);
        info.GetReturnValue().Set(id);
    }
    static void setTimeout(const v8::FunctionCallbackInfo<v8::Value>& info) { setTimer(info, false); }
    static void setInterval(const v8::FunctionCallbackInfo<v8::Value>& info) { setTimer(info, true); }

    static void clearTimer(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        if (info.Length() < 1 || !info[0]->IsNumber())
            return;
        fromIsolate(info.GetIsolate()).clearTimer(info[0].As<v8::Number>()->Value());
    }
};

// One timeout or interval. Shared by the environment's table and the alarm's
// delivered task; only the main thread touches it.
struct ServerScriptEnv::TimerEvent : std::enable_shared_from_this<ServerScriptEnv::TimerEvent> {
    double id = 0;
    bool repeat = false;
    v8::Global<v8::Function> function;
    std::unique_ptr<ky::IntervalAlarm> alarm;  // empty once cleared or, for a timeout, run

    void cancel()
    {
        function.Reset();
        alarm.reset();
    }

    void fire(ServerScriptEnv& env)
    {
        // Cleared (or the environment gone) after the alarm was delivered.
        if (!alarm)
            return;
        // clearTimer takes the timer out of its table, which may drop the last other reference
        // while fire is still running.
        std::shared_ptr<TimerEvent> keep = shared_from_this();  // the call may clear this timer
        Scope scope(env);
        v8::Isolate* isolate = scope.isolate();
        bool stopped = false;
        {
            v8::TryCatch tryCatch(isolate);
            v8::Local<v8::Function> f = function.Get(isolate);
            if (f->Call(scope.context(), scope.context()->Global(), 0, nullptr).IsEmpty()) {
                // Read inside the block, because the TryCatch that knows about the termination
                // ends with it.
                stopped = tryCatch.HasTerminated();
                env.reportError(tryCatch);
            }
        }
        // A timeout is finished however its call ended. If the callback cleared it already,
        // cancelling and erasing once more change nothing.
        if (!repeat) {
            cancel();
            env.timeouts.erase(id);
        } else if (stopped && alarm && !env.halted()) {
            // An interval whose call ran past the time limit would freeze the
            // game again at every period.
            KY_LOG(Error) << "Script error: the interval " << id << " was stopped and is cleared";
            cancel();
            env.intervals.erase(id);
        } else if (alarm) {
            // Reached only by an interval that was neither cleared during its call nor dropped
            // above; it is rearmed after the callback has returned.
            alarm->rearm();
        }
    }
};

// A module made from script text. Its exports start as the fresh object given to init and, after
// load, are whatever the script left in the global "exports".
class ServerScriptEnv::SourceModule : public ServerScriptEnv::Module {
public:
    SourceModule(std::string name, std::string source)
        : Module(false), moduleName(std::move(name)), source(std::move(source)) {}

    void init(ServerScriptEnv&, v8::Isolate* isolate, v8::Local<v8::Object> fresh) override
    {
        this->isolate = isolate;
        exportsValue.Reset(isolate, fresh);
    }

    void load(const ErrorHandler& onError) override
    {
        v8::Local<v8::Context> ctx = isolate->GetCurrentContext();
        v8::Local<v8::Object> global = ctx->Global();
        v8::TryCatch tryCatch(isolate);
        v8::Local<v8::String> text, resource;
        v8::Local<v8::Script> script;
        v8::Local<v8::Value> result, exportsNow;
        // In a source module, module and global are the global object itself.
        const bool ok =
            global->Set(ctx, name(isolate, "module"), global).FromMaybe(false) &&
            global->Set(ctx, name(isolate, "exports"), exportsValue.Get(isolate)).FromMaybe(false) &&
            makeScriptString(isolate, source, text) && makeScriptString(isolate, moduleName, resource) &&
            [&] {
                // Made inside the lambda, which runs only after makeScriptString has filled
                // "resource"; outside it the name would still be an empty handle.
                v8::ScriptOrigin origin(isolate, resource);
                return v8::Script::Compile(ctx, text, &origin).ToLocal(&script);
            }();
        // The text is released whether or not it compiled, so load can do its work only once.
        std::string().swap(source);
        // Reading "exports" back is what makes "module.exports = f" work: module is the global
        // object, so the assignment replaces the global "exports".
        if (!ok || !script->Run(ctx).ToLocal(&result) ||
            !global->Get(ctx, name(isolate, "exports")).ToLocal(&exportsNow)) {
            // The handler takes this module out of the table, so nothing but the return may
            // follow.
            onError(tryCatch);
            return;
        }
        exportsValue.Reset(isolate, exportsNow);
    }

    v8::Local<v8::Value> exports(v8::Isolate* isolate) override { return exportsValue.Get(isolate); }

private:
    v8::Isolate* isolate = nullptr;
    std::string moduleName;
    std::string source;  // emptied once compiled
    v8::Global<v8::Value> exportsValue;
};

ServerScriptEnv::Host::~Host() = default;

ServerScriptEnv::Module::~Module()
{
    context.Reset();
    globalTemplate.Reset();
}

// The order matters: the isolate must be locked and entered before a handle is made, and the
// handle scope must exist before the context's local handle. The call is counted last, when
// everything is in place.
ServerScriptEnv::Scope::Scope(ServerScriptEnv& env)
    : isolate_(env.isolate), locker(isolate_), isolateScope(isolate_), handles(isolate_),
      context_(env.context.Get(isolate_)), contextScope(context_), call(env)
{
}

// Suspends the script time limit while native code works on a script's behalf, so that slow native
// work is not charged to the script.
ServerScriptEnv::NativeWork::NativeWork(ServerScriptEnv& env) : env(env)
{
    if (env.watchdog)
        env.watchdog->pause();
}

ServerScriptEnv::NativeWork::~NativeWork()
{
    if (env.watchdog)
        env.watchdog->resume();
}

void ServerScriptEnv::enterScope()
{
    // Scopes nest when a script calls native code that calls scripts again. Only the outermost one
    // starts the time limit, so the inner calls share its budget.
    if (scopeDepth++ != 0)
        return;
    callStopped = false;
    if (watchdog)
        watchdog->enter();
    // Stopped for good: the call fails as soon as it runs script code.
    if (halted_)
        isolate->TerminateExecution();
}

void ServerScriptEnv::leaveScope()
{
    if (--scopeDepth != 0)
        return;
    // The watchdog is left before the condition below is tested, so that this happens on every way
    // out.
    const bool stopped = watchdog && watchdog->leave();
    // The termination has unwound every script frame of this call; the next
    // call starts afresh (or, once halted, is terminated again on entry).
    if (stopped || halted_ || isolate->IsExecutionTerminating())
        isolate->CancelTerminateExecution();
}

// V8 calls this from inside the heap's own work, so it runs no script: it marks the environment
// halted, asks for termination and leaves the rest to a main-thread task. A limit of 536870912
// bytes is logged as 512 MiB, and the value returned for it is 576 MiB. If the limit is neared
// again it grows by another 64 MiB, without a second log line or task.
size_t ServerScriptEnv::nearHeapLimit(void* data, size_t currentLimit, size_t)
{
    auto* env = static_cast<ServerScriptEnv*>(data);
    if (!env->halted_) {
        env->halted_ = true;
        KY_LOG(Error) << "Script error: the scripts' memory reached its limit of " << (env->limits.memoryBytes >> 20)
                      << " MiB (--script-heap-limit): the scripts are stopped";
        env->isolate->TerminateExecution();
        Host* host = &env->host;  // outlives the environment and its tasks
        host->mainThreadQueue().enqueue([host] { host->scriptMemoryExhausted(); });
    }
    // Room for the stopped call to unwind and its garbage to be collected;
    // no script runs again to fill it.
    return currentLimit + (size_t(64) << 20);
}

void ServerScriptEnv::afterCollection(v8::Isolate* isolate, v8::GCType, v8::GCCallbackFlags, void* data)
{
    v8::HeapStatistics stats;
    isolate->GetHeapStatistics(&stats);
    // Only the number itself is shared, with no other data depending on its order, so a relaxed
    // store is enough.
    static_cast<ServerScriptEnv*>(data)->memory->heapBytes.store(stats.used_heap_size(), std::memory_order_relaxed);
}

// Replaces the program's file name with icudtl.dat. "/usr/bin/server" gives the directory
// "/usr/bin", "/server" gives "/", "C:\server.exe" gives "C:\" and "C:server.exe" gives "C:". A
// path without any separator gives an empty directory.
std::string icuDataPathFor(const std::string& programPath)
{
    size_t dirLength = 0;
    for (size_t i = programPath.size(); i > 0; --i) {
        const char c = programPath[i - 1];
        if (c == '/' || c == '\\' || c == ':') {
            dirLength = i - 1;
            // A ':' (a drive) stays, and so does a root separator.
            if (c == ':' || i - 1 == 0 || programPath[i - 2] == ':')
                dirLength = i;
            break;
        }
    }
    return ky::joinNativePath(ky::StringRange(programPath.data(), dirLength), "icudtl.dat");
}

ServerScriptEnv::ServerScriptEnv(Host& host) : ServerScriptEnv(host, Limits{}) {}

ServerScriptEnv::ServerScriptEnv(Host& host, Limits limits) : host(host), limits(limits)
{
    modules.max_load_factor(1.0f);
    timeouts.max_load_factor(1.0f);
    intervals.max_load_factor(1.0f);

    const std::string icuPath = icuDataPathFor(ky::executablePath());
    KY_LOG(Info) << "Initializing V8 with " << icuPath;
    // ICU is the system's; the file beside the program is our own check that
    // the program was installed whole.
    if (!ky::fileExists(icuPath)) {
        KY_LOG(Error) << "Failed to find icudtl.dat. Chaos will ensue.";
        // Thrown before startEngine has counted this environment. The destructor does not run
        // after a failed constructor, so a count raised earlier would never come down.
        throw std::runtime_error("Failed to find icudtl.dat");
    }
    startEngine(icuPath);

    v8::Isolate::CreateParams params;
    // The allocator keeps its count in this object, and afterCollection writes the heap's size
    // there too, so it must exist before the isolate.
    memory = std::make_unique<ScriptMemory>(limits.memoryBytes);
    allocator = newCountingAllocator(*memory);
    params.array_buffer_allocator = allocator;
    // The heap's own limit; past it the near-heap-limit callback stops the
    // scripts instead of V8 ending the process.
    params.constraints.ConfigureDefaultsFromHeapSize(0, size_t(limits.memoryBytes));
    isolate = v8::Isolate::New(params);
    // Slot 0 is how fromIsolate gets back here. It is set before any script callback can run,
    // because those callbacks rely on it.
    isolate->SetData(0, this);
    isolate->AddNearHeapLimitCallback(&ServerScriptEnv::nearHeapLimit, this);
    isolate->AddGCEpilogueCallback(&ServerScriptEnv::afterCollection, this);
    watchdog = std::make_unique<ScriptWatchdog>(isolate, limits.callSeconds);

    v8::Locker locker(isolate);
    v8::Isolate::Scope isolateScope(isolate);
    v8::HandleScope handles(isolate);

    const int32_t port = host.debugPort();
    if (port > 0)
        KY_LOG(Info) << "Enabling v8 debugger on port " << port;  // no debugger service is started

    // No module exists yet, so the main context gets only "global", "require" and the timer
    // functions.
    v8::Local<v8::ObjectTemplate> tmpl = makeGlobalTemplate(false);
    globalTemplate.Reset(isolate, tmpl);
    v8::Local<v8::Context> ctx = v8::Context::New(isolate, nullptr, tmpl);
    if (ctx.IsEmpty())
        ky::fatal("V8 could not create the main script context");
    context.Reset(isolate, ctx);
    v8::Context::Scope contextScope(ctx);

    const v8::FunctionCallback callbacks[] = {Accessors::require, Accessors::setTimeout, Accessors::setInterval,
                                              Accessors::clearTimer};
    v8::Global<v8::Function>* kept[] = {&requireFunction, &setTimeoutFunction, &setIntervalFunction,
                                        &clearTimerFunction};
    // The functions are made once, in the main context, and handed to every module context through
    // Accessors::function. The order of both arrays defines the slot numbers.
    for (int i = 0; i < 4; ++i) {
        v8::Local<v8::Function> f;
        if (!v8::FunctionTemplate::New(isolate, callbacks[i])->GetFunction(ctx).ToLocal(&f))
            ky::fatal("V8 could not create the global script functions");
        kept[i]->Reset(isolate, f);
    }
}

ServerScriptEnv::~ServerScriptEnv()
{
    {
        Scope scope(*this);
        // A timer's task may already be waiting in the main-thread queue with a pointer to this
        // environment. Cancelling empties the alarm, and fire returns on an empty alarm before it
        // uses that pointer.
        for (auto& [id, timer] : timeouts)
            timer->cancel();
        timeouts.clear();
        for (auto& [id, timer] : intervals)
            timer->cancel();
        intervals.clear();
        // A module's destructor may still run script-facing clean-up.
        while (!modules.empty()) {
            // The module leaves the table before it is destroyed, so a destructor that looks
            // modules up never meets a half-destroyed entry.
            std::unique_ptr<Module> m = std::move(modules.begin()->second);
            modules.erase(modules.begin());
            m.reset();
        }
    }
    {
        // A second block, because the Scope above still needed the main context. Handles must be
        // released under the lock and before the isolate is disposed.
        v8::Locker locker(isolate);
        context.Reset();
        globalTemplate.Reset();
        requireFunction.Reset();
        setTimeoutFunction.Reset();
        setIntervalFunction.Reset();
        clearTimerFunction.Reset();
    }
    isolate->Dispose();
    // After the isolate: an interrupt it still held names the watchdog.
    watchdog.reset();
    // Disposing the isolate frees the array buffers still left through this allocator, so it must
    // outlive the isolate.
    delete allocator;
    leaveEngine();
}

ServerScriptEnv& ServerScriptEnv::fromIsolate(v8::Isolate* isolate)
{
    return *static_cast<ServerScriptEnv*>(isolate->GetData(0));
}

v8::Local<v8::ObjectTemplate> ServerScriptEnv::makeGlobalTemplate(bool withModules)
{
    v8::Local<v8::ObjectTemplate> tmpl = v8::ObjectTemplate::New(isolate);
    tmpl->SetAccessor(name(isolate, "global"), Accessors::global);
    const char* const functions[] = {"require", "setTimeout", "setInterval", "clearTimeout", "clearInterval"};
    const int slot[] = {0, 1, 2, 3, 3};  // both clear functions are one
    for (int i = 0; i < 5; ++i)
        tmpl->SetAccessor(name(isolate, functions[i]), Accessors::function, nullptr,
                          v8::Int32::New(isolate, slot[i]));
    // Includes the global modules installed so far; later ones are added to the kept templates by
    // installModule.
    if (withModules)
        for (auto& [moduleName, m] : modules)
            if (m->isGlobal)
                addModuleAccessor(tmpl, moduleName);
    return tmpl;
}

void ServerScriptEnv::addModuleAccessor(v8::Local<v8::ObjectTemplate> tmpl, const std::string& moduleName)
{
    v8::Local<v8::String> key;
    if (makeScriptString(isolate, moduleName, key))
        tmpl->SetAccessor(key, Accessors::module);
}

// The engine puts builtins of its own on every global ("console"), over the
// template's accessors: a global module of the same name takes the place back.
void ServerScriptEnv::shadowBuiltins(v8::Local<v8::Context> ctx)
{
    v8::Local<v8::Object> global = ctx->Global();
    for (auto& [moduleName, m] : modules) {
        v8::Local<v8::String> key;
        if (!m->isGlobal || !makeScriptString(isolate, moduleName, key))
            continue;
        // True means that the template's accessor is still in place. A failed query counts as true
        // as well, which leaves the property alone.
        if (global->HasRealNamedCallbackProperty(ctx, key).FromMaybe(true))
            continue;
        // The builtin must go before the accessor can take the name; if the engine refuses the
        // deletion, the builtin stays.
        if (global->Delete(ctx, key).FromMaybe(false))
            global->SetAccessor(ctx, key, Accessors::moduleByName).FromMaybe(false);
    }
}

ServerScriptEnv::Module* ServerScriptEnv::findModule(const std::string& moduleName)
{
    auto it = modules.find(moduleName);
    return it == modules.end() ? nullptr : it->second.get();
}

// Initialises the module, enters it in the table, gives it a context and loads it there. Returns
// null when the context or the load fails, and the module is then out of the table again. The
// pointer returned is owned by the table.
ServerScriptEnv::Module* ServerScriptEnv::installModule(const std::string& moduleName, std::unique_ptr<Module> module)
{
    Scope scope(*this);
    Module* m = module.get();
    m->init(*this, isolate, v8::Object::New(isolate));
    // Entered before load, so that modules requiring each other in a circle find this one. A
    // module already under the name is destroyed and replaced.
    modules[moduleName] = std::move(module);

    v8::Local<v8::ObjectTemplate> tmpl = makeGlobalTemplate(true);
    m->globalTemplate.Reset(isolate, tmpl);
    std::unique_ptr<Module> failed;  // a module whose load failed dies after its load returns
    // Compares the pointer as well as the name, because the entry may have been replaced while the
    // module was loading.
    auto remove = [&] {
        auto it = modules.find(moduleName);
        if (it != modules.end() && it->second.get() == m) {
            failed = std::move(it->second);
            modules.erase(it);
        }
    };
    v8::Local<v8::Context> ctx = v8::Context::New(isolate, nullptr, tmpl);
    if (ctx.IsEmpty()) {
        KY_LOG(Error) << "Script error: no context could be made for module " << ky::escaped(moduleName);
        remove();
        return nullptr;
    }
    // V8 lets contexts with equal tokens use each other's objects. Without this, exports made in
    // one module's context would be out of reach in another's.
    ctx->SetSecurityToken(scope.context()->GetSecurityToken());
    shadowBuiltins(ctx);
    m->context.Reset(isolate, ctx);
    bool loadFailed = false;
    {
        v8::Context::Scope moduleScope(ctx);
        // The handler runs while load is still on the stack, so it parks the module in "failed"
        // instead of destroying it. "failed" is declared after the scope and so dies before it,
        // with the isolate still entered.
        m->load([&](v8::TryCatch& tryCatch) {
            loadFailed = true;
            reportError(tryCatch);
            remove();
        });
    }
    if (loadFailed)
        return nullptr;
    // Templates shape only contexts made later; those made already keep
    // the globals they had.
    if (m->isGlobal)
        for (auto& [otherName, other] : modules)
            if (other.get() != m && !other->globalTemplate.IsEmpty())
                addModuleAccessor(other->globalTemplate.Get(isolate), moduleName);
    return m;
}

// False covers both a script the host could not read and one whose load failed; require treats
// them alike.
bool ServerScriptEnv::runScript(const std::string& moduleName)
{
    std::string source;
    if (!host.readScript(moduleName, source))
        return false;
    return installModule(moduleName, std::make_unique<SourceModule>(moduleName, std::move(source))) != nullptr;
}

void ServerScriptEnv::reportError(v8::TryCatch& tryCatch)
{
    // A termination is not an ordinary exception and has no message of its own, so it is handled
    // before any message is read.
    if (tryCatch.HasTerminated()) {
        // The scripts' memory ran out: said once, when it happened.
        if (halted_)
            return;
        // Every frame of a stopped call unwinds through a catch; one line.
        if (callStopped)
            return;
        // Cleared by enterScope at the next outermost call, so each stopped call gets its own
        // line.
        callStopped = true;
        KY_LOG(Error) << "Script error: " << ky::escaped(watchdog ? watchdog->stoppedAt() : std::string())
                      << ": the call ran past the script time limit of " << (watchdog ? watchdog->limitSeconds() : 0)
                      << " s (--script-time-limit) and was stopped";
        return;
    }
    // Building the report creates handles of its own, which are released here and not left to the
    // caller's scope.
    v8::HandleScope handles(isolate);
    v8::Local<v8::Context> ctx = isolate->GetCurrentContext();
    std::string resource = "<unknown>";
    int line = 0, column = 0;
    v8::Local<v8::Message> message = tryCatch.Message();
    if (!message.IsEmpty()) {
        v8::Local<v8::Value> scriptName = message->GetScriptResourceName();
        if (!scriptName.IsEmpty() && !scriptName->IsUndefined())
            resource = scriptString(isolate, scriptName);
        // V8 counts lines from 1 but columns from 0, so an error at the very start of a script
        // "rules" is logged as rules:1:0. A place that cannot be found is given as 0.
        line = message->GetLineNumber(ctx).FromMaybe(0);
        column = message->GetStartColumn(ctx).FromMaybe(0);
    }
    std::string text;
    v8::Local<v8::Value> stack;
    if (tryCatch.StackTrace(ctx).ToLocal(&stack) && stack->IsString())
        text = scriptString(isolate, stack);
    else if (tryCatch.HasCaught())
        text = scriptString(isolate, tryCatch.Exception());  // a thrown primitive carries no stack
    else
        text = "the engine refused the operation without an exception";
    KY_LOG(Error) << "Script error: " << ky::escaped(resource) << ':' << line << ':' << column << ": "
                  << ky::escaped(text);
}

// Calls with no arguments and the global object as "this". An empty handle or a value that is not
// a function is ignored, and with an empty onError an exception is dropped silently.
void ServerScriptEnv::callFunction(const v8::Global<v8::Value>& function, const ErrorHandler& onError)
{
    if (function.IsEmpty())
        return;
    Scope scope(*this);
    v8::Local<v8::Value> value = function.Get(isolate);
    if (!value->IsFunction())
        return;
    v8::TryCatch tryCatch(isolate);
    if (value.As<v8::Function>()->Call(scope.context(), scope.context()->Global(), 0, nullptr).IsEmpty() && onError)
        onError(tryCatch);
}

void ServerScriptEnv::writeStackTrace(v8::Local<v8::StackTrace> trace, std::ostream& out)
{
    if (trace.IsEmpty())
        return;
    // The caller must already have entered the isolate and opened a handle scope, because none is
    // opened here.
    v8::Isolate* isolate = v8::Isolate::GetCurrent();
    for (int i = 0; i < trace->GetFrameCount(); ++i) {
        v8::Local<v8::StackFrame> frame = trace->GetFrame(isolate, uint32_t(i));
        v8::Local<v8::String> fn = frame->GetFunctionName();
        v8::Local<v8::String> script = frame->GetScriptName();
        out << (fn.IsEmpty() || fn->Length() == 0 ? std::string("<unknown>") : scriptUtf8(isolate, fn)) << " in "
            << (script.IsEmpty() ? std::string("<native code>") : scriptUtf8(isolate, script)) << " line "
            << frame->GetLineNumber() << ':' << frame->GetColumn() << '\n';
    }
}

double ServerScriptEnv::addTimer(v8::Local<v8::Function> function, double ms, bool repeat)
{
    // Shared because the table and the alarm's task both hold the timer: the task may run after
    // clearTimer has emptied the table's entry.
    auto timer = std::make_shared<TimerEvent>();
    timer->id = nextTimerId;
    timer->repeat = repeat;
    timer->function.Reset(isolate, function);
    ky::Task deliver = [timer, env = this] { timer->fire(*env); };
    ky::AlarmClock& clock = host.alarmClock();
    // Scripts give milliseconds and the clock takes seconds, so 250 becomes 0.25. The task is
    // delivered through the main-thread queue, so it cannot run before the timer is in its table
    // below.
    timer->alarm = repeat ? clock.alarmEvery(ms / 1000.0, std::move(deliver), host.mainThreadQueue())
                          : clock.alarmAfter(ms / 1000.0, std::move(deliver), host.mainThreadQueue());
    // Timeouts and intervals draw from one counter, so an id is found in at most one of the two
    // tables. That is why one function can serve both clearTimeout and clearInterval.
    nextTimerId += 1.0;
    (repeat ? intervals : timeouts)[timer->id] = timer;
    return timer->id;
}

double ServerScriptEnv::setTimeout(v8::Local<v8::Function> function, double delayMs)
{
    return addTimer(function, delayMs, false);
}

double ServerScriptEnv::setInterval(v8::Local<v8::Function> function, double periodMs)
{
    return addTimer(function, periodMs, true);
}

void ServerScriptEnv::clearTimer(double id)
{
    // An id that is unknown, already cleared or belongs to a timeout that has run is in neither
    // table, and nothing happens.
    for (auto* table : {&timeouts, &intervals}) {
        auto it = table->find(id);
        if (it != table->end()) {
            std::shared_ptr<TimerEvent> keep = it->second;  // the callback may be clearing its own timer
            keep->cancel();
            table->erase(it);
        }
    }
}
