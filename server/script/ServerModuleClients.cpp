// The "server" module's clients: the client array, the per-client properties
// and functions, and the notices that call into scripts (connect, message,
// disconnect, ladder result).
#include <utility>

#include "ky/Log.h"
#include "server/game/OnlineService.h"
#include "server/script/ScriptValues.h"
#include "server/script/ServerModule.h"
#include "trelproto/records/ModFileData.h"

namespace {

// Bits 0 to 98: every army a game can hold, and then some.
constexpr int32_t kFullVisionBits = 99;
// A single truthy value given to a client's bit setters.
constexpr int32_t kClientArmyBits = 10;

}  // namespace

// Answers position questions from the module's clientIndex instead of scanning its elements.
// Elements are appended in clientConnected and taken out through removeAt; each caller must bring
// clientIndex up to date itself, because the array only reads that map.
class ServerModule::ClientArray : public ScriptArray<ServerModule::ClientInfo> {
public:
    ClientArray(v8::Isolate* isolate, ServerModule& module)
        : ScriptArray<ServerModule::ClientInfo>(isolate, "ServerModule::ClientInfo"), module(module)
    {
    }

    bool canPush() override { return false; }

    // The server keeps the array in step with its connections: a script that
    // shortened it would leave connections mapped past its end, one that
    // lengthened it would add clients without a connection.
    void resize(uint32_t) override
    {
        KY_LOG(Error) << "ServerModule: the length of \"clients\" is kept by the server; the write is refused";
    }
    void assignElement(uint32_t index, ClientInfo&, v8::Local<v8::Value>) override
    {
        KY_LOG(Error) << "ServerModule: element " << index
                      << " of \"clients\" is kept by the server; the write is refused";
    }

    // The connection pointer is the key, so the lookup costs one hash search however many clients
    // there are. A record without a connection cannot be in the map and gives -1, the usual script
    // answer for "not found".
    int32_t indexOf(const ClientInfo& record) override
    {
        if (!record.connection)
            return -1;
        auto it = module.clientIndex.find(record.connection.get());
        return it == module.clientIndex.end() ? -1 : int32_t(it->second);
    }
    // A connection has at most one element, so the first and the last position are the same.
    int32_t lastIndexOf(const ClientInfo& record) override { return indexOf(record); }

    // Destroys element `index` and moves the last element into its place;
    // the moved record, or null when the removed one was the last.
    ClientInfo* removeAt(uint32_t index)
    {
        // A script may still hold the element's object in a variable, so the object is unlinked
        // before the record behind it is destroyed.
        unlink(elements[index]->elementObject);
        ClientInfo* moved = nullptr;
        // With elements A, B, C, D and index 1, D takes B's place and the array becomes A, D, C;
        // the caller must then map D to 1. With index 3 the test 4 < 4 fails, nothing moves and
        // null is returned. The test also keeps the last element from being moved onto itself.
        if (index + 1 < elements.size()) {
            elements[index] = std::move(elements.back());
            moved = elements[index].get();
        }
        elements.pop_back();
        return moved;
    }

private:
    // The module owns this array and destroys it in its own destructor, so the reference stays
    // valid for the array's whole life.
    ServerModule& module;
};

// The callbacks the engine runs for a client's properties and functions. None of them trusts
// "this": clientOf turns it into a record, and an object that is no client's element gives null,
// which leaves the script with undefined.
struct ServerModule::ClientCallbacks {
    // Valid only for callbacks registered with the External that makeClients creates. The
    // "function" getter below is registered with an array as its data and must not use this.
    static ServerModule& of(v8::Local<v8::Value> data)
    {
        return *static_cast<ServerModule*>(data.As<v8::External>()->Value());
    }

    // The bound record of `this`, or null.
    static ClientInfo* bound(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        ClientInfo* record = of(info.Data()).clientOf(info.This());
        return record && record->connection ? record : nullptr;
    }

    static void getString(v8::Local<v8::String>, const v8::PropertyCallbackInfo<v8::Value>& info,
                          v8::Global<v8::String> ClientInfo::*field)
    {
        ClientInfo* record = of(info.Data()).clientOf(info.This());
        // A string the engine could not make at the first connect was left empty in the record;
        // the property then reads as undefined.
        if (!record || (record->*field).IsEmpty())
            return;
        info.GetReturnValue().Set((record->*field).Get(info.GetIsolate()));
    }
    static void name(v8::Local<v8::String> p, const v8::PropertyCallbackInfo<v8::Value>& info)
    {
        getString(p, info, &ClientInfo::name);
    }
    static void id(v8::Local<v8::String> p, const v8::PropertyCallbackInfo<v8::Value>& info)
    {
        getString(p, info, &ClientInfo::id);
    }
    static void data(v8::Local<v8::String> p, const v8::PropertyCallbackInfo<v8::Value>& info)
    {
        getString(p, info, &ClientInfo::data);
    }

    static void connected(v8::Local<v8::String>, const v8::PropertyCallbackInfo<v8::Value>& info)
    {
        ClientInfo* record = of(info.Data()).clientOf(info.This());
        // A record with no connection reads as false, while an object that is no client's element
        // reads as undefined.
        if (record)
            info.GetReturnValue().Set(record->connection && record->connection->isConnected());
    }

    // Asks the connection for its description at each read, unlike name, id and data, which are
    // the strings kept in the record.
    static void debugDesc(v8::Local<v8::String>, const v8::PropertyCallbackInfo<v8::Value>& info)
    {
        ClientInfo* record = of(info.Data()).clientOf(info.This());
        v8::Local<v8::String> text;
        if (record && record->connection && makeScriptString(info.GetIsolate(), record->connection->debugDesc(), text))
            info.GetReturnValue().Set(text);
    }

    static void isTrelnetUser(v8::Local<v8::String>, const v8::PropertyCallbackInfo<v8::Value>& info)
    {
        ClientInfo* record = of(info.Data()).clientOf(info.This());
        // The answer is simply whether the connection carries player information; statistics and
        // incrementStatistic depend on the same thing.
        if (record)
            info.GetReturnValue().Set(record->connection && record->connection->playerInfo());
    }

    static void statistics(v8::Local<v8::String>, const v8::PropertyCallbackInfo<v8::Value>& info)
    {
        ClientInfo* record = of(info.Data()).clientOf(info.This());
        if (!record || !record->connection || !record->connection->playerInfo())
            return;
        v8::Isolate* isolate = info.GetIsolate();
        v8::Local<v8::Context> context = isolate->GetCurrentContext();
        // Each read builds a new object, so a script that changes it changes only its own copy.
        // Counters are raised through incrementStatistic.
        v8::Local<v8::Object> out = v8::Object::New(isolate);
        for (const auto& [name, value] : record->connection->playerInfo()->statistics()) {
            v8::Local<v8::String> key;
            // A name that cannot be made into a script string is left out, and the remaining
            // statistics are still delivered.
            if (makeScriptString(isolate, name, key))
                out->Set(context, key, v8::Integer::New(isolate, value)).FromMaybe(false);
        }
        info.GetReturnValue().Set(out);
    }

    static void getHandler(const v8::PropertyCallbackInfo<v8::Value>& info, v8::Global<v8::Value> ClientInfo::*field)
    {
        ClientInfo* record = of(info.Data()).clientOf(info.This());
        if (record && !(record->*field).IsEmpty())
            info.GetReturnValue().Set((record->*field).Get(info.GetIsolate()));
    }
    static void setHandler(v8::Local<v8::Value> value, const v8::PropertyCallbackInfo<void>& info,
                           v8::Global<v8::Value> ClientInfo::*field)
    {
        ClientInfo* record = of(info.Data()).clientOf(info.This());
        // Any value is stored, functions or not, and the getter hands it back unchanged. The kind
        // is checked when the handler is needed: dispatchClientMessage ignores a value that is not
        // a function, while disconnect removes the client and closes its connection.
        if (record)
            (record->*field).Reset(info.GetIsolate(), value);
    }
    static void getOnDisconnect(v8::Local<v8::String>, const v8::PropertyCallbackInfo<v8::Value>& info)
    {
        getHandler(info, &ClientInfo::onDisconnect);
    }
    static void setOnDisconnect(v8::Local<v8::String>, v8::Local<v8::Value> value,
                                const v8::PropertyCallbackInfo<void>& info)
    {
        setHandler(value, info, &ClientInfo::onDisconnect);
    }
    static void getOnMessage(v8::Local<v8::String>, const v8::PropertyCallbackInfo<v8::Value>& info)
    {
        getHandler(info, &ClientInfo::onMessage);
    }
    static void setOnMessage(v8::Local<v8::String>, v8::Local<v8::Value> value,
                             const v8::PropertyCallbackInfo<void>& info)
    {
        setHandler(value, info, &ClientInfo::onMessage);
    }

    // The shared function objects' getter: the function is the data's element 0.
    static void function(v8::Local<v8::String>, const v8::PropertyCallbackInfo<v8::Value>& info)
    {
        v8::Local<v8::Value> fn;
        if (info.Data().As<v8::Array>()->Get(info.GetIsolate()->GetCurrentContext(), 0).ToLocal(&fn))
            info.GetReturnValue().Set(fn);
    }

    static void setVisionBits(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        ClientInfo* record = bound(info);
        if (!record || info.Length() < 1)
            return;
        // The count matters only for a value that is not an array: true sets bits 0 to 9, while
        // [0, 1, 1] sets bits 1 and 2.
        record->connection->setArmyVisionBits(armyBitsFromScript(info.GetIsolate(), info[0], kClientArmyBits));
    }

    static void setControlBits(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        ClientInfo* record = bound(info);
        if (!record || info.Length() < 1)
            return;
        record->connection->setArmyControlBits(armyBitsFromScript(info.GetIsolate(), info[0], kClientArmyBits));
    }

    static void incrementStatistic(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        ClientInfo* record = bound(info);
        // Exactly two arguments are accepted, a name and an amount; with any other number nothing
        // is counted.
        if (!record || info.Length() != 2)
            return;
        // The reference is taken before the arguments are converted, since converting an object
        // can run script code; the player information stays alive meanwhile.
        ky::Ref<net::GSPlayerInfo> player = record->connection->playerInfo();
        if (!player)
            return;
        v8::Isolate* isolate = info.GetIsolate();
        // The amount follows the script rules for 32-bit integers: 2.9 counts as 2 and NaN as 0. A
        // conversion that fails also gives 0.
        const int32_t amount = info[1]->Int32Value(isolate->GetCurrentContext()).FromMaybe(0);
        player->incrementStatistic(scriptString(isolate, info[0]), amount);
    }

    static void close(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        // The disconnect handler may call "kill" and destroy the record, so nothing may use it
        // after this call.
        if (ClientInfo* record = bound(info))
            of(info.Data()).closeClient(*record);
    }

    static void kill(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        ClientInfo* record = bound(info);
        if (!record)
            return;
        ServerModule& module = of(info.Data());
        // The disconnect handling may remove the record already.
        ky::Ref<GameServer::Connection> connection = record->connection;
        // A client already gone keeps its connection in the game server's
        // list for a reconnection; once the script forgets it, nobody can
        // ever close it, so it is closed (reset) here.
        const bool gone = !connection->isConnected();
        module.closeClient(*record);
        // closeClient returns at once for a client that was already gone, so this is the only
        // close such a connection gets. The state was read beforehand because closeClient changes
        // it for a connected client.
        if (gone)
            connection->close();
        // Does nothing when the disconnect handling has removed the element already; removeClient
        // then finds no entry and returns false.
        module.removeClient(connection.get());
    }

    static void message(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        ClientInfo* record = bound(info);
        if (!record || info.Length() < 1)
            return;
        ServerModule& module = of(info.Data());
        // Catches an exception raised while the value is read, so that a half-converted message is
        // never sent.
        v8::TryCatch tryCatch(info.GetIsolate());
        const ky::Json value = module.env->jsonFromValue(info[0]);
        if (tryCatch.HasCaught()) {
            tryCatch.ReThrow();  // a getter that threw: the script's own exception
            return;
        }
        const std::string text = value.toString();
        if (!text.empty())
            record->connection->sendMessage(text);
    }

    static void giveFullVision(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        ClientInfo* record = bound(info);
        if (!record)
            return;
        ky::BitVec bits;
        // (99 + 31) / 32 is 4 words, room for 128 bits, so setting the first 99 needs no further
        // storage.
        bits.reserveWords((kFullVisionBits + 31) / 32);
        bits.setFirstBits(kFullVisionBits);
        record->connection->setArmyVisionBits(bits);
    }

    static void downloadModsFromServer(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        ClientInfo* record = bound(info);
        GameServer* server = of(info.Data()).host.gameServer();
        if (!record || !server)
            return;
        ModFileData files;
        files.packages = server->getModFileData();
        record->connection->sendModFileData(files);
    }
};

// The true passed to Module makes this a global module: its name becomes a property of the global
// object in module contexts, with no need for "require".
ServerModule::ServerModule(Host& host) : Module(true), host(host) {}

// The environment's destructor destroys its modules inside an entered scope, which these script
// handles need in order to be released.
ServerModule::~ServerModule()
{
    clients.reset();
    clientFunctions.clear();
    onConnect.Reset();
    onLadderGameMarkedComplete.Reset();
    exportsObject.Reset();
}

// Starts from nothing: old positions would point into an array that no longer exists, so the map
// is emptied together with the array. On false the new array is left without an object for
// scripts.
bool ServerModule::makeClients(v8::Local<v8::Context> context, v8::Local<v8::Object>& arrayObject)
{
    clientIndex.clear();
    clients.reset();
    clients = std::make_unique<ClientArray>(isolate, *this);
    v8::Local<v8::External> self = v8::External::New(isolate, this);
    v8::Local<v8::ObjectTemplate> element = clients->elementTemplate();
    auto key = [this](const char* name) {
        return v8::String::NewFromUtf8(isolate, name, v8::NewStringType::kInternalized).ToLocalChecked();
    };
    using C = ClientCallbacks;
    struct Entry {
        const char* name;
        v8::AccessorGetterCallback getter = nullptr;
        v8::AccessorSetterCallback setter = nullptr;
        v8::FunctionCallback function = nullptr;
    };
    // An entry with a function becomes a read-only property that yields a shared function object;
    // the others are plain accessors. Those with no setter cannot be changed by a script.
    const Entry entries[] = {
        {"name", C::name},
        {"id", C::id},
        {"connected", C::connected},
        {"debugDesc", C::debugDesc},
        {"data", C::data},
        {"isTrelnetUser", C::isTrelnetUser},
        {"setVisionBits", nullptr, nullptr, C::setVisionBits},
        {"setControlBits", nullptr, nullptr, C::setControlBits},
        {"statistics", C::statistics},
        {"incrementStatistic", nullptr, nullptr, C::incrementStatistic},
        {"close", nullptr, nullptr, C::close},
        {"kill", nullptr, nullptr, C::kill},
        {"message", nullptr, nullptr, C::message},
        {"giveFullVision", nullptr, nullptr, C::giveFullVision},
        {"downloadModsFromServer", nullptr, nullptr, C::downloadModsFromServer},
        {"onDisconnect", C::getOnDisconnect, C::setOnDisconnect},
        {"onMessage", C::getOnMessage, C::setOnMessage},
    };
    clientFunctions.clear();
    for (const Entry& e : entries) {
        if (!e.function) {
            element->SetAccessor(key(e.name), e.getter, e.setter, self);
            continue;
        }
        v8::Local<v8::Function> fn;
        if (!v8::FunctionTemplate::New(isolate, e.function, self)->GetFunction(context).ToLocal(&fn))
            return false;
        // One function object serves all clients, so a.kill and b.kill are the same function and
        // the client is told apart by "this" alone.
        clientFunctions.emplace_back(isolate, fn);
        // The function travels to the getter as element 0 of a one-element array, which is where
        // ClientCallbacks::function looks for it.
        v8::Local<v8::Array> data = v8::Array::New(isolate, 1);
        if (!data->Set(context, 0, fn).FromMaybe(false))
            return false;
        element->SetAccessor(key(e.name), C::function, nullptr, data, v8::DEFAULT, v8::ReadOnly);
    }
    // Comes after the loop because a template shapes only the objects made from it later; an
    // element made earlier would lack these properties.
    arrayObject = clients->createObject();
    return true;
}

ServerModule::ClientInfo* ServerModule::clientOf(v8::Local<v8::Value> object)
{
    return clients ? clients->elementFromObject(object) : nullptr;
}

// The pointer stays good while other clients come and go, since the array moves only the owning
// pointers. It dies when this connection's own element is removed, which any call into a script
// can cause.
ServerModule::ClientInfo* ServerModule::recordOf(GameServer::Connection* connection)
{
    auto it = clientIndex.find(connection);
    if (it == clientIndex.end() || it->second >= clients->length())
        return nullptr;
    return &(*clients)[it->second];
}

uint32_t ServerModule::clientCount() const { return clients ? clients->length() : 0; }

ky::Ref<GameServer::Connection> ServerModule::clientConnection(v8::Local<v8::Value> value)
{
    ClientInfo* record = clientOf(value);
    return record ? record->connection : ky::Ref<GameServer::Connection>();
}

bool ServerModule::removeClient(GameServer::Connection* connection)
{
    auto it = clientIndex.find(connection);
    if (it == clientIndex.end() || it->second >= clients->length())
        return false;
    // The position is copied first because erasing the entry invalidates the iterator.
    const uint32_t index = it->second;
    clientIndex.erase(it);
    // The last client now sits at the freed position and its entry must follow. With clients at 0,
    // 1 and 2, removing 0 moves the client at 2, whose entry becomes 0. Without this, its messages
    // would find no record.
    if (ClientInfo* moved = clients->removeAt(index))
        clientIndex[moved->connection.get()] = index;
    return true;
}

void ServerModule::closeClient(ClientInfo& client)
{
    // The handler run by disconnect may destroy the record that "client" refers to, so the
    // connection is held separately.
    ky::Ref<GameServer::Connection> connection = client.connection;
    if (!connection->isConnected())
        return;
    connection->close();
    disconnect(connection.get());
}

void ServerModule::clientConnected(GameServer::Connection* connection)
{
    // Until makeClients has run there is no array, and the notice is dropped.
    if (!clients || !connection)
        return;
    ServerScriptEnv::Scope scope(*env);
    bool reconnected = true;
    // An element that still exists means the client was here before: it keeps its strings,
    // handlers and script object, and onConnect gets true as its second argument.
    ClientInfo* record = recordOf(connection);
    if (!record) {
        reconnected = false;
        {
            ScriptArrayBase::ElementScope elements(*clients);
            record = clients->appendNew();
        }
        if (!record)
            return;  // the array's limit, logged by the array
        record->connection = connection;
        v8::Local<v8::String> text;
        if (makeScriptString(isolate, connection->loginName(), text))
            record->name.Reset(isolate, text);
        if (makeScriptString(isolate, connection->displayName(), text))
            record->id.Reset(isolate, text);
        if (makeScriptString(isolate, connection->clientData(), text))
            record->data.Reset(isolate, text);
        // appendNew puts the record at the end, so its position is the length less one. This must
        // be set before onConnect runs, because the handler may kill the client and removeClient
        // finds it through the map.
        clientIndex[connection] = clients->length() - 1;
    }
    if (onConnect.IsEmpty())
        return;
    v8::Local<v8::Value> callback = onConnect.Get(isolate);
    if (!callback->IsFunction())
        return;
    // The client is passed both as "this" and as the first argument.
    v8::Local<v8::Value> object = record->elementObject.Get(isolate);
    v8::Local<v8::Value> args[] = {object, v8::Boolean::New(isolate, reconnected)};
    v8::TryCatch tryCatch(isolate);
    // An exception in onConnect is only reported; the client keeps its element.
    if (callback.As<v8::Function>()->Call(scope.context(), object, 2, args).IsEmpty())
        env->reportError(tryCatch);
}

void ServerModule::disconnect(GameServer::Connection* connection)
{
    if (!clients || !connection)
        return;
    ServerScriptEnv::Scope scope(*env);
    // Removing the element releases the record's reference, yet the connection is still closed and
    // described afterwards.
    ky::Ref<GameServer::Connection> held(connection);
    ClientInfo* record = recordOf(connection);
    if (!record) {
        KY_LOG(Error) << "ServerModule::disconnect(): Got a disconnect notification for an unknown connection ("
                      << connection->debugDesc() << ")";
        connection->close();
        return;
    }
    if (record->onDisconnect.IsEmpty()) {
        KY_LOG(Error) << "ServerModule::disconnect(): Got a disconnect notification for a connection with nothing "
                         "in the on_disconnect handler ("
                      << connection->debugDesc() << ")";
        // The element goes first, so the closed connection no longer has a place in the array or
        // the map.
        removeClient(connection);
        connection->close();
        return;
    }
    v8::Local<v8::Value> handler = record->onDisconnect.Get(isolate);
    if (!handler->IsFunction()) {
        KY_LOG(Error) << "ServerModule::disconnect(): Got a disconnect notification for a connection with a "
                         "non-function in the on_disconnect handler ("
                      << connection->debugDesc() << ")";
        removeClient(connection);
        connection->close();
        return;
    }
    // The record may be gone when the handler returns (a "kill" inside it):
    // nothing of it is touched afterwards.
    v8::Local<v8::Value> object = record->elementObject.Get(isolate);
    v8::TryCatch tryCatch(isolate);
    // When the handler returns normally the element stays, so that a reconnection finds it; it is
    // then up to the script to call "kill". Only a handler that throws or is stopped loses its
    // client here.
    if (handler.As<v8::Function>()->Call(scope.context(), object, 0, nullptr).IsEmpty()) {
        env->reportError(tryCatch);
        removeClient(connection);
        connection->close();
    }
}

void ServerModule::dispatchClientMessage(GameServer::Connection* connection, const ky::Json& message)
{
    if (!clients || !connection)
        return;
    ServerScriptEnv::Scope scope(*env);
    ClientInfo* record = recordOf(connection);
    // Messages for an unknown client or one without a handler are dropped without a log line.
    if (!record || record->onMessage.IsEmpty())
        return;
    v8::Local<v8::Value> handler = record->onMessage.Get(isolate);
    if (!handler->IsFunction())
        return;
    v8::Local<v8::Value> object = record->elementObject.Get(isolate);
    v8::TryCatch tryCatch(isolate);
    v8::Local<v8::Value> value = env->valueFromJson(message);
    // A message that cannot be turned into a script value is dropped, and the handler is not
    // called.
    if (value.IsEmpty())
        return;
    v8::Local<v8::Value> args[] = {value};
    if (handler.As<v8::Function>()->Call(scope.context(), object, 1, args).IsEmpty())
        env->reportError(tryCatch);
}

void ServerModule::notifyLadderGameMarkedComplete(bool completed)
{
    // This handler belongs to the module and not to a client, so the environment is what must
    // exist here, not the client array.
    if (!env || onLadderGameMarkedComplete.IsEmpty())
        return;
    ServerScriptEnv::Scope scope(*env);
    v8::Local<v8::Value> callback = onLadderGameMarkedComplete.Get(isolate);
    if (!callback->IsFunction())
        return;
    v8::Local<v8::Value> args[] = {v8::Boolean::New(isolate, completed)};
    v8::TryCatch tryCatch(isolate);
    // With no client concerned, "this" is the global object of the main context.
    if (callback.As<v8::Function>()->Call(scope.context(), scope.context()->Global(), 1, args).IsEmpty())
        env->reportError(tryCatch);
}
