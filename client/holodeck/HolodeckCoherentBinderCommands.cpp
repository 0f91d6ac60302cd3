// The holodeck binder's command calls: structure placement ("fab"), the
// context command of a click or a drag ("go"), named commands, area
// commands and the interface's target requests.
#include <cmath>
#include <limits>
#include <optional>

#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/entities/ClientBlip.h"
#include "client/entities/ClientFeature.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/Client.h"
#include "client/game/ClientGame.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/game/Holodeck.h"
#include "client/holodeck/HolodeckCoherentBinder.h"
#include "client/holodeck/HolodeckPicking.h"
#include "client/net/ConnectionToServer.h"
#include "client/units/ClientUnit.h"
#include "client/units/ClientUnitSpec.h"
#include "client/view/HolodeckCamera.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "planet/PlanetBP.h"
#include "specs/FeatureSpec.h"
#include "specs/TeleporterSpec.h"
#include "trelproto/records/ClientCommand.h"
#include "trelproto/records/OrderKind.h"
#include "trelproto/records/TargetMessage.h"

namespace client {

namespace {

// Two declarations, so it belongs at the top of a function body: it can't be the body of an
// unbraced if, nor appear twice in one scope. The static registers the name on the first call and
// reuses it after; the scope object then lives until the function returns. The member must be a
// string literal, because it is joined to the class prefix by literal concatenation.
#define QV_BINDER_ZONE(member)                                                                    \
    static const uint32_t binderZone = probe::registerZoneName("client::HolodeckCoherentBinder::" member); \
    probe::ScopedZone binderScope(binderZone)

// Selection command caps by order kind.
constexpr uint32_t kCanMove = 1u << 0, kCanAttack = 1u << 5, kCanReclaim = 1u << 7, kCanRepair = 1u << 8,
                   kCanAssist = 1u << 9;
constexpr uint8_t kFactoryType = 50;  // UNITTYPE_Factory

// A drag begins only 50 pixels or more from the pointer.
bool farFromPointer(const ClientInterface& player, int32_t x, int32_t y)
{
    // Widened to 64 bits before subtracting, so that coordinates far apart can't overflow in the
    // difference or the square. The limit is inclusive: offsets 30 and 40 give 900 + 1600 = 2500
    // and count as far, while 30 and 39 give 2421 and don't.
    const int64_t dx = int64_t(x) - player.input.mouse.current.x;
    const int64_t dy = int64_t(y) - player.input.mouse.current.y;
    return dx * dx + dy * dy >= 2500;
}

// The viewer's army's entity id, or -1 spectating. The player army is an
// army index, which the interface's army list (by entity or by index) and
// the world name, as for the vision sets.
int32_t viewerArmyId(const ClientInterface& player, const ClientWorld* world)
{
    // The index and the id are different numbers: hostility tests and the like take the id
    // returned here. Without a world the index is looked up in the interface's own list, and an
    // index past its end gives -1, the same answer as for a spectator.
    const int32_t index = player.getPlayerArmy();
    const std::vector<int32_t>& ids = player.getArmyIdList();
    if (index < 0)
        return -1;
    if (world)
        return world->listedArmyId(ids, index);
    return size_t(index) < ids.size() ? ids[size_t(index)] : -1;
}

// Accepts null, so callers can pass the result of a planet lookup directly; no planet counts as no
// terrain.
bool hasTerrain(const ClientPlanet* planet) { return planet && planet->hasTerrain(); }

// The member must be the one that matches the type of the body, as IssueMove goes with
// UnitOrderMessage below. With no connection nothing is sent and the result is false. The callers
// here ignore that result, so the word or true they return tells which command was chosen, not
// that it reached the server.
bool sendCommand(ClientView& view, uint32_t member, const auto& body)
{
    ConnectionToServer* connection = view.getConnection();
    if (!connection)
        return false;
    ClientCommand command;
    command.set(member, body);
    return connection->sendCommand(command);
}

// Walks the selection as unit objects and takes the ids from those, where the ground attack below
// copies the selection's ids as they are.
std::vector<uint32_t> selectedLiveIds(const ClientInterface& player)
{
    std::vector<uint32_t> ids;
    player.selection.forEachSelectedUnit([&](ClientUnit& unit) { ids.push_back(uint32_t(unit.id())); });
    return ids;
}

// A target that is a bare point on the planet, without radius or entity; the orientation is left
// at the default quaternion.
TargetMessage spotOn(const ClientPlanet& planet, const ky::Vec3<float>& at)
{
    TargetMessage t;
    t.planetId = uint32_t(planet.id());
    t.position = at;
    t.orientation = ky::Quat<float>();
    t.data.setSpot();
    return t;
}

// The area type of a command word: 2 sphere areas, 5 drawn paths, 0 none.
int32_t areaTypeOf(const std::string& command)
{
    // These words share the sphere type, where the drag's length gives a radius around the anchor.
    // The words of type 5 use the drag as a path instead. Any other word gives 0, which the begin
    // call takes as a refusal.
    for (const char* sphere : {"attack", "repair", "reclaim", "patrol", "load"})
        if (command == sphere)
            return 2;
    return command == "move" || command == "unload" ? 5 : 0;
}

// A unit without a spec, or whose spec has no teleporter, is simply not orbital here, so the
// caller needs no checks of its own.
bool teleporterOrbital(const ClientUnit& unit)
{
    const ClientUnitSpec* spec = unit.getSpec();
    return spec && spec->teleporter && spec->teleporter->type == TeleporterType::Orbital;
}

}  // namespace

// Used for ground moves, both clicked and named. The audio is handed over on each call before
// playing, so it doesn't depend on an input event having come first.
void HolodeckCoherentBinder::playMoveSound() const
{
    // The sequences get the game's audio with the input events; a call
    // may come before the first one. No audio at all: no sound.
    vorl::AudioWrapper* audio = game->getAudio();
    if (!audio)
        return;
    ClientInterface& player = game->getClientInterface();
    player.input.setAudio(audio);
    player.input.moveSounds.play();
}

// ---- Structure placement ---------------------------------------------------------

bool HolodeckCoherentBinder::holodeckUnitBeginFab(int32_t id, int32_t x, int32_t y, bool preview)
{
    // The fab calls form a drag: begin fixes the anchor on the surface and raises fabDragging, end
    // needs that flag, and cancel drops it together with the build mode.
    QV_BINDER_ZONE("holodeckUnitBeginFab");
    Holodeck* h = findHolodeckAt("holodeck.unitBeginFab", id, x, y);
    // A second begin during a drag is refused, since it would move the anchor under the running
    // placement. Without a build spec there is nothing to place.
    if (!h || h->fabDragging || !h->getView().getBuildSpec())
        return false;
    // The placement's layer mask is the structure's; 0 asks every layer.
    if (!pickSurface(*h, x, y, 0, false, h->fabAnchorPos, h->fabAnchorOrientation))
        return false;
    h->fabAnchorScreen[0] = x;
    h->fabAnchorScreen[1] = y;
    // The result tells whether the preview succeeded at this point, but the drag starts either
    // way. A begin that returns false here can still be ended successfully, because the end call
    // works out the preview again at the release point.
    const bool ok = h->updateViewFabPreview(x, y, preview);
    h->fabDragging = true;
    return ok;
}

bool HolodeckCoherentBinder::holodeckUnitEndFab(int32_t id, int32_t x, int32_t y, bool queue, bool preview)
{
    QV_BINDER_ZONE("holodeckUnitEndFab");
    Holodeck* h = findHolodeckAt("holodeck.unitEndFab", id, x, y);
    if (!h || !h->fabDragging)
        return false;
    // Placement is judged at the release point, not by the last preview. The drag ends whatever
    // the outcome, but the build is issued only if the preview succeeded; after a failure the
    // build mode isn't ended here, so a new drag can begin.
    const bool ok = h->updateViewFabPreview(x, y, preview);
    h->fabDragging = false;
    if (!ok)
        return false;
    h->getView().issueBuild(queue);
    return true;
}

// Works with or without a drag in progress: the flag is cleared and the view leaves its fab mode
// in both cases.
void HolodeckCoherentBinder::holodeckUnitCancelFab(int32_t id)
{
    QV_BINDER_ZONE("holodeckUnitCancelFab");
    Holodeck* h = findHolodeck("holodeck.unitCancelFab", id);
    if (!h)
        return;
    h->fabDragging = false;
    h->getView().endFabMode();
}

// ---- Area commands ---------------------------------------------------------------

bool HolodeckCoherentBinder::holodeckUnitBeginCommand(int32_t id, const std::string& command, int32_t x, int32_t y)
{
    // Starts an area command whose word the caller already knows; holodeckUnitBeginGo does the
    // same but works the word out from what is hovered. Here x and y are the start of the drag,
    // and the distance test compares them with where the pointer is now.
    QV_BINDER_ZONE("holodeckUnitBeginCommand");
    Holodeck* h = findHolodeckAt("holodeck.unitBeginCommand", id, x, y);
    if (!h)
        return false;
    ClientInterface& player = game->getClientInterface();
    if (player.selection.empty() || !farFromPointer(player, x, y))
        return false;
    const int32_t type = areaTypeOf(command);
    if (type == 0)
        return false;
    // The pick writes straight into the holodeck's anchor, which the end call later measures from.
    // A miss returns before any area command is begun.
    if (!pickSurface(*h, x, y, int32_t(orderPickMask()), player.selection.allOrbitalShell, h->commandAnchor,
                     h->commandAnchorOrientation))
        return false;
    beginAreaCommand(*h, command, type);
    return h->updateViewCommandPreview(x, y);
}

// Completes the drag started by holodeckUnitBeginCommand or holodeckUnitBeginGo. The anchor and
// preview mode come from the holodeck, the command word from the caller. Sphere commands use the
// distance from anchor to release as their radius; move and unload follow the view's command path.
bool HolodeckCoherentBinder::holodeckUnitEndCommand(int32_t id, const std::string& command, int32_t x, int32_t y,
                                                    bool queue)
{
    QV_BINDER_ZONE("holodeckUnitEndCommand");
    Holodeck* h = findHolodeckAt("holodeck.unitEndCommand", id, x, y);
    if (!h)
        return false;
    ClientInterface& player = game->getClientInterface();
    // A mode of 0 means no area command is under way. The selection is tested again because it may
    // have been emptied since the drag began.
    if (h->commandPreviewMode == 0 || player.selection.empty())
        return false;
    playCommandResponse();
    const Camera& camera = h->getViewCamera().getCamera();
    CameraController* controller = camera.activeController();
    ClientPlanet* planet = focusPlanet(*h);
    if (!controller || !planet)
        return false;

    int32_t mask = int32_t(orderPickMask());
    if (h->commandPreviewMode == 2 || h->commandPreviewMode == 5)
        mask |= 71;
    float radius = 0;
    // Filled by whichever pick succeeds, and needed again further down as the end of a path that
    // has fewer than two points.
    ky::Vec3<float> hit;
    ky::Quat<float> orientation;
    const bool shell = player.selection.allOrbitalShell;
    if (pickSurface(*h, x, y, mask, shell, hit, orientation)) {
        // A straight line through space, not a distance along the curved ground: an anchor at (0,
        // 0, 500) and a release at (30, 40, 500) give a radius of 50.
        radius = ky::length(hit - h->commandAnchor);
    } else {
        // Released off the planet: the ray meets the plane through the
        // planet's centre across the view, and a second pick from there
        // toward the centre decides between the surface and the outer
        // radius. The camera's rays are in the planet's frame, whose origin
        // is the centre (not the planet's place in the system).
        const std::optional<ky::Ray> inward =
            fallbackPickRay(camera.screenPointToRay({x, y}), camera.getCurrentPose().forward);
        // Both steps can fail: there may be no usable fallback ray, or the second pick may miss as
        // well. No order can be formed then.
        if (!inward || !controller->pickSurface(*inward, hit, orientation, mask, 0, shell))
            return false;
        const PlanetBP* params = planet->getPlanetParams();
        const float surface = params ? params->radius + params->height_range : planet->getOuterRadius() - 400;
        // The hit's length is its height above the planet's centre. With radius 500 and height
        // range 50 the surface limit is 550: a hit at 540 gives a radius of 1100, while one at 600
        // lies above the limit and gives twice the outer radius. Without planet parameters the
        // limit is taken as the outer radius less 400.
        radius = ky::length(hit) > surface ? 2 * planet->getOuterRadius() : 2 * surface;
    }
    // Keeps an infinite or NaN radius from reaching the order.
    if (!std::isfinite(radius))
        return false;
    // The mode is copied before it is reset, because the path step below still needs it. Once it
    // is 0, a repeated end call is turned away at the top.
    const int32_t type = h->commandPreviewMode;
    h->commandPreviewMode = 0;

    // The sphere is centred on the anchor, not on the release point. Move and unload don't use
    // this target; they get the planet and rely on the view's path.
    TargetMessage target;
    target.planetId = uint32_t(planet->id());
    target.position = h->commandAnchor;
    target.orientation = h->commandPreviewOrientation;
    target.data.setSphere(radius);
    ClientView& view = h->getView();
    const bool ctrl = player.input.ctrlDown;
    // The path the player drew: the anchor and the waypoints the
    // holodeck's preview laid; released before it grew one, it runs from
    // the anchor to the release.
    if (type == 5 && view.commandPath.size() < 2)
        view.commandPath.push_back(hit);
    // An unknown word, or an unload on a planet without terrain, leaves this false while the
    // preview is still taken down below. The formation calls are given no path argument, so the
    // path must not be cleared until they have run.
    bool issued = true;
    if (command == "attack")
        view.issueAttack(target, queue);
    else if (command == "repair")
        view.issueRepair(target, queue);
    else if (command == "reclaim")
        view.issueReclaim(target, queue);
    else if (command == "patrol")
        view.issuePatrol(target, queue);
    else if (command == "load")
        view.issueLoad(target, queue);
    else if (command == "move")
        view.issueFormationMove(OrderKind::Move, planet, queue, ctrl);
    else if (command == "unload" && planet->hasTerrain())
        view.issueFormationMove(OrderKind::Unload, planet, queue, ctrl);
    else
        issued = false;
    // The preview of the order goes with it, whichever way it ended.
    view.commandPath.clear();
    view.endCommandMode();
    return issued;
}

bool HolodeckCoherentBinder::holodeckUnitChangeCommandState(int32_t id, const std::string&, int32_t, int32_t, bool)
{
    QV_BINDER_ZONE("holodeckUnitChangeCommandState");
    findHolodeck("holodeck.unitChangeCommandState", id);
    return false;
}

// Drops the drag without issuing an order. The click and named command calls do the same clearing
// first, so they also end a drag in progress.
void HolodeckCoherentBinder::holodeckUnitCancelCommand(int32_t id)
{
    QV_BINDER_ZONE("holodeckUnitCancelCommand");
    if (Holodeck* h = findHolodeck("holodeck.unitCancelCommand", id))
        clearAreaCommand(*h);
}

// ---- Context commands -------------------------------------------------------------

std::string HolodeckCoherentBinder::holodeckUnitBeginGo(int32_t id, int32_t x, int32_t y, bool allowMove)
{
    // Chooses the word for a drag and starts its preview, but issues no order. The word returned
    // is the chosen command; an empty string means that no drag command resulted.
    QV_BINDER_ZONE("holodeckUnitBeginGo");
    Holodeck* h = findHolodeckAt("holodeck.unitBeginGo", id, x, y);
    if (!h)
        return {};
    ClientInterface& player = game->getClientInterface();
    const ClientWorldSelection& s = player.selection;
    if (s.empty() || !farFromPointer(player, x, y))
        return {};
    // These bits describe the selection as a whole, so a case can apply when just some of the
    // selected units are able to do it.
    const uint32_t caps = s.anyCommandCaps;
    const int32_t army = viewerArmyId(player, worldOf(*h));
    std::string command;
    int32_t type = 0;
    if (ClientEntity* hovered = hoveredEntity(*h)) {
        if (ClientUnit* u = hovered->asUnit()) {
            // The order of the cases matters. A wreck is reclaimed whoever owned it, so that is
            // settled before hostility. A hostile unit with health 80 gives attack if the
            // selection can attack, otherwise reclaim if it can do that. With neither ability the
            // word stays empty and the ground move below gets its turn.
            const float health = u->unitState().health;
            if (health <= 0 && (caps & kCanReclaim))
                command = "reclaim";
            else if (u->isHostileTo(army))
                command = health > 0 && (caps & kCanAttack) ? "attack" : (caps & kCanReclaim) ? "reclaim" : "";
            else if (u->isDamaged() && (caps & kCanRepair))
                command = "repair";
            else if (s.allTransporters && u->getSpec() && u->getSpec()->transportable)
                command = "load";
            // Set even when no word was chosen; if the ground move then applies, its pick replaces
            // this anchor with the point on the surface.
            h->commandAnchor = u->worldPosition();
            h->commandAnchorOrientation = u->worldOrientation();
        } else if (ClientFeature* f = hovered->asFeature()) {
            if (f->getSpec() && f->getSpec()->burnable) {
                // Both: reclaiming keeps the feature's metal, so it wins.
                if (caps & kCanReclaim)
                    command = "reclaim";
                else if (caps & kCanAttack)
                    command = "attack";
                h->commandAnchor = f->featureState().pos;
                h->commandAnchorOrientation = f->featureState().orient;
            }
        } else if (ClientBlip* b = hovered->asBlip()) {
            command = b->isHostileTo(army) && (caps & kCanAttack) ? "attack" : "move";
            // Up along the planet's radius through the blip.
            const ky::Vec3<float> at = b->blipState().pos;
            h->commandAnchor = at;
            // A blip at the planet's centre has no direction, and normalising a zero vector would
            // divide by zero, hence the default orientation. Otherwise the z axis is turned onto
            // the radius: for a blip at (600, 0, 0) it ends up pointing along x.
            h->commandAnchorOrientation = ky::length(at) > 0
                                              ? ky::Quat<float>::fromTo({0, 0, 1}, ky::normalize(at)).normalized()
                                              : ky::Quat<float>();
        }
        if (!command.empty())
            type = 2;
    }
    // The pick comes last in the condition on purpose: it writes the anchor, so it must not run
    // when an entity has already supplied the command or when moving isn't allowed.
    if (command.empty() && (caps & kCanMove) && allowMove &&
        pickSurface(*h, x, y, int32_t(orderPickMask()), s.allOrbitalShell, h->commandAnchor,
                    h->commandAnchorOrientation)) {
        command = "move";
        type = 5;
    }
    if (command.empty())
        return {};
    beginAreaCommand(*h, command, type);
    // The anchor belongs to x and y, where the drag began, but the preview is drawn to the
    // pointer's present place, which the distance test put at least 50 pixels away.
    if (!h->updateViewCommandPreview(player.input.mouse.current.x, player.input.mouse.current.y))
        return {};
    return command;
}

// Turns a click into one order, chosen by what lies under it; the first matching case wins and its
// word is returned. A target that matches no case falls through to the ground move. An empty
// string means that no order was issued.
std::string HolodeckCoherentBinder::holodeckUnitGo(int32_t id, int32_t x, int32_t y, bool queue)
{
    QV_BINDER_ZONE("holodeckUnitGo");
    Holodeck* h = findHolodeckAt("holodeck.unitGo", id, x, y);
    if (!h)
        return {};
    ClientView& view = h->getView();
    // Comes before the selection test, so a preview left from a drag goes away even when nothing
    // is selected.
    clearAreaCommand(*h);
    ClientInterface& player = game->getClientInterface();
    const ClientWorldSelection& s = player.selection;
    if (s.empty())
        return {};
    playCommandResponse();
    const uint32_t caps = s.anyCommandCaps;
    ClientWorld* world = worldOf(*h);
    const int32_t army = viewerArmyId(player, world);
    // Gives null without a world, which hasTerrain then treats as no terrain.
    auto planetOf = [&](int32_t planetId) { return world ? world->findPlanet(planetId) : nullptr; };

    // What is under the click itself: the holodeck's hover is the last
    // frame's, so a pointer moved off a unit and clicked at once would
    // still find that unit there.
    if (ClientEntity* hovered = h->pickHover(x, y).second) {
        if (ClientUnit* u = hovered->asUnit()) {
            const bool hostile = u->isHostileTo(army);
            const ClientUnitSpec* spec = u->getSpec();
            const float health = u->unitState().health;
            const float built = u->unitState().built_frac;
            const bool useable = u->isAlive() && spec && spec->useable;
            // Units that aren't orbital can't be ordered to a planet without terrain. This returns
            // at once instead of falling through, so not even a move results.
            if (!hasTerrain(planetOf(u->planetId())) && s.anyNonOrbital)
                return {};
            // The first selected unit, for a teleporter link.
            ClientUnit* first = world && !s.empty() ? world->findUnit(s.getIds().front()) : nullptr;
            // Linking is tried before the other cases. It needs two different living teleporters
            // that aren't hostile to each other, aren't both orbital, and where the clicked one
            // isn't already linked to the first selected unit. Clicking a partner that is already
            // linked therefore falls on to the cases below, and a finished friendly one that is
            // useable gives use.
            if (u->isAlive() && spec && spec->teleporter && first && first != u &&
                u->unitState().linked_entity != first->id() && first->getSpec() && first->getSpec()->teleporter &&
                first->isAlive() && !first->isHostileTo(u->unitState().army) &&
                !(teleporterOrbital(*u) && teleporterOrbital(*first))) {
                LinkTeleportersMessage link;
                link.teleporter_a = uint32_t(first->id());
                link.teleporter_b = uint32_t(u->id());
                sendCommand(view, ClientCommand::IssueLinkTeleporters, link);
                return "link_teleporters";
            }
            if (spec && spec->teleporter && built < 1 && (caps & kCanRepair)) {
                view.issueRepair(u->id(), queue);
                return "repair";
            }
            // Teleporters are used ahead of the general cases, so a finished but damaged one gives
            // use, not repair. Other useable units reach their use case only after repair and
            // assist have been ruled out. The spec needs no check because useable already implies
            // it.
            if (useable && !hostile && spec->teleporter) {
                view.issueUse(u->id(), queue);
                return "use";
            }
            if (health <= 0 && (caps & kCanReclaim)) {
                view.issueReclaim(u->id(), queue);
                return "reclaim";
            }
            // No friendly case applies to a hostile unit. If the selection can neither attack nor
            // reclaim it, control leaves this block and the click becomes a ground move.
            if (hostile) {
                if (health > 0 && (caps & kCanAttack)) {
                    view.issueAttack(u->id(), queue);
                    return "attack";
                }
                if (caps & kCanReclaim) {
                    view.issueReclaim(u->id(), queue);
                    return "reclaim";
                }
            } else if (built < 1 && (caps & kCanRepair)) {
                // Building comes before assisting, and assisting before mending. With both
                // abilities selected, a factory built to 0.6 gives repair, while a finished but
                // damaged factory gives assist.
                view.issueRepair(u->id(), queue);
                return "repair";
            } else if (spec && spec->unit_types.contains(kFactoryType) && (caps & kCanAssist)) {
                view.issueAssist(u->id(), queue);
                return "assist";
            } else if (u->isDamaged() && (caps & kCanRepair)) {
                view.issueRepair(u->id(), queue);
                return "repair";
            } else if (useable) {
                view.issueUse(u->id(), queue);
                return "use";
            } else if (s.allTransporters && spec && spec->transportable) {
                view.issueLoad(u->id(), queue);
                return "load";
            } else if (health > 0 && (caps & kCanAssist) && s.allTransporters) {
                view.issueAssist(u->id(), queue);
                return "assist";
            }
        } else if (ClientFeature* f = hovered->asFeature()) {
            if (f->getSpec() && f->getSpec()->burnable && (caps & kCanAttack)) {
                view.issueAttack(f->id(), queue);
                return "attack";
            }
        } else if (ClientBlip* b = hovered->asBlip()) {
            if (!hasTerrain(planetOf(b->blipState().planet)) && s.anyNonOrbital)
                return {};
            // A blip that isn't hostile has no command of its own, so the click goes on to the
            // ground move.
            if (b->isHostileTo(army)) {
                view.issueAttack(b->id(), queue);
                return "attack";
            }
        }
    }
    // The ground move.
    ClientPlanet* planet = focusPlanet(*h);
    // An entirely orbital selection passes this test even with no planet in focus, which is why
    // the planet is checked again before the pick and the move.
    if (!(caps & kCanMove) || (!hasTerrain(planet) && s.anyNonOrbital))
        return {};
    ky::Vec3<float> hit;
    ky::Quat<float> orientation;
    if (!planet || !pickSurface(*h, x, y, int32_t(orderPickMask()), s.allOrbitalShell, hit, orientation))
        return {};
    playMoveSound();
    // The last argument is what separates this from the named special_move, which makes the same
    // call with true.
    view.issueMove(planet, hit, queue, player.input.ctrlDown, false);
    return "move";
}

// ---- Named commands ----------------------------------------------------------------

bool HolodeckCoherentBinder::holodeckUnitCommand(int32_t id, const std::string& command, int32_t x, int32_t y,
                                                 bool queue)
{
    // Carries out a command the player named, so the target is checked against the word instead of
    // choosing it. The selection's capability bits aren't consulted here, unlike in
    // holodeckUnitGo.
    QV_BINDER_ZONE("holodeckUnitCommand");
    Holodeck* h = findHolodeckAt("holodeck.unitCommand", id, x, y);
    if (!h)
        return false;
    ClientView& view = h->getView();
    clearAreaCommand(*h);
    ClientInterface& player = game->getClientInterface();
    const ClientWorldSelection& s = player.selection;
    const bool ping = command == "ping";
    // A ping orders no units, so it works with nothing selected and plays no unit response.
    if (s.empty() && !ping)
        return false;
    if (!ping)
        playCommandResponse();
    const int32_t mask = ping ? 327 : int32_t(orderPickMask());
    ky::Vec3<float> hit;
    ky::Quat<float> orientation;
    // Applies to the commands aimed at an entity as well: without a surface hit under x and y,
    // even an assist or a repair is refused.
    if (!pickSurface(*h, x, y, mask, s.allOrbitalShell, hit, orientation))
        return false;
    ClientPlanet* planet = focusPlanet(*h);
    const bool terrain = hasTerrain(planet);
    if (!terrain && s.anyNonOrbital)
        return false;
    ClientEntity* hovered = hoveredEntity(*h);
    ClientUnit* u = hovered ? hovered->asUnit() : nullptr;
    ClientFeature* f = hovered ? hovered->asFeature() : nullptr;
    const int32_t army = viewerArmyId(player, worldOf(*h));

    if (command == "move") {
        playMoveSound();
        if (planet && !s.empty()) {
            // Sent as a message of its own, not through the view's issueMove. Grouping is the
            // default, and holding ctrl turns it off.
            UnitOrderMessage m;
            m.target = spotOn(*planet, hit);
            m.append = queue;
            m.group = !player.input.ctrlDown;
            m.entities = selectedLiveIds(player);
            sendCommand(view, ClientCommand::IssueMove, m);
        }
        return true;
    }
    if (command == "attack") {
        // Falls back step by step: a living unit, then a burnable feature, then the ground itself.
        // A wreck under the pointer is not a living unit, so the attack goes to the picked
        // location.
        if (u && u->isAlive()) {
            view.issueAttack(u->id(), queue);
        } else if (f && f->getSpec() && f->getSpec()->burnable) {
            view.issueAttack(f->id(), queue);
        } else if (!s.empty() && planet) {
            LocationOrderMessage m;
            m.planet = uint32_t(planet->id());
            m.location = hit;
            m.append = queue;
            for (int32_t sel : s)
                m.entities.push_back(uint32_t(sel));
            sendCommand(view, ClientCommand::IssueAttackGround, m);
        }
        return true;
    }
    if (command == "assist") {
        if (!u || u->isHostileTo(army))
            return false;
        view.issueAssist(u->id(), queue);
        return true;
    }
    if (command == "repair") {
        if (!u || !u->isDamaged())
            return false;
        view.issueRepair(u->id(), queue);
        return true;
    }
    if (command == "reclaim") {
        // Any hovered unit is accepted, alive or not; a feature must be marked reclaimable in its
        // spec.
        if (u)
            view.issueReclaim(u->id(), queue);
        else if (f && f->getSpec() && f->getSpec()->reclaimable)
            view.issueReclaim(f->id(), queue);
        else
            return false;
        return true;
    }
    if (command == "load") {
        if (!u || !u->getSpec() || !u->getSpec()->transportable)
            return false;
        view.issueLoad(u->id(), queue);
        return true;
    }
    if (command == "use") {
        if (!u || !u->isAlive() || !u->getSpec() || !u->getSpec()->useable)
            return false;
        view.issueUse(u->id(), queue);
        return true;
    }
    if (command == "patrol") {
        view.issuePatrol(planet, hit, queue);
        return true;
    }
    if (command == "special_move") {
        // The earlier terrain test lets an entirely orbital selection through, so this command and
        // unload must refuse a planet without terrain themselves.
        if (!terrain)
            return false;
        view.issueMove(planet, hit, queue, player.input.ctrlDown, true);
        return true;
    }
    if (command == "unload") {
        if (!terrain)
            return false;
        view.issueUnload(planet, hit, queue, player.input.ctrlDown);
        return true;
    }
    if (command == "fire_secondary_weapon") {
        view.issueFireSecondaryWeapon(planet, hit, queue);
        return true;
    }
    if (ping) {
        KY_LOG(Info) << "sendPingCommand";
        if (planet) {
            PingMessage m;
            // The field is unsigned, so a spectator's negative army is sent explicitly as the
            // value with all bits set.
            m.index = player.getPlayerArmy() < 0 ? 0xFFFFFFFFu : uint32_t(player.getPlayerArmy());
            m.planet = uint32_t(planet->id());
            m.location = hit;
            sendCommand(view, ClientCommand::IssuePing, m);
        }
        return true;
    }
    if (command == "mass_teleport") {
        view.issueMassTeleport(planet, hit, queue);
        return true;
    }
    // An unknown word ends here, after any drag preview has been cleared and the unit response
    // played.
    return false;
}

void HolodeckCoherentBinder::holodeckShowCommandConfirmation(int32_t id, const std::string& command, int32_t x,
                                                             int32_t y)
{
    // Gives visual feedback for a command and sends no order itself. It makes its own surface
    // pick, because the marker needs a position and an orientation; on a miss nothing is shown.
    QV_BINDER_ZONE("holodeckShowCommandConfirmation");
    Holodeck* h = findHolodeckAt("holodeck.showCommandConfirmation", id, x, y);
    if (!h)
        return;
    ky::Vec3<float> hit;
    ky::Quat<float> orientation;
    ClientPlanet* planet = focusPlanet(*h);
    if (!planet ||
        !pickSurface(*h, x, y, 71, game->getClientInterface().selection.allOrbitalShell, hit, orientation))
        return;
    h->getView().showCommandConfirmation(planet, command, hit, orientation);
}

// ---- Target requests ----------------------------------------------------------------

void HolodeckCoherentBinder::hideTargetMarker() const
{
    // The marker of the target a request found (the view's launch target,
    // which the interface's update shows on the focused holodeck's view).
    if (Holodeck* h = focused())
        h->getView().hideLaunchTarget();
}

void HolodeckCoherentBinder::holodeckStartRequestValidTargetPosition()
{
    KY_LOG(Info) << "client::HolodeckCoherentBinder::holodeckStartRequestValidTargetPosition";
    // Just raises a flag on the interface, and the matching end call lowers it and hides the
    // marker.
    game->getClientInterface().validTargetRequest = true;
}

void HolodeckCoherentBinder::holodeckEndRequestValidTargetPosition()
{
    KY_LOG(Info) << "client::HolodeckCoherentBinder::holodeckEndRequestValidTargetPosition";
    game->getClientInterface().validTargetRequest = false;
    hideTargetMarker();
}

// Takes an index into the world's planet list but stores the planet's id, since the two need not
// be equal. The call names no holodeck, so the world comes from the selection. If a check fails,
// the function returns before touching the request, and an earlier one stays as it was.
void HolodeckCoherentBinder::holodeckStartRequestInterplanetaryTarget(int32_t sourcePlanetIndex)
{
    KY_LOG(Info) << "client::HolodeckCoherentBinder::holodeckStartRequestInterplanetaryTarget";
    ClientInterface& player = game->getClientInterface();
    ClientWorld* world = player.selection.getWorld();
    const char* const name = "client::ClientInterface::startWaitForInterplanetaryTargetPosition";
    if (!world) {
        KY_LOG(Error) << name << " world is null.";
        return;
    }
    if (sourcePlanetIndex < 0 || size_t(sourcePlanetIndex) >= world->planets.size()) {
        KY_LOG(Error) << name << " souce planet index is invalid.";
        return;
    }
    ClientPlanet* planet = world->planets[size_t(sourcePlanetIndex)];
    if (!planet) {
        KY_LOG(Error) << name << " souce planet is null.";
        return;
    }
    // Stored before the flag goes up, so a raised flag always has its source planet beside it.
    player.interplanetarySourcePlanet = planet->id();
    player.interplanetaryRequest = true;
}

void HolodeckCoherentBinder::holodeckEndRequestInterplanetaryTarget()
{
    KY_LOG(Info) << "client::HolodeckCoherentBinder::holodeckEndRequestInterplanetaryTarget";
    // The source planet's id is left in place; the flag alone tells whether a request is running,
    // and the next start overwrites the id.
    game->getClientInterface().interplanetaryRequest = false;
    hideTargetMarker();
}

// The id is stored as given, without looking up whether such a unit exists.
void HolodeckCoherentBinder::holodeckSetCommanderId(int32_t unit) { game->getClientInterface().commanderId = unit; }

}  // namespace client
