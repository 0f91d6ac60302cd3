// One panel: its page and prologue, its layout inside its parent, the
// surfaces its view draws into and the quads that show them, its border,
// and the life of its view.
#include <algorithm>
#include <cmath>
#include <sstream>

#include "client/audio/AudioWrapper.h"
#include "client/game/ClientGame.h"
#include "client/ui/CoherentUI.h"
#include "client/ui/ProbedEventHandler.h"
#include "client/ui/UIBridge.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "ky/Utf.h"
#include "vorl/render/Renderer.h"
#include "vorl/render/Texture.h"
#include "vorl/render/TextureFormat.h"

namespace client {

namespace {

// Runs one panel from load to release. load lays the panel out and asks the host for a view with a
// script prologue; onViewCreated takes that view or destroys a stale one, and onReadyForBindings
// binds the client's own pages. Pixels arrive through shared memory: createSurface records a
// segment, and onDraw copies a frame from it into a texture and makes that surface current.
// Surface quads and border are both placed from the pixel rectangle that layout computes, so
// layout has to run first. The flags loaded, dead and navigating decide whether release gives the
// panel up or keeps its identity for a reload, and generation rises on load, release and URL
// changes so that older tags stop matching.
std::string jsonLiteral(const std::string& text)
{
    std::ostringstream out;
    ky::Json(text).write(out, -1);
    return out.str();
}

// The compact text of `text` when it is exactly one JSON value.
bool reencodeJson(const std::string& text, std::string& out)
{
    std::istringstream in(text);
    ky::Json value;
    try {
        value = ky::Json::read(in);
    } catch (const std::exception&) {
        return false;
    }
    // Reading stops after one value, so what follows must be white space: "{} " passes, "{} x" is
    // refused. Without this check, text with a valid start would count as JSON. out is left
    // untouched on refusal.
    for (char c; in.get(c);)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return false;
    std::ostringstream written;
    value.write(written, -1);
    out = written.str();
    return true;
}

// Halves go up, also below zero: 2.5 gives 3 and -2.5 gives -2. Plain truncation would round
// differently on the two sides of zero and shift panels that reach off the left or top edge.
int32_t roundHalf(double v) { return int32_t(std::floor(v + 0.5)); }

// Only pages of the client's own schemes get the client's calls.
bool isClientPage(const std::string& url)
{
    static const char* const kSchemes[] = {"coui", "bundle", "spec", "atlas", "uncached"};
    const size_t colon = url.find(':');
    if (colon == std::string::npos)
        return false;
    const std::string scheme = url.substr(0, colon);
    for (const char* s : kSchemes)
        if (scheme == s)
            return true;
    return false;
}

// A document without an address of its own: the kit reports one whose
// origin is opaque (the blank document a view starts on, but also a data:
// page) as ":///".
bool hasNoAddress(const std::string& url) { return url.empty() || url[0] == ':' || url[0] == '/'; }

// Quad corners of (x0, y0, x1, y1), y up, with the texture rectangle (ul,
// vt, ur, vb): texture rows run from the top of the picture down.
void placeQuad(vorl::QuadItem& quad, const UIBridge::Panel::PixelRect& r, float ul, float vt, float ur, float vb)
{
    // Corner order is bottom left, bottom right, top left, top right. With y up and texture rows
    // running down, the two bottom corners take vb and the two top ones vt; swapping them would
    // turn the picture upside down.
    quad.corners[0] = {float(r.x0), float(r.y0), 0};
    quad.corners[1] = {float(r.x1), float(r.y0), 0};
    quad.corners[2] = {float(r.x0), float(r.y1), 0};
    quad.corners[3] = {float(r.x1), float(r.y1), 0};
    quad.texCoords[0] = {ul, vb};
    quad.texCoords[1] = {ur, vb};
    quad.texCoords[2] = {ul, vt};
    quad.texCoords[3] = {ur, vt};
}

// Throws when the item is not in the canvas, so callers remove an item once and drop their own
// reference right after.
void removeFromCanvas(vorl::Canvas& canvas, vorl::CanvasItem* item)
{
    for (auto it = canvas.items.begin(); it != canvas.items.end(); ++it)
        if (it->get() == item) {
            canvas.items.erase(it);
            return;
        }
    throw std::runtime_error("Trying to remove canvas element not contained in canvas which is invalid.");
}

// Segment names stay short whatever a page names its panel: the system
// refuses long ones, and a view without a surface shows nothing.
std::string segmentNamePart(const std::string& name)
{
    // Works byte by byte and stops at 48. Bytes other than letters, digits, '-' and '_' become
    // '_', so "a b/c" gives "a_b_c". Different names can end up the same here.
    std::string out;
    for (char c : name) {
        if (out.size() >= 48)
            break;
        out += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_';
    }
    return out;
}

// The first panel starts at 1 << 32, the next at 2 << 32, which leaves each about four thousand
// million increments before it would reach its neighbour's range. Relaxed order is enough, since
// the count has to be unique and orders no other data.
uint64_t nextGenerationBase()
{
    // Each panel object starts its generations in a range of its own, so a
    // tag recorded before the list was cleared never matches a new panel.
    static std::atomic<uint64_t> objects{0};
    return (objects.fetch_add(1, std::memory_order_relaxed) + 1) << 32;
}

}  // namespace

// One shared memory segment of the kit with the texture and quad that show it. The quad can exist
// without a texture, when no renderer is there yet, but removeQuad drops both together.
// Destruction releases the segment; destroySurface has released it before that, so release must
// bear a second call.
struct UIBridge::Panel::Surface {
    SharedMemorySegment segment;
    ky::Ref<vorl::Texture> texture;
    ky::Ref<vorl::QuadItem> quad;
    int32_t width = 0, height = 0;

    ~Surface() { segment.release(); }
};

// parentId starts as the panel's own id, the value retire puts back later. The content canvas
// stays hidden until load has a rectangle to judge.
UIBridge::Panel::Panel(UIBridge& bridge, uint64_t id)
    : CoherentViewListener("??"), bridge(bridge), id(id), generation(nextGenerationBase()), parentId(id)
{
    rootCanvas = new vorl::Canvas;
    contentCanvas = new vorl::Canvas;
    borderCanvas = new vorl::Canvas;
    rootCanvas->add(contentCanvas).add(borderCanvas);
    contentCanvas->hidden = true;
}

// Quads leave the canvas while their Surface records still exist, and the view is unbound before
// it is destroyed. The records go last, which releases their segments after the view that wrote to
// them has ended.
UIBridge::Panel::~Panel()
{
    removeSurfaceQuads();
    if (view) {
        bridge.unbindView(*this);
        view->destroy();
        view = nullptr;
    }
    // A view asked for and not made yet would report to a listener that is
    // gone.
    if (bridge.services.host)
        bridge.services.host->forgetListener(this);
    surfaces.clear();
}

// --- Geometry ----------------------------------------------------------------

UIBridge::Panel::Rect UIBridge::Panel::readRect(const ky::Json& json)
{
    // Values are fractions of the parent with top below bottom in number. A width wins over a
    // right edge, and a height over a bottom edge: left 0.25 with width 0.5 gives right 0.75. With
    // neither, the far edge is 1, the parent's own edge.
    Rect r;
    r.left = float(json.get("left").toNumber(0));
    r.top = float(json.get("top").toNumber(0));
    if (json.has("width"))
        r.right = r.left + float(json.get("width").toNumber(0));
    else
        r.right = float(json.get("right").toNumber(1));
    if (json.has("height"))
        r.bottom = r.top + float(json.get("height").toNumber(0));
    else
        r.bottom = float(json.get("bottom").toNumber(1));
    return r;
}

int32_t UIBridge::Panel::parseFitMode(const std::string& name)
{
    // The index in this table is the mode that is returned, so its order must stay that of the
    // mode constants: "Dock-Right" is lowered and found at 8. An unknown name falls back to
    // Stretch.
    static const char* const kNames[kFitModeCount] = {
        "stretch",    "dock-bottom-left", "dock-bottom",       "dock-bottom-width", "dock-bottom-right",
        "dock-left",  "dock-left-height", "dock",              "dock-right",        "dock-right-height",
        "dock-top-left", "dock-top",      "dock-top-width",    "dock-top-right"};
    std::string lower = name;
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (int32_t i = 0; i < kFitModeCount; ++i)
        if (lower == kNames[i])
            return i;
    return Stretch;
}

UIBridge::Panel::PixelRect UIBridge::Panel::fitPlacement(int32_t mode, const PixelRect& rect, int32_t w, int32_t h,
                                                         bool hasSurface)
{
    PixelRect r = rect;
    // The rectangle is kept whole when there is nothing to dock: no surface yet, a surface that
    // fits exactly, or a panel without extent. Past this point a frame of another size is placed
    // unscaled along the docked axes.
    if (mode == Stretch || !hasSurface || (w == rect.x1 - rect.x0 && h == rect.y1 - rect.y0) || rect.x0 == rect.x1 ||
        rect.y0 == rect.y1)
        return r;
    // Horizontal placement. Centred modes split the spare width: a rectangle from 0 to 100 with w
    // 60 gives 0 - (60 + 0 - 100) / 2 = 20, so 20 to 80. A frame wider than the panel sticks out
    // on both sides by the same sum. Width modes keep both edges, and the default keeps the left
    // one.
    switch (mode) {
    case DockBottom:
    case Dock:
    case DockTop:
        r.x0 = r.x0 - (w + r.x0 - r.x1) / 2;
        r.x1 = r.x0 + w;
        break;
    case DockBottomWidth:
    case DockTopWidth:
        break;
    case DockBottomRight:
    case DockRight:
    case DockRightHeight:
    case DockTopRight:
        r.x0 = r.x1 - w;
        break;
    default:
        r.x1 = r.x0 + w;
        break;
    }
    // Vertical placement, y up, so y0 is the bottom. Top modes keep y1 and bottom modes, the
    // default here, keep y0: with y from 100 to 400 and h 200, docking to the top gives 200 to 400
    // and to the bottom 100 to 300.
    switch (mode) {
    case DockLeft:
    case Dock:
    case DockRight:
        r.y0 = r.y0 - (h + r.y0 - r.y1) / 2;
        r.y1 = r.y0 + h;
        break;
    case DockLeftHeight:
    case DockRightHeight:
        break;
    case DockTopLeft:
    case DockTop:
    case DockTopWidth:
    case DockTopRight:
        r.y0 = r.y1 - h;
        break;
    default:
        r.y1 = r.y0 + h;
        break;
    }
    return r;
}

void UIBridge::Panel::screenRect(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) const
{
    // The chain of containers, root first; a chain longer than the list is
    // no tree (never made by the bindings, which refuse loops).
    std::vector<const Panel*> chain{this};
    while (!chain.back()->isRoot() && chain.size() <= bridge.panels.size()) {
        const Panel* parent = bridge.getPanel(chain.back()->parentId);
        if (!parent)
            break;
        chain.push_back(parent);
    }
    // Each step narrows the box of the container before it, starting from the screen, in pixels
    // with y down. On a screen 1920 wide, a root from 0.25 to 0.75 gives 480 to 1440; a child from
    // 0.5 to 1 inside it then gives 960 to 1440.
    double L = 0, T = 0, R = bridge.screenWidth, B = bridge.screenHeight;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const Rect& f = (*it)->rect;
        const int32_t x0 = roundHalf(f.left * (R - L) + L), t = roundHalf(f.top * (B - T) + T);
        // The size is rounded apart from the position, so equal fractions of one parent get equal
        // pixel sizes wherever they sit. In a parent 101 wide, both halves come out 51 wide, and a
        // panel that merely moves does not change size and force a view resize.
        const int32_t w = roundHalf((double(f.right) - f.left) * (R - L)),
                      h = roundHalf((double(f.bottom) - f.top) * (B - T));
        L = x0;
        T = t;
        R = x0 + w;
        B = t + h;
    }
    left = int32_t(L);
    top = int32_t(T);
    right = int32_t(R);
    bottom = int32_t(B);
}

// Must run whenever rect, the parent or the screen size changes. rootRect is built from the
// parent's stored rootRect, so a parent has to be laid out before its children; the pixel
// rectangle instead walks the whole chain afresh. Child panels are not laid out from here.
void UIBridge::Panel::layout()
{
    if (isRoot()) {
        rootRect = rect;
    } else {
        const Panel* parent = bridge.getPanel(parentId);
        const Rect p = parent ? parent->rootRect : Rect{};
        Rect r;
        r.left = (p.right - p.left) * rect.left + p.left;
        r.top = (p.bottom - p.top) * rect.top + p.top;
        r.right = (rect.right - rect.left) * (p.right - p.left) + r.left;
        r.bottom = (rect.bottom - rect.top) * (p.bottom - p.top) + r.top;
        rootRect = r;
    }
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    screenRect(left, top, right, bottom);
    const int32_t H = bridge.screenHeight;
    // Flips from y down to y up: on a screen 1080 high, a panel from top 0 to bottom 270 gets y0
    // 810 and y1 1080.
    pixelRect = {left, H - bottom, right, H - top};
    pixelWidth = pixelRect.x1 - pixelRect.x0;
    pixelHeight = pixelRect.y1 - pixelRect.y0;
    empty = pixelWidth <= 0 || pixelHeight <= 0;
}

void UIBridge::Panel::placeSurfaces()
{
    for (auto& [handle, s] : surfaces)
        if (s->quad)
            placeQuad(*s->quad, fitPlacement(fitMode, pixelRect, s->width, s->height, currentSurface != nullptr), 0, 0,
                      1, 1);
}

// Ignored unless the panel is loaded and not dead. layout goes first because the quads and the
// border are placed from the pixel rectangle it sets.
void UIBridge::Panel::move(const Rect& newRect)
{
    if (!loaded || dead)
        return;
    rect = newRect;
    const int32_t oldWidth = pixelWidth, oldHeight = pixelHeight;
    layout();
    placeSurfaces();
    rebuildBorder();
    contentCanvas->hidden = empty;
    bridge.markForRedraw();
    // A change of position needs no new page pixels, so a resize is flagged just for a changed
    // size. Without a view nothing is flagged, as load reads the size when it asks for one.
    if (view && (pixelWidth != oldWidth || pixelHeight != oldHeight)) {
        redrawPending = true;
        resizePending = true;
    }
}

// --- Pages ---------------------------------------------------------------------

std::string UIBridge::Panel::buildPrologue()
{
    // Names and keys go in through jsonLiteral, so quotes or line breaks in them cannot end the
    // string early and become script.
    std::string script = bridge.scriptPrefix;
    script += "gPanelPageId = " + std::to_string(id) + ";\n";
    script += "gPanelPageName = " + jsonLiteral(panelName) + ";\n";
    script += "gPanelParentId = " + std::to_string(parentId) + ";\n";
    script += "gSessionBackup = {\n";
    for (const auto& [key, value] : stateBackup) {
        // A page's saved values become script here: only JSON values, as
        // this client writes them, get in.
        std::string encoded;
        if (!reencodeJson(value, encoded)) {
            KY_LOG(Warn) << "UIBridge::Panel " << id << " (" << escapeControlCharacters(panelName)
                         << "): saved state \"" << escapeControlCharacters(key) << "\" is not JSON; left out";
            continue;
        }
        script += jsonLiteral(key) + ": " + encoded + ",\n";
    }
    // The backup is used up here: a second prologue would carry no saved state unless stateBackup
    // is filled again, as abnormalTermination does before it loads.
    stateBackup.clear();
    script += "};\n";
    return script;
}

void UIBridge::Panel::load(const std::string& newUrl, const Rect& newRect)
{
    if (view) {
        KY_LOG(Error) << "UIBridge::Panel::load called on unreleased view.  id(" << id << ")";
        removeSurfaceQuads();
        bridge.unbindView(*this);
        view->destroy();
        view = nullptr;
    }
    view = nullptr;
    // Marks the start of a new page, so tags taken under the earlier one no longer match. This
    // also revives a panel that retire had marked dead.
    ++generation;
    loaded = true;
    dead = false;
    rect = newRect;
    layout();
    contentCanvas->hidden = empty;
    bridge.markForRedraw();
    redrawPending = true;
    mouseQueryPending = false;
    mouseOnView = false;
    pageless = newUrl.empty();
    url = newUrl;
    // A panel without a page stays loaded and laid out but gets no view. stateBackup is kept in
    // that case, because the prologue that empties it has not been built.
    if (pageless || !bridge.services.host)
        return;
    const std::string prologue = buildPrologue();
    // Counted before the call, so that even an answer arriving inside createView finds its request
    // counted. onViewCreated relies on this number to tell stale views from the current one.
    ++viewsAwaited;
    // At least 16 pixels each way are asked for, so an empty or collapsed panel still gets a view
    // of usable size; the layout keeps its true size.
    bridge.services.host->createView(newUrl, std::max(16, pixelWidth), std::max(16, pixelHeight), this, false,
                                     prologue);
    if (bridge.services.fatalErrors)
        fatalErrorHandler = bridge.services.fatalErrors;
}

void UIBridge::Panel::releaseView()
{
    if (view) {
        bridge.unbindView(*this);
        view->destroy();
        view = nullptr;
        ++generation;
        // The kit reports nothing of a view it ended: the release is ours.
        release();
    } else if (loaded) {
        release();
    }
}

// Strips the panel of parent, name and size once its id has been given back. With dead set, move
// and onReadyForBindings do nothing and a view that arrives late is destroyed, until load clears
// the flag.
void UIBridge::Panel::retire()
{
    parentId = id;
    redrawPending = true;
    if (!panelName.empty()) {
        // The name is moved out first, so panelName is already empty while the bridge unregisters
        // it.
        const std::string name = std::move(panelName);
        panelName.clear();
        bridge.unregisterName(name);
    }
    pixelWidth = pixelHeight = 0;
    resizePending = false;
    dead = true;
    ++generation;
}

void UIBridge::Panel::release()
{
    // Besides reporting, this keeps an id from entering freeIds twice, which could hand one id to
    // two panels.
    if (!loaded) {
        KY_LOG(Error) << "UIBridge::Panel::Release - Dead panel encountered";
        return;
    }
    if (view) {
        bridge.unbindView(*this);
        view->destroy();
        view = nullptr;
    }
    removeSurfaceQuads();
    ++generation;
    // The border itself is kept and just its quads go. The next rebuildBorder sees a texture
    // without quads and makes them anew.
    for (auto& q : borderQuads)
        removeFromCanvas(*borderCanvas, q.get());
    borderQuads.clear();
    bridge.markForRedraw();
    // The point where giving up and reloading part. While navigating, the id, name, parent, saved
    // state and loaded flag survive for the next load; otherwise the id goes back for reuse and
    // the panel retires.
    if (!navigating) {
        savedState.clear();
        bridge.freeIds.push_back(id);
        loaded = false;
        retire();
    }
    empty = true;
    contentCanvas->hidden = true;
    bridge.markForRedraw();
    ready = false;
    mouseQueryPending = false;
    mouseOnView = false;
    bridge.dropQueue(id);
}

void UIBridge::Panel::sendFocused()
{
    // Dropped without a word when there is no view or the page does not accept this type. A page
    // bound later still learns the focus, since onReadyForBindings calls this after binding.
    if (!view || !acceptsType("panel.focused"))
        return;
    ky::Json message = makeUIMessage("panel.focused");
    ky::Json payload = ky::Json::makeObject();
    payload.set("focused", focused);
    message.set("payload", payload);
    writeScriptEvent(*view, "process_message", message.toString("null"));
}

void UIBridge::Panel::sendUrl()
{
    // A root tells its own page, another panel tells its parent's. The url sent is the stored one,
    // so it has to be updated before the call.
    Panel* to = isRoot() ? this : bridge.getPanel(parentId);
    if (!to || !to->view || !to->acceptsType("panel.url"))
        return;
    ky::Json message = makeUIMessage("panel.url");
    ky::Json payload = ky::Json::makeObject();
    payload.set("url", url);
    message.set("payload", payload);
    writeScriptEvent(*to->view, "process_message", message.toString("null"));
}

// --- Visibility, layout-only, zoom and volume ---------------------------------

void UIBridge::Panel::setVisible(bool value)
{
    if (value == visible)
        return;
    if (!value && view)
        view->hide();
    // Set before showSurface, which reads it to decide whether the quad may be unhidden. The
    // forced call is needed because the surface is already current and would otherwise return
    // early.
    visible = value;
    if (currentSurface)
        showSurface(currentSurface, true);
    rootCanvas->hidden = !visible;
    bridge.markForRedraw();
    redrawPending = true;
    if (value && view) {
        view->show();
        applyZoomAndVolume();
    }
}

// While layout-only is on, onDraw ignores frames, so the panel keeps its place and shows no page.
// Quads are removed on both changes; after switching back, the next frame makes them again.
void UIBridge::Panel::setLayoutOnly(bool value)
{
    if (value == layoutOnly)
        return;
    layoutOnly = value;
    removeSurfaceQuads();
    redrawPending = true;
    bridge.markForRedraw();
}

void UIBridge::Panel::applyZoomAndVolume()
{
    if (!view)
        return;
    // One zoom level is a factor of 1.2, so the level is the logarithm to that base: a scale of 1
    // gives 0, 1.2 gives 1 and 1.44 gives 2. uiScale must be above zero for this to be finite.
    view->setZoomLevel(std::log(double(bridge.uiScale)) / std::log(1.2));
    if (ClientGame* game = bridge.services.game)
        if (vorl::AudioWrapper* audio = game->getAudio())
            if (ky::Ref<vorl::AudioCategory> master = audio->getCategory("master"))
                view->setVolume(double(master->getVolume()) * bridge.volumeFactor);
}

// Sets the zoom again along with the volume, in each panel that has a view. A panel whose view is
// still to come gets both in onViewCreated.
void UIBridge::applyVolume()
{
    for (const auto& p : panels)
        if (p->view)
            p->applyZoomAndVolume();
}

// --- Surfaces ----------------------------------------------------------------

void UIBridge::Panel::removeQuad(Surface& s)
{
    if (s.quad) {
        removeFromCanvas(*contentCanvas, s.quad.get());
        s.quad = nullptr;
    }
    // Texture and quad have to go together: ensureTexture returns at once when a texture exists,
    // so one left behind would keep the quad from being made again.
    s.texture = nullptr;
}

// Segments and records stay, so a later onDraw still finds its handle and rebuilds texture and
// quad from there. Called before a view ends and when layout-only changes.
void UIBridge::Panel::removeSurfaceQuads()
{
    for (auto& [handle, s] : surfaces)
        removeQuad(*s);
    // A surface without its quad shows again only as a new current one.
    currentSurface = nullptr;
}

void UIBridge::Panel::createSurface(bool, int32_t width, int32_t height, Coherent::UI::SurfaceResponse& response)
{
    static const uint32_t zone = probe::registerZoneName("client::UIBridge::Panel::CreateSurface");
    probe::ScopedZone scope(zone);
    // A width or height of zero or less counts as one pixel, so the segment has 4 bytes rather
    // than none. Otherwise 100 by 50 gives 20000 bytes, worked out in 64 bits so that large sizes
    // do not wrap.
    const uint64_t pixels = width > 0 && height > 0 ? uint64_t(width) * uint64_t(height) : 1;
    const uint64_t bytes = 4 * pixels;
    // Mappings of another size are let go, which limits address space held during a resize. The
    // segments stay known, and onDraw maps one again if a frame still comes for it.
    for (auto& [handle, s] : surfaces)
        if (s->segment.size != bytes && s->segment.view)
            s->segment.unmap();
    SharedMemorySegment segment = createSharedMemorySegment(
        segmentNamePart(getName()) + "-" + std::to_string(width) + "-" + std::to_string(height), bytes, response);
    // Handle 0 means no segment was made; nothing is recorded, and onDraw treats a handle it
    // cannot find as no picture.
    if (segment.handle == 0)
        return;
    // Held by pointer, so currentSurface stays valid while the map grows or shrinks around it.
    // From here the record is what releases the segment, not the local copy.
    auto record = std::make_unique<Surface>();
    record->segment = segment;
    record->width = width;
    record->height = height;
    surfaces[segment.handle] = std::move(record);
}

void UIBridge::Panel::destroySurface(int32_t handle, bool)
{
    static const uint32_t zone = probe::registerZoneName("client::UIBridge::Panel::DestroySurface");
    probe::ScopedZone scope(zone);
    auto found = surfaces.find(handle);
    if (found == surfaces.end()) {
        KY_LOG(Warn) << "Unable to find surface that Coherent::UI requested be destroyed.";
        return;
    }
    Surface& s = *found->second;
    s.segment.release();
    // currentSurface points into the record erased below, so it has to be cleared first or the
    // next layout would read freed memory.
    if (currentSurface == &s) {
        if (s.quad)
            s.quad->hidden = true;
        currentSurface = nullptr;
        bridge.markForRedraw();
    }
    // The canvas holds its own reference to the quad, so erasing the record alone would leave the
    // quad in the canvas with its last picture.
    removeQuad(s);
    surfaces.erase(found);
}

void UIBridge::Panel::ensureTexture(Surface& s)
{
    if (s.texture || s.width <= 0 || s.height <= 0)
        return;
    // The quad starts hidden and is unhidden by showSurface, so a surface does not appear before
    // it is current. It is made even without a renderer; onDraw then tries for the texture again
    // at the next frame.
    if (!s.quad) {
        s.quad = new vorl::QuadItem;
        placeQuad(*s.quad, fitPlacement(fitMode, pixelRect, s.width, s.height, true), 0, 0, 1, 1);
        s.quad->hidden = true;
        contentCanvas->add(s.quad);
    }
    vorl::ren::Renderer* renderer = bridge.services.renderer;
    if (!renderer || !renderer->getTextureFactory())
        return;
    // The page's colours are sRGB: sampled as such into the window's sRGB
    // framebuffer, they reach it byte for byte. Drawn 1:1, the surface
    // wants no linear magnification; without it the renderer never packs a
    // small texture into a shared one, which would take new pixels only
    // when the quads that draw it are made again.
    s.texture = renderer->getTextureFactory()->createTexture2D(vorl::TF_A8R8G8B8, s.width, s.height, 1,
                                                               vorl::kTextureUsageContent & ~1, true, 0);
    if (s.texture)
        s.quad->material = vorl::MaterialData::createWithTexture(kSurfaceShader, "Texture", s.texture);
}

void UIBridge::Panel::showSurface(Surface* s, bool force)
{
    // Both this and hadCurrentQuad compare with the outgoing surface, so they must be read before
    // ensureTexture and the change of currentSurface.
    const bool sizesDiffer =
        s && currentSurface && (s->width != currentSurface->width || s->height != currentSurface->height);
    const bool hadCurrentQuad = currentSurface && currentSurface->quad;
    if (s)
        ensureTexture(*s);
    if (s == currentSurface && !force)
        return;
    if (currentSurface && currentSurface->quad)
        currentSurface->quad->hidden = true;
    currentSurface = s;
    // From here force means that the border must be rebuilt: a docked frame places the border by
    // the surface's size, so a first quad or a new size moves it. A swap between equal surfaces
    // skips that work.
    force = s && s->quad && (!hadCurrentQuad || sizesDiffer);
    if (visible && s && s->quad)
        s->quad->hidden = false;
    if (force)
        rebuildBorder();
    bridge.markForRedraw();
    // Surfaces of other sizes lose quad and texture, since they belong to a size the view has
    // left. Those of the same size keep theirs, so a view that alternates between two just flips
    // which quad is hidden.
    if (sizesDiffer)
        for (auto& [handle, other] : surfaces)
            if (other.get() != s && (other->width != s->width || other->height != s->height))
                removeQuad(*other);
}

void UIBridge::Panel::onDraw(int32_t handle, bool, int32_t width, int32_t height)
{
    static const uint32_t zone = probe::registerZoneName("client::UIBridge::Panel::OnDraw");
    probe::ScopedZone scope(zone);
    if (layoutOnly)
        return;
    auto found = surfaces.find(handle);
    // A frame for an unknown handle blanks the panel: the old picture is hidden instead of
    // standing there as if it were current.
    if (found == surfaces.end()) {
        if (currentSurface && currentSurface->quad)
            currentSurface->quad->hidden = true;
        currentSurface = nullptr;
        bridge.markForRedraw();
        return;
    }
    Surface& s = *found->second;
    ++drawCount;
    if (width != s.width || height != s.height || !s.texture) {
        // Cleared first because ensureTexture keeps an existing texture. The quad is reused and
        // placed again, as docking depends on the frame's size.
        s.texture = nullptr;
        s.width = width;
        s.height = height;
        ensureTexture(s);
        if (s.quad)
            placeQuad(*s.quad, fitPlacement(fitMode, pixelRect, s.width, s.height, true), 0, 0, 1, 1);
    }
    if (width > 0 && height > 0 && s.texture) {
        // In 64 bits: the frame's size comes from the kit, the mapping's
        // from the segment, and the copy must stay inside both.
        const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;
        const uint64_t textureBytes = uint64_t(s.texture->width()) * uint64_t(s.texture->height()) * 4;
        // The copy reads bytes from the mapping, so a frame of 100 by 51 (20400 bytes) against a
        // segment made for 100 by 50 (20000) is logged and not copied. The texture must also match
        // exactly, since setBits is given no row count.
        if (textureBytes != bytes || bytes > s.segment.size) {
            KY_LOG(Error) << "Invalid read size " << s.texture->width() << "x" << s.texture->height() << " vs "
                          << bytes;
        } else if (!s.segment.map()) {
            KY_LOG(Error) << "Unable to map handle for reading into texture!";
        } else {
            // The quads that show the texture stay as they are: its new
            // pixels are drawn from the next frame on.
            s.texture->setBits(0, s.segment.view, width * 4, 0);
        }
    }
    showSurface(&s, false);
}

// --- Border --------------------------------------------------------------------

UIBridge::Panel::Border UIBridge::Panel::parseBorder(
    const std::string& json, const std::function<ky::Ref<vorl::Texture>(const std::string&)>& textures)
{
    // Empty text means no border, so it must not reach the parser.
    if (json.empty())
        return Border();
    return parseBorder(ky::Json::parse(json), textures);
}

UIBridge::Panel::Border UIBridge::Panel::parseBorder(
    const ky::Json& value, const std::function<ky::Ref<vorl::Texture>(const std::string&)>& textures)
{
    // A border can arrive as JSON text inside a JSON string; that text is parsed and read as if it
    // had been given directly.
    if (value.type() == ky::Json::TYPE_String)
        return parseBorder(value.toString(), textures);
    Border border;
    if (!value.has("image"))
        return border;
    const std::string path = value.get("image").toString();
    // Without a texture the default border is returned, whatever size and inset say. rebuildBorder
    // takes a null texture to mean no border.
    ky::Ref<vorl::Texture> texture = textures ? textures(path) : nullptr;
    if (!texture) {
        KY_LOG(Info) << "Invalid panel border texture: " << escapeControlCharacters(path);
        return border;
    }
    // One number serves all four sides; an array needs exactly four entries, in the order top,
    // right, bottom, left. Other shapes leave the defaults in place.
    auto sides = [](const ky::Json& v, float out[4]) {
        if (v.type() == ky::Json::TYPE_Number) {
            for (int i = 0; i < 4; ++i)
                out[i] = float(v.toNumber());
        } else if (v.type() == ky::Json::TYPE_Array && v.size() == 4) {
            for (int i = 0; i < 4; ++i)
                out[i] = float(v.at(uint64_t(i)).toNumber(0));
        }
    };
    sides(value.get("size"), border.size);
    sides(value.get("inset"), border.inset);
    border.texture = texture;
    border.textureWidth = texture->width();
    border.textureHeight = texture->height();
    return border;
}

// Old quads go before the new border is stored. rebuildBorder makes quads just when it finds a
// texture and none of them, so a swap of textures would otherwise keep drawing the old material.
void UIBridge::Panel::setBorder(Border newBorder)
{
    for (auto& q : borderQuads)
        removeFromCanvas(*borderCanvas, q.get());
    borderQuads.clear();
    border = std::move(newBorder);
    rebuildBorder();
}

void UIBridge::Panel::rebuildBorder()
{
    // Restores the rule that there are nine quads with a texture and none without. When it already
    // holds, the quads are kept and merely placed again, which is what move needs.
    if (bool(border.texture) != !borderQuads.empty()) {
        for (auto& q : borderQuads)
            removeFromCanvas(*borderCanvas, q.get());
        borderQuads.clear();
        if (border.texture) {
            const vorl::Material material =
                vorl::MaterialData::createWithTexture(kBorderShader, "Texture", border.texture);
            for (int i = 0; i < 9; ++i) {
                ky::Ref<vorl::QuadItem> q = new vorl::QuadItem;
                q->material = material;
                borderCanvas->add(q);
                borderQuads.push_back(q);
            }
        }
    }
    if (border.texture && border.textureWidth > 0 && border.textureHeight > 0) {
        const bool hasSurface = currentSurface != nullptr;
        // The border follows the docked picture rather than the panel: with a current surface it
        // surrounds the fitted rectangle, before that the whole panel.
        const PixelRect r =
            fitPlacement(fitMode, pixelRect, hasSurface ? currentSurface->width : pixelRect.x1 - pixelRect.x0,
                         hasSurface ? currentSurface->height : pixelRect.y1 - pixelRect.y0, hasSurface);
        const float sT = border.size[0], sR = border.size[1], sB = border.size[2], sL = border.size[3];
        const float iT = border.inset[0], iR = border.inset[1], iB = border.inset[2], iL = border.inset[3];
        // Inset moves the inner edge into the picture and size is the thickness outward from
        // there. For x from 100 to 300 with inset 10 and size 16 on both sides, the edges are 94,
        // 110, 290 and 306.
        const int32_t xs[4] = {roundHalf(r.x0 + iL - sL), roundHalf(r.x0 + iL), roundHalf(r.x1 - iR),
                               roundHalf(r.x1 - iR + sR)};
        // Top down: outer top, inner top, inner bottom, outer bottom.
        const int32_t ys[4] = {roundHalf(r.y1 - iT + sT), roundHalf(r.y1 - iT), roundHalf(r.y0 + iB),
                               roundHalf(r.y0 + iB - sB)};
        const float tw = float(border.textureWidth), th = float(border.textureHeight);
        // size counts texture pixels as well as screen pixels, so corners are drawn unscaled and
        // the middle stretches. With a texture 64 wide and sides of 16, the cuts fall at 0.25 and
        // 0.75.
        const float us[4] = {0, sL / tw, 1 - sR / tw, 1};
        const float vs[4] = {0, sT / th, 1 - sB / th, 1};
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) {
                // ys runs downward while a PixelRect has its bottom in y0, so the row's lower
                // line, ys[row + 1], comes first.
                const PixelRect cell{xs[col], ys[row + 1], xs[col + 1], ys[row]};
                placeQuad(*borderQuads[size_t(row * 3 + col)], cell, us[col], vs[row], us[col + 1], vs[row + 1]);
            }
    }
    bridge.markForRedraw();
}

// --- The view's life -----------------------------------------------------------

void UIBridge::Panel::onViewCreated(Coherent::UI::View* created)
{
    static const uint32_t zone = probe::registerZoneName("client::UIBridge::Panel::OnViewCreated");
    probe::ScopedZone scope(zone);
    // With two loads in a row the count is 2: the first view brings it to 1 and is destroyed, the
    // second brings it to 0 and is kept.
    if (viewsAwaited > 0)
        --viewsAwaited;
    // A view of an earlier load (the panel loaded again, or went, before it
    // came) is not this page's: the kit makes views in the order asked.
    if (created && (viewsAwaited > 0 || !loaded || dead)) {
        created->destroy();
        return;
    }
    if (view && view != created) {
        KY_LOG(Error) << "Panel::OnViewCreated called on pre-existing view.  id(" << id << ")";
        removeSurfaceQuads();
        bridge.unbindView(*this);
        view->destroy();
        view = nullptr;
    }
    view = created;
    ++generation;
    documentSeen = false;
    if (view) {
        // setVisible reaches just a view that exists, so a panel hidden while its view was being
        // made passes that on here.
        if (!visible)
            view->hide();
        applyZoomAndVolume();
        view->setTargetFrameRate(60);
    } else {
        KY_LOG(Error) << "UIBridge::Panel::OnViewCreated -> Coherent gave us a null view!";
    }
    redrawPending = true;
    mouseQueryPending = false;
    mouseOnView = false;
}

void UIBridge::Panel::onReadyForBindings(int32_t, const std::string& path, bool mainFrame)
{
    static const uint32_t zone = probe::registerZoneName("client::UIBridge::Panel::OnReadyForBindings");
    probe::ScopedZone scope(zone);
    // Frames inside the page get no bindings, and a report for a dead panel or one whose view is
    // gone has nothing to bind.
    if (!mainFrame || dead || !view)
        return;
    // The view's first document, before its page, is a blank one.
    const bool blankStart = !documentSeen && hasNoAddress(path);
    documentSeen = true;
    if (!isClientPage(path)) {
        // A page the panel navigated to elsewhere gets none of the client's
        // calls; blank pages say nothing.
        if (!blankStart && path.compare(0, 6, "about:") != 0)
            KY_LOG(Warn) << "UIBridge::Panel " << id << " (" << escapeControlCharacters(panelName)
                         << "): no bindings for " << escapeControlCharacters(path)
                         << ": only the client's own pages get them";
        return;
    }
    bridge.bindPanelView(*this);
    sendFocused();
}

// The main document is going away, so its calls are taken back. A frame inside the page ending
// must not cost the page its bindings.
void UIBridge::Panel::onBindingsReleased(int32_t, const std::string&, bool mainFrame)
{
    static const uint32_t zone = probe::registerZoneName("client::UIBridge::Panel::OnBindingsReleased");
    probe::ScopedZone scope(zone);
    if (!mainFrame)
        return;
    bridge.unbindView(*this);
    ready = false;
}

void UIBridge::Panel::onURLChanged(const std::u16string& changed)
{
    // Another address means another page, so tags recorded for the one before stop matching.
    ++generation;
    try {
        url = ky::utf16ToUtf8(changed);
    } catch (const std::exception&) {
        // An address that is not valid UTF-16 becomes empty. abnormalTermination loads the stored
        // url again, so an empty one would come back as a panel without a page.
        url.clear();
    }
    sendUrl();
}

void UIBridge::Panel::onViewError(const Coherent::UI::ViewError& error)
{
    if (error.kind == Coherent::UI::AbnormalTermination) {
        abnormalTermination(error);
        return;
    }
    CoherentViewListener::onViewError(error);
}

// Loads the page again after its view crashed, unless the last crash was 15 seconds ago or less.
// Crashes at 100 and 120 seconds both lead to a refresh if none came shortly before; one at 130 is
// then given up. The limit keeps a page that crashes on start from reloading forever.
void UIBridge::Panel::abnormalTermination(const Coherent::UI::ViewError& error)
{
    const float now = bridge.now();
    const float elapsed = now - lastAbnormalTermination;
    const bool refresh = view && elapsed > 15.0f;
    const char* status = !view ? "No view to refresh." : refresh ? "Attempting refresh." : "Staying terminated.";
    KY_LOG(Info) << "Panel " << id << " (" << escapeControlCharacters(panelName) << ") terminated abnormally.  "
                 << status;
    // Stored on every crash, also when the page is given up, so the interval is measured from the
    // latest one.
    lastAbnormalTermination = now;
    if (view && !refresh) {
        // Twice within 15 seconds: the page is given up, as any other view
        // that ends.
        CoherentViewListener::onViewError(error);
        return;
    }
    if (!refresh)
        return;
    const bool wasNavigating = navigating;
    // Makes release keep the id, name, parent and saved state. Without it the id would be offered
    // for reuse and savedState emptied before it is copied below. The earlier value is put back
    // before load.
    navigating = true;
    releaseView();
    // release leaves loaded set while navigating, so it is cleared by hand here; load sets it
    // again.
    if (loaded) {
        release();
        loaded = false;
    }
    navigating = wasNavigating;
    bridge.releaseDescendants(id, false);
    // Must come before load, whose prologue hands the backup to the new page. It is a copy, so
    // savedState remains for a later crash.
    stateBackup = savedState;
    // load receives references to this panel's own url and rect, so it must not clear either
    // before it has read them.
    load(url, rect);
}

}  // namespace client
