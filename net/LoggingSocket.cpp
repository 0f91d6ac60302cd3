/*
 * Wraps the sockets of another factory so that a call goes to the inner socket first and then
 * becomes one line on the shared stream. Bytes that were moved pass through logData, which marks
 * what to hide in two ways: a login scanner that keeps its place in the TCP stream from call to
 * call, and a token search within the one buffer. hexDump then prints marked bytes as "**". The
 * factory's lock guards the id counter, the scanners and the stream; it is not recursive, so code
 * holding it must not call writeLine or nextId.
 */
#include "net/LoggingSocket.h"

#include <iomanip>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "ky/WhenHandle.h"

namespace net {
namespace {

std::string endpoint(uint32_t address, uint16_t port)
{
    return formatAddress(address) + ":" + std::to_string(port);
}

std::string nameOf(BindResult r)
{
    const char* n = bindResultName(r);
    return n ? n : std::to_string(int32_t(r));
}

std::string nameOf(ConnectResult r)
{
    const char* n = connectResultName(r);
    return n ? n : std::to_string(int32_t(r));
}

// Finds the ticket in the first message of a login: a varint frame length,
// then the login name and the ticket, each a varint length and its bytes.
// Fed every byte of one direction in stream order; says which are ticket
// bytes. Anything that does not fit the shape just ends the scan.
class LoginScanner {
public:
    // Returns true just for ticket bytes. The bytes 08 02 'a' 'b' 04 and four ticket bytes run
    // like this: 08 sets frameLeft to 8, 02 starts a name of 2 bytes, 04 starts a ticket of 4, and
    // the next four calls return true. By then frameLeft is 0 and the stage is Done, which is
    // final, so later traffic is not examined.
    bool feed(uint8_t b)
    {
        if (stage == Done)
            return false;
        if (stage != FrameLength) {
            // The frame ended before the login was complete; bytes after it belong to other
            // messages and must not be taken for a ticket.
            if (frameLeft == 0) {
                stage = Done;
                return false;
            }
            --frameLeft;
        }
        switch (stage) {
        case FrameLength:
        case NameLength:
        case TicketLength: {
            // Each byte adds seven bits, lowest first: 0x80 0x01 gives 0 + (1 << 7) = 128. A fifth
            // byte that still asks for more brings shift to 35 and ends the scan, which keeps the
            // shift well inside 64 bits.
            value |= uint64_t(b & 0x7f) << shift;
            shift += 7;
            if (b & 0x80) {
                if (shift >= 35)
                    stage = Done;
                return false;
            }
            uint64_t v = value;
            value = 0;
            shift = 0;
            if (stage == FrameLength) {
                frameLeft = v;
                stage = v ? NameLength : Done;
            } else if (stage == NameLength) {
                remaining = v;
                // An empty name skips NameBytes, where decrementing a remaining of 0 would wrap
                // the unsigned count.
                stage = v ? NameBytes : TicketLength;
            } else {
                remaining = v;
                stage = v ? TicketBytes : Done;
            }
            return false;
        }
        case NameBytes:
            if (--remaining == 0)
                stage = TicketLength;
            return false;
        case TicketBytes:
            if (--remaining == 0)
                stage = Done;
            return true;
        case Done:
            break;
        }
        return false;
    }

private:
    enum Stage { FrameLength, NameLength, NameBytes, TicketLength, TicketBytes, Done };
    Stage stage = FrameLength;
    uint64_t value = 0;
    unsigned shift = 0;
    uint64_t remaining = 0;
    uint64_t frameLeft = 0;
};

// The auth-token shape: 8-4-4-4-12 hex digits.
constexpr int kTokenLength = 36;

// pos is the place within a whole token, not within the buffer, which lets maskTokens test a
// fragment by starting at a later place.
bool fitsToken(uint8_t c, int pos)
{
    if (pos == 8 || pos == 13 || pos == 18 || pos == 23)
        return c == '-';
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Marks whole tokens, a token start at the end and a token end at the start.
void maskTokens(const uint8_t* p, int n, std::vector<bool>& masked)
{
    constexpr int kMinPartial = 4;
    for (int i = 0; i + kTokenLength <= n; ++i) {
        int k = 0;
        while (k < kTokenLength && fitsToken(p[i + k], k))
            ++k;
        if (k == kTokenLength)
            for (int j = 0; j < kTokenLength; ++j)
                masked[i + j] = true;
    }
    // Looks for a token cut off by the end of the buffer: the last len bytes must fit places 0 to
    // len - 1. With 10 characters of a token at the end, len 10 matches, its dash at place 8.
    // Longest first, so the first match covers any shorter one.
    for (int len = std::min(n, kTokenLength - 1); len >= kMinPartial; --len) {
        int k = 0;
        while (k < len && fitsToken(p[n - len + k], k))
            ++k;
        if (k == len) {
            for (int j = n - len; j < n; ++j)
                masked[j] = true;
            break;
        }
    }
    // The other half of a cut: the first len bytes must fit the token's last len places. After a
    // cut at 10, the remaining 26 bytes are tested as places 10 to 35.
    for (int len = std::min(n, kTokenLength - 1); len >= kMinPartial; --len) {
        int k = 0;
        while (k < len && fitsToken(p[k], kTokenLength - len + k))
            ++k;
        if (k == len) {
            for (int j = 0; j < len; ++j)
                masked[j] = true;
            break;
        }
    }
}

class LoggingSocket : public Socket {
public:
    // Takes its id through the factory's lock, so the caller must not hold it. accepted picks the
    // one direction that is scanned for a login: received bytes for an accepted socket, sent bytes
    // for one from createSocket.
    LoggingSocket(LoggingSocketFactory& f, Protocol p, ky::Ref<Socket> s, bool accepted)
        : factory(&f), id(f.nextId()), protocol(p), inner(std::move(s)), scanSend(!accepted), scanRecv(accepted)
    {
    }

    int32_t socketId() const { return id; }

    void setBlocking(bool blocking) override { inner->setBlocking(blocking); }
    void setReuseAddress(bool on) override { inner->setReuseAddress(on); }
    void setBroadcast(bool on) override { inner->setBroadcast(on); }
    bool setSendBuffer(int bytes) override { return inner->setSendBuffer(bytes); }
    int getSendBuffer() override { return inner->getSendBuffer(); }
    bool setReceiveBuffer(int bytes) override { return inner->setReceiveBuffer(bytes); }
    int getReceiveBuffer() override { return inner->getReceiveBuffer(); }
    void localAddress(uint32_t& address, uint16_t& port) override { inner->localAddress(address, port); }
    void peerAddress(uint32_t& address, uint16_t& port) override { inner->peerAddress(address, port); }

    BindResult bind(uint32_t address, uint16_t port) override
    {
        BindResult r = inner->bind(address, port);
        log("bind(" + endpoint(address, port) + "): " + nameOf(r));
        return r;
    }

    void listen(int backlog) override
    {
        inner->listen(backlog);
        log("listen(" + std::to_string(backlog) + ")");
    }

    ky::Ref<Socket> accept(uint32_t& address, uint16_t& port) override
    {
        ky::Ref<Socket> s;
        try {
            s = inner->accept(address, port);
        } catch (const std::exception& e) {
            log(std::string("accept() failed: ") + e.what());
            throw;
        }
        // No connection was taken; returning without a line keeps repeated polling from filling
        // the log.
        if (!s)
            return nullptr;
        // The new socket gets its own id, but the line goes out under the listener's: listener 2
        // accepting socket 3 writes "2: accept(): 3" and the peer's endpoint.
        ky::Ref<LoggingSocket> wrapped(new LoggingSocket(*factory, protocol, std::move(s), true));
        log("accept(): " + std::to_string(wrapped->id) + " " + endpoint(address, port));
        return wrapped;
    }

    ConnectResult connect(uint32_t address, uint16_t port) override
    {
        ConnectResult r = inner->connect(address, port);
        log("connect(" + endpoint(address, port) + "): " + nameOf(r));
        return r;
    }

    std::unique_ptr<ky::WhenHandle> whenConnected(std::function<void(ConnectResult)> callback,
                                                  ky::TaskQueue& queue) override
    {
        // The lambda logs through this wrapper, so it holds a reference that keeps the wrapper
        // alive as long as the callback exists.
        ky::Ref<LoggingSocket> self(this);
        return inner->whenConnected([self, callback = std::move(callback)](ConnectResult r) {
            self->log("connected: " + nameOf(r));
            callback(r);
        }, queue);
    }

    std::unique_ptr<ky::WhenHandle> whenSendable(ky::Task callback, ky::TaskQueue& queue) override
    {
        return inner->whenSendable(std::move(callback), queue);
    }

    std::unique_ptr<ky::WhenHandle> whenRecvable(ky::Task callback, ky::TaskQueue& queue) override
    {
        return inner->whenRecvable(std::move(callback), queue);
    }

    int send(const void* data, int length) override
    {
        int r;
        try {
            r = inner->send(data, length);
        } catch (const std::exception& e) {
            log("send(" + std::to_string(length) + ") failed: " + e.what());
            throw;
        }
        // Dumps and scans the r bytes that were taken, not length. If 3 of 10 bytes go out and the
        // caller sends the other 7 again, the scanner still sees each byte once and keeps its
        // place.
        logData("send(" + std::to_string(length) + "): " + std::to_string(r), data, r, scanSend, sendScanner);
        return r;
    }

    int sendto(const void* data, int length, uint32_t address, uint16_t port) override
    {
        std::string head = "sendto(" + std::to_string(length) + " " + endpoint(address, port) + ")";
        int r;
        try {
            r = inner->sendto(data, length, address, port);
        } catch (const std::exception& e) {
            log(head + " failed: " + e.what());
            throw;
        }
        // Datagrams have no login stream to follow, so the scanner is left unfed and just the
        // token search applies.
        logData(head + ": " + std::to_string(r), data, r, false, sendScanner);
        return r;
    }

    int recv(void* buffer, int size) override
    {
        int r;
        try {
            r = inner->recv(buffer, size);
        } catch (const std::exception& e) {
            log("recv(" + std::to_string(size) + ") failed: " + e.what());
            throw;
        }
        // A negative result leaves no line; 0 is logged, without a dump.
        if (r >= 0)
            logData("recv(" + std::to_string(size) + "): " + std::to_string(r), buffer, r, scanRecv, recvScanner);
        return r;
    }

    int recvfrom(void* buffer, int size, uint32_t& address, uint16_t& port) override
    {
        int r;
        try {
            r = inner->recvfrom(buffer, size, address, port);
        } catch (const std::exception& e) {
            log("recvfrom(" + std::to_string(size) + ") failed: " + e.what());
            throw;
        }
        if (r >= 0)
            logData("recvfrom(" + std::to_string(size) + "): " + std::to_string(r) + " " + endpoint(address, port),
                    buffer, r, false, recvScanner);
        return r;
    }

    void shutdown(bool send, bool receive) override
    {
        inner->shutdown(send, receive);
        log(std::string("shutdown(") + (send ? "1" : "0") + "," + (receive ? "1" : "0") + ")");
    }

    void close() override
    {
        inner->close();
        log("close()");
    }

private:
    void log(const std::string& text) { factory->writeLine(id, text); }

    void logData(const std::string& text, const void* data, int n, bool scanLogin, LoginScanner& scanner)
    {
        if (n <= 0) {
            log(text);
            return;
        }
        const auto* p = static_cast<const uint8_t*>(data);
        std::vector<bool> masked(size_t(n), false);
        {
            // The scanner must see the bytes in stream order, across calls. The block ends the
            // lock before log, since writeLine takes the same mutex and would deadlock.
            std::lock_guard<std::mutex> guard(factory->lock);
            if (scanLogin && protocol == Protocol::TCP)
                for (int i = 0; i < n; ++i)
                    masked[i] = scanner.feed(p[i]);
        }
        maskTokens(p, n, masked);
        // vector<bool> packs its elements into bits and has no bool array to point at, while
        // hexDump wants a const bool*.
        std::unique_ptr<bool[]> flags(new bool[size_t(n)]);
        for (int i = 0; i < n; ++i)
            flags[i] = masked[i];
        log(text + hexDump(p, n, flags.get()));
    }

    // Not owned: the factory must outlive the sockets it made, as they log and lock through this
    // pointer.
    LoggingSocketFactory* factory;
    int32_t id;
    Protocol protocol;
    ky::Ref<Socket> inner;
    // A client sends its login first; a server receives it on an accepted socket.
    bool scanSend;
    bool scanRecv;
    LoginScanner sendScanner;  // under the factory lock
    LoginScanner recvScanner;
};

}  // namespace

std::string hexDump(const uint8_t* bytes, int n, const bool* masked)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    if (n <= 0)
        return out;
    // Three characters a byte, plus 5 extra per full line: 4 for the line break and indent, 1 for
    // the wider middle gap. The 8 covers a last, partial line.
    out.reserve(size_t(n) * 3 + size_t(n / 32) * 5 + 8);
    for (int i = 0; i < n; ++i) {
        if (i % 32 == 0)
            out += "\n    ";
        else if (i % 16 == 0)
            out += "  ";
        else
            out += ' ';
        if (masked && masked[i]) {
            out += "**";
        } else {
            out += kDigits[bytes[i] >> 4];
            out += kDigits[bytes[i] & 15];
        }
    }
    return out;
}

LoggingSocketFactory::LoggingSocketFactory(SocketFactory& innerFactory, std::ostream& stream,
                                           std::function<float()> clockFunc)
    : inner(innerFactory), out(stream), clock(std::move(clockFunc))
{
}

LoggingSocketFactory::~LoggingSocketFactory() = default;

uint32_t LoggingSocketFactory::hostAddress()
{
    return inner.hostAddress();
}

ky::Ref<Socket> LoggingSocketFactory::createSocket(Protocol protocol)
{
    ky::Ref<Socket> s = inner.createSocket(protocol);
    ky::Ref<LoggingSocket> wrapped(new LoggingSocket(*this, protocol, std::move(s), false));
    writeLine(wrapped->socketId(), "socket(" + std::to_string(int32_t(protocol)) + ")");
    return wrapped;
}

bool LoggingSocketFactory::resolve(const std::string& host, uint32_t& address)
{
    return inner.resolve(host, address);
}

bool LoggingSocketFactory::reverseLookup(uint32_t address, std::string& name)
{
    return inner.reverseLookup(address, name);
}

void LoggingSocketFactory::sync()
{
    inner.sync();
}

int32_t LoggingSocketFactory::nextId()
{
    std::lock_guard<std::mutex> guard(lock);
    return ++count;
}

void LoggingSocketFactory::writeLine(int32_t id, const std::string& text)
{
    // The clock runs before the lock is taken, so it may be slow or lock something itself, but
    // lines from two threads can appear with their stamps slightly out of order. An empty clock
    // stamps 0.
    float t = clock ? clock() : 0.0f;
    std::lock_guard<std::mutex> guard(lock);
    out << std::fixed << std::setprecision(4) << "[" << t << "] " << id << ": " << text << std::endl;
}

}  // namespace net
