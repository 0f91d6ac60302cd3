// vorl::WindowSettings: what the client remembers of its window between runs,
// in "window_settings.json" in the user data directory.
#pragma once

#include <cstdint>

#include "ky/StringRange.h"

namespace vorl {

struct WindowSettings {
    bool fullscreen = false;  // desktop fullscreen
    bool maximized = false;
    int32_t display = 0;      // index of the display to open on
    int32_t width = -1;       // plain-window size in pixels; -1: none recorded
    int32_t height = -1;

    // Reads the file. False, leaving the settings as they are, when it cannot
    // be opened or is not valid JSON; otherwise every field is assigned
    // (missing or ill-typed members give their defaults).
    bool read(ky::StringRange path);
    // Writes the compact object and a line end; nothing when the file cannot
    // be opened.
    void write(ky::StringRange path) const;
};

}  // namespace vorl
