// QVEvaluator: the "timescope" viewpoint evaluator behind the client's game
// view and time scrubbing. For one viewpoint it keeps every entity of the
// history world pending, scheduled to wake when the valid range moves back
// or forward to a time, or idle until the entity changes. Each update wakes
// what the moved range has reached, triages the pending entities into those
// that must go now and those that can wait (off every camera and nothing
// critical), and sends the former so that an entity's army and planets reach
// the client before the entity itself.
//
// What an entity may send is its encode mask (by kind and by what the
// client's vision armies observe, QVEvaluatorEncodeMask.cpp); what can wait
// is decided by the view culling and critical-change tests
// (QVEvaluatorCulling.cpp), driven by the cameras of the client's evaluator
// messages.
//
// Threads: the connection's worker only, under the shared history lock (see
// ViewpointEvaluator.h). The one cross-thread input is `taskQueue`, to which
// the spec library posts change notices; it runs on the worker at the start
// of every change pass and update.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ky/BitVec.h"
#include "ky/DListItem.h"
#include "ky/Json.h"
#include "ky/Ref.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "server/history/ViewpointEvaluator.h"
#include "vorl/geometry/Frustum.h"

class EntityHistory;
template <class T> class StepCurve;
namespace vorl {
class ChangeWatcher;
class SpecLib;
}  // namespace vorl

// Over [start, end] (inclusive; kHistoryEndOfTime = open-ended) an entity's
// encode mask is the constant `mask`.
struct EncodeMaskInfo {
    int32_t start = 0;
    int32_t end = 0;
    uint64_t mask = 0;
};

// Values of one spec that the culling and critical tests read, computed on
// first use and kept until the spec library reports the spec changed.
class CachedSpecInfo {
public:
    // Each reads the spec with the watcher it is given, so that a change of
    // the spec's files resets the value.
    using RadiusFn = std::function<float(vorl::ChangeWatcher* watcher)>;
    using FlagFn = std::function<int32_t(vorl::ChangeWatcher* watcher)>;

    CachedSpecInfo(RadiusFn radiusFn, FlagFn flagFn, ky::TaskQueue& queue);
    // Cancels the watcher: no notice runs after this.
    ~CachedSpecInfo();
    CachedSpecInfo(const CachedSpecInfo&) = delete;
    CachedSpecInfo& operator=(const CachedSpecInfo&) = delete;

    float radius();   // world units
    int32_t flag();   // 1 or 0

private:
    // One watcher at a time: the one of the last computation, which resets
    // that value when its notice runs on `queue`.
    ky::Ref<vorl::ChangeWatcher> watch(float* radiusSlot, int32_t* flagSlot);

    RadiusFn radiusFn;
    FlagFn flagFn;
    ky::TaskQueue& queue;
    float radius_ = -1;  // negative: not computed
    int32_t flag_ = -1;  // negative: not computed
    ky::Ref<vorl::ChangeWatcher> watcher;
};

// The game server core (not built yet) makes it, with the stats factory
// after it, when it creates the history server.
class QVEvaluatorFactory final : public ViewpointEvaluatorFactory {
public:
    // `specLib` (may be null: every spec counts as missing) must outlive the
    // evaluators. The game configuration is kept for the evaluators; none of
    // their operations reads it yet.
    QVEvaluatorFactory(vorl::SpecLib* specLib, ky::Json gameConfig);

    std::string_view name() const override { return "timescope"; }
    std::unique_ptr<ViewpointEvaluator> create(ViewpointServer& viewpoint) override;

private:
    vorl::SpecLib* specLib;
    ky::Json gameConfig;
};

class QVEvaluator final : public ViewpointEvaluator {
public:
    // How many attach_parent links the culling test follows from one entity.
    // A loaded replay can hold a cycle; a chain cut here counts as visible.
    static constexpr int kMaxAttachDepth = 16;
    // A planet's fields after its spawn: every one, celestial_state and
    // velocity too. A client could work those two out from the orbit, but a
    // copy that held them only over its spawn's window would differ from the
    // game's own histories wherever the window later grew; they change a few
    // times a game.
    static constexpr uint64_t kPlanetFields = 0x1FFFF;

    struct TrackedEntity : ky::DListItem<TrackedEntity> {
        uint32_t id = 0;
        CachedSpecInfo* specInfo = nullptr;  // shared, owned by specInfos; null for kinds without one
        std::multimap<int32_t, TrackedEntity*>::iterator backward;  // the map's end() when not scheduled
        std::multimap<int32_t, TrackedEntity*>::iterator forward;
        bool onStack = false;  // on the send phase's dependency stack
    };

    struct TimescopeCamera {
        bool active = false;
        int32_t planetId = -1;
        ky::Frustum frustum;  // planet frame: the planet's centre is the origin
        bool horizonValid = false;
        ky::Vec3<float> eye;
        ky::Vec3<float> toCentre;  // unit vector from the eye to the planet's centre
        float eyeDistanceSq = 0;
        float horizonCos = 0;  // between toCentre and a ray grazing the occluding sphere
    };

    // Runs the first change pass: the caller holds the history lock shared.
    QVEvaluator(ViewpointServer& viewpoint, vorl::SpecLib* specLib, const ky::Json& gameConfig);
    ~QVEvaluator() override;

    // The camera message (historystream::readTimescopeCameraMessage). A
    // message that ends early, names a slot at or beyond the cameras a
    // viewpoint keeps, or carries a non-finite value throws the reader's
    // error and changes nothing.
    void processMessageEx(trelproto::Reader& r) override;
    void processHistoryChanges() override;
    void update(float dt) override;
    void setVisionBits(const ky::BitVec& bits) override;
    void historyTruncated() override { reset(); }

    // The encode mask of an entity of a kind masked by observability (a
    // feature, unit, projectile, beam, dynamic decal or audio-visual effect;
    // 0 for any other) while its stored observability codes are `codes`, for
    // a client whose vision armies are the set bits of `vision` and who holds
    // the entity by then (`held`) or not. `type` is the history's type.
    static uint64_t observedEncodeMask(uint32_t type, const ky::BitVec& codes, const ky::BitVec& vision, bool held);
    // The entity's encode mask at time t and the stretch over which it holds.
    EncodeMaskInfo calculateEncodeMaskInfo(const EntityHistory& h, int32_t t) const;
    // The same, for a client that holds the entity by then (`held`) or not.
    EncodeMaskInfo calculateEncodeMaskInfo(const EntityHistory& h, int32_t t, bool held) const;
    // No active camera can see the entity whose history `h` is (the world's
    // or the mirror) at any time of [from, to].
    bool isCulled(const TrackedEntity& record, const EntityHistory& h, int32_t from, int32_t to) const;
    // The change of `w` over [from, to] must reach the client whatever the
    // cameras show.
    bool isCritical(const TrackedEntity& record, const EntityHistory& w, const EntityHistory& v, int32_t from,
                    int32_t to) const;
    bool becomesObservable(const StepCurve<ky::BitVec>& flags, int32_t from, int32_t to) const;
    // The shared cached values of the history's spec; null for kinds without one.
    CachedSpecInfo* getSpecInfo(const EntityHistory& h);

    // For tests and statistics.
    const TrackedEntity* record(uint32_t id) const { return id < records.size() ? records[id].get() : nullptr; }
    bool isPending(uint32_t id) const { return id < records.size() && records[id] && records[id]->isLinked(); }
    size_t backwardWakeupCount() const { return backwardWakeups.size(); }
    size_t forwardWakeupCount() const { return forwardWakeups.size(); }
    bool viewCullingEnabled() const { return viewCulling; }
    const std::vector<TimescopeCamera>& cameraSlots() const { return cameras; }

private:
    using WakeupMap = std::multimap<int32_t, TrackedEntity*>;
    using EncodeIntervals = std::vector<EncodeMaskInfo>;

    void reset();
    void wake(TrackedEntity& r);
    void unschedule(TrackedEntity& r);
    void encodeIntervals(const EntityHistory& h, int32_t from, int32_t to, EncodeIntervals& out) const;
    void scheduleWakeups(TrackedEntity& r, const EntityHistory& w, int32_t from, int32_t to,
                         std::span<const EncodeMaskInfo> intervals);
    // The client's copy of `id` equals `w` for `mask` over [from, to]: its
    // mirror's mask set says so, from `from` on when the copies also agree
    // over all time after `to`. The history library marks only the fields a delta
    // wrote, so fields that never differed (empty on both sides) would
    // otherwise look missing and wake the entity on every move of the range.
    void noteClientHolds(uint32_t id, const EntityHistory& w, uint64_t mask, int32_t from, int32_t to);
    void triage(int32_t from, int32_t to);
    void send(int32_t from, int32_t to);
    // The first dependency of `y` not yet on the client, or null when all are.
    TrackedEntity* missingDependency(const EntityHistory& y, int32_t from, int32_t to);
    TrackedEntity* dependencyOfKind(uint32_t id, uint32_t type);
    bool isVisionArmy(uint32_t armyIndex) const;
    // The army index of an army entity id, or -1 when the evaluator has not seen it.
    int64_t armyIndexOf(uint32_t armyId) const;
    float radiusOf(const TrackedEntity* record, const EntityHistory& h) const;
    bool isMovingEntityCulled(const EntityHistory& h, float radius, int32_t a, int32_t b, int depth) const;
    bool isCulledAt(const TrackedEntity* record, const EntityHistory& h, int32_t from, int32_t to, int depth) const;
    void setCamera(uint32_t slot, uint32_t planetId, const std::array<float, 13>& values);

    ViewpointServer& viewpoint;
    vorl::SpecLib* specLib;
    ky::Json gameConfig;
    // Declared before specInfos: the cached values cancel their watchers
    // first, and the queue, destroyed after them, still takes their removal tasks.
    ky::ThreadSafeTaskQueue taskQueue;
    uint32_t lastChangeCount = 0;
    std::unordered_map<std::string, std::unique_ptr<CachedSpecInfo>> specInfos;  // by "<type code>:<spec id>"
    std::vector<std::unique_ptr<TrackedEntity>> records;  // by entity id; null for an empty slot
    WakeupMap backwardWakeups;  // wake when the range start reaches back to the time
    ky::DListItem<TrackedEntity> pending;  // head; oldest first
    WakeupMap forwardWakeups;   // wake when the range end reaches the time
    std::vector<TrackedEntity*> sendList;
    // Triage's encode intervals of each sendList entry, at the same index:
    // [begin, end) of sendIntervals. The send reuses them; nothing between
    // the two changes what they depend on, as only the entity's own send
    // changes whether the client holds it.
    std::vector<std::pair<uint32_t, uint32_t>> sendListIntervals;
    // And the fields that differ over its one interval, when it has one and
    // the client holds the entity (else 0).
    std::vector<uint64_t> sendListDiffering;
    EncodeIntervals sendIntervals;
    std::vector<TrackedEntity*> dependencyStack;
    std::vector<TimescopeCamera> cameras;
    bool viewCulling = true;
    ky::BitVec visionBits;
    std::unordered_map<uint32_t, uint32_t> armyIndices;  // army entity id -> army index
    EncodeIntervals scratchIntervals;
};
