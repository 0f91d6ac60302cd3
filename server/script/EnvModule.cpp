/*
 * Presents the split command line and the process environment to scripts as one object whose
 * properties are computed by native interceptors. The constructor splits the arguments once; init
 * keeps the isolate and the offered object, and load then exports an instance of the intercepting
 * template in its place. The callbacks find the module through a raw pointer in their data, so the
 * module must outlive any script use of that object. Both lookup indexes are built on first use
 * and not refreshed, which relies on the argument list staying unchanged after construction.
 */
#include "server/script/EnvModule.h"

#include <cstdlib>
#include <string_view>

#include "ky/CommandLineOption.h"
#include "server/script/ScriptValues.h"

namespace {

// Options whose values the scripts must not see. The custom server's password
// stays visible: the scripts are what checks it.
bool hiddenFromScripts(std::string_view option) { return option == "--trelnet-secret"; }

std::vector<std::string> parsedArguments()
{
    std::vector<std::string> out;
    for (const ky::StringRange& a : ky::commandLineArguments())
        out.push_back(a.toString());
    return out;
}

}  // namespace

struct EnvModule::Callbacks {
    static EnvModule& of(v8::Local<v8::Value> data)
    {
        // The data is the External that load made from this; a handler registered with other data
        // would break the cast.
        return *static_cast<EnvModule*>(data.As<v8::External>()->Value());
    }

    // "length" and "indexOf" are tested before the environment, so variables with these names
    // cannot be reached by scripts. Other names are looked up with getenv on each access, so
    // nothing is cached here.
    static void named(v8::Local<v8::Name> property, const v8::PropertyCallbackInfo<v8::Value>& info)
    {
        v8::Isolate* isolate = info.GetIsolate();
        EnvModule& module = of(info.Data());
        const std::string key = scriptUtf8(isolate, property.As<v8::String>());
        if (key == "length") {
            info.GetReturnValue().Set(int32_t(module.arguments.size()));
            return;
        }
        if (key == "indexOf") {
            // From the module's template: the engine then calls it on its
            // fast path for known native functions.
            v8::Local<v8::Function> fn;
            // A function template yields one function per context, so repeated reads of
            // env.indexOf give the same function object.
            if (module.indexOfTemplate.Get(isolate)->GetFunction(isolate->GetCurrentContext()).ToLocal(&fn))
                info.GetReturnValue().Set(fn);
            return;
        }
        const char* variable = std::getenv(key.c_str());
        v8::Local<v8::String> text;
        if (variable && makeScriptString(isolate, variable, text))
            info.GetReturnValue().Set(text);
        else
            info.GetReturnValue().SetUndefined();  // answered: a stored value is never read back
    }

    // Every name is present; a set variable is read-only, an unset one hidden
    // from enumeration.
    static void query(v8::Local<v8::Name> property, const v8::PropertyCallbackInfo<v8::Integer>& info)
    {
        const std::string key = scriptUtf8(info.GetIsolate(), property.As<v8::String>());
        info.GetReturnValue().Set(std::getenv(key.c_str()) ? v8::ReadOnly : v8::DontEnum);
    }

    // For an index past the end no return value is set, which tells V8 that the read was not
    // intercepted; the ordinary lookup then goes on.
    static void indexed(uint32_t i, const v8::PropertyCallbackInfo<v8::Value>& info)
    {
        EnvModule& module = of(info.Data());
        v8::Local<v8::String> text;
        if (i < module.arguments.size() && makeScriptString(info.GetIsolate(), module.arguments[i], text))
            info.GetReturnValue().Set(text);
    }

    // Strings take the path that avoids a conversion. Any other value is compared by its string
    // form, so the number 5 finds the entry "5". A call without arguments gives -1.
    static void indexOfCallback(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        EnvModule& module = of(info.Data());
        int32_t position = -1;
        if (info.Length() >= 1 && !module.arguments.empty())
            position = info[0]->IsString() ? module.indexOfScriptString(info[0].As<v8::String>())
                                           : module.indexOf(scriptString(info.GetIsolate(), info[0]));
        info.GetReturnValue().Set(position);
    }
};

EnvModule::EnvModule() : EnvModule(parsedArguments()) {}

EnvModule::EnvModule(const std::vector<std::string>& commandLine)
    : Module(true), arguments(splitArguments(commandLine))
{
}

EnvModule::~EnvModule()
{
    for (IndexEntry& entry : scriptIndex)
        entry.text.Reset();
    indexOfTemplate.Reset();
    exportsObject.Reset();
}

// Splits at the first "=" only and blanks hidden values: {"srv", "--a=b=c", "--trelnet-secret",
// "x"} becomes {"srv", "--a", "b=c", "--trelnet-secret", ""}. Script positions therefore count
// split entries and can be higher than those of the original command line.
std::vector<std::string> EnvModule::splitArguments(const std::vector<std::string>& commandLine)
{
    std::vector<std::string> out;
    bool hideNext = false;
    for (size_t i = 0; i < commandLine.size(); ++i) {
        const std::string& arg = commandLine[i];
        // The value after a hidden option becomes an empty entry instead of being dropped, so the
        // entries behind it keep their positions.
        if (hideNext) {
            out.emplace_back();
            hideNext = false;
            continue;
        }
        const size_t equals = arg.find('=');
        // Entry 0, the program path, is passed on whole even if it contains "=".
        if (i > 0 && arg.starts_with("--") && equals != std::string::npos) {
            out.push_back(arg.substr(0, equals));
            out.push_back(hiddenFromScripts(out.back()) ? std::string() : arg.substr(equals + 1));
            continue;
        }
        hideNext = i > 0 && hiddenFromScripts(arg);
        out.push_back(arg);
    }
    return out;
}

int32_t EnvModule::indexOf(const std::string& text)
{
    if (index.empty())
        for (size_t i = 0; i < arguments.size(); ++i)
            index.emplace(arguments[i], int32_t(i));  // the first occurrence wins
    auto it = index.find(text);
    return it == index.end() ? -1 : it->second;
}

int32_t EnvModule::indexOfScriptString(v8::Local<v8::String> text)
{
    // The engine's own hash of a string is kept in the string, and equal
    // texts compare without leaving the engine: no copy of the characters.
    if (scriptIndex.empty()) {
        for (size_t i = 0; i < arguments.size(); ++i) {
            // An entry that V8 cannot turn into a string is skipped. The others carry their own
            // position, so the gap does not shift them.
            v8::Local<v8::String> entry;
            if (!v8::String::NewFromUtf8(isolate, arguments[i].data(), v8::NewStringType::kInternalized,
                                         int(arguments[i].size()))
                     .ToLocal(&entry))
                continue;
            scriptIndex.push_back({v8::Global<v8::String>(isolate, entry), entry->GetIdentityHash(), int32_t(i)});
        }
    }
    // In list order, so the first occurrence of a text wins. A script's
    // literal is interned like the entries, so it is most often the very same
    // string: compared without making a handle.
    for (const IndexEntry& entry : scriptIndex)
        if (entry.text == text)
            return entry.position;
    // The second pass finds equal text held in a different string object, such as one a script has
    // put together at run time. The hash rules out most entries before a handle is made;
    // StringEquals settles collisions.
    const int hash = text->GetIdentityHash();
    for (const IndexEntry& entry : scriptIndex)
        if (entry.hash == hash && entry.text.Get(isolate)->StringEquals(text))
            return entry.position;
    return -1;
}

void EnvModule::init(ServerScriptEnv& env, v8::Isolate* isolate, v8::Local<v8::Object> offered)
{
    this->env = &env;
    this->isolate = isolate;
    exportsObject.Reset(isolate, offered);
}

void EnvModule::load(const ServerScriptEnv::ErrorHandler& onError)
{
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::TryCatch tryCatch(isolate);
    v8::Local<v8::External> self = v8::External::New(isolate, this);
    v8::Local<v8::ObjectTemplate> tmpl = v8::ObjectTemplate::New(isolate);
    // Symbols bypass this handler, which is what makes the casts of the property name to String in
    // the callbacks valid. Names that are array indexes go to the indexed handler below.
    tmpl->SetHandler(v8::NamedPropertyHandlerConfiguration(Callbacks::named, nullptr, Callbacks::query, nullptr,
                                                           nullptr, self,
                                                           v8::PropertyHandlerFlags::kOnlyInterceptStrings));
    tmpl->SetHandler(v8::IndexedPropertyHandlerConfiguration(Callbacks::indexed, nullptr, nullptr, nullptr,
                                                             nullptr, self));
    // The function reports a length of 1 and throws when called with new.
    v8::Local<v8::FunctionTemplate> indexOfFunction =
        v8::FunctionTemplate::New(isolate, Callbacks::indexOfCallback, self, v8::Local<v8::Signature>(), 1,
                                  v8::ConstructorBehavior::kThrow);
    indexOfTemplate.Reset(isolate, indexOfFunction);
    v8::Local<v8::Object> object;
    // On failure the object offered in init stays exported.
    if (!tmpl->NewInstance(context).ToLocal(&object)) {
        onError(tryCatch);
        return;
    }
    exportsObject.Reset(isolate, object);
}
