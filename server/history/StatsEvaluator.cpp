/*
 * Keeps a table of the world's armies by army index and streams their histories to one client,
 * with a field mask picked by whether the client's vision bits include the army. A change pass
 * adds the armies found in world slots not scanned before. An update then walks the table from a
 * saved cursor until the pipe refuses a record. An incoming message only sets a flag, which the
 * update clears once the answer has gone out.
 */
#include "server/history/StatsEvaluator.h"

#include "history/ArmyHistory.h"
#include "history/HistoryWorld.h"
#include "ky/Log.h"
#include "ky/Probe.h"

std::unique_ptr<ViewpointEvaluator> StatsEvaluatorFactory::create(ViewpointServer& viewpoint)
{
    return std::make_unique<StatsEvaluator>(viewpoint);
}

StatsEvaluator::StatsEvaluator(ViewpointServer& viewpoint) : viewpoint(viewpoint)
{
    processHistoryChanges();
}

void StatsEvaluator::processMessageEx(trelproto::Reader&)
{
    static const uint32_t zone = probe::registerZoneName("StatsEvaluator::processMessageEx");
    probe::ScopedZone scope(zone);
    replyPending = true;
}

void StatsEvaluator::processHistoryChanges()
{
    static const uint32_t zone = probe::registerZoneName("StatsEvaluator::processHistoryChanges");
    probe::ScopedZone scope(zone);
    HistoryWorld& world = *viewpoint.world();
    const uint64_t slots = world.tableSize();
    // Slots below nextScanIndex were covered by an earlier pass, so a call costs only the slots
    // added since.
    for (uint64_t id = nextScanIndex; id < slots; ++id) {
        EntityHistory* h = world.history(static_cast<uint32_t>(id));
        if (!h || h->type() != ArmyHistory::kType)
            continue;
        auto* army = static_cast<ArmyHistory*>(h);
        // A loaded replay's index is outside input. A game has fewer armies
        // than histories, so an index at or beyond the table is damage, and
        // taking it would size the table from the wire.
        if (army->index >= slots) {
            KY_LOG(Error) << "StatsEvaluator: army " << army->id() << " has index " << army->index
                          << " beyond the world's " << slots << " slots; skipped";
            continue;
        }
        if (army->index >= armies.size())
            armies.resize(static_cast<size_t>(army->index) + 1, nullptr);
        armies[army->index] = army;
    }
    nextScanIndex = slots;
    lastChangeCount = world.closeGenerationShared();
}

void StatsEvaluator::update(float)
{
    static const uint32_t zone = probe::registerZoneName("StatsEvaluator::update");
    probe::ScopedZone scope(zone);
    const int32_t from = viewpoint.validRangeStart();
    const int32_t to = viewpoint.validRangeEnd();
    if (!armies.empty()) {
        if (cursor >= armies.size())
            cursor = 0;
        // One lap at most. The cursor moves on only once an army is done, so a refusal at index 5
        // of 8 makes the next update go 5, 6, 7, 0.
        for (size_t visited = 0; visited < armies.size(); ++visited) {
            ArmyHistory* army = armies[cursor];
            if (army && from <= to) {
                const uint32_t index = army->index;
                // Army 37 is bit 5 of word 1. An index past the stored words counts as unseen
                // instead of being read out of bounds.
                const bool seen = index < uint32_t(visionBits.wordCount()) * 32u &&
                                  (visionBits.words()[index >> 5] >> (index & 31)) & 1u;
                if (!viewpoint.sendHistory(army->id(), seen ? kSeenArmyMask : kUnseenArmyMask, from, to))
                    return;  // the pipe is full: this army goes first next time
            }
            cursor = cursor + 1 == armies.size() ? 0 : cursor + 1;
        }
    }
    // Reached only when no army was refused. Messages that arrive before the answer goes out share
    // it, and a refused answer stays pending for the next update.
    if (replyPending && viewpoint.sendEvaluatorMessage({}))
        replyPending = false;
    viewpoint.flush();
}

void StatsEvaluator::setVisionBits(const ky::BitVec& bits)
{
    if (!(bits == visionBits))
        visionBits = bits;
}
