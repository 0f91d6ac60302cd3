// The determinism check: a busy world (BusyWorld.h) played from one seed
// and one order stream along a chosen tick path (the serial tick,
// updateParallel without a parallel-for driver, or updateParallel with one
// at a thread count), reduced to one storage hash: every history's storage
// record (the save's own snapshot) in id order, hashed after the last tick.
// Optionally the game is saved at a tick, the save rebuilt by a new Sim
// through the histories' createFromStorage and the harness's history
// loading, and the rebuilt game played on to the same end, beside the game
// that never stopped.
//
// The sim tests run it on a small world; bench_SimDeterminism runs it on
// the large ones and prints the table.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "BusyWorld.h"
#include "SaveGameSupport.h"
#include "history/EntityHistory.h"
#include "history/HistoryWorld.h"
#include "net/MsgPipe.h"
#include "net/TrelProtoPipe.h"
#include "sim/testing/SimHarness.h"
#include "trelproto/records/SimResumeState.h"

namespace determinism {

enum class TickPath {
    Serial,            // Sim::update
    ParallelNoDriver,  // Sim::updateParallel with no parallel-for driver
    Parallel,          // Sim::updateParallel with a driver; threads >= 2
};

struct Path {
    TickPath tick = TickPath::Serial;
    int threads = 1;  // the sim thread included; a driver of threads - 1
    bool navigationCarry = true;  // the serial tick's, between planets

    std::string name() const
    {
        switch (tick) {
        case TickPath::Serial: return navigationCarry ? "serial" : "serial, no carry";
        case TickPath::ParallelNoDriver: return "parallel, no driver";
        case TickPath::Parallel: return "parallel, " + std::to_string(threads) + " threads";
        }
        return "?";
    }
    void applyTo(busyworld::BusyWorldOptions& o) const
    {
        o.multithreaded = tick != TickPath::Serial;
        o.threads = tick == TickPath::Parallel ? threads : 1;
        o.serialNavigationCarry = navigationCarry;
    }
};

// FNV-1a over whole messages, each led by its length.
class HashPipe : public net::MsgPipe {
public:
    std::unique_ptr<ky::WhenHandle> whenSendable(ky::Task, ky::TaskQueue&) override { return nullptr; }
    bool send(const std::vector<uint8_t>& message) override
    {
        add(uint64_t(message.size()));
        // One loop over the bytes, the hash in a local: the sanitized
        // builds compile the tests unoptimised, where a call and an
        // iterator per byte cost more than the records' writing.
        uint64_t h = hash;
        for (const uint8_t *b = message.data(), *end = b + message.size(); b != end; ++b)
            h = (h ^ *b) * 1099511628211ull;
        hash = h;
        return true;
    }
    void sendEndOfStream() override {}
    std::unique_ptr<ky::WhenHandle> whenRecvable(ky::Task, ky::TaskQueue&) override { return nullptr; }
    bool recv(std::vector<uint8_t>&) override { return false; }
    bool atEndOfStream() override { return true; }
    bool failed() override { return false; }

    void add(uint64_t v)
    {
        for (int i = 0; i < 8; ++i)
            addByte(uint8_t(v >> (8 * i)));
    }
    void addByte(uint8_t b)
    {
        hash ^= b;
        hash *= 1099511628211ull;
    }
    uint64_t hash = 14695981039346656037ull;
};

// One hash per history slot (0 for an empty slot), each over the history's
// storage record; the hash of a world is over these and its end of time.
inline std::vector<uint64_t> historyHashes(const HistoryWorld& world)
{
    std::vector<uint64_t> out(world.tableSize(), 0);
    for (uint32_t id = 0; id < world.tableSize(); ++id)
        if (const EntityHistory* h = world.history(id)) {
            // A pipe of its own per history: each record carries its schema,
            // so a history's hash does not depend on those before it.
            HashPipe bytes;
            netutil::TrelProtoPipe pipe(bytes);
            bytes.add(id);
            if (!h->saveStorage(pipe))
                bytes.add(~uint64_t(0));
            out[id] = bytes.hash;
        }
    return out;
}

// The world's hash from its histories' hashes (historyHashes of it), so a
// caller that wants both serializes each history once.
inline uint64_t storageHash(const HistoryWorld& world, const std::vector<uint64_t>& histories)
{
    HashPipe all;
    all.add(uint64_t(uint32_t(world.endOfTime)));
    // Empty slots count for nothing: a save holds no trace of them, so a
    // rebuilt table may end sooner.
    for (uint64_t h : histories)
        if (h != 0)
            all.add(h);
    return all.hash;
}

inline uint64_t storageHash(const HistoryWorld& world) { return storageHash(world, historyHashes(world)); }

// The first history id whose record differs, or -1.
inline int64_t firstDifference(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b)
{
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if ((i < a.size() ? a[i] : 0) != (i < b.size() ? b[i] : 0))
            return int64_t(i);
    return -1;
}

struct Run {
    uint64_t hash = 0;  // after the last tick
    std::vector<uint64_t> histories;  // per history, after the last tick
    // With a save: the world as saved, the rebuilt one before its first
    // tick, and the rebuilt one after the last tick.
    uint64_t savedHash = 0;
    uint64_t rebuiltHash = 0;
    std::vector<uint64_t> savedHistories, rebuiltHistories;
    uint64_t resumedHash = 0;
    std::vector<uint64_t> resumedHistories;
    // What the sim held beyond its histories, as saved and as the rebuilt
    // sim holds it before its first tick: where a restore falls short, the
    // first difference names the part and the field.
    SimResumeState savedResume, rebuiltResume;
    // The same one tick later, in both games: where the first tick after
    // the load parts them.
    SimResumeState savedNextResume, rebuiltNextResume;
    bool loaded = false;  // the save read back
    int64_t units = 0;    // placed by the busy world
};

// Plays on `w`, a busy world made from `world` (its path applied) that has
// played `done` ticks after its construction, to `ticks`: the game that never
// stopped, played once. Saves it after each of `saveAts` ticks that lies in
// [max(done, 1), ticks) (the others save nothing), rebuilds each save and
// plays the rebuilt game to the same end. One Run per entry of `saveAts`, in
// their order, each with the one game's end. `atEnd` (when set) sees the
// game that never stopped after its last tick, then each rebuilt one after
// its last (resumed true). Saving reads the game only, so one game saved at
// several ticks is the game each save alone would have saved.
inline std::vector<Run> playOn(busyworld::BusyWorld& w, const busyworld::BusyWorldOptions& world, int done,
                               int ticks, const std::vector<int>& saveAts,
                               const std::function<void(SimHarness&, bool resumed)>& atEnd = {})
{
    const auto saves = [&](int at) { return at >= std::max(done, 1) && at < ticks; };
    std::vector<Run> runs(saveAts.size());
    std::vector<std::string> bytes(saveAts.size());
    // The ticks where something is read: each save's, and the one after it.
    std::vector<int> stops;
    for (int at : saveAts)
        if (saves(at)) {
            stops.push_back(at);
            stops.push_back(at + 1);
        }
    std::sort(stops.begin(), stops.end());
    stops.erase(std::unique(stops.begin(), stops.end()), stops.end());
    int now = done;
    for (int stop : stops) {
        w.h.tick(stop - now);
        now = stop;
        for (size_t i = 0; i < saveAts.size(); ++i) {
            if (!saves(saveAts[i]))
                continue;
            Run& run = runs[i];
            if (saveAts[i] == now) {
                bytes[i] = savegame::toBytes(w.h.historyWorld());
                run.savedHistories = historyHashes(w.h.historyWorld());
                run.savedHash = storageHash(w.h.historyWorld(), run.savedHistories);
                run.savedResume = w.h.historyWorld().resumeState();
            } else if (saveAts[i] + 1 == now) {
                run.savedNextResume = w.h.historyWorld().resumeState();
            }
        }
    }
    w.h.tick(ticks - now);
    const std::vector<uint64_t> histories = historyHashes(w.h.historyWorld());
    const uint64_t hash = storageHash(w.h.historyWorld(), histories);
    for (Run& run : runs) {
        run.units = w.units;
        run.histories = histories;
        run.hash = hash;
    }
    if (atEnd)
        atEnd(w.h, false);

    for (size_t i = 0; i < saveAts.size(); ++i) {
        if (!saves(saveAts[i]))
            continue;
        Run& run = runs[i];
        const std::string& save = bytes[i];
        SimHarnessOptions o = busyworld::harnessOptions(world);
        // A server resuming a save starts with a seed of its own: the game's
        // comes from the save.
        o.seed += 1;
        o.loadHistories = [&save, &run](HistoryWorld& hw) { run.loaded = savegame::fromBytes(save, hw); };
        SimHarness rebuilt(o);
        run.rebuiltHistories = historyHashes(rebuilt.historyWorld());
        run.rebuiltHash = storageHash(rebuilt.historyWorld(), run.rebuiltHistories);
        run.rebuiltResume = rebuilt.historyWorld().resumeState();
        rebuilt.tick(1);
        run.rebuiltNextResume = rebuilt.historyWorld().resumeState();
        rebuilt.tick(ticks - saveAts[i] - 1);
        run.resumedHistories = historyHashes(rebuilt.historyWorld());
        run.resumedHash = storageHash(rebuilt.historyWorld(), run.resumedHistories);
        if (atEnd)
            atEnd(rebuilt, true);
    }
    return runs;
}

// Plays `world` along `path` for `ticks` ticks after its construction (which
// ticks world.warmUpTicks), once, saved after each of `saveAts` ticks in (0,
// ticks) as playOn saves.
inline std::vector<Run> playSaves(busyworld::BusyWorldOptions world, const Path& path, int ticks,
                                  const std::vector<int>& saveAts,
                                  const std::function<void(SimHarness&, bool resumed)>& atEnd = {})
{
    path.applyTo(world);
    if (std::any_of(saveAts.begin(), saveAts.end(), [&](int at) { return at > 0 && at < ticks; }))
        world.builderShares = false;  // not in the histories: the rebuilt game could not have them
    busyworld::BusyWorld w(world);
    return playOn(w, world, 0, ticks, saveAts, atEnd);
}

// Plays `world` along `path` for `ticks` ticks after its construction; with
// saveAt in (0, ticks), saves after saveAt of them, rebuilds and plays the
// rebuilt game to the same end. `atEnd` (when set) sees the game that never
// stopped after its last tick, then the rebuilt one after its last (resumed
// true).
inline Run play(const busyworld::BusyWorldOptions& world, const Path& path, int ticks, int saveAt = -1,
                const std::function<void(SimHarness&, bool resumed)>& atEnd = {})
{
    return std::move(playSaves(world, path, ticks, {saveAt}, atEnd).front());
}

// Where two values differ: for lists, the sizes and the first index.
template <class F> std::string where(const F&, const F&) { return ""; }
template <class E> std::string where(const std::vector<E>& a, const std::vector<E>& b)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    return " (" + std::to_string(a.size()) + " saved, " + std::to_string(b.size()) + " rebuilt, first at " +
           std::to_string(i) + ")";
}

// The first field where two records of one type differ, as "name", or "".
template <class T> std::string firstFieldDifference(const T& a, const T& b)
{
    std::string out;
    T& x = const_cast<T&>(a);
    visitFields(x, [&](const char* name, auto& field, auto&&...) {
        if (!out.empty())
            return;
        using F = std::remove_reference_t<decltype(field)>;
        const auto offset = reinterpret_cast<const char*>(&field) - reinterpret_cast<const char*>(&a);
        const F& other = *reinterpret_cast<const F*>(reinterpret_cast<const char*>(&b) + offset);
        if (!(field == other))
            out = std::string(name) + where(field, other);
    });
    return out;
}

inline std::string describe(const TaskResume& t)
{
    return ", stack " + std::to_string(t.stack) + " index " + std::to_string(t.index) + " " + t.kind;
}
template <class T> std::string describe(const T&) { return ""; }

// Where the rebuilt sim's resume state first parts from the saved one: the
// list, the entity and the field, for each list that differs; "" when they
// agree.
inline std::string firstResumeDifference(const SimResumeState& a, const SimResumeState& b)
{
    const auto lists = [](const char* what, const auto& x, const auto& y) -> std::string {
        const size_t n = std::min(x.size(), y.size());
        for (size_t i = 0; i < n; ++i)
            if (x[i].unit != y[i].unit)
                return std::string(what) + " #" + std::to_string(i) + ": entity " + std::to_string(x[i].unit) +
                       " saved, " + std::to_string(y[i].unit) + " rebuilt";
            else if (!(x[i] == y[i]))
                return std::string(what) + " of entity " + std::to_string(x[i].unit) + " (#" + std::to_string(i) +
                       describe(x[i]) + "): " + firstFieldDifference(x[i], y[i]);
        if (x.size() != y.size())
            return std::string(what) + ": " + std::to_string(x.size()) + " saved, " + std::to_string(y.size()) +
                   " rebuilt";
        return "";
    };
    // Searches are named by their planet and number.
    const auto searches = [](const std::vector<NavSearchResume>& x, const std::vector<NavSearchResume>& y) {
        for (size_t i = 0; i < std::min(x.size(), y.size()); ++i)
            if (!(x[i] == y[i]))
                return "searches #" + std::to_string(i) + " (planet " + std::to_string(x[i].planet) + ", number " +
                       std::to_string(x[i].number) + "): " + firstFieldDifference(x[i], y[i]);
        return x.size() == y.size() ? std::string()
                                    : "searches: " + std::to_string(x.size()) + " saved, " + std::to_string(y.size()) +
                                          " rebuilt";
    };
    std::string out;
    for (const std::string& d : {lists("agents", a.agents, b.agents), searches(a.searches, b.searches),
                                 lists("tasks", a.tasks, b.tasks),
                                 lists("tools", a.tools, b.tools), lists("projectiles", a.projectiles, b.projectiles),
                                 lists("bodies", a.bodies, b.bodies), lists("units", a.units, b.units)})
        if (!d.empty())
            out += (out.empty() ? "" : "; ") + d;
    if (out.empty()) {
        const std::string rest = firstFieldDifference(a, b);
        out = rest.empty() ? "" : "resume state: " + rest;
    }
    return out;
}

}  // namespace determinism
