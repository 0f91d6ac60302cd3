/*
 * Gives scripts file reads, with a callback or blocking, and files that exist only in memory. A
 * read with a callback is recorded in pendingLoads, done by loadTask on the host's task queue, and
 * handed back through the main thread's queue to completeLoad, which calls the script. Tasks hold
 * a shared control block instead of the module: its mutex guards the owner pointer and the count
 * of running reads. The destructor clears the owner and waits for that count to reach zero, so a
 * late task finds no module to touch.
 */
#include "server/script/FileModule.h"

#include <sstream>
#include <stdexcept>
#include <vector>

#include "ky/Json.h"
#include "ky/Log.h"
#include "ky/StringUtil.h"
#include "ky/TaskQueue.h"
#include "vorl/fs/DirEntry.h"
#include "vorl/fs/File.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/fs/MemoryFilesystem.h"
#include "server/script/ScriptValues.h"

namespace {

// The names of a directory's entries, in listing order.
ky::Json listing(vorl::Filesystem& fs, const std::string& path)
{
    std::vector<vorl::DirEntry> entries;
    fs.list(path, entries, 0);
    ky::Json names = ky::Json::makeArray();
    for (const vorl::DirEntry& e : entries) {
        // Keeps the last path component, without trailing slashes: "/maps/duel/" gives "duel". A
        // path without any slash is taken whole.
        std::string_view p(e.path);
        while (p.size() > 1 && p.back() == '/')
            p.remove_suffix(1);
        const size_t slash = p.rfind('/');
        names.push_back(ky::Json(ky::StringRange(slash == std::string_view::npos ? p : p.substr(slash + 1))));
    }
    return names;
}

// The whole file, or false when it does not open.
bool readWhole(vorl::Filesystem& fs, const std::string& path, std::string& out)
{
    std::unique_ptr<vorl::File> file = fs.open(path, nullptr);
    if (!file)
        return false;
    // An empty file, or one that reports no size, still counts as opened: the result is true and
    // out stays as the caller passed it.
    const int64_t size = file->size();
    if (size > 0) {
        out.resize(size_t(size));
        int64_t got = 0;
        // A read may deliver less than asked for, so it is repeated until the size is reached or
        // nothing more comes. If a file of 10 bytes yields 4 and then 0, the resize below cuts the
        // text to those 4.
        while (got < size) {
            const int64_t n = file->read(out.data() + got, size - got);
            if (n <= 0)
                break;
            got += n;
        }
        out.resize(size_t(got));
    }
    return true;
}

// The memory filesystem keys a path by its lower-case text with backslashes
// as "/": the same folding decides what a script may not overlay.
bool isProtectedPath(const std::string& path)
{
    // Folding first makes "\Server-Script\a.js" compare as "/server-script/a.js", which is
    // protected.
    std::string key = ky::toLower(path);
    for (char& c : key)
        if (c == '\\')
            c = '/';
    return key.starts_with("/server-script/") || key.starts_with("/nomod/");
}

}  // namespace

FileModule::Host::~Host() = default;

struct FileModule::Callbacks {
    static FileModule& of(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        return *static_cast<FileModule*>(info.Data().As<v8::External>()->Value());
    }

    // Only queues the read and returns to the script; wrong parameters are logged, not thrown. The
    // callback's handle lives in the pending entry until completeLoad or the destructor resets it.
    static void load(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        FileModule& module = of(info);
        if (info.Length() < 2) {
            KY_LOG(Error) << "FileModule::js_load error: Not enough parameters";
            return;
        }
        if (!info[1]->IsFunction()) {
            KY_LOG(Error) << "FileModule::js_load error: Second parameter must be a callback";
            return;
        }
        auto pending = std::make_shared<PendingLoad>();
        pending->path = scriptString(info.GetIsolate(), info[0]);
        pending->callback.Reset(info.GetIsolate(), info[1].As<v8::Function>());
        module.pendingLoads.push_back(pending);
        // The stored position lets completeLoad erase this entry without a search. It must stay
        // valid while other loads are added and removed.
        pending->position = std::prev(module.pendingLoads.end());
        // The task captures the control block, not the module, because the module may be destroyed
        // before the task runs.
        module.host.taskQueue().enqueue(
            [control = module.control, pending] { FileModule::loadTask(control, pending); });
    }

    // Returns an array of names for a directory and the text for a file. A file that does not open
    // gives undefined without a log line, while an exception or a text too long for a script
    // string is logged as well.
    static void loadBlocking(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        FileModule& module = of(info);
        v8::Isolate* isolate = info.GetIsolate();
        if (info.Length() < 1) {
            KY_LOG(Error) << "FileModule::js_loadBlocking error: Not enough parameters";
            return;
        }
        const std::string path = scriptString(isolate, info[0]);
        try {
            ky::Ref<vorl::Filesystem> fs = module.host.filesystem();
            if (fs->isDirectory(path)) {
                v8::Local<v8::Value> names = module.env->valueFromJson(listing(*fs, path));
                if (!names.IsEmpty())
                    info.GetReturnValue().Set(names);
                return;
            }
            std::string data;
            v8::Local<v8::String> text;
            bool read = false;
            {
                ServerScriptEnv::NativeWork work(*module.env);  // a file read whole, perhaps from a slow disk
                read = readWhole(*fs, path, data);
            }
            if (!read)
                return;
            if (!makeScriptString(isolate, data, text)) {
                KY_LOG(Error) << "FileModule::js_loadBlocking error: " << path << " is too long for a script string";
                return;
            }
            info.GetReturnValue().Set(text);
        } catch (const std::exception& e) {
            KY_LOG(Error) << "FileModule::js_loadBlocking error: " << e.what();
        }
    }

    // A V8 call that comes back empty means a script exception is pending, so the function returns
    // at once. A bad entry is only logged and skipped, and the remaining ones are still mounted.
    static void mountOne(vorl::MemoryFilesystem& memory, v8::Isolate* isolate, v8::Local<v8::Context> context,
                         v8::Local<v8::Object> files)
    {
        v8::Local<v8::Array> keys;
        if (!files->GetPropertyNames(context).ToLocal(&keys))
            return;
        for (uint32_t i = 0; i < keys->Length(); ++i) {
            v8::Local<v8::Value> key, value;
            if (!keys->Get(context, i).ToLocal(&key))
                return;
            // V8 hands over array-index keys as numbers, so an object like {0: "x"} ends up here.
            if (!key->IsString()) {
                KY_LOG(Error) << "FileModule::js_mountMemoryFiles: Array item key must be a string";
                continue;
            }
            if (!files->Get(context, key).ToLocal(&value))
                return;
            const std::string path = scriptUtf8(isolate, key.As<v8::String>());
            // Only the value false itself suppresses a file. An empty string mounts an empty file,
            // and null or 0 is refused as a wrong type.
            const bool suppress = value->IsFalse();
            if (!value->IsString() && !suppress) {
                KY_LOG(Error) << "FileModule::js_mountMemoryFiles: File item value must be a string (for file "
                                 "contents) or false (to suppress the file)";
                continue;
            }
            // Tested before the branch on suppress, so a protected path can be neither replaced
            // nor hidden.
            if (isProtectedPath(path)) {
                KY_LOG(Error) << "FileModule::js_mountMemoryFiles: " << ky::escaped(path)
                              << " is the server's own; memory files may not lie under /server-script/ or /nomod/";
                continue;
            }
            // Caught per entry, so that one path the filesystem rejects does not keep the rest
            // from being mounted.
            try {
                if (suppress) {
                    memory.suppressFile(path);
                } else {
                    const std::string bytes = scriptUtf8(isolate, value.As<v8::String>());
                    memory.mountMemoryFile(path, bytes.data(), bytes.size());
                }
            } catch (const std::exception& e) {
                KY_LOG(Error) << "FileModule::js_mountMemoryFiles: " << ky::escaped(path) << ": " << e.what();
            }
        }
    }

    static void mountMemoryFiles(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        FileModule& module = of(info);
        v8::Isolate* isolate = info.GetIsolate();
        v8::Local<v8::Context> context = isolate->GetCurrentContext();
        if (info.Length() < 1) {
            KY_LOG(Error) << "FileModule::js_mountMemoryFiles error: Not enough parameters";
            return;
        }
        ky::Ref<vorl::Filesystem> fs = module.host.filesystem();
        vorl::MemoryFilesystem* memory = fs ? fs->asMemoryFilesystem() : nullptr;
        if (!memory) {
            KY_LOG(Error) << "FileModule::js_mountMemoryFiles: Platform Filesystem is not a MemoryFilesystem; "
                             "memory files are not supported";
            return;
        }
        // The objects are collected before any is mounted: if reading an array item throws, the
        // function returns with nothing changed.
        std::vector<v8::Local<v8::Object>> objects;
        // An array is an object as well, so this test has to come first.
        if (info[0]->IsArray()) {
            v8::Local<v8::Array> items = info[0].As<v8::Array>();
            for (uint32_t i = 0; i < items->Length(); ++i) {
                v8::Local<v8::Value> item;
                if (!items->Get(context, i).ToLocal(&item))
                    return;
                if (item->IsObject())
                    objects.push_back(item.As<v8::Object>());
                else
                    KY_LOG(Error) << "FileModule::js_mountMemoryFiles: Array item must be an object";
            }
        } else if (info[0]->IsObject()) {
            objects.push_back(info[0].As<v8::Object>());
        } else {
            KY_LOG(Error) << "FileModule::js_mountMemoryFiles: Argument must be an object or array of objects";
            return;
        }
        for (v8::Local<v8::Object>& files : objects)
            mountOne(*memory, isolate, context, files);
    }

    static void unmountAllMemoryFiles(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        ky::Ref<vorl::Filesystem> fs = of(info).host.filesystem();
        vorl::MemoryFilesystem* memory = fs ? fs->asMemoryFilesystem() : nullptr;
        if (!memory) {
            KY_LOG(Error) << "ClientGame::fileUnmountAllMemoryFiles: Platform Filesystem is not a "
                             "MemoryFilesystem; memory files are not supported";
            return;
        }
        memory->unmountAllMemoryFiles();
    }
};

// The owner is set here and cleared only in the destructor; between the two a task may reach the
// module through it while holding the mutex.
FileModule::FileModule(Host& host) : Module(true), host(host), control(std::make_shared<ControlBlock>())
{
    control->owner = this;
}

FileModule::~FileModule()
{
    {
        // Clearing the owner first makes tasks that have not started return early, and keeps
        // running ones from posting a result. The wait then lets running reads finish, since they
        // still use the filesystem taken from the host.
        std::unique_lock<std::mutex> lock(control->mutex);
        control->owner = nullptr;
        control->idle.wait(lock, [this] { return control->inFlight == 0; });
    }
    // A result already posted to the main queue can keep its entry alive beyond this point.
    // Resetting the callback here releases the script function with the module, not with that last
    // reference.
    for (auto& pending : pendingLoads)
        pending->callback.Reset();
    pendingLoads.clear();
    exportsObject.Reset();
}

void FileModule::init(ServerScriptEnv& env, v8::Isolate* isolate, v8::Local<v8::Object> offered)
{
    this->env = &env;
    this->isolate = isolate;
    exportsObject.Reset(isolate, offered);
}

void FileModule::load(const ServerScriptEnv::ErrorHandler& onError)
{
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::TryCatch tryCatch(isolate);
    v8::Local<v8::External> self = v8::External::New(isolate, this);
    v8::Local<v8::Object> object = v8::Object::New(isolate);
    const struct {
        const char* name;
        v8::FunctionCallback callback;
    } functions[] = {{"load", Callbacks::load},
                     {"loadBlocking", Callbacks::loadBlocking},
                     {"mountMemoryFiles", Callbacks::mountMemoryFiles},
                     {"unmountAllMemoryFiles", Callbacks::unmountAllMemoryFiles}};
    for (const auto& f : functions) {
        v8::Local<v8::Function> fn;
        v8::Local<v8::String> key;
        // An exception and a refused property are treated alike: the error is reported and the
        // object offered in init stays exported.
        if (!v8::Function::New(context, f.callback, self).ToLocal(&fn) || !makeScriptString(isolate, f.name, key) ||
            !object->Set(context, key, fn).FromMaybe(false)) {
            onError(tryCatch);
            return;
        }
    }
    exportsObject.Reset(isolate, object);
}

// Runs on the task queue and touches the module only under the control block's mutex. The read
// itself happens without the lock, so a slow file does not block other loads at the mutex.
void FileModule::loadTask(std::shared_ptr<ControlBlock> control, std::shared_ptr<PendingLoad> pending)
{
    ky::Ref<vorl::Filesystem> fs;
    ky::TaskQueue* mainQueue = nullptr;
    {
        std::lock_guard<std::mutex> lock(control->mutex);
        if (!control->owner)
            return;
        // All that the task needs from the module is fetched here, in the same locked section that
        // raises the count. From then on the destructor waits for this task.
        fs = control->owner->host.filesystem();
        mainQueue = &control->owner->env->getHost().mainThreadQueue();
        ++control->inFlight;
    }
    try {
        // A directory arrives as JSON text, such as ["a.txt","b"], whereas loadBlocking returns a
        // real array.
        if (fs->isDirectory(pending->path)) {
            std::ostringstream text;
            listing(*fs, pending->path).write(text);
            pending->data = text.str();
        } else if (!readWhole(*fs, pending->path, pending->data)) {
            // The callback is still called, with an empty string, so a script using load cannot
            // tell a missing file from an empty one.
            pending->data.clear();
        }
    } catch (const std::exception& e) {
        // A malformed or unmounted path reads as nothing, like a missing one.
        pending->data.clear();
        KY_LOG(Error) << "FileModule::js_load error: " << pending->path << ": " << e.what();
    }
    std::lock_guard<std::mutex> lock(control->mutex);
    // Lowered under the mutex the destructor waits with, so the wakeup cannot be lost between its
    // test and its sleep.
    if (--control->inFlight == 0)
        control->idle.notify_all();
    // Posting happens with the mutex still held: while the owner is set, the destructor cannot
    // have passed its first step, so the queue pointer taken earlier is still good.
    if (control->owner)
        mainQueue->enqueue([control, pending] {
            FileModule* owner;
            {
                // The owner is read again because the module may have gone while the result sat in
                // the queue. The lock ends before completeLoad, so script code never runs under
                // the mutex. This relies on the module being destroyed on the thread that runs
                // this queue.
                std::lock_guard<std::mutex> lock(control->mutex);
                owner = control->owner;
            }
            if (owner)
                owner->completeLoad(pending);
        });
    // Dropped explicitly while the lock is held. The destructor needs the mutex to return from its
    // wait, so this reference to the filesystem is gone before the module is; left to the end of
    // the function, it would be released after the lock.
    fs = nullptr;
}

void FileModule::completeLoad(const std::shared_ptr<PendingLoad>& pending)
{
    // Dropped already (the module is going): nothing to call.
    if (pending->callback.IsEmpty())
        return;
    // This is called from a queue and not from a script, so it has to enter the environment itself
    // before it makes any handle.
    ServerScriptEnv::Scope scope(*env);
    v8::Local<v8::String> text;
    if (!makeScriptString(isolate, pending->data, text)) {
        KY_LOG(Error) << "FileModule::js_load error: " << pending->path << " is too long for a script string";
        text = v8::String::Empty(isolate);
    }
    {
        // No script frame above could catch an exception from the callback, so it goes to the
        // environment's error report. The entry is removed afterwards in either case.
        v8::TryCatch tryCatch(isolate);
        v8::Local<v8::Value> args[] = {text};
        v8::Local<v8::Function> callback = pending->callback.Get(isolate);
        if (callback->Call(scope.context(), scope.context()->Global(), 1, args).IsEmpty())
            env->reportError(tryCatch);
    }
    pending->callback.Reset();
    // Erased after the call, which may itself have started further loads. The caller's shared
    // pointer keeps the entry alive through this line.
    pendingLoads.erase(pending->position);
}
