/*
 * Keeps one entity's visibility codes, shape and blips in step with its ReconDatabase. The
 * constructor only makes the record known; update puts it on the pending list and settles its
 * codes, and later shape or planet changes are passed on to its blips. Parent and child records
 * point at each other with raw pointers, so unregister, addChild and the destructor must cut both
 * ends of a link together.
 */
#include "sim/units/ReconRecord.h"

#include <algorithm>

#include "ky/Fatal.h"
#include "sim/units/ReconDatabase.h"
#include "sim/units/SimBlip.h"
#include "sim/world/SimWorld.h"

ReconRecord::ReconRecord(ReconDatabase* database, int32_t armyIndex, uint32_t entityId, int32_t planetId,
                         uint32_t defaultCode, const FlagsBinding& binding, State state,
                         const ky::Vec3<float>& segmentStart, const ky::Vec3<float>& segmentEnd, float radius)
    : database_(database),
      armyIndex_(armyIndex),
      entityId_(entityId),
      planetId_(planetId),
      defaultCode_(defaultCode),
      binding_(binding),
      state_(state),
      segmentStart_(segmentStart),
      segmentEnd_(segmentEnd),
      radius_(radius)
{
    if (database_)
        database_->addRecord(*this);
}

ReconRecord::~ReconRecord()
{
    for (ReconRecord* child : children_)
        child->parent_ = nullptr;
    children_.clear();
    if (parent_) {
        auto& siblings = parent_->children_;
        // The find must hit, as erasing end() is undefined; this relies on addChild setting
        // parent_ and the parent's list together.
        siblings.erase(std::find(siblings.begin(), siblings.end(), this));
        parent_ = nullptr;
    }
    if (database_) {
        // Teardown or a forgotten unregister: no history is written now, the
        // blips just stop standing for this record.
        database_->removeFromLists(*this);
        {
            // activeBlips is keyed by raw pointer, so the entries have to go before blips.clear()
            // can release the blips themselves.
            std::lock_guard<std::mutex> hold(database_->blipMutex);
            for (auto& [observer, blip] : blips)
                database_->activeBlips.erase(blip.get());
        }
        database_->forgetRecord(*this);
    }
    blips.clear();
}

void ReconRecord::update(const ReconObservableSpec& spec, int32_t t, bool fresh)
{
    observable_ = spec;
    layer_ = spec.layer;
    radius_ = spec.sphere_radius;
    if (!fresh && binding_.bound())
        flags_ = ObservabilityFlags(binding_.curve->sample(t));  // fatal on an empty curve
    if (!database_)
        return;
    if (!listed() && !parent_)
        database_->addPending(*this, t);
    if (fresh) {
        // The condition groups as (own army or always visible). With armies 0 to 2 and armyIndex_
        // 1, army 1 gets kReconInSight and armies 0 and 2 get defaultCode_.
        for (const auto& [index, army] : database_->armies)
            flags_.set(index, index == armyIndex_ || spec.always_visible ? kReconInSight : defaultCode_);
    }
    if (binding_.bound()) {
        database_->writeRecord(*this, t);
        database_->applyBlipChanges(*this);
    }
}

void ReconRecord::setPosition(const ky::Vec3<float>& point) { setSegment(point, point); }

void ReconRecord::setSegment(const ky::Vec3<float>& start, const ky::Vec3<float>& end)
{
    if (start == segmentStart_ && end == segmentEnd_)
        return;
    segmentStart_ = start;
    segmentEnd_ = end;
    moveBlips();
}

void ReconRecord::setPlanet(int32_t planetId)
{
    if (planetId == planetId_)
        return;
    planetId_ = planetId;
    moveBlips();
}

void ReconRecord::moveBlips()
{
    if (blips.empty() || !database_)
        return;
    int32_t now = database_->world()->now();
    // Blips stand at the segment's start, not its middle: a beam from (0,0,0) to (10,0,0) shows
    // its blip at (0,0,0).
    for (auto& [observer, blip] : blips)
        blip->setPlanetAndPosition(planetId_, segmentStart_, now);
}

void ReconRecord::unregister()
{
    if (database_) {
        // freeBlip gets a bare pointer, so the map keeps its references until the loop is done.
        for (auto& [observer, blip] : blips)
            database_->freeBlip(blip.get());
    }
    blips.clear();
    blipChanges.clear();
    for (ReconRecord* child : children_)
        child->parent_ = nullptr;
    children_.clear();
    if (parent_) {
        auto& siblings = parent_->children_;
        siblings.erase(std::find(siblings.begin(), siblings.end(), this));
        parent_ = nullptr;
    } else if (database_) {
        database_->removeFromLists(*this);
    }
}

void ReconRecord::addChild(ReconRecord* child)
{
    KY_CHECK(child != nullptr && child != this);
    // Has to come before parent_ is set, because unregister looks at parent_ to choose between the
    // parent's child list and the database's lists. It also cuts loose the child's own children.
    child->unregister();
    child->parent_ = this;
    children_.push_back(child);
}

bool ReconRecord::isGhostedByOthers() const
{
    // Eight codes per word: 2 words test army indices 0 to 15. With armyIndex_ -1 no index is left
    // out.
    int32_t armies = flags_.bits().wordCount() * 8;
    for (int32_t i = 0; i < armies; ++i)
        if (i != armyIndex_ && reconIsGhost(flags_.get(i)))
            return true;
    return false;
}

SimBlip* ReconRecord::blipFor(uint32_t observerArmyId) const
{
    auto it = blips.find(observerArmyId);
    return it == blips.end() ? nullptr : it->second.get();
}
