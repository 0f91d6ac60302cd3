// ServerModule: the global module "server": the game rules' view of the
// server process. Scripts see the logged-in clients ("clients", one element
// per connection, with their own properties, functions and callbacks), the
// game state reported to the online service, replay and save files, the game
// configuration kept for replays, mods, ladder results, the beacon and the
// process exit.
//
//   server.onConnect = function (client, reconnected) {
//       client.onMessage = function (msg) { ... };
//       client.onDisconnect = function () { client.kill(); };
//   };
//
// The module reaches the server only through its Host (the server game's
// adaptor) and, through the host, the game server. Misused functions (too few
// arguments, values of the wrong kind) log an ERROR line naming the function
// and return undefined; they never throw into the script.
//
// The client array: a connection's element is appended at its first accepted
// login and removed by "kill", or when its disconnect finds no handler, a
// handler that is not a function or one that throws. A removal moves the last
// element into the freed place. Its "length" and its elements are the
// server's: script writes to them are refused (logged), so the map from
// connection to element never goes out of step.
//
// Threads: main thread, inside an entered environment. The server's notices
// (clientConnected, disconnect, dispatchClientMessage,
// notifyLadderGameMarkedComplete) enter the environment themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ky/BitVec.h"
#include "ky/Json.h"
#include "ky/Ref.h"
#include "server/game/GameServer.h"
#include "server/script/ScriptArray.h"
#include "server/script/ServerScriptEnv.h"

// Longest script army bit list read: far beyond any game's armies. An array
// longer than this sets only its first kMaxScriptArmyBits bits (logged).
inline constexpr int32_t kMaxScriptArmyBits = 4096;

// A script's army bit list: an array sets bit i for each truthy element i
// (also beyond n); any other value sets bits 0 to n - 1 when it is truthy and
// none when it is not. Storage for n bits is reserved first. Shared by every
// module that hands army bits to a connection.
ky::BitVec armyBitsFromScript(v8::Isolate* isolate, v8::Local<v8::Value> value, int32_t n);

class ServerModule : public ServerScriptEnv::Module {
public:
    // What the module needs from the server (ServerGame::ServerModuleAdaptor).
    class Host {
    public:
        virtual GameServer* gameServer() = 0;
        virtual void exit() = 0;
        virtual void setBeacon(const ky::Json& beacon) = 0;
        virtual void setMaxClients(uint32_t maxClients) = 0;
        virtual void setGameState(const std::string& state) = 0;
        virtual void incrementTitleStatistic(const std::string& name, int32_t amount) = 0;
        virtual void recordGameEvent(const std::string& name) = 0;
        virtual ky::Json readReplay(const std::string& path) = 0;
        // seconds -1: the time the save records.
        virtual ky::Json loadSave(const std::string& path, float seconds) = 0;
        virtual void createSimFromReplay() = 0;
        virtual void trimHistoryAndStartSim(float seconds) = 0;
        virtual void setWriteReplay(bool enabled) = 0;
        virtual bool writeReplayEnabled() = 0;
        virtual void setReplayConfig(const ky::Json& summary, const ky::Json& full) = 0;
        virtual void setGameConfig(const ky::Json& config) = 0;
        virtual void markLadderGameComplete(const std::vector<ky::Ref<GameServer::Connection>>& winners,
                                            const std::vector<ky::Ref<GameServer::Connection>>& losers,
                                            const std::string& gameType, int32_t duration, int32_t elapsed,
                                            int32_t winnersUnitsCreated, int32_t winnersCommandsGiven,
                                            int32_t losersUnitsCreated, int32_t losersCommandsGiven) = 0;
        virtual void markLadderGameAbandoned(bool applyPenalty, const std::vector<std::string>& abandoners,
                                             const std::vector<std::string>& remaining,
                                             const std::string& gameType) = 0;
        virtual void markLadderPlayersDisconnected(bool applyPenalty, const std::vector<std::string>& disconnected,
                                                   const std::vector<std::string>& remaining,
                                                   const std::string& gameType) = 0;
        virtual void writeReplay(const std::string& name, const std::string& type) = 0;
        virtual void mountContent(const std::vector<std::string>& names) = 0;
        virtual ky::Json getLadderMaps() = 0;
        // Whether a file a script may read exists at `path`: scripts read only
        // the replay named on the command line, its information file, and
        // plain file names in the output folder.
        virtual bool replayFileExists(const std::string& path) = 0;
        virtual ~Host();
    };

    // One element of "clients". The three strings are taken at the first
    // connect and kept through reconnects.
    struct ClientInfo {
        ky::Ref<GameServer::Connection> connection;  // null in a record never bound
        v8::Global<v8::Value> onDisconnect, onMessage;
        v8::Global<v8::String> id, name, data;
        ScriptArray<ClientInfo>* array = nullptr;
        v8::Global<v8::Object> elementObject;
    };

    class ClientArray;

    explicit ServerModule(Host& host);
    ~ServerModule() override;

    void init(ServerScriptEnv& env, v8::Isolate* isolate, v8::Local<v8::Object> offered) override;
    void load(const ServerScriptEnv::ErrorHandler& onError) override;
    v8::Local<v8::Value> exports(v8::Isolate* isolate) override;

    // The server's notices, each from a main-thread task.
    // A login was accepted (also a reconnect on the same connection).
    void clientConnected(GameServer::Connection* connection);
    // The connection dropped.
    void disconnect(GameServer::Connection* connection);
    // A message from the client (or the server's own notice in its name).
    void dispatchClientMessage(GameServer::Connection* connection, const ky::Json& message);
    // The ladder result request ended. Its caller, the ladder reports' result
    // handler, comes with the ladder reports (S5).
    void notifyLadderGameMarkedComplete(bool completed);
    // The connection of the client whose element object `value` is; null for
    // anything else. Inside an entered environment. Its callers, the sim
    // module's player records and bit setters, come with the sim module.
    ky::Ref<GameServer::Connection> clientConnection(v8::Local<v8::Value> value);

    // Elements in "clients" now.
    uint32_t clientCount() const;

private:
    struct Callbacks;
    struct ClientCallbacks;

    ClientInfo* clientOf(v8::Local<v8::Value> object);
    ClientInfo* recordOf(GameServer::Connection* connection);
    // False when the connection has no element.
    bool removeClient(GameServer::Connection* connection);
    // Closes a connected client's connection and runs the disconnect handling.
    void closeClient(ClientInfo& client);
    // A fresh client array with its per-client functions; false when the
    // engine refused them.
    bool makeClients(v8::Local<v8::Context> context, v8::Local<v8::Object>& arrayObject);

    Host& host;
    ServerScriptEnv* env = nullptr;
    v8::Isolate* isolate = nullptr;
    v8::Global<v8::Object> exportsObject;
    std::unique_ptr<ClientArray> clients;
    std::unordered_map<GameServer::Connection*, uint32_t> clientIndex;
    std::vector<v8::Global<v8::Function>> clientFunctions;  // one per per-client function, in table order
    v8::Global<v8::Value> onConnect, onLadderGameMarkedComplete;
    ky::Json beacon;
    uint32_t maxClients = 0;  // 0 until a script writes one
};
