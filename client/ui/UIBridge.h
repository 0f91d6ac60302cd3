// client::UIBridge: what stands between the game and its HTML interface.
// It hosts every page in a panel (one view of the UI kit, placed inside its
// parent, drawn as textured quads of one canvas in a scene and viewport of
// its own, on top of the game), routes the engine's input between the
// panels and the game, carries the pages' calls into the client through the
// "panel." table and the game's table, and sends the game's state back as
// messages, signals and asynchronous results.
//
//   UIBridge bridge(game, host, platform.getMainThreadQueue());
//   bridge.resize(width, height);
//   bridge.createPanel(ky::Json::parse(R"({"name": "main", "src": "coui://ui/main/main.html"})"), 0);
//   ... once a frame: bridge.update();  every event first: bridge.handleInputEvent(event)
//
// Messages. {"message_type": type, "payload": payload} (no "payload" when it
// is null) as the page event "process_message"; a signal is its bare name as
// "process_signal"; an asynchronous result {"tag", "success" (only when
// true), "result", "code"} as "async_result". A panel that has not called
// "panel.ready" yet gets its messages and signals queued, in order, and
// flushed by that call.
//
// Bounds: at most kMaxPendingTags asynchronous tags wait for their results
// (beyond that the oldest is dropped, logged); a panel that is not ready
// queues at most kMaxQueuedEntries entries and kMaxQueuedBytes bytes (beyond
// that its oldest entries go, logged once per flush).
//
// Threads: the main thread (the thread that made the bridge) owns it. From
// any other thread sendMessage, sendJsonMessage, sendSignal,
// sendLogMessage, deliverAsyncResult and completeAsync post one task each
// to the main thread's queue, in the order of the calls, which does the
// whole delivery there; nothing else of the bridge is read off the main
// thread but an atomic panel count. Every posted task checks that the
// bridge still exists; a panel's delivery looks the panel up afresh.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "client/ui/CoherentViewListener.h"
#include "ky/Json.h"
#include "ky/Ref.h"
#include "vorl/canvas/Canvas.h"
#include "vorl/canvas/CanvasScenePresence.h"
#include "vorl/platform/UIEvent.h"
#include "vorl/render/Texture.h"

namespace ky {
class TaskQueue;
}
namespace vorl {
struct FatalError;
namespace ren {
class Renderer;
class Scene;
class SceneViewport;
}  // namespace ren
}  // namespace vorl

namespace client {

class ClientArmy;
class ClientCursor;
class ClientEntity;
class ClientGame;
class ClientUnit;
class ClientWorld;
class CoherentUI;
struct SharedMemorySegment;

// A new message object whose "message_type" is `type`.
ky::Json makeUIMessage(const std::string& type);

class HolodeckCoherentBinder;

class UIBridge {
public:
    class Panel;

    static constexpr int kSlotCount = 7;
    static constexpr size_t kMaxPendingTags = 65536;
    static constexpr size_t kMaxQueuedEntries = 1024;        // per panel that is not ready
    static constexpr uint64_t kMaxQueuedBytes = 8ull << 20;  // per panel that is not ready

    // The holodeck binder's calls on every bound panel view that lacks them,
    // once the game has a live holodeck (panel binding and
    // "game.createHolodeck"); the binder, made on first use.
    void bindHolodeckCalls();
    HolodeckCoherentBinder* getHolodeckBinder() const { return holodeckBinder.get(); }
    // The effect list that holds the material panel surfaces draw with.
    static constexpr const char kEffectList[] = "/shaders/client_ui.json";
    static constexpr const char kSurfaceShader[] = "textured_unlit_transparent_bgra_nohdr";
    static constexpr const char kBorderShader[] = "textured_unlit_transparent_nohdr";

    // Feeds that run at most once per send period.
    enum Gate : int32_t {
        GateSelection,
        GateArmy,
        GateSpectator,
        GateCelestialData,
        GateCelestialHover,
        GateEconomyHandicaps,
        kGateCount
    };

    // What the bridge works with. Only the host and the queue are required.
    struct Services {
        ClientGame* game = nullptr;                    // null: no game calls on the panels
        CoherentUI* host = nullptr;                    // makes the panels' views
        ky::TaskQueue* uiQueue = nullptr;              // the main thread's
        vorl::ren::Renderer* renderer = nullptr;       // null: nothing is drawn
        ClientCursor* cursor = nullptr;                // null: the cursor is left alone
        // Panel border images, fetched while the caller waits.
        std::function<ky::Ref<vorl::Texture>(const std::string& path)> textures;
        // Seconds since some fixed moment; default the high-resolution counter.
        std::function<double()> clock;
        // Where a panel's fatal errors go; empty: the host's fatal-error box.
        std::function<void(const vorl::FatalError&)> fatalErrors;
        // Runs when the pointer leaves the panels: the client interface picks
        // its command cursor again.
        std::function<void()> pointerLeftInterface;
        // See every message (as its whole object) and every signal the
        // bridge is asked to send, as it is asked, on the caller's thread:
        // any thread, so they must be safe to call from several. The log
        // feed and the panels' own messages are not among them. The game's
        // sets them to its record of what the interface was told.
        std::function<void(const ky::Json& message)> messageRecord;
        std::function<void(const std::string& name)> signalRecord;
    };

    // The game's: its renderer, cursor, texture pool and window.
    UIBridge(ClientGame& game, CoherentUI& host, ky::TaskQueue& uiQueue);
    explicit UIBridge(const Services& services);
    // Deletes every panel (and its view) first.
    ~UIBridge();
    UIBridge(const UIBridge&) = delete;
    UIBridge& operator=(const UIBridge&) = delete;

    // --- The frame and input ---------------------------------------------

    // Pending destroys, the send period, and the views whose size or content
    // changed; once a frame, after the client interface's update.
    void update();
    // True when a mouse button event falls on a panel's visible content: the
    // game must not take it then. Every other event is never consumed.
    bool handleInputEvent(const vorl::UIEvent& event);
    // The window's size in pixels; root panels fill it.
    void resize(int32_t width, int32_t height);
    // Puts the panels' viewport on top of the renderer's list.
    void addUiViewport();
    vorl::ren::SceneViewport* getUiViewport() const { return uiViewport.get(); }
    // "request_model_refresh": every versioned feed sends again.
    void requestModelRefresh();

    // --- Send gates and versioned slots (the feeds') ----------------------
    // The feeds (selection, army, spectator, celestial and economy data,
    // StateFeeds*.cpp) call these.

    // False when the gate is already taken this send period; else takes it.
    bool takeSendGate(Gate gate);
    // The "army" and "spectator_data" feeds' own timers: true, and the run
    // recorded, when more than their period has passed since their last run.
    bool armyTimerDue();
    bool spectatorTimerDue();
    // A slot's state changed: its feed rebuilds and every panel gets it.
    void invalidateSlot(int slot);
    int32_t getSlotVersion(int slot) const;
    void setSlotVersion(int slot, int32_t version);

    // --- State feeds (StateFeeds*.cpp) -------------------------------------

    // "selection": the live selected units with a spec, in selection order.
    void pushSelection(const std::vector<ClientUnit*>& units, bool hasTransportPayload);
    // "hover": the entity under the mouse (null: an empty payload).
    void pushHoverTarget(ClientEntity* entity);
    // "time": one view's displayed time, history end (-1: none yet) and rate;
    // with "presented_time" and "presented_at" once a frame was presented:
    // the time the view showed in the newest presented frame and the wall
    // clock (ms since 1970) when its present returned. The frame's feed goes
    // out before its present: what a player saw, and when, is read from the
    // next one.
    void pushTime(int32_t view, float currentTime, float endTime, float serverRate);
    // The frame whose feeds were pushed has been presented (after the
    // renderer's present returned).
    void notePresented();
    // "army" (the player's army, null: nothing), "economy_handicaps",
    // "spectator_data", "celestial_data" and "celestial_hover".
    void pushArmy(ClientArmy* army);
    void pushEconomyHandicaps(const ClientWorld& world);
    void pushSpectatorData(const ClientWorld& world);
    void pushCelestialData(const ClientWorld& world, int32_t playerArmyId);
    void pushCelestialHover(const ClientWorld& world);
    // "unit_specs" (UnitSpecFeed.cpp): the cached message rebuilt from the
    // game's unit types ("{}" without a game), and delivered to the panel
    // (-1: every panel; a panel that is not ready gets it queued). Any
    // thread may ask for a delivery; it runs on the main thread.
    void rebuildUnitSpecs();
    void sendUnitSpecs(int64_t panelId);

    // --- Messages, signals, asynchronous results --------------------------

    // False (nothing done) while there are no panels. Any thread.
    bool sendMessage(const std::string& type, const ky::Json& payload, int dropIfNotReady = 0);
    // `message` holds its "message_type" already. Any thread.
    void sendJsonMessage(const ky::Json& message, int dropIfNotReady = 0);
    // To every ready panel whose version of the slot differs; never queued.
    void sendVersionedMessage(int slot, int32_t version, const std::string& type, const ky::Json& payload);
    // Any thread.
    void sendSignal(const std::string& name);
    // A tag the panel's page matches its "async_result" by: from 1, never
    // reused; 0 for an id that names no panel. Main thread.
    uint32_t requestAsyncTag(int64_t panelId);
    // Answers the tag once: `writer` adds the call's keys to {"tag": tag}.
    // Dropped when the panel reloaded, navigated or went meanwhile. Any
    // thread.
    void deliverAsyncResult(uint32_t tag, std::function<void(ky::Json&)> writer);
    // "success" (only when true), "result" and "code". Any thread.
    void completeAsync(uint32_t tag, bool success, const std::string& result, int32_t code);
    // "success" (only when true) and "result".
    void completeAsync(uint32_t tag, bool success, const std::string& result);
    // "log_message" {"message": line}, never queued. Any thread.
    void sendLogMessage(const std::string& line);
    // Appends to the panel's queue (within the bounds).
    void queueMessage(uint64_t panelId, const std::string& type, const std::string& text);

    // --- Panels -----------------------------------------------------------

    // The new panel's id; throws std::runtime_error for a "border" that is
    // text of malformed JSON (nothing is made then).
    int64_t createPanel(const ky::Json& json, uint64_t parentId);
    void clearPanels();
    void destroyPanel(uint64_t id);
    void releaseDescendants(uint64_t id, bool destroy);
    // False, with "<operation>: Panel <id> not found", unless the id names a
    // live panel.
    bool checkPanel(const char* operation, int64_t id);
    void updatePendingDestroys();
    // The script every page's prologue starts with.
    void setScriptPrefix(const std::string& prefix) { scriptPrefix = prefix; }
    const std::string& getScriptPrefix() const { return scriptPrefix; }
    // Zoom of every view: ln(scale) / ln(1.2).
    void setUiScale(float scale);
    // Times the audio's master volume, for every view.
    void setVolumeFactor(float factor);
    void applyVolume();

    // The "panel." table and its neighbours, as the pages call them.
    int32_t panelCreate(const std::string& json);
    void panelDestroy(int32_t id);
    void panelMove(int32_t id, const std::string& json);
    void panelReady(int32_t id, const std::vector<std::string>& types);
    void panelNavigate(int32_t id, const std::string& url);
    void panelMessage(const std::string& name, const std::string& type, const std::string& payload);
    void panelMessageById(int32_t id, const std::string& type, const std::string& payload);
    void panelVisible(int32_t id, bool visible);
    void panelLayout(int32_t id, bool layoutOnly);
    void panelNoInput(int32_t id, bool value);
    void panelNoKeyboard(int32_t id, bool value);
    void panelYieldFocus(int32_t id, bool value);
    void panelFit(int32_t id, const std::string& name);
    void panelBorder(int32_t id, const std::string& json);
    void panelSetFocus(int32_t id);
    void panelWriteSession(int32_t id, const std::string& key, const std::string& value);
    std::string getLogHistory();
    void log(const std::string& line);

    // --- Read by the game, the feeds and tests -----------------------------

    size_t getPanelCount() const { return panels.size(); }
    Panel* getPanel(uint64_t id) const { return id < panels.size() ? panels[id].get() : nullptr; }
    // The first live panel of that name, or null.
    Panel* findPanel(const std::string& name) const;
    int64_t getFocusedPanel() const { return focusedPanel; }
    int32_t getScreenWidth() const { return screenWidth; }
    int32_t getScreenHeight() const { return screenHeight; }
    size_t getPendingTagCount() const { return pendingAsync.size(); }
    size_t getQueuedCount(uint64_t panelId) const;
    bool isMouseOverInterface() const { return mouseOverInterface; }
    ClientGame* getGame() const { return services.game; }
    vorl::Canvas& getCanvas() { return *canvas; }

private:
    friend class Panel;
    struct QueuedEntry {
        std::string type;
        std::string text;  // empty: a signal
    };
    struct PanelQueue {
        std::deque<QueuedEntry> entries;
        uint64_t bytes = 0;
        bool overflowLogged = false;
    };
    struct PendingAsync {
        int64_t panelId = 0;
        uint64_t generation = 0;
    };

    void construct();
    bool onUiThread() const { return std::this_thread::get_id() == uiThread; }
    // Runs `work` on the main thread later, if the bridge still exists then.
    void post(std::function<void(UIBridge&)> work);
    float now() const;

    bool sendMessageUnrecorded(const std::string& type, const ky::Json& payload, int dropIfNotReady);
    void broadcastSignal(const std::string& name);
    // Delivery of one message text to one panel (queued when not ready).
    void deliver(Panel& panel, const std::string& type, const std::string& text, bool queueAllowed);
    void broadcast(const std::string& type, const std::string& text, int dropIfNotReady);
    void sendVersionedText(int slot, int32_t version, const std::string& type, const std::string& text);
    void flushQueue(Panel& panel);
    void dropQueue(uint64_t panelId);

    void bindPanelView(Panel& panel);
    void unbindView(Panel& panel);
    void setFocus(int64_t id);
    void clearFocus();
    void rebuildDrawOrder();
    void markForRedraw();
    void registerName(const std::string& name, uint64_t id);
    void unregisterName(const std::string& name);
    void replayLastMouseMove();
    void deliverEvent(Panel& panel, const vorl::UIEvent& event);
    void deliverToAll(const vorl::UIEvent& event);
    void deliverKeyboard(const vorl::UIEvent& event, bool toAll);
    void routeButton(const vorl::UIEvent& event, Panel* target, Panel* top, float x, float y, bool overUi);
    void routeMove(const vorl::UIEvent& event, float x, float y, bool overUi);
    void setMouseOverInterface(bool over);

    Services services;
    ky::Ref<vorl::ren::SceneViewport> uiViewport;
    ky::Ref<vorl::Canvas> canvas;
    ky::Ref<vorl::ren::Scene> uiScene;
    vorl::CanvasScenePresence scenePresence;

    double clockOrigin = 0;
    float periodStart = 0;
    float armyTime = 0;
    float spectatorTime = 0;
    // pushTime's views: the time each showed in this frame's feed, and in
    // the newest presented frame with its wall clock (notePresented).
    struct ShownTime {
        float time = 0;
        double presentedMs = 0;
    };
    std::map<int32_t, float> timeInFeed;
    std::map<int32_t, ShownTime> timePresented;
    float sendPeriod = 0.015f;
    float armyPeriod = 0.015f;
    float spectatorPeriod = 0.5f;
    bool sendGates[kGateCount] = {};
    int32_t slotVersions[kSlotCount] = {};

    std::unique_ptr<HolodeckCoherentBinder> holodeckBinder;
    std::vector<std::unique_ptr<Panel>> panels;  // index = id
    std::atomic<size_t> panelCount{0};           // panels.size(), for other threads
    std::vector<uint64_t> freeIds;               // the last freed is reused first
    std::vector<std::pair<uint64_t, uint64_t>> pendingDestroys;  // (id, generation)
    int64_t focusedPanel = -1;
    std::unordered_map<uint64_t, PanelQueue> messageQueues;
    std::unordered_map<std::string, uint64_t> nameMap;
    std::unordered_set<std::string> sharedNames;
    int32_t screenWidth = 0, screenHeight = 0;

    std::string scriptPrefix;
    vorl::UIEvent lastMouseMove;  // type 0 until the first move
    bool replaying = false;
    bool mouseOverInterface = false;
    uint32_t nextAsyncTag = 1;
    std::map<uint32_t, PendingAsync> pendingAsync;  // by tag: the oldest first
    float uiScale = 1.0f;
    float volumeFactor = 1.0f;
    std::string unitSpecMessage = "{}";  // the "unit_specs" feed's cached text
    std::thread::id uiThread;
    // Posted tasks reach the bridge through this; null once it is gone.
    std::shared_ptr<UIBridge*> alive;
};

// One panel: its place in the bridge's tree and the listener of its view.
class UIBridge::Panel : public CoherentViewListener {
public:
    // Docking of the view's frames inside the panel's rectangle.
    enum FitMode : int32_t {
        Stretch = 0,
        DockBottomLeft,
        DockBottom,
        DockBottomWidth,
        DockBottomRight,
        DockLeft,
        DockLeftHeight,
        Dock,
        DockRight,
        DockRightHeight,
        DockTopLeft,
        DockTop,
        DockTopWidth,
        DockTopRight,
        kFitModeCount
    };

    // A nine-slice frame drawn around (and over) the content.
    struct Border {
        ky::Ref<vorl::Texture> texture;
        float size[4] = {};   // top, right, bottom, left, pixels
        float inset[4] = {};  // top, right, bottom, left, pixels
        int32_t textureWidth = 0, textureHeight = 0;
    };

    struct Rect {
        float left = 0, top = 0, right = 1, bottom = 1;
    };
    struct PixelRect {
        int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // y up
    };

    Panel(UIBridge& bridge, uint64_t id);
    ~Panel() override;

    // Loads a page (empty: a panel without one) with the prologue.
    void load(const std::string& url, const Rect& rect);
    void move(const Rect& rect);
    void setVisible(bool visible);
    void setLayoutOnly(bool layoutOnly);
    void setBorder(Border border);
    void releaseView();
    void retire();
    void release();
    void sendFocused();
    void sendUrl();
    void applyZoomAndVolume();
    // The script a page of this panel starts with.
    std::string buildPrologue();

    // Malformed JSON throws; an unknown image gives no border (logged).
    static Border parseBorder(const std::string& json,
                              const std::function<ky::Ref<vorl::Texture>(const std::string&)>& textures);
    static Border parseBorder(const ky::Json& value,
                              const std::function<ky::Ref<vorl::Texture>(const std::string&)>& textures);
    static int32_t parseFitMode(const std::string& name);
    // Where content of `w` x `h` pixels goes in `rect` (y up).
    static PixelRect fitPlacement(int32_t mode, const PixelRect& rect, int32_t w, int32_t h, bool hasSurface);
    static Rect readRect(const ky::Json& json);

    // Coherent view listener.
    void onViewCreated(Coherent::UI::View* view) override;
    void onDraw(int32_t handle, bool sharedMemory, int32_t width, int32_t height) override;
    void onFinishLoad(const std::string&) override { redrawPending = true; }
    void onReadyForBindings(int32_t frame, const std::string& path, bool mainFrame) override;
    void onBindingsReleased(int32_t frame, const std::string& path, bool mainFrame) override;
    void onURLChanged(const std::u16string& url) override;
    void onViewError(const Coherent::UI::ViewError& error) override;
    void createSurface(bool sharedMemory, int32_t width, int32_t height,
                       Coherent::UI::SurfaceResponse& response) override;
    void destroySurface(int32_t handle, bool sharedMemory) override;

    bool isLive() const { return loaded && !dead; }
    bool isRoot() const { return parentId == id; }
    bool acceptsType(const std::string& type) const { return filter.empty() || filter.count(type) > 0; }

    // Fields, read and written by the bridge.
    UIBridge& bridge;
    const uint64_t id;
    bool loaded = false, navigating = false, dead = false;
    Coherent::UI::View* view = nullptr;
    uint64_t generation = 0;
    uint64_t parentId;
    std::string panelName;
    std::string url;
    Rect rect;
    double z = 0;
    bool noInput = false, noKeyboard = false, yieldFocus = false, noMouseWheel = false;
    int32_t fitMode = Stretch;
    Border border;
    bool visible = true;
    bool layoutOnly = false;
    std::unordered_set<std::string> filter;
    Rect rootRect;
    PixelRect pixelRect;
    int32_t pixelWidth = 0, pixelHeight = 0;
    bool empty = true;
    bool pageless = false, ready = false;
    bool redrawPending = true, resizePending = true;
    bool mouseQueryPending = false, mouseOnView = false;
    bool focused = false;
    int32_t drawCount = 0;     // frames the view drew into a known surface
    bool bound = false;        // the bindings are on the view
    bool documentSeen = false;  // the view reported a document ready for bindings
    int32_t viewsAwaited = 0;  // views asked of the host and not reported yet
    float lastAbnormalTermination = -3.4028235e38f;
    std::map<std::string, std::string> savedState;
    std::map<std::string, std::string> stateBackup;
    int32_t slotVersions[kSlotCount] = {};

    ky::Ref<vorl::Canvas> rootCanvas, contentCanvas, borderCanvas;
    std::vector<ky::Ref<vorl::QuadItem>> borderQuads;

    // The laid-out rectangle in window pixels, top down.
    void screenRect(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) const;

private:
    struct Surface;
    void layout();
    void placeSurfaces();
    void rebuildBorder();
    void ensureTexture(Surface& surface);
    void showSurface(Surface* surface, bool force);
    void removeSurfaceQuads();
    void removeQuad(Surface& surface);
    void abnormalTermination(const Coherent::UI::ViewError& error);

    std::unordered_map<int32_t, std::unique_ptr<Surface>> surfaces;
    Surface* currentSurface = nullptr;
};

}  // namespace client
