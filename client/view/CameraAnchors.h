// The player interface's camera anchors: saved camera poses by slot, taken
// from and given back to the holodeck's camera ("camera.captureAnchor",
// "camera.recallAnchor"). A recall of an empty slot plays the error cue.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "client/camera/Camera.h"
#include "ky/Json.h"

namespace vorl {
class AudioWrapper;
}

namespace client {

class HolodeckCamera;

class CameraAnchors {
public:
    // The two bindings (a slot number each); none for any other name.
    // `camera` is the focused holodeck's (null: none), `hasWorld` whether
    // its view has a world.
    std::optional<ky::Json> callBinding(const std::string& name, const ky::Json& args, HolodeckCamera* camera,
                                        bool hasWorld, vorl::AudioWrapper* audio);

    // Replaces the slot's anchor with the camera's pose on its controller's
    // planet (-1: none).
    void capture(int32_t slot, HolodeckCamera* camera);
    // The slot's pose and controller back on the camera: on the anchor's
    // planet when the owner still has it alive, in world space for an
    // anchor taken without a planet; nothing when its planet is gone.
    void recall(int32_t slot, HolodeckCamera* camera, bool hasWorld, vorl::AudioWrapper* audio);

    std::map<int32_t, CameraAnchor> anchors;
};

}  // namespace client
