// A page's named calls through the typed handlers, on the real browser (the
// program's one shared browser): arguments converted or the call skipped,
// results cut at a NUL, errors logged with the call's name and answered
// with the empty value, and each call inside its profiler zone with the
// interface's flag.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "UIBrowserFixture.h"
#include "client/ui/ProbedEventHandler.h"
#include "client/ui/kit/EventHandler.h"
#include "ky/Json.h"
#include "ky/Probe.h"
#include "ky/tests/ProbeCapture.h"

namespace {

using client::ProbedEventHandler;
using client::test::UIBrowser;

// Binds the methods of a plain Target object to script names on a live page and checks what
// engine.call gives back. The first test runs a table of script calls over conversion, skipping,
// errors and unbinding; the second records a profiler capture around two calls and reads the
// events back from its file. Target notes the runs of add and none in calls, which tells a skipped
// call from one that ran. The browser outlives a single test, so both tests open their own page
// and bind a fresh Target to it.
struct Target {
    int32_t add(int32_t a, const std::string& b)
    {
        calls.push_back("add");
        return a + int32_t(b.size());
    }
    // The length is given because the literal's own NUL would otherwise end the string at 6
    // characters. All 12 bytes (6, the NUL, 5) are returned, and the page must see just "before".
    std::string cut() { return std::string("before\0after", 12); }
    void fail(const std::string& text) { throw std::runtime_error("bad JSON: " + text); }
    double sum(std::vector<double> values)
    {
        double s = 0;
        for (double v : values)
            s += v;
        return s;
    }
    bool none()
    {
        calls.push_back("none");
        return true;
    }
    std::vector<std::string> calls;
};

// Borrows the shared browser and captures the log for one test. A fatal failure in SetUp keeps the
// test body from running, so the bodies use browser without checking it.
class UIBinding : public ::testing::Test {
protected:
    void SetUp() override
    {
        browser = &UIBrowser::shared(qvtest::sourceDir());
        ASSERT_TRUE(browser->ready) << "the browser did not start";
    }
    UIBrowser* browser = nullptr;
    vorl::test::LogCapture log;
};

TEST_F(UIBinding, ArgumentsConvertOrSkipTheCallAndErrorsGiveTheEmptyResult)
{
    auto page = browser->open("coui://ui/test/blank.html");
    ASSERT_TRUE(page);
    Coherent::UI::View& view = *page->getView();
    Target t;
    using Coherent::UI::makeEventHandler;
    ProbedEventHandler::bindCall(view, "t.add", makeEventHandler(&t, &Target::add));
    ProbedEventHandler::bindCall(view, "t.cut", makeEventHandler(&t, &Target::cut));
    ProbedEventHandler::bindCall(view, "t.fail", makeEventHandler(&t, &Target::fail));
    ProbedEventHandler::bindCall(view, "t.sum", makeEventHandler(&t, &Target::sum));
    ProbedEventHandler::bindCall(view, "t.none", makeEventHandler(&t, &Target::none));
    ProbedEventHandler::bindCall(view, "t.empty", nullptr);

    struct Case {
        const char* call;
        const char* answer;  // JSON of what the promise gave
    };
    // 4294967296 is 2 to the 32nd, more than an int32_t holds, so the call is skipped rather than
    // run with a wrapped 0. [1, 'x'] is refused whole: the answer is null, not 1.
    const Case kCases[] = {
        {"engine.call('t.add', 2, 'abc')", "5"},
        {"engine.call('t.add', 'two', 'abc')", "null"},  // skipped: not a number
        {"engine.call('t.add', 2)", "null"},             // skipped: too few
        {"engine.call('t.add', 4294967296, 'a')", "null"},
        {"engine.call('t.cut')", R"("before")"},
        {"engine.call('t.none', 'ignored', 5)", "true"},  // no parameters: never skipped
        {"engine.call('t.sum', [1, 2.5, 3])", "6.5"},
        {"engine.call('t.sum', [1, 'x'])", "null"},
        {"engine.call('t.fail', '{oops')", "null"},
        {"engine.call('t.empty')", "null"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.call);
        // The promise's value is turned into JSON text, with undefined written as null, so
        // numbers, strings and missing values all compare as text: 2 plus three letters gives 5,
        // and cut gives "before" with its quotes.
        const ky::Json v =
            browser->evaluate(&view, std::string("(") + c.call + ").then(v => JSON.stringify(v === undefined ? null : v))");
        EXPECT_EQ(v.toString(), c.answer);
    }
    // Of the four t.add calls in the table one had fitting arguments, so add appears once.
    EXPECT_EQ(t.calls, (std::vector<std::string>{"add", "none"}));
    EXPECT_TRUE(log.contains("t.fail error: bad JSON: {oops"));
    EXPECT_TRUE(log.contains("Attempting to invoke ProbedEventHandler that does not have a handler! Binding: t.empty"));
    // The page is still running.
    EXPECT_EQ(browser->evaluate(&view, "2 + 2").toNumber(0), 4);

    // Unbound with its target, the call is gone.
    view.unbindCalls(&t);
    // Both outcomes of the promise are handled here: the failures above still resolved, with null,
    // while a call to a name no longer bound is rejected.
    EXPECT_EQ(browser->evaluate(&view, "engine.call('t.add', 2, 'abc').then(() => 'ran', () => 'refused')")
                  .toString(),
              "refused");
}

TEST_F(UIBinding, EachCallRunsInItsOwnZoneWithTheInterfacesFlag)
{
    EXPECT_EQ(ProbedEventHandler::probeLabel("panel.move"), "engine.call('panel.move', ...)");
    // One zone per label, however many views bind it.
    EXPECT_EQ(ProbedEventHandler::zoneForLabel("engine.call('t.zone', ...)"),
              ProbedEventHandler::zoneForLabel("engine.call('t.zone', ...)"));

    auto page = browser->open("coui://ui/test/blank.html");
    ASSERT_TRUE(page);
    Target t;
    ProbedEventHandler::bindCall(*page->getView(), "t.zone", Coherent::UI::makeEventHandler(&t, &Target::none));
    ProbedEventHandler::bindCall(*page->getView(), "t.zone2", Coherent::UI::makeEventHandler(&t, &Target::none));
    const std::string path = browser->home.path("calls.tpf");
    ASSERT_TRUE(probe::startCapture(0, -1, path));
    // The second call starts when the first one's promise resolves, which fixes the order of the
    // two zones in the capture.
    browser->evaluate(page->getView(), "engine.call('t.zone').then(() => engine.call('t.zone2'))");
    probe::stopCapture();

    const probe_capture::Capture c = probe_capture::parseCapture(probe_capture::readBytes(path));
    ASSERT_TRUE(c.wellFormed) << c.error;
    const std::vector<uint32_t> zone = c.indexesOf("engine.call('t.zone', ...)");
    const std::vector<uint32_t> zone2 = c.indexesOf("engine.call('t.zone2', ...)");
    ASSERT_EQ(zone.size(), 1u);
    ASSERT_EQ(zone2.size(), 1u);
    std::vector<uint32_t> begun;
    for (const probe_capture::Event& e : c.events)
        if (e.type == 16 && (e.field[0] == zone[0] || e.field[0] == zone2[0])) {
            begun.push_back(e.field[0]);
            EXPECT_EQ(e.flags, ProbedEventHandler::kZoneFlag);
        }
    // Comparing whole lists checks order and number together: a zone begun twice or out of turn
    // fails.
    EXPECT_EQ(begun, (std::vector<uint32_t>{zone[0], zone2[0]}));
}

}  // namespace
