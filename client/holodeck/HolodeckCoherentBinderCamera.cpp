// The holodeck binder's camera calls (on the focused holodeck), the user
// control and copying of a holodeck's camera, and "holodeck.raycast".
//
// Pages pass floats: a value that is not finite (1e39 arrives as infinity)
// is refused with an ERROR line naming the call, before any controller
// sees it.
#include <charconv>
#include <cmath>
#include <sstream>

#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/camera/CameraPlanet.h"
#include "client/entities/ClientFeature.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/Client.h"
#include "client/game/ClientGame.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/game/Holodeck.h"
#include "client/holodeck/HolodeckCoherentBinder.h"
#include "client/units/ClientUnit.h"
#include "client/view/HolodeckCamera.h"
#include "ky/Json.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "vorl/geometry/Frustum.h"

namespace client {

namespace {

// Callers test for a controller before calling this, so a bad number logs nothing when no camera
// is active. Infinity and NaN both fail, while zero and negative values pass on to the controller.
bool finiteArgument(const char* call, float v)
{
    if (std::isfinite(v))
        return true;
    KY_LOG(Error) << call << ": refused, the value is not a finite number";
    return false;
}

// Wraps the values in a JSON array, the argument form the anchor calls below hand to callBinding.
// An int32 anchor widened to double stays exact, so anchor 3 becomes the one-element list [3].
ky::Json numberArgs(std::initializer_list<double> values)
{
    ky::Json list = ky::Json::makeArray();
    for (double v : values)
        list.push_back(ky::Json(v));
    return list;
}

// "[a,b,...]": each value's shortest text, null for one that is not finite.
void appendNumbers(std::string& out, std::initializer_list<float> values)
{
    out += '[';
    bool first = true;
    for (float v : values) {
        if (!first)
            out += ',';
        first = false;
        // JSON has no spelling for infinity or NaN, so null holds the slot and the later
        // components keep their index: 1, NaN, 2 gives [1,null,2].
        if (!std::isfinite(v)) {
            out += "null";
            continue;
        }
        char text[32];
        // The shortest text of a float is well under 32 characters, so the conversion always fits.
        // to_chars writes no terminator, which is why the append stops at r.ptr.
        const std::to_chars_result r = std::to_chars(text, text + sizeof text, v);
        out.append(text, r.ptr);
    }
    out += ']';
}

// The camera planet of the holodeck's camera with that entity id, or null.
CameraPlanet* cameraPlanetOf(Holodeck& holodeck, int32_t planetId)
{
    // The list may hold null entries, so each is tested before its id is read. An id this holodeck
    // has no camera planet for, such as the -1 copyCamera can pass, falls through to null.
    for (CameraPlanet* p : holodeck.getPlanets())
        if (p && p->entityId() == planetId)
            return p;
    return nullptr;
}

}  // namespace

// ---- A holodeck's own camera -------------------------------------------------------

void HolodeckCoherentBinder::holodeckBeginControlCamera(int32_t id)
{
    static const uint32_t zone = probe::registerZoneName("client::HolodeckCoherentBinder::holodeckBeginControlCamera");
    probe::ScopedZone scope(zone);
    Holodeck* h = findHolodeck("holodeck.beginControlCamera", id);
    CameraController* c = h ? h->getViewCamera().getCamera().activeController() : nullptr;
    if (!c)
        return;
    // Every mode but pov gives up unit tracking before the user takes control. The pov camera
    // keeps it, because cameraSetMode enters that mode together with a tracked unit.
    if (c->getKind() != kCameraPov)
        stopTracking(*h);
    c->beginControl();
}

// Tracking that holodeckBeginControlCamera stopped is not resumed here; only the controller's own
// control state ends. A holodeck without an active controller is passed over silently.
void HolodeckCoherentBinder::holodeckEndControlCamera(int32_t id)
{
    static const uint32_t zone = probe::registerZoneName("client::HolodeckCoherentBinder::holodeckEndControlCamera");
    probe::ScopedZone scope(zone);
    Holodeck* h = findHolodeck("holodeck.endControlCamera", id);
    if (CameraController* c = h ? h->getViewCamera().getCamera().activeController() : nullptr)
        c->endControl();
}

void HolodeckCoherentBinder::holodeckSwapCamera(int32_t target, int32_t source)
{
    // The lookup gets a null call name so that it logs nothing itself and the message below can
    // say which side is missing. The source is checked first, so when both ids are bad only the
    // source is reported.
    Holodeck* from = findHolodeck(nullptr, source);
    if (!from) {
        KY_LOG(Error) << "holodeck.swapCamera error: Source holodeck " << source << " not found";
        return;
    }
    Holodeck* to = findHolodeck(nullptr, target);
    if (!to) {
        KY_LOG(Error) << "holodeck.swapCamera error: Target holodeck " << target << " not found";
        return;
    }
    from->swapCamera(*to);
    game->viewportStackDirty = true;
}

void HolodeckCoherentBinder::holodeckCopyCamera(int32_t target, int32_t source)
{
    Holodeck* from = findHolodeck(nullptr, source);
    if (!from) {
        KY_LOG(Error) << "holodeck.copyCamera error: Source holodeck " << source << " not found";
        return;
    }
    Holodeck* to = findHolodeck(nullptr, target);
    if (!to) {
        KY_LOG(Error) << "holodeck.copyCamera error: Target holodeck " << target << " not found";
        return;
    }
    const Camera& camera = from->getViewCamera().getCamera();
    const CameraController* c = camera.activeController();
    // The state is taken by value before the target is touched, so copying a holodeck onto itself
    // still recalls a complete state. Without an active controller the planet id is -1.
    const CameraAnchor state = camera.captureAnchor(c ? c->getPlanetId() : -1);
    stopTracking(*to);
    // Camera planets are looked up per holodeck, so the source's planet is found again by entity
    // id in the target's own list. The recall receives null when the target has no such planet.
    to->getViewCamera().getCamera().recallAnchor(state, cameraPlanetOf(*to, state.planetId));
}

void HolodeckCoherentBinder::holodeckMirrorCamera(int32_t target, int32_t source)
{
    Holodeck* from = findHolodeck(nullptr, source);
    if (!from) {
        KY_LOG(Error) << "holodeck.mirrorCamera error: Source holodeck " << source << " not found";
        return;
    }
    Holodeck* to = findHolodeck(nullptr, target);
    if (!to) {
        KY_LOG(Error) << "holodeck.mirrorCamera error: Target holodeck " << target << " not found";
        return;
    }
    if (to != from) {
        // The target's tracking update follows the source's camera.
        to->tracking = true;
        // The source is kept as an id, not a pointer. Both unit fields go to -1 so that no unit
        // tracked earlier competes with the followed holodeck.
        to->followHolodeck = source;
        to->trackedUnit = -1;
        to->lastFollowedUnit = -1;
    } else if (to->tracking) {
        to->tracking = false;
        to->layerFollow = false;
        to->sendCameraTracking();
    }
}

// ---- Raycast ------------------------------------------------------------------------

std::string HolodeckCoherentBinder::holodeckRaycast(int32_t id, const std::string& request)
{
    Holodeck* h = findHolodeck("holodeck.raycast", id);
    return h ? raycast(*h, request) : std::string();
}

// Answers one object per requested point, in request order, so the page matches them by index; a
// point that hits nothing still gives {}. Two points might answer
// {"results":[{"pos":[1,2,3],"orient":[0,0,0,1],"units":[12,7]},{}],"planet":2}. An empty string
// means the request was refused, while an empty point list gives an empty results array.
std::string HolodeckCoherentBinder::raycast(Holodeck& holodeck, const std::string& request)
{
    Holodeck* h = &holodeck;
    ClientWorld* world = worldOf(holodeck);
    if (!world)
        return {};
    const ky::Json json = ky::Json::parse(request);
    // The three filters default to true, so a request holding only points asks for everything.
    const bool terrain = json.get("terrain").toBool(true);
    const bool units = json.get("units").toBool(true);
    const bool features = json.get("features").toBool(true);
    const ky::Json points = json.get("points");
    if (points.type() != ky::Json::TYPE_Array) {
        KY_LOG(Error) << "holodeck.raycast error: No points";
        return {};
    }
    // Each point costs a pick and a tree query: a page's list is capped.
    if (points.size() > kMaxRaycastPoints) {
        KY_LOG(Error) << "holodeck.raycast error: " << points.size() << " points, at most " << kMaxRaycastPoints;
        return {};
    }
    const Camera& camera = h->getViewCamera().getCamera();
    CameraController* controller = camera.activeController();
    const ClientPlanet* planet = focusPlanet(*h);
    // A kind the page switched off leaves its bit out of the mask. With both off the mask is 0 and
    // the tree query below is skipped for every point.
    const uint32_t mask = (units ? ClientUnit::kSelectableCategory : 0u) | (features ? ClientWorld::kFeatureBit : 0u);
    // The answer is written as it goes (a tree of values per point cost
    // more than the picks): floats in their shortest form, which a page
    // reads back to the same floats, and ids as integers.
    std::string out = "{\"results\":[";
    // Declared outside the loop and cleared per point, so their storage is reused across up to
    // kMaxRaycastPoints points.
    std::vector<int32_t> unitIds, featureIds;
    for (uint64_t i = 0; i < points.size(); ++i) {
        const ky::Json p = points.at(i);
        auto coordinate = [&](uint64_t k) {
            const double v = p.at(k).toNumber(0);
            // The clamp comes before the cast because converting a double outside the int32 range
            // is undefined. 12.9 becomes 12, 1e12 becomes 10000000, and a value that is not finite
            // becomes 0.
            return std::isfinite(v) ? int32_t(std::clamp(v, -1.0e7, 1.0e7)) : 0;
        };
        int32_t x = coordinate(0), y = coordinate(1);
        toWindow(*h, x, y);
        out += i ? ",{" : "{";
        // Tracks whether the point's object still has no member, since terrain, units and features
        // can each be absent. Whichever is written first goes without a leading comma, which keeps
        // the JSON valid.
        bool first = true;
        ky::Vec3<float> position;
        ky::Quat<float> orientation;
        // Layers 0: every one. (The outer-sphere bit would answer the
        // planet's sphere, not its ground.)
        if (terrain && controller &&
            controller->pickSurface(camera.screenPointToRay({x, y}), position, orientation, 0, 0, false)) {
            out += "\"pos\":";
            appendNumbers(out, {position.x, position.y, position.z});
            out += ",\"orient\":";
            appendNumbers(out, {orientation.x, orientation.y, orientation.z, orientation.w});
            first = false;
        }
        if (mask) {
            // Both corners are the same pixel, so the frustum is the thin volume behind that one
            // point.
            const ky::Frustum frustum = camera.screenRectToFrustum({x, y}, {x, y});
            unitIds.clear();
            featureIds.clear();
            // The query only gathers candidates. A unit must also have a spec, be visible from
            // this camera and have its box in the frustum; a feature needs a spec and must lie on
            // the camera's side, which drops those behind the planet.
            world->queryFrustum(planet, frustum, mask, [&](ClientEntity* entity) {
                if (ClientUnit* u = entity->asUnit()) {
                    if (units && u->getSpec() && h->isVisibleFromCamera(*u) && h->boxInFrustum(planet, frustum, *u))
                        unitIds.push_back(u->id());
                } else if (ClientFeature* f = entity->asFeature()) {
                    if (features && f->getSpec() && h->isOnCameraSide(f->featureState().pos))
                        featureIds.push_back(f->id());
                }
            });
            // Both lists are written by the same code, units before features. An empty list leaves
            // its key out, so a page must treat a missing key as no hits.
            for (auto [name, ids] : {std::pair{"\"units\":[", &unitIds}, std::pair{"\"features\":[", &featureIds}}) {
                if (ids->empty())
                    continue;
                h->sortPickCandidates(*ids);
                out += first ? "" : ",";
                out += name;
                for (size_t k = 0; k < ids->size(); ++k) {
                    if (k)
                        out += ',';
                    out += std::to_string((*ids)[k]);
                }
                out += ']';
                first = false;
            }
        }
        out += '}';
    }
    out += ']';
    // Without a focus planet the key is omitted. The number is the planet's index, as
    // camera.focusPlanet takes, not the entity id camera.lookAt expects in planet_id.
    if (planet)
        out += ",\"planet\":" + std::to_string(planet->planetIndex());
    out += '}';
    return out;
}

// ---- The focused holodeck's camera ----------------------------------------------------

void HolodeckCoherentBinder::cameraTrack(bool on, int32_t group, bool append, bool useHover)
{
    static const uint32_t zone = probe::registerZoneName("client::HolodeckCoherentBinder::cameraTrack");
    probe::ScopedZone scope(zone);
    Holodeck* h = focused();
    if (h && worldOf(*h))
        h->setTracking(on, group, append, useHover);
}

void HolodeckCoherentBinder::cameraTrackNext()
{
    Holodeck* h = focused();
    // The empty test also protects the modulo below from dividing by zero.
    if (!h || !worldOf(*h) || h->trackedIds.empty())
        return;
    // Wraps at the end of the list: with three ids, index 2 goes to 0. An index left over from a
    // longer list is brought back into range too.
    h->trackedIndex = (h->trackedIndex + 1) % h->trackedIds.size();
    // The id at the new index may no longer give a unit. Tracking then stops and the page is told,
    // but if it was already off there is no change to send.
    if (h->currentTrackedUnit()) {
        h->tracking = true;
    } else if (h->tracking) {
        h->tracking = false;
        h->layerFollow = false;
    } else {
        return;
    }
    h->sendCameraTracking();
}

void HolodeckCoherentBinder::cameraCaptureAnchor(int32_t anchor)
{
    Holodeck* h = focused();
    if (!h)
        return;
    // The anchors belong to the client interface, not to the holodeck, so the focused holodeck's
    // camera, client state and audio are passed along with each call.
    ClientInterface& player = game->getClientInterface();
    player.cameraAnchors.callBinding("camera.captureAnchor", numberArgs({double(anchor)}), &h->getViewCamera(),
                                     h->getView().getClient() != nullptr, h->getView().getAudio());
}

void HolodeckCoherentBinder::cameraRecallAnchor(int32_t anchor)
{
    Holodeck* h = focused();
    CameraController* c = focusedController();
    if (!h || !c)
        return;
    // Tracking ends before the recall, since a followed unit would pull the camera away from the
    // recalled place. The pov mode keeps its unit.
    if (c->getKind() != kCameraPov)
        stopTracking(*h);
    ClientInterface& player = game->getClientInterface();
    player.cameraAnchors.callBinding("camera.recallAnchor", numberArgs({double(anchor)}), &h->getViewCamera(),
                                     h->getView().getClient() != nullptr, h->getView().getAudio());
}

bool HolodeckCoherentBinder::cameraSetMode(const std::string& mode)
{
    Holodeck* h = focused();
    CameraController* c = focusedController();
    if (!h || !c)
        return false;
    // Asking for the current mode succeeds without touching tracking.
    if (c->typeName() == mode)
        return true;
    ClientInterface& player = game->getClientInterface();
    const bool pov = mode == "pov";
    // The pov mode needs a unit to ride: one already tracked, one selected or one under the
    // pointer. With none of these the mode is refused before anything changes.
    if (pov && h->trackedUnit < 0 && player.selection.empty() && !hoveredEntity(*h))
        return false;
    if (!pov && c->getKind() != kCameraPov)
        stopTracking(*h);
    const bool ok = c->setMode(mode);
    if (ok && pov) {
        // With no tracked unit, tracking starts with hover allowed, matching the test above. A
        // unit that is remembered but paused is resumed, and one already being followed needs
        // nothing.
        if (h->trackedUnit < 0) {
            h->setTracking(true, -1, false, true);
        } else if (!h->tracking) {
            h->tracking = true;
            h->sendCameraTracking();
        }
    }
    return ok;
}

bool HolodeckCoherentBinder::cameraSetZoom(const std::string& level, bool flag)
{
    Holodeck* h = focused();
    CameraController* c = focusedController();
    if (!h || !c)
        return false;
    // Only the celestial level drops the tracked unit; the other levels change the distance while
    // the camera goes on following.
    if (level == "celestial")
        stopTracking(*h);
    return c->setZoomBand(level, flag);
}

void HolodeckCoherentBinder::cameraAlignToPole()
{
    if (CameraController* c = focusedController())
        c->alignToPole();
}

void HolodeckCoherentBinder::cameraFocusPlanet(int32_t planetIndex)
{
    Holodeck* h = focused();
    CameraController* c = focusedController();
    if (!h || !c)
        return;
    stopTracking(*h);
    c->focusPlanetByIndex(planetIndex);
}

bool HolodeckCoherentBinder::cameraMaybeSetFocusPlanet()
{
    CameraController* c = focusedController();
    return c && c->maybeSetFocusPlanet();
}

void HolodeckCoherentBinder::cameraZoom(float amount)
{
    CameraController* c = focusedController();
    if (c && finiteArgument("camera.zoom", amount))
        c->zoom(amount);
}

void HolodeckCoherentBinder::cameraRoll(float amount)
{
    CameraController* c = focusedController();
    if (c && finiteArgument("camera.roll", amount))
        c->roll(amount);
}

void HolodeckCoherentBinder::cameraPan(float x, float y)
{
    CameraController* c = focusedController();
    // The checks short-circuit, so a pan with two bad values logs one line, and neither axis moves
    // unless both are finite.
    if (c && finiteArgument("camera.pan", x) && finiteArgument("camera.pan", y))
        c->pan(x, y);
}

void HolodeckCoherentBinder::cameraRelaxConstraints(float amount)
{
    CameraController* c = focusedController();
    if (c && finiteArgument("camera.relaxConstraints", amount))
        c->relaxConstraints(amount);
}

void HolodeckCoherentBinder::cameraRestoreConstraints()
{
    if (CameraController* c = focusedController())
        c->restoreConstraints();
}

void HolodeckCoherentBinder::cameraLookAt(const std::string& request, bool flag)
{
    Holodeck* h = focused();
    CameraController* c = focusedController();
    ClientWorld* world = h ? worldOf(*h) : nullptr;
    if (!c || !world)
        return;
    // The whole request is checked before the camera or its tracking is touched, so a malformed
    // one leaves the view as it was. A good one looks like
    // {"planet_id":5,"location":[10,0,20],"zoom":"air"}.
    const ky::Json json = ky::Json::parse(request);
    const ky::Json planetId = json.get("planet_id");
    const ky::Json location = json.get("location");
    ClientPlanet* planet = nullptr;
    if (planetId.type() == ky::Json::TYPE_Number) {
        const double n = planetId.toNumber(-1);
        // The range test comes before the cast, which is undefined for a double outside int32. NaN
        // fails both comparisons, so it leaves the planet null and is refused below.
        if (n >= 0 && n <= 2147483647.0)
            planet = world->findPlanet(int32_t(n));
    }
    if (!planet || location.type() != ky::Json::TYPE_Array) {
        KY_LOG(Error) << "client::HolodeckCoherentBinder::cameraLookAt malformed message.";
        return;
    }
    ky::Vec3<float> at;
    float* components[3] = {&at.x, &at.y, &at.z};
    for (uint64_t i = 0; i < 3; ++i) {
        *components[i] = float(location.at(i).toNumber(std::numeric_limits<double>::quiet_NaN()));
        // A missing or non-numeric component falls back to NaN and is caught here, as is a number
        // too large for a float. The test therefore runs on the narrowed value, not on the double.
        if (!std::isfinite(*components[i])) {
            KY_LOG(Error) << "client::HolodeckCoherentBinder::cameraLookAt invalid location provided: " << request;
            return;
        }
    }
    // A request without a text zoom uses "air"; "current" is the word that keeps the present zoom.
    const std::string zoom = json.get("zoom").type() == ky::Json::TYPE_String ? json.get("zoom").toString() : "air";
    stopTracking(*h);
    c->focusPlanetByIndex(planet->planetIndex());
    // A camera in space only notes the planet: the zoom and the point are
    // the planet camera's to take, so it takes over first. Otherwise both
    // go to the space camera, which keeps neither, and the planet camera
    // it later hands over to opens wherever it likes (a page that looks at
    // its commander as soon as the game starts would miss it).
    if (c->getKind() == kCameraSpace && c->switchMode("planet", true)) {
        // The mode switch can change which controller is active, so the holodeck is brought up to
        // date and the pointer fetched again. Using the old one would send the zoom and the point
        // to the space camera.
        h->updateCameraController();
        c = h->getCamera().activeController();
        if (!c)
            return;
    }
    if (zoom != "current")
        c->setZoomBand(zoom, flag);
    c->lookAtPoint(at, flag ? 1 : 0);
}

void HolodeckCoherentBinder::cameraFreeze(bool frozen)
{
    KY_LOG(Info) << "client::HolodeckCoherentBinder::cameraFreeze " << (frozen ? 1 : 0);
    // Writes all three permissions at once, so unfreezing also allows a pan, roll or zoom that a
    // cameraSetAllow call had turned off. The flags sit on the active controller, not on the
    // holodeck or the binder.
    if (CameraController* c = focusedController())
        c->allowZoom = c->allowRoll = c->allowPan = !frozen;
}

void HolodeckCoherentBinder::cameraSetAllowPan(bool allowed)
{
    if (CameraController* c = focusedController())
        c->allowPan = allowed;
}

void HolodeckCoherentBinder::cameraSetAllowRoll(bool allowed)
{
    if (CameraController* c = focusedController())
        c->allowRoll = allowed;
}

void HolodeckCoherentBinder::cameraSetAllowZoom(bool allowed)
{
    if (CameraController* c = focusedController())
        c->allowZoom = allowed;
}

}  // namespace client
