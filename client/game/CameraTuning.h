// client::CameraTuning: the process-wide camera and mouse tuning the
// interface's settings set ("set_camera_mouse_pan_speed" and its kin) and
// every holodeck camera and the system editor read each frame. The values
// outlive game resets. The key map is the camera action map's JSON text,
// kept until the camera reads it.
//
// Threads: the main thread.
#pragma once

#include <string>

namespace client {

struct CameraTuning {
    float mousePanSpeed = 1.0f;  // multipliers
    float keyPanSpeed = 1.0f;
    float zoomSpeed = 1.0f;
    float friction = 1.0f;
    bool edgeScroll = false;
    bool planetPoleLock = false;
    std::string keyMapJson;        // empty: the camera's own map
    unsigned keyMapGeneration = 0;  // raised with each new key map
};

// The process's one set of values.
CameraTuning& cameraTuning();

}  // namespace client
