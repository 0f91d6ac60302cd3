/*
 * Works through queued questions one at a time over a single history stream. queryArmyStats only
 * files a question; update brings the stream to the front question's time and sends the evaluator
 * message; onEvaluatorMessage then samples the army table, answers that question and frees the way
 * for the next. The waiting flag links the last two, so one message at most is outstanding. The
 * table itself is kept by onHistoryUpdated and onHistoryForgotten, and its pointers hold only
 * while the stream keeps those histories.
 */
#include "client/viewpoint/StatsViewpoint.h"

#include <cmath>

#include "history/ArmyHistory.h"
#include "history/EntityHistoryFactory.h"
#include "history/HistoryWorld.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "ky/TaskQueue.h"

namespace client {

namespace {

ky::Json resources(const ResourcesMessage& r)
{
    ky::Json o = ky::Json::makeObject();
    o.set("energy", ky::Json(double(r.energy)));
    o.set("metal", ky::Json(double(r.metal)));
    return o;
}

// The converter runs only for a curve that has keys, so it never has to handle a missing value.
// The time a is in history units, not seconds.
template <class C, class F> ky::Json sampled(const C& curve, int32_t a, F&& toJson)
{
    if (curve.empty())
        return ky::Json();  // nothing to sample: null rather than a made-up value
    return toJson(curve.sample(a));
}

ky::Json number(uint32_t v) { return ky::Json(double(v)); }

}  // namespace

StatsViewpointImpl::StatsViewpointImpl(HistoryViewer& viewer, vorl::Profiler&)
    : stream(viewer.openViewpoint(*this, "stats", 0.0f, 0.0f))
{
}

StatsViewpointImpl::~StatsViewpointImpl()
{
    // Every question gets its one answer: those still waiting get null.
    for (Question& q : questions)
        q.queue->enqueue([callback = std::move(q.callback)] { callback(ky::Json()); });
    questions.clear();
    // The borrowed pointers go before the stream they were borrowed from.
    armies.clear();
    stream.reset();
}

void StatsViewpointImpl::dumpTimeline(std::ostream& out)
{
    const HistoryViewer* v = stream->getViewer();
    if (v) {
        HistoryWorld::dumpTimeline(v->historyFactory(), stream->historyWorld(), out);
    } else {
        // With no viewer there is no factory to borrow, so a local one serves for this dump.
        QVEntityHistoryFactory factory;
        HistoryWorld::dumpTimeline(factory, stream->historyWorld(), out);
    }
}

// Sends nothing itself; update picks the question up in a later step. The queue is kept by
// address, so it must stay alive until the answer has been enqueued, which may be as late as the
// destructor.
void StatsViewpointImpl::queryArmyStats(float time, std::function<void(ky::Json)> callback, ky::TaskQueue& queue)
{
    questions.push_back({time, std::move(callback), &queue});
}

void StatsViewpointImpl::onHistoryUpdated(EntityHistory& history)
{
    if (history.type() != ArmyHistory::kType)
        return;
    const auto& army = static_cast<const ArmyHistory&>(history);
    // Checked before the resize, so a bad index cannot blow up the table: 1023 is the highest
    // taken and grows it to 1024 slots.
    if (army.index >= kMaxArmyIndex) {
        KY_LOG(Error) << "StatsViewpointImpl: army index " << army.index << " of entity " << army.id()
                      << " is refused: indexes stop below " << kMaxArmyIndex;
        return;
    }
    // Skipped indexes become null slots: index 5 arriving in an empty table makes six slots, the
    // first five null. Readers of the table must expect nulls.
    if (army.index >= armies.size())
        armies.resize(size_t(army.index) + 1, nullptr);
    armies[army.index] = &army;
}

// Matches by address, not by index, so when a newer history has already taken over the slot,
// forgetting the older one leaves the newer in place.
void StatsViewpointImpl::onHistoryForgotten(EntityHistory& history)
{
    // The table borrows the stream's histories: a forgotten army leaves it.
    for (const ArmyHistory*& entry : armies)
        if (entry == &history)
            entry = nullptr;
}

void StatsViewpointImpl::update(float, const TimescopeTime& time)
{
    static const uint32_t zone = probe::registerZoneName("StatsViewpointImpl::update");
    probe::ScopedZone scope(zone);
    // The check on unitsPerSecond also protects the division below.
    if (waiting || stream->requestPending || stream->awaitingSync || questions.empty() || time.unitsPerSecond <= 0)
        return;
    const float t = questions.front().time;
    // Close enough means within half a history unit. At 10 units per second that is 0.05 s, so for
    // a question at 12.00 a stream at 11.96 will do and one at 11.90 has to be moved.
    if (std::fabs(time.time - t) > 0.5f / float(time.unitsPerSecond)) {
        // A time the server has not reached yet is asked for once it has.
        const HistoryViewer* v = stream->getViewer();
        // Only the front question is looked at, so one about the future also holds back those
        // queued behind it.
        if (v && t > v->currentTime())
            return;
        // Speed 0 keeps the stream from playing on past the asked time, and requestPending makes
        // the guard above hold until the request has been dealt with.
        stream->requestedTime = t;
        stream->requestedSpeed = 0;
        stream->requestPending = true;
        stream->live = false;
        return;
    }
    // A send that fails leaves waiting false and the question at the front, so the next update
    // tries again.
    if (stream->sendEvaluatorMessage({}))
        waiting = true;
}

ky::Json StatsViewpointImpl::armyStats(const ArmyHistory& h, int32_t a)
{
    ky::Json o = ky::Json::makeObject();
    auto res = [](const ResourcesMessage& r) { return resources(r); };
    o.set("name", ky::Json(h.name));
    o.set("defeated", sampled(h.defeated, a, [](bool b) { return ky::Json(b); }));
    o.set("total_production", sampled(h.totalProduction, a, res));
    o.set("total_demand", sampled(h.totalDemand, a, res));
    o.set("net_production", sampled(h.netProduction, a, res));
    o.set("current_resources", sampled(h.currentResources, a, res));
    o.set("total_storage", sampled(h.totalStorage, a, res));
    o.set("total_army_metal", sampled(h.totalArmyMetal, a, number));
    o.set("mobile_army_count", sampled(h.mobileArmyCount, a, number));
    o.set("fabber_army_count", sampled(h.fabberArmyCount, a, number));
    o.set("factory_army_count", sampled(h.factoryArmyCount, a, number));
    o.set("unit_count", sampled(h.unitCount, a, number));
    o.set("units_created", sampled(h.unitsCreated, a, number));
    o.set("units_lost", sampled(h.unitsLost, a, number));
    o.set("enemy_units_destroyed", sampled(h.enemyUnitsDestroyed, a, number));
    o.set("enemy_commanders_destroyed", sampled(h.enemyCommandersDestroyed, a, number));
    o.set("metal_lost", sampled(h.metalLost, a, number));
    o.set("enemy_metal_destroyed", sampled(h.enemyMetalDestroyed, a, number));
    o.set("total_combat_units_in_combat", sampled(h.totalCombatUnitsInCombat, a, number));
    o.set("commands_given", sampled(h.commandsGiven, a, number));
    o.set("cumulative_production", sampled(h.cumulativeProduction, a, res));
    o.set("cumulative_demand", sampled(h.cumulativeDemand, a, res));
    // The key's spelling is part of the JSON that askers read.
    o.set("cumulative_build_efficency", sampled(h.cumulativeBuildEfficency, a, [](float f) { return ky::Json(double(f)); }));
    return o;
}

// The payload is not read: the arrival of the message is the signal that the histories can be
// sampled.
void StatsViewpointImpl::onEvaluatorMessage(trelproto::Reader&)
{
    waiting = false;
    if (questions.empty())
        return;
    Question q = std::move(questions.front());
    questions.pop_front();
    const TimescopeTime& ts = stream->getTimescope();
    const double units = std::round(double(ts.timeUnits));
    // Clamped before the cast, since converting a double outside the int32_t range is undefined:
    // 12.6 has become 13, -3 gives 0 and 3e9 gives INT32_MAX.
    const int32_t a = units >= double(INT32_MAX) ? INT32_MAX : units <= 0 ? 0 : int32_t(units);
    ky::Json answer = ky::Json::makeObject();
    answer.set("time", ky::Json(double(q.time)));
    ky::Json list = ky::Json::makeArray();
    for (const ArmyHistory* army : armies) {
        // Both ends count as alive: an army spawned at 100 and retired at 250 is listed at 100 and
        // at 250, but not at 99 or 251. A retire time of -1 means not retired. Skipped slots leave
        // no gap, so a position in the list is not an army index.
        if (!army || army->spawnTime() > a || (army->retireTime() != -1 && army->retireTime() < a))
            continue;
        list.push_back(armyStats(*army, a));
    }
    answer.set("armies", list);
    q.queue->enqueue([callback = std::move(q.callback), answer] { callback(answer); });
}

}  // namespace client
