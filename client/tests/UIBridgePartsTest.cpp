// The UI bridge's own bookkeeping, without a browser: fit placement, fit
// names, rectangles, the panel tree (ids, z, names), asynchronous tags, the
// queues of panels that are not ready, the prologue, and sends from other
// threads. Panels here have no page (no host), so nothing is drawn.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "client/ui/UIBridge.h"
#include "ky/Json.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/tests/LogCapture.h"

namespace {

using client::UIBridge;
using Panel = client::UIBridge::Panel;

class UIBridgeParts : public ::testing::Test {
protected:
    UIBridgeParts()
    {
        UIBridge::Services s;
        s.uiQueue = &queue;
        s.clock = [this] { return seconds; };
        bridge = std::make_unique<UIBridge>(s);
        bridge->resize(1000, 800);
    }
    int64_t create(const std::string& json, uint64_t parent) { return bridge->createPanel(ky::Json::parse(json), parent); }

    double seconds = 100;
    ky::ThreadSafeTaskQueue queue;
    vorl::test::LogCapture log;
    std::unique_ptr<UIBridge> bridge;
};

TEST(UIBridgeFit, ContentIsPlacedByItsModeInsideTheRectangle)
{
    // 100 x 50 pixels of content in (0, 0)-(400, 300), y up.
    struct Case {
        const char* name;
        int32_t mode;
        Panel::PixelRect placed;
    };
    const Case kCases[] = {
        {"stretch", 0, {0, 0, 400, 300}},          {"dock-bottom-left", 1, {0, 0, 100, 50}},
        {"dock-bottom", 2, {150, 0, 250, 50}},     {"dock-bottom-width", 3, {0, 0, 400, 50}},
        {"dock-bottom-right", 4, {300, 0, 400, 50}}, {"dock-left", 5, {0, 125, 100, 175}},
        {"dock-left-height", 6, {0, 0, 100, 300}}, {"dock", 7, {150, 125, 250, 175}},
        {"dock-right", 8, {300, 125, 400, 175}},   {"dock-right-height", 9, {300, 0, 400, 300}},
        {"dock-top-left", 10, {0, 250, 100, 300}}, {"dock-top", 11, {150, 250, 250, 300}},
        {"dock-top-width", 12, {0, 250, 400, 300}}, {"dock-top-right", 13, {300, 250, 400, 300}},
    };
    const Panel::PixelRect rect{0, 0, 400, 300};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Panel::parseFitMode(c.name), c.mode);
        const Panel::PixelRect r = Panel::fitPlacement(c.mode, rect, 100, 50, true);
        EXPECT_EQ(r.x0, c.placed.x0);
        EXPECT_EQ(r.y0, c.placed.y0);
        EXPECT_EQ(r.x1, c.placed.x1);
        EXPECT_EQ(r.y1, c.placed.y1);
        // No surface, content of the rectangle's own size, or a degenerate
        // rectangle: the rectangle unchanged.
        const Panel::PixelRect none = Panel::fitPlacement(c.mode, rect, 100, 50, false);
        EXPECT_EQ(none.x1, 400);
        EXPECT_EQ(none.y1, 300);
        const Panel::PixelRect same = Panel::fitPlacement(c.mode, rect, 400, 300, true);
        EXPECT_EQ(same.x0, 0);
        EXPECT_EQ(same.y1, 300);
        const Panel::PixelRect flat = Panel::fitPlacement(c.mode, {10, 20, 10, 300}, 100, 50, true);
        EXPECT_EQ(flat.x0, 10);
        EXPECT_EQ(flat.x1, 10);
    }
    // Names are read case-insensitively; any other name stretches.
    EXPECT_EQ(Panel::parseFitMode("Dock-Top-RIGHT"), 13);
    EXPECT_EQ(Panel::parseFitMode("docked"), 0);
    EXPECT_EQ(Panel::parseFitMode(""), 0);
}

TEST(UIBridgeFit, RectanglesDefaultToTheWholeParentAndTakeWidthOverRight)
{
    struct Case {
        const char* json;
        Panel::Rect rect;
    };
    const Case kCases[] = {
        {"{}", {0, 0, 1, 1}},
        {R"({"left": 0.25, "top": 0.5})", {0.25f, 0.5f, 1, 1}},
        {R"({"left": 0.25, "width": 0.5, "right": 0.9})", {0.25f, 0, 0.75f, 1}},
        {R"({"top": 0.1, "height": 0.2, "bottom": 0.9})", {0, 0.1f, 1, 0.3f}},
        {R"({"right": 0.5, "bottom": 0.25})", {0, 0, 0.5f, 0.25f}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.json);
        const Panel::Rect r = Panel::readRect(ky::Json::parse(c.json));
        EXPECT_FLOAT_EQ(r.left, c.rect.left);
        EXPECT_FLOAT_EQ(r.top, c.rect.top);
        EXPECT_FLOAT_EQ(r.right, c.rect.right);
        EXPECT_FLOAT_EQ(r.bottom, c.rect.bottom);
    }
}

TEST_F(UIBridgeParts, PanelsNestWithTheirDefaultsIdsAndDepths)
{
    // The first panel is the root, id 0, filling the window.
    ASSERT_EQ(create(R"({"name": "main", "zIndex": 5})", 0), 0);
    const Panel& root = *bridge->getPanel(0);
    EXPECT_TRUE(root.isRoot());
    EXPECT_TRUE(root.visible);
    EXPECT_FALSE(root.noInput);
    EXPECT_FALSE(root.layoutOnly);
    EXPECT_EQ(root.fitMode, 0);
    EXPECT_EQ(root.pixelWidth, 1000);
    EXPECT_EQ(root.pixelHeight, 800);
    EXPECT_DOUBLE_EQ(root.z, 5);

    // A child's z: its own, plus its parent's, plus one. Its rectangle is a
    // part of the parent's: a quarter inset is 500 x 400 of 1000 x 800.
    const int64_t child =
        create(R"({"name": "child", "zIndex": 2, "left": 0.25, "top": 0.25, "right": 0.75, "bottom": 0.75})", 0);
    ASSERT_EQ(child, 1);
    const Panel& c = *bridge->getPanel(1);
    EXPECT_EQ(c.parentId, 0u);
    EXPECT_FALSE(c.isRoot());
    EXPECT_DOUBLE_EQ(c.z, 8);
    EXPECT_EQ(c.pixelWidth, 500);
    EXPECT_EQ(c.pixelHeight, 400);
    EXPECT_EQ(bridge->findPanel("child"), &c);

    // Moved without a rectangle: the whole parent again; z untouched.
    bridge->panelMove(1, "{}");
    EXPECT_EQ(c.pixelWidth, 1000);
    EXPECT_EQ(c.pixelHeight, 800);
    EXPECT_DOUBLE_EQ(c.z, 8);
    // A bad rectangle's JSON throws to the binding, which logs it.
    EXPECT_ANY_THROW(bridge->panelMove(1, "{left"));

    // A name two panels share is found while either lives.
    ASSERT_EQ(create(R"({"name": "child"})", 0), 2);
    bridge->panelDestroy(1);
    bridge->update();
    EXPECT_EQ(bridge->findPanel("child"), bridge->getPanel(2));
    // The freed id is the next one given.
    EXPECT_EQ(create(R"({"name": "again"})", 0), 1);
    EXPECT_EQ(bridge->getPanel(1)->panelName, "again");
    EXPECT_DOUBLE_EQ(bridge->getPanel(1)->z, 6);

    // Calls that name no live panel are refused in the log.
    EXPECT_FALSE(bridge->checkPanel("panel.visible", 7));
    EXPECT_TRUE(log.contains("panel.visible: Panel 7 not found"));
    EXPECT_FALSE(bridge->checkPanel("panel.fit", -1));
}

TEST_F(UIBridgeParts, AMalformedBorderMakesNoPanel)
{
    ASSERT_EQ(create("{}", 0), 0);
    EXPECT_ANY_THROW(create(R"({"border": "{not json"})", 0));
    EXPECT_EQ(bridge->getPanelCount(), 1u);
    // The page's binding reports it and answers -1.
    EXPECT_EQ(bridge->panelCreate(R"({"parent": 0, "border": "{not json"})"), -1);
    EXPECT_EQ(bridge->getPanelCount(), 1u);
    EXPECT_EQ(bridge->panelCreate("[1, 2"), -1);
    EXPECT_TRUE(log.contains("panel.create error"));
}

TEST_F(UIBridgeParts, TagsCountFromOneAndNamelessPanelsGetZero)
{
    ASSERT_EQ(create("{}", 0), 0);
    EXPECT_EQ(bridge->requestAsyncTag(0), 1u);
    EXPECT_EQ(bridge->requestAsyncTag(5), 0u);  // no such panel: no tag used
    EXPECT_EQ(bridge->requestAsyncTag(0), 2u);
    EXPECT_EQ(bridge->getPendingTagCount(), 2u);
    bridge->completeAsync(1, true, "done", 0);
    EXPECT_EQ(bridge->getPendingTagCount(), 1u);
    // A tag whose panel went is dropped with it, unanswered.
    bridge->panelDestroy(0);
    bridge->update();
    bridge->completeAsync(2, false, "late");
    EXPECT_EQ(bridge->getPendingTagCount(), 0u);
}

TEST_F(UIBridgeParts, APanelThatIsNotReadyQueuesInOrderWithinItsBounds)
{
    // Without panels nothing is sent.
    EXPECT_FALSE(bridge->sendMessage("early", ky::Json()));
    // A panel with a page queues (a panel without one has nothing to give
    // its entries to).
    ASSERT_EQ(create(R"({"src": "coui://ui/page.html"})", 0), 0);
    EXPECT_TRUE(bridge->sendMessage("one", ky::Json::parse(R"({"n": 1})")));
    bridge->sendSignal("two");
    EXPECT_EQ(bridge->getQueuedCount(0), 2u);
    // Dropped rather than queued when asked so.
    EXPECT_TRUE(bridge->sendMessage("skip", ky::Json(), 1));
    EXPECT_EQ(bridge->getQueuedCount(0), 2u);
    // Beyond the entry bound the oldest entries go, logged.
    for (size_t i = 0; i < UIBridge::kMaxQueuedEntries + 10; ++i)
        bridge->sendSignal("many");
    EXPECT_EQ(bridge->getQueuedCount(0), UIBridge::kMaxQueuedEntries);
    // A panel made again over the same id starts with an empty queue.
    bridge->panelDestroy(0);
    bridge->update();
    ASSERT_EQ(create(R"({"src": "coui://ui/page.html"})", 0), 0);
    EXPECT_EQ(bridge->getQueuedCount(0), 0u);
}

TEST_F(UIBridgeParts, OtherThreadsSendThroughTheMainQueueInOrder)
{
    ASSERT_EQ(create(R"({"src": "coui://ui/page.html"})", 0), 0);
    std::thread([this] {
        bridge->sendMessage("a", ky::Json());
        bridge->sendSignal("b");
        bridge->sendLogMessage("c");
    }).join();
    EXPECT_EQ(bridge->getQueuedCount(0), 0u);  // nothing until the main thread runs them
    queue.run();
    // The log line is never queued; the other two wait for the page.
    EXPECT_EQ(bridge->getQueuedCount(0), 2u);
    // A send posted after the bridge went does nothing.
    std::thread([this] { bridge->sendSignal("late"); }).join();
    bridge.reset();
    queue.run();
}

// Another thread sends while the main thread makes and ends panels: every
// posted task finds the panels as they are when it runs.
TEST_F(UIBridgeParts, SendsFromAnotherThreadWhilePanelsComeAndGo)
{
    ASSERT_EQ(create(R"({"src": "coui://ui/page.html"})", 0), 0);
    std::atomic<bool> done{false};
    std::thread sender([&] {
        for (int i = 0; i < 2000; ++i) {
            bridge->sendMessage("tick", ky::Json(double(i)));
            bridge->sendSignal("tock");
            bridge->completeAsync(uint32_t(i % 7 + 1), true, "late");
        }
        done = true;
    });
    while (!done) {
        const int64_t id = create(R"({"src": "coui://ui/child.html"})", 0);
        bridge->requestAsyncTag(id);
        queue.run();
        bridge->panelDestroy(int32_t(id));
        bridge->update();
    }
    sender.join();
    queue.run();
    // The root kept its queue within its bound; the children are gone.
    EXPECT_LE(bridge->getQueuedCount(0), UIBridge::kMaxQueuedEntries);
    EXPECT_EQ(bridge->getPanel(1) == nullptr || !bridge->getPanel(1)->isLive(), true);
}

TEST_F(UIBridgeParts, GatesOpenOncePerSendPeriodAndTheFeedTimersKeepTheirOwn)
{
    // The send gates: taken once per 0.015 s period, each gate on its own.
    EXPECT_TRUE(bridge->takeSendGate(UIBridge::GateArmy));
    EXPECT_FALSE(bridge->takeSendGate(UIBridge::GateArmy));
    EXPECT_TRUE(bridge->takeSendGate(UIBridge::GateSelection));
    seconds += 0.010;
    bridge->update();
    EXPECT_FALSE(bridge->takeSendGate(UIBridge::GateArmy));
    seconds += 0.006;
    bridge->update();
    EXPECT_TRUE(bridge->takeSendGate(UIBridge::GateArmy));
    EXPECT_TRUE(bridge->takeSendGate(UIBridge::GateSelection));

    // The "army" feed's timer runs every 0.015 s, the "spectator_data"
    // feed's every 0.5 s: due once more than the period has passed since
    // the last run, then not again until the next period has.
    struct Case {
        const char* feed;
        double period;
        bool (UIBridge::*due)();
    };
    const Case kCases[] = {{"army", 0.015, &UIBridge::armyTimerDue}, {"spectator", 0.5, &UIBridge::spectatorTimerDue}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.feed);
        seconds += 1;
        EXPECT_TRUE((*bridge.*c.due)());
        EXPECT_FALSE((*bridge.*c.due)());
        seconds += c.period * 0.9;
        EXPECT_FALSE((*bridge.*c.due)());
        seconds += c.period * 0.2;
        EXPECT_TRUE((*bridge.*c.due)());
        EXPECT_FALSE((*bridge.*c.due)());
    }
    // The army's period is not the spectator's.
    seconds += 0.1;
    EXPECT_TRUE(bridge->armyTimerDue());
    EXPECT_FALSE(bridge->spectatorTimerDue());
}

TEST_F(UIBridgeParts, ThePrologueNamesThePanelAndKeepsOnlyJsonSessionValues)
{
    bridge->setScriptPrefix("gVersion = \"1\";\n");
    ASSERT_EQ(create(R"({"name": "main"})", 0), 0);
    ASSERT_EQ(create(R"({"name": "a \"quoted\"\nname</script>"})", 0), 1);
    Panel& p = *bridge->getPanel(1);
    p.stateBackup["good"] = R"({"x": [1, 2]})";
    p.stateBackup["bad"] = "alert(1)";
    const std::string prologue = p.buildPrologue();
    EXPECT_EQ(prologue, "gVersion = \"1\";\n"
                        "gPanelPageId = 1;\n"
                        "gPanelPageName = \"a \\\"quoted\\\"\\nname</script>\";\n"
                        "gPanelParentId = 0;\n"
                        "gSessionBackup = {\n"
                        "\"good\": {\"x\":[1,2]},\n"
                        "};\n")
        << prologue;
    EXPECT_TRUE(log.contains("saved state \"bad\" is not JSON"));
}

}  // namespace
