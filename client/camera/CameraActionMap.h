// The camera action map: which engine key code drives each of the 20 camera
// actions, one process-wide table shared by every camera and controller,
// and the key-name table the interface's key settings are written in.
//
// Threads: the main thread (the settings handlers and the cameras).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace client {

enum class CameraAction : int32_t {
    MoveForward,
    MoveBackward,
    MoveUp,
    MoveDown,
    MoveRight,
    MoveLeft,
    PitchForward,
    PitchBackward,
    YawRight,
    YawLeft,
    RollRight,
    RollLeft,
    ZoomIn,
    ZoomOut,
    LeftShift,
    RightShift,
    LeftControl,
    RightControl,
    LeftAlt,
    RightAlt,
};
constexpr size_t kCameraActionCount = 20;

// "move_forward" ... "right_alt", by action index.
std::string_view cameraActionName(size_t index);
// The map in force (the default map until one is set).
const std::array<int32_t, kCameraActionCount>& cameraActionMap();
const std::array<int32_t, kCameraActionCount>& defaultCameraActionMap();
bool cameraActionMapSet();
// The first 20 codes become the map; fewer are refused (logged), the old
// map stays.
void setCameraActionMap(std::span<const int32_t> codes);

// The engine key code of a lower-case key name ("home" 526, "numpad+" 171,
// "a" 65 ...), none for a name the table lacks.
std::optional<int32_t> keyCodeFromName(std::string_view name);

// The UI's camera key settings as JSON text, {"zoom_in": "numpad+", ...}:
// each action named by a string member takes that key (lower-cased; 0 when
// the name is no key); every other action keeps its default. A text that
// is no JSON object gives the default map.
void parseCameraActionMap(std::string_view text);

// Installs the key map the settings hold (client::CameraTuning's JSON
// text) when it changed since the last call; each camera update calls it.
void applyCameraKeyMapSetting();

// Whether the action's key is among the held key codes.
bool isCameraActionHeld(std::span<const int32_t> held, CameraAction action);
// 1 when held, else 0: the key terms of the controllers' sums.
inline float cameraActionValue(std::span<const int32_t> held, CameraAction action)
{
    return isCameraActionHeld(held, action) ? 1.0f : 0.0f;
}

}  // namespace client
