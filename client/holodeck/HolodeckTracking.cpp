// client::Holodeck's unit tracking: the camera follows one unit of a set
// (or another holodeck's camera), cycling through the set on repeated
// requests, and tells the UI ("camera_tracking").
#include "client/audio/AudioWrapper.h"
#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/camera/CameraPlanet.h"
#include "client/entities/ClientAttachable.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/Client.h"
#include "client/game/ClientGame.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/game/Holodeck.h"
#include "client/ui/UIBridge.h"
#include "client/units/ClientUnit.h"
#include "client/units/ClientUnitSpec.h"
#include "ky/Probe.h"
#include "specs/UnitType.h"

namespace client {

namespace {

// Tracking layers.
constexpr int32_t kLayerOrbital = 0, kLayerCelestial = 1, kLayerSurface = 2;

int32_t layerOfZoomIndex(int32_t index)
{
    // Zoom bands and tracking layers are numbered differently: band 2 is orbital and band 3
    // celestial, while every other index falls to the surface.
    return index == 2 ? kLayerOrbital : index == 3 ? kLayerCelestial : kLayerSurface;
}

}  // namespace

int32_t Holodeck::zoomLayerCode() const
{
    CameraController* c = camera->activeController();
    // Without a controller this reads as band 0, hence the surface layer.
    return layerOfZoomIndex(c ? c->band : 0);
}

void Holodeck::setControllerPlanet(ClientPlanet* planet)
{
    CameraController* c = camera->activeController();
    if (!c)
        return;
    // The planet is looked up again by id through this holodeck, and null takes the controller off
    // any planet.
    c->setPlanet(planet ? findPlanet(planet->id()) : nullptr);
}

void Holodeck::setTracking(bool on, int32_t group, bool append, bool useHover)
{
    ClientInterface* player = view.getInterface();
    if (!player)
        return;
    // Comes before activeController() is read, so that the checks below see the controller as
    // updated.
    updateCameraController();
    if (!on) {
        // The UI is told only if tracking was really on. trackedIds is left alone, so a later
        // request for the same set moves on to its next unit instead of starting over.
        if (tracking) {
            tracking = false;
            layerFollow = false;
            sendCameraTracking();
        }
        return;
    }
    CameraController* controller = camera->activeController();
    if (!controller)
        return;
    std::unordered_set<int32_t> candidates;
    if (append)
        candidates = trackedIds;
    // A negative group means the current selection, and the hovered entity stands in only when
    // that selection is empty.
    if (group < 0) {
        player->selection.refresh();
        if (!player->selection.empty()) {
            for (int32_t id : player->selection.getIds())
                candidates.insert(id);
        } else if (useHover) {
            if (ClientEntity* hovered = getHoverEntity())
                candidates.insert(hovered->id());
        }
    } else {
        auto it = player->groups.find(group);
        // A control group with units replaces the candidates, even when append was asked for; a
        // missing or empty one leaves them as they were.
        if (it != player->groups.end() && !it->second.empty())
            candidates = std::unordered_set<int32_t>(it->second.begin(), it->second.end());
    }
    if (!candidates.empty()) {
        // Equal sizes and every tracked id among the candidates make the sets equal, whatever
        // their order. As candidates is not empty here, a match also means trackedIds is not
        // empty, which the modulo below needs.
        bool same = candidates.size() == trackedIds.size();
        for (int32_t id : trackedIds)
            same = same && candidates.count(id) != 0;
        if (same) {
            trackedIndex = (trackedIndex + 1) % trackedIds.size();  // the next unit of the same set
        } else {
            trackedIndex = 0;
            trackedIds = std::move(candidates);
        }
        // currentTrackedUnit does more than look: it sets trackedUnit and drops dead ids from the
        // set.
        tracking = currentTrackedUnit() != nullptr;
    } else {
        // With nothing selected, a request resumes the set tracked before, if a live unit is found
        // in it.
        tracking = !trackedIds.empty() && currentTrackedUnit() != nullptr;
    }
    if (tracking) {
        // updateTracking prefers a followed holodeck over a unit, so the link has to be cleared
        // for the unit to be seen.
        followHolodeck = -1;
        layerFollow = true;
        // Starts from the layer the camera is in now, so the zoom band changes only if the unit
        // belongs to another layer.
        trackingLayer = zoomLayerCode();
    } else {
        // Nothing to follow: the set is forgotten and an error sound played, and the UI still gets
        // its message below.
        trackedIds.clear();
        trackedIndex = 0;
        if (vorl::AudioWrapper* audio = game ? game->getAudio() : view.getAudio())
            audio->playCue("/SE/UI/UI_Error");
    }
    sendCameraTracking();
}

ClientUnit* Holodeck::currentTrackedUnit()
{
    Client* client = view.getClient();
    if (!client || trackedIds.empty()) {
        trackedUnit = -1;
        trackedIndex = 0;
        return nullptr;
    }
    ClientWorld& world = client->getWorld();
    // Brings the index back into range after the set has shrunk. It counts in the set's iteration
    // order, which is arbitrary but is not disturbed for the remaining ids by an erase.
    trackedIndex %= trackedIds.size();
    auto it = trackedIds.begin();
    for (uint64_t i = 0; i < trackedIndex && it != trackedIds.end(); ++i)
        ++it;
    if (it == trackedIds.end()) {
        trackedIndex = 0;
        it = trackedIds.begin();
    }
    // From there on, dropping ids that name no live unit; the ids before
    // the start are not revisited.
    while (it != trackedIds.end()) {
        ClientUnit* unit = world.findUnit(*it);
        if (unit && unit->unitState().health > 0) {
            trackedUnit = *it;
            return unit;
        }
        // trackedIndex need not move, as the next id slides into the gap. With the order 7, 9, 12
        // and index 1, a dead 9 is erased and 12 is then at index 1.
        it = trackedIds.erase(it);
    }
    return nullptr;
}

void Holodeck::updateTracking()
{
    static const uint32_t zone = probe::registerZoneName("client::Holodeck::updateTracking");
    probe::ScopedZone scope(zone);
    Client* client = view.getClient();
    if (!client)
        return;
    if (!tracking) {
        layerFollow = false;
        return;
    }
    CameraController* controller = camera->activeController();
    if (!controller)
        return;
    ClientWorld& world = client->getWorld();
    // Copying another holodeck's camera.
    if (followHolodeck >= 0) {
        // If the other holodeck no longer exists, control falls through to following a unit.
        if (Holodeck* h = findOtherHolodeck(followHolodeck)) {
            if (!h->camera)
                return;
            CameraController* theirs = h->camera->activeController();
            controller->setPlanet(theirs ? findPlanet(theirs->getPlanetId()) : nullptr);
            camera->targetPose().up = h->camera->getCurrentPose().up;
            controller->lookAtPoint(-h->camera->getCurrentPose().position, 1);
            return;
        }
    }
    ClientUnit* unit = nullptr;
    // Stays with the same unit as long as it lives; the set is searched again only after it is
    // lost.
    if (trackedUnit != -1) {
        ClientUnit* u = world.findUnit(trackedUnit);
        if (u && u->unitState().health > 0)
            unit = u;
    }
    if (!unit) {
        // Moves on to the next live unit of the set, and the UI is told since the tracked unit may
        // have changed.
        unit = currentTrackedUnit();
        sendCameraTracking();
        if (!unit) {
            layerFollow = false;
            if (tracking) {
                tracking = false;
                sendCameraTracking();
            }
            return;
        }
    }
    // A unit carried by another (a transport) is seen through its carrier.
    bool attached = false;
    if (unit->attachable && unit->attachable->getHolder()) {
        attached = true;
        // Only the local pointer moves to the carrier; trackedUnit goes on naming the passenger,
        // so the camera returns to it once it is released. A holder that is not a unit leaves the
        // passenger as the target.
        if (ClientUnit* holder = unit->attachable->getHolder()->getOwner().asUnit())
            unit = holder;
    }
    ClientPlanet* planet = world.findPlanet(unit->planetId());
    setControllerPlanet(planet);
    if (layerFollow) {
        const ClientUnitSpec* spec = unit->getSpec();
        if (spec && spec->unit_types.contains(UnitType::Orbital)) {
            if (planet && trackingLayer != kLayerOrbital) {
                controller->setZoomBand("orbital", false);
                trackingLayer = kLayerOrbital;
            } else if (!planet && trackingLayer != kLayerCelestial) {
                trackingLayer = controller->band == 2 ? kLayerCelestial : kLayerOrbital;
                controller->setZoomBand("celestial", false);
            }
        } else if (trackingLayer != kLayerSurface) {
            controller->setZoomBand("air", false);
            trackingLayer = kLayerSurface;
        }
    }
    const ky::Vec3<float> position =
        attached ? unit->worldTransform().translation() : unit->unitState().pos;
    const ky::Vec3<float> size = unit->getSpec() ? unit->getSpec()->getMeshBounds() : ky::Vec3<float>{};
    // Compares the tracked id and not the unit looked at, so boarding or leaving a transport does
    // not count as a switch to another unit.
    const bool changed = trackedUnit != lastFollowedUnit;
    lastFollowedUnit = trackedUnit;
    controller->lookAt(position, changed, unit->viewOrientation(), size, 1);
}

ky::Json Holodeck::trackedUnitsJson() const
{
    ky::Json ids = ky::Json::makeArray();
    // Same iteration order as in currentTrackedUnit, so "tracked_unit_index" in the message is a
    // position in this array.
    for (int32_t id : trackedIds)
        ids.push_back(ky::Json(double(id)));
    return ids;
}

void Holodeck::sendCameraTracking()
{
    if (!uiBridge)
        return;
    CameraController* c = camera->activeController();
    ky::Json m = ky::Json::makeObject();
    m.set("message_type", ky::Json("camera_tracking"));
    m.set("camera_type", ky::Json(std::string(c ? cameraControllerKindName(c->getKind()) : "")));
    m.set("holodeck_id", ky::Json(double(id)));
    m.set("location", locationJson());
    m.set("tracking", ky::Json(tracking));
    // A holodeck following another (no unit of its own: -1) reads it
    // unsigned, as the pages have always seen it.
    m.set("tracked_unit", ky::Json(tracking ? double(uint32_t(trackedUnit)) : -1.0));
    m.set("tracked_units", trackedUnitsJson());
    m.set("tracked_unit_index", ky::Json(double(trackedIndex)));
    uiBridge->sendJsonMessage(m, 1);
}

void Holodeck::endTrackingOnClick(bool treatAsPov, bool secondButton)
{
    if (!tracking)
        return;
    CameraController* c = camera->activeController();
    const bool pov = treatAsPov || (c && c->getKind() == kCameraPov);
    // A point-of-view camera is released by the second button, the others by the first; the
    // opposite button leaves tracking running.
    if ((pov && secondButton) || (!pov && !secondButton)) {
        layerFollow = false;
        tracking = false;
        sendCameraTracking();
    }
}

void Holodeck::stopTracking()
{
    layerFollow = false;
    // Repeated calls send one message, as only the call that turns tracking off reports it.
    if (tracking) {
        tracking = false;
        sendCameraTracking();
    }
}

}  // namespace client
