// The interface kit on the real browser, with the test program's one shared
// browser: files as the page's fetch sees them, a one-colour page in the
// view's segment byte for byte, console lines and alerts in the log,
// bindings on the game's own pages alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "cmake/TestPaths.h"
#include "UIBrowserFixture.h"
#include "client/ui/CoherentUI.h"
#include "ky/Json.h"

namespace {

using client::test::ProbeView;
using client::test::UIBrowser;

// Writes a value as one line without spaces, so a whole array compares with one literal, such as
// [304,"hit"].
std::string text(const ky::Json& value)
{
    std::ostringstream out;
    value.write(out, -1);
    return out.str();
}

// The browser is shared and outlives a test, and its folder of files goes with it, so the tests
// here write files of different names. The log capture is made anew for each test.
class UIKitBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        browser = &UIBrowser::shared(qvtest::sourceDir());
        ASSERT_TRUE(browser->ready) << "the browser did not start";
    }
    UIBrowser* browser = nullptr;
    vorl::test::LogCapture log;
};

TEST_F(UIKitBrowser, ThePageFetchesTheClientsFilesWithTheirStatusesAndHeaders)
{
    browser->files.write("app.js", "export const answer = 42;");
    // Access and modification time are both set to second 1000000000, which is Sun, 09 Sep 2001
    // 01:46:40 GMT, the date the page sends as If-Modified-Since. Writing the file sets its time
    // to now, so this has to follow the write.
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, browser->files.path("app.js").c_str(), times, 0), 0);
    std::string video(3000000, 'v');
    browser->files.write("v.webm", video);
    browser->files.write("huge.webm", "");
    ASSERT_EQ(truncate(browser->files.path("huge.webm").c_str(), 4294967296ll), 0);

    std::unique_ptr<ProbeView> view = browser->open("coui://ui/test/blank.html");
    ASSERT_TRUE(view);
    // The script gathers its results in one object, and the checks below run on the finished
    // answer. A fetch that throws outside the inner try loses the whole object, not one field.
    const ky::Json out = browser->evaluate(view->getView(), R"JS(
(async () => {
  const out = {};
  let r = await fetch('/tmp/app.js?v=1#x');
  out.js = [r.status, r.headers.get('content-type'), await r.text()];
  out.module = (await import('/tmp/app.js')).answer;
  r = await fetch('/tmp/app.js', {headers: {'If-Modified-Since': 'Sun, 09 Sep 2001 01:46:40 GMT'}});
  out.notModified = [r.status, r.headers.get('x-clientcachestatus')];
  r = await fetch('/tmp/v.webm', {headers: {Range: 'bytes=100-'}});
  out.range = [r.status, r.headers.get('content-range'), (await r.arrayBuffer()).byteLength];
  r = await fetch('/tmp/v.webm', {headers: {Range: 'bytes=-10'}});
  out.suffix = [r.status, r.headers.get('content-range')];
  r = await fetch('/tmp/v.webm', {headers: {Range: 'bytes=3000000-'}});
  out.past = [r.status, r.headers.get('content-range')];
  r = await fetch('/tmp/none.html');
  out.missing = [r.status, await r.text()];
  r = await fetch('/tmp/huge.webm');
  out.huge = r.status;
  r = await fetch('/main/%2e%2e/%2e%2e/etc/passwd');
  out.climb = r.status;
  for (const url of ['https://example.com/', 'http://127.0.0.1:1/']) {
    try { await fetch(url, {mode: 'no-cors'}); out[url] = 'fetched'; } catch (e) { out[url] = 'refused'; }
  }
  return out;
})()
)JS");
    EXPECT_EQ(text(out.get("js")), R"([200,"text/javascript","export const answer = 42;"])");
    EXPECT_EQ(out.get("module").toNumber(), 42);  // a module script needs its type
    EXPECT_EQ(text(out.get("notModified")), R"([304,"hit"])");
    // Everything from byte 100 is asked for, but 1572864 bytes (1.5 MiB) come back, so the last
    // one is 100 + 1572864 - 1 = 1572963. The full size in the header tells the page that more is
    // left.
    EXPECT_EQ(text(out.get("range")), R"([206,"bytes 100-1572963/3000000",1572864])");
    EXPECT_EQ(text(out.get("suffix")), R"([206,"bytes 2999990-2999999/3000000"])");
    EXPECT_EQ(text(out.get("past")), R"([416,"bytes */3000000"])");
    EXPECT_EQ(text(out.get("missing")), R"([404," "])");
    EXPECT_EQ(out.get("huge").toNumber(), 413);
    // %2e%2e is an encoded "..", so the path climbs two levels from a folder one level deep. It
    // has to end as a 404, whether the browser or the client resolves the dots.
    EXPECT_EQ(out.get("climb").toNumber(), 404);
    // In no-cors mode an answer from another origin would still resolve the fetch, as an opaque
    // response. "refused" therefore means that the request itself failed, not that its answer was
    // hidden.
    EXPECT_EQ(out.get("https://example.com/").toString(), "refused");
    EXPECT_EQ(out.get("http://127.0.0.1:1/").toString(), "refused");
}

TEST_F(UIKitBrowser, AOneColourPageReachesTheSegmentByteForByte)
{
    std::unique_ptr<ProbeView> view = browser->open("coui://ui/test/solid.html", 64, 48);
    ASSERT_TRUE(view);
    const client::SharedMemorySegment& segment = view->getSegment();
    ASSERT_NE(segment.handle, 0);
    // 64 x 48 pixels of 4 bytes make 12288, with no padding between rows; the loop below relies on
    // that when it looks for pixel i at 4 * i.
    ASSERT_EQ(segment.size, 64u * 48u * 4u);
    auto firstPixel = [&] {
        const auto* p = static_cast<const uint8_t*>(segment.view);
        return p[0] == 51 && p[1] == 102 && p[2] == 153 && p[3] == 255;
    };
    ASSERT_TRUE(browser->runUntil(firstPixel));
    const auto* p = static_cast<const uint8_t*>(segment.view);
    size_t wrong = 0;
    for (size_t i = 0; i < 64u * 48u; ++i)
        wrong += (p[4 * i] != 51 || p[4 * i + 1] != 102 || p[4 * i + 2] != 153 || p[4 * i + 3] != 255) ? 1 : 0;
    EXPECT_EQ(wrong, 0u);

    // A page change reaches the segment as a new frame; half-transparent
    // red keeps its colour and its alpha (the frames come premultiplied).
    const int32_t before = view->getFrameCount();
    view->getView()->executeScript("document.body.style.background = 'rgba(255, 0, 0, 0.5)'");
    // Alpha 0.5 is 127.5 of 255 and arrives as 128. Premultiplied red would be 128 as well, so 255
    // shows that the alpha was divided out again. p is still the pointer taken before, so the new
    // frame has to land in the same mapping.
    ASSERT_TRUE(browser->runUntil([&] { return view->getFrameCount() > before && p[0] == 255 && p[3] == 128; }));
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[2], 0);
}

TEST_F(UIKitBrowser, ConsoleLinesAndAlertsReachTheLogEscaped)
{
    browser->files.write("console.html",
                         "<!DOCTYPE html><html><body><script>\n"
                         "console.log('first\\nsecond\\u0007', 7);\n"
                         "console.warn('careful');\n"
                         "console.error('broken');\n"
                         "alert('no dialogs\\nhere');\n"
                         "</script></body></html>\n");
    std::unique_ptr<ProbeView> view = browser->open("coui://ui/tmp/console.html", 64, 48, "main");
    ASSERT_TRUE(view);
    // The alert is the script's last statement, so the console calls have run by the time it is
    // seen.
    ASSERT_TRUE(browser->runUntil([&] { return view->alerts > 0; }));
    EXPECT_TRUE(log.contains("[JS/main] coui://ui/tmp/console.html:2: first\\nsecond\\x07 7\n"));
    EXPECT_TRUE(log.contains("WARN") && log.contains("[JS/main] coui://ui/tmp/console.html:3: careful"));
    EXPECT_TRUE(log.contains("[JS/main] coui://ui/tmp/console.html:4: broken"));
    EXPECT_TRUE(log.contains("[JS/main] Got an alert(), which we don't support. URL: coui://ui/tmp/console.html"));
    EXPECT_TRUE(log.contains(", message: no dialogs\\nhere"));
    // The page went on after the alert: no dialog holds it.
    EXPECT_EQ(browser->evaluate(view->getView(), "1 + 1").toNumber(), 2);
    EXPECT_TRUE(view->errors.empty());
}

TEST_F(UIKitBrowser, BindingsAnswerTheGamesOwnPagesAlone)
{
    std::unique_ptr<ProbeView> view = browser->open("coui://ui/test/blank.html");
    ASSERT_TRUE(view);
    int calls = 0;
    view->getView()->bindCall("test.add", [&](Coherent::UI::BindingCall& call) {
        ++calls;
        int32_t a = 0, b = 0;
        // The count goes up before the arguments are read, so the call with 'x' counts too.
        // setError rejects the page's promise with this text, which the catch below turns into
        // "no: two numbers, please".
        if (!call.readInt(0, a) || !call.readInt(1, b)) {
            call.setError("two numbers, please");
            return;
        }
        call.setResult(a + b);
    });
    EXPECT_EQ(browser->evaluate(view->getView(), "engine.call('test.add', 2, 3)").toNumber(), 5);
    EXPECT_EQ(browser->evaluate(view->getView(), "engine.call('test.add', 'x').catch(e => 'no: ' + e)").toString(),
              "no: two numbers, please");
    EXPECT_EQ(browser->evaluate(view->getView(), "engine.call('test.none').catch(e => 'no: ' + e)").toString(),
              "no: no binding named test.none");
    // Events from the client reach the page's handlers.
    browser->evaluate(view->getView(), "engine.on('hello', (a, b) => { window.heard = a + b; }), 0");
    // The array's items become the handler's separate arguments: a = 40 and b = 2, so heard is 42.
    view->getView()->triggerEvent("hello", ky::Json::parse("[40, 2]"));
    EXPECT_TRUE(browser->runUntil([&] { return browser->evaluate(view->getView(), "window.heard").toNumber() == 42; }));
    EXPECT_EQ(calls, 2);

    // A page of any other origin has no engine, and its raw calls are
    // refused.
    std::unique_ptr<ProbeView> other = browser->open("data:text/html,<p>elsewhere</p>");
    ASSERT_TRUE(other);
    // The same name is bound on this view as well, so a call that fails here is refused for its
    // page and not for want of a handler.
    other->getView()->bindCall("test.add", [&](Coherent::UI::BindingCall&) { ++calls; });
    EXPECT_EQ(browser->evaluate(other->getView(), "typeof engine").toString(), "undefined");
    browser->evaluate(other->getView(), "__qvCall('[1, \"test.add\", [1, 2]]'), 0");
    // The log line shows that the call has been dealt with. Without this wait the count could
    // still be 2 merely because the call was on its way.
    EXPECT_TRUE(browser->runUntil([&] { return log.contains("Refused a binding call from"); }));
    EXPECT_EQ(calls, 2);
}

TEST_F(UIKitBrowser, ViewsEndWhileTheirFramesArrive)
{
    // A page that changes every animation frame: the screencast keeps
    // sending while the view is destroyed, and what arrives for it after
    // is dropped.
    browser->files.write("busy.html", "<!DOCTYPE html><html><body style=\"margin:0\"><script>\n"
                                      "let n = 0;\n"
                                      "(function step() { document.body.style.background = "
                                      "'rgb(' + (n++ % 256) + ',0,0)'; requestAnimationFrame(step); })();\n"
                                      "</script></body></html>\n");
    for (int round = 0; round < 4; ++round) {
        std::unique_ptr<ProbeView> view = browser->open("coui://ui/tmp/busy.html", 32, 32);
        ASSERT_TRUE(view);
        // The rounds wait for 2, 3, 4 and 5 frames, so the views end at different points of the
        // stream.
        ASSERT_TRUE(browser->runUntil([&] { return view->getFrameCount() >= 2 + round; }));
        view.reset();  // destroys the kit's view with frames on their way
        browser->ui->update();
    }
    // The context goes on: a new view still loads and answers.
    std::unique_ptr<ProbeView> after = browser->open("coui://ui/test/blank.html");
    ASSERT_TRUE(after);
    EXPECT_EQ(browser->evaluate(after->getView(), "6 * 7").toNumber(), 42);
}

}  // namespace
