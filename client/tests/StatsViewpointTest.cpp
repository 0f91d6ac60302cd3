// The statistics viewpoint over the test's stream: questions answered in the
// order asked, each after its own jump and the evaluator's answer; armies
// alive at the asked time; and exactly one answer per question, null when
// the viewpoint goes first.
#include <gtest/gtest.h>

#include <sstream>

#include "ClientLogCapture.h"
#include "ViewpointSupport.h"
#include "client/viewpoint/StatsViewpoint.h"

namespace {

using namespace viewpointtest;
using client::StatsViewpointImpl;

struct StatsHarness {
    streamtest::StreamFixture f;
    vorl::Profiler profiler;
    // Before the viewpoint: its null answers go here as it goes.
    nettest::ManualQueue answers;
    std::vector<ky::Json> answered;
    std::unique_ptr<StatsViewpointImpl> stats;

    StatsHarness()
    {
        stats = std::make_unique<StatsViewpointImpl>(*f.viewer, profiler);
        f.time(10000);
        f.frame();
        f.send(streamtest::rangeRecord(0, 10000));
        f.send(streamtest::syncRecord());  // the opening request for 0
        f.frame();
        f.requests();
    }
    void ask(float time)
    {
        stats->queryArmyStats(time, [this](ky::Json j) { answered.push_back(j); }, answers);
    }
    // Frames until the client has sent what it must; the server's end
    // answers seeks with a sync and evaluator messages with one of its own.
    // Returns the evaluator messages the client sent.
    int serve(int frames)
    {
        int evaluatorMessages = 0;
        for (int i = 0; i < frames; ++i) {
            f.frame(0);
            for (const auto& r : f.requests()) {
                if (r.op == 0)
                    f.send(streamtest::syncRecord());
                if (r.op == 2) {
                    ++evaluatorMessages;
                    f.send(streamtest::evaluatorRecord({}));
                }
            }
        }
        answers.runAll();
        return evaluatorMessages;
    }
    std::string text(size_t i) const { return answered.at(i).toString("null"); }
};

TEST(StatsViewpoint, QuestionsAreAnsweredInOrderEachAtItsOwnTime)
{
    StatsHarness h;
    auto red = fullArmy(0, 0, 0, "red");
    red->unitCount.appendStep(red.get(), kNoted, 3000, 5u);
    auto blue = fullArmy(1, 1, 0, "blue");
    auto late = fullArmy(2, 2, 4500, "late");
    auto gone = fullArmy(3, 3, 0, "gone");
    gone->setRetireTime(2000);  // retired exactly at the first asked time
    for (auto* a : {red.get(), blue.get(), late.get(), gone.get()})
        h.f.send(streamtest::spawnRecord(*a));
    h.ask(2.0f);
    h.ask(4.0f);
    h.serve(12);
    ASSERT_EQ(h.answered.size(), 2u);
    const ky::Json first = h.answered[0];
    EXPECT_EQ(first.get("time").toNumber(-1), 2.0);
    ASSERT_EQ(first.get("armies").size(), 3u) << h.text(0);
    EXPECT_EQ(first.get("armies").at(0).get("name").toString(), "red");
    EXPECT_EQ(first.get("armies").at(0).get("unit_count").toNumber(-1), 1);
    EXPECT_EQ(first.get("armies").at(2).get("name").toString(), "gone");
    const ky::Json second = h.answered[1];
    EXPECT_EQ(second.get("time").toNumber(-1), 4.0);
    ASSERT_EQ(second.get("armies").size(), 2u) << h.text(1) << ": gone retired, late not spawned";
    EXPECT_EQ(second.get("armies").at(0).get("unit_count").toNumber(-1), 5);
    for (const char* member : {"defeated", "total_production", "current_resources", "commands_given",
                               "cumulative_build_efficency"})
        EXPECT_FALSE(second.get("armies").at(0).get(member).isNull()) << member;
    EXPECT_EQ(second.get("armies").at(0).get("total_storage").get("metal").toNumber(-1), 0);
}

TEST(StatsViewpoint, AQuestionForTheStreamsOwnTimeAsksTheServerWithoutAJump)
{
    StatsHarness h;
    h.ask(0.0f);
    h.f.frame(0);
    const auto sent = h.f.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].op, 2) << "the evaluator message, in the same frame";
    EXPECT_TRUE(sent[0].payload.empty());
    EXPECT_TRUE(h.stats->waitingForAnswer());
}

TEST(StatsViewpoint, ForgottenArmiesLeaveTheTableAndIndexesAreBounded)
{
    StatsHarness h;
    ClientLogCapture log;
    auto red = fullArmy(0, 0, 0, "red");
    auto far = fullArmy(1, StatsViewpointImpl::kMaxArmyIndex, 0, "far");
    h.f.send(streamtest::spawnRecord(*red));
    h.f.send(streamtest::spawnRecord(*far));
    h.f.send(streamtest::forgetRecord(0));
    h.ask(0.0f);
    h.serve(4);
    ASSERT_EQ(h.answered.size(), 1u);
    EXPECT_EQ(h.answered[0].get("armies").size(), 0u) << h.text(0);
    EXPECT_TRUE(log.contains("army index 1024 of entity 1 is refused"));
}

TEST(StatsViewpoint, QuestionsStillWaitingWhenItGoesAreAnsweredNull)
{
    StatsHarness h;
    h.ask(1.0f);
    h.ask(2.0f);
    h.f.frame(0);
    h.stats.reset();
    h.answers.runAll();
    ASSERT_EQ(h.answered.size(), 2u);
    EXPECT_TRUE(h.answered[0].isNull());
    EXPECT_TRUE(h.answered[1].isNull());
}

TEST(StatsViewpoint, ArmyStatsOfACurveWithoutKeysAreNull)
{
    ArmyHistory bare(nullptr, 0, 0, "bare", 0, 0, 0, "");
    const ky::Json j = StatsViewpointImpl::armyStats(bare, 100);
    EXPECT_EQ(j.get("name").toString(), "bare");
    EXPECT_TRUE(j.get("unit_count").isNull());
    EXPECT_TRUE(j.get("current_resources").isNull());
}

}  // namespace
