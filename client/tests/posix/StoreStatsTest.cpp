// The "tally." calls on a panel's view over the scripted store: reads and
// writes before and after the player's values load, and saves merged while
// a store is in flight, as the page sees their results.
#include <gtest/gtest.h>

#include <string>

#include "OnlineFixture.h"
#include "client/online/ScriptedStore.h"
#include "client/online/StoreStats.h"

namespace {

using client::test::OnlineFixture;

class StoreStats : public OnlineFixture {
protected:
    void SetUp() override
    {
        runningUnderSteam = true;
        makeStore = [this] {
            auto s = std::make_unique<client::ScriptedStore>();
            s->statsReceivedResult = 2;  // the values asked for at start do not come
            s->intStats = {{"wins", 5}};
            s->floatStats = {{"hours", 1.0f}};
            store = s.get();
            return std::unique_ptr<client::StoreLayer>(std::move(s));
        };
        OnlineFixture::SetUp();
        if (HasFatalFailure())
            return;
        services->getStats().bind(*panel->view, int64_t(panel->id));
    }
    std::string plain(const std::string& binding, const std::string& args)
    {
        return callPlain(binding, args).toString("(null)");
    }
    ky::Json resultOf(double tag)
    {
        ky::Json found;
        runUntil([&] {
            for (const ky::Json& r : results())
                if (r.get("tag").toNumber() == tag) {
                    found = r;
                    return true;
                }
            return false;
        });
        return found;
    }
    client::ScriptedStore* store = nullptr;
};

TEST_F(StoreStats, ValuesLoadThenWritesCountAndSavesMergeWhileOneIsInFlight)
{
    // Not loaded: reads are empty, writes refused, a save has no store.
    ASSERT_TRUE(runUntil([&] { return store->statsRequests == 1 && store->queuedCallbacks() == 0; }));
    EXPECT_EQ(plain("tally.getStatInt", "'wins'"), "");
    EXPECT_EQ(plain("tally.setStatInt", "'wins', 6"), "false");
    const ky::Json early = resultOf(callPlain("tally.save", "").toNumber());
    EXPECT_EQ(early.toString(), R"({"tag":)" + std::to_string(int(early.get("tag").toNumber())) +
                                    R"(,"result":"novendorclient","code":3})");
    EXPECT_TRUE(log.contains("RequestStats failed: 2"));

    store->statsReceivedResult = client::kStoreResultOk;
    const ky::Json loaded = resultOf(callPlain("tally.refresh", "").toNumber());
    EXPECT_TRUE(loaded.get("success").toBool(false));
    EXPECT_EQ(loaded.get("result").toString(), "success");
    EXPECT_EQ(plain("tally.getStatInt", "'wins'"), "5");
    EXPECT_EQ(plain("tally.getStatInt", "'losses'"), "");
    // Nothing written yet: clean, and a success.
    const ky::Json clean = resultOf(callPlain("tally.save", "").toNumber());
    EXPECT_TRUE(clean.get("success").toBool(false));
    EXPECT_EQ(clean.get("result").toString(), "clean");
    EXPECT_EQ(clean.get("code").toNumber(), 4);
    EXPECT_EQ(store->storeRequests, 0);

    EXPECT_EQ(plain("tally.incStatFloat", "'hours', 0.5"), "1.5");
    EXPECT_EQ(services->getStats().getChangeCount(), 1u);
    // One store in flight; a write and two more saves wait for one more.
    pumpStore = false;
    const double first = callPlain("tally.save", "").toNumber();
    EXPECT_EQ(plain("tally.incStatInt", "'wins', 2"), "7");
    const double second = callPlain("tally.save", "").toNumber();
    const double third = callPlain("tally.save", "").toNumber();
    EXPECT_EQ(services->getStats().getSaveState(), 2);
    EXPECT_EQ(store->storeRequests, 1);
    pumpStore = true;
    for (double tag : {first, second, third}) {
        const ky::Json r = resultOf(tag);
        EXPECT_TRUE(r.get("success").toBool(false)) << r.toString("null");
        EXPECT_EQ(r.get("result").toString(), "success");
    }
    EXPECT_EQ(store->storeRequests, 2);
    EXPECT_EQ(services->getStats().getSaveState(), 0);

    // A store answer for another game changes nothing; a bad value is "badstat".
    client::StoreCallbackData other;
    other.id = client::kUserStatsStoredId;
    other.gameId = 999;
    store->queueCallback(other);
    ASSERT_TRUE(runUntil([&] { return store->queuedCallbacks() == 0; }));
    EXPECT_FALSE(log.contains("received unexpected save result"));
    EXPECT_EQ(plain("tally.setAchievement", "'FIRST'"), "true");
    store->statsStoredResult = client::kStoreResultInvalidParam;
    const ky::Json bad = resultOf(callPlain("tally.save", "").toNumber());
    EXPECT_EQ(bad.get("result").toString(), "badstat");
    EXPECT_FALSE(bad.has("success"));
    EXPECT_EQ(plain("tally.clear", "true"), "true");
    EXPECT_TRUE(store->achievements.empty());
    EXPECT_EQ(services->getStats().getChangeCount(), 4u);
}

TEST_F(StoreStats, ARebindDropsTheResultsStillDueToTheOldBinder)
{
    store->statsReceivedResult = client::kStoreResultOk;
    pumpStore = false;
    const double tag = callPlain("tally.refresh", "").toNumber();
    services->getStats().bind(*panel->view, int64_t(panel->id));
    pumpStore = true;
    const double later = callPlain("tally.refresh", "").toNumber();
    resultOf(later);
    for (const ky::Json& r : results())
        EXPECT_NE(r.get("tag").toNumber(), tag);
}

}  // namespace
