/*
 * Lists the set with its database from construction to destruction and passes item changes on;
 * with a null database, only the set's own fields change.
 */
#include "sim/units/ReconObserverSet.h"

#include "sim/units/ReconDatabase.h"

ReconObserverSet::ReconObserverSet(ReconDatabase* database, int32_t armyIndex, int32_t planetId)
    : database_(database), armyIndex_(armyIndex), planetId_(planetId)
{
    if (database_)
        database_->sets.insert(this);
}

ReconObserverSet::~ReconObserverSet()
{
    unregister();
    if (database_)
        database_->sets.erase(this);
}

void ReconObserverSet::registerItems(std::span<const ReconObserverItem> specs, const ky::Vec3<float>& position)
{
    if (!database_)
        return;
    for (const ReconObserverItem& spec : specs)
        database_->registerObserverItem(*this, spec, position);
}

void ReconObserverSet::setPlanet(int32_t planetId)
{
    if (planetId == planetId_)
        return;
    // moveItemToPlanet takes both planets, and planetId_ is overwritten before the items move.
    int32_t old = planetId_;
    planetId_ = planetId;
    if (!database_)
        return;
    for (const Item& item : items_)
        database_->moveItemToPlanet(item.itemId, old, planetId);
}

void ReconObserverSet::unregister()
{
    // The database gets the set while items_ still holds the ids; a repeated call finds it empty
    // and skips this.
    if (database_ && !items_.empty())
        database_->unregisterObserverSet(*this);
    items_.clear();
    hasSphereItems_ = hasCapsuleItems_ = false;
}
