// ConsoleModule: the global module "console" of the server scripts. "log" and
// "info" write one INFO line, "warn" one WARN line, "error" one ERROR line,
// each the arguments' string forms joined by single blanks; "debug" writes
// nothing.
//
// Threads: main thread, inside an entered environment.
#pragma once

#include "server/script/ServerScriptEnv.h"

class ConsoleModule : public ServerScriptEnv::Module {
public:
    ConsoleModule() : Module(true) {}
    ~ConsoleModule() override;

    void init(ServerScriptEnv& env, v8::Isolate* isolate, v8::Local<v8::Object> offered) override;
    void load(const ServerScriptEnv::ErrorHandler&) override {}
    v8::Local<v8::Value> exports(v8::Isolate* isolate) override { return exportsObject.Get(isolate); }

private:
    v8::Global<v8::Object> exportsObject;
};
