// The client game's game views, the execute table the game scripts' and the
// system editor's commands arrive through, the landing zones and the time
// bindings.
//
// JSON numbers from the interface become integers by checked rules: a
// number that is not finite or lies outside the target's range has no
// integer value, so it takes the member's default (for an army id) or an
// index past every entry (for a planet index, which is then skipped).
#include <algorithm>
#include <cmath>
#include <limits>

#include "client/editor/SystemEditorView.h"
#include "client/game/Client.h"
#include "client/game/ClientGame.h"
#include "client/game/ClientContext.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientOptions.h"
#include "client/game/Holodeck.h"
#include "client/net/ServerLink.h"
#include "client/ui/UIBridge.h"
#include "ky/JsonMath.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/platform/Platform.h"
#include "vorl/profiler/Profiler.h"

namespace client {

namespace {

// The number truncated toward zero, or `def` for a value that is not a
// number, not finite or outside 32 signed bits.
int32_t checkedInt32(const ky::Json& value, int32_t def)
{
    if (value.type() != ky::Json::TYPE_Number)
        return def;
    const double d = std::trunc(value.toNumber(0));
    if (!std::isfinite(d) || d < -2147483648.0 || d > 2147483647.0)
        return def;
    return int32_t(d);
}


float checkedFloat(const ky::Json& value, float def)
{
    if (value.type() != ky::Json::TYPE_Number)
        return def;
    const double d = value.toNumber(0);
    if (!std::isfinite(d) || std::fabs(d) > double(std::numeric_limits<float>::max()))
        return def;
    return float(d);
}

// A view's new client world gets the game's configured planets and what its
// planets finish with.
void equipClientWorld(ClientGame& game, ClientView& view)
{
    if (Client* client = view.getClient()) {
        client->getWorld().useConfiguredPlanets(game.getServerLink().getConfiguredPlanets(),
                                                &game.getPlatform().getMainThreadQueue(),
                                                &game.getBackgroundTaskQueue(), game.getContext().specLib.get());
        // The world's scene (its render domain, sun and icon systems).
        client->getWorld().setupScene({game.getRenderer(), game.getContext().specLib.get(), &game.getIconAtlas(),
                                       &game.getSpecialIconAtlas(), clientoptions::noSun.isSet});
        // What the entities stage their icons with and offer their sightings to.
        EntityViewer& viewer = client->getWorld().viewer;
        viewer.iconAtlas = &game.getIconAtlas();
        viewer.specialIconAtlas = &game.getSpecialIconAtlas();
        viewer.watchList = [&game] { return game.getWatchList(); };
        viewer.singing = [&game] {
            const auto& switches = game.getContext().specialChatSwitches;
            const auto it = switches.find("sing");
            return it != switches.end() && it->second;
        };
        viewer.display = &game.getClientInterface().displaySettings;
    }
}

}  // namespace

// ---- Game views ------------------------------------------------------------------

ClientView* ClientGame::findView(int32_t id)
{
    auto it = views.find(std::max(id, 0));
    return it == views.end() ? nullptr : it->second.get();
}

ClientView* ClientGame::getOrCreateView(int32_t id)
{
    id = std::max(id, 0);
    if (ClientView* view = findView(id))
        return view;
    if (views.size() >= kMaxViews) {
        KY_LOG(Error) << "client::ClientGame::getOrCreateView: view " << id << " refused, " << kMaxViews
                      << " views exist";
        return nullptr;
    }
    // The renderer, fonts, audio, music, task queues, holodeck camera list
    // and skybox reach the view with the client views' drawing. (Nothing in
    // a view draws random numbers: the game's generator stays its own.)
    auto view = std::make_unique<ClientView>(id, clientInterface.get(), serverLink->getConnection(),
                                             platform->getProfiler(), context->parallelForDriver, audio.get());
    ClientView* made = view.get();
    made->specLib = context->specLib.get();
    made->mainQueue = &platform->getMainThreadQueue();
    made->music = musicSystem.get();
    views[id] = std::move(view);
    if (simulationActive) {
        ConnectionToServer* connection = serverLink->getConnection();
        if (connection && connection->historyViewer())
            made->attachClientWorld(*connection->historyViewer());
        equipClientWorld(*this, *made);
        made->clearLandingZones();
        for (const LandingZone& zone : landingZones)
            made->addLandingZone(zone);
    }
    return made;
}

void ClientGame::cleanupViews()
{
    std::erase_if(views, [](const auto& entry) { return entry.second->holodeckCount <= 0; });
}

void ClientGame::destroyViews()
{
    // One entry at a time: a view's teardown may look the others up.
    while (!views.empty())
        views.erase(views.begin());
}

void ClientGame::attachClientWorlds()
{
    // Called when the server reports a new sim (the sim-created notice),
    // with the connection that reported it.
    getOrCreateView(0);
    ConnectionToServer* connection = serverLink->getConnection();
    if (!connection || !connection->historyViewer())
        return;
    for (auto& [id, view] : views) {
        view->attachClientWorld(*connection->historyViewer());
        equipClientWorld(*this, *view);
        view->clearLandingZones();
        for (const LandingZone& zone : landingZones)
            view->addLandingZone(zone);
    }
}

// ---- Holodecks -------------------------------------------------------------------

Holodeck* ClientGame::findHolodeck(int32_t id) const
{
    return id >= 0 && size_t(id) < holodecks.size() ? holodecks[size_t(id)].get() : nullptr;
}

int32_t ClientGame::createHolodeck(const std::string& json)
{
    ky::Json value;
    try {
        value = ky::Json::parse(json);
    } catch (const std::exception& e) {
        KY_LOG(Error) << "client::ClientGame::createHolodeck: the description is not JSON: " << e.what();
        return -1;
    }
    size_t live = 0;
    for (const auto& h : holodecks)
        live += h != nullptr;
    if (live >= kMaxHolodecks) {
        KY_LOG(Error) << "client::ClientGame::createHolodeck: refused, " << kMaxHolodecks << " holodecks exist";
        return -1;
    }
    const ky::Json viewValue = value.get("view");
    ClientView* view = getOrCreateView(viewValue.type() == ky::Json::TYPE_Number ? checkedInt32(viewValue, 0) : 0);
    if (!view) {
        KY_LOG(Error) << "client::ClientGame::createHolodeck: no view for it";
        return -1;
    }
    int32_t id;
    if (!freeHolodeckIds.empty()) {
        id = freeHolodeckIds.back();
        freeHolodeckIds.pop_back();
    } else {
        id = int32_t(holodecks.size());
        holodecks.emplace_back();
    }
    auto holodeck = std::make_unique<Holodeck>(this, id, *view, uiBridge.get());
    // Left and top, then the right and bottom edges from a width or height
    // when given, else from "right" and "bottom".
    Holodeck::Rect& r = holodeck->placement;
    r.left = checkedFloat(value.get("left"), 0);
    r.top = checkedFloat(value.get("top"), 1);
    r.right = value.get("width").type() == ky::Json::TYPE_Number ? r.left + checkedFloat(value.get("width"), 0)
                                                                 : checkedFloat(value.get("right"), 0);
    r.bottom = value.get("height").type() == ky::Json::TYPE_Number ? r.top + checkedFloat(value.get("height"), 0)
                                                                   : checkedFloat(value.get("bottom"), 1);
    holodeck->visible = value.get("visible").toBool(true);
    if (value.has("zIndex")) {
        // Numbers, numeric texts and booleans convert.
        const double z = value.get("zIndex").toNumber(std::numeric_limits<double>::quiet_NaN());
        if (std::isfinite(z) && std::fabs(z) <= double(std::numeric_limits<float>::max()))
            holodeck->zIndex = float(z);
        else
            KY_LOG(Error) << "client::ClientGame::createHolodeck: zIndex is not a finite number; 0 kept";
    }
    viewportStackDirty = true;
    // Its viewports and render chain (the chain while it is visible).
    holodeck->attachRenderer({getRenderer(), resolutionScale, rendererSwitches().hdr[0],
                              rendererSwitches().antiAliasing[0], rendererSwitches().ambientOcclusion[0],
                              context->texturePool.get()},
                             windowWidth, windowHeight);
    holodecks[size_t(id)] = std::move(holodeck);
    if (uiBridge)
        uiBridge->bindHolodeckCalls();  // the panels that were ready before
    KY_LOG(Info) << "client::ClientGame::createHolodeck " << id << " " << json;
    return id;
}

// Holodecks following the destroyed one stop: the next holodeck takes its
// id. The binding's destroy adds its own id and focus rules on top.
void ClientGame::destroyHolodeck(int32_t id)
{
    Holodeck* h = findHolodeck(id);
    if (!h)
        return;
    if (focusedHolodeck == h)
        focusedHolodeck = nullptr;
    holodecks[size_t(id)].reset();
    freeHolodeckIds.push_back(id);
    for (const auto& other : holodecks)
        if (other && other->followHolodeck == id) {
            other->followHolodeck = -1;
            other->stopTracking();
        }
    viewportStackDirty = true;
}

void ClientGame::focusHolodeck(int32_t id)
{
    Holodeck* next = findHolodeck(id);
    if (focusedHolodeck && focusedHolodeck != next)
        focusedHolodeck->focused = false;
    focusedHolodeck = next;
    if (next)
        next->focus();
}

// ---- The execute table -----------------------------------------------------------

void ClientGame::registerExecuteCommand(const std::string& name, ExecuteHandler handler)
{
    for (auto& entry : executeTable)
        if (entry.first == name) {
            entry.second = std::move(handler);
            return;
        }
    executeTable.emplace_back(name, std::move(handler));
}

void ClientGame::fillExecuteTable()
{
    // The system editor's commands do nothing while no editor view is
    // open; the editor view comes with the system editor, and with it their
    // handlers here.
    auto editor = [](const ky::Json&) {};
    registerExecuteCommand("add_planet", editor);
    registerExecuteCommand("update_planet_num_armies", editor);
    registerExecuteCommand("remove_planet", editor);
    registerExecuteCommand("remove_all_planets", editor);
    registerExecuteCommand("remove_target_planets", [this](const ky::Json& v) { removeTargetPlanets(v); });
    registerExecuteCommand("toggle_stellar_grid", editor);
    registerExecuteCommand("toggle_orbit_display", [](const ky::Json&) {});
    registerExecuteCommand("set_planet_offset", editor);
    registerExecuteCommand("pause", editor);
    registerExecuteCommand("update_planet_spec", editor);
    registerExecuteCommand("update_target_planets", [this](const ky::Json& v) { updateTargetPlanets(v); });
    registerExecuteCommand("set_start_planet", editor);
    registerExecuteCommand("cancel", editor);
    registerExecuteCommand("landing_zones", [this](const ky::Json& v) { handleLandingZones(v); });
    registerExecuteCommand("army_id", [this](const ky::Json& v) { handleArmyId(v); });
    registerExecuteCommand("all_landings_selected", [this](const ky::Json& v) { handleAllLandingsSelected(v); });
}

void ClientGame::execute(const std::string& name, const std::string& jsonText)
{
    ky::Json value;
    try {
        value = ky::Json::parse(jsonText);
    } catch (const std::exception& e) {
        KY_LOG(Error) << "client::ClientGame::execute " << name << ": the argument is not JSON: " << e.what();
        return;
    }
    for (auto& [command, handler] : executeTable)
        if (command == name) {
            handler(value);
            return;
        }
}

void ClientGame::handleArmyId(const ky::Json& value)
{
    if (!clientInterface)
        return;
    if (value.has("army_id")) {
        // A negative id, or one with no integer value, is spectating.
        const int32_t army = checkedInt32(value.get("army_id"), -1);
        clientInterface->setPlayerArmy(army >= 0 ? army : -1);
    }
    std::vector<int32_t> ids;
    const ky::Json list = value.get("army_list");
    if (list.type() == ky::Json::TYPE_Array)
        for (uint64_t i = 0; i < list.size(); ++i)
            ids.push_back(checkedInt32(list.at(i), 0));
    clientInterface->setArmyIdList(std::move(ids));
}

void ClientGame::handleLandingZones(const ky::Json& value)
{
    KY_LOG(Info) << "client::ClientGame::handleLandingZones";
    KY_LOG(Info) << value.toString("null");
    landingZones.clear();
    const ky::Json list = value.get("landing_zones");
    if (list.type() == ky::Json::TYPE_Array) {
        for (uint64_t i = 0; i < list.size(); ++i) {
            const ky::Json e = list.at(i);
            LandingZone zone;
            zone.position = ky::jsonToVec3(e.get("position"), {0, 0, 0});
            zone.planetIndex = checkedInt32(e.get("planet_index"), 0);
            zone.radius = checkedFloat(e.get("radius"), 0);
            zone.flag = true;
            zone.index = i;
            landingZones.push_back(zone);
        }
    }
    for (auto& [id, view] : views) {
        view->clearLandingZones();
        for (const LandingZone& zone : landingZones)
            view->addLandingZone(zone);
    }
}

void ClientGame::handleAllLandingsSelected(const ky::Json&)
{
    KY_LOG(Info) << "client::ClientGame::handleAllLandingsSelected";
    landingZones.clear();
    for (auto& [id, view] : views)
        view->clearLandingZones();
    // The highlighted marker of the interface's current view is cleared
    // with the markers themselves, which come with the views' drawing.
    if (clientInterface)
        clientInterface->landingFinished = true;
}

namespace {

// A planet index: a number from 0 within 64 bits, truncated. Other values
// (negative, not finite, too large, not numbers) name no planet.
bool planetIndex(const ky::Json& value, uint64_t& index)
{
    const double n = value.type() == ky::Json::TYPE_Number ? value.toNumber(-1) : -1;
    if (!(n >= 0 && n < 18446744073709551616.0))
        return false;
    index = uint64_t(n);
    return true;
}

}  // namespace

void ClientGame::removeTargetPlanets(const ky::Json& value)
{
    // A non-empty array of the editor's planet indices. The editor removes
    // each named planet once, the highest first: a repeated index removes
    // nothing more (the planet after it is not one the page named).
    if (!systemEditor || value.type() != ky::Json::TYPE_Array || value.size() == 0)
        return;
    std::vector<uint64_t> indices;
    for (uint64_t i = 0; i < value.size(); ++i)
        if (uint64_t index; planetIndex(value.at(i), index))
            indices.push_back(index);
    systemEditor->removePlanetsAt(std::move(indices));
}

void ClientGame::updateTargetPlanets(const ky::Json& value)
{
    // "targets" and "data": non-empty arrays of one length; data[j] goes to
    // the planet at targets[j] (an index past the planets is ignored there).
    if (!systemEditor)
        return;
    const ky::Json targets = value.get("targets"), data = value.get("data");
    if (targets.type() != ky::Json::TYPE_Array || data.type() != ky::Json::TYPE_Array || targets.size() == 0 ||
        targets.size() != data.size())
        return;
    for (uint64_t j = 0; j < targets.size(); ++j)
        if (uint64_t index; planetIndex(targets.at(j), index))
            systemEditor->updatePlanetSpecAt(index, data.at(j));
}

// ---- Time ------------------------------------------------------------------------

Client* ClientGame::timeClient(int32_t view)
{
    // A negative index is the focused holodeck's view, none without one.
    ClientView* v = view < 0 ? (focusedHolodeck ? &focusedHolodeck->getView() : nullptr) : getOrCreateView(view);
    return v ? v->getClient() : nullptr;
}

void ClientGame::timePause(int32_t view)
{
    serverLink->timePause(view);  // the viewpoint stand-in's stream, while it exists
    if (Client* c = timeClient(view))
        c->pauseTimescope();
}

void ClientGame::timeResume(int32_t view)
{
    if (view <= 0)
        serverLink->interfaceState.timeControl = false;  // client interface stand-in; its cursor follows it
    if (Client* c = timeClient(view)) {
        c->goLive();
        c->resumeTimescope();
    }
}

void ClientGame::timeSet(double time, int32_t view)
{
    Client* c = timeClient(view);
    if (!c)
        return;
    const HistoryViewer* viewer = c->timescope().getViewer();
    const double latest = viewer ? viewer->currentTime() : -1.0;
    if (std::isfinite(time) && time >= 0 && time < latest)
        c->seekTimescope(float(time), c->getPlaybackRate());
    else
        c->goLive();
}

void ClientGame::timeSkip(double delta, int32_t view)
{
    // An infinite step goes live or to the start, as any step past either
    // end does; a NaN one has no target.
    if (std::isnan(delta)) {
        KY_LOG(Error) << "time.skip: the step is not a number; ignored";
        return;
    }
    Client* c = timeClient(view);
    if (!c)
        return;
    HistoryViewpoint& ts = c->timescope();
    const HistoryViewer* viewer = ts.getViewer();
    const double latest = viewer ? viewer->currentTime() : -1.0;
    double target = delta + double(ts.getTimescope().time);
    if (delta >= 0 && target >= latest) {
        c->goLive();
        return;
    }
    if (delta < 0 && target < 0)
        target = 0;
    const float speed = c->getPlaybackRate();
    ts.requestedTime = float(std::min(target, double(std::numeric_limits<float>::max())));
    ts.requestedSpeed = speed;
    ts.live = false;
    ts.requestPending = true;
}

void ClientGame::timePlay(double speed, int32_t view)
{
    if (!std::isfinite(speed) || std::fabs(speed) > double(std::numeric_limits<float>::max())) {
        KY_LOG(Error) << "time.play: the speed " << speed << " is not finite; ignored";
        return;
    }
    Client* c = timeClient(view);
    if (!c)
        return;
    c->resumeTimescope();
    HistoryViewpoint& ts = c->timescope();
    ts.requestedTime = ts.getTimescope().time;
    ts.requestedSpeed = float(speed);
    ts.live = false;
    ts.requestPending = true;
}

void ClientGame::timeFrameStep(bool forward, int32_t view)
{
    Client* c = timeClient(view);
    if (!c)
        return;
    HistoryViewpoint& ts = c->timescope();
    const float now = ts.getTimescope().time;
    c->frameStepping = true;
    c->pauseTimescope();
    ts.requestedSpeed = forward ? 1.0f : -1.0f;
    ts.requestedTime = forward ? now + kFrameStep : now - kFrameStep;
    ts.live = false;
    ts.requestPending = true;
}

}  // namespace client
