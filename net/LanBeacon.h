// net::LanBeacon: answers LAN discovery requests on UDP with a payload text
// that describes the game.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "ky/Counted.h"
#include "ky/Ref.h"

namespace ky {
class AlarmClock;
class TaskQueue;
class WhenHandle;
}  // namespace ky

namespace net {

class Socket;
class SocketFactory;

// Request: magic 0x452D1F8B (4 bytes little-endian), a varint tag length and
// the tag. Reply, to the request's sender: magic 0x3C3E199B, a varint payload
// length and the payload.
//
// Replies and log lines are rate-limited so that spoofed requests cannot turn
// the beacon into an amplifier or flood the log: per source address at most
// kSourceBurst replies, refilled at kSourceRate a second, and at most
// kGlobalBurst replies over all sources, refilled at kGlobalRate a second;
// the INFO lines of a datagram are written only while its source's log budget
// (kLogBurst, kLogRate a second) lasts, and the count of datagrams left
// unlogged is written when logging resumes. One readiness task reads at most
// kDatagramsPerTask datagrams, so a flood cannot hold its queue.
//
// The datagram work runs on the queue given at construction, under the shared
// state's lock; setPayload and destruction take the same lock.
class LanBeacon {
public:
    static constexpr uint32_t kRequestMagic = 0x452D1F8B;
    static constexpr uint32_t kReplyMagic = 0x3C3E199B;
    static constexpr uint16_t kDefaultPort = 8192;
    static constexpr int kReceiveBufferBytes = 1304;

    static constexpr double kSourceBurst = 4, kSourceRate = 1;   // replies, replies per second
    static constexpr double kGlobalBurst = 32, kGlobalRate = 16;
    static constexpr double kLogBurst = 8, kLogRate = 1;         // logged datagrams per source
    static constexpr int kDatagramsPerTask = 64;
    static constexpr size_t kMaxSources = 1024;  // remembered sources; idle ones are forgotten first

    struct Options {
        uint32_t address = 0;  // host order; 0 is every interface
        uint16_t port = kDefaultPort;
    };

    // Binds with address reuse, so several servers on one host can share the
    // port. A failed bind leaves a beacon that simply hears nothing. clock
    // times the rate limits and must outlive the beacon.
    LanBeacon(SocketFactory& factory, ky::TaskQueue& queue, ky::AlarmClock& clock, std::string tag,
              std::string payload, Options options);
    LanBeacon(SocketFactory& factory, ky::TaskQueue& queue, ky::AlarmClock& clock, std::string tag,
              std::string payload)
        : LanBeacon(factory, queue, clock, std::move(tag), std::move(payload), Options{})
    {
    }
    ~LanBeacon();
    LanBeacon(const LanBeacon&) = delete;
    LanBeacon& operator=(const LanBeacon&) = delete;

    // Later replies carry the new text.
    void setPayload(std::string text);
    // The port the socket is bound to (0 when the bind failed).
    uint16_t port();

    struct SharedState : ky::Counted {
        std::mutex mutex;
        LanBeacon* beacon = nullptr;  // null once the beacon is gone
    };

private:
    struct Bucket {
        double tokens = -1;  // below 0: not started, full at first use
        double last = 0;
        bool take(double now, double burst, double rate);
        bool full(double now, double burst, double rate) const;
    };
    struct Source {
        Bucket replies;
        Bucket logs;
        uint64_t unlogged = 0;
    };

    void handleDatagrams();
    Source* sourceFor(uint32_t address, double now);

    ky::Ref<Socket> socket;
    std::string tag;
    ky::Ref<SharedState> shared;
    std::string payload;  // under shared->mutex
    std::unique_ptr<ky::WhenHandle> receiveWait;
    ky::AlarmClock& clock;
    Bucket globalReplies;                          // under shared->mutex
    std::unordered_map<uint32_t, Source> sources;  // under shared->mutex
};

}  // namespace net
