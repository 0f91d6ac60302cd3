// net::Socket: the reference-counted, non-blocking IPv4 socket that every TCP
// and UDP endpoint of the engine goes through, with readiness callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ky/Counted.h"
#include "ky/Ref.h"
#include "ky/TaskQueue.h"

namespace ky {
class WhenHandle;
}

namespace net {

// Addresses are IPv4 numbers in host byte order (127.0.0.1 is 0x7f000001;
// 0 is the wildcard address); ports are in host byte order too.

enum class Protocol : int32_t {
    TCP = 0,
    UDP = 1,
};

enum class BindResult : int32_t {
    Worked = 0,
    AddressInUse = 1,
    AddressUnavailable = 2,
    PermissionDenied = 3,
    Invalid = 4,
};

enum class ConnectResult : int32_t {
    Worked = 0,
    Refused = 1,
    Failed = 2,
    Invalid = 3,  // never produced by the platform sockets; kept for printing
    InProgress = 4,
};

// "Worked", "AddressInUse", ...; null for a value outside the enumeration.
const char* bindResultName(BindResult result);
const char* connectResultName(ConnectResult result);

// Readiness bits of one socket. A whenRecvable registration waits for read,
// accept or close; whenSendable for write; whenConnected for connect. Connect
// and close are never consumed: once seen, later registrations fire at once.
enum SocketEvent : int32_t {
    SOCKET_Read = 1,
    SOCKET_Write = 2,
    SOCKET_Accept = 8,
    SOCKET_Connect = 16,
    SOCKET_Close = 32,
};

// Any thread may call any operation. Readiness callbacks are enqueued on the
// queue named at registration, never run inside these calls. Would-block is
// never an error: -1 from the data operations, null from accept, InProgress
// from connect. Other failures throw std::runtime_error naming the call and
// the system's error code ("recv() failed, err=104").
class Socket : public ky::Counted {
public:
    ~Socket() override;

    virtual void setBlocking(bool blocking) = 0;
    virtual void setReuseAddress(bool on) = 0;
    virtual void setBroadcast(bool on) = 0;
    // Buffer sizes in bytes. Failures are logged: false or -1.
    virtual bool setSendBuffer(int bytes) = 0;
    virtual int getSendBuffer() = 0;
    virtual bool setReceiveBuffer(int bytes) = 0;
    virtual int getReceiveBuffer() = 0;

    // Never throws; unexpected errors are logged and give Invalid.
    virtual BindResult bind(uint32_t address, uint16_t port) = 0;
    virtual void localAddress(uint32_t& address, uint16_t& port) = 0;
    virtual void peerAddress(uint32_t& address, uint16_t& port) = 0;
    virtual void listen(int backlog) = 0;
    // Null when nothing is waiting to be accepted.
    virtual ky::Ref<Socket> accept(uint32_t& address, uint16_t& port) = 0;
    // Never throws.
    virtual ConnectResult connect(uint32_t address, uint16_t port) = 0;

    // One delivery per arming; the handle re-arms. On a closed socket the
    // callback is enqueued at once, and again at every rearm.
    virtual std::unique_ptr<ky::WhenHandle> whenConnected(std::function<void(ConnectResult)> callback,
                                                          ky::TaskQueue& queue) = 0;
    virtual std::unique_ptr<ky::WhenHandle> whenSendable(ky::Task callback, ky::TaskQueue& queue) = 0;
    virtual std::unique_ptr<ky::WhenHandle> whenRecvable(ky::Task callback, ky::TaskQueue& queue) = 0;

    // Bytes moved; -1 when the call would block; recv gives 0 at the peer's
    // orderly close. recvfrom also gives -1 for the answer to an earlier
    // datagram that met a closed port, and then leaves address and port alone.
    virtual int send(const void* data, int length) = 0;
    virtual int sendto(const void* data, int length, uint32_t address, uint16_t port) = 0;
    virtual int recv(void* buffer, int size) = 0;
    virtual int recvfrom(void* buffer, int size, uint32_t& address, uint16_t& port) = 0;

    // send false: stop receiving; send true: stop sending, and receiving too
    // when receive is true.
    virtual void shutdown(bool send, bool receive) = 0;
    // Every waiting callback is enqueued one last time; a second close does
    // nothing.
    virtual void close() = 0;
};

// "127.0.0.1".
std::string formatAddress(uint32_t address);

}  // namespace net
