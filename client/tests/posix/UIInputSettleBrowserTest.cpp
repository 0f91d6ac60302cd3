// The kit's wait for the pages' handling of the clicks sent to them, on the
// real browser (the test program's one shared browser): once settleInput
// returns, the calls the page's button handlers made have run, with no
// further update of the kit; a move alone is not waited for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "UIBrowserFixture.h"
#include "client/ui/CoherentUI.h"
#include "ky/Json.h"

namespace {

namespace ui = Coherent::UI;
using client::test::ProbeView;
using client::test::UIBrowser;

ui::MouseEventData mouse(int32_t kind, int32_t x, int32_t y)
{
    ui::MouseEventData e;
    e.kind = kind;
    e.button = kind == ui::MouseEventData::Move ? ui::MouseEventData::None : ui::MouseEventData::Left;
    e.x = x;
    e.y = y;
    return e;
}

TEST(UIInputSettleBrowser, TheCallsOfAClicksHandlersHaveRunWhenTheWaitEnds)
{
    UIBrowser& browser = UIBrowser::shared(qvtest::sourceDir());
    ASSERT_TRUE(browser.ready) << "the browser did not start";
    std::unique_ptr<ProbeView> view = browser.open("coui://ui/test/blank.html");
    ASSERT_TRUE(view);
    std::vector<std::string> heard;
    view->getView()->bindCall("test.heard", [&](ui::BindingCall& call) {
        std::string what;
        call.readString(0, what);
        heard.push_back(what);
    });
    ASSERT_EQ(browser.evaluate(view->getView(), R"JS(
for (const type of ['mousedown', 'mousemove', 'mouseup'])
  document.addEventListener(type, e => {
    if (e.type !== 'mousemove' || e.clientX > 0)
      engine.call('test.heard', e.type + ' ' + e.clientX);
  });
'listening')JS").toString(), "listening");
    // (The browser may tell a new page of a move to its corner: the page
    // leaves out moves to x 0.)
    ui::ViewContext* kit = browser.ui->getViewContext();

    // A press, a move and a release in one frame: the kit is not updated
    // in between, only settled (the minute is a guard, not a timing).
    view->getView()->mouseEvent(mouse(ui::MouseEventData::ButtonDown, 10, 10));
    view->getView()->mouseEvent(mouse(ui::MouseEventData::Move, 20, 10));
    view->getView()->mouseEvent(mouse(ui::MouseEventData::ButtonUp, 30, 10));
    kit->settleInput(60000);
    EXPECT_EQ(heard, (std::vector<std::string>{"mousedown 10", "mousemove 20", "mouseup 30"}));

    // Moves alone are not waited for: with nothing in flight the wait
    // delivers nothing, and the page's call comes with a later update.
    heard.clear();
    view->getView()->mouseEvent(mouse(ui::MouseEventData::Move, 40, 12));
    kit->settleInput(60000);
    EXPECT_TRUE(heard.empty());
    EXPECT_TRUE(browser.runUntil([&] { return heard.size() == 1; }));
    EXPECT_EQ(heard, (std::vector<std::string>{"mousemove 40"}));
}

}  // namespace
