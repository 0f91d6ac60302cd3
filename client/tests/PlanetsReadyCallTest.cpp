// A page's wait for a view's planets: answered once, true by the first frame
// that finds every planet of the view's world built, false when the view
// goes first; a deleted planet keeps the planets not ready. The answers go
// through a real UI bridge: a tag answered twice would log the bridge's
// "Invalid endpoint" line.
#include <gtest/gtest.h>

#include <memory>

#include "cmake/TestPaths.h"
#include "ViewWorldFixture.h"
#include "client/ui/UIBridge.h"
#include "client/view/PlanetsReadyAsyncCall.h"

namespace {

struct PlanetsReadyCall : viewworldtest::ViewWorldFixture {
    PlanetsReadyCall() : ViewWorldFixture(qvtest::sourceDir() + "/server/media/qv/specs/nav.json")
    {
        services.uiQueue = &uiQueue;
        services.clock = [] { return 100.0; };
        bridge = std::make_unique<client::UIBridge>(services);
        bridge->resize(320, 240);
        EXPECT_EQ(bridge->createPanel(ky::Json::parse(R"({"src": "coui://ui/page.html"})"), 0), 0);
    }
    // The bridge's error for a tag it no longer holds: the tag was answered.
    bool answered(uint32_t tag)
    {
        log.lines.clear();
        bridge->deliverAsyncResult(tag, nullptr);
        return log.contains("Invalid endpoint requested in async result.  Tag: " + std::to_string(tag));
    }
    bool anyInvalidTag() const { return log.contains("Invalid endpoint requested in async result"); }

    ky::ThreadSafeTaskQueue uiQueue;
    client::UIBridge::Services services;
    std::unique_ptr<client::UIBridge> bridge;
};

TEST_F(PlanetsReadyCall, AnsweredByTheFirstFrameWithEveryPlanetBuilt)
{
    const uint32_t tag = bridge->requestAsyncTag(0);
    ASSERT_NE(tag, 0u);
    view.whenPlanetsReady(bridge.get(), tag);
    view.update(0.01f);
    EXPECT_FALSE(view.arePlanetsReady()) << "no planet";
    EXPECT_EQ(view.waitingPlanetsReadyCalls(), 1u);

    client::PlanetState s;
    s.id = 5;
    s.min_ground_height = 80;
    s.max_ground_height = 120;
    auto building = std::make_unique<client::ClientPlanet>(world(), s, viewpointtest::at(0));
    view.update(0.01f);
    EXPECT_FALSE(view.arePlanetsReady()) << "still building";
    EXPECT_EQ(view.waitingPlanetsReadyCalls(), 1u);
    main.run();
    building->finishEvent().wait();
    main.run();
    EXPECT_TRUE(view.arePlanetsReady());
    log.lines.clear();
    view.update(0.01f);
    EXPECT_EQ(view.waitingPlanetsReadyCalls(), 0u);
    EXPECT_FALSE(anyInvalidTag()) << log.all();
    EXPECT_TRUE(answered(tag));

    // A planet the world deleted leaves an empty entry: not ready again.
    std::unique_ptr<client::ClientPlanet> other = finishedPlanet(6);
    EXPECT_TRUE(view.arePlanetsReady());
    other.reset();
    EXPECT_FALSE(view.arePlanetsReady());
}

TEST_F(PlanetsReadyCall, AViewThatGoesFirstAnswersFalseOnce)
{
    const uint32_t first = bridge->requestAsyncTag(0);
    const uint32_t second = bridge->requestAsyncTag(0);
    {
        client::ClientView lone{1, nullptr, nullptr, profiler, nullptr, nullptr};
        lone.whenPlanetsReady(bridge.get(), first);
        lone.whenPlanetsReady(bridge.get(), second);
        lone.update(0.01f);
        EXPECT_FALSE(lone.arePlanetsReady()) << "no client world";
        EXPECT_EQ(lone.waitingPlanetsReadyCalls(), 2u);
        log.lines.clear();
    }
    EXPECT_FALSE(anyInvalidTag()) << log.all();
    EXPECT_TRUE(answered(first));
    EXPECT_TRUE(answered(second));

    // A call answered by hand answers nothing more when it goes.
    const uint32_t third = bridge->requestAsyncTag(0);
    auto call = std::make_unique<client::ClientView::PlanetsReadyAsyncCall>(bridge.get(), third);
    call->complete(true);
    EXPECT_TRUE(call->isCompleted());
    log.lines.clear();
    call->cancel();
    call.reset();
    EXPECT_FALSE(anyInvalidTag()) << log.all();
}

}  // namespace
