// The platform sockets over real loopback TCP and UDP.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ky/WhenHandle.h"
#include "net/SocketFactory.h"
#include "net/tests/NetTestUtil.h"

using namespace net;
using nettest::kLoopback;

namespace {

class SocketTest : public ::testing::Test {
protected:
    // Port 0 lets the kernel choose a free port, which localAddress then reads back, so tests
    // running side by side don't fight over a fixed one. The socket is non-blocking so that an
    // accept with no connection waiting returns instead of stalling the queue.
    ky::Ref<Socket> listenOnLoopback(uint16_t& port)
    {
        auto s = factory->createSocket(Protocol::TCP);
        s->setBlocking(false);
        EXPECT_EQ(s->bind(kLoopback, 0), BindResult::Worked);
        s->listen(8);
        uint32_t address;
        s->localAddress(address, port);
        EXPECT_EQ(address, kLoopback);
        return s;
    }

    // A connected pair: client (made with connect) and server (accepted).
    void connectPair(ky::Ref<Socket>& client, ky::Ref<Socket>& server)
    {
        // The ASSERT macros need a function returning void, so the two sockets come back through
        // reference parameters.
        uint16_t port;
        auto listener = listenOnLoopback(port);
        client = factory->createSocket(Protocol::TCP);
        client->setBlocking(false);
        ConnectResult r = client->connect(kLoopback, port);
        // A non-blocking connect over loopback may finish at once or still be under way; both are
        // normal here, and whenConnected below settles the result.
        ASSERT_TRUE(r == ConnectResult::InProgress || r == ConnectResult::Worked);

        bool accepted = false;
        // The callback writes to locals by reference. The handle is declared after them and is
        // therefore destroyed first, which cancels the wait before they go.
        auto acceptWait = listener->whenRecvable([&] {
            uint32_t a;
            uint16_t p;
            server = listener->accept(a, p);
            accepted = server != nullptr;
        }, queue);
        // One notice need not yield a connection: when accept returns null, the rearm asks for
        // another notice and the loop goes round again.
        while (!accepted) {
            ASSERT_TRUE(queue.runOne());
            acceptWait->rearm();
        }
        ConnectResult connected = ConnectResult::Invalid;
        auto connectWait = client->whenConnected([&](ConnectResult c) { connected = c; }, queue);
        ASSERT_TRUE(queue.runOne());
        EXPECT_EQ(connected, ConnectResult::Worked);
        // The tests check exact pending() counts, so no task from the setup may be left in the
        // queue.
        queue.clear();
    }

    std::unique_ptr<SocketFactory> factory = createSocketFactory();
    // Readiness only queues a task here; the callback runs when the test calls runOne or
    // runPending. That lets a test look at pending() in between.
    nettest::TestQueue queue;
};

TEST_F(SocketTest, RecvableStaysReadyUntilRecvConsumesIt)
{
    ky::Ref<Socket> a, b;
    connectPair(a, b);
    int fired = 0;
    auto wait = b->whenRecvable([&] { ++fired; }, queue);
    ASSERT_EQ(a->send("hello", 5), 5);
    ASSERT_TRUE(queue.runOne());
    EXPECT_EQ(fired, 1);

    // Not consumed yet: a rearm delivers at once, without the reactor.
    wait->rearm();
    EXPECT_EQ(queue.pending(), 1u);
    queue.runPending();

    char buf[16];
    ASSERT_EQ(b->recv(buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(b->recv(buf, sizeof buf), -1);  // would block
    wait->rearm();
    // The sync gives the reactor its chance to deliver a notice, so the zero below means that none
    // came, not that the test looked too early.
    factory->sync();
    EXPECT_EQ(queue.pending(), 0u);

    ASSERT_EQ(a->send("x", 1), 1);
    ASSERT_TRUE(queue.runOne());
    // One for "hello", one for the rearm before it was read, one for "x". The rearm on the emptied
    // socket added none until "x" arrived.
    EXPECT_EQ(fired, 3);
}

TEST_F(SocketTest, DataLeftUnreadIsReportedAgain)
{
    ky::Ref<Socket> a, b;
    connectPair(a, b);
    auto wait = b->whenRecvable([] {}, queue);
    // Six bytes against a three-byte buffer: the first recv takes "abc" and leaves "def". Without
    // a second notice, a reader that takes one buffer per callback would wait forever on data
    // already there.
    ASSERT_EQ(a->send("abcdef", 6), 6);
    ASSERT_TRUE(queue.runOne());
    char buf[3];
    ASSERT_EQ(b->recv(buf, 3), 3);
    wait->rearm();  // read bit consumed, but three bytes remain
    ASSERT_TRUE(queue.runOne());
    ASSERT_EQ(b->recv(buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "def");
}

TEST_F(SocketTest, SyncReturnsAfterReadinessTasksAreQueued)
{
    ky::Ref<Socket> a, b;
    connectPair(a, b);
    auto wait = b->whenRecvable([] {}, queue);
    // Nothing has been sent yet, so this sync must leave the queue empty. After the send, the same
    // call has to leave exactly one task, queued but not run. Other tests rely on this when they
    // sync and then expect zero.
    factory->sync();
    EXPECT_EQ(queue.pending(), 0u);
    ASSERT_EQ(a->send("z", 1), 1);
    factory->sync();
    EXPECT_EQ(queue.pending(), 1u);
}

TEST_F(SocketTest, PeerCloseIsStickyAndRecvReturnsZero)
{
    ky::Ref<Socket> a, b;
    connectPair(a, b);
    ASSERT_EQ(a->send("bye", 3), 3);
    a->close();
    auto wait = b->whenRecvable([] {}, queue);
    ASSERT_TRUE(queue.runOne());
    char buf[8];
    int n = b->recv(buf, sizeof buf);
    if (n == -1) {  // the close arrived before the data was read: wait again
        wait->rearm();
        ASSERT_TRUE(queue.runOne());
        n = b->recv(buf, sizeof buf);
    }
    EXPECT_EQ(n, 3);
    // Zero means end of stream and comes only after the three bytes have been read; -1 would mean
    // that there is nothing to read yet.
    EXPECT_EQ(b->recv(buf, sizeof buf), 0);
    for (int i = 0; i < 2; ++i) {
        wait->rearm();
        EXPECT_EQ(queue.pending(), 1u) << "the close bit is never consumed";
        queue.runPending();
    }
    // A registration made after the close was noticed fires at once too. The earlier wait has run
    // and was not rearmed, so the one pending task belongs to this one.
    auto late = b->whenRecvable([] {}, queue);
    EXPECT_EQ(queue.pending(), 1u);
}

TEST_F(SocketTest, RegistrationsOnAClosedSocketFireAtOnceAndOnEveryRearm)
{
    auto s = factory->createSocket(Protocol::TCP);
    s->close();
    s->close();  // harmless
    int fired = 0;
    // No sync follows, so the task has to be queued by the registration itself, and later by the
    // rearm itself: one callback each, two in all.
    auto wait = s->whenSendable([&] { ++fired; }, queue);
    queue.runPending();
    wait->rearm();
    queue.runPending();
    EXPECT_EQ(fired, 2);
}

TEST_F(SocketTest, CloseQueuesWaitersOnceAndLeavesHandlesInert)
{
    ky::Ref<Socket> a, b;
    connectPair(a, b);
    int recvFired = 0;
    auto recvWait = b->whenRecvable([&] { ++recvFired; }, queue);
    auto detached = b->whenRecvable([&] { ++recvFired; }, queue);
    detached->detach();
    factory->sync();
    EXPECT_EQ(queue.pending(), 0u);
    // Closing this end queues both waiters, the detached one included, so whoever waits learns of
    // the close instead of hanging.
    b->close();
    queue.runPending();
    EXPECT_EQ(recvFired, 2);
    // These handles were registered before the close and have had their last callback, so rearm,
    // detach and destruction do nothing. A handle registered after the close, by contrast, fires
    // again on each rearm.
    recvWait->rearm();
    recvWait->detach();
    recvWait.reset();
    detached.reset();
    factory->sync();
    EXPECT_EQ(queue.pending(), 0u);
}

TEST_F(SocketTest, DetachedHandleFiresOnceDestroyedHandleNever)
{
    ky::Ref<Socket> a, b;
    connectPair(a, b);
    int detachedFired = 0, destroyedFired = 0;
    auto detached = b->whenRecvable([&] { ++detachedFired; }, queue);
    auto destroyed = b->whenRecvable([&] { ++destroyedFired; }, queue);
    // Detaching gives up control but leaves the one pending callback in place; destroying the
    // handle cancels it.
    detached->detach();
    destroyed.reset();
    ASSERT_EQ(a->send("1", 1), 1);
    factory->sync();
    queue.runPending();
    EXPECT_EQ(detachedFired, 1);
    EXPECT_EQ(destroyedFired, 0);

    char buf[4];
    // Taking the first byte out makes "2" a new arrival. Even so nothing runs, because the
    // detached wait was used up by its single callback.
    b->recv(buf, sizeof buf);
    detached->rearm();  // inert
    ASSERT_EQ(a->send("2", 1), 1);
    factory->sync();
    EXPECT_EQ(queue.runPending(), 0u);
}

TEST_F(SocketTest, WriteBitIsReportedAgainAfterSendsUntilOneWouldBlock)
{
    ky::Ref<Socket> a, b;
    connectPair(a, b);
    ASSERT_EQ(a->send("x", 1), 1);
    auto wait = a->whenSendable([] {}, queue);
    EXPECT_EQ(queue.pending(), 1u) << "a successful send re-reports write";
    queue.runPending();

    // Small buffers on both sides let the send loop below reach would-block after little data.
    a->setSendBuffer(4096);
    b->setReceiveBuffer(4096);
    std::vector<char> chunk(65536, 'q');
    size_t sent = 0;
    while (a->send(chunk.data(), int(chunk.size())) > 0)
        sent += chunk.size();
    wait->rearm();
    factory->sync();
    EXPECT_EQ(queue.pending(), 0u) << "after would-block, write waits for the kernel";

    // Drain the peer; the write wait fires once the kernel has room again.
    std::vector<char> sink(1 << 20);
    // The drain has a queue of its own, so that queue.pending() counts nothing but the write wait.
    nettest::TestQueue drainQueue;
    auto drain = b->whenRecvable([] {}, drainQueue);
    // Read until the peer is empty, then sync so that a write notice can arrive. If there is none,
    // more data is still on its way: rearm the drain and wait for it before reading again.
    while (queue.pending() == 0) {
        if (b->recv(sink.data(), int(sink.size())) > 0)
            continue;
        factory->sync();
        if (queue.pending() > 0)
            break;
        drain->rearm();
        ASSERT_TRUE(drainQueue.runOne());
    }
    EXPECT_EQ(queue.runPending(), 1u);
    (void)sent;
}

TEST_F(SocketTest, ConnectToAClosedPortIsRefused)
{
    uint16_t port;
    {
        // Binding without listening and then closing yields a port number that was free a moment
        // ago, so the connect meets no listener.
        auto probe = factory->createSocket(Protocol::TCP);
        ASSERT_EQ(probe->bind(kLoopback, 0), BindResult::Worked);
        uint32_t a;
        probe->localAddress(a, port);
    }  // closed again: nothing listens on the port
    auto s = factory->createSocket(Protocol::TCP);
    s->setBlocking(false);
    ConnectResult r = s->connect(kLoopback, port);
    // The refusal may come straight from connect or later through whenConnected. Both paths end in
    // r, so one check covers them.
    if (r == ConnectResult::InProgress) {
        ConnectResult got = ConnectResult::Invalid;
        auto wait = s->whenConnected([&](ConnectResult c) { got = c; }, queue);
        ASSERT_TRUE(queue.runOne());
        r = got;
    }
    EXPECT_EQ(r, ConnectResult::Refused);
}

TEST_F(SocketTest, BindResults)
{
    nettest::LogCapture log;
    uint16_t port;
    auto listener = listenOnLoopback(port);
    auto other = factory->createSocket(Protocol::TCP);
    // A taken port is an ordinary answer for the caller to handle, so it comes back as a result
    // and leaves no log line.
    EXPECT_EQ(other->bind(kLoopback, port), BindResult::AddressInUse);
    EXPECT_TRUE(log.matching("bind()").empty());

    auto udp = factory->createSocket(Protocol::UDP);
    EXPECT_EQ(udp->bind(kLoopback, 0), BindResult::Worked);
    EXPECT_EQ(udp->bind(kLoopback, 0), BindResult::Invalid);  // already bound
    EXPECT_EQ(log.matching("PosixSocket::bind() failed with unrecognized error: ").size(), 1u);
}

TEST_F(SocketTest, UdpDatagramsCarryTheirSender)
{
    auto a = factory->createSocket(Protocol::UDP);
    auto b = factory->createSocket(Protocol::UDP);
    for (auto* s : {&a, &b}) {
        (*s)->setBlocking(false);
        ASSERT_EQ((*s)->bind(kLoopback, 0), BindResult::Worked);
    }
    uint32_t addrA, addrB;
    uint16_t portA, portB;
    a->localAddress(addrA, portA);
    b->localAddress(addrB, portB);

    auto wait = b->whenRecvable([] {}, queue);
    ASSERT_EQ(a->sendto("ping", 4, kLoopback, portB), 4);
    ASSERT_TRUE(queue.runOne());
    char buf[16];
    uint32_t from = 0;
    uint16_t fromPort = 0;
    ASSERT_EQ(b->recvfrom(buf, sizeof buf, from, fromPort), 4);
    EXPECT_EQ(from, kLoopback);
    EXPECT_EQ(fromPort, portA);
    // The last call left kLoopback in from, so a different value is put in first; otherwise a
    // stray write of the same address would go unnoticed.
    from = 1;
    EXPECT_EQ(b->recvfrom(buf, sizeof buf, from, fromPort), -1);
    EXPECT_EQ(from, 1u) << "untouched on would-block";
}

TEST_F(SocketTest, RecvfromAfterADatagramToAClosedPortDoesNotThrow)
{
    uint16_t closedPort;
    {
        auto probe = factory->createSocket(Protocol::UDP);
        ASSERT_EQ(probe->bind(kLoopback, 0), BindResult::Worked);
        uint32_t a;
        probe->localAddress(a, closedPort);
    }
    auto s = factory->createSocket(Protocol::UDP);
    s->setBlocking(false);
    ASSERT_EQ(s->bind(kLoopback, 0), BindResult::Worked);
    // Connected UDP is where the kernel reports the port-unreachable answer.
    ASSERT_EQ(s->connect(kLoopback, closedPort), ConnectResult::Worked);
    ASSERT_EQ(s->send("x", 1), 1);
    factory->sync();
    char buf[4];
    uint32_t a = 7;
    uint16_t p = 7;
    // The refusal belongs to the datagram sent earlier, not to this read, so it is reported like
    // would-block: -1, with the output arguments left alone.
    EXPECT_EQ(s->recvfrom(buf, sizeof buf, a, p), -1);
    EXPECT_EQ(a, 7u);
}

TEST_F(SocketTest, SendToAClosedPeerThrowsInsteadOfRaisingSigpipe)
{
    ky::Ref<Socket> a, b;
    connectPair(a, b);
    b->close();
    bool threw = false;
    // The first sends may still succeed, because the kernel accepts the bytes before it learns
    // that the peer is gone. The loop keeps sending, with a sync between tries, until the error
    // shows.
    for (int i = 0; i < 1000 && !threw; ++i) {
        try {
            a->send("data", 4);
        } catch (const std::runtime_error& e) {
            threw = true;
            // rfind with position 0 matches only at the start, so this checks the prefix and
            // leaves the error number open.
            EXPECT_EQ(std::string(e.what()).rfind("send() failed, err=", 0), 0u) << e.what();
        }
        factory->sync();
    }
    EXPECT_TRUE(threw);
}

TEST_F(SocketTest, ACloseBesideASendEndsItWithoutHandingItsNumberOn)
{
    // One thread sends without pause while another closes the socket and
    // opens new ones, which may be given the closed one's number. The close
    // waits for no call; a call under way ends, and later ones throw. (Under
    // ThreadSanitizer: no race between the close and the send.)
    ky::Ref<Socket> a, b;
    connectPair(a, b);
    std::atomic<int> sent{0};
    std::atomic<bool> closed{false}, stop{false}, threwAfterClose{false};
    std::thread sender([&] {
        while (!stop.load()) {
            try {
                if (a->send("x", 1) > 0)
                    sent.fetch_add(1);
            } catch (const std::runtime_error&) {
                // A throw during the close can come before closed is set and is then not counted.
                // The loop simply sends again, and that call throws too.
                if (closed.load())
                    threwAfterClose = true;
            }
        }
    });
    // Waiting for 100 sends makes sure the close lands in the middle of a running loop.
    while (sent.load() < 100)
        std::this_thread::yield();
    a->close();
    closed = true;
    // The new pair is opened while the sender is still calling send on the closed socket, which is
    // when a reused number could be mistaken for the old one.
    ky::Ref<Socket> c, d;
    connectPair(c, d);
    while (!threwAfterClose.load())
        std::this_thread::yield();
    stop = true;
    // The thread uses these locals by reference, so it must end before they go out of scope.
    sender.join();
    EXPECT_GT(c->send("y", 1), 0) << "the new socket works";
}

TEST_F(SocketTest, ErrorsAndNamesThrough)
{
    auto s = factory->createSocket(Protocol::TCP);
    EXPECT_THROW(factory->createSocket(Protocol(7)), std::runtime_error);
    uint32_t a;
    uint16_t p;
    EXPECT_THROW(s->peerAddress(a, p), std::runtime_error);
    s->close();
    char buf[4];
    // A closed socket throws here, since the return values 0 and -1 already stand for end of
    // stream and would-block.
    EXPECT_THROW(s->recv(buf, 4), std::runtime_error);

    uint32_t resolved = 0;
    EXPECT_TRUE(factory->resolve("127.0.0.1", resolved));
    EXPECT_EQ(resolved, kLoopback);
    EXPECT_EQ(formatAddress(kLoopback), "127.0.0.1");
    EXPECT_STREQ(bindResultName(BindResult::PermissionDenied), "PermissionDenied");
    EXPECT_STREQ(connectResultName(ConnectResult::InProgress), "InProgress");
    // A value outside the enum gives a null pointer, so check the name before printing it.
    EXPECT_EQ(connectResultName(ConnectResult(9)), nullptr);
}

TEST_F(SocketTest, SocketsThatOutliveTheFactoryAreClosed)
{
    ky::Ref<Socket> a, b;
    connectPair(a, b);
    int fired = 0;
    auto wait = b->whenRecvable([&] { ++fired; }, queue);
    // The test still holds references, so both Socket objects live on after the factory closes
    // them, and their calls throw instead of reaching a descriptor.
    factory.reset();
    queue.runPending();
    EXPECT_EQ(fired, 1) << "closing queues the waiter one last time";
    char buf[4];
    EXPECT_THROW(a->send("x", 1), std::runtime_error);
    EXPECT_THROW(b->recv(buf, 4), std::runtime_error);
    // A handle may also outlive the factory: its rearm and its destruction must both work with the
    // factory gone.
    wait->rearm();
    wait.reset();
}

}  // namespace
