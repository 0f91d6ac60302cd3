// StatsViewpointImpl: answers the interface's per-army statistics questions
// from a history stream of its own, "stats", which the server feeds with
// army histories only. For each question, in the order asked, it moves the
// stream to the asked time, asks the server's evaluator to catch up (an
// empty evaluator message), and when the evaluator answers it samples every
// army alive at that time into one JSON value for the asker's callback,
// which runs on the asker's task queue:
//   {"time": t, "armies": [{"name", "defeated", "total_production": {"energy",
//   "metal"}, ..., "cumulative_build_efficency"}, ...]}
//
// Every question gets exactly one answer: a question still waiting when the
// viewpoint goes (the stream or the link ended) is answered with null.
// Armies are filed by index, and indexes at or above kMaxArmyIndex are
// refused (logged); a forgotten army leaves the table. An army with a curve
// that has no keys answers null for that member.
//
// Threads: the handler side runs in the client's per-frame stream step,
// queryArmyStats on the main thread; callbacks run from their queues.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <vector>

#include "client/viewpoint/HistoryViewer.h"
#include "ky/Json.h"

class ArmyHistory;
namespace ky {
class TaskQueue;
}
namespace vorl {
class Profiler;
}

namespace client {

class StatsViewpoint {
public:
    // Answers null to the questions still waiting.
    virtual ~StatsViewpoint() = default;
    virtual void dumpTimeline(std::ostream& out) = 0;
    virtual void queryArmyStats(float time, std::function<void(ky::Json)> callback, ky::TaskQueue& queue) = 0;
};

class StatsViewpointImpl final : public StatsViewpoint, public ViewpointHandler {
public:
    // Army indexes the table takes: the sim's vision and control sets
    // address armies by index in far fewer bits.
    static constexpr uint32_t kMaxArmyIndex = 1024;

    // The profiler is the viewpoints' common argument; the statistics count
    // nothing in it.
    StatsViewpointImpl(HistoryViewer& viewer, vorl::Profiler& profiler);
    ~StatsViewpointImpl() override;
    StatsViewpointImpl(const StatsViewpointImpl&) = delete;
    StatsViewpointImpl& operator=(const StatsViewpointImpl&) = delete;

    // StatsViewpoint
    void dumpTimeline(std::ostream& out) override;
    void queryArmyStats(float time, std::function<void(ky::Json)> callback, ky::TaskQueue& queue) override;

    // ViewpointHandler
    void onHistoryUpdated(EntityHistory& history) override;
    void onHistoryForgotten(EntityHistory& history) override;
    void onEvaluatorMessage(trelproto::Reader& payload) override;
    void update(float dt, const TimescopeTime& time) override;

    HistoryViewpoint& historyViewpoint() { return *stream; }
    size_t pendingQuestions() const { return questions.size(); }
    bool waitingForAnswer() const { return waiting; }

    // The answer for one army at history time a.
    static ky::Json armyStats(const ArmyHistory& army, int32_t a);

private:
    struct Question {
        float time;
        std::function<void(ky::Json)> callback;
        ky::TaskQueue* queue;
    };


    std::unique_ptr<HistoryViewpoint> stream;
    std::vector<const ArmyHistory*> armies;  // by army index; borrowed from the stream
    std::deque<Question> questions;
    bool waiting = false;
};

}  // namespace client
