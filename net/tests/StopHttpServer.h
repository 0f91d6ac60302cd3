// Stops a test's HTTP server without its idle wait: mg_stop waits for the
// server's listening thread, which looks at the stop flag only between polls
// of its listening sockets, two seconds apart when nobody connects. While
// mg_stop runs, a loopback connection, opened and closed at once, wakes that
// poll; a connection accepted before the flag is up reads as a closed one.
#pragma once

#include <civetweb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "net/Socket.h"
#include "net/SocketFactory.h"

namespace nettest {

inline void stopHttpServer(mg_context* server)
{
    mg_server_port ports[4];
    const int n = mg_get_server_ports(server, 4, ports);
    if (n < 1) {
        mg_stop(server);
        return;
    }
    const auto port = uint16_t(ports[0].port);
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
    mg_stop(server);
    stopped = true;
    waker.join();
}

}  // namespace nettest
