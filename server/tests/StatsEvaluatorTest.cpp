// The statistics evaluator over a small world of armies: which fields each
// army gets by vision, the answer to evaluator messages, where an update
// resumes after a refusal, and armies outside the valid range.
#include <gtest/gtest.h>

#include "server/history/StatsEvaluator.h"
#include "server/tests/EvaluatorTestSupport.h"

using evaltest::SentRecord;

namespace {

constexpr uint64_t kUnitCountBit = 1ull << 10;
constexpr uint64_t kDefeatedBit = 1ull << 23;

struct StatsFixture {
    evaltest::OwningWorld w;
    ArmyHistory& a0 = w.addArmy(0);
    ArmyHistory& a1 = w.addArmy(1);
    ArmyHistory& a2 = w.addArmy(2);
    evaltest::TestViewpoint vp{w.world};

    StatsFixture()
    {
        w.world.endOfTime = 5000;
        for (ArmyHistory* a : {&a0, &a1, &a2}) {
            a->unitCount.appendStep(a, kUnitCountBit, 0, 1u);
            a->defeated.appendStep(a, kDefeatedBit, 0, false);
        }
        vp.rangeStart = 0;
        vp.rangeEnd = 1000;
    }
};

ky::BitVec bits(std::initializer_list<int> set)
{
    ky::BitVec b;
    for (int i : set) {
        b.reserveWords(i / 32 + 1);
        b.words()[i / 32] |= 1u << (i % 32);
    }
    return b;
}

}  // namespace

TEST(StatsEvaluatorTest, VisionDecidesTheFieldsAfterTheSpawn)
{
    StatsFixture f;
    StatsEvaluator ev(f.vp);
    ev.setVisionBits(bits({1}));
    ev.update(0.03125f);
    // Spawns carry every field, whatever was asked.
    ASSERT_EQ(f.vp.sent.size(), 3u);
    for (const auto& r : f.vp.sent) {
        EXPECT_EQ(r.kind, SentRecord::Spawn);
        EXPECT_NE(r.mask & kUnitCountBit, 0u);
        EXPECT_EQ(r.asked, r.id == f.a1.id() ? StatsEvaluator::kSeenArmyMask : StatsEvaluator::kUnseenArmyMask);
    }
    EXPECT_EQ(f.vp.flushes, 1);

    // New counts and a defeat for both: the unseen army hears of the defeat only.
    for (ArmyHistory* a : {&f.a0, &f.a1}) {
        a->unitCount.appendStep(a, kUnitCountBit, 500, 7u);
        a->defeated.appendStep(a, kDefeatedBit, 600, true);
    }
    f.vp.sent.clear();
    ev.update(0.03125f);
    ASSERT_EQ(f.vp.sent.size(), 2u);
    for (const auto& r : f.vp.sent) {
        EXPECT_EQ(r.kind, SentRecord::Update);
        EXPECT_EQ(r.mask, r.id == f.a1.id() ? kUnitCountBit | kDefeatedBit : kDefeatedBit) << "army " << r.id;
    }

    // Nothing changed: nothing is sent, and the packer is still flushed.
    f.vp.sent.clear();
    ev.update(0.03125f);
    EXPECT_TRUE(f.vp.sent.empty());
    EXPECT_EQ(f.vp.flushes, 3);
}

TEST(StatsEvaluatorTest, AnyMessageIsAnsweredOnceWithAnEmptyOne)
{
    StatsFixture f;
    StatsEvaluator ev(f.vp);
    const uint8_t payload[] = {9, 9, 9};
    trelproto::Reader r(payload, sizeof payload);
    ev.processMessageEx(r);
    ev.processMessageEx(r);
    ev.update(0);
    ev.update(0);
    int answers = 0;
    for (const auto& rec : f.vp.sent)
        if (rec.kind == SentRecord::Evaluator) {
            ++answers;
            EXPECT_EQ(rec.bytes, std::vector<uint8_t>{5});
        }
    EXPECT_EQ(answers, 1);
    // The answer follows the armies of the same update.
    EXPECT_EQ(f.vp.sent.back().kind, SentRecord::Evaluator);
}

TEST(StatsEvaluatorTest, ARefusedArmyIsServedFirstNextTime)
{
    StatsFixture f;
    StatsEvaluator ev(f.vp);
    const uint8_t payload[] = {0};
    trelproto::Reader r(payload, 1);
    ev.processMessageEx(r);

    f.vp.acceptBudget = 1;  // the second army is refused
    ev.update(0);
    EXPECT_EQ(f.vp.sentIds(), (std::vector<uint32_t>{f.a0.id()}));
    EXPECT_EQ(f.vp.flushes, 0);  // an update cut short neither answers nor flushes

    f.vp.acceptBudget = -1;
    ev.update(0);
    ASSERT_EQ(f.vp.sent.size(), 4u);
    EXPECT_EQ(f.vp.sent[1].id, f.a1.id());
    EXPECT_EQ(f.vp.sent[2].id, f.a2.id());
    EXPECT_EQ(f.vp.sent[3].kind, SentRecord::Evaluator);

    // The cursor went on from the refused army: a later army goes out first
    // when all have news again.
    f.vp.sent.clear();
    for (ArmyHistory* a : {&f.a0, &f.a1, &f.a2})
        a->defeated.appendStep(a, kDefeatedBit, 100, true);
    f.vp.acceptBudget = 1;
    ev.update(0);
    EXPECT_EQ(f.vp.sentIds(), (std::vector<uint32_t>{f.a1.id()}));
}

TEST(StatsEvaluatorTest, ArmiesOutsideTheRangeWaitForIt)
{
    StatsFixture f;
    ArmyHistory& late = f.w.addArmy(3, 2500);
    late.unitCount.appendStep(&late, kUnitCountBit, 2500, 1u);
    StatsEvaluator ev(f.vp);
    ev.update(0);
    EXPECT_EQ(f.vp.sent.size(), 3u);
    EXPECT_FALSE(f.vp.isSpawned(late.id()));

    f.vp.rangeEnd = 3000;
    f.vp.sent.clear();
    ev.update(0);
    EXPECT_EQ(f.vp.sentIds(), (std::vector<uint32_t>{late.id()}));

    // An empty range (start after end) sends nothing at all.
    f.vp.rangeStart = 4000;
    late.unitCount.appendStep(&late, kUnitCountBit, 2600, 2u);
    f.vp.sent.clear();
    ev.update(0);
    EXPECT_TRUE(f.vp.sent.empty());
}

TEST(StatsEvaluatorTest, ArmiesArrivingLaterAndDamagedIndicesAreTakenOrSkipped)
{
    StatsFixture f;
    StatsEvaluator ev(f.vp);
    // A history loaded from a damaged replay: an index far beyond any army
    // count must not size the table.
    f.w.addArmy(0x7FFFFFFF);
    ArmyHistory& fresh = f.w.addArmy(3);
    ev.processHistoryChanges();
    ev.update(0);
    std::vector<uint32_t> ids = f.vp.sentIds();
    EXPECT_EQ(ids, (std::vector<uint32_t>{f.a0.id(), f.a1.id(), f.a2.id(), fresh.id()}));
}
