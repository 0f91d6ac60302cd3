// ProfileStats: one frame profile as it crosses the control channel in the
// "server_stats" and "sim_stats" server messages. It is no schema record but
// bytes written by hand:
//   scale     Float32: readers multiply the tree's times by it (1 for the
//             server's own profiler, 1 / ticks summed for the sim's)
//   node      time and peak, zigzag varints in nanoseconds;
//             a VarUInt32 count of counters, each a name and a zigzag amount;
//             a VarUInt32 count of children, each a name and its node
// Names are a VarUInt32 length and the bytes. Counters and children come in
// whatever order the sender keeps them; readers index them by name.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>

#include "trelproto/codec/Reader.h"
#include "trelproto/codec/Writer.h"

namespace trelproto {

// Nesting a reader accepts; deeper trees are refused (ProtocolError) rather
// than recursed into. Profiles nest scopes a few levels deep.
constexpr int kMaxProfileStatsDepth = 64;

struct ProfileStatsNode {
    int64_t time = 0;  // nanoseconds spent in the scope
    int64_t peak = 0;  // nanoseconds
    std::map<std::string, int64_t> counters;
    std::map<std::string, ProfileStatsNode> children;

    // Times and counters add (wrapping, as the sender's unsigned ticks do),
    // peaks take the larger, children merge by name. A reader uses it for two
    // entries of one name: the sender keys its scopes by address, so two
    // scopes may share a name.
    void merge(const ProfileStatsNode& other);

    friend bool operator==(const ProfileStatsNode&, const ProfileStatsNode&) = default;
};

struct ProfileStats {
    float scale = 1;
    ProfileStatsNode root;

    friend bool operator==(const ProfileStats&, const ProfileStats&) = default;
};

// Ticks of a counter running at `ticksPerSecond` (> 0) in nanoseconds,
// without overflow on the way; saturates at the largest int64_t.
int64_t ticksToNanoseconds(uint64_t ticks, int64_t ticksPerSecond);

// Reads a whole record: net::MessageShort when it ends early,
// net::MessageMalformed for a bad varint, ProtocolError for nesting deeper
// than kMaxProfileStatsDepth. Bytes after the tree are ignored.
ProfileStats readProfileStats(const uint8_t* data, uint64_t size);

// Writes a tree already in nanoseconds.
void writeProfileStats(ByteArray& out, const ProfileStats& stats);

namespace detail {

inline void writeProfileStatsName(ByteArray& out, std::string_view name)
{
    writeVarUInt32(out, uint32_t(name.size()));
    writeBytes(out, name.data(), name.size());
}

template <class Node> void writeProfileTicks(ByteArray& out, const Node& node, int64_t ticksPerSecond)
{
    writeVarInt64(out, ticksToNanoseconds(uint64_t(node.time), ticksPerSecond));
    writeVarInt64(out, ticksToNanoseconds(uint64_t(node.peak), ticksPerSecond));
    writeVarUInt32(out, uint32_t(node.counters.size()));
    for (const auto& [name, amount] : node.counters) {
        writeProfileStatsName(out, name);
        writeVarInt64(out, int64_t(amount));
    }
    writeVarUInt32(out, uint32_t(node.children.size()));
    for (const auto& [name, child] : node.children) {
        writeProfileStatsName(out, name);
        writeProfileTicks(out, child, ticksPerSecond);
    }
}

} // namespace detail

// Writes a profiler's tree, whose `time` and `peak` are counter ticks at
// `ticksPerSecond`: `Node` has those two and the maps `counters` (name to
// amount) and `children` (name to Node), names being texts. Counter amounts
// are written as they are.
template <class Node> void writeProfileStats(ByteArray& out, float scale, const Node& root, int64_t ticksPerSecond)
{
    writeFloat32(out, scale);
    detail::writeProfileTicks(out, root, ticksPerSecond);
}

} // namespace trelproto
