// Loopback TCP connections for the socket and pipe benchmarks: one made with
// plain BSD calls (the reference), one through the engine's socket factory,
// and a task queue the benchmark thread drains.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "net/SocketFactory.h"

namespace bench {

constexpr uint32_t kLoopback = 0x7f000001;

// Blocking sockets of one connection, made and closed with BSD calls.
struct BsdPair {
    int listener = -1, client = -1, server = -1;

    BsdPair()
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(kLoopback);
        bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        listen(listener, 1);
        socklen_t len = sizeof sa;
        getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
        client = socket(AF_INET, SOCK_STREAM, 0);
        connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        server = accept(listener, nullptr, nullptr);
    }
    ~BsdPair()
    {
        close(server);
        close(client);
        close(listener);
    }
    BsdPair(const BsdPair&) = delete;
    BsdPair& operator=(const BsdPair&) = delete;

    // One message out of the client and all of it into the server; false when
    // the connection broke.
    bool roundTrip(const void* out, void* in, size_t bytes)
    {
        if (send(client, out, bytes, MSG_NOSIGNAL) != ssize_t(bytes))
            return false;
        for (size_t got = 0; got < bytes;) {
            ssize_t n = recv(server, static_cast<char*>(in) + got, bytes - got, 0);
            if (n <= 0)
                return false;
            got += size_t(n);
        }
        return true;
    }
};

// Tasks the reactor and the pipes post, run on the benchmark thread.
class WaitQueue : public ky::TaskQueue {
public:
    void enqueue(ky::Task task) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        tasks.push_back(std::move(task));
        changed.notify_one();
    }
    // Blocks until a task is there and runs it; false when none came for ten
    // seconds (a broken pipe), so a benchmark reports an error, not a hang.
    bool runOne()
    {
        std::unique_lock<std::mutex> guard(mutex);
        if (!changed.wait_for(guard, std::chrono::seconds(10), [&] { return !tasks.empty(); }))
            return false;
        ky::Task t = std::move(tasks.front());
        tasks.pop_front();
        guard.unlock();
        t();
        ++waits;
        return true;
    }
    // Runs what is queued now without waiting; returns how many ran.
    size_t runPending()
    {
        std::deque<ky::Task> batch;
        {
            std::lock_guard<std::mutex> guard(mutex);
            batch.swap(tasks);
        }
        for (auto& t : batch)
            t();
        return batch.size();
    }
    // Tasks runOne has run.
    int64_t waits = 0;

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<ky::Task> tasks;
};

// One connection through the engine's sockets: blocking while it is made,
// then as `blocking` asks.
struct EnginePair {
    std::unique_ptr<net::SocketFactory> factory = net::createSocketFactory();
    ky::Ref<net::Socket> listener, client, server;

    explicit EnginePair(bool blocking)
    {
        listener = factory->createSocket(net::Protocol::TCP);
        listener->bind(kLoopback, 0);
        listener->listen(1);
        uint32_t a;
        uint16_t port;
        listener->localAddress(a, port);
        client = factory->createSocket(net::Protocol::TCP);
        client->connect(kLoopback, port);
        server = listener->accept(a, port);
        if (!blocking) {
            client->setBlocking(false);
            server->setBlocking(false);
        }
    }
};

}  // namespace bench
