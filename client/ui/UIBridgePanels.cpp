// The panel list and tree: creation from JSON, destruction, names, draw
// order, and the "panel." table the pages call.
#include <algorithm>
#include <set>
#include <sstream>

#include "client/game/ClientGame.h"
#include "client/holodeck/HolodeckCoherentBinder.h"
#include "client/online/OnlineServices.h"
#include "client/online/StoreStats.h"
#include "client/ui/ProbedEventHandler.h"
#include "client/ui/UIBridge.h"
#include "client/ui/kit/EventHandler.h"
#include "ky/Log.h"

namespace client {

namespace {

// The JSON writer adds the quotes and escapes, so a quote inside `text` cannot end the string
// early.
std::string jsonStringLiteral(const std::string& text)
{
    std::ostringstream out;
    ky::Json(text).write(out, -1);
    return out.str();
}

// True when `text` is exactly one JSON value, with nothing but white space
// after it: what a page passes as a payload goes into the message as it
// is, so anything after the value could forge the message's other keys.
bool isOneJsonValue(const std::string& text)
{
    std::istringstream in(text);
    try {
        // Takes the first value off the stream and leaves the rest to the loop below: of `1,"x":2`
        // it reads 1, and the comma left over makes the answer false.
        ky::Json::read(in);
    } catch (const std::exception&) {
        return false;
    }
    for (char c; in.get(c);)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return false;
    return true;
}

// The second message form: the payload text as the page gave it.
std::string messageFromText(const std::string& type, const std::string& payload)
{
    std::string text = "{\"message_type\":" + jsonStringLiteral(type);
    // Pasted in unparsed, so callers run isOneJsonValue on it first. Type `hi` with payload `[1]`
    // gives {"message_type":"hi","payload":[1]}; an empty payload leaves the key out.
    if (!payload.empty())
        text += ",\"payload\":" + payload;
    return text + "}";
}

}  // namespace

// --- The list --------------------------------------------------------------

bool UIBridge::checkPanel(const char* operation, int64_t id)
{
    if (id >= 0 && uint64_t(id) < panels.size() && panels[size_t(id)]->isLive())
        return true;
    KY_LOG(Error) << operation << ": Panel " << id << " not found";
    return false;
}

// Returns the first live match in id order, or null. The list keeps ownership, so the pointer must
// not be held past clearPanels().
UIBridge::Panel* UIBridge::findPanel(const std::string& name) const
{
    for (const auto& p : panels)
        if (p->isLive() && p->panelName == name)
            return p.get();
    return nullptr;
}

// An id is the panel's index in `panels`. Slots are reused, so an id may name another panel later,
// and the generation tells such lives apart. The parent is not checked here; panelCreate does that
// first.
int64_t UIBridge::createPanel(const ky::Json& json, uint64_t parentId)
{
    // A border of malformed JSON fails here, before anything is made.
    Panel::Border border;
    const bool hasBorder = json.has("border");
    if (hasBorder)
        border = Panel::parseBorder(json.get("border"), services.textures);

    Panel* panel = nullptr;
    if (!freeIds.empty()) {
        // The slot freed last is taken first. Its Panel object is kept, so the fields below are
        // set or cleared again, or the new panel would inherit the old one's filter and saved
        // state.
        panel = panels[size_t(freeIds.back())].get();
        freeIds.pop_back();
    } else {
        panels.push_back(std::make_unique<Panel>(*this, panels.size()));
        panelCount.store(panels.size(), std::memory_order_release);
        panel = panels.back().get();
    }
    Panel& p = *panel;
    const Panel::Rect rect = Panel::readRect(json);
    p.noInput = json.get("noInput").toBool(false);
    p.noKeyboard = json.get("noKeyboard").toBool(false);
    p.noMouseWheel = json.get("noMouseWheel").toBool(false);
    p.yieldFocus = json.get("yieldFocus").toBool(false);
    p.fitMode = Panel::parseFitMode(json.get("fit").toString());
    p.filter.clear();
    p.savedState.clear();
    p.stateBackup.clear();
    for (int32_t& v : p.slotVersions)
        v = 0;
    p.parentId = parentId;
    p.redrawPending = true;
    // zIndex counts from just above the parent: with a parent at 3, zIndex 0 gives 4 and zIndex -2
    // gives 2, below the parent. A root takes its zIndex as it is.
    double z = json.get("zIndex").toNumber(0);
    if (!p.isRoot() && parentId < panels.size())
        z += panels[size_t(parentId)]->z + 1;
    p.z = z;
    const std::string name = json.get("name").toString();
    if (!name.empty())
        registerName(name, p.id);
    p.panelName = name;
    p.setName(name.empty() ? "??" : name);
    p.setVisible(json.get("visible").toBool(true));
    const bool layoutOnly = json.get("layout").toBool(false);
    if (layoutOnly != p.layoutOnly)
        p.setLayoutOnly(layoutOnly);
    p.load(json.get("src").toString(), rect);
    if (hasBorder)
        p.setBorder(std::move(border));
    rebuildDrawOrder();
    return int64_t(p.id);
}

// The list is emptied and the count set to 0 before the panels die, so code run by their
// destructors finds none of them through `panels`. The ids in freeIds, pendingDestroys and nameMap
// mean nothing once the list is gone.
void UIBridge::clearPanels()
{
    focusedPanel = -1;
    // Each panel's destructor ends its view.
    std::vector<std::unique_ptr<Panel>> gone = std::move(panels);
    panels.clear();
    panelCount.store(0, std::memory_order_release);
    gone.clear();
    freeIds.clear();
    pendingDestroys.clear();
    nameMap.clear();
    sharedNames.clear();
    messageQueues.clear();
    canvas->clear();
    markForRedraw();
}

// First half of a panel's end: its calls come off and retire() runs now, while a view still held
// is ended later by updatePendingDestroys.
void UIBridge::destroyPanel(uint64_t id)
{
    if (id >= panels.size())
        return;
    Panel& p = *panels[size_t(id)];
    // unbindView drops the focus too, but returns early for a panel without a view, so it is done
    // here first.
    if (focusedPanel == int64_t(id)) {
        focusedPanel = -1;
        p.focused = false;
    }
    unbindView(p);
    p.retire();
    pendingDestroys.emplace_back(id, p.generation);
}

void UIBridge::updatePendingDestroys()
{
    // Moved out first: a destroy queued while this loop runs lands in the emptied member and waits
    // for the next call.
    std::vector<std::pair<uint64_t, uint64_t>> list = std::move(pendingDestroys);
    pendingDestroys.clear();
    for (const auto& [id, generation] : list) {
        if (id >= panels.size())
            continue;
        Panel& p = *panels[size_t(id)];
        // A panel loaded again meanwhile keeps its new life.
        if (p.generation != generation)
            continue;
        if (p.view) {
            unbindView(p);
            p.view->destroy();
            p.view = nullptr;
            // Makes other entries for this life stale: if (5, 2) was queued twice, the first
            // raises the generation to 3 and the second is skipped above.
            ++p.generation;
            // The kit reports nothing of a view it ended: its release is ours.
            p.release();
        } else if (p.loaded) {
            p.release();
        }
    }
}

// Walks the tree below `id` through the parentId links, scanning the whole list for each panel
// taken off the stack; `id` itself is left alone. With `destroy` the panels are queued through
// destroyPanel, otherwise their views end before the call returns. The links must form no loop, or
// the walk would not end.
void UIBridge::releaseDescendants(uint64_t id, bool destroy)
{
    std::vector<uint64_t> stack{id};
    std::vector<uint64_t> noted;
    while (!stack.empty()) {
        const uint64_t at = stack.back();
        stack.pop_back();
        for (size_t i = 0; i < panels.size(); ++i) {
            Panel& child = *panels[i];
            if (child.isRoot() || child.parentId != at)
                continue;
            stack.push_back(child.id);
            if (destroy)
                destroyPanel(child.id);
            else
                noted.push_back(child.id);
        }
    }
    // Ended after the walk, so that nothing release() changes can disturb the parent links while
    // they are being followed.
    for (uint64_t n : noted) {
        Panel& child = *panels[size_t(n)];
        if (child.view) {
            unbindView(child);
            child.view->destroy();
            child.view = nullptr;
            ++child.generation;
            child.release();
        } else if (child.loaded) {
            child.release();
        }
    }
}

// The first panel to take a name keeps the map entry; a later one only marks the name as shared,
// which makes panelMessage search the list.
void UIBridge::registerName(const std::string& name, uint64_t id)
{
    if (!nameMap.emplace(name, id).second)
        sharedNames.insert(name);
}

// A shared name is looked up again among the live panels, so the leaving panel must already be
// dead or renamed. With `hud` on panels 2, 5 and 7, losing 2 maps the name to 5 and keeps it
// shared; losing 5 then maps it to 7, no longer shared.
void UIBridge::unregisterName(const std::string& name)
{
    nameMap.erase(name);
    if (sharedNames.erase(name) == 0)
        return;
    bool first = true;
    for (const auto& p : panels) {
        if (!p->isLive() || p->panelName != name)
            continue;
        if (first) {
            nameMap[name] = p->id;
            first = false;
        } else {
            sharedNames.insert(name);
            break;
        }
    }
}

// Has to run after a change of z or of which panels are live: the canvas is filled anew, lowest z
// first.
void UIBridge::rebuildDrawOrder()
{
    std::vector<Panel*> live;
    for (const auto& p : panels)
        if (p->isLive())
            live.push_back(p.get());
    // Equal z in id order, so that a run is reproducible.
    std::stable_sort(live.begin(), live.end(), [](const Panel* a, const Panel* b) { return a->z < b->z; });
    canvas->clear();
    for (Panel* p : live)
        canvas->add(p->rootCanvas);
    markForRedraw();
}

void UIBridge::setUiScale(float scale)
{
    uiScale = scale > 0 ? scale : 1.0f;
    // The level is the power of 1.2 that gives the scale: 1 is level 0, 1.2 is level 1 and 1.44 is
    // level 2. The fallback above keeps zero and negative scales out of the logarithm.
    const double level = std::log(double(uiScale)) / std::log(1.2);
    for (const auto& p : panels)
        if (p->view)
            p->view->setZoomLevel(level);
}

void UIBridge::setVolumeFactor(float factor)
{
    volumeFactor = factor;
    applyVolume();
}

// --- Bindings on a view ----------------------------------------------------

void UIBridge::bindPanelView(Panel& panel)
{
    using Coherent::UI::bindMethod;
    Coherent::UI::View& v = *panel.view;
    bindMethod(v, "panel.create", this, &UIBridge::panelCreate);
    bindMethod(v, "panel.destroy", this, &UIBridge::panelDestroy);
    bindMethod(v, "panel.move", this, &UIBridge::panelMove);
    bindMethod(v, "panel.ready", this, &UIBridge::panelReady);
    bindMethod(v, "panel.navigate", this, &UIBridge::panelNavigate);
    bindMethod(v, "panel.message", this, &UIBridge::panelMessage);
    bindMethod(v, "panel.messageById", this, &UIBridge::panelMessageById);
    bindMethod(v, "panel.visible", this, &UIBridge::panelVisible);
    bindMethod(v, "panel.layout", this, &UIBridge::panelLayout);
    bindMethod(v, "panel.noInput", this, &UIBridge::panelNoInput);
    bindMethod(v, "panel.noKeyboard", this, &UIBridge::panelNoKeyboard);
    bindMethod(v, "panel.yieldFocus", this, &UIBridge::panelYieldFocus);
    bindMethod(v, "panel.fit", this, &UIBridge::panelFit);
    bindMethod(v, "panel.border", this, &UIBridge::panelBorder);
    bindMethod(v, "panel.setFocus", this, &UIBridge::panelSetFocus);
    bindMethod(v, "panel.writeSession", this, &UIBridge::panelWriteSession);
    bindMethod(v, "request_model_refresh", this, &UIBridge::requestModelRefresh);
    bindMethod(v, "get_log_history", this, &UIBridge::getLogHistory);
    bindMethod(v, "log", this, &UIBridge::log);
    if (ClientGame* game = services.game) {
        game->registerBindings(v, int64_t(panel.id));  // the game-wide table and the "tally." calls
        game->registerInterfaceBindings(v);            // "set_command_mode", "set_order_state"
    }
    // Set before the next call, which passes over panels that are not bound.
    panel.bound = true;
    bindHolodeckCalls();
}

// Goes over all panels, not just a new one, because a holodeck may go live after their views were
// bound; isBoundTo keeps a view from being bound twice.
void UIBridge::bindHolodeckCalls()
{
    if (!services.game)
        return;
    if (!holodeckBinder)
        holodeckBinder = std::make_unique<HolodeckCoherentBinder>(services.game);
    if (!holodeckBinder->gameHasLiveHolodeck())
        return;
    for (const auto& p : panels)
        if (p->isLive() && p->bound && p->view && !holodeckBinder->isBoundTo(*p->view))
            holodeckBinder->bindToView(*p->view);
}

// Has to run while the view still exists, so callers use it before view->destroy(). Calls come off
// by owner, once for the bridge and once for the game.
void UIBridge::unbindView(Panel& panel)
{
    if (panel.dead || !panel.view)
        return;
    panel.view->unbindCalls(this);
    if (services.game) {
        panel.view->unbindCalls(services.game);
        if (OnlineServices* online = services.game->getOnlineServices())
            online->getStats().unbind(*panel.view);
    }
    if (holodeckBinder)
        holodeckBinder->unbindFromView(*panel.view);
    // The system editor's view unbinds its calls here once it exists.
    panel.bound = false;
    if (focusedPanel == int64_t(panel.id)) {
        focusedPanel = -1;
        panel.focused = false;
    }
}

// --- The "panel." table ----------------------------------------------------

int32_t UIBridge::panelCreate(const std::string& text)
{
    ky::Json json;
    try {
        json = ky::Json::parse(text);
    } catch (const std::exception& e) {
        KY_LOG(Error) << "panel.create error: " << e.what();
        return -1;
    }
    const int64_t parent = int64_t(json.get("parent").toNumber(0));
    if (!checkPanel("panel.create", parent))
        return -1;
    // Follows the parent links up to a root and notes each id on the way. A chain such as 7, 4, 7
    // meets 7 again and is refused; without the set this loop would not end.
    std::set<uint64_t> visited;
    for (uint64_t at = uint64_t(parent);;) {
        const Panel& p = *panels[size_t(at)];
        if (p.isRoot())
            break;
        if (!visited.insert(at).second) {
            KY_LOG(Error) << "panel.create: Parent loop detected";
            return -1;
        }
        at = p.parentId;
        if (at >= panels.size())
            break;
    }
    try {
        return int32_t(createPanel(json, uint64_t(parent)));
    } catch (const std::exception& e) {
        KY_LOG(Error) << "panel.create error: " << e.what();
        return -1;
    }
}

void UIBridge::panelDestroy(int32_t id)
{
    if (!checkPanel("panel.destroy", id))
        return;
    releaseDescendants(uint64_t(id), true);
    destroyPanel(uint64_t(id));
}

void UIBridge::panelMove(int32_t id, const std::string& text)
{
    if (!checkPanel("panel.move", id))
        return;
    const ky::Json json = ky::Json::parse(text);
    Panel& panel = *panels[size_t(id)];
    panel.move(Panel::readRect(json));
    double delta = 0;
    if (json.has("zIndex")) {
        double z = json.get("zIndex").toNumber(0);
        // Same rule as in createPanel. The change in z then goes to the whole subtree: a panel
        // going from 4 to 9 takes its child at 5 to 10. Without a zIndex the change stays 0.
        if (!panel.isRoot() && panel.parentId < panels.size())
            z += panels[size_t(panel.parentId)]->z + 1;
        delta = z - panel.z;
        panel.z = z;
    }
    // Breadth first, so that a parent has its new place before its children are moved; they keep
    // their own rect.
    std::deque<uint64_t> walk{uint64_t(id)};
    while (!walk.empty()) {
        const uint64_t at = walk.front();
        walk.pop_front();
        for (size_t i = 0; i < panels.size(); ++i) {
            Panel& child = *panels[i];
            if (child.isRoot() || child.parentId != at)
                continue;
            child.move(child.rect);
            child.z += delta;
            walk.push_back(child.id);
        }
    }
    if (delta != 0)
        rebuildDrawOrder();
    else
        markForRedraw();
    // The pointer may now be over another panel though the mouse stood still.
    replayLastMouseMove();
}

// A second report is logged and changes nothing. The filter and the flag are set before
// flushQueue, so the waiting messages meet the page's own list of types.
void UIBridge::panelReady(int32_t id, const std::vector<std::string>& types)
{
    if (!checkPanel("panel.ready", id))
        return;
    Panel& panel = *panels[size_t(id)];
    if (panel.ready) {
        KY_LOG(Error) << "client::UIBridge::panelReady panel ready requested twiced.";
        return;
    }
    panel.filter = std::unordered_set<std::string>(types.begin(), types.end());
    panel.ready = true;
    for (int32_t& v : panel.slotVersions)
        v = 0;
    flushQueue(panel);
}

// The panels below belong to the old page and go first. A live view with a new address just loads
// it; otherwise the panel is loaded afresh in its old rect, and an empty address gives up the
// view. `navigating` is up during that second path.
void UIBridge::panelNavigate(int32_t id, const std::string& url)
{
    if (!checkPanel("panel.navigate", id))
        return;
    releaseDescendants(uint64_t(id), true);
    Panel& panel = *panels[size_t(id)];
    if (!panel.dead && panel.view && !url.empty()) {
        panel.view->load(url);
        return;
    }
    panel.navigating = true;
    if (url.empty())
        panel.releaseView();
    panel.load(url, panel.rect);
    rebuildDrawOrder();
    panel.navigating = false;
}

void UIBridge::panelMessage(const std::string& name, const std::string& type, const std::string& payload)
{
    if (!payload.empty() && !isOneJsonValue(payload)) {
        KY_LOG(Error) << "panel.message: the payload of a \"" << escapeControlCharacters(type)
                      << "\" message is not one JSON value; refused";
        return;
    }
    // Built once for all receivers. An empty name goes to each slot, a shared name to each live
    // panel that bears it, and a name with one holder straight through the map.
    const std::string text = messageFromText(type, payload);
    if (name.empty()) {
        for (size_t i = 0; i < panels.size(); ++i)
            deliver(*panels[i], type, text, true);
        return;
    }
    auto found = nameMap.find(name);
    if (found == nameMap.end()) {
        KY_LOG(Error) << "panel.message: Panel " << escapeControlCharacters(name) << " not found.";
        return;
    }
    if (sharedNames.count(name)) {
        for (size_t i = 0; i < panels.size(); ++i)
            if (panels[i]->isLive() && panels[i]->panelName == name)
                deliver(*panels[i], type, text, true);
        return;
    }
    if (found->second < panels.size())
        deliver(*panels[size_t(found->second)], type, text, true);
}

void UIBridge::panelMessageById(int32_t id, const std::string& type, const std::string& payload)
{
    if (!onUiThread()) {
        // The arguments are copied, since the references may be dead by the time the UI thread
        // runs this. There the function starts again and takes the path below.
        post([id, type, payload](UIBridge& b) { b.panelMessageById(id, type, payload); });
        return;
    }
    if (!checkPanel("panel.messageById", id))
        return;
    if (!payload.empty() && !isOneJsonValue(payload)) {
        KY_LOG(Error) << "panel.messageById: the payload of a \"" << escapeControlCharacters(type)
                      << "\" message is not one JSON value; refused";
        return;
    }
    deliver(*panels[size_t(id)], type, messageFromText(type, payload), true);
}

void UIBridge::panelVisible(int32_t id, bool visible)
{
    if (!checkPanel("panel.visible", id))
        return;
    Panel& panel = *panels[size_t(id)];
    if (!visible && focusedPanel == int64_t(id))
        clearFocus();
    panel.setVisible(visible);
}

void UIBridge::panelLayout(int32_t id, bool layoutOnly)
{
    if (checkPanel("panel.layout", id))
        panels[size_t(id)]->setLayoutOnly(layoutOnly);
}

void UIBridge::panelNoInput(int32_t id, bool value)
{
    if (checkPanel("panel.noInput", id))
        panels[size_t(id)]->noInput = value;
}

void UIBridge::panelNoKeyboard(int32_t id, bool value)
{
    if (checkPanel("panel.noKeyboard", id))
        panels[size_t(id)]->noKeyboard = value;
}

void UIBridge::panelYieldFocus(int32_t id, bool value)
{
    if (checkPanel("panel.yieldFocus", id))
        panels[size_t(id)]->yieldFocus = value;
}

void UIBridge::panelFit(int32_t id, const std::string& name)
{
    if (checkPanel("panel.fit", id))
        panels[size_t(id)]->fitMode = Panel::parseFitMode(name);
}

void UIBridge::panelBorder(int32_t id, const std::string& json)
{
    if (!checkPanel("panel.border", id))
        return;
    // Parsed in full before the panel is touched, so malformed JSON leaves the old border in
    // place.
    Panel::Border border = Panel::parseBorder(json, services.textures);
    panels[size_t(id)]->setBorder(std::move(border));
}

void UIBridge::panelSetFocus(int32_t id)
{
    // Any negative id, such as -1, takes the focus away without a panel to look up.
    if (id < 0) {
        clearFocus();
        return;
    }
    if (!checkPanel("panel.setFocus", id))
        return;
    setFocus(id);
}

void UIBridge::panelWriteSession(int32_t id, const std::string& key, const std::string& value)
{
    if (checkPanel("panel.writeSession", id))
        panels[size_t(id)]->savedState[key] = value;
}

}  // namespace client
