#include "client/ui/chromium/ChromiumKit.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "client/ui/chromium/Base64.h"
#include "client/ui/chromium/DevToolsConnection.h"
#include "client/ui/chromium/FrameDecoder.h"
#include "client/ui/kit/UIKit.h"
#include "client/ui/posix/BrowserProcess.h"
#include "ky/Log.h"
#include "ky/Utf.h"

namespace client::chromium {

namespace ui = Coherent::UI;
using Clock = std::chrono::steady_clock;

namespace {

// Empty items are dropped, so "a,,b" gives a and b, and an empty list gives nothing. The item
// after the last separator is added before the return.
std::vector<std::string> splitList(const std::string& list, char by)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t end = list.find(by, start);
        std::string item = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!item.empty())
            out.push_back(item);
        if (end == std::string::npos)
            return out;
        start = end + 1;
    }
}

// Compares whole names and minds their case: in the list "coui,ab" neither "co" nor "COUI" is
// found.
bool hasScheme(const std::string& schemes, const std::string& scheme)
{
    for (const std::string& s : splitList(schemes, ','))
        if (s == scheme)
            return true;
    return false;
}

// A conversion that throws gives an empty string, which the callers below take as "not set": a
// scheme with such a name is left out, and such a directory adds no switch.
std::string utf8(const std::u16string& text)
{
    try {
        return ky::utf16ToUtf8(text);
    } catch (const std::exception&) {
        return std::string();
    }
}

// Text from the browser that cannot be converted reaches the listener as an empty string, so no
// exception runs through the event dispatch.
std::u16string utf16(const std::string& text)
{
    try {
        return ky::utf8ToUtf16(text);
    } catch (const std::exception&) {
        return std::u16string();
    }
}

// Values spliced into scripts (answers, event arguments, string literals) are written here, so
// JSON's own quoting keeps a quote or a backslash in them from ending the literal early.
std::string compact(const ky::Json& value)
{
    std::ostringstream out;
    value.write(out, -1);
    return out.str();
}

ky::Json object(std::initializer_list<std::pair<const char*, ky::Json>> members)
{
    ky::Json o = ky::Json::makeObject();
    for (const auto& [k, v] : members)
        o.set(k, v);
    return o;
}

// The DevTools modifier bits: Alt 1, Ctrl 2, Meta 4, Shift 8.
int32_t modifiers(bool alt, bool control, bool meta, bool shift)
{
    return (alt ? 1 : 0) | (control ? 2 : 0) | (meta ? 4 : 0) | (shift ? 8 : 0);
}

// The DOM key name of a virtual key, for the keys a page most often reads by
// name; empty for the rest (their keyCode still arrives).
std::string keyName(int32_t vk, bool shift)
{
    // The virtual key of a letter equals its ASCII capital: 65 gives "a", and "A" with shift held.
    if (vk >= 'A' && vk <= 'Z')
        return std::string(1, char(shift ? vk : vk - 'A' + 'a'));
    if (vk >= '0' && vk <= '9')
        return std::string(1, char(vk));
    // 112 to 123 are the function keys: 112 - 111 gives "F1" and 123 - 111 gives "F12".
    if (vk >= 112 && vk <= 123)
        return "F" + std::to_string(vk - 111);
    switch (vk) {
    case 8: return "Backspace";
    case 9: return "Tab";
    case 10:
    case 13: return "Enter";
    case 16:
    case 160: return "Shift";
    case 17: return "Control";
    case 18: return "Alt";
    case 27: return "Escape";
    case 32: return " ";
    case 33: return "PageUp";
    case 34: return "PageDown";
    case 35: return "End";
    case 36: return "Home";
    case 37: return "ArrowLeft";
    case 38: return "ArrowUp";
    case 39: return "ArrowRight";
    case 40: return "ArrowDown";
    case 45: return "Insert";
    case 46: return "Delete";
    case 91:
    case 93: return "Meta";
    default: return std::string();
    }
}

// Writes one code point in one to four bytes: 0xE9 takes the second branch and gives 0xC3 0xA9. A
// value above 0x10FFFF gives an empty string, which keyEvent takes as "send nothing"; a negative
// key code cast to unsigned ends there too.
std::string codePointUtf8(uint32_t c)
{
    std::string s;
    if (c < 0x80) {
        s += char(c);
    } else if (c < 0x800) {
        s += char(0xC0 | (c >> 6));
        s += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += char(0xE0 | (c >> 12));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    } else if (c <= 0x10FFFF) {
        s += char(0xF0 | (c >> 18));
        s += char(0x80 | ((c >> 12) & 0x3F));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    }
    return s;
}

// Quoted as a JavaScript string literal (JSON's form is one).
std::string jsString(const std::string& text) { return compact(ky::Json(text)); }

// Given to every document of a view before its own scripts. Pages on an
// origin of the client's schemes get `engine`; every other page gets
// nothing, and the raw binding refuses their calls.
std::string pageShim(const std::string& schemes, const std::string& startupScript)
{
    // The names become the alternatives of a regular expression: "coui,ab" gives "coui|ab". Both
    // the origin test and the address mapping in the script use it.
    std::string pattern;
    for (const std::string& s : splitList(schemes, ','))
        pattern += (pattern.empty() ? "" : "|") + s;
    return "(() => {\n"
           "  if (!/^https:\\/\\/([^\\/]+\\.)?(" + pattern + ")\\.invalid$/.test(location.origin)) return;\n"
           "  const waiting = new Map();\n"
           "  const handlers = new Map();\n"
           "  let next = 1;\n"
           "  const engine = {\n"
           "    call(name, ...args) {\n"
           "      return new Promise((resolve, reject) => {\n"
           "        const id = next++;\n"
           "        waiting.set(id, [resolve, reject]);\n"
           "        globalThis.__qvCall(JSON.stringify([id, String(name), args]));\n"
           "      });\n"
           "    },\n"
           "    on(name, fn) { if (!handlers.has(name)) handlers.set(name, []); handlers.get(name).push(fn); },\n"
           "    off(name, fn) { const l = handlers.get(name) || []; const i = l.indexOf(fn); if (i >= 0) l.splice(i, 1); },\n"
           "    trigger(name, ...args) { for (const fn of (handlers.get(name) || []).slice()) fn(...args); },\n"
           "  };\n"
           "  Object.defineProperty(globalThis, 'engine', {value: engine});\n"
           "  const own = /^(" + pattern + "):\\/\\/([A-Za-z0-9._-]*)/;\n"
           "  const toOrigin = (u) => typeof u === 'string' ? u.replace(own, (m, s, a) => 'https://' + (a ? a + '.' : '') + s + '.invalid') : u;\n"
           "  const fetchOriginal = globalThis.fetch;\n"
           "  globalThis.fetch = function (input, init) { return fetchOriginal.call(this, toOrigin(input), init); };\n"
           "  const openOriginal = XMLHttpRequest.prototype.open;\n"
           "  XMLHttpRequest.prototype.open = function (method, url, ...rest) { return openOriginal.call(this, method, toOrigin(url), ...rest); };\n"
           "  for (const [type, prop] of [[HTMLImageElement, 'src'], [HTMLScriptElement, 'src'], [HTMLLinkElement, 'href'],\n"
           "                              [HTMLIFrameElement, 'src'], [HTMLMediaElement, 'src'], [HTMLSourceElement, 'src']]) {\n"
           "    const d = Object.getOwnPropertyDescriptor(type.prototype, prop);\n"
           "    if (d && d.set) Object.defineProperty(type.prototype, prop, {get: d.get, set(v) { d.set.call(this, toOrigin(v)); }, configurable: true});\n"
           "  }\n"
           "  const setAttributeOriginal = Element.prototype.setAttribute;\n"
           "  Element.prototype.setAttribute = function (name, value) {\n"
           "    return setAttributeOriginal.call(this, name, name === 'src' || name === 'href' ? toOrigin(String(value)) : value);\n"
           "  };\n"
           "  Object.defineProperty(globalThis, '__qvAnswer', {value: (id, ok, value) => {\n"
           "    const w = waiting.get(id); if (!w) return; waiting.delete(id); (ok ? w[0] : w[1])(value);\n"
           "  }});\n"
           "  (0, eval)(" + jsString(startupScript) + ");\n"
           "})();\n";
}

class ChromiumViewContext;

// One browser page, its input, and the surface it is drawn to. It starts without a session: start
// asks for the page, attached fills the session in, and until then call sends nothing. The
// context's table owns the view, and destroy takes it out and frees it. The listener can become
// null through clearListener, so it is tested before use.
class ChromiumView final : public ui::View, public DevToolsConnection::Sink, public ui::SurfaceResponse {
public:
    ChromiumView(ChromiumViewContext& context, int32_t id, const ui::ViewInfo& info, std::string url,
                 ui::ViewListener* listener, std::string startupScript);

    // ui::View
    int32_t id() const override { return viewId; }
    std::string url() const override { return pageUrl; }
    int32_t width() const override { return info.width; }
    int32_t height() const override { return info.height; }
    void mouseEvent(const ui::MouseEventData& event) override;
    void keyEvent(const ui::KeyEventData& event) override;
    void setMousePositionForButton(int32_t y, int32_t x) override;
    void resize(int32_t width, int32_t height) override;
    void redraw() override;
    void bindCall(const std::string& name, ui::BindingHandler handler, const void* target) override
    {
        // Binding a name again replaces its earlier handler and target.
        bindings[name] = {std::move(handler), target};
    }
    void unbindCalls(const void* target) override
    {
        // Removes each handler registered for this target, whatever its name; erase hands back the
        // next entry, which keeps the walk valid.
        for (auto it = bindings.begin(); it != bindings.end();)
            it = it->second.target == target ? bindings.erase(it) : std::next(it);
    }
    void load(const std::string& url) override;
    void issueMouseOnUIQuery(float x, float y) override
    {
        // Only notes the point. The pixel is read by fetchMouseOnUIQuery, and a second query
        // issued before that replaces the first.
        queryX = x;
        queryY = y;
        queryIssued = true;
    }
    void fetchMouseOnUIQuery() override;
    bool isMouseOnView() const override { return mouseOnView; }
    void setZoomLevel(double level) override;
    void setVolume(double volume) override;
    void setTargetFrameRate(int32_t framesPerSecond) override;
    void hide() override;
    void show() override;
    void triggerEvent(const std::string& name, const ky::Json& arguments) override;
    void executeScript(const std::string& script) override;
    void evaluate(const std::string& script, std::function<void(const ky::Json*)> done) override;
    void destroy() override;

    // DevToolsConnection::Sink
    void onEvent(const std::string& method, const ky::Json& params) override;
    void onHung(const std::string& method, int32_t timeoutMs) override;

    // ui::SurfaceResponse
    void signal(int32_t handle) override;

    void start();
    ui::ViewListener* getListener() const { return listener; }
    void clearListener() { listener = nullptr; }
    void drawPendingFrame();
    // The browser has ended, or the view hung: the listener hears of it once.
    void terminate(const std::string& why);
    void heartbeat(Clock::time_point now);
    void release();
    // A call of the page answered after every message the page sent before
    // it: its events come over the page's own channel, in order.
    void roundTrip(std::function<void()> done);

    ~ChromiumView() override;

private:
    void call(const std::string& method, const ky::Json& params,
              DevToolsConnection::Answer answer = DevToolsConnection::Answer());
    void attached(const std::string& session);
    void navigate();
    void askForSurface();
    void dropSurface();
    void startScreencast();
    void onBinding(const ky::Json& params);
    void onContextCreated(const ky::Json& context);
    void releaseMainContext();
    void applyZoom();
    void onConsole(const ky::Json& params);
    void onException(const ky::Json& params);
    void answerBinding(int64_t contextId, int64_t id, bool ok, const ky::Json& value);

    ChromiumViewContext& context;
    const int32_t viewId;
    ui::ViewInfo info;
    std::string pageUrl;  // the client's form
    ui::ViewListener* listener;
    std::string startupScript;
    // Both are empty until the browser's answers in start. The target id closes the page and also
    // tells the main frame from child frames; the session id addresses the page's commands.
    std::string targetId, session;
    // The page is gone or given up, but the view stays in the context's table until someone
    // destroys it. Commands and events are ignored from then on.
    bool terminated = false;
    // Set after destroy has handed the surface back; dropSurface no longer calls the listener once
    // it is set.
    bool destroyed = false;

    int32_t surface = 0;  // the listener's segment
    uint8_t* pixels = nullptr;  // ours, mapped for writing
    // The size of the whole mapped segment, which may be larger than the picture needs. It is also
    // the length to unmap.
    uint64_t pixelBytes = 0;
    // The size the mapped surface was accepted for. After a resize, info already holds the new
    // size while these keep the old one until signal brings the next surface.
    int32_t surfaceWidth = 0, surfaceHeight = 0;
    ky::Json pendingFrame;  // the newest screencast frame not yet drawn

    struct Bound {
        ui::BindingHandler handler;
        const void* target = nullptr;
    };
    std::map<std::string, Bound> bindings;
    std::map<int64_t, std::string> contexts;  // execution context id -> origin
    int64_t mainContext = 0;                  // the main frame's page context; 0: none
    std::string mainFrameUrl;                 // as the browser last reported it
    float queryX = 0, queryY = 0;             // fractions of the view
    bool queryIssued = false;
    bool mouseOnView = false;
    bool hidden = false;
    double zoomLevel = 0;
    double volume = 1;
    // When a command was last sent to the page; heartbeat measures the quiet time from it.
    Clock::time_point lastCall = Clock::now();
    int32_t lastX = -1, lastY = -1;
    uint32_t heldButtons = 0;  // DevTools' bits: 1 left, 2 right, 4 middle
    int32_t clickCount = 0;
    int32_t lastClickButton = -2;
    Clock::time_point lastClickTime;
};

// One call from a page while its handler runs. The last of setResult and setError decides the
// outcome, and a handler that calls neither resolves the promise with null.
class BindingCallImpl final : public ui::BindingCall {
public:
    explicit BindingCallImpl(ky::Json args) : args(std::move(args)) {}
    size_t argumentCount() const override { return size_t(args.size()); }
    bool readInt(size_t i, int32_t& out) const override
    {
        const ky::Json v = args.at(i);
        if (v.type() != ky::Json::TYPE_Number)
            return false;
        const double d = v.toNumber();
        // Written as a negated range so that NaN fails too; the cast below would be undefined for
        // a value outside int32_t. Fractions are cut off: 3.9 reads as 3.
        if (!(d >= -2147483648.0 && d <= 2147483647.0))
            return false;
        out = int32_t(d);
        return true;
    }
    bool readBool(size_t i, bool& out) const override
    {
        const ky::Json v = args.at(i);
        if (v.type() != ky::Json::TYPE_Boolean)
            return false;
        out = v.toBool();
        return true;
    }
    bool readFloat(size_t i, float& out) const override
    {
        double d = 0;
        if (!readDouble(i, d))
            return false;
        out = float(d);
        return true;
    }
    bool readDouble(size_t i, double& out) const override
    {
        const ky::Json v = args.at(i);
        if (v.type() != ky::Json::TYPE_Number)
            return false;
        out = v.toNumber();
        return true;
    }
    bool readString(size_t i, std::string& out) const override
    {
        const ky::Json v = args.at(i);
        if (v.type() != ky::Json::TYPE_String)
            return false;
        out = v.toString();
        return true;
    }
    const ky::Json& arguments() const override { return args; }
    void setResult(const ky::Json& value) override
    {
        result = value;
        failed = false;
    }
    void setError(const std::string& message) override
    {
        error = message;
        failed = true;
    }

    ky::Json args;
    ky::Json result;
    std::string error;
    bool failed = false;
};

class ChromiumRequest final : public ui::ResourceRequest {
public:
    explicit ChromiumRequest(const ky::Json& headers) : headers(headers) {}
    bool hasHeader(ky::StringRange name) const override
    {
        std::string ignored;
        return header(name, ignored);
    }
    bool header(ky::StringRange name, std::string& value) const override
    {
        // HTTP header names match in any case, so the object is walked instead of looked up. The
        // length test comes first, since the loop below indexes both names up to name.size(). The
        // value is written only on a match.
        for (auto m = headers.object_begin(); m != headers.object_end(); ++m) {
            if (m->first.size() != name.size())
                continue;
            bool same = true;
            for (size_t i = 0; i < name.size() && same; ++i)
                same = std::tolower(static_cast<unsigned char>(m->first[i])) ==
                       std::tolower(static_cast<unsigned char>(name.begin()[i]));
            if (same) {
                value = m->second.toString();
                return true;
            }
        }
        return false;
    }

private:
    ky::Json headers;
};

// The answer a file handler fills in. It has to be owned by a shared_ptr, as serveRequest makes
// it, because defer hands out a second owner that lets the handler answer after readFile has
// returned.
class ChromiumResponse final : public ui::ResourceResponse, public std::enable_shared_from_this<ChromiumResponse> {
public:
    void setHeader(const std::string& name, const std::string& value) override
    {
        // Setting a name again replaces the value in its old place. Names are compared with their
        // case here, unlike those of a request.
        for (auto& h : headerList)
            if (h.first == name) {
                h.second = value;
                return;
            }
        headerList.emplace_back(name, value);
    }
    void setStatus(int32_t s) override { status = s; }
    uint8_t* bodyBuffer(uint64_t size) override
    {
        // A body the protocol could carry: its base64 text must stay a
        // string the browser takes.
        if (size > (1ull << 30))
            return nullptr;
        try {
            body.assign(size_t(size), 0);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        // The data pointer of an empty vector may be null, which would read as a refusal. A body
        // of size 0 therefore gets a non-null address, with no room behind it to write to.
        return size == 0 ? reinterpret_cast<uint8_t*>(&body) : body.data();
    }
    void finish() override
    {
        // The first of finish and fail counts and later ones are ignored. The callback is taken
        // out of its member before it runs, so it runs at most once.
        if (answered)
            return;
        answered = finished = true;
        if (onAnswer)
            std::exchange(onAnswer, nullptr)(*this);
    }
    void fail() override
    {
        if (answered)
            return;
        answered = true;
        finished = false;
        if (onAnswer)
            std::exchange(onAnswer, nullptr)(*this);
    }
    std::shared_ptr<ui::ResourceResponse> defer() override
    {
        deferred = true;
        return shared_from_this();
    }

    std::vector<std::pair<std::string, std::string>> headerList;
    int32_t status = 200;
    // 200 counts as "no status given". A failure with 404 therefore reaches the page as a 404,
    // while a bare failure becomes a network error in sendAnswer.
    bool statusSet() const { return status != 200; }
    std::vector<uint8_t> body;
    bool answered = false;
    bool finished = false;
    bool deferred = false;
    // Set once a deferred response leaves readFile unanswered: sends it.
    std::function<void(ChromiumResponse&)> onAnswer;
};

class ChromiumWriteRequest final : public ui::ResourceWriteRequest {
public:
    void fail() override { failed = true; }
    bool failed = false;
};

// Owns the browser connection and the table of views, and answers the file requests of the pages.
// It must be made with new, because uninitialize deletes it.
class ChromiumViewContext final : public ui::ViewContext, public DevToolsConnection::Sink {
public:
    ChromiumViewContext(std::unique_ptr<DevToolsConnection> connection, const ui::ContextSettings& settings,
                        ui::ContextListener* listener, ui::FileHandler* defaultHandler,
                        Coherent::Logging::ILogHandler* log, Coherent::Logging::Severity severity)
        : connection(std::move(connection)), settings(settings), listener(listener), defaultHandler(defaultHandler),
          log(log), severity(severity)
    {
        schemes = "coui";
        // Names and handlers are parallel lists, so the shorter one sets the count. "coui" always
        // comes first, and a name already in the list is not added again.
        for (size_t i = 0; i < settings.schemeNames.size() && i < settings.schemeHandlers.size(); ++i) {
            const std::string name = utf8(settings.schemeNames[i]);
            if (!name.empty() && !hasScheme(schemes, name))
                schemes += "," + name;
        }
        // The constructor's parameter of the same name was moved from and is empty by now, hence
        // this-> for the member.
        this->connection->setBrowserSink(this);
        kitLog(Coherent::Logging::Info, "Starting the browser (pid " + std::to_string(this->connection->browserPid()) +
                                            ")");
        this->connection->call("Browser.getVersion", ky::Json(), "",
                               [this](const ky::Json* result, const std::string& error) {
                                   // The connection may answer this call with null while the
                                   // context is being destroyed; that is not reported as a failed
                                   // start.
                                   if (closing)
                                       return;
                                   if (!result) {
                                       KY_LOG(Error) << "The interface's browser did not start: " << error;
                                       if (this->listener)
                                           this->listener->onContextError(
                                               {ui::ContextInternalError, "the browser did not start: " + error});
                                       return;
                                   }
                                   kitLog(Coherent::Logging::Info,
                                          "Browser " + result->get("product").toString() + " ready");
                                   ready = true;
                                   if (this->listener)
                                       this->listener->onContextReady();
                               });
    }

    ~ChromiumViewContext() override
    {
        // Deferred file answers given from now on go nowhere.
        *token = nullptr;
        // Answers given now (null, to every call still waiting) are no news
        // for the listeners.
        closing = true;
        // Each destroy takes its view out of the table, so begin() names another view every time
        // and the loop ends. The views go while the connection they use still exists.
        while (!views.empty())
            views.begin()->second->destroy();
    }

    // ui::ViewContext
    void update() override
    {
        bool justEnded = false;
        connection->pump(justEnded);
        if (justEnded) {
            KY_LOG(Error) << "The interface's browser ended (exit code " << connection->exitCode()
                          << "); its views end with it";
            // The ids are copied first: a listener called from terminate may destroy or create
            // views, which would upset a walk over the table itself. find then passes over the
            // views that have gone. The other loops over ids below rest on the same rule.
            std::vector<int32_t> ids;
            for (const auto& [id, v] : views)
                ids.push_back(id);
            for (int32_t id : ids)
                if (ChromiumView* v = find(id))
                    v->terminate("The interface's browser ended");
            if (listener)
                listener->onContextError({ui::ContextInternalError, "the browser ended"});
        }
        // Without a browser there is nothing left to probe, and later calls to update stop here.
        if (connection->ended())
            return;
        const Clock::time_point now = Clock::now();
        std::vector<int32_t> ids;
        for (const auto& [id, v] : views)
            ids.push_back(id);
        for (int32_t id : ids)
            if (ChromiumView* v = find(id))
                v->heartbeat(now);
    }

    void fetchSurfaces() override
    {
        std::vector<int32_t> ids;
        for (const auto& [id, v] : views)
            ids.push_back(id);
        for (int32_t id : ids)
            if (ChromiumView* v = find(id))
                v->drawPendingFrame();
    }

    void createView(const ui::ViewInfo& info, const std::u16string& url, ui::ViewListener* viewListener) override
    {
        createView(info, url, viewListener, std::u16string());
    }

    void createView(const ui::ViewInfo& info, const std::u16string& url, ui::ViewListener* viewListener,
                    const std::u16string& script) override
    {
        // Ids only count up, so a late answer meant for a destroyed view cannot reach a newer one.
        const int32_t id = nextViewId++;
        auto view = std::make_unique<ChromiumView>(*this, id, info, utf8(url), viewListener, utf8(script));
        ChromiumView* v = view.get();
        // The view enters the table before it starts, because the answers to start look it up
        // there by id.
        views[id] = std::move(view);
        v->start();
    }

    bool waitForActivity(int32_t timeoutMs) override { return connection->wait(timeoutMs); }
    void settleInput(int32_t timeoutMs) override
    {
        if (clickedViews.empty())
            return;
        // One deadline covers both waits below, so the call as a whole keeps to timeoutMs and not
        // each half of it.
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        const auto deliverUntil = [&](const std::function<bool()>& done) {
            while (!done() && !connection->ended()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
                if (left <= 0)
                    return false;
                // wait only sleeps until something arrives; update then delivers it, which is what
                // can change the result of done().
                connection->wait(int32_t(left));
                update();
            }
            return done();
        };
        // The browser answers a click once its page has handled it; the
        // calls the page's handlers made come over the page's own channel,
        // which the answer does not wait for: a round trip on that channel
        // after the answer brings them in.
        std::set<int32_t> clicked;
        // Takes the set and leaves an empty one, so clicks sent while this call waits belong to
        // the next settleInput.
        clicked.swap(clickedViews);
        if (!deliverUntil([&] { return *buttonsInFlight <= 0; }))
            return;
        // Shared with the callbacks, because a round trip may be answered after the deadline, when
        // this function has already returned.
        auto trips = std::make_shared<int32_t>(0);
        for (int32_t id : clicked)
            if (ChromiumView* v = find(id)) {
                ++*trips;
                v->roundTrip([trips] { --*trips; });
            }
        deliverUntil([&] { return *trips <= 0; });
    }

    void forgetListener(ui::ViewListener* gone) override
    {
        if (!gone)
            return;
        std::vector<int32_t> ids;
        for (const auto& [id, v] : views)
            if (v->getListener() == gone)
                ids.push_back(id);
        for (int32_t id : ids)
            if (ChromiumView* v = find(id)) {
                // Cleared before destroy, which would otherwise call the listener to give the
                // surface back.
                v->clearListener();
                v->destroy();
            }
    }

    void uninitialize() override
    {
        if (!connection->ended())
            connection->call("Browser.close", ky::Json(), "", nullptr);
        // Ends the views first, through the destructor, and then the connection. The caller's
        // pointer is dead after this.
        delete this;
    }

    // DevToolsConnection::Sink: the browser's own events.
    void onEvent(const std::string&, const ky::Json&) override {}
    void onHung(const std::string& method, int32_t timeoutMs) override
    {
        KY_LOG(Error) << "The interface's browser did not answer " << method << " within " << timeoutMs << " ms";
    }

    ChromiumView* find(int32_t id)
    {
        auto it = views.find(id);
        return it == views.end() ? nullptr : it->second.get();
    }
    // Moves the ownership to the caller: the view is out of the table at once and is freed when
    // the caller lets go of it.
    std::unique_ptr<ChromiumView> take(int32_t id)
    {
        auto it = views.find(id);
        if (it == views.end())
            return nullptr;
        std::unique_ptr<ChromiumView> view = std::move(it->second);
        views.erase(it);
        return view;
    }

    void kitLog(Coherent::Logging::Severity level, const std::string& text)
    {
        // The length passed on counts the terminating zero, hence the + 1.
        if (log && level >= severity)
            log->writeLog(level, text.c_str(), text.size() + 1);
    }

    void serveRequest(const std::string& session, const ky::Json& params);
    void sendAnswer(const std::string& session, const std::string& requestId, const std::string& url,
                    ChromiumResponse& out);

    std::unique_ptr<DevToolsConnection> connection;
    ui::ContextSettings settings;
    // The listener, the default handler and the log are held but not owned, so they must outlive
    // their use by this context.
    ui::ContextListener* listener;
    ui::FileHandler* defaultHandler;
    Coherent::Logging::ILogHandler* log;
    Coherent::Logging::Severity severity;
    std::string schemes;  // the client's scheme names, joined by ","
    bool ready = false;
    bool closing = false;  // being uninitialised
    // Deferred answers reach the context through this; null once it is gone.
    std::shared_ptr<ChromiumViewContext*> token = std::make_shared<ChromiumViewContext*>(this);
    // Mouse button events sent and not yet answered, and the views they
    // went to since the last settleInput. Shared with the answers: the
    // connection may answer them as it ends.
    std::shared_ptr<int32_t> buttonsInFlight = std::make_shared<int32_t>(0);
    // View ids, not pointers, since a view may be destroyed between its click and the next
    // settleInput.
    std::set<int32_t> clickedViews;

private:
    std::map<int32_t, std::unique_ptr<ChromiumView>> views;
    int32_t nextViewId = 1;
};

ChromiumView::ChromiumView(ChromiumViewContext& context, int32_t id, const ui::ViewInfo& info, std::string url,
                           ui::ViewListener* listener, std::string startupScript)
    : context(context), viewId(id), info(info), pageUrl(std::move(url)), listener(listener),
      startupScript(std::move(startupScript))
{
}

ChromiumView::~ChromiumView() { release(); }

void ChromiumView::release()
{
    // Does nothing more after destroy, which has already emptied the session and dropped the
    // surface. It does the work when a view is freed in another way.
    if (!session.empty())
        context.connection->dropSession(session);
    session.clear();
    dropSurface();
}

void ChromiumView::call(const std::string& method, const ky::Json& params, DevToolsConnection::Answer answer)
{
    // The answer then runs before call returns. Callers that count open answers, such as
    // mouseEvent and roundTrip, rely on getting one even when nothing is sent.
    if (session.empty() || terminated) {
        if (answer)
            answer(nullptr, "the view has no page");
        return;
    }
    lastCall = Clock::now();
    context.connection->call(method, params, session, std::move(answer));
}

void ChromiumView::start()
{
    // Makes an empty page and then attaches to it. The page starts at about:blank so that nothing
    // of the client's loads before attached has set up the script and the request handling. With
    // flatten, the page's messages share the one connection and are told apart by their session
    // id.
    ChromiumViewContext* ctx = &context;
    const int32_t id = viewId;
    context.connection->call(
        "Target.createTarget", object({{"url", "about:blank"}}), "",
        [ctx, id](const ky::Json* result, const std::string& error) {
            // The view may have been destroyed while the browser worked, so it is looked up again
            // in both answers.
            ChromiumView* self = ctx->find(id);
            if (!self)
                return;
            if (!result) {
                if (self->listener)
                    self->listener->onViewError({ui::FailedCreation, "the page could not be made: " + error});
                return;
            }
            self->targetId = result->get("targetId").toString();
            ctx->connection->call(
                "Target.attachToTarget", object({{"targetId", self->targetId}, {"flatten", true}}), "",
                [ctx, id](const ky::Json* attached, const std::string& why) {
                    ChromiumView* view = ctx->find(id);
                    if (!view)
                        return;
                    if (!attached) {
                        if (view->listener)
                            view->listener->onViewError({ui::FailedCreation, "the page could not be reached: " + why});
                        return;
                    }
                    view->attached(attached->get("sessionId").toString());
                });
        });
}

void ChromiumView::attached(const std::string& id)
{
    session = id;
    // Registered before the first command, so that the events these commands set off already find
    // this view as their receiver.
    context.connection->attachSession(session, this);
    call("Page.enable", ky::Json());
    call("Runtime.enable", ky::Json());
    call("Inspector.enable", ky::Json());
    // Every request of the page stops at the Request stage until serveRequest answers it. Without
    // this the browser would try to look up the .invalid hosts itself and fail.
    ky::Json pattern = object({{"urlPattern", "*"}, {"requestStage", "Request"}});
    ky::Json patterns = ky::Json::makeArray();
    patterns.push_back(pattern);
    call("Fetch.enable", object({{"patterns", patterns}}));
    // A scale factor of 1 makes one device pixel out of one view pixel, so frames match the
    // surface and mouse positions need no conversion.
    call("Emulation.setDeviceMetricsOverride",
         object({{"width", info.width}, {"height", info.height}, {"deviceScaleFactor", 1}, {"mobile", false}}));
    // Leaves alpha at 0 where the page paints nothing. fetchMouseOnUIQuery reads that alpha to let
    // clicks through.
    if (info.transparent)
        call("Emulation.setDefaultBackgroundColorOverride",
             object({{"color", object({{"r", 0}, {"g", 0}, {"b", 0}, {"a", 0}})}}));
    // Puts the function __qvCall into the page. Each call of it comes back as a
    // Runtime.bindingCalled event, which onEvent passes to onBinding.
    call("Runtime.addBinding", object({{"name", "__qvCall"}}));
    ChromiumViewContext* ctx = &context;
    const int32_t vid = viewId;
    // The page loads once the shim is in place for its first document.
    call("Page.addScriptToEvaluateOnNewDocument", object({{"source", pageShim(context.schemes, startupScript)}}),
         [ctx, vid](const ky::Json*, const std::string&) {
             if (ChromiumView* self = ctx->find(vid))
                 self->navigate();
         });
    askForSurface();
    // The first navigation waits for the browser's answer to the script command above, so a
    // listener can register its calls here before the page asks for them.
    if (listener)
        listener->onViewCreated(this);
}

void ChromiumView::navigate()
{
    ChromiumViewContext* ctx = &context;
    const int32_t vid = viewId;
    const std::string target = toBrowserUrl(pageUrl, context.schemes);
    call("Page.navigate", object({{"url", target}}), [ctx, vid](const ky::Json* result, const std::string& error) {
        ChromiumView* self = ctx->find(vid);
        if (!self || !self->listener)
            return;
        // Two kinds of failure meet here: no result, when the command itself failed, and a result
        // with errorText, when the browser could not load the address. Both are reported as
        // InvalidPath.
        const std::string text = result ? result->get("errorText").toString() : error;
        if (!result || !text.empty())
            self->listener->onViewError({ui::InvalidPath, text + " loading " + self->pageUrl});
    });
    startScreencast();
}

void ChromiumView::startScreencast()
{
    if (hidden)
        return;
    // The browser draws at 60 frames a second: a lower target skips frames.
    const int32_t nth = info.targetFrameRate > 0 && info.targetFrameRate < 60 ? 60 / info.targetFrameRate : 1;
    // The division cuts off: a target of 30 takes every second frame, while 45 gives 60 / 45 = 1
    // and takes them all. A target of zero or less, or of 60 and more, also takes every frame.
    call("Page.startScreencast", object({{"format", "png"},
                                         {"maxWidth", info.width},
                                         {"maxHeight", info.height},
                                         {"everyNthFrame", nth}}));
}

void ChromiumView::askForSurface()
{
    // The listener answers through signal, with the handle of a shared memory segment or with
    // none.
    if (listener)
        listener->createSurface(info.sharedMemorySurfaces, info.width, info.height, *this);
}

void ChromiumView::signal(int32_t handle)
{
    // The old surface goes first, whatever the new handle is worth. After a refused, short or
    // unmappable segment the view has no surface, and frames are acknowledged but not drawn.
    dropSurface();
    if (handle <= 0)
        return;
    // Four bytes a pixel, reckoned in 64 bits: 1920 by 1080 needs 8294400. The current size
    // counts, so a segment made for a smaller size before a further resize is turned away.
    const uint64_t want = uint64_t(info.width) * uint64_t(info.height) * 4;
    const uint64_t size = segmentSize(handle);
    if (size < want) {
        KY_LOG(Error) << "The surface of view " << pageUrl << " holds " << size << " bytes, not " << want;
        return;
    }
    pixels = static_cast<uint8_t*>(mapSegment(handle, size, true));
    if (!pixels) {
        KY_LOG(Error) << "The surface of view " << pageUrl << " cannot be mapped";
        return;
    }
    // Set only once the mapping worked, so a surface handle and its pixels are present together or
    // not at all.
    surface = handle;
    pixelBytes = size;
    surfaceWidth = info.width;
    surfaceHeight = info.height;
}

void ChromiumView::dropSurface()
{
    if (!pixels && surface == 0)
        return;
    unmapSegment(pixels, pixelBytes);
    // The members are cleared before the listener is called, so if it comes back into the view
    // from there it finds no surface instead of one already unmapped.
    const int32_t old = surface;
    pixels = nullptr;
    pixelBytes = 0;
    surface = 0;
    if (listener && old > 0 && !destroyed)
        listener->destroySurface(old, true);
}

void ChromiumView::drawPendingFrame()
{
    if (pendingFrame.isNull() || terminated)
        return;
    // Taken out and acknowledged before it is decoded, and even without a surface: the browser
    // holds back further frames while earlier ones are unacknowledged.
    const ky::Json frame = pendingFrame;
    pendingFrame = ky::Json();
    call("Page.screencastFrameAck", object({{"sessionId", frame.get("sessionId")}}));
    if (!pixels)
        return;
    const ky::Json data = frame.get("data");
    std::vector<uint8_t> png;
    const std::string text = data.toString();
    std::string error;
    if (!base64Decode(text, png) ||
        !decodeFrame(png.data(), png.size(), pixels, surfaceWidth, surfaceHeight, true, error)) {
        // A frame of the size before a resize: the next one fits.
        context.kitLog(Coherent::Logging::Debug, "Frame of view " + pageUrl + " skipped: " + error);
        return;
    }
    if (listener)
        listener->onDraw(surface, true, surfaceWidth, surfaceHeight);
}

void ChromiumView::heartbeat(Clock::time_point now)
{
    // A page that runs a script forever answers nothing: a cheap call from
    // time to time finds it, through its time-out.
    if (session.empty() || terminated || context.connection->pendingCalls(session) > 0)
        return;
    // Probes after a third of the time-out without a command: with 15000 ms, after 5 seconds. A
    // call still pending needs no probe, since its own time-out is already running.
    if (now - lastCall < std::chrono::milliseconds(context.connection->answerTimeoutMs() / 3))
        return;
    // The result is of no interest. If no answer comes in time, the view hears of it through
    // onHung.
    call("Runtime.evaluate", object({{"expression", "0"}}));
}

void ChromiumView::terminate(const std::string& why)
{
    if (terminated)
        return;
    // Set before the listener is called, so a second report from within that call returns at once.
    // The view is not freed here.
    terminated = true;
    pendingFrame = ky::Json();
    if (listener)
        listener->onViewError({ui::AbnormalTermination, why});
}

void ChromiumView::onHung(const std::string& method, int32_t timeoutMs)
{
    if (terminated)
        return;
    KY_LOG(Error) << "The interface view " << pageUrl << " did not answer " << method << " within " << timeoutMs
                  << " ms; it counts as ended";
    // The listener may destroy this view during terminate. Everything needed afterwards is copied
    // first, and the members are left alone from then on. If the view is gone, destroy has already
    // asked for the page to be closed, hence the find before the command.
    const std::string target = targetId;
    ChromiumViewContext& ctx = context;
    const int32_t id = viewId;
    terminate("The page did not answer within " + std::to_string(timeoutMs) + " ms");
    // The hung page is closed, so it holds the browser no longer.
    if (ctx.find(id) && !target.empty())
        ctx.connection->call("Target.closeTarget", object({{"targetId", target}}), "", nullptr);
}

void ChromiumView::destroy()
{
    // Out of the context's table first: the answers given below (null, to
    // whatever still waits) find no view to report to.
    std::unique_ptr<ChromiumView> self = context.take(viewId);
    // The local owner above frees this view when the function returns, so callers must not touch
    // the view after destroy.
    const std::string target = targetId;
    if (!session.empty())
        context.connection->dropSession(session);
    session.clear();
    dropSurface();
    // Set only after dropSurface, which still has to tell the listener that its segment is free.
    destroyed = true;
    if (!target.empty() && !context.connection->ended())
        context.connection->call("Target.closeTarget", object({{"targetId", target}}), "", nullptr);
}

void ChromiumView::onEvent(const std::string& method, const ky::Json& params)
{
    if (terminated)
        return;
    if (method == "Page.screencastFrame") {
        // Only the newest frame is kept. The one it replaces is acknowledged undrawn, or the
        // browser would soon stop sending. The sessionId here is the screencast's own number, not
        // the DevTools session.
        if (!pendingFrame.isNull())
            call("Page.screencastFrameAck", object({{"sessionId", pendingFrame.get("sessionId")}}));
        pendingFrame = params;
    } else if (method == "Fetch.requestPaused") {
        // The context answers, because the file handlers and the scheme names are kept there.
        context.serveRequest(session, params);
    } else if (method == "Runtime.bindingCalled") {
        onBinding(params);
    } else if (method == "Runtime.consoleAPICalled") {
        onConsole(params);
    } else if (method == "Runtime.exceptionThrown") {
        onException(params);
    } else if (method == "Runtime.executionContextCreated") {
        onContextCreated(params.get("context"));
    } else if (method == "Runtime.executionContextDestroyed") {
        const int64_t id = int64_t(params.get("executionContextId").toNumber());
        contexts.erase(id);
        if (id == mainContext)
            releaseMainContext();
    } else if (method == "Runtime.executionContextsCleared") {
        contexts.clear();
        releaseMainContext();
    } else if (method == "Page.frameNavigated") {
        const ky::Json frame = params.get("frame");
        // A frame with a parentId is a child frame; only the main one changes the view's address.
        if (!frame.has("parentId")) {
            mainFrameUrl = frame.get("url").toString();
            // Starts as the browser's form, because fromBrowserUrl leaves it alone when it returns
            // false. An address such as about:blank is thus reported as it stands.
            std::string mapped = mainFrameUrl;
            fromBrowserUrl(mainFrameUrl, context.schemes, mapped);
            pageUrl = mapped;
            if (listener)
                listener->onURLChanged(utf16(mapped));
        }
    } else if (method == "Page.navigatedWithinDocument") {
        // Changes of the fragment or of the history load no new document and come only as this
        // event. The main frame's id equals the target id in the browser, which is what the test
        // uses.
        if (params.get("frameId").toString() == targetId) {
            mainFrameUrl = params.get("url").toString();
            std::string mapped = mainFrameUrl;
            fromBrowserUrl(mainFrameUrl, context.schemes, mapped);
            pageUrl = mapped;
            if (listener)
                listener->onURLChanged(utf16(mapped));
        }
    } else if (method == "Page.javascriptDialogOpening") {
        // Dismissed at once, since an open dialog blocks the page's script. A confirm() in the
        // page gets false, and the listener still sees the message.
        call("Page.handleJavaScriptDialog", object({{"accept", false}}));
        std::string url = params.get("url").toString(), mapped;
        if (fromBrowserUrl(url, context.schemes, mapped))
            url = mapped;
        if (listener)
            listener->onScriptAlert(utf16(params.get("message").toString()), utf16(url));
    } else if (method == "Inspector.targetCrashed") {
        terminate("The view's renderer process ended");
    } else if (method == "Page.loadEventFired") {
        context.kitLog(Coherent::Logging::Info, "View " + pageUrl + " loaded");
        // The zoom is a style on the document, so every new document starts without it.
        if (zoomLevel != 0)
            applyZoom();
        if (listener)
            listener->onFinishLoad(pageUrl);
    }
}

void ChromiumView::onContextCreated(const ky::Json& c)
{
    const int64_t id = int64_t(c.get("id").toNumber());
    const std::string origin = c.get("origin").toString();
    // Kept for child frames and isolated worlds too: onBinding looks the caller's origin up here
    // and refuses a context it does not find.
    contexts[id] = origin;
    const ky::Json aux = c.get("auxData");
    // The main frame's own page context: not an isolated world, not a
    // child frame's.
    if (!aux.get("isDefault").toBool(false) || aux.get("frameId").toString() != targetId)
        return;
    // The old context is released before the new one is announced, in case the browser has not yet
    // reported its end. The listener thus sees release and ready in turn.
    releaseMainContext();
    mainContext = id;
    // The document's address when the browser told it already, else its
    // origin's: the scheme is what readers of it look at.
    std::string url = mainFrameUrl.compare(0, origin.size(), origin) == 0 && !origin.empty() ? mainFrameUrl : origin + "/";
    std::string mapped = url;
    fromBrowserUrl(url, context.schemes, mapped);
    if (listener)
        listener->onReadyForBindings(0, mapped, true);
}

void ChromiumView::releaseMainContext()
{
    if (mainContext == 0)
        return;
    // Cleared before the listener is told, so the destroyed and cleared events together give one
    // release for each ready.
    mainContext = 0;
    if (listener)
        listener->onBindingsReleased(0, pageUrl, true);
}

void ChromiumView::load(const std::string& url)
{
    if (terminated)
        return;
    pageUrl = url;
    navigate();
}

void ChromiumView::fetchMouseOnUIQuery()
{
    if (!queryIssued)
        return;
    // Each issued query is answered once. Without a surface, or with a point outside 0 up to but
    // not including 1, the answer is "not on the view".
    queryIssued = false;
    mouseOnView = false;
    if (!pixels || surfaceWidth <= 0 || surfaceHeight <= 0 || !(queryX >= 0 && queryX < 1 && queryY >= 0 && queryY < 1))
        return;
    // From fraction to pixel: 0.5 on a surface 800 wide is column 400. Fractions below 1 keep the
    // column and row inside the picture.
    const int64_t x = int64_t(queryX * float(surfaceWidth)), y = int64_t(queryY * float(surfaceHeight));
    // The fourth byte of the pixel is its alpha: column 2 of row 1 at width 800 is (800 + 2) * 4 +
    // 3 = 3211. With a threshold of 0.5 the limit is 127.5, so an alpha of 127 lets the click
    // through and 128 takes it.
    const uint64_t at = (uint64_t(y) * uint64_t(surfaceWidth) + uint64_t(x)) * 4 + 3;
    if (at >= pixelBytes)
        return;
    // The threshold in 0..1 of the alpha channel; content at or under it is
    // clicked through.
    mouseOnView = float(pixels[at]) > info.clickThroughAlphaThreshold * 255.0f;
}

void ChromiumView::setZoomLevel(double level)
{
    // The negated range refuses NaN along with levels of 20 or more either way. An unchanged level
    // sends nothing.
    if (!(level > -20 && level < 20) || level == zoomLevel)
        return;
    zoomLevel = level;
    applyZoom();
}

void ChromiumView::applyZoom()
{
    // CSS zoom lays the page out for a smaller (or larger) viewport while the
    // frames keep the view's size.
    std::ostringstream factor;
    // Each level is a factor of 1.2: level 1 gives 1.2, level 2 gives 1.44, and level 0 gives 1,
    // which undoes an earlier zoom.
    factor << std::pow(1.2, zoomLevel);
    // The test on documentElement covers a document that has no root element yet; the load event
    // applies the zoom again.
    executeScript("document.documentElement && (document.documentElement.style.zoom = '" + factor.str() + "')");
}

void ChromiumView::setVolume(double v)
{
    // Clamps to 0..1: 1.5 becomes 1, while a negative value or NaN becomes 0.
    volume = v >= 0 && v <= 1 ? v : v > 1 ? 1 : 0;
    std::ostringstream text;
    text << volume;
    executeScript("for (const m of document.querySelectorAll('audio, video')) m.volume = " + text.str());
}

void ChromiumView::setTargetFrameRate(int32_t framesPerSecond)
{
    if (framesPerSecond <= 0 || framesPerSecond == info.targetFrameRate)
        return;
    info.targetFrameRate = framesPerSecond;
    // The share of frames is fixed when a screencast starts, so a new rate needs a restart. A
    // hidden or unattached view picks it up at its next start.
    if (!hidden && !session.empty())
        redraw();
}

void ChromiumView::hide()
{
    if (hidden)
        return;
    hidden = true;
    // Dropped without an acknowledgement, as the screencast it belongs to is stopped on the next
    // line.
    pendingFrame = ky::Json();
    call("Page.stopScreencast", ky::Json());
}

void ChromiumView::show()
{
    if (!hidden)
        return;
    hidden = false;
    startScreencast();
}

void ChromiumView::onConsole(const ky::Json& params)
{
    if (!listener)
        return;
    const std::string type = params.get("type").toString();
    // Levels for the listener: 0 debug, 1 whatever is not named here, 2 warning, 3 error or failed
    // assert.
    const int32_t level = type == "debug" ? 0 : type == "warning" ? 2 : (type == "error" || type == "assert") ? 3 : 1;
    std::string text;
    const ky::Json args = params.get("args");
    // Joins the arguments with blanks as a console would. Strings go in without quotes, objects by
    // their description, other values as JSON, and one with neither, such as undefined, by its
    // type name: console.log("hp", 5) gives "hp 5".
    for (uint64_t i = 0; i < args.size(); ++i) {
        const ky::Json a = args.at(i);
        const ky::Json value = a.get("value");
        std::string piece;
        if (value.type() == ky::Json::TYPE_String)
            piece = value.toString();
        else if (a.has("description"))
            piece = a.get("description").toString();
        else if (a.has("value"))
            piece = compact(value);
        else
            piece = a.get("type").toString();
        text += (i ? " " : "") + piece;
    }
    const ky::Json top = params.get("stackTrace").get("callFrames").at(0);
    std::string source = top.get("url").toString();
    std::string mapped;
    if (fromBrowserUrl(source, context.schemes, mapped))
        source = mapped;
    // DevTools counts lines from 0 and the listener gets them from 1; 0 means that no line is
    // known.
    const int32_t line = top.has("lineNumber") ? int32_t(top.get("lineNumber").toNumber()) + 1 : 0;
    listener->onConsoleMessage(level, utf16(text), utf16(source), line);
}

void ChromiumView::onException(const ky::Json& params)
{
    if (!listener)
        return;
    const ky::Json d = params.get("exceptionDetails");
    // An Error's description carries its message and stack. A thrown string has no description, so
    // the general text stands in for it.
    std::string text = d.get("exception").get("description").toString();
    if (text.empty())
        text = d.get("text").toString();
    std::string source = d.get("url").toString(), mapped;
    if (fromBrowserUrl(source, context.schemes, mapped))
        source = mapped;
    listener->onConsoleMessage(3, utf16(text), utf16(source), int32_t(d.get("lineNumber").toNumber()) + 1);
}

void ChromiumView::onBinding(const ky::Json& params)
{
    if (params.get("name").toString() != "__qvCall")
        return;
    // The execution context is named by the browser, not by the payload, which the page writes
    // itself. The origin check below therefore goes by what the browser reported.
    const int64_t contextId = int64_t(params.get("executionContextId").toNumber());
    auto origin = contexts.find(contextId);
    if (origin == contexts.end() || !isGameOrigin(origin->second, context.schemes)) {
        KY_LOG(Warn) << "Refused a binding call from "
                     << (origin == contexts.end() ? std::string("an unknown page") : origin->second)
                     << ": bindings are only for the game's own pages";
        return;
    }
    ky::Json call;
    // The payload is the [id, name, args] text of the page's script. If it does not parse there is
    // no id to answer, so the call is dropped.
    try {
        call = ky::Json::parse(params.get("payload").toString());
    } catch (const std::exception&) {
        return;
    }
    const int64_t id = int64_t(call.at(0).toNumber());
    const std::string name = call.at(1).toString();
    auto handler = bindings.find(name);
    if (handler == bindings.end()) {
        // Rejects the page's promise, so a misspelt name shows up in the page instead of waiting
        // forever.
        answerBinding(contextId, id, false, ky::Json("no binding named " + name));
        return;
    }
    BindingCallImpl impl(ky::Json::asArray(call.at(2)));
    ChromiumViewContext* ctx = &context;
    const int32_t vid = viewId;
    const ui::BindingHandler run = handler->second.handler;  // the handler may replace itself
    run(impl);
    // The handler may have destroyed this view.
    ChromiumView* self = ctx->find(vid);
    if (!self)
        return;
    if (impl.failed)
        self->answerBinding(contextId, id, false, ky::Json(impl.error));
    else
        self->answerBinding(contextId, id, true, impl.result);
}

void ChromiumView::answerBinding(int64_t contextId, int64_t id, bool ok, const ky::Json& value)
{
    // Evaluated in the context that made the call. Each document counts its ids from 1, so in
    // another frame the same id could belong to a different call.
    call("Runtime.evaluate",
         object({{"expression", "__qvAnswer(" + std::to_string(id) + "," + (ok ? "true" : "false") + "," +
                                    compact(value) + ")"},
                 {"contextId", contextId}}));
}

void ChromiumView::triggerEvent(const std::string& name, const ky::Json& arguments)
{
    std::string args;
    // Each argument is added with its comma in front, so a list of none needs no special case:
    // "hit" with 1 and 2 gives engine.trigger("hit",1,2). The test for engine in the script skips
    // pages that were not given one.
    const ky::Json list = ky::Json::asArray(arguments);
    for (uint64_t i = 0; i < list.size(); ++i)
        args += "," + compact(list.at(i));
    executeScript("globalThis.engine && engine.trigger(" + jsString(name) + args + ")");
}

void ChromiumView::executeScript(const std::string& script)
{
    call("Runtime.evaluate", object({{"expression", script}}));
}

void ChromiumView::evaluate(const std::string& script, std::function<void(const ky::Json*)> done)
{
    // returnByValue brings the value itself instead of a handle to an object in the page, and
    // awaitPromise waits for a promise the script may return.
    call("Runtime.evaluate", object({{"expression", script}, {"returnByValue", true}, {"awaitPromise", true}}),
         [done = std::move(done)](const ky::Json* result, const std::string&) {
             if (!done)
                 return;
             // A script that throws still gives a result, marked by exceptionDetails. The caller
             // gets null for that as for a failed command.
             if (!result || result->has("exceptionDetails")) {
                 done(nullptr);
                 return;
             }
             const ky::Json value = result->get("result").get("value");
             // The pointer is to a local value, valid only during the call; done must copy what it
             // keeps.
             done(&value);
         });
}

void ChromiumView::mouseEvent(const ui::MouseEventData& e)
{
    static const char* const kButtons[3] = {"left", "middle", "right"};
    const char* button = e.button >= 0 && e.button <= 2 ? kButtons[e.button] : "none";
    // The event counts 0 left, 1 middle, 2 right, while the protocol's bits are 1 left, 2 right, 4
    // middle. Middle therefore maps from 1 to 4, and right from 2 to 2.
    const uint32_t bit = e.button == 0 ? 1u : e.button == 2 ? 2u : e.button == 1 ? 4u : 0u;
    // What the event says is held. It is joined below with heldButtons, this view's own record of
    // presses and releases.
    uint32_t held = (e.leftHeld ? 1u : 0u) | (e.rightHeld ? 2u : 0u) | (e.middleHeld ? 4u : 0u);
    ky::Json p = object({{"x", e.x}, {"y", e.y}, {"modifiers", modifiers(e.alt, e.control, e.meta, e.shift)}});
    switch (e.kind) {
    case ui::MouseEventData::Move:
        p.set("type", "mouseMoved");
        // A move names a single button even when several are held: left before right before
        // middle.
        p.set("button", heldButtons & 1 ? "left" : heldButtons & 2 ? "right" : heldButtons & 4 ? "middle" : "none");
        p.set("buttons", int32_t(held | heldButtons));
        break;
    case ui::MouseEventData::ButtonDown: {
        const Clock::time_point now = Clock::now();
        // A press continues the count when it is of the same button, within 4 pixels of the last
        // mouse position on each axis and within 500 ms of the previous press. Two such presses
        // send counts 1 and 2, from which the browser makes a double click.
        const bool again = lastClickButton == e.button && std::abs(e.x - lastX) <= 4 && std::abs(e.y - lastY) <= 4 &&
                           now - lastClickTime < std::chrono::milliseconds(500);
        clickCount = again ? clickCount + 1 : 1;
        lastClickButton = e.button;
        lastClickTime = now;
        heldButtons |= bit;
        p.set("type", "mousePressed");
        p.set("button", button);
        p.set("buttons", int32_t(held | heldButtons));
        p.set("clickCount", clickCount);
        break;
    }
    case ui::MouseEventData::ButtonUp:
        // Taken out of both sets, as the event may still report the released button as held.
        heldButtons &= ~bit;
        p.set("type", "mouseReleased");
        p.set("button", button);
        p.set("buttons", int32_t((held & ~bit) | heldButtons));
        // A release repeats the count of its press, and the browser matches the two into a click.
        // Without an earlier press it is 1.
        p.set("clickCount", clickCount > 0 ? clickCount : 1);
        break;
    case ui::MouseEventData::Wheel:
        // A notch scrolls 100 CSS pixels; away from the user is up.
        p.set("type", "mouseWheel");
        p.set("deltaX", double(e.wheelX) * 100.0);
        p.set("deltaY", -double(e.wheelY) * 100.0);
        break;
    default:
        return;
    }
    lastX = e.x;
    lastY = e.y;
    // Moves and wheel steps are sent without being counted; settleInput waits for button events
    // only.
    if (e.kind == ui::MouseEventData::Move || e.kind == ui::MouseEventData::Wheel) {
        call("Input.dispatchMouseEvent", p);
        return;
    }
    // The browser answers once the page has handled the event.
    std::shared_ptr<int32_t> inFlight = context.buttonsInFlight;
    // Counted before the call, because without a page the answer runs at once and takes the count
    // down again. The answer holds the shared counter and not the view, which may be gone by then.
    ++*inFlight;
    context.clickedViews.insert(viewId);
    call("Input.dispatchMouseEvent", p, [inFlight](const ky::Json*, const std::string&) { --*inFlight; });
}

void ChromiumView::roundTrip(std::function<void()> done)
{
    // done runs on failure as well, so the counter in settleInput comes down even when the page
    // cannot answer.
    call("Runtime.evaluate", object({{"expression", "0"}}),
         [done = std::move(done)](const ky::Json*, const std::string&) { done(); });
}

// Takes y before x. It sends a move only if the view last had the pointer elsewhere, so that the
// page's hover state fits the place a button event is about to name.
void ChromiumView::setMousePositionForButton(int32_t y, int32_t x)
{
    if (x == lastX && y == lastY)
        return;
    ui::MouseEventData move;
    move.x = x;
    move.y = y;
    mouseEvent(move);
}

void ChromiumView::keyEvent(const ui::KeyEventData& e)
{
    ky::Json p = object({{"modifiers", modifiers(e.alt, e.control, e.meta, e.shift)}});
    if (e.kind == ui::KeyEventData::Char) {
        // A Char event carries a code point in keyCode, where KeyDown and KeyUp carry a virtual
        // key.
        const std::string text = codePointUtf8(uint32_t(e.keyCode));
        if (text.empty())
            return;
        p.set("type", "char");
        p.set("text", text);
        p.set("unmodifiedText", text);
    } else if (e.kind == ui::KeyEventData::KeyDown || e.kind == ui::KeyEventData::KeyUp) {
        // rawKeyDown produces no text by itself; the text comes with the Char event, so a letter
        // is not typed twice.
        p.set("type", e.kind == ui::KeyEventData::KeyDown ? "rawKeyDown" : "keyUp");
        p.set("windowsVirtualKeyCode", e.keyCode);
        p.set("nativeVirtualKeyCode", e.keyCode);
        p.set("autoRepeat", e.autoRepeat);
        p.set("isKeypad", e.numericKeypad);
        const std::string key = keyName(e.keyCode, e.shift);
        if (!key.empty())
            p.set("key", key);
    } else {
        return;
    }
    call("Input.dispatchKeyEvent", p);
}

void ChromiumView::resize(int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0 || (width == info.width && height == info.height))
        return;
    // Set before the commands below: the surface request, signal and the new screencast all read
    // the size from info.
    info.width = width;
    info.height = height;
    // The waiting frame has the old size and would not fit. It needs no acknowledgement, since
    // redraw ends its screencast.
    pendingFrame = ky::Json();
    call("Emulation.setDeviceMetricsOverride",
         object({{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}}));
    askForSurface();
    redraw();
}

void ChromiumView::redraw()
{
    if (hidden)
        return;
    // A new screencast sends its first frame whether or not anything changed.
    call("Page.stopScreencast", ky::Json());
    startScreencast();
}

void ChromiumViewContext::serveRequest(const std::string& session, const ky::Json& params)
{
    const std::string requestId = params.get("requestId").toString();
    const ky::Json request = params.get("request");
    const std::string browserUrl = request.get("url").toString();
    std::string url;
    ui::FileHandler* handler = nullptr;
    if (fromBrowserUrl(browserUrl, schemes, url)) {
        const std::string scheme = url.substr(0, url.find(':'));
        // The loop runs to its end, so of several handlers with the same name the last one counts.
        // For coui the default handler steps in only when the settings name none.
        for (size_t i = 0; i < settings.schemeNames.size() && i < settings.schemeHandlers.size(); ++i)
            if (utf8(settings.schemeNames[i]) == scheme)
                handler = settings.schemeHandlers[i];
        if (!handler && scheme == "coui")
            handler = defaultHandler;
    }
    if (!handler) {
        // Nothing outside the client's own files is fetched.
        kitLog(Coherent::Logging::Info, "Refused a request for " + browserUrl);
        connection->call("Fetch.failRequest", object({{"requestId", requestId}, {"errorReason", "NameNotResolved"}}),
                         session, nullptr);
        return;
    }
    // A request without a method counts as GET.
    const std::string method = request.get("method").toString("GET");
    if (method != "GET" && method != "HEAD") {
        // The handler is told of the attempt, but the page gets AccessDenied whatever the handler
        // does with it.
        ChromiumWriteRequest write;
        handler->writeFile(utf16(url), write);
        connection->call("Fetch.failRequest", object({{"requestId", requestId}, {"errorReason", "AccessDenied"}}),
                         session, nullptr);
        return;
    }
    // Lives only for the readFile call; a handler that defers must copy what it needs from the
    // request.
    ChromiumRequest in(request.get("headers"));
    auto response = std::make_shared<ChromiumResponse>();
    handler->readFile(utf16(url), in, *response);
    // A handler may defer and still answer before it returns. Such a response is sent below like
    // any other.
    if (response->deferred && !response->answered) {
        // Answered later on the main thread, or never when the kit is gone.
        std::weak_ptr<ChromiumViewContext*> alive = token;
        // Copies the ids and addresses, as the locals are gone when this runs. The context can be
        // gone in two ways, the shared token freed or its pointer set to null, and both are
        // tested.
        response->onAnswer = [alive, session, requestId, url](ChromiumResponse& out) {
            if (auto context = alive.lock(); context && *context)
                (*context)->sendAnswer(session, requestId, url, out);
        };
        return;
    }
    sendAnswer(session, requestId, url, *response);
}

void ChromiumViewContext::sendAnswer(const std::string& session, const std::string& requestId, const std::string& url,
                                     ChromiumResponse& out)
{
    // A handler that returned without answering or deferring counts as failed. The browser holds
    // the request until it gets an answer, so one must be sent.
    if (!out.answered) {
        KY_LOG(Error) << "The handler of " << url << " gave no answer";
        out.fail();
    }
    // A failure without a status becomes a network error in the page. Everything else goes on as a
    // response with headers, with a body only if the handler finished.
    if (!out.finished && !out.statusSet()) {
        connection->call("Fetch.failRequest", object({{"requestId", requestId}, {"errorReason", "Failed"}}), session,
                         nullptr);
        return;
    }
    // A page, style or script of ours names our files by their schemes
    // ("coui://ui/x.png"), which the browser does not know: it reads them at
    // their origins instead.
    for (const auto& [name, value] : out.headerList) {
        if (name != "Content-Type" || !out.finished || out.body.empty())
            continue;
        // rfind from position 0 tests the beginning, so "text/html; charset=utf-8" matches too.
        // Other types, images for one, pass through byte for byte.
        if (value.rfind("text/html", 0) == 0 || value.rfind("text/css", 0) == 0 ||
            value.rfind("text/javascript", 0) == 0) {
            const std::string text(out.body.begin(), out.body.end());
            const std::string mapped = rewriteClientUrls(text, schemes);
            if (mapped.size() != text.size() || mapped != text)
                out.body.assign(mapped.begin(), mapped.end());
        }
    }
    ky::Json headers = ky::Json::makeArray();
    for (const auto& [name, value] : out.headerList)
        headers.push_back(object({{"name", name}, {"value", value}}));
    ky::Json fulfil = object({{"requestId", requestId}, {"responseCode", out.status}, {"responseHeaders", headers}});
    // A failure with a status (413, 500) reaches the page as that status.
    if (out.finished && !out.body.empty())
        fulfil.set("body", base64Encode(out.body.data(), out.body.size()));
    connection->call("Fetch.fulfillRequest", fulfil, session, nullptr);
}

// Keeps the chosen program and the settings until a context is asked for. Each createViewContext
// starts a browser process of its own, and uninitialize deletes this object.
class ChromiumUISystem final : public ui::UISystem {
public:
    ChromiumUISystem(std::string program, const ui::FactorySettings& factory, Coherent::Logging::Severity severity,
                     Coherent::Logging::ILogHandler* log)
        : program(std::move(program)), factory(factory), severity(severity), log(log)
    {
    }

    ui::ViewContext* createViewContext(const ui::ContextSettings& settings, ui::ContextListener* listener,
                                       ui::FileHandler* defaultHandler) override
    {
        // The pipe switch is what the DevTools connection rests on: commands and events pass
        // through the process's pipes, and no debugging port is opened.
        std::vector<std::string> args = {
            "--remote-debugging-pipe",
            // Nothing of the browser's own reaches the network: no updates,
            // no sync, no metrics, no lookups; every host resolves to
            // nothing, so only the client's schemes have content.
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--disable-quic",
            "--disable-default-apps",
            "--disable-extensions",
            "--disable-domain-reliability",
            "--disable-client-side-phishing-detection",
            "--disable-features=Translate,MediaRouter,OptimizationHints,AutofillServerCommunication,"
            "CertificateTransparencyComponentUpdater,InterestFeedContentSuggestions",
            "--metrics-recording-only",
            "--host-resolver-rules=MAP * ~NOTFOUND",
            "--hide-scrollbars",
            "--mute-audio",
            // The page's colours as written, byte for byte, in its frames.
            "--force-color-profile=srgb",
        };
        // A directory that is empty or cannot be converted adds no switch, which leaves the choice
        // to the browser.
        const std::string store = utf8(settings.localStorageDirectory);
        if (!store.empty())
            args.push_back("--user-data-dir=" + store);
        const std::string dumps = utf8(factory.crashDumpDirectory);
        if (!dumps.empty())
            args.push_back("--crash-dumps-dir=" + dumps);
        // Chromium refuses to start as root with its sandbox on, so this case goes ahead of the
        // factory's setting.
        if (runningAsRoot()) {
            KY_LOG(Warn) << "Running as root: the interface's browser starts without its sandbox (--no-sandbox)";
            args.push_back("--no-sandbox");
        } else if (!factory.sandboxed) {
            args.push_back("--no-sandbox");
        }
        // The client's own switches, split at blanks: never through a shell.
        const std::string extra = utf8(settings.additionalCommandLine);
        // Quotes have no meaning here: a switch whose value holds a blank is split at the blank
        // into two arguments.
        for (const std::string& a : splitList(extra, ' '))
            for (const std::string& b : splitList(a, '\t'))
                args.push_back(b);
        if (settings.debuggerPort > 0)
            kitLog(Coherent::Logging::Info, "The inspector is reached through the browser's pipe; port " +
                                                std::to_string(settings.debuggerPort) + " stays closed");
        std::string error;
        std::unique_ptr<BrowserProcess> process =
            BrowserProcess::start(program, args, severity <= Coherent::Logging::Debug, error);
        if (!process) {
            KY_LOG(Error) << "The interface's browser did not start: " << error;
            return nullptr;
        }
        // Zero or less means the default of 15 seconds. The views' heartbeat takes its interval
        // from the same number.
        const int32_t timeout = settings.answerTimeoutMs > 0 ? settings.answerTimeoutMs : 15000;
        auto connection = std::make_unique<DevToolsConnection>(std::move(process), timeout);
        // The caller holds this raw pointer and ends it through uninitialize, not with delete.
        return new ChromiumViewContext(std::move(connection), settings, listener, defaultHandler, log, severity);
    }

    void uninitialize() override { delete this; }

private:
    void kitLog(Coherent::Logging::Severity level, const std::string& text)
    {
        if (log && level >= severity)
            log->writeLog(level, text.c_str(), text.size() + 1);
    }

    std::string program;
    ui::FactorySettings factory;
    Coherent::Logging::Severity severity;
    Coherent::Logging::ILogHandler* log;
};

}  // namespace

std::string toBrowserUrl(const std::string& url, const std::string& schemes)
{
    const size_t colon = url.find("://");
    if (colon == std::string::npos || !hasScheme(schemes, url.substr(0, colon)))
        return url;
    const std::string scheme = url.substr(0, colon);
    const size_t start = colon + 3;
    const size_t end = url.find_first_of("/?#", start);
    const std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string rest = end == std::string::npos ? "/" : url.substr(end);
    return "https://" + (authority.empty() ? "" : authority + ".") + scheme + ".invalid" +
           (rest[0] == '/' ? rest : "/" + rest);
}

// The reverse of toBrowserUrl. It returns false and leaves out untouched when the address is not
// one of the client's, and callers rely on that to keep a fallback in it. Browsers write host
// names in lower case, so an authority with capitals comes back without them.
bool fromBrowserUrl(const std::string& url, const std::string& schemes, std::string& out)
{
    static const char kHttps[] = "https://";
    if (url.compare(0, sizeof kHttps - 1, kHttps) != 0)
        return false;
    const size_t start = sizeof kHttps - 1;
    const size_t end = url.find_first_of("/?#", start);
    const std::string host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    static const char kSuffix[] = ".invalid";
    // The host must be longer than the suffix, so a bare ".invalid" with no scheme in front is
    // refused.
    if (host.size() <= sizeof kSuffix - 1 || host.compare(host.size() - (sizeof kSuffix - 1), std::string::npos, kSuffix) != 0)
        return false;
    const std::string named = host.substr(0, host.size() - (sizeof kSuffix - 1));
    // The last label before the suffix is the scheme and the rest is the authority: "a.b.coui"
    // gives coui and "a.b". Without a dot the authority is empty.
    const size_t dot = named.rfind('.');
    const std::string scheme = dot == std::string::npos ? named : named.substr(dot + 1);
    const std::string authority = dot == std::string::npos ? "" : named.substr(0, dot);
    if (!hasScheme(schemes, scheme))
        return false;
    out = scheme + "://" + authority + (end == std::string::npos ? "/" : url.substr(end));
    return true;
}

std::string rewriteClientUrls(const std::string& text, const std::string& schemes)
{
    std::string out;
    out.reserve(text.size());
    // Everything before this index is already in out. Each match adds the untouched text since
    // then and its replacement, then moves the index past the authority.
    size_t copied = 0;
    for (size_t at = text.find("://"); at != std::string::npos; at = text.find("://", at + 3)) {
        // The scheme: the letters before "://", not part of a longer word.
        size_t start = at;
        while (start > 0 && std::isalpha(static_cast<unsigned char>(text[start - 1])))
            --start;
        // Skips a "://" with no letters before it, and one whose scheme would reach back into text
        // already replaced.
        if (start == at || start < copied)
            continue;
        if (start > 0) {
            const unsigned char before = static_cast<unsigned char>(text[start - 1]);
            if (std::isalnum(before) || before == '+' || before == '-' || before == '.')
                continue;
        }
        const std::string scheme = text.substr(start, at - start);
        if (!hasScheme(schemes, scheme))
            continue;
        size_t end = at + 3;
        // Stops at the first character an authority cannot hold here, such as "/", a quote or a
        // bracket, or at the end of the text.
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '.' ||
                                     text[end] == '-' || text[end] == '_'))
            ++end;
        const std::string authority = text.substr(at + 3, end - at - 3);
        out.append(text, copied, start - copied);
        out += "https://" + (authority.empty() ? "" : authority + ".") + scheme + ".invalid";
        copied = end;
    }
    // Adds what follows the last match; with no match at all this is the whole text.
    out.append(text, copied, std::string::npos);
    return out;
}

bool isGameOrigin(const std::string& origin, const std::string& schemes)
{
    std::string ignored;
    return fromBrowserUrl(origin, schemes, ignored);
}

}  // namespace client::chromium

namespace Coherent::UI {

// Makes the system object, or returns null after logging why: another interface version, or no
// browser that can be run. These messages go to the log handler without a look at severity, and
// the browser itself starts only with the first context.
UISystem* InitializeCoherentUI(int32_t version, const FactorySettings& factory, const InitSettings&,
                               Logging::Severity severity, Logging::ILogHandler* logHandler, void*)
{
    auto say = [&](const std::string& text) {
        if (logHandler)
            logHandler->writeLog(Logging::Error, text.c_str(), text.size() + 1);
    };
    if (version != kInterfaceVersion) {
        say("Interface version " + std::to_string(version) + " is not this kit's " + std::to_string(kInterfaceVersion));
        return nullptr;
    }
    // A browser placed in the host directory first, else the system's.
    std::string program;
    std::string host;
    // A host directory that cannot be converted leaves host empty, and the search goes on with the
    // system's browser.
    try {
        host = ky::utf16ToUtf8(factory.hostDirectory);
    } catch (const std::exception&) {
    }
    if (!host.empty() && client::chromium::isExecutable(host + "/" + client::chromium::kBrowserName))
        program = host + "/" + client::chromium::kBrowserName;
    else if (client::chromium::isExecutable(client::chromium::kSystemBrowser))
        program = client::chromium::kSystemBrowser;
    if (program.empty()) {
        say(std::string("No browser: neither ") + (host.empty() ? "the host directory" : host + "/" +
            client::chromium::kBrowserName) + " nor " + client::chromium::kSystemBrowser + " can be run");
        return nullptr;
    }
    return new client::chromium::ChromiumUISystem(program, factory, severity, logHandler);
}

}  // namespace Coherent::UI
