// The editor view's camera operations (forwarded to the active controller,
// with the space view's look-at rule) and the clock and orbit setters the
// UI calls.
#include <cmath>
#include <exception>
#include <string>

#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/editor/SystemEditorJson.h"
#include "client/editor/SystemEditorPlanet.h"
#include "client/editor/SystemEditorView.h"
#include "ky/Json.h"
#include "ky/JsonMath.h"
#include "ky/Log.h"
#include "physics/celestial/CelestialBody.h"
#include "physics/celestial/CelestialSystem.h"

namespace client {

namespace {

// Null means either no camera or a camera with no active controller, so callers need a single test
// before forwarding.
CameraController* controllerOf(const std::unique_ptr<Camera>& camera)
{
    return camera ? camera->activeController() : nullptr;
}

// The text as JSON, or (logged) false: the caller changes nothing then.
bool readJson(const char* operation, const std::string& text, ky::Json& out)
{
    try {
        // The assignment runs only after parse has returned, so text that throws leaves out as it
        // was.
        out = ky::Json::parse(text);
        return true;
    } catch (const std::exception& e) {
        KY_LOG(Error) << operation << ": the argument is not JSON: " << e.what();
        return false;
    }
}

// Celestial seconds to the system's sim milliseconds (0.0008 s each).
int32_t simMilliseconds(double seconds)
{
    // The clamp comes before the cast because converting a double outside the int32_t range is
    // undefined. One second is 1250 units here: 1 / 0.0008. A NaN becomes 2147483647, since fmin
    // returns its other argument.
    return int32_t(std::fmax(-2147483648.0, std::fmin(2147483647.0, std::round(seconds / 0.0008))));
}

}  // namespace

bool SystemEditorView::cameraSetMode(const std::string& mode)
{
    CameraController* c = controllerOf(camera);
    // False covers both a missing controller and a mode the controller turns down.
    return c && c->setMode(mode);
}

bool SystemEditorView::cameraSetZoom(const std::string& level, bool smooth)
{
    CameraController* c = controllerOf(camera);
    return c && c->setZoomBand(level, smooth);
}

void SystemEditorView::cameraAlignToPole()
{
    if (CameraController* c = controllerOf(camera))
        c->alignToPole();
}

void SystemEditorView::cameraFocusPlanet(int32_t index)
{
    if (CameraController* c = controllerOf(camera))
        c->focusPlanetByIndex(index);
}

void SystemEditorView::beginControlCamera()
{
    if (CameraController* c = controllerOf(camera))
        c->beginControl();
}

void SystemEditorView::endControlCamera()
{
    if (CameraController* c = controllerOf(camera))
        c->endControl();
}

void SystemEditorView::cameraLookAt(const std::string& text, bool smooth)
{
    CameraController* c = controllerOf(camera);
    if (!c)
        return;
    // In the space view the text is not even parsed: any request recentres on the origin and drops
    // the selection. The selection is cleared before the UI is told, the same order input() uses.
    if (c->getKind() == kCameraSpace) {
        c->lookAtPoint({0, 0, 0}, smooth ? 1 : 0);
        selectedPlanet = nullptr;
        sendSelectedPlanetIndex();
        return;
    }
    ky::Json json;
    if (!readJson("client::SystemEditorView::cameraLookAt", text, json))
        return;
    if (!json.has("location")) {
        KY_LOG(Error) << "client::SystemEditorView::cameraLookAt" << " malformed message.";
        return;
    }
    const ky::Vec3<float> at = ky::jsonToVec3(json.get("location"), ky::Vec3<float>{0, 0, 0});
    // Checked before the zoom changes, so a rejected message leaves both the zoom and the view
    // alone.
    if (!std::isfinite(at.x) || !std::isfinite(at.y) || !std::isfinite(at.z)) {
        KY_LOG(Error) << "client::SystemEditorView::cameraLookAt" << " invalid location provided: " << text;
        return;
    }
    // Without a "zoom" key the band is "air". The result of setZoomBand is ignored, so the look-at
    // below follows even when the band is refused.
    c->setZoomBand(json.get("zoom").toString("air"), smooth);
    c->lookAtPoint(at, smooth ? 1 : 0);
}

void SystemEditorView::setTime(double t)
{
    // Returning here keeps a NaN or infinity out of editorTime as well as out of the tick.
    if (!std::isfinite(t))
        return;
    editorTime = t;
    // Apart from the rounding to float, systemTime() cancels out and the target is 0.8 * timeScale
    // * t. With timeScale 1, t 100 and systemTime() 40: 100 - 50 = 50, then 50 * 0.8 + 40 = 80, so
    // the tick below runs from 50000 to 100000.
    const double target = double(float(double(timeScale) * t - systemTime() / 0.8)) * 0.8 + systemTime();
    CelestialSystem& system = *world.celestialSystem;
    system.tick(simMilliseconds(systemTime()), simMilliseconds(target));
}

void SystemEditorView::movePlanets(const std::string& text)
{
    ky::Json json;
    if (!readJson("SystemEditorView::movePlanets", text, json))
        return;
    if (!json.has("planets")) {
        KY_LOG(Error) << "SystemEditorView::movePlanets - Planets list not found";
        return;
    }
    const ky::Json planets = json.get("planets");
    // Entries carry no identity and are paired with world.planets by index, so the counts must
    // match exactly.
    if (planets.type() != ky::Json::TYPE_Array || planets.size() != world.planets.size()) {
        KY_LOG(Error) << "SystemEditorView::movePlanets - Invalid planet list";
        return;
    }
    for (uint64_t i = 0; i < planets.size(); ++i) {
        // Normalizing first means a missing key takes the entry defaults, so an absent position_x
        // reads as 20000, not as the 0 that num falls back to.
        const ky::Json e = normalizePlanetEntry(planets.at(i));
        CelestialBody* body = world.planets[size_t(i)]->body;
        if (!body)
            continue;
        auto num = [&e](const char* key) { return float(e.get(key).toNumber(0)); };
        body->mVelocity = {num("velocity_x"), num("velocity_y"), 0};
        body->mPosition = {num("position_x"), num("position_y"), 0};
        // The orbit is derived from position and velocity, so both must be set before this call.
        body->computeOrbitFromState();
    }
}

void SystemEditorView::preloadPlanet(const std::string& text)
{
    ky::Json json;
    if (!readJson("systemEditor.preloadPlanet", text, json))
        return;
    // Even an empty object gives a planet, built from the defaults in normalizePlanetEntry. Keys
    // which that function does not list are dropped on the way.
    createPlanet(normalizePlanetEntry(json));
}

}  // namespace client
