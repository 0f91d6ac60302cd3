/*
 * Carries out the public operations on one client connection and takes its transport apart. Calls
 * from outside lock the server's mutex, check the state, then change a member or build a
 * ServerMessage that goes down the typed pipe through send(). The helpers that do the sending, and
 * reset(), take no lock themselves, because their callers already hold that mutex and it is not
 * recursive. Shutdown runs from close() through the closing timer to reset(), which ends by giving
 * up the list's reference to the object.
 */
#include "server/game/ConnectionImpl.h"

#include <sstream>

#include "ky/AlarmClock.h"
#include "ky/Json.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "ky/WhenHandle.h"
#include "net/MsgPipeBuffer.h"
#include "net/PipeMux.h"
#include "net/Socket.h"
#include "net/SocketMsgPipe.h"
#include "net/ThrottledPipe.h"
#include "net/TrelProtoPipe.h"
#include "server/game/GameServerImpl.h"
#include "trelproto/records/ServerMessage.h"
#include "vorl/threads/WorkerThread.h"

// The parameter `socket` is moved into the member of the same name, so the body has to say
// this->socket; the bare name would be the moved-from parameter.
ConnectionImpl::ConnectionImpl(GameServerImpl* server, HistoryServer* historyServer, std::string addressName,
                               ky::Ref<net::Socket> socket)
    : server(server), historyServer(historyServer), addressName(std::move(addressName)), socket(std::move(socket))
{
    // The login is the only message read before the acceptance, so the
    // framing starts with the login's small cap: a peer cannot make the
    // server buffer a mod-sized frame before it has even logged in.
    socketPipe = std::make_unique<net::SocketMsgPipe>(this->socket, server->realClock(),
                                                      server->networkThread(), kMaxLoginMessageBytes);
    throttledPipe = std::make_unique<net::ThrottledPipe>(*socketPipe, server->realClock(),
                                                         server->networkThread(), kThrottleBytesPerSecond,
                                                         kThrottleLimitBytes);
}

// Must not lock the server's mutex: the release() at the end of reset() can run this destructor
// while the caller still holds it.
ConnectionImpl::~ConnectionImpl()
{
    // Everything of the transport is gone by now unless the connection was
    // never linked (a reset tears it down first); top down either way.
    timerHandle.reset();
    visionBits = ky::BitVec();
    controlBits = ky::BitVec();
    typedPipe.reset();
    messageBuffer.reset();
    controlChannel.reset();
    mux.reset();
    playerInfo_ = nullptr;
    recvHandle.reset();
    sendHandle.reset();
    throttledPipe.reset();
    socketPipe.reset();
    socket = nullptr;
    ky::DListItem<ConnectionImpl>::unlink();
}

std::string ConnectionImpl::loginName()
{
    std::lock_guard<std::mutex> guard(server->mutex());
    return loginName_;
}

std::string ConnectionImpl::displayName()
{
    std::lock_guard<std::mutex> guard(server->mutex());
    return displayName_;
}

std::string ConnectionImpl::debugDesc()
{
    std::lock_guard<std::mutex> guard(server->mutex());
    return addressName;
}

std::string ConnectionImpl::clientData()
{
    std::lock_guard<std::mutex> guard(server->mutex());
    return clientData_;
}

ky::Ref<net::GSPlayerInfo> ConnectionImpl::playerInfo()
{
    std::lock_guard<std::mutex> guard(server->mutex());
    return playerInfo_;
}

// False in Closing as well: once close() has begun on a connected client, sendMessage and
// sendModFileData drop what they are given without a log line.
bool ConnectionImpl::isConnected()
{
    std::lock_guard<std::mutex> guard(server->mutex());
    return state_ == Connected;
}

void ConnectionImpl::setConsoleAllowed(bool allowed)
{
    std::lock_guard<std::mutex> guard(server->mutex());
    consoleAllowed = allowed;
}

void ConnectionImpl::setArmyControlBits(const ky::BitVec& bits)
{
    std::lock_guard<std::mutex> guard(server->mutex());
    controlBits = bits;
    // The bits are stored even when there is no typed pipe; the send then does nothing and the
    // stored value stays for later use.
    sendControlBits();
}

void ConnectionImpl::setArmyVisionBits(const ky::BitVec& bits)
{
    std::lock_guard<std::mutex> guard(server->mutex());
    // Vision is the history server's to serve: before a sim exists, or once
    // the client has gone, there is nothing to see with it, and bits kept
    // now would reach a later sim's stream unasked.
    if (!historyServer || !historyConnection) {
        KY_LOG(Error) << "ConnectionImpl::setArmyVisionBits - No history_server and/or history_connection!";
        return;
    }
    visionBits = bits;
    historyServer->setVisionBits(*historyConnection, visionBits);
    sendVisionBits();
}

ky::BitVec ConnectionImpl::armyVisionBits()
{
    std::lock_guard<std::mutex> guard(server->mutex());
    return visionBits;
}

void ConnectionImpl::sendMessage(const std::string& text)
{
    std::lock_guard<std::mutex> guard(server->mutex());
    if (state_ != Connected)
        return;
    ServerMessage message;
    message.value.emplace<ServerMessage::Message>(text);
    send(message);
}

// Takes no lock here, since sendMessage locks the mutex itself and a second lock on the same
// thread would deadlock. The text is also built before the lock is taken.
void ConnectionImpl::sendJson(const ky::Json& value)
{
    std::ostringstream text;
    value.write(text, -1);
    sendMessage(text.str());
}

void ConnectionImpl::sendModFileData(const ModFileData& data)
{
    std::lock_guard<std::mutex> guard(server->mutex());
    if (state_ != Connected)
        return;
    ServerMessage message;
    message.value.emplace<ServerMessage::DownloadModFileData>(data);
    send(message);
}

// Acts in two states only: Connected starts the timed wait, Disconnected is reset at once. In any
// other state, such as a second call while Closing, it just logs.
void ConnectionImpl::close()
{
    std::lock_guard<std::mutex> guard(server->mutex());
    KY_LOG(Info) << addressName << ": close()";
    if (state_ == Connected) {
        server->detachConnection(*this);
        if (typedPipe)
            typedPipe->sendEndOfStream();
        state_ = Closing;
        // The timer's callback holds a counted reference, so the object cannot be deleted while
        // the alarm may still call it.
        ky::Ref<ConnectionImpl> self(this);
        timerHandle = server->realClock().alarmAfter(
            kCloseTimeoutSeconds, [self] { self->closeTimeout(); }, server->networkThread());
    } else if (state_ == Disconnected) {
        reset();
    }
}

void ConnectionImpl::closeTimeout()
{
    static const uint32_t zone = probe::registerZoneName("GameServer close timeout");
    probe::ScopedZone scope(zone);
    std::lock_guard<std::mutex> guard(server->mutex());
    // The alarm can fire while another thread holds the mutex and resets the connection; by the
    // time the lock is gained the state is Reset and nothing is left to do.
    if (state_ != Closing)
        return;
    KY_LOG(Info) << addressName << ": timed out waiting for close, forcing hangup";
    reset();
}

void ConnectionImpl::reset()
{
    KY_LOG(Info) << addressName << ": reset()";
    // Set before the teardown, so a close timeout still waiting for the mutex finds a state other
    // than Closing and returns.
    state_ = Reset;
    recvHandle.reset();
    sendHandle.reset();
    timerHandle.reset();
    typedPipe.reset();
    messageBuffer.reset();
    controlChannel.reset();
    mux.reset();
    ticketRedemption.reset();
    // Clearing the pointer after leave() means a repeated reset() does not report the same player
    // leaving twice. Without an online service, inLobby is false.
    if (playerInfo_) {
        OnlineServiceWorker* service = server->onlineWorker();
        // Byte for byte: "Lobby" is not the lobby.
        bool inLobby = service && service->gameState() == "lobby";
        playerInfo_->leave(inLobby);
        playerInfo_ = nullptr;
    }
    throttledPipe.reset();
    socketPipe.reset();
    if (socket) {
        socket->close();
        socket = nullptr;
    }
    // The link stands for one counted reference, so testing it keeps a second reset() from
    // releasing twice. Unlinking comes first because no member may be touched after release().
    if (isLinked()) {
        ky::DListItem<ConnectionImpl>::unlink();
        release();  // the list's reference: the object may be gone after this
    }
}

// With bits 1 and 3 set, `last` is 3 and the result has four elements: false, true, false, true.
// The walk starts from -1 so that bit 0 is considered too, and a negative index ends it.
std::vector<bool> ConnectionImpl::bitsPayload(const ky::BitVec& bits)
{
    int32_t last = bits.lastSetBit(0);
    std::vector<bool> out(size_t(last + 1), false);
    for (int32_t i = bits.nextSetBit(-1); i >= 0; i = bits.nextSetBit(i))
        out[size_t(i)] = true;
    return out;
}

void ConnectionImpl::sendControlBits()
{
    if (!typedPipe)
        return;
    ServerMessage message;
    message.value.emplace<ServerMessage::ControlBits>(BitsMessage{bitsPayload(controlBits)});
    send(message);
}

void ConnectionImpl::sendVisionBits()
{
    if (!typedPipe)
        return;
    ServerMessage message;
    message.value.emplace<ServerMessage::VisionBits>(BitsMessage{bitsPayload(visionBits)});
    send(message);
}

void ConnectionImpl::send(const ServerMessage& message)
{
    if (typedPipe)
        typedPipe->send(message);
}

// Takes the highest byte first, so 0x01020304 is written as 1, 2, 3, 4, or as 1, 2, 3, 0 when the
// last byte is hidden. The port is printed in both cases.
std::string ConnectionImpl::formatAddressName(uint32_t address, uint16_t port, bool hideLastByte)
{
    std::ostringstream out;
    out << ((address >> 24) & 0xff) << '.' << ((address >> 16) & 0xff) << '.' << ((address >> 8) & 0xff) << '.'
        << (hideLastByte ? 0u : (address & 0xff)) << ':' << port;
    return out.str();
}

