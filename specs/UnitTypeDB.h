// UnitTypeDB: the unit specs of a unit list file sorted by unit type, and
// the unit-type expressions over them ("Fabber - Commander",
// "Structure & (Nuke | NukeDefense)"), evaluated once per text and cached.
// The sim owns one database without a list, refilled from one database per
// list file; the sim, orders, unit tasks, weapons and the AI ask it on the
// sim thread and the AI's workers, and reloads run on the list database's
// task queue when its files change.
//
// Expressions: names (unit types, optional "UNITTYPE_" prefix, any case),
// `(` `)` groups, `&` intersection and `-` difference with the term to their
// right, operands side by side for union, and `|` union of the lowest
// precedence; strictly left to right. Only spaces separate. Faults are
// logged at ERROR and give the empty set, which is cached like any result.
//
// Locking and lifetime. One recursive lock is taken by every public
// operation; an evaluation holds it throughout and its per-type lookups take
// it again. Answers are references that callers read without the lock, so
// the sets they point into must neither move nor change while anyone may
// still hold them:
//   - Everything a reset, reload or addUnitSpecs would change lives in one
//     State: the index, the per-type sets, the all-specs set, the empty set
//     and the expression cache. A published State's sets are never written
//     again; only its cache grows (node-based map, so existing entries stay
//     put) and its index may append through membership tests (own mutex).
//   - reset publishes a fresh empty State; a reload builds the next State on
//     the side without the lock, while the spec library loads, and publishes
//     it whole at the end; addUnitSpecs builds a copy with the other
//     database's specs added and publishes that. Nobody sees a half-built
//     State, so nothing is cached from one: a cache belongs to its State and
//     so to the generation that published it.
//   - A State that has been replaced is retired, not freed at once: a
//     reference taken from it (on any thread) keeps reading the old answer
//     until the owner calls releaseRetired at a point where no reader can
//     still hold one (the sim: its update-queue phase, between ticks, where
//     reloads are published and nothing else reads). Copies of sets need no
//     such point: they share their State's index and keep it alive.
//   - The generation goes up at every publish; holders compare it with the
//     value they stored to learn that their answers are old.
// Destruction cancels the change watcher first, so no reload starts after.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "specs/UnitSpecSet.h"
#include "specs/UnitType.h"

class UnitSpec;

namespace ky {
class TaskQueue;
}

namespace vorl {
class ChangeWatcher;
class SpecLib;
}  // namespace vorl

class UnitTypeDB {
public:
    // An empty path: no list; the database stays empty until addUnitSpecs.
    // Otherwise the list is loaded before the constructor returns. `queue`
    // runs the reload when a file of the list or its specs changes.
    UnitTypeDB(vorl::SpecLib& lib, ky::StringRange unitListPath, ky::TaskQueue& queue);
    ~UnitTypeDB();
    UnitTypeDB(const UnitTypeDB&) = delete;
    UnitTypeDB& operator=(const UnitTypeDB&) = delete;

    // Empties the database (generation + 1) and, with a list path, arms a new
    // change watcher whose callback reloads on the task queue.
    void reset();
    // reset, then loads the list and its unit specs; generation + 1 again
    // once the list has loaded.
    void reloadUnitSpecs();
    // Adds every spec of the other database, keeping the positions of specs
    // already present; clears the cache; generation + 1.
    void addUnitSpecs(UnitTypeDB& other);

    // The specs carrying `type`; the empty set when none does.
    const UnitSpecSet& getSpecsOfType(uint8_t type);
    // The specs the expression selects; the same object for the same text
    // until the next publish (see above).
    const UnitSpecSet& evalExpressionCached(ky::StringRange text);
    // Every spec registered through a reload or addUnitSpecs.
    UnitSpecSet allSpecs();

    // Frees the States replaced since the last call. References from
    // getSpecsOfType and evalExpressionCached taken before their State was
    // replaced must no longer be in use; copies of sets stay valid.
    void releaseRetired();
    size_t retiredStateCount();

    std::atomic<int64_t> generation{0};

private:
    // 64-bit FNV-1a over the text's bytes; transparent, so that a hit
    // looks the text up without copying it into a key.
    struct KeyHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const;
    };
    struct State {
        State();
        // A copy over its own index, with an empty cache.
        explicit State(const State& other);

        std::shared_ptr<UnitSpecIndex> index;  // shared with every set over it, copies included
        std::unordered_map<uint8_t, UnitSpecSet> perType;
        std::unordered_map<std::string, UnitSpecSet, KeyHash, std::equal_to<>> cache;
        UnitSpecSet empty;
        UnitSpecSet all;

        void registerSpec(const UnitSpec* spec);
        void resetCache();
    };

    // With the lock held: `next` becomes current, the current one retires.
    void publishLocked(std::unique_ptr<State> next);

    // The evaluator; the lock is held. Each reader advances `text`.
    UnitSpecSet evalExpression(ky::StringRange text);
    UnitSpecSet readOr(ky::StringRange& text);
    UnitSpecSet readParen(ky::StringRange& text);
    UnitSpecSet readTerm(ky::StringRange& text);
    UnitSpecSet readToken(ky::StringRange& text);

    // Groups nest at most this deep; deeper texts evaluate to the empty set.
    static constexpr int kMaxGroupDepth = 256;
    int groupDepth = 0;    // of the evaluation running under the lock
    bool tooDeep = false;  // the running evaluation passed kMaxGroupDepth

    vorl::SpecLib& lib;
    ky::TaskQueue& queue;
    std::recursive_mutex lock;
    std::string unitListPath;
    std::unique_ptr<State> current;
    std::vector<std::unique_ptr<State>> retired;
    ky::Ref<vorl::ChangeWatcher> watcher;
};
