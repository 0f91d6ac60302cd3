// ky::Color: a linear RGBA colour of four floats, red first.
//
// Components are nominally 0..1 but nothing clamps them: HDR light colours
// and tint multipliers go above 1. `toColor4b` is where clamping happens.
#pragma once

#include <cmath>
#include <cstdint>

namespace ky {

struct Color {
    float r = 0, g = 0, b = 0, a = 1;

    constexpr bool operator==(const Color&) const = default;
};

// Four bytes in the same order as Color: red, green, blue, alpha.
struct Color4b {
    uint8_t r = 0, g = 0, b = 0, a = 255;

    constexpr bool operator==(const Color4b&) const = default;
};

namespace detail {
// floor(c × 255 + 0.5) limited to 0..255; NaN gives 0 rather than an
// undefined float-to-integer conversion.
inline uint8_t colorChannelToByte(float c) {
    float f = std::floor(c * 255.0f + 0.5f);
    if (!(f > 0.0f))
        return 0;
    if (f > 255.0f)
        return 255;
    return static_cast<uint8_t>(f);
}
}  // namespace detail

inline Color4b toColor4b(const Color& c) {
    return {detail::colorChannelToByte(c.r), detail::colorChannelToByte(c.g), detail::colorChannelToByte(c.b),
            detail::colorChannelToByte(c.a)};
}

}  // namespace ky
