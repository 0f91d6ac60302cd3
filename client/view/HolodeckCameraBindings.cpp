// The camera bindings a page calls on the focused holodeck. Pages hand us
// raw JSON: every argument is checked for its kind before it reaches a
// controller, which checks the numbers' ranges in turn.
#include <cmath>
#include <functional>
#include <string_view>

#include "client/camera/CameraController.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientView.h"
#include "client/view/HolodeckCamera.h"
#include "client/view/SelectionCommands.h"
#include "ky/Log.h"

namespace client {
namespace {

// The argument as a finite number, or none (logged).
std::optional<float> holodeckNumberArg(const std::string& binding, const ky::Json& args, uint64_t i)
{
    const ky::Json v = args.at(i);
    if (v.type() == ky::Json::TYPE_Number) {
        const double d = v.toNumber(0);
        // The range test precedes the cast because converting a double beyond float's range is
        // undefined. 1e39 is a finite double yet is refused here, as the limit sits a little below
        // float's maximum of about 3.4e38. NaN and the infinities fail isfinite.
        if (std::isfinite(d) && std::fabs(d) <= 3.0e38)
            return float(d);
    }
    KY_LOG(Error) << binding << ": refused, argument " << i << " is not a finite number";
    return std::nullopt;
}

std::optional<std::string> holodeckTextArg(const std::string& binding, const ky::Json& args, uint64_t i)
{
    const ky::Json v = args.at(i);
    if (v.type() == ky::Json::TYPE_String)
        return v.toString();
    KY_LOG(Error) << binding << ": refused, argument " << i << " is not a string";
    return std::nullopt;
}

std::optional<bool> holodeckFlagArg(const std::string& binding, const ky::Json& args, uint64_t i)
{
    const ky::Json v = args.at(i);
    // Numbers pass as well as booleans, so a page may send 1 or 0 for a switch; a string such as
    // "true" is refused, not converted.
    if (v.type() == ky::Json::TYPE_Boolean || v.type() == ky::Json::TYPE_Number)
        return v.toBool(false);
    KY_LOG(Error) << binding << ": refused, argument " << i << " is not a boolean";
    return std::nullopt;
}

}  // namespace

// Each branch checks its arguments before it asks for the controller, so a bad argument is refused
// even when the camera has none. An engaged result means the name was handled, though it may hold
// an empty Json; a name that no branch claims falls through to nullopt.
std::optional<ky::Json> HolodeckCamera::callBinding(const std::string& name, const ky::Json& args)
{
    using Handler = std::function<ky::Json(CameraController&)>;
    auto run = [&](const Handler& h) -> std::optional<ky::Json> {
        // The local shared_ptr keeps the controller alive until the handler returns, even if the
        // call makes the camera take another one. The handler is called before run returns, which
        // is what lets the lambdas below capture checked arguments by reference; one stored for
        // later would dangle.
        std::shared_ptr<CameraController> c = camera->getController();
        if (!c) {
            KY_LOG(Error) << name << ": no camera controller";
            return ky::Json();
        }
        return h(*c);
    };
    auto number = [&](uint64_t i) { return holodeckNumberArg(name, args, i); };
    auto flag = [&](uint64_t i) { return holodeckFlagArg(name, args, i); };

    if (name == "camera.setMode") {
        const std::optional<std::string> mode = holodeckTextArg(name, args, 0);
        if (!mode)
            return ky::Json(false);
        return run([&](CameraController& c) { return ky::Json(c.setMode(*mode)); });
    }
    if (name == "camera.setZoom") {
        const std::optional<std::string> band = holodeckTextArg(name, args, 0);
        if (!band)
            return ky::Json(false);
        const bool immediate = args.at(1).toBool(false);
        return run([&](CameraController& c) { return ky::Json(c.setZoomBand(*band, immediate)); });
    }
    if (name == "camera.maybeSetFocusPlanet")
        return run([](CameraController& c) { return ky::Json(c.maybeSetFocusPlanet()); });
    if (name == "camera.alignToPole")
        return run([](CameraController& c) { c.alignToPole(); return ky::Json(); });
    if (name == "camera.restoreConstraints")
        return run([](CameraController& c) { c.restoreConstraints(); return ky::Json(); });
    if (name == "holodeck.beginControlCamera")
        return run([](CameraController& c) { c.beginControl(); return ky::Json(); });
    if (name == "holodeck.endControlCamera")
        return run([](CameraController& c) { c.endControl(); return ky::Json(); });

    using OneNumber = void (CameraController::*)(float);
    // The three share one signature, so the table pairs each name with a member function and the
    // loop does the check once. Another binding that takes one float needs only a row here.
    const std::pair<std::string_view, OneNumber> kNumbers[] = {
        {"camera.zoom", &CameraController::zoom},
        {"camera.roll", &CameraController::roll},
        {"camera.relaxConstraints", &CameraController::relaxConstraints},
    };
    for (const auto& [binding, op] : kNumbers) {
        if (name != binding)
            continue;
        const std::optional<float> v = number(0);
        if (!v)
            return ky::Json();
        // op = op gives the lambda an ordinary copy, since capturing a structured binding by its
        // plain name is not allowed before C++20.
        return run([&, op = op](CameraController& c) { (c.*op)(*v); return ky::Json(); });
    }
    if (name == "camera.pan") {
        const std::optional<float> dx = number(0);
        // The second number is read only when the first passed, so two bad arguments log one
        // refusal. Nothing moves until both are good: a pan is never half applied.
        const std::optional<float> dy = dx ? number(1) : std::nullopt;
        if (!dx || !dy)
            return ky::Json();
        return run([&](CameraController& c) { c.pan(*dx, *dy); return ky::Json(); });
    }
    if (name == "camera.focusPlanet") {
        const std::optional<float> index = number(0);
        // The bound keeps the cast below within int32_t: 3e9 is a valid float but would overflow
        // it. The cast drops the fraction, so 2.7 becomes 2. A missing value was already logged by
        // number, so only the range refusal logs here.
        if (!index || std::fabs(*index) > 1e9f) {
            if (index)
                KY_LOG(Error) << name << ": refused, the index is out of range";
            return ky::Json();
        }
        return run([&](CameraController& c) { c.focusPlanetByIndex(int32_t(*index)); return ky::Json(); });
    }
    // Pointers to data members: these switches are written straight into the controller's fields,
    // with no setter called.
    const std::pair<std::string_view, bool CameraController::*> kSwitches[] = {
        {"camera.setAllowPan", &CameraController::allowPan},
        {"camera.setAllowRoll", &CameraController::allowRoll},
        {"camera.setAllowZoom", &CameraController::allowZoom},
    };
    for (const auto& [binding, member] : kSwitches) {
        if (name != binding)
            continue;
        const std::optional<bool> on = flag(0);
        if (!on)
            return ky::Json();
        return run([&, member = member](CameraController& c) { c.*member = *on; return ky::Json(); });
    }
    // The selection commands that look through this camera.
    if (ClientInterface* player = view ? view->getInterface() : nullptr)
        if (SelectionCommands::isBinding(name))
            return SelectionCommands::callBinding(name, args, {*player, view, camera.get(), view->getAudio()});
    // "camera.captureAnchor" and "camera.recallAnchor" are the client
    // interface's (its anchor slots).
    return std::nullopt;
}

}  // namespace client
