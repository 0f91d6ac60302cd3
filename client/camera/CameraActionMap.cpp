#include "client/camera/CameraActionMap.h"

#include <algorithm>
#include <exception>
#include <string>

#include "client/camera/MainThread.h"
#include "client/game/CameraTuning.h"
#include "client/ui/KeyNames.h"
#include "ky/Json.h"
#include "ky/Log.h"
#include "ky/StringUtil.h"
#include "vorl/platform/KeyCodes.h"

namespace client {
namespace {

constexpr std::array<std::string_view, kCameraActionCount> kCameraActionNames = {
    "move_forward", "move_backward", "move_up",     "move_down",     "move_right",   "move_left",  "pitch_forward",
    "pitch_backward", "yaw_right",   "yaw_left",    "roll_right",    "roll_left",    "zoom_in",    "zoom_out",
    "left_shift",   "right_shift",   "left_control", "right_control", "left_alt",     "right_alt",
};

constexpr std::array<int32_t, kCameraActionCount> kCameraDefaultActionMap = {
    526, 529, 531, 533, 534, 532, 184, 178, 182, 180, 185, 183, 171, 173, 517, 518, 519, 520, 521, 522,
};

struct CameraActionMapState {
    std::array<int32_t, kCameraActionCount> codes = kCameraDefaultActionMap;
    bool set = false;
};

CameraActionMapState& cameraActionMapState()
{
    static CameraActionMapState state;
    return state;
}

}  // namespace

std::string_view cameraActionName(size_t index)
{
    return index < kCameraActionNames.size() ? kCameraActionNames[index] : std::string_view();
}

const std::array<int32_t, kCameraActionCount>& cameraActionMap()
{
    return cameraActionMapState().codes;
}

const std::array<int32_t, kCameraActionCount>& defaultCameraActionMap()
{
    return kCameraDefaultActionMap;
}

bool cameraActionMapSet()
{
    return cameraActionMapState().set;
}

void setCameraActionMap(std::span<const int32_t> codes)
{
    checkCameraThread();
    if (codes.size() < kCameraActionCount) {
        KY_LOG(Error) << "client::Camera::setActionMap: invalid camera action map";
        return;
    }
    std::copy_n(codes.begin(), kCameraActionCount, cameraActionMapState().codes.begin());
    cameraActionMapState().set = true;
}

std::optional<int32_t> keyCodeFromName(std::string_view name)
{
    const KeyNameMap& table = keyNameTable();
    auto it = table.find(std::string(name));
    if (it == table.end())
        return std::nullopt;
    return it->second;
}

void parseCameraActionMap(std::string_view text)
{
    std::array<int32_t, kCameraActionCount> codes = kCameraDefaultActionMap;
    ky::Json json;
    try {
        json = ky::Json::parse(ky::StringRange(text.data(), text.data() + text.size()));
    } catch (const std::exception& e) {
        KY_LOG(Error) << "client::parseCameraActionMap: not JSON, the default map applies: " << e.what();
    }
    if (json.type() == ky::Json::TYPE_Object) {
        for (size_t i = 0; i < kCameraActionCount; ++i) {
            const std::string_view action = kCameraActionNames[i];
            const ky::Json member = json.get(ky::StringRange(action.data(), action.data() + action.size()));
            if (member.type() != ky::Json::TYPE_String)
                continue;
            const std::string key = ky::toLower(member.toString());
            codes[i] = keyCodeFromName(key).value_or(0);
        }
    }
    setCameraActionMap(codes);
}

bool isCameraActionHeld(std::span<const int32_t> held, CameraAction action)
{
    const int32_t code = cameraActionMap()[size_t(action)];
    return std::find(held.begin(), held.end(), code) != held.end();
}

// Installs the settings' key map once per new text; the cameras call it
// each frame, so a map set before any camera exists applies to the first.
void applyCameraKeyMapSetting()
{
    static unsigned applied = 0;
    CameraTuning& tuning = cameraTuning();
    if (tuning.keyMapGeneration == applied)
        return;
    applied = tuning.keyMapGeneration;
    parseCameraActionMap(tuning.keyMapJson);
}

}  // namespace client
