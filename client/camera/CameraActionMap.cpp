/*
 * Keeps the one key map shared by all cameras: a key code for each camera action, at the action's
 * index. Settings text passes through parseCameraActionMap, which looks up each key name with
 * keyCodeFromName, and reaches the shared state through setCameraActionMap. isCameraActionHeld
 * then compares the mapped code with the keys held down. applyCameraKeyMapSetting drives this path
 * again whenever the tuning's generation number changes.
 */
#include "client/camera/CameraActionMap.h"

#include <algorithm>
#include <exception>
#include <string>

#include "client/camera/MainThread.h"
#include "client/game/CameraTuning.h"
#include "ky/Json.h"
#include "ky/Log.h"
#include "ky/StringUtil.h"
#include "vorl/platform/KeyCodes.h"

namespace client {
namespace {

// The position is the action's index, shared with kCameraDefaultActionMap and used by
// isCameraActionHeld, so reordering one list alone would bind keys to the wrong actions. These are
// also the member names looked up in the settings JSON.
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
    // Tells an installed map from the built-in start value; codes is usable either way.
    bool set = false;
};

CameraActionMapState& cameraActionMapState()
{
    static CameraActionMapState state;
    return state;
}

struct CameraKeyName {
    std::string_view name;
    int32_t code;
};

// Keys whose names are not their character.
constexpr CameraKeyName kCameraKeyNames[] = {
    {"return", vorl::KeyReturn},
    {"enter", vorl::KeyReturn},
    {"escape", vorl::KeyEscape},
    {"backspace", vorl::KeyBackspace},
    {"tab", vorl::KeyTab},
    {"space", vorl::KeySpace},
    {"printscreen", vorl::KeyPrintScreen},
    {"pause", vorl::KeyPause},
    {"scrolllock", vorl::KeyScrollLock},
    {"capslock", vorl::KeyCapsLock},
    {"numlock", vorl::KeyNumLock},
    {"leftshift", vorl::KeyLeftShift},
    {"rightshift", vorl::KeyRightShift},
    {"leftctrl", vorl::KeyLeftCtrl},
    {"rightctrl", vorl::KeyRightCtrl},
    {"leftalt", vorl::KeyLeftAlt},
    {"rightalt", vorl::KeyRightAlt},
    {"leftgui", vorl::KeyLeftGui},
    {"rightgui", vorl::KeyRightGui},
    {"insert", vorl::KeyInsert},
    {"home", vorl::KeyHome},
    {"pageup", vorl::KeyPageUp},
    {"delete", vorl::KeyDelete},
    {"end", vorl::KeyEnd},
    {"pagedown", vorl::KeyPageDown},
    {"up", vorl::KeyUp},
    {"uparrow", vorl::KeyUp},
    {"left", vorl::KeyLeft},
    {"leftarrow", vorl::KeyLeft},
    {"down", vorl::KeyDown},
    {"downarrow", vorl::KeyDown},
    {"right", vorl::KeyRight},
    {"rightarrow", vorl::KeyRight},
    {"numpad*", vorl::KeyPadBase + '*'},
    {"numpad+", vorl::KeyPadBase + '+'},
    {"numpad-", vorl::KeyPadBase + '-'},
    {"numpad.", vorl::KeyPadBase + '.'},
    {"numpad/", vorl::KeyPadBase + '/'},
    {"numpadenter", vorl::KeyPadBase + vorl::KeyReturn},
};

}  // namespace

std::string_view cameraActionName(size_t index)
{
    return index < kCameraActionNames.size() ? kCameraActionNames[index] : std::string_view();
}

// Refers to the live map: its contents change with the next setCameraActionMap.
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
    // A short list leaves both the current map and the set flag as they were; codes beyond the
    // count are ignored.
    if (codes.size() < kCameraActionCount) {
        KY_LOG(Error) << "client::Camera::setActionMap: invalid camera action map";
        return;
    }
    std::copy_n(codes.begin(), kCameraActionCount, cameraActionMapState().codes.begin());
    cameraActionMapState().set = true;
}

// Expects lower case, which parseCameraActionMap provides. Named keys are tried first, then single
// characters, F keys and number pad digits.
std::optional<int32_t> keyCodeFromName(std::string_view name)
{
    for (const CameraKeyName& k : kCameraKeyNames)
        if (k.name == name)
            return k.code;
    if (name.size() == 1) {
        const char c = name[0];
        // Letter keys use the code of the capital, so "a" gives 65.
        if (c >= 'a' && c <= 'z')
            return int32_t(c - 'a' + 'A');
        // Other printable characters are their own code, so "5" gives 53. Capitals, the space
        // character and bytes outside ASCII are refused.
        if (c > ' ' && c < 127 && !(c >= 'A' && c <= 'Z'))
            return int32_t(c);
    }
    // "f1" ... "f12"
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
        int n = 0;
        for (char c : name.substr(1)) {
            if (c < '0' || c > '9')
                return std::nullopt;
            n = n * 10 + (c - '0');
        }
        // "f10" gives n = 10 and so KeyF1 + 9; "f13" and "f01" are refused.
        if (n >= 1 && n <= 12 && name[1] != '0')
            return int32_t(vorl::KeyF1 + n - 1);
        return std::nullopt;
    }
    // "numpad0" ... "numpad9"
    if (name.size() == 7 && name.substr(0, 6) == "numpad" && name[6] >= '0' && name[6] <= '9')
        return int32_t(vorl::KeyPadBase + name[6]);
    return std::nullopt;
}

void parseCameraActionMap(std::string_view text)
{
    // Starting from the defaults lets the text name only the actions it changes.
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
            // A missing action, or one whose value is not a string, keeps its default key.
            if (member.type() != ky::Json::TYPE_String)
                continue;
            const std::string key = ky::toLower(member.toString());
            // An unknown key name stores 0 instead of the default, so a misspelt name takes the
            // default key away from that action.
            codes[i] = keyCodeFromName(key).value_or(0);
        }
    }
    // Installed even when the text could not be parsed, which marks the map as set and keeps the
    // Camera constructor from installing the defaults again.
    setCameraActionMap(codes);
}

// Actions mapped to the same code are held together. The action indexes the map unchecked, so it
// must be below kCameraActionCount.
bool isCameraActionHeld(std::span<const int32_t> held, CameraAction action)
{
    const int32_t code = cameraActionMap()[size_t(action)];
    return std::find(held.begin(), held.end(), code) != held.end();
}

// Installs the settings' key map once per new text; the cameras call it
// each frame, so a map set before any camera exists applies to the first.
void applyCameraKeyMapSetting()
{
    // Shared by all cameras, so the first one to update after a change parses the text and the
    // others return early. Generation 0 counts as already applied.
    static unsigned applied = 0;
    CameraTuning& tuning = cameraTuning();
    if (tuning.keyMapGeneration == applied)
        return;
    // Recorded before parsing, so bad text is logged once and not in each frame.
    applied = tuning.keyMapGeneration;
    parseCameraActionMap(tuning.keyMapJson);
}

}  // namespace client
