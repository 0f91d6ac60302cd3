#include "server/script/ConsoleModule.h"

#include "ky/Log.h"
#include "server/script/ScriptValues.h"

namespace {

// The level rides in the function's data; 0 is "debug", which writes nothing.
void logArguments(const v8::FunctionCallbackInfo<v8::Value>& info)
{
    const int32_t level = info.Data().As<v8::Int32>()->Value();
    if (level < ky::LOG_Error || level > ky::LOG_Info)
        return;
    v8::Isolate* isolate = info.GetIsolate();
    ky::LogPrinter line(level);
    for (int i = 0; i < info.Length(); ++i) {
        if (i > 0)
            line.stream() << ' ';
        // A script's text may carry a peer's (a login name): one line, escaped.
        line.stream() << ky::escaped(scriptString(isolate, info[i]));
    }
}

}  // namespace

ConsoleModule::~ConsoleModule() { exportsObject.Reset(); }

void ConsoleModule::init(ServerScriptEnv&, v8::Isolate* isolate, v8::Local<v8::Object>)
{
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::Object> object = v8::Object::New(isolate);
    const struct {
        const char* name;
        int32_t level;
    } functions[] = {{"log", ky::LOG_Info}, {"info", ky::LOG_Info}, {"warn", ky::LOG_Warn},
                     {"debug", 0},          {"error", ky::LOG_Error}};
    for (const auto& f : functions) {
        v8::Local<v8::Function> fn;
        v8::Local<v8::String> key;
        if (v8::Function::New(context, logArguments, v8::Int32::New(isolate, f.level)).ToLocal(&fn) &&
            makeScriptString(isolate, f.name, key))
            object->Set(context, key, fn).Check();  // a fresh plain object: nothing can refuse
    }
    exportsObject.Reset(isolate, object);
}
