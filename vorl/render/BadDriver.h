// vorl::ras::BadDriver: raised when the graphics driver cannot do what the
// engine needs (no context of any configuration the window tries, or a
// required entry point missing). The window wrapper raises it and the
// platform turns it into the driver's fatal-error box, so it lives with the
// abstract interfaces, below the rasterizer that also raises it.
#pragma once

#include <stdexcept>
#include <string>

namespace vorl::ras {

class BadDriver : public std::runtime_error {
public:
    explicit BadDriver(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace vorl::ras
