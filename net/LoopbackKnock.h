// net::whileKnocking: keeps connecting to a loopback port while some work runs.
// A server thread that polls its listening sockets with a long timeout, and
// looks at its stop flag only between polls, stops at once when it is woken
// this way; an HTTP server's stop waits for that thread.
#pragma once

#include <cstdint>
#include <functional>

namespace net {

// Runs `work` while connecting to 127.0.0.1:`port` every 20 ms, each
// connection opened and closed at once; returns when `work` has returned.
void whileKnocking(uint16_t port, const std::function<void()>& work);

}  // namespace net
