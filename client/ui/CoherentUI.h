// CoherentUI: the client's host of the HTML interface kit. One per client
// run: it starts the kit with the client's file handlers, makes the single
// view context every HTML view lives in, creates views on request, pumps
// the kit once a frame, delivers engine input to a view and makes the shared
// memory segments views draw into. The client game makes it in its set-up,
// updates it each frame and deletes it with itself, after every panel.
//
//   CoherentUI ui(hostDir, localStore, &contextListener, platform,
//                 {&atlasHandler, &uncachedHandler}, softwareUi, port, options);
//   ui.createView("coui://ui/main/main.html", w, h, &panel, false, script);
//   ... once a frame: ui.update();
//
// Threads: the main thread only; the kit's processes are outside.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/ui/kit/UIKit.h"
#include "ky/StringRange.h"

namespace vorl {
class Platform;
struct UIEvent;
}  // namespace vorl

namespace client {

class CoherentLogHandler;
class CoherentUIEventTranslator;
class CoherentUtilProtocol;
class CoherentViewListener;
class SynchronousFileHandler;

// A shared memory segment a view draws into: a sealed memory file (the
// handle is its descriptor; 0 when it could not be made) and our read-only
// mapping of it. A plain record: its owner releases it.
struct SharedMemorySegment {
    int32_t handle = 0;
    const void* view = nullptr;
    uint64_t size = 0;  // bytes

    // True when a read-only view is (now) mapped; false for handle 0.
    bool map();
    // Unmaps the view; the handle stays.
    void unmap();
    // Unmaps the view and closes the handle.
    void release();
};

// "qv-" + name + "-" + two pseudo-random numbers; the response is signalled
// with the handle, also when it is 0 (after two ERROR lines).
SharedMemorySegment createSharedMemorySegment(const std::string& name, uint64_t size,
                                              Coherent::UI::SurfaceResponse& response);

// What the command line asks of the host (the client game reads the options).
struct CoherentUIOptions {
    bool extraSwitchesGiven = false;  // --coherent-options was given
    std::string extraSwitches;        // its value
    Coherent::Logging::Severity logSeverity = Coherent::Logging::Warning;  // --coherent-log-level
    bool disableCache = false;        // --disable-ui-cache: never 304
    int32_t answerTimeoutMs = 15000;  // a page or browser silent this long counts as hung
};

class CoherentUI {
public:
    // The handlers are borrowed, in order, each under its own scheme, and
    // must outlive the host. Throws std::runtime_error "Coherent
    // InitializeCoherentUI failed," or "Coherent CreateViewContext failed,";
    // whatever was made is freed first.
    CoherentUI(ky::StringRange hostDirectory, ky::StringRange localStoreDirectory,
               Coherent::UI::ContextListener* contextListener, vorl::Platform& platform,
               const std::vector<CoherentUtilProtocol*>& fileHandlers, bool softwareUi, int32_t debuggerPort,
               const CoherentUIOptions& options = {});
    // "Shutting down CoherentUI", then the context, the kit, the handler,
    // the translator and the log handler.
    ~CoherentUI();
    CoherentUI(const CoherentUI&) = delete;
    CoherentUI& operator=(const CoherentUI&) = delete;

    void update();
    // Waits, at most kInputSettleMs (25 ms), until the pages have handled
    // the mouse clicks sent to them since the last update, running the
    // calls they made meanwhile; returns at once when none is in flight.
    // The frame calls it after the holodecks' update, where a click's call
    // (an order under the pointer, a seek of the time bar) finds the hover
    // of the pointer's new place: it then acts in the frame of the click,
    // not the next one.
    void settleInput();
    // The view reaches the listener's onViewCreated in a later update. The
    // listener's fatal errors go to the platform's fatal-error box.
    void createView(const std::string& url, int32_t width, int32_t height, CoherentViewListener* listener,
                    bool softwareRendering, ky::StringRange startupScript);
    void createView(const std::u16string& url, int32_t width, int32_t height, CoherentViewListener* listener,
                    bool softwareRendering, ky::StringRange startupScript);
    // Ends every view of `listener`, also those not made yet, quietly: a
    // listener that goes away first calls it.
    void forgetListener(CoherentViewListener* listener);
    // One engine event to one view whose top left sits at (originX, originY)
    // in the window. A null view is fatal.
    void sendInputToView(const vorl::UIEvent& event, Coherent::UI::View* view, int32_t originX, int32_t originY);

    // The switches after the browser's own: the resource-buffer sizes, then a
    // blank and --coherent-options when given.
    static std::string additionalCommandLine(const CoherentUIOptions& options);
    static Coherent::UI::ViewInfo viewInfo(int32_t width, int32_t height, bool hostSoftware, bool viewSoftware);

    const std::string& getContentRoot() const { return contentRoot; }
    const Coherent::UI::ContextSettings& getContextSettings() const { return contextSettings; }
    Coherent::Logging::Severity getLogSeverity() const { return logSeverity; }
    Coherent::UI::ViewContext* getViewContext() const { return viewContext; }
    SynchronousFileHandler& getDefaultFileHandler() const { return *defaultFileHandler; }
    CoherentUIEventTranslator& getEventTranslator() const { return *eventTranslator; }

private:
    std::string contentRoot;
    Coherent::UI::UISystem* uiSystem = nullptr;
    Coherent::UI::ViewContext* viewContext = nullptr;
    std::unique_ptr<CoherentLogHandler> logHandler;
    std::u16string hostDirectory;
    vorl::Platform& platform;
    std::unique_ptr<CoherentUIEventTranslator> eventTranslator;
    std::unique_ptr<SynchronousFileHandler> defaultFileHandler;
    bool softwareUi;
    Coherent::UI::ContextSettings contextSettings;
    Coherent::Logging::Severity logSeverity;
};

}  // namespace client
