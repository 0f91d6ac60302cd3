// ScrollingUVSpec: a unit spec's "scrolling_uv" sub-spec: texture
// coordinates of the unit's model that scroll (treads, conveyor belts).
#pragma once

namespace ky {
class Json;
}

struct ScrollingUVSpec {
    float scroll_rate = 0;  // texture units per second: the file's value divided by 10
    float uv_split = -1.0f;  // -1: the whole model scrolls

    // Throws std::runtime_error for anything but an object.
    static void parse(ScrollingUVSpec& spec, const ky::Json& json);
};
