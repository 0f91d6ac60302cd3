/*
 * Keeps the id-indexed table of histories and the change counter, and prints a world's histories
 * as text in time order. The counter's parity is its state: odd while a generation is open, even
 * once it is closed. Opening and closing add one only when the parity calls for it, so repeating
 * either step changes nothing. A dump gathers the text of each history under its times first and
 * prints last, since one history reports events at many times.
 */
#include "history/HistoryWorld.h"

#include <ostream>

#include "history/EntityHistoryFactory.h"
#include "history/MemoryStatsNode.h"
#include "ky/Fatal.h"
#include "ky/Vec.h"

void HistoryWorld::setHistory(uint32_t id, EntityHistory* h)
{
    if (id >= histories.size()) {
        if (!h)
            return;
        // Widened before the addition: in 32 bits, id 0xFFFFFFFF plus one would wrap to 0 and the
        // write below would miss the table.
        histories.resize(static_cast<size_t>(id) + 1, nullptr);
    }
    histories[id] = h;
}

uint32_t HistoryWorld::openGenerationLocked()
{
    uint32_t g = changeCounter_.load(std::memory_order_relaxed);
    if ((g & 1) == 0)
        changeCounter_.store(++g, std::memory_order_release);
    return g;
}

void HistoryWorld::shrinkTable(uint64_t size)
{
    for (uint64_t i = size; i < histories.size(); ++i)
        KY_CHECK(!histories[i]);
    if (size < histories.size())
        histories.resize(size);
}

uint32_t HistoryWorld::closeGeneration()
{
    uint32_t g = changeCounter_.load(std::memory_order_relaxed);
    if (g & 1)
        changeCounter_.store(++g, std::memory_order_release);
    return g;
}

uint32_t HistoryWorld::closeGenerationShared()
{
    std::lock_guard<std::mutex> guard(lock);
    return closeGeneration();
}

std::ostream& HistoryTimeline::streamFor(const EntityHistory* history, int32_t time)
{
    // Ids are 32 bits wide, so UINT64_MAX sorts behind each of them and the entry without a
    // history prints last at its time.
    Key key = history ? Key(history->id(), history) : Key(UINT64_MAX, nullptr);
    auto& slot = entries[time][key];
    if (!slot) {
        slot = std::make_unique<std::ostringstream>();
        if (history)
            *slot << "  " << factory.typeName(history->type()) << " " << history->id() << ":\n";
    }
    return *slot;
}

void HistoryTimeline::print(std::ostream& out) const
{
    for (const auto& [time, byHistory] : entries) {
        out << time << "\n";
        for (const auto& [key, stream] : byHistory)
            out << stream->str();
    }
    out.flush();
}

void HistoryWorld::dumpTimeline(const EntityHistoryFactory& factory, const HistoryWorld& world, std::ostream& out)
{
    HistoryTimeline timeline(factory);
    for (EntityHistory* h : world.histories) {
        if (!h)
            continue;
        timeline.streamFor(h, h->spawnTime()) << "    spawn\n";
        h->dump(timeline);
        // A retire time of -1 means the history has not retired.
        if (h->retireTime() != -1)
            timeline.streamFor(h, h->retireTime()) << "    retire\n";
    }
    timeline.streamFor(nullptr, world.endOfTime) << "  end of time\n";
    timeline.print(out);
}

void HistoryWorld::collectMemoryStats(MemoryStatsNode& node, const EntityHistoryFactory& factory) const
{
    node.count += 1;
    // Histories of one type name share a child node, so their figures add up there.
    for (EntityHistory* h : histories)
        if (h)
            h->collectMemoryStats(node.child(factory.typeName(h->type())));
}

void writeVec3Line(const ky::Vec3<float>& v, int indent, const char* name, std::ostream& out)
{
    for (int i = 0; i < indent; ++i)
        out << ' ';
    out << name << ": " << v.x << "," << v.y << "," << v.z << "\n";
}
