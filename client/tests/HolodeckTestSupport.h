// One frame of a holodeck the way the client game runs it: laid out in a
// window of that size (its placement fractions), focused or not, then its
// frame step.
#pragma once

#include "client/game/Holodeck.h"

namespace holodecktest {

inline void frame(client::Holodeck& holodeck, bool focused, double dt = 0.01, int32_t width = 320,
                  int32_t height = 240)
{
    holodeck.focused = focused;
    holodeck.setScreenSize(width, height);
    holodeck.update(dt);
}

}  // namespace holodecktest
