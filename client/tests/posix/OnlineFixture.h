// The online calls' test rig: the program's one browser with a page in a
// real UI bridge panel that records what it gets, the online bindings on
// that page's view, the real HTTP loader, and a civetweb stub on
// 127.0.0.1 port 0 that records every request (line, headers, body) and
// answers as scripted. "/hold/N" requests wait until the test releases N
// of them. Waiting loops pump and wait on the kit, never sleep, and give up
// after a minute (a guard, not a timing).
#pragma once

#include <civetweb.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ClientLogCapture.h"
#include "UIBrowserFixture.h"
#include "client/game/ClientGame.h"
#include "client/online/ChatLayer.h"
#include "client/online/LocalServer.h"
#include "client/online/OnlineBindings.h"
#include "client/online/OnlineServices.h"
#include "client/online/StoreLayer.h"
#include "client/ui/UIBridge.h"
#include "ky/FakeAlarmClock.h"
#include "ky/Json.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "net/CurlHttpLoader.h"
#include "net/HttpLoader.h"
#include "net/LoopbackKnock.h"
#include "posix/ServerProcess.h"

namespace client::test {

// One request as the stub received it. `target` is the path plus "?" and the query when there is
// one, as in "/a?x=1". Header names are lowered both when stored and when looked up, so tests may
// ask in whatever case they like.
struct StubRequest {
    std::string method, target, body;
    std::map<std::string, std::string> headers;  // names lower-case
    static std::string lower(std::string s)
    {
        // Only A to Z change, whatever the locale: "X-Authorization" becomes "x-authorization",
        // and other bytes pass through untouched.
        for (char& c : s)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        return s;
    }
    bool has(const std::string& name) const { return headers.count(lower(name)) > 0; }
    // A header that was not sent and one sent with an empty value both give an empty string; `has`
    // tells them apart.
    std::string header(const std::string& name) const
    {
        auto found = headers.find(lower(name));
        return found == headers.end() ? std::string() : found->second;
    }
};

class ServiceStub {
public:
    // Port 0 lets the system choose, so the real port is read back from the running server. If the
    // start fails, `port` stays 0, which is what the tests check before they go on.
    ServiceStub()
    {
        // A held request blocks its worker thread for as long as it waits, so the pool must be
        // larger than the number of requests a test holds at once: 24 held together would leave no
        // thread for another request.
        const char* options[] = {"listening_ports", "127.0.0.1:0", "num_threads", "24", nullptr};
        mg_callbacks callbacks{};
        context = mg_start(&callbacks, nullptr, options);
        mg_server_port ports[1];
        if (context && mg_get_server_ports(context, 1, ports) >= 1)
            port = ports[0].port;
        if (context)
            mg_set_request_handler(context, "/", &ServiceStub::handle, this);
    }
    ~ServiceStub()
    {
        // This must come before the stop: mg_stop waits for the workers to end, and one still
        // waiting in `serve` for its number would never do so.
        release(1 << 30);
        // mg_stop waits for an idle poll of the listener unless a
        // connection wakes it.
        if (context)
            net::whileKnocking(uint16_t(port), [this] { mg_stop(context); });
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
    // Every later reply under `prefix` (the longest prefix wins).
    void reply(const std::string& prefix, int status, const std::string& body)
    {
        // A second call with the same prefix replaces the first answer.
        std::lock_guard<std::mutex> hold(lock);
        replies[prefix] = {status, body};
    }
    // The next reply to exactly `target`'s path, before the standing ones.
    void queueReply(const std::string& path, int status, const std::string& body)
    {
        std::lock_guard<std::mutex> hold(lock);
        // Replies to one path are used up in the order they were queued, one per request; after
        // that the standing replies apply again.
        queued[path].push_back({status, body});
    }
    std::vector<StubRequest> to(const std::string& path)
    {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<StubRequest> out;
        // The whole target is compared, query included, so asking for "/a" does not find a request
        // to "/a?x=1".
        for (const StubRequest& r : requests)
            if (r.target == path)
                out.push_back(r);
        return out;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> hold(lock);
        return requests.size();
    }
    StubRequest last()
    {
        std::lock_guard<std::mutex> hold(lock);
        // Before the first request this is an empty StubRequest, with an empty method and target.
        return requests.empty() ? StubRequest() : requests.back();
    }
    std::vector<std::string> targets()
    {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<std::string> out;
        for (const StubRequest& r : requests)
            out.push_back(r.target);
        return out;
    }
    std::vector<StubRequest> all()
    {
        std::lock_guard<std::mutex> hold(lock);
        return requests;
    }
    int held()
    {
        // Counts the requests waiting at this moment. A test can wait for this number to know that
        // its request has arrived and is blocked.
        std::lock_guard<std::mutex> hold(lock);
        return holding;
    }
    int answered()
    {
        // Counts answers chosen, not delivered: `serve` raises it before it writes the reply, so
        // the client may not have the bytes yet.
        std::lock_guard<std::mutex> hold(lock);
        return answers;
    }
    // Lets "/hold/N" answer for every N up to `upTo`.
    void release(int upTo)
    {
        std::lock_guard<std::mutex> hold(lock);
        // The mark never goes down: release(1) after release(2) leaves it at 2. All waiters are
        // woken because each one waits for its own number.
        released = std::max(released, upTo);
        changed.notify_all();
    }

    int port = 0;

private:
    static int handle(mg_connection* connection, void* self)
    {
        // `self` is the `this` given to mg_set_request_handler. Calls come on civetweb's worker
        // threads, several at once, hence the lock around the shared state.
        return static_cast<ServiceStub*>(self)->serve(connection);
    }
    int serve(mg_connection* connection)
    {
        const mg_request_info* info = mg_get_request_info(connection);
        StubRequest r;
        r.method = info->request_method;
        // The raw form keeps percent escapes as they were sent; the decoded one serves only when
        // there is no raw one.
        r.target = info->local_uri_raw ? info->local_uri_raw : info->local_uri;
        if (info->query_string)
            r.target += std::string("?") + info->query_string;
        // When a header name is repeated, the last value wins.
        for (int i = 0; i < info->num_headers; ++i)
            r.headers[StubRequest::lower(info->http_headers[i].name)] = info->http_headers[i].value;
        char buffer[4096];
        int n;
        // mg_read gives 0 at the end of the body and a negative number on failure; both end the
        // loop, with what was read so far kept.
        while ((n = mg_read(connection, buffer, sizeof buffer)) > 0)
            r.body.append(buffer, size_t(n));
        std::pair<int, std::string> answer{200, "{}"};
        {
            std::unique_lock<std::mutex> hold(lock);
            // Recorded before the wait below, so a test can already look at a request that is
            // still held.
            requests.push_back(r);
            size_t best = 0;
            // With replies for "/" and "/GC", a request for "/GC/Authenticate" matches "/" first
            // (best 1) and then "/GC" (best 3), whose answer stays. With no match the answer is
            // 200 and "{}".
            for (const auto& [prefix, reply] : replies)
                if (r.target.compare(0, prefix.size(), prefix) == 0 && prefix.size() >= best) {
                    best = prefix.size();
                    answer = reply;
                }
            // The queued reply is taken before the wait, so held requests get theirs in order of
            // arrival, not of release.
            auto next = queued.find(r.target);
            if (next != queued.end() && !next->second.empty()) {
                answer = next->second.front();
                next->second.erase(next->second.begin());
            }
            if (r.target.rfind("/hold/", 0) == 0) {
                // Skips the six characters of "/hold/": "/hold/3" gives 3. An index of 0 does not
                // wait, since `released` starts at 0.
                const int index = std::atoi(r.target.c_str() + 6);
                ++holding;
                // The wait gives up the lock, so other requests, the counters and `release` keep
                // working meanwhile.
                changed.wait(hold, [&] { return released >= index; });
                --holding;
            }
            ++answers;
        }
        mg_printf(connection,
                  "HTTP/1.1 %d Stub\r\nContent-Type: application/json\r\nContent-Length: %zu\r\n"
                  "Connection: close\r\n\r\n",
                  answer.first, answer.second.size());
        mg_write(connection, answer.second.data(), answer.second.size());
        // A non-zero return tells civetweb that the request was handled; the value is the status
        // sent.
        return answer.first;
    }

    mg_context* context = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<StubRequest> requests;
    std::map<std::string, std::pair<int, std::string>> replies;
    std::map<std::string, std::vector<std::pair<int, std::string>>> queued;
    int holding = 0, answers = 0, released = 0;
};

// Keeps what the bridge sends the page.
inline const char kOnlineRecorder[] = R"(<!DOCTYPE html><html><body><script>
window.got = [];
engine.on('async_result', function (t) { got.push(['r', t]); });
engine.on('process_signal', function (t) { got.push(['s', t]); });
engine.on('process_message', function (t) { got.push(['m', t]); });
</script></body></html>)";

// The tree's root (qvtest::sourceDir()), for the shared browser.
std::string onlineSourceDir();

class OnlineFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        browser = &UIBrowser::shared(onlineSourceDir());
        ASSERT_TRUE(browser->ready) << "the browser did not start";
        ASSERT_NE(stub.port, 0) << "the stub did not start";
        browser->files.write("online.html", kOnlineRecorder);
        UIBridge::Services s;
        s.host = browser->ui.get();
        s.uiQueue = &queue;
        bridge = std::make_unique<UIBridge>(s);
        bridge->resize(64, 48);
        loader = net::createCurlHttpLoader("");
        baseUrl = stub.url();
        matchmakingUrl = stub.url();
        // Must come before `bindAgain`, whose handlers use `services`.
        makeServices();
        const int64_t id = bridge->createPanel(ky::Json::parse(R"({"name": "online", "src": "coui://ui/tmp/online.html"})"), 0);
        panel = bridge->getPanel(uint64_t(id));
        // The order of the conditions matters: `pageReady` runs a script on the view, so the view
        // must exist first.
        ASSERT_TRUE(runUntil([&] { return panel->view && panel->bound && pageReady(); })) << "the page did not load";
        bindAgain();
        // Signals reach a page once it is ready.
        eval("engine.call('panel.ready', gPanelPageId, [])");
    }
    void TearDown() override
    {
        // The services go first, because their host hands out the bridge and the loader as bare
        // pointers.
        services.reset();
        bridge.reset();
        loader.reset();
        // Goes to the browser directly: the fixture's own `runUntil` would use the loader and
        // bridge just destroyed.
        browser->runUntil([] { return true; });
    }
    void makeServices()
    {
        // The lambdas read the fixture's fields at each call, so a test may change `baseUrl` or
        // the ticket at any time. `clock`, `runningUnderSteam`, `makeStore` and `makeChat` are
        // taken here, so changing them needs another call of this method.
        OnlineServices::Host host;
        host.httpLoader = [this] { return loader.get(); };
        host.bridge = [this] { return bridge.get(); };
        host.mainThreadQueue = &queue;
        host.backgroundQueue = [this]() -> ky::TaskQueue& { return *backgroundQueue; };
        host.clientVersion = "1.2 dev";
        host.trelNetUrl = [this] { return baseUrl; };
        host.userAgentHeader = [](const std::string& provider) {
            return ClientGame::userAgentHeader("linux", provider, "1.2 dev");
        };
        host.commandLineTicket = [this] { return commandLineTicket; };
        host.localServerContext = [this] { return localServerContext; };
        host.localServerOptions = [this] { return localServerOptions; };
        host.matchmakingUrl = [this] { return matchmakingUrl; };
        host.fingerprint = [] { return ky::Json::parse(R"({"cores":"4","memory":"8192"})"); };
        host.alarmClock = clock.get();
        host.runningUnderSteam = runningUnderSteam;
        host.makeStore = makeStore;
        host.makeChat = makeChat;
        services = std::make_unique<OnlineServices>(std::move(host));
    }
    // The online table on the page's view, reaching the services of the moment.
    void bindAgain()
    {
        for (const OnlineBinding& b : onlineBindingTable()) {
            const std::string name = b.name;
            panel->view->bindCall(
                name,
                [this, name](Coherent::UI::BindingCall& call) {
                    call.setResult(callOnlineBinding(*services, name.c_str(), call.arguments()));
                },
                this);
        }
    }
    void setTicketOption(bool given, const std::string& value)
    {
        // A ticket given as an empty string stays different from no ticket at all.
        commandLineTicket = given ? std::optional<std::string>(value) : std::nullopt;
    }
    static uint16_t closedPort() { return servertest::freePort(); }

    // Pumps the kit, the loader, the main queue, the background queue and
    // the bridge until `done`.
    bool runUntil(const std::function<bool()>& done)
    {
        return browser->runUntil([&] {
            if (services && pumpStore)
                services->runCallbacks();  // the frame's store callbacks
            loader->pump();
            background.run();
            queue.run();
            bridge->update();
            // Asked after the pumping, so the condition sees what this turn delivered.
            return done();
        });
    }
    bool pageReady()
    {
        bool answered = false;
        const ky::Json v = browser->evaluate(panel->view, "typeof window.got === 'object' || 'none'", answered);
        return answered && v.toBool(false);
    }
    ky::Json eval(const std::string& script)
    {
        ky::Json out;
        bool done = false;
        panel->view->evaluate(script, [&](const ky::Json* v) {
            done = true;
            // A null result leaves `out` as a default Json.
            if (v)
                out = *v;
        });
        runUntil([&] { return done; });
        return out;
    }
    // The binding's return value, as the page got it.
    ky::Json callBinding(const std::string& binding, const std::string& args)
    {
        // `args` follows the page id directly and must bring its own comma: ", 'ann'" makes
        // engine.call('name', gPanelPageId, 'ann').
        return eval("engine.call('" + binding + "', gPanelPageId" + args + ")");
    }
    // A binding that takes no endpoint; `args` as script values.
    ky::Json callPlain(const std::string& binding, const std::string& args)
    {
        return eval("engine.call('" + binding + "'" + (args.empty() ? "" : ", " + args) + ")");
    }
    std::vector<std::pair<std::string, std::string>> got()
    {
        // The list crosses as one JSON string of [kind, text] pairs, where the kind is "r", "s" or
        // "m" as set by the recorder page.
        const ky::Json list = ky::Json::parse(eval("JSON.stringify(got)").toString("[]"));
        std::vector<std::pair<std::string, std::string>> out;
        for (uint64_t i = 0; i < list.size(); ++i)
            out.emplace_back(list.at(i).at(0).toString(), list.at(i).at(1).toString());
        return out;
    }
    // The framed messages the page got of one type, in order.
    std::vector<ky::Json> messages(const std::string& type)
    {
        std::vector<ky::Json> out;
        for (const auto& [kind, text] : got())
            if (kind == "m") {
                const ky::Json m = ky::Json::parse(text);
                if (m.get("message_type").toString() == type)
                    out.push_back(m);
            }
        return out;
    }
    // The async results the page got, in order.
    std::vector<ky::Json> results()
    {
        std::vector<ky::Json> out;
        for (const auto& [kind, text] : got())
            if (kind == "r")
                out.push_back(ky::Json::parse(text));
        return out;
    }
    int signals(const std::string& name)
    {
        int n = 0;
        for (const auto& [kind, text] : got())
            n += kind == "s" && text == name;
        return n;
    }
    // Calls the binding and waits for the result of its tag.
    ky::Json callAndWait(const std::string& binding, const std::string& args)
    {
        const double tag = callBinding(binding, args).toNumber(0);
        EXPECT_NE(tag, 0) << binding;
        ky::Json found;
        // Reads the page's whole list again each turn, so a result that came before the tag was
        // known is still found. The condition itself evaluates a script, so `runUntil` runs nested
        // here.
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

    // Declared first and so destroyed last, after the loader that talks to it.
    ServiceStub stub;
    UIBrowser* browser = nullptr;
    ky::ThreadSafeTaskQueue queue;       // the main thread's
    ky::ThreadSafeTaskQueue background;  // run on the main thread here: the launch's own thread is tested apart
    ky::TaskQueue* backgroundQueue = &background;
    std::unique_ptr<UIBridge> bridge;
    // Owned by the bridge; not to be used after the bridge is reset.
    UIBridge::Panel* panel = nullptr;
    std::unique_ptr<net::HttpLoader> loader;
    std::unique_ptr<OnlineServices> services;
    std::string baseUrl, matchmakingUrl;
    bool runningUnderSteam = false;
    bool pumpStore = true;  // false: the store's answers wait
    std::function<std::unique_ptr<StoreLayer>()> makeStore;
    std::function<std::unique_ptr<ChatLayer>()> makeChat;
    std::unique_ptr<ky::FakeAlarmClock> clock = ky::FakeAlarmClock::create();
    std::optional<std::string> commandLineTicket;
    LocalServerContext localServerContext;
    LocalServerOptions localServerOptions;
    ClientLogCapture log;
};

}  // namespace client::test
