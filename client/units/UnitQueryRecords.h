// client::UnitQueryRecords: one flat record per client unit of a world, for
// the searches over every unit (the client view's unit queries). A walk
// over the units themselves reads the unit, its state and its spec, which
// sit apart in memory; these records keep each field in an array of its own.
//
// Each unit holds its record from its construction to its destruction and
// keeps it current: the spec's types once the spec arrives, the state's
// army, planet and health at every state change. Records are added at the
// end and a removal moves the last record into the hole, as the world's
// unit list does with the same units at the same moments, so a walk over
// the records meets the units in the unit list's order.
//
// Threads: as the unit list (the thread that runs the views while the main
// thread waits for it, or the main thread).
#pragma once

#include <cstdint>
#include <vector>

#include "specs/UnitType.h"

namespace client {

struct UnitQueryRecord {
    UnitTypeSet types;  // the spec's; empty until it arrives
    int32_t army = -1;  // the army entity's id
    int32_t planet = -1;
    // The state's health, but 0 until the spec arrives: a unit without its
    // spec answers no query.
    float health = 0;
    int32_t id = -1;
};

// Kept by columns, one vector per field: a search reads only the fields it
// filters on, and each column is as dense as a bare array of it.
class UnitQueryRecords {
public:
    // A new record at the end; `slot` is where its holder keeps the index,
    // rewritten when a removal moves the record. -1 in `slot` is no record.
    int64_t add(int64_t& slot)
    {
        slot = int64_t(ids.size());
        types.emplace_back();
        armies.push_back(-1);
        planets.push_back(-1);
        health.push_back(0);
        ids.push_back(-1);
        slots.push_back(&slot);
        return slot;
    }
    // Drops the record the slot names (nothing for -1) and sets it to -1.
    void remove(int64_t& slot)
    {
        const int64_t index = slot;
        if (!holds(slot))
            return;
        const size_t i = size_t(index);
        types[i] = types.back();
        armies[i] = armies.back();
        planets[i] = planets.back();
        health[i] = health.back();
        ids[i] = ids.back();
        slots[i] = slots.back();
        *slots[i] = index;
        types.pop_back();
        armies.pop_back();
        planets.pop_back();
        health.pop_back();
        ids.pop_back();
        slots.pop_back();
        slot = -1;
    }
    // Rewrites the slot's record (nothing for -1).
    void set(const int64_t& slot, const UnitQueryRecord& r)
    {
        if (!holds(slot))
            return;
        const size_t i = size_t(slot);
        types[i] = r.types;
        armies[i] = r.army;
        planets[i] = r.planet;
        health[i] = r.health;
        ids[i] = r.id;
    }
    size_t size() const { return ids.size(); }

    // The columns, index for index.
    std::vector<UnitTypeSet> types;
    std::vector<int32_t> armies;
    std::vector<int32_t> planets;
    std::vector<float> health;
    std::vector<int32_t> ids;

private:
    bool holds(const int64_t& slot) const
    {
        return slot >= 0 && slot < int64_t(slots.size()) && slots[size_t(slot)] == &slot;
    }
    std::vector<int64_t*> slots;
};

}  // namespace client
