// client::DisplaySettings: how much the 3D view draws (strategic icons,
// status bars, order lines, build previews, orbital shells, cinematic mode),
// as the UI's options screen chooses it. The client interface holds one
// record; the views read it while drawing. readDisplaySettings copies the
// JSON object of the binding "game.updateDisplaySettings" into it.
//
// Threads: the main thread.
#pragma once

#include <cstdint>

namespace ky {
class Json;
}

namespace client {

struct DisplaySettings {
    bool cinematic = false;
    // Flags of the interface's own that the options screen does not set.
    bool reserved[8] = {};
    bool alwaysShowStrategicIcons = false;
    bool neverShowStrategicIcons = false;
    bool showMetalIcons = true;
    // Multiplies the distance at which strategic icons replace models; the
    // planet camera never takes it below 0.01.
    float strategicIconDistanceScale = 1.0f;
    bool alwaysShowStatusBars = false;
    bool neverShowStatusBars = false;
    bool alwaysShowOrders = false;
    bool neverShowOrders = false;
    bool showOrdersIfSelected = true;
    bool alwaysShowBuildPreviews = false;
    bool neverShowBuildPreviews = false;
    bool showBuildPreviewsIfSelected = true;
    bool alwaysShowOrbitalShell = false;
    bool neverShowOrbitalShell = false;
    // Kept by the client interface itself; the feed leaves it alone.
    float interfaceValue = 0.0f;
};

// Overwrites every field the options screen owns from `json`: a missing
// member, or a value that is not an object, gives that field's default
// (false, the scale 1), so "{}" differs from a new record (metal icons and
// the two "if selected" flags start true). Booleans, numbers and texts
// convert as ky::Json's toBool and toNumber do. A scale that is not finite
// is refused (logged) and the previous scale kept.
void readDisplaySettings(DisplaySettings& settings, const ky::Json& json);

}  // namespace client
