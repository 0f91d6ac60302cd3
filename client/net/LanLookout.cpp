/*
 * Polls the network for servers and turns their replies into new, updated and lost reports. An
 * update sends a request when one is due, drains the socket through receive and handleDatagram,
 * then drops the addresses that have gone quiet. Times are sums of dt held in elapsed, so timeouts
 * follow the frames that call update and not a wall clock.
 */
#include "client/net/LanLookout.h"

#include <cstdio>

#include "client/viewpoint/DecodeError.h"
#include "ky/Log.h"
#include "net/Socket.h"
#include "trelproto/codec/Reader.h"
#include "trelproto/codec/Writer.h"

namespace net {

LanLookout::LanLookout(ky::Ref<Socket> socket, std::string tag, LanLookoutCallbacks& callbacks, uint32_t address,
                       uint16_t port)
    : socket(std::move(socket)), address(address), port(port), tag(std::move(tag)), callbacks(callbacks),
      buffer(kReceiveBytes)
{
}

LanLookout::~LanLookout()
{
    if (socket)
        socket->close();
}

std::vector<uint8_t> LanLookout::requestDatagram(const std::string& tag)
{
    std::vector<uint8_t> out;
    trelproto::writeUInt32(out, kRequestMagic);
    trelproto::writeVarUInt32(out, uint32_t(tag.size()));
    out.insert(out.end(), tag.begin(), tag.end());
    return out;
}

void LanLookout::update(float dt)
{
    elapsed += dt;
    if (elapsed >= nextRequest) {
        const std::vector<uint8_t> request = requestDatagram(tag);
        try {
            if (socket->sendto(request.data(), int(request.size()), address, port) < 0)
                KY_LOG(Info) << "LOOKOUT: sendto() failed";
        } catch (const std::exception& e) {
            KY_LOG(Error) << "LOOKOUT: " << e.what();
        }
        // The next try is set from now whether or not the send worked, so a failing socket is
        // asked again 2 s later and not in every frame. nextRequest starts at 0, so the first
        // update sends at once.
        nextRequest = elapsed + kRequestInterval;
    }
    // Replies are read before timeouts are checked, so an answer already waiting in the socket can
    // save its entry after a long frame. At elapsed 12, a beacon last seen at 6.9 is lost and one
    // seen at 7.5 stays.
    receive();
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->second.lastSeen < elapsed - kLostAfter) {
            const uint32_t lost = it->first;
            KY_LOG(Info) << "LOOKOUT: beacon " << formatAddress(lost) << " timed out";
            it = entries.erase(it);
            callbacks.lookout_LostBeacon(lost);
        } else {
            ++it;
        }
    }
}

void LanLookout::receive()
{
    refusedThisUpdate = false;
    // A socket that keeps failing, or a sender that never stops, must not
    // hold the frame: one error ends this update's reading, and so does the
    // datagram budget.
    for (int n = 0; n < kMaxDatagramsPerUpdate; ++n) {
        uint32_t from = 0;
        uint16_t fromPort = 0;
        int got;
        try {
            got = socket->recvfrom(buffer.data(), int(buffer.size()), from, fromPort);
        } catch (const std::exception& e) {
            KY_LOG(Error) << "LOOKOUT: " << e.what();
            return;
        }
        if (got < 0)
            return;
        handleDatagram(buffer.data(), got, from);
    }
}

void LanLookout::handleDatagram(const uint8_t* bytes, int size, uint32_t from)
{
    uint32_t magic = 0;
    std::string payload;
    try {
        trelproto::Reader r(bytes, uint64_t(size));
        magic = trelproto::readUInt32(r);
        const uint32_t length = trelproto::readVarUInt32(r);
        // The length is the sender's word, so it is checked before the copy relies on it.
        trelproto::require(r, length);
        payload.assign(reinterpret_cast<const char*>(r.bytes + r.pos), length);
    } catch (const std::exception& e) {
        KY_LOG(Info) << "LOOKOUT: malformed packet: " << client::decodeErrorText(e);
        return;
    }
    if (magic != kReplyMagic) {
        char text[64];
        std::snprintf(text, sizeof text, "%x vs 0x%x", magic, kReplyMagic);
        KY_LOG(Info) << "LOOKOUT: bad magic (0x" << text << ")";
        return;
    }
    auto it = entries.find(from);
    if (it == entries.end()) {
        if (entries.size() >= kMaxBeacons) {
            if (!refusedThisUpdate)
                KY_LOG(Info) << "LOOKOUT: " << kMaxBeacons << " servers are known; " << formatAddress(from)
                             << " and others that are new are left out";
            refusedThisUpdate = true;
            return;
        }
        it = entries.emplace(from, Beacon{}).first;
    }
    Beacon& beacon = it->second;
    // A negative lastSeen marks an entry made just above. A server that timed out was erased, so
    // its next reply counts as new again. The callback gets the payload before it is moved into
    // the entry.
    if (beacon.lastSeen < 0)
        callbacks.lookout_NewBeacon(from, payload);
    else
        callbacks.lookout_UpdateBeacon(from, payload);
    beacon.payload = std::move(payload);
    beacon.lastSeen = elapsed;
}

}  // namespace net
