// The UI's hand editing of the selected planet's landing zones and metal
// spots, and the messages that tell it what the planet is editing and what
// its lists hold. Each edit is written into the planet's source at once, so
// the system the UI saves carries it.
#include <exception>
#include <string>

#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/editor/SystemEditorPlanet.h"
#include "client/editor/SystemEditorView.h"
#include "ky/Json.h"
#include "ky/Log.h"
#include "planet/PlanetBP.h"

namespace client {

namespace {

// The list message as the bridge wraps one: the type, then the payload.
ky::Json wrapped(const char* type, const char* member, const ky::Json& list, int32_t index)
{
    ky::Json payload = ky::Json::makeObject();
    payload.set(member, list);
    payload.set("index", ky::Json(double(index)));
    ky::Json m = ky::Json::makeObject();
    m.set("message_type", ky::Json(type));
    m.set("payload", payload);
    return m;
}

}  // namespace

void SystemEditorView::sendSelectedPlanetEditing()
{
    if (selectedPlanet && send)
        send(editStatusMessage("selected_planet_editing"));
}

void SystemEditorView::sendPlanetLandingZones()
{
    if (selectedPlanet && send)
        send(wrapped("planet_landing_zones", "landing_zones", selectedPlanet->landingZonesToJson(),
                     selectedPlanetIndex));
}

void SystemEditorView::sendPlanetMetalSpots()
{
    if (selectedPlanet && send)
        send(wrapped("planet_metal_spots", "metal_spots", selectedPlanet->metalSpotsToJson(), selectedPlanetIndex));
}

void SystemEditorView::startEditLandingZones()
{
    SystemEditorPlanet* p = selectedPlanet;
    if (!p || p->editingLandingZones)
        return;
    // What the source holds is the list edited from here on.
    p->loadEditsFromSource();
    p->editingLandingZones = true;
    p->landingZonesFixed = true;
    p->setSourceJson(p->editsToJson());
    sendSelectedPlanetEditing();
    sendPlanetLandingZones();
}

void SystemEditorView::endEditLandingZones()
{
    SystemEditorPlanet* p = selectedPlanet;
    if (!p || !p->editingLandingZones)
        return;
    p->editingLandingZones = false;
    p->landingZonesFixed = true;
    p->setSourceJson(p->editsToJson());
    sendPlanetLandingZones();
    sendSelectedPlanetEditing();
}

namespace {

// Where the cursor ray meets the planet of the camera's controller, in the
// planet's frame.
bool cursorOnPlanet(const Camera* camera, ky::Vec3<float>& out)
{
    CameraController* c = camera ? camera->activeController() : nullptr;
    if (!c)
        return false;
    return c->pickSurfacePoint(camera->screenPointToRay(camera->pointerCurrent), out, false);
}

}  // namespace

void SystemEditorView::addLandingZoneAtCursor()
{
    SystemEditorPlanet* p = selectedPlanet;
    ky::Vec3<float> at;
    if (!p || !cursorOnPlanet(camera.get(), at))
        return;
    // The planet ignores it while its editing is off; the UI hears the
    // list either way.
    p->addLandingZone(at, p->params && p->params->symmetrical_starts);
    p->setSourceJson(p->editsToJson());
    sendPlanetLandingZones();
}

void SystemEditorView::deleteLandingZoneAtCursor()
{
    SystemEditorPlanet* p = selectedPlanet;
    ky::Vec3<float> at;
    if (!p || !p->editingLandingZones || !cursorOnPlanet(camera.get(), at))
        return;
    p->removeLandingZone(at, p->params && p->params->symmetrical_starts);
    p->setSourceJson(p->editsToJson());
    sendPlanetLandingZones();
}

void SystemEditorView::setLandingZoneRules(const std::string& text)
{
    SystemEditorPlanet* p = selectedPlanet;
    if (!p)
        return;
    ky::Json rules;
    try {
        rules = ky::Json::parse(text);
    } catch (const std::exception& e) {
        KY_LOG(Error) << "systemEditor.set_landing_zone_rules: the rules are not JSON, kept as they were: "
                      << e.what();
        return;
    }
    // Any value: one that is no list gives way to default rules at the
    // next zone added. The source takes them with the next edit.
    p->landingZoneRules = rules;
    sendPlanetLandingZones();
}

}  // namespace client

namespace client {

namespace {

// Where the cursor ray meets the ground layers (LandHorizontal, Seafloor)
// of the controller's planet, in the planet's frame.
bool cursorOnGround(const Camera* camera, ky::Vec3<float>& out)
{
    CameraController* c = camera ? camera->activeController() : nullptr;
    if (!c)
        return false;
    ky::Quat<float> orientation;
    return c->pickSurface(camera->screenPointToRay(camera->pointerCurrent), out, orientation, 9, 0, false);
}

bool symmetricalMetal(const SystemEditorPlanet& p) { return p.params && p.params->symmetrical_metal; }

}  // namespace

void SystemEditorView::startEditMetalSpots()
{
    SystemEditorPlanet* p = selectedPlanet;
    if (!p || p->csgEditing || p->editingMetalSpots)
        return;
    p->loadEditsFromSource();
    p->setMetalSpotEditing(true);
    p->setSourceJson(p->editsToJson());
    sendSelectedPlanetEditing();
    sendPlanetMetalSpots();
}

void SystemEditorView::endEditMetalSpots()
{
    SystemEditorPlanet* p = selectedPlanet;
    if (!p)
        return;
    p->setMetalSpotEditing(false);
    p->setSourceJson(p->editsToJson());
    sendPlanetMetalSpots();
    sendSelectedPlanetEditing();
}

void SystemEditorView::addMetalSpotAtCursor()
{
    SystemEditorPlanet* p = selectedPlanet;
    ky::Vec3<float> at;
    if (!p || !p->editingMetalSpots || !cursorOnGround(camera.get(), at))
        return;
    p->addMetalSpot(at, symmetricalMetal(*p));
    p->setSourceJson(p->editsToJson());
    sendPlanetMetalSpots();
}

void SystemEditorView::deleteMetalSpotAtCursor()
{
    SystemEditorPlanet* p = selectedPlanet;
    ky::Vec3<float> at;
    if (!p || !p->editingMetalSpots || !cursorOnGround(camera.get(), at))
        return;
    p->removeMetalSpot(at, symmetricalMetal(*p));
    p->setSourceJson(p->editsToJson());
    sendPlanetMetalSpots();
}

bool SystemEditorView::convertSelectedPlanetToAdvanced(const std::string& text)
{
    SystemEditorPlanet* p = selectedPlanet;
    if (!p)
        return false;
    ky::Json options;
    try {
        options = ky::Json::parse(text);
    } catch (const std::exception& e) {
        KY_LOG(Error) << "systemEditor.convertSelectedPlanetToAdvanced: the options are not JSON: " << e.what();
        return false;
    }
    // A placeholder has no brushes to keep; only a full build has spots
    // and zones.
    p->convertToAdvanced(options.get("delete_csg").toBool(p->buildStatus == 0),
                         options.get("delete_metal_spots").toBool(p->buildStatus != 2),
                         options.get("delete_landing_zones").toBool(p->buildStatus != 2));
    sendPlanetCsg();
    sendPlanetMetalSpots();
    sendPlanetLandingZones();
    startEditPlanetCsg();
    return true;
}

}  // namespace client
