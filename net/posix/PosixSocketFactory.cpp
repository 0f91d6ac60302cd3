// The platform sockets: non-blocking BSD sockets whose readiness one epoll
// reactor thread ("net::WinsockFactory") turns into readiness bits and queued
// callbacks.
//
// Readiness model. Each socket keeps a ready mask (bits seen and not yet
// consumed) and a list of wait entries. An entry whose mask meets the ready
// mask fires at once; otherwise it waits, and the union of the waiting masks
// (the selected mask) is armed in epoll as a one-shot registration. When epoll
// reports the descriptor the reactor turns the report into bits, adds them to
// the ready mask and queues every waiting entry they satisfy. recv/recvfrom
// consume read, send/sendto consume write (and re-report it unless the call
// would block), accept consumes accept; connect and close are never consumed.
// Because epoll is level-triggered, a consumed bit whose condition still
// holds (data left unread) is reported again as soon as someone waits for it.
//
// Locks: the factory's socket-list lock before a socket's control mutex; the
// control mutex before the registry and task locks. Callbacks are only ever
// enqueued, never run under a lock, and entries (whose callbacks may hold the
// last reference to a socket) are destroyed only after the mutex is released.

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ky/DListItem.h"
#include "ky/Fatal.h"
#include "ky/Log.h"
#include "ky/StringUtil.h"
#include "ky/ThreadName.h"
#include "ky/WhenHandle.h"
#include "net/SocketFactory.h"

namespace net {
namespace {

constexpr int32_t kRecvMask = SOCKET_Read | SOCKET_Accept | SOCKET_Close;
constexpr int kMaxEvents = 64;

// The system's text for an errno value and the value: "Connection refused (111)".
std::string errorText(int code)
{
    char buf[256];
    const char* text = strerror_r(code, buf, sizeof buf);
    if (!text || !*text)
        return "Unknown socket error " + std::to_string(code);
    return std::string(text) + " (" + std::to_string(code) + ")";
}

[[noreturn]] void throwCallFailed(const char* call, int code)
{
    throw std::runtime_error(ky::format("%s failed, err=%d", call, code));
}

sockaddr_in makeAddress(uint32_t address, uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    sa.sin_port = htons(port);
    return sa;
}

void readAddress(const sockaddr_in& sa, uint32_t& address, uint16_t& port)
{
    address = ntohl(sa.sin_addr.s_addr);
    port = ntohs(sa.sin_port);
}

ConnectResult mapConnectError(int code)
{
    switch (code) {
    case EINPROGRESS:
    case EWOULDBLOCK:
        return ConnectResult::InProgress;
    case EISCONN:
        return ConnectResult::Worked;
    case ETIMEDOUT:
        return ConnectResult::Failed;
    case ECONNREFUSED:
        return ConnectResult::Refused;
    default:
        KY_LOG(Error) << "PosixSocket::connect() failed with unrecognized error: " << errorText(code);
        return ConnectResult::Failed;
    }
}

class PosixSocket;
class PosixSocketFactory;
class SocketWhenHandle;

// Descriptor exhaustion on the accept path. At EMFILE or ENFILE the pending
// connection stays queued on the listener, which epoll then reports ready
// again at once, so an accept loop would spin and log without end. The
// reserve is one descriptor held back (on /dev/null): giving it up lets the
// pending connection be accepted and closed at once, which empties the queue,
// quietens the listener and tells the peer no instead of leaving it waiting.
// An episode is logged once at ERROR when it starts and once at INFO at the
// next accept that works.
class AcceptReserve {
public:
    AcceptReserve() { reopen(); }
    ~AcceptReserve()
    {
        if (fd >= 0)
            ::close(fd);
    }
    AcceptReserve(const AcceptReserve&) = delete;
    AcceptReserve& operator=(const AcceptReserve&) = delete;

    // After accept on the listener failed with `code` (EMFILE or ENFILE).
    void shed(int listener, int code)
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (!exhausted.load()) {
            exhausted.store(true);
            shedCount = 0;
            KY_LOG(Error) << "PosixSocket::accept(): out of file descriptors (" << errorText(code)
                          << "); closing new connections until some are freed";
        }
        if (fd < 0)
            reopen();  // lost to another thread last time
        if (fd < 0)
            return;
        ::close(fd);
        fd = -1;
        int c;
        do {
            c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        } while (c < 0 && errno == EINTR);
        if (c >= 0) {
            ::close(c);
            ++shedCount;
        }
        reopen();
    }

    // After an accept that worked: ends an episode.
    void accepted()
    {
        if (!exhausted.load())
            return;
        std::lock_guard<std::mutex> guard(mutex);
        if (!exhausted.load())
            return;
        exhausted.store(false);
        KY_LOG(Info) << "PosixSocket::accept(): accepting connections again; " << shedCount
                     << " were closed unserved while out of file descriptors";
    }

private:
    void reopen() { fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

    std::mutex mutex;
    std::atomic<bool> exhausted{false};  // written under mutex
    int fd = -1;                         // under mutex; -1 while given up or lost
    uint64_t shedCount = 0;              // under mutex: connections closed this episode
};

// Shared by a socket and its when-handles; socket is null once it is closed.
struct ControlBlock {
    std::mutex mutex;
    PosixSocket* socket = nullptr;
    uint64_t id = 0;  // the epoll key of the socket's registration
};

struct WaitEntry : ky::DListItem<WaitEntry> {
    int32_t mask = 0;
    ky::Task callback;
    ky::TaskQueue* queue = nullptr;
    SocketWhenHandle* handle = nullptr;  // null once cancelled or detached
    bool idle = true;                    // false while waiting for its events
};

using EntryList = std::vector<std::unique_ptr<WaitEntry>>;

// What a TCP socket is doing decides whether epoll may watch it: an unconnected
// TCP socket reports hang-up at once, and a failed or hung-up one forever.
enum class TcpState { Idle, Connecting, Connected, Listening, Dead };

class PosixSocketFactory : public SocketFactory, public ky::TaskQueue {
public:
    PosixSocketFactory();
    ~PosixSocketFactory() override;

    uint32_t hostAddress() override;
    ky::Ref<Socket> createSocket(Protocol protocol) override;
    bool resolve(const std::string& host, uint32_t& address) override;
    bool reverseLookup(uint32_t address, std::string& name) override;
    void sync() override;
    void enqueue(ky::Task task) override;

    // Makes the socket object for an open descriptor and links it in. Called
    // with the list lock held.
    ky::Ref<PosixSocket> adoptLocked(int fd, bool udp, TcpState state);
    void unregister(uint64_t id);

    const std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();  // the socket list
    ky::DListItem<PosixSocket> sockets;
    int epollFd = -1;
    AcceptReserve acceptReserve;  // for every listener of this factory

private:
    void loop();
    void onSignaled(uint64_t id, uint32_t events);
    void runTasks();

    int wakeFd = -1;

    std::mutex registryMutex;
    std::unordered_map<uint64_t, std::weak_ptr<ControlBlock>> registry;
    uint64_t nextId = 1;  // 0 is the wake-up descriptor's key

    std::mutex taskMutex;
    std::condition_variable syncDoneChanged;
    std::list<ky::Task> tasks;
    bool stop = false;
    bool sleeping = false;      // the reactor is (about to be) blocked in epoll_wait
    uint64_t syncRequested = 0;
    uint64_t syncDone = 0;

    std::thread worker;
};

class PosixSocket : public Socket, public ky::DListItem<PosixSocket> {
public:
    PosixSocket(PosixSocketFactory& f, int fd, bool udp, TcpState state, uint64_t id);
    ~PosixSocket() override;

    void setBlocking(bool blocking) override;
    void setReuseAddress(bool on) override;
    void setBroadcast(bool on) override;
    bool setSendBuffer(int bytes) override;
    int getSendBuffer() override;
    bool setReceiveBuffer(int bytes) override;
    int getReceiveBuffer() override;
    BindResult bind(uint32_t address, uint16_t port) override;
    void localAddress(uint32_t& address, uint16_t& port) override;
    void peerAddress(uint32_t& address, uint16_t& port) override;
    void listen(int backlog) override;
    ky::Ref<Socket> accept(uint32_t& address, uint16_t& port) override;
    ConnectResult connect(uint32_t address, uint16_t port) override;
    std::unique_ptr<ky::WhenHandle> whenConnected(std::function<void(ConnectResult)> callback,
                                                  ky::TaskQueue& queue) override;
    std::unique_ptr<ky::WhenHandle> whenSendable(ky::Task callback, ky::TaskQueue& queue) override;
    std::unique_ptr<ky::WhenHandle> whenRecvable(ky::Task callback, ky::TaskQueue& queue) override;
    int send(const void* data, int length) override;
    int sendto(const void* data, int length, uint32_t address, uint16_t port) override;
    int recv(void* buffer, int size) override;
    int recvfrom(void* buffer, int size, uint32_t& address, uint16_t& port) override;
    void shutdown(bool send, bool receive) override;
    void close() override;

    // All below: under control->mutex.
    void arm(WaitEntry* entry);
    void dispatch(int32_t bits, EntryList& freed);
    int32_t bitsFor(uint32_t events);
    void closeLocked(EntryList& freed);
    void signaledLocked() { armedEvents = 0; }  // the one-shot registration fired

    const std::shared_ptr<ControlBlock> control = std::make_shared<ControlBlock>();
    PosixSocketFactory* factory;  // null once the factory is gone; written under both locks

private:
    std::unique_ptr<ky::WhenHandle> registerWait(int32_t mask, ky::Task callback, ky::TaskQueue& queue);
    bool canPoll() const;
    // Makes epoll watch for the given readiness bits (none: stop watching).
    // False, logged, when epoll refuses.
    bool select(int32_t mask);
    void clearReady(int32_t bit);
    void dispatchNow(int32_t bits);
    void doClose();
    // A send or receive takes the descriptor for the length of its call,
    // outside the mutex: -1 when the socket is closed. A close meanwhile
    // shuts the descriptor down at once (the call returns) and leaves the
    // close itself to the last user, so that the number cannot pass to
    // another socket while a call still uses it.
    int acquireFd();
    void releaseFd();

    const std::shared_ptr<std::mutex> factoryLock;
    const int epollFd;
    const bool udp;
    std::atomic<int> fd;  // -1 once closed; data operations take it through acquireFd

    // Under control->mutex:
    int fdUsers = 0;         // calls between acquireFd and releaseFd
    int closeAfterUse = -1;  // a descriptor closed while in use, closed by its last user
    TcpState state;
    bool inEpoll = false;
    uint32_t armedEvents = 0;  // what the armed one-shot registration waits for; 0: none armed
    int32_t selected = 0;
    int32_t ready = 0;
    ky::DListItem<WaitEntry> entries;
};

class SocketWhenHandle : public ky::WhenHandle {
public:
    SocketWhenHandle(std::shared_ptr<ControlBlock> c, WaitEntry* e) : control(std::move(c)), entry(e) {}

    ~SocketWhenHandle() override
    {
        std::unique_ptr<WaitEntry> dead;
        {
            std::lock_guard<std::mutex> guard(control->mutex);
            if (entry) {
                entry->unlink();
                dead.reset(entry);
                entry = nullptr;
            }
        }
    }

    void rearm() override
    {
        std::lock_guard<std::mutex> guard(control->mutex);
        if (entry && control->socket)
            control->socket->arm(entry);
    }

    void detach() override
    {
        std::unique_ptr<WaitEntry> dead;
        std::lock_guard<std::mutex> guard(control->mutex);
        if (!entry)
            return;
        if (entry->idle) {
            entry->unlink();
            dead.reset(entry);
        } else {
            entry->handle = nullptr;  // fires once more at its next readiness, then is freed
        }
        entry = nullptr;
    }

    // Called under the mutex when the socket frees the entry.
    void orphan() { entry = nullptr; }

private:
    const std::shared_ptr<ControlBlock> control;  // kept to the end: the handle's owner may race a close
    WaitEntry* entry;                             // under control->mutex; null once inert
};

// ---------------------------------------------------------------- PosixSocket

PosixSocket::PosixSocket(PosixSocketFactory& f, int descriptor, bool isUdp, TcpState s, uint64_t id)
    : factory(&f), factoryLock(f.lock), epollFd(f.epollFd), udp(isUdp), fd(descriptor), state(s)
{
    control->socket = this;
    control->id = id;
}

PosixSocket::~PosixSocket()
{
    doClose();
}

void PosixSocket::close()
{
    ky::Ref<PosixSocket> keep(this);  // freed entries may hold the last reference
    doClose();
}

void PosixSocket::doClose()
{
    EntryList freed;
    {
        std::lock_guard<std::mutex> guard(control->mutex);
        if (fd.load() >= 0)
            closeLocked(freed);
    }
    {
        std::lock_guard<std::mutex> guard(*factoryLock);
        if (factory)
            unlink();
    }
    freed.clear();
}

void PosixSocket::closeLocked(EntryList& freed)
{
    int f = fd.exchange(-1);
    if (inEpoll)
        epoll_ctl(epollFd, EPOLL_CTL_DEL, f, nullptr);
    inEpoll = false;
    armedEvents = 0;
    control->socket = nullptr;
    if (factory)
        factory->unregister(control->id);
    if (fdUsers > 0) {
        ::shutdown(f, SHUT_RDWR);
        closeAfterUse = f;
    } else if (::close(f) != 0) {
        KY_LOG(Warn) << "close() failed: " << errorText(errno);
    }
    dispatch(selected, freed);
    for (auto* node = entries.nextItem(); node != &entries;) {
        WaitEntry* e = node->item();
        node = node->nextItem();
        e->unlink();
        if (e->handle)
            e->handle->orphan();
        freed.emplace_back(e);
    }
}

bool PosixSocket::canPoll() const
{
    if (fd.load() < 0)
        return false;
    if (udp)
        return true;
    return state == TcpState::Connecting || state == TcpState::Connected || state == TcpState::Listening;
}

bool PosixSocket::select(int32_t mask)
{
    uint32_t events = 0;
    if (canPoll()) {
        if (mask & kRecvMask)
            events |= EPOLLIN | EPOLLRDHUP;
        if (mask & (SOCKET_Write | SOCKET_Connect))
            events |= EPOLLOUT;
    } else if (!inEpoll) {
        return true;  // nothing to watch yet; connect or listen arms it
    }
    // Also when both are 0 with the descriptor still in epoll: a one-shot
    // registration that fired is disabled already, and the next arming
    // re-enables it with one MOD instead of a DEL and an ADD.
    if (events == armedEvents)
        return true;
    if (events == 0) {
        epoll_ctl(epollFd, EPOLL_CTL_DEL, fd.load(), nullptr);
        inEpoll = false;
        armedEvents = 0;
        return true;
    }
    epoll_event ev{};
    ev.events = events | EPOLLONESHOT;
    ev.data.u64 = control->id;
    if (epoll_ctl(epollFd, inEpoll ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd.load(), &ev) != 0) {
        KY_LOG(Error) << "epoll_ctl() failed: " << errorText(errno);
        return false;
    }
    inEpoll = true;
    armedEvents = events;
    return true;
}

void PosixSocket::arm(WaitEntry* entry)
{
    if (!entry->idle)
        return;
    if (entry->mask & ready) {
        entry->queue->enqueue(entry->callback);
        return;
    }
    entry->idle = false;
    int32_t newMask = selected | entry->mask;
    if (newMask == selected)
        return;
    if (select(newMask))
        selected = newMask;
}

void PosixSocket::dispatch(int32_t bits, EntryList& freed)
{
    ready |= bits;
    selected = 0;
    for (auto* node = entries.nextItem(); node != &entries;) {
        WaitEntry* e = node->item();
        node = node->nextItem();
        if (e->idle)
            continue;
        if (e->mask & ready) {
            e->queue->enqueue(e->callback);
            if (e->handle) {
                e->idle = true;
            } else {
                e->unlink();
                freed.emplace_back(e);
            }
        } else {
            selected |= e->mask;
        }
    }
    select(selected);
}

void PosixSocket::dispatchNow(int32_t bits)
{
    EntryList freed;
    std::lock_guard<std::mutex> guard(control->mutex);
    if (fd.load() >= 0)
        dispatch(bits, freed);
    // freed is destroyed after the guard: declared first
}

int32_t PosixSocket::bitsFor(uint32_t events)
{
    bool broken = events & (EPOLLERR | EPOLLHUP);
    int32_t bits = 0;
    if (udp) {
        if (events & (EPOLLIN | EPOLLERR))
            bits |= SOCKET_Read;
        if (events & EPOLLOUT)
            bits |= SOCKET_Write;
        return bits;
    }
    switch (state) {
    case TcpState::Connecting:
        if (broken) {
            bits |= SOCKET_Connect;  // the failure itself is read from SO_ERROR
            state = TcpState::Dead;
        } else if (events & EPOLLOUT) {
            bits |= SOCKET_Connect | SOCKET_Write;
            state = TcpState::Connected;
        }
        break;
    case TcpState::Listening:
        if (events & EPOLLIN)
            bits |= SOCKET_Accept;
        if (broken) {
            bits |= SOCKET_Accept | SOCKET_Close;
            state = TcpState::Dead;
        }
        break;
    case TcpState::Connected:
        if (events & EPOLLIN)
            bits |= SOCKET_Read;
        if (events & EPOLLOUT)
            bits |= SOCKET_Write;
        if (events & EPOLLRDHUP)
            bits |= SOCKET_Read | SOCKET_Close;
        if (broken) {
            // Reset or fully shut down: everything a waiter could want is
            // "ready", and the data calls report the error.
            bits |= SOCKET_Read | SOCKET_Write | SOCKET_Close;
            state = TcpState::Dead;
        }
        break;
    case TcpState::Idle:
    case TcpState::Dead:
        break;
    }
    return bits;
}

std::unique_ptr<ky::WhenHandle> PosixSocket::registerWait(int32_t mask, ky::Task callback, ky::TaskQueue& queue)
{
    std::lock_guard<std::mutex> guard(control->mutex);
    if (fd.load() < 0)
        return std::make_unique<ky::AlwaysWhenHandle>(std::move(callback), queue);
    auto* e = new WaitEntry;
    e->mask = mask;
    e->callback = std::move(callback);
    e->queue = &queue;
    e->insertBefore(&entries);
    auto handle = std::make_unique<SocketWhenHandle>(control, e);
    e->handle = handle.get();
    arm(e);
    return handle;
}

std::unique_ptr<ky::WhenHandle> PosixSocket::whenConnected(std::function<void(ConnectResult)> callback,
                                                           ky::TaskQueue& queue)
{
    ky::Ref<PosixSocket> self(this);
    auto wrapper = [self, callback = std::move(callback)]() {
        int err = 0;
        socklen_t len = sizeof err;
        int f = self->fd.load();
        if (getsockopt(f, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
            KY_LOG(Error) << f << ": getsockopt errored: " << errorText(errno);
            callback(ConnectResult::Failed);
        } else if (err == 0) {
            callback(ConnectResult::Worked);
        } else {
            callback(mapConnectError(err));
        }
    };
    return registerWait(SOCKET_Connect, std::move(wrapper), queue);
}

std::unique_ptr<ky::WhenHandle> PosixSocket::whenSendable(ky::Task callback, ky::TaskQueue& queue)
{
    return registerWait(SOCKET_Write, std::move(callback), queue);
}

std::unique_ptr<ky::WhenHandle> PosixSocket::whenRecvable(ky::Task callback, ky::TaskQueue& queue)
{
    return registerWait(kRecvMask, std::move(callback), queue);
}

int PosixSocket::acquireFd()
{
    std::lock_guard<std::mutex> guard(control->mutex);
    const int f = fd.load();
    if (f >= 0)
        ++fdUsers;
    return f;
}

void PosixSocket::releaseFd()
{
    std::lock_guard<std::mutex> guard(control->mutex);
    if (--fdUsers == 0 && closeAfterUse >= 0) {
        if (::close(closeAfterUse) != 0)
            KY_LOG(Warn) << "close() failed: " << errorText(errno);
        closeAfterUse = -1;
    }
}

void PosixSocket::clearReady(int32_t bit)
{
    std::lock_guard<std::mutex> guard(control->mutex);
    ready &= ~bit;
}

void PosixSocket::setBlocking(bool blocking)
{
    int on = blocking ? 0 : 1;
    if (ioctl(fd.load(), FIONBIO, &on) != 0)
        throw std::runtime_error("ioctlsocket(FIONBIO) failed");
}

void PosixSocket::setReuseAddress(bool on)
{
    int v = on ? 1 : 0;
    if (setsockopt(fd.load(), SOL_SOCKET, SO_REUSEADDR, &v, sizeof v) != 0)
        throw std::runtime_error("setsockopt(SO_REUSEADDR) failed");
}

void PosixSocket::setBroadcast(bool on)
{
    int v = on ? 1 : 0;
    if (setsockopt(fd.load(), SOL_SOCKET, SO_BROADCAST, &v, sizeof v) != 0)
        throw std::runtime_error("setsockopt(SO_BROADCAST) failed");
}

bool PosixSocket::setSendBuffer(int bytes)
{
    if (setsockopt(fd.load(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) != 0) {
        KY_LOG(Error) << "Unable to setSendBuffer(" << bytes << "): " << errorText(errno);
        return false;
    }
    return true;
}

int PosixSocket::getSendBuffer()
{
    int v = 0;
    socklen_t len = sizeof v;
    if (getsockopt(fd.load(), SOL_SOCKET, SO_SNDBUF, &v, &len) != 0) {
        KY_LOG(Error) << "Unable to getSendBuffer(): " << errorText(errno);
        return -1;
    }
    return v;
}

bool PosixSocket::setReceiveBuffer(int bytes)
{
    if (setsockopt(fd.load(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) {
        KY_LOG(Error) << "Unable to setReceiveBuffer(" << bytes << "): " << errorText(errno);
        return false;
    }
    return true;
}

int PosixSocket::getReceiveBuffer()
{
    int v = 0;
    socklen_t len = sizeof v;
    if (getsockopt(fd.load(), SOL_SOCKET, SO_RCVBUF, &v, &len) != 0) {
        KY_LOG(Error) << "Unable to getReceiveBuffer(): " << errorText(errno);
        return -1;
    }
    return v;
}

BindResult PosixSocket::bind(uint32_t address, uint16_t port)
{
    sockaddr_in sa = makeAddress(address, port);
    if (::bind(fd.load(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0)
        return BindResult::Worked;
    int e = errno;
    switch (e) {
    case EADDRINUSE: return BindResult::AddressInUse;
    case EADDRNOTAVAIL: return BindResult::AddressUnavailable;
    case EACCES: return BindResult::PermissionDenied;
    default:
        KY_LOG(Error) << "PosixSocket::bind() failed with unrecognized error: " << errorText(e);
        return BindResult::Invalid;
    }
}

void PosixSocket::localAddress(uint32_t& address, uint16_t& port)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(fd.load(), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        throwCallFailed("getsockname()", errno);
    readAddress(sa, address, port);
}

void PosixSocket::peerAddress(uint32_t& address, uint16_t& port)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getpeername(fd.load(), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        throwCallFailed("getpeername()", errno);
    readAddress(sa, address, port);
}

void PosixSocket::listen(int backlog)
{
    if (::listen(fd.load(), backlog) != 0)
        throwCallFailed("listen()", errno);
    std::lock_guard<std::mutex> guard(control->mutex);
    if (!udp && state == TcpState::Idle) {
        state = TcpState::Listening;
        if (selected && !select(selected))
            selected = 0;
    }
}

ky::Ref<Socket> PosixSocket::accept(uint32_t& address, uint16_t& port)
{
    clearReady(SOCKET_Accept);
    int listener = fd.load();
    int flags = listener >= 0 ? fcntl(listener, F_GETFL) : 0;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    int accepted;
    do {
        accepted = accept4(listener, reinterpret_cast<sockaddr*>(&sa), &len,
                           SOCK_CLOEXEC | ((flags > 0 && (flags & O_NONBLOCK)) ? SOCK_NONBLOCK : 0));
    } while (accepted < 0 && errno == EINTR);
    if (accepted < 0) {
        int e = errno;
        if (e == EMFILE || e == ENFILE) {
            std::lock_guard<std::mutex> guard(*factoryLock);
            std::lock_guard<std::mutex> inner(control->mutex);
            if (factory)
                factory->acceptReserve.shed(listener, e);
            return nullptr;
        }
        // A connection the peer reset before we took it is as good as none.
        if (e != EAGAIN && e != EWOULDBLOCK && e != ECONNABORTED)
            KY_LOG(Error) << "PosixSocket::accept() failed with unrecognized error: " << errorText(e);
        return nullptr;
    }
    readAddress(sa, address, port);
    std::lock_guard<std::mutex> guard(*factoryLock);
    PosixSocketFactory* f;
    {
        std::lock_guard<std::mutex> inner(control->mutex);
        f = factory;
    }
    if (!f) {
        ::close(accepted);
        ky::fatal("Use of socket after socket factory destructed");
    }
    f->acceptReserve.accepted();
    return f->adoptLocked(accepted, false, TcpState::Connected);
}

ConnectResult PosixSocket::connect(uint32_t address, uint16_t port)
{
    sockaddr_in sa = makeAddress(address, port);
    int r = ::connect(fd.load(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    int e = r == 0 ? 0 : errno;
    if (e == EINTR)
        e = EINPROGRESS;  // an interrupted connect goes on in the background
    if (udp)
        return r == 0 ? ConnectResult::Worked : mapConnectError(e);
    EntryList freed;
    std::lock_guard<std::mutex> guard(control->mutex);
    if (r == 0 || e == EISCONN) {
        if (state != TcpState::Connected) {
            state = TcpState::Connected;
            dispatch(SOCKET_Connect | SOCKET_Write, freed);
        }
        return ConnectResult::Worked;
    }
    ConnectResult result = mapConnectError(e);
    if (result == ConnectResult::InProgress && state == TcpState::Idle) {
        state = TcpState::Connecting;
        if (selected && !select(selected))
            selected = 0;
    }
    return result;
}

int PosixSocket::send(const void* data, int length)
{
    clearReady(SOCKET_Write);
    ssize_t n = -1;
    int e = EBADF;
    if (const int f = acquireFd(); f >= 0) {
        do {
            n = ::send(f, data, size_t(length < 0 ? 0 : length), MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        e = errno;
        releaseFd();
    }
    if (n < 0 && (e == EAGAIN || e == EWOULDBLOCK))
        return -1;
    dispatchNow(SOCKET_Write);
    if (n < 0)
        throwCallFailed("send()", e);
    return int(n);
}

int PosixSocket::sendto(const void* data, int length, uint32_t address, uint16_t port)
{
    clearReady(SOCKET_Write);
    sockaddr_in sa = makeAddress(address, port);
    ssize_t n = -1;
    int e = EBADF;
    if (const int f = acquireFd(); f >= 0) {
        do {
            n = ::sendto(f, data, size_t(length < 0 ? 0 : length), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa),
                         sizeof sa);
        } while (n < 0 && errno == EINTR);
        e = errno;
        releaseFd();
    }
    if (n < 0 && (e == EAGAIN || e == EWOULDBLOCK))
        return -1;
    dispatchNow(SOCKET_Write);
    if (n < 0)
        throwCallFailed("sendto()", e);
    return int(n);
}

int PosixSocket::recv(void* buffer, int size)
{
    clearReady(SOCKET_Read);
    ssize_t n = -1;
    int e = EBADF;
    if (const int f = acquireFd(); f >= 0) {
        do {
            n = ::recv(f, buffer, size_t(size < 0 ? 0 : size), 0);
        } while (n < 0 && errno == EINTR);
        e = errno;
        releaseFd();
    }
    if (n < 0) {
        if (e == EAGAIN || e == EWOULDBLOCK)
            return -1;
        throwCallFailed("recv()", e);
    }
    return int(n);
}

int PosixSocket::recvfrom(void* buffer, int size, uint32_t& address, uint16_t& port)
{
    clearReady(SOCKET_Read);
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ssize_t n = -1;
    int e = EBADF;
    if (const int f = acquireFd(); f >= 0) {
        do {
            n = ::recvfrom(f, buffer, size_t(size < 0 ? 0 : size), 0, reinterpret_cast<sockaddr*>(&sa), &len);
        } while (n < 0 && errno == EINTR);
        e = errno;
        releaseFd();
    }
    if (n < 0) {
        // ECONNREFUSED: the answer to an earlier datagram that met a closed port.
        if (e == EAGAIN || e == EWOULDBLOCK || e == ECONNREFUSED)
            return -1;
        throwCallFailed("recvfrom()", e);
    }
    readAddress(sa, address, port);
    return int(n);
}

void PosixSocket::shutdown(bool send, bool receive)
{
    int how = !send ? SHUT_RD : (receive ? SHUT_RDWR : SHUT_WR);
    if (::shutdown(fd.load(), how) != 0)
        throwCallFailed("shutdown()", errno);
}

// --------------------------------------------------------- PosixSocketFactory

PosixSocketFactory::PosixSocketFactory()
{
    epollFd = epoll_create1(EPOLL_CLOEXEC);
    if (epollFd < 0)
        ky::fatalf("epoll_create1() failed: %s", errorText(errno).c_str());
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0)
        ky::fatalf("eventfd() failed: %s", errorText(errno).c_str());
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = 0;
    if (epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &ev) != 0)
        ky::fatalf("epoll_ctl() failed: %s", errorText(errno).c_str());
    worker = std::thread([this] { loop(); });
}

PosixSocketFactory::~PosixSocketFactory()
{
    EntryList freed;
    {
        std::lock_guard<std::mutex> guard(*lock);
        while (!sockets.empty()) {
            PosixSocket* s = sockets.nextItem()->item();
            std::lock_guard<std::mutex> inner(s->control->mutex);
            s->factory = nullptr;
            s->ky::DListItem<PosixSocket>::unlink();
            if (s->control->socket)
                s->closeLocked(freed);
        }
    }
    freed.clear();
    {
        std::lock_guard<std::mutex> guard(taskMutex);
        stop = true;
    }
    uint64_t one = 1;
    (void)!write(wakeFd, &one, sizeof one);
    worker.join();
    ::close(wakeFd);
    ::close(epollFd);
}

uint32_t PosixSocketFactory::hostAddress()
{
    char name[2048];
    if (gethostname(name, sizeof name) != 0)
        throw std::runtime_error("gethostname() failed");
    name[sizeof name - 1] = 0;
    uint32_t address = 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (getaddrinfo(name, "0", &hints, &result) != 0 || !result)
        throw std::runtime_error("getaddrinfo() failed");
    address = ntohl(reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(result);
    return address;
}

ky::Ref<Socket> PosixSocketFactory::createSocket(Protocol protocol)
{
    int fd;
    if (protocol == Protocol::TCP)
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    else if (protocol == Protocol::UDP)
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    else
        throw std::runtime_error("invalid protocol");
    if (fd < 0)
        throwCallFailed("socket()", errno);
    std::lock_guard<std::mutex> guard(*lock);
    return adoptLocked(fd, protocol == Protocol::UDP, TcpState::Idle);
}

ky::Ref<PosixSocket> PosixSocketFactory::adoptLocked(int fd, bool udp, TcpState state)
{
    // The message pipes batch their own writes (2048 bytes or 1 ms); left on,
    // Nagle's algorithm would hold every small frame that follows unacknowledged
    // data until the peer's delayed acknowledgement, tens of milliseconds.
    // Accepted sockets are set here too rather than trusting inheritance.
    if (!udp) {
        int on = 1;
        if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
            KY_LOG(Warn) << "setsockopt(TCP_NODELAY) failed: " << errorText(errno);
    }
    uint64_t id;
    ky::Ref<PosixSocket> s;
    {
        std::lock_guard<std::mutex> guard(registryMutex);
        id = nextId++;
        s = new PosixSocket(*this, fd, udp, state, id);
        registry.emplace(id, s->control);
    }
    s->insertBefore(&sockets);
    return s;
}

void PosixSocketFactory::unregister(uint64_t id)
{
    std::lock_guard<std::mutex> guard(registryMutex);
    registry.erase(id);
}

bool PosixSocketFactory::resolve(const std::string& host, uint32_t& address)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), "0", &hints, &result) != 0 || !result)
        return false;
    address = ntohl(reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(result);
    return true;
}

bool PosixSocketFactory::reverseLookup(uint32_t address, std::string& name)
{
    sockaddr_in sa = makeAddress(address, 0);
    char host[1025];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0, 0) != 0)
        return false;
    name = host;
    return true;
}

void PosixSocketFactory::enqueue(ky::Task task)
{
    bool wake;
    {
        std::lock_guard<std::mutex> guard(taskMutex);
        tasks.push_back(std::move(task));
        wake = sleeping;
        sleeping = false;
    }
    if (wake) {
        uint64_t one = 1;
        (void)!write(wakeFd, &one, sizeof one);
    }
}

void PosixSocketFactory::sync()
{
    std::unique_lock<std::mutex> guard(taskMutex);
    if (stop)
        return;
    uint64_t ticket = ++syncRequested;
    if (sleeping) {
        sleeping = false;
        uint64_t one = 1;
        (void)!write(wakeFd, &one, sizeof one);
    }
    syncDoneChanged.wait(guard, [&] { return syncDone >= ticket || stop; });
}

void PosixSocketFactory::onSignaled(uint64_t id, uint32_t events)
{
    std::shared_ptr<ControlBlock> cb;
    {
        std::lock_guard<std::mutex> guard(registryMutex);
        auto it = registry.find(id);
        if (it == registry.end())
            return;
        cb = it->second.lock();
    }
    if (!cb)
        return;
    EntryList freed;
    std::lock_guard<std::mutex> guard(cb->mutex);
    PosixSocket* s = cb->socket;
    if (!s)
        return;
    s->signaledLocked();
    s->dispatch(s->bitsFor(events), freed);
}

void PosixSocketFactory::runTasks()
{
    std::unique_lock<std::mutex> guard(taskMutex);
    while (!tasks.empty() && !stop) {
        ky::Task task = std::move(tasks.front());
        guard.unlock();
        try {
            task();
        } catch (const std::exception& e) {
            KY_LOG(Error) << "net::WinsockFactory task threw: " << e.what();
        }
        task = nullptr;
        guard.lock();
        tasks.pop_front();
    }
}

void PosixSocketFactory::loop()
{
    ky::setThreadName("net::WinsockFactory");
    epoll_event events[kMaxEvents];
    for (;;) {
        uint64_t ticket;
        int timeout;
        {
            std::lock_guard<std::mutex> guard(taskMutex);
            if (stop)
                break;
            ticket = syncRequested;
            timeout = (!tasks.empty() || ticket != syncDone) ? 0 : -1;
            sleeping = timeout < 0;
        }
        for (;;) {
            int n = epoll_wait(epollFd, events, kMaxEvents, timeout);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                ky::fatalf("epoll_wait() failed: %s", errorText(errno).c_str());
            }
            for (int i = 0; i < n; ++i) {
                if (events[i].data.u64 == 0) {
                    uint64_t count;
                    (void)!read(wakeFd, &count, sizeof count);
                } else {
                    onSignaled(events[i].data.u64, events[i].events);
                }
            }
            if (n < kMaxEvents)
                break;
            timeout = 0;  // more may be waiting: take them before the tasks
        }
        runTasks();
        {
            std::lock_guard<std::mutex> guard(taskMutex);
            sleeping = false;
            if (syncDone != ticket) {
                syncDone = ticket;
                syncDoneChanged.notify_all();
            }
        }
    }
    std::lock_guard<std::mutex> guard(taskMutex);
    syncDoneChanged.notify_all();
}

}  // namespace

std::unique_ptr<SocketFactory> createSocketFactory()
{
    return std::make_unique<PosixSocketFactory>();
}

}  // namespace net
