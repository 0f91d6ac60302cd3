// Support of the tests that save a harness game and go on with it loaded:
// the save file of SaveGameSupport.h, the timeline a save holds before any
// entity is made of it, the options of a harness that rebuilds its sim from
// such a file, and ticking a game until something holds or a flight starts
// a leg.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "SaveGameSupport.h"
#include "history/EntityHistory.h"
#include "history/EntityHistoryFactory.h"
#include "history/HistoryWorld.h"
#include "physics/celestial/CelestialBody.h"
#include "sim/testing/SimHarness.h"

namespace savetest {

inline void saveGame(const HistoryWorld& world, const std::string& path)
{
    ASSERT_TRUE(savegame::save(world, path)) << path;
}
inline void loadGame(const std::string& path, HistoryWorld& world)
{
    ASSERT_TRUE(savegame::load(path, world)) << path;
}
inline std::string tempSave(const char* name) { return savegame::tempPath(name); }

// The timeline of the save read into a history world of its own: the game
// as a loaded game holds it before any entity is made.
inline std::string savedDump(const std::string& path)
{
    HistoryWorld world;
    loadGame(path, world);
    std::ostringstream out;
    QVEntityHistoryFactory factory;
    HistoryWorld::dumpTimeline(factory, world, out);
    for (uint32_t id = 0; id < world.tableSize(); ++id)
        if (EntityHistory* h = world.history(id)) {
            h->detachFromWorld();
            delete h;
        }
    return out.str();
}

// The options of a game loaded from `save`: the content of `options`, the
// histories of the save.
inline SimHarnessOptions loadedFrom(SimHarnessOptions options, const std::string& save)
{
    options.loadHistories = [save](HistoryWorld& world) { loadGame(save, world); };
    return options;
}

// Ticks until `done` holds, at most `limit` ticks; the ticks it took, or -1.
template <class Pred> int tickUntil(SimHarness& h, int limit, Pred done)
{
    for (int i = 0; i < limit; ++i) {
        if (done())
            return i;
        h.tick(1);
    }
    return done() ? limit : -1;
}

// Ticks until a tick starts the `nth` leg of a flight that is not
// apsis-locked (the orbit's elements change with the lock off), at most
// `limit` ticks; false when the flight ends first or the leg does not come.
// `body` gives the flier's celestial body, null once it has landed.
template <class Body> bool tickToPlainLegStart(SimHarness& h, Body body, int nth, int limit)
{
    for (int i = 0; i < limit && body(); ++i) {
        const OrbitalParameters before = body()->orbitalParameters();
        h.tick(1);
        const CelestialBody* b = body();
        if (b && !b->mLockApsis && !(b->orbitalParameters() == before) && --nth == 0)
            return true;
    }
    return false;
}

// Ticks `h` until the nth tick on which `body()` starts an apsis-locked leg
// (locked anew, about another well or toward another radius); false when
// none comes within `limit` ticks.
template <class Body> bool tickToLockedLegStart(SimHarness& h, Body body, int nth, int limit)
{
    for (int i = 0; i < limit && body(); ++i) {
        const CelestialBody* b = body();
        const bool locked = b->mLockApsis;
        const CelestialBody* well = b->mGravWell;
        const float radius = b->mTransferTargetRadius;
        h.tick(1);
        b = body();
        if (b && b->mLockApsis && (!locked || b->mGravWell != well || b->mTransferTargetRadius != radius) &&
            --nth == 0)
            return true;
    }
    return false;
}

// Saves `h`'s game into a fresh temporary file, removed with this object.
struct SavedGame {
    explicit SavedGame(SimHarness& h, const char* name) : path(tempSave(name)) { saveGame(h.historyWorld(), path); }
    ~SavedGame() { std::remove(path.c_str()); }
    SavedGame(const SavedGame&) = delete;
    SavedGame& operator=(const SavedGame&) = delete;
    const std::string path;
};

}  // namespace savetest
