// net::LanLookout: the client side of LAN discovery. While it exists it
// broadcasts a request every 2 s (magic 0x452D1F8B little-endian, varint tag
// length, tag "QV1.0") to port 8192, keeps one entry per address that
// answers (magic 0x3C3E199B, varint payload length, a JSON payload) and
// reports a server that shows up, answers again, or has been silent for more
// than 5 s.
//
// Bounded against a network that floods it: at most kMaxDatagramsPerUpdate
// datagrams are read per update (the rest wait for the next), and at most
// kMaxBeacons addresses are kept: a reply from a new address beyond that is
// dropped (logged once per update), so spoofed senders cannot grow the table.
//
// Threads: update runs in the client's per-frame work; the socket is
// non-blocking and only update reads it. The callbacks run inside update:
// an implementation that reaches the interface defers them.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "ky/Ref.h"

namespace net {

class Socket;

class LanLookoutCallbacks {
public:
    virtual void lookout_NewBeacon(uint32_t address, const std::string& payload) = 0;
    virtual void lookout_UpdateBeacon(uint32_t address, const std::string& payload) = 0;
    virtual void lookout_LostBeacon(uint32_t address) = 0;
    virtual ~LanLookoutCallbacks() = default;
};

class LanLookout {
public:
    static constexpr uint32_t kRequestMagic = 0x452D1F8B;
    static constexpr uint32_t kReplyMagic = 0x3C3E199B;
    static constexpr uint16_t kBeaconPort = 8192;
    static constexpr uint32_t kBroadcastAddress = 0xFFFFFFFF;  // 255.255.255.255
    static constexpr const char* kTag = "QV1.0";
    static constexpr float kRequestInterval = 2.0f;  // seconds
    static constexpr float kLostAfter = 5.0f;        // seconds without a reply
    static constexpr int kReceiveBytes = 32768;
    static constexpr int kMaxDatagramsPerUpdate = 64;  // at 120 frames a second, thousands a second
    static constexpr size_t kMaxBeacons = 256;

    struct Beacon {
        float lastSeen = -1.0f;  // elapsed seconds; -1 while new
        std::string payload;
    };

    // The socket is made non-blocking, with broadcast, and bound by the
    // caller. Requests go to `address`:`port` (the broadcast address and the
    // beacon port; tests ask a beacon of their own).
    LanLookout(ky::Ref<Socket> socket, std::string tag, LanLookoutCallbacks& callbacks,
               uint32_t address = kBroadcastAddress, uint16_t port = kBeaconPort);
    // Closes the socket; reports nothing.
    ~LanLookout();
    LanLookout(const LanLookout&) = delete;
    LanLookout& operator=(const LanLookout&) = delete;

    void update(float dt);

    const std::unordered_map<uint32_t, Beacon>& beacons() const { return entries; }

    // The request datagram.
    static std::vector<uint8_t> requestDatagram(const std::string& tag);

private:
    void receive();
    void handleDatagram(const uint8_t* bytes, int size, uint32_t from);

    ky::Ref<Socket> socket;
    uint32_t address;
    uint16_t port;
    std::string tag;
    LanLookoutCallbacks& callbacks;
    float elapsed = 0;
    float nextRequest = 0;
    bool refusedThisUpdate = false;
    std::unordered_map<uint32_t, Beacon> entries;
    std::vector<uint8_t> buffer;
};

}  // namespace net
