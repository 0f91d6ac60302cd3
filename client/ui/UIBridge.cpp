// The bridge itself: what it owns, its frame, its send gates and slots, and
// the routing of engine input between the panels and the game.
#include "client/ui/UIBridge.h"

#include <chrono>
#include <cmath>

#include "client/game/ClientGame.h"
#include "client/game/InterfaceStandIn.h"
#include "client/holodeck/HolodeckCoherentBinder.h"
#include "client/ui/ClientCursor.h"
#include "client/ui/CoherentUI.h"
#include "ky/Log.h"
#include "ky/Mat4.h"
#include "ky/Probe.h"
#include "vorl/platform/Platform.h"
#include "vorl/render/Renderer.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/resources/TexturePool.h"

namespace client {

namespace {

double counterSeconds()
{
    // A steady clock cannot jump back when the system time is set, which the send periods and
    // timers rely on. Its starting point is arbitrary, so only differences mean anything.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The low 16 bits of an engine event's type: 1 button, 2 move, 3 wheel, 4
// key, 5 text, 8 focus, 9 resize.
uint32_t kindOf(const vorl::UIEvent& event) { return event.type & 0xFFFFu; }

// These codes bypass the focused panel: handleInputEvent sends them to all visible, loaded panels
// that take keys, so the pages agree on which modifiers are held.
bool isModifierKey(int32_t code) { return code >= 517 && code <= 522; }

}  // namespace

ky::Json makeUIMessage(const std::string& type)
{
    ky::Json message = ky::Json::makeObject();
    message.set("message_type", type);
    return message;
}

UIBridge::UIBridge(ClientGame& game, CoherentUI& host, ky::TaskQueue& uiQueue)
{
    services.game = &game;
    services.host = &host;
    services.uiQueue = &uiQueue;
    services.renderer = game.getRenderer();
    services.cursor = game.getCursor();
    ClientGame* g = &game;
    // The pool is looked up at each call instead of being captured, so one created or replaced
    // after the bridge is still found. Until there is one, the caller gets null.
    services.textures = [g](const std::string& path) -> ky::Ref<vorl::Texture> {
        vorl::TexturePool* pool = g->getContext().texturePool.get();
        return pool ? pool->getTexture(path) : nullptr;
    };
    // The game's record of what its interface was told, which its tests
    // read (client::InterfaceStandIn); it is safe from any thread.
    InterfaceStandIn* record = &game.getInterface();
    services.messageRecord = [record](const ky::Json& message) { record->sendJsonMessage(message); };
    services.signalRecord = [record](const std::string& name) { record->sendSignal(name); };
    // This must come last: construct() reads the clock, renderer and game out of the services
    // filled in above.
    construct();
}

UIBridge::UIBridge(const Services& s) : services(s) { construct(); }

void UIBridge::construct()
{
    if (!services.clock)
        services.clock = counterSeconds;
    // Subtracting the origin in double before now() narrows to float keeps the fine digits; the
    // raw clock value may be too large for a float to resolve short frame steps.
    clockOrigin = services.clock();
    // The shared cell holds a plain pointer back to the bridge. post() keeps only weak references
    // to it, and the destructor sets it to null, so queued work can tell that the bridge is gone.
    alive = std::make_shared<UIBridge*>(this);
    uiThread = std::this_thread::get_id();
    canvas = new vorl::Canvas;
    if (vorl::ren::Renderer* renderer = services.renderer) {
        uiScene = renderer->createScene();
        if (uiScene)
            scenePresence.attach(canvas, uiScene, renderer->getMeshFactory());
        // The 1 by 1 size is a placeholder; the resize() at the end gives the viewport its real
        // rectangle and projection when there is a game to ask.
        uiViewport = renderer->createSceneViewport(0, 0, 1, 1, uiScene.get());
        if (uiViewport) {
            // Transparent: the game shows wherever no page draws.
            uiViewport->setColor({0, 0, 0, 0});
            uiViewport->setView(ky::Mat4());
        }
    }
    if (services.game) {
        int32_t w = 0, h = 0;
        services.game->getWindowSize(w, h);
        resize(w, h);
    }
}

UIBridge::~UIBridge()
{
    *alive = nullptr;
    // The cell is nulled before this, so work queued through post() that runs from here on does
    // nothing instead of touching panels being torn down.
    clearPanels();
    messageQueues.clear();
    pendingAsync.clear();
    // addUiViewport() gave the renderer a bare pointer, so it has to be taken back before the
    // bridge lets go of the viewport.
    if (services.renderer && uiViewport)
        services.renderer->removeViewport(uiViewport.get());
    scenePresence.clear();
}

float UIBridge::now() const { return float(services.clock() - clockOrigin); }

void UIBridge::post(std::function<void(UIBridge&)> work)
{
    // The work is dropped if the cell is gone or holds null. Locking the token keeps the cell
    // alive, not the bridge, so the queue has to run on the thread that destroys the bridge.
    std::weak_ptr<UIBridge*> token = alive;
    services.uiQueue->enqueue([token, work = std::move(work)] {
        if (auto bridge = token.lock(); bridge && *bridge)
            work(**bridge);
    });
}

void UIBridge::addUiViewport()
{
    if (services.renderer && uiViewport)
        services.renderer->addViewport(uiViewport.get());
}

void UIBridge::markForRedraw() { scenePresence.update(); }

void UIBridge::resize(int32_t width, int32_t height)
{
    // The size is stored even when it is zero, as handleInputEvent tests it before dividing. The
    // viewport keeps its last usable rectangle in that case.
    screenWidth = width;
    screenHeight = height;
    if (uiViewport && services.renderer && width > 0 && height > 0) {
        uiViewport->setRect(0, 0, width, height);
        uiViewport->setProjection(ky::Mat4::orthographic(services.renderer->queryCapability(0, 0, 0), 0, float(width),
                                                         0, float(height), -1, 1));
    }
    // Roots first, then breadth first: a child lays out inside its parent's
    // new place (a reused id may put a child before its parent).
    std::vector<uint64_t> order;
    for (auto& panel : panels)
        if (panel->isLive() && panel->isRoot())
            order.push_back(panel->id);
    // The list grows while it is walked, which is why the loop uses an index and reads the size
    // anew. With root 2 and its child 0, it starts as [2] and moving panel 2 appends 0. A panel's
    // id is also its index in `panels`.
    for (size_t i = 0; i < order.size(); ++i) {
        Panel& p = *panels[order[i]];
        p.move(p.rect);
        for (auto& child : panels)
            if (child->isLive() && !child->isRoot() && child->parentId == p.id)
                order.push_back(child->id);
    }
    markForRedraw();
}

// --- Gates and slots -------------------------------------------------------

bool UIBridge::takeSendGate(Gate gate)
{
    // The first caller in a period gets true and later ones false, until update() reopens the
    // gates. A caller that then finds nothing to send has still used its turn.
    if (sendGates[gate])
        return false;
    sendGates[gate] = true;
    return true;
}

bool UIBridge::armyTimerDue()
{
    const float t = now();
    // The timer restarts from the present moment, not from when it fell due, so a long pause
    // yields one push and no burst of late ones.
    if (t - armyTime <= armyPeriod)
        return false;
    armyTime = t;
    return true;
}

bool UIBridge::spectatorTimerDue()
{
    const float t = now();
    if (t - spectatorTime <= spectatorPeriod)
        return false;
    spectatorTime = t;
    return true;
}

void UIBridge::invalidateSlot(int slot)
{
    if (slot < 0 || slot >= kSlotCount)
        return;
    // Moving the stored version makes the feed's unchanged value look new: a slot at 7 becomes 8,
    // and a feed that computes 7 again finds a difference and sends.
    ++slotVersions[slot];
    for (auto& panel : panels)
        panel->slotVersions[slot] = 0;
}

int32_t UIBridge::getSlotVersion(int slot) const { return slot >= 0 && slot < kSlotCount ? slotVersions[slot] : 0; }

void UIBridge::setSlotVersion(int slot, int32_t version)
{
    if (slot >= 0 && slot < kSlotCount)
        slotVersions[slot] = version;
}

void UIBridge::requestModelRefresh()
{
    // Unlike invalidateSlot(), this leaves the panels' own slot versions as they are.
    for (int32_t& v : slotVersions)
        ++v;
}

// --- The frame ---------------------------------------------------------------

void UIBridge::update()
{
    static const uint32_t zone = probe::registerZoneName("client::UIBridge::update");
    probe::ScopedZone scope(zone);
    updatePendingDestroys();
    const float t = now();
    // The gates reopen together once per send period, which limits how often the gated feeds can
    // push whatever the frame rate.
    if (t - periodStart > sendPeriod) {
        periodStart = t;
        for (bool& g : sendGates)
            g = false;
    }
    bool handled = false;
    for (size_t i = 0; i < panels.size(); ++i) {
        Panel& p = *panels[i];
        // A panel that is not loaded yet keeps its pending flags, so the work is done on the first
        // frame after it loads.
        if (!p.loaded || p.dead || !p.view || !(p.redrawPending || p.resizePending))
            continue;
        handled = true;
        if (p.resizePending) {
            // A view is never made smaller than 16 pixels a side; a panel laid out at 0 by 300
            // gets a 16 by 300 view.
            p.view->resize(std::max(16, p.pixelWidth), std::max(16, p.pixelHeight));
            p.resizePending = false;
        }
        if (!p.layoutOnly)
            p.view->redraw();
        p.redrawPending = false;
    }
    if (!handled)
        return;
    // A panel was resized or redrawn, so the feeds have to speak again: open gates let them try at
    // once, and zeroed versions make any nonzero version count as changed.
    for (bool& g : sendGates)
        g = false;
    for (int32_t& v : slotVersions)
        v = 0;
    // Backdating the army timer by a full period spares the army feed the rest of its wait; the
    // spectator timer keeps its own pace.
    armyTime = t - armyPeriod;
    // The new contents answer the pointer's place anew.
    replayLastMouseMove();
}

void UIBridge::replayLastMouseMove()
{
    // Type 0 means no move has been recorded yet. The flag prevents a replay inside a replay and
    // keeps routeMove from recording the replayed event as a new one.
    if (lastMouseMove.type == 0 || replaying)
        return;
    replaying = true;
    const vorl::UIEvent copy = lastMouseMove;
    handleInputEvent(copy);
    replaying = false;
}

// --- Input -----------------------------------------------------------------

void UIBridge::deliverEvent(Panel& panel, const vorl::UIEvent& event)
{
    if (panel.dead || !panel.view || !services.host)
        return;
    // The event still carries window coordinates, so the panel's top left corner goes along with
    // it to the host.
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    panel.screenRect(left, top, right, bottom);
    services.host->sendInputToView(event, panel.view, left, top);
}

void UIBridge::deliverToAll(const vorl::UIEvent& event)
{
    for (size_t i = 0; i < panels.size(); ++i)
        if (i < panels.size())
            deliverEvent(*panels[i], event);
}

void UIBridge::deliverKeyboard(const vorl::UIEvent& event, bool toAll)
{
    // A focused panel that refuses keys or is not loaded does not swallow the event; it falls
    // through to the loop over the visible panels.
    if (!toAll && focusedPanel >= 0 && size_t(focusedPanel) < panels.size()) {
        Panel& f = *panels[size_t(focusedPanel)];
        // A hidden focused panel still takes its keys and wheel.
        if (!f.noKeyboard && !f.noInput && f.loaded) {
            deliverEvent(f, event);
            return;
        }
    }
    for (size_t i = 0; i < panels.size(); ++i) {
        Panel& p = *panels[i];
        if (!p.noKeyboard && !p.noInput && p.loaded && p.visible)
            deliverEvent(p, event);
    }
}

void UIBridge::setMouseOverInterface(bool over)
{
    // Moves arrive constantly, so the cursor and the callback are touched only when the pointer
    // crosses between the panels and the game.
    if (over == mouseOverInterface)
        return;
    mouseOverInterface = over;
    if (over) {
        if (services.cursor)
            services.cursor->setCursor(services.cursor->defaultName());
    } else if (services.pointerLeftInterface) {
        services.pointerLeftInterface();
    }
    // The client interface (client::ClientInterface, which keeps this flag
    // and picks the command cursor when the pointer leaves the panels) comes
    // with the client views; until then the bridge keeps the flag.
}

bool UIBridge::handleInputEvent(const vorl::UIEvent& event)
{
    if (panels.empty())
        return false;
    const uint32_t kind = kindOf(event);
    bool overUi = false;
    Panel* top = nullptr;
    float x = -1, y = -1;
    if (kind == 1 || kind == 2) {
        // With no window size there is no position: nothing is under the
        // pointer.
        if (screenWidth > 0 && screenHeight > 0) {
            // Both coordinates are packed into one integer, x in the low 16 bits and y in the
            // high, and become fractions of the window. 0x01680280 is x 640, y 360, or 0.5 and 0.5
            // in a 1280 by 720 window. The signed cast keeps positions left of or above the window
            // negative.
            x = float(int16_t(uint32_t(event.a) & 0xFFFFu)) / float(screenWidth);
            y = float(int16_t(uint32_t(event.a) >> 16)) / float(screenHeight);
        }
        static const uint32_t fetchZone = probe::registerZoneName("Coherent FetchMouseOnUIQuery");
        probe::ScopedZone scope(fetchZone);
        for (size_t i = 0; i < panels.size(); ++i) {
            Panel& p = *panels[i];
            if (!p.loaded || p.dead)
                continue;
            // routeMove issues the query on a move and its answer is collected here on the next
            // button or move event, so the hit test reflects the last move's position.
            if (p.mouseQueryPending) {
                if (p.view) {
                    p.view->fetchMouseOnUIQuery();
                    p.mouseOnView = p.view->isMouseOnView();
                }
                p.mouseQueryPending = false;
            }
            if (p.mouseOnView && !p.noInput && p.visible) {
                overUi = true;
                // Equal z keeps the panel met first, the lower id.
                if (!top || p.z > top->z)
                    top = &p;
            }
        }
    }
    // A focused panel is the target even when the pointer is over another one; that lets it
    // receive the release of a press it took.
    Panel* target = focusedPanel >= 0 && size_t(focusedPanel) < panels.size() ? panels[size_t(focusedPanel)].get()
                                                                                  : top;
    switch (kind) {
    case 1:
        // Only buttons report back to the caller, true when a panel was under the pointer; the
        // other kinds return false even after a panel has received them.
        routeButton(event, target, top, x, y, overUi);
        return overUi;
    case 2:
        routeMove(event, x, y, overUi);
        return false;
    case 3:
    case 5:
        deliverKeyboard(event, false);
        return false;
    case 4:
        deliverKeyboard(event, isModifierKey(event.a));
        return false;
    case 8:
        // The panel focus is dropped before the event goes out, so the page is told it lost focus
        // first.
        if (event.a == 0)
            clearFocus();
        deliverToAll(event);
        return false;
    case 9:
        return false;
    default:
        deliverToAll(event);
        return false;
    }
}

namespace {

bool inside(const UIBridge::Panel& p, float x, float y)
{
    // The right and bottom edges are excluded, so of two panels meeting at 0.5 only the right one
    // holds x = 0.5.
    return x >= p.rootRect.left && x < p.rootRect.right && y >= p.rootRect.top && y < p.rootRect.bottom;
}

}  // namespace

void UIBridge::routeButton(const vorl::UIEvent& event, Panel* target, Panel* top, float x, float y, bool)
{
    // Bit 16 of the second word marks a release; a clear bit is a press.
    const bool released = (event.b >> 16) & 1;
    // The unclaimed event: a release to every panel that takes input, so no
    // page misses the release of a press it saw; a press to those under it.
    auto deliverToOthers = [&] {
        for (size_t i = 0; i < panels.size(); ++i) {
            Panel& p = *panels[i];
            if (p.noInput || !p.loaded || !p.visible)
                continue;
            if (released || &p == target || inside(p, x, y))
                deliverEvent(p, event);
        }
    };
    if (!target) {
        deliverToOthers();
        return;
    }
    const bool in = inside(*target, x, y);
    if (!in)
        target->mouseOnView = false;
    if (!released) {
        // Focus moves before the press is delivered, so the page hears of its focus ahead of the
        // click. A press on no panel passes -1, which clears the focus, and goes to the panels
        // whose rectangle holds the point.
        setFocus(top ? int64_t(top->id) : -1);
        if (!top)
            deliverToOthers();
        else
            deliverEvent(*top, event);
        return;
    }
    // A release outside the target, or on a panel that yields focus, ends the focus and is spread
    // to the other panels; otherwise the target alone gets it and keeps its focus.
    if (target->yieldFocus || !target->loaded || !in) {
        clearFocus();
        deliverToOthers();
    } else {
        deliverEvent(*target, event);
    }
}

void UIBridge::routeMove(const vorl::UIEvent& event, float x, float y, bool overUi)
{
    setMouseOverInterface(overUi);
    for (size_t i = 0; i < panels.size(); ++i) {
        Panel& p = *panels[i];
        if (!p.loaded || p.dead || p.noInput || !p.visible)
            continue;
        if (inside(p, x, y)) {
            const Panel::Rect& r = p.rootRect;
            // The position becomes a fraction of the panel: x 0.3 in a panel from 0.25 to 0.75
            // gives 0.1. The division cannot be by zero, because inside() is true only when the
            // right edge lies beyond the left.
            const float rx = (x - r.left) / (r.right - r.left), ry = (y - r.top) / (r.bottom - r.top);
            if (p.view) {
                if (p.mouseQueryPending) {
                    p.view->fetchMouseOnUIQuery();
                    p.mouseOnView = p.view->isMouseOnView();
                }
                p.view->issueMouseOnUIQuery(rx, ry);
                p.mouseQueryPending = true;
            }
        } else {
            p.mouseOnView = false;
        }
        // Panels the pointer is not over get the move too, so a page can see the pointer leave it.
        deliverEvent(p, event);
    }
    if (!replaying)
        lastMouseMove = event;
}

// --- Focus -----------------------------------------------------------------

void UIBridge::clearFocus()
{
    if (focusedPanel < 0)
        return;
    const int64_t old = focusedPanel;
    // The focus is cleared before the panel is told, so code reacting to the message already finds
    // no panel focused.
    focusedPanel = -1;
    if (size_t(old) < panels.size()) {
        Panel& p = *panels[size_t(old)];
        p.focused = false;
        p.sendFocused();
    }
}

void UIBridge::setFocus(int64_t id)
{
    if (id == focusedPanel)
        return;
    // The old panel hears of its loss before the new one hears of its gain. An id outside the list
    // stops after this step and leaves nothing focused.
    clearFocus();
    if (id < 0 || size_t(id) >= panels.size())
        return;
    focusedPanel = id;
    Panel& p = *panels[size_t(id)];
    p.focused = true;
    p.sendFocused();
}

}  // namespace client
