// The accept and login road of GameServerImpl: a client's socket becomes a
// ConnectionImpl, its one login message (three varint strings) is parsed, its
// ticket redeemed when the server has an online service, an earlier
// connection of the same player is taken over, and the acceptance (version,
// build id, replay version) goes out before both sides put the channel
// multiplexer over the throttled pipe. Everything runs on "NetworkThread"
// under serverMutex.
#include <exception>

#include "ky/AlarmClock.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "ky/WhenHandle.h"
#include "net/MsgPipeBuffer.h"
#include "net/PipeMux.h"
#include "net/Socket.h"
#include "net/SocketMsgPipe.h"
#include "net/ThrottledPipe.h"
#include "net/TrelProtoPipe.h"
#include "server/game/ConnectionImpl.h"
#include "server/game/GameServerImpl.h"
#include "server/game/LoginMessage.h"
#include "trelproto/codec/Reader.h"
#include "trelproto/codec/Writer.h"
#include "trelproto/records/ServerMessage.h"
#include "vorl/threads/WorkerThread.h"

namespace {

// Reads one varint length and that many raw bytes. The length comes from the peer, so require
// checks it against the bytes left before the string constructor touches the buffer. A length of 0
// gives an empty string, and the bytes may include zeros, since no terminator is looked for.
// Reader.pos ends just past the text, so calls can be chained.
std::string readLoginString(trelproto::Reader& in)
{
    uint32_t length = trelproto::readVarUInt32(in);
    trelproto::require(in, length);
    std::string text(reinterpret_cast<const char*>(in.bytes + in.pos), length);
    in.pos += length;
    return text;
}

}  // namespace

// The order of the three reads is the wire format and must match encodeLoginMessage. Input that is
// too short surfaces as a net::MessageError, which recvLogin catches and answers by dropping the
// connection.
LoginMessage parseLoginMessage(const std::vector<uint8_t>& message)
{
    trelproto::Reader in(message.data(), message.size());
    LoginMessage login;
    login.loginName = readLoginString(in);
    login.ticket = readLoginString(in);
    login.clientData = readLoginString(in);
    return login;  // bytes after the client data are ignored
}

// Each string goes out as its length, then its bytes. For loginName "bob", an empty ticket and
// clientData "x", the message is 03 'b' 'o' 'b' 00 01 'x', seven bytes. An empty field still needs
// its 00, otherwise the reader would take the next field's length for this one.
std::vector<uint8_t> encodeLoginMessage(const LoginMessage& login)
{
    trelproto::ByteArray out;
    for (const std::string* s : {&login.loginName, &login.ticket, &login.clientData}) {
        trelproto::writeVarUInt32(out, uint32_t(s->size()));
        trelproto::writeBytes(out, s->data(), s->size());
    }
    return out;
}

// Mirror of encodeLoginAcceptance: two length-prefixed strings, then a bare varint. A change to
// either function has to be made in both.
LoginAcceptance parseLoginAcceptance(const std::vector<uint8_t>& message)
{
    trelproto::Reader in(message.data(), message.size());
    LoginAcceptance acceptance;
    acceptance.version = readLoginString(in);
    acceptance.buildId = readLoginString(in);
    acceptance.replayVersion = trelproto::readVarUInt32(in);
    return acceptance;
}

// With version "1.0", buildId "42" and replayVersion 7 the bytes are 03 '1' '.' '0' 02 '4' '2' 07.
std::vector<uint8_t> encodeLoginAcceptance(const LoginAcceptance& acceptance)
{
    trelproto::ByteArray out;
    for (const std::string* s : {&acceptance.version, &acceptance.buildId}) {
        trelproto::writeVarUInt32(out, uint32_t(s->size()));
        trelproto::writeBytes(out, s->data(), s->size());
    }
    trelproto::writeVarUInt32(out, acceptance.replayVersion);
    return out;
}

// Runs when the listener has something to accept. It drains every waiting socket and then re-arms
// acceptRegistration, so one wakeup can yield several connections.
void GameServerImpl::acceptConnection()
{
    static const uint32_t zone = probe::registerZoneName("GameServerImpl::acceptConnection");
    probe::ScopedZone scope(zone);
    std::lock_guard<std::mutex> guard(serverMutex);
    if (listenMode != 2 && listenMode != 3)
        return;  // not re-armed: setting an accepting mode again arms it
    if (!listener)
        return;
    for (;;) {
        uint32_t address = 0;
        uint16_t port = 0;
        ky::Ref<net::Socket> socket = listener->accept(address, port);
        if (!socket)
            break;
        // The last argument is true only when there is neither an online service nor an official
        // dedicated server.
        std::string name = ConnectionImpl::formatAddressName(address, port, !onlineWorker() && !officialDedicated_);
        socket->setBlocking(false);
        if (!socket->setSendBuffer(ConnectionImpl::kSendBufferBytes))
            KY_LOG(Warn) << "Unable to set send buffer for incoming connection. Ignoring error.";
        // The local reference ends with each loop pass. After that the connection lives through
        // the list's reference and through the copies captured by the two callbacks below.
        ky::Ref<ConnectionImpl> connection(new ConnectionImpl(this, historyServer_.get(), name, socket));
        // Newest first; the list holds one reference, given back by reset.
        connection->insertBefore(connections_.nextItem());
        connection->addRef();
        KY_LOG(Info) << name << ": connection established";
        // Two events now race for a connection in AwaitingLogin: its first message, handled by
        // recvLogin, and the login timer. Both handlers take serverMutex and check state_ first,
        // so whichever comes second sees what the first one did.
        connection->recvHandle = connection->throttledPipe->whenRecvable(
            [this, connection] { recvLogin(connection); }, networkThread());
        connection->timerHandle = realClock().alarmAfter(
            ConnectionImpl::kLoginTimeoutSeconds, [this, connection] { loginTimeout(connection); },
            networkThread());
    }
    if (acceptRegistration)
        acceptRegistration->rearm();
}

// Serves both timers, the one for the login message and the one for ticket redemption; state_
// tells which wait ran out. A timer that fires once the connection has reached Accepting or a
// later state does nothing.
void GameServerImpl::loginTimeout(const ky::Ref<ConnectionImpl>& connection)
{
    static const uint32_t zone = probe::registerZoneName("GameServer login timeout");
    probe::ScopedZone scope(zone);
    std::lock_guard<std::mutex> guard(serverMutex);
    if (connection->state_ == ConnectionImpl::AwaitingLogin) {
        KY_LOG(Info) << connection->addressName << ": timed out waiting for login, forcing hangup";
        connection->reset();
    } else if (connection->state_ == ConnectionImpl::Redeeming) {
        KY_LOG(Info) << connection->addressName << ": timed out waiting for ticket redemption, forcing hangup";
        connection->reset();
    }
}

void GameServerImpl::recvLogin(const ky::Ref<ConnectionImpl>& connection)
{
    static const uint32_t zone = probe::registerZoneName("GameServerImpl::recvLogin");
    probe::ScopedZone scope(zone);
    std::lock_guard<std::mutex> guard(serverMutex);
    if (connection->state_ != ConnectionImpl::AwaitingLogin)
        return;
    const std::string& name = connection->addressName;
    KY_LOG(Info) << name << ": recvLogin()";
    std::vector<uint8_t> message;
    // A false return has two meanings. If the pipe is neither at its end nor failed, no whole
    // message is there yet and the handle is re-armed to wait on; otherwise the connection is
    // finished and gets reset.
    if (!connection->throttledPipe->recv(message)) {
        if (!connection->throttledPipe->atEndOfStream() && !connection->throttledPipe->failed()) {
            KY_LOG(Info) << name << ": unexpected wakeup while waiting for login";
            connection->recvHandle->rearm();
        } else {
            // A login frame over the cap fails the pipe as well.
            KY_LOG(Info) << name << ": connection closed by peer";
            connection->reset();
        }
        return;
    }
    // Just one message is read raw from the throttled pipe. The handle stays empty until
    // sendAcceptance sets it again, this time on the typed pipe with recvCmd.
    connection->recvHandle.reset();
    LoginMessage login;
    try {
        login = parseLoginMessage(message);
    } catch (const net::MessageError& e) {
        KY_LOG(Info) << name << ": problem parsing login message: " << e.what();
        connection->reset();
        return;
    }
    connection->loginName_ = std::move(login.loginName);
    connection->ticket = std::move(login.ticket);
    connection->clientData_ = std::move(login.clientData);
    connection->timerHandle.reset();
    // Servers without an online service pass through Redeeming too, but handleLogin moves them on
    // to Accepting before serverMutex is released, so no other callback sees it.
    connection->state_ = ConnectionImpl::Redeeming;
    // From here on the client may send anything a game needs, mod uploads
    // included.
    connection->socketPipe->setMaxMessageBytes(net::kMaxMessageBytes);
    if (OnlineServiceWorker* service = onlineWorker()) {
        ky::Ref<ConnectionImpl> ref(connection);
        connection->ticketRedemption = service->redeemGameTicket(
            connection->ticket,
            [this, ref](ky::Ref<net::GSPlayerInfo> player) { redeemTicket(ref, std::move(player)); },
            networkThread());
        // The service call has no limit of its own; a login must not hang
        // in Redeeming for good.
        connection->timerHandle = realClock().alarmAfter(
            ConnectionImpl::kRedeemTimeoutSeconds, [this, ref] { loginTimeout(ref); }, networkThread());
    } else {
        // The display name is the key handleLogin uses to find a returning player. Here it is
        // whatever the client typed; with an online service, redeemTicket sets it from the
        // redeemed player info instead.
        connection->displayName_ = connection->loginName_;
        handleLogin(connection);
    }
}

// Result of the redemption started in recvLogin. The state check covers a result that arrives
// after loginTimeout has already reset the connection, and a null player means the ticket was not
// accepted, which ends the login.
void GameServerImpl::redeemTicket(const ky::Ref<ConnectionImpl>& connection, ky::Ref<net::GSPlayerInfo> player)
{
    static const uint32_t zone = probe::registerZoneName("GameServerImpl::redeemTicket");
    probe::ScopedZone scope(zone);
    std::lock_guard<std::mutex> guard(serverMutex);
    KY_LOG(Info) << connection->addressName << ": redeemTicket()";
    connection->ticketRedemption.reset();
    if (connection->state_ != ConnectionImpl::Redeeming)
        return;
    if (!player) {
        connection->reset();
        return;
    }
    connection->timerHandle.reset();
    connection->playerInfo_ = std::move(player);
    connection->displayName_ = connection->playerInfo_->trelId();
    handleLogin(connection);
}

// Decides whether this login becomes a connection of its own or continues an earlier one, then
// queues the acceptance. It takes no lock: recvLogin and redeemTicket call it with serverMutex
// held, and a std::mutex must not be locked again by the same thread.
void GameServerImpl::handleLogin(const ky::Ref<ConnectionImpl>& newConnection)
{
    ky::Ref<ConnectionImpl> connection(newConnection);  // becomes the taken-over one
    KY_LOG(Info) << connection->addressName << ": handleLogin()";
    // Oldest first: the list is newest first, so walk it backwards. Logins
    // still on their way (no display name yet) are never candidates.
    ConnectionImpl* old = nullptr;
    // The list is a ring with connections_ itself as the end marker, so prevItem of the marker is
    // the oldest entry. If A joined before B, the ring reads B, A and this walk visits A first.
    // The first match wins.
    for (auto* item = connections_.prevItem(); item != &connections_; item = item->prevItem()) {
        ConnectionImpl* c = item->item();
        if (c == connection.get() || c->state_ == ConnectionImpl::AwaitingLogin ||
            c->state_ == ConnectionImpl::Redeeming || c->state_ == ConnectionImpl::Reset)
            continue;
        if (c->displayName_ == connection->displayName_) {
            old = c;
            break;
        }
    }
    // Without an online service nobody vouches for a name: a login may only
    // come back to a connection whose client is gone. Taking over a live one
    // would hand its armies, vision and console to whoever typed the name.
    if (old && !onlineWorker() && old->state_ != ConnectionImpl::Disconnected) {
        KY_LOG(Info) << connection->addressName << ": login refused: " << old->addressName
                     << " is connected with that name";
        connection->reset();
        return;
    }
    if (old) {
        KY_LOG(Info) << "Reusing old connection " << old->addressName << " for login from " << connection->addressName;
        // Read in sendAcceptance, where it selects onClientReconnected over onClientConnected.
        old->reconnected = true;
        // The old object survives, so whatever refers to it stays valid, and only its transport
        // changes. Swapping rather than assigning leaves the old socket, pipes and handles in the
        // new connection, whose reset below disposes of them. A new transport member of
        // ConnectionImpl has to be swapped here too.
        std::swap(old->socket, connection->socket);
        std::swap(old->socketPipe, connection->socketPipe);
        std::swap(old->throttledPipe, connection->throttledPipe);
        std::swap(old->addressName, connection->addressName);
        std::swap(old->mux, connection->mux);
        std::swap(old->controlChannel, connection->controlChannel);
        std::swap(old->messageBuffer, connection->messageBuffer);
        std::swap(old->typedPipe, connection->typedPipe);
        // The old pipes' callbacks name the old object: they go with N's reset.
        std::swap(old->recvHandle, connection->recvHandle);
        std::swap(old->sendHandle, connection->sendHandle);
        // displayName_ needs no copy: it is equal on both sides, being what matched them.
        old->loginName_ = connection->loginName_;
        old->ticket = connection->ticket;
        old->ticketRedemption.reset();
        old->playerInfo_ = std::move(connection->playerInfo_);
        connection->playerInfo_ = nullptr;
        old->timerHandle.reset();
        // The history connection was made on the old mux, which the new connection holds since the
        // swap. It has to be disconnected before the reset below. Clearing the pointer also lets
        // attachConnection open a fresh one on the new mux.
        if (old->historyConnection) {
            historyServer_->disconnect(old->historyConnection);
            old->historyConnection = nullptr;
            old->historyServer = nullptr;
        }
        connection->reset();
        // From here on the local variable is the surviving object, while newConnection still names
        // the one just reset. Use only the local below.
        connection = old;
    }
    // A taken-over connection may come here from Connected. Leaving that state keeps
    // sendToConnectedClients and attachConnectedClients away from it until its new channel is
    // built.
    connection->state_ = ConnectionImpl::Accepting;
    ky::Ref<ConnectionImpl> ref(connection);
    connection->sendHandle =
        connection->throttledPipe->whenSendable([this, ref] { sendAcceptance(ref); }, networkThread());
}

// Sends the acceptance as a plain message on the throttled pipe, then builds the multiplexer on
// that same pipe. The order matters: the client reads the acceptance before any multiplexed
// traffic.
void GameServerImpl::sendAcceptance(const ky::Ref<ConnectionImpl>& connection)
{
    static const uint32_t zone = probe::registerZoneName("GameServerImpl::sendAcceptance");
    probe::ScopedZone scope(zone);
    std::lock_guard<std::mutex> guard(serverMutex);
    if (connection->state_ != ConnectionImpl::Accepting)
        return;
    const std::string& name = connection->addressName;
    KY_LOG(Info) << name << ": sending login acceptance";
    // False means the pipe could not take the message. A closed or failed pipe ends the
    // connection; otherwise the handle is re-armed and the whole function runs again, with nothing
    // yet changed.
    if (!connection->throttledPipe->send(encodeLoginAcceptance({version_, buildId_, ConnectionImpl::kReplayVersionSent}))) {
        if (connection->throttledPipe->atEndOfStream() || connection->throttledPipe->failed()) {
            KY_LOG(Info) << name << ": connection closed by peer";
            connection->reset();
        } else {
            KY_LOG(Info) << name << ": unexpected wakeup while waiting to send login acceptance";
            connection->sendHandle->rearm();
        }
        return;
    }
    // The client waits for nothing else: the acceptance goes now, not with
    // the pipe's next batch a millisecond on.
    connection->socketPipe->flush();
    connection->sendHandle.reset();
    // Each layer is built on a reference to the one below: typedPipe on messageBuffer, that on
    // controlChannel, that on mux. So they are torn down from the top and rebuilt from the bottom.
    connection->typedPipe.reset();
    connection->messageBuffer.reset();
    connection->controlChannel.reset();
    connection->mux = std::make_unique<net::PipeMux>(*connection->throttledPipe, networkThread());
    connection->controlChannel = connection->mux->acceptChannel(ConnectionImpl::kControlChannelId);
    connection->messageBuffer = std::make_unique<netutil::MsgPipeBuffer>(*connection->controlChannel, networkThread());
    connection->typedPipe = std::make_unique<netutil::TrelProtoPipe>(*connection->messageBuffer);
    // Connected promises that typedPipe is in place, because the functions that send to clients go
    // by the state alone. Set it no earlier than this.
    connection->state_ = ConnectionImpl::Connected;
    // Without a history server the client is simply connected; attachConnectedClients attaches it
    // later.
    if (historyServer_)
        attachConnection(*connection);
    ky::Ref<ConnectionImpl> ref(connection);
    connection->recvHandle =
        connection->typedPipe->whenRecvable([this, ref] { recvCmd(ref); }, networkThread());
    // Copied while serverMutex is held, because the queued lambda runs later on the main queue and
    // does not take that lock.
    bool reconnected = connection->reconnected;
    ky::Ref<DriverHandle> driver(driverHandle);
    // The captured ref keeps the connection alive until the driver has been told. The driver is
    // looked up through its handle at that moment, and if it is gone by then the notice is
    // dropped.
    mainQueue().enqueue([driver, ref, reconnected] {
        if (GameServer::Driver* d = driver->get()) {
            if (reconnected)
                d->onClientReconnected(ref.get());
            else
                d->onClientConnected(ref.get());
        }
    });
    connection->sendControlBits();
    connection->sendVisionBits();
}

// Gives a client its own channel to the history server and announces it with SimCreated. The
// caller holds serverMutex, historyServer_ must be set, and the connection needs its mux and typed
// pipe, so it must already be Connected.
void GameServerImpl::attachConnection(ConnectionImpl& connection)
{
    std::unique_ptr<net::PipeMuxChannel> channel = connection.mux->openChannel();
    // Taken before the channel is moved into connect, after which the pointer is empty. SimCreated
    // carries this id so the client knows which channel the sim uses.
    connection.historyChannel = int32_t(channel->id());
    connection.historyConnection =
        historyServer_->connect(connection.addressName, *connection.mux, std::move(channel));
    connection.historyServer = historyServer_.get();
    // The bits live in the connection, so a player who took over an earlier connection gets that
    // connection's vision on the new history connection.
    historyServer_->setVisionBits(*connection.historyConnection, connection.visionBits);
    KY_LOG(Info) << "sending sim created message";
    ServerMessage message;
    auto& created = message.value.emplace<ServerMessage::SimCreated>();
    created.channel = uint32_t(connection.historyChannel);
    created.game_config = historyConfig_;
    connection.send(message);
}

// Counterpart of attachConnection. Calling it on a connection that is not attached does nothing,
// so detachAllClients can pass it the whole list.
void GameServerImpl::detachConnection(ConnectionImpl& connection)
{
    if (!connection.historyConnection)
        return;
    // SimTerminated goes only to a client in Connected, as the other states have no typed pipe
    // ready for it. The history connection is released either way.
    if (connection.state_ == ConnectionImpl::Connected) {
        ServerMessage message;
        message.value.emplace<ServerMessage::SimTerminated>(ChannelMessage{uint32_t(connection.historyChannel)});
        connection.send(message);
    }
    connection.historyServer->disconnect(connection.historyConnection);
    connection.historyConnection = nullptr;
    connection.historyServer = nullptr;
    // Control and vision end with the sim. The takeover in handleLogin disconnects the history
    // side itself and does not come through here, so a returning player keeps both.
    connection.controlBits = ky::BitVec();
    connection.visionBits = ky::BitVec();
}

// For clients that connected before there was a history server. Those already attached are
// skipped, so a repeated call does not open a second channel; the rest get theirs from
// sendAcceptance when they reach Connected.
void GameServerImpl::attachConnectedClients()
{
    for (auto* item = connections_.nextItem(); item != &connections_; item = item->nextItem()) {
        ConnectionImpl* c = item->item();
        if (c->state_ == ConnectionImpl::Connected && !c->historyConnection)
            attachConnection(*c);
    }
}

// Detaching leaves the connection in the list, so a plain walk works here, unlike in
// resetAllClients.
void GameServerImpl::detachAllClients()
{
    for (auto* item = connections_.nextItem(); item != &connections_; item = item->nextItem())
        detachConnection(*item->item());
}

void GameServerImpl::sendToConnectedClients(const ServerMessage& message)
{
    for (auto* item = connections_.nextItem(); item != &connections_; item = item->nextItem()) {
        ConnectionImpl* c = item->item();
        if (c->state_ == ConnectionImpl::Connected)
            c->send(message);
    }
}

// Adds to both totals without clearing them, so the caller supplies the starting values.
// Connections still logging in are flushed and counted too; the state is not looked at, only
// whether there is a socket pipe.
void GameServerImpl::pushClientOutput(int64_t& sentBytes, int64_t& receivedBytes)
{
    for (auto* item = connections_.nextItem(); item != &connections_; item = item->nextItem()) {
        ConnectionImpl* c = item->item();
        if (!c->socketPipe)
            continue;
        c->socketPipe->flush();
        sentBytes += c->socketPipe->takeBytesSent();
        receivedBytes += c->socketPipe->takeBytesReceived();
    }
}

// Takes the first entry afresh each time, because an item pointer kept across a reset could point
// to a deleted connection.
void GameServerImpl::resetAllClients()
{
    // Each reset unlinks its connection (and may delete it).
    while (!connections_.empty())
        connections_.nextItem()->item()->reset();
}
