/*
 * Builds a script object whose function "collect" sends V8 a critical memory-pressure notice. init
 * must run before load, which uses the isolate stored there and, on success, replaces the offered
 * object with the new one.
 */
#include "server/script/V8Module.h"

namespace {

void collect(const v8::FunctionCallbackInfo<v8::Value>& info)
{
    info.GetIsolate()->MemoryPressureNotification(v8::MemoryPressureLevel::kCritical);
}

}  // namespace

V8Module::~V8Module() { exportsObject.Reset(); }

void V8Module::init(ServerScriptEnv& env, v8::Isolate* isolate, v8::Local<v8::Object> offered)
{
    this->env = &env;
    this->isolate = isolate;
    exportsObject.Reset(isolate, offered);
}

void V8Module::load(const ServerScriptEnv::ErrorHandler& onError)
{
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::TryCatch tryCatch(isolate);
    v8::Local<v8::Object> object = v8::Object::New(isolate);
    v8::Local<v8::Function> fn;
    if (!v8::Function::New(context, collect).ToLocal(&fn) ||
        !object->Set(context, v8::String::NewFromUtf8Literal(isolate, "collect"), fn).FromMaybe(false)) {
        // Returning early leaves the object from init in place, so exports still has something to
        // hand out.
        onError(tryCatch);
        return;
    }
    exportsObject.Reset(isolate, object);
}
