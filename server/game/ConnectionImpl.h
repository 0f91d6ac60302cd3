// ConnectionImpl: the game server's object for one client connection: its
// transport stack, its login strings, the armies it commands and sees, its
// console permission and its attachment to the history server.
//
// The transport is a stack of pipes, bottom up: the accepted socket, the
// framing (socket pipe), the throttle (2 MiB/s, bursts to a fifth of a
// second), then from the login acceptance on the channel multiplexer, the
// control channel (channel 0), an unbounded send buffer and the typed pipe
// (ClientCommand in, ServerMessage out). A second multiplexer channel carries
// the history stream once a sim exists. The stack is destroyed top down.
//
// Life: accepted (AwaitingLogin), login parsed (Redeeming), accepted by the
// server (Accepting), acceptance sent (Connected). The end of the command
// channel leaves it Disconnected: transport gone, object kept with its name,
// bits and console flag so that the same player logging in again gets it
// back. close() on a connected client waits up to 5 s for the client to end
// its side (Closing); Reset is final and unlinks it from the server's list.
//
// Locking: GameServerImpl::serverMutex guards everything here but the
// constant back pointer. The public accessors take the mutex themselves; the
// members of the login road and the command reception (GameServerLogin.cpp,
// ClientCommands.cpp), reset and the bit senders expect it held.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ky/BitVec.h"
#include "ky/DListItem.h"
#include "ky/Ref.h"
#include "server/game/GameServer.h"
#include "server/game/OnlineService.h"
#include "server/history/HistoryServer.h"

namespace ky {
class WhenHandle;
}
namespace net {
class MsgPipe;
class PipeMux;
class PipeMuxChannel;
class Socket;
class SocketMsgPipe;
class ThrottledPipe;
}
namespace netutil {
class MsgPipeBuffer;
class TrelProtoPipe;
}
class GameServerImpl;
class ServerMessage;

class ConnectionImpl final : public GameServer::Connection, public ky::DListItem<ConnectionImpl> {
public:
    enum State : int32_t {
        AwaitingLogin = 0,
        Redeeming = 1,
        Accepting = 2,
        Connected = 3,
        Disconnected = 4,
        Closing = 5,
        Reset = 6,
    };

    // Rate and burst limit of the throttle over every client's socket.
    static constexpr uint64_t kThrottleBytesPerSecond = 2097152;
    static constexpr uint64_t kThrottleLimitBytes = 419430;
    // From the accept to a parsable login message.
    static constexpr double kLoginTimeoutSeconds = 5.0;
    // Without an online service nothing answers for a ticket, so a login
    // never waits in Redeeming there; with one, a service that never answers
    // must not hold the socket forever either.
    static constexpr double kRedeemTimeoutSeconds = 30.0;
    // From close() to the forced hang-up of a client that does not end its side.
    static constexpr double kCloseTimeoutSeconds = 5.0;
    // The frame cap while the login is awaited: three short strings and the
    // client's player data. The ordinary cap (mod uploads) applies from the
    // parsed login on.
    static constexpr uint32_t kMaxLoginMessageBytes = 65536;
    // Asked of every accepted socket.
    static constexpr int kSendBufferBytes = 524288;
    // The replay version every login acceptance announces.
    static constexpr uint32_t kReplayVersionSent = 2;
    // The client opens the control channel first.
    static constexpr uint32_t kControlChannelId = 0;

    // Builds the socket pipe and the throttle over `socket` (served by the
    // server's "NetworkThread" on its real alarm clock); the caller links the
    // connection into the server's list. `historyServer` may be null.
    ConnectionImpl(GameServerImpl* server, HistoryServer* historyServer, std::string addressName,
                   ky::Ref<net::Socket> socket);
    ~ConnectionImpl() override;
    ConnectionImpl(const ConnectionImpl&) = delete;
    ConnectionImpl& operator=(const ConnectionImpl&) = delete;

    // GameServer::Connection
    std::string loginName() override;
    std::string displayName() override;
    std::string debugDesc() override;
    std::string clientData() override;
    ky::Ref<net::GSPlayerInfo> playerInfo() override;
    bool isConnected() override;
    void setConsoleAllowed(bool allowed) override;
    void setArmyControlBits(const ky::BitVec& bits) override;
    void setArmyVisionBits(const ky::BitVec& bits) override;
    ky::BitVec armyVisionBits() override;
    void sendMessage(const std::string& text) override;
    void sendJson(const ky::Json& value) override;
    void sendModFileData(const ModFileData& data) override;
    void close() override;

    // With serverMutex held:

    // Tears the transport down and unlinks the connection (the list's
    // reference goes, so the object may be deleted before this returns when
    // nobody else holds one). Final; tells nobody.
    void reset();
    // The close time-out, on "NetworkThread".
    void closeTimeout();
    // Each sends only while the typed pipe exists.
    void sendControlBits();
    void sendVisionBits();
    // Sends on the typed pipe when it exists; the result is not reported:
    // a broken pipe shows up on the receiving side.
    void send(const ServerMessage& message);

    State state() const { return state_; }

    // The payload of "control_bits" and "vision_bits": element i is bit i,
    // up to the highest set bit.
    static std::vector<bool> bitsPayload(const ky::BitVec& bits);
    // "a.b.c.d:port", with the last byte written as 0 when `hideLastByte`.
    static std::string formatAddressName(uint32_t address, uint16_t port, bool hideLastByte);

private:
    friend class GameServerImpl;

    GameServerImpl* const server;  // not owned
    HistoryServer* historyServer;  // not owned; null while detached
    std::string addressName;
    ky::Ref<net::Socket> socket;
    std::unique_ptr<net::SocketMsgPipe> socketPipe;
    std::unique_ptr<net::ThrottledPipe> throttledPipe;
    std::unique_ptr<ky::WhenHandle> recvHandle;
    std::unique_ptr<ky::WhenHandle> sendHandle;
    bool reconnected = false;  // a later login took this connection over; never cleared
    State state_ = AwaitingLogin;
    std::string loginName_;
    std::string displayName_;
    std::string ticket;
    std::string clientData_;
    std::unique_ptr<OnlineServiceRequest> ticketRedemption;
    ky::Ref<net::GSPlayerInfo> playerInfo_;
    std::unique_ptr<net::PipeMux> mux;
    std::unique_ptr<net::PipeMuxChannel> controlChannel;
    std::unique_ptr<netutil::MsgPipeBuffer> messageBuffer;
    std::unique_ptr<netutil::TrelProtoPipe> typedPipe;
    bool consoleAllowed = false;
    ky::BitVec controlBits;
    ky::BitVec visionBits;
    HistoryServer::Connection* historyConnection = nullptr;  // owned by the history server
    int32_t historyChannel = -1;
    std::unique_ptr<ky::WhenHandle> timerHandle;
};
