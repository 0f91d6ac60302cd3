// TestClient: a game client over real loopback TCP, for the tests of the
// game server and of what builds on it. It speaks the login handshake on the
// bare framed pipe, then puts the channel multiplexer over it, opens the
// control channel (channel 0: ClientCommand out, ServerMessage in), and on
// "sim_created" accepts the history channel and opens viewpoints whose
// records a StreamReader applies, as a client keeps its copy of the game.
//
// Threads: the client's pipes run on its own worker ("TestClient"); the test
// thread calls everything else. The waits block until what they wait for has
// arrived or the connection has ended; their bound (60 s) only keeps a broken
// build from hanging the suite and is no timing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ky/Ref.h"
#include "server/game/LoginMessage.h"
#include "server/testing/StreamReader.h"
#include "trelproto/records/ClientCommand.h"
#include "trelproto/records/ServerMessage.h"

class EntityHistoryFactory;
namespace ky {
class AlarmClock;
class WhenHandle;
}
namespace net {
class Lz4MsgPipe;
class MsgPackerPipe;
class PipeMux;
class PipeMuxChannel;
class Socket;
class SocketFactory;
class SocketMsgPipe;
}
namespace netutil {
class MsgPipeBuffer;
class TrelProtoPipe;
}
namespace vorl {
class WorkerThread;
}

namespace servertest {

// One open viewpoint and the client's copy of what it streamed.
struct TestViewpoint {
    std::unique_ptr<net::PipeMuxChannel> channel;
    std::unique_ptr<net::Lz4MsgPipe> lz4;
    std::unique_ptr<net::MsgPackerPipe> packer;
    std::unique_ptr<historytest::StreamReader> reader;
    std::unique_ptr<ky::WhenHandle> recvHandle;
    bool closed = false;
};

class TestClient {
public:
    // `factory` names the history kinds the stream's spawns create; it and
    // the socket factory and clock outlive the client.
    TestClient(net::SocketFactory& sockets, ky::AlarmClock& clock, const EntityHistoryFactory& factory);
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    // Connects to 127.0.0.1:port; false when the connection is refused.
    bool connect(uint16_t port);
    // A message on the bare framed pipe (the login, or anything a hostile
    // client might send there).
    bool sendRaw(const std::vector<uint8_t>& message);
    bool sendLogin(const LoginMessage& login) { return sendRaw(encodeLoginMessage(login)); }
    // Ends the client's sending side (the server sees the end of stream);
    // closeSocket hangs up outright.
    void sendEndOfStream();
    void closeSocket();

    // The first message back, raw: the acceptance. False when the server
    // hung up first.
    bool waitForAcceptanceBytes(std::vector<uint8_t>& bytes);
    // Waits for the acceptance, then opens the control channel.
    bool waitForAcceptance(LoginAcceptance& acceptance);
    // connect, sendLogin and waitForAcceptance.
    bool login(uint16_t port, const std::string& name, const std::string& clientData = "{}");

    // On the control channel.
    bool send(const ClientCommand& command);
    // Sends a command's bytes as they are, as one control-channel message
    // (a client whose encoder is broken or hostile).
    bool sendControlBytes(const std::vector<uint8_t>& bytes);

    // Waits until a server message satisfies `match`, looking at the ones
    // received since the last match first; false when the connection ends
    // without one. The matched message is copied out when `out` is set.
    bool waitForMessage(const std::function<bool(const ServerMessage&)>& match, ServerMessage* out = nullptr);
    bool waitForMember(uint32_t member, ServerMessage* out = nullptr);
    // Waits until the server ended the control channel or the socket.
    bool waitForClose();
    // For a server on a fake clock, whose pipes flush only when the test
    // turns it: waits up to `bound` for anything new to arrive (a message, a
    // close), so that the test can turn the clock again. True when something
    // arrived.
    bool waitForAnything(std::chrono::milliseconds bound);
    // Every server message received so far, in order.
    std::vector<ServerMessage> messages();
    bool closedByServer();
    // Wakes every wait now, so that its condition is looked at again (a
    // caller that also acts on time passing).
    void wake();

    // After "sim_created": opens a viewpoint of the named evaluator on the
    // history channel; for "timescope", culling is switched off so that the
    // viewpoint sends everything the client's vision allows.
    int openViewpoint(const std::string& factoryName);
    // Closes viewpoint `index`: the server's viewpoint ends with its channel,
    // and waits on it return false from then on.
    void closeViewpoint(int index);
    // A request on viewpoint `index` (seekRequest, evaluatorRequest, ...).
    bool sendViewpointRequest(int index, const std::vector<uint8_t>& request);
    // Runs `check` under the client's lock until it returns true, waking at
    // every record; false when the viewpoint ends first.
    bool waitForStream(int index, const std::function<bool(const historytest::StreamReader&)>& check);

    // The client's own port: the server names the connection after it.
    uint16_t localPort();
    // The history channel id "sim_created" named; -1 before it.
    int32_t historyChannel();

private:
    void onSocketRecvable();
    void onControlRecvable();
    void onHistoryControlRecvable();
    void onViewpointRecvable(int index);
    void openStack();
    template <class Pred> bool waitUntil(std::unique_lock<std::mutex>& lock, Pred pred);

    net::SocketFactory& sockets;
    ky::AlarmClock& clock;
    const EntityHistoryFactory& factory;
    std::unique_ptr<vorl::WorkerThread> worker;

    std::mutex mutex;  // everything below
    std::condition_variable changed;
    ky::Ref<net::Socket> socket;
    std::unique_ptr<net::SocketMsgPipe> socketPipe;
    std::unique_ptr<ky::WhenHandle> socketRecvHandle;
    std::vector<std::vector<uint8_t>> bareMessages;  // before the acceptance
    bool bareClosed = false;
    std::unique_ptr<net::PipeMux> mux;
    std::unique_ptr<net::PipeMuxChannel> control;
    std::unique_ptr<netutil::MsgPipeBuffer> controlBuffer;
    std::unique_ptr<netutil::TrelProtoPipe> typed;
    std::unique_ptr<ky::WhenHandle> controlRecvHandle;
    std::vector<ServerMessage> received;
    size_t matchedUpTo = 0;
    bool controlClosed = false;
    int32_t historyChannel_ = -1;
    std::unique_ptr<net::PipeMuxChannel> historyControl;
    std::unique_ptr<ky::WhenHandle> historyControlHandle;
    std::vector<std::vector<uint8_t>> historyControlMessages;
    std::vector<std::unique_ptr<TestViewpoint>> viewpoints;
};

}  // namespace servertest
