// vorl::ras::Rasterizer: the drawing abstraction of one window, and
// vorl::ras::BadDriver, raised when the graphics driver cannot do what the
// engine needs. Main thread only.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vorl::ras {

class BadDriver : public std::runtime_error {
public:
    explicit BadDriver(const std::string& message) : std::runtime_error(message) {}
};

class Rasterizer {
public:
    enum Vendor : int32_t { VendorAmd = 0, VendorNvidia = 1, VendorIntel = 2, VendorOther = 3 };

    virtual ~Rasterizer() = default;
    // Sets the drawable size (pixels); does nothing when it is unchanged.
    virtual void resize(int32_t width, int32_t height) = 0;
    // The size last set by resize.
    virtual void getSize(int32_t& width, int32_t& height) const = 0;
    virtual int32_t vendor() const = 0;
};

}  // namespace vorl::ras
