/*
 * Reads and writes profile trees by recursion, a scale first and then the root node. Reader and
 * writer must keep the same order: time, peak, counters, children. The reader checks lengths and
 * counts against the bytes left before acting on them, and folds repeated names together. Merging
 * and tick conversion serve the same nanosecond trees.
 */
#include "trelproto/records/ProfileStats.h"

#include <algorithm>

#include "trelproto/codec/ProtocolError.h"

namespace trelproto {

namespace {

// The least a counter (an empty name and a one-byte amount) and a child (an
// empty name, two one-byte times and two zero counts) take on the wire.
constexpr uint64_t kMinCounterBytes = 2;
constexpr uint64_t kMinChildBytes = 5;

// Adds as unsigned because signed overflow is undefined; the largest int64_t plus 1 becomes the
// smallest.
int64_t wrappingAdd(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }

std::string readName(Reader& in)
{
    uint32_t n = readVarUInt32(in);
    // Checked before the string is allocated, so a huge length in a short message does not reserve
    // memory.
    require(in, n);
    std::string name(n, '\0');
    readBytes(in, name.data(), n);
    return name;
}

uint32_t readCount(Reader& in, uint64_t minBytes)
{
    uint32_t n = readVarUInt32(in);
    // Dividing avoids an overflowing product. With 11 bytes left and 5 per child, at most 2
    // children fit, so a count of 3 is refused.
    if (n > in.remaining() / minBytes)
        throwShort();
    return n;
}

void readNode(Reader& in, ProfileStatsNode& node, int depth)
{
    // The root is depth 0, so depth 64 is still read and 65 throws.
    if (depth > kMaxProfileStatsDepth)
        throw ProtocolError();
    node.time = readVarInt64(in);
    node.peak = readVarInt64(in);
    for (uint32_t i = readCount(in, kMinCounterBytes); i > 0; --i) {
        std::string name = readName(in);
        int64_t amount = readVarInt64(in);
        auto [it, added] = node.counters.try_emplace(std::move(name), amount);
        if (!added)
            it->second = wrappingAdd(it->second, amount);
    }
    for (uint32_t i = readCount(in, kMinChildBytes); i > 0; --i) {
        std::string name = readName(in);
        auto it = node.children.find(name);
        if (it == node.children.end()) {
            readNode(in, node.children[std::move(name)], depth + 1);
        } else {
            // A repeated child is read into its own node, since readNode assigns time and peak and
            // would overwrite the first entry's values.
            ProfileStatsNode again;
            readNode(in, again, depth + 1);
            it->second.merge(again);
        }
    }
}

void writeNode(ByteArray& out, const ProfileStatsNode& node)
{
    writeVarInt64(out, node.time);
    writeVarInt64(out, node.peak);
    writeVarUInt32(out, uint32_t(node.counters.size()));
    for (const auto& [name, amount] : node.counters) {
        detail::writeProfileStatsName(out, name);
        writeVarInt64(out, amount);
    }
    writeVarUInt32(out, uint32_t(node.children.size()));
    for (const auto& [name, child] : node.children) {
        detail::writeProfileStatsName(out, name);
        writeNode(out, child);
    }
}

} // namespace

void ProfileStatsNode::merge(const ProfileStatsNode& other)
{
    time = wrappingAdd(time, other.time);
    peak = std::max(peak, other.peak);
    for (const auto& [name, amount] : other.counters) {
        int64_t& mine = counters[name];
        mine = wrappingAdd(mine, amount);
    }
    for (const auto& [name, child] : other.children)
        children[name].merge(child);
}

int64_t ticksToNanoseconds(uint64_t ticks, int64_t ticksPerSecond)
{
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    if (ticksPerSecond <= 0)
        return 0;
    // The product needs up to 94 bits, hence the 128-bit type. Division rounds down: 1 tick at 3
    // per second gives 333333333.
    unsigned __int128 ns = (unsigned __int128)ticks * 1000000000u / uint64_t(ticksPerSecond);
    return ns > (unsigned __int128)kMax ? kMax : int64_t(ns);
}

ProfileStats readProfileStats(const uint8_t* data, uint64_t size)
{
    Reader in(data, size);
    ProfileStats stats;
    stats.scale = readFloat32(in);
    readNode(in, stats.root, 0);
    return stats;
}

void writeProfileStats(ByteArray& out, const ProfileStats& stats)
{
    writeFloat32(out, stats.scale);
    writeNode(out, stats.root);
}

} // namespace trelproto
