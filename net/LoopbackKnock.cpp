/*
 * Runs the caller's work on the calling thread while a second thread opens and closes loopback TCP
 * connections until that work returns.
 */
#include "net/LoopbackKnock.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "net/Socket.h"
#include "net/SocketFactory.h"

namespace net {

void whileKnocking(uint16_t port, const std::function<void()>& work)
{
    std::atomic<bool> done{false};
    std::thread knocker([port, &done] {
        const std::unique_ptr<SocketFactory> sockets = createSocketFactory();
        while (!done.load(std::memory_order_acquire)) {
            ky::Ref<Socket> s = sockets->createSocket(Protocol::TCP);
            s->connect(0x7f000001, port);
            s->close();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    work();
    // Set after work returns; the join then waits out the current knock and its sleep.
    done.store(true, std::memory_order_release);
    knocker.join();
}

}  // namespace net
