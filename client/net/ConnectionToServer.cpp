/*
 * Carries one server link from host lookup to the running game protocol as a state machine that
 * update steps. The state checks in update stand in the order of the states, so one call can pass
 * through several of them. Once the login is answered, a stack is built on the socket: message
 * pipe, multiplexer, control channel, buffer and protocol pipe. Control messages then flow from
 * receiveControl through dispatch to the callbacks, and a created sim gets its own channel and
 * viewer. Each layer refers to the one below it, so teardown runs from the top down.
 */
#include "client/net/ConnectionToServer.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "client/viewpoint/DecodeError.h"
#include "client/viewpoint/HistoryViewer.h"
#include "ky/Json.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "ky/StringUtil.h"
#include "ky/Ticks.h"
#include "ky/WhenHandle.h"
#include "net/MsgPipeBuffer.h"
#include "net/PipeMux.h"
#include "net/Socket.h"
#include "net/SocketFactory.h"
#include "net/SocketMsgPipe.h"
#include "net/TrelProtoPipe.h"
#include "trelproto/codec/Reader.h"
#include "trelproto/codec/Writer.h"
#include "trelproto/records/ClientCommand.h"
#include "trelproto/records/ServerMessage.h"

namespace client {

namespace {

using trelproto::Reader;

// A result without a name is printed as its number, so the log line still tells which one it was.
std::string printConnectResult(net::ConnectResult result)
{
    const char* name = net::connectResultName(result);
    return name ? name : std::to_string(int32_t(result));
}

std::string escaped(const std::string& text)
{
    std::ostringstream out;
    ky::writeEscaped(out, text);
    return out.str();
}

// The counterpart of readText: "abc" becomes the length 3 followed by its three bytes, without a
// terminator.
void writeText(std::vector<uint8_t>& out, const std::string& text)
{
    trelproto::writeVarUInt32(out, uint32_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

std::string readText(Reader& r)
{
    const uint32_t n = trelproto::readVarUInt32(r);
    // Must come before the string is built, which copies n bytes straight out of the buffer; n is
    // whatever the sender wrote.
    trelproto::require(r, n);
    std::string text(reinterpret_cast<const char*>(r.bytes + r.pos), n);
    r.pos += n;
    return text;
}

// Nanoseconds to high-resolution counter ticks: whole seconds and the rest
// apart, so that a large time does not overflow on the way.
uint64_t ticksOf(int64_t nanoseconds)
{
    // At 10,000,000 ticks a second, 2,500,000,000 ns splits into 2 s and 500,000,000 ns, giving
    // 20,000,000 + 5,000,000 ticks. Multiplied in one go, the product would leave 64 bits after
    // about 15 minutes' worth of nanoseconds.
    const int64_t frequency = ky::tickFrequency();
    const int64_t seconds = nanoseconds / 1000000000;
    const int64_t rest = nanoseconds % 1000000000;
    return uint64_t(frequency * seconds + frequency * rest / 1000000000);
}

// Reads a profile tree recursively. One reader serves the whole tree, so entries counts nodes and
// counters across all levels and not per node.
struct ProfileReader {
    Reader& r;
    // Owns the text of the keys. A std::set does not move its elements when others are inserted,
    // so the pointers handed out stay valid until the set is cleared or destroyed.
    std::set<std::string>& names;
    uint32_t entries = 0;

    // Returns a pointer into names. A text read before finds its existing element and gives the
    // same pointer, which matters because the profile's maps are keyed by address.
    const char* name()
    {
        const uint32_t n = trelproto::readVarUInt32(r);
        trelproto::require(r, n);
        if (n > ConnectionToServer::kMaxProfileNameBytes)
            throw std::runtime_error("profile: a name is longer than " +
                                     std::to_string(ConnectionToServer::kMaxProfileNameBytes) + " bytes");
        std::string text(reinterpret_cast<const char*>(r.bytes + r.pos), n);
        r.pos += n;
        return names.insert(std::move(text)).first->c_str();
    }

    void entry()
    {
        if (++entries > ConnectionToServer::kMaxProfileEntries)
            throw std::runtime_error("profile: more than " + std::to_string(ConnectionToServer::kMaxProfileEntries) +
                                     " nodes and counters");
    }

    // On the wire a node is its time, its peak, a counted list of named counters and a counted
    // list of named children, each child a node again. The root has depth 0 and depth 32 is still
    // accepted; the check comes first so that the input cannot drive the recursion any deeper.
    void node(vorl::ProfileNode& out, int32_t depth)
    {
        if (depth > ConnectionToServer::kMaxProfileDepth)
            throw std::runtime_error("profile: nested deeper than " +
                                     std::to_string(ConnectionToServer::kMaxProfileDepth) + " levels");
        out.time = ticksOf(trelproto::readVarInt64(r));
        out.peak = ticksOf(trelproto::readVarInt64(r));
        const uint32_t amounts = trelproto::readVarUInt32(r);
        // The count comes from the message and is not checked by itself: the loop ends early by an
        // exception when entry() passes its cap or the bytes run out.
        for (uint32_t i = 0; i < amounts; ++i) {
            entry();
            const char* key = name();
            out.counters[key] = trelproto::readVarInt64(r);
        }
        const uint32_t children = trelproto::readVarUInt32(r);
        for (uint32_t i = 0; i < children; ++i) {
            entry();
            const char* key = name();
            vorl::ProfileNode child;
            // The child is read completely before it is stored, and a second child of the same
            // name replaces the first.
            node(child, depth + 1);
            out.children[key] = std::move(child);
        }
    }
};

}  // namespace

// Only stores its arguments. alive is a shared cell pointing back at this object: the connect
// callback holds a copy of the cell, so it can look there even after the connection is gone.
ConnectionToServer::ConnectionToServer(net::SocketFactory& sockets, ky::AlarmClock& clock, std::string host,
                                       uint16_t port, std::string userName, std::string playerName,
                                       std::string ticket, std::string playerData,
                                       ConnectionToServerCallbacks& callbacks, ky::TaskQueue& queue)
    : sockets(sockets),
      clock(clock),
      host(std::move(host)),
      port(port),
      userName(std::move(userName)),
      playerName(std::move(playerName)),
      ticket(std::move(ticket)),
      playerData(std::move(playerData)),
      callbacks(callbacks),
      queue(queue),
      alive(std::make_shared<ConnectionToServer*>(this))
{
}

ConnectionToServer::~ConnectionToServer()
{
    *alive = nullptr;
    // The cell is cleared before this, so a connect result still waiting in the queue finds null
    // and does nothing. The rest goes from the top layer down, as the upper ones hold references
    // to those below.
    viewer.reset();
    controlPipe.reset();
    controlBuffer.reset();
    controlChannel.reset();
    mux.reset();
    socketPipe.reset();
    connectWait.reset();
    if (socket)
        socket->close();
    socket = nullptr;
}

void ConnectionToServer::update(float dt)
{
    if (state == ConnectionState::Resolving) {
        // A failed lookup is final; the retries below cover only connecting.
        if (sockets.resolve(host, address)) {
            retryDelay = 0;
            state = ConnectionState::StartConnect;
        } else {
            KY_LOG(Info) << "Could not resolve server hostname \"" << escaped(host) << "\"";
            state = ConnectionState::Failed;
            callbacks.connection_ConnectionFailed();
        }
    }
    // RetryDelay comes here on every step because startConnect itself counts the delay down. After
    // a lookup the delay is 0, so the first attempt starts in the same step.
    if (state == ConnectionState::StartConnect || state == ConnectionState::RetryDelay)
        startConnect(dt);
    if (state == ConnectionState::Connecting) {
        // The step that starts an attempt already takes its dt off the time-out.
        connectTimeout -= dt;
        if (connectTimeout < 0) {
            connectWait.reset();
            if (socket)
                socket->close();
            // A time-out is handled as a failed connect, so it counts as an attempt and leads to
            // the same retry or final failure.
            onConnectResult(net::ConnectResult::Failed);
        }
    }
    bool go = true;
    // login leaves the state at SendLogin when the message was not taken, so the next update tries
    // again; go turns false only when the link was lost.
    if (state == ConnectionState::SendLogin)
        go = login();
    if (go && state == ConnectionState::AwaitLoginResponse)
        go = readLoginResponse();
    if (go && state == ConnectionState::Connected) {
        // Runs before the viewer's step, so a viewer made by a sim_created message is updated in
        // the same call.
        receiveControl();
        if (viewer) {
            viewer->update(dt);
            // The callback runs before the reset, so historyViewer() still returns the viewer
            // during it. If a sim_terminated message has just been handled above, viewer is
            // already null and the end is not reported again here.
            if (viewer->atEndOfStream() || (socketPipe && socketPipe->failed())) {
                callbacks.connection_SimTerminated();
                viewer.reset();
            }
        }
        if (controlPipe && (controlPipe->atEndOfStream() || (socketPipe && socketPipe->failed())))
            disconnect();
    }
    // Last in the step, so that what the code above sent is flushed now and not one update later.
    // The pipe is null here after a disconnect or a refused login.
    if (socketPipe) {
        static const uint32_t zone = probe::registerZoneName("net::SocketMsgPipe::flush");
        probe::ScopedZone scope(zone);
        socketPipe->flush();
    }
}

void ConnectionToServer::startConnect(float dt)
{
    // A socket that is still held also stops a new attempt: onConnectResult has to clear it first.
    retryDelay -= dt;
    if (retryDelay > 0 || socket)
        return;
    connectTimeout = kConnectTimeoutSeconds;
    state = ConnectionState::Connecting;
    socket = sockets.createSocket(net::Protocol::TCP);
    socket->setBlocking(false);
    const uint32_t serial = ++attemptSerial;
    std::shared_ptr<ConnectionToServer*> token = alive;
    // Registered before connect is called, so that a completion cannot slip by unseen. The
    // callback acts only if the object still exists, its attempt is the current one and that
    // attempt is still undecided.
    connectWait = socket->whenConnected(
        [token, serial](net::ConnectResult result) {
            ConnectionToServer* self = *token;
            if (self && self->attemptSerial == serial && self->state == ConnectionState::Connecting)
                self->onConnectResult(result);
        },
        queue);
    // connect may decide at once. If it does, the state leaves Connecting and a result queued for
    // the same attempt is ignored; InProgress leaves the decision to the callback or the time-out.
    onConnectResult(socket->connect(address, port));
}

// Receives the outcome of an attempt from three places: connect's own return value, the queued
// callback and the time-out in update.
void ConnectionToServer::onConnectResult(net::ConnectResult result)
{
    if (!socket)
        return;
    if (result == net::ConnectResult::Worked) {
        KY_LOG(Info) << "Connect to " << escaped(host) << ":" << port << " worked";
        socketPipe = std::make_unique<net::SocketMsgPipe>(socket, clock, queue);
        connectWait.reset();
        state = ConnectionState::SendLogin;
        return;
    }
    if (result == net::ConnectResult::InProgress)
        return;
    connectWait.reset();
    socket->close();
    socket = nullptr;
    KY_LOG(Info) << "Connect to " << net::formatAddress(address) << ":" << port << " failed: " << printConnectResult(result);
    ++attempts;
    // attempts counts failures. After the first and second it is 1 and 2 and a retry follows;
    // after the third, 3 > 2 ends in Failed.
    if (float(attempts) > float(kConnectAttempts - 1)) {
        KY_LOG(Info) << "Could not connect to server at " << net::formatAddress(address) << ":" << port << ": "
                     << printConnectResult(result);
        state = ConnectionState::Failed;
        callbacks.connection_ConnectionFailed();
        return;
    }
    state = ConnectionState::RetryDelay;
    retryDelay = kRetryDelaySeconds;
}

// Ends the link during login, before a multiplexer exists; disconnect does the same for the full
// stack. The pipe goes before the socket it was built on.
void ConnectionToServer::dropLink()
{
    socketPipe.reset();
    if (socket)
        socket->close();
    socket = nullptr;
}

bool ConnectionToServer::login()
{
    // The order of the three texts is the format itself, as nothing in the message names them. The
    // message is built anew on every try.
    std::vector<uint8_t> message;
    writeText(message, userName);
    writeText(message, ticket);
    writeText(message, playerData);
    if (socketPipe->send(message)) {
        state = ConnectionState::AwaitLoginResponse;
        return true;
    }
    // Refused while the pipe waits for the socket to become writable; the
    // link may also have ended before the login went out.
    socketPipe->recv(message);
    if (socketPipe->atEndOfStream() || socketPipe->failed()) {
        dropLink();
        state = ConnectionState::Failed;
        callbacks.connection_LoginRejected();
        return false;
    }
    return true;
}

bool ConnectionToServer::readLoginResponse()
{
    std::vector<uint8_t> message;
    if (!socketPipe->recv(message)) {
        // Tested only when no message was waiting, so a reply that arrived just before the link
        // closed is still used.
        if (socketPipe->atEndOfStream() || socketPipe->failed()) {
            // The server closed the link instead of answering.
            dropLink();
            state = ConnectionState::Failed;
            callbacks.connection_LoginRejected();
            return false;
        }
        return true;
    }
    // The reply's content does not decide the login: an empty or unreadable one is accepted as
    // well. The version fields then keep their initial values, except those read before the error.
    if (!message.empty()) {
        try {
            parseLoginResponse(message, serverVersion, serverBuildId, replayVersion);
            KY_LOG(Info) << "Server version is " << serverVersion;
            KY_LOG(Info) << "Server buildid is " << serverBuildId;
            KY_LOG(Info) << "Server replay version is " << replayVersion;
        } catch (const std::exception& e) {
            KY_LOG(Info) << "problem parsing login response: " << decodeErrorText(e);
        }
    }
    // Channel 0 before anything the server put on the multiplexer is read:
    // the reads run on the main thread's queue, which waits for this step.
    controlPipe.reset();
    controlBuffer.reset();
    controlChannel.reset();
    mux = std::make_unique<net::PipeMux>(*socketPipe, queue);
    controlChannel = mux->openChannel();
    controlBuffer = std::make_unique<netutil::MsgPipeBuffer>(*controlChannel, queue);
    controlPipe = std::make_unique<netutil::TrelProtoPipe>(*controlBuffer);
    // Set before the callback, so that isConnected() is already true in it and commands can be
    // sent from it.
    state = ConnectionState::Connected;
    callbacks.connection_LoginAccepted(std::string(serverVersion), std::string(serverBuildId), replayVersion);
    return true;
}

void ConnectionToServer::parseLoginResponse(const std::vector<uint8_t>& message, std::string& version,
                                            std::string& buildId, uint64_t& replay)
{
    Reader r(message.data(), message.size());
    version = readText(r);
    buildId = readText(r);
    replay = trelproto::readVarUInt64(r);
}

// Handles the waiting messages until recv returns false. The try block also covers dispatch, so a
// stats payload that does not decode is logged here and the loop goes on to the next message.
void ConnectionToServer::receiveControl()
{
    for (;;) {
        if (!controlPipe)
            return;
        ServerMessage message;
        try {
            // False: nothing waiting, or the server's schema of the union
            // gives no decoder (that message is dropped): either way this
            // step reads no further.
            if (!controlPipe->recv(message))
                return;
            dispatch(message);
        } catch (const std::exception& e) {
            KY_LOG(Error) << "error decoding message: " << decodeErrorText(e);
        }
    }
}

void ConnectionToServer::dispatch(ServerMessage& message)
{
    switch (message.index()) {
    case ServerMessage::SimCreated: {
        auto& created = std::get<ServerMessage::SimCreated>(message.value);
        // Accepted before the old viewer is touched: a channel that cannot be accepted leaves the
        // current sim running and reports nothing.
        std::unique_ptr<net::PipeMuxChannel> simChannel = mux->acceptChannel(created.channel);
        if (!simChannel) {
            KY_LOG(Error) << "sim_created names channel " << created.channel << ", which cannot be accepted";
            return;
        }
        // The new viewer is in place before the two callbacks, so historyViewer() already returns
        // it there. The configuration is reported ahead of the sim.
        viewer.reset();
        viewer = std::make_unique<HistoryViewerImpl>(std::move(simChannel), *mux, queue, factory);
        callbacks.connection_GameConfig(created.game_config);
        callbacks.connection_SimCreated();
        return;
    }
    case ServerMessage::SimTerminated:
        // Here the viewer goes first, so historyViewer() returns null during the callback, unlike
        // when update notices the end of the stream.
        viewer.reset();
        callbacks.connection_SimTerminated();
        return;
    case ServerMessage::ServerStats:
        handleStats(std::get<ServerMessage::ServerStats>(message.value), false);
        return;
    case ServerMessage::SimStats:
        handleStats(std::get<ServerMessage::SimStats>(message.value), true);
        return;
    case ServerMessage::Message:
        handleTextMessage(std::get<ServerMessage::Message>(message.value));
        return;
    case ServerMessage::VisionBits:
        callbacks.connection_VisionBits(std::get<ServerMessage::VisionBits>(message.value));
        return;
    case ServerMessage::ControlBits:
        callbacks.connection_ControlBits(std::get<ServerMessage::ControlBits>(message.value));
        return;
    case ServerMessage::DownloadModFileData:
        callbacks.connection_ModFileData(std::get<ServerMessage::DownloadModFileData>(message.value));
        return;
    default:
        return;  // "invalid": a member this client does not know
    }
}

float ConnectionToServer::decodeProfile(const uint8_t* data, uint64_t size, vorl::ProfileNode& node,
                                        std::set<std::string>& names)
{
    // The tree goes before the names because its keys point into them; the error path keeps the
    // same order.
    node.clear();
    names.clear();
    try {
        Reader r(data, size);
        const float scale = trelproto::readFloat32(r);
        ProfileReader reader{r, names};
        reader.node(node, 0);
        return scale;
    } catch (...) {
        node.clear();
        names.clear();
        throw;
    }
}

void ConnectionToServer::handleStats(const std::vector<uint8_t>& payload, bool sim)
{
    vorl::ProfileNode& node = sim ? simProfile : serverProfile;
    std::set<std::string>& names = sim ? simProfileNames : serverProfileNames;
    float& scale = sim ? simProfileScale : serverProfileScale;
    // If decodeProfile throws, scale keeps its earlier value and connection_Stats is not called;
    // the exception ends in receiveControl.
    scale = decodeProfile(payload.data(), payload.size(), node, names);
    callbacks.connection_Stats();
}

void ConnectionToServer::handleTextMessage(const std::string& text)
{
    ky::Json value;
    try {
        value = ky::Json::parse(text);
    } catch (const std::exception& e) {
        KY_LOG(Error) << "Error decoding message from server: " << e.what();
        return;
    }
    // Outside the try block, so that only a parse error is logged as one.
    callbacks.connection_Message(value);
}

void ConnectionToServer::disconnect()
{
    // Set first and reported last: during connection_Disconnected the state is Failed, the viewer
    // and pipes are gone, and sending does nothing.
    state = ConnectionState::Failed;
    // The viewer opens its streams on the multiplexer, which goes here: it
    // goes first (its streams live on with their owners, no longer stepped).
    viewer.reset();
    controlPipe.reset();
    controlBuffer.reset();
    controlChannel.reset();
    mux.reset();
    socketPipe.reset();
    connectWait.reset();
    if (socket)
        socket->close();
    socket = nullptr;
    callbacks.connection_Disconnected();
}

bool ConnectionToServer::sendCommand(const ClientCommand& command)
{
    // controlPipe exists only from the login reply until the link ends, so testing it stands in
    // for a check of the state.
    return controlPipe && controlPipe->send(command);
}

void ConnectionToServer::sendMessage(const std::string& text)
{
    if (!controlPipe)
        return;
    ClientCommand command;
    command.set(ClientCommand::Message, text);
    controlPipe->send(command);
}

// Goes through the text overload, so it too is dropped silently without a control channel.
void ConnectionToServer::sendMessage(const ky::Json& message)
{
    std::ostringstream text;
    message.write(text, -1);
    sendMessage(text.str());
}

}  // namespace client
