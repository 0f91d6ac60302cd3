// client::ConnectionToServer: the client's link to one game server. It
// resolves the host, connects over TCP (at most three attempts, 0.5 s apart,
// each timed out after 5 s of stepped time), sends the login (three strings,
// each a varint length and its bytes: display name, ticket, player data
// JSON), reads the server's version reply, and then runs the game protocol's
// multiplexed channels: the control channel (channel 0, ServerMessage in,
// ClientCommand out), the sim channel the server announces and the history
// viewer's streams over them. Everything it learns goes to one
// ConnectionToServerCallbacks object.
//
// It never blocks. Nothing happens before the first update; the destructor
// reports nothing. A control message that does not decode is logged
// ("error decoding message: ") and dropped; the link goes on.
//
// Threads: update runs in the client's per-frame work while the main thread
// waits; every socket and pipe callback goes to the task queue given at
// construction (the main thread's), which is drained outside that work, so
// none of them overlaps update. The callbacks are called from both places:
// an implementation that reaches the interface or the filesystem defers
// them to the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "history/EntityHistoryFactory.h"
#include "ky/Ref.h"
#include "vorl/profiler/ProfileNode.h"

class ClientCommand;
class ServerMessage;
struct BitsMessage;
struct ModFileData;
struct SystemConfig;
namespace ky {
class AlarmClock;
class Json;
class TaskQueue;
class WhenHandle;
}  // namespace ky
namespace net {
class PipeMux;
class PipeMuxChannel;
class Socket;
class SocketFactory;
class SocketMsgPipe;
enum class ConnectResult : int32_t;
}  // namespace net
namespace netutil {
class MsgPipeBuffer;
class TrelProtoPipe;
}  // namespace netutil

namespace client {

class HistoryViewerImpl;

enum class ConnectionState : int32_t {
    Resolving = 0,           // resolves the host at the next step
    StartConnect = 1,        // resolved; an attempt starts once the retry delay ran out
    Connecting = 2,          // an attempt is under way; its time-out runs
    RetryDelay = 3,          // an attempt failed; the next waits out 0.5 s
    SendLogin = 4,           // connected; the login has not been taken yet
    AwaitLoginResponse = 5,  // waiting for the server's version reply
    Connected = 6,           // the control channel runs
    Failed = 7,              // final
};

// The twelve reports, in this order.
class ConnectionToServerCallbacks {
public:
    virtual void connection_ConnectionFailed() = 0;
    virtual void connection_LoginAccepted(const std::string& serverVersion, const std::string& serverBuildId,
                                          uint64_t replayVersion) = 0;
    virtual void connection_LoginRejected() = 0;
    virtual void connection_Message(const ky::Json& message) = 0;
    virtual void connection_Stats() = 0;
    virtual void connection_VisionBits(const BitsMessage& bits) = 0;
    virtual void connection_ControlBits(const BitsMessage& bits) = 0;
    virtual void connection_ModFileData(const ModFileData& data) = 0;
    virtual void connection_GameConfig(const SystemConfig& config) = 0;
    virtual void connection_SimCreated() = 0;
    virtual void connection_SimTerminated() = 0;
    virtual void connection_Disconnected() = 0;
    virtual ~ConnectionToServerCallbacks() = default;
};

class ConnectionToServer {
public:
    static constexpr float kConnectTimeoutSeconds = 5.0f;
    static constexpr float kRetryDelaySeconds = 0.5f;
    static constexpr int32_t kConnectAttempts = 3;

    // A received statistics profile is refused (logged, the profile left
    // empty) beyond these: nesting, nodes and counters together, and the
    // bytes of one name. Profiles nest scopes a few levels deep and hold a
    // few hundred entries.
    static constexpr int32_t kMaxProfileDepth = 32;
    static constexpr uint32_t kMaxProfileEntries = 8192;
    static constexpr uint32_t kMaxProfileNameBytes = 256;

    ConnectionToServer(net::SocketFactory& sockets, ky::AlarmClock& clock, std::string host, uint16_t port,
                       std::string userName, std::string playerName, std::string ticket, std::string playerData,
                       ConnectionToServerCallbacks& callbacks, ky::TaskQueue& queue);
    ~ConnectionToServer();
    ConnectionToServer(const ConnectionToServer&) = delete;
    ConnectionToServer& operator=(const ConnectionToServer&) = delete;

    // One step; dt is the real time since the last one, seconds.
    void update(float dt);

    // A command on the control channel: false when there is none (before
    // the login was answered, after the link ended) or the command has no
    // encoder.
    bool sendCommand(const ClientCommand& command);
    // A text for the game scripts (ClientCommand "message"); nothing
    // without a control channel.
    void sendMessage(const std::string& text);
    void sendMessage(const ky::Json& message);

    ConnectionState getState() const { return state; }
    bool isConnected() const { return state == ConnectionState::Connected; }
    // Between "sim_created" and the end of the sim; may be null.
    HistoryViewerImpl* historyViewer() { return viewer.get(); }
    const EntityHistoryFactory& historyFactory() const { return factory; }

    const std::string& getHost() const { return host; }
    uint16_t getPort() const { return port; }
    const std::string& getPlayerName() const { return playerName; }
    const std::string& getPlayerData() const { return playerData; }
    const std::string& getServerVersion() const { return serverVersion; }
    const std::string& getServerBuildId() const { return serverBuildId; }
    uint64_t getReplayVersion() const { return replayVersion; }
    int32_t getAttempts() const { return attempts; }

    // For the profiler display: the last profiles of the server's own work
    // and of the sim, and the scales they came with.
    const vorl::ProfileNode& getServerProfile() const { return serverProfile; }
    const vorl::ProfileNode& getSimProfile() const { return simProfile; }
    float getServerProfileScale() const { return serverProfileScale; }
    float getSimProfileScale() const { return simProfileScale; }

    // One stats payload into a profile: a float32 scale, then the node tree.
    // Throws net::MessageShort / net::MessageMalformed for bytes that cannot
    // be one and std::runtime_error beyond the caps above; `node` and
    // `names` are then left empty. Names are kept in `names` (the node keys
    // them by address).
    static float decodeProfile(const uint8_t* data, uint64_t size, vorl::ProfileNode& node,
                               std::set<std::string>& names);
    // The login response: the server's version and build id (each a varint
    // length and its bytes), then its replay version (a varint of up to 64
    // bits). Each is stored as soon as it is read; bytes that end early or a
    // bad varint throw net::MessageShort / net::MessageMalformed.
    static void parseLoginResponse(const std::vector<uint8_t>& message, std::string& version, std::string& buildId,
                                   uint64_t& replayVersion);

private:
    void startConnect(float dt);
    void onConnectResult(net::ConnectResult result);
    bool login();
    bool readLoginResponse();
    void receiveControl();
    void dispatch(ServerMessage& message);
    void handleStats(const std::vector<uint8_t>& payload, bool sim);
    void handleTextMessage(const std::string& text);
    void disconnect();
    void dropLink();

    net::SocketFactory& sockets;
    ky::AlarmClock& clock;
    std::string host;
    uint16_t port;
    std::string userName;
    std::string playerName;  // kept with the connection; its own steps never read it
    std::string ticket;
    std::string playerData;
    ConnectionToServerCallbacks& callbacks;
    ky::TaskQueue& queue;
    ConnectionState state = ConnectionState::Resolving;
    uint32_t address = 0;
    ky::Ref<net::Socket> socket;
    std::unique_ptr<ky::WhenHandle> connectWait;
    float retryDelay = 0;
    float connectTimeout = kConnectTimeoutSeconds;
    int32_t attempts = 0;
    // Counts started attempts: a connect result queued for an attempt that
    // timed out must not be taken for the next one's.
    uint32_t attemptSerial = 0;
    std::unique_ptr<net::SocketMsgPipe> socketPipe;
    std::unique_ptr<net::PipeMux> mux;
    std::unique_ptr<net::PipeMuxChannel> controlChannel;
    std::unique_ptr<netutil::MsgPipeBuffer> controlBuffer;
    std::unique_ptr<netutil::TrelProtoPipe> controlPipe;
    std::unique_ptr<HistoryViewerImpl> viewer;
    QVEntityHistoryFactory factory;
    vorl::ProfileNode serverProfile;
    vorl::ProfileNode simProfile;
    float serverProfileScale = 1.0f;
    float simProfileScale = 1.0f;
    std::set<std::string> serverProfileNames;
    std::set<std::string> simProfileNames;
    std::string serverVersion;
    std::string serverBuildId;
    uint64_t replayVersion = 0;
    // Tasks this connection posted check it still exists.
    std::shared_ptr<ConnectionToServer*> alive;
};

}  // namespace client
