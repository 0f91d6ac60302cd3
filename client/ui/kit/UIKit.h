// The HTML interface kit as the client sees it: a UI system made once, one
// view context in which every HTML view lives, views that draw into shared
// memory surfaces, and the listener, file-handler, binding and log-handler
// roles through which the kit calls the client. The client's host
// (client/ui/CoherentUI.h) is written against this interface alone; the one
// back end (client/ui/chromium/) runs Chromium's headless shell as a child
// process and speaks its DevTools protocol over a pipe.
//
// Every call into the client (listeners, file handlers, bindings, the log
// handler, the context listener) is made on the thread that calls the
// context's update or fetchSurfaces, the main thread; the back end's own
// threads only queue what arrives. Answers the kit owes the client (an
// evaluation's result, a binding's reply) come exactly once: null on
// failure, also when the view or the context goes away first.
//
// Surfaces: a view asks its listener for a surface of width x height x 4
// bytes and draws each new frame into it as rows of R, G, B, A bytes, top row
// first, alpha not premultiplied; then it tells the listener the surface
// drew. A handle is the descriptor of a sealed memory file (0: none).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ky/Json.h"
#include "ky/StringRange.h"

namespace Coherent::Logging {

enum Severity : int32_t { Trace = 0, Debug = 1, Info = 2, Warning = 3, AssertFailure = 4, Error = 5 };

// Receives the kit's own log lines.
class ILogHandler {
public:
    virtual ~ILogHandler() = default;
    // `length` counts the text's terminating zero.
    virtual void writeLog(Severity severity, const char* message, size_t length) = 0;
    virtual void assertFailed(const char* file, int32_t line, const char* expression) = 0;
};

}  // namespace Coherent::Logging

namespace Coherent::UI {

// A key as the view takes it: a Windows virtual-key code (or, for kind 3, a
// code point) and the modifier state.
struct KeyEventData {
    enum Kind : int32_t { KeyDown = 1, KeyUp = 2, Char = 3 };
    int32_t keyCode = 0;
    int32_t kind = 0;
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool meta = false;
    bool numLock = false;
    bool capsLock = false;
    bool autoRepeat = false;
    bool numericKeypad = false;
};

struct MouseEventData {
    enum Kind : int32_t { Move = 0, ButtonDown = 1, ButtonUp = 2, Wheel = 3 };
    enum Button : int32_t { None = -1, Left = 0, Middle = 1, Right = 2 };
    int32_t kind = Move;
    int32_t button = None;
    int32_t x = 0;  // view pixels
    int32_t y = 0;
    float wheelX = 0;  // notches; a fraction is a part of one
    float wheelY = 0;  // notches, positive away from the user
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool meta = false;
    bool numLock = false;
    bool capsLock = false;
    bool leftHeld = false;
    bool middleHeld = false;
    bool rightHeld = false;
};

// What the client hands the kit when it starts. The flags and numbers the
// host passes unnamed get the meaning this back end gives them.
struct FactorySettings {
    std::u16string hostDirectory;       // where the kit's own programs may be placed
    bool sandboxed = true;              // the browser's processes run in its sandbox
    std::u16string crashDumpDirectory;  // the browser's crash dumps
    bool uploadCrashDumps = false;
    const void* reserved = nullptr;
};

struct InitSettings {
    int32_t messageLevel = 3;  // kept; the back end's own detail is the log severity
    int32_t reserved[3] = {};
};

class FileHandler;

struct ContextSettings {
    bool disableWebSecurity = false;
    bool enableLocalStorage = true;
    int32_t diskCacheSize = 0;  // bytes; 0: the browser's own choice
    int32_t reserved0 = 0;
    std::u16string localStorageDirectory;  // the browser's profile: local storage, cookies
    bool enableCache = true;
    bool enableWebGL = true;
    int32_t debuggerPort = 0;  // recorded only: the inspector is reached through the pipe
    bool ignoreCertificateErrors = false;
    int32_t reserved1 = 0;
    int32_t reserved2 = 0;
    // Custom schemes, in parallel: each scheme's name and its handler.
    std::vector<std::u16string> schemeNames;
    std::vector<FileHandler*> schemeHandlers;  // not owned
    int32_t schemeCount = 0;
    int32_t reserved3 = 0;
    // Switches added to the browser's command line, split at blanks (never
    // through a shell).
    std::u16string additionalCommandLine;
    int32_t reserved4 = 0;
    // How long a page or the browser may leave a call of ours unanswered
    // before it counts as hung: an ERROR and an abnormal termination.
    int32_t answerTimeoutMs = 15000;
};

struct ViewInfo {
    int32_t width = 0;
    int32_t height = 0;
    bool transparent = true;          // the page's own background is transparent
    bool supportClickThrough = true;
    float clickThroughAlphaThreshold = 0;
    bool onDemand = true;             // frames are made when the page changes
    int32_t targetFrameRate = 60;
    bool forceSoftwareRendering = false;
    bool ignoreDisplayScaling = false;
    bool usesSoftwareRendering = false;
    bool sharedMemorySurfaces = true;
};

// View error kinds, as the listener receives them.
enum ViewErrorKind : int32_t {
    Success = 0,
    FailedCreation = 1,
    FailedRenderingCreation = 2,
    ClickThroughFailed = 3,
    InvalidPath = 4,
    ChildCompositionFailed = 5,
    InvalidCall = 6,
    FrameAlreadyInFlight = 7,
    FrameNotReady = 8,
    FrameNotRequeted = 9,
    AbnormalTermination = 10,
    QueryNotReady = 11,
};

struct ViewError {
    int32_t kind = Success;
    std::string message;
};

// Context error kinds, as the context listener receives them.
enum ContextErrorKind : int32_t {
    ContextInternalError = 1,      // the browser ended or never started
    ContextMissingComponent = 3,
    ContextVersionMismatch = 4,
    ContextGpuProcessCrash = 5,
    ContextGpuDeviceMismatch = 6,
};

struct ContextError {
    int32_t kind = 0;
    std::string message;
};

// A request for a file of one of the client's schemes.
class ResourceRequest {
public:
    // Header names compare without regard to case.
    virtual bool hasHeader(ky::StringRange name) const = 0;
    // False, leaving `value` alone, when the header is absent.
    virtual bool header(ky::StringRange name, std::string& value) const = 0;

protected:
    ~ResourceRequest() = default;
};

// The answer to one request: headers and status, a body buffer, then finish
// or fail, once. A handler answers before its readFile returns, or defers
// the answer; one that does neither is answered as failed.
class ResourceResponse {
public:
    virtual void setHeader(const std::string& name, const std::string& value) = 0;
    virtual void setStatus(int32_t status) = 0;
    // A buffer of `size` bytes for the body, valid until finish or fail; null
    // when it cannot be had. A second call replaces the first.
    virtual uint8_t* bodyBuffer(uint64_t size) = 0;
    virtual void finish() = 0;
    virtual void fail() = 0;
    // For an answer given later, on the main thread: this response, to be
    // answered through the pointer returned, which may be held for as long
    // as its holder likes; answering it after the page or the kit has gone
    // does nothing. Null when the kit cannot wait.
    virtual std::shared_ptr<ResourceResponse> defer() { return nullptr; }

protected:
    ~ResourceResponse() = default;
};

class ResourceWriteRequest {
public:
    virtual void fail() = 0;

protected:
    ~ResourceWriteRequest() = default;
};

class FileHandler {
public:
    virtual ~FileHandler() = default;
    virtual void readFile(const std::u16string& url, ResourceRequest& request, ResourceResponse& response) = 0;
    virtual void writeFile(const std::u16string& url, ResourceWriteRequest& request) = 0;
};

class SurfaceResponse {
public:
    virtual void signal(int32_t handle) = 0;

protected:
    ~SurfaceResponse() = default;
};

// One call of a binding from a page: its arguments and its one result.
class BindingCall {
public:
    virtual size_t argumentCount() const = 0;
    // Each false, leaving `out` alone, when the argument is missing or of
    // another type (a number text is no number).
    virtual bool readInt(size_t index, int32_t& out) const = 0;
    virtual bool readBool(size_t index, bool& out) const = 0;
    virtual bool readFloat(size_t index, float& out) const = 0;
    virtual bool readDouble(size_t index, double& out) const = 0;
    virtual bool readString(size_t index, std::string& out) const = 0;
    virtual const ky::Json& arguments() const = 0;  // the array the page passed
    // Whether the page takes a value back (false: a result is dropped).
    virtual bool wantsResult() const { return true; }
    // The page's promise resolves with this value (null when never set).
    virtual void setResult(const ky::Json& value) = 0;
    // The call ran and has no value: the promise resolves with null.
    virtual void complete() { setResult(ky::Json()); }
    // The page's promise rejects with this text instead.
    virtual void setError(const std::string& message) = 0;

protected:
    ~BindingCall() = default;
};
using BindingHandler = std::function<void(BindingCall& call)>;

class View {
public:
    virtual int32_t id() const = 0;
    virtual std::string url() const = 0;
    virtual int32_t width() const = 0;
    virtual int32_t height() const = 0;

    virtual void mouseEvent(const MouseEventData& event) = 0;
    virtual void keyEvent(const KeyEventData& event) = 0;
    // The position a button event will land at, vertical first: the pointer
    // moves there before the button, so the page sees it hover first.
    virtual void setMousePositionForButton(int32_t y, int32_t x) = 0;
    // A new size: a new surface is asked for, and frames follow at that size.
    virtual void resize(int32_t width, int32_t height) = 0;
    // After a resize: asks for a whole new frame even if nothing changed.
    virtual void redraw() = 0;

    // Called by name from the page (engine.call(name, ...)), only on pages
    // of the client's schemes. A second handler of a name replaces the first.
    // `target` names the object the handler calls, for unbindCalls.
    virtual void bindCall(const std::string& name, BindingHandler handler, const void* target = nullptr) = 0;
    // Removes every binding made with `target`; a call already running
    // finishes.
    virtual void unbindCalls(const void* target) = 0;

    // Loads another page in place; the listener hears of its new document.
    virtual void load(const std::string& url) = 0;
    // Whether a point of the view is on visible content (alpha above the
    // view's click-through threshold), asked at (x, y) as fractions of the
    // view, answered at the next fetch from the newest frame then drawn.
    virtual void issueMouseOnUIQuery(float x, float y) = 0;
    virtual void fetchMouseOnUIQuery() = 0;
    // The answer of the last fetched query.
    virtual bool isMouseOnView() const = 0;
    // 0 is actual size; each step is a factor of 1.2.
    virtual void setZoomLevel(double level) = 0;
    // The page's media elements, 0 to 1.
    virtual void setVolume(double volume) = 0;
    virtual void setTargetFrameRate(int32_t framesPerSecond) = 0;
    // A hidden view makes no frames; shown, it makes a new one at once.
    virtual void hide() = 0;
    virtual void show() = 0;
    // Calls the page's handlers of `name` (engine.on(name, ...)) with the
    // elements of `arguments`, an array.
    virtual void triggerEvent(const std::string& name, const ky::Json& arguments) = 0;
    virtual void executeScript(const std::string& script) = 0;
    // The script's value as JSON, once, on the main thread; null when it
    // threw, the view went away or the page did not answer in time.
    virtual void evaluate(const std::string& script, std::function<void(const ky::Json* value)> done) = 0;

    // Ends the view: its surface is destroyed and its listener hears nothing
    // more. The object is freed; the caller forgets it.
    virtual void destroy() = 0;

protected:
    virtual ~View() = default;
};

// Every notification has a default that ignores it.
class ViewListener {
public:
    virtual ~ViewListener() = default;
    virtual void onViewCreated(View*) {}
    virtual void onViewError(const ViewError&) {}
    // level: 0 debug, 1 log or info, 2 warning, 3 error.
    virtual void onConsoleMessage(int32_t, const std::u16string&, const std::u16string&, int32_t) {}
    // alert(): the message and the page's URL. The dialog is never shown.
    virtual void onScriptAlert(const std::u16string&, const std::u16string&) {}
    // The page's document has loaded (its load event).
    virtual void onFinishLoad(const std::string&) {}
    // A frame's document may call bindings from now on: its script context
    // exists. `path` is the document's address in the client's form.
    virtual void onReadyForBindings(int32_t, const std::string&, bool) {}
    // That document has gone (unloaded, navigated away or crashed).
    virtual void onBindingsReleased(int32_t, const std::string&, bool) {}
    // The main frame's address changed, in the client's form.
    virtual void onURLChanged(const std::u16string&) {}
    // A surface for the view's frames; answer through `response`, now or
    // later. The default gives none, and the view then draws nothing.
    virtual void createSurface(bool, int32_t, int32_t, SurfaceResponse& response) { response.signal(0); }
    virtual void destroySurface(int32_t, bool) {}
    // The surface holds a new frame of this size.
    virtual void onDraw(int32_t, bool, int32_t, int32_t) {}
};

class ContextListener {
public:
    virtual ~ContextListener() = default;
    virtual void onContextReady() {}
    virtual void onContextError(const ContextError&) {}
};

class ViewContext {
public:
    // Delivers what arrived: answers, page events, file requests, bindings.
    virtual void update() = 0;
    // Draws each view's newest frame into its surface and tells its listener.
    virtual void fetchSurfaces() = 0;
    // The view reaches the listener's onViewCreated in a later update.
    virtual void createView(const ViewInfo& info, const std::u16string& url, ViewListener* listener) = 0;
    // The script runs in every document of the view before the page's own.
    virtual void createView(const ViewInfo& info, const std::u16string& url, ViewListener* listener,
                            const std::u16string& startupScript) = 0;
    // Ends, without a word to it, every view of `listener`, made or still
    // being made: the listener may go away then.
    virtual void forgetListener(ViewListener* listener) = 0;
    // Blocks until something arrives for update to deliver, or `timeoutMs`
    // pass; true when something did. For loops that wait on the kit.
    virtual bool waitForActivity(int32_t timeoutMs) = 0;
    // Delivers what arrives until the pages have handled every mouse button
    // event sent to them (the calls their handlers made come with it), for
    // at most `timeoutMs`: a frame that sent a click then runs its answer,
    // not the next frame. A kit that hands input over synchronously has
    // nothing to wait for.
    virtual void settleInput(int32_t timeoutMs) { (void)timeoutMs; }
    // Ends every view and the context; the object is freed.
    virtual void uninitialize() = 0;

protected:
    virtual ~ViewContext() = default;
};

class UISystem {
public:
    // Null when the context cannot be made. Its readiness, or its failure,
    // reaches the listener from update.
    virtual ViewContext* createViewContext(const ContextSettings& settings, ContextListener* listener,
                                           FileHandler* defaultHandler) = 0;
    // Ends the system (after its context); the object is freed.
    virtual void uninitialize() = 0;

protected:
    virtual ~UISystem() = default;
};

// The version of this interface; the host names it when it initialises.
inline constexpr int32_t kInterfaceVersion = 0x2680;

// Starts the kit: null when the version differs or its browser cannot be
// started. The log handler must outlive the system.
UISystem* InitializeCoherentUI(int32_t version, const FactorySettings& factory, const InitSettings& init,
                               Logging::Severity severity, Logging::ILogHandler* logHandler, void* allocator);

}  // namespace Coherent::UI
