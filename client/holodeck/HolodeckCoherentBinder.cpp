// The holodeck binder's table and its view and selection calls.
#include "client/holodeck/HolodeckCoherentBinder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>

#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/Client.h"
#include "client/game/ClientGame.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientOptions.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/game/Holodeck.h"
#include "client/holodeck/ClientWorldSelection.h"
#include "client/ui/kit/EventHandler.h"
#include "client/units/ClientUnit.h"
#include "client/units/ClientUnitSpec.h"
#include "client/view/HolodeckCamera.h"
#include "ky/Json.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "vorl/canvas/Canvas.h"

namespace client {

namespace {

using B = HolodeckCoherentBinder;
using BindFn = void (*)(Coherent::UI::View&, const char*, B*);

// Gives each method a plain function of the one BindFn type, so that methods with different
// parameters and results can stand in one table. The method is a template argument because a plain
// function pointer has no room to carry it.
template <auto Method>
void bindOne(Coherent::UI::View& view, const char* name, B* binder)
{
    Coherent::UI::bindMethod(view, name, binder, Method);
}

// One row of the table: the name a page calls and the bindOne instance that binds it. The place of
// a row matters, since bindToView takes the rows from the front by count.
struct Entry {
    const char* name;
    BindFn bind;
};

// The binding order pages and tests rely on; the last two with --hacks only.
const Entry kEntries[] = {
    {"holodeck.destroy", &bindOne<&B::holodeckDestroy>},
    {"holodeck.move", &bindOne<&B::holodeckMove>},
    {"holodeck.focus", &bindOne<&B::holodeckFocus>},
    {"holodeck.visible", &bindOne<&B::holodeckVisible>},
    {"holodeck.selectMatchingUnits", &bindOne<&B::holodeckSelectMatchingUnits>},
    {"holodeck.selectMatchingTypes", &bindOne<&B::holodeckSelectMatchingTypes>},
    {"holodeck.selectAt", &bindOne<&B::holodeckSelectAt>},
    {"holodeck.beginDragSelect", &bindOne<&B::holodeckBeginDragSelect>},
    {"holodeck.endDragSelect", &bindOne<&B::holodeckEndDragSelect>},
    {"holodeck.beginControlCamera", &bindOne<&B::holodeckBeginControlCamera>},
    {"holodeck.endControlCamera", &bindOne<&B::holodeckEndControlCamera>},
    {"holodeck.unitBeginFab", &bindOne<&B::holodeckUnitBeginFab>},
    {"holodeck.unitEndFab", &bindOne<&B::holodeckUnitEndFab>},
    {"holodeck.unitCancelFab", &bindOne<&B::holodeckUnitCancelFab>},
    {"holodeck.unitBeginCommand", &bindOne<&B::holodeckUnitBeginCommand>},
    {"holodeck.unitEndCommand", &bindOne<&B::holodeckUnitEndCommand>},
    {"holodeck.unitChangeCommandState", &bindOne<&B::holodeckUnitChangeCommandState>},
    {"holodeck.unitCancelCommand", &bindOne<&B::holodeckUnitCancelCommand>},
    {"holodeck.unitBeginGo", &bindOne<&B::holodeckUnitBeginGo>},
    {"holodeck.unitGo", &bindOne<&B::holodeckUnitGo>},
    {"holodeck.unitCommand", &bindOne<&B::holodeckUnitCommand>},
    {"holodeck.showCommandConfirmation", &bindOne<&B::holodeckShowCommandConfirmation>},
    {"holodeck.startRequestValidTargetPosition", &bindOne<&B::holodeckStartRequestValidTargetPosition>},
    {"holodeck.endRequestValidTargetPosition", &bindOne<&B::holodeckEndRequestValidTargetPosition>},
    {"holodeck.startRequestInterplanetaryTarget", &bindOne<&B::holodeckStartRequestInterplanetaryTarget>},
    {"holodeck.endRequestInterplanetaryTarget", &bindOne<&B::holodeckEndRequestInterplanetaryTarget>},
    {"holodeck.swapCamera", &bindOne<&B::holodeckSwapCamera>},
    {"holodeck.copyCamera", &bindOne<&B::holodeckCopyCamera>},
    {"holodeck.mirrorCamera", &bindOne<&B::holodeckMirrorCamera>},
    {"holodeck.setCommanderId", &bindOne<&B::holodeckSetCommanderId>},
    {"holodeck.raycast", &bindOne<&B::holodeckRaycast>},
    {"arch.toggleMetalSpotIcons", &bindOne<&B::archToggleMetalSpotIcons>},
    {"arch.toggleHealthBars", &bindOne<&B::archToggleHealthBars>},
    {"arch.toggleSIcons", &bindOne<&B::archToggleSIcons>},
    {"arch.toggleOrbitalFilter", &bindOne<&B::archToggleOrbitalFilter>},
    {"arch.toggleAR", &bindOne<&B::archToggleAR>},
    {"arch.toggleShowFriendOrFoeColorsOnly", &bindOne<&B::archToggleShowFriendOrFoeColorsOnly>},
    {"arch.setIconScale", &bindOne<&B::archSetIconScale>},
    {"arch.setNavDebug", &bindOne<&B::archSetNavDebug>},
    {"arch.toggleNavDebug", &bindOne<&B::archToggleNavDebug>},
    {"arch.beginFabMode", &bindOne<&B::archBeginFabMode>},
    {"arch.endFabMode", &bindOne<&B::archEndFabMode>},
    {"arch.endAreaCommandMode", &bindOne<&B::archEndAreaCommandMode>},
    {"camera.track", &bindOne<&B::cameraTrack>},
    {"camera.trackNext", &bindOne<&B::cameraTrackNext>},
    {"camera.captureAnchor", &bindOne<&B::cameraCaptureAnchor>},
    {"camera.recallAnchor", &bindOne<&B::cameraRecallAnchor>},
    {"camera.setMode", &bindOne<&B::cameraSetMode>},
    {"camera.setZoom", &bindOne<&B::cameraSetZoom>},
    {"camera.alignToPole", &bindOne<&B::cameraAlignToPole>},
    {"camera.focusPlanet", &bindOne<&B::cameraFocusPlanet>},
    {"camera.maybeSetFocusPlanet", &bindOne<&B::cameraMaybeSetFocusPlanet>},
    {"camera.zoom", &bindOne<&B::cameraZoom>},
    {"camera.roll", &bindOne<&B::cameraRoll>},
    {"camera.pan", &bindOne<&B::cameraPan>},
    {"camera.relaxConstraints", &bindOne<&B::cameraRelaxConstraints>},
    {"camera.restoreConstraints", &bindOne<&B::cameraRestoreConstraints>},
    {"camera.lookAt", &bindOne<&B::cameraLookAt>},
    {"camera.freeze", &bindOne<&B::cameraFreeze>},
    {"camera.setAllowPan", &bindOne<&B::cameraSetAllowPan>},
    {"camera.setAllowRoll", &bindOne<&B::cameraSetAllowRoll>},
    {"camera.setAllowZoom", &bindOne<&B::cameraSetAllowZoom>},
    {"planet.attackPlanet", &bindOne<&B::attackPlanet>},
    {"planet.movePlanet", &bindOne<&B::movePlanet>},
    {"planet.cancelMove", &bindOne<&B::cancelMovePlanet>},
    {"planet.firePlanetWeapon", &bindOne<&B::firePlanetWeapon>},
    {"planet.cancelFire", &bindOne<&B::cancelFirePlanetWeapon>},
    {"planet.changeSelectionState", &bindOne<&B::planetChangeSelectionState>},
    {"skybox.changeOverlayColor", &bindOne<&B::skyboxChangeOverlayColor>},
    {"skybox.toggle", &bindOne<&B::skyboxToggle>},
    {"skybox.setSpec", &bindOne<&B::skyboxSetSpec>},
    {"unit.debug.copy", &bindOne<&B::unitDebugCopy>},
    {"unit.debug.paste", &bindOne<&B::unitDebugPaste>},
    {"unit.debug.setSpecId", &bindOne<&B::unitDebugSetSpecId>},
    {"arch.debug.setArmyFromHover", &bindOne<&B::archDebugSetArmyFromHover>},
    {"arch.debug.toggleIgnoreVisibility", &bindOne<&B::archDebugToggleIgnoreVisibility>},
};
// The hack calls are left out by stopping after kBindings rows, so the two counts have to add up
// to the table's length; a row added without raising one of them fails to compile here. The order
// is not checked: a new ordinary call belongs above the hack rows, or it would push the last
// ordinary one past the limit.
static_assert(std::size(kEntries) == HolodeckCoherentBinder::kBindings + HolodeckCoherentBinder::kHackBindings);

// A zone of the binder's own, opened only while profiling is on.
#define QV_BINDER_ZONE(member)                                                                    \
    static const uint32_t binderZone = probe::registerZoneName("client::HolodeckCoherentBinder::" member); \
    probe::ScopedZone binderScope(binderZone)

// The screen rectangle of a placement or drag box: "left" and "top", then
// "left" + "width" (else "right") and "top" + "height" (else "bottom");
// each edge that is missing or no number keeps its default.
struct Rect {
    float left, top, right, bottom;
};
// The type is tested before the value is read, so a string such as "12" counts as missing and
// takes the fallback.
float edge(const ky::Json& v, float fallback)
{
    return v.type() == ky::Json::TYPE_Number ? float(v.toNumber(fallback)) : fallback;
}
Rect readJsonRect(const ky::Json& json, Rect defaults)
{
    Rect r = defaults;
    r.left = edge(json.get("left"), defaults.left);
    r.top = edge(json.get("top"), defaults.top);
    const ky::Json width = json.get("width"), height = json.get("height");
    // A width wins over a right edge and is measured from the left just read, default included:
    // left 10, width 50 and right 500 give a right edge of 60. The bottom follows the same rule
    // with top and height.
    r.right = width.type() == ky::Json::TYPE_Number ? r.left + float(width.toNumber(0)) : edge(json.get("right"), defaults.right);
    r.bottom = height.type() == ky::Json::TYPE_Number ? r.top + float(height.toNumber(0)) : edge(json.get("bottom"), defaults.bottom);
    return r;
}
// Edges can leave the range of a float although each number in the JSON is in it: a left of 3e38
// plus a width of 3e38 is infinite.
bool finiteRect(const Rect& r)
{
    return std::isfinite(r.left) && std::isfinite(r.top) && std::isfinite(r.right) && std::isfinite(r.bottom);
}

// A pixel coordinate a page gave, clamped into what window pixels can be.
int32_t pixel(float v)
{
    // The comparison is negated so that NaN, which compares false with everything, ends here as
    // well. Both ends are cut off before the cast because converting a float outside the range of
    // int32_t is undefined.
    if (!(v > -1.0e7f))
        return -10000000;
    return v < 1.0e7f ? int32_t(v) : 10000000;
}

// Call this after the selection has been modified or refreshed, because the summary uses the cargo
// flag of the last refresh. The ids are echoed as given, even those the refresh dropped.
std::string selectionResult(const ClientWorldSelection& selection, const std::vector<int32_t>& ids)
{
    std::string out;
    selection.writeResult(out, ids);
    return out;
}

}  // namespace

const std::vector<std::string>& HolodeckCoherentBinder::bindingOrder()
{
    // Built on the first call and kept for the rest of the run, so the returned reference stays
    // valid. The hack calls are listed too, whether or not bindToView binds them.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const Entry& e : kEntries)
            out.push_back(e.name);
        return out;
    }();
    return names;
}

void HolodeckCoherentBinder::bindToView(Coherent::UI::View& view)
{
    // The table's length is taken only with the hacks option set; otherwise the loop ends before
    // the hack rows and a page finds no such calls.
    const size_t count = clientoptions::hacks.isSet ? std::size(kEntries) : kBindings;
    for (size_t i = 0; i < count; ++i)
        kEntries[i].bind(view, kEntries[i].name, this);
    boundViews.insert(&view);
}

bool HolodeckCoherentBinder::gameHasLiveHolodeck() const
{
    // A destroyed holodeck can leave its slot in the list with its id among the free ones, so the
    // list's size alone does not tell. Three slots with two free ids still mean one live holodeck;
    // three with three mean none.
    return game && game->holodecks.size() > game->freeHolodeckIds.size();
}

void HolodeckCoherentBinder::unbindFromView(Coherent::UI::View& view)
{
    // The erase answers 0 for a view that was not bound or is already unbound, so a repeated call
    // leaves the view alone.
    if (boundViews.erase(&view))
        view.unbindCalls(this);
}

// ---- Shared lookups ------------------------------------------------------------

Holodeck* HolodeckCoherentBinder::findHolodeck(const char* call, int32_t id) const
{
    // A null call name keeps a failed lookup quiet, for callers to which a missing holodeck is no
    // error, such as holodeckDestroy.
    Holodeck* h = game ? game->findHolodeck(id) : nullptr;
    if (!h && call)
        KY_LOG(Error) << call << " error: Holodeck " << id << " not found";
    return h;
}

Holodeck* HolodeckCoherentBinder::focused() const { return game ? game->getFocusedHolodeck() : nullptr; }

CameraController* HolodeckCoherentBinder::focusedController() const
{
    Holodeck* h = focused();
    if (!h)
        return nullptr;
    // The update comes before the read, so that the caller gets the controller that is active
    // after it rather than one from before. The result can still be null.
    h->updateCameraController();
    return h->getCamera().activeController();
}

// Turns a point relative to the holodeck into a window point, in place, so it must run exactly
// once per point. The sum is made in 64 bits and clamped, since a page may pass coordinates near
// the ends of int32_t. INT_MAX marks an edge not laid out yet, and that axis then stays as given.
void HolodeckCoherentBinder::toWindow(const Holodeck& holodeck, int32_t& x, int32_t& y)
{
    // The viewport's left and top edges; none before the first layout.
    if (holodeck.viewport.left != INT_MAX)
        x = int32_t(std::clamp<int64_t>(int64_t(x) + holodeck.viewport.left, INT32_MIN, INT32_MAX));
    if (holodeck.viewport.top != INT_MAX)
        y = int32_t(std::clamp<int64_t>(int64_t(y) + holodeck.viewport.top, INT32_MIN, INT32_MAX));
}

// When the holodeck is not found, x and y keep the page's values, so test the result before using
// them as window coordinates.
Holodeck* HolodeckCoherentBinder::findHolodeckAt(const char* call, int32_t id, int32_t& x, int32_t& y) const
{
    Holodeck* h = findHolodeck(call, id);
    if (h)
        toWindow(*h, x, y);
    return h;
}

// Starts the path of the command with a single point, the holodeck's command anchor, so the anchor
// has to be set before this call. The type is kept on the holodeck as its preview mode, where 0
// stands for none, as clearAreaCommand leaves it.
void HolodeckCoherentBinder::beginAreaCommand(Holodeck& holodeck, const std::string& command, int32_t type)
{
    ClientView& view = holodeck.getView();
    view.setupAreaCommand(focusPlanet(holodeck), command, TargetType(type));
    holodeck.commandPreviewMode = type;
    view.commandPath = {holodeck.commandAnchor};
}

// Undoes beginAreaCommand on both sides, the holodeck's preview mode and the view's path and
// command mode; leaving one out would let the two disagree about whether a command is being drawn.
void HolodeckCoherentBinder::clearAreaCommand(Holodeck& holodeck)
{
    holodeck.commandPreviewMode = 0;
    holodeck.getView().commandPath.clear();
    holodeck.getView().endCommandMode();
}

ClientWorld* HolodeckCoherentBinder::worldOf(Holodeck& holodeck)
{
    Client* client = holodeck.getView().getClient();
    return client ? &client->getWorld() : nullptr;
}

// The planet comes from the active camera controller, not from the selection or the hovered
// entity. The answer is null when the view has no client, when no controller is active or when the
// world does not know the planet's id.
ClientPlanet* HolodeckCoherentBinder::focusPlanet(Holodeck& holodeck)
{
    ClientWorld* world = worldOf(holodeck);
    CameraController* c = holodeck.getViewCamera().getCamera().activeController();
    return world && c ? world->findPlanet(c->getPlanetId()) : nullptr;
}

ClientEntity* HolodeckCoherentBinder::hoveredEntity(Holodeck& holodeck) { return holodeck.getHoverEntity(); }

void HolodeckCoherentBinder::stopTracking(Holodeck& holodeck) { holodeck.stopTracking(); }

// Without an active controller this returns false before position and orientation are written, so
// a caller may read them only after a true result.
bool HolodeckCoherentBinder::pickSurface(Holodeck& holodeck, int32_t x, int32_t y, int32_t mask, bool shell,
                                         ky::Vec3<float>& position, ky::Quat<float>& orientation)
{
    const Camera& camera = holodeck.getViewCamera().getCamera();
    CameraController* controller = camera.activeController();
    if (!controller)
        return false;
    return controller->pickSurface(camera.screenPointToRay({x, y}), position, orientation, mask, 0, shell);
}

// The layers an order's target may lie on. A selection of structures alone has no move layers,
// since refresh gathers them from mobile units, so it gets a fixed mask: 71 is the ground layers
// (7) plus the water surface (64). Otherwise the union of the units' layers is used, which for
// land-small (7) and hover (69) is also 71. With nothing selected the mask is 0. Needs a game.
uint32_t HolodeckCoherentBinder::orderPickMask() const
{
    const ClientWorldSelection& s = game->getClientInterface().selection;
    return s.onlyNonMobile ? 71u : s.moveLayers;
}

void HolodeckCoherentBinder::playCommandResponse() const { game->getClientInterface().selection.playCommandResponse(); }

// ---- Views ----------------------------------------------------------------------

void HolodeckCoherentBinder::holodeckDestroy(int32_t id)
{
    KY_LOG(Info) << "client::HolodeckCoherentBinder::holodeckDestroy " << id;
    Holodeck* h = findHolodeck(nullptr, id);
    if (!h)
        return;
    // Read before the destroy call, because afterwards the game's focus can no longer tell whether
    // this holodeck had it.
    const bool wasFocused = game->focusedHolodeck == h;
    // Frees the slot and stops the holodecks that follow this one.
    game->destroyHolodeck(id);
    // The last slot goes rather than becoming a free id; with no holodeck
    // left both lists are empty.
    if (size_t(id) + 1 == game->holodecks.size()) {
        // Both lists shrink together, or gameHasLiveHolodeck would miscount. Taking the back of
        // the free list relies on destroyHolodeck having put this id there last. With slots 0, 1
        // and 2 and id 1 free, destroying 2 leaves two slots and one free id; destroying 0 next
        // makes it two and two, and both lists are cleared below.
        game->holodecks.pop_back();
        game->freeHolodeckIds.pop_back();
    }
    if (game->holodecks.size() == game->freeHolodeckIds.size()) {
        game->holodecks.clear();
        game->freeHolodeckIds.clear();
    }
    if (wasFocused)
        for (const auto& other : game->holodecks)
            if (other) {
                // The focus passes to the first live holodeck in slot order; the null test above
                // skips freed slots. The loop ends here so that just one is focused.
                game->focusHolodeck(other->getId());
                break;
            }
    // The view's cleanup is the page's ("game.cleanupViews"), once the view
    // has lost its last holodeck (its count).
}

void HolodeckCoherentBinder::holodeckMove(int32_t id, const std::string& placement)
{
    QV_BINDER_ZONE("holodeckMove");
    Holodeck* h = findHolodeck("holodeck.move", id);
    if (!h)
        return;
    const ky::Json json = ky::Json::parse(placement);
    const Rect r = readJsonRect(json, {0, 1, 0, 1});
    // Everything is checked before anything is stored, so a refused placement leaves the
    // holodeck's old rectangle and zIndex as they were.
    if (!finiteRect(r)) {
        KY_LOG(Error) << "holodeck.move error: the placement is not finite: " << placement;
        return;
    }
    std::optional<float> z;
    if (json.has("zIndex")) {
        // NaN as the fallback lets a zIndex that cannot be read as a number fail the same test as
        // an infinite one. The limit is tested on the double because a value such as 1e39 does not
        // fit the float it is stored in.
        const double v = json.get("zIndex").toNumber(std::numeric_limits<double>::quiet_NaN());
        if (!std::isfinite(v) || std::fabs(v) > double(std::numeric_limits<float>::max())) {
            KY_LOG(Error) << "holodeck.move error: zIndex is not a finite number: " << placement;
            return;
        }
        z = float(v);
    }
    h->placement = {r.left, r.top, r.right, r.bottom};
    game->viewportStackDirty = true;
    if (z)
        h->zIndex = *z;
}

void HolodeckCoherentBinder::holodeckFocus(int32_t id)
{
    QV_BINDER_ZONE("holodeckFocus");
    Holodeck* h = findHolodeck("holodeck.focus", id);
    if (!h || game->focusedHolodeck == h)
        return;
    game->focusHolodeck(id);  // the previous one's flag off, then this one's focus
}

void HolodeckCoherentBinder::holodeckVisible(int32_t id, bool visible)
{
    QV_BINDER_ZONE("holodeckVisible");
    Holodeck* h = findHolodeck("holodeck.visible", id);
    if (!h)
        return;
    h->visible = visible;
    game->viewportStackDirty = true;
    h->updateRenderChain(false);
}

// ---- Selection ------------------------------------------------------------------

std::string HolodeckCoherentBinder::holodeckSelectMatchingTypes(int32_t id, const std::string& mode,
                                                                const std::vector<std::string>& specs)
{
    QV_BINDER_ZONE("holodeckSelectMatchingTypes");
    Holodeck* h = findHolodeck(nullptr, id);
    if (!h)
        return {};
    const SelectionMode m = parseSelectionMode(mode);
    // Cancel counts as an error here, as in holodeckSelectAt, since there is no gesture to take
    // back; holodeckEndDragSelect does accept it.
    if (m == SelectCancel || m == SelectInvalid) {
        KY_LOG(Error) << "holodeck.selectMatchingTypes error: Invalid selection mode '" << mode << "'";
        return {};
    }
    // The paths are resolved once and units are then matched by spec pointer. A path without a
    // spec is left out, and as null is never put in the set, a unit whose spec is still missing
    // matches nothing.
    std::set<const ClientUnitSpec*> wanted;
    if (vorl::SpecLib* lib = h->getView().specLib)
        for (const std::string& path : specs)
            if (const ClientUnitSpec* spec = ClientUnitSpec::get(*lib, path))
                wanted.insert(spec);
    std::vector<int32_t> ids;
    h->forEachSelectableUnitOnScreen([&](ClientUnit& unit) {
        if (wanted.count(unit.getSpec()))
            ids.push_back(unit.id());
    });
    ClientWorldSelection& selection = game->getClientInterface().selection;
    // This runs even when no unit matched: "default" then empties the selection, while "add",
    // "remove" and "toggle" keep its ids apart from those the refresh drops.
    selection.modify(m, selection.getIds(), ids);
    return selectionResult(selection, ids);
}

std::string HolodeckCoherentBinder::holodeckSelectMatchingUnits(int32_t id, const std::string& mode,
                                                                const std::vector<double>& units)
{
    QV_BINDER_ZONE("holodeckSelectMatchingUnits");
    Holodeck* h = findHolodeck(nullptr, id);
    ClientWorld* world = h ? worldOf(*h) : nullptr;
    if (!world)
        return {};
    // Reduces the units to their distinct spec ids, in the order first met, and leaves the mode
    // check and the search on screen to holodeckSelectMatchingTypes. Two units of one spec and one
    // of another give two entries.
    std::vector<std::string> specs;
    std::set<std::string> seen;
    for (double n : units) {
        // Page numbers arrive as doubles, and casting one outside int32_t is undefined. The open
        // bounds let through whatever truncates into range: 2147483647.9 becomes 2147483647, while
        // 2147483648 is passed over. NaN fails both comparisons.
        if (!(n > -2147483649.0 && n < 2147483648.0))
            continue;  // no entity id: NaN, infinite or beyond 32 bits
        const ClientUnit* unit = world->findUnit(int32_t(n));
        if (unit && unit->getSpec() && seen.insert(unit->unitState().specid).second)
            specs.push_back(unit->unitState().specid);
    }
    return holodeckSelectMatchingTypes(id, mode, specs);
}

std::string HolodeckCoherentBinder::holodeckSelectAt(int32_t id, const std::string& mode, int32_t x, int32_t y,
                                                     int32_t pickIndex)
{
    QV_BINDER_ZONE("holodeckSelectAt");
    Holodeck* h = findHolodeck("holodeck.selectAt", id);
    if (!h)
        return {};
    const SelectionMode m = parseSelectionMode(mode);
    if (m == SelectCancel || m == SelectInvalid) {
        KY_LOG(Error) << "holodeck.selectAt error: Invalid selection mode '" << mode << "'";
        return {};
    }
    // Has to come before the viewport test and the pick, which both work in window pixels.
    toWindow(*h, x, y);
    ClientInterface& player = game->getClientInterface();
    std::vector<int32_t> ids;
    // A click outside the holodeck is no click on it: the selection stays
    // (a "default" pick of nothing would clear it).
    const Holodeck::PixelRect& v = h->viewport;
    // Left and top belong to the holodeck, right and bottom do not. With a viewport from 100 to
    // 300, a page x of 0 becomes 100 and counts, while 200 becomes 300 and is outside. A viewport
    // whose left edge is still INT_MAX refuses every click.
    if (x < v.left || x >= v.right || y < v.top || y >= v.bottom) {
        KY_LOG(Warn) << "holodeck.selectAt: window point (" << x << ", " << y << ") is outside holodeck " << id
                     << "; the selection is kept";
        return selectionResult(player.selection, ids);
    }
    // A negative index counts from the first hit as well (the pick wraps).
    if (ClientEntity* picked = h->pickEntity(x, y, pickIndex < 0 ? 0 : pickIndex)) {
        const ClientUnit* unit = picked->asUnit();
        // A player may pick only units of their own army; an observer may pick any entity. An
        // observer's pick that is no unit goes into ids too, but the refresh drops it from the
        // selection, so it shows up just in the echoed list.
        const bool own = unit && unit->armyIndex() == player.getPlayerArmy();
        if (player.isObserver() || own)
            ids.push_back(picked->id());
    }
    // A click inside the holodeck that hits nothing eligible gets here with no ids, and in
    // "default" mode that clears the selection.
    player.selection.modify(m, player.selection.getIds(), ids);
    return selectionResult(player.selection, ids);
}

void HolodeckCoherentBinder::holodeckBeginDragSelect(int32_t id, int32_t x, int32_t y)
{
    QV_BINDER_ZONE("holodeckBeginDragSelect");
    Holodeck* h = findHolodeck("holodeck.beginDragSelect", id);
    if (!h)
        return;
    toWindow(*h, x, y);
    h->dragSelecting = true;
    h->dragStart[0] = x;
    h->dragStart[1] = y;
    // The outline is made only when there is none, so a second begin without an end in between
    // reuses it instead of adding another to the canvas.
    if (!h->dragOutline) {
        h->dragOutline = new vorl::PolyLineItem;
        h->dragOutline->colour = ky::Color{0, 1, 1, 0.5f};
        if (vorl::Canvas* canvas = h->getCanvas())
            canvas->add(h->dragOutline);
    }
    // Kept so that a cancelled drag can put the selection back, whatever happened to it in the
    // meantime.
    h->savedSelection = game->getClientInterface().selection.getIds();
}

std::string HolodeckCoherentBinder::holodeckEndDragSelect(int32_t id, const std::string& mode,
                                                          const std::string& rectangle)
{
    QV_BINDER_ZONE("holodeckEndDragSelect");
    Holodeck* h = findHolodeck("holodeck.endDragSelect", id);
    if (!h)
        return {};
    const ky::Json json = ky::Json::parse(rectangle);
    SelectionMode m = parseSelectionMode(mode);
    if (m == SelectInvalid) {
        KY_LOG(Error) << "holodeck.endDragSelect error: Invalid selection mode '" << mode << "'";
        // An unknown mode is turned into a cancel instead of returning early, because the drag
        // still has to be ended below: the flag, the outline and the saved ids would otherwise
        // outlive it.
        m = SelectCancel;
    }
    ClientWorldSelection& selection = game->getClientInterface().selection;
    std::vector<int32_t> ids;
    if (m == SelectCancel) {
        // The saved ids are put back as a plain list, which leaves the summary flags stale, so the
        // refresh has to follow; it also drops units that died during the drag. Unlike modify it
        // plays no selection response. The ids stay empty, so a cancel answers with an empty
        // "selectionResult".
        selection = h->savedSelection;
        selection.refresh();
    } else {
        const float big = std::numeric_limits<float>::max(), small = std::numeric_limits<float>::min();
        // The defaults are the wrong way round on purpose of the swaps below: with no edges given,
        // left and top are huge and right and bottom almost 0, and swapping makes a box from 0 to
        // the pixel limit of 10000000. The swaps also let a drag run in any direction: left 200
        // with width -150 gives right 50, which becomes 50 to 200.
        Rect r = readJsonRect(json, {big, big, small, small});
        if (r.left > r.right)
            std::swap(r.left, r.right);
        if (r.top > r.bottom)
            std::swap(r.top, r.bottom);
        Holodeck::DragRect box{pixel(r.left), pixel(r.top), pixel(r.right), pixel(r.bottom)};
        // Both corners are shifted, each by the viewport's left and top, so the box keeps its
        // size. This comes after the clamp to pixels, which leaves the sum ample room.
        toWindow(*h, box.x0, box.y0);
        toWindow(*h, box.x1, box.y1);
        h->updateDragSelect(int32_t(m), box, ids);
    }
    // From here on both the cancelled and the completed drag take the same way, so the next begin
    // finds no outline and no saved ids left over.
    h->dragSelecting = false;
    if (h->dragOutline) {
        // The item is taken off the canvas before the holodeck lets go of it, since the pointer is
        // needed to name it to the canvas.
        if (vorl::Canvas* canvas = h->getCanvas())
            canvas->remove(h->dragOutline, false);
        h->dragOutline = nullptr;
    }
    h->savedSelection.clear();
    return selectionResult(selection, ids);
}

}  // namespace client
