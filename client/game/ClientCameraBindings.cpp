// The camera and input settings bindings: option values into the settings
// store, the camera tuning multipliers and switches, the camera key map,
// the mouse-constraint stack and the keyboard switch. None checks ranges
// (zero and negative multipliers are stored as given), but a value that is
// not a finite number is refused, logged with the binding's name: the
// cameras would turn it into a position that is no number either.
#include <cmath>
#include <exception>
#include <limits>

#include "client/game/CameraTuning.h"
#include "client/game/ClientContext.h"
#include "client/game/ClientGame.h"
#include "ky/Json.h"
#include "ky/Log.h"
#include "ky/Probe.h"

namespace client {

CameraTuning& cameraTuning()
{
    static CameraTuning values;
    return values;
}

namespace {

void setMultiplier(const char* binding, const char* logText, double value, float& out)
{
    if (!std::isfinite(value) || std::fabs(value) > double(std::numeric_limits<float>::max())) {
        KY_LOG(Error) << binding << ": refused, the speed is not a finite number";
        return;
    }
    KY_LOG(Info) << logText << float(value) << "x";
    out = float(value);
}

}  // namespace

void ClientGame::setOption(const std::string& key, const std::string& value)
{
    static const uint32_t zone = probe::registerZoneName("client::ClientGame::setOption");
    probe::ScopedZone scope(zone);
    KY_LOG(Info) << "Setting option " << key << " to '" << value << "'";
    context->settingsStore.setValue(key, value);
}

void ClientGame::setCameraMousePanSpeed(double speed)
{
    static const uint32_t zone = probe::registerZoneName("client::ClientGame::setCameraMousePanSpeed");
    probe::ScopedZone scope(zone);
    setMultiplier("set_camera_mouse_pan_speed", "Setting camera mouse pan speed to ", speed,
                  cameraTuning().mousePanSpeed);
}

void ClientGame::setCameraKeyPanSpeed(double speed)
{
    static const uint32_t zone = probe::registerZoneName("client::ClientGame::setCameraKeyPanSpeed");
    probe::ScopedZone scope(zone);
    setMultiplier("set_camera_key_pan_speed", "Setting camera key pan speed to ", speed, cameraTuning().keyPanSpeed);
}

void ClientGame::setCameraZoomSpeed(double speed)
{
    static const uint32_t zone = probe::registerZoneName("client::ClientGame::setCameraZoomSpeed");
    probe::ScopedZone scope(zone);
    setMultiplier("set_camera_zoom_speed", "Setting camera zoom speed to ", speed, cameraTuning().zoomSpeed);
}

void ClientGame::setCameraFriction(double friction)
{
    static const uint32_t zone = probe::registerZoneName("client::ClientGame::setCameraFriction");
    probe::ScopedZone scope(zone);
    setMultiplier("set_camera_friction", "Setting camera friction to ", friction, cameraTuning().friction);
}

void ClientGame::setCameraEdgeScroll(const std::string& text)
{
    static const uint32_t zone = probe::registerZoneName("client::ClientGame::setCameraEdgeScroll");
    probe::ScopedZone scope(zone);
    KY_LOG(Info) << "Setting camera edge scroll to " << text;
    if (text == "on") {
        cameraTuning().edgeScroll = true;
        mouseLock = true;
    } else if (text == "off (mouselock)") {
        cameraTuning().edgeScroll = false;
        mouseLock = true;
    } else if (text == "off (no mouselock)") {
        cameraTuning().edgeScroll = false;
        mouseLock = false;
    } else {
        KY_LOG(Error) << "Unrecognized option for edge scroll, not changing";
    }
}

void ClientGame::setCameraPoleLock(const std::string& text)
{
    static const uint32_t zone = probe::registerZoneName("client::ClientGame::setCameraPoleLock");
    probe::ScopedZone scope(zone);
    KY_LOG(Info) << "Setting planet pole lock to " << text;
    cameraTuning().planetPoleLock = text != "off";
}

void ClientGame::setCameraKeyMap(const std::string& json)
{
    // The camera's reader checks the action and key names; what can be
    // refused here is a text that is no JSON object at all.
    try {
        if (ky::Json::parse(json).type() != ky::Json::TYPE_Object) {
            KY_LOG(Error) << "set_camera_key_map: refused, not a JSON object";
            return;
        }
    } catch (const std::exception& e) {
        KY_LOG(Error) << "set_camera_key_map: refused, not JSON: " << e.what();
        return;
    }
    cameraTuning().keyMapJson = json;
    ++cameraTuning().keyMapGeneration;
}

void ClientGame::pushMouseConstraintFlag(bool flag)
{
    KY_LOG(Info) << "Mouse constraint pushed: " << (flag ? 1 : 0);
    mouseConstraints.push_back(flag);
}

void ClientGame::popMouseConstraintFlag()
{
    KY_LOG(Info) << "Mouse constraint popped.";
    if (mouseConstraints.empty()) {
        KY_LOG(Warn) << "Attempted to pop empty mouse constraint flag.";
        return;
    }
    mouseConstraints.pop_back();
}

void ClientGame::clearMouseConstraintFlags()
{
    KY_LOG(Info) << "Mouse constraint cleared.";
    mouseConstraints.clear();
}

void ClientGame::setAllowKeyboard(bool allowed)
{
    static const uint32_t zone = probe::registerZoneName("client::ClientGame::setAllowKeyboard");
    probe::ScopedZone scope(zone);
    keyboardAllowed = allowed;
}

}  // namespace client
