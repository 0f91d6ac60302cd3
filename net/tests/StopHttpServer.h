// Stops a test's HTTP server without its idle wait: mg_stop waits for the
// server's listening thread, which looks at the stop flag only between polls
// of its listening sockets, two seconds apart when nobody connects. While
// the stop runs, loopback connections, each opened and closed at once, wake
// that poll; one accepted before the flag is up reads as a closed one.
#pragma once

#include <civetweb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "net/Socket.h"
#include "net/SocketFactory.h"

namespace nettest {

// Runs `stop`, which stops an HTTP server listening on the loopback `port`,
// connecting to the port until it returns.
inline void stopWaking(uint16_t port, const std::function<void()>& stop)
{
    std::atomic<bool> stopped{false};
    std::thread waker([port, &stopped] {
        const std::unique_ptr<net::SocketFactory> sockets = net::createSocketFactory();
        while (!stopped) {
            ky::Ref<net::Socket> s = sockets->createSocket(net::Protocol::TCP);
            s->connect(0x7f000001, port);
            s->close();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    stop();
    stopped = true;
    waker.join();
}

inline void stopHttpServer(mg_context* server)
{
    mg_server_port ports[4];
    if (mg_get_server_ports(server, 4, ports) < 1) {
        mg_stop(server);
        return;
    }
    stopWaking(uint16_t(ports[0].port), [server] { mg_stop(server); });
}

}  // namespace nettest
