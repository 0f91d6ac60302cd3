// BaseManager: the store of candidate build sites, one record per footprint
// key. A key is registered when first asked for, searched once by the
// planet manager's round robin, then re-checked every 30 s.
#include "ai/AIBrain.h"
#include "ai/AIZone.h"
#include "ai/BaseManager.h"
#include "ai/PlanetManager.h"
#include "sim/world/SimWorld.h"

namespace {

constexpr int32_t kRecheckInterval = 30000;  // ms
// Points probed ahead per tick: a search of 81 x 81 points, the most a small
// footprint's search of a base has, in 13 ticks, well inside the time
// between two of a base's round-robin steps.
constexpr size_t kProbesPerTick = 512;

}  // namespace

// Footprint, buffer and layers together form the key. The pointer leads into the record list,
// which getBuildLocations appends to, so do not hold it across such a call.
BuildLocationData* BaseManager::findRecord(const BuildFootprint& footprint, float buffer, uint32_t layers)
{
    for (BuildLocationData& r : buildLocationData_) {
        if (r.matches(footprint, buffer, layers))
            return &r;
    }
    return nullptr;
}

const BuildLocationData* BaseManager::findRecord(const BuildFootprint& footprint, float buffer, uint32_t layers) const
{
    return const_cast<BaseManager*>(this)->findRecord(footprint, buffer, layers);
}

// Copies the open sites out, so the caller may filter its list freely. For an unknown key it adds
// a record and returns nothing. The search itself waits for updateBuildLocationData.
void BaseManager::getBuildLocations(std::vector<BuildLocation>& out, const BuildFootprint& footprint, float buffer,
                                    uint32_t layers)
{
    AI_ZONE("BaseManager::getBuildLocations");
    if (const BuildLocationData* r = findRecord(footprint, buffer, layers)) {
        out = r->validLocations;
        return;
    }
    BuildLocationData record;
    record.footprint = footprint;
    record.buffer = buffer;
    record.layers = layers;
    buildLocationData_.push_back(std::move(record));
    out.clear();
}

// Tells "searched, nothing found" from "not searched yet", which both look like an empty list in
// getBuildLocations. A negative lastUpdate marks the second.
bool BaseManager::hasBuildLocationData(const BuildFootprint& footprint, float buffer, uint32_t layers) const
{
    const BuildLocationData* r = findRecord(footprint, buffer, layers);
    return r && r->lastUpdate >= 0;
}

// Does the work of one record at most per call, so several new footprints are searched over
// several calls.
void BaseManager::updateBuildLocationData()
{
    AI_ZONE("BaseManager::updateBuildLocationData");
    if (buildLocationData_.empty())
        return;
    const int32_t now = brain_->world()->now();
    lastBuildLocationUpdate_ = now;
    const size_t n = buildLocationData_.size();
    for (size_t visited = 0; visited < n; ++visited) {
        if (buildLocationCursor_ >= n)
            buildLocationCursor_ = 0;
        BuildLocationData& record = buildLocationData_[buildLocationCursor_];
        bool ran = false;
        // A record last updated at 12000 is due again at 42000, added in 64 bits to avoid
        // overflow. A searched record without any sites has nothing to check and is passed over.
        if (record.lastUpdate < 0) {
            findValidBuildLocations(record);
            ran = true;
        } else if (!record.allLocations.empty() && int64_t(now) >= int64_t(record.lastUpdate) + kRecheckInterval) {
            validateBuildLocations(record);
            ran = true;
        }
        // Moves on whether or not the record had work, so the next call starts behind it and no
        // record holds up the others.
        buildLocationCursor_ = (buildLocationCursor_ + 1) % n;
        if (ran) {
            record.lastUpdate = now;
            return;
        }
    }
}

void BaseManager::probeNextSearch()
{
    // The record the round robin searches next: the first unsearched one
    // from the cursor on. Checks of searched records cast nothing.
    const size_t n = buildLocationData_.size();
    // Only looks ahead and leaves the cursor where it is. The modulo also covers a cursor at the
    // end of the list, and with no records the loop body never runs.
    for (size_t visited = 0; visited < n; ++visited) {
        const BuildLocationData& record = buildLocationData_[(buildLocationCursor_ + visited) % n];
        if (record.lastUpdate >= 0)
            continue;
        // Footprint, buffer, layers, centre and radius are the same values findValidBuildLocations
        // passes to the search that uses these probes.
        const int32_t half[3] = {record.footprint.halfX, record.footprint.halfY, record.footprint.halfZ};
        siteProbes_.advance(half, record.buffer, int32_t(record.layers), *planetManager_->planet(), center_, radius_,
                            kProbesPerTick);
        return;
    }
}

void BaseManager::findValidBuildLocations(BuildLocationData& record)
{
    AI_ZONE("BaseManager::findValidBuildLocations");
    const int32_t half[3] = {record.footprint.halfX, record.footprint.halfY, record.footprint.halfZ};
    record.allLocations = findPlacesToBuild(half, record.buffer, int32_t(record.layers), *planetManager_->planet(),
                                            center_, radius_, &siteProbes_);
    // The probes belong to the search just done. Clearing them lets the next record start its own.
    siteProbes_.clear();
    record.validLocations.clear();
    // Blocked sites stay in allLocations, because a later check may find them free again.
    for (const BuildLocation& l : record.allLocations) {
        if (!l.blocked)
            record.validLocations.push_back(l);
    }
    record.lastUpdate = brain_->world()->now();
}

void BaseManager::validateBuildLocations(BuildLocationData& record)
{
    AI_ZONE("BaseManager::validateBuildLocations");
    record.validLocations.clear();
    const ky::Vec3<float> half{float(record.footprint.halfX), float(record.footprint.halfY),
                               float(record.footprint.halfZ)};
    // The positions are not searched anew, only their blocked and marginal marks change. Marginal
    // sites are still offered.
    for (BuildLocation& l : record.allLocations) {
        ky::OBB box;
        box.center = l.position;
        box.halfExtents = half;
        setAxes(box, l.orientation);
        const int32_t r =
            validateBuildPosition(box, record.buffer, int32_t(record.layers), *planetManager_->planet(), false);
        l.blocked = r == kBlockedForNow;
        l.marginal = r == kPlaceableMarginal;
        if (!l.blocked)
            record.validLocations.push_back(l);
    }
}
