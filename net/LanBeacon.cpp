/*
 * Answers UDP requests that carry the right magic and tag with the current payload text. A
 * readiness callback on the task queue drains a batch of datagrams, then rearms itself. Token
 * buckets limit logging per source, and replies both per source and overall. The callback reaches
 * the beacon through a counted SharedState whose mutex also guards the payload and whose beacon
 * pointer is cleared at destruction.
 */
#include "net/LanBeacon.h"

#include <cstdio>
#include <exception>

#include "ky/AlarmClock.h"
#include "ky/Log.h"
#include "ky/WhenHandle.h"
#include "net/SocketFactory.h"
#include "trelproto/codec/Reader.h"
#include "trelproto/codec/Writer.h"

namespace net {
namespace {

// A peer's bytes go into the log one line each: control and non-ASCII bytes
// become '?', so a request cannot forge log lines.
std::string printable(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            c = '?';
    return text;
}

}  // namespace

// Spends one token if there is one. Negative tokens mark a bucket never used, which starts full.
// With burst 5 and rate 2, a bucket holding 0.5 has 2.5 one time unit later and 1.5 after the
// take.
bool LanBeacon::Bucket::take(double now, double burst, double rate)
{
    if (tokens < 0) {
        tokens = burst;
    } else if (now > last) {
        tokens = std::min(burst, tokens + (now - last) * rate);
    }
    // A clock that steps back neither refills the bucket nor moves this mark back, so the same
    // interval is not credited twice.
    last = std::max(last, now);
    if (tokens < 1)
        return false;
    tokens -= 1;
    return true;
}

// Works out the refill as take does but stores nothing. An unused bucket counts as full.
bool LanBeacon::Bucket::full(double now, double burst, double rate) const
{
    return tokens < 0 || tokens + (now - last) * rate >= burst;
}

LanBeacon::LanBeacon(SocketFactory& factory, ky::TaskQueue& queue, ky::AlarmClock& alarmClock, std::string beaconTag,
                     std::string text, Options options)
    : socket(factory.createSocket(Protocol::UDP)),
      tag(std::move(beaconTag)),
      shared(new SharedState),
      payload(std::move(text)),
      clock(alarmClock)
{
    shared->beacon = this;
    // Address reuse has to be set before bind to affect it.
    socket->setReuseAddress(true);
    // The drain loop runs with the mutex held and reads until nothing is waiting; a blocking
    // socket would hang there.
    socket->setBlocking(false);
    socket->bind(options.address, options.port);
    ky::Ref<SharedState> state = shared;
    // Held until receiveWait is assigned: a callback starting at once on another thread would
    // otherwise find it null and skip the rearm, ending reception.
    std::lock_guard<std::mutex> guard(shared->mutex);
    // Captures the shared state rather than this, so a task that runs after the beacon is gone
    // still has a valid mutex to lock and a null pointer to find.
    receiveWait = socket->whenRecvable([state] {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->beacon)
            state->beacon->handleDatagrams();
    }, queue);
}

LanBeacon::~LanBeacon()
{
    std::unique_ptr<ky::WhenHandle> wait;
    {
        // Waits for a running batch to finish; callbacks that get the lock later see no beacon and
        // do nothing.
        std::lock_guard<std::mutex> guard(shared->mutex);
        shared->beacon = nullptr;
        wait = std::move(receiveWait);
        wait.reset();
        socket->close();
    }
}

void LanBeacon::setPayload(std::string text)
{
    // Replies are built under the same mutex, so one never mixes old and new text.
    std::lock_guard<std::mutex> guard(shared->mutex);
    payload = std::move(text);
}

// Gives the port actually bound, which matters when the system picked it, or 0 if the socket
// cannot tell.
uint16_t LanBeacon::port()
{
    uint32_t address = 0;
    uint16_t p = 0;
    try {
        socket->localAddress(address, p);
    } catch (const std::exception&) {
        return 0;
    }
    return p;
}

// Finds or creates the budget entry for an address. The pointer is good only until the next call,
// which may erase entries to make room; null means the table is full.
LanBeacon::Source* LanBeacon::sourceFor(uint32_t address, double now)
{
    auto it = sources.find(address);
    if (it != sources.end())
        return &it->second;
    if (sources.size() >= kMaxSources) {
        // Forget sources that have been quiet long enough to be back at full
        // budget; they lose nothing by it.
        for (auto i = sources.begin(); i != sources.end();) {
            const Source& s = i->second;
            // A new entry starts with full buckets, so dropping one that is full again changes no
            // limit.
            if (s.unlogged == 0 && s.replies.full(now, kSourceBurst, kSourceRate) &&
                s.logs.full(now, kLogBurst, kLogRate))
                i = sources.erase(i);
            else
                ++i;
        }
        if (sources.size() >= kMaxSources)
            return nullptr;  // too many busy sources: this one gets nothing
    }
    return &sources[address];
}

// Runs with the shared mutex held, as the callback arranges. The batch is capped so that a flood
// cannot hold the queue and the mutex indefinitely.
void LanBeacon::handleDatagrams()
{
    uint8_t buffer[kReceiveBufferBytes];
    for (int count = 0; count < kDatagramsPerTask; ++count) {
        uint32_t from = 0;
        uint16_t fromPort = 0;
        int n;
        try {
            n = socket->recvfrom(buffer, sizeof buffer, from, fromPort);
        } catch (const std::exception& e) {
            KY_LOG(Error) << "BEACON: " << e.what();
            break;
        }
        if (n < 0)
            break;

        double now = clock.now();
        Source* source = sourceFor(from, now);
        // One log token covers all the lines about this datagram, so the choice is made before
        // parsing.
        bool logIt = source && source->logs.take(now, kLogBurst, kLogRate);
        std::string endpoint = formatAddress(from) + ":" + std::to_string(fromPort);
        if (!logIt) {
            if (source)
                ++source->unlogged;
        } else {
            if (source->unlogged) {
                KY_LOG(Info) << "BEACON: " << source->unlogged << " datagrams from " << formatAddress(from)
                             << " not logged";
                source->unlogged = 0;
            }
            KY_LOG(Info) << "BEACON: " << n << " bytes from " << endpoint;
        }

        uint32_t magic;
        std::string received;
        try {
            trelproto::Reader r(buffer, uint64_t(n));
            magic = trelproto::readUInt32(r);
            uint32_t length = trelproto::readVarUInt32(r);
            // Checks that the claimed length is really there before the bytes are copied. An empty
            // or truncated datagram ends in the catch below.
            trelproto::require(r, length);
            received.assign(reinterpret_cast<const char*>(buffer + r.pos), length);
        } catch (const std::exception& e) {
            if (logIt)
                KY_LOG(Info) << "BEACON: malformed packet: " << e.what();
            continue;
        }
        if (magic != kRequestMagic) {
            if (logIt) {
                char text[64];
                std::snprintf(text, sizeof text, "BEACON: bad magic (0x%x vs 0x%x)", magic, kRequestMagic);
                KY_LOG(Info) << text;
            }
            continue;
        }
        if (received != tag) {
            if (logIt)
                KY_LOG(Info) << "BEACON: mismatched tag (\"" << printable(received) << "\" vs \"" << tag << "\")";
            continue;
        }
        // The order matters: a source over its own budget stops at the first take and uses up none
        // of the global one. Requests rejected earlier cost no reply tokens.
        if (!source || !source->replies.take(now, kSourceBurst, kSourceRate) ||
            !globalReplies.take(now, kGlobalBurst, kGlobalRate))
            continue;

        trelproto::ByteArray reply;
        trelproto::writeUInt32(reply, kReplyMagic);
        trelproto::writeVarUInt32(reply, uint32_t(payload.size()));
        trelproto::writeBytes(reply, payload.data(), payload.size());
        try {
            if (socket->sendto(reply.data(), int(reply.size()), from, fromPort) < 0 && logIt)
                KY_LOG(Info) << "BEACON: response sendto() failed";
        } catch (const std::exception& e) {
            if (logIt)
                KY_LOG(Error) << "BEACON: " << e.what();
        }
    }
    // Reached after a receive error too, so one failure does not stop the beacon listening.
    if (receiveWait)
        receiveWait->rearm();
}

}  // namespace net
