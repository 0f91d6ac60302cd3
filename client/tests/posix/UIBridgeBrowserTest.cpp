// The UI bridge over the real browser (the program's one shared browser, no
// renderer: frames stay in their segments): pages read their prologue, call
// the "panel." table, and get messages, signals and asynchronous results in
// the order they were sent; a bad call is logged with its name and the page
// runs on; a killed renderer is refreshed once per 15 seconds.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "UIBrowserFixture.h"
#include "client/ui/UIBridge.h"
#include "ky/Json.h"
#include "ky/ThreadSafeTaskQueue.h"

namespace {

using client::UIBridge;
using client::test::UIBrowser;

// A /proc file's text, empty when its process is gone: one that exits
// between the open and the read fails the read with ESRCH, which the
// stream reports by throwing.
std::string procText(const std::string& path)
{
    try {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return {};
    }
}

// The renderer processes below this one.
std::vector<int> rendererProcesses()
{
    std::vector<int> out;
    const int self = getpid();
    std::map<int, int> parent;
    std::map<int, std::string> command;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            const int pid = atoi(e->d_name);
            if (pid <= 0)
                continue;
            const std::string text = procText("/proc/" + std::to_string(pid) + "/stat");
            const size_t close = text.rfind(')');
            int ppid = 0;
            char state = 0;
            if (close == std::string::npos || sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) != 2)
                continue;
            parent[pid] = ppid;
            command[pid] = procText("/proc/" + std::to_string(pid) + "/cmdline");
        }
        closedir(d);
    }
    for (const auto& [pid, ppid] : parent)
        for (int p = ppid; p > 1; p = parent.count(p) ? parent[p] : 0)
            if (p == self) {
                if (command[pid].find("--type=renderer") != std::string::npos)
                    out.push_back(pid);
                break;
            }
    return out;
}

std::string logText(const vorl::test::LogCapture& log)
{
    std::string out;
    for (const std::string& line : log.lines)
        out += line + "\n";
    return out;
}

// Keeps what the bridge sends, and what the page was told in its prologue.
const char kRecorder[] = R"(<!DOCTYPE html><html><body><script>
window.got = [];
engine.on('process_message', function (t) { got.push(['m', t]); });
engine.on('process_signal', function (t) { got.push(['s', t]); });
engine.on('async_result', function (t) { got.push(['r', t]); });
window.told = [gPanelPageId, gPanelPageName, gPanelParentId, gSessionBackup];
</script></body></html>)";

class UIBridgeBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        browser = &UIBrowser::shared(qvtest::sourceDir());
        ASSERT_TRUE(browser->ready) << "the browser did not start";
        browser->files.write("recorder.html", kRecorder);
        UIBridge::Services s;
        s.host = browser->ui.get();
        s.uiQueue = &queue;
        s.clock = [this] { return seconds; };
        // A renderer that stays dead is only logged here.
        s.fatalErrors = [this](const vorl::FatalError&) { ++fatalErrors; };
        bridge = std::make_unique<UIBridge>(s);
        bridge->resize(320, 240);
    }
    void TearDown() override
    {
        bridge.reset();
        browser->runUntil([] { return true; });
    }
    // Pumps the kit, the main queue and the bridge until `done`.
    bool runUntil(const std::function<bool()>& done)
    {
        return browser->runUntil([&] {
            queue.run();
            bridge->update();
            return done();
        });
    }
    // A panel's page once its bindings are on; null if it never got there.
    UIBridge::Panel* open(const std::string& json, uint64_t parent = 0)
    {
        const int64_t id = bridge->createPanel(ky::Json::parse(json), parent);
        UIBridge::Panel* p = bridge->getPanel(uint64_t(id));
        if (!runUntil([&] { return p->view && p->bound && p->drawCount >= 0 && ready(*p); }))
            return nullptr;
        return p;
    }
    bool ready(UIBridge::Panel& p)
    {
        bool answered = false;
        const ky::Json v = browser->evaluate(p.view, "typeof window.got === 'object' || 'none'", answered);
        return answered && v.toBool(false);
    }
    ky::Json eval(UIBridge::Panel& p, const std::string& script)
    {
        ky::Json out;
        bool done = false;
        p.view->evaluate(script, [&](const ky::Json* v) {
            done = true;
            if (v)
                out = *v;
        });
        runUntil([&] { return done; });
        return out;
    }
    // What the page got so far: (kind, text) pairs, without the notes of
    // its focus and address the bridge gives every page as it loads.
    std::vector<std::pair<std::string, std::string>> got(UIBridge::Panel& p)
    {
        const ky::Json list = ky::Json::parse(eval(p, "JSON.stringify(got)").toString("[]"));
        std::vector<std::pair<std::string, std::string>> out;
        for (uint64_t i = 0; i < list.size(); ++i)
            if (list.at(i).at(1).toString().find("{\"message_type\":\"panel.") != 0)
                out.emplace_back(list.at(i).at(0).toString(), list.at(i).at(1).toString());
        return out;
    }

    UIBrowser* browser = nullptr;
    ky::ThreadSafeTaskQueue queue;
    double seconds = 1000;
    int fatalErrors = 0;
    std::unique_ptr<UIBridge> bridge;
    vorl::test::LogCapture log;
};

using Got = std::vector<std::pair<std::string, std::string>>;

TEST_F(UIBridgeBrowser, APageGetsItsPrologueThenItsQueueInOrderWhenReady)
{
    bridge->setScriptPrefix("gVersion = \"test\";\n");
    UIBridge::Panel* root = open(R"({"name": "root", "src": "coui://ui/tmp/recorder.html"})");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(eval(*root, "JSON.stringify([gVersion].concat(told))").toString(), R"(["test",0,"root",0,{}])");

    // Before the page is ready: kept, in order, both message forms.
    bridge->sendMessage("hello", ky::Json::parse(R"({"n": 1})"));
    bridge->sendSignal("poke");
    bridge->sendMessage("bare", ky::Json());
    bridge->sendJsonMessage(ky::Json::parse(R"({"message_type": "whole", "extra": true})"));
    bridge->sendMessage("skipped", ky::Json(), 1);
    EXPECT_EQ(got(*root), Got{});
    EXPECT_EQ(bridge->getQueuedCount(0), 4u);

    eval(*root, "engine.call('panel.ready', gPanelPageId, [])");
    ASSERT_TRUE(runUntil([&] { return got(*root).size() >= 4; }));
    EXPECT_EQ(got(*root), (Got{{"m", R"({"message_type":"hello","payload":{"n":1}})"},
                               {"s", "poke"},
                               {"m", R"({"message_type":"bare"})"},
                               {"m", R"({"message_type":"whole","extra":true})"}}));

    // Asynchronous results: "success" only on success.
    const uint32_t first = bridge->requestAsyncTag(0);
    const uint32_t second = bridge->requestAsyncTag(0);
    EXPECT_EQ(second, first + 1);
    bridge->completeAsync(first, true, "done", 7);
    bridge->completeAsync(second, false, "failed");
    ASSERT_TRUE(runUntil([&] { return got(*root).size() >= 6; }));
    const Got results = got(*root);
    const ky::Json ok = ky::Json::parse(results[4].second);
    EXPECT_EQ(results[4].first, "r");
    EXPECT_EQ(ok.get("tag").toNumber(0), first);
    EXPECT_TRUE(ok.get("success").toBool(false));
    EXPECT_EQ(ok.get("result").toString(), "done");
    EXPECT_EQ(ok.get("code").toNumber(0), 7);
    const ky::Json bad = ky::Json::parse(results[5].second);
    EXPECT_EQ(bad.get("tag").toNumber(0), second);
    EXPECT_FALSE(bad.has("success"));
    EXPECT_EQ(bad.get("result").toString(), "failed");
    EXPECT_EQ(bridge->getPendingTagCount(), 0u);
}

TEST_F(UIBridgeBrowser, PagesMakeChildrenAndMessageThemByName)
{
    UIBridge::Panel* root = open(R"({"name": "root", "src": "coui://ui/tmp/recorder.html"})");
    ASSERT_NE(root, nullptr);
    eval(*root, "engine.call('panel.ready', gPanelPageId, ['note'])");
    const ky::Json id = eval(*root, "engine.call('panel.create', JSON.stringify({name: 'kid', zIndex: 2, "
                                    "src: 'coui://ui/tmp/recorder.html', parent: gPanelPageId, left: 0.5}))");
    ASSERT_EQ(id.toNumber(-1), 1);
    UIBridge::Panel* kid = bridge->getPanel(1);
    ASSERT_TRUE(runUntil([&] { return kid->view && kid->bound && ready(*kid); }));
    EXPECT_EQ(eval(*kid, "JSON.stringify(told)").toString(), R"([1,"kid",0,{}])");
    EXPECT_DOUBLE_EQ(kid->z, 3);
    EXPECT_EQ(kid->pixelWidth, 160);

    // From the child to its parent by name. A payload that is not JSON is
    // refused, so no page can forge another message's keys; types the
    // parent did not list are not delivered to it.
    eval(*kid, "engine.call('panel.message', 'root', 'note', '{\"a\": [1]}')");
    eval(*kid, "engine.call('panel.message', 'root', 'note', '1, \"message_type\": \"forged\"')");
    eval(*kid, "engine.call('panel.message', 'root', 'other', '2')");
    eval(*kid, "engine.call('panel.message', 'nobody', 'note', '3')");
    eval(*kid, "engine.call('panel.message', 'root', 'note', '')");
    ASSERT_TRUE(runUntil([&] { return got(*root).size() >= 2; }));
    // The payload goes in as the page wrote it.
    EXPECT_EQ(got(*root), (Got{{"m", R"({"message_type":"note","payload":{"a": [1]}})"},
                               {"m", R"({"message_type":"note"})"}}));
    EXPECT_TRUE(log.contains("panel.message: Panel nobody not found."));

    // A call with malformed JSON is logged with its name; the page goes on.
    EXPECT_TRUE(eval(*root, "engine.call('panel.move', gPanelPageId, '{oops').then(() => true)").toBool(false));
    EXPECT_TRUE(log.contains("panel.move"));
    EXPECT_EQ(eval(*root, "1 + 1").toNumber(0), 2);

    // Destroyed by its parent's page: the id is free for the next panel.
    eval(*root, "engine.call('panel.destroy', 1)");
    ASSERT_TRUE(runUntil([&] { return !kid->isLive(); }));
    EXPECT_EQ(bridge->findPanel("kid"), nullptr);
    EXPECT_EQ(eval(*root, "engine.call('panel.create', JSON.stringify({parent: 0}))").toNumber(-1), 1);
}

TEST_F(UIBridgeBrowser, OnlyTheClientsOwnPagesGetBindingsAndTheBlankStartIsQuiet)
{
    UIBridge::Panel* root = open(R"({"name": "root", "src": "coui://ui/tmp/recorder.html"})");
    ASSERT_NE(root, nullptr);
    // The blank document every view starts on is passed over silently.
    EXPECT_FALSE(log.contains("no bindings for")) << logText(log);

    // A page outside the client's schemes is refused, in the log, and its
    // calls make nothing; also one without an address of its own, as the
    // blank start is.
    bridge->panelNavigate(0, "data:text/html,<title>outside</title>");
    ASSERT_TRUE(runUntil([&] { return log.contains("no bindings for"); })) << logText(log);
    EXPECT_TRUE(log.contains("UIBridge::Panel 0 (root): no bindings for :///: only the client's own pages get them"))
        << logText(log);
    ASSERT_TRUE(runUntil([&] { return eval(*root, "document.title").toString() == "outside"; }));
    eval(*root, "globalThis.engine && engine.call('panel.create', JSON.stringify({parent: 0})), 1");
    // Anything the call sent came before this answer.
    EXPECT_EQ(eval(*root, "document.title").toString(), "outside");
    queue.run();
    bridge->update();
    EXPECT_EQ(bridge->getPanelCount(), 1u);
    EXPECT_FALSE(root->bound);
}

TEST_F(UIBridgeBrowser, TheInterfaceScaleZoomsEveryPageByItsLogarithm)
{
    UIBridge::Panel* root = open(R"({"name": "root", "src": "coui://ui/tmp/recorder.html"})");
    ASSERT_NE(root, nullptr);
    auto zoom = [&](UIBridge::Panel& p) { return eval(p, "document.documentElement.style.zoom || '1'").toString(); };
    // Zoom level ln(scale) / ln(1.2): the page is laid out at 1.2 to that
    // power, the scale itself. A scale that is not above 0 is 1.
    struct Case {
        float scale;
        const char* zoom;
    };
    const Case kCases[] = {{1.44f, "1.44"}, {0.5f, "0.5"}, {1.2f, "1.2"}, {-2.0f, "1"}, {2.0f, "2"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.scale);
        bridge->setUiScale(c.scale);
        EXPECT_TRUE(runUntil([&] { return zoom(*root) == c.zoom; })) << zoom(*root);
    }
    // A page made later starts at the scale in force.
    UIBridge::Panel* kid = open(R"({"name": "kid", "src": "coui://ui/tmp/recorder.html", "left": 0.5})");
    ASSERT_NE(kid, nullptr);
    EXPECT_TRUE(runUntil([&] { return zoom(*kid) == "2"; })) << zoom(*kid);
}

// Routing between overlapping panels, read back from what each page saw:
// a press goes to the topmost panel under the pointer (the lower id of
// equal depths) and focuses it; keys go to the focused panel, modifiers to
// every panel; a panel that yields its focus loses it on the release; a
// hidden focused panel keeps its wheel; only button events over a panel
// are consumed.
TEST_F(UIBridgeBrowser, InputGoesToTheTopmostOrFocusedPanelAndOnlyButtonsAreConsumed)
{
    // A root without a page; two children of equal depth over the top half,
    // overlapping between x 128 and 192.
    ASSERT_EQ(bridge->createPanel(ky::Json::parse(R"({"name": "root"})"), 0), 0);
    UIBridge::Panel* left = open(R"({"name": "left", "src": "coui://ui/test/input.html", "right": 0.6, "bottom": 0.5})");
    UIBridge::Panel* right = open(
        R"({"name": "right", "src": "coui://ui/test/input.html", "left": 0.4, "bottom": 0.5, "yieldFocus": true})");
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    ASSERT_EQ(left->id, 1u);
    ASSERT_EQ(right->id, 2u);
    ASSERT_DOUBLE_EQ(left->z, right->z);
    ASSERT_TRUE(runUntil([&] { return left->drawCount > 0 && right->drawCount > 0; }));

    auto event = [](uint32_t type, int32_t a, int32_t b) {
        vorl::UIEvent e;
        e.type = type;
        e.a = a;
        e.b = b;
        return e;
    };
    auto move = [&](int x, int y) {
        return bridge->handleInputEvent(event(vorl::UIEvent::MouseMotion, vorl::packMousePosition(x, y), 0));
    };
    auto button = [&](int x, int y, bool released) {
        return bridge->handleInputEvent(event(vorl::UIEvent::MouseButton, vorl::packMousePosition(x, y),
                                              (vorl::MouseLeft << 8) | (released ? 1 << 16 : 0)));
    };
    auto key = [&](int32_t code, bool released) {
        return bridge->handleInputEvent(event(vorl::UIEvent::Key, code, released ? 1 : 0));
    };
    auto wheel = [&](int x, int y) {
        return bridge->handleInputEvent(event(vorl::UIEvent::MouseWheel, vorl::packMousePosition(x, y), 120 << 8));
    };
    // What a page saw, moves left out: "mousedown", "keydown 65", ...
    auto seen = [&](UIBridge::Panel& p) {
        const ky::Json list = ky::Json::parse(
            eval(p, "JSON.stringify(seen.filter(e => e.type !== 'mousemove')"
                    ".map(e => e.type.startsWith('key') ? e.type + ' ' + e.keyCode : e.type))")
                .toString("[]"));
        std::vector<std::string> out;
        for (uint64_t i = 0; i < list.size(); ++i)
            out.push_back(list.at(i).toString());
        return out;
    };
    using Seen = std::vector<std::string>;
    auto endsWith = [&](UIBridge::Panel& p, const std::string& last) {
        const Seen s = seen(p);
        return !s.empty() && s.back() == last;
    };

    // A page's first frame can be drawn before its background: a press is
    // only consumed over painted content, so both pages must have painted
    // where they overlap. A move answers the query the move before it
    // left, from the pixels drawn by then.
    ASSERT_TRUE(runUntil([&] {
        move(160, 60);
        move(160, 60);
        return left->mouseOnView && right->mouseOnView;
    }));

    // Over both: the lower id takes the press, consumed, and the focus.
    EXPECT_FALSE(move(160, 60));
    EXPECT_TRUE(button(160, 60, false));
    EXPECT_TRUE(button(160, 60, true));
    EXPECT_EQ(bridge->getFocusedPanel(), 1);
    // Keys to the focused page only; a modifier (517 to 522) to every page.
    EXPECT_FALSE(key(65, false));
    EXPECT_FALSE(key(65, true));
    EXPECT_FALSE(key(517, false));
    ASSERT_TRUE(runUntil([&] { return !seen(*right).empty() && seen(*left).size() >= 5; }));
    EXPECT_EQ(seen(*left), (Seen{"mousedown", "mouseup", "keydown 65", "keyup 65", "keydown 517"}));
    EXPECT_EQ(seen(*right), (Seen{"keydown 517"}));

    // The right panel yields its focus: its release clears it, and reaches
    // every page.
    EXPECT_FALSE(move(300, 60));
    EXPECT_TRUE(button(300, 60, false));
    EXPECT_EQ(bridge->getFocusedPanel(), 2);
    EXPECT_TRUE(button(300, 60, true));
    EXPECT_EQ(bridge->getFocusedPanel(), -1);
    // The left page's list already ends in a mouseup: wait for its count.
    ASSERT_TRUE(runUntil([&] { return seen(*right).size() >= 3 && seen(*left).size() >= 6; }));
    EXPECT_EQ(seen(*right), (Seen{"keydown 517", "mousedown", "mouseup"}));
    EXPECT_EQ(seen(*left), (Seen{"mousedown", "mouseup", "keydown 65", "keyup 65", "keydown 517", "mouseup"}));

    // Focused and then hidden, the left panel keeps its wheel; the wheel is
    // never consumed.
    EXPECT_FALSE(move(40, 60));
    EXPECT_TRUE(button(40, 60, false));
    EXPECT_TRUE(button(40, 60, true));
    ASSERT_EQ(bridge->getFocusedPanel(), 1);
    left->setVisible(false);
    EXPECT_FALSE(wheel(160, 60));  // over both
    ASSERT_TRUE(runUntil([&] { return endsWith(*left, "wheel"); }));
    EXPECT_FALSE(key(518, false));  // to every visible page: the right one
    ASSERT_TRUE(runUntil([&] { return endsWith(*right, "keydown 518"); }));
    EXPECT_EQ(seen(*right), (Seen{"keydown 517", "mousedown", "mouseup", "keydown 518"}));

    // Where no panel is, a press is the game's.
    EXPECT_FALSE(move(160, 200));
    EXPECT_FALSE(button(160, 200, false));
    EXPECT_FALSE(button(160, 200, true));
}

// Last: it kills every renderer of the shared browser.
TEST_F(UIBridgeBrowser, AKilledRendererIsRefreshedOncePerFifteenSeconds)
{
    UIBridge::Panel* root = open(R"({"name": "root", "src": "coui://ui/tmp/recorder.html"})");
    ASSERT_NE(root, nullptr);
    eval(*root, "engine.call('panel.writeSession', gPanelPageId, 'kept', '{\"v\": 2}')");
    ASSERT_TRUE(runUntil([&] { return root->savedState.count("kept") > 0; }));

    auto killRenderers = [] {
        int killed = 0;
        for (int pid : rendererProcesses())
            killed += kill(pid, SIGKILL) == 0;
        return killed;
    };
    const uint64_t generation = root->generation;
    ASSERT_GT(killRenderers(), 0);
    // Reloaded, with the saved session in its prologue.
    ASSERT_TRUE(runUntil([&] { return root->generation != generation && root->view && root->bound && ready(*root); }));
    EXPECT_TRUE(log.contains("Panel 0 (root) terminated abnormally.  Attempting refresh."));
    EXPECT_EQ(eval(*root, "JSON.stringify(told[3])").toString(), R"({"kept":{"v":2}})");

    // Again within 15 seconds: it stays down.
    seconds += 10;
    ASSERT_GT(killRenderers(), 0);
    ASSERT_TRUE(runUntil([&] { return log.contains("terminated abnormally.  Staying terminated."); }));
    EXPECT_EQ(fatalErrors, 1);
}

}  // namespace
