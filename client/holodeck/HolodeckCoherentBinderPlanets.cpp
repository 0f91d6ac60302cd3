// The holodeck binder's planet orders, display toggles, placement and area
// modes, debug aids and skybox calls, all on the focused holodeck.
#include <cmath>

#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/CircleOverlay.h"
#include "client/game/Client.h"
#include "client/game/ClientGame.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientOptions.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/game/Holodeck.h"
#include "client/holodeck/HolodeckCoherentBinder.h"
#include "client/net/ConnectionToServer.h"
#include "client/units/ClientUnit.h"
#include "client/view/HolodeckCamera.h"
#include "client/world/RenderDomain.h"
#include "ky/Log.h"
#include "planet/PlanetBP.h"
#include "trelproto/records/ClientCommand.h"
#include "vorl/render/LightingEnvironment.h"

namespace client {

namespace {

// Puts `body` into a fresh command under `member` and hands it to the connection of this
// holodeck's view. With no connection the order is dropped without a log line and the caller isn't
// told, so a `true` from attackPlanet or firePlanetWeapon means the checks passed, not that
// anything was sent.
template <class Body>
void sendOn(Holodeck& holodeck, uint32_t member, const Body& body)
{
    ConnectionToServer* connection = holodeck.getView().getConnection();
    if (!connection)
        return;
    ClientCommand command;
    command.set(member, body);
    connection->sendCommand(command);
}

// Every negative player army becomes 0xFFFFFFFF in the message: -1 and -2 both map to it, where a
// bare cast would turn -2 into 0xFFFFFFFE. Army 3 stays 3.
uint32_t armyIndexOf(const ClientInterface& player)
{
    return player.getPlayerArmy() < 0 ? 0xFFFFFFFFu : uint32_t(player.getPlayerArmy());
}

// Without planet parameters the radius is estimated from the outer radius: an outer radius of 1400
// gives 1000.
float planetRadius(const ClientPlanet& planet)
{
    const PlanetBP* params = planet.getPlanetParams();
    return params ? params->radius : planet.getOuterRadius() - 400;
}

}  // namespace

// Resolves a slot number from a page into a planet of the focused holodeck's world. Null has three
// causes: no focused holodeck or world (silent), an index outside the slots (logged), and an empty
// slot (logged only when `logNull` is set). `member` serves only as the name in the log line.
ClientPlanet* HolodeckCoherentBinder::planetAt(const char* member, int32_t index, bool logNull) const
{
    Holodeck* h = focused();
    ClientWorld* world = h ? worldOf(*h) : nullptr;
    if (!world)
        return nullptr;
    // Compared as unsigned: a negative index is out of range.
    if (uint32_t(index) >= world->planets.size()) {
        KY_LOG(Error) << "client::HolodeckCoherentBinder::" << member << " invalid planet index";
        return nullptr;
    }
    ClientPlanet* planet = world->planets[size_t(index)];
    if (!planet && logNull)
        KY_LOG(Error) << "client::HolodeckCoherentBinder::" << member << " planet is null";
    return planet;
}

// ---- Planet orders ---------------------------------------------------------------------

bool HolodeckCoherentBinder::attackPlanet(int32_t source, int32_t target)
{
    Holodeck* h = focused();
    ClientPlanet* from = planetAt("attackPlanet", source);
    // The target is looked up only once the source resolved, so a call with two bad indices logs
    // one error, not two.
    ClientPlanet* to = from ? planetAt("attackPlanet", target) : nullptr;
    if (!h || !to)
        return false;
    // Slots hold pointers, so equal indices give the same planet here.
    if (from == to) {
        KY_LOG(Error) << "client::HolodeckCoherentBinder::attackPlanet source planet and target planet must be different";
        return false;
    }
    if (!to->hasTerrain()) {
        KY_LOG(Error) << "client::HolodeckCoherentBinder::attackPlanet target planet has no terrain";
        return false;
    }
    if (!from->hasTerrain()) {
        KY_LOG(Error) << "client::HolodeckCoherentBinder::attackPlanet source planet has no terrain";
        return false;
    }
    PlanetAttackMessage m;
    m.army = armyIndexOf(game->getClientInterface());
    m.moving_planet = uint32_t(from->id());
    m.target_planet = uint32_t(to->id());
    sendOn(*h, ClientCommand::IssuePlanetAttack, m);
    return true;
}

// Follows the same steps as attackPlanet, but only the target has to have terrain; a source
// without any may still fire.
bool HolodeckCoherentBinder::firePlanetWeapon(int32_t source, int32_t target)
{
    Holodeck* h = focused();
    ClientPlanet* from = planetAt("firePlanetWeapon", source);
    ClientPlanet* to = from ? planetAt("firePlanetWeapon", target) : nullptr;
    if (!h || !to)
        return false;
    if (from == to) {
        KY_LOG(Error)
            << "client::HolodeckCoherentBinder::firePlanetWeapon source planet and target planet must be different";
        return false;
    }
    if (!to->hasTerrain()) {
        KY_LOG(Error) << "client::HolodeckCoherentBinder::firePlanetWeapon target planet has no terrain";
        return false;
    }
    PlanetFireWeaponMessage m;
    m.army = armyIndexOf(game->getClientInterface());
    m.source_planet = uint32_t(from->id());
    m.target_planet = uint32_t(to->id());
    sendOn(*h, ClientCommand::IssuePlanetFireWeapon, m);
    return true;
}

void HolodeckCoherentBinder::movePlanet(int32_t planet, int32_t target, float)
{
    Holodeck* h = focused();
    ClientPlanet* moving = planetAt("movePlanet", planet);
    if (!h || !moving)
        return;
    // Not tested for null: planetAt found a planet through this same focused world, so there is
    // one.
    ClientWorld* world = worldOf(*h);
    // A target outside the slots means a move without a target.
    ClientPlanet* to = nullptr;
    // planetAt isn't used for the target because it would treat an index outside the slots as an
    // error. Here -1 turns into 4294967295, fails the test and leaves `to` null, which is a valid
    // order. An index inside the slots whose slot is empty still cancels the move.
    if (uint32_t(target) < world->planets.size()) {
        to = world->planets[size_t(target)];
        if (!to) {
            KY_LOG(Error) << "client::HolodeckCoherentBinder::movePlanet planet is null";
            return;
        }
    }
    PlanetMoveMessage m;
    m.army = armyIndexOf(game->getClientInterface());
    m.moving_planet = uint32_t(moving->id());
    // 0xFFFFFFFF stands for "no target" in the message, matching a null `to`.
    m.target_planet = to ? uint32_t(to->id()) : 0xFFFFFFFFu;
    // With a target the distance grows with the target's size: radius 1000 gives (1000 + 500) *
    // 1.515 = 2272.5. Without one it depends on the moving planet itself: radius 1000 gives 13500.
    m.radius = to ? (planetRadius(*to) + 500) * 1.515f : planetRadius(*moving) + 12500;
    sendOn(*h, ClientCommand::IssuePlanetMove, m);
}

void HolodeckCoherentBinder::cancelMovePlanet(int32_t planet)
{
    Holodeck* h = focused();
    ClientPlanet* p = planetAt("cancelMovePlanet", planet);
    if (!h || !p)
        return;
    PlanetCancelMessage m;
    m.army = armyIndexOf(game->getClientInterface());
    m.planet = uint32_t(p->id());
    sendOn(*h, ClientCommand::IssuePlanetCancelMove, m);
}

// Sends the same message type as cancelMovePlanet; only the command member given to sendOn tells
// the two cancellations apart, so the two must not be swapped.
void HolodeckCoherentBinder::cancelFirePlanetWeapon(int32_t planet)
{
    Holodeck* h = focused();
    ClientPlanet* p = planetAt("cancelFirePlanetWeapon", planet);
    if (!h || !p)
        return;
    PlanetCancelMessage m;
    m.army = armyIndexOf(game->getClientInterface());
    m.planet = uint32_t(p->id());
    sendOn(*h, ClientCommand::IssuePlanetCancelFireWeapon, m);
}

void HolodeckCoherentBinder::planetChangeSelectionState(int32_t planet, const std::string& state)
{
    Holodeck* h = focused();
    ClientWorld* world = h ? worldOf(*h) : nullptr;
    if (!world)
        return;
    // planetAt would log and give up on such an index, but here it has a meaning: -1, for example,
    // addresses the system's circle instead of a planet's.
    if (uint32_t(planet) >= world->planets.size()) {
        // The world's own circle (the system's).
        if (CircleOverlay* circle = world->getSystemCircle())
            circle->setStateByName(state);
        return;
    }
    ClientPlanet* p = world->planets[size_t(planet)];
    if (!p) {
        KY_LOG(Error) << "client::HolodeckCoherentBinder::planetChangeSelectionState planet is null";
        return;
    }
    if (CircleOverlay* circle = p->getCircleOverlay())
        circle->setStateByName(state);
}

// ---- Display -----------------------------------------------------------------------------

void HolodeckCoherentBinder::toggleDisplay(bool& option, bool& drawn)
{
    // The view option (as the settings pages name it) and the display
    // state the views' scene lists draw by flip together.
    option = !option;
    // Flipped, not copied from `option`: the two may have opposite senses or start out different,
    // and whatever relation they had is kept.
    drawn = !drawn;
    game->viewportStackDirty = true;
}

// Both flags have the positive sense here, so true means the icons are shown.
void HolodeckCoherentBinder::archToggleMetalSpotIcons()
{
    ClientInterface& player = game->getClientInterface();
    if (focused())
        toggleDisplay(player.displaySettings.showMetalIcons, player.displayState.metalSpotIconsShown);
}

// Both flags have the negative sense, so flipping them to true hides the bars. The strategic icon
// toggle below works the same way.
void HolodeckCoherentBinder::archToggleHealthBars()
{
    ClientInterface& player = game->getClientInterface();
    if (focused())
        toggleDisplay(player.displaySettings.neverShowStatusBars, player.displayState.healthBarsHidden);
}

void HolodeckCoherentBinder::archToggleSIcons()
{
    ClientInterface& player = game->getClientInterface();
    if (focused())
        toggleDisplay(player.displaySettings.neverShowStrategicIcons, player.displayState.strategicIconsHidden);
}

void HolodeckCoherentBinder::archToggleAR()
{
    Holodeck* h = focused();
    if (!h)
        return;
    // These two switches belong to the focused holodeck's view, while the pair flipped at the end
    // belongs to the game's interface. Starting from switch on and overlay not hidden, one call
    // gives switch off and overlay hidden; the next call restores both.
    ClientView& view = h->getView();
    view.augmentedReality = !view.augmentedReality;
    // The overlay layers show while the view's switch is on and the
    // interface does not hide them: both flip.
    view.arSwitch = !view.arSwitch;
    ClientInterface& player = game->getClientInterface();
    toggleDisplay(player.displaySettings.cinematic, player.displayState.overlayHidden);
}

// Needs no focused holodeck, unlike the toggles above. A refused value leaves the previous scale
// in place; zero and negative numbers are finite and are stored.
void HolodeckCoherentBinder::archSetIconScale(float scale)
{
    if (!std::isfinite(scale)) {
        KY_LOG(Error) << "arch.setIconScale: refused, the scale is not a finite number";
        return;
    }
    game->getClientInterface().iconScale = scale;
}

// Finds the planet for both navigation debug bindings. It asks for an active controller as well as
// a focus planet, and logs one shared message whichever is missing; `binding` is only the prefix
// of that message.
ClientPlanet* HolodeckCoherentBinder::navDebugPlanet(const char* binding)
{
    Holodeck* h = focused();
    ClientPlanet* planet = h && focusedController() ? focusPlanet(*h) : nullptr;
    if (!planet)
        KY_LOG(Error) << binding << ": refused, the focused holodeck's camera has no planet";
    return planet;
}

void HolodeckCoherentBinder::archSetNavDebug(bool on)
{
    // Switching on draws only a planet with navigation data (and keeps a
    // drawing it has); off deletes the drawing.
    if (ClientPlanet* planet = navDebugPlanet("arch.setNavDebug"))
        planet->setNavDebugDraw(on);
}

// The current state is read from the planet instead of being kept here, so a switch-on that drew
// nothing is tried again by the next toggle.
void HolodeckCoherentBinder::archToggleNavDebug()
{
    if (ClientPlanet* planet = navDebugPlanet("arch.toggleNavDebug"))
        planet->setNavDebugDraw(!planet->getNavDebugDraw());
}

// ---- Placement and area modes --------------------------------------------------------------

bool HolodeckCoherentBinder::archBeginFabMode(const std::string& spec)
{
    Holodeck* h = focused();
    ClientPlanet* planet = h ? focusPlanet(*h) : nullptr;
    if (!planet)
        return false;
    ClientView& view = h->getView();
    // The running mode is ended before the new target is set up; in the other order this call
    // would end the mode just begun.
    view.endFabMode();
    view.setupBuildTarget(planet, spec);
    // True says only that a planet was in focus and the setup was requested; whether `spec` names
    // something buildable isn't reported.
    return true;
}

void HolodeckCoherentBinder::archEndFabMode()
{
    if (Holodeck* h = focused())
        h->getView().endFabMode();
}

void HolodeckCoherentBinder::archEndAreaCommandMode()
{
    if (Holodeck* h = focused())
        clearAreaCommand(*h);
}

// ---- Debug aids ------------------------------------------------------------------------------

double HolodeckCoherentBinder::archDebugSetArmyFromHover()
{
    Holodeck* h = focused();
    // Works only with the hacks option set; observers get no exception here, unlike in the
    // visibility toggle below.
    if (!clientoptions::hacks.isSet || !h || !focusedController())
        return -1;
    ClientEntity* hovered = hoveredEntity(*h);
    ClientUnit* unit = hovered ? hovered->asUnit() : nullptr;
    if (!unit)
        return -1;
    // The army is handed to the interface before its sign is looked at, so a unit with a negative
    // army also changes the player's army. The result is then -1, the same as when no unit was
    // hovered; a unit of army 2 returns 2.
    const int32_t army = unit->armyIndex();
    game->getClientInterface().setPlayerArmy(army);
    return army < 0 ? -1 : double(army);
}

void HolodeckCoherentBinder::archDebugToggleIgnoreVisibility()
{
    ClientInterface& player = game->getClientInterface();
    if (!clientoptions::hacks.isSet && !player.isObserver())
        return;
    // Flipped before the world is looked up, so the setting changes even when there is no world to
    // refresh.
    player.ignoreVisibility = !player.ignoreVisibility;
    // The world comes from the interface's selection, not from the focused holodeck as elsewhere
    // in this binder.
    ClientWorld* world = player.selection.getWorld();
    if (!world)
        return;
    // Must come after the flip, so that observability is worked out with the new setting.
    world->updateObservability();
    // The fog of war shows while visibility is respected: the "FOW" layer
    // of every aspect that has one (none is made here).
    const ky::RefNoCount<ky::Symbol> fow = world->layerName(ClientWorld::LayerFow).get();
    // Each field is set from the flag, not toggled, so fields that had got out of step agree again
    // after one call.
    world->forEachRenderAspect([&](ClientPlanet*, RenderDomain&, RenderDomain::Aspect& aspect) {
        if (vorl::ren::LightDistanceField* field = aspect.findDistanceField(fow))
            field->setEnabled(!player.ignoreVisibility);
    });
}

// Remembers the hovered unit's spec id in the interface, where unitDebugPaste picks it up. When no
// unit with a spec is hovered, the earlier id stays.
void HolodeckCoherentBinder::unitDebugCopy()
{
    Holodeck* h = focused();
    ClientEntity* hovered = h ? hoveredEntity(*h) : nullptr;
    ClientUnit* unit = hovered ? hovered->asUnit() : nullptr;
    if (!unit || !unit->getSpec())
        return;
    game->getClientInterface().debugUnitSpecId = unit->unitState().specid;
    KY_LOG(Info) << "client::HolodeckCoherentBinder::unitDebugCopy : " << unit->unitState().specid;
}

void HolodeckCoherentBinder::unitDebugPaste()
{
    Holodeck* h = focused();
    ClientInterface& player = game->getClientInterface();
    if (!h || player.debugUnitSpecId.empty())
        return;
    // The interface's cursor surface point: the last hover pick.
    const InterfacePicks& picks = player.input.picks;
    // Without a valid pick there is no surface point to place the unit on, so nothing is
    // requested.
    if (!picks.hoverValid)
        return;
    // The new unit belongs to the player's current army, which archDebugSetArmyFromHover may have
    // changed, not to the army of the unit that was copied.
    h->getView().requestCreateUnit(player.debugUnitSpecId, focusPlanet(*h), picks.hoverPosition,
                                   picks.hoverOrientation, player.getPlayerArmy());
}

// Fills the same slot as unitDebugCopy without needing a hovered unit. The id isn't checked; an
// empty one makes unitDebugPaste do nothing.
void HolodeckCoherentBinder::unitDebugSetSpecId(const std::string& spec)
{
    game->getClientInterface().debugUnitSpecId = spec;
}

// ---- Skybox ------------------------------------------------------------------------------------

void HolodeckCoherentBinder::skyboxChangeOverlayColor(float a1, float a2, float a3, float a4)
{
    Holodeck* h = focused();
    if (!h)
        return;
    // All four components are checked before the colour is written, so a refused call leaves the
    // old colour whole. An accepted call with (0.1, 0.2, 0.3, 1) is stored as {0.1, 0.3, 0.2, 1}.
    for (float v : {a1, a2, a3, a4})
        if (!std::isfinite(v)) {
            KY_LOG(Error) << "skybox.changeOverlayColor: refused, a component is not a finite number";
            return;
        }
    // The second argument is blue and the third green, as pages pass them.
    h->getView().skyboxOverlayColour = {a1, a3, a2, a4};
}

// The flag is kept per view, so only the focused holodeck's view is affected.
void HolodeckCoherentBinder::skyboxToggle()
{
    if (Holodeck* h = focused())
        h->getView().skyboxVisible = !h->getView().skyboxVisible;
}

void HolodeckCoherentBinder::skyboxSetSpec(const std::string& path)
{
    if (Holodeck* h = focused())
        h->getView().setSkyboxSpec(path);
}

}  // namespace client
