// ky::Color: a linear RGBA colour of four floats, red first.
//
// Components are nominally 0..1 but nothing clamps them: HDR light colours
// and tint multipliers go above 1.
#pragma once

namespace ky {

struct Color {
    float r = 0, g = 0, b = 0, a = 1;

    constexpr bool operator==(const Color&) const = default;
};

}  // namespace ky
