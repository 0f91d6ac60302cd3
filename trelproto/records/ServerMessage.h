// ServerMessage: the one message the server sends a logged-in client on the
// control channel. Eight notices (members 0 to 7) and the local member
// "invalid" (8) that a receiver uses for a member it does not know; an
// invalid message made with a later index keeps it.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "trelproto/records/ModFileData.h"
#include "trelproto/codec/RecordCodec.h"
#include "trelproto/records/SystemConfig.h"
#include "trelproto/codec/WireValues.h"

// "sim_created": the simulation exists; its history stream is on `channel`.
struct SimCreatedMessage {
    uint32_t channel = 0;
    SystemConfig game_config;
};

// "sim_terminated": the history stream announced on `channel` has ended.
struct ChannelMessage {
    uint32_t channel = 0;
};

// "vision_bits" / "control_bits": element i is true when army index i is in
// the set; the array ends at the highest member, so an empty set is empty.
struct BitsMessage {
    std::vector<bool> data;
};

// Declared ahead of ServerMessage: its equality compares the variant, whose
// members' operators must already be visible there.
inline bool operator==(const SimCreatedMessage& a, const SimCreatedMessage& b);
inline bool operator==(const ChannelMessage& a, const ChannelMessage& b);
inline bool operator==(const BitsMessage& a, const BitsMessage& b);

class ServerMessage {
public:
    enum Member : uint32_t {
        SimCreated = 0,
        SimTerminated = 1,
        ServerStats = 2,
        SimStats = 3,
        Message = 4,
        VisionBits = 5,
        ControlBits = 6,
        DownloadModFileData = 7,
        Invalid = 8,
    };

    // The statistics members carry a hand-written profile record as bytes.
    using Value = std::variant<SimCreatedMessage, ChannelMessage, std::vector<uint8_t>, std::vector<uint8_t>,
                               std::string, BitsMessage, BitsMessage, ModFileData,
                               trelproto::InvalidMember<Invalid>>;

    static constexpr const char* kMemberNames[] = {
        "sim_created", "sim_terminated", "server_stats",           "sim_stats", "message",
        "vision_bits", "control_bits",   "download_mod_file_data", "invalid",
    };

    // The member index: 0 to 7, Invalid, or an index past Invalid that the
    // message was made with (it has no payload).
    uint32_t index() const
    {
        const auto* invalid = std::get_if<Invalid>(&value);
        return invalid ? invalid->index : uint32_t(value.index());
    }

    friend bool operator==(const ServerMessage& a, const ServerMessage& b) { return a.value == b.value; }

    Value value;
};

template <class V> void visitFields(SimCreatedMessage& m, V&& v)
{
    v("channel", m.channel, trelproto::ScalarKind::VarUInt);
    v("game_config", m.game_config);
}
template <class V> void visitFields(ChannelMessage& m, V&& v) { v("channel", m.channel, trelproto::ScalarKind::VarUInt); }
template <class V> void visitFields(BitsMessage& m, V&& v) { v("data", m.data); }

template <> struct trelproto::CodecTraits<SimCreatedMessage> : trelproto::RecordCodec<SimCreatedMessage> {};
extern template struct trelproto::RecordCodec<SimCreatedMessage>;
template <> struct trelproto::CodecTraits<ChannelMessage> : trelproto::RecordCodec<ChannelMessage> {};
extern template struct trelproto::RecordCodec<ChannelMessage>;
template <> struct trelproto::CodecTraits<BitsMessage> : trelproto::RecordCodec<BitsMessage> {};
extern template struct trelproto::RecordCodec<BitsMessage>;

inline bool operator==(const SimCreatedMessage& a, const SimCreatedMessage& b) { return trelproto::recordEquals(a, b); }
inline bool operator==(const ChannelMessage& a, const ChannelMessage& b) { return trelproto::recordEquals(a, b); }
inline bool operator==(const BitsMessage& a, const BitsMessage& b) { return trelproto::recordEquals(a, b); }

template <> struct trelproto::CodecTraits<ServerMessage> {
    static const WireType* schema();
    static const EncoderImpl* encoder(const WireType* type);  // union schemas only
    static const DecoderImpl* decoder(const WireType* type);
};

namespace trelproto {
inline const WireType* serverMessageWireType() { return wireTypeOf<ServerMessage>(); }
inline const WireType* simCreatedWireType() { return wireTypeOf<SimCreatedMessage>(); }
inline const WireType* channelMessageWireType() { return wireTypeOf<ChannelMessage>(); }
inline const WireType* bitsMessageWireType() { return wireTypeOf<BitsMessage>(); }
} // namespace trelproto
