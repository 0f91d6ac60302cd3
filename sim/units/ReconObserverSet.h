// ReconObserverSet: the sensors one unit contributes to its army: its
// observer items (sight, radar, deep-space and jammer areas) registered with
// the world's ReconDatabase, which keeps them in spatial trees per army,
// channel, layer and planet. A unit makes its set in its constructor,
// registers the spec's items when it is complete (or loaded), moves them
// every execute and unregisters the set at its death.
//
// Threads: the sim thread, outside the recon phase.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ky/Vec.h"
#include "specs/ReconSpec.h"

class ReconDatabase;
struct ReconObserverItemState;

class ReconObserverSet {
public:
    struct Item {
        uint64_t itemId = 0;
        ReconItemLayer layer = ReconItemLayer::SurfaceAndAir;
        ReconItemChannel channel = ReconItemChannel::Sight;
        const ReconObserverItem* spec = nullptr;  // the unit spec's entry; the spec outlives the set
        ReconObserverItemState* state = nullptr;  // the database's entry, held while the item is registered
    };

    // No items yet. `planetId` -1 is space.
    ReconObserverSet(ReconDatabase* database, int32_t armyIndex, int32_t planetId);
    // Unregisters what is still registered.
    ~ReconObserverSet();
    ReconObserverSet(const ReconObserverSet&) = delete;
    ReconObserverSet& operator=(const ReconObserverSet&) = delete;

    // Registers each item at `position`: spheres centred there, capsules as a
    // segment of length 0 there, each with the item's radius, all active.
    void registerItems(std::span<const ReconObserverItem> items, const ky::Vec3<float>& position);
    // Moves every item from the current planet to `planetId` (-1: space).
    void setPlanet(int32_t planetId);
    // Removes every item from the database.
    void unregister();

    ReconDatabase* database() const { return database_; }
    int32_t armyIndex() const { return armyIndex_; }
    int32_t planetId() const { return planetId_; }
    bool hasSphereItems() const { return hasSphereItems_; }
    bool hasCapsuleItems() const { return hasCapsuleItems_; }
    const std::vector<Item>& items() const { return items_; }

private:
    friend class ReconDatabase;

    ReconDatabase* database_;  // null once the database is gone
    int32_t armyIndex_;
    int32_t planetId_;
    bool hasSphereItems_ = false;
    bool hasCapsuleItems_ = false;
    std::vector<Item> items_;
};
