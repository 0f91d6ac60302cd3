// The "server" module: its registration, the module's properties and its
// functions. The clients are in ServerModuleClients.cpp.
#include "server/script/ServerModule.h"

#include <sstream>

#include "ky/AlarmClock.h"
#include "ky/Log.h"
#include "server/script/ScriptValues.h"

// Builds the object through which scripts control the server, and turns their calls into calls on
// ServerModule::Host. init() stores the environment, the isolate and a first exports object;
// load() uses them, so it must come later, and swaps in the finished object as its last step. Each
// callback recovers its ServerModule from the External that load() attached, converts the script's
// arguments, calls the host or its GameServer, and converts a result back where there is one. The
// two script handlers, the beacon and maxClients stay in the module between calls. A call refused
// for its arguments logs one error and returns undefined instead of throwing.
ServerModule::Host::~Host() = default;

// Reads a set of armies in one of two forms. An array sets bit i for each truthy element i, and n
// does not limit it: [false, true, true] gives bits 1 and 2, so word 0 is 6. Anything else is
// taken as a truth value for the first n bits: true asks for all of them, false or undefined for
// none. The value must not be an empty handle.
ky::BitVec armyBitsFromScript(v8::Isolate* isolate, v8::Local<v8::Value> value, int32_t n)
{
    ky::BitVec bits;
    // One word holds 32 bits, rounded up: n = 32 takes one word, n = 33 takes (33 + 31) / 32 = 2.
    // An n that is zero, negative or above the limit reserves nothing here.
    if (n > 0 && n <= kMaxScriptArmyBits)
        bits.reserveWords((n + 31) / 32);
    if (!value->IsArray()) {
        if (value->BooleanValue(isolate))
            bits.setFirstBits(n);
        return bits;
    }
    v8::Local<v8::Array> list = value.As<v8::Array>();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    uint32_t length = list->Length();
    // A sparse array can claim up to 4294967295 elements while holding almost none, so the length
    // is cut before it bounds the loop and the word index.
    if (length > uint32_t(kMaxScriptArmyBits)) {
        KY_LOG(Error) << "An army bit list of " << length << " elements: only the first " << kMaxScriptArmyBits
                      << " are read";
        length = kMaxScriptArmyBits;
    }
    for (uint32_t i = 0; i < length; ++i) {
        v8::Local<v8::Value> element;
        // Bits set by the elements before this one are kept and returned.
        if (!list->Get(context, i).ToLocal(&element))
            break;  // a getter that threw: its exception stays with the script
        // Script truthiness decides, not the type: 1, "0" and {} set the bit, while 0, "", null
        // and a hole leave it clear.
        if (!element->BooleanValue(isolate))
            continue;
        // The list may be longer than n, so the words reserved at the start may not reach this
        // index. For i = 37, 37 >> 5 is word 1, so two words are needed; the next line then sets
        // bit 37 & 31 = 5 of that word.
        bits.reserveWords(int32_t(i >> 5) + 1);
        bits.words()[i >> 5] |= 1u << (i & 31);
    }
    return bits;
}

namespace {

// Misuse of a module function: one ERROR line naming it.
void misuse(const char* function, const char* what)
{
    KY_LOG(Error) << "ServerModule::js_" << function << " error: " << ky::escaped(what);
}

// Tells whether the script passed at least count arguments, and logs the misuse if not. Only the
// number passed matters: an explicit undefined counts as one, and extra arguments are accepted.
// Callers return at once on false, before anything reaches the host.
bool enough(const v8::FunctionCallbackInfo<v8::Value>& info, int count, const char* function)
{
    if (info.Length() >= count)
        return true;
    misuse(function, "Not enough parameters");
    return false;
}

// Malformed text gives a null Json, the same as the text "null", so the receiver cannot tell the
// two apart. The exception is caught here because it must not unwind through the engine's frames,
// which lie between a callback and the server's own code.
ky::Json parseOrNull(const std::string& text)
{
    try {
        return ky::Json::parse(text);
    } catch (const std::exception&) {
        return ky::Json();
    }
}

// A time argument in seconds: every negative number means "the time the
// save records" (-1); NaN passes unchanged.
float timeArgument(v8::Isolate* isolate, v8::Local<v8::Value> value)
{
    // A conversion that fails, such as a valueOf that throws, counts as -1. An undefined argument
    // converts to NaN, and since NaN < 0 is false it is returned as NaN, not -1; -0.5 becomes -1.
    const float seconds = float(value->NumberValue(isolate->GetCurrentContext()).FromMaybe(-1.0));
    return seconds < 0 ? -1.0f : seconds;
}

// Each element's string form.
std::vector<std::string> stringList(v8::Isolate* isolate, v8::Local<v8::Array> list)
{
    std::vector<std::string> out;
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    // The length is asked for on every pass because reading an element or taking its string form
    // can run script code that resizes the list.
    for (uint32_t i = 0; i < list->Length(); ++i) {
        v8::Local<v8::Value> element;
        // A getter that throws ends the list early, and the strings read so far are returned.
        if (!list->Get(context, i).ToLocal(&element))
            break;
        // No element is dropped, so positions match the script's array: 7 gives "7", a hole gives
        // "undefined", and an element whose toString throws gives an empty string.
        out.push_back(scriptString(isolate, element));
    }
    return out;
}

}  // namespace

// The static functions the engine calls. They have no object of their own: each finds its module
// through of(). Being nested in ServerModule, they may use its private members.
struct ServerModule::Callbacks {
    static ServerModule& of(v8::Local<v8::Value> data)
    {
        // The cast holds only because load() registers every accessor and function with an
        // External made from its own this pointer. A callback registered with other data must not
        // use of().
        return *static_cast<ServerModule*>(data.As<v8::External>()->Value());
    }
    static ServerModule& of(const v8::FunctionCallbackInfo<v8::Value>& info) { return of(info.Data()); }

    // Converts a host result for the script. When the conversion gives no value, the return value
    // is left unset and the script sees undefined.
    static void setJson(const v8::FunctionCallbackInfo<v8::Value>& info, const ky::Json& value)
    {
        v8::Local<v8::Value> v = of(info).env->valueFromJson(value);
        if (!v.IsEmpty())
            info.GetReturnValue().Set(v);
    }

    // --- Accessors.

    static void getOnConnect(v8::Local<v8::String>, const v8::PropertyCallbackInfo<v8::Value>& info)
    {
        ServerModule& m = of(info.Data());
        // Until a script assigns a handler the handle is empty, and the property reads as
        // undefined.
        if (!m.onConnect.IsEmpty())
            info.GetReturnValue().Set(m.onConnect.Get(info.GetIsolate()));
    }
    static void setOnConnect(v8::Local<v8::String>, v8::Local<v8::Value> value,
                             const v8::PropertyCallbackInfo<void>& info)
    {
        // Any value is accepted, a function or not, and replaces the one held before. Assigning
        // undefined therefore makes the property read as undefined again.
        of(info.Data()).onConnect.Reset(info.GetIsolate(), value);
    }
    static void getOnLadder(v8::Local<v8::String>, const v8::PropertyCallbackInfo<v8::Value>& info)
    {
        ServerModule& m = of(info.Data());
        if (!m.onLadderGameMarkedComplete.IsEmpty())
            info.GetReturnValue().Set(m.onLadderGameMarkedComplete.Get(info.GetIsolate()));
    }
    static void setOnLadder(v8::Local<v8::String>, v8::Local<v8::Value> value,
                            const v8::PropertyCallbackInfo<void>& info)
    {
        of(info.Data()).onLadderGameMarkedComplete.Reset(info.GetIsolate(), value);
    }
    static void time(v8::Local<v8::String>, const v8::PropertyCallbackInfo<v8::Value>& info)
    {
        info.GetReturnValue().Set(of(info.Data()).env->getHost().alarmClock().now());
    }
    // Each read builds a new script value from the stored Json. Changing a member of what was
    // read, as in server.beacon.x = 1, alters only that copy; the whole beacon must be assigned to
    // take effect.
    static void getBeacon(v8::Local<v8::String>, const v8::PropertyCallbackInfo<v8::Value>& info)
    {
        ServerModule& m = of(info.Data());
        if (m.beacon.isNull())
            return;
        v8::Local<v8::Value> v = m.env->valueFromJson(m.beacon);
        if (!v.IsEmpty())
            info.GetReturnValue().Set(v);
    }
    static void setBeacon(v8::Local<v8::String>, v8::Local<v8::Value> value, const v8::PropertyCallbackInfo<void>& info)
    {
        ServerModule& m = of(info.Data());
        // The object is converted at this moment, so later changes to it by the script do not
        // reach the module. An array, a string, a number, null or undefined clears the beacon
        // instead.
        m.beacon = value->IsObject() && !value->IsArray() ? m.env->jsonFromValue(value) : ky::Json();
        // The host is told on every assignment, also when the beacon has just been cleared to
        // null.
        m.host.setBeacon(m.beacon);
    }
    static void getMaxClients(v8::Local<v8::String>, const v8::PropertyCallbackInfo<v8::Value>& info)
    {
        info.GetReturnValue().Set(of(info.Data()).maxClients);
    }
    static void setMaxClients(v8::Local<v8::String>, v8::Local<v8::Value> value,
                              const v8::PropertyCallbackInfo<void>& info)
    {
        // Values of other types, even the string "8", are ignored and the old limit stays. Since
        // only a number gets past this test, the conversion below runs no script code; it drops
        // fractions, so 2.7 becomes 2.
        if (!value->IsNumber())
            return;
        ServerModule& m = of(info.Data());
        uint32_t n = 0;
        if (!value->Uint32Value(info.GetIsolate()->GetCurrentContext()).To(&n))
            return;
        m.maxClients = n;
        m.host.setMaxClients(n);
    }

    // --- Functions.

    static void exit(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        std::ostringstream stack;
        // The trace, of at most 4096 frames, is taken and logged before the host is asked to exit,
        // so the log shows which script code made the request.
        ServerScriptEnv::writeStackTrace(v8::StackTrace::CurrentStackTrace(info.GetIsolate(), 4096), stack);
        KY_LOG(Info) << "Script requested exit:\n" << stack.str();
        of(info).host.exit();
    }

    static void setGameState(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        if (!enough(info, 1, "setGameState"))
            return;
        // Any value is accepted through its string form: the number 3 sets the state "3".
        const std::string state = scriptString(info.GetIsolate(), info[0]);
        of(info).host.setGameState(state);
        KY_LOG(Info) << "Setting game state to: " << ky::escaped(state);
    }

    static void incrementTitleStatistic(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        if (!enough(info, 2, "incrementTitleStatistic"))
            return;
        int32_t amount = 0;
        // Int32Value fails when the argument's own conversion throws. Returning here leaves that
        // exception to the script, and the host records nothing. Fractions are dropped, so 2.9
        // counts as 2.
        if (!info[1]->Int32Value(info.GetIsolate()->GetCurrentContext()).To(&amount))
            return;
        of(info).host.incrementTitleStatistic(scriptString(info.GetIsolate(), info[0]), amount);
    }

    static void recordGameEvent(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        if (enough(info, 1, "recordGameEvent"))
            of(info).host.recordGameEvent(scriptString(info.GetIsolate(), info[0]));
    }

    static void readReplay(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        if (!enough(info, 1, "readReplay"))
            return;
        const std::string path = scriptString(info.GetIsolate(), info[0]);
        // Declared outside the block so that the NativeWork scope covers the host call alone;
        // logging and building the script value happen after it has ended.
        ky::Json result;
        {
            ServerScriptEnv::NativeWork work(*of(info).env);  // a whole replay read and inflated
            result = of(info).host.readReplay(path);
        }
        KY_LOG(Info) << "Script requested readReplay \"" << ky::escaped(path) << '"';
        setJson(info, result);
    }

    static void checkReplayReady(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        if (!enough(info, 2, "checkReplayReady"))
            return;
        ServerModule& m = of(info);
        const std::string a = scriptString(info.GetIsolate(), info[0]);
        const std::string b = scriptString(info.GetIsolate(), info[1]);
        // Both files must exist, but an empty second path is skipped, so ("a", "") tests only "a".
        // An omitted second argument is refused above, and undefined would be looked up as a file
        // named "undefined".
        info.GetReturnValue().Set(m.host.replayFileExists(a) && (b.empty() || m.host.replayFileExists(b)));
    }

    static void disableWriteReplay(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        of(info).host.setWriteReplay(false);
        KY_LOG(Info) << "Script requested disableWriteReplay";
    }

    static void setReplayConfig(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        if (!enough(info, 2, "setReplayConfig"))
            return;
        // Both arguments are JSON text, not script objects: an object's string form, "[object
        // Object]", does not parse. Text that fails to parse still reaches the host, as null.
        of(info).host.setReplayConfig(parseOrNull(scriptString(info.GetIsolate(), info[0])),
                                      parseOrNull(scriptString(info.GetIsolate(), info[1])));
    }

    static void setGameConfig(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        if (enough(info, 1, "setGameConfig"))
            of(info).host.setGameConfig(parseOrNull(scriptString(info.GetIsolate(), info[0])));
    }

    static void getGameConfig(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        // The host may have no game server. The return value is then left unset and the script
        // gets undefined, as in the two getters below.
        if (GameServer* server = of(info).host.gameServer())
            setJson(info, server->getGame());
    }
    static void getReplayConfigSummary(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        if (GameServer* server = of(info).host.gameServer())
            setJson(info, server->getConfigSummary());
    }
    static void getFullReplayConfig(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        if (GameServer* server = of(info).host.gameServer())
            setJson(info, server->getConfig());
    }

    static void loadSave(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        if (!enough(info, 2, "loadSave"))
            return;
        const std::string path = scriptString(info.GetIsolate(), info[0]);
        // Both arguments are converted before the NativeWork scope opens, because a conversion can
        // run the script's own toString or valueOf.
        const float seconds = timeArgument(info.GetIsolate(), info[1]);
        ky::Json result;
        {
            ServerScriptEnv::NativeWork work(*of(info).env);
            result = of(info).host.loadSave(path, seconds);
        }
        KY_LOG(Info) << "Script requested loadSave \"" << ky::escaped(path) << '"';
        setJson(info, result);
    }

    static void createSimFromReplay(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        // Held to the end of the function, so it covers the whole host call.
        ServerScriptEnv::NativeWork work(*of(info).env);
        of(info).host.createSimFromReplay();
    }

    static void trimHistoryAndStartSim(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        if (!enough(info, 1, "trimHistoryAndStartSim"))
            return;
        const float seconds = timeArgument(info.GetIsolate(), info[0]);
        KY_LOG(Info) << "Script requested trimHistoryAndStartSim " << seconds;
        ServerScriptEnv::NativeWork work(*of(info).env);
        of(info).host.trimHistoryAndStartSim(seconds);
    }

    static void getMods(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        GameServer* server = of(info).host.gameServer();
        if (!server)
            return;
        ky::Json mods = ky::Json::makeObject();
        mods.set("auth_token", ky::Json(server->getModUpdateAuthToken()));
        const ky::Json mounted = server->getModCollectionInfo();
        // The member is left out when there is no mod collection, so a script can test for its
        // presence.
        if (!mounted.isNull())
            mods.set("mounted_mods", mounted);
        setJson(info, mods);
    }

    static void resetModUpdateAuthToken(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        if (GameServer* server = of(info).host.gameServer())
            server->resetModUpdateAuthToken();
    }

    // Takes two arrays of clients, a string and six numbers. All nine types are checked before any
    // conversion, so a call of the wrong shape never reaches the host.
    static void markLadderGameComplete(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        if (!enough(info, 9, "markLadderGameComplete"))
            return;
        bool numbers = true;
        for (int i = 3; i < 9; ++i)
            numbers = numbers && info[i]->IsNumber();
        if (!info[0]->IsArray() || !info[1]->IsArray() || !info[2]->IsString() || !numbers) {
            misuse("markLadderGameComplete", "expected (array, array, string, six numbers)");
            return;
        }
        ServerModule& m = of(info);
        v8::Isolate* isolate = info.GetIsolate();
        v8::Local<v8::Context> context = isolate->GetCurrentContext();
        auto connections = [&](v8::Local<v8::Array> list) {
            std::vector<ky::Ref<GameServer::Connection>> out;
            for (uint32_t i = 0; i < list->Length(); ++i) {
                v8::Local<v8::Value> element;
                if (!list->Get(context, i).ToLocal(&element))
                    break;
                // An element that yields no connection is skipped, so the resulting list can be
                // shorter than the script's array and its positions need not match.
                if (ky::Ref<GameServer::Connection> c = m.clientConnection(element))
                    out.push_back(c);
            }
            return out;
        };
        int32_t counts[6];
        // Arguments 3 to 8 become counts 0 to 5. They are known to be numbers, so the conversion
        // only drops fractions and runs no script code.
        for (int i = 0; i < 6; ++i)
            if (!info[3 + i]->Int32Value(context).To(&counts[i]))
                return;
        m.host.markLadderGameComplete(connections(info[0].As<v8::Array>()), connections(info[1].As<v8::Array>()),
                                      scriptString(isolate, info[2]), counts[0], counts[1], counts[2], counts[3],
                                      counts[4], counts[5]);
    }

    // The check shared by the two functions below, which take the same four arguments. The first
    // must be a real boolean, so 1 is refused. The arrays' elements are not checked; stringList
    // turns each into a string.
    static bool ladderListArguments(const v8::FunctionCallbackInfo<v8::Value>& info, const char* function)
    {
        if (!enough(info, 4, function))
            return false;
        if (!info[0]->IsBoolean() || !info[1]->IsArray() || !info[2]->IsArray() || !info[3]->IsString()) {
            misuse(function, "expected (boolean, array, array, string)");
            return false;
        }
        return true;
    }

    static void markLadderGameAbandoned(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        if (!ladderListArguments(info, "markLadderGameAbandoned"))
            return;
        v8::Isolate* isolate = info.GetIsolate();
        of(info).host.markLadderGameAbandoned(info[0]->IsTrue(), stringList(isolate, info[1].As<v8::Array>()),
                                              stringList(isolate, info[2].As<v8::Array>()),
                                              scriptString(isolate, info[3]));
    }

    static void markLadderPlayersDisconnected(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        if (!ladderListArguments(info, "markLadderPlayersDisconnected"))
            return;
        v8::Isolate* isolate = info.GetIsolate();
        of(info).host.markLadderPlayersDisconnected(info[0]->IsTrue(), stringList(isolate, info[1].As<v8::Array>()),
                                                    stringList(isolate, info[2].As<v8::Array>()),
                                                    scriptString(isolate, info[3]));
    }

    // Works in two ways. With fewer than two arguments it writes only if the host's flag is on,
    // passing an empty name and type; a single argument is ignored. With two strings it writes
    // under that name and type, whatever the flag says.
    static void writeReplay(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        ServerModule& m = of(info);
        std::string name, type;
        if (info.Length() < 2) {
            if (!m.host.writeReplayEnabled())
                return;
        } else {
            if (!info[0]->IsString() || !info[1]->IsString()) {
                misuse("writeReplay", "name and type must be strings");
                return;
            }
            name = scriptString(info.GetIsolate(), info[0]);
            type = scriptString(info.GetIsolate(), info[1]);
        }
        // The call with two arguments has not tested the flag, so it is turned on for the write.
        // Both kinds of call leave it off afterwards.
        m.host.setWriteReplay(true);
        {
            ServerScriptEnv::NativeWork work(*m.env);  // the whole history, compressed
            m.host.writeReplay(name, type);
        }
        m.host.setWriteReplay(false);
    }

    static void mountContent(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        if (!enough(info, 1, "mountContent"))
            return;
        v8::Isolate* isolate = info.GetIsolate();
        std::vector<std::string> names;
        if (info[0]->IsArray()) {
            v8::Local<v8::Array> list = info[0].As<v8::Array>();
            v8::Local<v8::Context> context = isolate->GetCurrentContext();
            for (uint32_t i = 0; i < list->Length(); ++i) {
                v8::Local<v8::Value> element;
                if (!list->Get(context, i).ToLocal(&element))
                    return;
                // Elements that are not strings are skipped without a message, unlike in
                // stringList, which converts them. An array with no strings still reaches the
                // host, as an empty list.
                if (element->IsString())
                    names.push_back(scriptUtf8(isolate, element.As<v8::String>()));
            }
        } else if (info[0]->IsString()) {
            names.push_back(scriptUtf8(isolate, info[0].As<v8::String>()));
        } else {
            misuse("mountContent", "expected an array of names or a name");
            return;
        }
        of(info).host.mountContent(names);
    }

    static void getLadderMaps(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        setJson(info, of(info).host.getLadderMaps());
    }
};

// Must run before load(), which relies on the isolate stored here. Keeping the offered object lets
// exports() return something before load() has built the real one.
void ServerModule::init(ServerScriptEnv& env, v8::Isolate* isolate, v8::Local<v8::Object> offered)
{
    this->env = &env;
    this->isolate = isolate;
    exportsObject.Reset(isolate, offered);
}

v8::Local<v8::Value> ServerModule::exports(v8::Isolate* isolate)
{
    // Empty only before init(). After load() succeeds this returns a different object from the one
    // offered, so a reference taken earlier does not gain the module's members.
    if (exportsObject.IsEmpty())
        return {};
    return exportsObject.Get(isolate);
}

// Builds the module object in steps: the clients object, a template with the accessors, an
// instance of it, then the functions. The first step that fails goes to onError and ends the load,
// and exports() keeps returning the offered object. The caller must have entered a context and
// opened a handle scope, since none is opened here.
void ServerModule::load(const ServerScriptEnv::ErrorHandler& onError)
{
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::TryCatch tryCatch(isolate);
    v8::Local<v8::Object> clientsObject;
    if (!makeClients(context, clientsObject)) {
        onError(tryCatch);
        return;
    }

    auto key = [this](const char* name, v8::Local<v8::String>& out) { return makeScriptString(isolate, name, out); };
    // Holds a bare pointer and does not keep the module alive, so the ServerModule must outlive
    // every script object and function that carries it.
    v8::Local<v8::External> self = v8::External::New(isolate, this);
    v8::Local<v8::ObjectTemplate> tmpl = v8::ObjectTemplate::New(isolate);
    // Properties computed or checked on each access. time has no setter because its value comes
    // from the host's alarm clock.
    const struct {
        const char* name;
        v8::AccessorGetterCallback getter;
        v8::AccessorSetterCallback setter;
    } accessors[] = {
        {"onConnect", Callbacks::getOnConnect, Callbacks::setOnConnect},
        {"onLadderGameMarkedComplete", Callbacks::getOnLadder, Callbacks::setOnLadder},
        {"time", Callbacks::time, nullptr},
        {"beacon", Callbacks::getBeacon, Callbacks::setBeacon},
        {"maxClients", Callbacks::getMaxClients, Callbacks::setMaxClients},
    };
    // Accessors must be on the template before NewInstance below, since an instance gets the
    // properties its template has at that moment.
    for (const auto& a : accessors) {
        v8::Local<v8::String> name;
        if (!key(a.name, name)) {
            onError(tryCatch);
            return;
        }
        tmpl->SetAccessor(name, a.getter, a.setter, self);
    }
    v8::Local<v8::Object> object;
    v8::Local<v8::String> clientsKey;
    // clients is an ordinary property, set on the instance itself. FromMaybe(false) treats a set
    // that threw and one that was refused alike, as a failure.
    if (!tmpl->NewInstance(context).ToLocal(&object) || !key("clients", clientsKey) ||
        !object->Set(context, clientsKey, clientsObject).FromMaybe(false)) {
        onError(tryCatch);
        return;
    }
    // The names scripts call. The names in the callbacks' misuse messages are separate literals,
    // so renaming a function means changing both.
    const struct {
        const char* name;
        v8::FunctionCallback callback;
    } functions[] = {
        {"exit", Callbacks::exit},
        {"setGameState", Callbacks::setGameState},
        {"incrementTitleStatistic", Callbacks::incrementTitleStatistic},
        {"recordGameEvent", Callbacks::recordGameEvent},
        {"readReplay", Callbacks::readReplay},
        {"checkReplayReady", Callbacks::checkReplayReady},
        {"disableWriteReplay", Callbacks::disableWriteReplay},
        {"setReplayConfig", Callbacks::setReplayConfig},
        {"setGameConfig", Callbacks::setGameConfig},
        {"getGameConfig", Callbacks::getGameConfig},
        {"getReplayConfigSummary", Callbacks::getReplayConfigSummary},
        {"getFullReplayConfig", Callbacks::getFullReplayConfig},
        {"loadSave", Callbacks::loadSave},
        {"createSimFromReplay", Callbacks::createSimFromReplay},
        {"trimHistoryAndStartSim", Callbacks::trimHistoryAndStartSim},
        {"getMods", Callbacks::getMods},
        {"resetModUpdateAuthToken", Callbacks::resetModUpdateAuthToken},
        {"markLadderGameComplete", Callbacks::markLadderGameComplete},
        {"markLadderGameAbandoned", Callbacks::markLadderGameAbandoned},
        {"markLadderPlayersDisconnected", Callbacks::markLadderPlayersDisconnected},
        {"writeReplay", Callbacks::writeReplay},
        {"mountContent", Callbacks::mountContent},
        {"getLadderMaps", Callbacks::getLadderMaps},
    };
    for (const auto& f : functions) {
        v8::Local<v8::Function> fn;
        v8::Local<v8::String> name;
        // Passing self as the function's data is what lets of(info) find the module when a script
        // makes the call.
        if (!v8::Function::New(context, f.callback, self).ToLocal(&fn) || !key(f.name, name) ||
            !object->Set(context, name, fn).FromMaybe(false)) {
            onError(tryCatch);
            return;
        }
    }
    // Done last, so exports() never hands out an object that lacks some of its functions.
    exportsObject.Reset(isolate, object);
}
