// The recon phase of ReconDatabase, with the blips it makes and frees.
#include <algorithm>
#include <cmath>
#include <limits>

#include "history/BlipHistory.h"
#include "ky/Fatal.h"
#include "ky/Log.h"
#include "sim/armies/SimArmy.h"
#include "sim/units/ReconDatabase.h"
#include "sim/units/ReconPhase.h"
#include "sim/units/ReconRecord.h"
#include "sim/units/SimBlip.h"
#include "sim/world/ArmyRelations.h"
#include "vorl/threads/ParallelChunks.h"
#include "sim/world/SimWorld.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

uint32_t normalised(uint32_t code) { return reconLevel(code) >= kReconInSight ? reconLevel(code) : code; }

// The ghost a record leaves when it drops out of sight: by its state 0, 1, 2.
uint32_t ghostLevel(ReconRecord::State state) { return uint32_t(state) + 1; }

// Records a thread takes at a time in the phase's parallel steps.
constexpr size_t kReconChunk = 128;

// Each record is a heap block of its own: the re-evaluation fetches the one
// a few places on, within its own chunk, while it works on this one.
constexpr size_t kRecordAhead = 4;


// The sight items a record's hints name, read first by each army's test:
// their slots in the id index two places on, the items themselves one
// place on, once the slots have arrived.
constexpr size_t kHintSlotAhead = 2;
constexpr size_t kHintItemAhead = 1;

}  // namespace

void ReconDatabase::fetchRecord(const ReconRecord* r)
{
    // Only the lines of the fields a re-evaluation reads: the others would
    // take fetches from those that matter.
    const char* p = reinterpret_cast<const char*>(r);
    const char* end = reinterpret_cast<const char*>(&r->children_ + 1);
    for (; p < end; p += 64)
        __builtin_prefetch(p);
    __builtin_prefetch(end - 1);
}

void ReconDatabase::fetchHintSlots(const ReconRecord* r, const ItemIndex& items)
{
    for (uint32_t k = 0; k < r->sightHintCount; ++k)
        if (const uint64_t id = r->sightHints[k].itemId; id != 0 && id < items.size())
            __builtin_prefetch(&items[id]);
}

void ReconDatabase::fetchHintItems(const ReconRecord* r, const ItemIndex& items)
{
    for (uint32_t k = 0; k < r->sightHintCount; ++k)
        if (const uint64_t id = r->sightHints[k].itemId; id != 0 && id < items.size())
            if (const ReconObserverItemState* item = items[id])
                __builtin_prefetch(item);
}

namespace {

// Where storeCode lists a record that changed: the running chunk's own list
// inside the phase's first parallel step, the database's list elsewhere.
thread_local std::vector<ReconRecord*>* chunkChanged = nullptr;

}  // namespace

void ReconDatabase::forEachChunk(size_t count, const std::function<void(size_t, size_t, size_t)>& body)
{
    if (!pool) {
        ::forEachChunk(nullptr, count, kReconChunk, body);
        return;
    }
    // Nothing may enter or leave the entity map while the workers read it.
    world_->inParallelSection.store(true, std::memory_order_relaxed);
    ::forEachChunk(pool, count, kReconChunk, body);
    world_->inParallelSection.store(false, std::memory_order_relaxed);
}

void ReconDatabase::recon(const ReconVisionSharing& sharing, int32_t t)
{
    KY_CHECK(!movesHeld);  // the trees would answer for where the items were
    activatePending(t);
    inPhase = true;
    // Each record is re-evaluated and then merged with its allies' vision in
    // one visit: the merge reads and writes that record (and its children)
    // only, so it needs no other record re-evaluated first. A chunk lists
    // the records it changed in a list of its own, and the lists are joined
    // in chunk order afterwards: the same list at every thread count.
    const size_t chunks = chunkCount(active.size(), kReconChunk);
    std::vector<std::vector<ReconRecord*>> changedBy(chunks);
    forEachChunk(active.size(), [&](size_t c, size_t begin, size_t end) {
        chunkChanged = &changedBy[c];
        for (size_t i = begin; i < end; ++i) {
            if (i + kRecordAhead < end)
                fetchRecord(active[i + kRecordAhead]);
            if (i + kHintSlotAhead < end)
                fetchHintSlots(active[i + kHintSlotAhead], itemsById);
            if (i + kHintItemAhead < end)
                fetchHintItems(active[i + kHintItemAhead], itemsById);
            ReconRecord& r = *active[i];
            reevaluate(r);
            mergeAllies(r, sharing);
        }
        chunkChanged = nullptr;
    });
    for (const std::vector<ReconRecord*>& list : changedBy)
        changed.insert(changed.end(), list.begin(), list.end());

    // From here on everything runs in record creation order.
    std::sort(changed.begin(), changed.end(), [](const ReconRecord* a, const ReconRecord* b) {
        return a->serial < b->serial;
    });
    forEachChunk(changed.size(), [this, t](size_t, size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            writeRecord(*changed[i], t);
    });
    inPhase = false;
    std::vector<ReconRecord*> written;
    written.swap(changed);
    for (ReconRecord* r : written)
        applyBlipChanges(*r);

    for (auto& [index, army] : armies) {
        if (army->changed.empty())
            continue;
        std::sort(army->changed.begin(), army->changed.end());
        army->changedIds_.clear();
        for (const auto& [serial, id] : army->changed)
            army->changedIds_.push_back(id);
        army->changed.clear();
        for (const auto& [handle, listener] : army->listeners)
            listener(*army);
        army->changedIds_.clear();
    }

    // Forget callbacks last, when no list of the phase is walked any more.
    // Nothing below sets forgetDue or makes a record active, so after this
    // walk no active record is due until the counter says so again.
    if (forgetsDue.exchange(0, std::memory_order_relaxed) == 0)
        return;
    std::vector<ReconRecord*> forgotten;
    for (ReconRecord* r : active)
        if (r->forgetDue)
            forgotten.push_back(r);
    std::sort(forgotten.begin(), forgotten.end(), [](const ReconRecord* a, const ReconRecord* b) {
        return a->serial < b->serial;
    });
    for (ReconRecord* r : forgotten) {
        r->forgetDue = false;
        if (r->forgetCallback)
            r->forgetCallback();
    }
}

void ReconDatabase::storeCode(ReconRecord& record, int32_t armyIndex, uint32_t code)
{
    code = normalised(code);
    record.flags_.set(armyIndex, code);
    ArmyRecon* army = findArmyRecon(armyIndex);
    if (army && army->hasListeners()) {
        std::lock_guard<std::mutex> hold(army->mutex);
        army->changed.emplace_back(record.serial, record.entityId_);
    }
    if (record.forgetCallback && reconLevel(code) == kReconForgotten &&
        size_t(++record.forgetCount) == armies.size()) {
        record.forgetDue = true;
        forgetsDue.fetch_add(1, std::memory_order_relaxed);
    }
    if (!record.queued) {
        if (chunkChanged) {
            chunkChanged->push_back(&record);
        } else {
            std::lock_guard<std::mutex> hold(changedMutex);
            changed.push_back(&record);
        }
        record.queued = true;
    }
}

void ReconDatabase::storeChildCodes(ReconRecord& record, int32_t armyIndex, bool inSight)
{
    for (ReconRecord* child : record.children_) {
        uint32_t current = child->flags_.get(armyIndex);
        if (reconLevel(current) == kReconForgotten)
            continue;
        uint32_t code = child->state_ == ReconRecord::State::Destroyed ? kReconForgotten
                        : inSight                                     ? kReconInSight
                                                                      : kReconGhostBuilt;
        if (code != current)
            storeCode(*child, armyIndex, code);
    }
}

uint64_t& ReconDatabase::sightHint(ReconRecord& record, int32_t armyIndex)
{
    for (uint32_t k = 0; k < record.sightHintCount; ++k)
        if (record.sightHints[k].armyIndex == armyIndex)
            return record.sightHints[k].itemId;
    for (ReconRecord::SightHintEntry& hint : record.moreSightHints)
        if (hint.armyIndex == armyIndex)
            return hint.itemId;
    if (record.sightHintCount < ReconRecord::kInlineSightHints) {
        record.sightHints[record.sightHintCount] = {armyIndex, 0};
        return record.sightHints[record.sightHintCount++].itemId;
    }
    return record.moreSightHints.emplace_back(ReconRecord::SightHintEntry{armyIndex, 0}).itemId;
}

void ReconDatabase::reevaluate(ReconRecord& record)
{
    const ReconObservableSpec& spec = record.observable_;
    if (spec.always_visible)
        return;
    const bool destroyed = record.state_ == ReconRecord::State::Destroyed;
    bool ignoreRadar = spec.ignore_radar || record.state_ >= ReconRecord::State::Dead;
    bool jamChecked = false;
    for (auto& [index, army] : armies) {
        const uint32_t d = record.flags_.get(index);
        if (reconLevel(d) == kReconForgotten)
            continue;
        if (index == record.armyIndex_) {
            if (destroyed)
                storeCode(record, index, kReconForgotten);
            continue;
        }
        if (spec.retain_visible && reconLevel(d) == kReconInSight)
            continue;
        if (!ignoreRadar && !jamChecked) {
            ignoreRadar = jammedByOwnArmy(record);
            jamChecked = true;
        }
        uint32_t e = detectShape(record.planetId_, record.layer_, spec.ignore_sight, ignoreRadar,
                                 record.segmentStart_, record.segmentEnd_, record.radius_, *army, &itemsById,
                                 &sightHint(record, index));
        if (record.binding_.bound()) {
            if (e != kReconInSight || !destroyed) {
                if (reconLevel(d) == kReconInSight && e != kReconInSight)
                    e = (e & kReconRadarBit) | (spec.show_ghost && !destroyed ? ghostLevel(record.state_) : 0);
                else if (reconIsGhost(d) && e != kReconInSight)
                    e = reconLevel(d) | (e & kReconRadarBit);
                if (e != d)
                    storeCode(record, index, e);
            }
            if (e == kReconInSight && destroyed)
                storeCode(record, index, kReconForgotten);
        }
        storeChildCodes(record, index, e == kReconInSight);
    }
}

void ReconDatabase::mergeAllies(ReconRecord& record, const ReconVisionSharing& sharing)
{
    for (const ReconAllies& entry : sharing) {
        const int32_t b = entry.armyIndex;
        if (b == record.armyIndex_ || b < 0)
            continue;
        const uint32_t c = record.flags_.get(b);
        uint32_t run = c;
        for (int32_t f : entry.allies) {
            const uint32_t g = record.flags_.get(f);
            const uint32_t level = reconLevel(g) >= reconLevel(run) ? reconLevel(g) : reconLevel(run);
            run = level == kReconInSight ? kReconInSight : level | ((run | g) & kReconRadarBit);
        }
        run = normalised(run);
        if (run == c)
            continue;
        if (record.binding_.bound())
            storeCode(record, b, run);
        storeChildCodes(record, b, reconLevel(run) == kReconInSight);
    }
}

void ReconDatabase::writeRecord(ReconRecord& record, int32_t t)
{
    // Every radar bit goes, not only those of registered armies: the
    // history never holds one.
    ObservabilityFlags stored = record.flags_.withoutRadar();
    record.blipChanges.clear();
    for (const auto& [index, armyId] : registeredArmies) {
        const bool radar = (record.flags_.get(index) & kReconRadarBit) != 0;
        const bool hasBlip = record.blips.count(armyId) != 0;
        if (radar != hasBlip)
            record.blipChanges.push_back({armyId, radar});
    }
    if (record.binding_.bound())
        record.binding_.curve->appendStep(record.binding_.history, record.binding_.mask, t, stored.bits());
    record.queued = false;
}

void ReconDatabase::applyBlipChanges(ReconRecord& record)
{
    for (const ReconRecord::BlipChange& change : record.blipChanges) {
        if (change.create) {
            ky::Ref<SimBlip> blip = createBlip(record, change.observerArmyId);
            if (blip)
                record.blips.emplace(change.observerArmyId, std::move(blip));
        } else {
            auto it = record.blips.find(change.observerArmyId);
            if (it == record.blips.end())
                continue;
            freeBlip(it->second.get());
            record.blips.erase(it);
        }
    }
    record.blipChanges.clear();
}

// --- blips ------------------------------------------------------------------

ky::Ref<SimBlip> ReconDatabase::createBlip(ReconRecord& record, uint32_t observerArmyId)
{
    std::lock_guard<std::mutex> hold(blipMutex);
    if (record.armyEntityId_ == kReconNoEntity && record.armyIndex_ >= 0)
        record.armyEntityId_ = armyEntityId(record.armyIndex_);
    if (record.armyEntityId_ == kReconNoEntity) {
        // Observers would be handed a blip of no army; there is none to give.
        if (!loggedArmylessBlip)
            KY_LOG(Warn) << "SimBlip created for observable army [EntityIdInvalid]. This is unsupported.";
        loggedArmylessBlip = true;
        return {};
    }
    const int32_t now = world_->now();
    ky::Ref<SimBlip> blip;
    auto parked = parkedBlips.find(BlipPair{record.armyEntityId_, observerArmyId});
    if (parked != parkedBlips.end() && !parked->second.empty() &&
        int64_t(now) - int64_t(parked->second.front().time) >= kBlipReuseMs) {
        blip = std::move(parked->second.front().blip);
        parked->second.pop_front();
        blip->setPlanetAndPosition(record.planetId_, record.segmentStart_, now);
    } else {
        blip = SimBlip::create(world_, record.armyEntityId_, observerArmyId, record.planetId_, record.segmentStart_,
                               now);
    }
    activeBlips[blip.get()] = record.entityId_;
    return blip;
}

void ReconDatabase::freeBlip(SimBlip* blip)
{
    std::lock_guard<std::mutex> hold(blipMutex);
    if (activeBlips.erase(blip) == 0) {
        // Parking it again would let two records reuse the same blip.
        KY_LOG(Warn) << "ReconDatabase::freeBlip could not find blip in active list";
        return;
    }
    // At the sim's teardown the blip may have left the world before the
    // record that frees it (entities leave in id order): its history is
    // frozen then, and there is nothing left to park it for.
    if (!blip->world())
        return;
    const int32_t now = world_->now();
    constexpr float inf = std::numeric_limits<float>::infinity();
    blip->setPlanetAndPosition(-1, ky::Vec3<float>{inf, inf, inf}, now);
    const BlipHistory& h = blip->blipHistory();
    parkedBlips[BlipPair{h.observableArmyId, h.observerArmyId}].push_back({now, ky::Ref<SimBlip>(blip)});
}

void ReconDatabase::parkLoadedBlip(const ky::Ref<SimBlip>& blip)
{
    std::lock_guard<std::mutex> hold(blipMutex);
    const BlipHistory& h = blip->blipHistory();
    // Parked long enough ago to be reused at once.
    parkedBlips[BlipPair{h.observableArmyId, h.observerArmyId}].push_back({-kBlipReuseMs, blip});
}

uint32_t ReconDatabase::getBlipEntity(const SimBlip* blip) const
{
    std::lock_guard<std::mutex> hold(blipMutex);
    auto it = activeBlips.find(blip);
    return it == activeBlips.end() ? kReconNoEntity : it->second;
}

size_t ReconDatabase::activeBlipCount() const
{
    std::lock_guard<std::mutex> hold(blipMutex);
    return activeBlips.size();
}

size_t ReconDatabase::parkedBlipCount() const
{
    std::lock_guard<std::mutex> hold(blipMutex);
    size_t n = 0;
    for (const auto& [pair, queue] : parkedBlips)
        n += queue.size();
    return n;
}

// --- the tick's phase -------------------------------------------------------

ReconVisionSharing buildReconVisionSharing(const SimWorld& world)
{
    std::vector<ArmyRelations> relations;
    relations.reserve(world.armies.size());
    for (const ky::Ref<SimArmy>& a : world.armies)
        relations.push_back({int32_t(a->index()), &a->diplomacy});
    std::vector<ky::BitVec> matrix = buildAllianceMatrix(relations);
    ReconVisionSharing sharing(matrix.size());
    for (size_t i = 0; i < matrix.size(); ++i) {
        sharing[i].armyIndex = relations[i].armyIndex;
        for (int32_t j = matrix[i].nextSetBit(-1); j >= 0; j = matrix[i].nextSetBit(j))
            sharing[i].allies.push_back(relations[size_t(j)].armyIndex);
    }
    return sharing;
}

void runReconPhase(SimWorld& world, int32_t, int32_t to)
{
    world.reconDatabase->recon(buildReconVisionSharing(world), to);
}
