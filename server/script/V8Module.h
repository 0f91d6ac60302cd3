// V8Module: the global module "v8". Its one function "collect" asks the engine
// to free what memory it can at once (a critical memory-pressure notice).
//
// Threads: main thread, inside an entered environment.
#pragma once

#include "server/script/ServerScriptEnv.h"

class V8Module : public ServerScriptEnv::Module {
public:
    V8Module() : Module(true) {}
    ~V8Module() override;

    void init(ServerScriptEnv& env, v8::Isolate* isolate, v8::Local<v8::Object> offered) override;
    void load(const ServerScriptEnv::ErrorHandler& onError) override;
    v8::Local<v8::Value> exports(v8::Isolate* isolate) override { return exportsObject.Get(isolate); }

private:
    ServerScriptEnv* env = nullptr;
    v8::Isolate* isolate = nullptr;
    v8::Global<v8::Object> exportsObject;
};
