// net::LoggingSocketFactory: a socket factory decorator that writes one line
// per socket call, with the bytes moved as a hex dump, for traffic debugging
// (the server's --log-network-traffic).
#pragma once

#include <functional>
#include <iosfwd>
#include <mutex>

#include "net/SocketFactory.h"

namespace net {

// Lines look like "[12.5000] 2: recv(2048): 3" followed by the dump, which
// starts on its own line, 32 bytes a line, a double space between halves.
//
// Secrets never reach the log in the clear: the login ticket (the second
// length-prefixed string of the first message a client sends) and anything
// shaped like an auth token (36 characters, hex digits grouped 8-4-4-4-12)
// are dumped as "**" per byte. A token cut by a call boundary is masked on
// both sides down to 4 characters.
//
// Results, errors and readiness of the wrapped sockets are passed on
// unchanged. Any thread may call; lines are written whole under one lock.
class LoggingSocketFactory : public SocketFactory {
public:
    // inner and out are not owned and must outlive this factory; clock gives
    // each line's time stamp in seconds.
    LoggingSocketFactory(SocketFactory& inner, std::ostream& out, std::function<float()> clock);
    ~LoggingSocketFactory() override;

    uint32_t hostAddress() override;
    ky::Ref<Socket> createSocket(Protocol protocol) override;
    bool resolve(const std::string& host, uint32_t& address) override;
    bool reverseLookup(uint32_t address, std::string& name) override;
    void sync() override;

    // For the sockets: writes "[time] id: text" and flushes.
    void writeLine(int32_t id, const std::string& text);
    int32_t nextId();

    std::mutex lock;

private:
    SocketFactory& inner;
    std::ostream& out;
    std::function<float()> clock;
    int32_t count = 0;
};

// The dump of n bytes as the traffic log writes it; masked[i] prints byte i
// as "**". Exposed for tests.
std::string hexDump(const uint8_t* bytes, int n, const bool* masked = nullptr);

}  // namespace net
