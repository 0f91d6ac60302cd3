// net::SocketFactory: name resolution and socket creation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ky/Ref.h"
#include "net/Socket.h"

namespace net {

// Any thread may call the factory. It must outlive every socket it made that
// is still used (sockets left open at its destruction are closed).
class SocketFactory {
public:
    virtual ~SocketFactory();

    // The first IPv4 address of this host's name; throws std::runtime_error.
    virtual uint32_t hostAddress() = 0;
    // A new socket in blocking mode; callers switch with setBlocking(false).
    virtual ky::Ref<Socket> createSocket(Protocol protocol) = 0;
    // False (address untouched) when the host cannot be resolved.
    virtual bool resolve(const std::string& host, uint32_t& address) = 0;
    virtual bool reverseLookup(uint32_t address, std::string& name) = 0;
    // Returns once every readiness that was present at the call has been
    // handled and every callback it makes due has been enqueued on its queue.
    virtual void sync() = 0;
};

// The platform's sockets, driven by one reactor thread "net::WinsockFactory".
std::unique_ptr<SocketFactory> createSocketFactory();

}  // namespace net
