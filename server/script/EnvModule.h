// EnvModule: the global module "env": the server's command line and process
// environment. Index n is argument entry n, "length" their number, "indexOf"
// (text) the first entry equal to the text or -1; every other name reads the
// process environment variable of that name, undefined when unset.
//
// An argument "--name=value" shows as the two entries "--name" and "value".
// The online service's server key never reaches scripts: "--trelnet-secret"
// shows with an empty value.
//
// Threads: main thread, inside an entered environment.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "server/script/ServerScriptEnv.h"

class EnvModule : public ServerScriptEnv::Module {
public:
    // Splits the command line kept by the option parser.
    EnvModule();
    // Splits the arguments given (argument 0 is the program path).
    explicit EnvModule(const std::vector<std::string>& arguments);
    ~EnvModule() override;

    void init(ServerScriptEnv& env, v8::Isolate* isolate, v8::Local<v8::Object> offered) override;
    void load(const ServerScriptEnv::ErrorHandler& onError) override;
    v8::Local<v8::Value> exports(v8::Isolate* isolate) override { return exportsObject.Get(isolate); }

    static std::vector<std::string> splitArguments(const std::vector<std::string>& arguments);
    const std::vector<std::string>& argumentList() const { return arguments; }
    // The first position of `text`, or -1.
    int32_t indexOf(const std::string& text);
    // The same for a script string, without converting it.
    int32_t indexOfScriptString(v8::Local<v8::String> text);

private:
    struct Callbacks;

    ServerScriptEnv* env = nullptr;
    v8::Isolate* isolate = nullptr;
    v8::Global<v8::Object> exportsObject;
    std::vector<std::string> arguments;
    std::unordered_map<std::string, int32_t> index;  // filled on the first indexOf
    struct IndexEntry {
        v8::Global<v8::String> text;
        int hash;  // the engine's hash of the text
        int32_t position;
    };
    std::vector<IndexEntry> scriptIndex;  // one per entry, in list order; filled on first use
    v8::Global<v8::FunctionTemplate> indexOfTemplate;
};
