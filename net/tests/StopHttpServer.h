// Stops a test's HTTP server without its idle wait: mg_stop waits for the
// server's listening thread, which looks at the stop flag only between polls
// of its listening sockets, two seconds apart when nobody connects, so the
// stop runs while loopback connections wake that poll.
#pragma once

#include <civetweb.h>

#include <cstdint>

#include "net/LoopbackKnock.h"

namespace nettest {

inline void stopHttpServer(mg_context* server)
{
    mg_server_port ports[4];
    if (mg_get_server_ports(server, 4, ports) < 1) {
        mg_stop(server);
        return;
    }
    net::whileKnocking(uint16_t(ports[0].port), [server] { mg_stop(server); });
}

}  // namespace nettest
