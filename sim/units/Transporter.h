// Transporter and Transportable: carrying units on a carrier's bone. A
// Transporter (a unit, or a projectile whose ammunition has a "transporter"
// section) hangs loaded units on its `transporter_attach_bone` through their
// SimAttachable, keeps them in a list in load order and keeps the capacity
// left, and drops them at a drop point. A Transportable is the cargo's side:
// whom it rides, whether a load task has picked it, and the execute
// registration it holds while carried.
//
// Capacity and the cargo list only change together, so they always agree:
// capacity left = capacity - the summed sizes of the listed cargo.
//
// Cargo never survives its carrier: when the carrier leaves the game its
// shutdown first runs each cargo's carrier-death callback (a unit's death
// weapon), then removes the cargo from the game, which releases it from the
// list. A cargo that leaves the game on its own is released from its
// carrier's list without being placed.
//
// Threads: the sim thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "ky/Ref.h"
#include "sim/world/SimEntity.h"
#include "trelproto/records/TargetMessage.h"

class SimArmy;
class Transportable;
struct TransportableSpec;
struct TransporterSpec;

class Transporter {
public:
    // `spec` is the spec library's and not null. An owner without a
    // SimAttachable, or neither a unit nor a projectile, is logged; the facet
    // is built anyway and loads nothing.
    Transporter(SimEntity* owner, const TransporterSpec* spec);
    ~Transporter();
    Transporter(const Transporter&) = delete;
    Transporter& operator=(const Transporter&) = delete;

    // Whether `cargo` may be loaded now: the carrier has a body and an attach
    // facet; the cargo is free, fits the capacity left, has an attach facet,
    // is a living unit of the carrier's army, built unless `force`, and
    // stands on one of `transportable_layers` when it has a body.
    bool canLoad(Transportable* cargo, bool force);
    // Clears the cargo's reserved mark, then hangs it on the carrier when
    // canLoad holds. False when refused or the attach fails (logged).
    bool load(int32_t time, Transportable* cargo, bool force);
    // Drops `cargo` toward `target`: air and orbital movers at the carrier's
    // height above the target, ground movers on the nearest pathable ground
    // within 50 of it (false, the cargo kept, when there is none), anything
    // else at the target itself.
    bool unload(int32_t time, const TargetMessage& target, Transportable* cargo);
    // Unloads every cargo toward `target` in list order; cargo that cannot be
    // dropped stays on board.
    void unloadAll(int32_t time, const TargetMessage& target);
    // Drops `cargo` from the list without placing it (the cargo leaves the
    // game); nothing when it is not listed.
    void release(Transportable* cargo);
    // The carrier leaves the game: every cargo's carrier-death callback, then
    // its removal from the game. Sets the shut-down flag.
    void shutdown(int32_t time, int32_t armyIndex);
    // The carrier leaves the world (teardown): the list is forgotten
    // without history.
    void clearCargo();

    SimEntity* owner() const { return owner_; }
    const TransporterSpec* spec() const { return spec_; }
    int32_t capacityLeft() const { return capacityLeft_; }
    const std::vector<ky::Ref<SimEntity>>& cargo() const { return cargo_; }
    bool isShutDown() const { return shutDown_; }

private:
    friend class Transportable;
    // The carrier's army: the unit's or the projectile's; null for neither.
    SimArmy* army() const;
    // Removes the first listed entry of `entity` and gives back `size`;
    // false when it is not listed.
    bool removeEntry(SimEntity* entity, int32_t size);

    SimEntity* owner_;  // owns this facet
    const TransporterSpec* spec_;
    int32_t capacityLeft_;
    std::vector<ky::Ref<SimEntity>> cargo_;  // load order
    bool shutDown_ = false;
};

class Transportable {
public:
    // `spec` is the spec library's and not null; the owner must have a
    // SimAttachable (set-up makes no facet otherwise).
    Transportable(SimEntity* owner, const TransportableSpec* spec);
    ~Transportable();
    Transportable(const Transportable&) = delete;
    Transportable& operator=(const Transportable&) = delete;

    // Hangs the owner on the carrier's bone at minus the attach offset the
    // carrier names; a missing offset is logged and zero. False when the
    // attach is refused.
    bool load(int32_t time, Transporter* carrier);
    // Places the owner at the target on `layer` and frees it; false when not
    // carried.
    bool unloadTo(int32_t time, const TargetMessage& target, int32_t layer);
    // A loaded game: takes the place recorded in the history back in the
    // carrier's list (the attachment itself comes back through the attach
    // facet). `carrierId` 0xFFFFFFFF is none. False, logged, when the
    // carrier is missing or carries nothing.
    bool postLoadFixup(int32_t time, uint32_t carrierId);
    // The owner leaves the world (teardown): the carrier is forgotten.
    void clearLinks();

    SimEntity* owner() const { return owner_; }
    const TransportableSpec* spec() const { return spec_; }
    int32_t size() const;
    SimEntity* carrier() const { return carrier_.get(); }
    bool isCarried() const { return carrier_.get() != nullptr; }
    // The transporter facet of the carrier; null when free.
    Transporter* carrierTransporter() const;

    // A load task has picked this cargo; cleared by every load and release.
    bool reserved = false;
    // Run at the carrier's death before the cargo is removed; set at set-up
    // for units with a death weapon.
    std::function<void(int32_t time)> carrierDeathCallback;

private:
    friend class Transporter;
    // Forgets the carrier and the execute registration.
    void releaseCarrier();

    SimEntity* owner_;  // owns this facet
    const TransportableSpec* spec_;
    ky::Ref<SimEntity> carrier_;
    ky::Ref<EntityTickHandle> tick_;  // held while carried, when the owner had no execute request
};
