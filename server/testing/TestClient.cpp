/*
 * Drives one client connection from bare framed messages up to decoded history records. Callbacks
 * on the worker drain a pipe, store what came, rearm their handle and notify; the test's calls
 * take the same mutex and wait on the condition variable for that stored state. The order of calls
 * matters: connect, then the login bytes, then the acceptance wait that builds the multiplexer.
 * Viewpoints can open only once a SimCreated message has yielded the history channel.
 */
#include "server/testing/TestClient.h"

#include <chrono>

#include "ky/WhenHandle.h"
#include "net/Lz4MsgPipe.h"
#include "net/MsgPackerPipe.h"
#include "net/MsgPipeBuffer.h"
#include "net/PipeMux.h"
#include "net/Socket.h"
#include "net/SocketFactory.h"
#include "net/SocketMsgPipe.h"
#include "net/TrelProtoPipe.h"
#include "server/history/StreamRecords.h"
#include "trelproto/codec/MessageError.h"
#include "vorl/threads/WorkerThread.h"

namespace servertest {

namespace {
constexpr uint32_t kLoopback = 0x7f000001;
constexpr auto kHangGuard = std::chrono::seconds(60);
}  // namespace

TestClient::TestClient(net::SocketFactory& sockets, ky::AlarmClock& clock, const EntityHistoryFactory& factory)
    : sockets(sockets), clock(clock), factory(factory), worker(std::make_unique<vorl::WorkerThread>("TestClient"))
{
}

TestClient::~TestClient()
{
    {
        // Handles go first, so that no callback is asked for on a pipe being torn down. The pipes
        // follow from the top layer down, because each was built over the one below it. The block
        // ends before the worker shuts down, since a queued callback needs the mutex to finish.
        std::lock_guard<std::mutex> guard(mutex);
        for (auto& vp : viewpoints)
            vp->recvHandle.reset();
        historyControlHandle.reset();
        controlRecvHandle.reset();
        socketRecvHandle.reset();
        for (auto it = viewpoints.rbegin(); it != viewpoints.rend(); ++it) {
            (*it)->packer.reset();
            (*it)->lz4.reset();
            (*it)->channel.reset();
        }
        historyControl.reset();
        typed.reset();
        controlBuffer.reset();
        control.reset();
        mux.reset();
        socketPipe.reset();
        if (socket)
            socket->close();
    }
    // Callbacks still queued find the pipes gone.
    worker->shutdown();
}

// The predicate runs with the lock held, once at the start and again after each notification. When
// the bound runs out, the result is the predicate's last answer, so a false return means that the
// condition still does not hold.
template <class Pred> bool TestClient::waitUntil(std::unique_lock<std::mutex>& lock, Pred pred)
{
    return changed.wait_for(lock, kHangGuard, pred);
}

bool TestClient::connect(uint16_t port)
{
    ky::Ref<net::Socket> s = sockets.createSocket(net::Protocol::TCP);
    s->setBlocking(false);
    net::ConnectResult result = s->connect(kLoopback, port);
    // On a non-blocking socket InProgress is the usual answer, so true may mean only that the
    // attempt has begun. sendRaw waits out the rest.
    if (result != net::ConnectResult::Worked && result != net::ConnectResult::InProgress)
        return false;
    // Held until the handle is stored: onSocketRecvable takes the same mutex, so it cannot run in
    // between and rearm a handle that is still null.
    std::lock_guard<std::mutex> guard(mutex);
    socket = s;
    socketPipe = std::make_unique<net::SocketMsgPipe>(socket, clock, *worker);
    socketRecvHandle = socketPipe->whenRecvable([this] { onSocketRecvable(); }, *worker);
    return true;
}

bool TestClient::sendRaw(const std::vector<uint8_t>& message)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (!socketPipe)
        return false;
    // The pipe refuses sends until the connect has completed. Its wake-up
    // takes the mutex, so it cannot fall between the check and the wait.
    bool sent = false;
    auto handle = socketPipe->whenSendable([this] { wake(); }, *worker);
    // The predicate does the sending itself. It ends the wait as soon as one send is taken, so the
    // message goes out at most once; a refused attempt rearms the handle so that the pipe can wake
    // this wait again.
    waitUntil(lock, [&] {
        sent = socketPipe && socketPipe->send(message);
        if (!sent && socketPipe && !socketPipe->failed())
            handle->rearm();
        return sent || !socketPipe || socketPipe->failed();
    });
    if (sent)
        socketPipe->flush();
    return sent;
}

void TestClient::sendEndOfStream()
{
    std::lock_guard<std::mutex> guard(mutex);
    // Uses the highest layer that exists: the typed pipe after the acceptance, the bare pipe
    // before it. Before connect there is neither, and the call does nothing.
    if (typed)
        typed->sendEndOfStream();
    else if (socketPipe)
        socketPipe->sendEndOfStream();
}

void TestClient::closeSocket()
{
    std::lock_guard<std::mutex> guard(mutex);
    if (socket)
        socket->close();
}

void TestClient::onSocketRecvable()
{
    std::lock_guard<std::mutex> guard(mutex);
    if (!socketPipe || mux || !bareMessages.empty())
        return;
    // One message only: what follows the acceptance is the multiplexer's.
    std::vector<uint8_t> m;
    // Only a wake-up that found neither a message nor an end rearms. After either of those this
    // callback has nothing more to read.
    if (socketPipe->recv(m))
        bareMessages.push_back(std::move(m));
    else if (socketPipe->atEndOfStream() || socketPipe->failed())
        bareClosed = true;
    else
        socketRecvHandle->rearm();
    changed.notify_all();
}

bool TestClient::waitForAcceptanceBytes(std::vector<uint8_t>& bytes)
{
    std::unique_lock<std::mutex> lock(mutex);
    waitUntil(lock, [&] { return !bareMessages.empty() || bareClosed; });
    if (bareMessages.empty())
        return false;
    // The message is copied and stays in the list. A second call returns the same bytes, and the
    // non-empty list keeps onSocketRecvable from reading further.
    bytes = bareMessages.front();
    return true;
}

bool TestClient::waitForAcceptance(LoginAcceptance& acceptance)
{
    std::vector<uint8_t> bytes;
    if (!waitForAcceptanceBytes(bytes))
        return false;
    try {
        acceptance = parseLoginAcceptance(bytes);
    } catch (const net::MessageError&) {
        return false;
    }
    // On the worker, where the multiplexer's reads run: the server's open of
    // channel 0 must not be read before the client has opened its own
    // channel 0, or the multiplexer would give the client's channel the next id.
    std::unique_lock<std::mutex> lock(mutex);
    // Shared with the task, so that the flag still exists if the wait gives up and this method
    // returns before the task has run.
    auto opened = std::make_shared<bool>(false);
    worker->enqueue([this, opened] {
        std::lock_guard<std::mutex> guard(mutex);
        openStack();
        *opened = true;
        changed.notify_all();
    });
    // Waiting releases the mutex, which the task needs before it can build the stack.
    waitUntil(lock, [&] { return *opened; });
    return *opened;
}

// Runs on the worker with the mutex held by the caller. The layers are built from the bottom up,
// and the control callback is registered last, when everything it reads through exists.
void TestClient::openStack()
{
    // The bare reader has to let go before the multiplexer takes over the socket pipe, or both
    // would draw from the same messages.
    socketRecvHandle.reset();
    mux = std::make_unique<net::PipeMux>(*socketPipe, *worker);
    control = mux->openChannel();  // the first even id: 0
    controlBuffer = std::make_unique<netutil::MsgPipeBuffer>(*control, *worker);
    typed = std::make_unique<netutil::TrelProtoPipe>(*controlBuffer);
    controlRecvHandle = typed->whenRecvable([this] { onControlRecvable(); }, *worker);
}

bool TestClient::login(uint16_t port, const std::string& name, const std::string& clientData)
{
    LoginAcceptance acceptance;
    // The chain stops at the first step that fails, so no login is sent without a connection and
    // no acceptance awaited without a login.
    return connect(port) && sendLogin({name, "", clientData}) && waitForAcceptance(acceptance);
}

bool TestClient::send(const ClientCommand& command)
{
    std::lock_guard<std::mutex> guard(mutex);
    // Unlike sendRaw this does not wait: the answer is false at once when the control channel is
    // not open yet or the pipe does not take the command.
    return typed && typed->send(command);
}

bool TestClient::sendControlBytes(const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> guard(mutex);
    return typed && typed->send(bytes);
}

void TestClient::onControlRecvable()
{
    std::lock_guard<std::mutex> guard(mutex);
    if (!typed)
        return;
    for (;;) {
        ServerMessage message;
        try {
            if (!typed->recv(message))
                break;
        } catch (const std::exception&) {
            // Returning here also leaves the handle unarmed, so nothing more is read from the
            // control channel.
            controlClosed = true;  // a server that sends garbage fails the test's waits
            changed.notify_all();
            return;
        }
        // Only the first SimCreated counts, since historyChannel_ is negative until then. The
        // channel is accepted before the message joins the received list, so a test that has
        // waited for SimCreated can call openViewpoint straight away.
        if (message.index() == ServerMessage::SimCreated && historyChannel_ < 0) {
            historyChannel_ = int32_t(std::get<ServerMessage::SimCreated>(message.value).channel);
            historyControl = mux->acceptChannel(uint32_t(historyChannel_));
            if (historyControl)
                historyControlHandle =
                    historyControl->whenRecvable([this] { onHistoryControlRecvable(); }, *worker);
        }
        received.push_back(std::move(message));
    }
    // Looked at only after the loop has drained the pipe, so messages that came just before the
    // end are stored before controlClosed is set.
    if (typed->atEndOfStream() || typed->failed())
        controlClosed = true;
    else
        controlRecvHandle->rearm();
    changed.notify_all();
}

void TestClient::onHistoryControlRecvable()
{
    std::lock_guard<std::mutex> guard(mutex);
    if (!historyControl)
        return;
    std::vector<uint8_t> m;
    while (historyControl->recv(m))
        historyControlMessages.push_back(std::move(m));
    // An end of this channel sets no flag; the callback just stops rearming. The waits learn of a
    // lost connection through the control channel.
    if (!historyControl->atEndOfStream() && !historyControl->failed())
        historyControlHandle->rearm();
    changed.notify_all();
}

bool TestClient::waitForMessage(const std::function<bool(const ServerMessage&)>& match, ServerMessage* out)
{
    std::unique_lock<std::mutex> lock(mutex);
    bool found = false;
    waitUntil(lock, [&] {
        // matchedUpTo lasts between calls and moves past every message looked at, matched or not.
        // With A, B and C received, a wait for B leaves it at 2, so the next wait starts at C and
        // A is not offered again. match runs under the mutex, so it must not call back into the
        // client.
        for (; matchedUpTo < received.size(); ++matchedUpTo) {
            if (match(received[matchedUpTo])) {
                if (out)
                    *out = received[matchedUpTo];
                ++matchedUpTo;
                found = true;
                return true;
            }
        }
        // Reached only when the backlog holds no match, so a message that arrived before the close
        // is still found after it.
        return controlClosed;
    });
    return found;
}

bool TestClient::waitForMember(uint32_t member, ServerMessage* out)
{
    return waitForMessage([member](const ServerMessage& m) { return m.index() == member; }, out);
}

bool TestClient::waitForClose()
{
    std::unique_lock<std::mutex> lock(mutex);
    // bareClosed decides only while there is no multiplexer; afterwards the end shows in the
    // control channel.
    return waitUntil(lock, [&] { return controlClosed || (!mux && bareClosed); });
}

bool TestClient::waitForAnything(std::chrono::milliseconds bound)
{
    std::unique_lock<std::mutex> lock(mutex);
    // The state is noted at the call, so only later changes count. A plain wake() or a new
    // viewpoint record makes the predicate run again but changes none of these values, and the
    // wait goes on.
    const size_t messages = received.size();
    const bool closed = controlClosed || bareClosed;
    const size_t bare = bareMessages.size();
    return changed.wait_for(lock, bound, [&] {
        return received.size() != messages || (controlClosed || bareClosed) != closed || bareMessages.size() != bare;
    });
}

std::vector<ServerMessage> TestClient::messages()
{
    std::lock_guard<std::mutex> guard(mutex);
    return received;
}

bool TestClient::closedByServer()
{
    std::lock_guard<std::mutex> guard(mutex);
    return controlClosed || (!mux && bareClosed);
}

void TestClient::wake()
{
    std::lock_guard<std::mutex> guard(mutex);
    changed.notify_all();
}

uint16_t TestClient::localPort()
{
    std::lock_guard<std::mutex> guard(mutex);
    uint32_t address = 0;
    uint16_t port = 0;
    // Without a socket the port stays 0.
    if (socket)
        socket->localAddress(address, port);
    return port;
}

int32_t TestClient::historyChannel()
{
    std::lock_guard<std::mutex> guard(mutex);
    return historyChannel_;
}

int TestClient::openViewpoint(const std::string& factoryName)
{
    std::lock_guard<std::mutex> guard(mutex);
    // There is nobody to send the open request to until SimCreated has been handled.
    if (!historyControl)
        return -1;
    auto vp = std::make_unique<TestViewpoint>();
    vp->channel = mux->openChannel();
    vp->lz4 = std::make_unique<net::Lz4MsgPipe>(*vp->channel);
    vp->packer = std::make_unique<net::MsgPackerPipe>(*vp->lz4, *worker);
    vp->reader = std::make_unique<historytest::StreamReader>(factory);
    // The index is the slot the viewpoint will get at the end of this method. The callback may be
    // queued before then, but it needs the mutex and so finds the slot filled.
    int index = int(viewpoints.size());
    vp->recvHandle = vp->packer->whenRecvable([this, index] { onViewpointRecvable(index); }, *worker);
    historyControl->send(historystream::openViewpointMessage(vp->channel->id(), factoryName));
    if (factoryName == "timescope") {
        historystream::TimescopeCameraMessage camera;  // culling off
        vp->packer->send(historystream::evaluatorRequest(historystream::timescopeCameraMessage(camera)));
        vp->packer->flush();
    }
    viewpoints.push_back(std::move(vp));
    return index;
}

void TestClient::closeViewpoint(int index)
{
    std::lock_guard<std::mutex> guard(mutex);
    if (index < 0 || size_t(index) >= viewpoints.size())
        return;
    // The slot and its reader stay, so the indexes of other viewpoints do not shift and the
    // records applied so far can still be checked.
    TestViewpoint& vp = *viewpoints[size_t(index)];
    vp.recvHandle.reset();
    vp.packer.reset();
    vp.lz4.reset();
    vp.channel.reset();  // sends the channel's close
    vp.closed = true;
    changed.notify_all();
}

bool TestClient::sendViewpointRequest(int index, const std::vector<uint8_t>& request)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (index < 0 || size_t(index) >= viewpoints.size() || !viewpoints[size_t(index)]->packer)
        return false;
    net::MsgPackerPipe& packer = *viewpoints[size_t(index)]->packer;
    // Refused while an earlier pack waits for the channel to open both ways.
    auto handle = packer.whenSendable([this] { wake(); }, *worker);
    bool taken = false;
    // Same pattern as in sendRaw: the send sits in the predicate, and each refusal rearms the
    // handle.
    waitUntil(lock, [&] {
        taken = packer.send(request);
        if (!taken && !packer.failed())
            handle->rearm();
        return taken || packer.failed();
    });
    if (taken)
        packer.flush();
    return taken;
}

void TestClient::onViewpointRecvable(int index)
{
    std::lock_guard<std::mutex> guard(mutex);
    // A callback queued before closeViewpoint can still run after it and then finds no packer.
    if (size_t(index) >= viewpoints.size() || !viewpoints[size_t(index)]->packer)
        return;
    TestViewpoint& vp = *viewpoints[size_t(index)];
    std::vector<uint8_t> m;
    while (vp.packer->recv(m)) {
        try {
            vp.reader->read(m);
        } catch (const net::MessageError&) {
            // A record that cannot be decoded adds to the reader's faults and the loop goes on, so
            // the test sees it in the count and not as an exception on the worker.
            ++vp.reader->faults;
        }
    }
    if (vp.packer->atEndOfStream() || vp.packer->failed())
        vp.closed = true;
    else
        vp.recvHandle->rearm();
    changed.notify_all();
}

bool TestClient::waitForStream(int index, const std::function<bool(const historytest::StreamReader&)>& check)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (index < 0 || size_t(index) >= viewpoints.size())
        return false;
    TestViewpoint& vp = *viewpoints[size_t(index)];
    bool ok = false;
    waitUntil(lock, [&] {
        // The check runs before the closed flags are looked at, so it gets at least one try, even
        // on a viewpoint that has already ended. It runs under the mutex and must not call the
        // client's own methods.
        ok = check(*vp.reader);
        return ok || vp.closed || controlClosed;
    });
    return ok;
}

}  // namespace servertest

